/*
 * Runs hosted windows in a test app with simulated displays: opening, saving and refitting a
 * place, closing from either side, neighbours, the inspector hook, and a run without a main
 * window. A kind describes a window, a record holds its state, and the host calls back into the
 * record, which counts some of those calls. HostScene joins the app, a temp folder and one record;
 * AloneScene adds records made for a standalone run. Tests that reopen a record close it first and
 * let the app go idle in between.
 */
#include "window_host/host.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/scene.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace window_host {
namespace {

using namespace std::chrono_literals;

// The displays share the edge at x = 1920 and differ in size, so a window's x tells which one it
// is on and a centred window gets different bounds on each.
const gui::DisplayInfo LEFT = gui::test::test_display("left", { { 0, 0 }, { 1920, 1080 } });
const gui::DisplayInfo RIGHT = gui::test::test_display("right", { { 1920, 0 }, { 1600, 900 } });

// Declared ahead of its definition because PlainRecord's constructor names the kind while the
// kind's functions name PlainRecord.
extern const Kind PLAIN;

/// A window whose view is one focusable box; it counts the steps the host asks of it.
struct PlainRecord : Record {
    explicit PlainRecord(std::optional<std::filesystem::path> root)
        : Record(PLAIN, std::move(root))
    {
    }
    Result<void> prepare(gui::App&) override
    {
        // Failing here stops the open before there is a window, and the caller gets this error.
        if (refuse)
            return Error("no model");
        return {};
    }
    static gui::Entity<gui::kit::Root> body(Record& record, gui::Window& window, gui::App& app)
    {
        gui::FocusHandle held = *record.focus;
        // The build function outlives this call, so it captures its own copy of the focus handle
        // and a weak link to the record, which keeps the view from holding its record alive.
        auto view = app.new_entity<gui::test::SceneView>([&](auto&) {
            gui::test::SceneView scene;
            scene.build = [held, self = record.weak_from_this()](gui::Window&, gui::App&) {
                return gui::AnyElement(
                    gui::div()
                        .id("plain")
                        .size_full()
                        .track_focus(held)
                        .capture_any_mouse_up(pick_release(self, "plain-inspect"))
                        .on_any_mouse_up([self](const gui::MouseUpEvent&, gui::Window&, gui::App&) {
                            // The capture handler above sees a release first, so one the inspector
                            // takes is not counted here. Once the record is gone, lock() gives
                            // null, the cast keeps it null and nothing is counted.
                            if (auto plain = std::static_pointer_cast<PlainRecord>(self.lock()))
                                ++plain->releases;
                        }));
            };
            return scene;
        });
        return gui::kit::Root::wrap(view, window, app);
    }
    void closing(gui::Window&, gui::App&) override { ++closings; }
    void forget() override { ++forgotten; }
    bool refuse = false;
    /// The pointer releases that reached the view.
    int releases = 0;
    int closings = 0;
    int forgotten = 0;
};

// The least size comes back as the window's minimum size, and the inspector mode as the text
// handed to the start hook. `data_root` becomes the record's folder, where its place file is kept.
const Kind PLAIN {
    .key = "plain",
    .place = { .file = "plain-window.json", .least_size = { 640, 480 } },
    .title = "ORVILAN Plain",
    .inspector_mode = "PLAIN",
    .make_record = [](const Services& services) -> RecordHandle {
        return std::make_shared<PlainRecord>(services.data_root);
    },
    .body = &PlainRecord::body,
};

// Member order matters: the record takes the folder's path, so the folder is declared first. On
// the way out the record goes first and the app last.
struct HostScene {
    gui::test::TestApp app;
    platform::TempFolder folder;
    std::shared_ptr<PlainRecord> record = std::make_shared<PlainRecord>(folder.path());

    HostScene()
    {
        app.set_displays({ LEFT, RIGHT }, LEFT.id);
        gui::kit::init(app.app(), gui::kit::Theme {});
    }
    // `preferred` decides the place only when no saved one can be used. The returned reference is
    // good until the window is removed.
    gui::Window& open(std::optional<gui::DisplayId> preferred = std::nullopt)
    {
        auto opened = open_detached_window(record, app.app(), preferred);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        return *app.app().window(*opened);
    }
    // Reads the place back from the folder, so a test sees what was written and not what the
    // record remembers.
    std::optional<LiveDiffWindowConfig> saved() const
    {
        return load_place(folder.path(), PLAIN.place.file, PLAIN.place.limits);
    }
};

TEST(HostedWindow, OpensKeepsItsPlaceAndClosesFromEitherSide)
{
    HostScene h;
    gui::Window& window = h.open(RIGHT.id);
    EXPECT_TRUE(h.record->open);
    EXPECT_EQ(h.record->window, window.id());
    EXPECT_EQ(window.options().title, "ORVILAN Plain");
    EXPECT_EQ(window.options().min_size, (gui::Size { 640, 480 }));
    // With nothing saved, 1280 x 720 goes in the middle of the right display: x = 1920 + (1600 -
    // 1280) / 2 = 2080, y = (900 - 720) / 2 = 90.
    EXPECT_EQ(window.bounds(), (gui::Bounds { { 2080, 90 }, { 1280, 720 } }))
        << "centred on the asking display";

    // Every distinct place is written as it moves; the user's close writes it once more.
    window.set_bounds({ { 2000, 100 }, { 900, 700 } });
    h.app.advance(1ms);
    EXPECT_EQ(h.saved()->x, 2000);
    // No time is advanced between this move and the close, so the 2100 checked below must be
    // written by the time the close returns.
    window.set_bounds({ { 2100, 150 }, { 800, 600 } });
    EXPECT_TRUE(window.request_close(h.app.app()));
    EXPECT_FALSE(h.record->open);
    EXPECT_FALSE(h.record->window);
    EXPECT_EQ((std::pair { h.record->closings, h.record->forgotten }), (std::pair { 1, 1 }));
    EXPECT_EQ(h.saved()->x, 2100);
    h.app.run_until_idle();

    // From a main window on the left display it comes back where it was; the main window closes it.
    gui::Window& again = h.open(LEFT.id);
    EXPECT_EQ(again.bounds(), (gui::Bounds { { 2100, 150 }, { 800, 600 } }));
    // Taken while the window lives: the reference is dead once the window is removed, but the id
    // can still be looked up and then finds nothing.
    gui::WindowId id = again.id();
    again.set_bounds({ { 300, 200 }, { 700, 500 } });
    close_from_main(*h.record, h.app.app());
    EXPECT_FALSE(h.record->open);
    EXPECT_EQ(h.saved()->x, 300) << "saved without the window's own close handler";
    h.app.run_until_idle();
    EXPECT_FALSE(h.app.app().window(id));
    focus_detached_window(*h.record, h.app.app()); // a record of a closed window: nothing
    close_from_main(*h.record, h.app.app());
}

TEST(HostedWindow, ReopensFittedOntoTheDisplayLeftWhenItsOwnIsGone)
{
    HostScene h;
    gui::Window& window = h.open(RIGHT.id);
    window.set_bounds({ { 3000, 400 }, { 800, 600 } });
    h.app.advance(1ms);
    close_from_main(*h.record, h.app.app());
    h.app.run_until_idle();

    // The right display shrinks to a narrower one: the saved place half leaves it and is pulled back.
    gui::DisplayInfo narrow = gui::test::test_display("right", { { 1920, 0 }, { 1280, 720 } });
    h.app.set_displays({ LEFT, narrow }, LEFT.id);
    gui::Window& fitted = h.open(LEFT.id);
    // The narrow display ends at x = 3200 and y = 720, and the window keeps its 800 x 600: 3200 -
    // 800 = 2400 and 720 - 600 = 120.
    EXPECT_EQ(fitted.bounds(), (gui::Bounds { { 2400, 120 }, { 800, 600 } }));
    close_from_main(*h.record, h.app.app());
    h.app.run_until_idle();

    // Then it is unplugged: the place lies on no display, so the window opens on the asking one.
    h.app.set_displays({ LEFT }, LEFT.id);
    // The last place, at x = 2400, lies past the left display's 1920, so the default is used:
    // (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 = 180.
    EXPECT_EQ(h.open(LEFT.id).bounds(), (gui::Bounds { { 320, 180 }, { 1280, 720 } }));
}

TEST(HostedWindow, AShowFromAnotherWindowOpensOnItsDisplayOnce)
{
    HostScene h;
    auto caller = gui::test::open_scene(
        h.app, { 800, 600 }, [](gui::Window&, gui::App&) { return gui::AnyElement(gui::div().size_full()); });
    caller.window().set_bounds({ { 2000, 100 }, { 800, 600 } });
    ASSERT_TRUE(show_on(h.record, h.app.app(), display_of(caller.window(), h.app.app()), true));
    EXPECT_TRUE(h.record->standalone) << "part of the caller's run";
    gui::Window& shown = *h.app.app().window(*h.record->window);
    EXPECT_EQ(shown.display(h.app.app())->id, RIGHT.id);
    size_t windows = h.app.app().windows().size();
    ASSERT_TRUE(show_on(h.record, h.app.app(), display_of(caller.window(), h.app.app()), true));
    EXPECT_EQ(h.app.app().windows().size(), windows) << "the open window is only brought forward";
    ASSERT_TRUE(shown.focused(h.app.app()));
    EXPECT_TRUE(*shown.focused(h.app.app()) == *h.record->focus);
}

TEST(HostedWindow, AWindowThatCannotOpenLeavesItsRecordClosed)
{
    HostScene h;
    h.record->refuse = true;
    auto opened = open_detached_window(h.record, h.app.app(), std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "no model");
    EXPECT_FALSE(h.record->open);
    EXPECT_TRUE(h.app.app().windows().empty());
}

TEST(HostedWindow, ANeighbourOpensAsPartOfItsOpenersRunAndFollowsItsRecord)
{
    HostScene h;
    // Only "plain" has a record here. Another key gives null, which comes out as an error from
    // show() and not when the neighbour is made.
    Services services { .neighbour
        = [&h](std::string_view key) -> RecordHandle { return key == "plain" ? h.record : nullptr; } };
    auto owner = std::make_shared<PlainRecord>(std::nullopt);
    owner->standalone = true;
    EXPECT_FALSE(neighbour({}, "plain", owner)) << "a run without neighbours offers none";
    Neighbour plain = *neighbour(services, "plain", owner);
    EXPECT_FALSE(plain.is_open());
    EXPECT_FALSE(plain.window());

    ASSERT_TRUE(plain.show(h.app.app(), RIGHT.id));
    EXPECT_TRUE(h.record->standalone) << "part of the opener's run";
    EXPECT_TRUE(plain.is_open());
    ASSERT_EQ(plain.window(), h.record->window);
    EXPECT_EQ(h.app.app().window(*h.record->window)->display(h.app.app())->id, RIGHT.id);

    Result<void> missing = neighbour(services, "git", owner)->show(h.app.app(), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "the git window is not available yet");

    close_from_main(*h.record, h.app.app());
    EXPECT_FALSE(plain.window()) << "closed: no window to link to";
    // This drops the last strong reference, so the neighbour must hold its opener weakly. show()
    // then still reports success, having opened nothing.
    owner.reset();
    EXPECT_TRUE(plain.show(h.app.app(), std::nullopt));
    EXPECT_FALSE(h.record->open) << "its opener is gone: nothing opens";
}

// The view and its record refer to each other, so the record is only named here and the view's
// constructor is defined once both are complete.
struct CarriedRecord;

/// A view made from its record, as a kind's body makes it.
struct CarriedView : gui::Render<CarriedView> {
    CarriedView(const std::shared_ptr<CarriedRecord>& record, gui::Window&, gui::Context<CarriedView>&);
    gui::AnyElement render(gui::Window&, gui::Context<CarriedView>&) override
    {
        return gui::AnyElement(gui::div().id("carried").size_full().track_focus(focus));
    }
    // Nothing in these tests calls it: the host does as it makes the view, and the test expects
    // exactly one call.
    void start_refresh(gui::Context<CarriedView>&) { ++refreshes; }
    gui::FocusHandle focus;
    bool standalone = false;
    int refreshes = 0;
};

extern const Kind CARRIED;

struct CarriedRecord : Record {
    CarriedRecord()
        : Record(CARRIED)
    {
    }
    gui::WeakEntity<CarriedView> view;
};

// Both values are copied once, so the record needs its focus handle and its `standalone` flag
// before the body runs; a later change to the flag does not reach the view.
CarriedView::CarriedView(
    const std::shared_ptr<CarriedRecord>& record, gui::Window&, gui::Context<CarriedView>&)
    : focus(*record->focus)
    , standalone(record->standalone)
{
}

// Names no place file and no make_record: the test builds the record itself and opens it at an
// explicit placement. `keys_at_once` sends the keyboard focus to the view as the window opens.
const Kind CARRIED {
    .key = "carried",
    .title = "ORVILAN Carried",
    .keys_at_once = true,
    .body = body<CarriedRecord, CarriedView>,
};

TEST(HostedWindow, AKindsBodyIsMadeFromItsRecordAndKeptThere)
{
    HostScene h;
    auto record = std::make_shared<CarriedRecord>();
    record->standalone = true;
    auto opened = open_detached_window_at(record, h.app.app(), { { { 0, 0 }, { 800, 600 } }, LEFT.id });
    ASSERT_TRUE(opened) << opened.error().text();
    gui::Window& window = *h.app.app().window(*opened);
    auto view = record->view.upgrade();
    ASSERT_TRUE(view) << "the record keeps the view it carries";
    EXPECT_TRUE(view->read(h.app.app()).focus == *record->focus);
    EXPECT_TRUE(view->read(h.app.app()).standalone);
    EXPECT_EQ(view->read(h.app.app()).refreshes, 1);
    ASSERT_TRUE(window.focused(h.app.app())) << "the keys go to it as it opens";
    EXPECT_TRUE(*window.focused(h.app.app()) == *record->focus);
    close_from_main(*record, h.app.app());
}

// Shared by the test and its hooks. The hooks live in the app, which is destroyed after the test's
// own pointer, so each of them holds a share.
struct InspectorCalls {
    std::vector<std::string> calls;
    // True from a start that worked until the next release; through `targets` it tells the host
    // whether a press starts or ends an inspection.
    bool picking = false;
    std::optional<std::string> failure;
};

TEST(HostedWindow, TheInspectorIsReachedThroughItsHook)
{
    HostScene h;
    gui::Window& window = h.open();
    EXPECT_FALSE(inspect_button("plain-inspect", window, h.app.app())) << "no inspector, no toggle";
    EXPECT_EQ(toggle_inspector(*h.record, window, h.app.app()), std::nullopt);

    auto calls = std::make_shared<InspectorCalls>();
    install_inspector(h.app.app(),
        { .targets = [calls](const gui::Window&, gui::App&) { return calls->picking; },
            .start = [calls](gui::Window&, gui::FocusHandle, std::string_view mode,
                         gui::App&) -> std::optional<std::string> {
                calls->calls.push_back("start " + std::string(mode));
                // A failed start leaves this false, so the next press tries to start again instead
                // of releasing.
                calls->picking = !calls->failure;
                return calls->failure;
            },
            .release =
                [calls](gui::Window&, gui::App&) {
                    calls->calls.push_back("release");
                    calls->picking = false;
                },
            .pick_release =
                [calls](gui::Window&, std::string_view button, gui::FocusHandle, gui::App&) {
                    calls->calls.push_back("pick " + std::string(button));
                    return true;
                } });
    EXPECT_TRUE(inspect_button("plain-inspect", window, h.app.app()));
    EXPECT_EQ(toggle_inspector(*h.record, window, h.app.app()), std::nullopt);
    EXPECT_TRUE(inspecting(window, h.app.app()));
    // A left release is the inspector's and goes no further; another button's is the view's.
    gui::test::TestWindow shown(h.app, window.id());
    shown.draw();
    shown.click({ 100, 100 });
    shown.click({ 100, 100 }, gui::MouseButton::Right);
    EXPECT_EQ(h.record->releases, 1);
    EXPECT_EQ(toggle_inspector(*h.record, window, h.app.app()), std::nullopt) << "a second press ends it";
    calls->failure = "CouldNotOpen";
    EXPECT_EQ(toggle_inspector(*h.record, window, h.app.app()), "INSPECTOR COULD NOT OPEN (CouldNotOpen)");
    calls->failure.reset();
    EXPECT_EQ(toggle_inspector(*h.record, window, h.app.app()), std::nullopt);
    EXPECT_TRUE(window.request_close(h.app.app()));
    // In order: the first toggle starts, the left click picks, the second toggle releases, the
    // failing start is logged all the same, a good start follows, and closing the window releases.
    // The right click leaves no entry.
    EXPECT_EQ(calls->calls,
        (std::vector<std::string> {
            "start PLAIN", "pick plain-inspect", "release", "start PLAIN", "start PLAIN", "release" }))
        << "the window's label, and the hold let go when it closes";
}

// The run has its own records; the `record` inherited from HostScene is not one of them. They save
// into the same folder, so saved() reads their place too.
struct AloneScene : HostScene {
    std::vector<RecordHandle> records = make_records(
        std::vector<const Kind*> { &PLAIN }, { runtime_log::RuntimeLogStore::create(), folder.path(), {} });
    // Names no window beside, so the first record's window opens alone. A failure to open comes
    // back as the error.
    Result<RecordHandle> start()
    {
        ORVILAN_TRY(start_standalone(app.app(), records, records.front()));
        return records.front();
    }
};

TEST(StandaloneRun, QuittingKeepsThePlaceAndQuits)
{
    AloneScene h;
    auto started = h.start();
    ASSERT_TRUE(started) << started.error().text();
    RecordHandle record = *started;
    EXPECT_TRUE(record->standalone);
    gui::test::TestWindow window(h.app, *record->window);
    window.set_exposed(true);
    window.draw();
    // No time is advanced after this move, so the place has to be written by the time quit()
    // returns.
    window.window().set_bounds({ { 200, 100 }, { 900, 600 } });
    EXPECT_FALSE(h.app.app().is_quitting());
    quit(h.records, h.app.app());
    EXPECT_TRUE(h.app.app().is_quitting());
    EXPECT_FALSE(record->open);
    EXPECT_EQ(std::static_pointer_cast<PlainRecord>(record)->closings, 1)
        << "its own steps ran as with the main window";
    EXPECT_EQ(h.saved()->x, 200);
}

TEST(StandaloneRun, TheLastWindowClosingQuitsAndAnotherKeepsTheRunGoing)
{
    AloneScene h;
    auto started = h.start();
    ASSERT_TRUE(started);
    auto other = gui::test::open_scene(
        h.app, { 800, 600 }, [](gui::Window&, gui::App&) { return gui::AnyElement(gui::div().size_full()); });
    EXPECT_TRUE(h.app.app().window(*(*started)->window)->request_close(h.app.app()));
    h.app.run_until_idle();
    EXPECT_FALSE(h.app.app().is_quitting()) << "another window is open";

    ASSERT_TRUE(open_detached_window(*started, h.app.app(), std::nullopt));
    other.window().remove_window();
    h.app.run_until_idle();
    EXPECT_TRUE(h.app.app().window(*(*started)->window)->request_close(h.app.app()));
    EXPECT_TRUE(h.app.app().is_quitting()) << "the close of the last window ends the run";
}

TEST(StandaloneRun, TheLastWindowClosingQuitsThoughTheInspectorWindowItLetsGoWasOpen)
{
    // The inspector window goes with the inspection of the window that closes: it keeps nothing open.
    AloneScene h;
    auto started = h.start();
    ASSERT_TRUE(started);
    auto inspector = gui::test::open_scene(
        h.app, { 400, 600 }, [](gui::Window&, gui::App&) { return gui::AnyElement(gui::div().size_full()); });
    gui::WindowId inspector_id = inspector.id();
    // `targets` says yes to every window, so the closing one counts as inspected and is released.
    // That has to happen before the open windows are counted, or the inspector window would keep
    // the run going.
    install_inspector(h.app.app(),
        { .targets = [](const gui::Window&, gui::App&) { return true; },
            .release =
                [inspector_id](gui::Window&, gui::App& app) {
                    if (gui::Window* window = app.window(inspector_id))
                        window->remove_window();
                } });
    EXPECT_TRUE(h.app.app().window(*(*started)->window)->request_close(h.app.app()));
    EXPECT_TRUE(h.app.app().is_quitting());
}

TEST(StandaloneRun, AWindowThatCannotOpenSaysWhy)
{
    // A copy of PLAIN keeps its key, so the error still says "plain". It is static because
    // make_records is given its address.
    static const Kind REFUSING = [] {
        Kind kind = PLAIN;
        kind.make_record = [](const Services& services) -> RecordHandle {
            auto record = std::make_shared<PlainRecord>(services.data_root);
            record->refuse = true;
            return record;
        };
        return kind;
    }();
    // In the second pass the window beside could open by itself, so an empty window list shows
    // that the refusing one is tried first and its failure ends the start.
    for (const bool beside : { false, true }) {
        SCOPED_TRACE(beside ? "with a window beside it" : "alone");
        AloneScene h;
        std::vector<RecordHandle> records
            = make_records(std::vector<const Kind*> { &REFUSING, &PLAIN }, { nullptr, std::nullopt, {} });
        Result<void> started
            = start_standalone(h.app.app(), records, records[0], beside ? records[1] : nullptr);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text(), "plain window could not open: no model");
        EXPECT_TRUE(h.app.app().windows().empty()) << "no window is left up beside one that could not open";
    }
}

TEST(SideBySide, TwoWindowsOpenedTogetherDoNotCoverEachOther)
{
    std::vector<gui::DisplayInfo> displays { LEFT };
    DisplaySet set { displays, LEFT.id };
    Placement centred { { { 320, 180 }, { 1280, 720 } }, LEFT.id };
    struct Case {
        const char* name;
        Placement beside, window, expected_beside, expected_window;
    };
    // First case: 1280 + 1280 is more than 1920, so each window gets half, 960, and keeps its y
    // and height. Second: 800 + 900 = 1700 fits, so the left one starts at (1920 - 1700) / 2 = 110
    // and the other at 110 + 800 = 910, each at its own y. Third: one ends at 800 and the other
    // starts at 900, so nothing moves.
    const Case cases[] = {
        { "both at the default place: halves of the work area", centred, centred,
            { { { 0, 180 }, { 960, 720 } }, LEFT.id }, { { { 960, 180 }, { 960, 720 } }, LEFT.id } },
        { "two that fit: side by side, centred", { { { 500, 100 }, { 800, 600 } }, LEFT.id },
            { { { 600, 200 }, { 900, 600 } }, LEFT.id }, { { { 110, 100 }, { 800, 600 } }, LEFT.id },
            { { { 910, 200 }, { 900, 600 } }, LEFT.id } },
        { "apart already: as they were", { { { 0, 0 }, { 800, 600 } }, LEFT.id },
            { { { 900, 0 }, { 800, 600 } }, LEFT.id }, { { { 0, 0 }, { 800, 600 } }, LEFT.id },
            { { { 900, 0 }, { 800, 600 } }, LEFT.id } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [beside, window] = side_by_side(set, c.beside, c.window, { 480, 480 }, { 640, 480 });
        EXPECT_EQ(beside, c.expected_beside);
        EXPECT_EQ(window, c.expected_window);
        // Windows that only share an edge, as at x = 960 in the first case, count as not
        // overlapping.
        EXPECT_FALSE(overlaps(beside.bounds, window.bounds));
    }
}

} // namespace
} // namespace window_host
