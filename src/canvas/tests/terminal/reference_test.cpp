// Screens compared cell by cell with @xterm/headless (installed by scripts/prepare-test-tools.sh)
// after the same bytes.
#include "canvas/terminal/emulator.hpp"
#include "canvas/terminal/pty.hpp"

#include "platform/encoding.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/fixtures.hpp"
#include "platform/testing/test_tools.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace canvas::terminal::emulator {
namespace {

namespace fs = std::filesystem;

// Replays the same terminal bytes through our Emulator and through @xterm/headless under node,
// writes both screens as text in one common form, and fails on lines that differ. A Session, a
// starting size with a list of writes and resizes, goes to our_screen() and xterm_screen(), which
// each start from a new terminal. The Reference fixture finds the xterm module before a test and
// joins the two in expect_same(). LivePrograms first records real programs in a pseudo-terminal
// and replays what they wrote, while KnownDifferences holds fixed texts for both sides where the
// screens are meant to differ.
struct Step {
    std::string bytes;
    uint16_t columns { 0 }; ///< a resize when not 0
    uint16_t rows { 0 };
};

// The steps are played in order from a blank terminal on every comparison, so a test can append a
// step and compare again without keeping any terminal state.
struct Session {
    uint16_t columns;
    uint16_t rows;
    std::vector<Step> steps;
};

// Drops whatever the emulator reports. A query in the bytes therefore gets no answer here, and
// only the screen is compared.
class Silent final : public Listener {
public:
    void reply(std::string) override { }
    void title(std::string) override { }
    void title_reset() override { }
    void bell() override { }
    TextArea text_area() const override { return {}; }
};

// The spelling has to match what xterm_screen.js prints: "d" for the default, "p208" for palette
// entry 208, and six zero-padded hex digits for direct colours, so 0x010203 becomes "r010203".
std::string colour(grid::Color color)
{
    char text[16];
    switch (color.kind()) {
    case grid::Color::Kind::Default:
        return "d";
    case grid::Color::Kind::Indexed:
        return "p" + std::to_string(color.index());
    case grid::Color::Kind::Rgb:
        std::snprintf(text, sizeof text, "r%06x", color.rgb());
        return text;
    }
    return "d";
}

// A cell with a character reads characters, width, foreground, background, attribute letters: a
// plain "b" is "62,1,d,d,", where the last field is empty but its comma stays. A cell without one
// reads "_", width, background.
std::string cell_token(const grid::Row& row, size_t column)
{
    // A row may hold fewer cells than the screen has columns. The missing ones read as default
    // blanks, so a short row and one padded with blanks give the same text.
    if (column >= row.cells.size())
        return "_,1,d";
    const grid::Cell& cell = row.cells[column];
    const std::string background = colour(cell.background);
    // Width 0 is the second half of a double-width character: an emoji reads "1f600,2,d,d,"
    // followed by "_,0,d". Foreground and attributes of cells without a character are left out, so
    // they cannot cause a difference.
    if (cell.width == 0 || cell.character == 0)
        return "_," + std::to_string(cell.width) + "," + background;
    std::string characters;
    char hex[16];
    // Combining marks follow their base character after a "+": e with U+0301 reads "65+301".
    for (char32_t c : row.characters(int(column))) {
        std::snprintf(hex, sizeof hex, "%x", unsigned(c));
        characters += (characters.empty() ? "" : "+") + std::string(hex);
    }
    namespace attr = grid::attr;
    // The order of this table fixes the order of the letters, whatever the bit values are: bold
    // and dim together read "bd". An attribute that is not listed here does not take part in the
    // comparison.
    const std::pair<uint16_t, char> flags[]
        = { { attr::BOLD, 'b' }, { attr::ITALIC, 'i' }, { attr::UNDERLINE, 'u' }, { attr::BLINK, 'k' },
              { attr::INVERSE, 'v' }, { attr::STRIKE, 's' }, { attr::DIM, 'd' }, { attr::HIDDEN, 'h' } };
    std::string letters;
    for (auto [bit, letter] : flags) {
        if (cell.attrs & bit)
            letters += letter;
    }
    return characters + "," + std::to_string(cell.width) + "," + colour(cell.foreground) + "," + background
        + "," + letters;
}

// The text starts with the cursor and which screen is active, then has one line per row, with the
// scrollback, oldest first, above the screen.
std::string our_screen(const Session& session)
{
    Emulator emulator(session.columns, session.rows, std::make_unique<Silent>());
    // Follows the last resize, because it decides how many cells of a row are read. A row stored
    // at a greater width is cut to the current one.
    uint16_t columns = session.columns;
    for (const Step& step : session.steps) {
        // A step is either a resize or a write: when columns is set, its bytes are not played.
        if (step.columns != 0) {
            emulator.resize(step.columns, step.rows);
            columns = step.columns;
        } else {
            emulator.feed(step.bytes, Clock::now());
        }
    }
    const grid::Grid& grid = emulator.grid();
    std::string out = "cursor " + std::to_string(grid.cursor().column) + " "
        + std::to_string(grid.cursor().row) + " alternate " + std::to_string(int(grid.alternate())) + "\n";
    // Lines above the screen have negative numbers: with 3 in the scrollback the loop runs from
    // -3, and 0 is the top row. The size is cast to int before the minus, since negating the
    // unsigned value would wrap. The alternate screen is shown without scrollback.
    const int first = grid.alternate() ? 0 : -int(grid.scrollback().size());
    for (int line = first; line < grid.rows(); ++line) {
        std::vector<std::string> tokens;
        for (size_t column = 0; column < columns; ++column)
            tokens.push_back(cell_token(grid.line(line), column));
        // Only default blanks are trimmed. An erased cell with a background, such as "_,1,p22",
        // stays and is compared. A wholly blank row still gives an empty line, which keeps the row
        // numbers aligned.
        while (!tokens.empty() && tokens.back() == "_,1,d")
            tokens.pop_back();
        // "W " marks a row that continues the one above it.
        if (grid.line(line).wrapped)
            out += "W ";
        for (size_t at = 0; at < tokens.size(); ++at)
            out += (at ? " " : "") + tokens[at];
        out += "\n";
    }
    return out;
}

std::string xterm_screen(const Session& session, const fs::path& module, const fs::path& folder)
{
    std::string script
        = "size " + std::to_string(session.columns) + " " + std::to_string(session.rows) + "\n";
    for (const Step& step : session.steps) {
        if (step.columns != 0)
            script += "resize " + std::to_string(step.columns) + " " + std::to_string(step.rows) + "\n";
        else
            script += "write " + platform::encoding::hex_encode(step.bytes) + "\n";
    }
    const fs::path file = folder / "session.txt";
    EXPECT_TRUE(platform::files::write_in_place(file, script));
    auto output = platform::process::run(platform::process::Command {
        .program = "node",
        .arguments
        = { (platform::testing::source_dir() / "src/canvas/tests/terminal/xterm_screen.js").string(),
            module.string(), file.string() },
    });
    // An error here means that node could not be run at all; a script that ran and failed is
    // caught by its exit status below, with its error output in the message.
    if (!output) {
        ADD_FAILURE() << output.error().text();
        return {};
    }
    EXPECT_TRUE(output->status.success()) << output->standard_error;
    return output->standard_output;
}

// The differing lines, both forms side by side, so that a failure says where the screens part.
std::string differences(const std::string& ours, const std::string& theirs)
{
    std::istringstream our_lines(ours), their_lines(theirs);
    std::string mine, other, report;
    // Runs to the end of the longer text. A line that one side lacks is compared as an empty one.
    for (int line = 0;; ++line) {
        const bool more_of_ours = bool(std::getline(our_lines, mine));
        const bool more_of_theirs = bool(std::getline(their_lines, other));
        if (!more_of_ours && !more_of_theirs)
            break;
        if (mine != other)
            report += "line " + std::to_string(line) + "\n  ours:  " + mine + "\n  xterm: " + other + "\n";
        // getline leaves its string alone once the stream has ended, so without this the last line
        // of the shorter text could be compared again.
        mine.clear();
        other.clear();
    }
    return report;
}

class Reference : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is dereferenced right after the check, which relies on the macro leaving
        // SetUp() when the module is missing.
        auto module = platform::testing::xterm_headless();
        if (!module)
            ORVILAN_MISSING_PEER(
                "@xterm/headless 6.0.0 is not installed (scripts/prepare-test-tools.sh installs "
                "it from npm; it could not reach the registry or npm is missing)");
        m_module = *module;
    }

    // Comparing the report with "" makes a failure print just the differing lines. The failure is
    // not fatal, so a test goes on to its next comparison.
    void expect_same(const Session& session)
    {
        const std::string ours = our_screen(session);
        const std::string theirs = xterm_screen(session, m_module, m_folder.path());
        EXPECT_EQ(differences(ours, theirs), "");
    }

    fs::path m_module;
    platform::TempFolder m_folder;
};

Session written(uint16_t columns, uint16_t rows, std::string bytes)
{
    return Session { columns, rows, { Step { .bytes = std::move(bytes) } } };
}

TEST_F(Reference, CursorMovesAndErasing)
{
    // The literals are split after some escapes because a hex escape takes in all hex digits that
    // follow: "\x1b7" would be one character, not ESC and "7".
    expect_same(written(20, 6,
        "abcdef\x1b[2;3Hxy\x1b[Bz\x1b[3Dq\x1b[5G!\x1b[4d#\x1b"
        "7\x1b[H\x1b[2Cm\x1b"
        "8n\r\n"
        "tab\tstop\x08\x08BS\r\n"
        "erase line\x1b[5D\x1b[K\x1b[1;4H\x1b[1K\x1b[3;1H\x1b[2X\x1b[6;1Hlast\x1b[1;5r\x1b[5;1H\n\n"
        "\x1b[r\x1b[2;1H\x1b[L\x1b[4;1H\x1b[2M\x1b[1;2H\x1b[3@\x1b[1;8H\x1b[2P"
        "\x1b[2;15H\x1b[s\x1b[1;1H\x1b[uS"));
}

TEST_F(Reference, FullReset)
{
    // Five lines and a last line break on 4 rows push "one" and "two" into the scrollback, and red
    // is set. What follows ESC c shows whether both sides drop all of that alike.
    expect_same(written(12, 4,
        "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n\x1b[?1h\x1b[31m\x1b"
        "cafter"));
}

TEST_F(Reference, GraphicRenditions)
{
    // Attributes are switched off by their own codes as well as by 0; code 22 ends bold and dim
    // together. The erases under a background colour leave coloured blanks, which the trimming in
    // our_screen() keeps.
    expect_same(written(40, 5,
        "\x1b[1mbold\x1b[0m \x1b[3mital\x1b[23m \x1b[4munder\x1b[24m \x1b[5mblink\x1b[25m \x1b[7minv\x1b[27m "
        "\x1b[9mstrike\x1b[29m\r\n"
        "\x1b[2mdim\x1b[22m \x1b[8mhidden\x1b[28m \x1b[1;2mboth\x1b[22m \x1b[31mred\x1b[91mbright\x1b[39m "
        "\x1b[38;5;208morange\x1b[38;2;1;2;3mrgb\x1b[0m\r\n"
        "\x1b[44mblue back\x1b[K\x1b[0m\r\n"
        "\x1b[48;5;22m\x1b[2J\x1b[1;1H\x1b[0mafter a coloured clear"));
}

TEST_F(Reference, AlternateScreen)
{
    Session session = written(20, 5, "primary one\r\nprimary two\x1b[?1049h\x1b[Halternate\r\nscreen");
    expect_same(session);
    // The second comparison replays the whole session, then leaves the alternate screen, so "
    // back" shows where the cursor of the primary screen was restored.
    session.steps.push_back(Step { .bytes = "\x1b[?1049l back" });
    expect_same(session);
}

TEST_F(Reference, ScreenAlignment)
{
    expect_same(written(6, 3, "abc\x1b#8x"));
    // The second fill comes with colour and bold set, and the third with a scroll region and a
    // moved cursor, to show what the alignment pattern resets.
    expect_same(written(6, 3, "\x1b[1;31mab\x1b#8\x1b#8\x1b[2;3r\x1b[3;2H\x1b#8x\n\n\ny"));
}

// REP as xterm.js does it while it stays on its row; past the row's end see KnownDifferences.
TEST_F(Reference, Repeats)
{
    // Width 10 decides the cases: eight letters and a wide character fill the row, while seven
    // letters and one leave a single cell, too narrow for a repeat.
    for (std::string_view bytes : {
             "ab\x1b[3b",
             "\xe4\xb8\xad\x1b[3b",
             "\xe4\xb8\xad\x1b[5b", // the fifth wraps
             "abcdefgh\xe4\xb8\xad\x1b[b",
             "abcdefg\xe4\xb8\xad\x1b[b",
             "\x1b[?7labcdefg\xe4\xb8\xad\x1b[2b", // without autowrap nothing wraps
             "\x1b[?7l\xe4\xb8\xad\x1b[3bx",
         }) {
        SCOPED_TRACE(bytes);
        expect_same(written(10, 4, std::string(bytes)));
    }
}

// Which lines continue the one above: a long line wraps, also at the bottom where the screen scrolls and
// into the scrollback; a double-width character with no room wraps; erasing a whole line ends it.
TEST_F(Reference, WrappedLines)
{
    // In the second case 36 characters take four rows of 10. With a, b and c that makes seven rows
    // on a screen of 3, so the wrapped line starts in the scrollback. In the last case ten
    // characters just fill the row, and z below is written by a cursor move rather than by
    // wrapping.
    for (std::string_view bytes : {
             "one two three four\r\nfive six seven eight nine ten eleven\r\nshort",
             "a\r\nb\r\nc\r\n0123456789abcdefghijklmnopqrstuvwxyz",
             "abcdefghi\xe5\xad\x97\xe5\xad\x97 more",
             "0123456789abcd\r\n0123456789abcd\x1b[2;1H\x1b[2K",
             "0123456789abcd\x1b[2J\x1b[Hnew",
             "0123456789\x1b[1;5Hxy\x1b[2;1Hz",
         }) {
        SCOPED_TRACE(bytes);
        expect_same(written(10, 3, std::string(bytes)));
    }
}

TEST_F(Reference, WideCharacters)
{
    // The wide character that does not fit on row 2 takes row 3, so the three after it start on
    // row 4, where the last literal overwrites them and then inserts and deletes single cells.
    expect_same(written(10, 5,
        "\xe4\xb8\xad\xe6\x96\x87 ok\r\n"
        "abcdefghi\xe5\xad\x97\r\n" // the wide character does not fit the last column and wraps
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\x1b[1;2Hx\x1b[3;4Hy" // halves overwritten
        "\x1b[4;1H\xe5\xad\x97 wide\x1b[4;1H\x1b[1@\x1b[4;9H\x1b[1P"));
}

TEST_F(Reference, CombiningMarks)
{
    // "cd" is a literal of its own because c and d are hex digits and would join the escape before
    // them. The insert on row 3 then has to move b together with its mark.
    expect_same(written(20, 4,
        "e\xcc\x81 a\xcc\x88\xcc\x84 n\xcc\x83\r\n"
        "\xe4\xb8\xad\xcc\x81x\r\n"
        "ab\xcc\x81"
        "cd\x1b[3;1H\x1b[1@"));
}

TEST_F(Reference, ScrollbackAndRegions)
{
    std::string lines;
    for (int line = 1; line <= 60; ++line)
        lines += "line " + std::to_string(line) + "\r\n";
    // Sixty lines with their breaks on 10 rows leave 51 above the screen. The line feeds at row 6
    // then scroll rows 3 to 6 alone, and those after the region is reset scroll the whole screen.
    expect_same(written(20, 10, lines + "\x1b[3;6r\x1b[6;1Hin region\n\n\n\x1b[r\x1b[1T\x1b[10;1H\n\nend"));
}

TEST_F(Reference, ResizeWithoutLongLines)
{
    // Text on the primary screen fits the narrowest width, 12, so the rewrapping by xterm.js that
    // KnownDifferences lists cannot show here.
    Session session = written(20, 6, "short\r\nline two\r\nlast");
    session.steps.push_back(Step { .columns = 30, .rows = 8 });
    expect_same(session);
    session.steps.push_back(Step { .columns = 12, .rows = 3 });
    expect_same(session);
    session.steps.push_back(Step { .bytes = "\r\nmore" });
    session.steps.push_back(Step { .columns = 12, .rows = 6 });
    expect_same(session);
    session.steps.push_back(Step { .bytes = "\x1b[?1049hin the alternate screen\x1b[2;1H" });
    session.steps.push_back(Step { .columns = 16, .rows = 4 });
    expect_same(session);
}

TEST_F(Reference, RecordedPrograms)
{
    for (std::string_view name : { "vim.bin", "less.bin" }) {
        SCOPED_TRACE(name);
        auto bytes = platform::files::read_bytes(
            platform::testing::source_dir() / "src/canvas/tests/data/terminal" / name, 1024 * 1024);
        ASSERT_TRUE(bytes) << bytes.error().text();
        expect_same(written(80, 24, *bytes));
    }
}

// Everything a program wrote to its terminal, to its end.
class ProgramRecorder final : public pty::Heard {
public:
    void printed(std::string_view bytes) override
    {
        std::lock_guard locked(m_mutex);
        m_bytes += bytes;
    }
    // The exit does not complete the recording; wait() is released by drained().
    void ended(std::optional<int32_t>) override { }
    void drained() override
    {
        std::lock_guard locked(m_mutex);
        m_drained = true;
        m_changed.notify_all();
    }
    // The predicate also covers output that was drained before the wait began. After 20 seconds
    // the result is nullopt, and what was recorded until then is not returned.
    std::optional<std::string> wait()
    {
        std::unique_lock locked(m_mutex);
        if (!m_changed.wait_for(locked, std::chrono::seconds(20), [&] { return m_drained; }))
            return std::nullopt;
        return m_bytes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_bytes;
    bool m_drained { false };
};

bool on_path(const std::string& name)
{
    // An unset PATH is read as empty, since a string cannot be built from a null pointer. Empty
    // entries are skipped, so the working folder is not searched through them.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Runs `script` under /bin/sh in an 80 x 24 pseudo-terminal and returns what it wrote; `typed` is
// typed into it once it starts.
std::string recorded_program(const std::string& script, const std::string& typed, const fs::path& cwd)
{
    auto [input, typing] = platform::unbounded_channel<pty::Typed>();
    auto recorder = std::make_shared<ProgramRecorder>();
    // The type, locale and size are fixed so that the output does not follow the environment of
    // the test run. COLUMNS and LINES are passed empty so that inherited numbers do not compete
    // with 80 x 24.
    auto terminal = pty::Pty::start("/bin/sh", { "-c", script }, cwd,
        { { "TERM", "xterm-256color" }, { "LC_ALL", "C.UTF-8" }, { "COLUMNS", "" }, { "LINES", "" } },
        pty::Size { 80, 24 }, std::move(typing), recorder);
    if (!terminal) {
        ADD_FAILURE() << terminal.error().text();
        return {};
    }
    if (!typed.empty())
        (void)input.send(typed);
    std::optional<std::string> bytes = recorder->wait();
    EXPECT_TRUE(bytes) << script << " did not end";
    return bytes.value_or("");
}

// Real programs in a real terminal: coloured listings, a full-screen monitor, an editor on the
// alternate screen, and a pager. top is kept a column narrower than the terminal: a full-width top
// meets the erase difference listed below on every line.
TEST_F(Reference, LivePrograms)
{
    // A plain file, an executable, a folder and a link give ls different kinds of entries to
    // colour. ls runs before vim, which rewrites notes.txt.
    const fs::path folder = m_folder.path() / "listing";
    fs::create_directories(folder / "a folder");
    ASSERT_TRUE(platform::files::write_in_place(folder / "notes.txt", "one\ntwo\n"));
    ASSERT_TRUE(platform::files::write_in_place(folder / "run.sh", "#!/bin/sh\n"));
    fs::permissions(folder / "run.sh", fs::perms::owner_all);
    fs::create_symlink("notes.txt", folder / "link");
    struct Program {
        std::string_view name;
        std::string script;
        std::string typed;
    };
    // In vim the keys delete "two", open a line above "one", type "inserted", then save and quit.
    // In less two spaces page forward and q quits. top ends by itself after one round.
    const Program programs[] = {
        { "ls --color", "ls --color=always -l --time-style=+ .; ls --color=always -a", "" },
        { "top", "top -n 1 -w 79", "" },
        { "vim", "vim -u NONE -i NONE -N notes.txt", "jddOinserted\x1b:wq\r" },
        { "less on the alternate screen", "seq 1 100 | less", "  q" },
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        const std::string first = program.script.substr(0, program.script.find(' '));
        if (!on_path(first))
            ORVILAN_MISSING_PEER(first + " is not installed (scripts/install-deps.sh installs it)");
        const std::string bytes = recorded_program(program.script, program.typed, folder);
        // An empty recording would leave both screens blank and equal, so a program that printed
        // next to nothing has to fail here.
        EXPECT_GT(bytes.size(), 40u);
        expect_same(written(80, 24, bytes));
    }
}

// Where our screen parts from xterm.js's on purpose, each with both screens in full, so that a change
// on either side shows here.
TEST_F(Reference, KnownDifferences)
{
    struct Case {
        std::string_view name;
        Session session;
        std::string_view ours;
        std::string_view xterm;
    };
    // At 8 columns the text wraps after 7. Narrowed to 6, ours keeps the rows and shows 012345 and
    // 89ab, while xterm.js rewraps to 012345 and 6789ab.
    Session reflow = written(8, 3, "0123456789ab\r\nx");
    reflow.steps.push_back(Step { .columns = 6, .rows = 3 });
    // The expected texts are complete, down to the empty lines of blank rows. In the case of five
    // repeats on 4 columns, "ab" leaves two cells: ours stops after two more b, while xterm.js
    // puts the other three on the next row, marked "W".
    const Case cases[] = {
        { "emoji are two cells wide, as in the C library's tables; xterm.js counts Unicode 6 widths",
            written(6, 2, "\xf0\x9f\x98\x80!"), "cursor 3 0 alternate 0\n1f600,2,d,d, _,0,d 21,1,d,d,\n\n",
            "cursor 2 0 alternate 0\n1f600,1,d,d, 21,1,d,d,\n\n" },
        { "lines that scroll up (SU) off the whole screen are kept, as libvterm reports any scroll of it",
            written(6, 2, "one\r\ntwo\x1b[1S"),
            "cursor 3 1 alternate 0\n6f,1,d,d, 6e,1,d,d, 65,1,d,d,\n74,1,d,d, 77,1,d,d, 6f,1,d,d,\n\n",
            "cursor 3 1 alternate 0\n74,1,d,d, 77,1,d,d, 6f,1,d,d,\n\n" },
        { "lines are not rewrapped when the width changes", reflow,
            "cursor 1 2 alternate 0\n30,1,d,d, 31,1,d,d, 32,1,d,d, 33,1,d,d, 34,1,d,d, 35,1,d,d,\n"
            "W 38,1,d,d, 39,1,d,d, 61,1,d,d, 62,1,d,d,\n78,1,d,d,\n",
            "cursor 1 2 alternate 0\n30,1,d,d, 31,1,d,d, 32,1,d,d, 33,1,d,d, 34,1,d,d, 35,1,d,d,\n"
            "W 36,1,d,d, 37,1,d,d, 38,1,d,d, 39,1,d,d, 61,1,d,d, 62,1,d,d,\n78,1,d,d,\n" },
        { "REP repeats the last character printed, even after the cursor moved",
            written(6, 2, "ab\x1b[1;1H\x1b[2b"), "cursor 2 0 alternate 0\n62,1,d,d, 62,1,d,d,\n\n",
            "cursor 0 0 alternate 0\n61,1,d,d, 62,1,d,d,\n\n" },
        { "REP repeats at most as often as the row has cells left, where xterm.js goes on to later rows",
            written(4, 2, "ab\x1b[5b"), "cursor 3 0 alternate 0\n61,1,d,d, 62,1,d,d, 62,1,d,d, 62,1,d,d,\n\n",
            "cursor 3 1 alternate 0\n61,1,d,d, 62,1,d,d, 62,1,d,d, 62,1,d,d,\nW 62,1,d,d, 62,1,d,d, "
            "62,1,d,d,\n" },
        { "an erase to the end of the line right after its last column was written clears that column, "
          "as a VT100 does; xterm.js keeps it",
            written(6, 2, "abcdef\x1b[K"),
            "cursor 5 0 alternate 0\n61,1,d,d, 62,1,d,d, 63,1,d,d, 64,1,d,d, 65,1,d,d,\n\n",
            "cursor 5 0 alternate 0\n61,1,d,d, 62,1,d,d, 63,1,d,d, 64,1,d,d, 65,1,d,d, 66,1,d,d,\n\n" },
        { "hyperlinks are not kept, so not underlined either",
            written(6, 2, "\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\"),
            "cursor 4 0 alternate 0\n6c,1,d,d, 69,1,d,d, 6e,1,d,d, 6b,1,d,d,\n\n",
            "cursor 4 0 alternate 0\n6c,1,d,d,u 69,1,d,d,u 6e,1,d,d,u 6b,1,d,d,u\n\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each side is checked against its own text, so a failure tells which of the two changed,
        // even if both come to agree.
        EXPECT_EQ(our_screen(c.session), c.ours);
        EXPECT_EQ(xterm_screen(c.session, m_module, m_folder.path()), c.xterm);
    }
}

} // namespace
} // namespace canvas::terminal::emulator
