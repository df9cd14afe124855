// Select mode's copy: what the user picked in the live diff window (rows of the edit, a file of the
// session, an element of a panel) as a context line, a Markdown description and JSON metadata for an AI
// assistant. Pure functions of their arguments.
#pragma once

#include "platform/json/value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace live_diff::select {

enum class Change : uint8_t { Context, Removed, Added };
/// "context", "removed", "added".
std::string_view word(Change change);

/// One picked diff row.
struct PickedLine {
    /// As displayed.
    std::string text;
    /// The new line number when the row has one, else the old one.
    std::optional<uint32_t> line;
    Change change = Change::Context;
};

/// Where the pick happened.
struct SelectContext {
    std::optional<std::string> session_title;
    std::optional<std::string> session_id;
    std::optional<std::string> cwd;
    /// The number of the edit being replayed.
    std::optional<size_t> edit_number;
};

struct SelectTarget {
    /// Rows of the current edit, in screen order.
    struct Rows {
        std::string path;
        std::string display_path;
        std::vector<PickedLine> lines;
        std::optional<std::string> language;
    };
    /// One file of the session's file list.
    struct File {
        std::string path;
        std::string display_path;
        size_t added = 0;
        size_t removed = 0;
        size_t edits = 0;
    };
    /// One element of the window's panels.
    struct Panel {
        std::string element_id;
        std::string label;
        /// What renders the element.
        std::string source;
    };

    std::variant<Rows, File, Panel> value;

    /// "[<live-diff-row added L42> "return x;" in src/a.ts:42 · session "…" · edit 3]" and its kin.
    std::string context_line(const SelectContext& context) const;
    std::string markdown(const SelectContext& context) const;
    /// The context line, a blank line, the Markdown.
    std::string clipboard_text(const SelectContext& context) const;
    /// Schema "orvilan-desktop-inspect.v1", mode "Live Diff", the target and the context.
    platform::json::Value clipboard_metadata(const SelectContext& context) const;
};

/// "12" or "12-18" from the line numbers present; none without any.
std::optional<std::string> line_span(std::span<const PickedLine> lines);

} // namespace live_diff::select
