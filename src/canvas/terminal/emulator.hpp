// The terminal emulator of a card: libvterm parses the program's output into our grid, and a
// small scanner in front of it adds what this libvterm lacks: the modes the card must know
// (application cursor, new line, mouse, focus, alternate scroll, bracketed paste), synchronized
// updates, dim and hidden text, and a few answers to the program's queries. What programs print most
// (text, line ends, pen changes) the scanner writes into the grid itself, as libvterm would have.
#pragma once

#include "canvas/terminal/grid.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace canvas::terminal::emulator {

using Clock = std::chrono::steady_clock;

inline constexpr size_t SCROLLBACK_LINES = 5000;
/// The longest a synchronized update holds the program's output back.
inline constexpr std::chrono::milliseconds SYNC_LIMIT { 150 };
/// Output held back by one synchronized update beyond this is applied at once.
inline constexpr size_t SYNC_BYTES_LIMIT = 2 * 1024 * 1024;
/// The work (as `Grid::work` counts cells) of one turn at the screen: a millisecond or two whatever the
/// output, where three bytes (ESC # 8) can fill a whole screen.
inline constexpr uint64_t WORK_PER_TURN = 1u << 17;

/// The size a program asks for in pixels: the card's cells, and the size of one cell.
struct TextArea {
    uint16_t columns { 0 };
    uint16_t rows { 0 };
    uint16_t cell_width { 0 };
    uint16_t cell_height { 0 };
};

/// What the emulator tells its owner while it parses, so under the owner's lock: it must not
/// block.
class Listener {
public:
    virtual ~Listener() = default;
    /// Bytes for the program: the answers to its status, position, attribute, size and colour queries.
    virtual void reply(std::string bytes) = 0;
    virtual void title(std::string text) = 0;
    /// The program reset the terminal, and with it the title.
    virtual void title_reset() = 0;
    virtual void bell() = 0;
    virtual TextArea text_area() const = 0;
};

/// libvterm and the scanner; in emulator_detail.hpp.
struct Core;

class Emulator {
public:
    Emulator(uint16_t columns, uint16_t rows, std::unique_ptr<Listener> listener);
    Emulator(Emulator&&) noexcept;
    Emulator& operator=(Emulator&&) noexcept;
    ~Emulator();

    /// Parses output of the program; `now` starts and ends synchronized updates.
    void feed(std::string_view bytes, Clock::time_point now);
    /// Parses as `feed` does for one turn at the screen, about `WORK_PER_TURN`: true when part of the
    /// output waits. The caller lets others have the screen, then goes on with `resume` until it is done.
    bool feed_part(std::string_view bytes, Clock::time_point now);
    /// One more turn of the output that `feed_part` left; true when some still waits.
    bool resume(Clock::time_point now);
    /// What waits is not resumed by its feeder: `settle` goes on with it, a turn at a time.
    void hand_over();
    /// For one turn: applies the output of a synchronized update whose time is up, or goes on with
    /// output handed over; true when there was any.
    bool settle(Clock::time_point now);
    /// Resizes the screens (at least 1 by 1); lines are not rewrapped.
    void resize(uint16_t columns, uint16_t rows);
    /// A synchronized update holds output back.
    bool holding() const;
    /// Whether output changed a cell since the last call.
    bool take_drawn();

    grid::Grid& grid();
    const grid::Grid& grid() const;

private:
    std::unique_ptr<Core> m_core;
};

} // namespace canvas::terminal::emulator
