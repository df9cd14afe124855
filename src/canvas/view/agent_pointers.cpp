// The live agents on the canvas: the roster's moves placed on their cards, the pointers kept alive, on
// their cards and moving, and following one agent.
#include "canvas/view/canvas_view.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>

namespace palette = gui::kit::palette;

namespace canvas::view {

using core::scene::NodeKind;
using core::scene::PanelKind;

namespace {

// Kind 0 and anything above 2 share the default mark. The returned view points at a string
// literal, so it stays valid after the call.
std::pair<std::string_view, uint32_t> kind_mark(uint8_t kind)
{
    switch (kind) {
    case 1:
        return { "third_party/thesvg/codex.svg", palette::CODEX };
    case 2:
        return { "activity/agent-myrd.svg", palette::MYRD };
    default:
        return { "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez", palette::CLAUDE };
    }
}

// Copies the text, so the element doesn't depend on how long the row or view behind it lives.
gui::SharedString owned(std::string_view text)
{
    return gui::SharedString(std::string(text));
}

} // namespace

// Each row down is 0.14 fainter, with a floor of 0.35: row 0 is at 1.0, row 1 at 0.86 and row 5,
// which would be 0.30, at 0.35. The name keeps its width while the label takes the rest and is cut
// with an ellipsis.
gui::Div trail_row(size_t index, const agents::TrailRow& row)
{
    using gui::px;
    using gui::rgb;
    auto [icon, colour] = kind_mark(row.kind);
    return std::move(gui::div()
                         .id(gui::ElementId("canvas-recent-row", index))
                         .flex_none()
                         .h(px(22))
                         .p_x(px(10))
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(7))
                         .text_xs()
                         .opacity(std::max(1.0f - 0.14f * float(index), 0.35f))
                         .child(plan_view::widgets::icon(owned(icon), colour, 12.0f))
                         .child(gui::div()
                                    .flex_none()
                                    .text_color(rgb(palette::TEXT_MUTED))
                                    .whitespace_nowrap()
                                    .child(owned(row.who)))
                         .child(gui::div()
                                    .flex_1()
                                    .min_w_0()
                                    .overflow_hidden()
                                    .whitespace_nowrap()
                                    .text_ellipsis()
                                    .text_color(rgb(palette::TEXT))
                                    .child(owned(row.label))));
}

std::optional<gui::AnyElement> render_recent(const std::vector<agents::TrailRow>& rows, double card_height)
{
    // The count never exceeds rows.size(), so the loop below can index rows directly. With no rows
    // there is no strip at all, not even its border.
    const size_t shown = agents::recent_rows(rows.size(), card_height);
    if (shown == 0)
        return std::nullopt;
    gui::Div strip = gui::div();
    strip.id("canvas-recent")
        .flex_none()
        .flex()
        .flex_col()
        .border_b_1()
        .border_color(gui::rgba(palette::HAIRLINE));
    for (size_t index = 0; index < shown; ++index)
        strip.child(trail_row(index, rows[index]));
    return gui::AnyElement(std::move(strip));
}

std::vector<agents::Member> CanvasView::members() const
{
    return m_roster ? m_roster->members() : std::vector<agents::Member> {};
}

// Steps through the members and, after the last one, to following nobody. The roster is told in
// that case too, so that its pin doesn't outlast the follow.
void CanvasView::follow_next(Cx& cx)
{
    followed = agents::next_followed(members(), followed);
    if (m_roster)
        m_roster->pin(followed);
    cx.notify();
}

// Finds the card a move points at and the spot on it. Without a usable card the result is empty,
// and move_pointers still sends the move, just without a place.
std::optional<cursors::Place> CanvasView::place_of(const agents::Move& move)
{
    // The number has to be checked before it is cast to PanelKind below.
    if (move.intent.panel == canvas::agents::NO_PANEL || move.intent.panel > uint8_t(PanelKind::Chat))
        return std::nullopt;
    std::optional<NodeId> card;
    // The cards are tried in order: memory if the intent asks for it, then the intent's own panel,
    // then the agent panel as the last resort.
    if (move.intent.memory)
        card = live_panel(PanelKind::Memory);
    if (!card)
        card = live_panel(PanelKind(move.intent.panel));
    if (!card)
        card = live_panel(PanelKind::Agent);
    const core::scene::Node* node = card ? editor.scene.get(*card) : nullptr;
    const auto* panel = node ? node->kind.as<NodeKind::Panel>() : nullptr;
    if (!panel)
        return std::nullopt;
    // A file's entry is the most exact place. If the roster has no spot for it or the card has no
    // room, the move falls through to the scattered spot below. The spot is measured from below
    // the header, hence the added header height.
    if (move.intent.file && panel->panel == PanelKind::Ide && m_roster)
        if (std::optional<core::geom::V2> spot = m_roster->ide_spot(move.agent, *move.intent.file))
            if (std::optional<IdeRoom> room = ide_room(m_roster->trail(PanelKind::Ide).size()))
                return cursors::Place { node->id, { node->rect.x, node->rect.y },
                    { node->rect.x + spot->x, node->rect.y + spot->y + room->header } };
    return cursors::Place { node->id, { node->rect.x, node->rect.y },
        agents::scatter(node->rect, panel->panel, move.intent.key) };
}

// Runs one pass over the pointers: new moves first, then keeping working agents present, settling
// on the cards, the animation step and lastly the camera. The result is true when something
// changed in this pass, with slow drifting reported less often.
bool CanvasView::move_pointers(Instant now, Cx& cx)
{
    bool moved = false;
    const double t = seconds(now);
    if (m_roster) {
        m_roster->pin(followed);
        for (const agents::Move& move : m_roster->take_moves(now)) {
            cursors.send(move, place_of(move), t);
            moved = true;
        }
    }
    std::vector<agents::Member> live = members();
    // A working agent's pointer stays where it is instead of fading out.
    if (now - m_last_rejoin >= std::chrono::seconds(1)) {
        // At most once a second, each working member joins again at the position it has right now,
        // so the renewal doesn't make it jump. A member without a position is skipped.
        m_last_rejoin = now;
        for (const agents::Member& member : live)
            if (member.working)
                if (std::optional<core::geom::V2> at = cursors.presence.position_at(member.id, t))
                    cursors.presence.join(member.id, *at, t);
    }
    cursors.settle(editor.scene, t, moved);
    // Pointers resting on the IDE card stay on their file's entry as the list moves.
    if (m_roster)
        if (std::optional<NodeId> ide = live_panel(PanelKind::Ide))
            for (const auto& [agent, file] : cursors.on_files(*ide))
                if (std::optional<core::geom::V2> spot = m_roster->ide_spot(agent, file))
                    if (std::optional<IdeRoom> room = ide_room(m_roster->trail(PanelKind::Ide).size())) {
                        const core::scene::Node* node = editor.scene.get(*ide);
                        // The call stands left of the || on purpose: with moved first, an earlier
                        // change would short-circuit it and the pointer would not be updated.
                        moved = cursors.follow(agent,
                                    { node->rect.x + spot->x, node->rect.y + spot->y + room->header }, t)
                            || moved;
                    }
    if (!cursors.presence.cursors.empty() || !cursors.faces.empty()) {
        core::presence::Step step = cursors.step(t, editor.camera.zoom, cx.reduced_motion());
        // Busy pointers and ones that have just gone count as a change on every pass. Drifting
        // alone counts at most once per 100 ms, about ten times a second.
        if (step.busy || !step.gone.empty())
            moved = true;
        else if (step.drifting && now - m_last_drift >= std::chrono::milliseconds(100)) {
            m_last_drift = now;
            moved = true;
        }
    }
    if (followed) {
        auto member = std::find_if(
            live.begin(), live.end(), [&](const agents::Member& m) { return m.id == *followed; });
        // The followed agent is no longer among the members, so the follow ends here and the
        // roster's pin is cleared with it.
        if (member == live.end()) {
            followed.reset();
            if (m_roster)
                m_roster->pin(followed);
            moved = true;
        } else if (const auto* cursor = cursors.presence.get(member->id);
                   cursor && editor.gesture.is_idle()) {
            // While a flight is under way its destination is tested, not the camera's present
            // position. Otherwise every pass during the flight could find the pointer out of view
            // and start another one. This branch is reached only while no gesture is going on, so
            // following doesn't fight the user's hand.
            core::geom::Camera heading = flight ? flight->to : editor.camera;
            if (auto camera = agents::keep_in_view(heading, editor.viewport, cursor->target())) {
                fly_to(*camera, cx);
                moved = true;
            }
        }
    }
    return moved;
}

} // namespace canvas::view
