// 50,000 streamed agent-message deltas from a server through the runtime's reducer and protocol session
// to the UI's event queue: the pipeline's own cost per event, and that none is lost.
#include "codex/runtime/pipeline.hpp"
#include "codex/runtime/session.hpp"
#include "platform/json/reader.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace codex::runtime;
namespace json = platform::json;

constexpr size_t DELTAS = 50000;

// For the fixed texts of this benchmark only: the result is dereferenced without a check, so the
// text must be valid JSON.
json::Value parse(std::string_view text)
{
    return *json::parse(text);
}

// Each iteration builds a whole pipeline, completes the handshake, times only the deltas and then
// takes everything down. The messages go from the wire channel through the reducer to the session,
// and from there to the event queue that this thread reads.
void StreamedDeltas(benchmark::State& state)
{
    std::vector<json::Value> deltas;
    deltas.reserve(DELTAS);
    for (size_t index = 0; index < DELTAS; ++index)
        deltas.push_back(parse(
            R"({"method":"item/agentMessage/delta","params":{"threadId":"t","turnId":"u","itemId":"i","delta":"word )"
            + std::to_string(index) + R"("}})"));
    size_t delivered = 0;
    for (auto _ : state) {
        codex::settings::CodexClientSettings settings;
        CarryOver carry;
        auto mirror = std::make_shared<MirrorDirective>();
        uint64_t attempts = 0;
        auto commands = platform::bounded_channel<CodexRuntimeCommand>(COMMAND_CAPACITY);
        auto events = platform::bounded_channel<CodexRuntimeEvent>(EVENT_CAPACITY);
        auto writer = platform::bounded_channel<WriterCommand>(WRITER_CAPACITY);
        auto [wire, wire_receiver] = platform::bounded_channel<WireEvent>(WIRE_CAPACITY);
        auto [reduced_sender, reduced] = platform::bounded_channel<ReducedEvent>(REDUCED_CAPACITY);
        spawn_protocol_reducer(std::move(wire_receiver), std::move(reduced_sender));
        // The session takes over the writer's sending end and the reduced receiving end, so both
        // go away when it returns. The lambda is mutable because it moves them on.
        std::thread session(
            [&, writer_sender = std::move(writer.sender), reduced = std::move(reduced)]() mutable {
                run_protocol_session(SessionInputs { .settings = settings,
                    .client_version = "bench",
                    .version_label = "codex-cli 0.149.1",
                    .generation = 1,
                    .commands = commands.receiver,
                    .events = events.sender,
                    .carry = carry,
                    .mirror = mirror,
                    .attempts = attempts,
                    .server_id = codex::server::CodexServerId::remote("bench"),
                    .writer = std::move(writer_sender),
                    .reduced = std::move(reduced),
                    .control = {} });
            });
        // The fake server: answers initialize and thread/start, swallows everything else.
        std::atomic<bool> controlled { false };
        std::thread server([&] {
            while (auto command = writer.receiver.recv()) {
                auto* frame = std::get_if<WriterCommand::Frame>(&command->value);
                const json::Value* method = frame ? frame->value.find("method") : nullptr;
                // Skips writer commands that are not frames, and frames without a method string.
                if (!method || !method->as_string())
                    continue;
                const json::Value* id = frame->value.find("id");
                // This reply carries a fixed id of 1, so it relies on initialize being the
                // session's first request. The thread/start reply below copies the id of its
                // request instead.
                if (*method->as_string() == "initialize")
                    wire.send({ WireEvent::Message { parse(
                        R"({"id":1,"result":{"codexHome":"/h","platformFamily":"unix","platformOs":"linux","userAgent":"bench/0.149.1"}})") } });
                // The thread is named "t" because the prepared deltas carry that threadId.
                if (*method->as_string() == "thread/start")
                    wire.send({ WireEvent::Message { json::Object { { "id", *id },
                        { "result", json::Object { { "thread", json::Object { { "id", "t" } } } } } } } });
            }
        });
        commands.sender.send({ CodexRuntimeCommand::StartThread { "/w", std::nullopt, std::nullopt } });
        // Timing must not begin before thread/start has finished, so the handshake stays out of
        // the figure.
        while (!controlled) {
            auto event = events.receiver.recv();
            if (auto* done = std::get_if<CodexRuntimeEvent::CommandFinished>(&event->value))
                controlled = done->method == "thread/start";
            if (auto* failed = std::get_if<CodexRuntimeEvent::CommandFailed>(&event->value)) {
                (void)failed; // refused before the handshake: ask again
                commands.sender.send(
                    { CodexRuntimeCommand::StartThread { "/w", std::nullopt, std::nullopt } });
            }
        }

        auto started = std::chrono::steady_clock::now();
        // Sends from its own thread so that this one can empty the event queue meanwhile; the
        // channels between are bounded. Each delta is copied, since the next iteration sends the
        // same list again.
        std::thread producer([&] {
            for (const json::Value& delta : deltas)
                wire.send({ WireEvent::Message { delta } });
        });
        size_t received = 0;
        // Other events are read but not counted. The loop ends only when exactly 50,000 ItemDelta
        // events have arrived.
        while (received < DELTAS) {
            auto event = events.receiver.recv();
            if (auto* normalized = std::get_if<CodexRuntimeEvent::Normalized>(&event->value))
                received += std::holds_alternative<codex::protocol::NormalizedEvent::ItemDelta>(
                    normalized->event.value);
        }
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(elapsed);
        delivered = received;
        producer.join();

        commands.sender.send({ CodexRuntimeCommand::Shutdown {} });
        // Keeps emptying the event queue while the session shuts down, so a full queue cannot hold
        // the session up. Closing the sender after the join is what ends this loop.
        std::thread drain([&] {
            while (events.receiver.recv()) { }
        });
        session.join();
        events.sender.close();
        drain.join();
        wire.close();
        server.join();
    }
    state.counters["delivered"] = double(delivered);
    // A rate of deltas per second, inverted into seconds per delta: 0.1 s for one run of 50,000
    // shows as 2 microseconds.
    state.counters["per_event"] = benchmark::Counter(double(DELTAS) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(StreamedDeltas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
