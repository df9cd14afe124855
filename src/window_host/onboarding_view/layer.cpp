/*
 * Drives a window's tour from the delayed automatic start to the recorded finish.
 * `resolve_anchor`, called from each render, looks up the current step's control and sets the
 * target; the frame task started by `kick` calls `tick`, which moves the spotlight towards that
 * target, counts the time a control has been missing and asks for another render. The two feed
 * each other: a wait that runs out in `tick` is acted on by the next `resolve_anchor`. Buttons and
 * intercepted keys change the same run through `next`, `back` and `skip`.
 */
#include "window_host/onboarding_view/layer.hpp"

#include "shell/frame_clock.hpp"
#include "window_host/onboarding/anchors.hpp"

#include "gui/core/executor.hpp"
#include "gui/input/events.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace onboarding::layer {

namespace {

using Cx = gui::Context<TourLayer>;

/// A stalled frame must not make the animations jump.
constexpr float MAX_STEP = 0.1f;
constexpr float ENTRANCE_SECONDS = 0.22f;
// Time constant of an exponential approach, not a total duration: after 0.075 seconds about 63% of
// the distance is covered.
constexpr float GLIDE_SECONDS = 0.075f;
// Once all four spotlight values are closer to the target than this, the spotlight snaps onto it
// and the glide ends.
constexpr float SETTLED = 0.3f;
constexpr float SPOT_MARGIN = 6;

bool onboarding_disabled()
{
    // Only the variable's presence counts, so setting it to an empty or "0" value also disables
    // the automatic start.
    return std::getenv(std::string(store::DISABLE_VARIABLE).c_str()) != nullptr;
}

float seconds(gui::Instant duration)
{
    return std::chrono::duration<float>(duration).count();
}

} // namespace

TourLayer::TourLayer(
    const tour::Tour& tour, std::vector<std::string_view> without, Profile profile, gui::Instant now)
    : m_last_frame(now)
    , m_without(std::move(without))
    , m_card_height(std::make_shared<std::optional<std::pair<size_t, float>>>())
    , m_tour(&tour)
    , m_profile(std::move(profile))
{
}

gui::Entity<TourLayer> TourLayer::make(
    gui::App& app, const tour::Tour& tour, std::vector<std::string_view> without, Profile profile)
{
    return app.new_entity<TourLayer>(
        [&](Cx& cx) { return TourLayer(tour, std::move(without), std::move(profile), cx.now()); });
}

store::Store& TourLayer::progress_store()
{
    return m_profile.store ? *m_profile.store : store::ui_store();
}

bool TourLayer::fresh_profile() const
{
    return m_profile.fresh ? *m_profile.fresh : store::fresh();
}

// Restarts the card's entrance and the wait for a missing control. The spotlight is left alone, so
// it glides from the old step's control to the new one.
void TourLayer::reset_card()
{
    m_appear = 0;
    m_missing = 0;
}

void TourLayer::set_tour(const tour::Tour& tour, Cx& cx)
{
    if (&tour == m_tour)
        return;
    m_tour = &tour;
    // A run on screen keeps its own tour pointer and carries on undisturbed; the new tour is then
    // not scheduled here.
    if (!m_run)
        schedule_auto(cx);
}

void TourLayer::schedule_auto(Cx& cx)
{
    // Keeps `resolve_anchor` from scheduling a start at each render. `set_tour` does not look at
    // this flag and can schedule again.
    m_auto_scheduled = true;
    cx.spawn([](gui::WeakEntity<TourLayer> weak, gui::AsyncApp async) -> gui::Task<> {
          co_await async.background_executor().timer(AUTO_DELAY);
          (void)weak.update(async, [](TourLayer& self, Cx& scx) { self.auto_start(scx); });
      }).detach();
}

void TourLayer::auto_start(Cx& cx)
{
    // The help button may have opened a tour during the delay; that run wins over the automatic
    // one.
    if (onboarding_disabled() || m_run)
        return;
    store::Store& progress_store = this->progress_store();
    if (progress_store.progress().quiet)
        return;
    const bool fresh = fresh_profile();
    const store::Progress progress = progress_store.progress();
    const uint16_t seen = progress.seen(m_tour->key);
    // While the welcome tour is unfinished, a fresh profile walks it first and then goes on to
    // this window's tour. Another profile gets only the short announcement, and only if it was not
    // announced before.
    if (m_tour->welcome && !progress.welcome) {
        if (fresh) {
            m_next = m_tour;
            begin(tour::Run::full(*m_tour->welcome), cx);
            return;
        }
        if (progress.announced)
            return;
        m_announcement = ANNOUNCEMENT_SECONDS;
        // Recorded when the notice appears rather than when it runs out, so closing the window
        // early does not bring it back.
        progress_store.update(store::mark_announced);
        kick(cx);
        cx.notify();
        return;
    }
    if (!fresh && !progress.welcome)
        return;
    if (auto run = tour::Run::automatic(*m_tour, seen))
        begin(std::move(*run), cx);
}

void TourLayer::begin(tour::Run run, Cx& cx)
{
    // Filtering comes before the empty check, because removing this window's absent anchors can
    // leave nothing to show.
    run.without(m_without);
    if (run.steps.empty())
        return;
    run.pos = std::min(run.pos, run.steps.size() - 1);
    m_run = std::move(run);
    reset_card();
    m_forward = true;
    m_announcement.reset();
    kick(cx);
    cx.notify();
}

void TourLayer::finish(bool completed, Cx& cx)
{
    // Emptying `m_run` first makes a repeated call return early and leaves room for `begin` to
    // install the following tour below.
    std::optional<tour::Run> ended = std::exchange(m_run, std::nullopt);
    if (!ended)
        return;
    const tour::Tour& finished = *ended->tour;
    const tour::Tour* next = std::exchange(m_next, nullptr);
    // The welcome tour, completed or skipped, is the tour before the one that follows it.
    const bool welcome = next && next->welcome == &finished;
    progress_store().update([&](store::Progress& progress) {
        store::mark_finished(progress, finished.key, finished.version, welcome);
    });
    // Without this, a following tour's spotlight would glide in from the last control of the
    // finished one.
    m_spot.reset();
    m_target.reset();
    if (completed && next) {
        // Progress is read after the update above, and the following tour starts only if it still
        // has steps this user has not seen.
        const uint16_t seen = progress_store().progress().seen(next->key);
        if (auto run = tour::Run::automatic(*next, seen)) {
            begin(std::move(*run), cx);
            return;
        }
    }
    cx.notify();
}

void TourLayer::next(Cx& cx)
{
    m_forward = true;
    if (!m_run)
        return;
    if (m_run->pos + 1 >= m_run->steps.size()) {
        finish(true, cx);
        return;
    }
    ++m_run->pos;
    reset_card();
    kick(cx);
    cx.notify();
}

void TourLayer::back(Cx& cx)
{
    m_forward = false;
    if (!m_run)
        return;
    // On the first card the position stays at 0, and only the entrance plays again.
    if (m_run->pos > 0)
        --m_run->pos;
    reset_card();
    kick(cx);
    cx.notify();
}

void TourLayer::skip(Cx& cx)
{
    // Nothing follows a skipped tour.
    finish(false, cx);
}

void TourLayer::show(Cx& cx)
{
    begin(tour::Run::full(*m_tour), cx);
}

bool TourLayer::take(const gui::Keystroke& keystroke, Cx& cx)
{
    if (!m_run)
        return false;
    // Ctrl is this platform's command key: its shortcuts, like Alt's, keep working during a tour.
    if (keystroke.modifiers.alt || keystroke.modifiers.control)
        return false;
    const std::string& key = keystroke.key;
    if (key == "alt" || key == "shift" || key == "control" || key == "platform" || key == "function")
        return false;
    if (key == "left")
        back(cx);
    else if (key == "right" || key == "enter" || key == "space")
        next(cx);
    else if (key == "escape")
        skip(cx);
    // Keys without a meaning here are consumed too, so typing does not reach the window under the
    // tour.
    return true;
}

void TourLayer::hear_keys_first(Cx& cx)
{
    m_keys = cx.intercept_keystrokes(
        [weak = cx.weak_entity()](const gui::KeystrokeEvent& event, gui::Window& window, gui::App& app) {
            auto taken = weak.update(app, [&](TourLayer& self, Cx& lcx) {
                // The interceptor hears keystrokes through the application, so those of other
                // windows must pass. `m_window` is set in `resolve_anchor` before the interceptor
                // is installed.
                if (self.m_window != window.id())
                    return false;
                if (!self.take(event.keystroke, lcx))
                    return false;
                self.m_swallowed = true;
                return true;
            });
            if (!taken || !*taken)
                return;
            // The reset is deferred so that `swallowed()` still answers true for the rest of this
            // key's dispatch.
            app.defer([weak](gui::App& later) {
                (void)weak.update(later, [](TourLayer& self, Cx&) { self.m_swallowed = false; });
            });
            app.stop_propagation();
        });
}

void TourLayer::kick(Cx& cx)
{
    // At most one frame task runs per layer; a second one would halve the time steps and double
    // the redraws.
    if (m_animating)
        return;
    m_animating = true;
    // Restarting the clock keeps the idle time since the last animation out of the first step.
    m_last_frame = cx.now();
    // Paced by the application's timer at the frame clock's rate, so that a test's clock drives it too.
    cx.spawn([](gui::WeakEntity<TourLayer> weak, gui::AsyncApp async) -> gui::Task<> {
          for (;;) {
              co_await async.background_executor().timer(frame_clock::FRAME);
              auto moving = weak.update(async, [](TourLayer& self, Cx& tcx) { return self.tick(tcx); });
              if (!moving || !*moving)
                  co_return;
          }
      }).detach();
}

bool TourLayer::tick(Cx& cx)
{
    const gui::Instant now = cx.now();
    const float dt = std::clamp(seconds(now - m_last_frame), 0.0f, MAX_STEP);
    m_last_frame = now;
    bool moving = false;
    if (m_announcement) {
        *m_announcement -= dt;
        if (*m_announcement <= 0)
            m_announcement.reset();
        else
            moving = true;
    }
    if (m_run) {
        if (m_appear < 1) {
            m_appear = m_reduced_motion ? 1.0f : std::min(1.0f, m_appear + dt / ENTRANCE_SECONDS);
            moving = true;
        }
        if (m_spot && m_target) {
            // Derived from the elapsed time, so the glide's speed does not depend on the frame
            // rate. At 1/60 second k is about 0.2, which moves a spotlight 100 pixels away by
            // about 20.
            const float k = m_reduced_motion ? 1.0f : 1.0f - std::exp(-dt / GLIDE_SECONDS);
            float* spot[] = { &m_spot->x, &m_spot->y, &m_spot->width, &m_spot->height };
            const float target[] = { m_target->x, m_target->y, m_target->width, m_target->height };
            float largest = 0;
            for (size_t i = 0; i < 4; ++i) {
                *spot[i] += (target[i] - *spot[i]) * k;
                largest = std::max(largest, std::abs(target[i] - *spot[i]));
            }
            if (largest < SETTLED)
                m_spot = m_target;
            else
                moving = true;
        } else if (m_target) {
            // The first target is taken at once, as there is no earlier spotlight to glide from.
            m_spot = m_target;
        }
        // Counting keeps the task alive until the limit is reached, even when nothing visible
        // moves.
        if (!m_run->current().anchor.empty() && !m_target && m_missing < MISSING_SECONDS) {
            m_missing += dt;
            moving = true;
        }
    }
    // Also needed on the last step: it draws the settled state and lets `resolve_anchor` see a
    // wait that has just run out.
    cx.notify();
    if (!moving)
        m_animating = false;
    return moving;
}

void TourLayer::resolve_anchor(gui::Window& window, Cx& cx)
{
    m_window = window.id();
    m_reduced_motion = cx.reduced_motion();
    if (!m_keys)
        hear_keys_first(cx);
    if (!m_auto_scheduled)
        schedule_auto(cx);
    if (!m_run)
        return;
    const gui::Size viewport = window.viewport_size();
    for (;;) {
        const std::string_view anchor = m_run->current().anchor;
        std::optional<anchors::Bounds> bounds;
        if (!anchor.empty())
            bounds = anchors::get(window.id().value, anchor);
        // A control counts as found if part of it lies in the viewport and it is at least 2 pixels
        // each way. One at x -30 with width 20 ends at -10 and counts as missing.
        const bool usable = bounds && bounds->x < viewport.width && bounds->y < viewport.height
            && bounds->x + bounds->width > 0 && bounds->y + bounds->height > 0 && bounds->width >= 2
            && bounds->height >= 2;
        if (usable) {
            const Rect target { float(bounds->x) - SPOT_MARGIN, float(bounds->y) - SPOT_MARGIN,
                float(bounds->width) + 2 * SPOT_MARGIN, float(bounds->height) + 2 * SPOT_MARGIN };
            // `resolve_anchor` runs at each render, so an unmoved control must not start the frame
            // task again.
            if (m_target != target) {
                m_target = target;
                kick(cx);
            }
            return;
        }
        if (!anchor.empty() && m_missing >= MISSING_SECONDS) {
            switch (m_run->missing(m_forward)) {
            case tour::Missing::Moved:
                reset_card();
                kick(cx);
                continue; // the new step resolves its own anchor in this frame
            case tour::Missing::Ended:
                finish(true, cx);
                // `finish` may have begun the following tour, whose first step then needs its own
                // anchor resolved in this pass.
                if (!m_run)
                    return;
                continue;
            case tour::Missing::Stays:
                break;
            }
        }
        // The step points at nothing or its control is gone, so the old opening is closed and the
        // card moves to the centre.
        if (m_target) {
            m_target.reset();
            m_spot.reset();
            kick(cx);
        }
        return;
    }
}

} // namespace onboarding::layer
