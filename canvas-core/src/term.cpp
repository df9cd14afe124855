/*
 * Turns input events into terminal byte sequences and line or block characters into rectangles.
 * The input functions keep no state: modes and modifiers come in with each call, and an empty
 * optional means that nothing is to be sent from here. Line characters go from a table of arm
 * weights through box_arms to box_bars, while block characters are described in eighths of a cell
 * and go through eighths. Both paths collect their rectangles in a Bars, which holds at most four.
 */
#include "orvilan_canvas_core/term.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvilan_canvas_core::term {

namespace {

constexpr char ESC = '\x1b';

// One table row. The four weights are in the order that box_bars reads them by index.
struct Arms {
    char32_t c;
    std::array<uint8_t, 4> arms;
};

// Arms by each character's Unicode name: left, right, up, down; 1 light, 2 heavy.
constexpr Arms BOX_TABLE[] = {
    { 0x2500, { 1, 1, 0, 0 } },
    { 0x2501, { 2, 2, 0, 0 } },
    { 0x2502, { 0, 0, 1, 1 } },
    { 0x2503, { 0, 0, 2, 2 } },
    { 0x250C, { 0, 1, 0, 1 } },
    { 0x250D, { 0, 2, 0, 1 } },
    { 0x250E, { 0, 1, 0, 2 } },
    { 0x250F, { 0, 2, 0, 2 } },
    { 0x2510, { 1, 0, 0, 1 } },
    { 0x2511, { 2, 0, 0, 1 } },
    { 0x2512, { 1, 0, 0, 2 } },
    { 0x2513, { 2, 0, 0, 2 } },
    { 0x2514, { 0, 1, 1, 0 } },
    { 0x2515, { 0, 2, 1, 0 } },
    { 0x2516, { 0, 1, 2, 0 } },
    { 0x2517, { 0, 2, 2, 0 } },
    { 0x2518, { 1, 0, 1, 0 } },
    { 0x2519, { 2, 0, 1, 0 } },
    { 0x251A, { 1, 0, 2, 0 } },
    { 0x251B, { 2, 0, 2, 0 } },
    { 0x251C, { 0, 1, 1, 1 } },
    { 0x251D, { 0, 2, 1, 1 } },
    { 0x251E, { 0, 1, 2, 1 } },
    { 0x251F, { 0, 1, 1, 2 } },
    { 0x2520, { 0, 1, 2, 2 } },
    { 0x2521, { 0, 2, 2, 1 } },
    { 0x2522, { 0, 2, 1, 2 } },
    { 0x2523, { 0, 2, 2, 2 } },
    { 0x2524, { 1, 0, 1, 1 } },
    { 0x2525, { 2, 0, 1, 1 } },
    { 0x2526, { 1, 0, 2, 1 } },
    { 0x2527, { 1, 0, 1, 2 } },
    { 0x2528, { 1, 0, 2, 2 } },
    { 0x2529, { 2, 0, 2, 1 } },
    { 0x252A, { 2, 0, 1, 2 } },
    { 0x252B, { 2, 0, 2, 2 } },
    { 0x252C, { 1, 1, 0, 1 } },
    { 0x252D, { 2, 1, 0, 1 } },
    { 0x252E, { 1, 2, 0, 1 } },
    { 0x252F, { 2, 2, 0, 1 } },
    { 0x2530, { 1, 1, 0, 2 } },
    { 0x2531, { 2, 1, 0, 2 } },
    { 0x2532, { 1, 2, 0, 2 } },
    { 0x2533, { 2, 2, 0, 2 } },
    { 0x2534, { 1, 1, 1, 0 } },
    { 0x2535, { 2, 1, 1, 0 } },
    { 0x2536, { 1, 2, 1, 0 } },
    { 0x2537, { 2, 2, 1, 0 } },
    { 0x2538, { 1, 1, 2, 0 } },
    { 0x2539, { 2, 1, 2, 0 } },
    { 0x253A, { 1, 2, 2, 0 } },
    { 0x253B, { 2, 2, 2, 0 } },
    { 0x253C, { 1, 1, 1, 1 } },
    { 0x253D, { 2, 1, 1, 1 } },
    { 0x253E, { 1, 2, 1, 1 } },
    { 0x253F, { 2, 2, 1, 1 } },
    { 0x2540, { 1, 1, 2, 1 } },
    { 0x2541, { 1, 1, 1, 2 } },
    { 0x2542, { 1, 1, 2, 2 } },
    { 0x2543, { 2, 1, 2, 1 } },
    { 0x2544, { 1, 2, 2, 1 } },
    { 0x2545, { 2, 1, 1, 2 } },
    { 0x2546, { 1, 2, 1, 2 } },
    { 0x2547, { 2, 2, 2, 1 } },
    { 0x2548, { 2, 2, 1, 2 } },
    { 0x2549, { 2, 1, 2, 2 } },
    { 0x254A, { 1, 2, 2, 2 } },
    { 0x254B, { 2, 2, 2, 2 } },
    { 0x256D, { 0, 1, 0, 1 } },
    { 0x256E, { 1, 0, 0, 1 } },
    { 0x256F, { 1, 0, 1, 0 } },
    { 0x2570, { 0, 1, 1, 0 } },
    { 0x2574, { 1, 0, 0, 0 } },
    { 0x2575, { 0, 0, 1, 0 } },
    { 0x2576, { 0, 1, 0, 0 } },
    { 0x2577, { 0, 0, 0, 1 } },
    { 0x2578, { 2, 0, 0, 0 } },
    { 0x2579, { 0, 0, 2, 0 } },
    { 0x257A, { 0, 2, 0, 0 } },
    { 0x257B, { 0, 0, 0, 2 } },
    { 0x257C, { 1, 2, 0, 0 } },
    { 0x257D, { 0, 0, 1, 2 } },
    { 0x257E, { 2, 1, 0, 0 } },
    { 0x257F, { 0, 0, 2, 1 } },
};

// The xterm modifier parameter is one plus a bit sum: shift 1, alt 2, control 4. Control with
// shift gives 1 + 1 + 4 = 6, and control with right becomes ESC [1;5C.
int modifier_number(Modifiers m)
{
    return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.control ? 4 : 0);
}

bool any(Modifiers m)
{
    return m.shift || m.control || m.alt;
}

double rounded(double v)
{
    return std::round(v);
}

struct Cursor {
    std::string_view name;
    char letter;
};

constexpr Cursor CURSOR_KEYS[]
    = { { "up", 'A' }, { "down", 'B' }, { "right", 'C' }, { "left", 'D' }, { "home", 'H' }, { "end", 'F' } };
// Kept apart from the cursor keys because without modifiers these use ESC O whatever the
// application cursor mode is.
constexpr Cursor FUNCTION_KEYS[] = { { "f1", 'P' }, { "f2", 'Q' }, { "f3", 'R' }, { "f4", 'S' } };

struct Tilde {
    std::string_view name;
    int number;
};

// The numbers have gaps, such as 15 for f5 but 17 for f6, so they are listed and not computed.
constexpr Tilde TILDE_KEYS[]
    = { { "insert", 2 }, { "delete", 3 }, { "pageup", 5 }, { "pagedown", 6 }, { "f5", 15 }, { "f6", 17 },
          { "f7", 18 }, { "f8", 19 }, { "f9", 20 }, { "f10", 21 }, { "f11", 23 }, { "f12", 24 } };

// Letters map to 1 to 26, so c gives 3. Several digits and signs share a code, as 3 and [ both
// give ESC. Upper-case letters give none, since key names arrive in lower case.
std::optional<char> control_byte(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 1);
    switch (c) {
    case '2':
    case '@':
        // A zero byte is a real result here, different from the empty optional that means no
        // control code.
        return '\x00';
    case '3':
    case '[':
        return '\x1b';
    case '4':
    case '\\':
        return '\x1c';
    case '5':
    case ']':
        return '\x1d';
    case '6':
    case '^':
        return '\x1e';
    case '-':
    case '/':
    case '7':
    case '_':
        return '\x1f';
    case '8':
    case '?':
        return '\x7f';
    default:
        return std::nullopt;
    }
}

// One UTF-8 character, whatever its length.
bool is_one_character(std::string_view s)
{
    if (s.empty())
        return false;
    auto lead = static_cast<unsigned char>(s[0]);
    size_t length = lead < 0x80 ? 1
        : (lead & 0xe0) == 0xc0 ? 2
        : (lead & 0xf0) == 0xe0 ? 3
        : (lead & 0xf8) == 0xf0 ? 4
                                : 0;
    return length == s.size();
}

// Two bytes hold 11 bits, so v must be below 2048; mouse checks that before calling.
void push_value(std::string& out, uint32_t v)
{
    if (v < 128) {
        out.push_back(static_cast<char>(v));
    } else {
        out.push_back(static_cast<char>(0xc0 | (v >> 6)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3f)));
    }
}

} // namespace

// Named keys are matched first, so that their names are not taken for typed characters further
// down. Control is handled before alt, because the two together mean an ESC in front of the
// control byte. A key that falls through to the end is left to text input.
std::optional<std::string> key(
    std::string_view name, std::optional<std::string_view> typed, Modifiers mods, KeyModes modes)
{
    std::string alt_prefix = mods.alt ? std::string(1, ESC) : std::string();
    for (const Cursor& k : CURSOR_KEYS)
        if (name == k.name) {
            // With a modifier held, the cursor keys take the numbered form and the application
            // cursor mode no longer matters.
            if (any(mods))
                return std::string("\x1b[1;") + std::to_string(modifier_number(mods)) + k.letter;
            return std::string(1, ESC) + (modes.app_cursor ? 'O' : '[') + k.letter;
        }
    for (const Cursor& k : FUNCTION_KEYS)
        if (name == k.name) {
            if (any(mods))
                return std::string("\x1b[1;") + std::to_string(modifier_number(mods)) + k.letter;
            return std::string("\x1bO") + k.letter;
        }
    for (const Tilde& k : TILDE_KEYS)
        if (name == k.name) {
            // Delete alone is ESC [3~, and with shift, whose number is 2, ESC [3;2~.
            std::string out = "\x1b[" + std::to_string(k.number);
            if (any(mods))
                out += ";" + std::to_string(modifier_number(mods));
            return out + "~";
        }
    if (name == "tab") {
        // Shift decides alone here; alt and control add nothing to the back-tab sequence.
        if (mods.shift)
            return std::string("\x1b[Z");
        return alt_prefix + "\t";
    }
    if (name == "enter") {
        // Only shift without other modifiers, on an agent card, sends a bare LF. Other
        // combinations fall through to the normal Enter.
        if (mods.shift && !mods.control && !mods.alt && modes.agent)
            return std::string("\n");
        return alt_prefix + (modes.newline ? "\r\n" : "\r");
    }
    if (name == "space") {
        // Built by count because a literal "\0" would be read as an empty string and the NUL would
        // be lost.
        if (mods.control)
            return alt_prefix + std::string(1, '\0');
        if (mods.alt)
            return std::string("\x1b ");
        return std::nullopt;
    }
    if (name == "escape")
        return alt_prefix + std::string(1, ESC);
    // Plain backspace sends DEL and control with backspace sends BS, so a program can tell them
    // apart.
    if (name == "backspace")
        return alt_prefix + (mods.control ? "\x08" : "\x7f");

    if (mods.control) {
        // Some keyboard layouts report AltGr as control plus alt. When such a press has typed
        // text, it is left to text input and not turned into a control code.
        if (typed && mods.alt)
            return std::nullopt;
        if (name.size() != 1)
            return std::nullopt;
        auto byte = control_byte(name[0]);
        if (!byte)
            return std::nullopt;
        return alt_prefix + std::string(1, *byte);
    }
    if (mods.alt) {
        // Typed text is preferred to the key name, since it already reflects the layout and shift.
        if (typed && !typed->empty())
            return std::string(1, ESC) + std::string(*typed);
        if (!is_one_character(name))
            return std::nullopt;
        std::string c(name);
        // Without typed text, shift is applied by hand, and only to ASCII letters: alt, shift and
        // a give ESC A.
        if (mods.shift && c.size() == 1 && c[0] >= 'a' && c[0] <= 'z')
            c[0] = static_cast<char>(c[0] - 'a' + 'A');
        return std::string(1, ESC) + c;
    }
    return std::nullopt;
}

// Builds the button code first, adds the modifier bits, then writes it in the format the modes ask
// for. SGR wins over UTF-8 when both are set, and plain bytes are used when neither is.
std::optional<std::string> mouse(
    MouseKind kind, uint8_t button, uint32_t column, uint32_t row, Modifiers mods, MouseModes modes)
{
    bool any_mode = modes.click || modes.drag || modes.motion;
    if (!any_mode)
        return std::nullopt;
    uint32_t c = 0;
    switch (kind) {
    case MouseKind::Press:
    case MouseKind::Release:
        c = button;
        break;
    case MouseKind::Wheel:
        c = button == 1 ? 64 : 65;
        break;
    case MouseKind::Move:
        // Movement without a button needs the motion mode; with a button held, the drag mode is
        // enough. The code is the button plus 32, and 35 is 32 plus 3 for no button.
        if (button == NO_BUTTON) {
            if (!modes.motion)
                return std::nullopt;
            c = 35;
        } else {
            if (!modes.drag && !modes.motion)
                return std::nullopt;
            c = button + 32u;
        }
        break;
    }
    // Modifier bits are added on top, so wheel up with control is 64 + 16 = 80.
    c += (mods.shift ? 4 : 0) + (mods.alt ? 8 : 0) + (mods.control ? 16 : 0);
    // SGR reports keep the button number on release and mark the release by a final m. Widening to
    // 64 bits before adding 1 keeps the largest column from wrapping to 0.
    if (modes.sgr)
        return "\x1b[<" + std::to_string(c) + ";" + std::to_string(uint64_t(column) + 1) + ";"
            + std::to_string(uint64_t(row) + 1) + (kind == MouseKind::Release ? "m" : "M");
    // The older formats cannot say which button was let go, so the two low bits become 3 while the
    // modifier bits stay: right with shift turns from 6 into 7.
    if (kind == MouseKind::Release)
        c = (c & ~3u) | 3u;
    // Each value is shifted by 32 to stay clear of control bytes, and places count from 1, so
    // column 0 is sent as 33.
    uint64_t values[] = { uint64_t(c) + 32, uint64_t(column) + 33, uint64_t(row) + 33 };
    std::string out = "\x1b[M";
    for (uint64_t v : values) {
        if (modes.utf8) {
            // The highest column that fits is 2014 here and 222 in the one-byte form below. Beyond
            // that no report is sent, as a cut-off value would name a wrong place.
            if (v >= 2048)
                return std::nullopt;
            push_value(out, static_cast<uint32_t>(v));
        } else {
            if (v >= 256)
                return std::nullopt;
            out.push_back(static_cast<char>(v));
        }
    }
    return out;
}

// Zero steps give an empty string. The application cursor mode picks the same O or [ as for a real
// arrow key.
std::string wheel_arrows(uint32_t steps, bool up, bool app_cursor)
{
    std::string one = std::string(1, ESC) + (app_cursor ? 'O' : '[') + (up ? 'A' : 'B');
    std::string out;
    for (uint32_t i = 0; i < steps; ++i)
        out += one;
    return out;
}

std::string paste(std::string_view text, bool bracketed)
{
    std::string out;
    if (bracketed)
        out += "\x1b[200~";
    char32_t previous = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1
            : (lead & 0xe0) == 0xc0 ? 2
            : (lead & 0xf0) == 0xe0 ? 3
            : (lead & 0xf8) == 0xf0 ? 4
                                    : 1;
        // A sequence cut short by the end of the text is shortened, so the second byte read below
        // is always inside it.
        length = std::min(length, text.size() - i);
        char32_t c = lead;
        // Only two-byte characters need decoding, because that is the form U+0080 to U+009F take
        // in UTF-8. For longer ones c stays the lead byte, which matches none of the tests below.
        if (length == 2)
            c = ((lead & 0x1fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3fu);
        std::string_view piece = text.substr(i, length);
        i += length;
        char32_t before = previous;
        previous = c;
        // Line ends go out as CR, as the Enter key sends. The CR of a CR LF pair has already been
        // written, so its LF is dropped and the pair counts once.
        if (c == U'\n') {
            if (before != U'\r')
                out.push_back('\r');
            continue;
        }
        if (c == U'\t' || c == U'\r') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c < 0x20 || c == 0x7f || (length == 2 && c >= 0x80 && c <= 0x9f))
            continue;
        out += piece;
    }
    if (bracketed)
        out += "\x1b[201~";
    return out;
}

// The small slack makes up for rounding in the layout: width 799.995 with cells of 10 gives 80
// columns, not 79. Clamping comes before the cast, so negative or huge results stay in range. A
// non-finite length or a cell size that is not positive keeps the default of 2 columns or 1 row.
Size cells(double width, double height, double cell_width, double cell_height)
{
    Size size;
    if (std::isfinite(width) && cell_width > 0.0)
        size.columns = static_cast<uint32_t>(std::clamp(std::floor((width + 0.01) / cell_width), 2.0, 500.0));
    if (std::isfinite(height) && cell_height > 0.0)
        size.rows = static_cast<uint32_t>(std::clamp(std::floor((height + 0.01) / cell_height), 1.0, 200.0));
    return size;
}

// A fifth bar is silently ignored. Line characters have at most four arms and block characters at
// most three parts, so both fit.
void Bars::push(Bar bar)
{
    if (count < bars.size())
        bars[count++] = bar;
}

// Dashed, double and diagonal lines are not in the table and give none. The four rounded corners
// carry the same arms as the light square ones and differ only in the flag.
std::optional<BoxArms> box_arms(char32_t c)
{
    for (const Arms& entry : BOX_TABLE)
        if (entry.c == c)
            return BoxArms { entry.arms, c >= 0x256d && c <= 0x2570 };
    return std::nullopt;
}

bool is_drawn(char32_t c)
{
    if (c >= 0x2580 && c <= 0x259f)
        return true;
    return c >= 0x2500 && c <= 0x257f && box_arms(c).has_value();
}

// Arms run past the centre so that they overlap where they meet and leave no notch. In a 10 by 20
// cell a light stroke is 1 wide: the left arm covers x 0 to 6, the right arm 5 to 10, and a
// vertical arm sits at 5 to 6. The rounded flag is not read here.
Bars box_bars(BoxArms box, double w, double h)
{
    // A light stroke is an eighth of the cell width but at least 1. It also sets the thickness of
    // horizontal arms, so both directions match.
    double t1 = std::max(rounded(w / 8.0), 1.0);
    double t2 = std::max(2.0 * t1, t1 + 1.0);
    auto thickness = [&](uint8_t weight) { return weight == 0 ? 0.0 : weight == 1 ? t1 : t2; };
    double left = thickness(box.arms[0]), right = thickness(box.arms[1]);
    double up = thickness(box.arms[2]), down = thickness(box.arms[3]);
    double v = std::max(up, down), hz = std::max(left, right);
    Bars bars;
    auto bar = [](double x, double y, double bw, double bh) {
        return Bar { static_cast<float>(x), static_cast<float>(y), static_cast<float>(bw),
            static_cast<float>(bh) };
    };
    if (left > 0.0) {
        // The crossing is as wide as the thicker vertical arm, or a light stroke when there is
        // none, so that a left and a right arm still meet in the middle.
        double p = std::max(v, t1);
        double x1 = std::min(p + std::max(rounded((w - p) / 2.0), 0.0), w);
        if (x1 > 0.0)
            bars.push(bar(0.0, std::max(rounded((h - left) / 2.0), 0.0), x1, left));
    }
    if (right > 0.0) {
        double x0 = std::max(rounded((w - std::max(v, t1)) / 2.0), 0.0);
        if (w - x0 > 0.0)
            bars.push(bar(x0, std::max(rounded((h - right) / 2.0), 0.0), w - x0, right));
    }
    if (up > 0.0) {
        double q = std::max(hz, t1);
        double y1 = std::min(q + std::max(rounded((h - q) / 2.0), 0.0), h);
        if (y1 > 0.0)
            bars.push(bar(std::max(rounded((w - up) / 2.0), 0.0), 0.0, up, y1));
    }
    if (down > 0.0 && bars.count < 4) {
        double y0 = std::max(rounded((h - std::max(hz, t1)) / 2.0), 0.0);
        if (h - y0 > 0.0)
            bars.push(bar(std::max(rounded((w - down) / 2.0), 0.0), y0, down, h - y0));
    }
    return bars;
}

// Edges are rounded, not widths, so neighbours share an edge: in a cell 9 wide the halves are 0 to
// 5 and 5 to 9. A part that rounds to nothing gives no bar.
Bars eighths(int x0, int x1, int y0, int y1, double w, double h)
{
    Bars bars;
    double left = rounded(w * x0 / 8.0), right = rounded(w * x1 / 8.0);
    double top = rounded(h * y0 / 8.0), bottom = rounded(h * y1 / 8.0);
    if (right - left > 0.0 && bottom - top > 0.0)
        bars.push({ static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
            static_cast<float>(bottom - top) });
    return bars;
}

std::optional<std::pair<Bars, float>> block_bars(char32_t c, double w, double h)
{
    if (c < 0x2580 || c > 0x259f)
        return std::nullopt;
    struct Eighths {
        int x0, x1, y0, y1;
    };
    std::vector<Eighths> parts;
    float shade = 1.0f;
    constexpr Eighths UL { 0, 4, 0, 4 }, UR { 4, 8, 0, 4 }, LL { 0, 4, 4, 8 }, LR { 4, 8, 4, 8 };
    if (c == 0x2580) {
        parts = { { 0, 8, 0, 4 } };
    } else if (c >= 0x2581 && c <= 0x2587) {
        // Grows from the bottom: 0x2583 gives k = 3 and covers eighths 5 to 8.
        int k = static_cast<int>(c - 0x2580);
        parts = { { 0, 8, 8 - k, 8 } };
    } else if (c == 0x2588) {
        parts = { { 0, 8, 0, 8 } };
    } else if (c >= 0x2589 && c <= 0x258f) {
        // Shrinks from the right as the code rises: 0x2589 covers seven eighths of the width and
        // 0x258f one.
        int k = static_cast<int>(c - 0x2588);
        parts = { { 0, 8 - k, 0, 8 } };
    } else if (c == 0x2590) {
        parts = { { 4, 8, 0, 8 } };
    } else if (c >= 0x2591 && c <= 0x2593) {
        parts = { { 0, 8, 0, 8 } };
        // Shades fill the whole cell and differ only in strength: 0.25, 0.5 and 0.75.
        shade = 0.25f * static_cast<float>(c - 0x2590);
    } else if (c == 0x2594) {
        parts = { { 0, 8, 0, 1 } };
    } else if (c == 0x2595) {
        parts = { { 7, 8, 0, 8 } };
    } else {
        switch (c) {
        case 0x2596:
            parts = { LL };
            break;
        case 0x2597:
            parts = { LR };
            break;
        case 0x2598:
            parts = { UL };
            break;
        case 0x2599:
            parts = { UL, LL, LR };
            break;
        case 0x259a:
            parts = { UL, LR };
            break;
        case 0x259b:
            parts = { UL, UR, LL };
            break;
        case 0x259c:
            parts = { UL, UR, LR };
            break;
        case 0x259d:
            parts = { UR };
            break;
        case 0x259e:
            parts = { UR, LL };
            break;
        // The range check and the cases above leave only 0x259f here.
        default:
            parts = { UR, LL, LR };
            break;
        }
    }
    Bars bars;
    for (const Eighths& e : parts) {
        // Named: a range over the temporary's slice would outlive the temporary.
        const Bars part = eighths(e.x0, e.x1, e.y0, e.y1, w, h);
        for (const Bar& b : part.as_slice())
            bars.push(b);
    }
    return std::pair(bars, shade);
}

} // namespace orvilan_canvas_core::term
