// Real Claude Code transcripts and Codex rollouts replayed through the activity model, with what it makes
// of them pinned.
#include "brain/rarar/agent.hpp"
#include "brain/rarar/hud.hpp"
#include "brain/rarar/window.hpp"

#include "agents/live_diff/tailer.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace rarar::agent {
namespace {

namespace fs = std::filesystem;

// Root of both log sets: claude_events looks under claude-code in it, codex_events under codex.
// SetUp names the same folder in its own string, so the two change together.
const fs::path LOGS = platform::testing::shared_dir() / "fixtures/agent-logs";

// Reads a transcript through the live diff window's own tailer, so the brain is fed the very
// events that window works from. The edit counts compared further down rest on that.
std::vector<SessionEvent> claude_events(const std::string& name)
{
    live_diff::tailer::TrackedSession session(LOGS / "claude-code" / name);
    return session.read_all().events;
}

// Turns a rollout into events in two steps: the tail gives raw records, then brain_events makes
// any number of events from each, none included. File order is kept throughout.
std::vector<SessionEvent> codex_events(const std::string& name)
{
    plan_view::codex::RolloutTail tail(LOGS / "codex" / name);
    // One place serves the whole rollout and goes along with each record in turn. Made inside the
    // loop, it would start afresh for each record and carry nothing from one to the next.
    plan_view::codex::CodexPlace place;
    std::vector<SessionEvent> events;
    // The loop reads a data member of read_new's result, which keeps a returned temporary alive
    // until the loop ends. Going through an accessor that returns a reference would not give that
    // guarantee before C++23.
    for (const plan_view::codex::CodexRecord& record : plan_view::codex::read_new(tail).records) {
        std::vector<SessionEvent> more = plan_view::codex::brain_events(record, place);
        // The events are moved, not copied, since more is dropped at the end of the round.
        std::move(more.begin(), more.end(), std::back_inserter(events));
    }
    return events;
}

// Two places keep the pinned moods short and let tiny float differences round away: 0.9912 and
// 0.9889 both give 0.99. std::to_string would show six places.
std::string two_decimals(float value)
{
    // A mood such as -0.34 needs six bytes with its end mark. snprintf never writes past the size
    // it is given, so a longer number would be cut short.
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", double(value));
    return text;
}

/// Every event live, 100 ms of frames after each: what the model holds at the end.
std::string replay(const std::vector<SessionEvent>& events)
{
    // A fresh brain for each call, so no summary depends on which log was replayed before it.
    AgentBrain brain;
    size_t stimuli = 0;
    // The event goes in before its 100 ms pass, so its own effect is part of that tick. Ticked
    // time follows the number of events and not the gaps in the log: 50 events make 5 s. Stimuli
    // from both calls are added up, because a tick can return some too.
    for (const SessionEvent& event : events) {
        stimuli += brain.observe(event).size();
        stimuli += brain.tick(std::chrono::milliseconds(100)).size();
    }
    const stats::SessionStats& s = brain.stats;
    const insights::Insights& i = brain.insights;
    // Indexed by the number of turn_state, so the names must stay in the order of that enum's
    // values. A state numbered 4 or more would read past the end.
    const char* turns[] = { "none", "working", "done", "interrupted" };
    // The whole summary is compared as one string, so a changed word or separator here breaks all
    // the pins at once. A missing context or model prints as "-", which keeps an unknown context
    // apart from one of 0 tokens.
    return "prompts " + std::to_string(s.prompts) + ", responses " + std::to_string(s.responses) + ", tools "
        + std::to_string(s.tool_calls) + ", edits " + std::to_string(s.edits) + ", errors "
        + std::to_string(s.errors) + ", subagent " + std::to_string(s.subagent_records) + ", compactions "
        + std::to_string(s.compactions) + ", output " + std::to_string(s.output_tokens) + " | turn "
        + turns[size_t(i.turn_state)] + ", file edits " + std::to_string(i.total_edits) + " +"
        + std::to_string(i.total_added) + " -" + std::to_string(i.total_removed) + ", interrupts "
        + std::to_string(i.interrupts) + " | timeline " + std::to_string(brain.timeline.size()) + ", context "
        + (brain.context_tokens ? std::to_string(*brain.context_tokens) : "-") + ", model "
        + brain.model.value_or("-") + ", doing " + std::string(hud::state_label(brain.current.code))
        + " | stimuli " + std::to_string(stimuli) + ", mood " + two_decimals(brain.mood.valence) + "/"
        + two_decimals(brain.mood.arousal);
}

class Replay : public ::testing::Test {
protected:
    void SetUp() override { ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs"); }
};

TEST_F(Replay, ClaudeCodeTranscripts)
{
    // Neighbouring literals join with nothing between them, so the space before each closing quote
    // is part of the pinned text. In each row the edits before the first bar equal the file edits
    // after it, while tools may be far higher: 25 tools with 0 edits in the fourth.
    const std::pair<std::string, std::string> pinned[] = {
        { "cb2e607c-c758-415a-8b45-c49e4631906a.jsonl",
            "prompts 5, responses 80, tools 76, edits 21, errors 7, subagent 0, compactions 0, output 23714 "
            "| turn done, file edits 21 +136 -61, interrupts 1 | timeline 100, context 68182, model "
            "claude-sonnet-4-5-20250929, doing RESPONDING | stimuli 576, mood 0.25/0.99" },
        { "f852ad25-1024-47da-964e-5eaae5bd6e6a.jsonl",
            "prompts 4, responses 37, tools 35, edits 14, errors 4, subagent 0, compactions 0, output 1049 | "
            "turn working, file edits 14 +415 -93, interrupts 2 | timeline 63, context 54923, model "
            "claude-sonnet-4-20250514, doing RESPONDING | stimuli 220, mood 0.01/0.99" },
        { "fe869ecb-c176-478f-9734-7e4b8ef12cff.jsonl",
            "prompts 2, responses 34, tools 32, edits 11, errors 6, subagent 0, compactions 0, output 465 | "
            "turn working, file edits 11 +57 -19, interrupts 0 | timeline 65, context 60560, model "
            "claude-sonnet-4-20250514, doing RESPONDING | stimuli 196, mood -0.34/0.99" },
        { "29ccd257-68b1-427f-ae5f-6524b7cb6f20.jsonl",
            "prompts 1, responses 12, tools 25, edits 0, errors 0, subagent 34, compactions 0, output 20 | "
            "turn working, file edits 0 +0 -0, interrupts 0 | timeline 36, context 23954, model "
            "claude-opus-4-5-20251101, doing RESPONDING | stimuli 138, mood 0.43/0.99" },
        { "ef958aa1-0e93-49f0-bb71-150f63befcd1.jsonl",
            "prompts 2, responses 38, tools 64, edits 0, errors 0, subagent 35, compactions 0, output 27528 "
            "| turn done, file edits 0 +0 -0, interrupts 0 | timeline 97, context 66603, model "
            "claude-opus-4-7, doing RESPONDING | stimuli 325, mood 0.68/0.99" },
        { "e9fb405b-169f-40eb-9396-7e75076f045d.jsonl",
            "prompts 1, responses 17, tools 34, edits 1, errors 1, subagent 24, compactions 0, output 113 | "
            "turn done, file edits 1 +947 -0, interrupts 0 | timeline 54, context 51987, model "
            "claude-sonnet-4-5-20250929, doing RESPONDING | stimuli 180, mood 0.29/0.99" },
        { "5c0375b4-57a5-4f26-b12d-d022ee4e51b7.jsonl",
            "prompts 0, responses 20, tools 21, edits 1, errors 3, subagent 13, compactions 0, output 2498 | "
            "turn working, file edits 1 +64 -36, interrupts 0 | timeline 31, context 26080, model "
            "claude-sonnet-4-20250514, doing RESPONDING | stimuli 108, mood -0.26/0.99" },
        { "06090cb1-3e64-433a-bc7e-a621c0f596d2.jsonl",
            "prompts 1, responses 1, tools 0, edits 0, errors 0, subagent 0, compactions 0, output 16 | turn "
            "done, file edits 0 +0 -0, interrupts 0 | timeline 1, context 4108, model claude-opus-4-7, doing "
            "RESPONDING | stimuli 4, mood 0.11/0.29" },
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows all the logs whose summary
    // moved, each with its name.
    for (const auto& [name, summary] : pinned)
        EXPECT_EQ(replay(claude_events(name)), summary) << name;
}

TEST_F(Replay, CodexRollouts)
{
    // All five rows have no prompts, no edits and no model. Timeline stands at 100 for 102 tools
    // and for 363 alike, so it does not grow with the length of the session. The last row pins a
    // log that leaves nothing counted: turn none, no context, IDLE and no stimuli.
    const std::pair<std::string, std::string> pinned[] = {
        { "rollout-2026-05-11T11-26-55-019e1625-789d-76c0-80ab-3724b5ddb799.jsonl",
            "prompts 0, responses 64, tools 102, edits 0, errors 0, subagent 0, compactions 0, output 8962 "
            "| turn done, file edits 0 +0 -0, interrupts 0 | timeline 100, context 131573, model -, doing "
            "RESPONDING | stimuli 350, mood 0.87/0.99" },
        { "rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl",
            "prompts 0, responses 261, tools 363, edits 0, errors 0, subagent 0, compactions 1, output "
            "129492 | turn done, file edits 0 +0 -0, interrupts 0 | timeline 100, context 162073, model -, "
            "doing RESPONDING | stimuli 1335, mood 0.98/0.99" },
        { "rollout-2026-02-23T20-34-25-019c8bfe-ec25-79e0-97d7-bda6a9c575ff.jsonl",
            "prompts 0, responses 5, tools 5, edits 0, errors 0, subagent 0, compactions 0, output 1010 | "
            "turn done, file edits 0 +0 -0, interrupts 0 | timeline 6, context 63441, model -, doing "
            "RESPONDING | stimuli 20, mood 0.16/0.38" },
        { "agent-history-real-session-01.jsonl",
            "prompts 0, responses 1, tools 0, edits 0, errors 0, subagent 0, compactions 0, output 10 | turn "
            "done, file edits 0 +0 -0, interrupts 0 | timeline 1, context 22539, model -, doing RESPONDING | "
            "stimuli 4, mood 0.11/0.19" },
        { "claude-code-transcripts-sample-codex-session.jsonl",
            "prompts 0, responses 0, tools 0, edits 0, errors 0, subagent 0, compactions 0, output 0 | turn "
            "none, file edits 0 +0 -0, interrupts 0 | timeline 0, context -, model -, doing IDLE | stimuli "
            "0, mood 0.10/0.15" },
    };
    for (const auto& [name, summary] : pinned)
        EXPECT_EQ(replay(codex_events(name)), summary) << name;
}

TEST_F(Replay, CodexLanesFillTheirContext)
{
    // Each call's tokens are counted in the rollout; the lane's context is what the latest call read.
    for (const std::string name : { "rollout-2026-05-11T11-26-55-019e1625-789d-76c0-80ab-3724b5ddb799.jsonl",
             "rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl",
             "rollout-2026-02-23T20-34-25-019c8bfe-ec25-79e0-97d7-bda6a9c575ff.jsonl" }) {
        SCOPED_TRACE(name);
        // A second tail on the same file, apart from the one codex_events opens. The expected
        // value thus comes from the raw records, without passing through brain_events.
        plan_view::codex::RolloutTail tail(LOGS / "codex" / name);
        // Each token count overwrites the one before, so the last in the file wins; counts are not
        // added up.
        std::optional<uint64_t> latest;
        for (const plan_view::codex::CodexRecord& record : plan_view::codex::read_new(tail).records)
            if (const auto* count = record.get<plan_view::codex::CodexRecord::TokenCount>())
                latest = count->input;
        // Without this stop, a rollout with no token counts would pass the comparison below, as
        // two empty optionals are equal.
        ASSERT_TRUE(latest);
        // No ticks here: the context has to follow from the events alone.
        AgentBrain brain;
        for (const SessionEvent& event : codex_events(name))
            brain.observe(event);
        EXPECT_EQ(brain.context_tokens, latest);
        // The pins above show no model for these rollouts, so the fill must come out above zero
        // even when the model is unknown.
        EXPECT_GT(window::context_fill(brain.context_tokens, brain.model), 0.0f);
    }
}

TEST_F(Replay, BrainAndLiveDiffCountTheSameEdits)
{
    // An edit is a file edit, as the live diff window replays them: a failed call is none.
    const std::pair<std::string, uint32_t> sessions[] = {
        { "cb2e607c-c758-415a-8b45-c49e4631906a.jsonl", 21 },
        { "f852ad25-1024-47da-964e-5eaae5bd6e6a.jsonl", 14 },
        { "fe869ecb-c176-478f-9734-7e4b8ef12cff.jsonl", 11 },
    };
    for (const auto& [name, edits] : sessions) {
        SCOPED_TRACE(name);
        // Kept in a variable because the events are used twice: fed to the brain, then counted by
        // kind.
        const std::vector<SessionEvent> events = claude_events(name);
        AgentBrain brain;
        for (const SessionEvent& event : events)
            brain.observe(event);
        // The fixed number comes first, since the comparisons after it would also hold if all the
        // counters stayed at zero.
        EXPECT_EQ(brain.stats.edits, edits);
        EXPECT_EQ(brain.stats.edits, brain.insights.total_edits);
        EXPECT_EQ(brain.stats.edits,
            size_t(std::count_if(events.begin(), events.end(),
                [](const SessionEvent& event) { return event.is<SessionEvent::Edit>(); })));
    }
}

TEST_F(Replay, ABacklogFillsWhatLiveEventsWould)
{
    // One log of each kind, the Codex one with a compaction in it, so catching up is checked
    // against both readers.
    for (const std::vector<SessionEvent>& events :
        { claude_events("cb2e607c-c758-415a-8b45-c49e4631906a.jsonl"),
            codex_events("rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl") }) {
        // Fed one by one but never ticked, which leaves time out of the comparison: what differs
        // can only come from the way the events went in.
        AgentBrain live;
        for (const SessionEvent& event : events)
            live.observe(event);
        AgentBrain replayed;
        replayed.absorb_history(events);
        EXPECT_EQ(replayed.stats, live.stats);
        EXPECT_EQ(replayed.timeline, live.timeline);
        EXPECT_EQ(replayed.context_tokens, live.context_tokens);
        // The revision must match too, so taking in a whole backlog may not count as a single
        // change.
        EXPECT_EQ(replayed.insights.revision, live.insights.revision);
        EXPECT_EQ(replayed.insights.steps, live.insights.steps);
        EXPECT_EQ(replayed.insights.context_series, live.insights.context_series);
        // Here the backlog is meant to differ from live events: it fills the records but lights
        // nothing and leaves the mood at its starting value, so old work does not stir the brain.
        EXPECT_FALSE(replayed.last_lit);
        EXPECT_EQ(replayed.mood, Mood {});
    }
}

} // namespace
} // namespace rarar::agent
