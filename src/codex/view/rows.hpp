// What each row of the Codex transcript shows: the empty states, the older-history and search-focus
// banners, a turn's response timing, a timeline item in either chat presentation (header, collapsing,
// summary, Markdown of replies, structured details, the reply's actions) and a pending submission with
// RETRY and DISCARD. Pure builders: a row and what it reads in, one element out, drawn from the current
// state each time; clicks act on task control, the per-run key sets and the chat's services.
#pragma once

#include "codex/view/action_bar.hpp"
#include "codex/view/projection.hpp"
#include "gui/input/focus.hpp"
#include "transcript/response_timing.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace codex::view {

/// The per-run sets of row keys ("timeline:{item key}"): expanded activity rows, wrapped details.
struct RowMemory {
    std::set<std::string> expanded;
    std::set<std::string> wrapped;
    /// The turns' timing lines by "{timing key}:{worked|thought}": open state and keyboard focus.
    std::map<std::string, response_timing::DisclosureAnimationState, std::less<>> timings;
    std::map<std::string, gui::FocusHandle, std::less<>> timing_focus;
    /// The rows need projecting again: set at first and by every row action.
    bool stale = true;
    /// The texts of the replies drawn lately, by row key, as of an item revision: a frame that draws a
    /// reply of megabytes again does not copy it again.
    struct ShownText {
        uint64_t revision = 0;
        gui::SharedString text;
        uint64_t drawn = 0; // the frame that last drew it
    };
    std::map<std::string, ShownText, std::less<>> shown_texts;
    uint64_t frames = 0;
};

/// The text `item` shows in its row with `row_key`, shared with the last frame's when the item has not
/// changed since.
gui::SharedString shown_text(
    RowMemory& memory, const std::string& row_key, const state::CodexTimelineItem& item);
/// Counts a frame; forgets the texts of rows not drawn in the last two.
void next_row_frame(RowMemory& memory);

struct RowContext {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<RowMemory> memory;
    /// Redrawn (and so projected again) after a row's action.
    gui::EntityId owner = 0;
    ResponseContext response;
};

/// The row's element; none for an approval row, which the approval cards draw. A row whose task, item,
/// timing or submission is gone is an empty element.
std::optional<gui::AnyElement> row_element(
    const RowContext& context, const TranscriptRow& row, gui::App& app);

/// Drops the timing lines of turns the shown task no longer times; true when one was still opening or
/// closing.
bool prune_timing_lines(
    RowMemory& memory, const state::CodexViewState& view, const server::CodexServerId& server);
/// The revision of a timing line, for the row's revision: it moves with each toggle.
uint64_t timing_line_revision(const RowMemory& memory, std::string_view key);

/// One item of the shown task; `index` is its place in the projected item list.
gui::AnyElement timeline_row(
    const RowContext& context, size_t index, const state::CodexTimelineItem& item, gui::App& app);

// The rules behind the rows, for their tests.
/// The item's label; "Thinking" for reasoning in the compact presentation.
std::string_view timeline_label(state::CodexItemKind kind, bool zoz);
/// Its text when not blank, else its status, else "Activity recorded".
std::string timeline_body_text(const state::CodexTimelineItem& item);
/// Two-space JSON, cut to 32,768 bytes at a character boundary with a note after the cut.
std::string structured_details_text(const platform::json::Value& details);
/// The one-line summary of a collapsed row: at most 160 characters, the label when the text is blank.
std::string collapsed_summary(const state::CodexTimelineItem& item, bool zoz);

} // namespace codex::view
