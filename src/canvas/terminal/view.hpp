// What a card shows of its terminal and what the user selected in it: how far the view is scrolled
// back into the scrollback, and the local text selection. Lines are named by number (the scrollback's
// `total` plus the grid's line index), so both stay on the same text while the program scrolls.
// Read and changed on the UI thread under the session's lock, together with the grid.
#pragma once

#include "canvas/terminal/grid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace canvas::terminal::view {

enum class Side : uint8_t { Left, Right };

/// A point inside a cell: its line number, column and which half of it.
struct Spot {
    int64_t line { 0 };
    int column { 0 };
    Side side { Side::Left };
    bool operator==(const Spot&) const = default;
};

enum class Kind : uint8_t { Simple, Word, Lines };

/// The cells a selection covers, first and last included, in reading order.
struct Range {
    int64_t first_line { 0 };
    int first_column { 0 };
    int64_t last_line { 0 };
    int last_column { 0 };
    bool contains(int64_t line, int column) const;
};

enum class Scroll : uint8_t { Up, Down, PageUp, PageDown, Top, Bottom };

class View {
public:
    /// Lines the view is scrolled back: 0 on the live screen, at most the scrollback's length, always
    /// 0 on the alternate screen.
    int offset(const grid::Grid& grid) const;
    /// The number of the line shown on visible row `row`.
    int64_t line_at(const grid::Grid& grid, int row) const;
    /// Scrolls by `lines` (Up and Down) or as the kind says; true when the offset moved.
    bool scroll(const grid::Grid& grid, Scroll kind, int lines = 1);

    void begin(Kind kind, Spot at);
    void extend(Spot to);
    void clear() { m_selection.reset(); }
    bool selecting() const { return m_selection.has_value(); }
    /// The covered cells; none without a selection or when it covers nothing.
    std::optional<Range> selected(const grid::Grid& grid) const;
    /// Drops a selection that covers nothing.
    void drop_empty(const grid::Grid& grid);
    /// The selected text, lines joined by "\n", each without its trailing blanks; a line selection
    /// ends in "\n". Empty without a selection.
    std::string text(const grid::Grid& grid) const;

private:
    struct Selection {
        Kind kind;
        Spot start;
        Spot end;
    };
    /// The number of the top visible line while scrolled back.
    std::optional<int64_t> m_top;
    std::optional<Selection> m_selection;
};

/// The number of grid line `index` (as `Grid::line` counts), and back; none for a line no longer held.
int64_t number(const grid::Grid& grid, int index);
std::optional<int> index_of(const grid::Grid& grid, int64_t line);

} // namespace canvas::terminal::view
