/*
 * Runs a protocol session on its own thread while the test plays everyone around it. Commands go
 * in through one channel and replies or server frames through another; the frames the session
 * writes and the events it reports come out through two more. A test normally starts with
 * handshake(), then sends commands, answers the frames they cause and reads events, which collect
 * in `seen`. The channels are bounded, so waiting for the session's end includes emptying them.
 */
#include "codex/tests/runtime/session_harness.hpp"

namespace codex::test {

namespace json = platform::json;
using namespace runtime;

SessionHarness::SessionHarness(SessionControl control, bool start_now)
    : m_commands(platform::bounded_channel<CodexRuntimeCommand>(COMMAND_CAPACITY))
    , m_events(platform::bounded_channel<CodexRuntimeEvent>(EVENT_CAPACITY))
    , m_writer(platform::bounded_channel<WriterCommand>(WRITER_CAPACITY))
    , m_reduced(platform::bounded_channel<ReducedEvent>(REDUCED_CAPACITY))
    , m_control(std::move(control))
{
    // With start_now false the session's inputs can still be prepared before start() is called.
    if (start_now)
        start();
}

void SessionHarness::start()
{
    // May be called once, since the writer's sender, the reduced receiver and the control are
    // moved into the session. Initializers run in order, so server_id asks m_control before the
    // move. The clock stands still except for what is added to m_advance_ms, which keeps timeouts
    // under the test's command. The task uses `this`, so the harness must outlive it.
    m_outcome = std::async(std::launch::async, [this] {
        return run_protocol_session(SessionInputs { .settings = settings,
            .client_version = "orvilan-desktop/0.1.0",
            .version_label = "codex-cli 0.149.1",
            .generation = 7,
            .commands = m_commands.receiver,
            .events = m_events.sender,
            .carry = carry,
            .mirror = mirror,
            .attempts = attempts,
            .server_id
            = m_control.is_remote() ? server::CodexServerId::remote("lab") : server::CodexServerId::local(),
            .writer = std::move(m_writer.sender),
            .reduced = std::move(m_reduced.receiver),
            .control = std::move(m_control),
            .clock = [this] { return m_clock_start + std::chrono::milliseconds(m_advance_ms.load()); } });
    });
}

SessionHarness::~SessionHarness()
{
    // The future is not valid if the session was never started or outcome() has taken its result;
    // nothing is left to stop then.
    if (m_outcome.valid() && m_outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Closing the commands tells the session to end. Both outputs are drained meanwhile,
        // because a session blocked on a full channel would never get to see it.
        m_commands.sender.close();
        while (m_outcome.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            while (m_events.receiver.try_recv()) { }
            while (m_writer.receiver.try_recv()) { }
        }
    }
}

json::Value SessionHarness::frame(std::chrono::milliseconds timeout)
{
    auto next = m_writer.receiver.recv_timeout(timeout);
    if (!next) {
        ADD_FAILURE() << "the session wrote no frame";
        return {};
    }
    // A writer command other than a frame gives an empty value without a failure.
    if (auto* frame = std::get_if<WriterCommand::Frame>(&next->value))
        return frame->value;
    return {};
}

json::Value SessionHarness::frame_with_method(std::string_view method, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Frames with another method, or with none, are dropped here and cannot be read by a later
        // call. The deadline covers the whole search.
        auto next = m_writer.receiver.recv_deadline(deadline);
        if (!next)
            break;
        auto* frame = std::get_if<WriterCommand::Frame>(&next->value);
        const json::Value* name = frame ? frame->value.find("method") : nullptr;
        if (name && name->as_string() && *name->as_string() == method)
            return frame->value;
    }
    ADD_FAILURE() << "the session wrote no " << method;
    return {};
}

bool SessionHarness::quiet(std::chrono::milliseconds timeout)
{
    // Takes the command it finds off the channel. Anything but a frame also gives false, though
    // without a recorded failure.
    auto next = m_writer.receiver.recv_timeout(timeout);
    if (next)
        if (auto* frame = std::get_if<WriterCommand::Frame>(&next->value))
            ADD_FAILURE() << "unexpected frame " << compact(frame->value);
    return !next;
}

void SessionHarness::reply(int64_t id, json::Value result)
{
    // Goes straight to the session as a reduced response, so the id must be that of a request the
    // session has sent.
    m_reduced.sender.send(
        { ReducedEvent::Response { protocol::RequestId::integer(id), std::move(result), std::nullopt } });
}

void SessionHarness::reply_error(int64_t id, int64_t code, std::string message)
{
    m_reduced.sender.send({ ReducedEvent::Response { protocol::RequestId::integer(id), std::nullopt,
        protocol::ProtocolError { code, std::move(message), std::nullopt } } });
}

void SessionHarness::push(std::string_view frame_json)
{
    // Passes through reduce(), so the text is classified as a real frame would be and a malformed
    // one arrives as a protocol failure.
    m_reduced.sender.send(reduce({ WireEvent::Message { json_value(frame_json) } }));
}

void SessionHarness::push(ReducedEvent event)
{
    m_reduced.sender.send(std::move(event));
}

CodexRuntimeEvent SessionHarness::event(std::chrono::milliseconds timeout)
{
    auto next = m_events.receiver.recv_timeout(timeout);
    if (!next) {
        ADD_FAILURE() << "no event";
        // A placeholder that lets the test go on to its next check; it is not added to `seen`.
        return { 0, CodexRuntimeEvent::Warning { "(none)" } };
    }
    seen.push_back(*next);
    return *next;
}

std::vector<std::string> SessionHarness::warnings()
{
    // Takes the waiting events without blocking, so a later event() will not return them. The
    // texts cover the whole run, including warnings given by earlier calls.
    while (auto next = m_events.receiver.try_recv())
        seen.push_back(*next);
    std::vector<std::string> texts;
    for (const auto& event : seen)
        if (auto* warning = std::get_if<CodexRuntimeEvent::Warning>(&event.value))
            texts.push_back(warning->message);
    return texts;
}

void SessionHarness::handshake(std::string user_agent)
{
    json::Value initialize = frame();
    EXPECT_EQ(*initialize.find("method")->as_string(), "initialize");
    // The id is fixed because initialize is the session's first request. This has to come before
    // other exchanges.
    reply(1,
        json::Object { { "codexHome", "/home/test/.codex" }, { "platformFamily", "unix" },
            { "platformOs", "linux" }, { "userAgent", std::move(user_agent) } });
    // Compared as a whole, so an added id or params would fail here.
    EXPECT_EQ(compact(frame()), R"({"method":"initialized"})");
}

void SessionHarness::control(const std::string& thread)
{
    send({ CodexRuntimeCommand::StartThread { "/work", std::nullopt, std::nullopt } });
    json::Value start = frame_with_method("thread/start");
    // The id is read from the request, since earlier commands may have moved the numbering on.
    reply(*start.find("id")->as_i64(), json::Object { { "thread", json::Object { { "id", thread } } } });
    // Waits until the session has reported the command as finished, so the thread is under control
    // when this returns.
    event_of<CodexRuntimeEvent::CommandFinished>();
}

void SessionHarness::send(CodexRuntimeCommand command)
{
    m_commands.sender.send(std::move(command));
}

std::optional<SessionOutcome> SessionHarness::outcome(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_outcome.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        // Emptied on each round so that a full event channel cannot keep the session from ending;
        // the events stay available in `seen`.
        while (auto next = m_events.receiver.try_recv())
            seen.push_back(*next);
        // The future stays valid on a timeout, so the destructor can still stop the session.
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
    }
    // Picks up events sent between the last round and the end.
    while (auto next = m_events.receiver.try_recv())
        seen.push_back(*next);
    // get() uses up the future, so a result can be fetched once.
    return m_outcome.get();
}

} // namespace codex::test
