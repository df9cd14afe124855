#include "canvas/terminal/emulator.hpp"

#include <gtest/gtest.h>

#include <random>

namespace canvas::terminal::emulator {
namespace {

using namespace std::chrono_literals;
namespace attr = grid::attr;

const Clock::time_point T0 = Clock::time_point {} + 1h;

struct Heard {
    std::vector<std::string> replies;
    std::vector<std::string> titles;
    int resets { 0 };
    int bells { 0 };
    TextArea area { .columns = 80, .rows = 24, .cell_width = 8, .cell_height = 17 };
};

class Recorder final : public Listener {
public:
    explicit Recorder(Heard& heard)
        : m_heard(heard)
    {
    }
    void reply(std::string bytes) override { m_heard.replies.push_back(std::move(bytes)); }
    void title(std::string text) override { m_heard.titles.push_back(std::move(text)); }
    void title_reset() override { ++m_heard.resets; }
    void bell() override { ++m_heard.bells; }
    TextArea text_area() const override { return m_heard.area; }

private:
    Heard& m_heard;
};

struct Term {
    explicit Term(uint16_t columns = 80, uint16_t rows = 24)
        : emulator(columns, rows, std::make_unique<Recorder>(heard))
    {
    }
    void feed(std::string_view bytes, Clock::time_point now = T0) { emulator.feed(bytes, now); }
    const grid::Grid& grid() const { return emulator.grid(); }
    const grid::Cell& cell(int row, int column) const { return grid().line(row).cells[size_t(column)]; }
    std::string line(int row) const { return grid().text(row); }

    Heard heard;
    Emulator emulator;
};

// Everything a program can see or change: the text, the looks of every cell that is not plain,
// the cursor, the modes and what was said back.
std::string snapshot(const Term& term)
{
    const grid::Grid& grid = term.grid();
    std::string out;
    for (int row = -int(grid.scrollback().size()); row < grid.rows(); ++row) {
        out += grid.text(row) + "|";
        const auto& cells = grid.line(row).cells;
        for (size_t column = 0; column < cells.size(); ++column) {
            const grid::Cell& cell = cells[column];
            if (cell.attrs != 0 || cell.foreground != grid::Color {} || cell.background != grid::Color {}
                || cell.width != 1)
                out += " " + std::to_string(column) + ":" + std::to_string(cell.attrs) + "."
                    + std::to_string(cell.foreground.rgb()) + "." + std::to_string(cell.background.rgb())
                    + "." + std::to_string(cell.width);
        }
        out += "\n";
    }
    const grid::Modes& modes = grid.modes();
    out += "cursor " + std::to_string(grid.cursor().row) + "," + std::to_string(grid.cursor().column)
        + " modes " + std::to_string(modes.application_cursor) + std::to_string(modes.mouse_sgr)
        + std::to_string(modes.bracketed_paste) + std::to_string(modes.alternate_scroll) + "\n";
    for (const std::string& reply : term.heard.replies)
        out += "reply " + reply + "\n";
    for (const std::string& title : term.heard.titles)
        out += "title " + title + "\n";
    return out;
}

TEST(Emulator, ModesFollowTheProgram)
{
    struct Case {
        std::string_view name;
        std::string_view output;
        grid::Modes expected;
    };
    const Case cases[] = {
        { "application cursor", "\x1b[?1h", { .application_cursor = true } },
        { "set and reset", "\x1b[?1h\x1b[?1l", {} },
        { "new line mode", "\x1b[20h", { .newline = true } },
        { "a later mouse mode replaces the earlier one", "\x1b[?1000h\x1b[?1002h", { .mouse_drag = true } },
        { "resetting another mouse mode keeps this one", "\x1b[?1003h\x1b[?1000l", { .mouse_motion = true } },
        { "encodings, several in one sequence", "\x1b[?1006;1005h",
            { .mouse_utf8 = true, .mouse_sgr = true } },
        { "focus, alternate scroll, bracketed paste", "\x1b[?1004h\x1b[?1007h\x1b[?2004h",
            { .focus_events = true, .alternate_scroll = true, .bracketed_paste = true } },
        { "a full reset clears them",
            "\x1b[?2004h\x1b[?1h\x1b[20h\x1b"
            "c",
            {} },
        { "a soft reset clears the cursor keys only", "\x1b[?2004h\x1b[?1h\x1b[!p",
            { .bracketed_paste = true } },
        { "SM without the private marker is not DECSET", "\x1b[2004h", {} },
        { "ESC inside a title ends the title", "\x1b]2;\x1b[?2004h", { .bracketed_paste = true } },
        { "a control inside the sequence leaves it unread", "\x1b[?20\r04h", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        term.feed(c.output);
        EXPECT_EQ(term.grid().modes(), c.expected);
    }
}

TEST(Emulator, DimAndHiddenReachTheCells)
{
    struct Case {
        std::string_view name;
        std::string_view output;
        uint16_t first;
        uint16_t second;
    };
    const uint16_t curly = 3u << attr::UNDERLINE_SHIFT;
    const Case cases[] = {
        { "dim", "\x1b[2mAB", attr::DIM, attr::DIM },
        { "hidden", "\x1b[8mAB", attr::HIDDEN, attr::HIDDEN },
        { "both, then hidden ends", "\x1b[2;8mA\x1b[28mB", attr::DIM | attr::HIDDEN, attr::DIM },
        { "22 ends bold and dim", "\x1b[1;2mA\x1b[22mB", attr::BOLD | attr::DIM, 0 },
        { "reset", "\x1b[2;8mA\x1b[0mB", attr::DIM | attr::HIDDEN, 0 },
        { "empty reset", "\x1b[2mA\x1b[mB", attr::DIM, 0 },
        { "reset then dim in one sequence", "\x1b[8mA\x1b[0;2mB", attr::HIDDEN, attr::DIM },
        { "what stays after dim is no reset", "\x1b[1mA\x1b[2;3mB", attr::BOLD,
            attr::BOLD | attr::ITALIC | attr::DIM },
        { "an empty reset stays one", "\x1b[1mA\x1b[;2mB", attr::BOLD, attr::DIM },
        { "a colour index of 2 is no dim", "\x1b[38;5;2mA\x1b[48;2;8;2;2mB", 0, 0 },
        { "underline colour is dropped, not misread", "\x1b[58;5;3mA\x1b[58:2::1:2:3;1mB", 0, attr::BOLD },
        { "restoring the cursor restores dim",
            "\x1b[2mA\x1b"
            "7\x1b[22m\x1b"
            "8B",
            attr::DIM, attr::DIM },
        { "a program's own font choice is dropped", "\x1b[13mA\x1b[1;11mB", 0, attr::BOLD },
        { "curly underline", "\x1b[4:3mA\x1b[24mB", curly, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        term.feed(c.output);
        EXPECT_EQ(term.line(0), "AB");
        EXPECT_EQ(term.cell(0, 0).attrs, c.first);
        EXPECT_EQ(term.cell(0, 1).attrs, c.second);
    }
    Term coloured;
    coloured.feed("\x1b[2;38;5;2;48;2;8;2;2mA");
    EXPECT_EQ(coloured.cell(0, 0).foreground, grid::Color::indexed(2));
    EXPECT_EQ(coloured.cell(0, 0).background, grid::Color::rgb(0x080202));
}

TEST(Emulator, ACsiWithMoreArgumentsThanTheParserKeepsIsCancelledWhole)
{
    // 16 arguments are read; a 17th would be written past the parser's array.
    const std::string sixteen = "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31m";
    const std::string seventeen = "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31m";
    struct Case {
        std::string_view name;
        std::string output;
        std::string line;
        grid::Color first;
    };
    const Case cases[] = {
        { "sixteen arguments", sixteen + "AB", "AB", grid::Color::indexed(1) },
        { "seventeen", seventeen + "AB", "AB", grid::Color {} },
        // Were the parser still inside the sequence, "X" would end it as a command and never show.
        { "a final that is text", "\x1b[" + std::string(40, ';') + "XAB", "AB", grid::Color {} },
        { "colons count too", "\x1b[" + std::string(20, ':') + "31;" + std::string(20, ';') + "mAB", "AB",
            grid::Color {} },
        { "a control inside", "\x1b[" + std::string(20, ';') + "\n;;mAB", "AB", grid::Color {} },
        { "an escape ends it", "\x1b[" + std::string(20, ';') + "\x1b[31mAB", "AB", grid::Color::indexed(1) },
        { "a private mode list", "\x1b[?" + std::string(300, ';') + "1049hAB", "AB", grid::Color {} },
        { "behind an escape's intermediate", "\x1b%[" + std::string(20, ';') + "31mAB", "AB",
            grid::Color {} },
        // A control inside an escape runs and the escape goes on.
        { "behind a control", "\x1b\x07[" + std::string(20, ';') + "31mAB", "AB", grid::Color {} },
        { "a short one behind a control", "\x1b\x07\x7f[31mAB", "AB", grid::Color::indexed(1) },
        { "behind a byte past ASCII", "\x1b\xff[" + std::string(20, ';') + "31mAB", "AB", grid::Color {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term whole;
        whole.feed(c.output);
        EXPECT_EQ(whole.line(0), c.line);
        EXPECT_EQ(whole.cell(0, 0).foreground, c.first);
        EXPECT_FALSE(whole.grid().alternate());
        Term bytewise;
        for (char byte : c.output)
            bytewise.feed(std::string_view(&byte, 1));
        EXPECT_EQ(snapshot(bytewise), snapshot(whole));
    }
}

TEST(Emulator, ARepeatRepeatsTheLastCharacterToTheRowsEndAndNeverLoops)
{
    // libvterm's own REP loops forever on a character of no width, as before anything was printed.
    struct Case {
        std::string_view name;
        std::string output;
        std::string line;
    };
    const Case cases[] = {
        { "nothing printed yet", "\x1b[5bA", "A" },
        { "a count", "ab\x1b[3b", "abbbb" },
        { "no count is one", "\xe4\xb8\xad\x1b[b", "\xe4\xb8\xad\xe4\xb8\xad" },
        { "to the end of the row, not past it", "xy\x1b[4000000000b\r\n",
            std::string(10, 'y').insert(0, "x") },
        { "after controls and a move", "ab\r\n\x1b[1;1H\x1b[2b", "bb" },
        { "after a full reset",
            "a\x1b"
            "c\x1b[3b",
            "" },
        { "a character of no width", "\xe2\x80\x8b\x1b[3bA", "A" },
        { "behind a control inside the escape", "\x1b\x07[3bA", "A" },
        { "with a control inside",
            "a\x1b[3\x07"
            "bA",
            "aA" },
        { "a wide character without autowrap, as many as fit", "\x1b[?7l\xe4\xb8\xad\x1b[20b\r\n",
            "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term whole(11, 3);
        whole.feed(c.output);
        EXPECT_EQ(whole.line(0), c.line);
        EXPECT_EQ(whole.line(1), "") << "nothing wrapped";
        Term bytewise(11, 3);
        for (char byte : c.output)
            bytewise.feed(std::string_view(&byte, 1));
        EXPECT_EQ(snapshot(bytewise), snapshot(whole));
    }
}

// Output cut in two at every position, and one byte at a time, must come out as it does whole.
void expect_same_however_cut(std::string_view output, uint16_t columns, uint16_t rows)
{
    Term whole(columns, rows);
    whole.feed(output);
    const std::string expected = snapshot(whole);
    Term bytewise(columns, rows);
    for (char byte : output)
        bytewise.feed(std::string_view(&byte, 1));
    EXPECT_EQ(snapshot(bytewise), expected) << "one byte at a time";
    for (size_t cut = 1; cut < output.size(); ++cut) {
        Term halves(columns, rows);
        halves.feed(output.substr(0, cut));
        halves.feed(output.substr(cut));
        EXPECT_EQ(snapshot(halves), expected) << "cut at " << cut;
    }
}

TEST(Emulator, ASequenceCutShortByAnEscapeLeavesNothingBehind)
{
    // The scanner writes its own bytes in place of a sequence, or drops it; libvterm must then be
    // outside the sequence that the ESC cut short, or what follows becomes its arguments, past the
    // end of libvterm's array (a crash).
    const std::string semicolons(20, ';');
    struct Case {
        std::string_view name;
        std::string output;
        std::string line;
    };
    const Case cases[] = {
        { "a repeat after a CSI cut by another", ";\x1b[\x1b[28b", std::string(29, ';') },
        { "a repeat with nothing to repeat", "\x1b[\x1b[5b" + semicolons + "x", semicolons + "x" },
        { "a mode query answered here", "\x1b[\x1b[?2026$p" + semicolons + "x", semicolons + "x" },
        { "an escape cut by another", "\x1b\x1b[?2026$p[" + semicolons + "x", "[" + semicolons + "x" },
        { "an attribute taken out whole", "\x1b[1;2\x1b[58;5;3m" + semicolons + "x", semicolons + "x" },
        { "a string too long to keep", "\x1b[\x1b]52;c;" + std::string(5000, 'a') + "\x07" + semicolons + "x",
            semicolons + "x" },
        // libvterm would keep the string through ESC and a control, then copy past the end of the
        // write at the backslash.
        { "a string whose ESC is followed by a control", std::string("\x1b]2;t\x1b\x00\\x", 9), "x" },
        { "a string whose ESC is followed by DEL", "\x1b]2;t\x1b\x7f\\x", "x" },
        // SOS, PM and APC are no strings to libvterm, which would print them.
        { "an application string", "\x1b[\x1b_Gf=100;AAAA\x1b\\" + semicolons + "x", semicolons + "x" },
        { "a privacy message ended by BEL",
            "a\x1b^secret\x07"
            "b",
            "ab" },
        // libvterm leaves a sequence at a byte that does not belong where it stands, and prints what
        // follows; counting on would have cancelled that text.
        { "a marker after an argument", "\x1b[1?" + semicolons + "x", semicolons + "x" },
        { "an argument after an intermediate", "\x1b[ 1" + semicolons + "x", semicolons + "x" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        term.feed(c.output);
        EXPECT_EQ(term.line(0), c.line);
        EXPECT_TRUE(term.heard.titles.empty());
        expect_same_however_cut(c.output, 80, 3);
    }

    // An escape too long to wait for the next read is cancelled: followed into that read, the scanner
    // had lost where it began and took the string that libvterm then read for text.
    Term long_escape;
    long_escape.feed("\x1b" + std::string(300, '\0'));
    long_escape.feed("]2;t");
    long_escape.feed(std::string_view("\x1b\x00\\x", 4));
    EXPECT_TRUE(long_escape.heard.titles.empty());
    EXPECT_EQ(long_escape.line(0), "]2;tx");
}

TEST(Emulator, NoWriteToTheParserIsLargerThanAPiece)
{
    // This libvterm puts a buffer as large as the rest of a write on its stack once it meets text, so a
    // long sequence written at once behind a character overflowed the stack.
    struct Case {
        std::string_view name;
        std::string output;
        std::string line;
    };
    const std::string digits(12 << 20, '1');
    const Case cases[] = {
        { "a sequence with a control inside", "a\x1b[\x07" + digits + "mb", "ab" },
        { "a sequence read whole", "a\x1b[" + digits + "mb", "ab" },
        { "an escape of controls", "a\x1b" + std::string(12 << 20, '\0') + "7b", "a7b" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        term.feed(c.output);
        EXPECT_EQ(term.line(0), c.line);
    }
}

TEST(Emulator, AResizeResetsTheMarginsAndKeepsTheCursor)
{
    // A top margin left below the new last row made this libvterm scroll by a negative size.
    Term shrunk(33, 9);
    shrunk.feed("\x1b[3r");
    shrunk.emulator.resize(2, 1);
    shrunk.feed("888888888888;");
    EXPECT_EQ(shrunk.line(0), ";");

    for (std::string_view margins : { "\x1b[2;4r", "\x1b[?69h\x1b[2;4s\x1b[2;4r" }) {
        SCOPED_TRACE(margins);
        Term term(10, 6);
        term.feed(std::string(margins) + "\x1b[3;5Hx");
        term.emulator.resize(12, 6);
        EXPECT_EQ(term.grid().cursor().row, 2);
        EXPECT_EQ(term.grid().cursor().column, 5);
        // With no margins left, a line feed at the bottom scrolls the whole screen.
        term.feed("\x1b[6;1Hy\n");
        EXPECT_EQ(term.line(1), "    x");
        EXPECT_EQ(term.line(4), "y");
    }
}

TEST(Emulator, ACursorRestoredPastAShrunkScreenComesBackOntoIt)
{
    // This libvterm restored such a cursor as it was and then reached past the end of its line records.
    struct Case {
        std::string_view name;
        std::string_view save;
        std::string_view restore;
    };
    const Case cases[] = {
        { "ESC 7 and ESC 8",
            "\x1b"
            "7",
            "\x1b"
            "8" },
        { "CSI s and CSI u", "\x1b[s", "\x1b[u" },
        { "the alternate screen", "\x1b[?1049h", "\x1b[?1049l" },
        { "the saved cursor mode", "\x1b[?1048h", "\x1b[?1048l" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term term(40, 20);
        term.feed("\x1b[18;35H" + std::string(c.save));
        term.emulator.resize(10, 3);
        term.feed(std::string(c.restore));
        EXPECT_EQ(term.grid().cursor().row, 2);
        EXPECT_EQ(term.grid().cursor().column, 9);
        term.feed("X");
        EXPECT_EQ(term.line(2), "         X");
    }
}

TEST(Emulator, OutputCutAnywhereParsesAsAWhole)
{
    const std::string output
        = "\x1b]2;title\x07\x1b[1;31mred\x1b[2m dim\x1b[22;8m hid\x1b[0m\r\n"
          "wide \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 \x1b[?2004h\x1b[?1;1006h\x1b[58;5;3mx\r\n"
          "\x1b[?2026$p\x1b]10;?\x1b\\\x1b[14t\x1b[3J\x1b[?2026hheld\x1b[?2026l\x1b[6n"
          "\x1bP+q544e\x1b\\tail";
    Term whole;
    whole.feed(output);
    Term bytewise;
    for (char byte : output)
        bytewise.feed(std::string_view(&byte, 1));
    EXPECT_EQ(snapshot(bytewise), snapshot(whole));
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        Term pieces;
        for (size_t at = 0; at < output.size();) {
            size_t length = std::uniform_int_distribution<size_t>(1, 12)(random);
            pieces.feed(std::string_view(output).substr(at, length));
            at += length;
        }
        EXPECT_EQ(snapshot(pieces), snapshot(whole)) << "round " << round;
    }
    EXPECT_EQ(whole.line(0), "red dim hid");
    EXPECT_EQ(whole.line(1), "wide \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 x");
    EXPECT_EQ(whole.line(2), "heldtail");
}

// The wrapped flag of every line, saved ones first.
std::string wraps(const Term& term)
{
    std::string out;
    for (int row = -int(term.grid().scrollback().size()); row < term.grid().rows(); ++row)
        out += term.grid().line(row).wrapped ? 'w' : '.';
    return out;
}

// Output cut in two at every byte (inside escapes and characters, between lines that wrap, in the middle
// of a colour) leaves the screen and the saved lines that the whole gives.
TEST(Emulator, OutputCutInTwoAnywhereGivesTheSameScreenAndSavedLines)
{
    std::string output;
    for (int line = 0; line < 12; ++line) {
        output += "\x1b[1;3" + std::to_string(line % 8) + "mline " + std::to_string(line)
            + "\x1b[0m w\xc3\xa9"
              "de \xe4\xb8\xad\xe6\x96\x87 \x1b[38;2;1;2;3mtrue\x1b[48;5;200m colour\x1b[2m dim"
              "\x1b[22;4m "
            + std::string(size_t(line) * 3, 'x') + "\x1b[m\r\n";
    }
    output += "\x1b]2;title\x07noted e\xcc\x81\x1b[5;3Hmoved\x1b[K\x1b[?7l" + std::string(30, 'y')
        + "\x1b[?7h\r\nz";
    Term whole(24, 5);
    whole.feed(output);
    ASSERT_GT(whole.grid().scrollback().size(), 20u);
    for (size_t cut = 1; cut < output.size(); ++cut) {
        Term split(24, 5);
        split.feed(std::string_view(output).substr(0, cut));
        split.feed(std::string_view(output).substr(cut));
        ASSERT_EQ(snapshot(split), snapshot(whole)) << "cut at " << cut;
        ASSERT_EQ(wraps(split), wraps(whole)) << "cut at " << cut;
    }
}

// Runs of plain text are written into the grid beside the parser, which only moves its cursor past
// them; fed a byte at a time, every character goes through the parser. Both must give the same screen
// whatever the state the text meets.
TEST(Emulator, PlainTextLooksTheSameWhicheverWayItIsWritten)
{
    struct Case {
        const char* name;
        std::string output;
    };
    const std::string long_line(47, 'x');
    const std::vector<Case> cases {
        { "pens and colours",
            "\x1b[1;4;38;5;200;48;2;1;2;3mcoloured text\x1b[2m dim text\x1b[8m hidden\x1b[0m end" },
        { "line drawing in G0", "\x1b(0lqqqqqqk\x1b(B text after it" },
        { "line drawing shifted in from G1", "\x1b)0\x0eqqqqqqq\x0f abcdefg" },
        { "insert mode", "0123456789abcdef\r\x1b[4hABCDEFG\x1b[4lHIJKLM" },
        { "insert mode through a soft reset", "0123456789abcdef\r\x1b[4h\x1b[!pABCDEFG" },
        { "origin mode in a region", "\x1b[3;5r\x1b[?6h\x1b[2;3Habcdefghij\x1b[?6l\x1b[r\x1b[6;1Htail text" },
        { "a combining mark after a run", "abcdefe\xcc\x81 done\r\nsecond\xcc\x81\xcc\x82" },
        { "over double-width characters",
            "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\r\x1b[Cabcdefgh" },
        { "to the row's end and on", long_line + "\r\n" + long_line },
        { "without autowrap", "\x1b[?7l" + long_line + "\r\nabc" },
        { "protected cells", "\x1b[1\"qKEEP THIS\x1b[0\"q plain\r\x1b[?2Kafter" },
        { "a double-width line", "\x1b#6abcdefghijklmnop\r\nnext row" },
        { "after a full reset",
            "\x1b(0qqqqq\x1b"
            "cabcdefgh" },
        { "after a character cut short",
            "\xe4\xb8"
            "abcdefg \xe4"
            "abcdefg" },
        { "broken characters after a run and before the next",
            "\xe4\xb8\xad"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xe4\xe4\x1b[shello world \x1b[1m" },
        { "tabs and a scroll region", "\x1b[2;4r\x1b[4;1Hab\tcdefgh\tij\nklmnopq\nrstuvwx\n" },
        { "repeated after a run", "abcdef\x1b[3bghijkl" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term whole(20, 6);
        whole.feed(c.output);
        Term bytewise(20, 6);
        for (char byte : c.output)
            bytewise.feed(std::string_view(&byte, 1));
        EXPECT_EQ(snapshot(whole), snapshot(bytewise));
        EXPECT_EQ(wraps(whole), wraps(bytewise));
    }
}

std::string times(std::string_view piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Output that costs far more cells than its bytes (a full screen for the three bytes of ESC # 8): it is
// parsed in turns that each end once WORK_PER_TURN is spent, after one step more at most (which changes
// two screens at worst, in bulk: a scroll of every row), whether its feeder goes on with it, the card's
// ticks do once it was handed over, or a synchronized update is applied late. The screen at the end is
// the one a byte-by-byte feed gives.
TEST(Emulator, OutputIsParsedInTurnsBoundedByTheCellsTheyWrite)
{
    struct Case {
        std::string_view name;
        std::string output;
    };
    const Case cases[] = {
        { "alignment fills with line feeds between", times("\x1b#8\n", 40) },
        { "erases of the display in a colour", "\x1b[41m" + times("\x1b[2J", 40) },
        { "full lines scrolled up and inserted", times("\x1b#8\x1b[200S\x1b#8\x1b[100L", 12) },
        { "line feeds inside left and right margins",
            "\x1b#8\x1b[?69h\x1b[2;499s\x1b[200;1H" + std::string(40, '\n') },
        { "the alternate screen filled, left and entered", times("\x1b[?1049h\x1b#8\x1b[?1049l", 20) },
        { "repeats of a wide character", "\xe4\xb8\xad" + times("\x1b[500b\r", 1200) },
        { "one long run of coloured text", "\x1b[32m" + std::string(400 * 1000, 'a') },
    };
    const uint64_t most = WORK_PER_TURN + 2 * 500 * 200 / 8 + 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term bytewise(500, 200);
        for (char byte : c.output)
            bytewise.feed(std::string_view(&byte, 1));

        Term fed(500, 200);
        uint64_t before = fed.grid().work();
        bool more = fed.emulator.feed_part(c.output, T0);
        EXPECT_TRUE(more) << "all in one turn";
        int turns = 1;
        while (more) {
            EXPECT_LE(fed.grid().work() - before, most) << "turn " << turns;
            before = fed.grid().work();
            more = fed.emulator.resume(T0);
            ++turns;
        }
        EXPECT_LE(fed.grid().work() - before, most) << "turn " << turns;
        EXPECT_EQ(snapshot(fed), snapshot(bytewise));

        Term handed(500, 200);
        ASSERT_TRUE(handed.emulator.feed_part(c.output, T0));
        handed.emulator.hand_over();
        before = handed.grid().work();
        while (handed.emulator.settle(T0)) {
            EXPECT_LE(handed.grid().work() - before, most);
            before = handed.grid().work();
        }
        EXPECT_EQ(snapshot(handed), snapshot(bytewise));

        Term late(500, 200);
        EXPECT_FALSE(late.emulator.feed_part("\x1b[?2026h" + c.output, T0)) << "the update holds it";
        before = late.grid().work();
        while (late.emulator.settle(T0 + SYNC_LIMIT)) {
            EXPECT_LE(late.grid().work() - before, most);
            before = late.grid().work();
        }
        EXPECT_EQ(snapshot(late), snapshot(bytewise));
    }
}

// A run of ESC # 8 with nothing between fills the screen once; anything between, even a pen change,
// makes the next one count.
TEST(Emulator, AlignmentFillsInARunFoldIntoOne)
{
    Term term(500, 200);
    uint64_t before = term.grid().work();
    term.feed(times("\x1b#8", 2000));
    EXPECT_LE(term.grid().work() - before, 500u * 200u / 8 + 100u) << "one screen, and a few bytes";
    EXPECT_EQ(term.line(199), std::string(500, 'E'));
    before = term.grid().work();
    term.feed("\x1b#8\x1b[31m\x1b#8");
    EXPECT_GE(term.grid().work() - before, 500u * 200u / 8);
    EXPECT_EQ(term.cell(0, 0).foreground, grid::Color::indexed(1));
}

TEST(Emulator, AnswersQueries)
{
    struct Case {
        std::string_view name;
        std::string_view output;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        { "text area in pixels", "\x1b[14t", { "\x1b[4;408;640t" } },
        { "a colour the program set is answered with the default", "\x1b]4;1;rgb:00/ff/00\x07\x1b]4;1;?\x07",
            { "\x1b]4;1;rgb:e2e2/6d6d/7676\x1b\\" } },
        { "two palette entries", "\x1b]4;16;?;231;?\x07",
            { "\x1b]4;16;rgb:0000/0000/0000\x1b\\", "\x1b]4;231;rgb:ffff/ffff/ffff\x1b\\" } },
        { "foreground and background in one query", "\x1b]10;?;?\x1b\\",
            { "\x1b]10;rgb:d2d2/d6d6/dede\x1b\\", "\x1b]11;rgb:0b0b/0d0d/1111\x1b\\" } },
        { "cursor colour", "\x1b]12;?\x07", { "\x1b]12;rgb:e8e8/ebeb/f1f1\x1b\\" } },
        { "the clipboard is neither read nor written", "\x1b]52;c;?\x07\x1b]52;c;aGk=\x07", {} },
        { "cursor position", "ab\x1b[6n", { "\x1b[1;3R" } },
        { "synchronized updates are known", "\x1b[?2026$p", { "\x1b[?2026;2$y" } },
        { "alternate scroll reports its state", "\x1b[?1007h\x1b[?1007$p", { "\x1b[?1007;1$y" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        term.feed(c.output);
        EXPECT_EQ(term.heard.replies, c.replies);
    }
}

TEST(Emulator, TellsTitlesBellsAndResets)
{
    Term term;
    term.feed("\x1b]2;first\x07\x07\x1b]0;second\x1b\\\x07\x1b"
              "c");
    EXPECT_EQ(term.heard.titles, (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ(term.heard.bells, 2);
    EXPECT_EQ(term.heard.resets, 1);

    // A long title cut by the end of a chunk still arrives whole; one too long for any use is
    // dropped without garbling what follows.
    Term long_titles;
    const std::string title(3000, 't');
    const std::string sequence = "\x1b]2;" + title + "\x07";
    long_titles.feed(std::string_view(sequence).substr(0, 1000));
    long_titles.feed(std::string_view(sequence).substr(1000));
    const std::string too_long = "\x1b]2;" + std::string(10000, 'u') + "\x1b\\after";
    long_titles.feed(std::string_view(too_long).substr(0, 6000));
    long_titles.feed(std::string_view(too_long).substr(6000));
    EXPECT_EQ(long_titles.heard.titles, std::vector<std::string> { title });
    EXPECT_EQ(long_titles.line(0), "after");
}

TEST(Emulator, SynchronizedUpdateHoldsItsOutput)
{
    Term held;
    held.feed("before\x1b[?2026hheld");
    EXPECT_EQ(held.line(0), "before");
    EXPECT_TRUE(held.emulator.holding());
    EXPECT_FALSE(held.emulator.settle(T0 + SYNC_LIMIT - 1ms));
    EXPECT_EQ(held.line(0), "before");
    EXPECT_TRUE(held.emulator.settle(T0 + SYNC_LIMIT));
    EXPECT_EQ(held.line(0), "beforeheld");
    EXPECT_FALSE(held.emulator.holding());

    Term ended;
    ended.feed("\x1b[?2026ha");
    ended.feed("b\x1b[?20");
    EXPECT_EQ(ended.line(0), "");
    ended.feed("26lc\x1b[?2026hd");
    EXPECT_EQ(ended.line(0), "abc");
    EXPECT_TRUE(ended.emulator.holding());

    // Starts within held output belong to the update already held: once it is over, all of it is
    // applied, instead of one update per time limit.
    Term restarted;
    std::string updates;
    for (int update = 0; update < 1000; ++update)
        updates += "\x1b[?2026h\x07.";
    restarted.feed(updates + "\x1b[?2026h");
    EXPECT_TRUE(restarted.emulator.holding());
    EXPECT_TRUE(restarted.emulator.settle(T0 + SYNC_LIMIT));
    EXPECT_FALSE(restarted.emulator.holding());
    EXPECT_EQ(restarted.grid().cursor().row, 12);
    EXPECT_EQ(restarted.grid().cursor().column, 40);
    restarted.feed("\x1b[?2026hlater", T0 + SYNC_LIMIT);
    EXPECT_TRUE(restarted.emulator.holding());

    Term late;
    late.feed("\x1b[?2026ha");
    late.feed("b", T0 + SYNC_LIMIT + 1ms);
    EXPECT_EQ(late.line(0), "ab");
    EXPECT_FALSE(late.emulator.holding());

    Term flood(80, 24);
    std::string lines;
    while (lines.size() + 3 <= SYNC_BYTES_LIMIT)
        lines += "x\r\n";
    lines.resize(SYNC_BYTES_LIMIT, '\r');
    flood.feed("\x1b[?2026h" + lines);
    EXPECT_TRUE(flood.emulator.holding());
    EXPECT_EQ(flood.line(0), "");
    flood.feed("y");
    EXPECT_FALSE(flood.emulator.holding());
    EXPECT_EQ(flood.line(22), "x");
    EXPECT_EQ(flood.line(23), "y");
}

TEST(Emulator, ScrollbackKeepsTheNewestLines)
{
    Term term(20, 4);
    const int lines = int(SCROLLBACK_LINES) + 1000;
    std::string output;
    for (int line = 1; line <= lines; ++line)
        output += "line " + std::to_string(line) + "\r\n";
    term.feed(output);
    // The screen holds the last three lines and the empty one the cursor stands on.
    const grid::Scrollback& scrollback = term.grid().scrollback();
    ASSERT_EQ(scrollback.size(), SCROLLBACK_LINES);
    EXPECT_EQ(term.line(-1), "line " + std::to_string(lines - 3));
    EXPECT_EQ(
        term.line(-int(SCROLLBACK_LINES)), "line " + std::to_string(lines - 3 - int(SCROLLBACK_LINES) + 1));
    EXPECT_EQ(term.line(0), "line " + std::to_string(lines - 2));

    term.feed("\x1b[?1049h");
    for (int line = 0; line < 10; ++line)
        term.feed("alternate\r\n");
    EXPECT_EQ(scrollback.size(), SCROLLBACK_LINES);
    EXPECT_EQ(term.line(-1), "line " + std::to_string(lines - 3));
    term.feed("\x1b[?1049l\x1b[H\x1b[2J\x1b[3J");
    EXPECT_EQ(scrollback.size(), 0u);
}

} // namespace
} // namespace canvas::terminal::emulator
