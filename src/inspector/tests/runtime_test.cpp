/*
 * Drives the inspector's runtime through a test app with a host window and an inspector window.
 * Opening starts picking; pointer moves set the hover target as frames are drawn; a click locks
 * it, and copying writes the locked or hovered target to the clipboard. The tests share no state,
 * since each builds its own harness, but within a test the order counts: input takes effect on the
 * next draw, and window work may need the app's clock to advance. The lifecycle tests cover how a
 * detached window is opened, moved, saved and closed for its host.
 */
#include "inspector/tests/inspector_harness.hpp"

#include "inspector/build_folders.hpp"
#include "inspector/target_text.hpp"

#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

namespace inspector {
namespace {

using testing::InspectorHarness;

TEST(InspectorSource, PathsAreNamedFromTheRepository)
{
    struct Case {
        std::string path, expected;
    };
    // A header of ours as compilers name it, whether the build folder is in the tree or beside it.
    namespace fs = std::filesystem;
    // Real paths are used instead of fixed strings, so the relative cases follow the build folder
    // of whoever runs the test.
    const fs::path harness = platform::testing::source_dir() / "src/inspector/tests/inspector_harness.hpp";
    const fs::path build = build_folders::build_root();
    const std::string named = "orvilan-desktop/src/inspector/tests/inspector_harness.hpp";
    // Paths inside the repository start at its folder name, with either kind of slash and in the
    // letter case they were written with. A path starting at src gets the folder name put in
    // front. Anything else is cut to its last part under external/, so stl_vector.h keeps its
    // name, and "/" has no last part and becomes unknown-source. The last case checks what the
    // compiler really passes for this source.
    const Case cases[] = {
        { harness.string(), named },
        { fs::relative(harness, build).string(), named },
        // A batch of sources: its file in the build folder, our source included relative to it.
        { (build / "unity" / fs::relative(harness, build / "unity")).string(), named },
        { "C:\\Users\\me\\Orvilan-Desktop\\src\\app\\main.rs", "Orvilan-Desktop/src/app/main.rs" },
        { "src/app/mod", "orvilan-desktop/src/app/mod" },
        { "/usr/include/c++/12/bits/stl_vector.h", "external/stl_vector.h" },
        { "/", "external/unknown-source" },
        { std::source_location::current().file_name(),
            "orvilan-desktop/src/inspector/tests/runtime_test.cpp" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(relative_source_path(c.path), c.expected) << c.path;
}

TEST(InspectorSource, TheKitsRootAndToastsAreNeverPicked)
{
    // Each id has the same element name and position, so the answers below can differ by source
    // path alone. Both slash styles must be recognised.
    auto id = [](std::string file) { return gui::InspectorElementId { "root", std::move(file), 1, 1, 0 }; };
    EXPECT_FALSE(pickable(id("../gui/kit/root.cpp")));
    EXPECT_FALSE(pickable(id("C:\\src\\gui\\kit\\notification.cpp")));
    EXPECT_TRUE(pickable(id("../gui/kit/popover.cpp")));
    EXPECT_TRUE(pickable(id("../src/app/desktop_render.cpp")));
}

TEST(InspectorRuntime, InstallingTwiceKeepsTheFirst)
{
    gui::test::TestApp app;
    RuntimeHandle first = ensure_installed(app.app(), "MEMORY");
    // The second call returns the existing handle and ignores its own mode, so state held through
    // the first handle stays valid.
    RuntimeHandle second = ensure_installed(app.app(), "GIT");
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->mode, "MEMORY");
}

TEST(InspectorRuntime, PicksByPointerLocksOnTheClickAndCopiesTheLockedTarget)
{
    InspectorHarness h;
    auto outcome = h.open();
    ASSERT_FALSE(outcome.error) << open_error_text(*outcome.error);
    EXPECT_TRUE(outcome.opened);
    EXPECT_TRUE(h.runtime->active && h.runtime->picking);
    // The host window has to be the one being inspected, or hovering its elements would yield no
    // targets.
    EXPECT_TRUE(targets(*h.runtime, h.host_window().id()));

    h.hover("host-button");
    ASSERT_TRUE(h.runtime->hover);
    auto* ui = std::get_if<UiTarget>(&*h.runtime->hover);
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->element_id, "host-button");
    EXPECT_EQ(ui->global_id, "root.host-button");
    ASSERT_TRUE(ui->source);
    EXPECT_EQ(ui->source->path, "orvilan-desktop/src/inspector/tests/inspector_harness.hpp");
    ASSERT_TRUE(ui->bounds);
    // The target's bounds are compared with those of the drawn element, so they have to be in the
    // same window coordinates.
    gui::Bounds drawn = h.host->find("host-button")->bounds();
    EXPECT_EQ(
        *ui->bounds, (BoundsData { drawn.origin.x, drawn.origin.y, drawn.size.width, drawn.size.height }));

    // Copying while picking takes the hover target.
    copy_current(h.runtime, h.app.app());
    EXPECT_EQ(h.clipboard_text(), copy_markdown("BRAIN", *h.runtime->hover));
    // One clipboard entry carries both forms: the Markdown as its text and the JSON as its
    // metadata, built from the same target.
    auto item = h.app.app().read_from_clipboard();
    EXPECT_EQ(item->entries.front().metadata_json, copy_metadata("BRAIN", *h.runtime->hover));
    // The deadline uses the app's own clock, which moves when the test advances it, so an exact
    // comparison holds.
    EXPECT_EQ(h.runtime->copied_until, h.app.now() + std::chrono::seconds(2));

    // The click: the press is the pick's, the next frame locks what was under it.
    gui::Point at = h.center_of("host-button");
    h.host->mouse_down(at);
    h.host->mouse_up(at);
    h.draw();
    EXPECT_FALSE(h.runtime->picking);
    EXPECT_TRUE(h.runtime->just_locked);
    ASSERT_TRUE(h.runtime->locked);
    EXPECT_EQ(std::get<UiTarget>(*h.runtime->locked).element_id, "host-button");
    // Moves on to another element, so a lock that still followed the pointer would be caught.
    h.host->mouse_move(h.center_of("activity-inspector"));
    h.draw();
    EXPECT_EQ(std::get<UiTarget>(*h.runtime->locked).element_id, "host-button") << "locked stays";

    // The mode is read when copying, not when locking. The pointer now rests on
    // activity-inspector, yet the text names host-button, so the locked target is the one copied.
    set_mode(*h.runtime, "CHAT");
    copy_current(h.runtime, h.app.app());
    EXPECT_NE(h.clipboard_text().find("- Mode: CHAT\n- Element ID: `host-button`"), std::string::npos);
}

TEST(InspectorRuntime, APickClickWithoutTargetCopiesOnceTheLockComes)
{
    InspectorHarness h;
    h.open(InspectorHost::Git);
    // A known text on the clipboard shows below that nothing was copied too early.
    h.app.app().write_to_clipboard(gui::ClipboardItem::text("before"));
    gui::Point at = h.center_of("host-button");
    h.host->mouse_move(at);
    // The press before any frame saw the pointer: nothing hovered yet.
    h.runtime->hover.reset();
    h.host->mouse_down(at);
    // The click is taken although there is no target yet. It leaves a pending copy, which the next
    // frame carries out once it has found and locked the element.
    EXPECT_TRUE(pick_click(h.runtime, h.host_window(), "git-inspect", true, h.host_focus, h.app.app()));
    EXPECT_TRUE(h.runtime->copy_pending);
    EXPECT_EQ(h.clipboard_text(), "before");
    h.draw();
    EXPECT_FALSE(h.runtime->copy_pending);
    EXPECT_NE(h.clipboard_text().find("`root.host-button`"), std::string::npos);
    // Replaces the copied text, so a second copy in the frames that follow would show. The refresh
    // forces a redraw that could repeat it.
    h.app.app().write_to_clipboard(gui::ClipboardItem::text("after"));
    h.draw();
    h.host->window().refresh();
    h.draw();
    EXPECT_EQ(h.clipboard_text(), "after") << "copied once";
}

TEST(InspectorRuntime, ClickingTheOwnInspectorButtonRestartsPicking)
{
    InspectorHarness h;
    h.open();
    // Remembered so that a restart can be told from closing and opening a new window.
    gui::WindowId window = *h.runtime->detached_window;
    gui::Point at = h.center_of("activity-inspector");
    h.host->mouse_move(at);
    h.draw();
    h.host->mouse_down(at);
    // The id passed is that of the element under the pointer. A pick on the button that started
    // the inspection begins again instead of locking the button itself.
    EXPECT_TRUE(
        pick_click(h.runtime, h.host_window(), "activity-inspector", false, h.host_focus, h.app.app()));
    h.draw();
    EXPECT_TRUE(h.runtime->picking) << "restarted";
    EXPECT_EQ(h.runtime->detached_window, window) << "in the same inspector window";
    EXPECT_TRUE(gui::is_inspector_picking(h.host_window()));
}

TEST(InspectorRuntime, BrainStagesAnswerWithTheirPicksThenTheSnapshotThenThemselves)
{
    InspectorHarness h;
    h.open();
    h.hover("brain-stage");
    EXPECT_EQ(std::get<UiTarget>(*h.runtime->hover).element_id, "brain-stage") << "nothing registered";

    // The geometry takes the bounds of the drawn stage and holds one neuron, index 9. Hovering
    // brain-stage lands on it, while the element "inner" lies away from it and gets the canvas
    // target.
    auto geometry = std::make_shared<BrainPickGeometry>();
    gui::Bounds stage = h.host->find("brain-stage")->bounds();
    geometry->bounds = { stage.origin.x, stage.origin.y, stage.size.width, stage.size.height };
    geometry->neurons.push_back({ 9, { 150, 100 }, { 0, 0, 0 }, 1, 1.8f });
    publish_brain_snapshot(*h.runtime, BrainPickSnapshot { geometry, {} });
    ASSERT_TRUE(h.runtime->brain_snapshot);
    h.hover("brain-stage");
    ASSERT_TRUE(std::holds_alternative<NeuronTarget>(*h.runtime->hover));
    EXPECT_EQ(std::get<NeuronTarget>(*h.runtime->hover).index, 9u);
    h.hover("inner");
    EXPECT_TRUE(std::holds_alternative<BrainCanvasTarget>(*h.runtime->hover))
        << "inside the canvas: the snapshot";

    // This pick answers the same axon for each point, so an axon in the hover target proves that
    // the registered pick was asked before the snapshot.
    register_canvas(*h.runtime, h.host_window().id(), [](gui::Point) -> std::optional<InspectTarget> {
        return AxonTarget { 4, 1, 2, { 0, 0 }, 1, {}, { { "Region", "Frontal" } } };
    });
    h.hover("brain-stage");
    EXPECT_TRUE(std::holds_alternative<AxonTarget>(*h.runtime->hover)) << "the registered pick first";
    h.hover("inner");
    EXPECT_TRUE(std::holds_alternative<AxonTarget>(*h.runtime->hover))
        << "also for a layer inside the canvas";
    // Registering again for the same window replaces the earlier pick. An empty answer means
    // "nothing here", and the snapshot is asked next, which finds neuron 9 again.
    register_canvas(
        *h.runtime, h.host_window().id(), [](gui::Point) { return std::optional<InspectTarget>(); });
    h.hover("brain-stage");
    EXPECT_TRUE(std::holds_alternative<NeuronTarget>(*h.runtime->hover)) << "replaced; none falls back";
    unregister_canvas(*h.runtime, h.host_window().id());
    // A second removal for the same window must be accepted, as there is nothing left to remove.
    unregister_canvas(*h.runtime, h.host_window().id());

    // Closing drops the snapshot, and a publish after that is ignored, so a stage that keeps
    // publishing does not hold geometry alive when nobody inspects.
    close(h.runtime, h.host_window(), h.app.app());
    EXPECT_FALSE(h.runtime->brain_snapshot);
    publish_brain_snapshot(*h.runtime, BrainPickSnapshot { geometry, {} });
    EXPECT_FALSE(h.runtime->brain_snapshot) << "kept only while inspecting";
}

TEST(InspectorRuntime, AStillPointerDrawsNothingWhileAMoveIsFollowed)
{
    InspectorHarness h;
    h.open();
    // A canvas that answers by position: a move within the one element changes the pick.
    register_canvas(*h.runtime, h.host_window().id(), [](gui::Point at) -> std::optional<InspectTarget> {
        // The index encodes the pointer's x with its fraction dropped, so a move shows in the
        // picked target although the element under the pointer stays the same.
        return NeuronTarget { .index = uint64_t(at.x) };
    });
    auto picked = [&] {
        const auto* neuron = h.runtime->hover ? std::get_if<NeuronTarget>(&*h.runtime->hover) : nullptr;
        return neuron ? std::optional<uint64_t>(neuron->index) : std::nullopt;
    };
    // Lets 200 ms pass for frames that are still due, then demands that two further seconds draw
    // none in either window. It returns the inspector's frame count, so the next step can prove
    // that it rose.
    auto still = [&](std::string_view after) {
        h.app.advance(std::chrono::milliseconds(200));
        const uint64_t host = h.host->frames_drawn(), inspector = h.inspector->frames_drawn();
        h.app.advance(std::chrono::seconds(2));
        EXPECT_EQ(h.host->frames_drawn(), host) << "the pick window, still after " << after;
        EXPECT_EQ(h.inspector->frames_drawn(), inspector) << "the inspector window, still after " << after;
        return inspector;
    };

    h.hover("brain-stage");
    ASSERT_TRUE(picked());
    const uint64_t first = *picked();
    uint64_t inspector = still("the first pick");

    gui::Point at = h.center_of("brain-stage");
    // 40 pixels stays within the canvas, so the hovered element does not change and the new target
    // has to come from asking the pick again.
    h.host->mouse_move({ at.x + 40, at.y });
    h.app.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(picked());
    EXPECT_NE(*picked(), first) << "a move within the canvas is followed";
    EXPECT_GT(h.inspector->frames_drawn(), inspector) << "and shown";
    inspector = still("a move");

    copy_current(h.runtime, h.app.app());
    h.host->window().refresh();
    // Three seconds outlast the two seconds of the copied mark, so the frames that show it and
    // take it away both fall inside this step.
    h.app.advance(std::chrono::seconds(3));
    EXPECT_GT(h.inspector->frames_drawn(), inspector) << "COPIED shows and goes";
    EXPECT_FALSE(h.runtime->copied_until && h.app.now() < *h.runtime->copied_until);
    still("a copy");
}

TEST(InspectorLifecycle, HostsOpenTheirKindOfWindowAndASecondHostReplacesTheFirst)
{
    InspectorHarness h;
    h.open(InspectorHost::Main);
    gui::Window* first = h.app.app().window(*h.runtime->detached_window);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->options().kind, gui::WindowKind::Normal);
    EXPECT_FALSE(first->options().focus) << "picking goes on in the host";
    gui::WindowId first_id = first->id();

    // Opening again for the same host reports that no window was opened and keeps the id.
    auto again = h.open(InspectorHost::Main);
    EXPECT_FALSE(again.opened);
    EXPECT_EQ(h.runtime->detached_window, first_id) << "same host: restart in place";

    // Another host needs its own kind of window and its own saved place, so the first window is
    // closed, which writes its file, and a new one is made.
    auto plan = h.open(InspectorHost::Plan);
    EXPECT_TRUE(plan.opened);
    ASSERT_TRUE(h.runtime->detached_window);
    EXPECT_NE(*h.runtime->detached_window, first_id);
    EXPECT_EQ(h.app.app().window(*h.runtime->detached_window)->options().kind, gui::WindowKind::Floating);
    EXPECT_TRUE(std::filesystem::exists(h.data_root() / "inspector-window.json"))
        << "the main host's window saved its place as it closed";
}

TEST(InspectorLifecycle, ClosingFromTheInspectorHandsFocusBack)
{
    InspectorHarness h;
    h.open();
    gui::Window& inspector = h.inspector->window();
    // The close comes from the inspector's own window, as with its title bar. It has to end the
    // inspection, save the place and return focus to the host, not just remove the window.
    EXPECT_TRUE(inspector.request_close(h.app.app()));
    EXPECT_FALSE(h.runtime->active);
    EXPECT_FALSE(h.runtime->detached_window);
    EXPECT_FALSE(gui::inspector_on(h.host_window()));
    EXPECT_TRUE(h.host_focus.is_focused(h.host_window()));
    EXPECT_TRUE(std::filesystem::exists(h.data_root() / "inspector-window.json"));
}

TEST(InspectorLifecycle, MovingToADisplayCentresItThereAndADisplayThatWentFallsBackToItsOwn)
{
    InspectorHarness h;
    h.open();
    struct Case {
        const char* name;
        std::optional<gui::DisplayId> target;
        gui::Bounds expected;
    };
    // The cases share one window and depend on their order: the second expects the window to be on
    // the right display already, where the first put it. Centres come from the work areas: on the
    // right 1920 + (1280 - 460) / 2 = 2330 and (1024 - 720) / 2 = 152, on the left (1920 - 460) /
    // 2 = 730 and (1040 - 720) / 2 = 160.
    const Case cases[] = {
        { "the right display", testing::RIGHT_DISPLAY.id, { { 2330, 152 }, { 460, 720 } } },
        { "one no longer connected: centred on the display it is on", gui::DisplayId { 999 },
            { { 2330, 152 }, { 460, 720 } } },
        { "the left display, whose work area ends above its dock", testing::LEFT_DISPLAY.id,
            { { 730, 160 }, { 460, 720 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::WindowId before = *h.runtime->detached_window;
        gui::Window& present = *h.app.app().window(before);
        ASSERT_TRUE(replace_detached_window(
            h.runtime, h.app.app(), panel_geometry(present, h.app.app()), c.target, PinChange::Keep));
        // Gives the app a turn to carry out the move before the window is looked up again by its
        // id.
        h.app.advance(std::chrono::milliseconds(1));
        ASSERT_EQ(h.runtime->detached_window, before) << "the window moved is the same window";
        gui::Window* moved = h.app.app().window(before);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->bounds(), c.expected);
        EXPECT_EQ(moved->options().kind, gui::WindowKind::Normal) << "the pin is kept";
        EXPECT_TRUE(h.runtime->detached_focus->is_focused(*moved));
        // A new store reads the file from disk, so the check does not rest on anything the runtime
        // holds in memory.
        auto saved = InspectorConfigStore(h.data_root() / "inspector-window.json").load();
        ASSERT_TRUE(saved && *saved);
        EXPECT_EQ((*saved)->x, c.expected.origin.x) << "written once it moved";
    }
}

TEST(InspectorLifecycle, TheWindowKeepsItsPlaceAsItMovesInItsHostsOwnFile)
{
    InspectorHarness h;
    h.open(InspectorHost::Git);
    const std::filesystem::path git = h.data_root() / "inspector-git-window.json";
    // Two moves in a row show that each one is written, not just the first, and no time is
    // advanced between moving and reading.
    for (gui::Bounds moved :
        { gui::Bounds { { 300, 120 }, { 500, 640 } }, gui::Bounds { { 340, 160 }, { 480, 600 } } }) {
        h.inspector->window().set_bounds(moved);
        auto saved = InspectorConfigStore(git).load();
        ASSERT_TRUE(saved && *saved) << "written while the window stays open";
        EXPECT_EQ(
            (gui::Bounds { { (*saved)->x, (*saved)->y }, { (*saved)->width, (*saved)->height } }), moved);
    }
    EXPECT_TRUE(h.runtime->active);
    EXPECT_FALSE(std::filesystem::exists(h.data_root() / "inspector-window.json"))
        << "the main window's own place";
}

TEST(InspectorLifecycle, TheMainWindowClosingSavesAndClosesTheInspectorWindowAndForgetsThePick)
{
    InspectorHarness h;
    h.open(InspectorHost::Git);
    // Read before closing, because the runtime forgets the window id at once.
    gui::WindowId window = *h.runtime->detached_window;
    window_host::close_from_main(*h.runtime, h.app.app());
    EXPECT_FALSE(h.runtime->active);
    EXPECT_FALSE(h.runtime->detached_window);
    EXPECT_FALSE(h.runtime->detached_focus);
    EXPECT_FALSE(h.runtime->pick_window);
    EXPECT_FALSE(h.runtime->main_focus);
    EXPECT_TRUE(std::filesystem::exists(h.data_root() / "inspector-git-window.json"));
    // The runtime's state is already cleared above; the window itself is looked for after the app
    // has had a turn.
    h.app.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(h.app.app().window(window));
    // The git host starts pinned. Pins and host are kept, while the focus handles and window ids,
    // which belong to windows that are going away, are not.
    EXPECT_TRUE(h.runtime->pinned[size_t(InspectorHost::Git)]) << "the pins and the host stay";
    EXPECT_EQ(h.runtime->host, InspectorHost::Git);
}

} // namespace
} // namespace inspector
