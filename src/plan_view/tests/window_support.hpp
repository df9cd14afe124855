// What the plan window's tests share: a plan hub over fake workers whose reports the test writes, and
// trackers filled the way the readers fill them.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "agents/tests/plan_view/support.hpp"
#include "plan_view/hub.hpp"
#include "plan_view/model_tracker.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plan_view::test {

using live_diff::transcript::shared_text;

/// One worker's far ends: the commands the hub sent, and a way to report to it.
template <typename Command, typename Report> struct FarEnds {
    std::optional<platform::Receiver<Command>> commands;
    std::optional<platform::Sender<Report>> reports;
    int started = 0;

    std::optional<worker::Ends<Command, Report>> start()
    {
        auto [command_sender, command_receiver] = platform::unbounded_channel<Command>();
        auto [report_sender, report_receiver] = platform::unbounded_channel<Report>();
        commands.emplace(std::move(command_receiver));
        reports.emplace(std::move(report_sender));
        ++started;
        return worker::Ends<Command, Report>::attach(std::move(command_sender), std::move(report_receiver));
    }
    std::vector<Command> sent()
    {
        std::vector<Command> result;
        if (commands) {
            while (auto command = commands->try_recv())
                result.push_back(std::move(*command));
        }
        return result;
    }
    // Throws when the hub never started this worker, rather than writing nowhere.
    void report(Report value) { reports.value().send(std::move(value)); }
};

struct FakeWorkers {
    FarEnds<codex::CodexCommand, codex::CodexReport> codex;
    FarEnds<myrd::MyrdCommand, myrd::MyrdReport> myrd;
    FarEnds<files::FilesCommand, files::FilesReport> files;
    FarEnds<sessions::SessionsCommand, sessions::SharedIndex> sessions;
    FarEnds<peek::PeekCommand, peek::PeekReport> peek;
    FarEnds<phase_evidence::PhasesCommand, phase_evidence::SharedState> phases;

    hub::Workers workers()
    {
        return hub::Workers { .codex = [this] { return codex.start(); },
            .myrd = [this] { return myrd.start(); },
            .files = [this](files::Roots) { return files.start(); },
            .sessions = [this] { return sessions.start(); },
            .peek = [this] { return peek.start(); },
            .phases = [this] { return phases.start(); } };
    }
};

/// A plan hub in a home of its own, its Codex tracker fed through the fake reader.
struct HubWithFakes {
    FakeHome home;
    std::shared_ptr<live_diff::hub::SessionHub> session_hub
        = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
    FakeWorkers fakes;
    std::shared_ptr<hub::PlanHub> hub = std::make_shared<hub::PlanHub>(session_hub, fakes.workers());
};

inline model::PlanItem plan_item(std::string text, model::ItemStatus status = model::ItemStatus::Pending)
{
    return model::PlanItem { shared_text(std::move(text)), status };
}

/// A tracker of a session with this title, working since `start`.
inline model::PlanTracker session_tracker(
    std::string title, int64_t start, model::AgentKind agent = model::AgentKind::Claude)
{
    model::PlanTracker tracker(agent);
    model::SessionInfo info;
    info.id = shared_text("s-" + title);
    info.title = shared_text(std::move(title));
    info.project = shared_text("app");
    info.branch = shared_text("main");
    tracker.reset(info);
    tracker.set_turn(model::TurnState::Busy);
    tracker.evidence(start, false);
    return tracker;
}

} // namespace plan_view::test
