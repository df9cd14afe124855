// The emulator's inside, shared by emulator.cpp (libvterm) and emulator_scanner.cpp (the output
// scanner in front of it); not for use outside them.
#pragma once

#include "canvas/terminal/emulator.hpp"

#include <vterm.h>

#include <array>

namespace canvas::terminal::emulator {

/// Calls `each` with every field of `text` between semicolons, empty ones included.
template <typename Each> void for_each_parameter(std::string_view text, Each each)
{
    while (true) {
        size_t at = text.find(';');
        each(text.substr(0, at));
        if (at == std::string_view::npos)
            return;
        text.remove_prefix(at + 1);
    }
}

/// Bits of `Core::since_put`.
namespace since {
/// The cursor went elsewhere than the text left it.
inline constexpr uint8_t MOVED = 1;
inline constexpr uint8_t SCROLLED = 2;
/// A cell changed; kept until `Emulator::take_drawn` takes it.
inline constexpr uint8_t DRAWN = 4;
/// The last character put takes two cells.
inline constexpr uint8_t WIDE = 8;
} // namespace since

/// Where the scanner stands in the program's output.
enum class Scan : uint8_t {
    Ground,
    Escape, ///< after ESC
    EscapeIntermediate, ///< ESC and intermediate bytes, such as ESC ( B
    Csi, ///< ESC [ and its parameters
    String, ///< OSC, DCS, SOS, PM or APC, up to BEL or ST
    StringEscape, ///< ESC inside a string: ST when a backslash follows
};

/// Which part of a CSI the scanner is in, as libvterm tells them apart: a byte that does not belong
/// where it stands ends the sequence there.
enum class CsiPart : uint8_t {
    Leader, ///< private markers such as `?`
    Arguments,
    Intermediates,
};

/// Where the scan of one chunk stands.
struct Pass {
    std::string_view bytes;
    /// A synchronized update that begins within bytes[0, quiet) is part of one already applied, and
    /// holds nothing back.
    size_t quiet { 0 };
    /// bytes[0, written) went on to libvterm.
    size_t written { 0 };
    /// Where the sequence in progress began.
    size_t start { 0 };
    /// The next byte to read.
    size_t at { 0 };
};

struct Core {
    Core(uint16_t columns, uint16_t rows, std::unique_ptr<Listener> listener);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void feed(std::string_view bytes, Clock::time_point now);
    /// Scans what waits in `held` until a synchronized update holds the rest back, the turn's work is
    /// spent, or nothing is left.
    void drain(Clock::time_point now);
    /// A new turn at the screen: its work is counted from here.
    void begin_turn()
    {
        turn_from = grid.work();
        paused = pause_due = false;
    }
    bool spent() const { return grid.work() - turn_from >= WORK_PER_TURN; }
    /// Ends the update that holds output back when its end has come, its time is up or it grew too
    /// large.
    bool update_over(Clock::time_point now);
    /// Scans `bytes` and writes them on to libvterm. Stops right after a sequence that starts a
    /// synchronized update and returns how many bytes it took.
    size_t scan(std::string_view bytes, Clock::time_point now, size_t quiet);
    void step_ground(Pass& pass);
    void step_ground_in_margins(Pass& pass);
    /// Writes the run up to `stop` in pieces, all but the last; true when the turn's work ran out
    /// between two (the scan then stops where the written part ends).
    bool write_run(Pass& pass, size_t stop, size_t piece);
    /// Writes the runs of printable ASCII in bytes[at, stop), ASCII alone, straight into the grid where
    /// they fit in the cursor's row; true when the turn's work ran out after one.
    bool write_plain(Pass& pass, size_t stop);
    /// Whether `run_lane` may take text, line ends and pen changes past libvterm now.
    bool lane_open() const
    {
        return plain_text && !inserting && !left_right_margins && whole_region && autowrap
            && grid.columns() >= 2;
    }
    /// Takes what it can of bytes[at, …) without libvterm, as libvterm would have taken it: printable
    /// ASCII, accented Latin and CJK letters, CR, LF and the common SGRs. Stops at anything else, or
    /// once the turn's work is spent.
    void run_lane(Pass& pass);
    /// Applies an SGR's parameters to the pen as libvterm would; false, changing nothing, for one the lane
    /// leaves to libvterm.
    bool lane_sgr(std::string_view parameters);
    /// A line feed as libvterm makes it in a whole-screen region: down a row, or a scroll at the bottom.
    void lane_line_feed();
    /// What libvterm's callbacks note of a character put and of a cursor move.
    void note_put(VTermPos pos, int width);
    void note_move(VTermPos pos);
    /// libvterm waits past the last column for the next character to wrap (it does not tell): the last
    /// character put filled the row and nothing moved the cursor since.
    bool vterm_phantom() const
    {
        return !(since_put & since::MOVED) && last_put.col + last_width() >= grid.columns()
            && grid.cursor().row == last_put.row && grid.cursor().column == last_put.col;
    }
    /// Brings libvterm's cursor, pen and memory of the last character to where the lane left the grid,
    /// before anything else reaches it or is read from it.
    void catch_up()
    {
        if (behind || pen_behind)
            send_catch_up({});
    }
    /// Catches up, then writes `next`: in the same write when the lane ended on a character right before
    /// it.
    void send_catch_up(std::string_view next);
    void step_escape(Pass& pass);
    /// ESC # 8 fills the screen: each goes on alone, and one right after another is dropped.
    void on_alignment(Pass& pass);
    void begin_csi(bool opaque);
    /// True when the CSI just ended begins a synchronized update.
    bool step_csi(Pass& pass, Clock::time_point now);
    void step_string(Pass& pass);
    /// A string being dropped ends at `pass.at`: nothing of it goes on.
    void end_string(Pass& pass);
    void finish(Pass& pass);
    /// Writes bytes[written, to) on to libvterm.
    void flush(Pass& pass, size_t to);
    /// Writes `replacement` in place of the sequence bytes[start, at).
    void replace(Pass& pass, std::string_view replacement);
    /// Drops the string that begins at `start`, up to its end.
    void drop_string(Pass& pass);
    /// Reads the CSI bytes[start, at); one replaced or answered here moves `written` past it.
    void on_csi(Pass& pass, Clock::time_point now);
    void on_sgr(Pass& pass, std::string_view parameters);
    void on_repeat(Pass& pass, std::string_view parameters);
    void remember_last_graphic(std::string_view run);
    void set_private_mode(long mode, bool on, bool may_hold, Clock::time_point now);
    void reset_modes();
    void write(std::string_view bytes);
    /// Moves libvterm's cursor back onto the screen when a restored position lies past a shrunk one.
    void keep_cursor_inside();

    // libvterm's callbacks, with the core as their user data.
    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user);
    static int movecursor(VTermPos pos, VTermPos old, int visible, void* user);
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user);
    static int erase(VTermRect rect, int selective, void* user);
    static int initpen(void* user);
    static int setpenattr(VTermAttr attribute, VTermValue* value, void* user);
    static int settermprop(VTermProp property, VTermValue* value, void* user);
    static int bell(void* user);
    static int resize(int rows, int columns, VTermPos* delta, void* user);
    static int setlineinfo(int row, const VTermLineInfo* next, const VTermLineInfo* previous, void* user);
    static int unknown_csi(const char* leader, const long arguments[], int count, const char* intermediates,
        char command, void* user);
    static int unknown_osc(const char* command, size_t length, void* user);
    static void output(const char* bytes, size_t length, void* user);

    VTerm* vt { nullptr };
    VTermState* state { nullptr };
    grid::Grid grid;
    grid::Pen pen;
    std::unique_ptr<Listener> listener;

    Scan scan_state { Scan::Ground };
    CsiPart csi_part { CsiPart::Leader };
    /// A control byte came inside the CSI in progress, or it grew too long to keep: it goes on
    /// unread.
    bool csi_opaque { false };
    /// Argument separators of the CSI in progress, and whether it was cancelled for having too many.
    int csi_separators { 0 };
    bool csi_cancelled { false };
    /// The last character printed (UTF-8), which a REP repeats; empty before any and after a reset.
    std::array<char, 4> last_graphic_bytes {};
    uint8_t last_graphic_size { 0 };
    std::string_view last_graphic() const { return { last_graphic_bytes.data(), last_graphic_size }; }
    /// DECLRMM (69) is on: CSI s sets margins instead of saving the cursor.
    bool left_right_margins { false };
    /// DECAWM (7), which this libvterm has on from the start and after a reset.
    bool autowrap { true };
    /// Where libvterm put the last character, and what happened since (`since` bits, one store for
    /// each character): a character put at the start of the next row with no move and no scroll
    /// between is one that this libvterm wrapped there (it does not tell).
    VTermPos last_put { -1, -1 };
    uint8_t since_put { since::MOVED };
    int last_width() const { return since_put & since::WIDE ? 2 : 1; }
    /// Printable ASCII goes into the grid here rather than through libvterm (`write_plain`). Off once
    /// the output used anything under which libvterm would print such text otherwise or that the
    /// scanner does not follow (character sets, origin mode, protected cells, double-width lines,
    /// sequences it leaves unread), until a full reset.
    bool plain_text { true };
    /// IRM (4): text pushes the rest of the row right. This libvterm keeps it through a soft reset.
    bool inserting { false };
    /// The escape in progress has one intermediate, this one.
    char escape_intermediate { 0 };
    bool escape_single { false };
    /// The string in progress grew too long: it is skipped up to its end.
    bool string_dropped { false };
    /// The start of an escape sequence cut by the end of the last chunk, scanned again with the next.
    std::string carry;
    /// The escape in progress has one intermediate, and it is '#'.
    bool alignment_escape { false };
    /// The last bytes libvterm got were an ESC # 8.
    bool just_aligned { false };
    /// No scroll region is set (as far as the scanner can tell): a line feed at the bottom scrolls the
    /// whole screen.
    bool whole_region { true };

    /// The lane wrote into the grid past libvterm: its cursor and its last character lag the grid's.
    bool behind { false };
    /// The lane changed the pen, which libvterm has as `vterm_pen`.
    bool pen_behind { false };
    grid::Pen vterm_pen;
    /// While behind: the cursor waits past the last column, as libvterm's would.
    bool phantom { false };
    /// While behind: the last character the lane put, where it put it, if any since libvterm caught up.
    bool lane_glyph { false };
    VTermPos lane_glyph_at { 0, 0 };
    std::array<char, 4> lane_glyph_bytes {};
    uint8_t lane_glyph_size { 0 };
    /// Nothing came after that character: the bytes from `lane_stop` on may still be joined to it.
    bool lane_glyph_last { false };
    const char* lane_stop { nullptr };
    /// The catching up and the bytes after it, when they go together.
    std::string joined;
    /// libvterm's callbacks change nothing while it catches up: the grid is ahead already.
    bool catching_up { false };

    /// `Grid::work` when the turn began.
    uint64_t turn_from { 0 };
    /// The turn's work is spent: the scan stops at the next point where libvterm stands outside any
    /// sequence.
    bool pause_due { false };
    /// The scan stopped so, and the rest waits in `held`.
    bool paused { false };
    /// Whoever paused goes on with it; otherwise `settle` does.
    bool resumer { false };

    bool holding { false };
    Clock::time_point deadline;
    /// Output not scanned yet, from `held_from` on: what a synchronized update holds back, and what
    /// follows it.
    std::string held;
    size_t held_from { 0 };
    /// No end of an update begins in held[held_from, end_searched): each byte is searched once.
    size_t end_searched { 0 };
    /// Updates that begin in held before this belong to one already applied.
    size_t quiet_until { 0 };
};

} // namespace canvas::terminal::emulator
