// The agents the canvas shows: who is live and working (from the host that follows their sessions),
// what each one does and on which card, and the rules of the agents button and of following one. No Qt.
#pragma once

#include "canvas/agents/moves.hpp"
#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace canvas::view::agents {

namespace core = orvilan_canvas_core;

using Member = canvas::agents::Member;
using Move = canvas::agents::Move;
using TrailRow = canvas::agents::TrailRow;

/// The live agents, as the host follows their sessions. The view asks on the UI thread at each tick.
class Roster {
public:
    virtual ~Roster() = default;
    /// In roster order.
    virtual std::vector<Member> members() const = 0;
    /// One tick of the roster: the pointer moves it made, in order. Called first in each tick of the view.
    virtual std::vector<Move> take_moves(std::chrono::nanoseconds beat)
    {
        (void)beat;
        return {};
    }
    /// The recent rows of a card kind, newest first.
    virtual std::vector<TrailRow> trail(core::scene::PanelKind) const { return {}; }
    /// The agent key the panel cards follow while it is live; none lets the roster choose.
    virtual void pin(const std::optional<std::string>&) { }
    /// Where a file edited by that agent shows on the live IDE card's body, in its own pixels; none when
    /// the card shows no entry for it.
    virtual std::optional<core::geom::V2> ide_spot(const std::string& agent, const std::string& file) const
    {
        (void)agent;
        (void)file;
        return std::nullopt;
    }
};

/// Where a move's pointer lands on a card at `card` (x, y, w, h) showing `kind`: scattered by the move's
/// key, so that one key always lands on one spot of a card of one size.
core::geom::V2 scatter(const core::geom::Rect& card, core::scene::PanelKind kind, uint64_t key);

/// The IDE card's file list as the card lays it out: the files by recency and the body's size and list
/// scroll; where the entry of the `index`th file sits, none when it is not shown.
std::optional<core::geom::V2> file_spot(
    size_t index, size_t files, double width, double height, double scroll);

/// How many of a card's recent rows show: one on a card under 300 high, else up to three.
size_t recent_rows(size_t rows, double card_height);

/// The agents button's tooltip; `followed` is an agent key.
std::string button_text(const std::vector<Member>& members, const std::optional<std::string>& followed);
/// Whose agent key a click on the agents button follows: the first member, the next one, or nobody after
/// the last.
std::optional<std::string> next_followed(
    const std::vector<Member>& members, const std::optional<std::string>& followed);
/// The camera that keeps a followed pointer at `target` in view: none while it lies at least a fifth of
/// the view's shorter side inside every edge, else `camera` panned to put it in the middle.
std::optional<core::geom::Camera> keep_in_view(
    const core::geom::Camera& camera, core::geom::V2 viewport, core::geom::V2 target);

} // namespace canvas::view::agents
