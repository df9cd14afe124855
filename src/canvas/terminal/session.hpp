// The engine of one terminal card: its program in a pseudo-terminal and the emulator that the
// program's output is parsed into, on the pseudo-terminal's reader thread, under a fair lock that
// the UI thread takes through `with`. What the card must react to comes as notes; a flag tells it
// that the screen changed.
#pragma once

#include "canvas/terminal/emulator.hpp"
#include "canvas/terminal/grid.hpp"
#include "canvas/terminal/pty.hpp"
#include "canvas/terminal/shells.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace canvas::terminal::session {

/// The card's size in cells and the size of one cell in whole pixels.
struct TermSize {
    uint16_t columns { 0 };
    uint16_t rows { 0 };
    uint16_t cell_width { 0 };
    uint16_t cell_height { 0 };
    bool operator==(const TermSize&) const = default;
};

/// The terminal a card of `card_width` by `card_height` holds: its content area (the card less its
/// border, header and padding) in cells of the painter's measured size, 2 to 500 columns and 1 to
/// 200 rows, with the cell size in whole pixels.
TermSize card_size(double card_width, double card_height, double cell_width, double cell_height);

namespace note {
/// The program set the window title.
struct Title {
    std::string text;
    bool operator==(const Title&) const = default;
};
struct TitleReset {
    bool operator==(const TitleReset&) const = default;
};
struct Bell {
    bool operator==(const Bell&) const = default;
};
/// The program ended, with the code the pseudo-terminal reported.
struct Ended {
    std::optional<int32_t> code;
    bool operator==(const Ended&) const = default;
};
/// Every byte the program wrote has been read.
struct Drained {
    bool operator==(const Drained&) const = default;
};
} // namespace note

using Note = std::variant<note::Title, note::TitleReset, note::Bell, note::Ended, note::Drained>;

/// Owned by the card on the UI thread. Dropping it ends the program as `release` does; the reader
/// and waiter threads keep the screen alive until they end.
class Session {
public:
    /// Starts `launch` in `cwd` (the application's folder when absent) with the environment of a
    /// card's program for card `card`. The error is the pseudo-terminal's, unchanged.
    static Result<Session> start(const shells::Launch& launch,
        const std::optional<std::filesystem::path>& cwd, TermSize size, uint64_t card);

    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    /// Keys, pasted text and reports for the program; never waits. What is typed before the program
    /// is ready for it (it drew on its screen and left it alone for a moment, or two seconds passed)
    /// goes once it is, from `settle`. Nothing goes once the program is released.
    void type(std::string bytes);
    /// Drained by the card's tick, without waiting.
    platform::Receiver<Note>& notes() { return m_notes; }
    /// True when the screen may have changed since the last call.
    bool take_dirty() { return m_dirty->exchange(false); }
    TermSize size() const { return m_size; }
    /// The program has not been released.
    bool running() const { return m_pty.has_value(); }

    /// Resizes the emulator and, while the program runs, the pseudo-terminal.
    void resize(TermSize size);
    /// Applies the output of a synchronized update whose time is up, or of the card's own lines still
    /// waiting, a turn at a time; sends what was typed early once the program is ready.
    void settle(emulator::Clock::time_point now);
    /// Parses `bytes` as if the program had written them (the card's own lines).
    void print(std::string_view bytes);
    /// Ends the program and keeps the screen readable.
    void release();

    /// Runs `f` on the screen under the lock that the reader thread parses under.
    template <typename F> decltype(auto) with(F&& f)
    {
        Locked locked(*m_screen);
        return std::forward<F>(f)(locked.grid());
    }

    /// The emulator behind its lock; shared with the reader thread.
    struct Screen;
    /// How much of the input waits for the program; shared with the pseudo-terminal's threads.
    struct Flow;

private:
    class Locked {
    public:
        explicit Locked(Screen& screen);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        grid::Grid& grid();

    private:
        Screen& m_screen;
    };

    void send_early_keys(emulator::Clock::time_point now);

    Session(platform::Sender<pty::Typed> input, platform::Receiver<Note> notes,
        std::shared_ptr<Screen> screen, std::shared_ptr<Flow> flow, std::shared_ptr<std::atomic<bool>> dirty,
        std::shared_ptr<std::atomic<uint64_t>> size_cell, TermSize size, pty::Pty pty);

    platform::Sender<pty::Typed> m_input;
    std::shared_ptr<Flow> m_flow;
    platform::Receiver<Note> m_notes;
    std::shared_ptr<Screen> m_screen;
    std::shared_ptr<std::atomic<bool>> m_dirty;
    /// Columns, rows, cell width and cell height from the low end: the emulator answers size queries
    /// from it without the UI thread.
    std::shared_ptr<std::atomic<uint64_t>> m_size_cell;
    TermSize m_size;
    std::optional<pty::Pty> m_pty;
    emulator::Clock::time_point m_started;
    /// Keys are sent as they come; before, they wait in `m_early`.
    bool m_ready { false };
    std::string m_early;
};

} // namespace canvas::terminal::session
