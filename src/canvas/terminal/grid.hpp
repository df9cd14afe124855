// The cells of a terminal: the visible rows of the primary and alternate screens, the lines that
// scrolled off the primary one, the cursor and the modes a program switched on. The emulator
// changes it as the program's output is parsed; the card reads it under the session's lock.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace canvas::terminal::grid {

/// The terminal's default colour, an entry of the 256-colour palette, or an RGB value.
class Color {
public:
    enum class Kind : uint8_t { Default, Indexed, Rgb };

    constexpr Color() = default;
    static constexpr Color indexed(uint8_t index) { return Color((1u << 24) | index); }
    /// 0xRRGGBB
    static constexpr Color rgb(uint32_t rgb) { return Color((2u << 24) | (rgb & 0xFFFFFFu)); }

    constexpr Kind kind() const { return Kind(m_bits >> 24); }
    constexpr uint8_t index() const { return uint8_t(m_bits); }
    constexpr uint32_t rgb() const { return m_bits & 0xFFFFFFu; }
    constexpr bool operator==(const Color&) const = default;

private:
    explicit constexpr Color(uint32_t bits)
        : m_bits(bits)
    {
    }
    uint32_t m_bits { 0 };
};

/// Bits of `Cell::attrs` and `Pen::attrs`.
namespace attr {
inline constexpr uint16_t BOLD = 1u << 0;
inline constexpr uint16_t ITALIC = 1u << 1;
inline constexpr uint16_t BLINK = 1u << 2;
inline constexpr uint16_t INVERSE = 1u << 3;
inline constexpr uint16_t STRIKE = 1u << 4;
inline constexpr uint16_t DIM = 1u << 5;
inline constexpr uint16_t HIDDEN = 1u << 6;
/// Kept by a selective erase.
inline constexpr uint16_t PROTECTED = 1u << 7;
/// Two bits: 0 none, 1 single, 2 double, 3 curly.
inline constexpr unsigned UNDERLINE_SHIFT = 8;
inline constexpr uint16_t UNDERLINE = 3u << UNDERLINE_SHIFT;
} // namespace attr

/// What the program draws with now.
struct Pen {
    Color foreground;
    Color background;
    uint16_t attrs { 0 };
    bool operator==(const Pen&) const = default;
};

struct Cell {
    /// 0 for a cell nothing was written to since it was cleared.
    char32_t character { 0 };
    Color foreground;
    Color background;
    uint16_t attrs { 0 };
    /// 2 for a double-width character, 0 for the cell its right half covers, else 1.
    uint8_t width { 1 };
    /// Combining marks follow the character (in the row's `marks`).
    bool marked { false };
    bool operator==(const Cell&) const = default;
};

/// The combining marks of one cell.
struct Marks {
    static constexpr size_t LIMIT = 5;
    uint16_t column { 0 };
    uint8_t count { 0 };
    std::array<char32_t, LIMIT> characters {};
};

struct Row {
    std::vector<Cell> cells;
    std::vector<Marks> marks;
    /// Every cell from here on is a default `Cell`: nothing written, default colours.
    uint32_t extent { 0 };
    /// The screen wrapped the line above onto this one: the two are one line of the program's text.
    bool wrapped { false };

    /// The character of a cell followed by its marks; empty for a cleared cell or a right half.
    std::u32string characters(int column) const;
};

enum class CursorShape : uint8_t { Block, Underline, Bar };

struct Cursor {
    int row { 0 };
    int column { 0 };
    bool visible { true };
    bool blink { true };
    CursorShape shape { CursorShape::Block };
};

/// Modes that decide how keys, the mouse, focus and pastes reach the program.
struct Modes {
    bool application_cursor { false }; ///< 1
    bool newline { false }; ///< 20 (LNM): Enter sends CR LF
    bool mouse_click { false }; ///< 1000
    bool mouse_drag { false }; ///< 1002
    bool mouse_motion { false }; ///< 1003
    bool focus_events { false }; ///< 1004
    bool mouse_utf8 { false }; ///< 1005
    bool mouse_sgr { false }; ///< 1006
    bool alternate_scroll { false }; ///< 1007: the wheel sends arrows on the alternate screen
    bool bracketed_paste { false }; ///< 2004
    bool operator==(const Modes&) const = default;
};

/// Rows [start_row, end_row) by columns [start_column, end_column) of the screen.
struct Rect {
    int start_row { 0 };
    int end_row { 0 };
    int start_column { 0 };
    int end_column { 0 };
};

/// The lines that left the top of the primary screen, oldest first; at most `limit` of them. A
/// line keeps its cells up to the last one that shows anything (so it may be shorter than the
/// screen, or longer after the screen narrowed).
class Scrollback {
public:
    explicit Scrollback(size_t limit);
    size_t size() const { return m_count; }
    size_t limit() const { return m_limit; }
    /// Lines pushed less lines popped, ever: the newest line's number plus one. Numbers stay with their
    /// lines while the screen scrolls, so a view into the scrollback can hold on to what it shows.
    uint64_t total() const { return m_total; }
    /// 0 is the oldest line.
    const Row& at(size_t index) const { return m_slots[(m_head + index) % m_slots.size()]; }
    /// Adds a copy of `row` as the newest line; past the limit the oldest goes.
    void push(const Row& row);
    Row pop_newest();
    void clear();

private:
    std::vector<Row> m_slots;
    size_t m_head { 0 };
    size_t m_count { 0 };
    size_t m_limit;
    uint64_t m_total { 0 };
};

class Grid {
public:
    Grid(int rows, int columns, size_t scrollback_limit);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    const Scrollback& scrollback() const { return m_scrollback; }
    /// 0 to rows() - 1: the screen shown now; -1 to -scrollback().size(): the scrollback, newest first.
    const Row& line(int index) const;
    /// The line as UTF-8 without its trailing blanks; cleared cells read as spaces.
    std::string text(int index) const;
    /// The same as the card paints it: concealed cells read as spaces too. When the line `goes_on` in
    /// the next row, the blanks the program wrote at the end are kept.
    std::string shown_text(int index, bool goes_on = false) const;
    bool alternate() const { return m_on_alternate; }

    const Cursor& cursor() const { return m_cursor; }
    Cursor& cursor() { return m_cursor; }
    const Modes& modes() const { return m_modes; }
    Modes& modes() { return m_modes; }
    bool reverse_video() const { return m_reverse_video; }
    void set_reverse_video(bool on) { m_reverse_video = on; }

    /// Writes one character (`characters` holds it and its combining marks) of `width` 1 or 2.
    void put(int row, int column, std::span<const char32_t> characters, int width, const Pen& pen)
    {
        if (characters.size() == 1) {
            put(row, column, characters[0], width, pen);
        } else if (unsigned(row) < unsigned(m_rows) && unsigned(column) < unsigned(m_columns)) {
            put_wide_or_marked(screen()[size_t(row)], column, characters, width, pen);
        }
    }
    /// The same for a character without marks.
    void put(int row, int column, char32_t character, int width, const Pen& pen)
    {
        if (unsigned(row) >= unsigned(m_rows) || unsigned(column) >= unsigned(m_columns))
            return;
        Row& line = screen()[size_t(row)];
        Cell& cell = line.cells[size_t(column)];
        if (width != 2 && cell.width == 1 && !cell.marked) {
            // The common case, kept short and inline: one narrow character over another.
            cell = Cell { .character = character,
                .foreground = pen.foreground,
                .background = pen.background,
                .attrs = pen.attrs };
            line.extent = std::max(line.extent, uint32_t(column + 1));
            return;
        }
        put_wide_or_marked(line, column, std::span(&character, 1), width, pen);
    }
    /// Writes printable ASCII from `column` on, within the row.
    void put_text(int row, int column, std::string_view ascii, const Pen& pen);
    /// Moves the contents of `rect` up by `downward` rows (down when negative) and left by
    /// `rightward` columns, clearing what is uncovered with the pen's colours. Lines that leave the
    /// top of the whole-width primary screen go to the scrollback.
    void scroll(const Rect& rect, int downward, int rightward, const Pen& pen);
    /// A line feed at the bottom of a scroll region that is the whole screen: `scroll` of every row up by
    /// one, without the general case's steps, for floods of output.
    void feed_line(const Pen& pen);
    /// Clears the cells of `rect`; a selective erase keeps protected cells.
    void erase(const Rect& rect, bool selective, const Pen& pen);
    /// Writes `character` (narrow, without marks) into every cell of the screen shown, as a screen
    /// alignment test (ESC # 8) does.
    void fill(char32_t character, const Pen& pen);
    /// The text wrapped onto row `row` of the screen shown from the row above.
    void set_wrapped(int row)
    {
        if (unsigned(row) < unsigned(m_rows))
            screen()[size_t(row)].wrapped = true;
    }
    /// Resizes both screens and returns how far the cursor must move (rows, columns): rows below
    /// the cursor go first when the screen shrinks, then lines leave the top; a screen whose cursor
    /// is on its last row grows by taking lines back from the scrollback.
    std::pair<int, int> resize(int rows, int columns);
    /// Switches to the alternate screen, cleared with the pen's colours, or back to the primary one.
    void set_alternate(bool on, const Pen& pen);
    void clear_scrollback()
    {
        bulk(m_scrollback.size());
        m_scrollback.clear();
    }
    /// How much the output parsed so far cost, whatever its length in bytes: one for each cell written a
    /// character at a time, as the writer counts them (`count_work`), and an eighth for each cell
    /// cleared, filled, copied into the scrollback or moved, which costs about as much in bulk.
    uint64_t work() const { return m_work; }
    void count_work(uint64_t cells) { m_work += cells; }
    /// The colour (0xRRGGBB) a program set for palette entry `index`, if it set one.
    std::optional<uint32_t> program_color(uint8_t index) const
    {
        return m_program_set.test(index) ? std::optional(m_program_colors[index]) : std::nullopt;
    }
    /// Sets a palette entry as the program asks; none gives the entry back its default.
    void set_program_color(uint8_t index, std::optional<uint32_t> rgb)
    {
        m_program_set.set(index, rgb.has_value());
        m_program_colors[index] = rgb.value_or(0);
    }

private:
    /// The rows of one screen. Scrolling permutes `order` rather than moving rows around.
    struct Rows {
        std::vector<Row> slots;
        std::vector<uint32_t> order;

        Row& operator[](size_t row) { return slots[order[row]]; }
        const Row& operator[](size_t row) const { return slots[order[row]]; }
        /// The rows in screen order, leaving none.
        std::vector<Row> take();
        void assign(std::vector<Row> rows);
    };

    Rows& screen() { return m_on_alternate ? m_alternate : m_primary; }
    const Rows& screen() const { return m_on_alternate ? m_alternate : m_primary; }
    Row blank_row(const Pen& pen);
    /// Counts cells changed in bulk, and the operation itself.
    void bulk(uint64_t cells) { m_work += cells / 8 + 1; }
    std::string line_text(int index, bool concealed_shown, bool goes_on) const;
    void put_wide_or_marked(
        Row& line, int column, std::span<const char32_t> characters, int width, const Pen& pen);
    void scroll_rows(const Rect& rect, int downward, const Pen& pen);
    void move_cells(const Rect& rect, int downward, int rightward, const Pen& pen);
    void resize_rows(Rows& rows, int count, bool active, std::pair<int, int>& delta);

    int m_rows;
    int m_columns;
    Rows m_primary;
    Rows m_alternate;
    bool m_on_alternate { false };
    Scrollback m_scrollback;
    Cursor m_cursor;
    Modes m_modes;
    bool m_reverse_video { false };
    uint64_t m_work { 0 };
    std::bitset<256> m_program_set;
    std::array<uint32_t, 256> m_program_colors {};
};

} // namespace canvas::terminal::grid
