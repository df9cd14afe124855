/*
 * Moves traffic between an App Server and its session through detached threads that hand events
 * along queues. Frames from the socket and byte counts of child output meet on the wire queue,
 * where the reducer thread takes them one at a time, runs reduce on each and puts the result on
 * the reduced queue. Writer and transport failures skip the wire queue and go to the reduced queue
 * directly. A thread ends when its source runs dry or its consumer is gone, so closing one end
 * winds down the chain.
 */
#include "codex/runtime/pipeline.hpp"

#include "platform/encoding.hpp"
#include "platform/thread.hpp"
#include "wire/diagnostics.hpp"

#include <cerrno>
#include <unistd.h>

namespace codex::runtime {

namespace {

template <typename Body> void spawn_detached(std::string name, Body body)
{
    // A thread that cannot start drops the queue ends it was given; the other side sees them closed.
    auto thread = platform::NamedThread::spawn(std::move(name), std::move(body));
    if (thread)
        thread->detach();
}

} // namespace

// Decodes before trimming, so the search for blanks runs over valid UTF-8. For two blanks, "ok", a
// carriage return and a line feed the text is "ok", while the byte count reported beside it stays
// 6. A blank line gives an empty text.
std::string OutputLineSplitter::line_text(std::string_view bytes)
{
    std::string text = platform::encoding::utf8_lossy(bytes);
    constexpr std::string_view SPACE = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(SPACE);
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(SPACE);
    return text.substr(first, last - first + 1);
}

void spawn_child_output_reader(
    platform::UniqueFd stream, std::string_view stream_name, platform::Sender<ChildOutputEvent> sender)
{
    spawn_detached("orvilan-codex-" + std::string(stream_name),
        [stream = std::move(stream), sender = std::move(sender)]() mutable {
            OutputLineSplitter splitter;
            bool consumer_gone = false;
            // Once a send finds the queue closed, later calls do nothing: push may still have
            // several lines of the same buffer to hand over before the read loop checks the flag
            // again.
            auto emit = [&](std::string text, uint64_t count) {
                if (!consumer_gone
                    && sender.send({ ChildOutputEvent::Line { std::move(text), count } })
                        == platform::SendStatus::Closed)
                    consumer_gone = true;
            };
            char buffer[OUTPUT_LINE_LIMIT];
            while (!consumer_gone) {
                ssize_t count = ::read(stream.get(), buffer, sizeof buffer);
                // A signal that interrupts the read is not the end of the stream; other errors and
                // a count of 0 both end the loop.
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    break;
                splitter.push(std::string_view(buffer, size_t(count)), emit);
            }
            if (!consumer_gone) {
                splitter.finish(emit);
                sender.send({ ChildOutputEvent::Closed {} });
            }
        });
}

void spawn_child_output_drain(platform::Receiver<ChildOutputEvent> output, platform::Sender<WireEvent> wire)
{
    spawn_detached(
        "orvilan-codex-output-drain", [output = std::move(output), wire = std::move(wire)]() mutable {
            // The text of a line stops here and only its size goes on. A Closed event is passed
            // over, since the loop ends when recv has nothing more to give.
            while (auto event = output.recv()) {
                if (auto* line = std::get_if<ChildOutputEvent::Line>(&event->value)) {
                    if (wire.send({ WireEvent::ChildOutput { line->byte_count } })
                        == platform::SendStatus::Closed)
                        return;
                }
            }
        });
}

void spawn_websocket_bridge(transport::AuthenticatedWebSocket socket,
    platform::Receiver<WriterCommand> writer, platform::Sender<WireEvent> wire,
    platform::Sender<ReducedEvent> reduced)
{
    // The inbound end is taken out first, because the next statement moves the socket into the
    // writer thread.
    platform::Receiver<transport::WebSocketInbound> inbound = std::move(socket.inbound);
    spawn_detached("orvilan-codex-websocket-writer",
        [socket = std::move(socket), writer = std::move(writer), reduced]() mutable {
            while (true) {
                auto command = writer.recv();
                // A closed command queue and a Close command both leave frame null, so either one
                // closes the socket.
                auto* frame = command ? std::get_if<WriterCommand::Frame>(&command->value) : nullptr;
                if (!frame) {
                    (void)socket.try_close();
                    return;
                }
                auto sent = socket.send_timeout(
                    { transport::WebSocketOutbound::Message { std::move(frame->value) } },
                    std::chrono::seconds(1));
                if (!sent) {
                    reduced.send({ ReducedEvent::WriterFailed {
                        "App Server WebSocket writer queue is unavailable" } });
                    return;
                }
            }
        });
    spawn_detached("orvilan-codex-websocket-bridge",
        [inbound = std::move(inbound), wire = std::move(wire), reduced = std::move(reduced)]() mutable {
            while (true) {
                auto item = inbound.recv();
                if (!item) {
                    wire.send({ WireEvent::Closed {} });
                    return;
                }
                if (auto* message = std::get_if<transport::WebSocketInbound::Message>(&item->value)) {
                    if (wire.send({ WireEvent::Message { std::move(message->value) } })
                        == platform::SendStatus::Closed)
                        return;
                } else if (auto* failed = std::get_if<transport::WebSocketInbound::Failed>(&item->value)) {
                    // The failure is sent before Closed, so the session learns the cause before
                    // the close. It bypasses the wire queue and can overtake frames still waiting
                    // there.
                    reduced.send({ ReducedEvent::TransportFailed { std::move(failed->failure) } });
                    wire.send({ WireEvent::Closed {} });
                    return;
                } else {
                    wire.send({ WireEvent::Closed {} });
                    return;
                }
            }
        });
}

// Gives one result per wire event and keeps no state between calls. By the time std::get runs, the
// other two alternatives have returned.
ReducedEvent reduce(WireEvent event)
{
    if (auto* count = std::get_if<WireEvent::ChildOutput>(&event.value))
        return { ReducedEvent::ChildOutput { count->byte_count } };
    if (std::holds_alternative<WireEvent::Closed>(event.value))
        return { ReducedEvent::Closed {} };
    auto inbound = protocol::parse_inbound(std::move(std::get<WireEvent::Message>(event.value).value));
    if (!inbound)
        return { ReducedEvent::ProtocolFailure { inbound.error().text() } };
    if (auto* response = std::get_if<protocol::InboundMessage::Response>(&inbound->value))
        return { ReducedEvent::Response {
            std::move(response->id), std::move(response->result), std::move(response->error) } };
    // Read before normalize_message takes the message over, since the failure text below needs the
    // name. The Response branch only lets the visitor compile; responses have already returned.
    std::string method = std::visit(
        [](const auto& message) -> std::string {
            using T = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<T, protocol::InboundMessage::Response>)
                return {};
            else
                return diagnostics::sanitize_method(message.method);
        },
        inbound->value);
    auto normalized = protocol::normalize_message(std::move(*inbound));
    if (!normalized)
        return { ReducedEvent::ProtocolFailure { "malformed known protocol message method=" + method } };
    return { ReducedEvent::Normalized { std::move(*normalized) } };
}

void spawn_protocol_reducer(platform::Receiver<WireEvent> wire, platform::Sender<ReducedEvent> reduced)
{
    spawn_detached(
        "orvilan-codex-protocol-reducer", [wire = std::move(wire), reduced = std::move(reduced)]() mutable {
            while (true) {
                auto event = wire.recv();
                // A finished wire queue is reported as Closed even if no Closed event came through
                // it, so the session is not left waiting.
                if (!event) {
                    reduced.send({ ReducedEvent::Closed {} });
                    return;
                }
                if (reduced.send(reduce(std::move(*event))) == platform::SendStatus::Closed)
                    return;
            }
        });
}

} // namespace codex::runtime
