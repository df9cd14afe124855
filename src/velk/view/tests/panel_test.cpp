// The Velk panel in a headless window: the stage, the sidebar and the context panel side by side over
// one panel, driven by real pointer and key events. The credential tests keep real secrets in the
// Secret Service under a service name of their own.
#include "velk/view/state.hpp"

#include "gui/kit/root.hpp"
#include "gui/test/test_app.hpp"
#include "platform/crypto.hpp"
#include "platform/secret_store.hpp"
#include "platform/testing/fixtures.hpp"
#include "velk/actions.hpp"

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using velk::view::VelkPanel;
using PanelCx = gui::Context<VelkPanel>;

constexpr std::string_view NOT_IN_BUILD = "VELK is not in this build.";

class Host : public gui::Render<Host> {
public:
    explicit Host(gui::Entity<VelkPanel> panel)
        : m_panel(std::move(panel))
    {
    }
    gui::AnyElement render(gui::Window& window, gui::Context<Host>& cx) override
    {
        gui::Div stage = gui::div().id("velk-stage").relative().flex_1().min_w_0().h_full().flex().flex_col();
        velk::view::add_stage(stage, m_panel, window, cx);
        return gui::div()
            .size_full()
            .flex()
            .flex_row()
            .child(gui::div().w(gui::px(224)).h_full().p(gui::px(8)).child(velk::view::sidebar(m_panel, cx)))
            .child(std::move(stage))
            .child(gui::div()
                       .w(gui::px(360))
                       .h_full()
                       .flex()
                       .flex_col()
                       .child(velk::view::context_panel(m_panel, cx)));
    }

private:
    gui::Entity<VelkPanel> m_panel;
};

struct Panel {
    gui::test::TestApp app;
    std::optional<gui::Entity<VelkPanel>> panel;
    std::optional<gui::test::TestWindow> window;
    std::string service = "ORVILAN test velk view " + std::to_string(getpid()) + " "
        + platform::crypto::random_token(6).value();

    /// `qt_windows`: a real offscreen Qt window, for tests that send Qt events.
    explicit Panel(bool initialize = true, bool measurement = false, bool qt_windows = false)
        : app(gui::test::TestOptions { .qt_windows = qt_windows })
    {
        velk::view::PanelOptions options;
        options.measurement_run = measurement;
        options.credential_service = service;
        panel = app.app().new_entity<VelkPanel>([&](PanelCx& cx) { return VelkPanel(options, cx); });
        window = app.open_window(gui::Size { 1400, 900 }, [&](gui::Window& w, gui::App& a) {
            auto host = a.new_entity<Host>([&](gui::Context<Host>&) { return Host(*panel); });
            return gui::kit::Root::wrap(host, w, a);
        });
        if (initialize)
            init();
        draw();
    }
    ~Panel()
    {
        for (const char* provider : { "anthropic", "p" })
            (void)platform::secret_store::remove(service, provider);
    }
    void init()
    {
        panel->update(app.app(), [&](VelkPanel& p, PanelCx& cx) { p.initialize(window->window(), cx); });
    }
    VelkPanel::State& s() { return *panel->read(app.app()).state; }
    velk::product::VelkProductState& product() { return s().product; }
    gui::ListState rows() { return s().list.scroll.list(); }
    void draw()
    {
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    // Frames, 17 ms of the app's clock apart, past the 0.5 s of the longest glide (a Qt test window draws
    // only when asked).
    void settle()
    {
        for (int frame = 0; frame < 48; ++frame) {
            app.advance(17ms);
            window->draw();
        }
        draw();
    }
    // A real wheel turn over the transcript, `notches` away from the reader (up the list).
    void wheel(int notches)
    {
        gui::Point at = get("velk-transcript").bounds().center();
        QWheelEvent event(QPointF(at.x, at.y), QPointF(at.x, at.y), QPoint(), QPoint(0, notches * 120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window->native_window(), &event);
    }
    // One tick of the panel's poller.
    void tick()
    {
        app.advance(40ms);
        app.run_until_idle();
        window->draw();
    }
    // Ticks until `done` holds, for at most 10 s; workers run on real threads.
    template <class F> bool tick_until(F done)
    {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            tick();
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Mutates the state as the runtime would, then draws.
    template <class F> void with(F change)
    {
        panel->update(app.app(), [&](VelkPanel& p, PanelCx& cx) {
            change(p.product());
            p.state->sync_transcript();
            cx.notify();
        });
        draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    /// Drawn inside the transcript's bounds, not only built in the list's overdraw.
    bool shows(std::string_view id)
    {
        auto row = window->find(id);
        auto area = window->find("velk-transcript");
        return row && area && row->bounds().intersects(area->bounds());
    }
    gui::test::ElementProbe get(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    std::string text(std::string_view id) { return get(id).text(); }
    void click(std::string_view id)
    {
        window->click(get(id).center());
        draw();
    }
    void key(std::string_view keystroke)
    {
        window->key(keystroke);
        draw();
    }
    void type_into(std::string_view id, std::string_view text)
    {
        click(id);
        window->type(text);
        draw();
    }
    std::string input_text(const velk::view::Input& input) { return s().text(input); }
    void set_error(std::string text) { product().error_text = std::move(text); }
    void answer_prompt(size_t index) { click(gui::ElementId("prompt-answer", index).text()); }
};

bool secret_service_answers(const std::string& service)
{
    auto probe = platform::secret_store::read(service, "probe");
    return bool(probe);
}

// --- Start-up and the runtime bootstrap ---------------------------------------------------------------

TEST(VelkPanelStartup, SettlesOnTheRuntimeAbsentStateWithinOnePoll)
{
    Panel t;
    EXPECT_TRUE(t.s().queues.bootstrap_in_flight
        || t.product().runtime_state == velk::state::VelkRuntimeState::Failed);
    ASSERT_TRUE(t.tick_until([&] { return !t.s().queues.bootstrap_in_flight; }));
    EXPECT_EQ(t.product().runtime_state, velk::state::VelkRuntimeState::Failed);
    EXPECT_EQ(t.get("velk-runtime-state-message").label(), NOT_IN_BUILD);
    EXPECT_EQ(t.get("velk-runtime-error-message").label(), NOT_IN_BUILD);
    EXPECT_EQ(t.text("velk-sidebar").find("FAILED") != std::string::npos, true);
}

TEST(VelkPanelStartup, InitializingAgainMakesNothingTwice)
{
    Panel t;
    auto composer = t.s().composer;
    size_t subscriptions = t.s().subscriptions.size();
    uint64_t token = t.s().polling_token;
    t.init();
    t.init();
    EXPECT_EQ(t.s().composer->entity_id(), composer->entity_id());
    EXPECT_EQ(t.s().subscriptions.size(), subscriptions);
    EXPECT_EQ(t.s().polling_token, token);
    EXPECT_EQ(subscriptions, 5u);
}

TEST(VelkPanelStartup, AMeasurementRunCreatesAndStartsNothing)
{
    Panel t(true, true);
    EXPECT_FALSE(t.s().composer);
    EXPECT_FALSE(t.s().polling);
    EXPECT_FALSE(t.s().queues.bootstrap_in_flight);
    t.click("velk-runtime-restart");
    EXPECT_FALSE(t.s().queues.bootstrap_in_flight);
    EXPECT_EQ(t.product().status_text, NOT_IN_BUILD);
    EXPECT_FALSE(t.has("velk-composer-input")) << "no input state: no text area";
    EXPECT_TRUE(t.has("velk-send"));
}

TEST(VelkPanelStartup, AnIdlePanelDrawsNoFrame)
{
    Panel t;
    ASSERT_TRUE(t.tick_until([&] { return !t.s().queues.bootstrap_in_flight; }));
    // The credential listing answers once, whatever the store says; then nothing more comes.
    std::this_thread::sleep_for(300ms);
    t.tick();
    t.tick();
    uint64_t frames = t.window->frames_drawn();
    for (int i = 0; i < 25; ++i) {
        t.app.advance(40ms);
        t.app.run_until_idle();
    }
    EXPECT_EQ(t.window->frames_drawn(), frames);
    // A report that does arrive draws.
    ASSERT_EQ(t.s().queues.credentials.sender.try_send(velk::credentials::StoreFailed {}),
        platform::SendStatus::Sent);
    t.app.advance(40ms);
    t.app.run_until_idle();
    EXPECT_GT(t.window->frames_drawn(), frames);
}

TEST(VelkPanelStartup, ComposerEnterSendsAndSearchEnterSearches)
{
    Panel t;
    t.set_error("earlier");
    t.type_into("velk-composer-input", "hello");
    t.key("shift-enter");
    EXPECT_EQ(t.product().error_text, "earlier") << "Shift-Enter breaks the line";
    t.key("enter");
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);
    EXPECT_EQ(t.input_text(t.s().composer), "hello\n") << "sending keeps the composer's text";

    t.type_into("velk-session-search", "   ");
    t.key("enter");
    EXPECT_FALSE(t.product().session_search_notice);
    t.type_into("velk-session-search", "fix");
    t.key("shift-enter");
    EXPECT_EQ(t.product().session_search_notice, NOT_IN_BUILD) << "any Enter searches";
    t.window->type("e");
    t.draw();
    EXPECT_FALSE(t.product().session_search_notice) << "typing clears the last search's notice";
}

// --- Sidebar ------------------------------------------------------------------------------------------

TEST(VelkPanelSidebar, EmptyListsAndDimmedCommandsThatStillAct)
{
    Panel t;
    std::string text = t.text("velk-sidebar");
    for (const char* want : { "VELK", "INDEPENDENT NATIVE SOURCE \u00b7 EXPERIMENTAL", "FAILED" })
        EXPECT_NE(text.find(want), std::string::npos) << want;
    EXPECT_EQ(t.text("velk-workspace-list"), "No VELK workspaces are recorded.");
    EXPECT_EQ(t.text("velk-session-list"), "No matching recorded sessions.");
    for (const char* id : { "velk-create-session-sidebar", "velk-rename-session" }) {
        t.set_error("earlier");
        t.click(id);
        EXPECT_EQ(t.product().error_text, NOT_IN_BUILD) << id;
    }
    t.type_into("velk-session-rename", "new name");
    t.click("velk-rename-session");
    EXPECT_EQ(t.input_text(t.s().session_rename), "new name");
}

TEST(VelkPanelSidebar, ChooseWorkspaceTakesTheFirstFolderAndShowsBadBytesAsReplacement)
{
    Panel t;
    t.app.dialogs().answer_next_paths({ std::filesystem::path("/work/a\xff"
                                                              "b"),
        std::filesystem::path("/work/second") });
    t.set_error("earlier");
    t.click("velk-choose-workspace");
    t.draw();
    EXPECT_EQ(t.input_text(t.s().workspace_path),
        "/work/a\xef\xbf\xbd"
        "b");
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);

    t.set_error("earlier");
    t.app.dialogs().cancel_next();
    t.click("velk-choose-workspace");
    t.draw();
    EXPECT_EQ(t.product().error_text, "earlier");
    t.app.dialogs().fail_next("no portal");
    t.click("velk-choose-workspace");
    t.draw();
    EXPECT_EQ(t.product().error_text, "earlier") << "a failed picker is dropped without a message";
}

TEST(VelkPanelSidebar, ArchiveAsksFirst)
{
    Panel t;
    t.set_error("earlier");
    t.click("velk-archive-session");
    ASSERT_TRUE(t.has("prompt-layer"));
    EXPECT_TRUE(t.window->find_text("Archive VELK session?"));
    EXPECT_TRUE(t.window->find_text(
        "Archive hides the session from ORVILAN but never deletes its canonical VELK log."));
    t.answer_prompt(1);
    EXPECT_EQ(t.product().error_text, "earlier");
    t.click("velk-archive-session");
    t.answer_prompt(0);
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);
}

TEST(VelkPanelSidebar, RowsActOnlyWhenReadyAndNotActive)
{
    Panel t;
    t.with([](auto& p) {
        p.sessions = { { .id = "s1", .title = " ", .running = true }, { .id = "s2", .title = " Two " } };
        p.workspaces = { { .id = "w1", .name = "repo", .title = "Repo" } };
    });
    EXPECT_EQ(t.text("velk-session-s1"), "s1");
    EXPECT_EQ(t.get("velk-session-s1").label(), "Running VELK session s1");
    EXPECT_EQ(t.text("velk-session-s2"), " Two ");
    EXPECT_EQ(t.get("velk-workspace-w1").label(), "VELK workspace repo");
    EXPECT_NE(t.text("velk-session-list").find("No matching"), 0u);
    t.set_error("earlier");
    t.click("velk-session-s2");
    EXPECT_EQ(t.product().error_text, "earlier") << "not Ready: rows do nothing";
    t.with([](auto& p) {
        p.runtime_state = velk::state::VelkRuntimeState::Ready;
        p.active_session_id = "s2";
        p.error_text = "earlier";
    });
    t.click("velk-session-s2");
    EXPECT_EQ(t.product().error_text, "earlier") << "the active row does nothing";
    t.click("velk-session-s1");
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);
    EXPECT_EQ(t.product().active_session_id, "s2") << "resuming is the runtime's";
}

// --- Stage --------------------------------------------------------------------------------------------

TEST(VelkPanelStage, WithoutASessionNothingCanBeSent)
{
    Panel t;
    EXPECT_EQ(t.text("velk-session-text"), "No active session");
    t.type_into("velk-composer-input", "x");
    EXPECT_EQ(t.get("velk-send").label(), "Waiting for the safe workspace-write reset");
    EXPECT_EQ(t.text("velk-model-line"), "Select a VELK model in Provider settings");
    EXPECT_EQ(t.text("velk-attachment-line"), "ATTACHMENTS NOT ADVERTISED");
    t.set_error("earlier");
    t.click("velk-send");
    t.click("velk-full-access");
    EXPECT_EQ(t.product().error_text, "earlier");
    EXPECT_FALSE(t.has("velk-full-access-confirmation"));

    t.with([](auto& p) {
        p.runtime_state = velk::state::VelkRuntimeState::Ready;
        p.active_session_id = "s1";
        p.workspace_write_confirmed = true;
    });
    EXPECT_EQ(t.get("velk-send").label(), "Send message to VELK");
    t.s().set_text(t.s().composer, " \t\n\u3000", t.window->window());
    t.draw();
    EXPECT_EQ(t.get("velk-send").label(), "Enter a message") << "white space is no text";
}

TEST(VelkPanelStage, TurnRetryAndTheirReports)
{
    Panel t;
    t.with([](auto& p) {
        p.turn_active = true;
        p.last_failed_prompt = "again";
    });
    EXPECT_FALSE(t.has("velk-send"));
    ASSERT_TRUE(t.has("velk-cancel-turn"));
    ASSERT_TRUE(t.has("velk-retry-prompt"));
    EXPECT_LT(t.get("velk-retry-prompt").center().x, t.get("velk-cancel-turn").center().x);
    for (const char* id : { "velk-cancel-turn", "velk-retry-prompt" }) {
        t.set_error("earlier");
        t.click(id);
        EXPECT_EQ(t.product().error_text, NOT_IN_BUILD) << id;
    }
}

TEST(VelkPanelStage, TrajectoryViewModesAndToggles)
{
    Panel t;
    EXPECT_FALSE(t.has("velk-trajectory-controls"));
    t.set_error("earlier");
    t.click("velk-view-chat");
    EXPECT_EQ(t.product().error_text, "earlier") << "the selected tab does nothing";
    t.click("velk-view-trajectory");
    EXPECT_EQ(t.product().settings.active_view, velk::settings::VelkActiveView::Trajectory);
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);
    EXPECT_FALSE(t.has("velk-composer"));
    EXPECT_EQ(t.text("velk-trajectory-mode-turns"), "TURNS");
    t.click("velk-trajectory-mode-calls");
    EXPECT_EQ(t.product().settings.trajectory_mode, velk::settings::VelkTrajectoryMode::Calls);

    EXPECT_EQ(t.get("velk-follow-tail").label(), "Stop following VELK trajectory tail");
    t.set_error("earlier");
    t.click("velk-follow-tail");
    EXPECT_FALSE(t.product().follow_tail);
    EXPECT_EQ(t.get("velk-follow-tail").label(), "Follow VELK trajectory tail");
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);

    EXPECT_FALSE(t.has("velk-trajectory-inspector"));
    t.click("velk-toggle-inspector");
    EXPECT_EQ(t.get("velk-toggle-inspector").label(), "Hide VELK trajectory inspector");
    ASSERT_TRUE(t.has("velk-trajectory-inspector"));
    EXPECT_EQ(t.text("velk-inspector-scroll"), "");
    t.click("velk-inspector-system-prompt");
    EXPECT_EQ(t.product().inspector_section, velk::product::InspectorSection::SystemPrompt);
    EXPECT_EQ(t.text("velk-inspector-scroll"), "") << "no event data reaches the inspector";
    t.click("velk-view-chat");
    EXPECT_FALSE(t.has("velk-trajectory-inspector")) << "the inspector shows in the Trajectory view only";
}

TEST(VelkPanelStage, FullAccessConfirmationOpensConfirmsAndCancels)
{
    Panel t;
    t.with([](auto& p) { p.workspace_write_confirmed = true; });
    t.click("velk-full-access");
    ASSERT_TRUE(t.has("velk-full-access-confirmation"));
    t.window->type("FULL ACCESS");
    t.draw();
    EXPECT_EQ(t.input_text(t.s().full_access), "FULL ACCESS") << "the focus went into the input";
    t.set_error("earlier");
    t.click("velk-confirm-full-access");
    EXPECT_TRUE(t.has("velk-full-access-confirmation"));
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);
    t.click("velk-view-trajectory");
    EXPECT_TRUE(t.has("velk-full-access-confirmation")) << "it stays over the Trajectory view";
    t.click("velk-view-chat");
    t.click("velk-cancel-full-access");
    EXPECT_FALSE(t.has("velk-full-access-confirmation"));
    t.window->type("z");
    t.draw();
    EXPECT_EQ(t.input_text(t.s().composer), "z") << "CANCEL puts the focus in the composer";
    t.click("velk-full-access");
    EXPECT_EQ(t.input_text(t.s().full_access), "FULL ACCESS") << "the typed text is kept";
    t.click("velk-restart-context");
    EXPECT_FALSE(t.has("velk-full-access-confirmation")) << "RESTART closes it";
}

// --- Context panel ------------------------------------------------------------------------------------

TEST(VelkPanelContext, FreshStateOnEveryTab)
{
    Panel t;
    std::string overview = t.text("velk-control-panel");
    for (const char* want : { "Unavailable from source", "workspace-write", "0 bytes" })
        EXPECT_NE(overview.find(want), std::string::npos) << want;
    EXPECT_EQ(t.get("velk-control-panel").label(), "Overview VELK controls");
    struct Case {
        const char* tab;
        const char* label;
        std::vector<std::string> shows;
    };
    const Case cases[] = {
        { "velk-panel-goal", "Goal VELK controls", { "GOAL", "CREATE GOAL", "PAUSE", "CLEAR" } },
        { "velk-panel-skills", "Skills VELK controls", { "RECORDED SKILLS", "Unavailable from source" } },
        { "velk-panel-subagents", "Subagents VELK controls", { "No recorded subagents.", "SEND FOLLOW-UP" } },
        { "velk-panel-provider", "Provider VELK controls",
            { "No models were advertised by VELK.", "UNAVAILABLE" } },
        { "velk-panel-diagnostics", "Diagnostics VELK controls",
            { "SANITIZED DIAGNOSTICS", "Unavailable from source" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        t.click(c.tab);
        EXPECT_EQ(t.get("velk-control-panel").label(), c.label);
        for (const std::string& want : c.shows)
            EXPECT_TRUE(t.window->find_text(want)) << want;
    }
    EXPECT_EQ(t.text("velk-diagnostics-box"), "");
}

TEST(VelkPanelContext, ArrowKeysMoveBetweenTabsAndWrap)
{
    Panel t;
    t.click("velk-panel-overview");
    struct Step {
        const char* key;
        velk::product::VelkHarnessPanel want;
    };
    using velk::product::VelkHarnessPanel;
    const Step steps[] = {
        { "left", VelkHarnessPanel::Diagnostics },
        { "right", VelkHarnessPanel::Overview },
        { "end", VelkHarnessPanel::Diagnostics },
        { "home", VelkHarnessPanel::Overview },
        { "shift-right", VelkHarnessPanel::Overview },
        { "right", VelkHarnessPanel::Goal },
        { "a", VelkHarnessPanel::Goal },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        t.key(step.key);
        EXPECT_EQ(t.product().harness_panel, step.want);
    }
}

TEST(VelkPanelContext, ApprovalsSortByIdAndRetainedBytesHasNoSingular)
{
    Panel t;
    t.with([](auto& p) {
        for (const char* id : { "b", "a", "ab" })
            p.approvals[id] = { .id = id, .operation = std::string("op-") + id, .scope = "repo" };
        p.projection = velk::state::VelkProjectionSnapshot { {}, 1 };
    });
    EXPECT_LT(t.get("velk-overview-approval-a").center().y, t.get("velk-overview-approval-ab").center().y);
    EXPECT_LT(t.get("velk-overview-approval-ab").center().y, t.get("velk-overview-approval-b").center().y);
    EXPECT_EQ(t.get("velk-overview-approval-a").label(), "Pending VELK approval for op-a in repo");
    EXPECT_NE(t.text("velk-control-panel").find("1 bytes"), std::string::npos);
    t.set_error("earlier");
    t.click("velk-overview-approval-allow-b");
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);
    EXPECT_EQ(t.product().approvals.size(), 3u) << "an approval stays until the runtime decides";
}

TEST(VelkPanelContext, ForkAndExportNeedASessionGoalAndSubagentActionsReport)
{
    Panel t;
    t.set_error("earlier");
    t.click("velk-fork-session");
    t.click("velk-export-session");
    EXPECT_EQ(t.product().error_text, "earlier");
    t.click("velk-panel-goal");
    for (const char* id : { "velk-update-goal", "velk-block-goal" }) {
        t.set_error("earlier");
        t.click(id);
        EXPECT_EQ(t.product().error_text, NOT_IN_BUILD) << id << ": dimmed but still acting";
    }
    t.with([](auto& p) { p.subagents = { { .id = "x", .name = "scout", .status = "idle" } }; });
    t.click("velk-panel-subagents");
    t.set_error("earlier");
    t.click("velk-subagent-cancel");
    EXPECT_EQ(t.product().error_text, "earlier") << "no subagent selected";
    EXPECT_EQ(t.text("velk-subagent-x"), "scout \u00b7 idle");
    t.click("velk-subagent-x");
    EXPECT_EQ(t.s().selected_subagent, "x");
    t.click("velk-subagent-cancel");
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);
}

// --- Provider credentials -----------------------------------------------------------------------------

TEST(VelkPanelCredentials, RefusalsBeforeAnyWorkerStarts)
{
    Panel t;
    t.click("velk-panel-provider");
    t.type_into("velk-credential-input", "secret");
    t.click("velk-save-credential");
    EXPECT_EQ(t.product().error_text, "Select a VELK provider first");
    EXPECT_EQ(t.input_text(t.s().credential), "secret") << "nothing was sent";
    t.click("velk-delete-credential");
    EXPECT_FALSE(t.has(gui::ElementId("prompt-answer", 0).text()))
        << "DELETE without a provider asks nothing";

    t.type_into("velk-provider-input", "  p  ");
    t.click("velk-use-provider");
    EXPECT_EQ(t.product().selected_provider_id, "p");
    t.s().set_text(t.s().credential, "", t.window->window());
    t.click("velk-save-credential");
    EXPECT_EQ(t.product().error_text, "Enter a provider credential");
    t.s().set_text(t.s().provider, "a\tb", t.window->window());
    t.click("velk-use-provider");
    EXPECT_EQ(t.product().error_text, "a VELK provider id has no control characters");
    EXPECT_EQ(t.product().selected_provider_id, "p");
}

TEST(VelkPanelCredentials, AKeyIsSavedMaskedListedAndRemoved)
{
    Panel t;
    if (!secret_service_answers(t.service))
        ORVILAN_MISSING_PEER("no Secret Service answers; run inside dbus-run-session as .ci/run does");
    const std::string secret = "sk-ant-0123456789";
    t.click("velk-panel-provider");
    t.type_into("velk-provider-input", "anthropic");
    t.key("enter");
    EXPECT_EQ(t.product().selected_provider_id, "anthropic");
    EXPECT_EQ(t.get("velk-control-panel").text().find("UNAVAILABLE") != std::string::npos, true);

    t.type_into("velk-credential-input", secret);
    EXPECT_FALSE(t.window->find_text(secret)) << "the input is masked";
    EXPECT_EQ(t.text("velk-credential-input").find("sk-"), std::string::npos);
    t.click("velk-save-credential");
    EXPECT_EQ(t.input_text(t.s().credential), "") << "the input is cleared at once";
    ASSERT_TRUE(t.tick_until([&] { return t.product().credential_statuses.contains("anthropic"); }));
    EXPECT_EQ(t.product().selected_credential_label(), "PRESENT");
    EXPECT_NE(t.text("velk-control-panel").find("PRESENT"), std::string::npos);
    EXPECT_EQ(t.product().status_text, "VELK credential status refreshed without exposing its value");
    auto stored = platform::secret_store::read(t.service, "anthropic");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, secret);
    EXPECT_FALSE(t.window->find_text(secret)) << "the secret is never shown";

    // A second panel, as after a restart, lists the stored provider and can select it.
    Panel again;
    again.service = t.service;
    again.s().store.service = t.service;
    again.init();
    ASSERT_TRUE(again.tick_until([&] { return again.product().credential_statuses.contains("anthropic"); }));
    again.click("velk-panel-provider");
    again.click("velk-credential-provider-anthropic");
    EXPECT_EQ(again.product().selected_provider_id, "anthropic");
    EXPECT_EQ(again.product().selected_credential_label(), "PRESENT");
    again.service = "unused"; // the first panel cleans up

    t.click("velk-delete-credential");
    ASSERT_TRUE(t.has(gui::ElementId("prompt-answer", 0).text()));
    EXPECT_TRUE(t.window->find_text("Delete VELK provider credential?"));
    t.answer_prompt(1);
    t.tick();
    EXPECT_EQ(t.product().selected_credential_label(), "PRESENT") << "CANCEL removes nothing";
    ASSERT_TRUE(*platform::secret_store::read(t.service, "anthropic"));
    t.click("velk-delete-credential");
    t.answer_prompt(0);
    ASSERT_TRUE(t.tick_until([&] { return t.product().selected_credential_label() == "MISSING"; }));
    auto gone = platform::secret_store::read(t.service, "anthropic");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST(VelkPanelCredentials, AStoreFailureShowsTheFixedSentence)
{
    Panel t;
    t.s().store.service = "bad\xff"; // refused before D-Bus is reached
    t.click("velk-panel-provider");
    t.type_into("velk-provider-input", "p");
    t.click("velk-use-provider");
    t.type_into("velk-credential-input", "   ");
    t.click("velk-save-credential");
    ASSERT_TRUE(t.tick_until([&] { return t.product().error_text == velk::credentials::STORE_FAILED_TEXT; }))
        << "a credential of spaces is not refused as empty";
    // A store that cannot tell whether the keyring is locked leaves the provider in error.
    EXPECT_EQ(t.product().selected_credential_label(), "ERROR");
    EXPECT_NE(t.text("velk-control-panel").find("ERROR"), std::string::npos);
}

// --- Transcript rows ----------------------------------------------------------------------------------

TEST(VelkPanelRows, RecordCardsFoldSelectAndCarryTheirApproval)
{
    Panel t;
    t.with([](auto& p) {
        p.runtime_state = velk::state::VelkRuntimeState::Ready;
        p.active_session_id = "s1";
        velk::state::VelkTrajectoryRecord user;
        user.cursor = 1;
        user.record_class = velk::state::VelkRecordClass::User;
        user.source_kind = "user/message";
        velk::state::VelkTrajectoryRecord error = user;
        error.cursor = 2;
        error.record_class = velk::state::VelkRecordClass::Error;
        error.source_kind = "runtime/error";
        error.turn = 3;
        error.parent_session_id = "parent";
        error.payload = platform::json::Object { { "childSessionId", platform::json::Value("child") } };
        p.projection = velk::state::VelkProjectionSnapshot { { user, error }, 64 };
        p.approvals["z"]
            = { .id = "z", .operation = "write", .scope = "repo", .risk = "high", .record_cursor = 2 };
        p.approvals["y"]
            = { .id = "y", .operation = "read", .scope = "repo", .risk = "low", .record_cursor = 2 };
    });
    EXPECT_FALSE(t.has("velk-runtime-card"));
    EXPECT_EQ(
        t.get("velk-record-2").label(), "Recorded agent activity ERROR, source kind runtime/error, cursor 2");
    EXPECT_EQ(t.get("velk-record-2").style().border_color, gui::rgb(0xff6b6b));
    EXPECT_EQ(t.get("velk-record-2").role(), int(gui::Role::Alert));
    std::string details = t.text("velk-record-2");
    for (const char* want :
        { "TURN / 3", "STEP / Unavailable from source", "PARENT / parent", "CHILD / child" })
        EXPECT_NE(details.find(want), std::string::npos) << want;
    EXPECT_TRUE(t.has("velk-open-parent-2"));
    EXPECT_TRUE(t.has("velk-open-child-2"));
    EXPECT_TRUE(t.has("velk-approval-y")) << "of two cards for one record the smaller id shows";
    EXPECT_FALSE(t.has("velk-approval-z"));

    t.click("velk-fold-2");
    EXPECT_TRUE(t.product().folded_records.contains(2));
    EXPECT_FALSE(t.product().selected_record) << "the fold control does not select the card";
    EXPECT_EQ(t.text("velk-fold-2"), "EXPAND");
    EXPECT_FALSE(t.has("velk-open-parent-2"));
    EXPECT_TRUE(t.has("velk-approval-y")) << "a folded record keeps its approval";

    t.click("velk-record-2");
    EXPECT_EQ(t.product().selected_record, 2u);
    EXPECT_TRUE(t.product().settings.show_inspector);
    EXPECT_EQ(t.get("velk-record-2").style().border_color, gui::rgb(0x5f7000));
    t.set_error("earlier");
    t.click("velk-approval-allow-y");
    EXPECT_EQ(t.product().error_text, NOT_IN_BUILD);
    EXPECT_EQ(t.product().approvals.size(), 2u);

    // Selecting persists the settings, which need the data folder.
    t.s().options.have_settings_location = false;
    t.click("velk-record-1");
    EXPECT_EQ(t.product().selected_record, 1u);
    EXPECT_EQ(t.product().error_text, "Windows application-data directory is unavailable for VELK settings");
}

TEST(VelkPanelRows, EmptyNoticesFollowTheSession)
{
    Panel t;
    t.with([](auto& p) { p.runtime_state = velk::state::VelkRuntimeState::Ready; });
    EXPECT_NE(t.text("velk-empty-card").find("Choose or create a VELK session to begin."), std::string::npos);
    t.with([](auto& p) { p.active_session_id = "s1"; });
    EXPECT_NE(
        t.text("velk-empty-card").find("This VELK session has no activity in the current bounded view."),
        std::string::npos);
}

} // namespace

namespace {

velk::state::VelkTrajectoryRecord numbered_record(uint64_t cursor)
{
    velk::state::VelkTrajectoryRecord r;
    r.cursor = cursor;
    r.record_class = velk::state::VelkRecordClass::Assistant;
    r.source_kind = "assistant/message";
    return r;
}

TEST(VelkPanelRows, ALongSessionFollowsItsTailOrKeepsTheReadersRow)
{
    Panel t;
    t.with([](auto& p) {
        p.runtime_state = velk::state::VelkRuntimeState::Ready;
        p.active_session_id = "s1";
        p.projection = velk::state::VelkProjectionSnapshot {};
        for (uint64_t c = 1; c <= 300; ++c)
            p.projection->records.push_back(numbered_record(c));
    });
    EXPECT_TRUE(t.has("velk-record-300")) << "following the tail";
    EXPECT_EQ(t.get("velk-transcript").label(), "VELK recorded agent activity");
    ASSERT_TRUE(t.has("velk-transcript-scrollbar"));
    EXPECT_EQ(t.get("velk-transcript-scrollbar").bounds().right(), t.get("velk-transcript").bounds().right())
        << "along the list's right edge";
    EXPECT_FALSE(t.has("velk-record-1")) << "rows far out of view are not built";
    t.with([](auto& p) { p.projection->records.push_back(numbered_record(301)); });
    EXPECT_TRUE(t.has("velk-record-301"));

    // Not following: a new record leaves the reader where they are.
    t.with([](auto& p) { p.follow_tail = false; });
    t.rows().scroll_to({ 100, 0 });
    t.draw();
    ASSERT_TRUE(t.has("velk-record-101"));
    t.with([](auto& p) {
        p.projection->records.push_back(numbered_record(302));
        p.folded_records.insert(101);
    });
    EXPECT_EQ(t.rows().logical_scroll_top().item_ix, 100u);
    EXPECT_TRUE(t.has("velk-record-101"));
    EXPECT_FALSE(t.has("velk-record-302"));
    EXPECT_EQ(t.text("velk-fold-101"), "EXPAND") << "a changed row is drawn again";
}

} // namespace

namespace {

TEST(VelkPanelRows, TheRailJumpsToAUserMessageAndHandsTheKeyboardToTheComposer)
{
    Panel t;
    ASSERT_TRUE(t.tick_until([&] { return !t.s().queues.bootstrap_in_flight; }));
    EXPECT_FALSE(t.has("velk-user-checkpoints")) << "no user messages, no rail";
    t.with([](auto& p) {
        p.runtime_state = velk::state::VelkRuntimeState::Ready;
        p.active_session_id = "s1";
        p.projection = velk::state::VelkProjectionSnapshot {};
        for (uint64_t c = 1; c <= 300; ++c) {
            velk::state::VelkTrajectoryRecord r = numbered_record(c);
            if (c == 10 || c == 150 || c == 290)
                r.record_class = velk::state::VelkRecordClass::User;
            p.projection->records.push_back(r);
        }
    });
    t.draw();
    ASSERT_TRUE(t.has("velk-user-checkpoints"));
    EXPECT_EQ(t.get("velk-user-checkpoints").label(), "User messages");
    const std::string first_tick = "velk-user-checkpoint-" + t.s().transcript.rows[9].key;
    EXPECT_EQ(t.get(first_tick).label(), "Jump to user message 1");
    t.click(first_tick);
    t.settle();
    EXPECT_TRUE(t.product().follow_tail) << "the setting stays; the list leaves the tail";
    EXPECT_FALSE(t.rows().is_following_tail());
    EXPECT_EQ(t.rows().logical_scroll_top().item_ix, 9u);
    EXPECT_TRUE(t.has("velk-record-10"));
    t.window->type("q");
    t.draw();
    EXPECT_EQ(t.input_text(t.s().composer), "q");

    // The Trajectory view shows no records, so no rail.
    t.click("velk-view-trajectory");
    EXPECT_FALSE(t.has("velk-user-checkpoints"));
}

} // namespace

namespace {

// A session of assistant records shown at its tail, every row measured once so that offsets are exact.
void long_session(Panel& t, uint64_t records = 80)
{
    // The bootstrap's report first, or it would fail the runtime in the middle of a test's frames.
    ASSERT_TRUE(t.tick_until([&] { return !t.s().queues.bootstrap_in_flight; }));
    t.with([records](auto& p) {
        p.runtime_state = velk::state::VelkRuntimeState::Ready;
        p.active_session_id = "s1";
        p.projection = velk::state::VelkProjectionSnapshot {};
        for (uint64_t c = 1; c <= records; ++c)
            p.projection->records.push_back(numbered_record(c));
    });
    gui::ListState list = t.rows();
    for (size_t index = records; index-- > 0;) {
        list.scroll_to({ index, 0 });
        t.draw();
    }
    list.set_follow_tail(true);
    list.scroll_to_end();
    t.draw();
}

TEST(VelkPanelScroll, AReaderAboveTheTailIsOfferedTheWayBackToTheNewestRecord)
{
    Panel t(true, false, true);
    long_session(t);
    EXPECT_FALSE(t.has("velk-scroll-to-bottom")) << "at the tail";

    // Within 48 px of the end the reader is still at the tail; a pixel more and the button shows (a hair
    // under 48, since the offset is a float difference of the list's length).
    for (auto [above, shown] : { std::pair(47.9f, false), std::pair(49.0f, true) }) {
        SCOPED_TRACE(above);
        gui::ListState list = t.rows();
        list.set_offset_from_scrollbar({ 0, list.max_offset_for_scrollbar().y - above });
        t.draw();
        EXPECT_EQ(t.has("velk-scroll-to-bottom"), shown);
    }

    // The wheel glides the list up over its frames; a record arriving meanwhile marks the button.
    t.wheel(8);
    t.settle();
    ASSERT_TRUE(t.has("velk-scroll-to-bottom"));
    EXPECT_FALSE(t.s().list.scroll.new_content_below());
    EXPECT_FALSE(t.shows("velk-record-80")) << "scrolled well above the tail";
    t.with([](auto& p) { p.projection->records.push_back(numbered_record(81)); });
    EXPECT_TRUE(t.s().list.scroll.new_content_below());
    EXPECT_FALSE(t.shows("velk-record-81")) << "the reader's row stays in view";

    // The button goes to the newest record and hands the keyboard to the composer; the card under it
    // is not selected by the same press.
    t.click("velk-scroll-to-bottom");
    t.settle();
    EXPECT_FALSE(t.product().selected_record);
    EXPECT_TRUE(t.rows().is_following_tail());
    EXPECT_TRUE(t.shows("velk-record-81"));
    EXPECT_FALSE(t.has("velk-scroll-to-bottom"));
    t.window->type("z");
    t.draw();
    EXPECT_EQ(t.input_text(t.s().composer), "z");

    // Without record rows there is nothing to go back to.
    t.with([](auto& p) { p.runtime_state = velk::state::VelkRuntimeState::Failed; });
    gui::ListState list = t.rows();
    list.set_follow_tail(false);
    t.draw();
    EXPECT_FALSE(t.has("velk-scroll-to-bottom"));
}

TEST(VelkPanelScroll, AMiddlePressAutoScrollsUntilEscapeOrAStop)
{
    Panel t(true, false, true);
    long_session(t);
    const gui::Point press = t.get("velk-transcript").bounds().center();

    t.window->click(press, gui::MouseButton::Middle, gui::Modifiers { .shift = true });
    t.draw();
    EXPECT_FALSE(t.has("velk-autoscroll-indicator")) << "with shift held the press is not the list's";

    t.window->click(press, gui::MouseButton::Middle);
    t.draw();
    auto badge = t.get("velk-autoscroll-indicator");
    EXPECT_EQ(badge.label(), "Middle-button auto-scroll active");
    EXPECT_NEAR(badge.center().x, press.x, 0.5f) << "centred where the press was";
    EXPECT_NEAR(badge.center().y, press.y, 0.5f);
    EXPECT_EQ(t.get("velk-transcript").style().cursor, gui::CursorStyle::ResizeUpDown);

    // The pointer 112 px above the press scrolls up at 800 px/s.
    t.window->mouse_move({ press.x, press.y - 112 });
    t.settle();
    EXPECT_FALSE(t.rows().is_following_tail());
    EXPECT_FALSE(t.shows("velk-record-80"));

    EXPECT_TRUE(t.window->key("escape")) << "Escape stops auto-scroll and is consumed";
    t.draw();
    EXPECT_FALSE(t.has("velk-autoscroll-indicator"));
    EXPECT_FALSE(t.window->key("escape")) << "nothing left to stop";

    // The source going out of view stops it too.
    t.window->click(press, gui::MouseButton::Middle);
    t.draw();
    ASSERT_TRUE(t.has("velk-autoscroll-indicator"));
    t.panel->update(t.app.app(), [](VelkPanel& p, PanelCx& cx) {
        p.cancel_scroll();
        cx.notify();
    });
    t.draw();
    EXPECT_FALSE(t.has("velk-autoscroll-indicator"));
    EXPECT_EQ(t.s().list.scroll.auto_scroll().phase, ui::transcript::AutoScrollPhase::Off);
}

TEST(VelkPanelScroll, UpAndDownBelongToTheTranscriptOnlyWithoutModifiers)
{
    Panel t(true, false, true);
    long_session(t);
    t.window->click(t.get("velk-transcript").bounds().center(), gui::MouseButton::Middle);
    t.key("escape"); // the press focused the transcript
    struct Case {
        const char* key;
        bool consumed;
    };
    for (Case c : { Case { "up", true }, Case { "down", true }, Case { "shift-up", false },
             Case { "ctrl-down", false }, Case { "left", false } }) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(t.window->key(c.key), c.consumed);
    }
}

TEST(VelkPanelScroll, EachViewOpensAtItsTailAndTheFollowSettingDecides)
{
    Panel t(true, false, true);
    long_session(t);
    gui::ListState list = t.rows();
    list.scroll_to({ 40, 0 });
    t.draw();
    ASSERT_TRUE(t.shows("velk-record-41"));

    // The same session in the same view keeps its place through a rebuild.
    t.with([](auto& p) { p.folded_records.insert(7); });
    EXPECT_EQ(t.rows().logical_scroll_top().item_ix, 40u);

    // Trajectory and back: a fresh list each time, at the tail.
    t.click("velk-view-trajectory");
    t.click("velk-view-chat");
    EXPECT_TRUE(t.rows().is_following_tail());
    EXPECT_TRUE(t.shows("velk-record-80"));

    // Following switched off leaves the list where it is; switched on, it goes to the newest record.
    t.with([](auto& p) { p.follow_tail = false; });
    EXPECT_FALSE(t.rows().is_following_tail());
    EXPECT_TRUE(t.shows("velk-record-80"));
    const size_t top = t.rows().logical_scroll_top().item_ix;
    t.with([](auto& p) {
        for (uint64_t c = 81; c <= 90; ++c)
            p.projection->records.push_back(numbered_record(c));
    });
    EXPECT_EQ(t.rows().logical_scroll_top().item_ix, top) << "not followed";
    EXPECT_FALSE(t.shows("velk-record-90"));
    t.with([](auto& p) { p.follow_tail = true; });
    EXPECT_TRUE(t.rows().is_following_tail());
    EXPECT_TRUE(t.shows("velk-record-90"));
}

} // namespace

namespace {

TEST(VelkPanelScroll, AReaderAtRestAboveTheTailDrawsNoFrame)
{
    Panel t;
    long_session(t);
    gui::ListState list = t.rows();
    list.scroll_to({ 20, 0 });
    t.draw();
    ASSERT_TRUE(t.has("velk-scroll-to-bottom"));
    // The button's appearance runs its 140 ms, then nothing moves and nothing is drawn.
    for (int i = 0; i < 20; ++i) {
        t.app.advance(20ms);
        t.app.run_until_idle();
    }
    uint64_t frames = t.window->frames_drawn();
    for (int i = 0; i < 50; ++i) {
        t.app.advance(40ms);
        t.app.run_until_idle();
    }
    EXPECT_EQ(t.window->frames_drawn(), frames);
}

} // namespace
