/*
 * Runs human collaboration on one background thread that the UI reaches through a pair of bounded
 * channels. spawn creates the channels and the thread; the handle then queues commands and picks
 * up events without blocking. The supervisor loop checks each Host or Join command before it gives
 * its thread to run_host or run_client. These borrow the same channel ends, so the loop itself
 * takes no further command until the room function returns.
 */
#include "collaboration/runtime.hpp"

#include "platform/crypto.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace collaboration::runtime {

using Command = CollaborationCommand;
using Event = CollaborationEvent;

CollaborationEvent::CollaborationEvent(const CollaborationEvent&) = default;
CollaborationEvent::CollaborationEvent(CollaborationEvent&&) noexcept = default;
// The copy is complete before this event changes, so a copy that throws leaves the old value in
// place, and assigning an event to itself works.
CollaborationEvent& CollaborationEvent::operator=(const CollaborationEvent& other)
{
    // A copy and a move: the variant's own copy assignment would compile a third set of members.
    return *this = CollaborationEvent(other);
}
CollaborationEvent& CollaborationEvent::operator=(CollaborationEvent&&) noexcept = default;
CollaborationEvent::~CollaborationEvent() = default;

// A vector of them must move its elements, never copy them.
static_assert(std::is_nothrow_move_constructible_v<CollaborationEvent>);

CollaborationRuntime::CollaborationRuntime(platform::Sender<CollaborationCommand> commands,
    platform::Receiver<CollaborationEvent> events, platform::NamedThread thread)
    : m_commands(std::move(commands))
    , m_events(std::move(events))
    , m_thread(std::move(thread))
{
}

CollaborationRuntime CollaborationRuntime::spawn()
{
    auto [command_sender, command_receiver]
        = platform::bounded_channel<CollaborationCommand>(COMMAND_CAPACITY);
    auto [event_sender, event_receiver] = platform::bounded_channel<CollaborationEvent>(EVENT_CAPACITY);
    auto thread = platform::NamedThread::spawn("orvilan-collaboration-supervisor",
        [commands = std::move(command_receiver), events = std::move(event_sender)]() mutable {
            collaboration_supervisor(std::move(commands), std::move(events));
        });
    if (!thread) {
        std::fputs("collaboration supervisor should start\n", stderr);
        std::abort();
    }
    return CollaborationRuntime(std::move(command_sender), std::move(event_receiver), std::move(*thread));
}

// try_send cannot block on a full queue; if Shutdown does not fit, destroying m_commands after
// this body closes the channel instead. Joining could hang, because the supervisor may be waiting
// in emit for room in an event queue that this thread has stopped draining. A moved-from optional
// still holds its moved-from thread, hence the joinable test.
CollaborationRuntime::~CollaborationRuntime()
{
    (void)m_commands.try_send(Command { Command::Shutdown {} });
    // The supervisor ends by itself once it sees Shutdown or the closed channel; nobody waits for it.
    if (m_thread && m_thread->joinable())
        m_thread->detach();
}

// Only the status comes back, not the refused command, so a caller that wants to try again must
// keep a copy.
bool CollaborationRuntime::try_send(CollaborationCommand command)
{
    return m_commands.try_send(std::move(command)) == platform::SendStatus::Sent;
}

// Every outcome without an event becomes nullopt, so the result alone does not say why there was
// none.
std::optional<CollaborationEvent> CollaborationRuntime::try_receive()
{
    auto received = m_events.try_recv();
    if (!received)
        return std::nullopt;
    return received.take();
}

void emit(EventSender& events, CollaborationEvent event)
{
    (void)events.send(std::move(event));
}

// Saturates instead of wrapping. For 1.234567 s the whole second gives 1000 and the remaining
// 234567000 ns give 234, so the result is 1234.
uint64_t unix_time_ms()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    uint64_t whole = uint64_t(seconds.count());
    if (whole > std::numeric_limits<uint64_t>::max() / 1000)
        return std::numeric_limits<uint64_t>::max();
    uint64_t millis = whole * 1000;
    uint64_t part = uint64_t(nanoseconds.count()) / 1'000'000;
    return millis > std::numeric_limits<uint64_t>::max() - part ? std::numeric_limits<uint64_t>::max()
                                                                : millis + part;
}

Result<std::string> short_random_id(size_t byte_count)
{
    // A request for 257 bytes or more fails with the same sentence as a failed generator, so
    // callers have one error to handle.
    if (byte_count > 256)
        return Error("secure room identity generation failed");
    auto token = platform::crypto::random_token(byte_count);
    if (!token)
        return Error("secure room identity generation failed");
    return std::move(*token);
}

// Refused commands produce an Error event and the loop goes on, so the user can try again with
// other input. The thread ends on Shutdown or when recv reports that the channel is closed.
void collaboration_supervisor(CommandReceiver commands, EventSender events)
{
    emit(events, Event { Event::Status { "Human collaboration is idle", CollaborationPhase::Idle } });
    while (true) {
        auto received = commands.recv();
        if (!received)
            return;
        Command command = std::move(*received.take());
        if (auto* host = std::get_if<Command::Host>(&command.value)) {
            // run_host relies on the handle and endpoint being checked already. The refusal is
            // marked not retryable because the same input would fail again.
            if (auto valid = protocol::validate_handle(host->handle); !valid) {
                emit(events, Event { Event::Error { valid.error().text(), false } });
                continue;
            }
            if (auto valid = codex::server::validate_remote_wss_url(host->public_wss_endpoint); !valid) {
                emit(events, Event { Event::Error { valid.error().text(), false } });
                continue;
            }
            run_host(std::move(host->handle), std::move(host->public_wss_endpoint), commands, events);
        } else if (auto* join = std::get_if<Command::Join>(&command.value)) {
            if (auto valid = protocol::validate_handle(join->handle); !valid) {
                emit(events, Event { Event::Error { valid.error().text(), false } });
                continue;
            }
            if (auto valid = codex::server::validate_remote_wss_url(join->invite.public_wss_endpoint);
                !valid) {
                emit(events, Event { Event::Error { valid.error().text(), false } });
                continue;
            }
            if (join->invite.room_id.empty() || join->invite.token.empty()) {
                emit(events, Event { Event::Error { "collaboration invitation is incomplete", false } });
                continue;
            }
            run_client(std::move(join->handle), std::move(join->invite), commands, events);
        } else if (std::holds_alternative<Command::Shutdown>(command.value)) {
            return;
        } else {
            // SendText, Typing, AcquireLease, ReleaseLease, Leave and EndRoom arrive here when no
            // room is running. They are dropped, not kept for a later room.
            emit(events,
                Event {
                    Event::Error { "Start or join a collaboration room before using room controls", true } });
        }
    }
}

} // namespace collaboration::runtime
