/*
 * Runs the scanner on a background thread and hands each changed index to the owner of
 * MemoryWorker. Commands travel in through one channel and indexes come out through another, so
 * the two threads share no scanner state. The loop starts idle, scans once it is activated and
 * then repeats at the rescan interval until it is told to pause or stop.
 */
#include "memory_view/scan.hpp"

#include "platform/thread.hpp"

namespace memory_view::scan {

namespace {

constexpr std::chrono::seconds RESCAN { 3 };
// An idle worker wakes hourly only to wait again: it never scans unless someone looks.
constexpr std::chrono::seconds IDLE_WAIT { 3600 };

} // namespace

Result<MemoryWorker> MemoryWorker::spawn()
{
    auto [command_sender, command_receiver] = platform::unbounded_channel<MemoryCommand>();
    auto [index_sender, index_receiver] = platform::unbounded_channel<SharedIndex>();
    platform::NamedThread thread = ORVILAN_TRY(platform::NamedThread::spawn("orvilan-memory-index",
        [commands = std::move(command_receiver), indexes = std::move(index_sender)]() mutable {
            run(std::move(commands), std::move(indexes));
        }));
    // Nobody joins the thread; it ends by itself on Stop or when a channel closes.
    thread.detach();
    return MemoryWorker(std::move(command_sender), std::move(index_receiver));
}

MemoryWorker::MemoryWorker(platform::Sender<MemoryCommand> commands, platform::Receiver<SharedIndex> indexes)
    : m_commands(std::move(commands))
    , m_indexes(std::move(indexes))
{
}

MemoryWorker::~MemoryWorker()
{
    // Returns without waiting: a scan in progress finishes before the loop sees this command.
    m_commands.send(MemoryCommand { MemoryCommand::Stop {} });
}

void MemoryWorker::send(MemoryCommand command)
{
    m_commands.send(std::move(command));
}

std::optional<SharedIndex> MemoryWorker::try_recv()
{
    // Takes at most one index per call; several can be queued, one for each change.
    return m_indexes.try_recv().take();
}

void run(platform::Receiver<MemoryCommand> commands, platform::Sender<SharedIndex> indexes)
{
    const std::optional<Homes> homes = Homes::from_env();
    if (!homes)
        return;
    // The homes are read once, so later changes to the environment have no effect on this worker.
    run_loop(*homes, commands, indexes, RESCAN);
}

void run_loop(const Homes& homes, platform::Receiver<MemoryCommand>& commands,
    platform::Sender<SharedIndex>& indexes, std::chrono::milliseconds rescan)
{
    // Lives as long as the loop, since its cache is what makes repeated scans cheap.
    Scanner scanner;
    std::vector<std::filesystem::path> projects;
    SharedIndex last;
    bool active = false;
    while (true) {
        platform::Received<MemoryCommand> command
            = active ? commands.recv_timeout(rescan) : commands.recv_timeout(IDLE_WAIT);
        if (command.is_closed())
            return;
        if (command) {
            if (std::holds_alternative<MemoryCommand::Stop>(command->value))
                return;
            if (const auto* change = std::get_if<MemoryCommand::Active>(&command->value)) {
                if (!change->active) {
                    active = false;
                    continue;
                }
            } else {
                // Stored even while idle, so a later activation scans the current projects at
                // once.
                projects = std::move(std::get<MemoryCommand::Projects>(command->value).roots);
                if (!active)
                    continue;
            }
        } else if (!active) {
            continue;
        }
        auto index = std::make_shared<const MemoryIndex>(scanner.scan(homes, projects));
        // Compared by content, not by pointer. The first index is sent even when it is empty,
        // because `last` is still null.
        if (!last || *last != *index) {
            if (indexes.send(index) == platform::SendStatus::Closed)
                return;
            last = std::move(index);
        }
        // Reached while idle only through an activating command; from here on the short wait
        // applies.
        active = true;
    }
}

} // namespace memory_view::scan
