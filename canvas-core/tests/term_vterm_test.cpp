// The terminal byte encodings checked against libvterm's own encoder: for every key, modifier and mode
// that both cover, the bytes must be the same.
#include "orvilan_canvas_core/term.hpp"

#include <gtest/gtest.h>

#include <vterm.h>

namespace orvilan_canvas_core::term {
namespace {

// Owns one libvterm terminal set to chosen modes. A test feeds an event to vt() and then calls
// drain(), so that each comparison sees the bytes of that event alone.
class Reference {
public:
    // 24 rows by 250 columns hold the farthest pointer position used below, row 22 and column 181.
    explicit Reference(std::string_view modes = "")
        : m_vt(vterm_new(24, 250))
    {
        vterm_set_utf8(m_vt, 1);
        vterm_state_reset(vterm_obtain_state(m_vt), 1);
        // Modes are switched by escape sequences, as a program would do it, and only after the
        // reset, which would put them back to their defaults.
        vterm_input_write(m_vt, modes.data(), modes.size());
        drain();
    }
    ~Reference() { vterm_free(m_vt); }
    // A copy would hold the same pointer and free the terminal twice.
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    VTerm* vt() { return m_vt; }
    // Reads in chunks until libvterm returns 0, so output longer than 256 bytes comes back whole
    // and nothing is left for the next call.
    std::string drain()
    {
        std::string out;
        char buffer[256];
        while (size_t n = vterm_output_read(m_vt, buffer, sizeof buffer))
            out.append(buffer, n);
        return out;
    }

private:
    VTerm* m_vt;
};

// Builds libvterm's bit mask: shift is 1, alt 2 and control 4, so shift with control gives 5.
VTermModifier vterm_mods(Modifiers m)
{
    int mod = VTERM_MOD_NONE;
    if (m.shift)
        mod |= VTERM_MOD_SHIFT;
    if (m.alt)
        mod |= VTERM_MOD_ALT;
    if (m.control)
        mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

// Both sides of a comparison pass through this, so that a failure shows readable text: a DEL byte,
// for one, prints as 127 in angle brackets.
std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b)
            out += "ESC";
        else if (c < 0x20 || c >= 0x7f)
            out += "<" + std::to_string(c) + ">";
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// The eight subsets of the three flags, each once, so the masks 0 to 7 are all covered.
const Modifiers ALL_MODS[] = {
    {},
    { true },
    { false, true },
    { false, false, true },
    { true, false, true },
    { true, true },
    { false, true, true },
    { true, true, true },
};

TEST(TermAgainstLibvterm, NamedKeys)
{
    struct Named {
        std::string name;
        VTermKey key;
    };
    std::vector<Named> keys { { "up", VTERM_KEY_UP }, { "down", VTERM_KEY_DOWN }, { "left", VTERM_KEY_LEFT },
        { "right", VTERM_KEY_RIGHT }, { "home", VTERM_KEY_HOME }, { "end", VTERM_KEY_END },
        { "insert", VTERM_KEY_INS }, { "delete", VTERM_KEY_DEL }, { "pageup", VTERM_KEY_PAGEUP },
        { "pagedown", VTERM_KEY_PAGEDOWN } };
    for (int f = 1; f <= 12; ++f)
        keys.push_back({ "f" + std::to_string(f), static_cast<VTermKey>(VTERM_KEY_FUNCTION(f)) });
    for (bool app : { false, true }) {
        // One terminal serves all keys of a mode, since key presses leave its modes alone. ESC [ ?
        // 1 h turns on application cursor keys, where a plain up arrow is ESC O A instead of ESC [
        // A.
        Reference reference(app ? "\x1b[?1h" : "");
        for (const Named& k : keys)
            for (Modifiers mods : ALL_MODS) {
                SCOPED_TRACE(
                    k.name + " app=" + std::to_string(app) + " mods=" + std::to_string(vterm_mods(mods)));
                vterm_keyboard_key(reference.vt(), k.key, vterm_mods(mods));
                EXPECT_EQ(printable(key(k.name, std::nullopt, mods, { app }).value_or("")),
                    printable(reference.drain()));
            }
    }
}

TEST(TermAgainstLibvterm, EditingKeysAndLetters)
{
    // The modes and set fields must describe the same state, one for key() and one for libvterm:
    // ESC [ 20 h is newline mode, where Enter sends CR LF rather than CR alone.
    struct Case {
        std::string name;
        VTermKey key;
        Modifiers mods;
        KeyModes modes;
        std::string_view set;
    };
    const Case cases[] = {
        { "tab", VTERM_KEY_TAB, {}, {}, "" },
        { "tab", VTERM_KEY_TAB, { true }, {}, "" },
        { "tab", VTERM_KEY_TAB, { false, false, true }, {}, "" },
        { "enter", VTERM_KEY_ENTER, {}, {}, "" },
        { "enter", VTERM_KEY_ENTER, {}, { false, true }, "\x1b[20h" },
        { "enter", VTERM_KEY_ENTER, { false, false, true }, {}, "" },
        { "escape", VTERM_KEY_ESCAPE, {}, {}, "" },
        { "escape", VTERM_KEY_ESCAPE, { false, false, true }, {}, "" },
        { "backspace", VTERM_KEY_BACKSPACE, {}, {}, "" },
        { "backspace", VTERM_KEY_BACKSPACE, { false, false, true }, {}, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " mods=" + std::to_string(vterm_mods(c.mods)));
        Reference reference(c.set);
        vterm_keyboard_key(reference.vt(), c.key, vterm_mods(c.mods));
        EXPECT_EQ(
            printable(key(c.name, std::nullopt, c.mods, c.modes).value_or("")), printable(reference.drain()));
    }
    Reference reference;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // libvterm gives control with i, j and m an extended form to set them apart from Tab and Enter;
        // programs read the classic control bytes, which we send.
        if (letter == 'i' || letter == 'j' || letter == 'm')
            continue;
        for (Modifiers mods : { Modifiers { false, true }, Modifiers { false, true, true },
                 Modifiers { false, false, true } }) {
            std::string name(1, letter);
            SCOPED_TRACE(name + " mods=" + std::to_string(vterm_mods(mods)));
            vterm_keyboard_unichar(reference.vt(), static_cast<uint32_t>(letter), vterm_mods(mods));
            EXPECT_EQ(
                printable(key(name, std::nullopt, mods, {}).value_or("")), printable(reference.drain()));
        }
    }
}

TEST(TermAgainstLibvterm, MouseReports)
{
    struct Mode {
        std::string set;
        MouseModes modes;
    };
    const Mode modes[] = {
        { "\x1b[?1000h", { true } },
        { "\x1b[?1000h\x1b[?1006h", { true, false, false, true } },
        { "\x1b[?1002h", { false, true } },
        { "\x1b[?1002h\x1b[?1006h", { false, true, false, true } },
        { "\x1b[?1003h\x1b[?1006h", { false, false, true, true } },
        { "\x1b[?1003h\x1b[?1005h", { false, false, true, false, true } },
    };
    // Column 180 goes out as 180 + 33 = 213: one byte in the oldest form, the two bytes 195 and
    // 149 under mode 1005. Mode 1006 writes it as the decimal 181.
    const uint32_t places[][2] = { { 0, 0 }, { 9, 4 }, { 180, 20 } };
    for (const Mode& mode : modes)
        for (Modifiers mods : { Modifiers {}, Modifiers { true, true } })
            for (const auto& place : places) {
                uint32_t column = place[0], row = place[1];
                SCOPED_TRACE(
                    printable(mode.set) + " at " + std::to_string(column) + "," + std::to_string(row));
                Reference reference(mode.set);
                VTermModifier m = vterm_mods(mods);
                // libvterm reports a move only when the cell changes: start from another cell.
                vterm_mouse_move(reference.vt(), static_cast<int>(row) + 2, static_cast<int>(column) + 1, m);
                reference.drain();
                // libvterm takes the row first, mouse() the column. With no button held only mode
                // 1003 reports a move; in the other modes both sides must be empty.
                vterm_mouse_move(reference.vt(), static_cast<int>(row), static_cast<int>(column), m);
                EXPECT_EQ(
                    printable(mouse(MouseKind::Move, NO_BUTTON, column, row, mods, mode.modes).value_or("")),
                    printable(reference.drain()));
                // libvterm counts buttons from 1 and mouse() from 0. Its button call takes no
                // position: the event happens where the last move left the pointer.
                vterm_mouse_button(reference.vt(), 1, true, m);
                EXPECT_EQ(printable(mouse(MouseKind::Press, 0, column, row, mods, mode.modes).value_or("")),
                    printable(reference.drain()));
                // The button is still down, so modes 1002 and 1003 report a drag while 1000 stays
                // silent. The release and the wheel below are expected at row + 1 because this
                // move leaves the pointer there.
                vterm_mouse_move(reference.vt(), static_cast<int>(row) + 1, static_cast<int>(column), m);
                EXPECT_EQ(
                    printable(mouse(MouseKind::Move, 0, column, row + 1, mods, mode.modes).value_or("")),
                    printable(reference.drain()));
                vterm_mouse_button(reference.vt(), 1, false, m);
                EXPECT_EQ(
                    printable(mouse(MouseKind::Release, 0, column, row + 1, mods, mode.modes).value_or("")),
                    printable(reference.drain()));
                // Button 4 is the wheel turned up, which is code 64 before modifiers are added.
                vterm_mouse_button(reference.vt(), 4, true, m);
                EXPECT_EQ(
                    printable(mouse(MouseKind::Wheel, 1, column, row + 1, mods, mode.modes).value_or("")),
                    printable(reference.drain()));
            }
}

TEST(TermAgainstLibvterm, BracketedPasteMarkers)
{
    Reference reference("\x1b[?2004h");
    vterm_keyboard_start_paste(reference.vt());
    std::string start = reference.drain();
    vterm_keyboard_end_paste(reference.vt());
    std::string end = reference.drain();
    // Empty text leaves just the two markers, ESC [ 200 ~ and ESC [ 201 ~, which libvterm writes
    // only while mode 2004 is on.
    EXPECT_EQ(paste("", true), start + end);
}

} // namespace
} // namespace orvilan_canvas_core::term
