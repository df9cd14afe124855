// The agents the canvas shows: who is live and working (from the host that follows their sessions),
// where their pointers head, and the rules of the agents button and of following one. No Qt.
#pragma once

#include "orvilan_canvas_core/geom.hpp"

#include <optional>
#include <string>
#include <vector>

namespace canvas::view::agents {

namespace core = orvilan_canvas_core;

struct Member {
    /// The pointer's key.
    std::string id;
    std::string name;
    bool working = false;
    bool operator==(const Member&) const = default;
};

/// An agent's pointer heading to a world point.
struct Move {
    std::string id;
    core::geom::V2 to;
};

/// The live agents, as the host follows their sessions. The view asks on the UI thread at each tick.
class Roster {
public:
    virtual ~Roster() = default;
    /// In roster order.
    virtual std::vector<Member> members() const = 0;
    /// The pointer moves since the last call.
    virtual std::vector<Move> take_moves() { return {}; }
};

/// The agents button's tooltip.
std::string button_text(const std::vector<Member>& members, const std::optional<std::string>& followed);
/// Who a click on the agents button follows: the first member, the next one, or nobody after the last.
std::optional<std::string> next_followed(
    const std::vector<Member>& members, const std::optional<std::string>& followed);
/// The camera that keeps a followed pointer at `target` in view: none while it lies at least a fifth of
/// the view's shorter side inside every edge, else `camera` panned to put it in the middle.
std::optional<core::geom::Camera> keep_in_view(
    const core::geom::Camera& camera, core::geom::V2 viewport, core::geom::V2 target);

} // namespace canvas::view::agents
