// The real agent logs replayed through the tracker, with what their plans come to pinned.
#include "live_diff/tailer.hpp"
#include "plan_view/claude.hpp"
#include "plan_view/codex.hpp"
#include "plan_view/codex_files.hpp"
#include "plan_view/model_tracker.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace plan_view::model {
namespace {

std::string digest(const PlanTracker& tracker)
{
    std::ostringstream out;
    out << "runs " << tracker.runs().size();
    if (!tracker.runs().empty()) {
        out << " [";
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
    const int64_t now = tracker.last_any().value_or(0);
    out << " status " << int(tracker.status(now));
    out << " active " << tracker.active_between(tracker.info().started.value_or(0), std::nullopt, now) / 1000;
    return out.str();
}

std::map<std::string, std::string> replay_all(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> digests;
    for (const auto& file : std::filesystem::directory_iterator(folder / "claude-code")) {
        if (file.path().extension() != ".jsonl")
            continue;
        PlanTracker tracker(AgentKind::Claude);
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
    const std::map<std::string, std::string> expected {};
    const std::map<std::string, std::string> digests = replay_all(logs);
    for (const auto& [name, text] : digests) {
        auto pinned = expected.find(name);
        if (pinned == expected.end())
            ADD_FAILURE() << "{ \"" << name << "\", \"" << text << "\" },";
        else
            EXPECT_EQ(text, pinned->second) << name;
    }
    EXPECT_EQ(digests.size(), expected.size());
}

} // namespace
} // namespace plan_view::model
