/*
 * Checks the functions between the canvas and a terminal: keys, mouse events, pastes and wheel
 * turns become the bytes to send, a pixel size becomes a cell count, and box and block characters
 * become bars to draw. All of them work from their arguments alone, with the terminal's modes
 * passed in, so the tests are tables of input and exact output. An empty optional means that there
 * is nothing to send or that the character is not drawn here.
 */
#include "orvilan_canvas_core/term.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvilan_canvas_core::term {
namespace {

// Gives an empty optional a text of its own, so it cannot be confused with an empty string of
// bytes.
std::string shown(const std::optional<std::string>& bytes)
{
    return bytes ? *bytes : "(none)";
}

TEST(TermKeys, TheEncodingTable)
{
    // The fields are shift, control and alt, in that order.
    const Modifiers none, shift { true }, control { false, true }, alt { false, false, true };
    const Modifiers shift_alt { true, false, true }, control_alt { false, true, true };
    const KeyModes plain, app { true }, lnm { false, true }, agent { false, false, true };
    struct Case {
        std::string name;
        std::optional<std::string> typed;
        Modifiers mods;
        KeyModes modes;
        // Kept as std::string because control with space sends a zero byte, which a plain literal
        // would end at.
        std::optional<std::string> bytes;
    };
    // With modifiers the number in the sequence is 1 plus 1 for shift, 2 for alt and 4 for
    // control, so control gives 5 and shift with alt gives 4. Such keys use the ESC [ form even in
    // app mode. Control keeps the low five bits of a letter, so c, 0x63, becomes 0x03, and alt
    // puts an ESC in front. Typed text can change the outcome: control and alt with c send ESC and
    // 0x03, but nothing if the key also typed "c".
    const Case cases[] = {
        { "up", {}, none, plain, "\x1b[A" },
        { "up", {}, none, app, "\x1bOA" },
        { "up", {}, control, app, "\x1b[1;5A" },
        { "up", {}, shift_alt, plain, "\x1b[1;4A" },
        { "end", {}, none, plain, "\x1b[F" },
        { "f1", {}, none, plain, "\x1bOP" },
        { "f1", {}, none, app, "\x1bOP" },
        { "f1", {}, shift, plain, "\x1b[1;2P" },
        { "f5", {}, none, plain, "\x1b[15~" },
        { "f5", {}, control, plain, "\x1b[15;5~" },
        { "pagedown", {}, none, plain, "\x1b[6~" },
        { "tab", {}, shift, plain, "\x1b[Z" },
        { "tab", {}, shift_alt, plain, "\x1b[Z" },
        { "tab", {}, alt, plain, "\x1b\t" },
        { "tab", {}, control, plain, "\t" },
        { "enter", {}, none, plain, "\r" },
        { "enter", {}, none, lnm, "\r\n" },
        { "enter", {}, shift, agent, "\n" },
        { "enter", {}, shift, plain, "\r" },
        { "space", {}, none, plain, std::nullopt },
        { "space", {}, shift, plain, std::nullopt },
        { "space", {}, control, plain, std::string(1, '\0') },
        { "space", {}, alt, plain, "\x1b " },
        { "escape", {}, alt, plain, "\x1b\x1b" },
        { "backspace", {}, none, plain, "\x7f" },
        { "backspace", {}, control_alt, plain, "\x1b\x08" },
        { "c", {}, control, plain, "\x03" },
        { "c", {}, control_alt, plain, "\x1b\x03" },
        { "c", "c", control_alt, plain, std::nullopt },
        { "2", {}, control, plain, std::string(1, '\0') },
        { "/", {}, control, plain, "\x1f" },
        { "?", {}, control, plain, "\x7f" },
        { ".", {}, control, plain, std::nullopt },
        { "a", "a", none, plain, std::nullopt },
        { "x", "x", alt, plain, "\x1bx" },
        { "x", {}, shift_alt, plain, "\x1bX" },
        { "F", {}, alt, plain,
            "\x1b"
            "F" },
        { "home", {}, alt, app, "\x1b[1;3H" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view points into the table row, which outlives the call.
        auto typed = c.typed ? std::optional<std::string_view>(*c.typed) : std::nullopt;
        EXPECT_EQ(shown(key(c.name, typed, c.mods, c.modes)), shown(c.bytes));
    }
}

TEST(TermMouse, ReportsByMode)
{
    MouseModes sgr { true, false, false, true };
    MouseModes legacy { true };
    const Modifiers none;
    // Cells count from 0 here and from 1 in the report. In this form a press ends in M and a
    // release in m, so the button number can stay in both.
    EXPECT_EQ(shown(mouse(MouseKind::Press, 0, 0, 0, none, sgr)), "\x1b[<0;1;1M");
    EXPECT_EQ(shown(mouse(MouseKind::Release, 0, 0, 0, none, sgr)), "\x1b[<0;1;1m");
    // The older form sends one byte per value with 32 added: column 0 becomes 1 + 32 = 0x21. It
    // has no separate release ending, so a release uses button code 3, which is 0x23.
    EXPECT_EQ(shown(mouse(MouseKind::Press, 0, 0, 0, none, legacy)), "\x1b[M\x20\x21\x21");
    EXPECT_EQ(shown(mouse(MouseKind::Release, 0, 0, 0, none, legacy)), "\x1b[M\x23\x21\x21");
    // The wheel gives 64 and control adds 16, hence 80.
    EXPECT_EQ(shown(mouse(MouseKind::Wheel, 1, 4, 2, Modifiers { false, true }, sgr)), "\x1b[<80;5;3M");
    // Column 223 would need 223 + 33 = 256, which does not fit in a byte, so no report is sent.
    // Column 222 gives 255 and just fits.
    EXPECT_EQ(shown(mouse(MouseKind::Press, 0, 223, 0, none, legacy)), "(none)");
    EXPECT_EQ(shown(mouse(MouseKind::Press, 0, 222, 0, none, legacy)), "\x1b[M\x20\xff\x21");
    MouseModes wide { true, false, false, false, true };
    // The wide form writes 256 as two UTF-8 bytes, c4 80. Its limit is 2047, so column 2015, which
    // would need 2048, is dropped.
    EXPECT_EQ(shown(mouse(MouseKind::Press, 0, 223, 0, none, wide)), "\x1b[M\x20\xc4\x80\x21");
    EXPECT_EQ(shown(mouse(MouseKind::Press, 0, 2015, 0, none, wide)), "(none)");
    EXPECT_EQ(shown(mouse(MouseKind::Move, 0, 1, 1, none, legacy)), "(none)");
    // Motion adds 32 to the button, and the older form adds its own 32, which makes 0x40. This
    // mode reports moves only while a button is held.
    EXPECT_EQ(shown(mouse(MouseKind::Move, 0, 1, 1, none, MouseModes { false, true })), "\x1b[M\x40\x22\x22");
    EXPECT_EQ(shown(mouse(MouseKind::Move, NO_BUTTON, 1, 1, none, MouseModes { false, true })), "(none)");
    // Without a button the code is 3 + 32 = 35.
    EXPECT_EQ(shown(mouse(MouseKind::Move, NO_BUTTON, 1, 1, none, MouseModes { false, false, true, true })),
        "\x1b[<35;2;2M");
    EXPECT_EQ(shown(mouse(MouseKind::Press, 0, 1, 1, none, MouseModes {})), "(none)");
}

TEST(TermText, PastesWheelsAndSizes)
{
    // Line ends become a single CR, and control characters other than the tab are removed,
    // including the two-byte c2 9b. The end marker inside the text loses its ESC and so cannot
    // close the paste early.
    EXPECT_EQ(paste("a\r\nb\nc\x1b[201~x\x07\t\xc2\x9b", true), "\x1b[200~a\rb\rc[201~x\t\x1b[201~");
    EXPECT_EQ(paste("\xc3\xa9\n", false), "\xc3\xa9\r");
    EXPECT_EQ(wheel_arrows(3, true, false), "\x1b[A\x1b[A\x1b[A");
    EXPECT_EQ(wheel_arrows(1, false, true), "\x1bOB");
    EXPECT_EQ(wheel_arrows(0, true, true), "");
    // Partial cells do not count: 600 / 16 = 37.5 gives 37 rows.
    EXPECT_EQ(cells(800, 600, 8, 16), (Size { 100, 37 }));
    // One column would fit, but two is the minimum.
    EXPECT_EQ(cells(10, 600, 8, 16).columns, 2u);
    EXPECT_EQ(cells(100000, 100000, 8, 16), (Size { 500, 200 }));
    // A NaN width over a zero cell width falls back to the minimum of two columns.
    EXPECT_EQ(cells(NAN, 16, 0, 16), (Size { 2, 1 }));
    EXPECT_EQ(cells(80, 15.995, 8, 16).rows, 1u);
}

TEST(TermGlyphs, BoxAndBlockBars)
{
    auto bars = [](const Bars& b) { return std::vector<Bar>(b.as_slice().begin(), b.as_slice().end()); };
    // The arms come as left, right, up, down. Each reaches over the centre pixel at (4, 8), so the
    // overlap leaves no gap where they meet.
    EXPECT_EQ(bars(box_bars(*box_arms(U'\u253c'), 8, 16)),
        (std::vector<Bar> { { 0, 8, 5, 1 }, { 4, 8, 4, 1 }, { 4, 0, 1, 9 }, { 4, 8, 1, 8 } }));
    // Weights in the same order: 0 for no arm, 1 for light, 2 for heavy. The flag marks a rounded
    // corner, as in the next line.
    EXPECT_EQ(box_arms(U'\u251e'), (BoxArms { { 0, 1, 2, 1 }, false }));
    EXPECT_EQ(box_arms(U'\u256e'), (BoxArms { { 1, 0, 0, 1 }, true }));
    EXPECT_FALSE(box_arms(U'\u2550'));
    EXPECT_FALSE(is_drawn(U'\u2550'));
    EXPECT_TRUE(is_drawn(U'\u2500'));
    EXPECT_TRUE(is_drawn(U'\u2591'));
    EXPECT_FALSE(is_drawn(U'a'));
    // Heavy arms are at least twice the light thickness.
    EXPECT_EQ(
        bars(box_bars(*box_arms(U'\u2501'), 8, 16)), (std::vector<Bar> { { 0, 7, 5, 2 }, { 4, 7, 4, 2 } }));

    auto lower_three = block_bars(U'\u2583', 8, 16);
    // Three eighths of 16 is 6, so the bar starts at 16 - 6 = 10.
    EXPECT_EQ(bars(lower_three->first), (std::vector<Bar> { { 0, 10, 8, 6 } }));
    // A shade is drawn as a block at partial strength, here one half.
    EXPECT_EQ(block_bars(U'\u2592', 8, 16)->second, 0.5f);
    EXPECT_EQ(
        bars(block_bars(U'\u259e', 8, 16)->first), (std::vector<Bar> { { 4, 0, 4, 8 }, { 0, 8, 4, 8 } }));
    // An eighth of 7 is 0.875, rounded to a whole pixel.
    EXPECT_EQ(bars(block_bars(U'\u258f', 7, 16)->first), (std::vector<Bar> { { 0, 0, 1, 16 } }));
    EXPECT_FALSE(block_bars(U'\u2500', 8, 16));
    // Half a pixel rounds up to a bar of one, while 3 / 8 rounds down to zero and leaves no bar.
    EXPECT_EQ(eighths(0, 1, 0, 8, 4, 16).count, 1u);
    EXPECT_EQ(eighths(0, 1, 0, 8, 3, 16).count, 0u);
}

} // namespace
} // namespace orvilan_canvas_core::term
