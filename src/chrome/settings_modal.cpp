/*
 * Moves the settings dialog between closed and open and builds its elements. `open` and `close`
 * give the transition a direction, `tick` moves it on and asks for frames while it runs, and
 * `host` copies the current value into a host that `render` turns into opacity, offset and
 * dimming. A shared generation counter ties each deferred focus hand-back to the close that
 * scheduled it, so a later `open` cancels it. Call `tick` before `host` in a frame, or the picture
 * lags behind the clock.
 */
#include "chrome/settings_modal.hpp"

#include "gui/element/elements.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>

namespace ui::settings_modal {

using gui::px;

namespace {

// Cubic ease-out: 50 ms gives t = 0.5 and a result of 1 - 0.125 = 0.875. The 0.1 s here must agree
// with `DURATION`, at which `advance` ends the move.
float eased(std::chrono::nanoseconds elapsed, bool reduced_motion)
{
    float t = reduced_motion ? 1.0f : std::min(float(elapsed.count()) / 1e9f / 0.1f, 1.0f);
    float rest = 1.0f - t;
    return 1.0f - rest * rest * rest;
}

bool moving_open(ModalPhase phase)
{
    return phase == ModalPhase::Opening || phase == ModalPhase::Open;
}

} // namespace

void ModalTransition::advance(std::chrono::nanoseconds now, bool reduced_motion)
{
    if (phase != ModalPhase::Opening && phase != ModalPhase::Closing)
        return;
    bool opening = phase == ModalPhase::Opening;
    float target = opening ? 1.0f : 0.0f;
    // A `now` before the start counts as no time passed, which keeps the fraction from going
    // negative.
    auto elapsed = now > started_at ? now - started_at : std::chrono::nanoseconds::zero();
    float e = eased(elapsed, reduced_motion);
    value = from + (target - from) * e;
    // Lands on exactly 0 or 1 whatever the rounding, in the same step as the resting phase.
    if (reduced_motion || elapsed >= DURATION) {
        value = target;
        phase = opening ? ModalPhase::Open : ModalPhase::Closed;
    }
}

void ModalTransition::retarget(bool open, std::chrono::nanoseconds now, bool reduced_motion)
{
    // Brings the value up to `now` first, because the new move starts from it: a close 50 ms into
    // an opening fades from 0.875 and takes a full 100 ms.
    advance(now, reduced_motion);
    // A repeated request in the same direction must not restart the move.
    if (open == moving_open(phase))
        return;
    from = value;
    started_at = now;
    phase = open ? ModalPhase::Opening : ModalPhase::Closing;
    if (reduced_motion)
        advance(now, true);
}

SettingsModalState::SettingsModalState(gui::App& app)
    : m_focus(app.focus_handle())
    , m_generation(std::make_shared<uint64_t>(0))
{
    m_transition.started_at = app.now();
}

void SettingsModalState::open(std::optional<gui::FocusHandle> restore_focus, gui::App& app)
{
    ++*m_generation;
    // Checked before `retarget` leaves Closed. Reopening during a fade-out keeps the earlier
    // handle, as focus may by now be inside the dialog.
    if (phase() == ModalPhase::Closed)
        m_restore = std::move(restore_focus);
    m_transition.retarget(true, app.now(), app.reduced_motion());
}

void SettingsModalState::close(bool restore, gui::Window& window, gui::App& app)
{
    // Closes at once without a fade, and the new generation voids a hand-back that is already
    // deferred.
    if (!restore) {
        m_transition.phase = ModalPhase::Closed;
        m_transition.from = m_transition.value = 0;
        m_restore.reset();
        ++*m_generation;
        return;
    }
    m_transition.retarget(false, app.now(), app.reduced_motion());
    // Reduced motion finishes inside `retarget`, so focus is due back now; otherwise `tick`
    // notices the end of the fade.
    if (phase() == ModalPhase::Closed)
        schedule_restore(window, app);
}

void SettingsModalState::tick(gui::Window& window, gui::App& app)
{
    m_transition.advance(app.now(), app.reduced_motion());
    if (phase() == ModalPhase::Closed && m_restore)
        schedule_restore(window, app);
    if (phase() == ModalPhase::Opening || phase() == ModalPhase::Closing)
        window.request_animation_frame();
}

void SettingsModalState::schedule_restore(gui::Window& window, gui::App& app)
{
    // Taking the handle out empties `m_restore`, so the next `tick` does not schedule it again.
    std::optional<gui::FocusHandle> handle = std::exchange(m_restore, std::nullopt);
    if (!handle)
        return;
    uint64_t captured = *m_generation;
    // Held weakly: if the state is gone when the callback runs, the lock fails and focus stays
    // where it is.
    std::weak_ptr<uint64_t> generation = m_generation;
    window.defer(app, [handle = std::move(*handle), captured, generation](gui::Window& w, gui::App&) {
        auto current = generation.lock();
        if (current && *current == captured)
            handle.focus(w);
    });
}

SettingsModalHost SettingsModalState::host(
    std::function<void(gui::Window&, gui::App&)> on_close, gui::AnyElement content) const
{
    return SettingsModalHost { std::move(on_close), std::move(content), m_focus, m_transition.value };
}

// Moves `content` into the tree, so a host can be rendered only once.
gui::AnyElement SettingsModalHost::render(gui::Window&, gui::App&)
{
    float p = progress;
    auto close = on_close;
    // Starts 34 px down, leaving the strip above undimmed. Presses of all buttons stop here, but
    // only the left one closes.
    gui::Div backdrop
        = gui::div()
              .id("settings-dialog-backdrop")
              .absolute()
              .top(px(34))
              .right(px(0))
              .bottom(px(0))
              .left(px(0))
              .occlude()
              .on_any_mouse_down([close](const gui::MouseDownEvent& event, gui::Window& w, gui::App& app) {
                  app.stop_propagation();
                  if (event.button == gui::MouseButton::Left && close)
                      close(w, app);
              })
              .on_mouse_up(gui::MouseButton::Left,
                  [](const gui::MouseUpEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); })
              .on_scroll_wheel(
                  [](const gui::ScrollWheelEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); })
              .child(gui::div().absolute().inset_0().bg(gui::Color { 0, 0, 0, 0.3f * p }));
    // Sits 4 px low at p = 0 and rises into place as it fades in; at p = 0.5 it is 2 px low.
    gui::Div frame
        = gui::div()
              .relative()
              .top(px((1 - p) * 4))
              .opacity(p)
              .occlude()
              .on_any_mouse_down(
                  [](const gui::MouseDownEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); })
              .on_scroll_wheel(
                  [](const gui::ScrollWheelEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); })
              .child(std::move(content));
    gui::Div placement = gui::div()
                             .absolute()
                             .top(px(0))
                             .right(px(0))
                             .bottom(px(0))
                             .left(px(0))
                             .p(px(16))
                             .flex()
                             .items_center()
                             .justify_center()
                             .child(std::move(frame));
    // The dimming layer, then the modal over it; a press that the modal stopped never reaches the backdrop.
    backdrop.child(std::move(placement));
    gui::Div modal = gui::div()
                         .id("settings-modal")
                         .role(gui::Role::Dialog)
                         .absolute()
                         .inset_0()
                         .track_focus(focus_handle)
                         .child(std::move(backdrop));
    if (key_context)
        modal.key_context(*key_context);
    return modal;
}

} // namespace ui::settings_modal
