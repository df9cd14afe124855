#include "canvas/terminal/session.hpp"

#include "orvilan_canvas_core/term.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unistd.h>

namespace canvas::terminal::session {
namespace {

/// Answers to the program's queries that wait for it beyond this are dropped: a program that does not
/// read its input (`cat` of a file full of queries) would otherwise pile up millions of them, and read
/// them later as if they had been typed.
constexpr uint64_t ANSWERS_WAITING_MOST = 64 * 1024;
/// A program that drew on its screen and then left it alone this long waits for its user: a shell at
/// its prompt, an agent at its composer. Codex, which throws away keys until its first screen is up,
/// draws nothing for some 200 ms after its first queries.
constexpr std::chrono::milliseconds QUIET_AFTER_START { 300 };
/// Keys typed early wait at most this long after the start for the program to fall quiet.
constexpr std::chrono::seconds EARLY_KEYS_WAIT_MOST { 2 };

constexpr double BORDER = 2;
constexpr double HEADER = 30;
constexpr double PADDING = 12;

uint16_t whole_pixels(double size)
{
    if (!(size > 0))
        return 0;
    return uint16_t(std::min(std::floor(size), 65535.0));
}

uint64_t pack(TermSize size)
{
    return uint64_t(size.columns) | (uint64_t(size.rows) << 16) | (uint64_t(size.cell_width) << 32)
        | (uint64_t(size.cell_height) << 48);
}

// Taking the lease first makes the reader thread and the UI thread take turns: a reader that lets
// the data lock go and wants it back at once queues behind a waiting UI thread.
class FairLock {
public:
    void lock()
    {
        std::lock_guard lease(m_lease);
        m_data.lock();
    }
    void unlock() { m_data.unlock(); }

private:
    std::mutex m_lease;
    std::mutex m_data;
};

} // namespace

/// Bytes put on the input queue and bytes the writer has typed into the terminal: the difference is
/// what waits for the program to read it.
struct Session::Flow {
    std::atomic<uint64_t> queued { 0 };
    std::atomic<uint64_t> written { 0 };
    /// The terminal's foreground process group as the latest output found it: whom answers are for.
    std::atomic<pid_t> foreground { 0 };
    /// When output last changed a cell, on the emulator's clock; never yet when zero.
    std::atomic<emulator::Clock::rep> last_drawn { 0 };

    uint64_t waiting() const { return queued.load() - std::min(queued.load(), written.load()); }

    void set_master(std::weak_ptr<const platform::UniqueFd> fd)
    {
        std::lock_guard locked(m_mutex);
        m_master = std::move(fd);
    }
    /// Looked up again with each piece of output, so answers go to the program that was asking.
    void follow_foreground()
    {
        std::shared_ptr<const platform::UniqueFd> fd;
        {
            std::lock_guard locked(m_mutex);
            fd = m_master.lock();
        }
        const pid_t group = fd ? ::tcgetpgrp(fd->get()) : -1;
        foreground.store(group > 0 ? group : 0);
    }

private:
    std::mutex m_mutex;
    std::weak_ptr<const platform::UniqueFd> m_master;
};

namespace {

// The emulator's events: they happen under the screen lock, so they only send on unbounded
// channels and store atomics.
class Wire final : public emulator::Listener {
public:
    Wire(platform::Sender<pty::Typed> input, std::shared_ptr<Session::Flow> flow,
        platform::Sender<Note> notes, std::shared_ptr<std::atomic<bool>> dirty,
        std::shared_ptr<std::atomic<uint64_t>> size_cell)
        : m_input(std::move(input))
        , m_flow(std::move(flow))
        , m_notes(std::move(notes))
        , m_dirty(std::move(dirty))
        , m_size_cell(std::move(size_cell))
    {
    }

    // Answers are not keys: one the program has no room for is dropped, not queued.
    void reply(std::string bytes) override
    {
        if (m_flow->waiting() + bytes.size() > ANSWERS_WAITING_MOST)
            return;
        m_flow->queued += bytes.size();
        m_input.send(pty::Typed::answer(std::move(bytes), m_flow->foreground.load()));
        m_dirty->store(true);
    }
    void title(std::string text) override { note(note::Title { std::move(text) }); }
    void title_reset() override { note(note::TitleReset {}); }
    void bell() override { note(note::Bell {}); }
    emulator::TextArea text_area() const override
    {
        const uint64_t size = m_size_cell->load();
        m_dirty->store(true);
        return emulator::TextArea { .columns = uint16_t(size),
            .rows = uint16_t(size >> 16),
            .cell_width = uint16_t(size >> 32),
            .cell_height = uint16_t(size >> 48) };
    }

private:
    void note(Note note)
    {
        m_notes.send(std::move(note));
        m_dirty->store(true);
    }

    platform::Sender<pty::Typed> m_input;
    std::shared_ptr<Session::Flow> m_flow;
    platform::Sender<Note> m_notes;
    std::shared_ptr<std::atomic<bool>> m_dirty;
    std::shared_ptr<std::atomic<uint64_t>> m_size_cell;
};

} // namespace

/// The emulator behind the lock that the reader thread and the UI thread share.
struct Session::Screen {
    Screen(TermSize size, std::unique_ptr<emulator::Listener> wire)
        : emulator(size.columns, size.rows, std::move(wire))
    {
    }
    FairLock lock;
    emulator::Emulator emulator;
};

namespace {

// What the pseudo-terminal hears: output is parsed here, on the reader thread.
class Ear final : public pty::Heard {
public:
    Ear(platform::Sender<Note> notes, std::shared_ptr<Session::Screen> screen,
        std::shared_ptr<Session::Flow> flow, std::shared_ptr<std::atomic<bool>> dirty)
        : m_notes(std::move(notes))
        , m_screen(std::move(screen))
        , m_flow(std::move(flow))
        , m_dirty(std::move(dirty))
    {
    }

    // A turn at a time, each bounded by the cells it writes rather than by bytes: between turns the
    // fair lock lets a waiting UI thread in, however costly the output.
    void printed(std::string_view bytes) override
    {
        m_flow->follow_foreground();
        bool more
            = turn([&](emulator::Emulator& emulator) { return emulator.feed_part(bytes, Clock::now()); });
        while (more)
            more = turn([](emulator::Emulator& emulator) { return emulator.resume(Clock::now()); });
    }
    void ended(std::optional<int32_t> code) override
    {
        m_notes.send(note::Ended { code });
        m_dirty->store(true);
    }
    void drained() override
    {
        m_notes.send(note::Drained {});
        m_dirty->store(true);
    }
    void typed(size_t bytes) override { m_flow->written += bytes; }

private:
    using Clock = emulator::Clock;

    template <typename Step> bool turn(Step step)
    {
        bool more = false;
        {
            std::lock_guard locked(m_screen->lock);
            more = step(m_screen->emulator);
            if (m_screen->emulator.take_drawn())
                m_flow->last_drawn.store(Clock::now().time_since_epoch().count());
        }
        m_dirty->store(true); // after the lock is let go, so a tick that sees it sees the new screen
        return more;
    }

    platform::Sender<Note> m_notes;
    std::shared_ptr<Session::Screen> m_screen;
    std::shared_ptr<Session::Flow> m_flow;
    std::shared_ptr<std::atomic<bool>> m_dirty;
};

} // namespace

TermSize card_size(double card_width, double card_height, double cell_width, double cell_height)
{
    const double width = std::max(card_width - BORDER - PADDING, 0.0);
    const double height = std::max(card_height - BORDER - HEADER - PADDING, 0.0);
    const auto cells = orvilan_canvas_core::term::cells(width, height, cell_width, cell_height);
    return TermSize { .columns = uint16_t(cells.columns),
        .rows = uint16_t(cells.rows),
        .cell_width = whole_pixels(cell_width),
        .cell_height = whole_pixels(cell_height) };
}

Result<Session> Session::start(const shells::Launch& launch, const std::optional<std::filesystem::path>& cwd,
    TermSize size, uint64_t card)
{
    auto [input_sender, input_receiver] = platform::unbounded_channel<pty::Typed>();
    auto [note_sender, note_receiver] = platform::unbounded_channel<Note>();
    auto dirty = std::make_shared<std::atomic<bool>>(true);
    auto size_cell = std::make_shared<std::atomic<uint64_t>>(pack(size));
    auto flow = std::make_shared<Flow>();
    auto screen = std::make_shared<Screen>(
        size, std::make_unique<Wire>(input_sender, flow, note_sender, dirty, size_cell));
    auto ear = std::make_shared<Ear>(note_sender, screen, flow, dirty);
    auto started = pty::Pty::start(launch.program, launch.args, cwd, shells::environment(card),
        pty::Size { size.columns, size.rows }, std::move(input_receiver), std::move(ear));
    if (!started)
        return std::move(started).error();
    flow->set_master(started->master());
    return Session(std::move(input_sender), std::move(note_receiver), std::move(screen), std::move(flow),
        std::move(dirty), std::move(size_cell), size, std::move(*started));
}

Session::Session(platform::Sender<pty::Typed> input, platform::Receiver<Note> notes,
    std::shared_ptr<Screen> screen, std::shared_ptr<Flow> flow, std::shared_ptr<std::atomic<bool>> dirty,
    std::shared_ptr<std::atomic<uint64_t>> size_cell, TermSize size, pty::Pty pty)
    : m_input(std::move(input))
    , m_flow(std::move(flow))
    , m_notes(std::move(notes))
    , m_screen(std::move(screen))
    , m_dirty(std::move(dirty))
    , m_size_cell(std::move(size_cell))
    , m_size(size)
    , m_pty(std::move(pty))
    , m_started(emulator::Clock::now())
{
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// A program may throw away what it reads while it sets itself up (Codex does, reading the answers to its
// first queries), so what is typed before it is ready waits for it, in order.
void Session::type(std::string bytes)
{
    if (!m_pty || bytes.empty())
        return;
    if (!m_ready) {
        m_early += bytes;
        return;
    }
    m_flow->queued += bytes.size();
    (void)m_input.send(std::move(bytes));
}

void Session::send_early_keys(emulator::Clock::time_point now)
{
    const emulator::Clock::rep last = m_flow->last_drawn.load();
    const bool quiet = last != 0
        && now - emulator::Clock::time_point(emulator::Clock::duration(last)) >= QUIET_AFTER_START;
    if (!quiet && now - m_started < EARLY_KEYS_WAIT_MOST)
        return;
    m_ready = true;
    type(std::exchange(m_early, {}));
}

void Session::resize(TermSize size)
{
    if (size == m_size)
        return;
    m_size = size;
    m_size_cell->store(pack(size));
    with([&](grid::Grid&) { m_screen->emulator.resize(size.columns, size.rows); });
    if (m_pty)
        (void)m_pty->set_size(pty::Size { size.columns, size.rows });
    m_dirty->store(true);
}

void Session::settle(emulator::Clock::time_point now)
{
    if (with([&](grid::Grid&) { return m_screen->emulator.settle(now); }))
        m_dirty->store(true);
    if (!m_ready)
        send_early_keys(now);
}

void Session::print(std::string_view bytes)
{
    with([&](grid::Grid&) {
        // Behind output still waiting: the card's ticks go on with it a turn at a time.
        if (m_screen->emulator.feed_part(bytes, emulator::Clock::now()))
            m_screen->emulator.hand_over();
    });
    m_dirty->store(true);
}

void Session::release()
{
    m_pty.reset();
}

Session::Locked::Locked(Screen& screen)
    : m_screen(screen)
{
    m_screen.lock.lock();
}

Session::Locked::~Locked()
{
    m_screen.lock.unlock();
}

grid::Grid& Session::Locked::grid()
{
    return m_screen.emulator.grid();
}

} // namespace canvas::terminal::session
