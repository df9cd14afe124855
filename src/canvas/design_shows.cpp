// The agents' drawing shows: an edit is already in the scene, and its pointer plays it back step by step
// while the nodes of the steps still to come stay hidden.
#include "canvas/design.hpp"

#include <algorithm>
#include <cmath>

namespace canvas::design {

namespace {

using orvilan_canvas_core::geom::Camera;
using orvilan_canvas_core::scene::Scene;

// Seconds on the canvas clock. A show is planned to take 2.4 in all, shared evenly by its steps,
// but begin() keeps each step between 0.08 and 1.0: one or two steps take 1.0 each, and a show of
// 64 steps stretches to 5.12.
constexpr double SHOW_LENGTH = 2.4;
constexpr double QUICKEST_STEP = 0.08;
constexpr double SLOWEST_STEP = 1.0;
// The two shares add up to 1, so travelling to a shape and dragging it out together fill one
// step_time.
constexpr double TRAVEL_SHARE = 0.4;
constexpr double DRAG_SHARE = 0.6;

// When the pointer's movement ends, never before `t`; `t` itself without a pointer.
double show_arrival(const Presence& pointers, const std::string& id, double t)
{
    // Without a pointer the movement counts as over at once, so step() does not wait for an
    // arrival and the nodes still appear.
    const auto* cursor = pointers.get(id);
    if (!cursor)
        return t;
    return std::max(t, cursor->arrives_at(t).value_or(t));
}

bool any_exists(const Scene& scene, const std::vector<NodeId>& ids)
{
    // One surviving node is enough for step() to draw the step.
    return std::any_of(ids.begin(), ids.end(), [&](NodeId id) { return scene.get(id) != nullptr; });
}

} // namespace

std::vector<Act> Act::of(const agent::Done& done, const Scene& scene)
{
    std::vector<Act> acts;
    for (const agent::Mark& mark : done.marks) {
        Act act;
        act.press = mark.kind == agent::Mark::Kind::Changed;
        if (act.press) {
            act.from = mark.at;
        } else {
            act.ids = mark.ids;
            act.line = mark.path;
            act.from = mark.from;
            act.to = mark.to;
        }
        acts.push_back(std::move(act));
    }
    // Judged by the first id alone; a step without ids, such as a click, is not a connector.
    auto joins = [&](const Act& act) {
        const auto* node = act.ids.empty() ? nullptr : scene.get(act.ids.front());
        return node && node->is_connector();
    };
    // Stable, so the order inside both groups is kept: card A, connector, card B becomes card A,
    // card B, connector.
    std::stable_partition(acts.begin(), acts.end(), [&](const Act& act) { return !joins(act); });
    return acts;
}

void Shows::begin(const std::string& pointer, std::vector<Act> acts)
{
    if (acts.empty()) {
        m_queues.erase(pointer);
        rehide();
        return;
    }
    // Read before the acts are moved out below, and never a division by zero because of the return
    // above. Three steps get 0.8 each, forty get 0.08.
    double step_time = std::clamp(SHOW_LENGTH / double(acts.size()), QUICKEST_STEP, SLOWEST_STEP);
    Queue queue;
    queue.acts.assign(std::make_move_iterator(acts.begin()), std::make_move_iterator(acts.end()));
    queue.step_time = step_time;
    // An unfinished show of this pointer is dropped here together with its phase; rehide() then
    // lets go of the nodes that only the old show kept hidden.
    m_queues[pointer] = std::move(queue);
    rehide();
}

void Shows::end(const std::string& pointer)
{
    if (m_queues.erase(pointer))
        rehide();
}

bool Shows::step(const Scene& scene, Presence& pointers, double t)
{
    bool changed = false;
    for (auto& [id, queue] : m_queues) {
        // Runs one queue as far as `t` allows, through several steps in one call when their
        // movements are already over. It stops at a wait, after a click or when no step is left.
        for (;;) {
            if (queue.phase == 2) {
                if (t < queue.until)
                    break;
                // The step leaves the queue only when its drag is over, so its nodes stay hidden
                // while the sketch stands in for them.
                queue.acts.pop_front();
                queue.phase = 0;
                changed = true;
                continue;
            }
            if (queue.phase == 0) {
                if (queue.acts.empty())
                    break;
                const Act& front = queue.acts.front();
                // Nodes can be removed while their step is still queued. With none of them left
                // there is nothing to drag out; a step without ids is not skipped.
                if (!front.ids.empty() && !any_exists(scene, front.ids)) {
                    queue.acts.pop_front();
                    changed = true;
                    continue;
                }
                if (pointers.get(id)) {
                    pointers.glide_to(id, front.from, t);
                    pointers.arrive_within(id, TRAVEL_SHARE * queue.step_time, t);
                }
                queue.until = show_arrival(pointers, id, t);
                queue.phase = 1;
                if (queue.until > t)
                    break;
                continue;
            }
            // Travelling.
            if (t < queue.until)
                break;
            if (queue.acts.empty()) {
                queue.phase = 0;
                break;
            }
            const Act& front = queue.acts.front();
            // A click ends this queue's turn, so the next step starts in a later call and two
            // clicks of one pointer do not share the same `t`.
            if (front.press) {
                pointers.press(id, t);
                queue.acts.pop_front();
                queue.phase = 0;
                changed = true;
                break;
            }
            if (pointers.get(id)) {
                pointers.drag_to(id, front.to, t);
                pointers.arrive_within(id, DRAG_SHARE * queue.step_time, t);
            }
            queue.until = show_arrival(pointers, id, t);
            queue.phase = 2;
            // The start of a drag counts as a change because sketches() shows a shape only in
            // phase 2.
            changed = true;
            if (queue.until > t)
                break;
        }
    }
    size_t before = m_queues.size();
    std::erase_if(
        m_queues, [](const auto& entry) { return entry.second.acts.empty() && entry.second.phase == 0; });
    if (!changed && m_queues.size() == before)
        return false;
    rehide();
    return true;
}

std::vector<std::pair<stage::Sketch, std::optional<V2>>> Shows::sketches(const Presence& pointers,
    const Camera& camera, const std::function<std::optional<uint32_t>(const std::string&)>& tint) const
{
    std::vector<std::pair<stage::Sketch, std::optional<V2>>> drawn;
    for (const auto& [id, queue] : m_queues) {
        if (queue.phase != 2 || queue.acts.empty() || queue.acts.front().press)
            continue;
        const Act& act = queue.acts.front();
        const auto* cursor = pointers.get(id);
        if (!cursor)
            continue;
        std::optional<uint32_t> colour = tint(id);
        if (!colour)
            continue;
        // The shape grows from its start to the pointer and never past its final box.
        V2 c = cursor->position;
        // The smaller and larger ends are sorted out first because a drag may run either way: from
        // x 100 to 40, a pointer at 30 is held at 40.
        c.x = std::clamp(c.x, std::min(act.from.x, act.to.x), std::max(act.from.x, act.to.x));
        c.y = std::clamp(c.y, std::min(act.from.y, act.to.y), std::max(act.from.y, act.to.y));
        auto view_x = [&](double x) { return (x - camera.pan.x) * camera.zoom; };
        auto view_y = [&](double y) { return (y - camera.pan.y) * camera.zoom; };
        stage::Sketch sketch { view_x(act.from.x), view_y(act.from.y), view_x(c.x), view_y(c.y), *colour,
            act.line };
        std::optional<V2> size;
        // Taken from world coordinates, so the size does not depend on the zoom.
        if (!act.line)
            size = V2 { std::abs(c.x - act.from.x), std::abs(c.y - act.from.y) };
        drawn.emplace_back(sketch, size);
    }
    return drawn;
}

void Shows::rehide()
{
    // Rebuilt from every queue rather than trimmed, so a node that two shows wait for stays hidden
    // until both have let it go.
    m_hidden.clear();
    for (const auto& [id, queue] : m_queues)
        for (const Act& act : queue.acts)
            m_hidden.insert(act.ids.begin(), act.ids.end());
}

std::string badge_text(double width, double height)
{
    // Halves away from zero, then written as the agents' numbers are.
    return said_to(2, std::round(width)) + " \u00d7 " + said_to(2, std::round(height));
}

bool badge_fits(const stage::Sketch& sketch)
{
    // Both sides have to be large enough: 28 by 14 passes, 200 by 10 does not.
    return std::abs(sketch.x1 - sketch.x0) >= 28.0 && std::abs(sketch.y1 - sketch.y0) >= 14.0;
}

} // namespace canvas::design
