// The MYRDcode live reader, a job of the reader thread: follows the newest top-level MYRDcode session (or
// one the user pinned) and reports its new events every 400 ms while the plan view watches. Unbounded
// channels both ways.
#pragma once

#include "agents/plan_view/myrd_tail.hpp"
#include "agents/plan_view/worker.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plan_view::myrd {

struct MyrdCommand {
    /// Poll while true; only wait for commands while false.
    struct Active {
        bool active = false;
        bool operator==(const Active&) const = default;
    };
    /// An id pins that session; none follows the newest one again.
    struct Follow {
        std::optional<std::string> id;
        bool operator==(const Follow&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    std::variant<Active, Follow, Stop> value;
};

struct MyrdReport {
    /// From now on the events belong to this session; `path` is the path that stands for it.
    struct Following {
        model::SessionInfo info;
        std::filesystem::path path;
        bool operator==(const Following&) const = default;
    };
    /// New events of the followed session, in order; never empty.
    struct Events {
        std::vector<SessionEvent> events;
        bool operator==(const Events&) const = default;
    };
    std::variant<Following, Events> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
};

/// The handle the plan hub keeps; dropping it stops the reader.
class MyrdReader : public worker::Ends<MyrdCommand, MyrdReport> {
public:
    /// Starts the reader idle, following nothing.
    static Result<MyrdReader> spawn(std::filesystem::path home);

private:
    explicit MyrdReader(Ends&& ends)
        : Ends(std::move(ends))
    {
    }
};

/// The reader on the calling thread, until it is told to stop.
void run(std::filesystem::path home, platform::Receiver<MyrdCommand> commands,
    platform::Sender<MyrdReport> reports);

} // namespace plan_view::myrd
