// The canvas tools of the agents' endpoint: their definitions, the reading of their calls, the replies
// the agents read, and the measuring of text for the agent command language.
#pragma once

#include "canvas/browser/agent.hpp"
#include "canvas/mcp.hpp"

#include "orvilan_canvas_core/agent.hpp"

#include "gui/text/text_style.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace gui {
class TextSystem;
}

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

/// The canvas tools' state in the canvas view.
struct Design {
    std::deque<Waiting> waiting;
    /// The window's text system and the canvas font, kept from the canvas's first draw; until then
    /// calls that measure text are answered that the canvas has not been drawn.
    gui::TextSystem* text = nullptr;
    std::optional<gui::Font> font;
};

/// The agent command language's questions, answered with the window's text system and the canvas
/// font. Borrows everything, for one run of the language on the UI thread.
class Measured final : public agent::Host {
public:
    Measured(std::optional<NodeId> held, gui::TextSystem& text_system, const gui::Font& font);

    size_t lines(std::string_view text, double size, double width) const override;
    double width(std::string_view text, double size) const override;
    /// A live panel card's label; empty for every other node.
    std::string card(const Node& node) const override;
    bool held(NodeId id) const override;

private:
    std::optional<NodeId> m_held;
    gui::TextSystem& m_text_system;
    const gui::Font& m_font;
};

} // namespace canvas::design
