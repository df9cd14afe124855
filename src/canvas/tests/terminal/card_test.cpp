// The terminal card's body in a window of the harness, with a real shell behind it where the
// behaviour is the program's answer.
#include "canvas/terminal/card/body.hpp"
#include "canvas/terminal/card/kind.hpp"
#include "canvas/terminal/card/registry.hpp"
#include "canvas/terminal/paint.hpp"
#include "canvas/tests/view/canvas_harness.hpp"

#include "gui/kit/theme.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace canvas::terminal::card {
namespace {

using namespace std::chrono_literals;

// The mouse positions and wheel distances below are worked out from this 8 by 16 cell, so they
// must change with it.
constexpr CellSize TEST_CELL { 8, 16 };

TEST(CardTexts, FoldersCellsAndFaces)
{
    // 100 characters, with a different letter near each end so that a cut at the wrong place shows
    // in the comparison.
    const std::string path = "/" + std::string(99, 'a');
    std::string long_path = path;
    long_path[1] = 'b';
    long_path[98] = 'z';
    // The ellipsis takes one of the 46 characters and the other 45 are split one to two: 15 from
    // the front and 30 from the end. With 64 it is 21 and 42.
    const std::string shown_46 = shown_folder(long_path, 46);
    EXPECT_EQ(shown_46, long_path.substr(0, 15) + "\u2026" + long_path.substr(100 - 30));
    EXPECT_EQ(shown_folder(long_path, 64), long_path.substr(0, 21) + "\u2026" + long_path.substr(100 - 42));
    // Only the escape byte itself goes; the printable rest of the sequence, `[31m`, stays.
    EXPECT_EQ(shown_folder("/tmp/\x1b[31mx", 46), "/tmp/[31mx") << "control characters dropped";
    // Five bytes but four characters, so it just fits the limit of 4 and is not cut.
    EXPECT_EQ(shown_folder("/t\xc3\xa9t", 4), "/t\xc3\xa9t") << "counted in characters";

    // The grid gets the card's size less 14 across and 44 down. A fraction of a unit is passed on,
    // not rounded away first.
    EXPECT_EQ(card_cells(300, 200, TEST_CELL), orvilan_canvas_core::term::cells(286, 156, 8, 16));
    EXPECT_EQ(card_cells(300.5, 200, TEST_CELL), orvilan_canvas_core::term::cells(286.5, 156, 8, 16));

    // Sizes round up to whole pixels (7.8 to 8, 15.1 to 16) and are never less than 2 by 4. A
    // missing advance falls back to 8, and values that are not finite end at the minimum.
    const std::tuple<std::optional<float>, float, paint::CellSize> faces[] = {
        { 7.8f, 15.1f, { 8, 16 } },
        { 1.4f, 3.0f, { 2, 4 } },
        { std::nullopt, 15.0f, { 8, 15 } },
        { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), { 2, 4 } },
    };
    for (const auto& [advance, height, cell] : faces)
        EXPECT_EQ(paint::Face::cell(advance, height), cell) << advance.value_or(-1) << " " << height;
}

// Puts a single terminal card in a test window. `open` makes the card, `with_body` reaches into
// it, and `wait_for` ticks it while a real shell works. Each `open` replaces `m_body`, so the
// helpers act on the card opened last, even if an earlier window is still there.
class CardWindow : public ::testing::Test {
protected:
    // The theme and the key bindings go in before a window opens, since the tests draw cards and
    // press keys such as shift-insert.
    void SetUp() override
    {
        gui::kit::init(m_app.app(), gui::kit::Theme {});
        bind_keys(m_app.app());
    }

    // The card always gets id 7, which is why the tests look for element names ending in `-7`.
    gui::test::TestWindow open(std::string run, std::string cwd, gui::Size size = { 640, 400 })
    {
        auto window = m_app.open_window(size, [&](gui::Window&, gui::App& cx) {
            m_body = cx.new_entity<TerminalBody>([&](gui::Context<TerminalBody>& bcx) {
                // The added 44 matches what `card_cells` takes off a card's height, so 444 leaves
                // the 400 of the window.
                TerminalBody body(
                    7, run, cwd, size.width, size.height + 44, TEST_CELL, bcx.focus_handle(), bcx.now());
                body.live = true;
                return body;
            });
            return *m_body;
        });
        // Elements are looked up in what was drawn, so a first draw comes before the window is
        // handed back.
        window.draw();
        return window;
    }

    // Runs `f` on the card inside an entity update and returns its result by value. `open` must
    // have run first, because `m_body` is dereferenced unchecked.
    template <typename F> auto with_body(F&& f)
    {
        return m_body->update(
            m_app.app(), [&](TerminalBody& body, gui::Context<TerminalBody>& cx) { return f(body, cx); });
    }

    // Ticks the card as the canvas would, until `done` holds or 10 s pass.
    bool wait_for(gui::test::TestWindow& window, const std::function<bool(TerminalBody&)>& done)
    {
        // Two clocks are at work: the shell is a real process, so the deadline is in real time,
        // while the app's own clock moves only when advanced.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            m_app.advance(20ms);
            const bool ok = with_body([&](TerminalBody& body, gui::Context<TerminalBody>& cx) {
                // The tick comes before `done`, so the condition sees what this round brought in.
                body.tick(cx.now(), false, cx);
                return done(body);
            });
            // Drawn before returning, so the window matches the state that `done` accepted.
            window.draw();
            if (ok)
                return true;
            // Real time for the shell to run in; advancing the app's clock gives it none.
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Waits for `text` anywhere on the screen, which also holds the echo of the typed command.
    // Pass text that the command line does not contain itself, such as a computed number or a
    // leading line break. The last screen is kept for the failure message.
    bool shows(gui::test::TestWindow& window, std::string_view text)
    {
        std::string screen;
        const bool found = wait_for(window, [&](TerminalBody& body) {
            screen = body.shown();
            return screen.find(text) != std::string::npos;
        });
        EXPECT_TRUE(found) << "no \"" << text << "\" on the screen:\n" << screen;
        return found;
    }

    // Keys go to the focused element, so a test must call this before it types into the card.
    void focus(gui::test::TestWindow& window)
    {
        window.window().focus(with_body([](TerminalBody& body, auto&) { return body.focus; }));
        window.draw();
    }

    gui::test::TestWindow start_shell()
    {
        // A plain shell keeps the prompt and the echo predictable.
        setenv("SHELL", "/bin/sh", 1);
        // An interactive POSIX shell reads the startup file named by ENV; an empty value keeps the
        // user's own settings out of the prompt.
        setenv("ENV", "", 1);
        auto window = open("shell", m_home.path().string());
        focus(window);
        // On the start page Enter starts the program, here in the test's temporary folder.
        window.key("enter");
        EXPECT_TRUE(with_body(
            [](TerminalBody& body, auto&) { return std::holds_alternative<run::Running>(body.state); }));
        // Keys typed before the shell has set its terminal up may be thrown away: wait for its prompt.
        EXPECT_TRUE(wait_for(window,
            [](TerminalBody& body) { return body.shown().find_first_not_of(" \n") != std::string::npos; }));
        // The start page fades out before the screen takes the pointer.
        m_app.advance(200ms);
        window.draw();
        return window;
    }

    gui::test::TestApp m_app;
    // Declared after `m_app`, so the handle is released before the app it belongs to.
    std::optional<gui::Entity<TerminalBody>> m_body;
    platform::TempFolder m_home;
};

TEST_F(CardWindow, StartPageSaysWhatTheCardNeeds)
{
    // No folder is given: an agent program needs one chosen first, whereas the shell further down
    // falls back to the user's own folder.
    auto window = open("claude", "");
    with_body([](TerminalBody& body, gui::Context<TerminalBody>& cx) {
        body.missing = false; // as if Claude Code were installed
        cx.notify();
    });
    window.draw();
    EXPECT_TRUE(window.find_text("Choose the folder it works in."));
    EXPECT_TRUE(window.find_text("Choose a folder"));

    // Enter and the start button raise the folder question instead of starting.
    ASSERT_TRUE(window.find("canvas-terminal-start-7"));
    window.click(window.find("canvas-terminal-start-7")->center());
    // The question is raised and the wish to start is remembered in `start_after_choice`, but no
    // program has been started yet.
    EXPECT_TRUE(with_body([](TerminalBody& body, auto&) {
        return body.ask == Ask(FolderAsk {}) && body.start_after_choice
            && std::holds_alternative<run::NotStarted>(body.state);
    }));

    auto shell = open("shell", "");
    EXPECT_TRUE(shell.find_text("Nothing is running here yet."));
    EXPECT_TRUE(shell.find_text("Your own folder"));

    // The bell character at the end of the name must not reach the message, which quotes plain
    // "emacs".
    auto unknown = open("emacs\x07", "");
    EXPECT_TRUE(unknown.find_text("This version of ORVILAN has no program called \"emacs\" to run here."));
    ASSERT_TRUE(unknown.find("canvas-terminal-start-7"));
    // Starting an unknown program ends in the Failed state. The check reads this third card, since
    // `open` has replaced `m_body` twice.
    unknown.click(unknown.find("canvas-terminal-start-7")->center());
    EXPECT_TRUE(
        with_body([](TerminalBody& body, auto&) { return std::holds_alternative<run::Failed>(body.state); }));
}

TEST_F(CardWindow, TypingRunsCommandsAndTheEndIsWrittenOnTheScreen)
{
    auto window = start_shell();
    // The shell works out 6*7, so "typed-42" can only come from its output and not from the echoed
    // command.
    window.type("echo typed-$((6*7))\n");
    EXPECT_TRUE(shows(window, "typed-42"));

    // Keys that the canvas would take (Tab, Escape) reach the program instead.
    window.type("echo tab");
    window.key("tab");
    window.type("x\n");
    EXPECT_TRUE(shows(window, "tab"));

    window.type("exit 3\n");
    // The state carries the exit code, so this fails for an end with any code but 3.
    EXPECT_TRUE(
        wait_for(window, [](TerminalBody& body) { return body.state == RunState(run::Ended { 3 }); }));
    EXPECT_NE(with_body([](TerminalBody& body, auto&) {
        return body.shown();
    }).find("Shell ended with exit code 3. Press Enter to start it again."),
        std::string::npos);
    window.key("enter");
    EXPECT_TRUE(with_body([](TerminalBody& body, auto&) {
        return std::holds_alternative<run::Running>(body.state);
    })) << "Enter starts it again";
}

TEST_F(CardWindow, PasteIsBracketedWhenTheProgramAsks)
{
    auto window = start_shell();
    // cat -v shows the paste markers the program received.
    window.type("printf '\\033[?2004h'; stty -echo; cat -v\n");
    // The paste must wait until the card has read the mode switch; sent earlier, it would go
    // without markers.
    EXPECT_TRUE(wait_for(window, [](TerminalBody& body) { return body.mode().bracketed_paste; }));
    m_app.app().write_to_clipboard(gui::ClipboardItem::text("one\ntwo"));
    window.key("shift-insert");
    // The terminal hands `cat` whole lines, so the part after the pasted line break would not be
    // printed until Enter ends it. With echo off, what shows is the output of `cat`, which writes
    // the escape byte as `^[`.
    window.key("enter");
    EXPECT_TRUE(shows(window, "^[[200~one"));
    EXPECT_TRUE(shows(window, "two^[[201~"));
}

TEST_F(CardWindow, SelectionCopiesAndScrollbackScrolls)
{
    auto window = start_shell();
    window.type("clear; echo first-line; echo second-line\n");
    // The leading line break matches the output at the start of a line, not the same words inside
    // the command.
    ASSERT_TRUE(shows(window, "\nsecond-line"));

    // Drag over the first line's word and right-click to copy it.
    ASSERT_TRUE(window.find("canvas-terminal-7"));
    const gui::Point origin = window.find("canvas-terminal-7")->bounds().origin;
    int row = -1;
    // Finds the row by its text, because the prompt and the echoed command may come before it. It
    // stays -1 when no line is exactly "first-line", which the check below catches.
    with_body([&](TerminalBody& body, auto&) {
        std::string screen = body.shown();
        int line = 0;
        for (size_t at = 0, next; at <= screen.size(); at = next + 1, ++line) {
            // For the last line `find` gives npos, which is cut to the screen's size; the line is
            // still compared, and the next `at` lies past the end and stops the loop.
            next = std::min(screen.find('\n', at), screen.size());
            if (screen.substr(at, next - at) == "first-line")
                row = line;
        }
    });
    ASSERT_GE(row, 0);
    // The screen starts 6 px inside the element. The point is 1 px into the cell from the left and
    // halfway down its 16 px.
    auto at_cell = [&](int column, int line) {
        return gui::Point { origin.x + 6 + float(column) * 8 + 1, origin.y + 6 + float(line) * 16 + 8 };
    };
    window.mouse_down(at_cell(0, row));
    // The drag ends 1 + 5 = 6 px into column 4, past the middle of that 8 px cell, so columns 0 to
    // 4 are selected: "first".
    window.window().dispatch_event(
        gui::MouseMoveEvent { at_cell(4, row) + gui::Point { 5, 0 }, gui::MouseButton::Left, {} },
        m_app.app());
    window.mouse_up(at_cell(4, row) + gui::Point { 5, 0 });
    window.click(at_cell(2, row), gui::MouseButton::Right);
    const auto copied = m_app.app().read_from_clipboard();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->find(gui::ClipboardEntry::Kind::Text)->text, "first");

    // A double-click takes the word.
    window.click(at_cell(8, row));
    // The app's clock does not move between the two clicks, so they count as a double-click.
    window.click(at_cell(8, row));
    EXPECT_TRUE(with_body([](TerminalBody& body, gui::Context<TerminalBody>& cx) { return body.copy(cx); }));
    // The hyphen counts as part of the word: a double-click on column 8 takes all ten characters,
    // not just "line".
    EXPECT_EQ(m_app.app().read_from_clipboard()->find(gui::ClipboardEntry::Kind::Text)->text, "first-line");

    // 200 lines are far more than 400 px can hold at 16 px a row, so there is history to scroll
    // through.
    window.type("seq 1 200\n");
    ASSERT_TRUE(shows(window, "\n200"));
    // 2.5 lines of wheel scroll 2 lines back and keep half a line.
    window.scroll(at_cell(3, 3), gui::pixels(0, 40));
    window.draw();
    // 40 px are two rows of 16 with 8 left over, which `wheel` keeps for the next movement.
    EXPECT_TRUE(with_body(
        [](TerminalBody& body, auto&) { return body.shot->display_offset == 2 && body.wheel == 8; }));
    window.key("shift-home");
    window.draw();
    // At the oldest line the offset equals the whole scrollback, and the cursor, which belongs to
    // the live screen, is not painted.
    EXPECT_TRUE(with_body([](TerminalBody& body, auto&) {
        return body.shot->display_offset == body.shot->scrollback
            && body.shot->cursor_state == paint::NO_CURSOR;
    }));
    // Typing brings the view back to the live screen.
    window.type("x");
    window.draw();
    EXPECT_TRUE(with_body([](TerminalBody& body, auto&) { return body.shot->display_offset == 0; }));
}

// What a connected agent reads is what the card paints: concealed text (SGR 8) is blank to it too; and
// a line the screen wrapped reads as the one line the program printed.
TEST_F(CardWindow, AgentsReadTheScreenAsItShows)
{
    auto window = start_shell();
    // The hidden word is passed in two pieces, so the echoed command never contains it whole and
    // the searches below can demand its absence. The 100 zeros are wider than the screen, which
    // has at most 640 / 8 = 80 columns, so that line wraps.
    window.type("printf 'VISIBLE \\033[8m%s%s\\033[28m end\\n' SEC RET; printf '%0100d-end\\n' 0; "
                "echo done-$((1+1))\n");
    ASSERT_TRUE(shows(window, "\ndone-2"));
    const std::string heard = with_body([](TerminalBody& body, auto&) { return body.heard(40); });
    // Eight blanks: one space, six for the concealed letters, one space. The text keeps its
    // columns although the word is gone.
    EXPECT_NE(heard.find("\nVISIBLE        end\n"), std::string::npos) << heard;
    // The wrapped row is joined again, with no line break among the zeros.
    EXPECT_NE(heard.find("\n" + std::string(100, '0') + "-end\n"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("SECRET"), std::string::npos) << heard;
    EXPECT_EQ(
        with_body([](TerminalBody& body, auto&) { return body.shown(); }).find("SECRET"), std::string::npos);
}

TEST_F(CardWindow, ReverseVideoFillsTheScreen)
{
    auto window = start_shell();
    // Looks the element up anew on each call, since its style is set again when the window is
    // drawn.
    const auto ground = [&] { return window.find("canvas-terminal-7")->style().background; };
    EXPECT_EQ(ground(), gui::Background(gui::rgb(paint::default_color(paint::BACKGROUND))));
    window.type("printf '\\033[?5h'\n");
    // `shot` may still be empty, so it is tested before its background is read. In reverse video
    // the default foreground becomes the ground.
    EXPECT_TRUE(wait_for(window, [](TerminalBody& body) {
        return body.shot && body.shot->background == paint::default_color(paint::FOREGROUND);
    }));
    window.draw();
    EXPECT_EQ(ground(), gui::Background(gui::rgb(paint::default_color(paint::FOREGROUND))));
}

// The card leaves its ground out under the screen, which paints it itself: a blank cell shows the screen's
// ground whether the screen is drawn on the window (a prompt) or from kept pixels (a full screen).
TEST_F(CardWindow, ABlankCellShowsTheScreensGround)
{
    auto window = start_shell();
    // Rendered at scale 1, so window units and image pixels agree: the point read is x = 6 + 560 +
    // 4 = 570, y = 6 + 32 + 8 = 46. The mask drops the alpha byte to match the 24-bit ground.
    auto blank_cell = [&] {
        const QImage image = window.render_image(1);
        // The middle of the cell at column 70, row 2: past anything written below.
        return QColor(image.pixel(6 + 70 * 8 + 4, 6 + 2 * 16 + 8)).rgb() & 0xFFFFFFu;
    };
    const uint32_t ground = with_body([](TerminalBody& body, auto&) { return body.shot->background; });
    EXPECT_EQ(blank_cell(), ground) << "a prompt alone";
    // Thirty lines overfill the screen, yet each is only 40 wide, so column 70 stays blank.
    window.type("clear; i=0; while [ $i -lt 30 ]; do echo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; "
                "i=$((i+1)); done\n");
    // More than 600 letters means over 15 full lines of 40; the echoed command alone falls far
    // short of that.
    EXPECT_TRUE(wait_for(window, [](TerminalBody& body) {
        const std::string screen = body.shown();
        return std::count(screen.begin(), screen.end(), 'x') > 600;
    }));
    window.draw();
    EXPECT_EQ(blank_cell(), ground) << "a screen full of text";
}

TEST_F(CardWindow, DroppingTheCardEndsItsProcessTree)
{
    auto window = start_shell();
    // `$!` is the process id of the background job. The echoed command has "child=" in mid-line,
    // so the search for it after a line break finds only the output.
    window.type("sleep 300 & echo child=$!\n");
    ASSERT_TRUE(shows(window, "\nchild="));
    const std::string screen = with_body([](TerminalBody& body, auto&) { return body.shown(); });
    const size_t at = screen.rfind("\nchild=") + 1;
    // Skips the six characters of "child="; `atoi` then stops at the first character that is not a
    // digit.
    const pid_t child = pid_t(std::atoi(screen.c_str() + at + 6));
    ASSERT_GT(child, 0);
    // Signal 0 sends nothing and only tests that the process exists, so the later check cannot
    // pass on a child that never ran.
    ASSERT_EQ(kill(child, 0), 0);

    // What a closed card's release does: its session goes.
    with_body([](TerminalBody& body, auto&) { body.session.reset(); });
    const auto until = std::chrono::steady_clock::now() + 5s;
    bool gone = false;
    // The process is the shell's child, not the test's, so it cannot be waited for and is looked
    // up in /proc instead. A missing entry means it is gone; state Z means it has ended but has
    // not been collected by its parent.
    while (!gone && std::chrono::steady_clock::now() < until) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid_text, name, state;
        gone = !(stat >> pid_text >> name >> state) || state == "Z";
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "the shell's background child " << child << " outlived its card";
}

} // namespace
} // namespace canvas::terminal::card

namespace canvas::terminal::card {
namespace {

namespace scene = orvilan_canvas_core::scene;

// Checks that the registry keeps one body for each terminal node. Changes to the scene reach it
// only through `sync`, so each edit here is followed by one before anything is checked.
TEST_F(CardWindow, RegistryFollowsTheScene)
{
    Terminals terminals;
    scene::Scene canvas;
    const scene::NodeId shell = canvas.insert(scene::NodeKind::Terminal { "shell", "" }, { 0, 0, 300, 200 });
    const scene::NodeId agent
        = canvas.insert(scene::NodeKind::Terminal { "codex", "" }, { 400, 0, 300, 200 });
    canvas.insert(scene::NodeKind::Note { "not a terminal" }, { 0, 400, 100, 100 });
    const scene::NodeId third = canvas.insert(scene::NodeKind::Terminal { "", "" }, { 800, 0, 300, 200 });
    terminals.sync(canvas, m_app.app());
    // Four nodes are in the scene, but the note gets no body.
    EXPECT_EQ(terminals.size(), 3u);
    for (scene::NodeId id : { shell, agent, third }) {
        EXPECT_FALSE(terminals.running(id, m_app.app())) << "nothing starts by itself";
    }
    EXPECT_EQ(terminals.label(shell, m_app.app()), "TERMINAL");
    EXPECT_EQ(terminals.label(agent, m_app.app()), "CODEX");

    // A fraction of a unit resizes; a changed program is kept for the next start.
    canvas.resize(shell, { 0, 0, 300.5, 200 });
    // The node is copied, given its new program and put back whole under the same id, so the card
    // stays the same one.
    canvas.put([&] {
        scene::Node node = *canvas.get(third);
        node.kind = scene::NodeKind::Terminal { "claude", "" };
        return node;
    }());
    terminals.sync(canvas, m_app.app());
    EXPECT_EQ(terminals.body(shell)->read(m_app.app()).width, 300.5);
    EXPECT_EQ(terminals.label(third, m_app.app()), "CLAUDE CODE");

    // An agent card without a folder asks for one instead of starting, and a chosen folder starts it.
    terminals.start(agent, m_app.app());
    // Reading the questions also takes them away, so the result is kept in a variable for the
    // checks.
    const auto asks = terminals.asks(m_app.app());
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].first, agent);
    EXPECT_TRUE(terminals.asks(m_app.app()).empty()) << "taken once";

    // Messages: unknown cards and stopped programs are refused, and so is a shell without bracketed paste.
    EXPECT_EQ(
        terminals.type(scene::NodeId { 999 }, Slot::Message, "hi", "hi", m_app.app().now(), m_app.app()),
        Untold::NotRunning);
    // `false` means that no message was typed; a message still on its way gives `nullopt` instead.
    EXPECT_EQ(terminals.typed(scene::NodeId { 999 }, Slot::Message, m_app.app()), false);
    EXPECT_EQ(
        terminals.type(shell, Slot::Message, "hi", "hi", m_app.app().now(), m_app.app()), Untold::NotRunning);

    canvas.remove(third);
    terminals.sync(canvas, m_app.app());
    EXPECT_EQ(terminals.size(), 2u);
    // The handle is gone as well, not only the count, once the node has left the scene.
    EXPECT_FALSE(terminals.body(third));
}

// Follows a message through its whole course: refused while the user is typing, accepted, pending,
// then its outcome taken once. This goes through `Terminals` and not the fixture's window, so it
// needs a wait loop of its own.
TEST_F(CardWindow, MessagesWaitForThePromptAndTheUser)
{
    Terminals terminals;
    setenv("SHELL", "/bin/bash", 1);
    // bash looks for its personal startup files in HOME, so the temporary folder keeps the user's
    // settings out.
    setenv("HOME", m_home.path().c_str(), 1);
    scene::Scene canvas;
    const scene::NodeId card
        = canvas.insert(scene::NodeKind::Terminal { "shell", m_home.path().string() }, { 0, 0, 600, 400 });
    terminals.sync(canvas, m_app.app());
    terminals.start(card, m_app.app());
    ASSERT_TRUE(terminals.running(card, m_app.app()));
    auto body = *terminals.body(card);
    // Ticks the registry in place of a single card. The condition is tested before the clock
    // moves, so one that already holds costs no time.
    auto wait = [&](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            if (done())
                return true;
            m_app.advance(5ms);
            terminals.tick(m_app.app().now(), false, m_app.app());
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // bash turns bracketed paste on while it reads a command line.
    ASSERT_TRUE(wait([&] {
        return body.update(m_app.app(), [](TerminalBody& t, auto&) { return t.mode().bracketed_paste; });
    }));
    // Stands for a key pressed by the user, which holds messages back for a while.
    body.update(m_app.app(),
        [&](TerminalBody& terminal, gui::Context<TerminalBody>& cx) { terminal.commit_text(" ", cx); });
    EXPECT_EQ(
        terminals.type(card, Slot::Message, "hello", "hello", m_app.app().now(), m_app.app()), Untold::Typing)
        << "the user typed a moment ago";
    // Moves only the app's clock, enough for the key press to count as past; the test does not
    // really wait.
    m_app.advance(3s);
    // `nullopt` means accepted, not yet typed. The sum is left to the shell, so "said-5" can
    // appear only if the command was run.
    EXPECT_EQ(
        terminals.type(card, Slot::Message, "echo said-$((2+3))", "said", m_app.app().now(), m_app.app()),
        std::nullopt);
    // The first message is still on its way, and a card takes no second one meanwhile.
    EXPECT_EQ(
        terminals.type(card, Slot::Message, "again", "again", m_app.app().now(), m_app.app()), Untold::Busy);
    EXPECT_EQ(terminals.typed(card, Slot::Message, m_app.app()), std::nullopt) << "still pending";
    std::optional<bool> outcome;
    // Reading the outcome uses it up, so the condition stores it while it waits; asking again
    // afterwards gives `false`.
    ASSERT_TRUE(
        wait([&] { return (outcome = terminals.typed(card, Slot::Message, m_app.app())).has_value(); }));
    EXPECT_EQ(outcome, true) << terminals.heard(card, 40, m_app.app()).value_or("");
    EXPECT_EQ(terminals.typed(card, Slot::Message, m_app.app()), false) << "an outcome is taken once";
    EXPECT_TRUE(wait([&] {
        return terminals.heard(card, 40, m_app.app()).value_or("").find("said-5") != std::string::npos;
    })) << "Enter followed the message";
}

} // namespace
} // namespace canvas::terminal::card

namespace canvas::terminal::card {
namespace {

TEST(TerminalOnCanvas, ATerminalNodeShowsItsCardInTheFrame)
{
    canvas::view::testing::CanvasHarness h;
    canvas::view::ViewOptions options = h.options();
    // The terminal cards are plugged in through the options, so this must be set before the view
    // opens.
    options.cards = plug_terminals;
    h.open(options);
    scene::NodeId id;
    h.view->update(h.app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
        // `edit` returns a pair whose first part is what the function returned, here the new
        // node's id.
        id = v.editor
                 .edit("test",
                     [&](scene::Scene& s) {
                         return s.insert(scene::NodeKind::Terminal { "shell", "" }, { 0, 0, 640, 420 });
                     })
                 .first;
        // With this pan at zoom 1 the card's corner lies 40 units inside the view, so its frame is
        // in sight and drawn.
        v.editor.camera.pan = { -40, -40 };
        v.editor.camera.zoom = 1;
        cx.notify();
    });
    h.wait(400ms);
    EXPECT_TRUE(h.window->find("canvas-terminal-" + std::to_string(id.value))) << "the body is mounted";
    EXPECT_TRUE(h.window->find_text("Nothing is running here yet."));
    EXPECT_TRUE(h.window->find_text("TERMINAL")) << "the frame's title is the card's label";
}

} // namespace
} // namespace canvas::terminal::card

namespace canvas::terminal::card {
namespace {

TEST_F(CardWindow, AnIdleCardDrawsNoFrame)
{
    auto window = open("shell", "");
    window.draw();
    // Counted after the opening draws, so only frames caused by the ticks can change it.
    const uint64_t drawn = window.window().frames_drawn();
    for (int step = 0; step < 50; ++step) {
        m_app.advance(100ms);
        // The card is ticked as the canvas would do it, but nothing has changed, so no tick may
        // ask for a redraw.
        with_body([](TerminalBody& body, gui::Context<TerminalBody>& cx) {
            return body.tick(cx.now(), false, cx);
        });
    }
    EXPECT_EQ(window.window().frames_drawn(), drawn) << "5 s of ticks on a card with nothing running";
}

} // namespace
} // namespace canvas::terminal::card
