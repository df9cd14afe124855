#include "canvas/view/agents.hpp"

#include <algorithm>

namespace canvas::view::agents {

std::string button_text(const std::vector<Member>& members, const std::optional<std::string>& followed)
{
    if (followed)
        for (const Member& member : members)
            if (member.name == *followed)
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

std::optional<std::string> next_followed(
    const std::vector<Member>& members, const std::optional<std::string>& followed)
{
    if (members.empty())
        return std::nullopt;
    if (!followed)
        return members.front().name;
    for (size_t index = 0; index < members.size(); ++index)
        if (members[index].name == *followed)
            return index + 1 < members.size() ? std::optional(members[index + 1].name) : std::nullopt;
    return std::nullopt;
}

std::optional<core::geom::Camera> keep_in_view(
    const core::geom::Camera& camera, core::geom::V2 viewport, core::geom::V2 target)
{
    if (viewport.x <= 0 || viewport.y <= 0 || !(camera.zoom > 0))
        return std::nullopt;
    double w = viewport.x / camera.zoom;
    double h = viewport.y / camera.zoom;
    double margin = 0.2 * std::min(w, h);
    bool inside = target.x >= camera.pan.x + margin && target.x <= camera.pan.x + w - margin
        && target.y >= camera.pan.y + margin && target.y <= camera.pan.y + h - margin;
    if (inside)
        return std::nullopt;
    core::geom::Camera moved = camera;
    moved.pan = { target.x - viewport.x / (2.0 * camera.zoom), target.y - viewport.y / (2.0 * camera.zoom) };
    return moved;
}

} // namespace canvas::view::agents
