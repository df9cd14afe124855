/*
 * Feeds recorded activity from a growing file into the panel state. The worker from `follow` reads
 * what was appended since its last round, cuts it into lines, and sends the records that
 * `parse_line` accepts as batches over a bounded queue. The receiving side hands each batch to
 * `apply`, which appends it to the projection. The worker and the panel state share nothing but
 * that queue.
 */
#include "velk/seed.hpp"

#include "platform/json/reader.hpp"
#include "platform/thread.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

namespace velk::seed {

namespace {

constexpr auto POLL = std::chrono::milliseconds(100);
// Counts batches, not records; one batch can hold many.
constexpr size_t QUEUE = 8;

// Compares the exact upper-case labels, so "user" finds nothing. The scan stops at Error, which
// must therefore stay the last class.
std::optional<state::VelkRecordClass> record_class(std::string_view label)
{
    for (uint8_t c = 0; c <= uint8_t(state::VelkRecordClass::Error); ++c)
        if (state::label(state::VelkRecordClass(c)) == label)
            return state::VelkRecordClass(c);
    return std::nullopt;
}

} // namespace

std::optional<state::VelkTrajectoryRecord> parse_line(std::string_view line)
{
    Result<platform::json::Value> value = platform::json::parse(line);
    if (!value || !value->as_object())
        return std::nullopt;
    const platform::json::Value* cursor = value->find("cursor");
    const platform::json::Value* kind = value->find("class");
    std::optional<uint64_t> number = cursor ? cursor->as_u64() : std::nullopt;
    const std::string* label = kind ? kind->as_string() : nullptr;
    std::optional<state::VelkRecordClass> klass = label ? record_class(*label) : std::nullopt;
    if (!number || !klass)
        return std::nullopt;
    state::VelkTrajectoryRecord record;
    record.cursor = *number;
    record.record_class = *klass;
    record.session_id = std::string(SESSION);
    // The line carries no time of its own, so the cursor stands in for it.
    record.source_time = *number;
    if (const platform::json::Value* source = value->find("source_kind"); source && source->as_string())
        record.source_kind = *source->as_string();
    if (const platform::json::Value* turn = value->find("turn"))
        record.turn = turn->as_u64();
    // The text is wrapped in an object because `projection::record_text` looks for a "text" member
    // in the payload.
    if (const platform::json::Value* text = value->find("text"); text && text->as_string())
        record.payload = platform::json::Object { { "text", platform::json::Value(*text->as_string()) } };
    return record;
}

Result<platform::Receiver<Batch>> follow(std::filesystem::path path)
{
    platform::Channel<Batch> channel = platform::bounded_channel<Batch>(QUEUE);
    Result<platform::NamedThread> worker = platform::NamedThread::spawn(
        "orvilan-velk-seed", [path = std::move(path), sender = std::move(channel.sender)]() mutable {
            std::streamoff read = 0;
            std::string partial;
            Batch pending;
            while (!sender.is_closed()) {
                // Opened afresh each round, so a file that does not exist yet is simply tried
                // again. Binary mode keeps the byte count in `read` equal to the file offset.
                std::ifstream file(path, std::ios::binary);
                if (file && file.seekg(read)) {
                    std::string chunk(
                        (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                    read += std::streamoff(chunk.size());
                    partial += chunk;
                    // Only finished lines are parsed; the tail waits for its newline. "a\nb"
                    // yields line "a" and leaves "b", and when "c\n" arrives the next line is
                    // "bc".
                    size_t start = 0;
                    for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
                        if (auto record = parse_line(std::string_view(partial).substr(start, end - start)))
                            pending.push_back(std::move(*record));
                    partial.erase(0, start);
                }
                // A full queue keeps the batch for the next round.
                if (!pending.empty()) {
                    // A copy is sent, so `pending` survives a refusal and goes out later together
                    // with newer records.
                    Batch sent = pending;
                    if (sender.try_send(std::move(sent)) == platform::SendStatus::Sent)
                        pending.clear();
                }
                std::this_thread::sleep_for(POLL);
            }
        });
    if (!worker)
        return std::move(worker).error();
    worker->detach();
    return std::move(channel.receiver);
}

void apply(product::VelkProductState& state, Batch batch)
{
    state.runtime_state = state::VelkRuntimeState::Ready;
    state.active_session_id = std::string(SESSION);
    // Created only when absent, so records from earlier batches stay. Even an empty batch leaves
    // the state Ready with the session active.
    if (!state.projection)
        state.projection = state::VelkProjectionSnapshot {};
    for (state::VelkTrajectoryRecord& record : batch)
        state.projection->records.push_back(std::move(record));
}

} // namespace velk::seed
