/*
 * Runs a TaskControl over in-memory runtimes, so that a test can feed it events and read the
 * commands it sent. The factories make FakePorts that the rig keeps and give control a
 * BorrowedPort forwarding to one. Construction initialises control, reports the runtimes as Ready
 * and then clears the recorded commands, so a test begins with an empty `sent`. After that,
 * deliver_all queues events on a port and makes control consume them at once, while control_task
 * and join_room write the view and room state directly.
 */
#include "codex/tests/control/control_support.hpp"

#include "collaboration/runtime.hpp"

#include <chrono>

namespace codex::test {

using runtime::CodexRuntimeCommand;
using runtime::CodexRuntimeEvent;

control::RuntimePort::Queued FakePort::send(CodexRuntimeCommand command)
{
    // Evaluated before the command is moved from. A refused command is not recorded, so `sent`
    // holds what got through and nothing else.
    const bool directive = std::holds_alternative<CodexRuntimeCommand::StartMirror>(command.value)
        || std::holds_alternative<CodexRuntimeCommand::StopMirror>(command.value);
    if (full && !directive)
        return Queued::Full;
    sent.push_back(std::move(command));
    return Queued::Sent;
}

void FakePort::drain(std::vector<CodexRuntimeEvent>& into)
{
    // Appends to `into` in arrival order and leaves the queue empty, so a second drain without new
    // events adds nothing.
    while (!queued.empty()) {
        into.push_back(std::move(queued.front()));
        queued.pop_front();
    }
}

namespace {

// What control owns: a view of a port the rig keeps.
struct BorrowedPort final : control::RuntimePort {
    // Keeps a reference, so the FakePort must outlive this object. It does in the rig: `ports` is
    // declared before `control`, and members are destroyed in reverse order.
    explicit BorrowedPort(FakePort& port)
        : port(port)
    {
    }
    Queued send(CodexRuntimeCommand command) override { return port.send(std::move(command)); }
    void drain(std::vector<CodexRuntimeEvent>& into) override { port.drain(into); }
    FakePort& port;
};

} // namespace

std::vector<std::string> command_names(const std::vector<CodexRuntimeCommand>& commands)
{
    std::vector<std::string> names;
    for (const CodexRuntimeCommand& command : commands)
        names.emplace_back(command.variant_name());
    return names;
}

ControlRig::ControlRig(bool with_remote, settings::CodexClientSettings base)
{
    // Fills in a profile only where the test brought none, so a test can pass its own remote
    // settings.
    if (with_remote && !base.remote)
        base.remote = settings::RemoteCodexServerSettings {
            { "team", "Team", "wss://codex.example.test/codex", "team-token", "/srv/work" }, {}
        };
    control::RuntimeFactory factory {
        .local =
            [this](settings::CodexClientSettings) {
                // Points at the newest local runtime, so a test recognises a replacement by the
                // changed pointer. The ports sit behind unique_ptr, so earlier pointers stay valid
                // when the vector grows.
                local = ports.emplace_back(std::make_unique<FakePort>()).get();
                return std::unique_ptr<control::RuntimePort>(std::make_unique<BorrowedPort>(*local));
            },
        .remote = [this](settings::CodexClientSettings) -> Result<std::unique_ptr<control::RuntimePort>> {
            remote = ports.emplace_back(std::make_unique<FakePort>()).get();
            return std::unique_ptr<control::RuntimePort>(std::make_unique<BorrowedPort>(*remote));
        },
    };
    // The clock is read through the rig, so a test moves time by changing `now_ms`. The callbacks
    // capture `this`, which is why the rig has to stay at its address.
    control = std::make_unique<control::TaskControl>(
        std::move(base), std::nullopt, std::move(factory), host, [this] { return now_ms; });
    control->set_room(&room, [this](collaboration::runtime::CollaborationCommand command) {
        if (!room_accepts)
            return false;
        room_commands.push_back(std::move(command));
        return true;
    });
    // Must come before the deliveries below, which write to the port that `local` points to.
    control->initialize(1000);
    deliver(CodexRuntimeEvent::State { state::RuntimeState::Ready, "Ready", "codex-cli 0.149.1" });
    if (remote)
        deliver(CodexRuntimeEvent::State { state::RuntimeState::Ready, "Ready", std::nullopt }, true);
    local->sent.clear();
    if (remote)
        remote->sent.clear();
}

void ControlRig::deliver_all(std::vector<CodexRuntimeEvent> events, bool to_remote)
{
    // The remote port exists only after its factory ran; delivering to it earlier would
    // dereference null.
    FakePort* port = to_remote ? remote : local;
    for (CodexRuntimeEvent& event : events)
        port->queued.push_back(std::move(event));
    control->consume_events();
}

void ControlRig::control_task(const std::string& thread_id)
{
    state::CodexViewState& view = *control->servers();
    view.thread_mut(thread_id);
    view.attach(thread_id);
    view.select_thread(thread_id);
}

void ControlRig::join_room(const std::vector<control::LeaseKey>& held)
{
    room.phase = collaboration::runtime::CollaborationPhase::Live;
    room.room_id = "room-1";
    room.own_peer_id = "me";
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Lease expiry is set from the real wall clock, 600,000 ms or ten minutes ahead, and is
    // independent of the rig's own `now_ms`, which starts at 1,000,000.
    uint64_t later = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + 600'000;
    for (const control::LeaseKey& key : held)
        room.leases[key] = collaboration::protocol::LeaseState::held("me", "Me", later);
}

} // namespace codex::test
