// The emulator against libvterm's own screen on the same output: whatever the emulator writes into its
// grid without the parser (text, line ends, pen changes) must leave every cell, the cursor and the saved
// lines where libvterm itself would have put them.
#include "canvas/terminal/emulator.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <random>

namespace canvas::terminal::vterm_screen {
namespace {

using namespace std::chrono_literals;
using emulator::Clock;
using emulator::Emulator;
using emulator::TextArea;

// A fixed time handed to every feed, so the results don't hang on the wall clock; the added hour
// keeps it different from a default-constructed time point.
const Clock::time_point T0 = Clock::time_point {} + 1h;

// The comparisons read only the grid, so everything reported here is dropped.
class Silent final : public emulator::Listener {
public:
    void reply(std::string) override { }
    void title(std::string) override { }
    void title_reset() override { }
    void bell() override { }
    TextArea text_area() const override { return {}; }
};

// Gives "d" for a default colour, "i" and the index, or "r" and the packed RGB number, such as
// r16711680 for pure red. The defaults must be tested first: libvterm marks them with extra flags
// on a colour that is still of the indexed or RGB type.
std::string color_text(const VTermColor& color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return "d";
    if (VTERM_COLOR_IS_INDEXED(&color))
        return "i" + std::to_string(color.indexed.idx);
    return "r" + std::to_string((color.rgb.red << 16) | (color.rgb.green << 8) | color.rgb.blue);
}

// Must write the same notation as the overload for libvterm's colours, since the two texts are
// compared as strings.
std::string color_text(const grid::Color& color)
{
    switch (color.kind()) {
    case grid::Color::Kind::Default:
        return "d";
    case grid::Color::Kind::Indexed:
        return "i" + std::to_string(color.index());
    case grid::Color::Kind::Rgb:
        break;
    }
    return "r" + std::to_string(color.rgb());
}

// One cell as text: its characters, width and looks; a cell nothing was written to, "_" with its ground.
std::string cell_text(const VTermScreenCell& cell)
{
    // libvterm puts this value in the cell behind a double-width character. It adds nothing, so
    // the character counts once, as with the grid's cells of width 0.
    if (cell.chars[0] == uint32_t(-1))
        return "";
    std::string out;
    // The list ends at a zero, or at the array's limit when the cell is full.
    for (int at = 0; at < VTERM_MAX_CHARS_PER_CELL && cell.chars[at] != 0; ++at)
        out += std::to_string(cell.chars[at]) + "+";
    // An empty cell is compared by its background alone; a foreground or looks left on it don't
    // count.
    if (out.empty())
        return "_" + color_text(cell.bg) + " ";
    // A plain "A" comes out as "65+w1b0u0i0k0r0s0d/d " with its closing blank, which separates the
    // cells and is part of what trimmed() matches.
    out += "w" + std::to_string(cell.width) + "b" + std::to_string(cell.attrs.bold) + "u"
        + std::to_string(cell.attrs.underline) + "i" + std::to_string(cell.attrs.italic) + "k"
        + std::to_string(cell.attrs.blink) + "r" + std::to_string(cell.attrs.reverse) + "s"
        + std::to_string(cell.attrs.strike) + color_text(cell.fg) + "/" + color_text(cell.bg) + " ";
    return out;
}

std::string cell_text(const grid::Row& row, size_t column)
{
    // A row may hold fewer cells than the screen has columns; a missing one reads as blank on the
    // default ground.
    if (column >= row.cells.size())
        return "_d ";
    const grid::Cell& cell = row.cells[column];
    if (cell.width == 0)
        return "";
    std::string out;
    for (char32_t c : row.characters(int(column)))
        out += std::to_string(uint32_t(c)) + "+";
    if (out.empty())
        return "_" + color_text(cell.background) + " ";
    namespace attr = grid::attr;
    auto bit = [&](uint16_t which) { return std::to_string(int((cell.attrs & which) != 0)); };
    // The underline is a field of several bits, so it's shifted down to a style number that can be
    // compared with libvterm's, where a curly one is 3. The order of the parts must stay that of
    // the other cell_text.
    out += "w" + std::to_string(cell.width) + "b" + bit(attr::BOLD) + "u"
        + std::to_string((cell.attrs & attr::UNDERLINE) >> attr::UNDERLINE_SHIFT) + "i" + bit(attr::ITALIC)
        + "k" + bit(attr::BLINK) + "r" + bit(attr::INVERSE) + "s" + bit(attr::STRIKE)
        + color_text(cell.foreground) + "/" + color_text(cell.background) + " ";
    return out;
}

// libvterm's own screen, with its saved lines.
class Screen {
public:
    Screen(int columns, int rows)
        : m_vt(vterm_new(rows, columns))
    {
        // Without UTF-8 mode libvterm would take the accented letters and marks byte by byte.
        vterm_set_utf8(m_vt, 1);
        m_screen = vterm_obtain_screen(m_vt);
        // Static because libvterm keeps the pointer to this table and doesn't copy it. The lambda
        // captures nothing, as a C callback requires, and reaches its Screen through the user
        // pointer.
        static const VTermScreenCallbacks callbacks {
            .damage = nullptr,
            .moverect = nullptr,
            .movecursor = nullptr,
            .settermprop = nullptr,
            .bell = nullptr,
            .resize = nullptr,
            .sb_pushline =
                [](int width, const VTermScreenCell* cells, void* user) {
                    // Turned into text at once, as the cells are libvterm's and are lent only for
                    // the call.
                    std::string line;
                    for (int column = 0; column < width; ++column)
                        line += cell_text(cells[column]);
                    static_cast<Screen*>(user)->m_saved.push_back(trimmed(line));
                    return 1;
                },
            .sb_popline = nullptr,
        };
        vterm_screen_set_callbacks(m_screen, &callbacks, this);
        // The hard reset sets up the screen and has to come before any input. The callbacks are
        // already in place by then.
        vterm_screen_reset(m_screen, 1);
    }
    // Frees the screen layer too, which belongs to the VTerm.
    ~Screen() { vterm_free(m_vt); }
    // A copy would free the same VTerm twice, and the callbacks would still point to the first
    // object.
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(m_vt, bytes.data(), bytes.size()); }

    // Writes the saved lines from oldest to newest, a "--" line, the rows of the screen and the
    // cursor. The free function picture() must keep to this layout exactly.
    std::string picture() const
    {
        std::string out;
        for (const std::string& line : m_saved)
            out += line + "\n";
        int rows = 0;
        int columns = 0;
        vterm_get_size(m_vt, &rows, &columns);
        out += "--\n";
        for (int row = 0; row < rows; ++row) {
            std::string line;
            for (int column = 0; column < columns; ++column) {
                VTermScreenCell cell {};
                vterm_screen_get_cell(m_screen, VTermPos { row, column }, &cell);
                line += cell_text(cell);
            }
            out += trimmed(line) + "\n";
        }
        VTermPos cursor {};
        vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &cursor);
        return out + "cursor " + std::to_string(cursor.row) + "," + std::to_string(cursor.col) + "\n";
    }

    /// Blank cells at the end of a line say nothing: saved lines keep only what shows.
    static std::string trimmed(std::string line)
    {
        // Removes only blanks on the default ground, three characters at a time: "_i4 _d _d "
        // becomes "_i4 ", as a coloured blank can be seen. A written cell is never cut, since its
        // text ends in "/d " at most.
        while (line.ends_with("_d "))
            line.resize(line.size() - 3);
        return line;
    }

private:
    VTerm* m_vt;
    VTermScreen* m_screen { nullptr };
    std::vector<std::string> m_saved;
};

// The emulator's side of Screen::picture(), in the same layout and with the same trimming, so that
// equal screens give equal strings.
std::string picture(const Emulator& emulator)
{
    const grid::Grid& grid = emulator.grid();
    std::string out;
    auto line = [&](int index) {
        const grid::Row& row = grid.line(index);
        std::string text;
        // Covers cells past the screen's width as well, so a row that grew too long shows up as a
        // difference.
        for (size_t column = 0; column < std::max(row.cells.size(), size_t(grid.columns())); ++column)
            text += cell_text(row, column);
        return Screen::trimmed(text);
    };
    // Negative indexes reach the saved lines, the oldest first and -1 the newest. The size is cast
    // before the minus because negating an unsigned number would wrap.
    for (int index = -int(grid.scrollback().size()); index < 0; ++index)
        out += line(index) + "\n";
    out += "--\n";
    for (int index = 0; index < grid.rows(); ++index)
        out += line(index) + "\n";
    return out + "cursor " + std::to_string(grid.cursor().row) + "," + std::to_string(grid.cursor().column)
        + "\n";
}

// Program output made of what programs print most (words, line ends, pen changes), mixed with what moves
// the cursor or changes how text lands: accented (and, if `wide`, double-width) letters, combining marks,
// cursor moves and saves, erasing, scroll regions, autowrap and insert mode, line feeds that return.
std::string random_output(std::mt19937& random, size_t size, bool wide)
{
    // Gives 0 to limit - 1. It takes the remainder itself because the standard's distributions may
    // differ between libraries, while the generator's numbers don't.
    auto pick = [&](int limit) { return int(random() % uint32_t(limit)); };
    auto number = [&](int limit) { return std::to_string(pick(limit)); };
    // Has empty, missing and cut-short parameters on purpose of coverage: an empty list means
    // reset, "4:3" carries a subparameter and "38;5;" lacks its index. Both sides must read them
    // alike.
    const char* const sgr[] = { "0", "1", "3", "4", "5", "7", "9", "23", "24", "25", "27", "29", "39", "49",
        "1;31", "0;1;4;33;44", "4:3", "21", "", ";1", "1;;32", "2", "22", "8", "28", "1;2;8", "4;", "38;5;",
        "48;2;1;;3", "38;;5;3" };
    std::string out;
    // The size is checked only between pieces, so the output can run a little over it but never
    // ends inside a sequence.
    while (out.size() < size) {
        switch (pick(24)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            const int length = 1 + pick(14);
            // Letters run from 0x20 to 0x7E, the printable ASCII range with the blank.
            for (int letter = 0; letter < length; ++letter)
                out += char(0x20 + pick(95));
            break;
        }
        case 5:
        case 6:
            out += "\r\n";
            break;
        case 7:
            out += pick(2) ? "\r" : "\n";
            break;
        case 8:
            out += "\x1b[" + std::string(sgr[pick(int(std::size(sgr)))]) + "m";
            break;
        case 9:
            out += "\x1b[" + std::to_string((pick(2) ? 30 : 90) + pick(8)) + ";"
                + std::to_string((pick(2) ? 40 : 100) + pick(8)) + "m";
            break;
        case 10:
            // One time in eight the index is drawn from 0 to 299, so some lie above the palette's
            // last, 255. The last RGB part below goes past 255 in the same way.
            out += "\x1b[" + std::string(pick(2) ? "38" : "48") + ";5;" + number(pick(8) ? 256 : 300) + "m";
            break;
        case 11:
            out += "\x1b[" + std::string(pick(2) ? "38" : "48") + ";2;" + number(256) + ";" + number(256)
                + ";" + number(pick(8) ? 256 : 400) + "m";
            break;
        case 12:
            out += pick(2) ? "\xc3\xa9" : wide ? "\xe4\xb8\xad" : "\xc5\x93";
            break;
        case 13:
            // Can also come right after a cursor move or a line end, where no letter was just
            // written.
            out += "\xcc\x81"; // a combining acute accent
            break;
        case 14:
            // Rows go up to 7 and columns to 23, beyond the smaller screens, so clamping is tested
            // too; a 0 counts as 1.
            out += "\x1b[" + number(8) + ";" + number(24) + "H";
            break;
        case 15:
            out += pick(2) ? "\x1b[K" : pick(2) ? "\x1b[1K" : "\x1b[J";
            break;
        case 16:
            // The literals are split because the digit after the escape would be read as part of
            // the hex number.
            out += pick(2) ? "\x1b"
                             "7"
                           : "\x1b"
                             "8";
            break;
        case 17:
            // Two times in three the region is reset to the whole screen. Otherwise it runs from
            // row 2 to a row from 3 to 6, which lies below the end of the three-row screen at
            // times.
            out += pick(3) ? "\x1b[r" : "\x1b[2;" + std::to_string(3 + pick(4)) + "r";
            break;
        case 18:
            out += pick(2) ? "\x1b[?7l" : "\x1b[?7h";
            break;
        case 19:
            out += pick(3) ? "\x1b[4l" : "\x1b[4h";
            break;
        case 20:
            out += pick(2) ? "\x1b[20h" : "\x1b[20l";
            break;
        case 21:
            out += pick(2) ? "\x1b[S" : "\x1bM";
            break;
        case 22:
            out += pick(2) ? "\b" : "\t";
            break;
        default:
            out += "\x1b[" + number(3) + "C";
            break;
        }
    }
    return out;
}

// Everything of the grid: every cell with its marks and looks, which lines wrapped, the saved lines and the
// cursor.
std::string full_picture(const Emulator& emulator)
{
    // Unlike picture(), it neither trims nor pads and prints the attribute bits whole, so two
    // grids match only if their rows also hold the same number of cells. It serves to compare one
    // Emulator with another.
    const grid::Grid& grid = emulator.grid();
    std::string out;
    for (int index = -int(grid.scrollback().size()); index < grid.rows(); ++index) {
        const grid::Row& row = grid.line(index);
        out += row.wrapped ? "w " : ". ";
        for (size_t column = 0; column < row.cells.size(); ++column) {
            const grid::Cell& cell = row.cells[column];
            for (char32_t c : row.characters(int(column)))
                out += std::to_string(uint32_t(c)) + "+";
            out += std::to_string(cell.width) + "." + std::to_string(cell.attrs) + "."
                + color_text(cell.foreground) + "." + color_text(cell.background) + " ";
        }
        out += "\n";
    }
    return out + "cursor " + std::to_string(grid.cursor().row) + "," + std::to_string(grid.cursor().column)
        + "\n";
}

TEST(VtermScreen, TheEmulatorLeavesTheScreenAsLibvtermDoes)
{
    // One generator makes the output and the cuts for all sizes and rounds, so adding a size or a
    // round changes what the later ones are fed.
    std::mt19937 random(81);
    for (const auto& [columns, rows] : { std::pair { 20, 6 }, std::pair { 9, 3 }, std::pair { 80, 24 } }) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(
                std::to_string(columns) + "x" + std::to_string(rows) + " round " + std::to_string(round));
            // Without wide letters, which are left to the next test.
            const std::string output = random_output(random, 3000, false);
            Screen reference(columns, rows);
            reference.feed(output);
            Emulator whole(uint16_t(columns), uint16_t(rows), std::make_unique<Silent>());
            whole.feed(output, T0);
            ASSERT_EQ(picture(whole), reference.picture()) << testing::PrintToString(output);
            Emulator pieces(uint16_t(columns), uint16_t(rows), std::make_unique<Silent>());
            for (size_t at = 0; at < output.size();) {
                // Pieces are 1 to 40 bytes, cut to what is left, and may end inside an escape
                // sequence or a letter. The loop below lengthens a piece while the next bytes are
                // a combining mark or its second half.
                size_t length = std::min<size_t>(1 + random() % 40, output.size() - at);
                // libvterm joins a mark to its character only when both come in one write.
                while (at + length < output.size()
                    && (output.compare(at + length, 2, "\xcc\x81") == 0 || output[at + length] == '\x81'))
                    ++length;
                pieces.feed(std::string_view(output).substr(at, length), T0);
                at += length;
            }
            ASSERT_EQ(picture(pieces), reference.picture()) << testing::PrintToString(output);
        }
    }
}

// Wide letters, dim and hidden text and wrapped lines too, against the emulator that leaves all text to
// libvterm (a designated character set keeps it from writing any itself), fed the same pieces.
TEST(VtermScreen, TextWrittenBesideLibvtermLooksAsItsOwn)
{
    std::mt19937 random(82);
    for (const auto& [columns, rows] : { std::pair { 20, 6 }, std::pair { 9, 3 }, std::pair { 80, 24 } }) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(
                std::to_string(columns) + "x" + std::to_string(rows) + " round " + std::to_string(round));
            const std::string output = random_output(random, 3000, true);
            Emulator ours(uint16_t(columns), uint16_t(rows), std::make_unique<Silent>());
            Emulator theirs(uint16_t(columns), uint16_t(rows), std::make_unique<Silent>());
            // Designates plain ASCII for G1, a set the random output never shifts to, so the text
            // itself looks the same. Nothing in that output resets the terminal, so this holds for
            // the whole round.
            theirs.feed("\x1b)B", T0);
            const bool whole = round % 2 == 0;
            for (size_t at = 0; at < output.size();) {
                // Even rounds feed everything at once, odd ones 1 to 40 bytes at a time. A length
                // past the end is harmless: substr stops at the end and the loop is over. Marks
                // need no special care here, as both emulators get the same cuts.
                const size_t length = whole ? output.size() : 1 + random() % 40;
                ours.feed(std::string_view(output).substr(at, length), T0);
                theirs.feed(std::string_view(output).substr(at, length), T0);
                at += length;
            }
            ASSERT_EQ(full_picture(ours), full_picture(theirs)) << testing::PrintToString(output);
        }
    }
}

} // namespace
} // namespace canvas::terminal::vterm_screen
