/*
 * Keeps an animated pointer per agent and draws it as a tip with a press ring and a name chip. The
 * motion lives in presence; beside it, faces holds what the chip says and a press still to come,
 * and perches ties a pointer to a card, all keyed by the agent. send, show and follow change
 * these, step advances them in time and drops agents that are gone, and settle carries pointers
 * along with moved cards. marks then projects the pointers into the view, and render_mark turns
 * one mark into elements.
 */
#include "canvas/view/cursors.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "ui/plan_view/widgets.hpp"

#include <cmath>

namespace palette = gui::kit::palette;

namespace canvas::cursors {

using gui::px;
using gui::rgb;
using gui::rgba;

namespace {

core::presence::Timing timing()
{
    core::presence::Timing made;
    made.idle = 20.0;
    made.glide_base = 0.12;
    made.glide_per_root = 0.011;
    made.glide_min = 0.12;
    made.glide_max = 0.9;
    made.arc_ratio = 0.12;
    made.arc_max = 48.0;
    made.press_pulse = 0.35;
    made.drift_delay = 1.2;
    made.drift = 2.5;
    made.fade = 0.25;
    made.zoom = 1.0;
    made.reduced_motion = false;
    return made;
}

/// The press ring's radius as it starts and how far it grows as it fades; the box it may fill.
constexpr float RING_MIN = 7.0f;
constexpr float RING_GROWTH = 11.0f;
constexpr float RING_REACH = RING_MIN + RING_GROWTH;

gui::SharedString owned(std::string_view text)
{
    return gui::SharedString(std::string(text));
}

/// A pointer as it was laid out, painted where it has moved since: the same elements draw it in a built
/// frame (shift zero) and in a repaint of that build.
class MovedElement final : public gui::WrapElement {
public:
    MovedElement(gui::AnyElement child, std::shared_ptr<const Moved> moved)
        : WrapElement(child)
        , m_moved(std::move(moved))
    {
    }
    void paint(gui::Window& window, gui::App& app) override
    {
        // The shift is read at paint time, so changing the shared Moved moves the pointer without
        // a new layout.
        const gui::Point by = m_moved->by;
        if (by == gui::Point {})
            child().paint(window, app);
        else
            window.with_transform({ 1, by }, [&] { child().paint(window, app); });
    }

private:
    std::shared_ptr<const Moved> m_moved;
};

} // namespace

// Shapes 1 and 3 share the pencil; 0, 5 and numbers above 6 have no badge.
std::optional<std::string_view> badge_of(uint8_t shape)
{
    switch (shape) {
    case 1:
    case 3:
        return "activity/plan-pencil.svg";
    case 2:
        return "activity/plan-terminal.svg";
    case 4:
        return "activity/canvas-hand.svg";
    case 6:
        return "activity/plan-eye.svg";
    default:
        return std::nullopt;
    }
}

std::pair<uint32_t, std::string_view> look_of(const Face& face)
{
    if (face.outside)
        return { palette::AGENT_OTHER, "providers/generic.svg" };
    switch (face.kind) {
    case 1:
        return { palette::CODEX, "third_party/thesvg/codex.svg" };
    case 2:
        return { palette::MYRD, "activity/agent-myrd.svg" };
    default:
        return { palette::CLAUDE, "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez" };
    }
}

Cursors::Cursors()
{
    presence.timing = timing();
}

// Without a place, an agent that has a cursor keeps its perch and gets only the new shape and
// face, while an agent with none is ignored. The new face replaces the last one, along with a
// press that had not fired yet.
void Cursors::send(const agents::Move& move, const std::optional<Place>& place, double now)
{
    double due = now;
    if (place) {
        // A new agent joins at its parent's current position, so that its first glide starts
        // there; this has to come before glide_to.
        if (!presence.get(move.agent) && move.parent)
            if (std::optional<V2> from = presence.position_at(*move.parent, now))
                presence.join(move.agent, *from, now);
        presence.glide_to(move.agent, place->to, now);
        perches[move.agent] = Perch { move.intent.file, place->card, place->card_at };
        // The press waits for the arrival: sent at 10.0 with arrival at 10.4, it fires in the
        // first step at or after 10.4. With no arrival time it is due at once.
        if (const core::presence::Cursor* cursor = presence.get(move.agent))
            due = cursor->arrives_at(now).value_or(now);
    } else if (!presence.get(move.agent)) {
        return;
    }
    presence.set_shape(move.agent, move.intent.shape, now);
    faces[move.agent] = Face { move.intent.press, due, move.name, move.intent.label,
        badge_of(move.intent.shape), false, move.kind };
}

void Cursors::show(std::string_view agent, uint8_t kind, std::string name, std::string label, uint8_t shape,
    double now, bool outside)
{
    if (!presence.get(agent))
        return;
    std::string id(agent);
    // Without its perch the pointer no longer moves with the card, and on_files stops listing it.
    perches.erase(id);
    presence.set_shape(agent, shape, now);
    faces[id] = Face { false, now, std::move(name), std::move(label), badge_of(shape), outside, kind };
}

core::presence::Step Cursors::step(double now, double zoom, bool reduced_motion)
{
    presence.timing.zoom = zoom;
    presence.timing.reduced_motion = reduced_motion;
    // Due presses are handed over before presence.step, so that the step of this call already sees
    // them; clearing the flag makes each fire once.
    for (auto& [agent, face] : faces)
        if (face.press && now >= face.at) {
            face.press = false;
            presence.press(agent, now);
        }
    core::presence::Step step = presence.step(now);
    for (const std::string& gone : step.gone) {
        faces.erase(gone);
        perches.erase(gone);
    }
    return step;
}

bool Cursors::follow(std::string_view agent, V2 point, double now)
{
    const core::presence::Cursor* cursor = presence.get(agent);
    if (!cursor)
        return false;
    // The distance is measured from the target, not from where the pointer is now, so a point that
    // is already the target changes nothing, even during a glide.
    const V2 target = cursor->target();
    const double d = std::hypot(point.x - target.x, point.y - target.y);
    if (d < 0.5)
        return false;
    const bool gliding = cursor->motion == core::presence::Motion::Glide && cursor->arrives_at(now);
    // Hops of up to 24 units shift the pointer directly: from target (100, 100) to (106, 108) is
    // 10, a translate by (6, 8). Longer ones, or one during a glide, go through follow_to.
    if (d <= 24.0 && !gliding)
        presence.translate(agent, { point.x - target.x, point.y - target.y }, now);
    else
        presence.follow_to(agent, point, now);
    return true;
}

// moved is only ever set to true here, so the caller must initialise it and can gather it over
// several calls.
void Cursors::settle(const core::scene::Scene& scene, double now, bool& moved)
{
    for (auto it = perches.begin(); it != perches.end();) {
        const core::scene::Node* node = scene.get(it->second.card);
        // A card that is gone takes its perch along but leaves the cursor in place; erase hands
        // back the next iterator, so the increment is skipped.
        if (!node) {
            it = perches.erase(it);
            continue;
        }
        const V2 at { node->rect.x, node->rect.y };
        if (at.x != it->second.card_at.x || at.y != it->second.card_at.y) {
            presence.translate(it->first, { at.x - it->second.card_at.x, at.y - it->second.card_at.y }, now);
            // Storing the new corner keeps the same shift from being applied again: a card going
            // from (100, 50) to (130, 50) moves the pointer by 30 once.
            it->second.card_at = at;
            moved = true;
        }
        ++it;
    }
}

std::optional<uint32_t> Cursors::tint(std::string_view agent) const
{
    auto face = faces.find(std::string(agent));
    if (face == faces.end())
        return std::nullopt;
    return look_of(face->second).first;
}

std::vector<std::pair<std::string, std::string>> Cursors::on_files(core::scene::NodeId card) const
{
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& [agent, perch] : perches)
        if (perch.card == card && perch.file)
            found.emplace_back(agent, *perch.file);
    return found;
}

std::vector<Mark> Cursors::marks(const core::geom::Camera& camera, double width, double height) const
{
    std::vector<Mark> found;
    for (const auto& [agent, cursor] : presence.cursors) {
        auto face = faces.find(agent);
        if (face == faces.end())
            continue;
        const double x = (cursor.position.x - camera.pan.x) * camera.zoom;
        const double y = (cursor.position.y - camera.pan.y) * camera.zoom;
        // Pointers up to 40 outside the view are kept, since parts of them may still show. The
        // negated alpha test drops NaN as well as zero.
        if (x < -40.0 || y < -40.0 || x > width + 40.0 || y > height + 40.0 || !(cursor.alpha > 0.0))
            continue;
        auto [tint, icon] = look_of(face->second);
        // The last value flips the chip to the left of the tip past 62 percent of the width, which
        // is 620 in a view of 1000.
        found.push_back(Mark { agent, face->second.name, face->second.label, icon, face->second.badge,
            float(x), float(y), tint, float(cursor.press), float(cursor.alpha), x > 0.62 * width });
    }
    return found;
}

// A null moved gives a pointer fixed at the mark's position and pulse; otherwise shift and pulse
// are read from the shared object at each paint.
gui::AnyElement render_mark(const Mark& mark, float view_width, std::function<void(gui::Bounds)> chip_bounds,
    std::shared_ptr<const Moved> moved)
{
    namespace widgets = plan_view::widgets;
    // The tip's parts hang from a point; the chip is placed against the whole view, so that it takes the
    // width of its words.
    gui::Div tip = gui::div();
    tip.absolute().left(px(mark.x)).top(px(mark.y)).size(px(0));
    // The press ring reads its pulse as it paints, so that a repaint of the last build can grow and fade
    // it.
    std::shared_ptr<const Moved> shown
        = moved ? moved : std::make_shared<const Moved>(Moved { 0, {}, mark.pulse });
    auto ring = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [shown, tint = mark.tint](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            const float pulse = shown->pulse;
            if (pulse <= 0.0f)
                return;
            // The radius grows as the pulse falls: 1 gives 7, 0.5 gives 12.5, and near 0 it
            // approaches 18, half the width of the ring's box.
            const float r = RING_MIN + RING_GROWTH * (1.0f - pulse);
            const gui::Point at { bounds.origin.x + RING_REACH, bounds.origin.y + RING_REACH };
            const float previous = window.push_opacity(pulse);
            window.paint_quad(gui::PaintQuad { { { at.x - r, at.y - r }, { 2.0f * r, 2.0f * r } },
                gui::Corners<float>::all(r), rgba((tint << 8) | 0x33), gui::Edges<float>::all(1.0f),
                rgb(tint) });
            window.pop_opacity(previous);
        });
    ring.absolute().left(px(-RING_REACH)).top(px(-RING_REACH)).size(px(2.0f * RING_REACH));
    tip.child(std::move(ring));
    auto glyph = [](float dx, float dy, uint32_t colour) {
        return gui::div()
            .absolute()
            .left(px(-3.75f + dx))
            .top(px(-2.6f + dy))
            .child(widgets::icon("activity/canvas-cursor.svg", colour, 18.0f));
    };
    // Four copies shifted by one pixel make an outline; they must be added before the tinted
    // glyph, which paints over them.
    tip.child(glyph(-1, 0, palette::WINDOW))
        .child(glyph(1, 0, palette::WINDOW))
        .child(glyph(0, -1, palette::WINDOW))
        .child(glyph(0, 1, palette::WINDOW));
    tip.child(glyph(0, 0, mark.tint));
    if (moved) {
        // What a repaint of the last build asks for by its key: a canvas is kept only where it painted.
        auto keeper = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
            [key = moved->key](
                gui::Bounds, int&, gui::Window& window, gui::App&) { window.keep_canvas(key, false); });
        keeper.absolute().left(px(-4)).top(px(-4)).size(px(8));
        tip.child(std::move(keeper));
    }
    gui::Div chip = gui::div();
    chip.absolute()
        .top(px(mark.y + 15.0f))
        .h(px(20))
        .p_x(px(7))
        .rounded(px(10))
        .flex()
        .flex_row()
        .items_center()
        .justify_center()
        .gap(px(5))
        .bg(rgb(mark.tint))
        .text_color(rgb(palette::WINDOW))
        .text_xs()
        .whitespace_nowrap()
        .child(widgets::icon(owned(mark.icon), palette::WINDOW, 11.0f))
        .child(gui::div().font_weight(gui::FontWeight::SEMIBOLD).child(owned(mark.name)));
    if (mark.badge)
        chip.child(widgets::icon(owned(*mark.badge), palette::WINDOW, 11.0f));
    chip.child(owned(mark.label));
    // right counts from the view's right edge: with a width of 1000 and x at 700 it is 304, so the
    // chip ends at 696, just left of the tip.
    if (mark.flip)
        chip.right(px(view_width - (mark.x - 4.0f)));
    else
        chip.left(px(mark.x + 13.0f));
    // Calling an empty std::function throws, so the measuring layer is added only when there is a
    // listener.
    if (chip_bounds)
        chip.child(gui::measure_layer(
            [tell = std::move(chip_bounds)](gui::Bounds bounds, gui::Window&, gui::App&) { tell(bounds); }));
    gui::Div drawn
        = gui::div().absolute().inset_0().opacity(mark.alpha).child(std::move(tip)).child(std::move(chip));
    if (!moved)
        return gui::AnyElement(std::move(drawn));
    return gui::AnyElement(
        gui::current_arena().make<MovedElement>(gui::AnyElement(std::move(drawn)), std::move(moved)));
}

} // namespace canvas::cursors
