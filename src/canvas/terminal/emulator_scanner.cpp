// The scanner in front of libvterm. Most output passes through untouched in whole runs; only a few
// escape sequences are read: the modes the card needs, synchronized updates (2026), dim and
// hidden (SGR 2, 22, 8, 28, carried as font numbers since this libvterm has no such attributes),
// the underline colour (SGR 58, which it would misread as other attributes) and saved-line erasure.
#include "canvas/terminal/emulator_detail.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstring>
#include <optional>

namespace canvas::terminal::emulator {
namespace {

constexpr char ESC = 0x1B;
constexpr char BEL = 0x07;
constexpr char CAN = 0x18;
constexpr char SUB = 0x1A;
/// Longer unfinished sequences go on unread rather than waiting for the next chunk.
constexpr size_t CARRY_LIMIT = 256;
/// Titles, colour queries and the like are far shorter.
constexpr size_t STRING_LIMIT = 4096;
/// The most given to libvterm in one write, give or take one sequence: this libvterm puts a buffer as
/// large as the rest of a write on its stack when it meets text.
constexpr size_t WRITE_PIECE = 16 * 1024;
/// With left and right margins text goes on in pieces this short, for the turn's work to be checked
/// between them.
constexpr size_t MARGINS_PIECE = 256;
/// Shorter runs of plain text go through libvterm: moving its cursor would cost more.
constexpr size_t PLAIN_RUN = 3;
/// This libvterm keeps 16 arguments of a CSI and writes any more past the end of its array, so a CSI
/// with more is cancelled before its 16th separator reaches it, and the rest of it is dropped.
constexpr int CSI_ARGUMENT_LIMIT = 16;
/// SGR 10 + dim + 2 × hidden: libvterm keeps the font number with the pen, through saves and resets.
constexpr int FONT_BASE = 10;

bool is_final(char c)
{
    return c >= 0x40 && c <= 0x7E;
}

/// A control that libvterm runs, or a byte it ignores, in the middle of an escape sequence, which
/// then goes on: a C0 control other than ESC, CAN and SUB, DEL, or any byte past ASCII.
bool runs_inside_escape(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != ESC && c != CAN && c != SUB) || byte >= 0x7F;
}

/// A CSI split into its private marker, parameters and intermediates.
struct Csi {
    char marker { 0 };
    std::string_view parameters;
    std::string_view intermediates;
    char command { 0 };
};

// `sequence` runs from ESC [ to the final byte.
Csi parse_csi(std::string_view sequence)
{
    Csi csi;
    std::string_view body = sequence.substr(2, sequence.size() - 3);
    csi.command = sequence.back();
    if (!body.empty() && body.front() >= 0x3C && body.front() <= 0x3F) {
        csi.marker = body.front();
        body.remove_prefix(1);
    }
    size_t intermediates = body.size();
    while (intermediates > 0 && body[intermediates - 1] >= 0x20 && body[intermediates - 1] <= 0x2F)
        --intermediates;
    csi.parameters = body.substr(0, intermediates);
    csi.intermediates = body.substr(intermediates);
    return csi;
}

long parameter_value(std::string_view text)
{
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return -1;
    return value;
}

/// The value of a parameter up to its first sub-parameter: 0 when empty, -1 when not a number.
long leading_value(std::string_view token)
{
    long value = 0;
    for (char c : token) {
        if (c == ':')
            break;
        if (c < '0' || c > '9' || value > 100000)
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Whether an SGR holds anything that must be taken out: dim, hidden, a font or the underline colour.
// Read as libvterm reads it, so that the index or RGB values after 38 and 48 are not taken for them.
bool sgr_needs_rewrite(std::string_view parameters)
{
    size_t colour_values = 0;
    bool colour_form_next = false;
    while (true) {
        const size_t end = parameters.find(';');
        const std::string_view token = parameters.substr(0, end);
        const long value = leading_value(token);
        if (colour_form_next) {
            colour_values = value == 5 ? 1 : value == 2 ? 3 : 0;
            colour_form_next = false;
        } else if (colour_values > 0) {
            --colour_values;
        } else if (value == 2 || value == 8 || value == 22 || value == 28 || value == 58 || value == 59
            || (value >= 10 && value <= 19)) {
            return true;
        } else if (value == 38 || value == 48) {
            colour_form_next = token.find(':') == std::string_view::npos;
        }
        if (end == std::string_view::npos)
            return false;
        parameters.remove_prefix(end + 1);
    }
}

/// The parameters of one SGR. libvterm reads 16 at most; longer lists go on untouched.
struct SgrTokens {
    static constexpr size_t LIMIT = 32;
    std::array<std::string_view, LIMIT> items;
    size_t count { 0 };
};

std::optional<SgrTokens> split_sgr(std::string_view parameters)
{
    SgrTokens tokens;
    bool fits = true;
    for_each_parameter(parameters, [&](std::string_view token) {
        if (tokens.count == SgrTokens::LIMIT)
            fits = false;
        else
            tokens.items[tokens.count++] = token;
    });
    if (!fits)
        return std::nullopt;
    return tokens;
}

/// Which parameters stay once dim, hidden, fonts and the underline colour are taken out;
/// `touched_font` when dim or hidden appeared, so that the font number must follow.
struct SgrPlan {
    std::bitset<SgrTokens::LIMIT> kept;
    bool changed { false };
    bool touched_font { false };
};

// Colour arguments after 38, 48 or 58 written with semicolons: "5;n" or "2;r;g;b".
size_t colour_arguments(const SgrTokens& tokens, size_t at)
{
    if (at + 1 >= tokens.count)
        return 0;
    const long form = parameter_value(tokens.items[at + 1]);
    if (form == 5)
        return 2;
    return form == 2 ? 4 : 0;
}

SgrPlan plan_sgr(const SgrTokens& tokens, bool& dim, bool& hidden)
{
    SgrPlan plan;
    for (size_t at = 0; at < tokens.count; ++at) {
        const std::string_view token = tokens.items[at];
        const bool has_sub = token.find(':') != std::string_view::npos;
        const long value = token.empty() ? 0 : parameter_value(token.substr(0, token.find(':')));
        switch (value) {
        case 0:
            dim = hidden = false;
            plan.kept.set(at);
            break;
        case 2:
        case 8:
            (value == 2 ? dim : hidden) = true;
            plan.touched_font = true;
            break;
        case 22:
            dim = false;
            plan.touched_font = true;
            plan.kept.set(at); // also ends bold
            break;
        case 28:
            hidden = false;
            plan.touched_font = true;
            break;
        case 38:
        case 48: {
            const size_t extra = has_sub ? 0 : colour_arguments(tokens, at);
            for (size_t part = 0; part <= extra && at + part < tokens.count; ++part)
                plan.kept.set(at + part);
            at += extra;
            break;
        }
        case 58:
            at += has_sub ? 0 : colour_arguments(tokens, at);
            plan.changed = true;
            break;
        default:
            if ((value >= 10 && value <= 19) || value == 59)
                plan.changed = true;
            else
                plan.kept.set(at);
            break;
        }
    }
    plan.changed = plan.changed || plan.touched_font;
    return plan;
}

// This libvterm turns a character whose bytes reach it in two writes into replacement characters,
// so a chunk's cut character waits for the rest of its bytes.
size_t incomplete_utf8_tail(std::string_view bytes)
{
    for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        if (byte < 0xC0)
            return 0;
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return back < length ? back : 0;
    }
    return 0;
}

// Whether `run` is ASCII alone. libvterm picks its decoder by the first byte of each piece of text it
// gets, and its two decoders read a broken character differently: only where there is no other byte can
// a run be cut without changing what it shows.
bool ascii_only(std::string_view run)
{
    size_t at = 0;
    for (; at + 8 <= run.size(); at += 8) {
        uint64_t eight = 0;
        std::memcpy(&eight, run.data() + at, 8);
        if (eight & 0x8080808080808080u)
            return false;
    }
    for (; at < run.size(); ++at) {
        if (static_cast<unsigned char>(run[at]) >= 0x80)
            return false;
    }
    return true;
}

bool printable_ascii(char c)
{
    return c >= 0x20 && c < 0x7F;
}

/// Whether the lane may take the output that begins with `c`.
bool lane_may_take(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return printable_ascii(c) || c == '\r' || c == '\n' || c == ESC || (byte >= 0xC2 && byte <= 0xC9)
        || (byte >= 0xE4 && byte <= 0xE9);
}

/// A letter the lane writes itself, decoded from bytes[at, …): Latin letters with accents (one cell)
/// and the common CJK ideographs (two), which this libvterm measures so and never combines.
struct LaneLetter {
    char32_t character { 0 };
    int width { 0 };
    int size { 0 };
};

LaneLetter lane_letter(std::string_view bytes, size_t at)
{
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(bytes[index]); };
    const auto follows = [&](size_t index) { return index < bytes.size() && (byte(index) & 0xC0) == 0x80; };
    const unsigned lead = byte(at);
    if (lead >= 0xC2 && lead <= 0xC9 && follows(at + 1)) {
        const char32_t character = char32_t(((lead & 0x1F) << 6) | (byte(at + 1) & 0x3F));
        if (character >= 0xA0 && character <= 0x24F && character != 0xAD)
            return { character, 1, 2 };
    } else if (lead >= 0xE4 && lead <= 0xE9 && follows(at + 1) && follows(at + 2)) {
        const char32_t character
            = char32_t(((lead & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F));
        if (character >= 0x4E00 && character <= 0x9FFF)
            return { character, 2, 3 };
    }
    return {};
}

/// An SGR of the lane ends within this many bytes after its ESC, or goes to libvterm.
constexpr size_t LANE_SGR_MOST = 64;
/// The lane looks at the turn's work after this much text.
constexpr size_t LANE_WORK_STEP = 4096;

} // namespace

size_t Core::scan(std::string_view bytes, Clock::time_point now, size_t quiet)
{
    Pass pass { .bytes = bytes, .quiet = quiet };
    lane_stop = nullptr; // the bytes that followed the lane's last character are gone
    while (pass.at < bytes.size()) {
        switch (scan_state) {
        case Scan::Ground:
            step_ground(pass);
            break;
        case Scan::Escape:
            step_escape(pass);
            break;
        case Scan::EscapeIntermediate: {
            const char c = bytes[pass.at++];
            if (c == ESC) {
                pass.start = pass.at - 1;
                scan_state = Scan::Escape;
            } else if (c == '8' && alignment_escape) {
                scan_state = Scan::Ground;
                on_alignment(pass);
            } else if (c == CAN || c == SUB) {
                scan_state = Scan::Ground;
            } else if (runs_inside_escape(c)) {
                // libvterm runs it and stays in the escape
            } else if (c == '[') {
                // This libvterm stays in its escape state through intermediates, so these still open
                // a CSI or a string. Such a CSI goes on unread, but its arguments are counted.
                begin_csi(true);
            } else if (c == ']' || c == 'P') {
                scan_state = Scan::String;
                plain_text = false;
            } else if (!(c >= 0x20 && c <= 0x2F)) {
                scan_state = Scan::Ground;
                // ASCII as the character set and single-width lines leave text as it is; anything
                // else (other sets, double-width lines, 8-bit controls) may not.
                const bool plain = escape_single
                    && ((escape_intermediate == '(' && c == 'B') || (escape_intermediate == '#' && c == '5'));
                plain_text = plain_text && plain;
            } else {
                alignment_escape = false;
                escape_single = false;
            }
            break;
        }
        case Scan::Csi:
            if (step_csi(pass, now)) {
                flush(pass, pass.at);
                return pass.at; // the rest is held by the synchronized update that begins here
            }
            break;
        case Scan::String:
            step_string(pass);
            break;
        case Scan::StringEscape: {
            const char c = bytes[pass.at];
            scan_state = Scan::Ground;
            if (c == '\\') {
                ++pass.at;
            } else if (!string_dropped) {
                // ESC ended the string and begins a sequence of its own. libvterm keeps the string
                // through an ESC followed by a control, NUL or DEL, and at a backslash after them takes
                // its last piece to be -1 bytes long and copies past the end of the write: such a
                // string never reaches it.
                if (runs_inside_escape(c) && static_cast<unsigned char>(c) < 0x80) {
                    flush(pass, pass.start);
                    write(std::string_view(&CAN, 1));
                    pass.written = pass.at - 1;
                }
                pass.start = pass.at - 1;
                scan_state = Scan::Escape;
            }
            end_string(pass);
            break;
        }
        }
        if ((scan_state == Scan::Escape || scan_state == Scan::EscapeIntermediate)
            && pass.at - pass.start > CARRY_LIMIT) {
            // Only controls and intermediates make an escape this long: cancelled, so that it is neither
            // carried nor written whole.
            flush(pass, pass.at);
            write(std::string_view(&CAN, 1));
            scan_state = Scan::Ground;
        }
        // Where everything so far went on and libvterm stands outside any sequence, a turn whose work
        // is spent stops; the rest waits for the next.
        if (pause_due && scan_state == Scan::Ground && pass.written == pass.at && pass.at < bytes.size()) {
            paused = true;
            return pass.at;
        }
    }
    finish(pass);
    return bytes.size();
}

// Plain text and controls go on in runs; a long run goes in pieces cut between characters, since
// this libvterm copies a whole write onto its stack.
void Core::step_ground(Pass& pass)
{
    if (left_right_margins) {
        step_ground_in_margins(pass);
        return;
    }
    const std::string_view bytes = pass.bytes;
    if (lane_open() && lane_may_take(bytes[pass.at])) {
        flush(pass, pass.at);
        run_lane(pass);
        if (pass.at == bytes.size() || pause_due)
            return;
    }
    if (pass.at - pass.written >= WRITE_PIECE) {
        flush(pass, pass.at);
        if (pause_due)
            return;
    }
    const void* escape = std::memchr(bytes.data() + pass.at, ESC, bytes.size() - pass.at);
    const size_t stop = escape ? size_t(static_cast<const char*>(escape) - bytes.data()) : bytes.size();
    remember_last_graphic(bytes.substr(pass.at, stop - pass.at));
    if (plain_text && !inserting && stop - pass.at > PLAIN_RUN
        && ascii_only(bytes.substr(pass.at, stop - pass.at)) && write_plain(pass, stop)) {
        pass.at = pass.written; // the rest waits for the next turn
        return;
    }
    if (stop - pass.written > WRITE_PIECE && write_run(pass, stop, WRITE_PIECE))
        return;
    pass.at = stop;
    if (escape) {
        pass.start = stop;
        pass.at = stop + 1;
        scan_state = Scan::Escape;
    }
}

bool Core::write_run(Pass& pass, size_t stop, size_t piece)
{
    const std::string_view bytes = pass.bytes;
    while (stop - pass.written > piece) {
        size_t cut = pass.written + piece;
        for (int back = 0;
             back < 3 && cut > pass.at && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80; ++back)
            --cut;
        flush(pass, cut);
        if (pause_due) {
            pass.at = pass.written; // the rest of the run waits for the next turn
            return true;
        }
    }
    return false;
}

// libvterm spends most of its time on text, a character at a time. A run of printable ASCII that
// stays inside the cursor's row is written here, where libvterm would have put it, and libvterm only
// moves its cursor past it. The run's last character goes through libvterm, so that the cursor never
// waits at the row's end on our account and a combining mark that follows finds its character.
bool Core::write_plain(Pass& pass, size_t stop)
{
    const std::string_view bytes = pass.bytes;
    auto printable = [&](size_t at) { return bytes[at] >= 0x20 && bytes[at] < 0x7F; };
    size_t at = pass.at;
    while (at < stop) {
        while (at < stop && !printable(at))
            ++at;
        size_t end = at;
        while (end < stop && printable(end))
            ++end;
        if (end - at > PLAIN_RUN) {
            flush(pass, at);
            catch_up();
            VTermPos cursor {};
            vterm_state_get_cursorpos(state, &cursor);
            const int room = grid.columns() - 1 - cursor.col;
            const size_t count = std::min(end - at - 1, size_t(std::max(room, 0)));
            if (count >= PLAIN_RUN) {
                grid.put_text(cursor.row, cursor.col, bytes.substr(at, count), pen);
                since_put |= since::DRAWN;
                just_aligned = false;
                grid.count_work(count);
                char forward[16] = "\x1b[";
                const auto [last, error] = std::to_chars(forward + 2, forward + sizeof forward - 1, count);
                *last = 'C';
                write(std::string_view(forward, size_t(last + 1 - forward)));
                pass.written = at + count;
                if (pause_due)
                    return true;
            }
        }
        at = end;
    }
    return false;
}

// libvterm spends most of its time on text, line ends and pen changes, a byte and a callback at a time.
// The lane does those itself, into the grid, where libvterm would have done them, and lets libvterm
// catch up only when something else comes: its cursor, its pen and its memory of the last character
// (for a combining mark that follows) are then set in one write.
void Core::run_lane(Pass& pass)
{
    const std::string_view bytes = pass.bytes;
    // libvterm may be waiting past the last column, or not if autowrap was off when the character went
    // there: it goes on alone until its cursor moves.
    if (pause_due || (!behind && vterm_phantom()))
        return;
    if (!behind)
        phantom = false;
    grid::Cursor& cursor = grid.cursor();
    const int columns = grid.columns();
    const size_t from = pass.at;
    size_t at = pass.at;
    size_t counted = at;
    bool put = false;
    auto put_letter = [&](size_t start, int size) {
        std::copy_n(bytes.data() + start, size, lane_glyph_bytes.begin());
        lane_glyph_size = uint8_t(size);
        lane_glyph = lane_glyph_last = put = true;
    };
    // The turn's work is looked at every few thousand bytes, and at a row's end within a long run.
    auto turn_spent = [&] {
        if (at - counted < LANE_WORK_STEP)
            return false;
        grid.count_work(at - counted);
        counted = at;
        pause_due = spent();
        return pause_due;
    };
    while (at < bytes.size()) {
        const char c = bytes[at];
        if (printable_ascii(c)) {
            size_t end = at + 1;
            while (end < bytes.size() && printable_ascii(bytes[end]))
                ++end;
            behind = true;
            while (at < end && !turn_spent()) {
                if (phantom) {
                    lane_line_feed();
                    cursor.column = 0;
                    phantom = false;
                }
                const int count = int(std::min(end - at, size_t(columns - cursor.column)));
                note_put(VTermPos { cursor.row, cursor.column }, 1);
                grid.put_text(cursor.row, cursor.column, bytes.substr(at, size_t(count)), pen);
                last_put = VTermPos { cursor.row, cursor.column + count - 1 };
                lane_glyph_at = last_put;
                put_letter(at + size_t(count) - 1, 1);
                at += size_t(count);
                if (cursor.column + count >= columns) {
                    cursor.column = columns - 1;
                    phantom = true;
                } else {
                    cursor.column += count;
                }
            }
        } else if (c == '\r') {
            lane_glyph_last = false;
            if (cursor.column != 0) {
                phantom = false;
                note_move(VTermPos { cursor.row, 0 });
            }
            behind = true;
            ++at;
        } else if (c == '\n') {
            lane_glyph_last = false;
            const VTermPos before { cursor.row, cursor.column };
            lane_line_feed();
            const VTermPos after { cursor.row, grid.modes().newline ? 0 : cursor.column };
            if (after.row != before.row || after.col != before.col) {
                phantom = false;
                note_move(after);
            }
            behind = true;
            ++at;
        } else if (c == ESC) {
            // ESC [ parameters m, whole within these bytes.
            if (at + 2 >= bytes.size() || bytes[at + 1] != '[')
                break;
            const size_t limit = std::min(bytes.size(), at + LANE_SGR_MOST);
            size_t end = at + 2;
            while (end < limit && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';'))
                ++end;
            if (end == limit || bytes[end] != 'm' || !lane_sgr(bytes.substr(at + 2, end - at - 2)))
                break;
            lane_glyph_last = false;
            at = end + 1;
        } else {
            const LaneLetter letter = lane_letter(bytes, at);
            if (letter.size == 0)
                break;
            if (phantom || cursor.column + letter.width > columns) {
                lane_line_feed();
                cursor.column = 0;
                phantom = false;
            }
            note_put(VTermPos { cursor.row, cursor.column }, letter.width);
            grid.put(cursor.row, cursor.column, letter.character, letter.width, pen);
            lane_glyph_at = last_put;
            put_letter(at, letter.size);
            at += size_t(letter.size);
            if (cursor.column + letter.width >= columns)
                phantom = true;
            else
                cursor.column += letter.width;
            behind = true;
        }
        if (pause_due || turn_spent())
            break;
    }
    grid.count_work(at - counted);
    pause_due = pause_due || spent();
    if (at > from)
        just_aligned = false;
    if (put) {
        std::copy_n(lane_glyph_bytes.begin(), lane_glyph_size, last_graphic_bytes.begin());
        last_graphic_size = lane_glyph_size;
    }
    if (at > from)
        lane_stop = bytes.data() + at;
    pass.at = pass.written = at;
}

void Core::lane_line_feed()
{
    grid::Cursor& cursor = grid.cursor();
    if (cursor.row < grid.rows() - 1) {
        ++cursor.row;
        return;
    }
    since_put |= since::DRAWN | since::SCROLLED;
    grid.feed_line(pen);
}

bool Core::lane_sgr(std::string_view parameters)
{
    std::array<int, CSI_ARGUMENT_LIMIT> values {};
    size_t count = 0;
    bool fits = true;
    for_each_parameter(parameters, [&](std::string_view text) {
        // Long parameters, and more than this libvterm keeps, are libvterm's to read. An empty one is -1:
        // a reset where a code stands, nothing it knows inside a colour.
        if (text.size() > 3 || count == values.size()) {
            fits = false;
            return;
        }
        int value = text.empty() ? -1 : 0;
        for (char digit : text)
            value = value * 10 + (digit - '0');
        values[count++] = value;
    });
    if (!fits)
        return false;
    namespace attr = grid::attr;
    grid::Pen next = pen;
    auto colour = [&](size_t& at, grid::Color& into) {
        auto byte = [&](size_t index) { return values[index] >= 0 && values[index] < 256; };
        if (at + 2 < count && values[at + 1] == 5 && byte(at + 2)) {
            into = grid::Color::indexed(uint8_t(values[at + 2]));
            at += 2;
            return true;
        }
        if (at + 4 < count && values[at + 1] == 2 && byte(at + 2) && byte(at + 3) && byte(at + 4)) {
            into = grid::Color::rgb((uint32_t(values[at + 2]) << 16) | (uint32_t(values[at + 3]) << 8)
                | uint32_t(values[at + 4]));
            at += 4;
            return true;
        }
        return false;
    };
    for (size_t at = 0; at < count; ++at) {
        const int value = values[at];
        switch (value) {
        case -1:
        case 0:
            next = grid::Pen {};
            break;
        case 1:
            next.attrs |= attr::BOLD;
            break;
        case 2:
            next.attrs |= attr::DIM;
            break;
        case 3:
            next.attrs |= attr::ITALIC;
            break;
        case 4:
            next.attrs = uint16_t((next.attrs & ~attr::UNDERLINE) | (1u << attr::UNDERLINE_SHIFT));
            break;
        case 5:
            next.attrs |= attr::BLINK;
            break;
        case 7:
            next.attrs |= attr::INVERSE;
            break;
        case 8:
            next.attrs |= attr::HIDDEN;
            break;
        case 9:
            next.attrs |= attr::STRIKE;
            break;
        case 22:
            next.attrs &= uint16_t(~(attr::BOLD | attr::DIM));
            break;
        case 23:
            next.attrs &= uint16_t(~attr::ITALIC);
            break;
        case 24:
            next.attrs &= uint16_t(~attr::UNDERLINE);
            break;
        case 25:
            next.attrs &= uint16_t(~attr::BLINK);
            break;
        case 27:
            next.attrs &= uint16_t(~attr::INVERSE);
            break;
        case 28:
            next.attrs &= uint16_t(~attr::HIDDEN);
            break;
        case 29:
            next.attrs &= uint16_t(~attr::STRIKE);
            break;
        case 38:
            if (!colour(at, next.foreground))
                return false;
            break;
        case 39:
            next.foreground = grid::Color {};
            break;
        case 48:
            if (!colour(at, next.background))
                return false;
            break;
        case 49:
            next.background = grid::Color {};
            break;
        default:
            if (value >= 30 && value <= 37)
                next.foreground = grid::Color::indexed(uint8_t(value - 30));
            else if (value >= 40 && value <= 47)
                next.background = grid::Color::indexed(uint8_t(value - 40));
            else if (value >= 90 && value <= 97)
                next.foreground = grid::Color::indexed(uint8_t(value - 90 + 8));
            else if (value >= 100 && value <= 107)
                next.background = grid::Color::indexed(uint8_t(value - 100 + 8));
            else
                return false;
            break;
        }
    }
    if (!pen_behind) {
        vterm_pen = pen;
        pen_behind = true;
    }
    pen = next;
    return true;
}

namespace {

/// Appends to a fixed buffer: what libvterm is told when it catches up fits in a few dozen bytes.
struct Sequence {
    std::array<char, 160> text {};
    size_t size { 0 };

    void add(std::string_view part)
    {
        std::copy_n(part.data(), part.size(), text.data() + size);
        size += part.size();
    }
    void add(int number)
    {
        const auto [end, error] = std::to_chars(text.data() + size, text.data() + text.size(), number);
        size = size_t(end - text.data());
    }
    void position(VTermPos at)
    {
        add("\x1b[");
        add(at.row + 1);
        add(";");
        add(at.col + 1);
        add("H");
    }
};

/// The SGR codes that take a colour from `from` to `to`, with `base` 30 for the foreground, 40 for the
/// background.
void colour_codes(Sequence& out, const grid::Color& to, int base, bool& first)
{
    out.add(first ? "" : ";");
    first = false;
    switch (to.kind()) {
    case grid::Color::Kind::Default:
        out.add(base + 9);
        return;
    case grid::Color::Kind::Indexed:
        if (to.index() < 8) {
            out.add(base + to.index());
        } else if (to.index() < 16) {
            out.add(base + 60 + to.index() - 8);
        } else {
            out.add(base + 8);
            out.add(";5;");
            out.add(to.index());
        }
        return;
    case grid::Color::Kind::Rgb:
        out.add(base + 8);
        out.add(";2;");
        out.add(int(to.rgb() >> 16));
        out.add(";");
        out.add(int((to.rgb() >> 8) & 0xFF));
        out.add(";");
        out.add(int(to.rgb() & 0xFF));
        return;
    }
}

} // namespace

void Core::send_catch_up(std::string_view next)
{
    namespace attr = grid::attr;
    Sequence out;
    if (pen_behind) {
        const uint16_t changed = uint16_t(vterm_pen.attrs ^ pen.attrs);
        bool first = true;
        auto code = [&](std::string_view text) {
            out.add(first ? "\x1b[" : ";");
            out.add(text);
            first = false;
        };
        auto flag = [&](uint16_t bit, std::string_view on, std::string_view off) {
            if (changed & bit)
                code(pen.attrs & bit ? on : off);
        };
        flag(attr::BOLD, "1", "22");
        flag(attr::ITALIC, "3", "23");
        flag(attr::BLINK, "5", "25");
        flag(attr::INVERSE, "7", "27");
        flag(attr::STRIKE, "9", "29");
        if (changed & attr::UNDERLINE) {
            constexpr std::string_view UNDERLINES[] = { "24", "4", "21", "4:3" };
            code(UNDERLINES[(pen.attrs & attr::UNDERLINE) >> attr::UNDERLINE_SHIFT]);
        }
        if (changed & (attr::DIM | attr::HIDDEN)) {
            code("");
            out.add(FONT_BASE + int((pen.attrs & attr::DIM) != 0) + 2 * int((pen.attrs & attr::HIDDEN) != 0));
        }
        if (!first)
            out.add("m");
        // In a write of their own: with the attributes, the colours could pass the arguments libvterm keeps.
        first = true;
        if (vterm_pen.foreground != pen.foreground || vterm_pen.background != pen.background) {
            out.add("\x1b[");
            if (vterm_pen.foreground != pen.foreground)
                colour_codes(out, pen.foreground, 30, first);
            if (vterm_pen.background != pen.background)
                colour_codes(out, pen.background, 40, first);
            out.add("m");
        }
        pen_behind = false;
    }
    if (behind) {
        const VTermPos cursor { grid.cursor().row, grid.cursor().column };
        // Waiting past the last column, the cursor is where libvterm's waits: on the last character put,
        // or, with none, where libvterm's has not left.
        bool there = phantom;
        if (lane_glyph) {
            out.position(lane_glyph_at);
            out.add(std::string_view(lane_glyph_bytes.data(), lane_glyph_size));
            const int width = lane_glyph_size == 3 ? 2 : 1;
            there = there || (lane_glyph_at.row == cursor.row && lane_glyph_at.col + width == cursor.col);
        }
        if (!there)
            out.position(cursor);
        behind = lane_glyph = false;
    }
    if (!lane_glyph_last || next.data() != lane_stop) {
        catching_up = true;
        vterm_input_write(vt, out.text.data(), out.size);
        catching_up = false;
        lane_glyph_last = false;
        if (!next.empty())
            vterm_input_write(vt, next.data(), next.size());
        return;
    }
    // The lane's last character and the bytes right after it go as one piece of text, as they came: this
    // libvterm joins a combining mark to the character before it only within one write. Nothing changed
    // since that character, so what libvterm reports of it again is what the grid holds already.
    lane_glyph_last = false;
    joined.assign(out.text.data(), out.size);
    joined.append(next);
    vterm_input_write(vt, joined.data(), joined.size());
}

// Text in short pieces and each line feed alone: inside left and right margins a line that wraps or
// feeds moves the whole region cell by cell.
void Core::step_ground_in_margins(Pass& pass)
{
    const std::string_view bytes = pass.bytes;
    size_t stop = pass.at;
    while (stop < bytes.size() && bytes[stop] != ESC && bytes[stop] != '\n' && bytes[stop] != '\v'
        && bytes[stop] != '\f')
        ++stop;
    const bool escape = stop < bytes.size() && bytes[stop] == ESC;
    if (stop < bytes.size() && !escape)
        ++stop; // the line feed goes with its run
    remember_last_graphic(bytes.substr(pass.at, stop - pass.at));
    if (write_run(pass, stop, MARGINS_PIECE))
        return;
    pass.at = stop;
    if (!escape) {
        flush(pass, stop);
        return;
    }
    pass.start = stop;
    pass.at = stop + 1;
    scan_state = Scan::Escape;
}

void Core::step_escape(Pass& pass)
{
    const char c = pass.bytes[pass.at++];
    if (runs_inside_escape(c))
        return; // libvterm runs it and stays in the escape
    if (c == '[') {
        // Read only right after its ESC: with a control run in between it goes on unread.
        begin_csi(pass.at < 2 || pass.start != pass.at - 2);
    } else if (c == ']' || c == 'P') {
        scan_state = Scan::String;
    } else if (c == 'X' || c == '^' || c == '_') {
        // SOS, PM and APC (pictures, multiplexer messages) are no strings to this libvterm, which
        // would print them: dropped whole.
        scan_state = Scan::String;
        drop_string(pass);
    } else if (c >= 0x20 && c <= 0x2F) {
        scan_state = Scan::EscapeIntermediate;
        alignment_escape = c == '#';
        escape_intermediate = c;
        escape_single = true;
    } else if (c == ESC) {
        pass.start = pass.at - 1;
    } else {
        if (c == 'c') {
            // A full reset: libvterm resets its own state; the modes, the title and the saved lines
            // are ours.
            flush(pass, pass.at);
            grid.clear_scrollback();
            reset_modes();
            plain_text = true;
            whole_region = true;
            since_put |= since::MOVED;
            last_graphic_size = 0;
            listener->title_reset();
        } else if (c == '8') {
            flush(pass, pass.at);
            keep_cursor_inside();
        } else if (left_right_margins && (c == 'D' || c == 'E' || c == 'M')) {
            flush(pass, pass.at); // an index inside margins moves a whole region
        }
        scan_state = Scan::Ground;
    }
}

// libvterm would write the E into every cell one callback at a time, and its own state does not change:
// the fill is done here in one go, several times as fast, with the pen, and the cursor goes home, as in
// xterm.
void Core::on_alignment(Pass& pass)
{
    const bool plain = pass.at - pass.start == 3;
    if (just_aligned && pass.written == pass.start && plain) {
        pass.written = pass.at; // the screen is full of E already
        return;
    }
    if (!plain) {
        flush(pass, pass.at); // with controls inside: libvterm runs them, and the fill
        just_aligned = true;
        return;
    }
    flush(pass, pass.start);
    catch_up();
    grid.fill(U'E', pen);
    since_put |= since::DRAWN;
    replace(pass, "\x1b[H");
    just_aligned = true;
}

void Core::begin_csi(bool opaque)
{
    scan_state = Scan::Csi;
    csi_part = CsiPart::Leader;
    csi_opaque = opaque;
    csi_separators = 0;
    csi_cancelled = false;
}

// Follows libvterm's parser byte for byte, so that the scanner is inside a CSI exactly when libvterm
// is and counts every argument separator that libvterm would store.
bool Core::step_csi(Pass& pass, Clock::time_point now)
{
    const std::string_view bytes = pass.bytes;
    while (pass.at < bytes.size()) {
        if (pass.at - std::max(pass.start, pass.written) > WRITE_PIECE) {
            // Too long to read; written in pieces like text.
            flush(pass, pass.at);
            csi_opaque = true;
        }
        if (csi_part == CsiPart::Arguments && !csi_cancelled) {
            // Digits change nothing here: skipped in one go, up to where the check above looks again.
            const size_t limit = std::min(bytes.size(), std::max(pass.start, pass.written) + WRITE_PIECE);
            while (pass.at < limit && bytes[pass.at] >= '0' && bytes[pass.at] <= '9')
                ++pass.at;
            if (pass.at == bytes.size())
                break;
        }
        const char c = bytes[pass.at++];
        const auto byte = static_cast<unsigned char>(c);
        if (c == ESC) {
            pass.start = pass.at - 1;
            scan_state = Scan::Escape;
            return false;
        }
        if (csi_cancelled)
            pass.written = pass.at; // what is left of it goes too
        if (c == CAN || c == SUB) {
            scan_state = Scan::Ground;
            return false;
        }
        if (byte < 0x20 || byte == 0x7F) {
            csi_opaque = true; // libvterm runs the control in the middle; we leave the sequence alone
            continue;
        }
        if (is_final(c)) {
            scan_state = Scan::Ground;
            if (csi_cancelled)
                return false;
            if (!csi_opaque) {
                on_csi(pass, now);
            } else if (c == 'b') {
                // libvterm might read it as a REP, which can loop forever: cancelled instead.
                flush(pass, pass.at - 1);
                write(std::string_view(&CAN, 1));
                pass.written = pass.at;
            } else {
                flush(pass, pass.at); // it may restore a saved cursor
                keep_cursor_inside();
                plain_text = false; // and may set any mode
            }
            return holding;
        }
        if (csi_part == CsiPart::Leader && byte >= 0x3C && byte <= 0x3F)
            continue;
        if (csi_part == CsiPart::Leader)
            csi_part = CsiPart::Arguments;
        const bool argument = (c >= '0' && c <= '9') || c == ';' || c == ':';
        if (byte <= 0x2F) {
            csi_part = CsiPart::Intermediates;
        } else if (csi_part != CsiPart::Arguments || !argument) {
            // A marker after the first byte, an argument after an intermediate or a byte past ASCII:
            // libvterm leaves the sequence and goes on with the next byte as text.
            scan_state = Scan::Ground;
            return false;
        } else if (c != ';' && c != ':') {
            continue;
        } else if (!csi_cancelled && ++csi_separators >= CSI_ARGUMENT_LIMIT) {
            flush(pass, pass.at - 1);
            write(std::string_view(&CAN, 1));
            csi_cancelled = csi_opaque = true;
            pass.written = pass.at;
        }
    }
    return false;
}

// This libvterm garbles a string that reaches it in two writes, and has no use for long ones
// (clipboard contents, pictures): a string longer than the limit is dropped whole.
void Core::step_string(Pass& pass)
{
    const std::string_view bytes = pass.bytes;
    while (pass.at < bytes.size()) {
        const char c = bytes[pass.at++];
        if (c == BEL || c == CAN || c == SUB) {
            scan_state = Scan::Ground;
            end_string(pass);
            return;
        }
        if (c == ESC) {
            scan_state = Scan::StringEscape;
            break;
        }
    }
    if (!string_dropped && pass.at - pass.start > STRING_LIMIT)
        drop_string(pass);
}

void Core::drop_string(Pass& pass)
{
    // A CAN in its place, as the sequence cut by the string's ESC may have left libvterm inside it.
    flush(pass, pass.start);
    write(std::string_view(&CAN, 1));
    string_dropped = true;
}

void Core::end_string(Pass& pass)
{
    if (string_dropped) {
        pass.written = pass.at;
        string_dropped = false;
    }
}

// What the chunk leaves unfinished waits for the next one, so that libvterm never sees a character,
// a string or a CSI we may rewrite in two pieces.
void Core::finish(Pass& pass)
{
    const std::string_view bytes = pass.bytes;
    if (scan_state == Scan::Ground) {
        const size_t cut = bytes.size() - incomplete_utf8_tail(bytes.substr(pass.written));
        flush(pass, cut);
        carry.assign(bytes.substr(cut));
        return;
    }
    const bool in_string = scan_state == Scan::String || scan_state == Scan::StringEscape;
    if (in_string && string_dropped)
        return;
    const bool unfinished = in_string || scan_state == Scan::Escape || scan_state == Scan::EscapeIntermediate
        || (scan_state == Scan::Csi && !csi_opaque);
    if (unfinished && bytes.size() - pass.start <= (in_string ? STRING_LIMIT : CARRY_LIMIT)) {
        flush(pass, pass.start);
        carry.assign(bytes.substr(pass.start));
        scan_state = Scan::Ground;
        return;
    }
    // Only an opaque CSI goes on into the next chunk: escapes too long to carry were cancelled.
    flush(pass, bytes.size());
    csi_opaque = true;
}

void Core::flush(Pass& pass, size_t to)
{
    if (to > pass.written)
        write(pass.bytes.substr(pass.written, to - pass.written));
    pass.written = std::max(pass.written, to);
}

// The bytes before `start` may end inside a sequence that the ESC at `start` cut short: the CAN leaves
// libvterm's parser where that ESC would have, outside any sequence, before our own bytes follow.
// Without it, a cut CSI took what followed as its arguments, past the end of libvterm's array.
void Core::replace(Pass& pass, std::string_view replacement)
{
    flush(pass, pass.start);
    write(std::string_view(&CAN, 1));
    write(replacement);
    pass.written = pass.at;
}

void Core::on_csi(Pass& pass, Clock::time_point now)
{
    const std::string_view sequence = pass.bytes.substr(pass.start, pass.at - pass.start);
    // SGRs are most of what programs send: straight to them, without the general parse.
    if (sequence.back() == 'm' && sequence.size() > 2 && !(sequence[2] >= 0x3C && sequence[2] <= 0x3F)
        && !(sequence[sequence.size() - 2] >= 0x20 && sequence[sequence.size() - 2] <= 0x2F)) {
        on_sgr(pass, sequence.substr(2, sequence.size() - 3));
        return;
    }
    const Csi csi = parse_csi(sequence);
    if (csi.command == 'm' && csi.marker == 0 && csi.intermediates.empty()) {
        on_sgr(pass, csi.parameters);
        return;
    }
    if (csi.command == 'b' && csi.marker == 0 && csi.intermediates.empty()) {
        on_repeat(pass, csi.parameters);
        return;
    }
    if ((csi.command == 'h' || csi.command == 'l') && csi.intermediates.empty()) {
        const bool on = csi.command == 'h';
        bool switches_screen = false;
        const bool may_hold = pass.at > pass.quiet;
        for_each_parameter(csi.parameters, [&](std::string_view parameter) {
            const long mode = parameter_value(parameter);
            if (csi.marker == '?')
                set_private_mode(mode, on, may_hold, now);
            else if (csi.marker == 0 && mode == 20)
                grid.modes().newline = on;
            else if (csi.marker == 0 && mode == 4)
                inserting = on;
            else if (csi.marker != 0)
                plain_text = false;
            switches_screen |= csi.marker == '?' && (mode == 47 || (mode >= 1047 && mode <= 1049));
        });
        if (switches_screen) {
            // The alternate screen is cleared as it comes; leaving it may restore a saved cursor.
            flush(pass, pass.at);
            keep_cursor_inside();
        }
        return;
    }
    if (csi.command == 'p' && csi.marker == '?' && csi.intermediates == "$") {
        // Modes this libvterm does not know would be reported as unrecognised.
        const long mode = parameter_value(csi.parameters);
        if (mode == 2026 || mode == 1007) {
            const bool set = mode == 1007 && grid.modes().alternate_scroll;
            replace(pass, {});
            listener->reply("\x1b[?" + std::to_string(mode) + ";" + (set ? "1" : "2") + "$y");
        }
        return;
    }
    if ((csi.command == 's' || csi.command == 'u') && csi.marker == 0 && csi.intermediates.empty()
        && csi.parameters.empty() && !left_right_margins) {
        // Saving and restoring the cursor the SCO way, which this libvterm does not know, is what
        // ESC 7 and ESC 8 do.
        replace(pass,
            csi.command == 's' ? "\x1b"
                                 "7"
                               : "\x1b"
                                 "8");
        keep_cursor_inside();
        return;
    }
    if (csi.command == 'p' && csi.marker == 0 && csi.intermediates == "!") {
        grid.modes().application_cursor = false;
        autowrap = true; // this libvterm's soft reset turns it back on
        return;
    }
    if (csi.command == 'q' && csi.intermediates == "\"")
        plain_text = false; // protected cells
    if (csi.command == 'r' && csi.marker == 0 && csi.intermediates.empty())
        whole_region = csi.parameters.empty();
    if (csi.command == 'J' && csi.marker == 0 && csi.intermediates.empty()
        && parameter_value(csi.parameters) == 3) {
        // Saved lines are ours; the lines before this one may still add to them.
        replace(pass, sequence);
        grid.clear_scrollback();
        return;
    }
    // Erasing the display, inserting, deleting and scrolling lines or columns may touch every cell:
    // each goes on by itself, so that the turn's work is checked after it.
    const bool whole_screen = csi.intermediates.empty()
        ? (csi.marker == 0 || csi.marker == '?')
            && std::string_view("JLMST").find(csi.command) != std::string_view::npos
        : csi.intermediates == "'" && (csi.command == '}' || csi.command == '~');
    if (whole_screen)
        flush(pass, pass.at);
}

void Core::on_sgr(Pass& pass, std::string_view parameters)
{
    // Most SGRs go on untouched, within the run of bytes around them.
    if (!sgr_needs_rewrite(parameters))
        return;
    const std::optional<SgrTokens> tokens = split_sgr(parameters);
    if (!tokens)
        return;
    // The dim and hidden state lives in libvterm's pen, which is current once what went before is in.
    flush(pass, pass.start);
    catch_up();
    VTermValue font {};
    vterm_state_get_penattr(state, VTERM_ATTR_FONT, &font);
    bool dim = font.number & 1;
    bool hidden = font.number & 2;
    const SgrPlan plan = plan_sgr(*tokens, dim, hidden);
    std::string sequence;
    sequence.reserve(parameters.size() + 8);
    sequence += "\x1b[";
    size_t kept = 0;
    for (size_t at = 0; at < tokens->count; ++at) {
        if (plan.kept.test(at)) {
            if (kept++)
                sequence += ';';
            sequence += tokens->items[at];
        }
    }
    if (plan.touched_font) {
        if (kept++)
            sequence += ';';
        sequence += std::to_string(FONT_BASE + int(dim) + 2 * int(hidden));
    }
    sequence += 'm';
    // Nothing left must not become "ESC [ m", which resets everything.
    replace(pass, kept > 0 ? std::string_view(sequence) : std::string_view());
}

// REP: this libvterm repeats a character of no width forever (as before anything was printed), so
// the repeat is written here as the character itself, up to the end of the row, as libvterm would.
// Without autowrap a double-width character that has no room left is not printed: this libvterm
// would wrap it all the same.
void Core::on_repeat(Pass& pass, std::string_view parameters)
{
    flush(pass, pass.start);
    const long asked = parameter_value(parameters);
    const int room = grid.columns() - grid.cursor().column;
    const int most = autowrap || last_width() < 2 ? room : room / 2;
    if (last_graphic_size == 0 || most <= 0) {
        replace(pass, {});
        return;
    }
    const int count = int(std::clamp<long>(asked, 1, most));
    std::string repeated;
    repeated.reserve(last_graphic_size * size_t(count));
    for (int i = 0; i < count; ++i)
        repeated += last_graphic();
    replace(pass, repeated);
}

// The last complete character of a run of text and controls.
void Core::remember_last_graphic(std::string_view run)
{
    size_t end = run.size();
    while (end > 0 && (static_cast<unsigned char>(run[end - 1]) < 0x20 || run[end - 1] == 0x7F))
        --end;
    if (end == 0)
        return;
    size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(run[begin]) & 0xC0) == 0x80)
        --begin;
    const auto lead = static_cast<unsigned char>(run[begin]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == end - begin) {
        std::copy_n(run.data() + begin, length, last_graphic_bytes.begin());
        last_graphic_size = uint8_t(length);
    }
}

void Core::set_private_mode(long mode, bool on, bool may_hold, Clock::time_point now)
{
    grid::Modes& modes = grid.modes();
    switch (mode) {
    case 1:
        modes.application_cursor = on;
        break;
    case 1000:
    case 1002:
    case 1003:
        // One mouse tracking mode at a time: setting one replaces the others.
        if (on)
            modes.mouse_click = modes.mouse_drag = modes.mouse_motion = false;
        (mode == 1000 ? modes.mouse_click : mode == 1002 ? modes.mouse_drag : modes.mouse_motion) = on;
        break;
    case 1004:
        modes.focus_events = on;
        break;
    case 1005:
        modes.mouse_utf8 = on;
        break;
    case 1006:
        modes.mouse_sgr = on;
        break;
    case 1007:
        modes.alternate_scroll = on;
        break;
    case 2004:
        modes.bracketed_paste = on;
        break;
    case 69:
        left_right_margins = on; // CSI s then sets the margins
        break;
    case 7:
        autowrap = on;
        break;
    case 6:
        plain_text = plain_text && !on; // origin mode
        break;
    case 2026:
        if (on && may_hold && !holding) {
            holding = true;
            deadline = now + SYNC_LIMIT;
        }
        break;
    default:
        break;
    }
}

void Core::reset_modes()
{
    grid.modes() = grid::Modes {};
    left_right_margins = false;
    autowrap = true;
    inserting = false;
}

} // namespace canvas::terminal::emulator
