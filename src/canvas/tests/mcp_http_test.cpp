// The endpoint's HTTP layer, spoken to over real loopback sockets with hand-made bytes.
#include "canvas/mcp.hpp"

#include "http_client.hpp"
#include "mcp_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace canvas::mcp {
namespace {

using testing::Answer;
using testing::Connection;
using testing::request;
using testing::round_trip;
using testing::Send;

// The smallest request that gets a result without the canvas: 40 bytes, which is what {length}
// becomes in the patterns below.
constexpr std::string_view PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// One refused request and the answer it must get. An empty `extra_header` means that no further
// header is checked.
struct Row {
    std::string_view name;
    std::string_view bytes; // {port}, {token} and {ping} are filled in
    int status;
    std::string_view reason;
    std::string_view body;
    std::string_view extra_header = {};
    std::string_view extra_value = {};
};

// Turns a pattern into the bytes to send; {length} is filled in as well, with the size of PING and
// not of the body that the pattern really has. A row with another body must write its length out.
std::string filled(std::string_view pattern, uint16_t port, std::string_view token)
{
    std::string out(pattern);
    auto replace = [&](std::string_view key, std::string_view value) {
        // Each search starts again at the front, so the loop ends only because no value contains
        // its own key.
        for (size_t at; (at = out.find(key)) != std::string::npos;)
            out.replace(at, key.size(), value);
    };
    replace("{ping}", PING);
    replace("{length}", std::to_string(PING.size()));
    replace("{port}", std::to_string(port));
    replace("{token}", token);
    return out;
}

class HttpTest : public EndpointTest { };

// Many rows break more than one rule, and so pin the order of the checks. Bad lengths are refused
// without a Host header, a foreign origin before the missing token, and a wrong path (404) without
// asking for a token. A wrong method without a token gets 401, so 405 is told only to those who
// have it. Moving a check in the server changes which answer these rows see.
TEST_F(HttpTest, EachRefusalHasItsStatusAndText)
{
    const Row rows[] = {
        { "no token",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: {length}\r\n\r\n{ping}",
            401, "Unauthorized", "the token is missing or wrong", "WWW-Authenticate", "Bearer" },
        { "wrong token",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}x\r\n"
            "Content-Length: {length}\r\n\r\n{ping}",
            401, "Unauthorized", "the token is missing or wrong", "WWW-Authenticate", "Bearer" },
        { "scheme in capitals",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: BEARER {token}\r\n"
            "Content-Length: {length}\r\n\r\n{ping}",
            401, "Unauthorized", "the token is missing or wrong", "WWW-Authenticate", "Bearer" },
        { "token as a prefix",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer secret\r\n"
            "Content-Length: {length}\r\n\r\n{ping}",
            401, "Unauthorized", "the token is missing or wrong", "WWW-Authenticate", "Bearer" },
        { "foreign origin, before the token",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://evil.example\r\n"
            "Content-Length: {length}\r\n\r\n{ping}",
            403, "Forbidden", "requests from web pages are not answered" },
        { "empty origin",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
            "Origin:\r\nContent-Length: {length}\r\n\r\n{ping}",
            403, "Forbidden", "requests from web pages are not answered" },
        { "host without port", "POST /canvas/rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
            403, "Forbidden", "not this server's name" },
        { "host with another port", "POST /canvas/rpc HTTP/1.1\r\nHost: localhost:1\r\n\r\n", 403,
            "Forbidden", "not this server's name" },
        { "rebound name", "POST /canvas/rpc HTTP/1.1\r\nHost: attacker.example:{port}\r\n\r\n", 403,
            "Forbidden", "not this server's name" },
        { "no host", "POST /canvas/rpc HTTP/1.1\r\nAuthorization: Bearer {token}\r\n\r\n", 403, "Forbidden",
            "not this server's name" },
        { "trailing slash", "POST /canvas/rpc/ HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", 404, "Not Found",
            "nothing here" },
        { "wrong method",
            "GET /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n\r\n",
            405, "Method Not Allowed", "POST a JSON-RPC message", "Allow", "POST, DELETE" },
        { "method in lower case",
            "post /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n\r\n",
            405, "Method Not Allowed", "POST a JSON-RPC message", "Allow", "POST, DELETE" },
        { "wrong method, wrong token", "GET /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", 401,
            "Unauthorized", "the token is missing or wrong", "WWW-Authenticate", "Bearer" },
        { "no version", "POST /canvas/rpc\r\nHost: 127.0.0.1:{port}\r\n\r\n", 400, "Bad Request",
            "not an HTTP request" },
        { "HTTP/2", "POST /canvas/rpc HTTP/2\r\nHost: 127.0.0.1:{port}\r\n\r\n", 400, "Bad Request",
            "not HTTP/1.1" },
        { "empty version", "POST /canvas/rpc \r\nHost: 127.0.0.1:{port}\r\n\r\n", 400, "Bad Request",
            "not HTTP/1.1" },
        { "header without a colon", "POST /canvas/rpc HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400, "Bad Request",
            "a header without a colon" },
        { "transfer encoding, even with a length",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nTransfer-Encoding: identity\r\n"
            "Content-Length: 2\r\n\r\n{}",
            411, "Length Required", "send the body with a Content-Length" },
        { "length not a number", "POST /canvas/rpc HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 400,
            "Bad Request", "Content-Length is not a number" },
        { "negative length", "POST /canvas/rpc HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, "Bad Request",
            "Content-Length is not a number" },
        { "oversized body, refused before it is read",
            "POST /canvas/rpc HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413, "Content Too Large",
            "the request's body is too large" },
        { "two lengths that disagree",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
            "Content-Length: {length}\r\nContent-Length: 2\r\n\r\n{ping}",
            400, "Bad Request", "the Content-Length headers disagree" },
        { "a second length that is not a number",
            "POST /canvas/rpc HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2x\r\n\r\n{}", 400,
            "Bad Request", "Content-Length is not a number" },
        { "a length past 64 bits",
            "POST /canvas/rpc HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413,
            "Content Too Large", "the request's body is too large" },
        // Such a head never ends in CR LF CR LF: answered at once, not when the time for a request runs out.
        { "bare LF line ends",
            "POST /canvas/rpc HTTP/1.1\nHost: 127.0.0.1:{port}\nAuthorization: Bearer {token}\n"
            "Content-Length: {length}\n\n{ping}",
            400, "Bad Request", "the request's lines must end in CR LF" },
        { "a bare LF inside a head that ends in CR LF",
            "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\nAuthorization: Bearer {token}\r\n"
            "Content-Length: {length}\r\n\r\n{ping}",
            400, "Bad Request", "the request's lines must end in CR LF" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Answer answer = round_trip(port(), filled(row.bytes, port(), TOKEN));
        EXPECT_EQ(answer.status, row.status) << answer.raw;
        EXPECT_EQ(answer.reason, row.reason);
        EXPECT_EQ(answer.body, row.body);
        EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
        // Only the 401 and 405 rows name a header here: the first must say which scheme to use,
        // the second which methods are allowed.
        if (!row.extra_header.empty()) {
            EXPECT_EQ(answer.header(row.extra_header), std::string(row.extra_value));
        }
    }
}

// The lenient side of the table above: host names, header names and a lower-case "bearer" match
// regardless of case, though "BEARER" is refused there. A query string, extra blanks, a repeated
// but equal Content-Length, further parts in the request line and bytes past the length are all
// tolerated.
TEST_F(HttpTest, PassingVariantsReachTheJsonRpcLayer)
{
    const std::string_view passing[] = {
        "POST /canvas/rpc HTTP/1.1\r\nHost: LOCALHOST:{port}\r\nAuthorization: Bearer {token}\r\n"
        "Content-Length: {length}\r\n\r\n{ping}",
        "POST /canvas/rpc?trace=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
        "Content-Length: {length}\r\n\r\n{ping}",
        "POST /canvas/rpc HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nauthorization:   bearer    {token}   \r\n"
        "CONTENT-LENGTH: {length}\r\n\r\n{ping}",
        "POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: {length}\r\n"
        "Authorization: Bearer {token}\r\ncontent-length: {length}\r\n\r\n{ping}",
        "POST /canvas/rpc HTTP/1.1 extra parts\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
        "Content-Length: {length}\r\n\r\n{ping}trailing bytes beyond the length",
    };
    for (std::string_view pattern : passing) {
        SCOPED_TRACE(pattern);
        Answer answer = round_trip(port(), filled(pattern, port(), TOKEN));
        EXPECT_EQ(answer.status, 200) << answer.raw;
        // The same answer for the last pattern shows that the body is cut at its Content-Length:
        // with the trailing bytes it would not be valid JSON.
        EXPECT_EQ(answer.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_EQ(answer.header("Connection"), "close");
        EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    }
}

// A notification has no id and so gets no JSON-RPC answer, just a 202. Comparing the raw bytes
// also pins the order of the headers and the absence of a Content-Type.
TEST_F(HttpTest, AnEmptyBodyIsWrittenWithALengthOfZeroAndNoType)
{
    Answer answer = round_trip(
        port(), request(port(), "POST", TOKEN, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(answer.raw,
        "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n"
        "Cache-Control: no-store\r\n\r\n");
}

// Sending in pieces pauses between them, and a loaded machine can stretch the pauses past the short
// deadline of the tests above; these tests are about the bytes, not the deadline.
class PiecewiseHttpTest : public HttpTest {
protected:
    // SetUp calls this virtual method once the object is fully built, so the server of these tests
    // starts with 10 s in place of 300 ms.
    Limits limits() const override
    {
        return Limits { .io = std::chrono::seconds(10), .reply_wait = std::chrono::seconds(2) };
    }
};

TEST_F(PiecewiseHttpTest, AHeadArrivingInSmallPiecesIsAssembled)
{
    // Pieces small enough to split the head over many reads.
    Answer answer = round_trip(port(), request(port(), "POST", TOKEN, PING), Send { .pieces = 16 });
    EXPECT_EQ(answer.status, 200) << answer.raw;
}

// A request whose head, the bytes before its blank line, is exactly `bytes` long.
std::string request_with_head_of(uint16_t port, size_t bytes)
{
    // Built once with an empty padding value to measure the rest of the head. The offset of the
    // blank line is the length of the head, without the line end of its last header.
    std::string bare = request(port, "POST", TOKEN, PING, "X-Padding: \r\n");
    // Each letter adds one byte: a head of 180 bytes that should have 200 gets 20 of them. `bytes`
    // must not be less than the bare head, or the unsigned subtraction wraps around.
    size_t padding = bytes - bare.find("\r\n\r\n");
    return request(port, "POST", TOKEN, PING, "X-Padding: " + std::string(padding, 'a') + "\r\n");
}

TEST_F(PiecewiseHttpTest, HeadSizeLimitIsExact)
{
    for (Send how : { Send {}, Send { .pieces = 1'000 } }) {
        SCOPED_TRACE(how.pieces);
        // A head of exactly MAX_HEAD bytes still passes, so the limit is inclusive.
        EXPECT_EQ(round_trip(port(), request_with_head_of(port(), MAX_HEAD), how).status, 200);
        // Past the limit by one byte, and by most of a read: the blank line may arrive in the same read.
        for (size_t over : { size_t(1), size_t(4'000) }) {
            Answer refused = round_trip(port(), request_with_head_of(port(), MAX_HEAD + over), how);
            EXPECT_EQ(refused.status, 431) << over;
            EXPECT_EQ(refused.body, "the request's head is too large");
        }
    }
    // These two headers are 16,397 bytes each with their line ends, and no blank line follows. The
    // refusal must therefore come from the size alone, not from reaching the end of the head.
    std::string padding = "X-Padding: " + std::string(16'384, 'a') + "\r\n";
    EXPECT_EQ(round_trip(port(), "POST /canvas/rpc HTTP/1.1\r\n" + padding + padding).status, 431);
}

// The largest body that is accepted. The table's row with a length of 1048577 covers the refusal
// of a larger one.
TEST_F(HttpTest, ABodyOfExactlyOneMebibyteIsReadInFull)
{
    std::string body = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")";
    // The 3 stands for the closing quote and two braces added after the padding. The text before
    // it is 57 bytes, so the padding is MAX_BODY - 60 letters; the assertion below catches a slip
    // in this sum.
    body += std::string(MAX_BODY - body.size() - 3, 'p') + "\"}}";
    ASSERT_EQ(body.size(), MAX_BODY);
    Answer answer = round_trip(port(), request(port(), "POST", TOKEN, body));
    EXPECT_EQ(answer.status, 200) << answer.raw.substr(0, 200);
    EXPECT_EQ(answer.body, R"({"jsonrpc":"2.0","id":7,"result":{}})");
}

// The client closes its sending side but still reads, so it can be told what went wrong. The two
// texts differ by the part that was cut off.
TEST_F(HttpTest, AClientThatStopsEarlyIsAnsweredAndClosed)
{
    std::string whole = request(port(), "POST", TOKEN, PING);
    Answer in_head = round_trip(port(), whole.substr(0, 20), Send { .half_close = true });
    EXPECT_EQ(in_head.status, 400);
    EXPECT_EQ(in_head.body, "the request ended early");

    // Without its last 5 bytes the request has a whole head, but only 35 of the 40 bytes announced
    // for the body.
    Answer in_body = round_trip(port(), whole.substr(0, whole.size() - 5), Send { .half_close = true });
    EXPECT_EQ(in_body.status, 400);
    EXPECT_EQ(in_body.body, "the request's body ended early");
}

TEST_F(HttpTest, SilentAndTricklingClientsTimeOut)
{
    // The fixture's limit for one request is 300 ms.
    auto started = std::chrono::steady_clock::now();
    // Nothing is sent and the sending side stays open, so only the time limit can bring this
    // answer.
    Answer silent = round_trip(port(), "");
    EXPECT_EQ(silent.body, "the request ended early");

    Connection trickling(port());
    std::string whole = request(port(), "POST", TOKEN, PING);
    std::atomic<bool> answered = false;
    // The bytes are sent from a second thread because this one waits in `receive`. At 20 ms a byte
    // no single pause comes near 300 ms, but the 40 bytes of the body alone take 800 ms, so the
    // test passes only if the limit covers the request as a whole.
    std::thread sender([&] {
        for (size_t at = 0; at < whole.size() && !answered; ++at) {
            trickling.send(whole.substr(at, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Answer trickled = trickling.receive();
    // Stops the sender early; it must be joined before `trickling` and `whole`, which it uses by
    // reference, go away.
    answered = true;
    sender.join();
    // How far the request got when the time ran out depends on the machine, so either text will
    // do.
    EXPECT_TRUE(
        trickled.body == "the request ended early" || trickled.body == "the request's body ended early")
        << trickled.raw;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    expect_no_request_threads();
}

std::string describe_call(int id)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id)
        + R"(,"method":"tools/call","params":{"name":"canvas_describe"}})";
}

// Calls that wait for the canvas hold a place each, and there are eight. The test fills them,
// checks that a further call is turned away while a ping still passes, and then answers the eight.
TEST_F(HttpTest, ANinthCallIsRefusedWhileEightWaitForTheCanvasButOtherRequestsAreAnswered)
{
    std::vector<Connection> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.emplace_back(port());
        waiting.back().send(request(port(), "POST", TOKEN, describe_call(i)));
    }
    // All eight must be in the queue before the ninth is sent, or the ninth could take the place
    // of one still on its way.
    ASSERT_TRUE(wait_for_calls(8));

    Answer ninth = round_trip(port(), request(port(), "POST", TOKEN, describe_call(9)));
    EXPECT_EQ(ninth.status, 503);
    EXPECT_EQ(ninth.reason, "Service Unavailable");
    EXPECT_EQ(ninth.body, "busy");
    // Nothing but a call waits for the canvas.
    EXPECT_EQ(round_trip(port(), request(port(), "POST", TOKEN, PING)).status, 200);

    // Plays the canvas: takes calls until the queue is empty and answers each, which lets the
    // eight waiting requests finish.
    while (auto call = server().calls().try_recv())
        call->reply.try_send(Reply::text("done"));
    for (Connection& connection : waiting)
        EXPECT_EQ(connection.receive().status, 200);
    expect_no_request_threads();
    EXPECT_EQ(round_trip(port(), request(port(), "POST", TOKEN, PING)).status, 200);
}

// One connection has shown a good head and waits for its body, while many others send heads that
// never end. The test checks that the latter are dropped, oldest first, and that the former
// survives although it is the oldest of all.
TEST_F(HttpTest, ConnectionsWithoutAWholeHeadGiveWayToRequests)
{
    // The application's time limit, so that nothing but newcomers can end the partial heads.
    auto started = Server::start(0, std::string(TOKEN), tools(), "");
    ASSERT_TRUE(started);
    // Held in an optional so that the server can be stopped inside the test, before the threads
    // are counted.
    std::optional<Server> patient(std::move(*started));
    uint16_t own = patient->port();
    // The oldest connection: a head that passed the checks, its body still to come.
    std::string proven = request(own, "POST", TOKEN, describe_call(1));
    Connection slow(own);
    // The last 5 bytes of the body are held back, so the head can be checked but the call cannot
    // start until they are sent below.
    slow.send(proven.substr(0, proven.size() - 5));
    // Then more partial heads than there are places.
    std::vector<Connection> partial;
    // With the slow connection this makes MAX_READING + 3 that are still being read, so three have
    // to go. The ping after the loop pushes out a fourth.
    for (size_t i = 0; i < MAX_READING + 2; ++i) {
        partial.emplace_back(own);
        partial.back().send("POST /canvas/rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(own) + "\r\n");
    }
    EXPECT_EQ(round_trip(own, request(own, "POST", TOKEN, PING)).status, 200);
    std::vector<Connection> agents;
    for (int i = 0; i < 3; ++i) {
        agents.emplace_back(own);
        agents.back().send(request(own, "POST", TOKEN, describe_call(i + 2)));
    }
    ASSERT_TRUE(eventually([&] { return patient->calls().size() == 3; }));

    // Each newcomer past the bound (three partial heads and the ping) pushed out the oldest partial head,
    // which was told so; the good head, older still, kept its place.
    for (size_t i = 0; i < 4; ++i) {
        Answer evicted = partial[i].receive();
        EXPECT_EQ(evicted.status, 503) << i << ": " << evicted.raw;
        EXPECT_EQ(evicted.body, "busy");
    }
    // The connection kept its place if its call now arrives as the fourth, next to those of the
    // three agents.
    slow.send(proven.substr(proven.size() - 5));
    ASSERT_TRUE(eventually([&] { return patient->calls().size() == 4; }));
    while (auto call = patient->calls().try_recv())
        call->reply.try_send(Reply::text("done"));
    for (Connection& agent : agents)
        EXPECT_EQ(agent.receive().status, 200);
    EXPECT_EQ(slow.receive().status, 200);

    partial.clear();
    // The fixture counted its threads before this server existed, so the server's own threads must
    // be gone too before the check below can hold.
    patient.reset();
    expect_no_request_threads();
}

// A request that is waiting when the server goes away must still get a full answer, not a dropped
// connection. It is the same tool error that a call gets when its time runs out.
TEST_F(HttpTest, DroppingTheServerAnswersAWaitingCallAtOnce)
{
    Connection waiting(port());
    waiting.send(request(port(), "POST", TOKEN,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"canvas_describe"}})"));
    // Stopping before the call is queued would test a request still being read instead of one that
    // waits for the canvas.
    ASSERT_TRUE(wait_for_calls(1));
    // Read now, because `port()` goes through the server that the next line destroys.
    uint16_t old_port = port();
    stop_server();

    Answer answer = waiting.receive();
    EXPECT_EQ(answer.json(),
        json_of(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"
                R"("The canvas did not answer in time. The page may still be busy."}],"isError":true}})"));
    EXPECT_FALSE(Connection(old_port).is_open());
}

TEST_F(HttpTest, AStoppedServerFreesItsPortForTheNextOne)
{
    uint16_t old_port = port();
    stop_server();
    auto next = Server::start(old_port, std::string(TOKEN), tools(), "");
    ASSERT_TRUE(next) << next.error().text();
    // Success alone would prove little, since a port that is taken makes the server start on
    // another one. Only the same number shows that the old port was free.
    EXPECT_EQ(next->port(), old_port);
}

TEST_F(HttpTest, APortInUseFallsBackToAFreeOne)
{
    auto second = Server::start(port(), std::string(TOKEN), tools(), "");
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_NE(second->port(), port());
    // Zero would mean that the server reports the port it asked for and not the one it was given.
    EXPECT_NE(second->port(), 0);
    EXPECT_EQ(round_trip(second->port(), request(second->port(), "POST", TOKEN, PING)).status, 200);
}

// A server without a token must not take an empty or blank one as a match: it answers nobody.
TEST_F(HttpTest, AnEmptyTokenRefusesEveryRequest)
{
    auto open = Server::start(0, "", tools(), "");
    ASSERT_TRUE(open);
    for (std::string_view presented : { "", " " }) {
        Answer answer = round_trip(open->port(), request(open->port(), "POST", presented, PING));
        EXPECT_EQ(answer.status, 401);
    }
}

} // namespace
} // namespace canvas::mcp
