// Codex rollout records: the lines of a rollout as records, their translation into brain events and into a
// plan tracker's changes, and the few helpers around them. Pure functions: any thread, no state of their
// own; callers keep what lasts between calls (a `CodexPlace`, a tracker).
#pragma once

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript.hpp"
#include "agents/plan_view/model.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plan_view::codex {

using live_diff::plan_records::PlanItem;
using live_diff::transcript::SessionEvent;
using live_diff::transcript::SharedText;

/// One parsed line of a rollout. Times are milliseconds since the Unix epoch, absent when the line has
/// no readable "timestamp".
struct CodexRecord {
    struct SessionMeta {
        std::optional<SharedText> cwd;
        /// Never empty.
        std::optional<SharedText> branch;
        /// Never empty.
        SharedText id;
        bool operator==(const SessionMeta&) const = default;
    };
    struct Prompt {
        /// Absent when the prompt was only machinery; the record still says that a prompt happened.
        std::optional<SharedText> text;
        std::optional<int64_t> time;
        bool operator==(const Prompt&) const = default;
    };
    struct TurnStarted {
        std::optional<int64_t> time;
        bool operator==(const TurnStarted&) const = default;
    };
    struct TurnComplete {
        std::optional<int64_t> time;
        bool operator==(const TurnComplete&) const = default;
    };
    struct PlanUpdate {
        /// Byte offset of the line in the rollout (in the decompressed text of an archive).
        uint64_t source = 0;
        /// 1 to 64 items.
        std::vector<PlanItem> items;
        std::optional<int64_t> time;
        bool operator==(const PlanUpdate&) const = default;
    };
    struct ToolStarted {
        /// At most 160 characters plus "…".
        std::optional<SharedText> detail;
        SharedText call_id;
        SharedText name;
        std::optional<int64_t> time;
        bool operator==(const ToolStarted&) const = default;
    };
    struct ToolEnded {
        bool failed = false;
        SharedText call_id;
        std::optional<int64_t> time;
        bool operator==(const ToolEnded&) const = default;
    };
    /// A tool item that arrives finished; its times are always known (0 when the line had none).
    struct ToolCompleted {
        bool failed = false;
        std::optional<SharedText> detail;
        int64_t start = 0;
        int64_t end = 0;
        SharedText id;
        SharedText name;
        bool operator==(const ToolCompleted&) const = default;
    };
    struct PlanDocument {
        SharedText title;
        /// At most 524,288 bytes.
        SharedText text;
        std::optional<int64_t> time;
        bool operator==(const PlanDocument&) const = default;
    };
    struct Compacted {
        std::optional<int64_t> time;
        bool operator==(const Compacted&) const = default;
    };
    /// What the model's latest call took, as the rollout counts it after each call.
    struct TokenCount {
        /// The prompt's tokens, those read from the cache among them.
        uint64_t input = 0;
        uint64_t cached = 0;
        /// The output's tokens, those spent on reasoning among them.
        uint64_t output = 0;
        uint64_t reasoning = 0;
        /// The session's tokens so far: a count said again without a new call repeats it.
        uint64_t total = 0;
        std::optional<int64_t> time;
        bool operator==(const TokenCount&) const = default;
    };

    using Variant = std::variant<SessionMeta, Prompt, TurnStarted, TurnComplete, PlanUpdate, ToolStarted,
        ToolEnded, ToolCompleted, PlanDocument, Compacted, TokenCount>;
    Variant value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    template <typename T> bool is() const { return std::holds_alternative<T>(value); }
    bool operator==(const CodexRecord&) const = default;
};

/// Appends the record of one rollout line (none or one), `source` being the offset of its first byte.
/// The line is UTF-8 text without its line break.
void parse_line(std::string_view line, uint64_t source, std::vector<CodexRecord>& records);
/// `parse_line` for raw bytes: lines that cannot hold a record are set aside before any decoding, the
/// rest decoded as UTF-8 with replacement characters.
void parse_raw_line(std::string_view bytes, uint64_t source, std::vector<CodexRecord>& records);

/// The text cleaned for a one-line note (white space collapsed, credentials masked), cut to `limit`
/// characters with "…" after a cut; absent when nothing is left.
std::optional<SharedText> arc_note(std::string_view text, size_t limit);
/// What the agent does when it uses this Codex tool or item; Claude Code's names for the rest.
live_diff::transcript::ActivityKind codex_tool_kind(std::string_view name);
/// The 36-character thread id that ends a rollout name whose extension was removed.
std::optional<std::string> rollout_id(std::string_view name);
/// The thread id of a rollout file name ending in ".jsonl.zst" or ".jsonl".
std::optional<std::string> rollout_file_id(const std::filesystem::path& path);
/// The newest name the user gave the thread, from the last 512 KiB of the home's "session_index.jsonl",
/// cleaned and cut to 300 characters.
std::optional<SharedText> thread_title(const std::filesystem::path& codex_home, std::string_view thread_id);

/// What one brain lane keeps from record to record: the place of the latest session record.
struct CodexPlace {
    std::optional<std::string> cwd;
    std::optional<std::string> branch;
    std::optional<SharedText> session;
    /// The latest call's tokens, carried by the next activity, and the session total they came with.
    std::optional<live_diff::transcript::TokenUsage> usage;
    std::optional<uint64_t> counted_total;
};

/// The session events a record stands for, zero to three, stamped with the place; a session record
/// only moves the place, and a token count waits there for the next activity.
std::vector<SessionEvent> brain_events(const CodexRecord& record, CodexPlace& place);

/// Applies one record to a plan tracker.
void apply(model::TrackerOps& tracker, const CodexRecord& record);

} // namespace plan_view::codex
