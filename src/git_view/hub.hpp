// Repository data for the UI thread. The worker "orvilan-git" owns the followed repository, its
// watcher and the latest snapshot, and runs every git command; the hub `GitHub` on the UI thread
// follows the session's working folder, tells the worker what to do, drains its reports from the
// consumers' ticks and caches commit details. The two talk through two unbounded channels.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "git_view/activity.hpp"
#include "git_view/parse.hpp"
#include "git_view/repo.hpp"
#include "git_view/watch.hpp"
#include "platform/channel.hpp"
#include "platform/lease.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "platform/shared_string.hpp"
#include "platform/thread.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace git_view::hub {

/// The details of one commit; immutable, shared between threads.
struct CommitInfo {
    parse::CommitDetail detail;
    std::vector<parse::ChangedFile> files; ///< the first 400, in git's order
    size_t more_files { 0 }; ///< changed files beyond those 400
};

inline constexpr size_t DETAIL_FILE_LIMIT = 400;
inline constexpr size_t DETAIL_CACHE_LIMIT = 64;

/// Hub → worker.
struct Command {
    struct Follow {
        std::optional<std::string> folder; ///< none: drop the repository
    };
    struct Reload { };
    struct StatusTouched { }; ///< the agent edited a file
    struct RefsTouched { }; ///< the agent ran git
    struct Detail {
        platform::SharedString id;
    };
    struct Stop { };
    std::variant<Follow, Reload, StatusTouched, RefsTouched, Detail, Stop> value;
};

/// Worker → hub.
struct Report {
    struct Snapshot {
        std::shared_ptr<const repo::RepoSnapshot> snapshot;
    };
    struct Writing {
        bool writing { false }; ///< a fresh lock file exists in the repository
    };
    struct Detail {
        platform::SharedString id; ///< as requested
        std::variant<std::shared_ptr<const CommitInfo>, std::string> answer; ///< the info or an error text
    };
    struct Error {
        std::string text; ///< a sentence for the user
        std::string detail; ///< git's own words, for the log; empty when `text` says it all
    };
    std::variant<Snapshot, Writing, Detail, Error> value;
};

struct DetailState {
    struct Loading { };
    struct Ready {
        std::shared_ptr<const CommitInfo> info;
    };
    struct Error {
        std::string text;
    };
    std::variant<Loading, Ready, Error> value;

    bool is_loading() const { return std::holds_alternative<Loading>(value); }
};

/// The worker thread's own state; nothing in it is seen by another thread.
class WorkerState {
public:
    /// The worker loop; returns when told to stop, when the hub is gone or a report cannot be sent.
    void run(platform::Receiver<Command>& commands, platform::Sender<Report>& reports);
    /// Loads the followed repository whole; answers whether the report could be sent.
    bool load(platform::Sender<Report>& reports);
    /// Reads one commit's details (the answer of `Command::Detail`).
    Report::Detail read_commit(const platform::SharedString& id) const;

    std::optional<parse::RepoPaths> paths;
    std::optional<watch::Watcher> watcher; ///< present exactly while a repository is followed
    std::shared_ptr<const repo::RepoSnapshot> snapshot; ///< kept when the repository is dropped
    bool writing { false };

private:
    bool handle(Command command, watch::Instant loop_start, platform::Sender<Report>& reports);
    bool take_up(const std::string& folder, platform::Sender<Report>& reports);
    bool tick(platform::Sender<Report>& reports);
    bool reload_status(platform::Sender<Report>& reports);
};

/// The worker thread and the ends of its channels. Dropping it sends `Command::Stop`, kills the git run
/// the thread may be in (git only reads), then waits for the thread.
class Worker {
public:
    /// Starts "orvilan-git".
    static Result<Worker> spawn();
    Worker(platform::Sender<Command> commands, platform::Receiver<Report> reports,
        platform::NamedThread thread, std::shared_ptr<platform::process::StopSwitch> stop = nullptr);
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&&) = delete; // the old thread would be joined before it was told to stop
    ~Worker();

    platform::Sender<Command>& commands() { return m_commands; }
    platform::Receiver<Report>& reports() { return m_reports; }

private:
    platform::NamedThread m_thread; // first member, so it is destroyed last
    platform::Sender<Command> m_commands;
    platform::Receiver<Report> m_reports;
    std::shared_ptr<platform::process::StopSwitch> m_stop;
};

// ---- what the hub takes from the followed session ----

/// Another session is now followed.
struct Following {
    std::optional<std::string> cwd;
};
/// Events of the followed session: its history when it is taken up, then new ones.
struct SessionEvents {
    /// Shared with the session hub and its other subscribers.
    live_diff::tailer::SharedEvents events;
};
using SessionUpdate = std::variant<Following, SessionEvents>;

/// The followed session as the hub sees it.
class SessionFeed {
public:
    virtual ~SessionFeed() = default;
    /// Pumps the session source and takes everything queued since the last call, oldest first.
    /// Never blocks.
    virtual std::vector<SessionUpdate> take() = 0;
};

/// The session hub's subscriber queue, adapted: the followed session, its history and new events;
/// session lists and status lines are left out. UI thread only, like the session hub.
class SessionHubFeed final : public SessionFeed {
public:
    /// Subscribes at once, so the queue starts with the session followed now and its history.
    explicit SessionHubFeed(std::shared_ptr<live_diff::hub::SessionHub> hub);
    std::vector<SessionUpdate> take() override;

private:
    std::shared_ptr<live_diff::hub::SessionHub> m_hub;
    std::shared_ptr<live_diff::hub::SubscriberQueue> m_queue;
};

/// Keeps the hub busy while held: the brain window, the git window and a live git card hold one.
using Lease = platform::Lease;

using WorkerStart = std::function<Result<Worker>()>;

/// UI thread only; one per UI thread (`shared()`). `pump`, `send`, `detail` and `set_cwd` must not
/// be re-entered.
class GitHub {
public:
    explicit GitHub(std::unique_ptr<SessionFeed> feed, WorkerStart start = Worker::spawn);
    GitHub(const GitHub&) = delete;
    GitHub& operator=(const GitHub&) = delete;
    ~GitHub();

    Lease lease();
    /// Call from the consumer's tick before reading the hub; never blocks.
    void pump();
    /// Hands a command to the worker, starting it when the hub is active; never blocks.
    void send(Command command);
    /// The cached state of a commit's details; asks the worker on a miss (`Loading` until it answers).
    DetailState detail(const platform::SharedString& id);
    void set_cwd(std::string folder);

    /// The latest snapshot; never cleared once there is one.
    const std::shared_ptr<const repo::RepoSnapshot>& snapshot() const { return m_snapshot; }
    /// The last failed load, status reload or worker start; cleared by the next snapshot.
    const std::optional<std::string>& error() const { return m_error; }
    bool writing() const { return m_writing; }
    const std::optional<std::string>& folder() const { return m_folder; }
    /// Raised on every report taken, every newly followed session and every event with agent git
    /// commands; consumers compare it with the value they last built from.
    uint64_t generation() const { return m_generation; }
    const activity::GitActivity& activity() const { return m_activity; }

private:
    void apply(const SessionUpdate& update);
    void observe(const live_diff::transcript::SessionEvent& event);
    void check_leases();
    void apply(Report report);

    platform::ThreadChecker m_owner;
    std::unique_ptr<SessionFeed> m_feed;
    WorkerStart m_start;
    std::optional<Worker> m_worker;
    activity::GitActivity m_activity;
    std::deque<platform::SharedString> m_detail_order;
    std::optional<std::string> m_folder;
    std::optional<std::string> m_error;
    std::string m_logged;
    std::shared_ptr<size_t> m_leases;
    std::unordered_map<platform::SharedString, DetailState> m_details;
    std::shared_ptr<const repo::RepoSnapshot> m_snapshot;
    uint64_t m_generation { 0 };
    bool m_active { false };
    bool m_writing { false };
};

/// Where git's own words go when a load fails (the application's runtime log): the views show a sentence.
/// Each distinct failure is written once until a snapshot arrives. Holds for every hub on this thread.
void set_failure_log(std::function<void(std::string_view)> log);

/// The UI thread's hub, created on first use; it follows the UI thread's session hub.
GitHub& shared();
/// The UI thread's hub when something made it, else null: for hosts that keep a hub going but should
/// not make one (and start following the session) just to pump it.
GitHub* made();
/// Puts `hub` in the UI thread's slot in place of the one `shared()` makes, dropping any hub there: for
/// hosts and tests that feed the hub themselves. Nothing may hold a reference to the old hub.
void install_shared(std::unique_ptr<GitHub> hub);

} // namespace git_view::hub
