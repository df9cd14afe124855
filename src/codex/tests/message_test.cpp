/*
 * Checks how protocol frames are read and built. classify() flattens a parsed frame into one line
 * of text, so a table can pair raw JSON with its exact outcome, errors included. Built frames are
 * compared as compact JSON text, which pins the order of their members as well as their values.
 * Further tests cover the identity of request ids, the cleaning of method names in messages and a
 * repeated member in an error.
 */
#include "codex/protocol/message.hpp"

#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace codex::protocol {
namespace {

namespace json = platform::json;
using test::compact;
using test::json_value;

// Parse errors come back as text too, so one string comparison covers success and failure. Once
// request and notification are ruled out, std::get throws for anything but a response, which fails
// the test.
std::string classify(std::string_view frame)
{
    auto message = parse_inbound(json_value(frame));
    if (!message)
        return "error: " + message.error().text();
    if (auto* request = std::get_if<InboundMessage::Request>(&message->value))
        return "request " + request->id.debug_text() + " " + request->method + " " + compact(request->params);
    if (auto* notification = std::get_if<InboundMessage::Notification>(&message->value))
        return "notification " + notification->method + " " + compact(notification->params);
    auto& response = std::get<InboundMessage::Response>(message->value);
    std::string text = "response " + response.id.debug_text();
    // Result and error are appended independently, so a response that held both would show both.
    if (response.result)
        text += " result " + compact(*response.result);
    if (response.error) {
        text += " error " + std::to_string(response.error->code) + " " + response.error->message;
        text += response.error->data ? " data " + compact(*response.error->data) : " no data";
    }
    return text;
}

// The rows fix which member decides. A present id is checked first: null, 1.0 and [1] are refused
// whatever else the frame holds. A string method then makes a request, or without an id a
// notification, even beside result and error. A method that is not a string does not count, so id
// 1 with method 5 and a result is a response.
TEST(ParseInbound, ClassifiesFrames)
{
    struct Case {
        std::string_view frame;
        std::string_view expected;
    };
    // Ids span the signed 64-bit range: -9223372036854775808 is accepted, and 9223372036854775808,
    // one above the maximum, is refused. A null result is still a result, while null error data
    // reads as no data. An error may also be an array of code, message and optional data, so two
    // or three elements pass and one or four are malformed.
    const Case cases[] = {
        { R"({"id": 3, "result": null})", "response Integer(3) result null" },
        { R"({"id": 3})", "error: protocol response must contain exactly one of result or error" },
        { R"({"id": 3, "result": 1, "error": {"code": 1, "message": "m"}})",
            "error: protocol response must contain exactly one of result or error" },
        { R"({"id": "abc", "method": "item/tool/requestUserInput"})",
            R"(request String("abc") item/tool/requestUserInput null)" },
        { R"({"method": "item/tool/requestUserInput"})", "notification item/tool/requestUserInput null" },
        { R"({"method": "turn/started", "params": [1], "result": 5, "error": 7})",
            "notification turn/started [1]" },
        { R"({"id": null, "method": "x"})", "error: request id must be an integer or string" },
        { R"({"id": 1.0, "method": "x"})", "error: request id must be an integer or string" },
        { R"({"id": true, "result": 1})", "error: request id must be an integer or string" },
        { R"({"id": 9223372036854775808, "result": 1})", "error: request id must be an integer or string" },
        { R"({"id": [1], "method": 5})", "error: request id must be an integer or string" },
        { R"({"id": -9223372036854775808, "result": {}})",
            "response Integer(-9223372036854775808) result {}" },
        { R"({"id": -5, "error": {"code": -32000, "message": "m", "extra": 1}})",
            "response Integer(-5) error -32000 m no data" },
        { R"({"id": 1, "error": {"code": 2, "message": "m", "data": null}})",
            "response Integer(1) error 2 m no data" },
        { R"({"id": 1, "error": {"code": 2, "message": "m", "data": {"a": 1}}})",
            R"(response Integer(1) error 2 m data {"a":1})" },
        { R"({"id": 1, "error": [4, "m"]})", "response Integer(1) error 4 m no data" },
        { R"({"id": 1, "error": [4, "m", [true]]})", "response Integer(1) error 4 m data [true]" },
        { R"({"id": 1, "error": {"message": "m"}})", "error: protocol error response is malformed" },
        { R"({"id": 1, "error": {"code": 1.5, "message": "m"}})",
            "error: protocol error response is malformed" },
        { R"({"id": 1, "error": {"code": 1, "message": 2}})", "error: protocol error response is malformed" },
        { R"({"id": 1, "error": [4]})", "error: protocol error response is malformed" },
        { R"({"id": 1, "error": [4, "m", 1, 2]})", "error: protocol error response is malformed" },
        { R"({"id": 1, "error": "boom"})", "error: protocol error response is malformed" },
        { R"({"method": 5})", "error: protocol frame has neither a method nor a request id" },
        { R"({"id": 1, "method": 5, "result": {}})", "response Integer(1) result {}" },
        { R"([1, 2])", "error: protocol frame must be a JSON object" },
        { R"("text")", "error: protocol frame must be a JSON object" },
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a failure, so the trace is needed to tell which
        // frame failed.
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(classify(c.frame), c.expected);
    }
}

TEST(RequestId, IntegerAndStringNeverMatch)
{
    EXPECT_NE(RequestId::integer(7), RequestId::string("7"));
    EXPECT_EQ(RequestId::string("7"), RequestId::string("7"));
    // Three entries leave two: the repeated integer collapses, while 7 and "7" stay apart. This
    // relies on hash and equality agreeing.
    std::unordered_set<RequestId> ids { RequestId::integer(7), RequestId::string("7"),
        RequestId::integer(7) };
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(RequestId::integer(-3).debug_text(), "Integer(-3)");
}

TEST(ClientFrames, BuildMembersInOrder)
{
    // Absent params leave the member out altogether, unlike the null result further down, which is
    // written.
    EXPECT_EQ(compact(request(4, "thread/list", std::nullopt)), R"({"id":4,"method":"thread/list"})");
    // The params go in with b before a and must come out that way, so sorting the members would
    // fail here.
    EXPECT_EQ(compact(request(-4, "thread/read", json_value(R"({"b":1,"a":2})"))),
        R"({"id":-4,"method":"thread/read","params":{"b":1,"a":2}})");
    EXPECT_EQ(compact(initialize_request(0, "orvilan-desktop/0.1.0")),
        R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"orvilan_desktop","title":"ORVILAN Desktop",)"
        R"("version":"orvilan-desktop/0.1.0"},"capabilities":{"experimentalApi":true,)"
        R"("optOutNotificationMethods":["item/reasoning/textDelta"]}}})");
    EXPECT_EQ(compact(initialized_notification()), R"({"method":"initialized"})");
    EXPECT_EQ(compact(response_result(RequestId::string("s-1"), json_value(R"({"decision":"accept"})"))),
        R"({"id":"s-1","result":{"decision":"accept"}})");
    EXPECT_EQ(compact(response_result(RequestId::integer(12), nullptr)), R"({"id":12,"result":null})");
    EXPECT_EQ(compact(method_not_supported(RequestId::integer(9), "tool/x")),
        R"({"id":9,"error":{"code":-32601,"message":"Unsupported App Server request: tool/x"}})");
    EXPECT_EQ(schema_mismatch("thread/list"), "thread/list response did not match the pinned 0.149.1 schema");
}

TEST(ClientFrames, MethodsInMessagesAreSanitised)
{
    // The name is cut to 128 characters, so of 300 letters 128 remain and the newline and escape
    // sequence behind them never reach the message.
    std::string long_method(300, 'm');
    long_method += "\n\x1b[31m";
    auto reply = method_not_supported(RequestId::string("x"), long_method);
    const std::string* message = reply.find("error")->find("message")->as_string();
    // Stops the test before the pointer is dereferenced.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(*message, "Unsupported App Server request: " + std::string(128, 'm'));
    // Here nothing is cut: the space and the exclamation mark are dropped, not replaced.
    EXPECT_EQ(schema_mismatch("bad method!"), "badmethod response did not match the pinned 0.149.1 schema");
}

TEST(CodexInput, WritesTypeFirst)
{
    std::vector<CodexInput> inputs {
        { CodexInput::Text { "hello" } },
        { CodexInput::Image { "https://example.com/a.png" } },
        { CodexInput::LocalImage { "/tmp/b.png" } },
    };
    // The payload member changes with the type: text, url or path. The JSON type localImage starts
    // in lower case, whereas debug_name() gives LocalImage.
    EXPECT_EQ(compact(inputs_to_json(inputs)),
        R"([{"type":"text","text":"hello"},{"type":"image","url":"https://example.com/a.png"},)"
        R"({"type":"localImage","path":"/tmp/b.png"}])");
    EXPECT_EQ(inputs[2].debug_name(), "LocalImage");
}

} // namespace
} // namespace codex::protocol

namespace codex::protocol {
namespace {

TEST(ReadProtocolError, RefusesARepeatedMember)
{
    // push_back leaves the first code in place, so the object holds code 1 and code 2. The reader
    // has to refuse it instead of choosing one of them.
    platform::json::Object error { { "code", 1 }, { "message", "m" } };
    error.push_back("code", 2); // a generic parse refuses such a frame; a built value may still hold one
    EXPECT_FALSE(read_protocol_error(platform::json::Value(error)));
}

} // namespace
} // namespace codex::protocol
