// The memory window's heaviest frame: an index of 2,000 files of five agents over 20 projects with every
// group of the tree open, at DPR 1; each phase's CPU time as a counter. And a frame-clock tick of an
// unchanged index, which rebuilds nothing and draws nothing.
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "memory_view/window/window.hpp"
#include "platform/channel.hpp"
#include "shell/frame_clock.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace memory_view;
using window::MemoryBody;

// Remainders of `n` spread the files out. As 5 divides 20, each project belongs to one agent: file
// 23 falls in project-3 and goes to Cursor, as do files 3 and 43.
scan::MemoryIndex synthetic_index()
{
    const scan::MemoryAgent AGENTS[] = { scan::MemoryAgent::Claude, scan::MemoryAgent::Codex,
        scan::MemoryAgent::Myrd, scan::MemoryAgent::Cursor, scan::MemoryAgent::Gemini };
    scan::MemoryIndex index;
    const auto now = std::chrono::system_clock::now();
    for (size_t n = 0; n < 2000; ++n) {
        scan::MemoryFile file;
        const std::string project = "/home/me/work/project-" + std::to_string(n % 20);
        file.agent = AGENTS[n % 5];
        // Every seventh file, 286 in all, is user-wide, though its path still lies under a
        // project.
        file.scope = n % 7 == 0 ? scan::Scope::user() : scan::Scope::of(platform::SharedString(project));
        file.path = project + "/.memory/note-" + std::to_string(n) + ".md";
        file.title = platform::SharedString("A memory about step " + std::to_string(n) + " of the deploy");
        // The cast relies on the values 0 to 8 all being kinds, so a change to the enum has to be
        // matched here.
        file.kind = scan::MemoryKind(n % 9);
        // One file in three has a type, and the four types share these evenly, about 167 files
        // each; two types together give the main pane its roughly 330 cards.
        if (n % 3 == 0)
            file.memory_type = parse::MemoryType(n % 4);
        file.body = platform::SharedString("# Note\n\nAlways run the tests before a commit.\n");
        // Ages run from 2 to 501 hours, and files 500 apart, such as 0 and 500, share exactly the
        // same time because `now` is read once.
        file.modified = now - std::chrono::hours(2 + n % 500);
        file.size = 1200 + n;
        index.files.push_back(std::move(file));
    }
    return index;
}

// Stands in for the worker behind a real window. `memory_hub` calls start() through `this`, so the
// object must stay where it was built, and the two channel ends that start() fills are declared
// before the hub.
struct OpenTree {
    gui::test::TestApp app;
    std::optional<platform::Sender<scan::SharedIndex>> indexes;
    std::optional<platform::Receiver<scan::MemoryCommand>> commands;
    hub::MemoryHub memory_hub { {}, [this] { return start(); } };
    window::MemoryHandle runtime = std::make_shared<window::MemoryRuntime>();
    std::optional<gui::test::TestWindow> window;
    size_t rows = 0;

    // The hub gets a worker with no thread of its own here: the tree keeps the opposite ends of
    // both channels, so an index arrives only when the benchmark sends one.
    Result<scan::MemoryWorker> start()
    {
        auto [command_sender, command_receiver] = platform::unbounded_channel<scan::MemoryCommand>();
        auto [index_sender, index_receiver] = platform::unbounded_channel<scan::SharedIndex>();
        commands.emplace(std::move(command_receiver));
        indexes.emplace(std::move(index_sender));
        return scan::MemoryWorker(std::move(command_sender), std::move(index_receiver));
    }

    explicit OpenTree(gui::Size size)
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        app.app().set_reduced_motion(true); // groups open at once
        runtime->services.memory = &memory_hub;
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        window.emplace(app, *opened);
        window->window().set_bounds({ { 0, 0 }, size });
        window->set_exposed(true);
        app.advance(frame_clock::FRAME);
        // `indexes` is empty until the hub has called start(), so the send has to come after the
        // window is opened and has had its first frame.
        indexes->send(std::make_shared<const scan::MemoryIndex>(synthetic_index()));
        app.advance(frame_clock::FRAME);
        // Every group opened through the view's own clicks, a tick between them.
        while (open_next_group())
            app.advance(frame_clock::FRAME);
        // These draws keep the cost of the first frames out of the timed loop.
        for (int warm = 0; warm < 3; ++warm)
            window->draw();
    }

    // Clicks the first group that is not fully open and returns false once there is none. It stops
    // after one click because the click may change the rows. Reduced motion matters: a group still
    // part way open at the next call would be clicked again. The last call clicks nothing, so
    // `rows` ends as the count for the fully open tree.
    bool open_next_group()
    {
        bool clicked = false;
        (void)runtime->body->update(app.app(), [&](MemoryBody& body, gui::Context<MemoryBody>& cx) {
            rows = body.rows().size();
            for (size_t row = 0; row < rows && !clicked; ++row) {
                const auto* group = std::get_if<window::Row::Group>(&body.rows()[row].kind);
                if (group && group->progress < 1) {
                    body.row_click(row, cx);
                    clicked = true;
                }
            }
        });
        return clicked;
    }
};

/// The third argument picks the main pane: 0 About you (every user and feedback card, about 330), 1 the
/// reader on one file.
void open_tree_frame(benchmark::State& state)
{
    OpenTree tree({ float(state.range(0)), float(state.range(1)) });
    if (state.range(2) == 1) {
        (void)tree.runtime->body->update(tree.app.app(), [&](MemoryBody& body, gui::Context<MemoryBody>& cx) {
            // File 42 is one of the user-wide ones (42 = 6 * 7) and belongs to Myrd.
            const scan::MemoryFile& file = body.index()->files[42];
            body.set_view(window::View { window::View::File { file.path, file.agent } }, cx.now());
        });
        // Time for the change of view to settle, so that the loop measures a steady frame.
        tree.app.advance(std::chrono::seconds(1));
        for (int warm = 0; warm < 3; ++warm)
            tree.window->draw();
    }
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        // Draws directly, since a clock tick with nothing changed would draw no frame to measure.
        tree.window->draw();
    }
    phases.report(state);
    state.counters["rows"] = double(tree.rows);
}
BENCHMARK(open_tree_frame)
    ->Args({ 1280, 720, 0 })
    ->Args({ 1600, 1400, 0 })
    ->Args({ 1280, 720, 1 })
    ->Args({ 1600, 1400, 1 })
    ->Unit(benchmark::kMillisecond);

void unchanged_index_tick(benchmark::State& state)
{
    OpenTree tree({ 1280, 720 });
    uint64_t drawn = 0;
    for (auto _ : state) {
        // Taking the difference around each tick leaves out the frames drawn while the tree was
        // set up. The counter is the sum over all iterations, and 0 is the expected value.
        uint64_t before = tree.window->frames_drawn();
        tree.app.advance(frame_clock::FRAME);
        drawn += tree.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn);
}
BENCHMARK(unchanged_index_tick)->Unit(benchmark::kMicrosecond);

} // namespace
