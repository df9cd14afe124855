// The endpoint spoken to by the real MCP client (@modelcontextprotocol/sdk, pinned and cached by
// scripts/prepare-test-tools.sh), with the calls answered by a canvas on a real scene.
#include "canvas/view/agent_bridge.hpp"

#include "fake_canvas.hpp"
#include "fake_tokens.hpp"
#include "http_client.hpp"

#include "platform/json/reader.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/fixtures.hpp"
#include "platform/testing/test_tools.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <tuple>

namespace canvas::view {
namespace {

namespace json = mcp::json;
using orvilan_canvas_core::connector::Route;
using orvilan_canvas_core::scene::NodeKind;

// A missing key gives a reference to one shared empty Value instead of failing, so lookups can be
// chained and a field the script left out shows up as a failed comparison. A found member is a
// reference into `value`, so `value` must outlive the result.
const json::Value& member(const json::Value& value, std::string_view key)
{
    static const json::Value NONE;
    const json::Value* found = value.find(key);
    return found ? *found : NONE;
}

// Joins the text items of one call's `content` with nothing between them. An item without a string
// under "text" adds nothing, so the answer to a capture can be searched like that of any other
// tool.
std::string text_of(const json::Value& call)
{
    std::string all;
    for (const json::Value& item : *member(call, "content").as_array())
        if (auto text = member(item, "text").as_string())
            all += *text;
    return all;
}

// The client is a node script run as a child process, which leaves this thread free to answer its
// calls on a canvas. The script prints what it saw as one JSON object; the test compares that with
// the expected answers and then looks at the scene itself.
TEST(McpClientTest, TheRealClientInitializesListsCallsEveryToolAndEndsItsSession)
{
    auto folder = platform::testing::mcp_sdk();
    if (!folder)
        ORVILAN_MISSING_PEER(
            "@modelcontextprotocol/sdk is not in the test-tool cache (scripts/prepare-test-tools.sh)");

    platform::TempFolder data;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the bridge is given its path.
    std::ofstream(data.path() / access::FILE_NAME) << R"({"enabled": true, "claude": {"draw": true}})";
    access::testing::FakeTokens tokens;
    AgentBridge bridge(data.path() / access::FILE_NAME, tokens);
    bridge.restart_server();
    // Without a server there is no port to read on the next line, so the test stops here and shows
    // the bridge's notice.
    ASSERT_NE(bridge.server(), nullptr) << bridge.notice().value_or("");
    uint16_t port = bridge.server()->port();

    gui::TextSystem text;
    testing::FakeCanvas canvas(text);
    canvas.drawn_in(bridge.design());
    Scene& scene = canvas.scene_model;
    // Both connections made below start at this card, which is why link_list is expected to report
    // 2 things. The note and the second terminal are the targets of the other link calls.
    NodeId own = scene.insert(NodeKind::Terminal { "claude", "/work" }, { 0, 0, 640, 400 });
    NodeId note = scene.insert(NodeKind::Note { "Plan" }, { 700, 0, 200, 120 });
    NodeId codex = scene.insert(NodeKind::Terminal { "codex", "/work" }, { 0, 500, 640, 400 });
    scene.connect({ own }, { note }, Route::Straight);
    scene.connect({ own }, { codex }, Route::Straight);
    canvas.running_cards = { own.value, codex.value };
    canvas.screens[codex.value] = "$ cargo test\ntest result: ok";

    auto id = [](NodeId node) { return std::to_string(node.value); };
    // The calls build on each other in this order: the update names the note, the move shifts it
    // by 40 and link_write then adds a line to its text. `expected` lists the answers in the same
    // order, so a call added here needs a row there.
    std::string calls
        = R"([{"name":"canvas_describe","arguments":{}},)"
          R"({"name":"canvas_capture","arguments":{}},)"
          R"({"name":"canvas_create","arguments":{"items":[{"kind":"rect","x":0,"y":1000,"text":"Done"}]}},)"
          R"({"name":"canvas_update","arguments":{"items":[{"id":)"
        + id(note)
        + R"(,"name":"Plan note"}]}},)"
          R"({"name":"canvas_move","arguments":{"items":[{"id":)"
        + id(note)
        + R"(,"dx":40,"dy":0}]}},)"
          R"({"name":"link_list","arguments":{}},)"
          R"({"name":"link_write","arguments":{"to":)"
        + id(note)
        + R"(,"text":"Step two"}},)"
          R"({"name":"link_tell","arguments":{"to":)"
        + id(codex)
        + R"(,"text":"Tests pass?"}},)"
          R"({"name":"link_read","arguments":{"to":)"
        + id(codex) + R"(,"lines":5}}])";

    // After its own path the script takes, in this order, the SDK's folder, the endpoint's URL,
    // the token and the calls as JSON.
    platform::process::Command node { .program = "node",
        .arguments
        = { (platform::testing::source_dir() / "src/canvas/tests/mcp_client.mjs").string(), folder->string(),
            "http://127.0.0.1:" + std::to_string(port) + "/canvas/rpc", bridge.access().token, calls } };
    // `run` blocks until the child ends, and the child waits for answers that this thread has to
    // give, so the two cannot share a thread. The loop below has no limit of its own: it ends when
    // `run` returns, which is given a timeout of 60 s. `node` is captured by reference and must
    // stay alive until then.
    auto ran = std::async(std::launch::async,
        [&] { return platform::process::run(node, { .timeout = std::chrono::seconds(60) }); });
    // This thread plays the UI thread: it takes the calls as the canvas view's tick does.
    while (ran.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        bridge.link_outcomes(canvas, Clock::now());
        bridge.take_calls(canvas, Clock::now());
    }
    auto output = ran.get();
    // Only a missing node program counts as a missing tool. Another failure to run it fails the
    // test at the next assertion.
    if (!output && platform::process::is_program_not_found(output.error()))
        ORVILAN_MISSING_PEER("node is not on PATH");
    ASSERT_TRUE(output) << output.error().text();
    ASSERT_TRUE(output->status.success()) << output->status.text() << "\n" << output->standard_error;

    auto seen = json::parse(output->standard_output);
    ASSERT_TRUE(seen) << output->standard_output;
    EXPECT_EQ(member(*seen, "server"),
        *json::parse(R"({"name":"orvilan-canvas","title":"ORVILAN Canvas","version":"0.1.0"})"));
    EXPECT_EQ(member(*seen, "instructions"), json::Value(instructions()));
    EXPECT_EQ(member(*seen, "protocol"), json::Value("2025-06-18"));
    // The list is compared as a whole, so a tool that is added, renamed or moved has to be changed
    // here too. The access file above grants "draw" and not "act", yet the browser tools are
    // expected in the list.
    EXPECT_EQ(member(*seen, "tools"),
        *json::parse(R"(["browser_list","browser_open","browser_read","browser_click","browser_type",)"
                     R"("browser_scroll","browser_screenshot","browser_console",)"
                     R"("canvas_describe","canvas_capture","canvas_create","canvas_update","canvas_move",)"
                     R"("link_list","link_write","link_tell","link_read"])"));

    const json::Array& results = *member(*seen, "calls").as_array();
    // The loop below indexes `expected` by the position of the result, so a tenth result would
    // read past its nine rows.
    ASSERT_EQ(results.size(), 9u);
    // Each text has to occur somewhere in its answer, not to be all of it. The 13 characters of
    // link_write are "Plan" (4), the line break (1) and "Step two" (8); the name given by
    // canvas_update leaves the text alone and does not count.
    const std::pair<std::string_view, std::string> expected[] = {
        { "canvas_describe", "\"Plan\"" },
        { "canvas_capture", "One pixel is 100 world units" },
        { "canvas_create", "Done" },
        { "canvas_update", "[" + id(note) + "]" },
        { "canvas_move", "[" + id(note) + "]" },
        { "link_list", "is connected to 2 things" },
        { "link_write", "it holds 13 of 4000 characters now." },
        { "link_tell", "Said to Codex in card [" + id(codex) + "]: it showed at its prompt and was sent" },
        { "link_read", "  | test result: ok" },
    };
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(member(results[i], "name"), json::Value(expected[i].first));
        EXPECT_EQ(member(results[i], "isError"), json::Value(false)) << text_of(results[i]);
        EXPECT_NE(text_of(results[i]).find(expected[i].second), std::string::npos) << text_of(results[i]);
    }
    // Index 1 is the canvas_capture call, whose first content item must be the picture.
    EXPECT_EQ(
        member(member(results[1], "content").as_array()->front(), "mimeType"), json::Value("image/png"));
    // The answers alone would not prove that the scene changed. The note started at x 700 and was
    // moved by 40, hence 740 below.
    EXPECT_EQ(scene.get(note)->kind.as<NodeKind::Note>()->text, "Plan\nStep two");
    EXPECT_EQ(scene.get(note)->rect.x, 740);

    // The client's DELETE ended its session.
    std::string session = *member(*seen, "session").as_string();
    EXPECT_EQ(session.size(), 32u);
    // The ping carries the valid token and the server is still running, so the 404 can only be
    // about the session.
    EXPECT_EQ(canvas::testing::post(
                  port, bridge.access().token, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", session)
                  .status,
        404);
}

TEST(McpClientTest, TheRealClientsBrowserCallsAreAnsweredWithWhyThereIsNoPage)
{
    auto folder = platform::testing::mcp_sdk();
    if (!folder)
        ORVILAN_MISSING_PEER(
            "@modelcontextprotocol/sdk is not in the test-tool cache (scripts/prepare-test-tools.sh)");
    platform::TempFolder data;
    std::ofstream(data.path() / access::FILE_NAME) << R"({"enabled": true, "claude": {"act": true}})";
    access::testing::FakeTokens tokens;
    AgentBridge bridge(data.path() / access::FILE_NAME, tokens);
    bridge.restart_server();
    ASSERT_NE(bridge.server(), nullptr) << bridge.notice().value_or("");
    gui::TextSystem text;
    testing::FakeCanvas canvas(text);

    std::string calls = R"([{"name":"browser_list","arguments":{}},)"
                        R"({"name":"browser_open","arguments":{"url":"example.org/docs"}},)"
                        R"({"name":"browser_read","arguments":{}},)"
                        R"({"name":"browser_click","arguments":{"card":999,"ref":"[4]"}},)"
                        R"({"name":"browser_type","arguments":{"ref":0}}])";
    platform::process::Command node { .program = "node",
        .arguments = { (platform::testing::source_dir() / "src/canvas/tests/mcp_client.mjs").string(),
            folder->string(), "http://127.0.0.1:" + std::to_string(bridge.server()->port()) + "/canvas/rpc",
            bridge.access().token, calls } };
    auto ran = std::async(std::launch::async,
        [&] { return platform::process::run(node, { .timeout = std::chrono::seconds(60) }); });
    while (ran.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        bridge.take_calls(canvas, Clock::now());
    auto output = ran.get();
    if (!output && platform::process::is_program_not_found(output.error()))
        ORVILAN_MISSING_PEER("node is not on PATH");
    ASSERT_TRUE(output) << output.error().text();
    ASSERT_TRUE(output->status.success()) << output->status.text() << "\n" << output->standard_error;
    auto seen = json::parse(output->standard_output);
    ASSERT_TRUE(seen) << output->standard_output;

    const std::string no_page
        = "The card has no page: A browser card needs Windows and its WebView2 runtime.";
    // The bool is the expected isError. A canvas without browser cards is a plain answer, not an
    // error. browser_type is refused for its ref of 0 where browser_read is refused for the
    // missing page, so the ref is looked at first.
    const std::tuple<std::string_view, bool, std::string> expected[] = {
        { "browser_list", false, "The canvas has no browser card. browser_open adds one." },
        { "browser_open", true, no_page },
        { "browser_read", true, no_page },
        { "browser_click", true, "There is no browser card 999. browser_list has the cards." },
        { "browser_type", true, "ref must be a number from browser_read, as in [12]" },
    };
    const json::Array& results = *member(*seen, "calls").as_array();
    ASSERT_EQ(results.size(), std::size(expected));
    for (size_t i = 0; i < results.size(); ++i) {
        auto& [name, error, said] = expected[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(member(results[i], "isError"), json::Value(error));
        EXPECT_EQ(text_of(results[i]), said);
    }
    // The open added a card where the canvas places it, and the read went to that card.
    size_t browsers = 0;
    for (const auto* item : canvas.scene_model.iter())
        if (const auto* browser = item->kind.as<NodeKind::Browser>()) {
            EXPECT_EQ(browser->url, "https://example.org/docs");
            ++browsers;
        }
    // The URL check above passes when there is no browser card at all, so the count is needed. One
    // card also means that an open reported as an error still adds its card, and that the read
    // adds none.
    EXPECT_EQ(browsers, 1u);
}

TEST(McpClientTest, ACallTheCanvasNeverAnswersTellsTheRealClientTheCanvasDidNotAnswerInTime)
{
    auto folder = platform::testing::mcp_sdk();
    if (!folder)
        ORVILAN_MISSING_PEER(
            "@modelcontextprotocol/sdk is not in the test-tool cache (scripts/prepare-test-tools.sh)");
    platform::TempFolder data;
    std::ofstream(data.path() / access::FILE_NAME) << R"({"enabled": true, "claude": {"draw": true}})";
    access::testing::FakeTokens tokens;
    // The canvas is busy for longer than a request waits: nobody takes the calls.
    AgentBridge bridge(data.path() / access::FILE_NAME, tokens,
        mcp::Limits { .reply_wait = std::chrono::milliseconds(300) });
    bridge.restart_server();
    ASSERT_NE(bridge.server(), nullptr) << bridge.notice().value_or("");

    std::string calls = R"([{"name":"canvas_create","arguments":{"kind":"note","x":0,"y":0}},)"
                        R"({"name":"canvas_describe","arguments":{}}])";
    platform::process::Command node { .program = "node",
        .arguments = { (platform::testing::source_dir() / "src/canvas/tests/mcp_client.mjs").string(),
            folder->string(), "http://127.0.0.1:" + std::to_string(bridge.server()->port()) + "/canvas/rpc",
            bridge.access().token, calls } };
    // No canvas exists in this test and nobody has to answer, so `run` may block this thread.
    auto output = platform::process::run(node, { .timeout = std::chrono::seconds(60) });
    if (!output && platform::process::is_program_not_found(output.error()))
        ORVILAN_MISSING_PEER("node is not on PATH");
    ASSERT_TRUE(output) << output.error().text();
    ASSERT_TRUE(output->status.success()) << output->status.text() << "\n" << output->standard_error;
    auto seen = json::parse(output->standard_output);
    ASSERT_TRUE(seen) << output->standard_output;

    const json::Array& results = *member(*seen, "calls").as_array();
    ASSERT_EQ(results.size(), 2u);
    // The timeout reaches the client as a tool result marked as an error, not as a broken request.
    // That is why the script goes on to the second call and still exits with success.
    for (const json::Value& result : results) {
        SCOPED_TRACE(*member(result, "name").as_string());
        EXPECT_EQ(member(result, "isError"), json::Value(true));
        EXPECT_EQ(text_of(result), "The canvas did not answer in time. The page may still be busy.");
    }
}

} // namespace
} // namespace canvas::view
