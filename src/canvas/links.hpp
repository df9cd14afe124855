// The link tools: how an agent in a terminal card uses the connections its user drew from that card.
// What agents see of the tools, what they may send, which card is theirs, and the text of link_list.
#pragma once

#include "canvas/access.hpp"
#include "canvas/browser/agent.hpp"
#include "canvas/mcp.hpp"
#include "canvas/terminal/shells.hpp"

#include "orvilan_canvas_core/links.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace canvas::links {

using orvilan_canvas_core::scene::NodeId;
using orvilan_canvas_core::scene::Scene;

using terminal::shells::CARD_VARIABLE;
inline constexpr size_t MAX_READ_LINES = 200;

/// "link_list", "link_write", "link_tell", "link_read", as the endpoint lists them.
mcp::json::Value tools();

/// One link tool call, read.
struct Request {
    struct List {
        std::optional<NodeId> from;
        bool operator==(const List&) const = default;
    };
    struct Write {
        std::optional<NodeId> from;
        NodeId to;
        std::string text;
        orvilan_canvas_core::links::Write mode;
        bool operator==(const Write&) const = default;
    };
    struct Tell {
        std::optional<NodeId> from;
        NodeId to;
        std::string text;
        bool operator==(const Tell&) const = default;
    };
    struct Read {
        std::optional<NodeId> from;
        NodeId to;
        /// As asked; the reading holds it within 1 to 200 lines.
        std::optional<int64_t> lines;
        bool operator==(const Read&) const = default;
    };
    std::variant<List, Write, Tell, Read> value;

    /// The call read, or the sentence that tells the agent what is wrong with it.
    static Result<Request> parse(std::string_view name, const mcp::json::Value& arguments);
    std::optional<NodeId> from() const;
    bool operator==(const Request&) const = default;
};

using terminal::shells::Program;

/// Whether a program runs in the card now.
using Running = std::function<bool(NodeId card)>;

/// The program a terminal node names: "" or "shell", "claude", "codex"; none for anything else.
std::optional<Program> program_of(const Scene& scene, NodeId card);
/// The calling agent's own card: the one `from` names when it fits, else the one card that runs the
/// program of the client's kind; or the sentence that says why there is none.
Result<NodeId> caller(
    const Scene& scene, access::Who who, std::optional<NodeId> from, const Running& running);
/// The text link_list answers: what the card is connected to, one thing to the line.
std::string listed(const Scene& scene, NodeId card, const Running& running);
/// The text marked as quoted content, line by line after a bar; cut after `max` characters when given.
std::string fenced(std::string_view text, std::optional<size_t> max);

/// A link call held back while the user drags on the canvas.
struct Waiting {
    browser::agent::By client;
    Request request;
    platform::Sender<mcp::Reply> reply;
    std::chrono::steady_clock::time_point since;
};

using Untold = orvilan_canvas_core::links::Untold;

/// A message typed into a terminal card whose outcome the card does not know yet.
struct Telling {
    platform::Sender<mcp::Reply> reply;
    /// Sent once the message showed at the prompt and went.
    std::string said;
    NodeId to;
};

/// The link tools' state in the canvas view.
struct Links {
    std::deque<Waiting> waiting;
    std::vector<Telling> telling;
    /// When each connection (caller, target) carried its messages.
    std::map<std::pair<NodeId, NodeId>, orvilan_canvas_core::links::Pace> pace;
    /// Messages sent from each card; the next one is numbered one more.
    std::map<NodeId, uint64_t> sent;
    /// Connectors in use, and when they were last used on the canvas clock; drawn lit for a moment.
    std::map<NodeId, double> lit;
};

/// How long a connector stays lit after it carried something, seconds.
inline constexpr double LIT_FOR = 1.4;

} // namespace canvas::links
