/*
 * Measures two string-heavy paths on their own: turning streamed JSON frames into normalised
 * events, and sanitising tool output. Each benchmark builds its input from a seeded generator
 * before its timing loop, so the cost of making the text is not counted and repeated runs see the
 * same bytes. Frames are parsed, classified and normalised one after another, each step consuming
 * the result of the one before.
 */
#include "codex/protocol/events.hpp"
#include "codex/protocol/message.hpp"
#include "wire/diagnostics.hpp"

#include "platform/json/reader.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

namespace json = platform::json;

constexpr size_t FRAMES = 100000;

// Streamed agent-message and command-output deltas as the App Server sends them; same bytes every run.
std::vector<std::string> delta_frames(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, 80);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::vector<std::string> frames;
    frames.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string delta;
        // Gives 1 to 11 words: a draw of 1 makes 1 / 8 + 1 = 1, a draw of 80 makes 11. Only
        // letters and spaces go in, so the delta needs no JSON escaping below.
        int words = length(random) / 8 + 1;
        for (int w = 0; w < words; ++w) {
            delta += w ? " " : "";
            for (int c = length(random) % 9 + 1; c > 0; --c)
                delta.push_back(char(letter(random)));
        }
        const char* method = i % 4 == 3 ? "item/commandExecution/outputDelta" : "item/agentMessage/delta";
        // Integer division groups the frames: a new item every 50 and a new turn every 500, so
        // frame 1234 belongs to turn-2 and msg_24.
        frames.push_back(std::string(R"({"method":")") + method
            + R"(","params":{"threadId":"019a6c1e-7f2b-7c30-9d41-3b5e2a1c0f77","turnId":"turn-)"
            + std::to_string(i / 500) + R"(","itemId":"msg_)" + std::to_string(i / 50) + R"(","delta":")"
            + delta + "\"}}");
    }
    return frames;
}

// Parse each text frame, classify it and normalise it: the path of every streamed delta.
void classify_and_normalize_deltas(benchmark::State& state)
{
    const auto frames = delta_frames(FRAMES, 42);
    size_t bytes = 0;
    for (const std::string& frame : frames)
        bytes += frame.size();
    for (auto _ : state) {
        size_t events = 0;
        for (const std::string& frame : frames) {
            auto value = json::parse(frame);
            auto message = codex::protocol::parse_inbound(std::move(*value));
            auto event = codex::protocol::normalize_message(std::move(*message));
            events += event.has_value();
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(classify_and_normalize_deltas)->Unit(benchmark::kMillisecond);

// Tool output with colour codes, carriage returns, the odd credential line and token.
std::string diagnostic_text(size_t bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string text;
    // The last piece may overshoot the target. The longest is a line of 13 words of 8 letters,
    // each with a space, plus the newline: 118 bytes, within the 128 spare.
    text.reserve(bytes + 128);
    while (text.size() < bytes) {
        // Of 100 equally likely draws, 3 give a credential line, 3 a token, 14 a coloured line and
        // 80 plain words.
        int kind = pick(random);
        if (kind < 3)
            text += "export API_KEY=abc123\n";
        else if (kind < 6)
            text += "using sk-proj-" + std::string(24, char(letter(random))) + " now\n";
        else if (kind < 20)
            text += "\x1b[32mok\x1b[0m step " + std::to_string(kind) + "\r\n";
        else {
            for (int w = pick(random) % 12 + 2; w > 0; --w) {
                for (int c = pick(random) % 8 + 1; c > 0; --c)
                    text.push_back(char(letter(random)));
                text.push_back(' ');
            }
            text.push_back('\n');
        }
    }
    // Cuts the overshoot, possibly in the middle of a line, so the size is exactly the one asked
    // for.
    text.resize(bytes);
    return text;
}

void sanitize_text(benchmark::State& state)
{
    const std::string text = diagnostic_text(size_t(state.range(0)), 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(codex::diagnostics::sanitize_text(text, text.size() + 1024));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(sanitize_text)->Arg(512 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMillisecond);

} // namespace
