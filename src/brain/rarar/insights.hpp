// What the HUD explains about one agent's work: the current turn with its counters and state, recent
// steps and thoughts, tool calls still waiting, response and tool timings, mood samples, the context series
// that forecasts the next compaction, and up to three cues. Only the main agent's events count. UI thread.
#pragma once

#include "agents/live_diff/transcript.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rarar::insights {

using live_diff::transcript::ActivityKind;
using live_diff::transcript::ApiErrorClass;
using live_diff::transcript::SessionEvent;
using live_diff::transcript::SharedText;
using live_diff::transcript::StopReason;

/// Milliseconds since the Unix epoch.
using Time = std::optional<int64_t>;

inline constexpr size_t STEPS = 12;
inline constexpr size_t THOUGHTS = 8;
inline constexpr size_t MOOD_SAMPLES = 48;
inline constexpr size_t RESPONSES = 16;
inline constexpr size_t TIMINGS = 16;
inline constexpr size_t PENDING = 64;
inline constexpr size_t TOOL_NAMES = 64;
inline constexpr size_t SEEN_MESSAGES = 16;
inline constexpr size_t CONTEXT_POINTS = 12;

enum class TurnState : uint8_t { NoTurn, Working, Done, Interrupted };

enum class StepType : uint8_t { Thinking, Reply, Edit, Failed, Tool };

struct StepKind {
    StepType type = StepType::Tool;
    /// The call's kind, for a Tool step.
    ActivityKind activity = ActivityKind::UsingTools;

    bool operator==(const StepKind&) const = default;
};

struct Step {
    Time at;
    /// The tool's name, or the failed tool's.
    std::optional<SharedText> label;
    StepKind kind;
    bool operator==(const Step&) const = default;
};

struct Thought {
    Time at;
    SharedText text;
    bool operator==(const Thought&) const = default;
};

struct Response {
    Time at;
    uint64_t context = 0;
    bool operator==(const Response&) const = default;
};

/// A tool call without a result yet.
struct Pending {
    Time started;
    SharedText id;
    SharedText name;
    /// The shortened shell command once known.
    std::optional<SharedText> command;
    ActivityKind kind = ActivityKind::UsingTools;
    bool operator==(const Pending&) const = default;
};

struct ApiRetry {
    Time at;
    uint32_t attempt = 0;
    uint32_t limit = 0;
    ApiErrorClass error_class = ApiErrorClass::Other;
    bool operator==(const ApiRetry&) const = default;
};

struct LatestAction {
    Time at;
    SharedText text;
    bool operator==(const LatestAction&) const = default;
};

struct Cue {
    std::string text;
    /// Drawn red; the others amber.
    bool urgent = false;
    bool operator==(const Cue&) const = default;
};

/// Why a working turn looks stuck.
struct Stall {
    /// The oldest pending call has waited a while.
    struct Waiting {
        int64_t elapsed = 0;
        SharedText tool;
        bool operator==(const Waiting&) const = default;
    };
    /// Nothing is pending and nothing has come for a while.
    struct Quiet {
        int64_t elapsed = 0;
        bool operator==(const Quiet&) const = default;
    };
    std::variant<Waiting, Quiet> value;
    bool operator==(const Stall&) const = default;
};

/// The compaction forecast.
struct Outlook {
    std::optional<double> responses_left;
    std::optional<int64_t> eta_ms;
    /// Context growth per response, in tokens.
    double per_response = 0;
    /// The threshold used.
    uint64_t compacts_at = 0;
};

/// Fed every event of one agent by its activity model; views read the fields directly.
struct Insights {
    Time turn_started;
    Time first_activity;
    Time turn_ended;
    uint64_t turn_output = 0;
    uint64_t turn_thinking = 0;
    uint64_t turn_added = 0;
    uint64_t turn_removed = 0;
    uint32_t turn_tool_calls = 0;
    uint32_t turn_edits = 0;
    uint32_t turn_failures = 0;
    /// Activities of the turn per `ActivityKind`.
    std::array<uint32_t, 11> turn_kinds {};
    TurnState turn_state = TurnState::NoTurn;
    std::optional<StopReason> stop;
    Time interrupted_at;
    /// The context size of the last automatic compaction.
    std::optional<uint64_t> compacts_at;
    /// The latest progress mark not yet answered by a model response.
    Time progress_at;
    Time last_event_at;
    Time next_mood_sample;
    std::optional<LatestAction> latest_action;
    std::optional<ApiRetry> api_retry;
    std::deque<Step> steps;
    std::deque<Thought> thoughts;
    std::deque<float> valence_samples;
    std::deque<float> arousal_samples;
    std::deque<Response> responses;
    /// From a progress mark to the next model response, ms.
    std::deque<int64_t> response_waits;
    /// Durations of finished tool calls, ms.
    std::deque<int64_t> tool_times;
    /// Oldest first.
    std::deque<Pending> pending;
    /// (tool-use id, tool name).
    std::deque<std::pair<SharedText, SharedText>> tool_names;
    std::deque<std::string> seen_messages;
    /// (response number, context) since the last compaction.
    std::deque<std::pair<uint32_t, uint64_t>> context_series;
    std::optional<SharedText> failed_tool;
    std::optional<SharedText> failed_command;
    /// Grows with every handled event and mood sample.
    uint64_t revision = 0;
    uint64_t total_output = 0;
    uint64_t total_thinking = 0;
    uint64_t total_added = 0;
    uint64_t total_removed = 0;
    /// Failed tool calls since the last success, edit or prompt.
    uint32_t failures_in_row = 0;
    uint32_t interrupts = 0;
    uint32_t total_edits = 0;
    uint32_t total_responses = 0;

    /// Feeds one session event; subagent events, titles, tasks and plans change nothing.
    void observe(const SessionEvent& event);
    /// At most three cues, urgent first. `context_fraction` is the share of the context window in use,
    /// `window` its size in tokens.
    std::vector<Cue> cues(int64_t now_ms, std::optional<float> context_fraction, uint64_t window) const;
    std::optional<Outlook> outlook(uint64_t window) const;
    std::optional<Stall> stall(int64_t now_ms) const;
    /// "rising", "falling" or "steady".
    std::string_view mood_trend() const;
    /// Takes a sample at most every 5 s; true when it took one.
    bool sample_mood(int64_t now_ms, float valence, float arousal);

private:
    void activity(const SessionEvent::Activity& activity);
    void command(const live_diff::transcript::ShellCommand& command);
    void edit(const live_diff::transcript::FileEdit& edit);
    void marker(const SessionEvent::Marker& marker);
    void prompt(Time at);
    void count_response(const SessionEvent::Activity& activity);
    void finish_tool(const SharedText& id, Time at);
    void push_step(StepKind kind, std::optional<SharedText> label, Time at);
    std::optional<SharedText> name_of(const SharedText& id) const;
};

/// The element at index n / 2 of the values sorted ascending; none when there are none.
std::optional<int64_t> median(std::vector<int64_t> values);
std::optional<int64_t> median(const std::deque<int64_t>& values);
/// The text itself up to 80 characters, else its first 79 without trailing white space and "…".
std::string shortened(std::string_view text);
/// "network", "rate limit" or "API error".
std::string_view class_label(ApiErrorClass error_class);
/// Whether `at` lies less than `span` ms before now; a moment after now does not count.
bool within(Time at, int64_t now_ms, int64_t span);
/// The part of a tool name after its last "__".
std::string_view short_tool_name(std::string_view name);

} // namespace rarar::insights
