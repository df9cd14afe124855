// The canvas tools of the agents' endpoint: their definitions, the reading of their calls, the replies
// the agents read, and the measuring of text for the agent command language.
#pragma once

#include "canvas/browser/agent.hpp"
#include "canvas/mcp.hpp"

#include "orvilan_canvas_core/agent.hpp"
#include "orvilan_canvas_core/presence.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

namespace canvas::stage {

/// The outline of a shape an agent's pointer is dragging out, in view pixels.
struct Sketch {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    /// The drawing agent's colour, 0xRRGGBB.
    uint32_t tint = 0;
    /// A line from one corner to the other rather than a box.
    bool line = false;
    bool operator==(const Sketch&) const = default;
};

} // namespace canvas::stage

namespace canvas::design {

namespace agent = orvilan_canvas_core::agent;
using orvilan_canvas_core::scene::Node;
using orvilan_canvas_core::scene::NodeId;

/// "canvas_describe", "canvas_capture", "canvas_create", "canvas_update", "canvas_move", as the
/// endpoint lists them.
mcp::json::Value tools();

/// One canvas tool call, read.
struct Request {
    using Describe = agent::Asked;
    using Capture = agent::Shot;
    using Edit = agent::Edit;
    std::variant<Describe, Capture, Edit> value;

    /// The call read by the agent command language, or the sentence that tells the agent what is wrong.
    static Result<Request> parse(std::string_view name, const mcp::json::Value& arguments);
};

/// A picture of the canvas as drawn for an agent.
struct Sight {
    /// PNG bytes.
    std::string png;
    /// The world rectangle pictured.
    double x = 0, y = 0, w = 0, h = 0;
    /// The picture's size in pixels.
    uint32_t width = 0, height = 0;
};

/// The picture and how its pixels map to world units; or the failure's sentence as an error.
mcp::Reply sight_reply(const std::variant<Sight, std::string>& outcome);
/// The report of an edit for an agent that may draw but not read: what was touched, by id only.
std::string unread(const agent::Done& done);
/// `value` with `digits` decimals, ties to even, without trailing zeros or a dot, never "-0".
std::string said_to(int digits, double value);

/// A canvas edit held back while the user drags on the canvas, or behind one that is.
struct Waiting {
    browser::agent::By client;
    agent::Edit edit;
    platform::Sender<mcp::Reply> reply;
    std::chrono::steady_clock::time_point since;
};

using orvilan_canvas_core::geom::V2;
using orvilan_canvas_core::presence::Presence;

/// One step of an agent's drawing show: the pointer clicks at `from`, or drags from `from` to `to`, and
/// then `ids` appear.
struct Act {
    std::vector<NodeId> ids;
    bool press = false;
    bool line = false;
    V2 from;
    V2 to;
    bool operator==(const Act&) const = default;

    /// The steps that show an applied edit: a change is a click that hides nothing, and connectors come
    /// after the cards they join.
    static std::vector<Act> of(const agent::Done& done, const orvilan_canvas_core::scene::Scene& scene);
};

/// The show of one pointer.
struct Queue {
    /// 0 about to start the front step, 1 travelling to its start, 2 dragging to its end.
    int phase = 0;
    /// When the current movement ends, on the canvas clock.
    double until = 0;
    std::deque<Act> acts;
    double step_time = 1.0;
};

/// The agents' drawing shows: what each pointer still has to draw, and the nodes kept hidden until their
/// step is drawn. UI thread only; times are the canvas clock's seconds.
class Shows {
public:
    /// Replaces the pointer's show with these steps; with none, ends it.
    void begin(const std::string& pointer, std::vector<Act> acts);
    /// Moves every show on; true when something shown changed.
    bool step(const orvilan_canvas_core::scene::Scene& scene, Presence& pointers, double t);
    /// Stops the pointer's show where it is; its nodes appear.
    void end(const std::string& pointer);
    /// The shapes being dragged out, with their size in world units (none for a line).
    std::vector<std::pair<stage::Sketch, std::optional<V2>>> sketches(const Presence& pointers,
        const orvilan_canvas_core::geom::Camera& camera,
        const std::function<std::optional<uint32_t>(const std::string&)>& tint) const;

    const std::unordered_set<NodeId>& hidden() const { return m_hidden; }
    const std::map<std::string, Queue>& queues() const { return m_queues; }
    bool empty() const { return m_queues.empty(); }

private:
    void rehide();
    std::map<std::string, Queue> m_queues;
    std::unordered_set<NodeId> m_hidden;
};

/// "{w} × {h}" in whole world units, as the size badge reads.
std::string badge_text(double width, double height);
/// Whether a sketch is large enough on screen to carry a size badge.
bool badge_fits(const stage::Sketch& sketch);

/// Text in the canvas font, as the window that draws the canvas measures it.
class Ruler {
public:
    virtual ~Ruler() = default;
    /// How many lines `text` wraps to at `size` within `width`; none when it cannot be wrapped so.
    virtual std::optional<size_t> wrapped_lines(std::string_view text, double size, double width) const = 0;
    /// The width of one line at `size`; not a number when it cannot be measured.
    virtual double width(std::string_view line, double size) const = 0;
};

/// The canvas tools' state in the canvas view.
struct Design {
    std::deque<Waiting> waiting;
    Shows shows;
    /// Kept from the canvas's first draw; until then calls that measure text are answered that the
    /// canvas has not been drawn.
    std::shared_ptr<const Ruler> ruler;
};

/// The agent command language's questions, answered with the canvas's ruler. Borrows everything, for
/// one run of the language on the UI thread.
class Measured final : public agent::Host {
public:
    Measured(std::optional<NodeId> held, const Ruler& ruler);

    size_t lines(std::string_view text, double size, double width) const override;
    double width(std::string_view text, double size) const override;
    /// A live panel card's label; empty for every other node.
    std::string card(const Node& node) const override;
    bool held(NodeId id) const override;

private:
    std::optional<NodeId> m_held;
    const Ruler& m_ruler;
};

} // namespace canvas::design
