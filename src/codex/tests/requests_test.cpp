/*
 * Parses approval requests from JSON text, compares the resulting variant with what the wire form
 * should give, and then checks the reply bodies. The parsing tests establish which members are
 * required, which malformed ones are tolerated and what is redacted. The reply tests parse
 * requests of four kinds and pass them to the fixed-decision builder, which answers some kinds and
 * refuses others; separate builders produce the remaining bodies. The tests share no state and can
 * run in any order.
 */
#include "codex/protocol/requests.hpp"

#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

namespace codex::protocol {
namespace {

namespace json = platform::json;
using test::compact;
using test::json_value;
using Approval = CodexApprovalRequest;

// The id is fixed at integer 1 because the callers do not check it; the elicitation test, which
// does, calls the parser itself.
std::optional<Approval> from_wire(std::string_view method, std::string_view params)
{
    return Approval::from_wire(RequestId::integer(1), method, json_value(params));
}

TEST(ApprovalRequest, Command)
{
    auto request = from_wire("item/commandExecution/requestApproval",
        R"({"threadId":"t","turnId":"u","itemId":"i","command":"git push","reason":"because\nAuthorization: x",)"
        R"("networkApprovalContext":{},"proposedExecpolicyAmendment":["git",5,"push"],)"
        R"("proposedNetworkPolicyAmendments":[1,{"a":"b"}]})");
    // Stops the test here on a failed parse, since dereferencing the empty optional below would be
    // undefined.
    ASSERT_TRUE(request);
    auto& command = std::get<Approval::Command>(request->value);
    EXPECT_EQ(command.thread_id, "t");
    EXPECT_EQ(command.command, "git push");
    EXPECT_EQ(command.cwd, std::nullopt);
    // Redaction works by line: "because" survives, while the whole line that holds "Authorization:
    // x" is replaced.
    EXPECT_EQ(command.reason, "because\n[redacted sensitive line]");
    // An empty object counts as a value and is kept, unlike the null in the second request, which
    // becomes nullopt.
    EXPECT_EQ(command.network, json::Value(json::Object()));
    // An entry that is not a string is dropped without losing the list: ["git",5,"push"] becomes
    // two strings.
    EXPECT_EQ(command.proposed_execpolicy_amendment, (std::vector<std::string> { "git", "push" }));
    ASSERT_TRUE(command.proposed_network_amendments);
    // These entries are not filtered by type, so the number 1 and the object both count.
    EXPECT_EQ(command.proposed_network_amendments->size(), 2u);

    // An optional member of the wrong type is treated as absent and does not fail the request: cwd
    // is a number here and the execpolicy amendment a string instead of an array.
    auto plain = from_wire("item/commandExecution/requestApproval",
        R"({"threadId":"t","turnId":"u","itemId":"i","cwd":7,"networkApprovalContext":null,)"
        R"("proposedExecpolicyAmendment":"git"})");
    ASSERT_TRUE(plain);
    auto& bare = std::get<Approval::Command>(plain->value);
    EXPECT_EQ(bare.cwd, std::nullopt);
    EXPECT_EQ(bare.network, std::nullopt);
    EXPECT_EQ(bare.proposed_execpolicy_amendment, std::nullopt);
    EXPECT_EQ(bare.proposed_network_amendments, std::nullopt);
}

TEST(ApprovalRequest, RequiredMembers)
{
    struct Case {
        std::string_view method;
        std::string_view params;
        bool accepted;
    };
    // Neighbouring rows differ in little, so a failure points at one rule. For permissions the
    // member must be present but may be null; questions must be an array; a command needs turnId.
    // The last row shows that method names are case-sensitive, and item/tool/call is refused even
    // with all three ids.
    const Case cases[] = {
        { "item/permissions/requestApproval",
            R"({"threadId":"t","turnId":"u","itemId":"i","permissions":{}})", false },
        { "item/permissions/requestApproval",
            R"({"threadId":"t","turnId":"u","itemId":"i","cwd":"/w","permissions":null})", true },
        { "item/permissions/requestApproval", R"({"threadId":"t","turnId":"u","itemId":"i","cwd":"/w"})",
            false },
        { "item/commandExecution/requestApproval", R"({"threadId":"t","turnId":"u","itemId":"i"})", true },
        { "item/commandExecution/requestApproval", R"({"threadId":"t","itemId":"i"})", false },
        { "item/fileChange/requestApproval", R"({"threadId":"t","turnId":"u"})", false },
        { "mcpServer/elicitation/request", R"({"threadId":"t","serverName":"s","mode":"form","message":"m"})",
            true },
        { "mcpServer/elicitation/request", R"({"threadId":"t","serverName":"s","message":"m"})", false },
        { "item/tool/requestUserInput", R"({"threadId":"t","turnId":"u","itemId":"i","questions":[]})",
            true },
        { "item/tool/requestUserInput", R"({"threadId":"t","turnId":"u","itemId":"i","questions":{}})",
            false },
        { "item/tool/call", R"({"threadId":"t","turnId":"u","itemId":"i"})", false },
        { "Item/fileChange/requestApproval", R"({"threadId":"t","turnId":"u","itemId":"i"})", false },
    };
    for (const Case& c : cases) {
        // The expectation sits on one source line for all rows, so the trace is what identifies
        // the failing one.
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.params));
        EXPECT_EQ(from_wire(c.method, c.params).has_value(), c.accepted);
    }
}

TEST(ApprovalRequest, ElicitationKeepsSanitisedDetails)
{
    auto request = Approval::from_wire(RequestId::string("e"), "mcpServer/elicitation/request",
        json_value(R"({"threadId":"t","serverName":"s","mode":"url","message":"m","url":"u","token_x":"a",)"
                   R"("client_secret":"b"})"));
    ASSERT_TRUE(request);
    auto& elicitation = std::get<Approval::McpElicitation>(request->value);
    // An elicitation may come without a turn, whereas a command request without turnId is refused.
    EXPECT_EQ(elicitation.turn_id, std::nullopt);
    EXPECT_EQ(request->id(), RequestId::string("e"));
    EXPECT_EQ(request->thread_id(), "t");
    // The details hold the complete params in their original order. Masking goes by member name:
    // client_secret loses its value, but token_x keeps "a".
    EXPECT_EQ(compact(elicitation.details),
        R"({"threadId":"t","serverName":"s","mode":"url","message":"m","url":"u","token_x":"a",)"
        R"("client_secret":"[redacted sensitive value]"})");
}

TEST(ReplyBodies, OnlyTheAllowedCombinations)
{
    // These requests are dereferenced unchecked, so their params must stay acceptable to the
    // parser; the permissions request gets by with the number 1 because its value is not checked
    // for type.
    auto command = *from_wire(
        "item/commandExecution/requestApproval", R"({"threadId":"t","turnId":"u","itemId":"i"})");
    auto input = *from_wire(
        "item/tool/requestUserInput", R"({"threadId":"t","turnId":"u","itemId":"i","questions":[]})");
    auto elicitation = *from_wire(
        "mcpServer/elicitation/request", R"({"threadId":"t","serverName":"s","mode":"form","message":"m"})");
    auto permissions = *from_wire("item/permissions/requestApproval",
        R"({"threadId":"t","turnId":"u","itemId":"i","cwd":"/","permissions":1})");

    EXPECT_EQ(compact(*fixed_decision_result(command, ApprovalDecision::AcceptForSession)),
        R"({"decision":"acceptForSession"})");
    EXPECT_EQ(
        compact(*fixed_decision_result(elicitation, ApprovalDecision::Cancel)), R"({"decision":"cancel"})");
    // An elicitation can be cancelled by a fixed decision but not accepted for the whole session,
    // so the builder returns nothing.
    EXPECT_FALSE(fixed_decision_result(elicitation, ApprovalDecision::AcceptForSession));
    // A bare decision cannot answer these two kinds: one needs the user's answers and the other a
    // set of permissions, which the builders below put in the body.
    for (auto decision : { ApprovalDecision::Accept, ApprovalDecision::AcceptForSession,
             ApprovalDecision::Decline, ApprovalDecision::Cancel }) {
        EXPECT_FALSE(fixed_decision_result(input, decision));
        EXPECT_FALSE(fixed_decision_result(permissions, decision));
    }

    EXPECT_EQ(compact(permission_result(json_value(R"({"network":true})"), PermissionScope::Turn)),
        R"({"permissions":{"network":true},"scope":"turn"})");
    // Null permissions stay in the body as an explicit null; the member is not left out.
    EXPECT_EQ(compact(permission_result(nullptr, PermissionScope::Session)),
        R"({"permissions":null,"scope":"session"})");
    EXPECT_EQ(compact(user_input_result(json_value(R"({"q1":{"answers":["yes"]}})"))),
        R"({"answers":{"q1":{"answers":["yes"]}}})");
    // The action must match exactly, so a capital letter is enough to have it refused.
    EXPECT_FALSE(mcp_elicitation_result("Accept", std::nullopt));
    // Without content the member is omitted altogether, not sent as null.
    EXPECT_EQ(compact(*mcp_elicitation_result("cancel", std::nullopt)), R"({"action":"cancel"})");
    EXPECT_EQ(compact(*mcp_elicitation_result("accept", json_value(R"({"x":1})"))),
        R"({"action":"accept","content":{"x":1}})");
}

} // namespace
} // namespace codex::protocol
