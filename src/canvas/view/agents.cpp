/*
 * Holds the plain calculations behind the live agents: the button's text, the order of following,
 * where a pointer rests on a card and when the camera must move. The functions keep no state and
 * work only on their arguments, so equal input gives equal output. Positions from file_spot are
 * relative to its list, while scatter adds the card's origin.
 */
#include "canvas/view/agents.hpp"

#include <algorithm>
#include <cmath>

namespace canvas::view::agents {

// A followed id that is no longer among the members falls through to the texts for following
// nobody.
std::string button_text(const std::vector<Member>& members, const std::optional<std::string>& followed)
{
    if (followed)
        for (const Member& member : members)
            if (member.id == *followed)
                return "Following " + member.name + ". Click for the next agent, or to stop";
    if (members.empty())
        return "No agent session is live";
    if (members.size() == 1)
        return members[0].name + ": " + (members[0].working ? "working" : "waiting") + ". Click to follow it";
    size_t working
        = size_t(std::count_if(members.begin(), members.end(), [](const Member& m) { return m.working; }));
    return std::to_string(working) + " of " + std::to_string(members.size())
        + " agents working. Click to follow one";
}

// With members A, B and C the calls give A, B, C and then nothing. An unknown id also gives
// nothing.
std::optional<std::string> next_followed(
    const std::vector<Member>& members, const std::optional<std::string>& followed)
{
    if (members.empty())
        return std::nullopt;
    if (!followed)
        return members.front().id;
    for (size_t index = 0; index < members.size(); ++index)
        if (members[index].id == *followed)
            return index + 1 < members.size() ? std::optional(members[index + 1].id) : std::nullopt;
    return std::nullopt;
}

std::optional<core::geom::V2> file_spot(
    size_t index, size_t files, double width, double height, double scroll)
{
    if (width >= 720.0) {
        if (index >= std::min<size_t>(200, files))
            return std::nullopt;
        // The middle of a 24-high row: index 2 without scroll gives 54 + 60 = 114. The clamp keeps
        // entries scrolled out at the list's edge, and the inner max keeps its upper bound from
        // falling below 66, which std::clamp requires.
        const double y = 54.0 + 24.0 * (double(index) + 0.5) + scroll;
        return core::geom::V2 { 124.0, std::clamp(y, 66.0, std::max(height - 6.0, 66.0)) };
    }
    if (height < 150.0)
        return std::nullopt;
    // Narrow cards place files side by side, 154 apart. A width of 500 gives floor(486 / 154) = 3
    // of them, and at least one is counted however narrow the card is.
    const size_t shown = std::min(files, size_t(std::max(1.0, std::floor((width - 14.0) / 154.0))));
    if (index >= shown)
        return std::nullopt;
    return core::geom::V2 { 10.0 + 154.0 * double(index) + 91.76, 44.0 };
}

size_t recent_rows(size_t rows, double card_height)
{
    return std::min(rows, card_height < 300.0 ? size_t(1) : size_t(3));
}

core::geom::V2 scatter(const core::geom::Rect& card, core::scene::PanelKind kind, uint64_t key)
{
    using core::scene::PanelKind;
    // Both fractions lie in [0, 1) and depend only on the key, so the same key keeps its spot.
    // Dividing by 997 first makes the second differ from the first: key 1000 gives 3/997 and
    // 1/991.
    const double q1 = double(key % 997) / 997.0;
    const double q2 = double((key / 997) % 991) / 991.0;
    const double room = std::max(card.h - 30.0, 0.0);
    core::geom::V2 offset;
    switch (kind) {
    case PanelKind::Agent:
        offset = { card.w * (0.62 + 0.26 * q1), 30.0 + std::min(room, 50.0) };
        break;
    case PanelKind::Plan:
        offset = { card.w * (0.2 + 0.3 * q1), 30.0 + room * (0.3 + 0.3 * q2) };
        break;
    case PanelKind::Memory:
        offset = { std::min(card.w, 300.0) * (0.3 + 0.5 * q1),
            30.0 + std::min(164.0 + 0.7 * q2 * std::max(room - 164.0, 0.0), room) };
        break;
    case PanelKind::Git:
        offset = { card.w * (0.4 + 0.3 * q1), 30.0 + std::min(room, 64.0) };
        break;
    default:
        offset = { card.w * (0.62 + 0.26 * q1), 53.0 };
        break;
    }
    return { card.x + offset.x, card.y + offset.y };
}

std::optional<core::geom::Camera> keep_in_view(
    const core::geom::Camera& camera, core::geom::V2 viewport, core::geom::V2 target)
{
    // Written as a negation so that a NaN zoom is turned away too, before the divisions.
    if (viewport.x <= 0 || viewport.y <= 0 || !(camera.zoom > 0))
        return std::nullopt;
    double w = viewport.x / camera.zoom;
    double h = viewport.y / camera.zoom;
    // A 1000 by 600 viewport at zoom 2 shows 500 by 300, so the margin is 60 on every side.
    double margin = 0.2 * std::min(w, h);
    bool inside = target.x >= camera.pan.x + margin && target.x <= camera.pan.x + w - margin
        && target.y >= camera.pan.y + margin && target.y <= camera.pan.y + h - margin;
    if (inside)
        return std::nullopt;
    core::geom::Camera moved = camera;
    // Centres the target and leaves the zoom alone. A centred target lies within the margins, so
    // asking again with this camera gives nothing.
    moved.pan = { target.x - viewport.x / (2.0 * camera.zoom), target.y - viewport.y / (2.0 * camera.zoom) };
    return moved;
}

} // namespace canvas::view::agents
