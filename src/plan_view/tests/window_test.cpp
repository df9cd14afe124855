/*
 * Drives the plan window with clicks, keys and simulated time, and checks what it draws and what
 * it tells the hub. `PlanHarness` moves the wall clock and the app's clock together, and the tests
 * play the worker threads by writing reports into the fakes. A report shows only after some ticks
 * have run, so the usual order is open, `run(20ms)` to start the readers, report, `run(300ms)` to
 * get past the 250 ms between rebuilds, then look. The window and its view exist only after
 * `open`.
 */
#include "plan_view/window.hpp"

#include "gui/element/list.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/test/test_app.hpp"
#include "inspector/runtime.hpp"
#include "platform/temp_folder.hpp"
#include "ui/motion.hpp"
#include "window_host/tests/anchor_checks.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace plan_view::window {
namespace {

using namespace std::chrono_literals;
using codex::CodexRecord;
using codex::CodexReport;
using model::ItemStatus;
using test::plan_item;
using test::shared_text;

// Wall time as every harness starts it. File ages are set relative to this, so "1 h ago" and "just
// now" come out the same on each run.
constexpr int64_t WALL_START = 1'700'000'000'000;

/// The plan window opened as the main window opens it, over a hub whose workers the test plays.
struct PlanHarness {
    // Declared before `window`, so it is destroyed after it and the test window never outlives its
    // app.
    gui::test::TestApp app;
    platform::TempFolder folder;
    test::HubWithFakes fixture;
    RuntimeHandle runtime = std::make_shared<PlanRuntime>();
    // Empty until `open` succeeds. `run` allows for that; the lookups, clicks and keys do not.
    std::optional<gui::test::TestWindow> window;
    // The window reads this through the runtime's `wall_clock`. A test may also move it alone,
    // which ages things without running any ticks.
    int64_t wall = WALL_START;

    PlanHarness()
    {
        // A press flash of an earlier test would keep this window animating in real time.
        ui::motion::forget_presses();
        gui::kit::init(app.app(), gui::kit::Theme {});
        // Must agree with `place_file`, which looks for the saved window place under the same
        // folder.
        runtime->data_root = folder.path() / "ORVILAN-preview";
        runtime->hub = fixture.hub;
        // The lambda reads the member at each call, so later changes to `wall` are seen. It
        // captures `this`, so the harness has to stay where it was built.
        runtime->wall_clock = [this] { return wall; };
    }
    hub::PlanHub& hub() { return *fixture.hub; }
    test::FakeWorkers& fakes() { return fixture.fakes; }
    // Looks the view up anew on each call. Callers compare its counters before and after a run, so
    // they copy the numbers they need.
    const PlanWindow& view() { return runtime->view.upgrade()->read(app.app()); }

    // Failure is returned and not asserted, because a fatal gtest assertion cannot be used in a
    // function that returns a value. Callers wrap the call in `ASSERT_TRUE`.
    bool open(gui::Size size = { 1280, 800 }, bool standalone = false)
    {
        // Set before opening, so the window has it from its first moment.
        runtime->standalone = standalone;
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        if (!opened)
            return false;
        window.emplace(app, *opened);
        window->window().set_recording(true);
        window->set_exposed(true);
        // Sets the size the test asked for, whatever size the window opened with; widths decide
        // whether the detail pane shows.
        window->window().set_bounds({ { 100, 100 }, size }, std::nullopt);
        // Lookups go by what was last drawn, so there has to be a frame before the first one.
        window->draw();
        return true;
    }
    /// Lets `span` of wall and monotonic time pass in ticks, then draws.
    void run(std::chrono::milliseconds span)
    {
        // The last tick takes what is left: 20 ms runs as 17 ms and 3 ms, so the clocks move by
        // exactly `span`.
        for (auto left = span; left > 0ms; left -= 17ms) {
            auto step = std::min(left, std::chrono::milliseconds(17));
            // The wall clock moves first, so whatever the app does during the tick already sees
            // the new time.
            wall += step.count();
            app.advance(step);
        }
        // The window may have closed during the ticks. This draw is also the one extra frame that
        // the tests counting frames allow for.
        if (window && app.app().window(window->id()))
            window->draw();
    }
    // A missing element fails the test but only leaves this function; the test itself goes on
    // after the call.
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        window->draw();
    }
    // A missing element gives a readable placeholder, so a comparison fails with the id in its
    // message and nothing is dereferenced.
    std::string text_of(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->text() : "<missing " + std::string(id) + ">";
    }
    bool shown(std::string_view text) { return bool(window->find_text(text)); }
    /// A text drawn inside the element `id` (a text counts only for its nearest element with an id).
    bool shown_in(std::string_view id, std::string_view text)
    {
        // Only the middle of the text has to lie inside, so a line cut off at the edge of a pane
        // still counts.
        auto probe = window->find(id);
        auto leaf = window->find_text(text);
        return probe && leaf && probe->bounds().contains(leaf->bounds.center());
    }
    // Needs the Codex reader started, since the fake throws otherwise. `follow_codex` sees to
    // that.
    void codex(std::vector<CodexRecord> records)
    {
        fakes().codex.report(CodexReport { CodexReport::Records { std::move(records) } });
    }
    /// A Codex session working on a checklist, the first step in progress.
    void follow_codex(std::vector<model::PlanItem> items)
    {
        run(20ms); // the lease starts the readers
        // The same path in a session index marks that entry as the followed session; the tests of
        // the session dot and the age rely on it.
        fakes().codex.report(
            CodexReport { CodexReport::Following { "/codex/rollout-a.jsonl", shared_text("Ship it") } });
        // The session's details come first, then its prompt, then the checklist as update 1. Tests
        // that send more updates go on with 2 and 3.
        codex({ CodexRecord { CodexRecord::SessionMeta {
                    shared_text("/work/app"), shared_text("main"), shared_text("thread-a") } },
            CodexRecord { CodexRecord::Prompt { shared_text("ship the parser"), wall } },
            CodexRecord { CodexRecord::PlanUpdate { 1, std::move(items), wall } } });
        // Longer than the 250 ms a rebuild can be held back, so the window shows the checklist on
        // return.
        run(300ms);
    }
    std::string place_file() const
    {
        return (folder.path() / "ORVILAN-preview" / "plan-window.json").string();
    }
};

/// How many rows of a list its last frame built.
size_t laid_out(const gui::ListState& list)
{
    // An item without bounds was not laid out, so on a long list this tells whether only the part
    // near the view was built.
    size_t built = 0;
    for (size_t item = 0; item < list.item_count(); ++item)
        built += list.bounds_for_item(item).has_value() ? 1 : 0;
    return built;
}

// The first `done` steps are completed, the next is in progress and the rest are pending: 1 gives
// completed, in progress, pending. With 3 everything is completed and nothing is in progress.
std::vector<model::PlanItem> three_steps(int done)
{
    std::vector<model::PlanItem> items;
    for (int i = 0; i < 3; ++i) {
        ItemStatus status = i < done ? ItemStatus::Completed
            : i == done              ? ItemStatus::InProgress
                                     : ItemStatus::Pending;
        items.push_back(plan_item("step " + std::string(1, char('a' + i)), status));
    }
    return items;
}

// All entries go under one project, whose own row is row 0 of the tree, so the first session is at
// "plan-tree-row-1".
sessions::SharedIndex index_with(std::vector<sessions::SessionEntry> entries)
{
    auto index = std::make_shared<sessions::SessionIndex>();
    index->projects.push_back(sessions::ProjectEntry {
        shared_text("/work/app"), shared_text("app"), shared_text("/work/app"), {}, std::move(entries) });
    return index;
}

// The path serves as the id as well. An hour before the starting time makes the row read "1 h
// ago".
sessions::SessionEntry codex_session(std::string path, std::string title)
{
    return sessions::SessionEntry { .agent = model::AgentKind::Codex,
        .id = shared_text(path),
        .path = path,
        .title = shared_text(std::move(title)),
        .modified
        = std::chrono::system_clock::time_point(std::chrono::milliseconds(WALL_START - 3'600'000)) };
}

// Opening alone starts no reader; the first tick of the open window does, which is why the counts
// are read both before and after 20 ms.
TEST(PlanWindowView, OpensEmptyAndWakesTheReadersWhileOpen)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    EXPECT_TRUE(h.runtime->open);
    EXPECT_EQ(h.fakes().codex.started, 0) << "nothing reads before the first tick";
    h.run(20ms);
    EXPECT_EQ(h.fakes().codex.started, 1);
    EXPECT_EQ(h.fakes().sessions.started, 1);
    EXPECT_TRUE(h.text_of("live-diff-title-bar").starts_with("ORVILAN · PLAN"));
    EXPECT_TRUE(h.shown("Looking for sessions in the last 30 days…"));
    EXPECT_TRUE(h.shown("No checklist yet"));
    EXPECT_TRUE(h.text_of("plan-footer").starts_with("no session yet")) << h.text_of("plan-footer");
    EXPECT_TRUE(h.window->find("plan-detail")) << "1280 px wide: the detail pane shows";
    EXPECT_FALSE(h.window->find("plan-follow-latest")) << "only while pinned";
    EXPECT_FALSE(h.window->find("plan-inspect")) << "no inspector here";
}

TEST(PlanWindowView, NoFrameWhileNothingChanges)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    // Gives the window time to finish what opening set off, so the counts taken next start from a
    // window at rest.
    h.run(2000ms);
    uint64_t frames = h.window->frames_drawn();
    uint64_t repaints = h.view().repaints;
    h.run(5000ms);
    EXPECT_EQ(h.view().repaints, repaints) << "rebuilt every second, but nothing it shows changed";
    EXPECT_EQ(h.window->frames_drawn(), frames + 1) << "only the harness's own draw";
}

// A followed session's dot moves only while its file is being written. The turn is ended first, so
// that the recent write is the only thing left to move it.
TEST(PlanWindowView, AFollowedSessionsDotPulsesWhileItIsWrittenAndStandsStillOnceItIsQuiet)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    h.follow_codex(three_steps(3));
    h.codex({ CodexRecord { CodexRecord::TurnComplete { h.wall } } }); // the turn ended: idle, not working
    sessions::SessionEntry written = codex_session("/codex/rollout-a.jsonl", "ship it");
    // Written at this very moment. By the end of the long run below the file is a little over 32 s
    // old, and the dot has stopped.
    written.modified = std::chrono::system_clock::time_point(std::chrono::milliseconds(h.wall));
    h.fakes().sessions.report(index_with({ written }));
    h.run(300ms);
    // Searches the rows again on each call, since a rebuild may have replaced them and a kept
    // pointer would then dangle.
    auto session_row = [&]() -> const tree::SessionRow* {
        for (const tree::TreeRow& row : h.view().rows)
            if (const auto* session = row.get<tree::SessionRow>())
                return session;
        return nullptr;
    };
    ASSERT_TRUE(session_row());
    EXPECT_TRUE(session_row()->followed && session_row()->stirring);
    uint64_t repaints = h.view().repaints;
    h.run(1000ms);
    EXPECT_GT(h.view().repaints, repaints + 10) << "its dot pulses";

    h.run(31000ms);
    ASSERT_TRUE(session_row());
    EXPECT_TRUE(session_row()->live) << "still followed, so still live";
    EXPECT_FALSE(session_row()->stirring);
    // Both counts are taken again once the dot is still; the pulsing before has raised them.
    repaints = h.view().repaints;
    uint64_t frames = h.window->frames_drawn();
    h.run(5000ms);
    EXPECT_EQ(h.view().repaints, repaints) << "a followed session that does nothing draws nothing";
    EXPECT_EQ(h.window->frames_drawn(), frames + 1) << "only the harness's own draw";
}

// Once the followed session is quiet only its age moves on: a frame as the age turns over, none between.
TEST(PlanWindowView, AQuietSessionDrawsOnlyAsItsAgeTurnsOver)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    h.follow_codex(three_steps(2));
    // A finished call and an ended turn leave nothing running, so no duration on screen keeps
    // counting.
    h.codex({ CodexRecord { CodexRecord::ToolCompleted { false, shared_text("a.cpp"), h.wall - 500, h.wall,
                  shared_text("call-1"), shared_text("Read") } },
        CodexRecord { CodexRecord::TurnComplete { h.wall } } });
    sessions::SessionEntry written = codex_session("/codex/rollout-a.jsonl", "ship it");
    written.modified = std::chrono::system_clock::time_point(std::chrono::milliseconds(h.wall));
    h.fakes().sessions.report(index_with({ written }));
    auto age = [&]() -> std::string {
        for (const tree::TreeRow& row : h.view().rows)
            if (const auto* session = row.get<tree::SessionRow>())
                return session->age.str();
        return "<no session row>";
    };
    // One second past the 45 s at which an age stops reading "just now".
    h.run(46000ms);
    ASSERT_EQ(age(), "1 min ago");
    uint64_t repaints = h.view().repaints;
    uint64_t frames = h.window->frames_drawn();
    h.run(43000ms); // 89 s old: still "1 min ago"
    EXPECT_EQ(h.view().repaints, repaints) << "nothing it shows changed";
    EXPECT_EQ(h.window->frames_drawn(), frames + 1) << "only the harness's own draw";
    // Now 91 s old. Ages round to the nearest minute, so the text changed at 90 s, within this
    // run.
    h.run(2000ms);
    EXPECT_EQ(age(), "2 min ago");
    EXPECT_EQ(h.view().repaints, repaints + 1) << "one frame for the new age";
    EXPECT_TRUE(h.shown("2 min ago"));
}

TEST(PlanWindowView, TheLivePlanAdvancesWithAFlashOfTheStepDone)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    h.follow_codex(three_steps(0));
    EXPECT_TRUE(h.text_of("plan-step-0").starts_with("step a"));
    EXPECT_TRUE(h.window->find("plan-timeline"));
    EXPECT_TRUE(h.shown_in("plan-controls-bar", "0/3"));
    EXPECT_TRUE(h.text_of("live-diff-title-bar").find("Ship it") != std::string::npos)
        << "the goal as subtitle";
    EXPECT_TRUE(h.text_of("plan-footer").starts_with("following the newest"));

    // The same step names under a new update number move the same run on. The update further down
    // has other names and so starts another run.
    h.codex({ CodexRecord { CodexRecord::PlanUpdate { 2, three_steps(1), h.wall } } });
    // Within 250 ms of the change the step shows done, with its flash.
    bool flashed = false;
    // Looks after each tick and stops at the first flash, as one long run could miss it. 20 ticks
    // are 340 ms, enough for a rebuild held back by 250 ms.
    for (int tick = 0; tick < 20 && !flashed; ++tick) {
        h.run(17ms);
        flashed = !h.view().step_flashes.empty();
    }
    ASSERT_TRUE(flashed);
    EXPECT_EQ(h.view().step_flashes[0].step, 0u);
    // The green channel and an alpha above zero are enough, so it does not matter how far into the
    // flash this frame falls.
    gui::Color flash = std::get<gui::Color>(h.window->find("plan-step-0")->style().background);
    EXPECT_NEAR(flash.g, 0xd1 / 255.0f, 0.01f);
    EXPECT_GT(flash.a, 0);
    EXPECT_TRUE(h.shown_in("plan-controls-bar", "1/3"));
    h.run(320ms);
    EXPECT_TRUE(h.view().step_flashes.empty()) << "a flash lives 0.3 s";

    // Another run: its steps are new, so none flashes, and its tool rows show at once.
    h.codex({ CodexRecord { CodexRecord::PlanUpdate {
                  3, { plan_item("x", ItemStatus::Completed), plan_item("y") }, h.wall } },
        CodexRecord { CodexRecord::ToolCompleted { false, shared_text("a.cpp"), h.wall - 500, h.wall,
            shared_text("call-1"), shared_text("Read") } } });
    h.run(300ms);
    EXPECT_TRUE(h.view().step_flashes.empty());
    EXPECT_FLOAT_EQ(h.view().entrance("call-1"), 1.0f);
}

// A rebuild is recognised by a new `built_at`. Changes to the hub are gathered into one rebuild
// per 250 ms, and without changes there is still one about every second.
TEST(PlanWindowView, RebuildsAreThrottledButNeverStale)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    h.run(100ms);
    auto count_rebuilds = [&](bool churn) {
        int rebuilds = 0;
        std::optional<gui::Instant> last = h.view().built_at;
        // 60 ticks of 17 ms are 1020 ms.
        for (int tick = 0; tick < 60; ++tick) {
            // Switching the source back and forth gives the hub something new on every tick.
            if (churn)
                h.hub().set_source(tick % 2 ? hub::SourcePick::Codex : hub::SourcePick::Claude);
            h.run(17ms);
            if (h.view().built_at != last) {
                ++rebuilds;
                last = h.view().built_at;
            }
        }
        return rebuilds;
    };
    int busy = count_rebuilds(true);
    // 1020 / 250 is about 4. One more or less is allowed, since the counting may start anywhere
    // between two rebuilds.
    EXPECT_GE(busy, 3);
    EXPECT_LE(busy, 5) << "a hub that changes every frame: one rebuild per 250 ms";
    int idle = count_rebuilds(false);
    EXPECT_GE(idle, 0);
    // One rebuild is expected in 1020 ms, but the previous round decides when the first falls due,
    // so none or two can happen as well.
    EXPECT_LE(idle, 2) << "an idle hub: one per second";
}

TEST(PlanWindowView, ArrowsWalkTheStepsAndEnterOnlyOpensPhases)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    std::vector<model::PlanItem> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(plan_item("s" + std::to_string(i),
            i < 3        ? ItemStatus::Completed
                : i == 3 ? ItemStatus::InProgress
                         : ItemStatus::Pending));
    h.follow_codex(items);
    // Counted from zero: three steps are done and the fourth is in progress. With nothing chosen
    // yet, this is where the arrows start.
    EXPECT_EQ(h.view().current_step(), 3u);
    struct Case {
        const char* key;
        size_t expected;
    };
    // The first "up" goes from the active step 3 to 2. At 0 and at 4 the choice stays put and does
    // not wrap around, yet the key still counts as handled.
    const Case walk[] = { { "up", 2 }, { "up", 1 }, { "up", 0 }, { "up", 0 }, { "down", 1 }, { "down", 2 },
        { "down", 3 }, { "down", 4 }, { "down", 4 } };
    for (const Case& c : walk) {
        EXPECT_TRUE(h.window->key(c.key));
        EXPECT_EQ(h.view().selected_step, c.expected) << c.key;
    }
    h.window->draw();
    EXPECT_TRUE(h.text_of("plan-detail").find("s4") != std::string::npos)
        << "the detail pane follows the choice";
    // `key` returns whether the window used the key; false leaves it to others.
    EXPECT_FALSE(h.window->key("enter")) << "enter outside the phases view goes on";
    EXPECT_FALSE(h.window->key("p")) << "no plan file shown: p goes on";
    EXPECT_TRUE(h.window->key("l"));
    EXPECT_FALSE(h.view().selected_step) << "every selection clears the chosen step";
    EXPECT_FALSE(h.window->key("ctrl-l")) << "keys with control are left alone";
}

// Of 200 steps only those near the view are laid out, so choosing a step with the keys has to
// scroll to it, and a step's element can be missing altogether.
TEST(PlanWindowView, ALongChecklistBuildsTheStepsInViewAndTheKeysKeepTheChoiceInView)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    std::vector<model::PlanItem> items;
    for (int i = 0; i < 200; ++i)
        items.push_back(plan_item("step " + std::to_string(i),
            i < 120        ? ItemStatus::Completed
                : i == 120 ? ItemStatus::InProgress
                           : ItemStatus::Pending));
    h.follow_codex(items);
    auto step_id = [](size_t step) { return "plan-step-" + std::to_string(step); };
    // The whole row has to lie within the center pane. A row that was not built gives false and no
    // failure, so this can also serve as a loop condition.
    auto in_view = [&](size_t step) {
        auto row = h.window->find(step_id(step));
        auto center = h.window->find("plan-center");
        // Half a pixel for the rounding of positions summed row by row.
        return row && center && row->bounds().top() >= center->bounds().top() - 0.5f
            && row->bounds().bottom() <= center->bounds().bottom() + 0.5f;
    };
    // The list opens at its top even though the active step, 120, is far below.
    ASSERT_TRUE(in_view(0));
    EXPECT_FALSE(h.window->find(step_id(60))) << "a step far below the window is not drawn";
    EXPECT_LT(laid_out(h.view().dashboard_list), 30u) << "only the entries in and next to the view are built";

    // From the active step, one at a time: each choice is scrolled to, whichever way the keys go.
    EXPECT_TRUE(h.window->key("down"));
    h.window->draw();
    // The choice began at the active step 120, so one "down" lands on 121 and the list has to jump
    // there from the top.
    EXPECT_TRUE(in_view(121));
    for (size_t step = 120; step > 100; --step) {
        EXPECT_TRUE(h.window->key("up"));
        h.window->draw();
        EXPECT_TRUE(in_view(step)) << step;
    }
    // The walk up ended on 101, so the first "down" gives 102 and the last one 139.
    for (size_t step = 102; step < 140; ++step) {
        EXPECT_TRUE(h.window->key("down"));
        h.window->draw();
        EXPECT_TRUE(in_view(step)) << step;
    }
    // Many keys between two frames: the last choice is the one shown.
    for (int i = 0; i < 139; ++i)
        h.window->key("up");
    // A single draw after 139 keys, which lead from step 139 back to 0. The scrolling must go by
    // the last choice, not by one from along the way.
    h.window->draw();
    EXPECT_EQ(h.view().selected_step, 0u);
    EXPECT_TRUE(in_view(0));

    // The wheel reaches the last step, and a click on it chooses it.
    for (int i = 0; i < 100 && !in_view(199); ++i) {
        // The number of turns is limited, so a list that does not scroll fails the check below and
        // does not hang the test.
        h.window->scroll(h.window->find("plan-center")->center(), gui::lines(0, -10));
        h.window->draw();
    }
    ASSERT_TRUE(in_view(199));
    EXPECT_FALSE(h.window->find(step_id(0)));
    h.click(step_id(199));
    EXPECT_EQ(h.view().selected_step, 199u);
    EXPECT_TRUE(h.text_of("plan-detail").find("step 199") != std::string::npos);
}

// 150 calls fall into the one running step. The newest is on top, the cards far from the view are
// not built, and changing the step starts its list from the top.
TEST(PlanWindowView, TheDetailPaneBuildsTheCardsInViewNewestFirst)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    h.follow_codex(three_steps(0));
    std::vector<CodexRecord> calls;
    for (int call = 0; call < 150; ++call) {
        // Calls start 100 ms apart, so the last one ends 14'950 ms from now.
        int64_t start = h.wall + call * 100;
        calls.push_back(CodexRecord { CodexRecord::ToolCompleted { false,
            shared_text("src/file_" + std::to_string(call) + ".rs"), start, start + 50,
            shared_text("call-" + std::to_string(call)), shared_text("exec_command") } });
    }
    // Moves the wall clock past the end of the last call, so that none of them lies in the future.
    h.wall += 20'000;
    h.codex(std::move(calls));
    h.run(300ms);
    EXPECT_TRUE(h.shown_in("plan-detail-scroll", "src/file_149.rs")) << "the newest call on top";
    EXPECT_FALSE(h.shown("src/file_0.rs")) << "the oldest call, far below, is not drawn";
    EXPECT_LT(laid_out(h.view().detail_list), 30u) << "only the cards in and next to the view are built";
    // Ends as soon as the oldest call is drawn, or after 100 turns of the wheel.
    for (int i = 0; i < 100 && !h.shown("src/file_0.rs"); ++i) {
        h.window->scroll(h.window->find("plan-detail-scroll")->center(), gui::lines(0, -10));
        h.window->draw();
    }
    EXPECT_TRUE(h.shown_in("plan-detail-scroll", "src/file_0.rs"));
    EXPECT_FALSE(h.shown("src/file_149.rs"));

    // Another step's calls start at the top.
    EXPECT_TRUE(h.window->key("down"));
    h.window->draw();
    // All the calls ended while step "a" was in progress, so "b" has none.
    EXPECT_TRUE(h.shown("No tool calls in this step."));
    EXPECT_TRUE(h.window->key("up"));
    h.window->draw();
    // Coming back does not restore the old scroll position, which was at the oldest call.
    EXPECT_TRUE(h.shown_in("plan-detail-scroll", "src/file_149.rs"));
}

TEST(PlanWindowView, PeekingASessionFromTheTreeAndComingBack)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    // The session reader has to be started before the test can report as that worker.
    h.run(20ms);
    h.fakes().sessions.report(index_with({ codex_session("/codex/rollout-b.jsonl", "older work") }));
    h.run(300ms);
    EXPECT_EQ(h.text_of("plan-tree-row-1"), "older work 1 h ago");
    h.click("plan-tree-row-1");
    // Takes the commands out of the channel, so a second look would find only newer ones. One
    // click must send exactly one.
    auto sent = h.fakes().peek.sent();
    ASSERT_EQ(sent.size(), 1u);
    // `std::get` throws if the command is anything but an open, which fails the test.
    EXPECT_EQ(std::get<peek::PeekCommand::Open>(sent[0].value).target.path, "/codex/rollout-b.jsonl");
    h.run(20ms);
    EXPECT_EQ(h.text_of("plan-peek"), "Reading the session…");
    EXPECT_TRUE(h.window->find("plan-checklist-loading")) << "six skeleton bars while reading";
    EXPECT_FALSE(h.window->find("plan-peek-follow")) << "not while reading";
    EXPECT_TRUE(h.text_of("plan-footer").starts_with("peeking"));

    // The path is that of the session being peeked at, which ties the failure to this peek.
    h.fakes().peek.report(
        peek::PeekReport { "/codex/rollout-b.jsonl", peek::PeekReport::Failed { "unreadable" } });
    h.run(300ms);
    EXPECT_EQ(h.text_of("plan-peek"), "unreadable") << "the notice takes the banner";
    EXPECT_TRUE(h.window->find("plan-peek-follow"));
    h.click("plan-peek-back");
    // The hub lets go of the session on the click itself; the banner disappears with the next
    // ticks.
    EXPECT_FALSE(h.hub().peeked());
    h.run(20ms);
    EXPECT_FALSE(h.window->find("plan-peek"));
}

// Ties each tour anchor to the element its step talks about, so that moving or renaming a control
// does not leave the tour pointing elsewhere.
TEST(PlanWindowView, TourAnchorsLieOnTheControlsTheirStepsDescribe)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    h.run(20ms);
    h.fakes().sessions.report(index_with({ codex_session("/codex/rollout-b.jsonl", "older work") }));
    h.run(300ms);
    h.window->draw();
    struct Case {
        std::string_view anchor, element;
    };
    for (const Case& c : { Case { "plan.tree", "plan-tree-area" }, Case { "plan.live", "plan-side-live" },
             Case { "plan.steps", "plan-center" } })
        EXPECT_TRUE(onboarding::anchors::testing::anchored(*h.window, c.anchor, c.element));
}

TEST(PlanWindowView, TheHelpButtonWalksThePlanTourWhoseEscapeLeavesTheWindowOpen)
{
    PlanHarness h;
    // Set before the window opens, so the tour's steps do not have to be waited for while they
    // animate.
    h.app.app().set_reduced_motion(true);
    ASSERT_TRUE(h.open());
    h.run(20ms);
    h.click("tour-help");
    h.run(50ms);
    h.window->draw();
    EXPECT_EQ(h.text_of("tour-counter"), "1 of 3");
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, "plan.tree"));
    // The tour goes from the tree to the steps and then to the live button, so two presses of
    // "right" reach the last of its three steps.
    for (std::string_view anchor : { "plan.steps", "plan.live" }) {
        EXPECT_TRUE(h.window->key("right"));
        h.run(50ms);
        h.window->draw();
        EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, anchor));
    }

    EXPECT_TRUE(h.window->key("escape"));
    h.window->draw();
    EXPECT_FALSE(h.window->find("tour-card"));
    // Closing finishes only when the app has run its pending work, so without this a window about
    // to close would still count as open.
    h.app.run_until_idle();
    EXPECT_TRUE(h.runtime->open) << "the tour took Escape";
    // With the tour gone, the same key closes the window.
    h.window->key("escape");
    h.app.run_until_idle();
    EXPECT_FALSE(h.runtime->open);
}

// Follows one plan file from the tree to its text, then to its phases and back, with the test
// answering as the files worker and the phases worker. Each answer is preceded by a look at what
// shows while waiting.
TEST(PlanWindowView, ReadingAPlanAndItsPhases)
{
    PlanHarness h;
    ASSERT_TRUE(h.open());
    h.run(20ms);
    const std::filesystem::path plan = "/home/u/.claude/plans/parser.md";
    // The size and the time come back in the reader's subtitle as "2 KB" and "just now".
    h.fakes().files.report(files::FilesReport { files::FilesReport::Files { { files::PlanFile { plan,
        std::chrono::system_clock::time_point(std::chrono::milliseconds(WALL_START)),
        shared_text("Parser plan"), shared_text("parser"), 2048, model::AgentKind::Claude } } } });
    h.run(300ms);
    // The comparison covers the 23 characters of the heading, leaving out whatever follows it in
    // the row.
    ASSERT_EQ(h.text_of("plan-tree-row-0").substr(0, 23), "Plans without a session");
    // The group starts folded; opening it puts the plan on row 1.
    h.click("plan-tree-row-0");
    h.run(300ms);
    h.click("plan-tree-row-1");
    EXPECT_EQ(h.hub().selection(), hub::Selection { hub::Selection::Plan { plan } });
    h.run(20ms);
    EXPECT_TRUE(h.shown("Reading the plan file…"));
    EXPECT_FALSE(h.window->find("plan-detail")) << "no detail pane beside a plan";

    // The flag at the end marks the text as cut, which brings up the "Shown up to 2 MB." note. The
    // two phase headings give the toggle its "2".
    auto document = std::make_shared<const files::Document>(files::Document { plan, {},
        shared_text("# Parser\n\n## Phase 1: Lexer\nTokens.\n\n## Phase 2: Grammar\nRules.\n"), true });
    h.fakes().files.report(files::FilesReport { files::FilesReport::Document { document } });
    h.run(300ms);
    EXPECT_EQ(h.text_of("plan-reader-title"), "Parser plan");
    EXPECT_EQ(h.text_of("plan-reader-subtitle"), "Claude Code · just now · 2 KB");
    EXPECT_TRUE(h.shown("Shown up to 2 MB."));
    EXPECT_EQ(h.text_of("plan-phases-toggle"), "2");

    EXPECT_TRUE(h.window->key("p"));
    h.run(20ms);
    EXPECT_EQ(h.text_of("plan-phases-toggle"), "…") << "skeleton until the worker reports";
    auto state = std::make_shared<phase_evidence::PhasesState>();
    state->path = plan;
    // Parsed from the same text the window shows, so the phases match the two evidence entries
    // made below.
    state->doc = phases::parse(*document->text);
    state->evidence.resize(2);
    // Only the first phase is merged and the second keeps its default, hence "1 of 2".
    state->evidence[0].status = phase_evidence::PhaseStatus::Merged;
    h.fakes().phases.report(state);
    h.run(300ms);
    EXPECT_EQ(h.text_of("plan-phases-toggle"), "1 of 2");
    EXPECT_TRUE(h.window->key("down"));
    // In the phases view Enter is used up by opening a row; with a checklist it is passed on.
    EXPECT_TRUE(h.window->key("enter"));
    h.run(300ms);
    EXPECT_TRUE(h.window->find("plan-phase-coded-0")) << "enter opens the row under the cursor";
    EXPECT_TRUE(h.window->key("p"));
    EXPECT_EQ(h.hub().selection(), hub::Selection { hub::Selection::Plan { plan } });

    // Closed while showing phases: the hub is left on the plan's text.
    h.run(20ms); // the count of phases is the tick's
    EXPECT_TRUE(h.window->key("p"));
    // Closing does not use up the key, so it returns false, and the window is gone only once the
    // app is idle.
    EXPECT_FALSE(h.window->key("escape"));
    h.app.run_until_idle();
    EXPECT_FALSE(h.runtime->open);
    EXPECT_EQ(h.hub().selection(), hub::Selection { hub::Selection::Plan { plan } });
}

// The pane is missing at a width of 880 and there at 1000, so the limit lies between the two. It
// is applied when drawing: a resize and one frame are enough, without ticks or a new window.
TEST(PlanWindowView, DetailPaneOnlyWhenWideEnough)
{
    PlanHarness h;
    ASSERT_TRUE(h.open({ 880, 700 }));
    h.follow_codex(three_steps(0));
    EXPECT_FALSE(h.window->find("plan-detail"));
    h.window->window().set_bounds({ { 100, 100 }, { 1000, 700 } }, std::nullopt);
    h.window->draw();
    ASSERT_TRUE(h.window->find("plan-detail"));
    EXPECT_TRUE(h.shown("No tool calls in this step."));
    // A call that has started but not ended must be listed too.
    h.codex({ CodexRecord { CodexRecord::ToolStarted {
        shared_text("cargo test"), shared_text("c2"), shared_text("Bash"), h.wall } } });
    h.run(300ms);
    EXPECT_TRUE(h.text_of("plan-detail-scroll").find("cargo test") != std::string::npos)
        << h.text_of("plan-detail-scroll");
}

TEST(PlanWindowView, ClosingKeepsThePlaceAndEndsAStandaloneRun)
{
    PlanHarness h;
    ASSERT_TRUE(h.open({ 1000, 700 }, true));
    // Differs from the opening bounds in both position and width, so there is a new place to save.
    h.window->window().set_bounds({ { 140, 90 }, { 1010, 700 } }, std::nullopt);
    h.run(20ms);
    EXPECT_TRUE(std::filesystem::exists(h.place_file())) << "a move writes the place";

    // Escape in the filter only leaves the filter.
    h.click("plan-filter");
    // The filter uses the key to give up the focus. The next Escape reaches the window, which
    // closes and reports the key as not used.
    EXPECT_TRUE(h.window->key("escape"));
    EXPECT_TRUE(h.runtime->open);
    EXPECT_FALSE(h.window->key("escape"));
    h.app.run_until_idle();
    // Checked after the app is idle, as the closing and the quitting that follows from it are not
    // finished when the key returns.
    EXPECT_FALSE(h.runtime->open);
    EXPECT_TRUE(h.app.app().windows().empty());
    EXPECT_TRUE(h.app.app().is_quitting()) << "the last window of a stand-alone run";
}

} // namespace
} // namespace plan_view::window

namespace plan_view::window {
namespace {

// The inspect button and its keys exist only with an inspector installed. While it picks in this
// window, a click copies a description of the element and Escape ends the picking before it can
// close the window.
TEST(PlanWindowInspector, InspectPicksHereCopiesAPickAndEscapeEndsItBeforeClosing)
{
    {
        // A harness in a scope of its own, gone before the second one is built, shows the window
        // without an inspector: both keys are passed on.
        PlanHarness bare;
        ASSERT_TRUE(bare.open());
        EXPECT_FALSE(bare.window->find("plan-inspect")) << "no inspector, no button";
        for (const char* key : { "i", "ctrl-shift-e" })
            EXPECT_FALSE(bare.window->key(key)) << key;
    }

    PlanHarness h;
    // Installed before the window opens, so the window finds the inspector from its first frame.
    auto inspect = ::inspector::ensure_installed(h.app.app(), "PLAN");
    ASSERT_TRUE(h.open());
    h.click("plan-inspect");
    EXPECT_TRUE(::inspector::targets(*inspect, h.window->id()));
    EXPECT_EQ(inspect->host, ::inspector::InspectorHost::Plan);
    EXPECT_EQ(inspect->mode, "PLAN");

    gui::Point at = h.window->find("plan-live")->center();
    // The pointer moves and a frame is drawn before the click, so the pick works on an element
    // that is already under the pointer.
    h.window->mouse_move(at);
    h.window->draw();
    h.window->click(at);
    h.window->draw();
    auto item = h.app.app().read_from_clipboard();
    ASSERT_TRUE(item && item->find(gui::ClipboardEntry::Kind::Text));
    EXPECT_NE(item->find(gui::ClipboardEntry::Kind::Text)->text.find("- Element ID: `plan-live`"),
        std::string::npos);

    // Either key switches picking off and on again, so each round ends as it began and the Escape
    // below still has an inspection to end.
    for (const char* key : { "i", "ctrl-shift-e" }) {
        EXPECT_TRUE(h.window->key(key)) << key;
        EXPECT_FALSE(inspect->active) << key;
        EXPECT_TRUE(h.window->key(key)) << key;
        EXPECT_TRUE(::inspector::targets(*inspect, h.window->id())) << key;
    }

    // The first Escape ends the inspection, the second closes the window.
    EXPECT_TRUE(h.window->key("escape"));
    EXPECT_FALSE(inspect->active);
    EXPECT_TRUE(h.runtime->open);
    // The Escape above ended the inspection, so it is started again to be running when the window
    // closes.
    h.window->key("i");
    ASSERT_TRUE(inspect->active);
    // Closing from the main window ends an inspection that picks here.
    window_host::close_from_main(*h.runtime, h.app.app());
    h.app.run_until_idle();
    EXPECT_FALSE(inspect->active);
    // The inspector must also forget the window itself, or it would go on referring to one that is
    // closed.
    EXPECT_FALSE(inspect->detached_window);
}

} // namespace
} // namespace plan_view::window
