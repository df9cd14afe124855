/*
 * Drives the settings modal through a test window and a clock that moves only when told, and
 * checks its phase, its animated value and who holds focus. Each test opens the modal first, so
 * that the button's handle is captured, and only then focuses the modal. Time is advanced before a
 * draw, because the scene's render callback is what ticks the state. Focus is checked after the
 * app has run idle, since the restore is scheduled and not done inside the close call.
 */
#include "chrome/settings_modal.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"
#include "ui/activity.hpp"

#include <gtest/gtest.h>

namespace ui::settings_modal {
namespace {

using namespace std::chrono_literals;
using gui::px;

/// A window with a button that had focus before the modal, the modal's host while it is not closed.
struct Modal {
    // The app is declared first and so destroyed last, after the window, handle and state that
    // were made from it. The render callback captures this, so a Modal has to stay where it was
    // constructed.
    gui::test::TestApp app;
    std::optional<SettingsModalState> state;
    std::optional<gui::FocusHandle> button;
    std::optional<gui::test::TestWindow> window;
    int closes = 0;

    explicit Modal(bool reduced = false)
    {
        // Set before the state exists and before the first draw, so both see the same motion
        // setting.
        app.app().set_reduced_motion(reduced);
        state.emplace(app.app());
        button = app.app().focus_handle();
        window = gui::test::open_scene(
            app, { 800, 600 }, [this](gui::Window& w, gui::App& cx) -> gui::AnyElement {
                // Ticked before the phase is read, so the draw that finishes a close already
                // leaves the host out.
                state->tick(w, cx);
                gui::Div root = gui::div().size_full().relative().child(
                    gui::div().id("button").track_focus(*button).size(px(40)));
                if (state->phase() != ModalPhase::Closed)
                    root.child(state
                                   ->host(
                                       [this](gui::Window& hw, gui::App& hcx) {
                                           ++closes;
                                           state->close(true, hw, hcx);
                                       },
                                       gui::div().id("modal-body").size(px(200)))
                                   .render(w, cx));
                return root;
            });
        button->focus(window->window());
        window->draw();
    }
    // Passes whatever has focus now as the restore target, so it must run before a test focuses
    // the modal.
    void open() { state->open(window->window().focused(app.app()), app.app()); }
    void close(bool restore = true) { state->close(restore, window->window(), app.app()); }
    bool button_focused() { return button->is_focused(window->window()); }
};

TEST(SettingsModal, ACloseMidOpeningReversesAndHandsFocusBack)
{
    Modal m;
    m.open();
    m.state->focus_handle().focus(m.window->window());
    m.app.advance(30ms);
    m.close();
    EXPECT_EQ(m.state->phase(), ModalPhase::Closing);
    // The number fits a cubic ease-out 30 ms into a 100 ms opening: 1 - 0.7^3 = 0.657. The close
    // starts from there, not from 1.
    EXPECT_NEAR(m.state->value(), 0.657f, 1e-3);
    m.app.advance(50ms);
    m.window->draw();
    EXPECT_GT(m.state->value(), 0);
    EXPECT_FALSE(m.button_focused());
    // 110 ms after the close, enough for the animation to end.
    m.app.advance(60ms);
    m.window->draw();
    m.app.run_until_idle();
    EXPECT_EQ(m.state->phase(), ModalPhase::Closed);
    EXPECT_EQ(m.state->value(), 0);
    EXPECT_TRUE(m.button_focused());
}

TEST(SettingsModal, ReopeningKeepsTheFirstRestoreTarget)
{
    Modal m;
    m.open();
    m.state->focus_handle().focus(m.window->window());
    m.app.advance(20ms);
    m.close();
    m.app.advance(20ms);
    m.state->open(m.state->focus_handle(), m.app.app()); // phase was Closing: the handle is dropped
    EXPECT_EQ(m.state->restore_focus(), m.button);
    m.app.advance(200ms);
    m.window->draw();
    EXPECT_EQ(m.state->phase(), ModalPhase::Open);
    EXPECT_FALSE(m.button_focused());
    m.close();
    m.app.advance(200ms);
    m.window->draw();
    m.app.run_until_idle();
    EXPECT_TRUE(m.button_focused());
}

TEST(SettingsModal, CloseWithoutRestoreCancelsAScheduledRestore)
{
    Modal m(true);
    m.open();
    EXPECT_EQ(m.state->phase(), ModalPhase::Open) << "reduced motion shows it at once";
    m.window->draw();
    m.state->focus_handle().focus(m.window->window());
    m.window->draw();
    // Both closes in one update: the restore that the first one scheduled runs at its end.
    m.app.app().begin_update();
    m.close();
    // Reduced motion skips the Closing phase, so the second close meets a modal that is already
    // closed.
    EXPECT_EQ(m.state->phase(), ModalPhase::Closed);
    m.close(false);
    m.app.app().end_update();
    m.app.run_until_idle();
    EXPECT_FALSE(m.button_focused());
}

TEST(SettingsModal, BackdropClosesOnLeftPressOnlyAndSwallowsTheWheel)
{
    Modal m(true);
    m.open();
    m.window->draw();
    auto backdrop = m.window->find("settings-dialog-backdrop");
    ASSERT_TRUE(backdrop);
    EXPECT_EQ(backdrop->bounds().origin.y, 34) << "the title bar stays uncovered";
    gui::Point corner { 20, 60 };
    m.window->click(corner, gui::MouseButton::Right);
    EXPECT_EQ(m.closes, 0);
    m.window->scroll(corner, gui::ScrollDelta {});
    EXPECT_EQ(m.closes, 0);
    m.window->click(m.window->find("modal-body")->center());
    EXPECT_EQ(m.closes, 0) << "a press on the modal itself stays there";
    // The same corner that ignored the right button and the wheel, so the position did not decide
    // those cases.
    m.window->click(corner);
    EXPECT_EQ(m.closes, 1);
}

} // namespace
} // namespace ui::settings_modal
