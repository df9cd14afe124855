// The sessions worker: owns the session scanner on the reader thread, rescans every 3 s while the plan views
// are watched, and sends the index only when it changed. Commands and indexes travel on unbounded channels,
// so neither side ever waits on a send.
#pragma once

#include "agents/plan_view/sessions.hpp"
#include "agents/plan_view/worker.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"

#include <memory>
#include <optional>
#include <variant>

namespace plan_view::sessions {

struct SessionsCommand {
    /// Whether the plan views are watched; true also asks for a scan at once.
    struct Watch {
        bool watched = false;
        bool operator==(const Watch&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    std::variant<Watch, Stop> value;
};

using SharedIndex = std::shared_ptr<const SessionIndex>;

/// The handle the plan hub keeps. Dropping it stops the worker, after the scan it may be in. Each index
/// received supersedes those before it.
class SessionsWorker : public worker::Ends<SessionsCommand, SharedIndex> {
public:
    /// Starts the worker; no scan happens before the first Watch with true.
    static Result<SessionsWorker> spawn();

private:
    explicit SessionsWorker(Ends&& ends)
        : Ends(std::move(ends))
    {
    }
};

/// The worker on the calling thread, until it is told to stop.
void run(platform::Receiver<SessionsCommand> commands, platform::Sender<SharedIndex> indexes);

} // namespace plan_view::sessions
