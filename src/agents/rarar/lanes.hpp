// The lanes: every Claude Code, Codex and MYRDcode session live on the machine right now, found and read by
// the lanes worker on the reader thread and streamed to the UI thread as Born, Events and Gone reports.
// This header holds the lane vocabulary and the worker's handle; the lane set of a view is in the brain.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/plan_view/model.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace agents::reader {
class Host;
} // namespace agents::reader

namespace rarar::lanes {

using live_diff::transcript::SessionEvent;
using live_diff::transcript::SharedText;
using plan_view::model::AgentKind;

/// The identity of one agent session; the variant's index is its `AgentKind`.
struct LaneKey {
    /// The session's transcript file.
    struct Claude {
        std::filesystem::path path;
        bool operator==(const Claude&) const = default;
    };
    /// The session's rollout file.
    struct Codex {
        std::filesystem::path path;
        bool operator==(const Codex&) const = default;
    };
    /// The MYRDcode session id.
    struct Myrd {
        SharedText id;
        bool operator==(const Myrd&) const = default;
    };

    std::variant<Claude, Codex, Myrd> value;

    AgentKind kind() const { return AgentKind(value.index()); }
    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    /// The path that stands for the session in the plan views; none for MYRDcode without a known home.
    std::optional<std::filesystem::path> plan_path() const;
    bool operator==(const LaneKey&) const = default;
};

/// The display facts of a lane, sent with its birth.
struct LaneMeta {
    std::optional<SharedText> title;
    /// A folder name.
    std::optional<SharedText> project;
    std::optional<SharedText> branch;
    bool operator==(const LaneMeta&) const = default;
};

struct LaneCommand {
    /// The worker reads only while the last value received is true; it starts inactive.
    struct Active {
        bool active = false;
        bool operator==(const Active&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };

    std::variant<Active, Stop> value;
    bool operator==(const LaneCommand&) const = default;
};

/// Per key: Born, any number of Events, Gone; after Gone the key may be born again.
struct LaneReport {
    /// `backlog`: the session's events when it was found, oldest first, bounded by `trim_backfill`.
    struct Born {
        LaneKey key;
        LaneMeta meta;
        std::vector<SessionEvent> backlog;
        bool operator==(const Born&) const = default;
    };
    /// Never empty; oldest first.
    struct Events {
        LaneKey key;
        std::vector<SessionEvent> events;
        bool operator==(const Events&) const = default;
    };
    struct Gone {
        LaneKey key;
        bool operator==(const Gone&) const = default;
    };

    std::variant<Born, Events, Gone> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    const LaneKey& key() const;
    bool operator==(const LaneReport&) const = default;
};

inline constexpr size_t BACKFILL = 2000;

/// Past 2,000 events, keeps the newest 2,000 and, of the older ones, the titles and the plan records other
/// than tool details and pull requests.
std::vector<SessionEvent> trim_backfill(std::vector<SessionEvent> events);

/// The ends of the worker's two unbounded channels, held by the lanes hub. Dropping it sends Stop and closes
/// both; the worker ends at its next turn. It never makes a lane of the session the session hub follows,
/// which its views show apart: the tailer beside it on the reader thread tells it which that is.
class LanesWorker {
public:
    /// Starts the worker on the reader thread.
    static Result<LanesWorker> spawn();
    /// A handle on channels whose other ends the caller serves.
    LanesWorker(platform::Sender<LaneCommand> commands, platform::Receiver<LaneReport> reports,
        std::shared_ptr<agents::reader::Host> host = nullptr);

    LanesWorker(LanesWorker&&) noexcept = default;
    LanesWorker& operator=(LanesWorker&&) = delete;
    ~LanesWorker();

    /// Never waits; a command to a worker that has ended is dropped.
    void send(LaneCommand command);
    /// The oldest report not taken yet, without waiting.
    std::optional<LaneReport> try_recv();

private:
    platform::Sender<LaneCommand> m_commands;
    platform::Receiver<LaneReport> m_reports;
    std::shared_ptr<agents::reader::Host> m_host;
};

} // namespace rarar::lanes
