// The frames this client builds and the members it requires, checked against the JSON Schema that the
// pinned App Server generates for its own protocol.
#include "codex/protocol/events.hpp"
#include "codex/protocol/message.hpp"
#include "codex/protocol/requests.hpp"

#include "codex/tests/test_json.hpp"
#include "platform/files.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace codex::protocol {
namespace {

namespace json = platform::json;
using test::json_value;

// Fixture that turns the generated schema files into sets of names. Tests load a file, walk to the
// definition they need and compare sets, so the order of members in a schema doesn't matter.
// Pointers handed out by the helpers point into the loaded value, which must stay alive while they
// are used.
class Schema : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is only known once this has run, hence the optional member, which load()
        // dereferences without a check.
        ORVILAN_SHARED_FIXTURES(folder, "fixtures/codex-app-server-0.149.1-schema");
        m_folder = folder;
    }

    json::Value load(std::string_view name)
    {
        auto text = platform::files::read_text(*m_folder / name, 4 * 1024 * 1024);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be
        // used in a function that returns one. After a failed read the test therefore goes on with
        // a default-constructed value.
        EXPECT_TRUE(text) << name;
        return text ? json_value(*text) : json::Value();
    }

    // The params definition of `method` in a file whose "oneOf" lists one frame shape per method.
    const json::Value* params_of(const json::Value& schema, std::string_view method)
    {
        // Each variant holds its method name as the first entry of an "enum" list, so that entry
        // is compared and the rest of the variant is read only on a match. The lookups are
        // dereferenced directly: the schema must have this layout.
        for (const json::Value& variant : *schema.find("oneOf")->as_array()) {
            const json::Value* methods = variant.find("properties")->find("method")->find("enum");
            if (*methods->as_array()->front().as_string() != method)
                continue;
            const json::Value* params = variant.find("properties")->find("params");
            // Params may be written in place or as a reference. In place they are returned as they
            // are, and a variant without params gives null, the same result as an unknown method.
            const json::Value* reference = params ? params->find("$ref") : nullptr;
            if (!reference)
                return params;
            // Keeps what follows the last slash: "#/definitions/Turn" gives "Turn", which is then
            // looked up in the same file's definitions.
            std::string name = reference->as_string()->substr(reference->as_string()->rfind('/') + 1);
            return schema.find("definitions")->find(name);
        }
        return nullptr;
    }

    // Takes null so that callers can pass the result of a find() directly: a definition with no
    // "required" list gives an empty set, meaning that nothing is required.
    static std::set<std::string> names(const json::Value* list)
    {
        std::set<std::string> out;
        if (list && list->as_array()) {
            for (const json::Value& name : *list->as_array())
                out.insert(*name.as_string());
        }
        return out;
    }

    // Like names(), but for the member names of an object. Null or a value of another kind gives
    // an empty set, and a loop over that set checks nothing.
    static std::set<std::string> keys(const json::Value* object)
    {
        std::set<std::string> out;
        if (object && object->as_object()) {
            for (const json::Member& member : *object->as_object())
                out.insert(member.key);
        }
        return out;
    }

    std::optional<std::filesystem::path> m_folder;
};

// A method and the params members that the client insists on. An empty list still checks that the
// method exists in the schema and has params.
struct MethodMembers {
    std::string_view method;
    std::vector<std::string> required;
};

// The check runs one way: what the client requires must be required by the server, or a valid
// message could be refused. The server may require more than is listed here.
TEST_F(Schema, NotificationsWeReadRequireWhatWeRequire)
{
    auto schema = load("ServerNotification.json");
    const MethodMembers methods[] = {
        { "item/started", { "threadId", "turnId", "item" } },
        { "item/completed", { "threadId", "turnId", "item" } },
        { "turn/started", { "threadId", "turn" } },
        { "turn/completed", { "threadId", "turn" } },
        { "item/agentMessage/delta", { "threadId", "turnId", "itemId", "delta" } },
        { "item/plan/delta", { "threadId", "turnId", "itemId", "delta" } },
        { "item/reasoning/summaryTextDelta", { "threadId", "turnId", "itemId", "delta" } },
        { "item/commandExecution/outputDelta", { "threadId", "turnId", "itemId", "delta" } },
        { "item/reasoning/summaryPartAdded", { "threadId", "turnId", "itemId", "summaryIndex" } },
        { "item/reasoning/textDelta", {} },
        { "thread/status/changed", { "threadId" } },
        { "thread/tokenUsage/updated", { "threadId" } },
        { "serverRequest/resolved", { "threadId", "requestId" } },
        { "account/updated", {} },
        { "account/rateLimits/updated", {} },
        { "account/login/completed", {} },
    };
    for (const MethodMembers& entry : methods) {
        // Names the method in a failure message, since the same assertions run for each entry.
        SCOPED_TRACE(entry.method);
        const json::Value* params = params_of(schema, entry.method);
        // Must be an ASSERT, as the next statement dereferences the pointer. It ends the whole
        // test, so later entries are not checked.
        ASSERT_NE(params, nullptr) << "the server does not send this notification";
        auto required = names(params->find("required"));
        // EXPECT lets one run report each member that has become optional, not just the first.
        for (const std::string& member : entry.required)
            EXPECT_TRUE(required.count(member)) << member << " is optional for the server";
    }
}

// The same one-way check for requests that expect a reply from the client. Here the params also
// carry what the reply is about, such as "permissions" or "questions".
TEST_F(Schema, ServerRequestsWeAnswerRequireWhatWeRequire)
{
    auto schema = load("ServerRequest.json");
    const MethodMembers methods[] = {
        { "item/commandExecution/requestApproval", { "threadId", "turnId", "itemId" } },
        { "item/fileChange/requestApproval", { "threadId", "turnId", "itemId" } },
        { "item/permissions/requestApproval", { "threadId", "turnId", "itemId", "cwd", "permissions" } },
        { "item/tool/requestUserInput", { "threadId", "turnId", "itemId", "questions" } },
        { "mcpServer/elicitation/request", { "threadId", "serverName" } },
    };
    for (const MethodMembers& entry : methods) {
        SCOPED_TRACE(entry.method);
        const json::Value* params = params_of(schema, entry.method);
        ASSERT_NE(params, nullptr);
        auto required = names(params->find("required"));
        for (const std::string& member : entry.required)
            EXPECT_TRUE(required.count(member)) << member;
    }
    // "mode" and "message" are required by every shape of an elicitation.
    auto elicitation = load("McpServerElicitationRequestParams.json");
    // The elicitation params are a choice between shapes, so the required list sits in each shape
    // and not at the top. Both members must be in each list before code may read them without
    // knowing the shape.
    for (const json::Value& shape : *elicitation.find("oneOf")->as_array()) {
        auto required = names(shape.find("required"));
        EXPECT_TRUE(required.count("mode") && required.count("message"));
    }
}

TEST_F(Schema, InitializeRequestUsesKnownMembers)
{
    auto frame = initialize_request(1, "orvilan-desktop/0.1.0");
    auto schema = load("v1/InitializeParams.json");
    // The top level is compared exactly with a fixed set, while the two nested objects below are
    // only checked for members that the schema doesn't know. Leaving out an optional nested member
    // therefore passes.
    EXPECT_EQ(keys(frame.find("params")), (std::set<std::string> { "clientInfo", "capabilities" }));
    auto client_info = keys(schema.find("definitions")->find("ClientInfo")->find("properties"));
    for (const std::string& key : keys(frame.find("params")->find("clientInfo")))
        EXPECT_TRUE(client_info.count(key)) << key;
    auto capabilities = keys(schema.find("definitions")->find("InitializeCapabilities")->find("properties"));
    for (const std::string& key : keys(frame.find("params")->find("capabilities")))
        EXPECT_TRUE(capabilities.count(key)) << key;
    auto notification_schema = load("ClientNotification.json");
    // A search in the serialised text is enough to show that the notification exists. The quotes
    // are part of the search, so a longer name that contains the word doesn't match.
    EXPECT_NE(test::compact(notification_schema).find("\"initialized\""), std::string::npos);
}

TEST_F(Schema, ReplyBodiesUseKnownMembers)
{
    auto command = load("CommandExecutionRequestApprovalResponse.json");
    auto decision_text = test::compact(command);
    // The quotes around the value matter: without them a decision whose text begins another one
    // would be found inside the longer text.
    for (auto decision : { ApprovalDecision::Accept, ApprovalDecision::AcceptForSession,
             ApprovalDecision::Decline, ApprovalDecision::Cancel })
        EXPECT_NE(decision_text.find("\"" + std::string(wire_text(decision)) + "\""), std::string::npos);
    EXPECT_EQ(names(command.find("required")), (std::set<std::string> { "decision" }));

    // Pairs a reply built by the client with the schema file that describes it.
    struct Body {
        std::string_view schema;
        json::Value built;
    };
    // The elicitation builder returns a wrapped result and is dereferenced at once, so this list
    // relies on "accept" with an empty object being a valid combination.
    const Body bodies[] = {
        { "PermissionsRequestApprovalResponse.json",
            permission_result(json::Object(), PermissionScope::Session) },
        { "ToolRequestUserInputResponse.json", user_input_result(json::Object()) },
        { "McpServerElicitationRequestResponse.json", *mcp_elicitation_result("accept", json::Object()) },
    };
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.schema);
        auto schema = load(body.schema);
        auto properties = keys(schema.find("properties"));
        // Only top-level members are compared. Values and nested objects are not validated against
        // the schema.
        for (const std::string& key : keys(&body.built))
            EXPECT_TRUE(properties.count(key)) << key;
    }
    auto scopes = test::compact(load("PermissionsRequestApprovalResponse.json"));
    EXPECT_NE(scopes.find("\"turn\""), std::string::npos);
    EXPECT_NE(scopes.find("\"session\""), std::string::npos);
}

TEST_F(Schema, StoredTaskPagesHaveTheMembersWeRead)
{
    for (std::string_view name : { "v2/ThreadListResponse.json", "v2/ThreadItemsListResponse.json",
             "v2/ThreadTurnsListResponse.json", "v2/ThreadSearchResponse.json" }) {
        SCOPED_TRACE(name);
        auto schema = load(name);
        // Compared for equality, so a page member added to the schema fails here too and shows
        // that the reader has to be looked at.
        EXPECT_EQ(keys(schema.find("properties")),
            (std::set<std::string> { "data", "nextCursor", "backwardsCursor" }));
    }
    auto search = load("v2/ThreadSearchResponse.json");
    // These are the members that a thread in a search result must have. The sample thread in
    // search_test.cpp carries the same thirteen, so a change here means changing that sample as
    // well.
    EXPECT_EQ(names(search.find("definitions")->find("Thread")->find("required")),
        (std::set<std::string> { "cliVersion", "createdAt", "cwd", "ephemeral", "id", "modelProvider",
            "preview", "projectId", "sessionId", "source", "status", "turns", "updatedAt" }));
    auto occurrences = load("v2/ThreadSearchOccurrencesResponse.json");
    // The same exact comparison for one occurrence row: a member that becomes optional fails, and
    // so does a new required one.
    EXPECT_EQ(names(occurrences.find("definitions")->find("ThreadSearchOccurrence")->find("required")),
        (std::set<std::string> { "itemId", "snippet", "snippetMatchRange", "turnCursor", "turnId" }));
    auto turns = load("v2/ThreadTurnsListResponse.json");
    EXPECT_EQ(names(turns.find("definitions")->find("Turn")->find("required")),
        (std::set<std::string> { "id", "items", "status" }));
}

} // namespace
} // namespace codex::protocol
