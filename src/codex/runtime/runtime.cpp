/*
 * Builds and tears down the handle through which a supervisor thread is driven. spawn_target
 * creates both queues and the shared mirror directive, gives the supervisor its ends and keeps the
 * others; commands then go in through try_send and events come out of the event queue. The mirror
 * choice does not travel in the command queue but sits in MirrorDirective, under a mutex, with a
 * revision that the session compares. stop withdraws the mirror, asks for shutdown and closes the
 * command queue without waiting for the supervisor; the destructor and move assignment both go
 * through it.
 */
#include "codex/runtime/runtime.hpp"

#include "codex/runtime/supervisor.hpp"
#include "platform/thread.hpp"
#include "wire/diagnostics.hpp"

#include <type_traits>

namespace codex::runtime {

CodexRuntimeCommand::CodexRuntimeCommand(const CodexRuntimeCommand&) = default;
CodexRuntimeCommand::CodexRuntimeCommand(CodexRuntimeCommand&&) noexcept = default;
// The temporary selects the move assignment, so this does not call itself. The copy is complete
// before the target changes, so a copy that throws leaves the target as it was.
CodexRuntimeCommand& CodexRuntimeCommand::operator=(const CodexRuntimeCommand& other)
{
    // A copy and a move: the variant's own copy assignment would compile a third set of members.
    return *this = CodexRuntimeCommand(other);
}
CodexRuntimeCommand& CodexRuntimeCommand::operator=(CodexRuntimeCommand&&) noexcept = default;
CodexRuntimeCommand::~CodexRuntimeCommand() = default;

// A vector of them must move its elements, never copy them.
static_assert(std::is_nothrow_move_constructible_v<CodexRuntimeCommand>);

CodexRuntimeEvent::CodexRuntimeEvent(uint64_t generation, Variant value)
    : generation(generation)
    , value(std::move(value))
{
}
CodexRuntimeEvent::CodexRuntimeEvent(const CodexRuntimeEvent&) = default;
CodexRuntimeEvent::CodexRuntimeEvent(CodexRuntimeEvent&&) noexcept = default;
CodexRuntimeEvent& CodexRuntimeEvent::operator=(const CodexRuntimeEvent& other)
{
    // A copy and a move: the variant's own copy assignment would compile a third set of members.
    return *this = CodexRuntimeEvent(other);
}
CodexRuntimeEvent& CodexRuntimeEvent::operator=(CodexRuntimeEvent&&) noexcept = default;
CodexRuntimeEvent::~CodexRuntimeEvent() = default;

// A vector of them must move its elements, never copy them.
static_assert(std::is_nothrow_move_constructible_v<CodexRuntimeEvent>);

// Both values are read under one lock, so a thread id is never paired with the revision of another
// setting.
std::pair<std::optional<std::string>, uint64_t> MirrorDirective::read()
{
    std::lock_guard lock(mutex);
    return { thread_id, revision };
}

// The revision rises even when the same thread is set again, and the session then starts its
// mirror afresh.
void MirrorDirective::set(std::optional<std::string> thread)
{
    std::lock_guard lock(mutex);
    thread_id = std::move(thread);
    ++revision;
}

// The result of the send is dropped, so a receiver that has gone does not stop the sender's work.
void emit(EventSender& events, CodexRuntimeEvent event)
{
    (void)events.send(std::move(event));
}

void emit_state(EventSender& events, uint64_t generation, state::RuntimeState state, std::string message,
    std::optional<std::string> detail)
{
    emit(events, { generation, CodexRuntimeEvent::State { state, std::move(message), std::move(detail) } });
}

void emit_warning(EventSender& events, uint64_t generation, std::string_view text)
{
    emit(events,
        { generation, CodexRuntimeEvent::Warning { diagnostics::sanitize_text(text, MESSAGE_LIMIT) } });
}

CodexRuntime CodexRuntime::spawn_target(settings::CodexClientSettings settings, std::string client_version,
    std::optional<server::CodexServerProfile> profile, std::shared_ptr<credentials::CredentialVault> vault)
{
    auto [commands, command_receiver] = platform::bounded_channel<CodexRuntimeCommand>(COMMAND_CAPACITY);
    auto [event_sender, events] = platform::bounded_channel<CodexRuntimeEvent>(EVENT_CAPACITY);
    auto mirror = std::make_shared<MirrorDirective>();
    // The id and the thread name are taken here because the profile is moved into the supervisor's
    // inputs below.
    std::optional<std::string> profile_id = profile ? std::optional<std::string>(profile->id) : std::nullopt;
    std::string name = profile ? "orvilan-codex-remote-" + profile->id : "orvilan-codex-local-supervisor";
    if (!vault)
        vault = std::make_shared<credentials::WindowsCredentialVault>();
    platform::ThreadGroup threads;
    auto supervisor = threads.spawn(std::move(name),
        [inputs = SupervisorInputs { std::move(settings), std::move(client_version), std::move(profile),
             std::move(command_receiver), std::move(event_sender), mirror, std::move(vault) }]() mutable {
            supervisor_loop(std::move(inputs));
        });
    // Without its thread the runtime cannot run: the queues are closed, so commands come back as
    // Disconnected and no event ever arrives.
    if (supervisor)
        supervisor->detach();
    return CodexRuntime(
        std::move(commands), std::move(events), std::move(profile_id), std::move(mirror), std::move(threads));
}

Result<CodexRuntime> CodexRuntime::spawn_remote(settings::CodexClientSettings settings,
    std::string client_version, std::shared_ptr<credentials::CredentialVault> vault)
{
    if (!settings.remote)
        return platform::Error("no remote Codex App Server profile is configured");
    // A copy, since settings is moved whole into spawn_target. It is checked before a thread
    // exists, so a refused profile starts nothing.
    server::CodexServerProfile profile = settings.remote->profile;
    if (auto valid = profile.validate(); !valid)
        return valid.error();
    return spawn_target(std::move(settings), std::move(client_version), std::move(profile), std::move(vault));
}

CodexRuntime& CodexRuntime::operator=(CodexRuntime&& other) noexcept
{
    if (this != &other) {
        // The old supervisor is told to stop while its queue is still held; once m_commands is
        // replaced, it can no longer be reached from here.
        stop();
        m_commands = std::move(other.m_commands);
        m_events = std::move(other.m_events);
        m_profile_id = std::move(other.m_profile_id);
        m_mirror = std::move(other.m_mirror);
        m_threads = std::move(other.m_threads);
    }
    return *this;
}

CodexRuntime::~CodexRuntime()
{
    stop();
}

void CodexRuntime::stop()
{
    // m_mirror doubles as the mark of a live handle: it is reset at the end, so a second call
    // returns at once.
    if (!m_mirror)
        return; // moved from
    m_mirror->set(std::nullopt);
    CodexRuntimeCommand shutdown { CodexRuntimeCommand::Shutdown {} };
    if (m_commands.try_send(std::move(shutdown)) == platform::SendStatus::Full) {
        // Waiting for room in a full queue is left to a thread with its own copy of the sender, so
        // the caller does not block.
        auto delivery = platform::NamedThread::spawn("orvilan-codex-drop-shutdown",
            [commands = m_commands]() mutable { (void)commands.send({ CodexRuntimeCommand::Shutdown {} }); });
        if (delivery)
            delivery->detach();
    }
    m_commands.close();
    m_mirror.reset();
}

// Mirror changes skip the queue, so they get through even when it is full, and of two made in
// quick succession the session may see only the later one. They need a runtime that has not been
// moved from, as m_mirror is then null.
CodexRuntime::TrySend CodexRuntime::try_send(CodexRuntimeCommand command)
{
    if (auto* start = std::get_if<CodexRuntimeCommand::StartMirror>(&command.value)) {
        m_mirror->set(start->thread_id);
        return { SendStatus::Sent, std::nullopt };
    }
    if (std::holds_alternative<CodexRuntimeCommand::StopMirror>(command.value)) {
        m_mirror->set(std::nullopt);
        return { SendStatus::Sent, std::nullopt };
    }
    switch (m_commands.try_send(std::move(command))) {
    case platform::SendStatus::Sent:
        return { SendStatus::Sent, std::nullopt };
    case platform::SendStatus::Full:
        return { SendStatus::Full, std::move(command) };
    case platform::SendStatus::Closed:
        break;
    }
    return { SendStatus::Disconnected, std::move(command) };
}

} // namespace codex::runtime
