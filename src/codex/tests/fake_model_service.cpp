/*
 * Runs a small HTTP server on a loopback port and answers model requests with scripted server-sent
 * events. The constructor binds the port and starts a thread in serve(), which accepts one
 * connection at a time and hands it to answer(). That reads the request, records its body, renders
 * a reply with reply_stream() and writes it whole, in two parts or event by event. The owner
 * steers the thread through atomics, and the recorded bodies are shared under m_mutex. With a
 * single thread, a held reply also delays the connections queued behind it.
 */
#include "codex/tests/fake_model_service.hpp"

#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace json = platform::json;

namespace codex::test {
namespace {

// The blank line that ends an event is also what answer() cuts at. JSON escapes newlines inside
// strings, so reply text cannot create a false boundary.
std::string sse(std::string_view type, json::Object fields)
{
    fields.insert("type", std::string(type));
    auto data = json::write(json::Value(std::move(fields)));
    return "event: " + std::string(type) + "\ndata: " + (data ? *data : std::string()) + "\n\n";
}

std::string joined(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const std::string& piece : pieces)
        text += piece;
    return text;
}

// The reply is rendered in full before anything is sent, because answer() has to announce its
// Content-Length. The same response id opens and closes the stream, so number 1 gives resp_1 in
// both events.
std::string reply_stream(const std::vector<ScriptedOutput>& outputs, size_t number)
{
    std::string response_id = "resp_" + std::to_string(number);
    std::string out = sse("response.created", { { "response", json::Object { { "id", response_id } } } });
    for (size_t index = 0; index < outputs.size(); ++index) {
        const ScriptedOutput& output = outputs[index];
        std::string text = joined(output.pieces);
        // A tool call has no deltas: both events carry the complete item and its pieces are
        // ignored. The two ids differ, so call_ls goes out with id fc_call_ls and call_id call_ls.
        if (output.kind == ScriptedOutput::Kind::ToolCall) {
            json::Object call { { "type", "function_call" }, { "id", "fc_" + output.id },
                { "call_id", output.id }, { "name", output.name }, { "arguments", output.arguments } };
            out += sse("response.output_item.added", { { "output_index", index }, { "item", call } });
            out += sse(
                "response.output_item.done", { { "output_index", index }, { "item", std::move(call) } });
            continue;
        }
        if (output.kind == ScriptedOutput::Kind::Reasoning) {
            out += sse("response.output_item.added",
                { { "output_index", index },
                    { "item",
                        json::Object { { "type", "reasoning" }, { "id", output.id },
                            { "summary", json::Array {} } } } });
            out += sse("response.reasoning_summary_part.added",
                { { "item_id", output.id }, { "output_index", index }, { "summary_index", 0 },
                    { "part", json::Object { { "type", "summary_text" }, { "text", "" } } } });
            // The deltas add up to the text of the closing item, since joined() works on the same
            // pieces.
            for (const std::string& piece : output.pieces)
                out += sse("response.reasoning_summary_text.delta",
                    { { "item_id", output.id }, { "output_index", index }, { "summary_index", 0 },
                        { "delta", piece } });
            out += sse("response.output_item.done",
                { { "output_index", index },
                    { "item",
                        json::Object { { "type", "reasoning" }, { "id", output.id },
                            { "summary",
                                json::Array {
                                    json::Object { { "type", "summary_text" }, { "text", text } } } } } } });
            continue;
        }
        out += sse("response.output_item.added",
            { { "output_index", index },
                { "item",
                    json::Object { { "type", "message" }, { "role", "assistant" }, { "id", output.id },
                        { "content", json::Array {} } } } });
        for (const std::string& piece : output.pieces)
            out += sse("response.output_text.delta",
                { { "item_id", output.id }, { "output_index", index }, { "content_index", 0 },
                    { "delta", piece } });
        out += sse("response.output_item.done",
            { { "output_index", index },
                { "item",
                    json::Object { { "type", "message" }, { "role", "assistant" }, { "id", output.id },
                        { "content",
                            json::Array { json::Object { { "type", "output_text" }, { "text", text },
                                { "annotations", json::Array {} } } } } } } });
    }
    // The token counts are fixed whatever the request holds; the total is 10 + 5 = 15.
    json::Object usage { { "input_tokens", 10 }, { "input_tokens_details", nullptr }, { "output_tokens", 5 },
        { "output_tokens_details", nullptr }, { "total_tokens", 15 } };
    out += sse("response.completed",
        { { "response", json::Object { { "id", response_id }, { "usage", std::move(usage) } } } });
    return out;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // show up as an error here instead of a SIGPIPE that would end the process.
        ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

// The request head and as much of its body as "Content-Length" announces.
std::string read_request(int fd)
{
    std::string request;
    char buffer[16384];
    size_t head_end = std::string::npos;
    size_t wanted = 0;
    // Until the head is complete wanted is 0, so the first half of the condition keeps the loop
    // going; after that the size decides.
    while (head_end == std::string::npos || request.size() < wanted) {
        pollfd ready { fd, POLLIN, 0 };
        // Ten seconds without data, or a closed peer, ends the read, and whatever has arrived is
        // returned, possibly nothing.
        if (::poll(&ready, 1, 10000) <= 0)
            break;
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        request.append(buffer, size_t(count));
        // The search covers all the text so far, so a terminator split over two reads is still
        // found.
        if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
            size_t length = 0;
            size_t header = request.find("Content-Length:");
            if (header == std::string::npos)
                header = request.find("content-length:");
            // A match beyond head_end lies in the body and does not count; length then stays 0.
            // The 15 skips the header name with its colon, and strtoul skips the space after it.
            if (header != std::string::npos && header < head_end)
                length = std::strtoul(request.c_str() + header + 15, nullptr, 10);
            // The 4 is the blank line itself: a head ending at 200 with a body of 50 gives 254.
            wanted = head_end + 4 + length;
        }
    }
    return request;
}

} // namespace

FakeModelService::FakeModelService(std::vector<std::vector<ScriptedOutput>> replies)
    : m_replies(std::move(replies))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname reads it back below.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0
        || ::listen(m_listener, 8) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("fake model service");
        std::abort();
    }
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the listener at once.
    m_thread = std::thread([this] { serve(); });
}

// The flag ends serve() and the waits inside answer(), so a reply on hold does not block the join
// for good. The listener is closed only after the join, or the thread could poll a closed
// descriptor.
FakeModelService::~FakeModelService()
{
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

std::string FakeModelService::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/v1";
}

std::vector<std::string> FakeModelService::requests() const
{
    // The caller gets a copy, as the server thread may append at any time.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeModelService::hold()
{
    m_holding = true;
}

// Works once: the next scripted reply takes the flag and clears it.
void FakeModelService::hold_midway()
{
    m_midway = true;
}

// A counter needs no reset between replies: answer() notes its value and waits for it to change.
void FakeModelService::finish_midway()
{
    ++m_midway_finished;
}

void FakeModelService::release()
{
    m_holding = false;
}

// A reply reads the pace once, just before it sends its remaining events, so a change does not
// affect one already being paced. Zero sends the rest in one write.
void FakeModelService::set_pace(std::chrono::milliseconds pause)
{
    m_pace_ms = pause.count();
}

// Both arguments go between the quotes unescaped, so they must be plain words. With no retries, a
// failed request does not come back and use up the next scripted reply.
std::string FakeModelService::codex_config(
    std::string_view approval_policy, std::string_view sandbox_mode) const
{
    return "model = \"scripted-model\"\n"
           "model_provider = \"scripted\"\n"
           "approval_policy = \""
        + std::string(approval_policy)
        + "\"\n"
          "sandbox_mode = \""
        + std::string(sandbox_mode)
        + "\"\n"
          "model_reasoning_summary = \"detailed\"\n"
          "[model_providers.scripted]\n"
          "name = \"scripted\"\n"
          "base_url = \""
        + base_url()
        + "\"\n"
          "wire_api = \"responses\"\n"
          "request_max_retries = 0\n"
          "stream_max_retries = 0\n";
}

void FakeModelService::serve()
{
    while (!m_stopping) {
        pollfd ready { m_listener, POLLIN, 0 };
        // The timeout bounds how long an idle server takes to notice m_stopping.
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void FakeModelService::answer(int connection)
{
    std::string request = read_request(connection);
    // Requests refused here are neither recorded nor counted, so they use up no reply. The check
    // for empty replies also keeps the size() - 1 below from wrapping around.
    if (!request.starts_with("POST ") || request.find("/responses") == std::string::npos
        || m_replies.empty()) {
        write_all(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    {
        // Recorded before any hold, so a test can see the request while its reply is waiting. The
        // lock ends with this block, which keeps requests() from blocking during the hold.
        std::lock_guard lock(m_mutex);
        size_t body = request.find("\r\n\r\n");
        m_requests.push_back(body == std::string::npos ? std::string() : request.substr(body + 4));
    }
    // Both values are taken before the hold, so a finish_midway() that comes during it already
    // counts and the reply is not stopped midway.
    const bool midway = m_midway.exchange(false);
    const uint64_t finished = m_midway_finished;
    // A held reply keeps the turn running until the test lets it go (or the service stops).
    while (m_holding && !m_stopping)
        ::poll(nullptr, 0, 20);
    size_t number = m_answered++;
    // With three replies, the fifth request has number 4 and gets the last reply, index 2, under
    // the id resp_5.
    std::string body = reply_stream(m_replies[std::min(number, m_replies.size() - 1)], number + 1);
    // The offset just past the first message delta and its blank line. It stays 0 for a reply
    // without message text, such as a tool call, which is then not held midway.
    size_t cut = 0;
    if (midway)
        if (size_t delta = body.find("response.output_text.delta"); delta != std::string::npos)
            cut = body.find("\n\n", delta) + 2;
    // The announced length covers the whole body though only the part before cut follows, so the
    // client keeps waiting for the rest.
    write_all(connection,
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body.substr(0, cut));
    while (cut && m_midway_finished == finished && !m_stopping)
        ::poll(nullptr, 0, 20);
    std::string_view rest = std::string_view(body).substr(cut);
    // Each round sends one event with its blank line and then pauses. On stopping, the loop ends
    // early and the remainder goes out in the write below.
    for (const int pace = int(m_pace_ms); pace > 0 && !rest.empty() && !m_stopping;) {
        size_t end = rest.find("\n\n");
        end = end == std::string_view::npos ? rest.size() : end + 2;
        if (!write_all(connection, rest.substr(0, end)))
            return;
        rest.remove_prefix(end);
        ::poll(nullptr, 0, pace);
    }
    write_all(connection, rest);
}

} // namespace codex::test
