// Shared by the sources of the transcript module only.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_direct.hpp"
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_view.hpp"

#include <array>
#include <cassert>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace live_diff::transcript::detail {

/// The records of one line: from the fast reader, or from the complete decoder where the fast one leaves
/// the line or is not to be used. Records live in `arena`, the line's working memory, and in the parser's
/// document; events copy what they keep into their batch.
class LineRecords {
public:
    LineRecords(std::string_view text, ParseOptions options, Arena& arena);

    std::string_view text() const { return m_text; }
    std::optional<RawRecord> record();
    std::optional<RawAssistantRecord> assistant_record();
    std::optional<RawToolResultRecord> tool_result_record();
    std::optional<RawSystemRecord> system_record();
    std::optional<RawLaunchRecord> launch_record();
    std::optional<RawQueuedRecord> queued_record();
    std::optional<RawResultRecord> result_record();
    std::optional<RawAttachmentRecord> attachment_record();
    std::optional<RawPrLink> pr_link();
    Arena& arena() { return m_arena; }
    /// For a line whose general record is read: its other records are read from the same parsed document
    /// rather than by a forward pass of their own, so the line is parsed once.
    void read_from_document() { m_fast.leave_pass(); }
    /// Whether the fast reader's parser took the whole line, which it takes only as UTF-8.
    bool validated() const { return m_fast.validated(); }

private:
    template <typename Record, typename Fast, typename Complete>
    std::optional<Record> read(Fast fast, Complete complete);

    std::string_view m_text;
    direct::Line m_fast;
    Decoder m_decoder;
    Arena& m_arena;
};

/// `text` in `arena`.
view::MaybeText copy(const MaybeText& text, Arena& arena);
/// The stamp of a record's envelope, its texts in `arena`.
view::Stamp stamp_of(const Envelope& envelope, Origin origin, Arena& arena);
/// The stamp of a record that carries only a time and the subagent flag.
view::Stamp line_stamp(const MaybeText& timestamp, Origin origin, bool is_sidechain);

/// The task started by a successful tool result's call, if it launched one.
void task_start(LineRecords& line, Origin origin, view::Batch& batch);
/// The finished task that a queued command's task notification reports.
void queued_record(LineRecords& line, Origin origin, view::Batch& batch);
std::optional<view::TaskFinish> parse_notification(
    std::string_view text, const view::Stamp& stamp, Arena& arena);

const view::FileEdit* file_edit(const RawPatchResult& patch, const view::Stamp& stamp, Arena& arena);

/// The plan records one tool call stands for, in order: at most one plan record (two for ExitPlanMode)
/// followed by at most one tool detail.
struct ToolRecords {
    static constexpr size_t MOST = 3;

    // User-provided, so that even `ToolRecords {}` leaves the room unzeroed.
    ToolRecords() { }
    void add(const view::PlanKind& kind)
    {
        assert(m_count < MOST && "a tool call stands for at most MOST plan records");
        new (m_room + sizeof(view::PlanKind) * m_count++) view::PlanKind(kind);
    }
    const view::PlanKind& operator[](size_t index) const
    {
        return *std::launder(
            reinterpret_cast<const view::PlanKind*>(m_room + sizeof(view::PlanKind) * index));
    }
    size_t size() const { return m_count; }

private:
    static_assert(
        std::is_trivially_copyable_v<view::PlanKind> && std::is_trivially_destructible_v<view::PlanKind>);
    // Each kind is made when it is found: an array of them was built, and zeroed, whole for every tool call.
    alignas(view::PlanKind) std::byte m_room[MOST * sizeof(view::PlanKind)];
    size_t m_count = 0;
};
ToolRecords tool_records(std::string_view name, const view::MaybeText& tool_use_id,
    const plan_records::PlanFields& fields, Arena& arena);
std::span<const view::PlanItem> plan_items(std::span<const Json> values, Arena& arena);
std::span<const uint32_t> step_numbers(const Json& value, Arena& arena);
std::optional<view::PlanRecord> step_report(LineRecords& line, Origin origin, Arena& arena);
std::optional<view::PlanRecord> plan_attachment(LineRecords& line, Origin origin, Arena& arena);
std::optional<view::PlanRecord> pr_link(LineRecords& line, Origin origin, Arena& arena);

plan_records::PlanRecordKind own_kind(const view::PlanKind& kind);
std::vector<plan_records::PlanItem> own_items(std::span<const view::PlanItem> items);

/// The working memory of the line being read on this thread, cleared before each line.
Arena& line_arena();
/// A text made in the thread's working room: cleaned texts are written here, then copied once into the
/// batch, so neither allocates once warm.
std::string& scratch();

} // namespace live_diff::transcript::detail
