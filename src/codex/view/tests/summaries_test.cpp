// The shared plain-text summaries: request headings and bodies per kind, a task's permission context
// from what the App Server reported, and the short form of long ids.
#include "codex/tests/test_json.hpp"
#include "codex/view/summaries.hpp"
#include "wire/compact_id.hpp"

#include <gtest/gtest.h>

namespace {

using namespace codex;
using codex::test::json_value;
using Request = protocol::CodexApprovalRequest;
// The id never shows up in an expected heading or body, so one value serves every request here.
const protocol::RequestId ID = protocol::RequestId::integer(1);

// Lets the table write a command with designated initializers and still get a whole request; the
// other kinds spell out the same wrapping in place.
Request command(Request::Command c)
{
    return { std::move(c) };
}

// Bodies are compared exactly, so order, spacing and line breaks all count. A command's unset
// optional fields leave no line at all, which is why a command with only its ids gives an empty
// body. JSON values print compactly: `{"network": true}` becomes `{"network":true}`.
TEST(CodexRequestSummary, EachKindHasItsHeadingAndBodyLines)
{
    struct Case {
        // Printed when a check fails, since every case runs in the same loop.
        const char* what;
        Request request;
        std::string heading;
        std::string body;
    };
    // In the questions case, the first has no header and falls back to "Question"; its option
    // without a description keeps "Two: ", and the one without a label is dropped. The second has
    // an empty option list and gets a fixed sentence, while the third has no question text and
    // vanishes, header included. An elicitation differs from a command in that its empty message
    // still takes a line, hence the blank one before "Scope".
    const std::vector<Case> cases {
        { "command and cwd only", command({ .id = ID, .thread_id = "t1", .command = "ls", .cwd = "/w" }),
            "COMMAND APPROVAL", "Command: ls\nWorking directory: /w" },
        { "every command line in order",
            command({ .id = ID,
                .thread_id = "t1",
                .command = "git push",
                .cwd = "/w",
                .reason = "publish",
                .network = json_value(R"({"host": "github.com"})"),
                .proposed_execpolicy_amendment = std::vector<std::string> { "git", "push" },
                .proposed_network_amendments = std::vector { json_value(R"({"allow": "a.test"})") } }),
            "COMMAND APPROVAL",
            "Command: git push\nWorking directory: /w\nReason: publish\nNetwork scope: "
            "{\"host\":\"github.com\"}\n"
            "Proposed execution policy: git push\nProposed network changes: [{\"allow\":\"a.test\"}]" },
        { "a command with nothing to say", command({ .id = ID, .thread_id = "t1" }), "COMMAND APPROVAL", "" },
        { "file change, nothing given", { Request::FileChange { .id = ID, .thread_id = "t1" } },
            "FILE CHANGE APPROVAL", "" },
        { "file change with reason and root",
            { Request::FileChange { .id = ID, .thread_id = "t1", .reason = "fix", .grant_root = "/w/src" } },
            "FILE CHANGE APPROVAL", "Reason: fix\nGrant root: /w/src" },
        { "permissions without a reason",
            { Request::Permissions { .id = ID,
                .thread_id = "t1",
                .cwd = "/w",
                .permissions = json_value(R"({"network": true})") } },
            "PERMISSION APPROVAL", "Working directory: /w\nRequested subset: {\"network\":true}" },
        { "permissions with a reason",
            { Request::Permissions { .id = ID,
                .thread_id = "t1",
                .cwd = "/w",
                .reason = "fetch",
                .permissions = json_value("{}") } },
            "PERMISSION APPROVAL", "Working directory: /w\nReason: fetch\nRequested subset: {}" },
        { "questions: no header, empty options, no question text",
            { Request::UserInput { .id = ID,
                .thread_id = "t1",
                .questions = { json_value(R"({"id": "a", "question": "Which?", "options": [
                                   {"label": "One", "description": "first"}, {"label": "Two"}, {"description": "x"}]})"),
                    json_value(R"({"id": "b", "header": "Scope", "question": "Where?", "options": []})"),
                    json_value(R"({"id": "c", "header": "Skipped"})") } } },
            "CODEX NEEDS INPUT",
            "Question\nWhich?\n- One: first\n- Two: \n\nScope\nWhere?\nNo fixed options supplied" },
        { "elicitation: a URL wins over a schema",
            { Request::McpElicitation { .id = ID,
                .thread_id = "t1",
                .server_name = "docs",
                .mode = "url",
                .message = "Open this",
                .details = json_value(R"({"url": "https://a.test", "requestedSchema": {}})") } },
            "MCP ELICITATION", "Server: docs\nMode: url\nOpen this\nScope: URL \"https://a.test\"" },
        { "elicitation: a schema",
            { Request::McpElicitation { .id = ID,
                .thread_id = "t1",
                .server_name = "docs",
                .mode = "form",
                .message = "Fill",
                .details = json_value(R"({"requestedSchema": {"type": "object"}})") } },
            "MCP ELICITATION",
            "Server: docs\nMode: form\nFill\nScope: Requested form schema {\"type\":\"object\"}" },
        { "elicitation: no scope",
            { Request::McpElicitation { .id = ID,
                .thread_id = "t1",
                .server_name = "s",
                .mode = "m",
                .message = "",
                .details = json_value("{}") } },
            "MCP ELICITATION", "Server: s\nMode: m\n\nScope: No additional scope supplied" },
    };
    for (const Case& c : cases) {
        view::ApprovalCopy copy = view::approval_copy(c.request);
        EXPECT_EQ(copy.heading, c.heading) << c.what;
        EXPECT_EQ(copy.body, c.body) << c.what;
    }
}

// Shortening has to come out of the middle, so that a reader sees both how a long command starts
// and how it ends.
TEST(CodexRequestSummary, ALongBodyKeepsItsHeadAndTail)
{
    // With "Command: " in front, the full body would be 9 + 4 + 6000 + 4 = 6017 bytes.
    std::string long_command = "HEAD" + std::string(6000, 'x') + "TAIL";
    view::ApprovalCopy copy
        = view::approval_copy(command({ .id = ID, .thread_id = "t1", .command = long_command }));
    // The limit covers the whole result, including the notice that text was cut.
    EXPECT_LE(copy.body.size(), view::REQUEST_BODY_LIMIT);
    EXPECT_TRUE(copy.body.starts_with("Command: HEAD"));
    EXPECT_TRUE(copy.body.ends_with("TAIL"));
    // The excerpt is built only when this check fails, and substr needs a body of at least 2000
    // bytes.
    EXPECT_NE(copy.body.find("truncated"), std::string::npos) << copy.body.substr(2000, 100);
}

// The profile is asked before the sandbox, but only a usable value wins: `"enabled": false` beats
// the sandbox's true, whereas `"enabled": "yes"` is no boolean and falls through to the sandbox's
// "restricted". Odd entries differ by source: the sandbox's root 3 is skipped, the profile's path
// 7 is printed, and an entry without a path is left out.
TEST(CodexPermissionContext, EachLineTakesTheFirstRuleThatMatches)
{
    struct Case {
        const char* what;
        // These three hold JSON text, so a plain string needs its own quotes inside the literal;
        // nullptr leaves the field unset.
        const char* policy;
        const char* profile;
        const char* sandbox;
        // Values are in the order approval policy, profile or sandbox type, network, writable
        // roots.
        view::PermissionContext expected;
    };
    const std::vector<Case> cases {
        { "nothing reported", nullptr, nullptr, nullptr,
            { "inherited; not reported", "inherited; not reported", "not reported", "none reported" } },
        { "a sandbox", R"("on-request")", nullptr,
            R"({"type": "workspaceWrite", "networkAccess": true, "writableRoots": ["/a", 3, "/b"]})",
            { "on-request", "workspaceWrite", "enabled", "/a; /b" } },
        { "the profile overrides the sandbox", R"({"granular": true})",
            R"({"type": "custom", "network": {"enabled": false}, "fileSystem": {"entries": [{"path": "/p"}, {"path": 7}, {"x": 1}]}})",
            R"({"type": "dangerFullAccess", "networkAccess": true, "writableRoots": []})",
            { "granular", "custom", "disabled", "/p; 7" } },
        { "odd network values", nullptr, nullptr, R"({"networkAccess": null})",
            { "inherited; not reported", "inherited; not reported", "reported", "none reported" } },
        { "a network string", nullptr, R"({"network": {"enabled": "yes"}})",
            R"({"networkAccess": "restricted"})",
            { "inherited; not reported", "inherited; not reported", "restricted", "none reported" } },
    };
    for (const Case& c : cases) {
        // A new task for each case, so no field set by an earlier one carries over.
        state::CodexThreadState task("t1");
        if (c.policy)
            task.approval_policy = json_value(c.policy);
        if (c.profile)
            task.permission_profile = json_value(c.profile);
        if (c.sandbox)
            task.sandbox = json_value(c.sandbox);
        EXPECT_EQ(view::permission_context(task), c.expected) << c.what;
    }

    // Joined with "; ", these 200 roots would take 4088 bytes, about four times the bound checked
    // below.
    state::CodexThreadState wide("t1");
    std::string roots = "[";
    // The comma goes before every root but the first, which keeps the array valid JSON.
    for (int i = 0; i < 200; ++i)
        roots += std::string(i ? "," : "") + "\"/very/long/root/" + std::to_string(i) + "\"";
    wide.sandbox = json_value(R"({"writableRoots": )" + roots + "]}");
    EXPECT_LE(view::permission_context(wide).writable_roots.size(), 1024u);
}

// Length is counted in characters, not bytes, and the ellipsis comes on top of the twelve kept.
TEST(CodexCompactId, KeepsTwelveCharactersNeverSplittingOne)
{
    // Exactly twelve is still short enough to come back unchanged.
    EXPECT_EQ(app::compact_codex_id("abcdefghijkl"), "abcdefghijkl");
    EXPECT_EQ(app::compact_codex_id("abcdefghijklm"), "abcdefghijkl\u2026");
    // Each é is two bytes in UTF-8, so the thirteen make 26 bytes and the twelve kept make 24; a
    // cut at twelve bytes would leave only six.
    EXPECT_EQ(app::compact_codex_id(
                  "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026");
    EXPECT_EQ(app::compact_codex_id(""), "");
}

} // namespace
