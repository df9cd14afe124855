// The IDE card's body: a compact replay of the edits of the agents on the canvas, with its own player
// and colour cache, fed and ticked by the canvas that hosts it. It shares the rows, the colouring and
// the file badges with the live diff window but keeps its own state. UI thread only.
#pragma once

#include "agents/live_diff/card_feed.hpp"
#include "agents/live_diff/transcript.hpp"
#include "gui/core/app.hpp"
#include "gui/core/geometry.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "live_diff/animator.hpp"
#include "live_diff/colours.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace live_diff::card {

/// An edit the card keeps.
struct Kept {
    std::string key;
    std::string name;
    transcript::Shared<transcript::FileEdit> edit;
    AgentKind agent = AgentKind::ClaudeCode;
};

/// What the card drew last, to skip repaints that would show the same.
struct Shown {
    std::optional<size_t> caret;
    std::vector<animator::VisibleRow> rows;
    const transcript::FileEdit* edit = nullptr;
    bool caret_on = true;
    animator::EditPhase phase = animator::EditPhase::Done;
    bool operator==(const Shown&) const = default;
};

inline constexpr size_t KEPT_LIMIT = 1000;
inline constexpr float CARD_FONT = 12;
/// From this width on the card shows its file column instead of chips.
inline constexpr float WIDE_CARD = 720;

class IdeCardBody : public gui::Render<IdeCardBody> {
public:
    using Cx = gui::Context<IdeCardBody>;

    explicit IdeCardBody(gui::Instant now);

    /// Hands over the edit log, oldest first; only notes past the largest number taken count. While
    /// `append` (the card is drawn live) and every new note is live they queue behind what plays;
    /// otherwise playback is rebuilt from every kept edit by time and jumps to its end.
    void take(std::span<const EditNote> notes, bool append);
    /// The frame's update: advances the clock, asks for colours and repaints only when what shows changed.
    void tick(gui::Size size, gui::Instant now, Cx& cx);
    gui::AnyElement render(gui::Window& window, Cx& cx) override;

    /// A file's chip or column entry content: its agent's mark, badge, name and counts.
    gui::Div file_entry(
        const std::string& path, std::string label, size_t added, size_t removed, bool current) const;
    /// How many chips (narrow) or column entries (wide) the card's size leaves room for.
    size_t file_count() const;
    /// Where the agent whose edit plays now has its caret, as the last tick laid the card out: the
    /// caret's row, else the first changed row shown. None when nothing plays, the edit is not one the
    /// card keeps, or no such row shows.
    std::optional<IdeCaret> caret() const;

    animator::Player player;
    std::optional<Shown> shown;
    /// The edit whose rows the scroll follows, and its target row.
    std::optional<std::pair<const transcript::FileEdit*, std::optional<size_t>>> follow;
    colours::ColourCache colours;
    std::vector<Kept> kept;
    gui::Instant last_tick;
    gui::Instant blink_epoch;
    /// Who edited each path last.
    std::map<std::string, std::pair<AgentKind, std::string>> editors;
    gui::UniformListScrollHandle rows_scroll;
    gui::ScrollHandle files_scroll;
    uint64_t max_seq = 0;
    gui::Size size;
    bool busy = false;
    bool dirty = false;

private:
    bool in_progress() const;
};

/// Each number cell of the card's rows: digits of the largest line number × 12 × 0.62 + 14.
float gutter(std::span<const animator::Row> rows);
/// Where the caret of the card's rows is, for the host's agent pointer, clamped into the body.
gui::Point caret_spot(size_t row, size_t column, float left, float top, float gutter_width,
    float scroll_offset, float right, float bottom);

} // namespace live_diff::card
