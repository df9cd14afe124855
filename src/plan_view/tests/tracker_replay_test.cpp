// The real agent logs replayed through the tracker, with what their plans come to pinned.
#include "agents/live_diff/tailer.hpp"
#include "agents/plan_view/claude.hpp"
#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "plan_view/model_tracker.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace plan_view::model {
namespace {

// Squeezes a tracker into one line that can be compared as text. Every pinned string below depends
// on this exact format, spaces included: with no checkpoints, `marks` is followed by two spaces.
std::string digest(const PlanTracker& tracker)
{
    std::ostringstream out;
    out << "runs " << tracker.runs().size();
    if (!tracker.runs().empty()) {
        out << " [";
        // Steps are taken from the last run alone and printed as their enum numbers without
        // separators, so `[221]` is three steps. Renumbering the enum would change the pinned
        // texts.
        for (const Step& step : tracker.runs().back().steps)
            out << int(ItemStatus::Value(step.status));
        out << "]";
    }
    size_t failed = 0;
    for (const ToolCall& call : tracker.tools())
        failed += call.failed ? 1 : 0;
    out << " tools " << tracker.tools().size() << "/" << failed << " marks ";
    for (const Checkpoint& checkpoint : tracker.checkpoints())
        out << int(checkpoint.kind);
    // Status and active time are measured at the last evidence in the log and not at the wall
    // clock, so a replay gives the same answer on any day. A log without evidence is measured at
    // 0.
    const int64_t now = tracker.last_any().value_or(0);
    out << " status " << int(tracker.status(now));
    // The tracker counts in milliseconds and the division drops the remainder, so 2999 ms prints
    // as 2.
    out << " active " << tracker.active_between(tracker.info().started.value_or(0), std::nullopt, now) / 1000;
    return out.str();
}

// Gives every log a fresh tracker, so that nothing carries over between files. Keys start with the
// folder name, which keeps the two agents' logs apart, and the map sorts them whatever order the
// directory is read in.
std::map<std::string, std::string> replay_all(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> digests;
    for (const auto& file : std::filesystem::directory_iterator(folder / "claude-code")) {
        if (file.path().extension() != ".jsonl")
            continue;
        PlanTracker tracker(AgentKind::Claude);
        // The Claude session is given its id from the file name before any event is observed. The
        // Codex branch sets up no info and leaves it to the records.
        SessionInfo info;
        info.id = live_diff::transcript::shared_text(file.path().stem().string());
        tracker.reset(info);
        live_diff::tailer::TrackedSession session(file.path());
        for (const auto& event : session.read_new().events)
            claude::observe(tracker, event);
        digests["claude-code/" + file.path().filename().string()] = digest(tracker);
    }
    for (const auto& file : std::filesystem::directory_iterator(folder / "codex")) {
        if (file.path().extension() != ".jsonl")
            continue;
        PlanTracker tracker(AgentKind::Codex);
        codex::RolloutTail tail(file.path());
        for (const codex::CodexRecord& record : codex::read_new(tail).records)
            codex::apply(tracker, record);
        digests["codex/" + file.path().filename().string()] = digest(tracker);
    }
    return digests;
}

TEST(TrackerReplay, RealTranscriptsComeToTheirPlans)
{
    ORVILAN_SHARED_FIXTURES(logs, "fixtures/agent-logs");
    // Runs, the last run's step states, tool calls/failed, checkpoint kinds, status and active seconds at the
    // last evidence.
    const std::map<std::string, std::string> expected {
        { "claude-code/06090cb1-3e64-433a-bc7e-a621c0f596d2.jsonl",
            "runs 0 tools 0/0 marks  status 5 active 2" },
        { "claude-code/29ccd257-68b1-427f-ae5f-6524b7cb6f20.jsonl",
            "runs 0 tools 25/0 marks  status 1 active 79" },
        { "claude-code/5c0375b4-57a5-4f26-b12d-d022ee4e51b7.jsonl",
            "runs 1 [2222] tools 21/3 marks  status 1 active 139" },
        { "claude-code/agent-ea02459f.jsonl", "runs 0 tools 14/0 marks  status 5 active 0" },
        { "claude-code/cb2e607c-c758-415a-8b45-c49e4631906a.jsonl",
            "runs 2 [22222] tools 76/7 marks 13127 status 1 active 2038" },
        { "claude-code/e9fb405b-169f-40eb-9396-7e75076f045d.jsonl",
            "runs 0 tools 34/1 marks  status 5 active 547" },
        { "claude-code/ef958aa1-0e93-49f0-bb71-150f63befcd1.jsonl",
            "runs 0 tools 64/0 marks  status 1 active 1605" },
        { "claude-code/f852ad25-1024-47da-964e-5eaae5bd6e6a.jsonl",
            "runs 2 [22] tools 35/4 marks 1371213712 status 1 active 1084" },
        { "claude-code/fe869ecb-c176-478f-9734-7e4b8ef12cff.jsonl",
            "runs 2 [22] tools 32/6 marks  status 1 active 587" },
        { "codex/agent-history-real-session-01.jsonl", "runs 0 tools 0/0 marks  status 5 active 6" },
        { "codex/claude-code-transcripts-sample-codex-session.jsonl",
            "runs 0 tools 0/0 marks  status 5 active 0" },
        { "codex/rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl",
            "runs 0 tools 363/0 marks 6 status 5 active 23810" },
        { "codex/rollout-2026-02-23T20-34-25-019c8bfe-ec25-79e0-97d7-bda6a9c575ff.jsonl",
            "runs 0 tools 5/0 marks  status 5 active 96" },
        { "codex/rollout-2026-05-11T11-26-55-019e1625-789d-76c0-80ab-3724b5ddb799.jsonl",
            "runs 1 [221] tools 100/0 marks  status 3 active 1036" },
    };
    const std::map<std::string, std::string> digests = replay_all(logs);
    for (const auto& [name, text] : digests) {
        auto pinned = expected.find(name);
        // A new log fails the test until it is pinned. The message carries its digest, which can
        // be checked against the log and then added to the table.
        if (pinned == expected.end())
            ADD_FAILURE() << "a log without a pinned plan: " << name << " gives " << text;
        else
            EXPECT_EQ(text, pinned->second) << name;
    }
    // The loop walks the logs that were found, so a pinned log that has gone missing would pass
    // unnoticed there; comparing the sizes catches it.
    EXPECT_EQ(digests.size(), expected.size());
}

} // namespace
} // namespace plan_view::model
