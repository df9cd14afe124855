// The detached windows, each opened the way the main window opens it, over hubs the picture feeds: the
// brain, git, plan, memory, live diff, runtime log and inspector windows.
#include "pictures.hpp"

#include "brain/tests/rarar/brain_window_harness.hpp"
#include "git_view/tests/window/window_harness.hpp"
#include "inspector/runtime_log/tests/log_harness.hpp"
#include "inspector/tests/inspector_harness.hpp"
#include "live_diff/card.hpp"
#include "live_diff/tests/view/ide_harness.hpp"
#include "memory_view/window/window.hpp"
#include "plan_view/rarar/plan_panel.hpp"
#include "plan_view/tests/window_support.hpp"
#include "plan_view/window.hpp"
#include "shell/runtime_log/store.hpp"
#include "ui/motion.hpp"
#include "window_host/host.hpp"

#include <gtest/gtest.h>

namespace pictures {
namespace {

using namespace std::chrono_literals;

// The frame meter counts real time: held at zero, so that the status line says the same in every run.
void hold_meter(rarar::window::testing::BrainHarness& h)
{
    // Replaces the meter with a fresh one whose window starts 24 hours ahead. For as long as a
    // test runs, no time has passed since that start, so the counts do not come to depend on the
    // speed of the machine.
    h.change([](rarar::window::BrainWindow& self, auto&) {
        self.perf->write([](rarar::perf::PerfMeter& meter) {
            meter = rarar::perf::PerfMeter {};
            meter.window_start = rarar::perf::PerfMeter::Clock::now() + std::chrono::hours(24);
        });
    });
}

// The order matters: settling may run frames that the meter counts, so the meter is reset after
// it, and the draw that follows puts the reset values into the saved frame.
void save_brain(rarar::window::testing::BrainHarness& h, std::string_view name)
{
    h.settle();
    hold_meter(h);
    h.draw();
    save(*h.window, name);
}

TEST(WindowPictures, Brain)
{
    using namespace rarar::window::testing;
    using live_diff::transcript::ActivityKind;
    // One window serves all five pictures, so each state builds on the one before it. A step moved
    // or added in the middle changes the pictures after it too.
    BrainHarness h;
    h.open({ 1600, 900 });
    save_brain(h, "brain-empty");
    h.follow("/home/u/.claude/projects/p/claude.jsonl",
        { now_activity(ActivityKind::Thinking), now_activity(ActivityKind::Editing, "Edit") });
    h.born(codex_key("/codex/rollout.jsonl"), {}, "Codex task");
    h.born(myrd_key("sess_1"), {}, "MYRD task");
    h.run(50ms);
    // The events find their sessions by the keys the two were born with, so the path and the id
    // here must match the ones above exactly.
    h.events(codex_key("/codex/rollout.jsonl"), { now_activity(ActivityKind::Reading, "Read") });
    h.events(myrd_key("sess_1"), { now_activity(ActivityKind::Running, "Bash") });
    save_brain(h, "brain-three-agents");
    h.key("a");
    save_brain(h, "brain-recent-sidebar");
    h.key("a");
    // The panel is set through its fields and not by keys, so the picture does not depend on which
    // tab or side was open before.
    h.change([](rarar::window::BrainWindow& self, auto&) {
        self.side_open = true;
        self.tasks_tab = true;
    });
    save_brain(h, "brain-tasks-panel");
    h.change([](rarar::window::BrainWindow& self, auto&) { self.side_open = self.plan_open = false; });
    save_brain(h, "brain-panels-closed");
}

TEST(WindowPictures, Git)
{
    using namespace git_view::testing;
    // The status line shows the repository's path: one in the folder the script keeps at a fixed path (the
    // git fixture has taken HOME over for a temporary folder of its own).
    const char* work = std::getenv("ORVILAN_PICTURES_WORK");
    // getenv gives null for an unset variable, and a path must not be built from null, so the test
    // stops here.
    ASSERT_TRUE(work) << "ORVILAN_PICTURES_WORK names a folder at a fixed path";
    const std::filesystem::path repo = std::filesystem::path(work) / "repo";
    // What an earlier run left is deleted first. In a repository that already existed, making the
    // branch and the tag again would fail, and old commits would show in the graph.
    std::filesystem::remove_all(repo);
    std::filesystem::create_directories(repo);
    // Each git call is given this fixed time instead of the real one. Git makes a commit's hash
    // from its times among other things, so real times would put other hashes into the pictures in
    // each run.
    int64_t time = 1700000000;
    // The file's content is the message itself, so each commit has something to record. The time
    // moves on a minute afterwards: First is made at the start, Second 60 seconds later and
    // Feature work at 120.
    auto commit = [&](std::string_view message, std::string_view file) {
        write_file(repo / file, std::string(message) + "\n");
        git(repo, { "add", std::string(file) }, time);
        git(repo, { "commit", "-q", "-m", std::string(message) }, time);
        time += 60;
    };
    git(repo, { "init", "-q", "-b", "main" }, time);
    commit("First", "a.txt");
    // The branch leaves main at First, before Second is made. Main then has Second and the branch
    // has Feature work, so the graph shows two lines that part and meet again in the merge.
    git(repo, { "branch", "feature" }, time);
    commit("Second", "b.txt");
    git(repo, { "tag", "v1.0" }, time);
    git(repo, { "checkout", "-q", "feature" }, time);
    commit("Feature work", "c.txt");
    git(repo, { "checkout", "-q", "main" }, time);
    // The last commit left the time at 180 seconds after the start, so the merge and the stash are
    // both made at 240.
    time += 60;
    git(repo, { "merge", "-q", "--no-ff", "-m", "Merge feature", "feature" }, time);
    // The change to a.txt goes into the stash, which puts the file back as it was committed. The
    // untracked notes.txt is written after that and is the one change left in the working tree.
    write_file(repo / "a.txt", "changed\n");
    git(repo, { "stash", "push", "-q", "-m", "tidy" }, time);
    write_file(repo / "notes.txt", "untracked\n");
    // The repository is read here and not by the window. The window can then be pictured while it
    // still waits, and gets the finished snapshot in one step afterwards.
    auto paths = git_view::repo::discover(repo);
    ASSERT_TRUE(paths);
    auto loaded = git_view::repo::load(*paths);
    ASSERT_TRUE(loaded);

    WindowHarness h;
    ASSERT_TRUE(h.open());
    save(*h.window, "git-waiting");
    h.hub.snapshot(std::make_shared<const git_view::repo::RepoSnapshot>(std::move(*loaded)));
    h.settle();
    save(*h.window, "git-repository");
    h.click("git-commit-1");
    h.settle();
    save(*h.window, "git-commit-detail");
}

// In milliseconds, the unit in which the harness moves its clock on. The fixed start keeps times
// that are shown or worked out from it the same in every run.
constexpr int64_t PLAN_WALL = 1'700'000'000'000;

// Opens a plan window over a hub with fake sources and a wall clock moved by hand. The runtime's
// clock function holds a pointer to the harness, so a harness must stay where it was built. The
// window is declared after the app and the runtime and is therefore destroyed before them.
struct PlanHarness {
    gui::test::TestApp app;
    platform::TempFolder folder;
    plan_view::test::HubWithFakes fixture;
    plan_view::window::RuntimeHandle runtime = std::make_shared<plan_view::window::PlanRuntime>();
    std::optional<gui::test::TestWindow> window;
    int64_t wall = PLAN_WALL;

    PlanHarness()
    {
        ui::motion::forget_presses();
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime->data_root = folder.path() / "ORVILAN-preview";
        runtime->hub = fixture.hub;
        runtime->wall_clock = [this] { return wall; };
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return from the function they
        // stand in and cannot be used in a constructor.
        EXPECT_TRUE(opened);
        window.emplace(app, *opened);
        window->window().set_recording(true);
        window->set_exposed(true);
        // The size is set here and not left to the window's own placement, so the picture has 1280
        // by 800 pixels in every run.
        window->window().set_bounds({ { 100, 100 }, { 1280, 800 } }, std::nullopt);
        window->draw();
    }
    // Moves the wall clock and the app's clock on together, in steps of at most 17 ms, so that
    // animations pass through their frames. For 300 ms that is 17 full steps, 289 ms, and a last
    // one of 11. The wall clock goes first, so that work done in a step reads the new time. A span
    // of zero only draws.
    void run(std::chrono::milliseconds span)
    {
        for (auto left = span; left > 0ms; left -= 17ms) {
            auto step = std::min(left, std::chrono::milliseconds(17));
            wall += step.count();
            app.advance(step);
        }
        window->draw();
    }
};

TEST(WindowPictures, Plan)
{
    using plan_view::codex::CodexRecord;
    using plan_view::codex::CodexReport;
    using plan_view::model::ItemStatus;
    using plan_view::test::plan_item;
    using plan_view::test::shared_text;
    PlanHarness h;
    h.run(300ms);
    save(*h.window, "plan-empty");
    h.run(20ms);
    // The hub is told which session file is followed, and under which title, before any records of
    // that session arrive.
    h.fixture.fakes.codex.report(
        CodexReport { CodexReport::Following { "/codex/rollout-a.jsonl", shared_text("Ship it") } });
    std::vector<plan_view::model::PlanItem> items { plan_item("read the parser", ItemStatus::Completed),
        plan_item("make it strict", ItemStatus::InProgress), plan_item("run the tests") };
    // The records go from the session to its prompt to its plan. Prompt and plan carry the
    // harness's own clock, which stands 320 ms after its start here, so both are exactly 1.5
    // seconds old when the picture is taken.
    h.fixture.fakes.codex.report(CodexReport {
        CodexReport::Records { { CodexRecord { CodexRecord::SessionMeta { shared_text("/work/app"),
                                     shared_text("main"), shared_text("thread-a") } },
            CodexRecord { CodexRecord::Prompt { shared_text("ship the parser"), h.wall } },
            CodexRecord { CodexRecord::PlanUpdate { 1, std::move(items), h.wall } } } } });
    h.run(1500ms);
    save(*h.window, "plan-codex-checklist");
}

TEST(WindowPictures, PlanPanel)
{
    using plan_view::codex::CodexRecord;
    using plan_view::codex::CodexReport;
    using plan_view::model::ItemStatus;
    using plan_view::test::plan_item;
    using plan_view::test::shared_text;
    plan_view::test::HubWithFakes fixture;
    // The hub's start function returns an error instead of a worker, so no scan of real memory
    // files can find its way into the picture.
    memory_view::hub::MemoryHub memory { {},
        [] { return Result<memory_view::scan::MemoryWorker>(Error("no memory worker in the pictures")); } };
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    gui::Instant now = gui::Instant(10s);
    auto body
        = app.app().new_entity<rarar::plan_panel::PlanBody>([&](gui::Context<rarar::plan_panel::PlanBody>&) {
              // The plan state is given a plain pointer to the memory hub. The hub is declared
              // before the app and the body, so it is destroyed after them.
              return rarar::plan_panel::PlanBody(
                  rarar::plan_panel::PlanState(fixture.hub, &memory, now), {}, false);
          });
    auto window = app.open_window({ 420, 760 }, [&](gui::Window&, gui::App&) { return body; });
    // The panel gets its time by hand. The clock moves first, and refresh receives the new time
    // and the step in seconds, 0.033 for 33 ms. The app is then advanced by the same step, so that
    // both clocks stay together.
    auto tick = [&](std::chrono::milliseconds step) {
        now += step;
        body.update(app.app(), [&](rarar::plan_panel::PlanBody& self, auto& cx) {
            self.state.refresh(now, false, true, std::nullopt, std::chrono::duration<float>(step).count());
            cx.notify();
        });
        app.advance(step);
        window.draw();
    };
    tick(16ms);
    tick(16ms);
    save(window, "plan-panel-empty");
    const int64_t at = 1'700'000'000'000;
    std::vector<plan_view::model::PlanItem> items { plan_item("read the parser", ItemStatus::Completed),
        plan_item("make it strict", ItemStatus::InProgress), plan_item("run the tests") };
    std::vector<CodexRecord> records { CodexRecord { CodexRecord::SessionMeta { shared_text("/work/app"),
                                           shared_text("main"), shared_text("t") } },
        CodexRecord { CodexRecord::Prompt { shared_text("ship it"), at } },
        CodexRecord { CodexRecord::PlanUpdate { 1, std::move(items), at } } };
    // Three tool calls with the ids c0, c1 and c2. The flag is true for the last one alone, and
    // the two times of a call lie 1 ms apart: 10 and 11 after the start for the first, 12 and 13
    // for the third.
    for (int i = 0; i < 3; ++i)
        records.push_back(CodexRecord { CodexRecord::ToolCompleted { i == 2, std::nullopt, at + 10 + i,
            at + 11 + i, shared_text("c" + std::to_string(i)), shared_text("Bash") } });
    fixture.fakes.codex.report(CodexReport { CodexReport::Records { std::move(records) } });
    // Clears the mark of the last build, so that the report just sent does not have to wait behind
    // it in the ticks below.
    body.update(app.app(), [](rarar::plan_panel::PlanBody& self, auto&) { self.state.last_build.reset(); });
    // 40 ticks of 33 ms give the panel 1.32 seconds of its own time to take the report in and come
    // to rest.
    for (int n = 0; n < 40; ++n)
        tick(33ms);
    save(window, "plan-panel-live");
}

const gui::DisplayInfo DISPLAY
    = gui::test::test_display("main", { { 0, 0 }, { 1920, 1080 } }, gui::Bounds { { 0, 0 }, { 1920, 1040 } });

// Plays the part of the memory worker for the window. The hub calls start, which keeps the far
// ends of both channels here, and a test then sends an index as a finished scan would. The two
// optionals are declared before the hub because its start function writes to them. That function
// holds a pointer to the harness, so the harness must not be moved.
struct MemoryHarness {
    gui::test::TestApp app;
    platform::TempFolder folder;
    std::optional<platform::Sender<memory_view::scan::SharedIndex>> indexes;
    std::optional<platform::Receiver<memory_view::scan::MemoryCommand>> commands;
    memory_view::hub::MemoryHub memory_hub { {}, [this] { return start(); } };
    memory_view::window::MemoryHandle runtime = std::make_shared<memory_view::window::MemoryRuntime>();
    std::optional<gui::test::TestWindow> window;

    MemoryHarness()
    {
        app.set_displays({ DISPLAY }, DISPLAY.id);
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime->data_root = folder.path();
        runtime->services.memory = &memory_hub;
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        EXPECT_TRUE(opened);
        window.emplace(app, *opened);
        window->window().set_recording(true);
        window->set_exposed(true);
        settle();
    }
    // Makes a worker out of two channels with no thread behind them. The hub gets the ends for
    // sending commands and receiving indexes, and the harness keeps the other two. Holding the
    // command receiver keeps that channel open although nothing here reads it. A second start
    // would replace both ends.
    Result<memory_view::scan::MemoryWorker> start()
    {
        auto [command_sender, command_receiver]
            = platform::unbounded_channel<memory_view::scan::MemoryCommand>();
        auto [index_sender, index_receiver] = platform::unbounded_channel<memory_view::scan::SharedIndex>();
        commands.emplace(std::move(command_receiver));
        indexes.emplace(std::move(index_sender));
        return memory_view::scan::MemoryWorker(std::move(command_sender), std::move(index_receiver));
    }
    // Draws after each of the 20 frames and not only at the end, so that work begun by one drawn
    // frame is taken up by the next.
    void settle()
    {
        for (int n = 0; n < 20; ++n) {
            app.advance(frame_clock::FRAME);
            window->draw();
        }
    }
    // The element must be in a frame already drawn. If it is not found, the assertion fails the
    // test and names the id, but it leaves only this function. The settling lets the click's
    // effects finish before the next picture.
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        settle();
    }
};

memory_view::scan::MemoryFile memory_note(std::string path, memory_view::scan::MemoryAgent agent,
    memory_view::scan::Scope scope, std::string title, memory_view::scan::MemoryKind kind,
    std::optional<memory_view::parse::MemoryType> type = std::nullopt)
{
    memory_view::scan::MemoryFile file;
    file.path = std::move(path);
    file.agent = agent;
    file.scope = std::move(scope);
    file.title = platform::SharedString(std::move(title));
    file.kind = kind;
    file.memory_type = type;
    // Counted back from the present, so that an age worked out from it is two days in every run,
    // whereas a fixed date would grow older from run to run.
    file.modified = std::chrono::system_clock::now() - 48h;
    file.size = 1500;
    return file;
}

TEST(WindowPictures, Memory)
{
    using namespace memory_view::scan;
    using memory_view::parse::MemoryType;
    MemoryHarness h;
    save(*h.window, "memory-empty");
    MemoryIndex index;
    MemoryFile rules = memory_note("/home/me/.claude/CLAUDE.md", MemoryAgent::Claude, Scope::user(),
        "Global rules", MemoryKind::Instructions);
    rules.body = "Always run the tests.";
    MemoryFile memory_index = memory_note("/home/me/.claude/projects/app/memory/MEMORY.md",
        MemoryAgent::Claude, Scope::of("/home/me/work/app"), "Memory index", MemoryKind::Index);
    // Of the two links, deploy.md has a file in the index below and missing.md has none, so the
    // picture shows both cases.
    memory_index.body = "- [Deploy](deploy.md) – how we ship\n- [Missing](missing.md) – not there\n";
    MemoryFile deploy = memory_note("/home/me/.claude/projects/app/memory/deploy.md", MemoryAgent::Claude,
        Scope::of("/home/me/work/app"), "deploy", MemoryKind::Memory, MemoryType::Feedback);
    deploy.description = platform::SharedString("Ship on Tuesdays");
    deploy.body = "Use [[style]] and [[nowhere]].";
    // Nothing parses the body here, so the links are listed by hand and must repeat the names in
    // its double brackets. Neither name has a file in this index.
    deploy.links = { platform::SharedString("style"), platform::SharedString("nowhere") };
    MemoryFile summary = memory_note("/home/me/.codex/memories/memory_summary.md", MemoryAgent::Codex,
        Scope::user(), "Memory summary", MemoryKind::Summary);
    summary.body = "# User Profile\nLikes plain words.\n# Other\nx\n";
    index.files = { rules, memory_index, deploy, summary };
    // The sender is there only once the hub has called start, so this also checks that opening the
    // window started the worker.
    ASSERT_TRUE(h.indexes);
    h.indexes->send(std::make_shared<const MemoryIndex>(std::move(index)));
    h.settle();
    save(*h.window, "memory-index");
    h.click("memory-loads-here");
    save(*h.window, "memory-loads-here");
    h.click("memory-loads-file-2");
    save(*h.window, "memory-reader");
}

TEST(WindowPictures, LiveDiff)
{
    using namespace live_diff::window::testing;
    using live_diff::transcript::SessionEvent;
    IdeHarness h;
    ASSERT_TRUE(h.open());
    h.idle();
    save(*h.window, "live-diff-empty");
    std::vector<SessionEvent> events;
    events.push_back(SessionEvent::Prompt { { IDE_T0, "/repo", "main", false }, "Make the parser strict" });
    // Five edits of five files, from e0.ts at 1000 after the prompt to e4.ts at 5000, so the times
    // rise in the order the events are listed.
    for (int index = 0; index < 5; ++index)
        events.push_back(
            ide_edit("/repo/src/e" + std::to_string(index) + ".ts", 3, IDE_T0 + 1000 * (index + 1), 2));
    h.follow(std::move(events));
    h.settle_colours();
    h.run(std::chrono::seconds(3));
    h.window->draw();
    save(*h.window, "live-diff-edits");
}

TEST(WindowPictures, LiveDiffWithTheCompanion)
{
    using namespace live_diff::window::testing;
    using live_diff::transcript::SessionEvent;
    IdeHarness h;
    // An empty value takes the variable out of the environment. This stands after the harness is
    // built and before the window opens, and what was there before returns at the end of the test,
    // ahead of the harness's own clearing up.
    platform::testing::ScopedEnv companion_on { { "ORVILAN_DISABLE_COMPANION", std::nullopt } };
    ASSERT_TRUE(h.open({ 1400, 860 }));
    std::vector<SessionEvent> events;
    events.push_back(SessionEvent::Prompt { { IDE_T0, "/repo", "main", false }, "Make the parser strict" });
    events.push_back(ide_edit("/repo/src/parser.ts", 6, IDE_T0 + 1000, 2));
    h.follow(std::move(events));
    h.settle_colours();
    h.run(std::chrono::seconds(3));
    h.window->draw();
    save(*h.window, "live-diff-companion");
}

// A root that shows a body made outside it. The test keeps its own handle to the body and can tick
// it and feed it edits directly.
struct CardHost : gui::Render<CardHost> {
    explicit CardHost(gui::Entity<live_diff::card::IdeCardBody> shown)
        : body(std::move(shown))
    {
    }
    gui::Entity<live_diff::card::IdeCardBody> body;
    gui::AnyElement render(gui::Window&, gui::Context<CardHost>&) override { return gui::AnyElement(body); }
};

TEST(WindowPictures, IdeCardPlayingEdits)
{
    using namespace live_diff;
    // Each size gets an app, a body and a window of its own, so nothing carries over. The width
    // ends the file name, which gives 719 and 960.
    for (gui::Size size : { gui::Size { 719, 300 }, gui::Size { 960, 520 } }) {
        gui::test::TestApp app;
        gui::kit::init(app.app(), gui::kit::Theme {});
        auto body
            = app.app().new_entity<card::IdeCardBody>([&](auto&) { return card::IdeCardBody(app.now()); });
        auto window = app.open_window(size, [&](gui::Window&, gui::App& cx) {
            return cx.new_entity<CardHost>([&](auto&) { return CardHost(body); });
        });
        // The card is ticked with the window's size and the app's present time, and the clock
        // moves on 16 ms afterwards, so the first tick sees the starting time.
        auto tick = [&] {
            body.update(app.app(),
                [&](card::IdeCardBody& c, card::IdeCardBody::Cx& cx) { c.tick(size, app.now(), cx); });
            app.advance(std::chrono::milliseconds(16));
        };
        // The card learns its size from a tick, so one comes before the edits are handed over.
        tick();
        std::vector<card::EditNote> notes;
        // Six edits of one agent id, each adding four lines to a file of its own. Odd numbers are
        // marked as Claude Code and even ones as Codex, so both kinds take turns. The number is
        // also the time stamp, which keeps the edits in order.
        for (uint64_t seq = 1; seq <= 6; ++seq) {
            transcript::FileEdit edit;
            edit.path = "/repo/src/f" + std::to_string(seq) + ".ts";
            edit.stamp.time_ms = int64_t(seq);
            transcript::Hunk hunk { 1, 1, {} };
            for (size_t line = 0; line < 4; ++line)
                hunk.lines.push_back(
                    { transcript::LineKind::Added, "const line" + std::to_string(line) + " = 1;" });
            edit.hunks.push_back(std::move(hunk));
            notes.push_back(
                { "agent-1", "main", transcript::Shared<transcript::FileEdit>::make(std::move(edit)), seq,
                    true, seq % 2 ? card::AgentKind::ClaudeCode : card::AgentKind::Codex });
        }
        body.update(app.app(), [&](card::IdeCardBody& c, card::IdeCardBody::Cx&) { c.take(notes, true); });
        // 1000 ticks are 16 seconds of the card's time for playing the edits. Work that is still
        // waiting then runs, and ten more ticks let the card take in its results before the one
        // frame is drawn.
        for (int frame = 0; frame < 1000; ++frame)
            tick();
        app.run_until_idle();
        for (int frame = 0; frame < 10; ++frame)
            tick();
        window.draw();
        save(window, "card-ide-edits-" + std::to_string(int(size.width)));
    }
}

TEST(WindowPictures, RuntimeLog)
{
    using namespace runtime_log::testing;
    LogHarness h;
    ASSERT_TRUE(h.open());
    h.tick();
    // Entries carry the milliseconds since the store began, which no picture can hold still: the empty
    // log alone.
    save(*h.window, "runtime-log-empty");
}

TEST(WindowPictures, Inspector)
{
    using namespace inspector::testing;
    InspectorHarness h;
    h.open();
    h.hover("host-button");
    h.draw();
    // The picture is of the inspector's own window and not of the host whose button is hovered, so
    // that window must exist before it is saved.
    ASSERT_TRUE(h.inspector);
    save(*h.inspector, "inspector-hover");
}

} // namespace
} // namespace pictures
