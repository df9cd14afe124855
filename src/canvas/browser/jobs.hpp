// The job runner of one browser card: agent jobs carried out one after the other against the card's page
// host, as DevTools requests through a Wire, moved on once per frame and never blocking.
//
//   jobs.push(by, ask, std::move(call.reply), now);
//   for (auto& effect : jobs.step(now, wire, facts)) ...   // every frame while jobs.pending()
#pragma once

#include "canvas/browser/agent.hpp"
#include "canvas/browser/request.hpp"
#include "canvas/mcp.hpp"
#include "platform/channel.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace canvas::browser::agent {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds JOB_LIMIT { 40 };
inline constexpr size_t CONSOLE_LINES = 200;

/// The way out to a page host. Id 0 wants no answer; any other id is answered exactly once, into the front
/// job's `answer`.
class Wire {
public:
    virtual ~Wire() = default;
    virtual void call(uint64_t id, std::string_view method, platform::json::Value params) = 0;
};

/// What the card knows of its page on this frame.
struct PageFacts {
    /// Why the card has no usable page; every job fails while it is set.
    std::optional<std::string> problem;
    std::string address;
    std::string title;
    uint64_t card = 0;
    /// The page view in CSS pixels.
    int32_t view_w = 0;
    int32_t view_h = 0;
    /// Device pixels per CSS pixel of pictures.
    double scale = 1.0;
    bool loading = false;
    bool failed = false;
    bool ready = false;
};

/// The agent's pointer on its way to a job's target.
struct Pointing {
    /// A verb and the target's short name, at most 44 characters.
    std::string caption;
    By by;
    double x = 0.0;
    double y = 0.0;
    bool click = false;
    bool typing = false;
    bool operator==(const Pointing&) const = default;
};

struct Navigate {
    std::string url;
    bool operator==(const Navigate&) const = default;
};
struct WatchConsole {
    bool operator==(const WatchConsole&) const = default;
};
/// What the runner asks of its card.
using Effect = std::variant<Navigate, Pointing, WatchConsole>;

enum class JobStage : uint8_t { Start, Awaiting, PointerWait, Pause, Settle };
enum class Awaited : uint8_t {
    ReadAnswer,
    TargetAnswer,
    TextAnswer,
    ChooseAnswer,
    MouseAnswer,
    KeyAnswer,
    WheelAnswer,
    ViewAnswer,
    PictureAnswer,
};

/// The page host's answer to one request: the JSON text of its result, or its error message.
using Answer = platform::Result<std::string>;

struct Job {
    explicit Job(platform::Sender<mcp::Reply> reply)
        : reply(std::move(reply))
    {
    }

    bool waiting = false;
    uint64_t request_id = 0;
    platform::Sender<mcp::Reply> reply;
    /// Put in by the card when the job is waiting for `request_id`.
    std::optional<Answer> answer;
    By by;
    std::string label;
    std::string covered;
    std::string chosen;
    Instant deadline;
    std::optional<Instant> started;
    JobStage stage = JobStage::Start;
    Awaited awaiting = Awaited::ReadAnswer;
    std::optional<Instant> due;
    Instant since;
    Instant until;
    Ask ask;
    Point point;
    bool saw_loading = false;
    bool select = false;
};

class Jobs {
public:
    Jobs() = default;
    Jobs(Jobs&&) noexcept = default;
    Jobs& operator=(Jobs&&) noexcept;
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;
    /// Every job still queued is answered that the card was closed.
    ~Jobs();

    void push(By by, Ask ask, platform::Sender<mcp::Reply> reply, Instant now);
    /// Moves the front job as far as it goes, answers every job that finished, and starts the next in the
    /// same call. The effects come in the order they arose.
    std::vector<Effect> step(Instant now, Wire& wire, const PageFacts& facts);

    bool pending() const { return !m_queue.empty(); }
    /// The job being carried out; the card delivers answers and pointer arrivals into it.
    Job* front() { return m_queue.empty() ? nullptr : &m_queue.front(); }
    const std::deque<Job>& queue() const { return m_queue; }
    /// Lines the page wrote, oldest first; the page host appends and `add_console` keeps the latest 200.
    const std::deque<std::string>& console() const { return m_console; }
    void add_console(std::string line);
    uint64_t last_id() const { return m_next_id; }

private:
    std::optional<mcp::Reply> advance(
        Instant now, Wire& wire, const PageFacts& facts, std::vector<Effect>& effects);
    void close_all();

    std::deque<Job> m_queue;
    std::deque<std::string> m_console;
    uint64_t m_next_id = 0;
    bool m_console_on = false;
};

/// The expression that calls the page script's operation `op` with `args`.
std::string script_call(std::string_view op, const platform::json::Value& args);

} // namespace canvas::browser::agent
