// The endpoint's JSON-RPC layer: sessions, the MCP methods and tool calls carried to the UI thread.
#include "canvas/mcp.hpp"

#include "http_client.hpp"
#include "mcp_fixture.hpp"

#include <gtest/gtest.h>

#include <future>

namespace canvas::mcp {
namespace {

using testing::Answer;
using testing::Connection;
using testing::post;
using testing::request;
using testing::round_trip;

// A tools/call is not answered until the canvas side replies, and here the test plays that side.
// So call_tool posts from a second thread while next_call takes the queued call on the test's own
// thread; calling send directly with a valid tools/call would block with nobody there to reply.
class RpcTest : public EndpointTest {
protected:
    Answer send(std::string_view body, std::optional<std::string> session = {})
    {
        return post(port(), TOKEN, body, std::move(session));
    }

    // The params are spliced into the message as raw JSON text, so they must be valid JSON
    // already. A missing session header comes back as an empty string, not as a failure.
    std::string initialize(std::string_view params = "{}")
    {
        Answer answer
            = send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + std::string(params) + "}");
        EXPECT_EQ(answer.status, 200) << answer.raw;
        return answer.header("Mcp-Session-Id").value_or("");
    }

    // Runs a tools/call on its own thread and hands back the call the UI thread receives.
    std::future<Answer> call_tool(std::string body, std::optional<std::string> session = {})
    {
        // The lambda owns its copies of body and session, since call_tool returns before the
        // request is sent. A future from std::async waits for its thread when destroyed, so a test
        // that leaves early still sits out the request.
        return std::async(std::launch::async,
            [this, body = std::move(body), session = std::move(session)] { return send(body, session); });
    }

    // Moves the call out of the queue, so the test then owns its reply end. Dropping the returned
    // Call unanswered is an outcome of its own, which the time-out test below relies on.
    Call next_call()
    {
        EXPECT_TRUE(wait_for_calls(1));
        auto call = server().calls().try_recv();
        EXPECT_TRUE(call);
        return std::move(*call.take());
    }
};

// What is not a JSON object gets 400 with a null id. An object without a usable id, or without a
// method given as a string, gets 202 and an empty body. The rest gets 200 under its own id, even
// when the result is an error. A missing "jsonrpc" member is tolerated, a repeated "id" counts by
// its last value (the object, then 2, answers 2), and method and tool names are case-sensitive.
TEST_F(RpcTest, MalformedMessagesAndNotifications)
{
    struct Case {
        std::string_view body;
        int status;
        std::string_view answer;
    };
    const Case cases[] = {
        { "", 400,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the body is not JSON"}})" },
        { R"({"id":1,)", 400,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the body is not JSON"}})" },
        { R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"send one JSON-RPC message, not a batch"}})" },
        { "5", 400,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"send one JSON-RPC message, not a batch"}})" },
        { R"("ping")", 400,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"send one JSON-RPC message, not a batch"}})" },
        { R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, "" },
        { R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 202, "" },
        { R"({"jsonrpc":"2.0","id":3,"result":{}})", 202, "" },
        { R"({"jsonrpc":"2.0","id":3,"method":7})", 202, "" },
        { R"({"id":"a","method":"ping"})", 200, R"({"jsonrpc":"2.0","id":"a","result":{}})" },
        { R"({"jsonrpc":"2.0","id":{"k":[1]},"method":"ping","id":2})", 200,
            R"({"jsonrpc":"2.0","id":2,"result":{}})" },
        { R"({"jsonrpc":"2.0","id":4,"method":"ping2"})", 200,
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"there is no method \"ping2\""}})" },
        { R"({"jsonrpc":"2.0","id":4,"method":"Ping\n"})", 200,
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"there is no method \"Ping\\n\""}})" },
        { R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":3}})", 200,
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"tools/call needs the tool's name"}})" },
        { R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})", 200,
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"tools/call needs the tool's name"}})" },
        { R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"canvas_Describe"}})", 200,
            R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"there is no tool \"canvas_Describe\""}})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Answer answer = send(c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.answer);
    }
    // The bad tools/call messages were turned away by the endpoint itself, so the canvas never had
    // a call to handle.
    EXPECT_EQ(server().calls().size(), 0u);
}

TEST_F(RpcTest, InitializeBeginsASessionAndAnswersTheServersIdentity)
{
    // A protocol version the server knows is echoed back, though it is not the one it falls back
    // to below.
    Answer answer
        = send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
    auto session = answer.header("Mcp-Session-Id");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->size(), 32u);
    EXPECT_EQ(session->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(answer.body,
        R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":false}},)"
        R"("serverInfo":{"name":"orvilan-canvas","title":"ORVILAN Canvas","version":"0.1.0"},"instructions":"Use the canvas."}})");

    // An unknown version, one that is not a string and null params all fall back to 2025-06-18
    // instead of failing.
    for (std::string_view params :
        { R"({"protocolVersion":"1999-01-01"})", R"({"protocolVersion":5})", "null" }) {
        Answer other = send(std::string(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":)")
            + std::string(params) + "}");
        EXPECT_EQ(*other.json().find("result")->find("protocolVersion"), json::Value("2025-06-18"));
        // Each initialize begins a session of its own, even from the same client.
        EXPECT_NE(other.header("Mcp-Session-Id"), session);
    }
}

TEST_F(RpcTest, TheClientsNameIsCleanedAndCarriedWithItsCalls)
{
    struct Case {
        std::string params;
        std::string client;
    };
    // Control characters are removed without a space in their place, so "two\nlines" becomes
    // "twolines". The limit is 64 characters, not bytes: 63 n's and two é keep the first é, which
    // makes 65 bytes of UTF-8. A name that is missing or not a string becomes empty.
    const Case cases[] = {
        { R"({"clientInfo":{"name":"claude-code"}})", "claude-code" },
        { R"({"clientInfo":{"name":"two\nlines\u0007\u009f é"}})", "twolines é" },
        { R"({"clientInfo":{"name":")" + std::string(100, 'n') + R"("}})", std::string(64, 'n') },
        { R"({"clientInfo":{"name":")" + std::string(63, 'n') + R"(\u00e9\u00e9"}})",
            std::string(63, 'n') + "é" },
        { R"({"clientInfo":{"name":7}})", "" },
        { R"({})", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // The name is given at initialize and not with the call, so each case needs a session of
        // its own to carry it.
        std::string session = initialize(c.params);
        auto answer = call_tool(
            R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"link_list"}})", session);
        Call call = next_call();
        EXPECT_EQ(call.client, c.client);
        // The reply has to go out before answer.get(), which would otherwise wait until the call
        // timed out.
        call.reply.try_send(Reply::text("ok"));
        EXPECT_EQ(answer.get().status, 200);
    }
}

TEST_F(RpcTest, ACallReachesTheCanvasAndItsReplyComesBack)
{
    auto answer = call_tool(
        R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"canvas_describe","arguments":{"x":1,"w":[2]}}})");
    Call call = next_call();
    EXPECT_EQ(call.tool, "canvas_describe");
    // The call was sent without a session, so there is no client name to carry.
    EXPECT_EQ(call.client, "");
    EXPECT_EQ(call.arguments, json_of(R"({"x":1,"w":[2]})"));
    // The parts must come back in the order given, image before text, with the quotes escaped and
    // the × left as plain UTF-8.
    call.reply.try_send(
        Reply { { Image { "iVBORw0KGgo=", "image/png" }, Text { "The picture \"is\" 2×1 px." } }, false });
    Answer done = answer.get();
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body,
        R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"},)"
        R"({"type":"text","text":"The picture \"is\" 2×1 px."}],"isError":false}})");

    auto without_arguments
        = call_tool(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"link_list"}})");
    Call bare = next_call();
    // Arguments left out reach the canvas as null, not as an empty object, so a tool has to accept
    // both.
    EXPECT_TRUE(bare.arguments.is_null());
    // A tool's own failure is still a JSON-RPC result, with isError true; the "error" member is
    // for messages the endpoint refuses.
    bare.reply.try_send(Reply::error("No terminal card of this canvas runs Codex now."));
    EXPECT_EQ(without_arguments.get().body,
        R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"No terminal card of this canvas runs Codex now."}],"isError":true}})");
}

TEST_F(RpcTest, ACallWithoutAnAnswerEndsWithTheTimeOutText)
{
    constexpr std::string_view NO_ANSWER
        = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"The canvas did not answer in time. The page may still be busy."}],"isError":true}})";
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"link_list"}})";

    // The fixture waits 2 s for the canvas.
    auto ignored = call_tool(body);
    // Held without a reply until the wait runs out, so that the reply end still exists for the
    // late try_send below.
    Call kept = next_call();
    Answer late = ignored.get();
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, NO_ANSWER);
    // Once the client has been answered, a late reply is reported to the canvas as Closed instead
    // of seeming to be delivered.
    EXPECT_EQ(kept.reply.try_send(Reply::text("too late")), platform::SendStatus::Closed);

    auto dropped = call_tool(body);
    {
        // The call is destroyed at the end of this scope, and its reply end with it; the client
        // gets the same text as after a time-out.
        Call gone = next_call();
    }
    EXPECT_EQ(dropped.get().body, NO_ANSWER);
}

TEST_F(RpcTest, ACallAfterTheServerWentIsAnsweredThatTheCanvasIsClosed)
{
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"link_list"}})";
    std::string whole = request(port(), "POST", TOKEN, body);
    // Counted before the connection opens, as the baseline that wait_for_accept is given.
    size_t descriptors = open_descriptors();
    Connection connection(port());
    // The cut falls inside the JSON body, before its last ten bytes, so the headers have arrived
    // but the request cannot be answered yet.
    connection.send(whole.substr(0, whole.size() - 10));
    // The request must be half read when the server goes, not still waiting to be accepted.
    ASSERT_TRUE(wait_for_accept(descriptors));
    // The server has to stop before the rest is sent; a complete request would simply be queued
    // for the canvas.
    stop_server();
    connection.send(whole.substr(whole.size() - 10));
    EXPECT_EQ(connection.receive().body,
        R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"The canvas is closed."}],"isError":true}})");
}

TEST_F(RpcTest, SessionsAreKnownUntilDeletedOrPushedOut)
{
    // A request that names no session is accepted; an id the server does not know is what gets
    // refused.
    EXPECT_EQ(
        send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    constexpr std::string_view UNKNOWN
        = R"({"jsonrpc":"2.0","id":2,"error":{"code":-32001,"message":"the session is not known: initialize again"}})";
    std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

    std::string first = initialize();
    EXPECT_EQ(send(ping, first).status, 200);
    // With the first, these make 64 sessions, and all still fit. The next initialize is the 65th
    // and pushes out the oldest. The ping just before it does not save the first session, so age
    // counts from when a session began, not from its last use.
    for (int i = 0; i < 63; ++i)
        initialize();
    EXPECT_EQ(send(ping, first).status, 200);
    std::string newest = initialize();
    Answer pushed_out = send(ping, first);
    EXPECT_EQ(pushed_out.status, 404);
    EXPECT_EQ(pushed_out.reason, "Not Found");
    EXPECT_EQ(pushed_out.body, UNKNOWN);
    EXPECT_EQ(send(ping, newest).status, 200);
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", first).status, 404);

    // Initialize is accepted even with an id that is no longer known; otherwise a client that was
    // pushed out could not follow the advice to initialize again.
    Answer again = send(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}})", first);
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.header("Mcp-Session-Id"), first);

    // A named string, because the loop below holds just a view of it.
    std::string extra = "Mcp-Session-Id: " + newest + "\r\n";
    for (std::string_view header :
        { std::string_view(extra), std::string_view("Mcp-Session-Id: unknown\r\n"), std::string_view() }) {
        Answer deleted = round_trip(port(), request(port(), "DELETE", TOKEN, "", header));
        // Deleting a known session, an unknown one or none at all gives the same answer, so a
        // client may repeat the request.
        EXPECT_EQ(deleted.raw,
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n");
    }
    EXPECT_EQ(send(ping, newest).body, UNKNOWN);
}

TEST_F(RpcTest, TheToolListIsAnsweredAsGivenEveryTime)
{
    std::string expected
        = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"canvas_describe","inputSchema":{"type":"object"}},)"
          R"({"name":"link_list","inputSchema":{"type":"object"}}]}})";
    // The whole body is compared, so the order of the tools and the text of their schemas count
    // too.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").body, expected);
}

} // namespace
} // namespace canvas::mcp
