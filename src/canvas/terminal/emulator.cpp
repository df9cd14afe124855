#include "canvas/terminal/emulator.hpp"

#include "canvas/terminal/emulator_detail.hpp"
#include "canvas/terminal/paint.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>

namespace canvas::terminal::emulator {
namespace {

constexpr std::string_view SYNC_END = "\x1b[?2026l";
/// xterm's dynamic colours 10, 11 and 12 in our palette.
constexpr int DYNAMIC_FIRST = 10;
constexpr int DYNAMIC_PALETTE[] = { paint::FOREGROUND, paint::BACKGROUND, paint::CURSOR };

Core& impl(void* user)
{
    return *static_cast<Core*>(user);
}

grid::Color color_of(const VTermColor& color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return grid::Color {};
    if (VTERM_COLOR_IS_INDEXED(&color))
        return grid::Color::indexed(color.indexed.idx);
    return grid::Color::rgb(
        (uint32_t(color.rgb.red) << 16) | (uint32_t(color.rgb.green) << 8) | color.rgb.blue);
}

void set_bit(uint16_t& attrs, uint16_t bit, bool on)
{
    attrs = on ? uint16_t(attrs | bit) : uint16_t(attrs & ~bit);
}

std::string color_report(std::string_view name, uint32_t rgb)
{
    char text[32];
    const unsigned red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
    std::snprintf(text, sizeof text, "rgb:%04x/%04x/%04x", red * 0x101, green * 0x101, blue * 0x101);
    return "\x1b]" + std::string(name) + ";" + text + "\x1b\\";
}

std::optional<int> number(std::string_view text)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A colour as OSC 4 gives it: "rgb:R/G/B" with 1 to 4 hex digits a component, or "#RRGGBB".
std::optional<uint32_t> program_rgb(std::string_view text)
{
    auto hex = [](std::string_view digits) -> std::optional<uint32_t> {
        if (digits.empty() || digits.size() > 4)
            return std::nullopt;
        uint32_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (error != std::errc {} || end != digits.data() + digits.size())
            return std::nullopt;
        // Scaled to 8 bits from however many the program gave.
        const uint32_t most = (1u << (4 * digits.size())) - 1;
        return (value * 255 + most / 2) / most;
    };
    if (text.size() == 7 && text[0] == '#') {
        uint32_t value = 0;
        auto [end, error] = std::from_chars(text.data() + 1, text.data() + 7, value, 16);
        if (error == std::errc {} && end == text.data() + 7)
            return value;
        return std::nullopt;
    }
    if (!text.starts_with("rgb:"))
        return std::nullopt;
    text.remove_prefix(4);
    uint32_t rgb = 0;
    for (int component = 0; component < 3; ++component) {
        const size_t slash = text.find('/');
        if ((component < 2) != (slash != std::string_view::npos))
            return std::nullopt;
        const std::optional<uint32_t> value = hex(text.substr(0, slash));
        if (!value)
            return std::nullopt;
        rgb = (rgb << 8) | *value;
        text = slash == std::string_view::npos ? std::string_view {} : text.substr(slash + 1);
    }
    return rgb;
}

const VTermStateCallbacks STATE_CALLBACKS {
    .putglyph = Core::putglyph,
    .movecursor = Core::movecursor,
    .scrollrect = Core::scrollrect,
    .moverect = nullptr,
    .erase = Core::erase,
    .initpen = Core::initpen,
    .setpenattr = Core::setpenattr,
    .settermprop = Core::settermprop,
    .bell = Core::bell,
    .resize = Core::resize,
    .setlineinfo = Core::setlineinfo,
};

const VTermParserCallbacks UNKNOWN_SEQUENCES {
    .text = nullptr,
    .control = nullptr,
    .escape = nullptr,
    .csi = Core::unknown_csi,
    .osc = Core::unknown_osc,
    .dcs = nullptr,
    .resize = nullptr,
};

} // namespace

Core::Core(uint16_t columns, uint16_t rows, std::unique_ptr<Listener> listener)
    : grid(std::max<int>(rows, 1), std::max<int>(columns, 1), SCROLLBACK_LINES)
    , listener(std::move(listener))
{
    vt = vterm_new(grid.rows(), grid.columns());
    if (!vt)
        throw std::bad_alloc();
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, output, this);
    state = vterm_obtain_state(vt);
    vterm_state_set_callbacks(state, &STATE_CALLBACKS, this);
    vterm_state_set_unrecognised_fallbacks(state, &UNKNOWN_SEQUENCES, this);
    vterm_state_reset(state, 1);
}

Core::~Core()
{
    vterm_free(vt);
}

// This libvterm restores a saved cursor (ESC 8, CSI u) without fitting it to a screen that shrank since,
// then reaches past the end of its line records; leaving the alternate screen, it fits its own
// cursor but tells us the saved one.
void Core::keep_cursor_inside()
{
    catch_up();
    VTermPos cursor {};
    vterm_state_get_cursorpos(state, &cursor);
    const int row = std::min(cursor.row, grid.rows() - 1);
    const int column = std::min(cursor.col, grid.columns() - 1);
    if (row != cursor.row || column != cursor.col) {
        // The margins were reset with the resize, so this is absolute even in origin mode.
        write("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
    }
    grid.cursor().row = row;
    grid.cursor().column = column;
}

// A byte writes a cell at most, but for the sequences that write many, which the grid counts itself;
// counting here keeps the count out of the way of every character.
void Core::write(std::string_view bytes)
{
    if (bytes.empty())
        return;
    just_aligned = false;
    if (behind || pen_behind)
        send_catch_up(bytes);
    else
        vterm_input_write(vt, bytes.data(), bytes.size());
    grid.count_work(bytes.size());
    pause_due = spent();
}

// Output before a synchronized update is parsed at once; the update's own output waits until it
// ends, until `SYNC_LIMIT` has passed or until it grows past `SYNC_BYTES_LIMIT`. Each byte is scanned
// once and searched for the end once, however the output mixes updates, so that no output holds the
// reader for long. What a turn's work has no room for waits in `held` too.
void Core::feed(std::string_view bytes, Clock::time_point now)
{
    if (holding && now >= deadline)
        drain(now); // over before these bytes came, which may begin an update of their own
    if (!carry.empty()) {
        // Only left when everything before it was scanned, so nothing else waits.
        held = std::move(carry);
        carry.clear();
        held_from = end_searched = quiet_until = 0;
    }
    if (held.empty() && !holding) {
        const size_t taken = scan(bytes, now, 0);
        if (taken == bytes.size())
            return;
        held.assign(bytes.substr(taken));
        held_from = end_searched = quiet_until = 0;
    } else {
        held.append(bytes);
    }
    if (!paused)
        drain(now);
}

void Core::drain(Clock::time_point now)
{
    while (!paused && (!holding || update_over(now))) {
        if (held_from == held.size())
            break;
        const std::string_view rest = std::string_view(held).substr(held_from);
        held_from += scan(rest, now, quiet_until > held_from ? quiet_until - held_from : 0);
    }
    if (held_from == held.size()) {
        held.clear();
        held_from = end_searched = quiet_until = 0;
    } else if (held_from >= held.size() / 2) {
        // What was scanned goes once it is most of the buffer, which keeps the cost per byte constant.
        held.erase(0, held_from);
        end_searched -= std::min(end_searched, held_from);
        quiet_until -= std::min(quiet_until, held_from);
        held_from = 0;
    }
}

// An update that starts again within held output, before the earlier one ended, is the same update,
// as in terminals that keep parsing while they hold the screen: once it is over, everything held so
// far is applied together.
bool Core::update_over(Clock::time_point now)
{
    if (now >= deadline || held.size() - held_from > SYNC_BYTES_LIMIT) {
        holding = false;
        quiet_until = held.size();
        return true;
    }
    const size_t from = std::max(end_searched, held_from);
    const size_t end = held.find(SYNC_END, from);
    if (end == std::string::npos) {
        end_searched = std::max(from, held.size() - std::min(held.size(), SYNC_END.size() - 1));
        return false;
    }
    holding = false;
    end_searched = end + 1;
    quiet_until = end;
    return true;
}

int Core::putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
{
    Core& self = impl(user);
    if (self.catching_up)
        return 1;
    self.note_put(pos, info->width);
    if (info->chars[1] == 0 && !info->protected_cell) {
        self.grid.put(pos.row, pos.col, char32_t(info->chars[0]), info->width, self.pen);
        return 1;
    }
    char32_t characters[VTERM_MAX_CHARS_PER_CELL];
    size_t count = 0;
    while (count < VTERM_MAX_CHARS_PER_CELL && info->chars[count] != 0) {
        characters[count] = info->chars[count];
        ++count;
    }
    if (!info->protected_cell) {
        self.grid.put(pos.row, pos.col, std::span(characters, count), info->width, self.pen);
        return 1;
    }
    grid::Pen pen = self.pen;
    pen.attrs |= grid::attr::PROTECTED;
    self.grid.put(pos.row, pos.col, std::span(characters, count), info->width, pen);
    return 1;
}

// A character put at the start of the next row with no move and no scroll between is one that this
// libvterm wrapped there (it does not tell).
void Core::note_put(VTermPos pos, int width)
{
    if (pos.col == 0 && !(since_put & since::MOVED)
        && (pos.row == last_put.row + 1 || ((since_put & since::SCROLLED) && pos.row == last_put.row)))
        grid.set_wrapped(pos.row);
    last_put = pos;
    since_put = width == 2 ? since::DRAWN | since::WIDE : since::DRAWN;
}

void Core::note_move(VTermPos pos)
{
    grid::Cursor& cursor = grid.cursor();
    cursor.row = pos.row;
    cursor.column = pos.col;
    // Where the text left the cursor is no move of its own: after the last column it stays on it.
    const int after = last_put.col + last_width();
    const int expected = after >= grid.columns() ? last_put.col : after;
    if (pos.row != last_put.row || pos.col != expected)
        since_put |= since::MOVED;
}

int Core::movecursor(VTermPos pos, VTermPos, int, void* user)
{
    Core& self = impl(user);
    if (!self.catching_up)
        self.note_move(pos);
    return 1;
}

int Core::scrollrect(VTermRect rect, int downward, int rightward, void* user)
{
    Core& self = impl(user);
    self.since_put |= downward > 0 ? since::DRAWN | since::SCROLLED : since::DRAWN;
    self.grid.scroll(grid::Rect { rect.start_row, rect.end_row, rect.start_col, rect.end_col }, downward,
        rightward, self.pen);
    return 1;
}

int Core::erase(VTermRect rect, int selective, void* user)
{
    Core& self = impl(user);
    self.since_put |= since::DRAWN;
    self.grid.erase(
        grid::Rect { rect.start_row, rect.end_row, rect.start_col, rect.end_col }, selective != 0, self.pen);
    return 1;
}

int Core::initpen(void* user)
{
    impl(user).pen = grid::Pen {};
    return 1;
}

int Core::setpenattr(VTermAttr attribute, VTermValue* value, void* user)
{
    grid::Pen& pen = impl(user).pen;
    namespace attr = grid::attr;
    switch (attribute) {
    case VTERM_ATTR_BOLD:
        set_bit(pen.attrs, attr::BOLD, value->boolean);
        break;
    case VTERM_ATTR_UNDERLINE:
        pen.attrs = uint16_t((pen.attrs & ~attr::UNDERLINE) | ((value->number & 3) << attr::UNDERLINE_SHIFT));
        break;
    case VTERM_ATTR_ITALIC:
        set_bit(pen.attrs, attr::ITALIC, value->boolean);
        break;
    case VTERM_ATTR_BLINK:
        set_bit(pen.attrs, attr::BLINK, value->boolean);
        break;
    case VTERM_ATTR_REVERSE:
        set_bit(pen.attrs, attr::INVERSE, value->boolean);
        break;
    case VTERM_ATTR_STRIKE:
        set_bit(pen.attrs, attr::STRIKE, value->boolean);
        break;
    case VTERM_ATTR_FONT:
        // The scanner turns dim and hidden into font numbers, which this libvterm does keep.
        set_bit(pen.attrs, attr::DIM, value->number & 1);
        set_bit(pen.attrs, attr::HIDDEN, value->number & 2);
        break;
    case VTERM_ATTR_FOREGROUND:
        pen.foreground = color_of(value->color);
        break;
    case VTERM_ATTR_BACKGROUND:
        pen.background = color_of(value->color);
        break;
    default:
        break;
    }
    return 1;
}

int Core::settermprop(VTermProp property, VTermValue* value, void* user)
{
    Core& self = impl(user);
    grid::Cursor& cursor = self.grid.cursor();
    switch (property) {
    case VTERM_PROP_CURSORVISIBLE:
        cursor.visible = value->boolean;
        break;
    case VTERM_PROP_CURSORBLINK:
        cursor.blink = value->boolean;
        break;
    case VTERM_PROP_ALTSCREEN:
        self.grid.set_alternate(value->boolean, self.pen);
        self.since_put |= since::MOVED | since::DRAWN;
        break;
    case VTERM_PROP_TITLE:
        self.listener->title(value->string ? value->string : "");
        break;
    case VTERM_PROP_REVERSE:
        self.grid.set_reverse_video(value->boolean);
        break;
    case VTERM_PROP_CURSORSHAPE:
        cursor.shape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? grid::CursorShape::Underline
            : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT           ? grid::CursorShape::Bar
                                                                         : grid::CursorShape::Block;
        break;
    default:
        break;
    }
    return 1;
}

int Core::bell(void* user)
{
    impl(user).listener->bell();
    return 1;
}

int Core::resize(int rows, int columns, VTermPos* delta, void* user)
{
    auto [down, right] = impl(user).grid.resize(rows, columns);
    delta->row += down;
    delta->col += right;
    return 1;
}

int Core::setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*)
{
    return 1;
}

// CSI 14 t asks for the text area in pixels.
int Core::unknown_csi(const char* leader, const long arguments[], int count, const char* intermediates,
    char command, void* user)
{
    if (command != 't' || (leader && *leader) || (intermediates && *intermediates) || count < 1
        || CSI_ARG(arguments[0]) != 14)
        return 0;
    const TextArea area = impl(user).listener->text_area();
    impl(user).listener->reply("\x1b[4;" + std::to_string(unsigned(area.rows) * area.cell_height) + ";"
        + std::to_string(unsigned(area.columns) * area.cell_width) + "t");
    return 1;
}

// Colour queries (OSC 4 with an index, OSC 10, 11 and 12) are answered from the default palette:
// colours a program set are never reported back, though they are painted (OSC 4 sets, OSC 104 resets).
int Core::unknown_osc(const char* command, size_t length, void* user)
{
    Core& self = impl(user);
    if (length > SYNC_BYTES_LIMIT)
        return 1; // a length this libvterm got wrong
    const std::string_view text(command, length);
    const std::optional<int> kind = number(text.substr(0, text.find(';')));
    const bool palette = kind == 4;
    if (kind == 104) {
        bool any = false;
        for_each_parameter(text.substr(std::min(text.size(), size_t(4))), [&](std::string_view value) {
            const std::optional<int> index = number(value);
            if (index && *index >= 0 && *index < 256) {
                self.grid.set_program_color(uint8_t(*index), std::nullopt);
                any = true;
            }
        });
        for (int index = 0; !any && index < 256; ++index)
            self.grid.set_program_color(uint8_t(index), std::nullopt);
        return 1;
    }
    const bool dynamic
        = kind && *kind >= DYNAMIC_FIRST && *kind < DYNAMIC_FIRST + int(std::size(DYNAMIC_PALETTE));
    if (!palette && !dynamic)
        return 0;
    // OSC 4 takes index and colour pairs; OSC 10 goes on with 11 and 12 for its further fields.
    size_t field = 0;
    std::optional<int> index;
    for_each_parameter(text, [&](std::string_view value) {
        const size_t at = field++;
        if (at == 0)
            return;
        if (palette && at % 2 == 1) {
            index = number(value);
        } else if (palette && value == "?" && index && *index >= 0 && *index < 256) {
            self.listener->reply(color_report("4;" + std::to_string(*index), paint::default_color(*index)));
        } else if (palette && index && *index >= 0 && *index < 256) {
            if (const std::optional<uint32_t> rgb = program_rgb(value))
                self.grid.set_program_color(uint8_t(*index), rgb);
        } else if (!palette && value == "?") {
            const int which = *kind + int(at) - 1;
            if (which < DYNAMIC_FIRST + int(std::size(DYNAMIC_PALETTE)))
                self.listener->reply(color_report(
                    std::to_string(which), paint::default_color(DYNAMIC_PALETTE[which - DYNAMIC_FIRST])));
        }
    });
    return 1;
}

void Core::output(const char* bytes, size_t length, void* user)
{
    impl(user).listener->reply(std::string(bytes, length));
}

Emulator::Emulator(uint16_t columns, uint16_t rows, std::unique_ptr<Listener> listener)
    : m_core(std::make_unique<Core>(columns, rows, std::move(listener)))
{
}

Emulator::Emulator(Emulator&&) noexcept = default;
Emulator& Emulator::operator=(Emulator&&) noexcept = default;
Emulator::~Emulator() = default;

void Emulator::feed(std::string_view bytes, Clock::time_point now)
{
    bool more = feed_part(bytes, now);
    while (more)
        more = resume(now);
}

bool Emulator::feed_part(std::string_view bytes, Clock::time_point now)
{
    Core& core = *m_core;
    core.begin_turn();
    core.feed(bytes, now);
    core.resumer = core.paused;
    return core.paused;
}

bool Emulator::resume(Clock::time_point now)
{
    Core& core = *m_core;
    core.begin_turn();
    core.drain(now);
    core.resumer = core.paused;
    return core.paused;
}

void Emulator::hand_over()
{
    m_core->resumer = false;
}

bool Emulator::settle(Clock::time_point now)
{
    Core& core = *m_core;
    const bool handed_over = core.paused && !core.resumer;
    if (!handed_over && (!core.holding || now < core.deadline))
        return false;
    core.begin_turn();
    core.drain(now);
    core.resumer = false;
    return true;
}

void Emulator::resize(uint16_t columns, uint16_t rows)
{
    Core& core = *m_core;
    core.catch_up();
    core.since_put |= since::MOVED;
    core.whole_region = true;
    vterm_set_size(core.vt, std::max<int>(rows, 1), std::max<int>(columns, 1));
    // A resize resets the margins, as in xterm: this libvterm would keep a top margin past the new last
    // row and later scroll by a negative size. The reset moves the cursor home, so it is put back.
    VTermPos cursor {};
    vterm_state_get_cursorpos(core.state, &cursor);
    std::string reset = core.left_right_margins ? "\x1b[r\x1b[s" : "\x1b[r";
    reset += "\x1b[" + std::to_string(cursor.row + 1) + ";" + std::to_string(cursor.col + 1) + "H";
    core.write(reset);
    // Those sequences end one that libvterm was in the middle of; a string being dropped never
    // reached it.
    if (core.scan_state != Scan::String && core.scan_state != Scan::StringEscape)
        core.scan_state = Scan::Ground;
}

bool Emulator::holding() const
{
    return m_core->holding;
}

bool Emulator::take_drawn()
{
    const bool drawn = m_core->since_put & since::DRAWN;
    m_core->since_put &= uint8_t(~since::DRAWN);
    return drawn;
}

grid::Grid& Emulator::grid()
{
    return m_core->grid;
}

const grid::Grid& Emulator::grid() const
{
    return m_core->grid;
}

} // namespace canvas::terminal::emulator
