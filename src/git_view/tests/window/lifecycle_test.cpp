/*
 * Follows the git window from opening to closing and checks what outlives it: the runtime record,
 * the place file and the application itself. The harness supplies the application and a data
 * folder; tests act on the window, let the application run a frame or go idle, then compare the
 * record with the windows that really exist. The last test varies how the window closes and what
 * stands beside it to see when the application quits.
 */
#include "git_view/tests/window/window_harness.hpp"
#include "gui/element/div.hpp"

#include <filesystem>

namespace git_view::window {
namespace {

using testing::WindowHarness;

struct EmptyView : gui::Render<EmptyView> {
    gui::AnyElement render(gui::Window&, gui::Context<EmptyView>&) override { return gui::div().size_full(); }
};

/// Another window of the application, or an overlay when `kind` is PopUp.
gui::WindowId open_other(gui::App& app, gui::WindowKind kind)
{
    gui::WindowOptions options;
    options.kind = kind;
    options.bounds.restore = { { 0, 0 }, { 200, 200 } };
    auto opened = app.open_window<EmptyView>(options, [](gui::Window&, gui::App& cx) {
        return cx.new_entity<EmptyView>([](gui::Context<EmptyView>&) { return EmptyView {}; });
    });
    EXPECT_TRUE(opened);
    return opened->id();
}

std::filesystem::path place_file(WindowHarness& h)
{
    return h.data_root() / std::string(PLACE_FILE);
}

TEST(GitWindowLifecycle, KeepsItsPlaceAndClosesWithTheMainWindow)
{
    WindowHarness h;
    ASSERT_TRUE(h.open());
    EXPECT_TRUE(h.runtime->open);
    EXPECT_EQ(h.runtime->window, h.window->id());
    ASSERT_TRUE(std::filesystem::exists(place_file(h))) << "moved once by the harness";
    // The place is looked up as text, so the check depends on sizes being written with one
    // decimal.
    EXPECT_NE(testing::read_file(place_file(h)).find("1280.0"), std::string::npos);

    // Each distinct place is written; the same place again writes nothing.
    h.win().set_bounds({ { 300, 200 }, { 900, 700 } });
    h.frame();
    EXPECT_NE(testing::read_file(place_file(h)).find("900.0"), std::string::npos);
    // With the file gone, any write would bring it back, which makes "writes nothing" visible
    // after the repeated move.
    std::filesystem::remove(place_file(h));
    h.win().notify_moved();
    h.frame();
    EXPECT_FALSE(std::filesystem::exists(place_file(h)));

    window_host::close_from_main(*h.runtime, h.app.app());
    // The window's removal is checked only after the application has gone idle.
    h.app.run_until_idle();
    EXPECT_FALSE(h.runtime->open);
    EXPECT_FALSE(h.runtime->window);
    EXPECT_FALSE(h.app.app().window(h.window->id()));
    // The file was removed above, so its presence here can only come from closing.
    EXPECT_TRUE(std::filesystem::exists(place_file(h))) << "closing writes the place again";

    // Closed, the record opens a new window at the place it kept.
    auto reopened = window_host::open_detached_window(h.runtime, h.app.app(), std::nullopt);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(
        h.app.app().window(*reopened)->window_bounds().restore, (gui::Bounds { { 300, 200 }, { 900, 700 } }));
}

TEST(GitWindowLifecycle, ShowFocusesTheOpenWindowInsteadOfOpeningAnother)
{
    WindowHarness h;
    // This handle is not the harness's own runtime, so it needs the harness's data folder set by
    // hand and is closed at the end of the test.
    RuntimeHandle shared = shared_handle();
    shared->data_root = h.data_root();
    gui::WindowId caller = open_other(h.app.app(), gui::WindowKind::Normal);
    gui::Window* calling = h.app.app().window(caller);
    ASSERT_TRUE(calling);
    ASSERT_TRUE(
        window_host::show_on(shared, h.app.app(), window_host::display_of(*calling, h.app.app()), false));
    ASSERT_TRUE(shared->open);
    // Counted after the first show, so it includes both the caller and the git window; a second
    // show must leave it unchanged.
    size_t windows = h.app.app().windows().size();
    ASSERT_TRUE(
        window_host::show_on(shared, h.app.app(), window_host::display_of(*calling, h.app.app()), false));
    EXPECT_EQ(h.app.app().windows().size(), windows);
    window_host::close_from_main(*shared, h.app.app());
    h.app.run_until_idle();
    EXPECT_FALSE(shared->open);
}

TEST(GitWindowLifecycle, StandaloneQuitsWhenItsLastWindowCloses)
{
    struct Case {
        const char* name;
        std::optional<gui::WindowKind> other;
        bool by_escape;
        bool quits;
    };
    // An overlay does not keep the application alive, but a normal window does: beside a PopUp,
    // Escape quits, beside a Normal window neither way of closing does.
    const Case cases[] = {
        { "alone, Escape", std::nullopt, true, true },
        { "alone, close button", std::nullopt, false, true },
        { "beside an overlay", gui::WindowKind::PopUp, true, true },
        { "beside another window", gui::WindowKind::Normal, true, false },
        { "beside another window, close button", gui::WindowKind::Normal, false, false },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        WindowHarness h;
        // The other window opens first, so it already exists when the git window closes.
        if (item.other)
            open_other(h.app.app(), *item.other);
        ASSERT_TRUE(h.open(true));
        if (item.by_escape)
            h.key("escape");
        else
            EXPECT_TRUE(h.win().request_close(h.app.app()));
        EXPECT_FALSE(h.runtime->open);
        EXPECT_TRUE(std::filesystem::exists(place_file(h)));
        EXPECT_EQ(h.app.app().is_quitting(), item.quits);
    }

    // Opened from the main window, it never quits the application.
    WindowHarness h;
    // The same steps as the "alone, Escape" case, except for the flag given to open, so the flag
    // alone accounts for the different outcome.
    ASSERT_TRUE(h.open(false));
    h.key("escape");
    EXPECT_FALSE(h.app.app().is_quitting());
}

} // namespace
} // namespace git_view::window
