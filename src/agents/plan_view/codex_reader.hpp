// The Codex live reader, a job of the reader thread: follows the newest Codex rollout (or one the user
// pinned) and reports the records of every line appended to it. Commands and reports travel on unbounded
// channels.
#pragma once

#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/worker.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

namespace plan_view::codex {

struct CodexCommand {
    /// True: poll every 400 ms and choose the rollout at most every 2 s; false: only wait for commands.
    struct Active {
        bool active = false;
        bool operator==(const Active&) const = default;
    };
    /// A path pins that rollout; none returns to the newest one.
    struct Follow {
        std::optional<std::filesystem::path> path;
        bool operator==(const Follow&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    std::variant<Active, Follow, Stop> value;
};

struct CodexReport {
    /// From now on the records come from this rollout, starting with its whole content so far.
    struct Following {
        std::filesystem::path path;
        std::optional<SharedText> title;
        bool operator==(const Following&) const = default;
    };
    /// Records of the rollout of the latest Following, in file order; never empty.
    struct Records {
        std::vector<CodexRecord> records;
        bool operator==(const Records&) const = default;
    };
    std::variant<Following, Records> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
};

/// The handle the plan hub keeps; dropping it stops the reader.
class CodexReader : public worker::Ends<CodexCommand, CodexReport> {
public:
    /// Starts the reader idle.
    static Result<CodexReader> spawn(std::filesystem::path codex_home);

private:
    explicit CodexReader(Ends&& ends)
        : Ends(std::move(ends))
    {
    }
};

/// The reader on the calling thread, until it is told to stop.
void run(std::filesystem::path codex_home, platform::Receiver<CodexCommand> commands,
    platform::Sender<CodexReport> reports);

} // namespace plan_view::codex
