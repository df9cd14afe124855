/*
 * Reduces the grid, as the view scrolls it, to a Shot, one visible row at a time. `shot` settles
 * the cursor first, then walks each row's cells from left to right, resolves their colours through
 * two memos, merges backgrounds into runs and hands each character to a shared span, to a span of
 * its own or to the drawn characters. Colour steps overrule the ones before them: dim, then
 * inverse, then selection, then block cursor. A row's SpanBuilder holds its last span back until
 * it is closed.
 */
#include "canvas/terminal/shot.hpp"

#include "canvas/terminal/paint.hpp"
#include "orvilan_canvas_core/term.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <optional>

namespace canvas::terminal::paint {
namespace {

// Mixes two parts of the colour with one part of the ground, rounding down: 0xFF over 0x0B gives
// (510 + 11) / 3 = 173. Each channel is mixed apart so that no sum carries into its neighbour.
uint32_t dim_toward(uint32_t color, uint32_t ground)
{
    uint32_t result = 0;
    for (int shift : { 16, 8, 0 }) {
        const uint32_t c = (color >> shift) & 0xFF;
        const uint32_t b = (ground >> shift) & 0xFF;
        result |= ((2 * c + b) / 3) << shift;
    }
    return result;
}

// Builds one row's spans: the open span stays open across cells until a cell of another style, a
// special character or an undecorated gap ends it.
class SpanBuilder {
public:
    explicit SpanBuilder(Row& row)
        : m_row(row)
    {
    }

    // Hands the open span to the row; without one it does nothing, so it may be called at any
    // time. Trailing blanks are cut unless a line is drawn under or through them, and a span left
    // empty is dropped.
    void close()
    {
        if (!m_open)
            return;
        Span& span = *m_open;
        if (!(span.style & (style::UNDERLINE | style::STRIKE))) {
            while (!span.text.empty() && span.text.back() == ' ')
                span.text.pop_back();
        }
        if (!span.text.empty())
            m_row.spans.push_back(std::move(span));
        m_open.reset();
    }

    // A span stores only its first column, so a cell may join only if it directly follows the last
    // one added.
    bool continues(int column, uint32_t color, uint32_t flags) const
    {
        return m_open && m_next == column && m_open->color == color && m_open->style == flags;
    }

    void add(int column, char32_t character, uint32_t color, uint32_t flags)
    {
        if (!continues(column, color, flags)) {
            close();
            m_open = Span { .column = column, .color = color, .style = flags };
        }
        if (character < 0x80)
            m_open->text.push_back(char(character));
        else
            platform::append_utf8(m_open->text, character);
        m_next = column + 1;
    }

    // An undecorated blank joins a span that runs into it; anything else there ends.
    void gap(int column)
    {
        // The blank is taken on trial: in "ab  cd" it keeps one span together, while after a final
        // "ab  " `close` cuts it again. Its own colour and style are not compared, since a blank
        // without a line shows neither.
        if (m_open && m_next == column && !(m_open->style & (style::UNDERLINE | style::STRIKE))) {
            m_open->text += ' ';
            m_next = column + 1;
            return;
        }
        close();
    }

    // Closes the open span first, which keeps the row's spans in column order.
    void alone(Span span)
    {
        close();
        m_row.spans.push_back(std::move(span));
    }

private:
    Row& m_row;
    std::optional<Span> m_open;
    // The column after the open span's last cell; it means something only while `m_open` holds a
    // span.
    int m_next { 0 };
};

} // namespace

uint32_t resolved(grid::Color color, const grid::Grid& grid, int fallback)
{
    switch (color.kind()) {
    case grid::Color::Kind::Rgb:
        return color.rgb();
    case grid::Color::Kind::Indexed:
        return grid.program_color(color.index()).value_or(default_color(color.index()));
    case grid::Color::Kind::Default:
        break;
    }
    return default_color(fallback);
}

namespace {

// The last colour resolved; the screen's palette does not change while a shot is taken.
struct ColorMemo {
    grid::Color color;
    uint32_t rgb { 0 };
    bool known { false };

    // The fallback is not part of what is remembered, so one memo must serve one fallback only.
    // Text and backgrounds sharing a memo would get each other's default colour.
    uint32_t resolve(grid::Color next, const grid::Grid& grid, int fallback)
    {
        // `known` covers the first call, when `next` may equal the default-constructed `color`
        // although nothing was resolved yet.
        if (!known || !(next == color)) {
            color = next;
            rgb = resolved(next, grid, fallback);
            known = true;
        }
        return rgb;
    }
};

} // namespace

Shot shot(const grid::Grid& grid, const view::View& view, bool focused, bool blink_on)
{
    Shot out;
    const int rows = grid.rows();
    const int columns = grid.columns();
    out.columns = columns;
    out.display_offset = view.offset(grid);
    out.scrollback = grid.alternate() ? 0 : int(grid.scrollback().size());
    out.rows.resize(size_t(rows));
    // Reverse video swaps the default colours, and only those, as xterm does.
    const int default_foreground = grid.reverse_video() ? BACKGROUND : FOREGROUND;
    const int default_background = grid.reverse_video() ? FOREGROUND : BACKGROUND;
    out.background = default_color(default_background);

    // The cursor first: a block drawn in its cell changes that cell's colours.
    const grid::Cursor& cursor = grid.cursor();
    // Scrolled back by 3, live row 5 is shown on visible row 8; a cursor pushed below the last row
    // is not shown and the state stays NO_CURSOR.
    const int cursor_row = cursor.row + out.display_offset;
    std::optional<int> block_column;
    if (cursor.visible && cursor_row >= 0 && cursor_row < rows) {
        int column = std::clamp(cursor.column, 0, columns - 1);
        const grid::Row& line = grid.line(cursor.row);
        // A cell of width 0 is the second half of a double-width character: the cursor steps left
        // to cover the whole of it.
        if (column > 0 && size_t(column) < line.cells.size() && line.cells[size_t(column)].width == 0)
            --column;
        const bool wide = size_t(column) < line.cells.size() && line.cells[size_t(column)].width == 2;
        CursorLook look = cursor.shape == grid::CursorShape::Bar ? CursorLook::Beam
            : cursor.shape == grid::CursorShape::Underline       ? CursorLook::Underline
                                                                 : CursorLook::Block;
        // Without the focus the cursor does not blink; it stays shown, and a block turns hollow.
        bool shown = !focused || blink_on;
        if (look == CursorLook::Block && !focused)
            look = CursorLook::Hollow;
        if (shown) {
            out.cursor_column = column;
            out.cursor_row = cursor_row;
            out.cursor_look = look;
            out.cursor_state = wide ? CURSOR_WIDE : CURSOR_NARROW;
            // Only a filled block recolours its cell. The other looks leave `block_column` empty,
            // and so the cell's own colours stand.
            if (look == CursorLook::Block)
                block_column = column;
        }
    }

    // Neighbouring cells mostly share their colours: each is resolved once per run of them.
    ColorMemo foregrounds;
    ColorMemo backgrounds;
    const std::optional<view::Range> selection = view.selected(grid);
    for (int visible = 0; visible < rows; ++visible) {
        // Negative indexes reach into the scrollback: at offset 3, visible row 0 is index -3 and
        // visible row 3 is index 0, the top of the live screen.
        const int index = visible - out.display_offset;
        const grid::Row& line = grid.line(index);
        const int64_t number = view::number(grid, index);
        Row& row = out.rows[size_t(visible)];
        SpanBuilder spans(row);
        const bool selected_here
            = selection && number >= selection->first_line && number <= selection->last_line;
        const bool cursor_here = block_column && visible == out.cursor_row;
        // Past the row's extent every cell is blank on the default background: only a selection or the
        // cursor can still show there.
        const int written = int(std::min<size_t>(line.extent, line.cells.size()));
        const int end = selected_here || cursor_here ? columns : std::min(written, columns);
        static const grid::Cell blank_cell {};
        for (int column = 0; column < end; ++column) {
            const grid::Cell& cell
                = size_t(column) < line.cells.size() ? line.cells[size_t(column)] : blank_cell;
            if (cell.width == 0)
                continue;
            const int width = cell.width == 2 ? 2 : 1;
            uint32_t text = foregrounds.resolve(cell.foreground, grid, default_foreground);
            uint32_t background = backgrounds.resolve(cell.background, grid, default_background);
            bool needs_background = cell.background.kind() != grid::Color::Kind::Default;
            // Dimming comes before the swap below, so an inverse dim cell gets the dimmed colour
            // as its background. It fades toward the screen's ground, not the cell's own
            // background.
            if (cell.attrs & grid::attr::DIM)
                text = dim_toward(text, out.background);
            if (cell.attrs & grid::attr::INVERSE) {
                // After the swap even default colours need a run, because the screen's fill no
                // longer matches.
                std::swap(text, background);
                needs_background = true;
            }
            if (selected_here && selection->contains(number, column)) {
                background = SELECTION_RGB;
                needs_background = true;
            }
            if (cursor_here && column == *block_column) {
                text = UNDER_CURSOR_RGB;
                background = CURSOR_RGB;
                needs_background = true;
            }
            if (needs_background) {
                // Grows the last run if the colour is the same and the cells touch: a cell of
                // width 1 at column 3 and one of width 2 at column 4 become one run at 3 of width
                // 3.
                if (!row.backgrounds.empty() && row.backgrounds.back().color == background
                    && row.backgrounds.back().column + row.backgrounds.back().width == column)
                    row.backgrounds.back().width += width;
                else
                    row.backgrounds.push_back(Run { column, width, background });
            }

            uint32_t flags = 0;
            if (cell.attrs & grid::attr::BOLD)
                flags |= style::BOLD;
            if (cell.attrs & grid::attr::ITALIC)
                flags |= style::ITALIC;
            if (cell.attrs & grid::attr::UNDERLINE)
                flags |= style::UNDERLINE;
            if (cell.attrs & grid::attr::STRIKE)
                flags |= style::STRIKE;

            const bool hidden = cell.attrs & grid::attr::HIDDEN;
            // A blank that carries marks still has something to show, so it is not treated as
            // blank below.
            const bool blank = cell.character == 0 || cell.character == U' ';
            if ((blank && !cell.marked) || hidden) {
                // An underlined or struck blank goes in as a real space so that its line is drawn
                // without a break. Hidden text takes the same path: its characters vanish but its
                // lines stay.
                if (flags & (style::UNDERLINE | style::STRIKE))
                    spans.add(column, U' ', text, flags);
                else
                    spans.gap(column);
                continue;
            }
            // Text in a shared span takes one column per character, which a double-width or marked
            // character need not do, so each gets a span of its own.
            if (width == 2 || cell.marked) {
                Span span { .column = column,
                    .color = text,
                    .style = flags,
                    .wide = width == 2,
                    .natural = cell.marked };
                for (char32_t c : line.characters(column))
                    platform::append_utf8(span.text, c);
                spans.alone(std::move(span));
                continue;
            }
            if (orvilan_canvas_core::term::is_drawn(cell.character)) {
                // Drawn characters carry a colour but no style, and the text before them must end
                // here.
                spans.close();
                row.drawn.push_back(Drawn { column, text, cell.character });
                continue;
            }
            spans.add(column, cell.character, text, flags);
        }
        // The last span reaches the row only through this call; the builder does not hand it over
        // when destroyed.
        spans.close();
    }
    return out;
}

} // namespace canvas::terminal::paint
