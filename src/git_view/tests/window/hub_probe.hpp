// A git hub for the views' tests, put in the UI thread's slot: its session is scripted, and its worker is
// either the real one or a probe without a thread whose commands the test reads and whose reports the
// test writes.
#pragma once

#include "git_view/hub.hpp"
#include "git_view/repo.hpp"
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace git_view::testing {

using ScriptedUpdates = std::shared_ptr<std::deque<hub::SessionUpdate>>;

class ScriptedSession final : public hub::SessionFeed {
public:
    explicit ScriptedSession(ScriptedUpdates updates)
        : m_updates(std::move(updates))
    {
    }
    std::vector<hub::SessionUpdate> take() override
    {
        std::vector<hub::SessionUpdate> taken(m_updates->begin(), m_updates->end());
        m_updates->clear();
        return taken;
    }

private:
    ScriptedUpdates m_updates;
};

/// The far ends of a worker without a thread.
struct WorkerProbe {
    std::optional<platform::Receiver<hub::Command>> commands;
    std::optional<platform::Sender<hub::Report>> reports;
};

struct InstalledHub {
    ScriptedUpdates updates = std::make_shared<std::deque<hub::SessionUpdate>>();
    std::shared_ptr<WorkerProbe> probe = std::make_shared<WorkerProbe>();
    hub::GitHub* hub = nullptr;

    /// `real_worker`: the hub starts the real "orvilan-git" worker; else the probe.
    explicit InstalledHub(bool real_worker = false)
    {
        hub::WorkerStart start = hub::Worker::spawn;
        if (!real_worker) {
            start = [probe = probe]() -> Result<hub::Worker> {
                auto [command_tx, command_rx] = platform::unbounded_channel<hub::Command>();
                auto [report_tx, report_rx] = platform::unbounded_channel<hub::Report>();
                probe->commands.emplace(std::move(command_rx));
                probe->reports.emplace(std::move(report_tx));
                return hub::Worker(std::move(command_tx), std::move(report_rx), platform::NamedThread {});
            };
        }
        auto owned
            = std::make_unique<hub::GitHub>(std::make_unique<ScriptedSession>(updates), std::move(start));
        hub = owned.get();
        hub::install_shared(std::move(owned));
    }
    ~InstalledHub() { hub::install_shared(nullptr); }
    InstalledHub(const InstalledHub&) = delete;
    InstalledHub& operator=(const InstalledHub&) = delete;

    void follow(std::string folder) { updates->push_back(hub::Following { std::move(folder) }); }
    void events(std::vector<live_diff::transcript::SessionEvent> events)
    {
        updates->push_back(hub::SessionEvents {
            std::make_shared<const std::vector<live_diff::transcript::SessionEvent>>(std::move(events)) });
    }
    void report(hub::Report report)
    {
        ASSERT_TRUE(probe->reports) << "the worker was never started";
        probe->reports->send(std::move(report));
    }
    void snapshot(std::shared_ptr<const repo::RepoSnapshot> snapshot)
    {
        report(hub::Report { hub::Report::Snapshot { std::move(snapshot) } });
    }
    /// The commands sent to the probe since the last call, by name: "follow", "reload", "detail", ...
    std::vector<std::string> sent()
    {
        std::vector<std::string> names;
        while (probe->commands) {
            auto command = probe->commands->try_recv();
            if (!command)
                break;
            static constexpr const char* NAMES[] = { "follow", "reload", "status", "refs", "detail", "stop" };
            names.push_back(NAMES[command->value.index()]);
        }
        return names;
    }
};

} // namespace git_view::testing
