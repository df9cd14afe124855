// The JSON-RPC layer of the endpoint: sessions, the MCP methods, and tool calls carried to the UI thread.
#include "canvas/mcp_detail.hpp"

#include "orvilan_canvas_core/text.hpp"

#include "platform/crypto.hpp"
#include "platform/encoding.hpp"
#include "platform/json/reader.hpp"
#include "platform/quote.hpp"

#include <algorithm>
#include <array>

namespace canvas::mcp {

namespace {

namespace text = orvilan_canvas_core::text;

// The front entry is the answer to a client that asks for no version or for one not in this list,
// so the order matters.
constexpr std::array<std::string_view, 3> PROTOCOL_VERSIONS { "2025-06-18", "2025-03-26", "2024-11-05" };
constexpr std::string_view CLOSED = "The canvas is closed.";
constexpr std::string_view NO_ANSWER = "The canvas did not answer in time. The page may still be busy.";

Response rpc_result(const json::Value& id, json::Value result)
{
    return Response::json(
        200, "OK", json::Object { { "jsonrpc", "2.0" }, { "id", id }, { "result", std::move(result) } });
}

// The HTTP status and the JSON-RPC code are chosen separately: a readable message with an unknown
// method or tool gets status 200 and an error object. A status not named below gets the reason
// "Internal Server Error".
Response rpc_error(uint16_t status, const json::Value& id, int64_t code, std::string message)
{
    std::string_view reason = status == 404 ? "Not Found"
        : status == 400                     ? "Bad Request"
        : status == 200                     ? "OK"
                                            : "Internal Server Error";
    json::Object error { { "code", code }, { "message", std::move(message) } };
    return Response::json(status, std::string(reason),
        json::Object { { "jsonrpc", "2.0" }, { "id", id }, { "error", std::move(error) } });
}

const std::string* text_at(const json::Value& value, std::string_view key)
{
    // Null both when the key is absent and when its value is not a string. The pointer leads into
    // value, so it lasts only as long as that member does.
    const json::Value* member = value.find(key);
    return member ? member->as_string() : nullptr;
}

// Client names end up in pointers and notices: no control characters, and short.
std::string client_name(const json::Value& params)
{
    const json::Value* info = params.find("clientInfo");
    const std::string* name = info ? text_at(*info, "name") : nullptr;
    if (!name)
        return {};
    std::u32string kept;
    for (char32_t c : text::decode(*name)) {
        // The limit counts decoded characters that were kept, not bytes, so dropped ones take up
        // no room and no character is cut in half.
        if (kept.size() == MAX_CLIENT_NAME)
            break;
        // Drops the controls below 32, and 127 to 159, which are DEL and the second control block.
        if (c >= 32 && !(c >= 127 && c <= 159))
            kept.push_back(c);
    }
    return text::encode(kept);
}

Response initialize(const json::Value& id, const json::Value& params, Shared& shared)
{
    std::string_view version = PROTOCOL_VERSIONS.front();
    // A client asking for "2025-03-26" gets that version back; one asking for "2020-01-01" is
    // offered "2025-06-18" and may decide whether to go on.
    if (const std::string* asked = text_at(params, "protocolVersion"); asked
        && std::find(PROTOCOL_VERSIONS.begin(), PROTOCOL_VERSIONS.end(), *asked) != PROTOCOL_VERSIONS.end())
        version = *asked;
    auto session = begin(shared, client_name(params));
    if (!session)
        return rpc_error(500, id, -32603, "no session could be begun");
    json::Object result {
        { "protocolVersion", version },
        { "capabilities", json::Object { { "tools", json::Object { { "listChanged", false } } } } },
        { "serverInfo",
            json::Object {
                { "name", "orvilan-canvas" }, { "title", "ORVILAN Canvas" }, { "version", "0.1.0" } } },
        { "instructions", shared.instructions },
    };
    // The session id travels in the header, not in the JSON result; answer_post receives it back
    // the same way.
    return rpc_result(id, std::move(result)).with("Mcp-Session-Id", std::move(*session));
}

bool is_tool(const Shared& shared, std::string_view name)
{
    // The list given to clients is also the list calls are checked against, by exact name. It does
    // not change after start, so no lock is needed.
    const json::Array* tools = shared.tools.as_array();
    return tools && std::any_of(tools->begin(), tools->end(), [&](const json::Value& tool) {
        const std::string* own = text_at(tool, "name");
        return own && *own == name;
    });
}

// The request thread waits here, and only here, for the UI thread.
Reply carried(Shared& shared, ToolCall call)
{
    // The sending end goes along with the call and the receiving end stays here, so each call has
    // a channel of its own and replies cannot be mixed up.
    auto [reply, answer] = platform::bounded_channel<Reply>(1);
    Call handed { std::move(reply), std::move(call.client), std::move(call.tool), std::move(call.arguments) };
    // Failures from here on become tool results with isError set rather than JSON-RPC errors.
    if (shared.call_sender.send(std::move(handed)) == platform::SendStatus::Closed)
        return Reply::error(std::string(CLOSED));
    // Called after the send, so that the thread it wakes finds the call already in the channel.
    if (shared.on_call)
        shared.on_call();
    auto received = answer.recv_timeout(shared.limits.reply_wait);
    if (!received)
        return Reply::error(std::string(NO_ANSWER));
    return std::move(*received.take());
}

Outcome call_tool(const json::Value& id, json::Value& params, std::string client, Shared& shared)
{
    const std::string* name = text_at(params, "name");
    if (!name)
        return rpc_error(200, id, -32602, "tools/call needs the tool's name");
    if (!is_tool(shared, *name))
        return rpc_error(200, id, -32602, "there is no tool " + quoted(*name));
    // Stays null when the call gives no arguments. Moving them out of params leaves the name
    // member, which name points to, untouched.
    json::Value arguments;
    if (json::Object* members = params.as_object(); members && members->find("arguments"))
        arguments = std::move(*members->find("arguments"));
    return ToolCall { id, std::move(client), *name, std::move(arguments) };
}

} // namespace

std::optional<std::string> begin(Shared& shared, std::string client)
{
    // Sixteen bytes make an id of 32 hex digits. They are drawn before the lock is taken, so other
    // threads do not wait for them.
    auto bytes = platform::crypto::random_bytes(16);
    if (!bytes)
        return std::nullopt;
    std::string id = platform::encoding::hex_encode(*bytes);
    std::lock_guard lock(shared.sessions_mutex);
    // At 64 sessions the one begun first makes room, even if it was used a moment ago, since
    // lookups do not reorder the list. Its client then gets the 404 of answer_post and has to
    // initialize again.
    if (shared.sessions.size() >= MAX_SESSIONS)
        shared.sessions.pop_front();
    shared.sessions.emplace_back(id, std::move(client));
    return id;
}

std::optional<std::string> client_of(Shared& shared, std::string_view id)
{
    // The name is returned as a copy because another thread may remove the entry once the lock is
    // released. Nothing means an unknown session; an empty text means a known one whose client
    // gave no name.
    std::lock_guard lock(shared.sessions_mutex);
    for (const auto& [session, client] : shared.sessions)
        if (session == id)
            return client;
    return std::nullopt;
}

Response carry(ToolCall call, Shared& shared)
{
    // Copied first, because call is moved away before the result is written.
    json::Value id = call.id;
    return rpc_result(id, carried(shared, std::move(call)).json());
}

Outcome answer_post(std::string_view body, std::optional<std::string_view> session, Shared& shared)
{
    platform::json::ReadOptions options;
    // A repeated key is not an error: of {"id": 1, "id": 2} the 2 counts.
    options.duplicates = platform::json::Duplicates::KeepLast;
    auto message = json::parse(body, options);
    if (!message)
        return rpc_error(400, nullptr, -32700, "the body is not JSON");
    if (!message->as_object())
        return rpc_error(400, nullptr, -32600, "send one JSON-RPC message, not a batch");

    const std::string* method = text_at(*message, "method");
    const json::Value* id = message->find("id");
    // A message without a method, or without an id to answer to, is accepted with an empty 202 and
    // not acted on, even if it names a tool call.
    if (!method || !id || id->is_null())
        return Response { 202, "Accepted", {}, {}, {} };
    // Stands in for absent params, so the methods below can take a reference either way. It is not
    // const because call_tool moves the arguments out.
    json::Value no_params;
    json::Value& params
        = message->as_object()->find("params") ? *message->as_object()->find("params") : no_params;

    std::string client;
    if (session) {
        auto known = client_of(shared, *session);
        // An unknown session is let through only for initialize, which begins a new one. A request
        // that names no session at all goes on with an empty client name.
        if (!known && *method != "initialize")
            return rpc_error(404, *id, -32001, "the session is not known: initialize again");
        client = known.value_or("");
    }

    if (*method == "ping")
        return rpc_result(*id, json::Object {});
    if (*method == "initialize")
        return initialize(*id, params, shared);
    if (*method == "tools/list")
        return rpc_result(*id, json::Object { { "tools", shared.tools } });
    // The one branch that can end in a ToolCall, to be completed by carry; the others give their
    // response at once.
    if (*method == "tools/call")
        return call_tool(*id, params, std::move(client), shared);
    return rpc_error(200, *id, -32601, "there is no method " + quoted(*method));
}

Response answer_delete(std::optional<std::string_view> session, Shared& shared)
{
    if (session) {
        std::lock_guard lock(shared.sessions_mutex);
        // An id that is not in the list removes nothing, and the response is 200 all the same, so
        // a repeated DELETE does no harm.
        std::erase_if(shared.sessions, [&](const auto& pair) { return pair.first == *session; });
    }
    return Response { 200, "OK", {}, {}, {} };
}

} // namespace canvas::mcp
