// The Codex context panel over task control: its rows with and without a task, the device sign-in
// card, the controller setup per server with its warning prompts, the rejected-traffic card and the
// persisted diagnostics switch.
#include "codex/tests/control/control_support.hpp"
#include "codex/tests/runtime/runtime_support.hpp"
#include "codex/tests/test_json.hpp"
#include "codex/view/context_panel.hpp"

#include "collaboration/invite.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace codex;
using codex::test::json_value;

// Shows the context panel alone in a fixed box of 300 by 1900. The memory is kept here and not in
// render, so what the panel remembers lasts from one frame to the next.
struct PanelHolder : gui::Render<PanelHolder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::ContextPanelMemory> memory = std::make_shared<view::ContextPanelMemory>();
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window& window, gui::Context<PanelHolder>& cx) override
    {
        // The callback takes a copy of the entity id and not a pointer to the holder; when called,
        // it notifies that entity.
        return gui::div()
            .w(gui::px(300))
            .h(gui::px(1900))
            .child(view::context_panel(
                control, memory, std::nullopt, [id = id](gui::App& a) { a.notify(id); }, window, cx));
    }
};

// Joins a control rig, a test app and a window with the panel, and puts an in-memory vault under
// control, so that the tests can count the stored tokens. The window and the app are destroyed
// before the rig, whose control the holder borrows.
struct CodexPanel {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::shared_ptr<test::MemoryVault> vault = std::make_shared<test::MemoryVault>();

    explicit CodexPanel(bool remote = false)
        : rig(remote)
    {
        // Set before the window opens, so that control has this vault from the first frame on.
        rig.control->set_vault(vault);
        window = app.open_window({ 400, 1900 }, [&](gui::Window& w, gui::App& a) {
            auto holder = a.new_entity<PanelHolder>([&](gui::Context<PanelHolder>& cx) {
                PanelHolder h;
                // The empty deleter keeps the rig the only owner of control.
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.id = cx.weak_entity().entity_id();
                return h;
            });
            return gui::kit::Root::wrap(holder, w, a);
        });
        draw();
    }
    // A live reference and not a copy. The tests write through it, and the panel shows the change
    // only after the next draw().
    state::CodexViewState& view() { return *rig.control->servers(); }
    void draw()
    {
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    bool shows(std::string_view text) { return window->find_text(text).has_value(); }
    // The assertion leaves this function only, not the test that called it: after a missing
    // element the test runs on, and its later checks fail as well.
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        draw();
    }
    // The click gives the field the focus. Text already in the field is not cleared first, so
    // replacing it takes a select-all and a backspace.
    void type_into(std::string_view id, std::string_view text)
    {
        click(id);
        window->type(text);
        draw();
    }
    // The answers are numbered from 0. In the prompts of these tests 0 confirms and 1 is CANCEL.
    void answer_prompt(size_t index) { click(gui::ElementId("prompt-answer", index).text()); }
    /// The value shown on the row labelled `label`: the text to its right on the same line.
    std::string row(std::string_view label)
    {
        // Goes by the drawn text and its place, not by element ids. The first fitting record in
        // drawing order is the answer, so a row with several texts to the right of its label gives
        // the one drawn first.
        const auto& texts = window->window().text_records();
        for (const gui::TextRecord& name : texts) {
            if (name.text != label)
                continue;
            // The label itself is left out, since a value must begin more than one pixel further
            // right. The centers may differ by less than two pixels: 100 and 101.5 are one line,
            // 100 and 102 are not.
            for (const gui::TextRecord& value : texts)
                if (value.bounds.origin.x > name.bounds.origin.x + 1
                    && std::abs(value.bounds.center().y - name.bounds.center().y) < 2)
                    return value.text;
        }
        // A missing row gives a text that names it instead of an empty one, so the failed
        // comparison says which label was not found.
        return "(no row " + std::string(label) + ")";
    }
    // Reads the local server's diagnostics whichever server is selected, oldest first, so back()
    // is the newest line.
    std::vector<std::string> setup_lines()
    {
        std::vector<std::string> lines;
        for (const auto& entry : rig.control->servers().local.diagnostics.entries())
            if (entry.category == "controller setup")
                lines.push_back(entry.text);
        return lines;
    }
};

// The same panel is read twice, first with no task and then with one whose fields were filled in
// directly.
TEST(CodexContextPanel, RowsFallBackWithoutATaskAndFollowTheActiveOne)
{
    CodexPanel p;
    EXPECT_TRUE(p.shows("no task selected"));
    EXPECT_TRUE(p.shows("NOT SIGNED IN"));
    EXPECT_TRUE(p.shows("codex-cli 0.149.1")) << "the verified version";
    EXPECT_EQ(p.window->find_text("server default").has_value(), true);
    EXPECT_FALSE(p.has("codex-unsupported-request-card"));

    p.rig.control_task("t1");
    // at() throws for an unknown id, so it relies on control_task having made the entry.
    auto& task = p.view().threads.at("t1");
    task.status = state::ThreadStatus::WaitingForApproval;
    task.cwd = "/srv/work";
    task.model = "gpt-test";
    // The sign-in row follows the account report: with none it reads NOT SIGNED IN, and with an
    // account object inside it reads SIGNED IN.
    p.view().account
        = platform::json::Object { { "account", platform::json::Object { { "type", "chatgpt" } } } };
    // One counted request is enough to bring up the card, which was absent while the count was
    // still untouched.
    p.view().unsupported_requests = 1;
    p.view().raw_reasoning_excluded = 3;
    p.draw();
    EXPECT_TRUE(p.shows("waiting for approval"));
    EXPECT_TRUE(p.shows("/srv/work"));
    EXPECT_TRUE(p.shows("gpt-test"));
    EXPECT_TRUE(p.shows("SIGNED IN"));
    EXPECT_TRUE(p.shows("3 excluded"));
    EXPECT_TRUE(p.has("codex-unsupported-request-card"));
}

// A remote server is configured here, but the local one is selected at first. The panel must
// follow the selection and not the mere presence of a remote.
TEST(CodexContextPanel, ControllerSetupFollowsTheSelectedServer)
{
    CodexPanel p(true);
    p.view().endpoint = "ws://127.0.0.1:4500";
    p.draw();
    EXPECT_TRUE(p.shows("CONTROLLER SETUP \u00b7 EXPERIMENTAL"));
    EXPECT_TRUE(p.shows("ws://127.0.0.1:4500"));
    p.window->click(p.window->find("codex-copy-proxy-upstream")->center());
    p.draw();
    auto clip = p.app.app().read_from_clipboard();
    // Both the clipboard and its text entry may be missing, so the test stops here before it reads
    // through them.
    ASSERT_TRUE(clip && clip->find(gui::ClipboardEntry::Kind::Text));
    EXPECT_EQ(clip->find(gui::ClipboardEntry::Kind::Text)->text, "ws://127.0.0.1:4500");

    p.rig.control->select_server(server::CodexServerId::remote("team"));
    p.draw();
    EXPECT_TRUE(p.shows("REMOTE CONTROLLER \u00b7 EXPERIMENTAL"));
    EXPECT_TRUE(p.shows("wss://codex.example.test/codex"));
    // The copy button belongs to the local setup. It must go although the local server still has
    // the endpoint set above.
    EXPECT_FALSE(p.has("codex-copy-proxy-upstream"));
}

// The list is cut at twenty and begins with the newest. Turning it on adds a line of its own, so
// 26 entries exist when it is drawn: row 0 is that line, row 1 is entry 24, and row 19, the last,
// is entry 6.
TEST(CodexContextPanel, DiagnosticsSwitchShowsTheTwentyNewestFirst)
{
    CodexPanel p;
    for (int i = 0; i < 25; ++i)
        p.view().diagnostics.push("runtime", "entry " + std::to_string(i));
    p.draw();
    EXPECT_FALSE(p.has("codex-diagnostics"));
    p.window->click(p.window->find("codex-diagnostics-toggle")->center());
    p.draw();
    // The switch counts as on even though it could not be saved; the failure is only reported as a
    // diagnostic.
    EXPECT_TRUE(p.rig.control->settings().ui.diagnostics_open);
    EXPECT_EQ(p.window->find("codex-diagnostics-toggle")->text(), "HIDE DIAGNOSTICS");
    // Saving the switch without a data folder is itself the newest entry.
    EXPECT_EQ(p.window->find(gui::ElementId("codex-diagnostic", 0).text())->text(),
        "settings \u00b7 Application data directory is unavailable");
    EXPECT_EQ(
        p.window->find(gui::ElementId("codex-diagnostic", 1).text())->text(), "runtime \u00b7 entry 24");
    EXPECT_TRUE(p.has(gui::ElementId("codex-diagnostic", 19).text()));
    EXPECT_FALSE(p.has(gui::ElementId("codex-diagnostic", 20).text()));
}

// Checks each value on the row of its own label, so a right text in the wrong row fails here,
// which a search for the text alone would not notice.
TEST(CodexContextPanel, ActiveTaskRowsShowTheTasksSettingsOrSayNotReported)
{
    CodexPanel p;
    // The request count belongs to the server and not to a task, so its row shows 3 while no task
    // is selected.
    p.rig.control->servers()->server_requests = 3;
    p.draw();
    const std::vector<std::pair<std::string, std::string>> without_task { { "STATUS", "no task selected" },
        { "WORKSPACE", "not reported" }, { "MODEL", "server default" }, { "EFFORT", "server default" },
        { "APPROVALS", "not reported" }, { "PERMISSIONS", "not reported" }, { "NETWORK", "not reported" },
        { "WRITABLE ROOTS", "not reported" }, { "TOKEN USAGE", "not reported" },
        { "RATE LIMITS", "not reported" }, { "REQUESTS", "3" }, { "RAW REASONING", "0 excluded" } };
    for (const auto& [label, value] : without_task)
        EXPECT_EQ(p.row(label), value) << label;

    p.rig.control_task("t1");
    auto& task = p.view().threads.at("t1");
    task.approval_policy = json_value(R"("on-request")");
    // From this one object come three rows: the type is shown as it stands, networkAccess false
    // reads disabled, and the two roots are joined with a semicolon and a space.
    task.sandbox
        = json_value(R"({"type": "workspaceWrite", "networkAccess": false, "writableRoots": ["/a", "/b"]})");
    task.token_usage = json_value(R"({"total": {"totalTokens": 12345}})");
    p.view().rate_limits = json_value(R"({"rateLimits": {"primary": {"usedPercent": 99.6}}})");
    p.draw();
    // No status was set on the task, so STATUS shows what a newly controlled task has, not loaded.
    const std::vector<std::pair<std::string, std::string>> with_task { { "STATUS", "not loaded" },
        { "APPROVALS", "on-request" }, { "PERMISSIONS", "workspaceWrite" }, { "NETWORK", "disabled" },
        { "WRITABLE ROOTS", "/a; /b" }, { "TOKEN USAGE", "12345 total" }, { "RATE LIMITS", "100% used" } };
    for (const auto& [label, value] : with_task)
        EXPECT_EQ(p.row(label), value) << label;
}

// These functions are called without a panel. Whatever they cannot use, they turn into "not
// reported" rather than into an error or a zero.
TEST(CodexContextPanel, UsageTextsRoundHalfToEvenAndTakeOnlyWholeTokenCounts)
{
    // 12.5 and 13.5 tell the rounding rules apart: half to even gives 12 and 14, where half up
    // would give 13 and 14. A number written as a string is refused, and a report with only a
    // secondary limit counts as none.
    const std::vector<std::pair<const char*, std::string>> limits {
        { R"({"rateLimits": {"primary": {"usedPercent": 42}}})", "42% used" },
        { R"({"rateLimits": {"primary": {"usedPercent": 12.5}}})", "12% used" },
        { R"({"rateLimits": {"primary": {"usedPercent": 13.5}}})", "14% used" },
        { R"({"rateLimits": {"primary": {"usedPercent": 99.6}}})", "100% used" },
        { R"({"rateLimits": {"primary": {"usedPercent": "50"}}})", "not reported" },
        { R"({"rateLimits": {"secondary": {"usedPercent": 5}}})", "not reported" }
    };
    for (const auto& [json, text] : limits)
        EXPECT_EQ(view::rate_limit_text(json_value(json)), text) << json;
    EXPECT_EQ(view::rate_limit_text(std::nullopt), "not reported");

    // 12.0 has a whole value but is written as a fraction, so it is refused. The long number is
    // 2^64 - 1, too large for a signed 64-bit integer, and is refused as well. A count outside the
    // `total` object is not looked for.
    const std::vector<std::pair<const char*, std::string>> usage { { R"({"total": {"totalTokens": 7}})",
                                                                       "7 total" },
        { R"({"total": {"totalTokens": 12.0}})", "not reported" },
        { R"({"total": {"totalTokens": 18446744073709551615}})", "not reported" },
        { R"({"totalTokens": 7})", "not reported" } };
    for (const auto& [json, text] : usage)
        EXPECT_EQ(view::token_usage_text(json_value(json)), text) << json;
}

TEST(CodexContextPanel, TheDeviceSignInCardCopiesItsCodeAndOpensOnlyHttpsPages)
{
    CodexPanel p;
    // The code alone would be usable, but the URL is a number, and the card needs both as text.
    p.view().login = json_value(R"({"userCode": "ABCD-1234", "verificationUrl": 5})");
    p.draw();
    EXPECT_FALSE(p.has("codex-device-login-card")) << "no string verification URL, no card";

    const std::string refused = "Rejected a non-HTTPS device verification URL";
    struct Case {
        const char* url;
        bool opened;
    };
    // The scheme is compared with its case: HTTPS in capitals is turned down just like plain http.
    for (const Case& c : { Case { "https://auth.example.test/device", true },
             Case { "HTTPS://auth.example.test", false }, Case { "http://auth.example.test", false } }) {
        // A new panel for each URL, so that the opened pages and the diagnostics start empty and
        // belong to this URL alone.
        CodexPanel q;
        platform::json::Value login = platform::json::Object {};
        login["userCode"] = "ABCD-1234";
        login["verificationUrl"] = c.url;
        q.view().login = login;
        q.draw();
        // The card appears for all three URLs. A refused scheme is noticed only when the button is
        // pressed.
        ASSERT_TRUE(q.has("codex-device-login-card")) << c.url;
        EXPECT_EQ(q.window->find("codex-device-login-card")->label(), "Codex device login code ABCD-1234");
        EXPECT_TRUE(q.shows("DEVICE CODE"));
        q.click("codex-open-device-login");
        // The test app's dialogs keep the URLs they were asked to open. A refused one must leave
        // this list empty.
        EXPECT_EQ(q.app.dialogs().opened_urls,
            c.opened ? std::vector<std::string> { c.url } : std::vector<std::string> {})
            << c.url;
        const auto& entries = q.view().diagnostics.entries();
        // The check for emptiness comes first because back() may not be called on an empty list.
        // For the accepted URL there may be no entry at all.
        const bool said
            = !entries.empty() && entries.back().category == "login" && entries.back().text == refused;
        // Exactly one of the two must happen: the page opens, or the refusal is written down.
        EXPECT_EQ(said, !c.opened) << c.url;

        // Copying the code does not depend on the URL, so it is checked for the refused ones too.
        q.click("codex-copy-device-code");
        auto clip = q.app.app().read_from_clipboard();
        ASSERT_TRUE(clip && clip->find(gui::ClipboardEntry::Kind::Text));
        EXPECT_EQ(clip->find(gui::ClipboardEntry::Kind::Text)->text, "ABCD-1234");
    }
}

// Runs through three outcomes on one panel: a plain ws endpoint is refused without a prompt,
// CANCEL changes nothing, and the confirming answer copies the setup.
TEST(CodexContextPanel, CopyingTheControllerSetupAsksFirstAndRefusesAnInsecureEndpoint)
{
    CodexPanel p;
    EXPECT_TRUE(p.has("codex-remote-endpoint-input"));
    p.type_into("codex-remote-endpoint-input", "ws://proxy.example.test/codex");
    p.click("codex-copy-controller-setup");
    EXPECT_FALSE(p.has("prompt-layer")) << "refused before any prompt";
    EXPECT_FALSE(p.setup_lines().empty());
    // The refusal has written to the same category, so the later check compares with this number
    // and not with zero.
    size_t refusals = p.setup_lines().size();

    p.click("codex-remote-endpoint-input");
    // type_into would add to the refused endpoint, so the field is emptied by hand first.
    p.window->key("ctrl-a");
    p.window->key("backspace");
    p.window->type("  wss://proxy.example.test/codex ");
    p.draw();
    // The field keeps the blanks as typed. They are dropped only when the endpoint is used: the
    // prompt and the grant show it without them.
    EXPECT_EQ(p.rig.control->fields().remote_endpoint, "  wss://proxy.example.test/codex ");
    p.click("codex-copy-controller-setup");
    ASSERT_TRUE(p.has("prompt-layer"));
    EXPECT_TRUE(p.shows("Copy controller setup"));
    EXPECT_TRUE(p.shows(control::controller_copy_prompt("wss://proxy.example.test/codex")));
    EXPECT_EQ(p.window->find(gui::ElementId("prompt-answer", 0).text())->text(), "COPY CONTROLLER SETUP");
    p.answer_prompt(1);
    EXPECT_TRUE(p.rig.host.copied.empty()) << "CANCEL changes nothing";
    EXPECT_EQ(p.setup_lines().size(), refusals);
    // The capability token is not stored before the confirmation, so a cancelled prompt leaves the
    // vault empty.
    EXPECT_TRUE(p.vault->tokens.empty());

    p.click("codex-copy-controller-setup");
    p.answer_prompt(0);
    ASSERT_EQ(p.rig.host.copied.size(), 1u);
    // The copied text is decoded again instead of being compared as a string, since it holds more
    // than the endpoint checked here.
    auto grant = collaboration::invite::ControllerGrant::decode(p.rig.host.copied[0]);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->public_wss_endpoint, "wss://proxy.example.test/codex");
    EXPECT_EQ(p.setup_lines().back(), "Controller setup copied after explicit confirmation");
}

// A task that is working blocks the rotation before any prompt, since a confirmed rotation
// restarts the owned server.
TEST(CodexContextPanel, RotatingTheTokenWaitsForIdleTasksAndAsksFirst)
{
    CodexPanel p;
    // This task is never made the active one, so a turn in any task of the server counts, not only
    // in the one shown.
    p.view().thread_mut("busy").status = state::ThreadStatus::Active;
    p.click("codex-rotate-controller-token");
    EXPECT_FALSE(p.has("prompt-layer"));
    EXPECT_EQ(p.setup_lines().back(), "Token rotation requires every owned-server turn to be idle");

    p.view().thread_mut("busy").status = state::ThreadStatus::Idle;
    p.click("codex-rotate-controller-token");
    ASSERT_TRUE(p.has("prompt-layer"));
    EXPECT_TRUE(p.shows("Rotate local Codex token"));
    EXPECT_TRUE(p.shows(std::string(control::TOKEN_ROTATION_PROMPT)));
    p.answer_prompt(0);
    // The restart is the only command sent in the whole test, so neither the refused click nor the
    // open prompt had sent one.
    EXPECT_EQ(test::command_names(p.rig.local->sent), std::vector<std::string> { "Restart" });
    EXPECT_EQ(p.vault->tokens.size(), 1u);
    EXPECT_EQ(p.setup_lines().back(), "Local capability token rotated; restarting the owned App Server");
}

TEST(CodexContextPanel, ARemoteGrantIsImportedAfterItsPromptAndForgottenAfterAnother)
{
    // A generated token is used so that the grant holds one in the real format.
    auto token = credentials::CapabilityToken::generate();
    ASSERT_TRUE(token);
    // The grant names the local server id, yet the import below must end with a server selected
    // that is not local.
    const std::string grant = *collaboration::invite::ControllerGrant::encode(
        { server::CodexServerId::local(), "Lab", "wss://lab.example.test/codex", token->text() });

    CodexPanel p;
    const std::pair<const char*, const char*> fields[] = {
        { "codex-remote-endpoint-input", "wss://proxy.example.com/codex" },
        { "codex-grant-input", "orvilan-codex-v1:\u2026" },
        { "codex-remote-cwd-input", "Absolute working directory on remote server" },
    };
    // The fields are still empty here, and an empty field is labelled with its placeholder.
    for (const auto& [id, placeholder] : fields) {
        ASSERT_TRUE(p.has(id)) << id;
        EXPECT_EQ(p.window->find(id)->label(), placeholder) << "named by what it asks for";
    }
    p.type_into("codex-grant-input", grant);
    p.click("codex-import-remote-controller");
    EXPECT_FALSE(p.has("prompt-layer")) << "an empty REMOTE DEFAULT CWD refuses before the prompt";

    // Only the missing directory is added; the grant typed before the refusal is still in its
    // field.
    p.type_into("codex-remote-cwd-input", "/srv/lab");
    p.click("codex-import-remote-controller");
    ASSERT_TRUE(p.has("prompt-layer"));
    EXPECT_TRUE(p.shows("Import remote Codex controller"));
    // The name and the address come out of the decoded grant, so the user sees what would be
    // imported before agreeing to it.
    EXPECT_TRUE(p.shows("Import Lab at wss://lab.example.test/codex?"));
    p.answer_prompt(1);
    EXPECT_FALSE(p.rig.control->settings().remote) << "CANCEL leaves no profile";
    EXPECT_TRUE(p.vault->tokens.empty());

    // CANCEL has kept the typed fields, so the same import can be asked for again without filling
    // them in.
    p.click("codex-import-remote-controller");
    p.answer_prompt(0);
    ASSERT_TRUE(p.rig.control->settings().remote);
    EXPECT_FALSE(p.rig.control->servers().selected.is_local());
    // The grant text contains the token, so it must leave the field once the import has gone
    // through.
    EXPECT_EQ(p.rig.control->fields().grant, "");
    EXPECT_TRUE(p.shows("REMOTE CONTROLLER \u00b7 EXPERIMENTAL"));
    EXPECT_TRUE(p.shows("wss://lab.example.test/codex"));
    for (const char* input : { "codex-remote-endpoint-input", "codex-grant-input", "codex-remote-cwd-input" })
        EXPECT_FALSE(p.has(input)) << "REMOTE shows no inputs: " << input;

    p.click("codex-forget-remote-controller");
    ASSERT_TRUE(p.has("prompt-layer"));
    EXPECT_TRUE(p.shows("Forget remote Codex controller"));
    EXPECT_TRUE(p.shows(control::remote_forget_prompt("Lab")));
    p.answer_prompt(0);
    // Forgetting undoes all of the import: the profile goes, the local server is selected again,
    // and the token leaves the vault.
    EXPECT_FALSE(p.rig.control->settings().remote);
    EXPECT_TRUE(p.rig.control->servers().selected.is_local());
    EXPECT_TRUE(p.vault->tokens.empty());
    EXPECT_TRUE(p.has("codex-import-remote-controller")) << "the import is offered again";
    EXPECT_EQ(p.window->find("codex-grant-input")->text(), "") << "the imported grant left the field";
}

// The local server is selected although a remote one is configured. Its own setup buttons stay,
// and only the import and its grant field are gone.
TEST(CodexContextPanel, TheImportIsOfferedOnlyWhileNoRemoteIsConfigured)
{
    CodexPanel p(true);
    EXPECT_TRUE(p.has("codex-copy-controller-setup"));
    EXPECT_TRUE(p.has("codex-rotate-controller-token"));
    EXPECT_FALSE(p.has("codex-import-remote-controller"));
    EXPECT_FALSE(p.has("codex-grant-input"));
    EXPECT_FALSE(p.has("codex-copy-proxy-upstream")) << "no loopback endpoint reported yet";
}

} // namespace
