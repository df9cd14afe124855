// The threads between an App Server and its protocol session, each blocked on one thing only and joined
// by bounded queues: the owned server's output readers and drain, the WebSocket bridge, and the protocol
// reducer that parses and normalises every frame off the session's thread.
#pragma once

#include "codex/protocol/events.hpp"
#include "codex/protocol/message.hpp"
#include "codex/transport/authenticated.hpp"
#include "platform/channel.hpp"
#include "platform/json/value.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace codex::runtime {

inline constexpr size_t CHILD_OUTPUT_CAPACITY = 256;
inline constexpr size_t WIRE_CAPACITY = 256;
inline constexpr size_t REDUCED_CAPACITY = 256;
inline constexpr size_t WRITER_CAPACITY = 128;
/// Bytes of one output line that are kept; a longer line arrives in pieces.
inline constexpr size_t OUTPUT_LINE_LIMIT = 8192;

struct ChildOutputEvent {
    struct Line {
        /// Decoded (invalid sequences replaced) and trimmed.
        std::string text;
        /// Bytes read for this line, its line feed included.
        uint64_t byte_count;
    };
    struct Closed { };
    std::variant<Line, Closed> value;
};

struct WireEvent {
    struct Message {
        platform::json::Value value;
    };
    /// A line of the owned server's output; its content is withheld.
    struct ChildOutput {
        uint64_t byte_count;
    };
    struct Closed { };
    std::variant<Message, ChildOutput, Closed> value;
};

struct ReducedEvent {
    struct Response {
        protocol::RequestId id;
        std::optional<platform::json::Value> result;
        std::optional<protocol::ProtocolError> error;
    };
    struct Normalized {
        protocol::NormalizedEvent event;
    };
    struct ProtocolFailure {
        std::string text;
    };
    struct ChildOutput {
        uint64_t byte_count;
    };
    struct WriterFailed {
        std::string text;
    };
    struct TransportFailed {
        transport::WebSocketFailure failure;
    };
    struct Closed { };
    std::variant<Response, Normalized, ProtocolFailure, ChildOutput, WriterFailed, TransportFailed, Closed>
        value;
};

struct WriterCommand {
    struct Frame {
        platform::json::Value value;
    };
    struct Close { };
    std::variant<Frame, Close> value;
};

/// Reads one of the owned server's output streams into lines; "orvilan-codex-{stream}".
void spawn_child_output_reader(
    platform::UniqueFd stream, std::string_view stream_name, platform::Sender<ChildOutputEvent> sender);
/// Turns output lines into byte counts on the wire queue; "orvilan-codex-output-drain".
void spawn_child_output_drain(platform::Receiver<ChildOutputEvent> output, platform::Sender<WireEvent> wire);
/// Moves frames between the socket and the queues: "orvilan-codex-websocket-bridge" reads the socket,
/// "orvilan-codex-websocket-writer" writes it, so neither direction waits for the other.
void spawn_websocket_bridge(transport::AuthenticatedWebSocket socket,
    platform::Receiver<WriterCommand> writer, platform::Sender<WireEvent> wire,
    platform::Sender<ReducedEvent> reduced);
/// Classifies and normalises wire frames; "orvilan-codex-protocol-reducer".
void spawn_protocol_reducer(platform::Receiver<WireEvent> wire, platform::Sender<ReducedEvent> reduced);

/// One wire event as the reducer turns it into a session event.
ReducedEvent reduce(WireEvent event);

/// Splits a byte stream into the lines a reader sends. Exposed for tests.
class OutputLineSplitter {
public:
    /// Adds bytes; calls `emit(text, byte_count)` for every complete line or full piece.
    template <typename Emit> void push(std::string_view bytes, Emit&& emit)
    {
        m_buffer.append(bytes);
        drain(false, emit);
    }
    /// The stream ended: what is left becomes one last line.
    template <typename Emit> void finish(Emit&& emit) { drain(true, emit); }

private:
    template <typename Emit> void drain(bool at_end, Emit& emit)
    {
        size_t start = 0;
        while (start < m_buffer.size()) {
            std::string_view rest = std::string_view(m_buffer).substr(start);
            size_t feed = rest.substr(0, OUTPUT_LINE_LIMIT + 1).find('\n');
            size_t taken;
            if (feed != std::string_view::npos)
                taken = feed + 1;
            else if (rest.size() >= OUTPUT_LINE_LIMIT + 1)
                taken = OUTPUT_LINE_LIMIT + 1;
            else if (at_end)
                taken = rest.size();
            else
                break;
            emit(line_text(rest.substr(0, std::min(taken, OUTPUT_LINE_LIMIT))), uint64_t(taken));
            start += taken;
        }
        m_buffer.erase(0, start);
    }
    static std::string line_text(std::string_view bytes);
    std::string m_buffer;
};

} // namespace codex::runtime
