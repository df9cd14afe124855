// Session events applied to one agent's activity model, as a busy session sends them.
#include "brain/rarar/agent.hpp"
#include "brain/rarar/random.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

namespace {

namespace transcript = live_diff::transcript;

using transcript::ActivityKind;
using transcript::SessionEvent;
using transcript::shared_text;

constexpr size_t EVENTS = 100'000;

// A seeded mix as a busy session sends it: turns opened by prompts, messages of one to three blocks with
// usage, tool calls answered by their results a little later (one in eight fails), edits and thoughts.
std::vector<SessionEvent> synthetic_session(uint64_t seed)
{
    constexpr std::array<std::pair<const char*, ActivityKind>, 6> TOOLS = { {
        { "Read", ActivityKind::Reading },
        { "Bash", ActivityKind::Running },
        { "Edit", ActivityKind::Editing },
        { "Grep", ActivityKind::Reading },
        { "WebFetch", ActivityKind::Researching },
        { "mcp__canvas__draw", ActivityKind::UsingTools },
    } };
    rarar::random::Wyrand random(seed);
    std::vector<SessionEvent> events;
    events.reserve(EVENTS);
    // Calls waiting for their results, each with the side of the session that made it.
    std::deque<std::pair<std::string, bool>> open;
    // Milliseconds. Each pass of the loop adds 0 to 3999, so stamps never run backwards, though
    // two events may share one.
    int64_t at = 1'700'000'000'000;
    uint64_t context = 20'000;
    uint64_t message = 0;
    uint64_t call = 0;
    while (events.size() < EVENTS) {
        at += int64_t(random.below_u64(4000));
        const bool subagent = random.below_u64(10) == 0;
        transcript::Stamp stamp { at, "/work/app", "main", subagent };
        const uint64_t roll = random.below_u64(100);
        // With one to three calls waiting, rolls 0 to 44 answer the oldest, 45 is a prompt, 46 to
        // 49 an edit and 50 to 99 a message. With none waiting, 0 to 44 fall through to the
        // prompt. With more than three waiting, every roll answers one, so the queue drains before
        // anything else is sent.
        if (!open.empty() && (roll < 45 || open.size() > 3)) {
            // The pair is moved into a local before the pop, since the front element is destroyed
            // by it.
            const auto [id, side] = std::move(open.front());
            open.pop_front();
            // A result belongs to the side that made its call, so this replaces the side just
            // drawn for the new event.
            stamp.sidechain = side;
            if (random.below_u64(8) == 0) {
                SessionEvent::Activity failed;
                failed.stamp = stamp;
                failed.kind = ActivityKind::Error;
                failed.tool = "Bash";
                failed.detail.tool_use_id = shared_text(id);
                events.push_back(std::move(failed));
            } else {
                events.push_back(
                    SessionEvent::Marker { stamp, { transcript::MarkerKind::ToolDone { shared_text(id) } } });
            }
            continue;
        }
        if (roll < 46) {
            events.push_back(SessionEvent::Prompt { stamp, "Please continue" });
            continue;
        }
        if (roll < 50) {
            transcript::FileEdit edit;
            edit.stamp = stamp;
            edit.path = "src/module_" + std::to_string(random.below_u64(40)) + ".cpp";
            edit.hunks.push_back(
                { 1, 1, { { transcript::LineKind::Removed, "a" }, { transcript::LineKind::Added, "b" } } });
            events.push_back(
                SessionEvent::Edit { transcript::Shared<transcript::FileEdit>::make(std::move(edit)) });
            continue;
        }
        const size_t blocks = 1 + random.below_u64(3);
        context += random.below_u64(3000);
        // The last three numbers add up to the context: 10 + 200 + (context - 210). The context
        // starts at 20,000 and only grows, so the subtraction cannot wrap.
        const transcript::TokenUsage usage { context, 50 + random.below_u64(2000), random.below_u64(500), 10,
            200, context - 210 };
        // Shared by all blocks of the message, as are its stamp and usage. Counting from 1,000,000
        // keeps the ids equally long.
        const std::string message_id = "msg_01" + std::to_string(1'000'000 + message++);
        // The second condition cuts a message short at the limit, so the session holds exactly
        // EVENTS events and stays within the reserved storage.
        for (size_t block = 0; block < blocks && events.size() < EVENTS; ++block) {
            SessionEvent::Activity activity;
            activity.stamp = stamp;
            activity.usage = usage;
            activity.model = "claude-opus-4-7";
            activity.message_id = message_id;
            // Every block but the last is a tool call. The last is one too for rolls 50 to 79;
            // from 80 it is a thought or the closing answer. A three-block message with roll 85
            // thus makes two calls and then thinks or answers.
            if (block + 1 < blocks || roll < 80) {
                const auto& [name, kind] = TOOLS[random.below_u64(TOOLS.size())];
                activity.kind = kind;
                activity.tool = name;
                // A message starts with at most three calls waiting and adds at most three, so the
                // queue never exceeds six.
                open.emplace_back("toolu_01" + std::to_string(1'000'000 + call++), subagent);
                activity.detail.tool_use_id = shared_text(open.back().first);
            } else {
                // The message counter has already moved on, so a thought in the first message
                // reads "step 1".
                activity.kind = random.below_u64(2) ? ActivityKind::Thinking : ActivityKind::Responding;
                if (activity.kind == ActivityKind::Thinking)
                    activity.detail.thought = shared_text("Considering step " + std::to_string(message));
                else
                    activity.detail.stop_reason = transcript::StopReason::EndTurn;
            }
            events.push_back(std::move(activity));
        }
    }
    return events;
}

void observe_session_events(benchmark::State& state)
{
    // Built once, outside the timed loop. The fixed seed gives both benchmarks the same events, so
    // their times can be compared.
    const std::vector<SessionEvent> events = synthetic_session(42);
    for (auto _ : state) {
        // A new brain for each iteration, so none starts with state left by the one before; making
        // and destroying it is part of the time.
        rarar::agent::AgentBrain brain;
        size_t stimuli = 0;
        for (const SessionEvent& event : events)
            stimuli += brain.observe(event).size();
        benchmark::DoNotOptimize(stimuli);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(events.size()));
}
BENCHMARK(observe_session_events)->Unit(benchmark::kMillisecond);

// Hands the whole session over in one call, where the benchmark above feeds it event by event and
// counts the stimuli that come back.
void absorb_backlog(benchmark::State& state)
{
    const std::vector<SessionEvent> events = synthetic_session(42);
    for (auto _ : state) {
        rarar::agent::AgentBrain brain;
        brain.absorb_history(events);
        benchmark::DoNotOptimize(brain.timeline.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(events.size()));
}
BENCHMARK(absorb_backlog)->Unit(benchmark::kMillisecond);

} // namespace
