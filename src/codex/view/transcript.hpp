// The Codex transcript as a virtual list: only the rows in view (and the overdraw around them) are built
// each frame, and each row's measured height is kept by row key and revision, so a delta on one item
// measures that row again and no other. It follows the tail while the reader is within 48 px of the end,
// stops when they scroll up, keeps their row by key when rows change and offers the message rail's jumps.
// It knows nothing of Codex: each row is drawn by the caller's row function. UI thread only.
#pragma once

#include "codex/view/projection.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "transcript/ui/message_rail.hpp"
#include "transcript/ui/transcript.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace codex::view {

/// Draws row `index` of the list; an empty element skips it.
using RowRenderer = std::function<gui::AnyElement(const TranscriptRow&, size_t, gui::Window&, gui::App&)>;

/// The list as its readers see it.
struct TranscriptReading {
    size_t rows = 0;
    bool following = false;
    float offset = 0; // px from the top
    float max_offset = 0;
};

/// What the transcript area needs besides its list.
struct TranscriptSurroundings {
    /// Redrawn after input moved the list.
    gui::EntityId owner = 0;
    RowRenderer render_row;
    /// After the scroll-to-end control: true when it moved the keyboard focus elsewhere (the composer);
    /// otherwise the transcript takes it.
    std::function<bool(gui::Window&, gui::App&)> focus_after_jump;
};

class CodexTranscriptView {
public:
    CodexTranscriptView();

    /// Shows `rows` under `context` (another context is another list, with its own reading position):
    /// new rows and rows whose revision moved are measured again, the others keep their heights; the
    /// rail takes the checkpoints. True when anything changed.
    bool reconcile(gui::App& app, std::optional<std::string> context, std::vector<TranscriptRow> rows,
        std::vector<Checkpoint> checkpoints);
    /// Drops any glide, follows the tail again and shows the last row.
    void jump_to_end();
    /// Shows the row with `key` at the top; false when no row has it.
    bool jump_to_key(std::string_view key);
    /// Drops any glide or auto-scroll and remembers where the reader is.
    void cancel_pending_scroll();
    /// Measures every row again on the next layout: for what changes a row's size outside its revision.
    void remeasure_all();
    /// Following the tail, or within 48 px of the end.
    bool at_end() const;
    TranscriptReading reading() const;

    const std::vector<TranscriptRow>& rows() const { return *m_rows; }
    const std::optional<std::string>& context() const { return m_context; }
    bool rail_interactive() const { return m_rail_interactive; }

private:
    friend gui::AnyElement transcript_area(
        const std::shared_ptr<CodexTranscriptView>& view, TranscriptSurroundings surroundings, gui::App& app);
    /// The parts `transcript_area` builds the area from.
    friend struct TranscriptArea;
    std::vector<ui::transcript::TranscriptRowIdentity> m_ids;
    std::shared_ptr<const std::vector<TranscriptRow>> m_rows;
    std::optional<std::string> m_context;
    ui::transcript::TranscriptScrollState m_scroll;
    ui::transcript::TranscriptCheckpointRailState m_rail_state;
    /// The checkpoints the rail state was last resolved from.
    std::vector<Checkpoint> m_checkpoints;
    ui::message_rail::MessageRail m_rail;
    bool m_rail_interactive = false;
    gui::Bounds m_viewport;
    std::unordered_map<std::string, gui::FocusHandle> m_row_focus;
    /// The rows' handles in row order, as last handed to the list.
    ui::transcript::RowFocus m_focus_order;
    std::optional<gui::FocusHandle> m_focus;
    /// The window the list was last laid out in, which paces its glides.
    std::optional<gui::WindowId> m_window;
};

/// Element ids: "codex-transcript" (the list area), "codex-transcript-scrollbar", "codex-scroll-to-bottom"
/// while the reader is more than 48 px above the end, "codex-user-checkpoints" with its ticks
/// ("codex-user-checkpoint-{key}") when the rail is shown.
gui::AnyElement transcript_area(
    const std::shared_ptr<CodexTranscriptView>& view, TranscriptSurroundings surroundings, gui::App& app);

} // namespace codex::view
