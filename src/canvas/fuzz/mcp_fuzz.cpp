// Any bytes as what an agent sends the loopback MCP endpoint: a request head and its body answered as the
// endpoint answers them (tool calls find nobody listening, as when the canvas closes), a JSON-RPC body on
// its own, and a tool's arguments read by the link and design tools.
#include "canvas/design.hpp"
#include "canvas/links.hpp"
#include "canvas/mcp_detail.hpp"
#include "platform/fuzz/seeds.hpp"
#include "platform/json/reader.hpp"

#include <cstdint>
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
        made->instructions = "Use the canvas.";
        mcp::json::Array tools;
        for (mcp::json::Value (*list)() : { canvas::links::tools, canvas::design::tools }) {
            mcp::json::Value listed = list();
            if (const auto* own = listed.as_array())
                tools.insert(tools.end(), own->begin(), own->end());
        }
        made->tools = std::move(tools);
        made->port = 4100;
        return made;
    }();
    return *state;
}

// Seeds: requests as an agent sends them, with the right name and token, and tool arguments.
std::vector<std::string> seeds()
{
    auto request = [](std::string_view method, std::string_view body, std::string_view session) {
        std::string text = std::string(method) + " /mcp HTTP/1.1\r\nHost: 127.0.0.1:4100\r\n"
            + "Authorization: Bearer fuzz-token\r\nContent-Type: application/json\r\n";
        if (!session.empty())
            text += "Mcp-Session-Id: " + std::string(session) + "\r\n";
        return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    };
    return {
        request("POST",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})",
            ""),
        request("POST", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", "0123456789abcdef"),
        request(
            "POST", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"link_list"}})", ""),
        request("POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""),
        request("DELETE", "", "0123456789abcdef"),
        "GET /mcp HTTP/1.1\r\nHost: localhost:4100\r\nOrigin: https://example.org\r\n\r\n",
        R"({"jsonrpc":"2.0","id":"a","method":"ping"})",
        "link_list\n{}",
        "link_write\n{\"from\":\"a\",\"to\":\"b\",\"text\":\"hi\"}",
        "canvas_describe\n{\"detail\":\"full\"}",
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mcp::Shared& state = shared();

    if (auto end = mcp::head_end(text)) {
        auto head = mcp::parse_head(text.substr(0, *end));
        if (auto* read = std::get_if<mcp::Head>(&head)) {
            read->request.body = std::string(text.substr(*end + 4, read->body_length));
            (void)mcp::answer(read->request, state);
        }
    }

    std::optional<std::string> session;
    if (!text.empty() && (text[0] & 1))
        session = mcp::begin(state, "fuzz");
    (void)mcp::answer_post(text, session, state);

    // A tool's name on the first line, its arguments after it.
    size_t line_end = text.find('\n');
    if (line_end != std::string_view::npos) {
        if (auto arguments = mcp::json::parse(text.substr(line_end + 1))) {
            std::string_view name = text.substr(0, line_end);
            (void)canvas::links::Request::parse(name, *arguments);
            (void)canvas::design::Request::parse(name, *arguments);
        }
    }
    return 0;
}
