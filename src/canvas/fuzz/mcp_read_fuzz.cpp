// Any bytes as what an agent's connection to the loopback MCP endpoint brings, cut into reads as TCP
// might cut it: the request, or the refusal, that comes of it must not depend on where the cuts fall,
// and a request read in full has the body its head announced. Input starting with 0xff gives the next
// eight bytes as the read sizes (cycled, 1 to 256 bytes each); other input is cut by its length.
#include "canvas/mcp_detail.hpp"
#include "platform/fuzz/seeds.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mcp = canvas::mcp;

namespace {

mcp::Shared& shared()
{
    static mcp::Shared* state = [] {
        auto [sender, receiver] = platform::bounded_channel<mcp::Call>(1);
        auto* made = new mcp::Shared(std::move(sender)); // lives for the process, like the endpoint's
        made->token = "fuzz-token";
        made->port = 4100;
        return made;
    }();
    return *state;
}

std::vector<std::string> seeds()
{
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string head
        = "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:4100\r\nAuthorization: Bearer fuzz-token\r\n";
    return {
        head + "Content-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping,
        "\xff\x00\x00\x00\x00\x00\x00\x00\x00" + head + "Content-Length: 3\r\n\r\n{}]trailing",
        "\xff\x02\x10\x00\x7f\x03\x00\x00\x01" + head + "Content-Length: 40\r\nContent-Length: 40\r\n\r\n"
            + ping,
        "POST /canvas/rpc HTTP/1.1\r\nHost: localhost:4100\r\nOrigin: http://evil.example\r\nContent-Length: "
        "5\r\n\r\nhello",
        "GET /canvas/rpc HTTP/1.1\nHost: 127.0.0.1:4100\n\n",
        "DELETE /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:4100\r\nAuthorization: Bearer "
        "fuzz-token\r\nMcp-Session-Id: 01\r\n\r\n",
    };
}

using Step = mcp::RequestReader::Step;

Step read_cut(std::string_view stream, const uint8_t* pattern)
{
    mcp::RequestReader reader;
    size_t at = 0;
    for (size_t read = 0;; ++read) {
        size_t take = std::min<size_t>(stream.size() - at, size_t(pattern[read % 8]) + 1);
        Step step = reader.read(stream.substr(at, take), shared());
        at += take;
        if (!std::holds_alternative<mcp::RequestReader::More>(step) || at == stream.size())
            return step;
    }
}

bool same(const Step& a, const Step& b)
{
    if (a.index() != b.index())
        return false;
    if (auto* request = std::get_if<mcp::Request>(&a)) {
        const auto& other = std::get<mcp::Request>(b);
        return request->method == other.method && request->path == other.path
            && request->headers == other.headers && request->body == other.body;
    }
    if (auto* response = std::get_if<mcp::Response>(&a)) {
        const auto& other = std::get<mcp::Response>(b);
        return response->head() == other.head() && response->body == other.body;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t pattern[8];
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    if (size >= 9 && data[0] == 0xff) {
        std::copy(data + 1, data + 9, pattern);
        stream.remove_prefix(9);
    } else {
        for (size_t i = 0; i < 8; ++i)
            pattern[i] = uint8_t((size * 2654435761u) >> (i * 4));
    }

    mcp::RequestReader whole;
    Step at_once = whole.read(stream, shared());
    if (!same(read_cut(stream, pattern), at_once))
        std::abort();
    if (auto* request = std::get_if<mcp::Request>(&at_once)) {
        auto length = request->header("content-length");
        if (request->body.size() > mcp::MAX_BODY || (!length && !request->body.empty()))
            std::abort();
        (void)mcp::answer(*request, shared());
    }
    return 0;
}
