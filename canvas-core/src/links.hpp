// Connections between cards: which connectors are links, how a message to another agent is checked,
// framed and paced, and how the sender sees it arrive on the receiving screen. Clock and screens are
// the caller's.
#pragma once

#include "orvilan_canvas_core/scene.hpp"

#include "platform/result.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvilan_canvas_core::links {

using scene::NodeId;
using scene::Scene;

inline constexpr size_t MAX_MESSAGE = 4000;
inline constexpr size_t MAX_NOTE = 4000;

/// One connection of a card: the node at the other end and the connector that joins them.
struct Link {
    NodeId node;
    NodeId connector;
    bool operator==(const Link&) const = default;
};

/// How a link write changes a note.
struct Write {
    enum Mode : uint8_t { Replace, Append };
    Mode mode = Replace;
    /// "append" or "replace", exactly.
    static std::optional<Write> named(std::string_view word);
    bool operator==(const Write&) const = default;
};

/// The connections of a card, one per other node (the lowest connector id stands for several),
/// ordered by the other node's id.
std::vector<Link> of(const Scene& scene, NodeId card);
std::optional<NodeId> between(const Scene& scene, NodeId card, NodeId other);
/// A connector with an end on a terminal card.
bool is_link(const Scene& scene, NodeId id);

/// Line ends made uniform (LF) and control characters other than tab and LF removed.
std::string clean(std::string_view text);
/// The message to tell another agent, cleaned and trimmed; or why not.
Result<std::string> said(std::string_view text);
/// The note's new full text after a write; or why not.
Result<std::string> written(std::string_view current, std::string_view text, bool append);
/// The head of a framed message: what is looked for on the receiving screen.
std::string mark(std::string_view program, NodeId card, uint64_t number);
std::string framed(std::string_view program, NodeId card, uint64_t number, std::string_view text);
/// Terminal lines a read returns: 40 by default, else 1 to 200.
uint64_t heard_lines(std::optional<int64_t> count);
/// The last `count` non-empty-ended lines of a terminal's text, cleaned (0 counts as 1).
std::string heard(std::span<const std::string> lines, uint64_t count);

/// When one card last told another: at least 2 s apart, at most 12 in any 600 s.
struct Pace {
    std::deque<double> sent;

    void note(double now);
    /// Nothing when a message may go now, else the seconds to wait.
    std::optional<double> check(double now);
};

/// What one terminal screen shows of one message.
struct Seen {
    uint64_t count = 0;
    /// Paste placeholders ("[Pasted …]") and how often each shows.
    std::map<std::string, uint64_t> pasted;

    static Seen on(std::string_view screen, std::string_view sought);
    /// The message reached the prompt between `before` and this reading.
    bool landed(const Seen& before) const;
};

/// Why a message was not typed into a terminal card.
enum class Untold : uint8_t { NotRunning, Typing, Busy, NoPaste };

} // namespace orvilan_canvas_core::links
