// The peek, a job of the reader thread: opens any one session the user peeks at, reports its content so
// far, then every 400 ms what was added. Every report carries the peeked path, so the hub can drop those of
// a peek it has left. Unbounded channels both ways.
#pragma once

#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/transcript.hpp"
#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/model.hpp"
#include "agents/plan_view/worker.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plan_view::peek {

using live_diff::transcript::SessionEvent;
using live_diff::transcript::SharedText;

struct PeekTarget {
    /// The transcript, the rollout, or the path that stands for a MYRDcode session.
    std::filesystem::path path;
    model::AgentKind agent = model::AgentKind::Claude;
    bool operator==(const PeekTarget&) const = default;
};

struct PeekCommand {
    /// Show this session, replacing any open peek.
    struct Open {
        PeekTarget target;
    };
    /// Close the open peek and wait for the next command.
    struct Close { };
    struct Stop { };
    std::variant<Open, Close, Stop> value;
};

struct PeekReport {
    struct ClaudeOpened {
        live_diff::sessions::SessionSummary summary;
        std::vector<SessionEvent> events;
    };
    struct ClaudeEvents {
        std::vector<SessionEvent> events;
    };
    struct CodexOpened {
        std::optional<SharedText> title;
        std::vector<codex::CodexRecord> records;
    };
    struct CodexRecords {
        std::vector<codex::CodexRecord> records;
    };
    struct MyrdOpened {
        std::optional<model::SessionInfo> info;
        std::vector<SessionEvent> events;
    };
    struct MyrdEvents {
        std::vector<SessionEvent> events;
    };
    /// Why the peek could not be opened.
    struct Failed {
        std::string message;
    };

    std::filesystem::path path;
    std::variant<ClaudeOpened, ClaudeEvents, CodexOpened, CodexRecords, MyrdOpened, MyrdEvents, Failed> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
};

/// Whether a peek keeps the event: all but the main session's edits and every shell command, which change
/// nothing in a tracker.
bool wanted(const SessionEvent& event);

/// The handle the plan hub keeps; dropping it stops the reader.
class PeekWorker : public worker::Ends<PeekCommand, PeekReport> {
public:
    static Result<PeekWorker> spawn();

private:
    explicit PeekWorker(Ends&& ends)
        : Ends(std::move(ends))
    {
    }
};

/// The reader on the calling thread, until it is told to stop.
void run(platform::Receiver<PeekCommand> commands, platform::Sender<PeekReport> reports);

} // namespace plan_view::peek
