/*
 * Turns session events into coloured pulses, and moves those pulses, the rope and the crack flash
 * forward one step at a time. Reports enter through take, which queues a pulse for each event that
 * has a colour; advance ages the pulses and steps the rope between the two anchors. The pointer
 * handlers work on the same rope: a move decides whether it is interactive, a press needs that
 * flag, and `dragging` remembers the held point until release.
 */
#include "companion/cable/state.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace cable::state {

using live_diff::transcript::ActivityKind;
using live_diff::transcript::SessionEvent;

std::optional<uint32_t> pulse_colour(const SessionEvent& event)
{
    if (event.is<SessionEvent::Prompt>())
        return palette::ACTIVITY_PROMPT;
    if (event.is<SessionEvent::Edit>())
        return palette::ACTIVITY_EDITING;
    const auto* activity = event.get<SessionEvent::Activity>();
    if (!activity)
        return std::nullopt;
    switch (activity->kind) {
    case ActivityKind::Thinking:
        return palette::ACTIVITY_THINKING;
    case ActivityKind::Responding:
        return palette::ACTIVITY_RESPONDING;
    case ActivityKind::Planning:
        return palette::ACTIVITY_PLANNING;
    case ActivityKind::Reading:
        return palette::ACTIVITY_READING;
    case ActivityKind::Researching:
        return palette::ACTIVITY_RESEARCHING;
    case ActivityKind::Editing:
        return palette::ACTIVITY_EDITING;
    case ActivityKind::Running:
        return palette::ACTIVITY_RUNNING;
    case ActivityKind::Delegating:
        return palette::ACTIVITY_DELEGATING;
    case ActivityKind::UsingTools:
        return palette::ACTIVITY_USING_TOOLS;
    case ActivityKind::Error:
        return palette::ACTIVITY_ERROR;
    case ActivityKind::Compacting:
        return palette::ACTIVITY_COMPACTING;
    }
    return std::nullopt;
}

void OverlayState::push(uint32_t colour)
{
    // The front pulse is the oldest, so a burst of 50 events keeps the last 40.
    if (pulses.size() >= MAX_PULSES)
        pulses.erase(pulses.begin());
    pulses.push_back({ 0.0f, colour });
}

void OverlayState::take(std::span<const live_diff::tailer::TailEvent> reports)
{
    for (const auto& report : reports)
        if (const auto* events = report.get<live_diff::tailer::TailEvent::Events>())
            for (const SessionEvent& event : events->events)
                if (auto colour = pulse_colour(event))
                    push(*colour);
}

void OverlayState::advance(float dt, std::optional<std::pair<Vec2, Vec2>> anchors)
{
    // NaN has to go first, because clamp would let it through. The cap makes a long stall count as
    // 0.1 s, which moves a pulse about 0.07 of the way.
    dt = std::clamp(std::isnan(dt) ? 0.0f : dt, 0.0f, 0.1f);
    for (CablePulse& pulse : pulses)
        pulse.progress += dt / PULSE_TRAVEL;
    std::erase_if(pulses, [](const CablePulse& pulse) { return pulse.progress > 1.0f; });
    // The decay depends on elapsed time, not on the number of calls: after 0.35 s about 37% is
    // left.
    flash *= std::exp(-dt / 0.35f);
    if (!anchors) {
        rope.reset();
        return;
    }
    if (!rope)
        rope = physics::Rope::between(anchors->first, anchors->second);
    if (rope->step(dt, anchors->first, anchors->second))
        flash = 1.0f;
}

void OverlayState::mouse_down(Vec2 local, float scale)
{
    if (!interactive || !rope)
        return;
    Vec2 at = origin + local * scale;
    auto [index, distance] = rope->nearest(at);
    if (distance > GRAB_REACH)
        return;
    // The first and last points are never grabbed, but pressing one still sets `dragging`, which
    // keeps the rope interactive until release.
    if (index >= 1 && index < physics::LAST_POINT)
        rope->grab = { index, at };
    dragging = index;
}

void OverlayState::mouse_move(Vec2 local, float scale)
{
    if (!rope)
        return;
    Vec2 at = origin + local * scale;
    // The rope answers the pointer (and glows brighter) while the pointer is within reach of it or holds it.
    interactive = dragging.has_value() || rope->nearest(at).second <= GRAB_REACH;
    if (!dragging || *dragging < 1 || *dragging >= physics::LAST_POINT)
        return;
    rope->grab = { *dragging, at };
}

void OverlayState::mouse_up()
{
    dragging.reset();
    if (rope)
        rope->grab.reset();
}

} // namespace cable::state
