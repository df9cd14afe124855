#include "canvas/terminal/session.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

namespace canvas::terminal::session {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr TermSize SIZE { .columns = 80, .rows = 24, .cell_width = 8, .cell_height = 17 };

// A card's tick, run until `done` holds or a minute passes: notes are kept, the screen is read
// through the session's lock. The flood cases push megabytes through a pty, which takes more than ten
// seconds on a machine the whole suite loads; a passing case waits only as long as it needs.
class Card {
public:
    explicit Card(Session session)
        : m_session(std::move(session))
    {
    }

    template <typename Done> bool tick_until(Done done)
    {
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            while (auto note = m_session.notes().try_recv())
                m_notes.push_back(std::move(*note));
            m_session.settle(Clock::now());
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool finished()
    {
        return tick_until([&] { return has(Note(note::Drained {})) && ended(); });
    }
    bool shows(std::string_view text)
    {
        return tick_until([&] { return !line_with(text).empty(); });
    }
    std::string line_with(std::string_view text)
    {
        return m_session.with([&](grid::Grid& grid) {
            for (int row = 0; row < grid.rows(); ++row) {
                if (grid.text(row).find(text) != std::string::npos)
                    return grid.text(row);
            }
            return std::string();
        });
    }
    bool has(const Note& wanted) const
    {
        return std::find(m_notes.begin(), m_notes.end(), wanted) != m_notes.end();
    }
    bool ended() const
    {
        return std::any_of(m_notes.begin(), m_notes.end(),
            [](const Note& n) { return std::holds_alternative<note::Ended>(n); });
    }

    Session& session() { return m_session; }
    const std::vector<Note>& notes() const { return m_notes; }

private:
    Session m_session;
    std::vector<Note> m_notes;
};

Card start(
    shells::Launch launch, TermSize size = SIZE, std::optional<std::filesystem::path> cwd = std::nullopt)
{
    auto session = Session::start(launch, cwd, size, 12);
    EXPECT_TRUE(session) << session.error().text();
    if (!session)
        std::abort();
    return Card(std::move(*session));
}

shells::Launch shell_script(std::string script)
{
    return shells::Launch { .program = "/bin/sh", .args = { "-c", std::move(script) }, .title = "Shell" };
}

TEST(Session, BashAnswersACommandInTheCard)
{
    ::setenv("TERM", "dumb", 1);
    ::setenv("TERM_PROGRAM", "elsewhere", 1);
    platform::TempFolder folder;
    Card card = start(
        shells::Launch {
            .program = "/bin/bash", .args = { "--norc", "--noprofile", "-i" }, .title = "Shell" },
        SIZE, folder.path());
    card.session().type("echo answer=$((6*7)) $TERM $COLORTERM $TERM_PROGRAM $ORVILAN_CANVAS_CARD $PWD\r");
    ASSERT_TRUE(card.shows("answer=42 ")) << card.line_with("answer");
    EXPECT_EQ(card.line_with("answer=42 "),
        "answer=42 xterm-256color truecolor ORVILAN 12 "
            + std::filesystem::canonical(folder.path()).string());
    card.session().type("exit 3\r");
    ASSERT_TRUE(card.finished());
    EXPECT_TRUE(card.has(note::Ended { 3 }));
}

// Keys typed before the program has set itself up wait until it is ready for them: here it asks the
// terminal a question first and takes everything up to the answer as the answer, as programs that set
// themselves up do (Codex throws away what it reads before its first screen is up), so keys sent at
// once were lost.
TEST(Session, KeysTypedBeforeTheProgramReadsWaitForIt)
{
    Card card = start(shells::Launch { .program = "/bin/bash",
        .args = { "--norc", "-c",
            "stty -icanon -echo; printf '\\033[c'; IFS= read -r -d c answer; stty icanon; IFS= read -r line; "
            "printf 'got:%s\\n' \"$line\"" },
        .title = "Shell" });
    card.session().type("typed early\r");
    ASSERT_TRUE(card.shows("got:"));
    EXPECT_EQ(card.line_with("got:"), "got:typed early");
}

TEST(Session, NotesTitlesBellsAndResets)
{
    Card card = start(shell_script("printf '\\033]2;my title\\007\\007\\033c'"));
    ASSERT_TRUE(card.finished());
    const std::vector<Note> expected { note::Title { "my title" }, note::Bell {}, note::TitleReset {} };
    std::vector<Note> told;
    for (const Note& n : card.notes()) {
        if (!std::holds_alternative<note::Ended>(n) && !std::holds_alternative<note::Drained>(n))
            told.push_back(n);
    }
    EXPECT_EQ(told, expected);
    EXPECT_TRUE(card.has(note::Ended { 0 }));
}

TEST(Session, SizeQueryIsAnsweredThroughTheProgramsInput)
{
    Card card = start(shells::Launch { .program = "/bin/bash",
        .args = { "--norc", "-c",
            "stty -icanon -echo; printf '\\033[14t'; IFS= read -r -d t reply; printf 'got:%s\\n' "
            "\"${reply:1}\"" },
        .title = "Shell" });
    ASSERT_TRUE(card.finished());
    EXPECT_EQ(card.line_with("got:"), "got:[4;408;640");
}

// A program that prints queries and reads none of the answers. The answers waiting for it stay within
// a bound (the kernel's buffers hold some more), and the shell that reads the terminal once the program
// is done is not handed them as if they had been typed: only what the kernel kept reaches it. Before,
// megabytes of answers reached both.
TEST(Session, AnswersThatNobodyReadsDoNotPileUp)
{
    const std::string flood = "yes $'\\e[c' | head -c 1000000; stty raw -echo; "
                              "timeout --foreground 1 cat | wc -c | xargs printf '\\r\\naft\\145r:%s\\r\\n'";
    struct Case {
        std::string_view name;
        shells::Launch launch;
        std::string typed;
        unsigned long most;
    };
    const Case cases[] = {
        { "the same program reads them later",
            { .program = "/bin/bash", .args = { "--norc", "-c", flood }, .title = "Shell" }, "", 128 * 1024 },
        { "a shell reads them after the program ended",
            { .program = "/bin/bash", .args = { "--norc", "--noprofile", "-i" }, .title = "Shell" },
            flood + "; exit\r", 32 * 1024 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Card card = start(c.launch);
        card.session().type(c.typed);
        ASSERT_TRUE(card.finished());
        const std::string after = card.line_with("after:");
        ASSERT_FALSE(after.empty());
        EXPECT_LE(std::stoul(after.substr(after.find(':') + 1)), c.most) << after;
    }
}

TEST(Session, ResizeReachesTheScreenAndTheProgram)
{
    Card card = start(shell_script("read first; stty size; read second"));
    EXPECT_TRUE(card.session().take_dirty());
    card.session().resize(SIZE);
    EXPECT_FALSE(card.session().take_dirty());

    const TermSize wider { .columns = 100, .rows = 30, .cell_width = 8, .cell_height = 16 };
    card.session().resize(wider);
    EXPECT_TRUE(card.session().take_dirty());
    EXPECT_EQ(card.session().with([](grid::Grid& grid) { return std::pair(grid.columns(), grid.rows()); }),
        std::pair(100, 30));
    card.session().resize(wider);
    EXPECT_FALSE(card.session().take_dirty());
    card.session().type("\n");
    EXPECT_TRUE(card.shows("30 100"));
    card.session().type("\n");
    EXPECT_TRUE(card.finished());
}

TEST(Session, ReleasedSessionKeepsItsScreen)
{
    Card card = start(shell_script("printf 'last screen'; sleep 30"));
    ASSERT_TRUE(card.shows("last screen"));
    card.session().release();
    EXPECT_FALSE(card.session().running());
    ASSERT_TRUE(card.finished());
    EXPECT_TRUE(card.has(note::Ended { 128 + SIGHUP }));
    card.session().resize(TermSize { .columns = 40, .rows = 10, .cell_width = 8, .cell_height = 16 });
    card.session().with([](grid::Grid& grid) {
        EXPECT_EQ(grid.rows(), 10);
        EXPECT_EQ(grid.text(0), "last screen");
    });
}

TEST(Session, SettleAppliesAnUnfinishedSynchronizedUpdate)
{
    Card card = start(shell_script("printf 'shown\\033[?2026hheld'; sleep 30"));
    ASSERT_TRUE(card.shows("shown"));
    card.session().settle(Clock::now() - 1s);
    EXPECT_EQ(card.line_with("shown"), "shown");
    card.session().settle(Clock::now() + emulator::SYNC_LIMIT);
    EXPECT_EQ(card.line_with("shown"), "shownheld");
}

TEST(Session, CardSizeInCells)
{
    struct Case {
        std::string_view name;
        double width, height, cell_width, cell_height;
        TermSize expected;
    };
    const Case cases[] = {
        { "content of 86 by 16", 100, 60, 8, 16, { 10, 1, 8, 16 } },
        { "too small for two columns", 10, 10, 8, 16, { 2, 1, 8, 16 } },
        { "fractions of a pixel are dropped", 816, 464, 7.8, 15.1, { 102, 27, 7, 15 } },
        { "a cell that cannot be measured", 816, 464, std::nan(""), 0, { 2, 1, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card_size(c.width, c.height, c.cell_width, c.cell_height), c.expected);
    }
}

TEST(Session, StartFailureIsTheSystemError)
{
    auto session
        = Session::start(shells::Launch { .program = "/nonexistent/shell", .args = {}, .title = "Shell" },
            std::nullopt, SIZE, 1);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), "No such file or directory");
}

} // namespace
} // namespace canvas::terminal::session
