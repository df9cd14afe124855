// Borrowed events and their owned forms.
#include "agents/live_diff/transcript_view.hpp"

#include "agents/live_diff/transcript_detail.hpp"

#include <array>

namespace live_diff::transcript {

namespace view {

// Gives a pointer into the record the event refers to, so it stays good only as long as the
// batch's memory does. The visitor names each record type on its own: a new alternative in the
// variant will not compile here until it gets an overload.
const Stamp* Event::stamp() const
{
    struct StampOf {
        const Stamp* operator()(const Prompt* record) const { return &record->stamp; }
        const Stamp* operator()(const FileEdit* record) const { return &record->stamp; }
        // A title record carries no stamp, so callers must test the result for null before they
        // read it.
        const Stamp* operator()(const Title*) const { return nullptr; }
        const Stamp* operator()(const Activity* record) const { return &record->stamp; }
        const Stamp* operator()(const Marker* record) const { return &record->stamp; }
        const Stamp* operator()(const ShellCommand* record) const { return &record->stamp; }
        const Stamp* operator()(const TaskStart* record) const { return &record->stamp; }
        const Stamp* operator()(const TaskFinish* record) const { return &record->stamp; }
        const Stamp* operator()(const PlanRecord* record) const { return &record->stamp; }
    };
    return std::visit(StampOf {}, value);
}

// `index` may be at most the current size. With events [a, b] in the batch, inserting m at 0 gives
// [m, a, b]; inserting it at 2 appends it. Only the small event is copied, its record stays where
// it was made.
void Batch::insert(size_t index, const Event& event)
{
    // Most lines make their main event alone, which then goes at the end.
    if (index == m_events.size())
        m_events.push_back(event);
    else
        m_events.insert(m_events.begin() + std::ptrdiff_t(index), event);
}

// Ends the life of each borrowed event, stamp pointer and text view taken from this batch. Take
// the owned forms with `own` before calling it.
void Batch::clear()
{
    m_events.clear();
    m_arena.clear();
}

} // namespace view

namespace {

// The texts one line's owned events share: a call's id is one text in the batch, given to the activity,
// its shell command and its plan records alike, and one shared text in the owned events.
class SharedTexts {
public:
    // Finds a text by address and length, not by content: two equal ids at different places in
    // memory become two shared texts, and a prefix at the same address is a different text. The
    // bytes must therefore stay unchanged for as long as this object is in use, or an address
    // match would return an older text.
    SharedText operator()(std::string_view text)
    {
        for (const Entry& entry : m_entries) {
            // The `entry.text` test tells an unused slot from a real empty text: both can have a
            // null address and size 0, and without it such a text would dereference an empty
            // optional.
            if (entry.text && entry.data == text.data() && entry.size == text.size())
                return *entry.text;
        }
        SharedText made = shared_text(std::string(text));
        // The slots are filled in a ring: after slots 0 to 3, (3 + 1) % 4 brings the fifth
        // different text back to slot 0. A text pushed out this way is just copied afresh when it
        // is met again; handles already returned keep their own share.
        m_entries[m_next] = Entry { text.data(), text.size(), made };
        m_next = (m_next + 1) % m_entries.size();
        return made;
    }
    // Keeps absent apart from empty: a missing text stays missing, while a present text of length
    // zero becomes a present shared text.
    std::optional<SharedText> operator()(const view::MaybeText& text)
    {
        if (!text)
            return std::nullopt;
        return (*this)(*text);
    }

private:
    struct Entry {
        const char* data = nullptr;
        size_t size = 0;
        std::optional<SharedText> text;
    };
    std::array<Entry, 4> m_entries;
    size_t m_next = 0;
};

// A plain copy for fields the owned types keep as strings; these do not go through `SharedTexts`.
std::optional<std::string> owned(const view::MaybeText& text)
{
    if (!text)
        return std::nullopt;
    return std::string(*text);
}

Stamp owned(const view::Stamp& stamp)
{
    return Stamp {
        .time_ms = stamp.time_ms,
        .cwd = owned(stamp.cwd),
        .git_branch = owned(stamp.git_branch),
        .sidechain = stamp.sidechain,
    };
}

// The shell tools' names, one text per thread for every command read.
const SharedText& owned_shell_tool(std::string_view name)
{
    // Built on a thread's first call and kept until that thread ends, so later commands take a
    // share of an existing text instead of allocating the name again.
    thread_local const std::array<SharedText, 3> NAMES { shared_text("Bash"), shared_text("PowerShell"),
        shared_text("Monitor") };
    // The caller must pass one of the three names: anything that is neither "Bash" nor
    // "PowerShell" comes out as "Monitor".
    return name == "Bash" ? NAMES[0] : name == "PowerShell" ? NAMES[1] : NAMES[2];
}

// Keeps the items in their order. Only the text needs owning; the status is a plain value and is
// copied along.
std::vector<plan_records::PlanItem> owned(std::span<const view::PlanItem> items, SharedTexts& shared)
{
    std::vector<plan_records::PlanItem> made;
    made.reserve(items.size());
    for (const view::PlanItem& item : items)
        made.push_back(plan_records::PlanItem { shared(item.text), item.status });
    return made;
}

plan_records::PlanRecordKind owned(const view::PlanKind& kind, SharedTexts& shared)
{
    using Kind = plan_records::PlanRecordKind;
    // Each borrowed kind maps to the owned kind of the same name. The visitor holds a reference to
    // the caller's `SharedTexts`, so ids in the plan record can be the same shared text as those
    // in the line's other events.
    struct Own {
        SharedTexts& shared;
        Kind operator()(const view::PlanUpdate& record) const
        {
            return { Kind::PlanUpdate {
                owned(record.items, shared), shared(record.tool_use_id), shared(record.scope) } };
        }
        Kind operator()(const view::PlanAdvance& record) const
        {
            return { Kind::PlanAdvance { shared(record.tool_use_id) } };
        }
        Kind operator()(const view::PlanMarks& record) const
        {
            // The numbers are copied out because `done` is a span over memory the record does not
            // own.
            return { Kind::PlanMarks { std::vector<uint32_t>(record.done.begin(), record.done.end()),
                record.start, shared(record.tool_use_id) } };
        }
        Kind operator()(const view::TodoList& record) const
        {
            return { Kind::TodoList { owned(record.items, shared) } };
        }
        Kind operator()(const view::PlanPath& record) const
        {
            return { Kind::PlanPath { shared(record.path) } };
        }
        Kind operator()(const view::PlanExit& record) const
        {
            return { Kind::PlanExit { shared(record.tool_use_id), shared(record.path) } };
        }
        Kind operator()(const view::Chapter& record) const
        {
            return { Kind::Chapter { shared(record.title) } };
        }
        Kind operator()(const view::WrapUp& record) const
        {
            return { Kind::WrapUp { shared(record.recap), shared(record.ask), record.blocked } };
        }
        Kind operator()(const view::ToolDetail& record) const
        {
            return { Kind::ToolDetail { shared(record.tool_use_id), shared(record.detail) } };
        }
        Kind operator()(const view::StepReport& record) const
        {
            return { Kind::StepReport { shared(record.tool_use_id), record.report } };
        }
        Kind operator()(const view::PullRequest& record) const
        {
            return { Kind::PullRequest { record.number, shared(record.url) } };
        }
    };
    return std::visit(Own { shared }, kind);
}

// The visitor carries the whole event beside the record, because the line's offset and length are
// kept on the event and not in the record. `source` may be null, which leaves an edit without a
// source line.
SessionEvent owned(const view::Event& event, const std::filesystem::path* source, SharedTexts& shared)
{
    struct Own {
        const view::Event& event;
        const std::filesystem::path* source;
        SharedTexts& shared;

        SessionEvent operator()(const view::Prompt* record) const
        {
            return SessionEvent::Prompt { owned(record->stamp), std::string(record->text) };
        }
        SessionEvent operator()(const view::FileEdit* record) const
        {
            // Built as a local value and moved into its shared form at the end, since the hunks
            // and the source line are still filled in after the first fields.
            FileEdit edit {
                .stamp = owned(record->stamp),
                .path = std::string(record->path),
                .sensitive = record->sensitive,
                .kind = record->kind,
            };
            edit.hunks.reserve(record->hunks.size());
            for (const view::Hunk& hunk : record->hunks) {
                // `made` refers into the vector and is used only until the next hunk is added. The
                // line texts are full copies, so the edit no longer depends on the batch.
                Hunk& made = edit.hunks.emplace_back(
                    Hunk { .old_start = hunk.old_start, .new_start = hunk.new_start });
                made.lines.reserve(hunk.lines.size());
                for (const view::DiffLine& line : hunk.lines)
                    made.lines.push_back(DiffLine { line.kind, std::string(line.text) });
            }
            // The length leaves out the line break: an event with offset 120 and length 80 covers
            // bytes 120 to 199 of the file at `source`.
            if (source)
                edit.source = SourceLine { *source, event.line_offset, event.line_length };
            return SessionEvent::Edit { Shared<FileEdit>::make(std::move(edit)) };
        }
        SessionEvent operator()(const view::Title* record) const
        {
            return SessionEvent::Title { std::string(record->title) };
        }
        SessionEvent operator()(const view::Activity* record) const
        {
            // The thought and the call's id go through `shared`; tool, model and message id are
            // separate strings for each activity.
            return SessionEvent::Activity {
                .usage = record->usage,
                .stamp = owned(record->stamp),
                .tool = owned(record->tool),
                .model = owned(record->model),
                .message_id = owned(record->message_id),
                .detail = { .thought = shared(record->thought),
                    .tool_use_id = shared(record->tool_use_id),
                    .stop_reason = record->stop_reason },
                .kind = record->kind,
            };
        }
        SessionEvent operator()(const view::Marker* record) const
        {
            // Only `ToolDone` borrows a text. The other alternatives are already the owned types
            // and pass through unchanged.
            struct Kind {
                SharedTexts& shared;
                MarkerKind operator()(const view::ToolDone& done) const
                {
                    return { MarkerKind::ToolDone { shared(done.tool_use_id) } };
                }
                MarkerKind operator()(const MarkerKind::Interrupted& interrupted) const
                {
                    return { interrupted };
                }
                MarkerKind operator()(const MarkerKind::ApiError& error) const { return { error }; }
                MarkerKind operator()(const MarkerKind::Compacted& compacted) const { return { compacted }; }
            };
            return SessionEvent::Marker { owned(record->stamp), std::visit(Kind { shared }, record->kind) };
        }
        SessionEvent operator()(const view::ShellCommand* record) const
        {
            // When the id views the same bytes as the activity's `tool_use_id`, both events end up
            // with one shared text. The hash is taken over from the parser, not computed again.
            return SessionEvent::Shell { Shared<ShellCommand>::make(ShellCommand {
                .stamp = owned(record->stamp),
                .id = shared(record->id),
                .tool = owned_shell_tool(record->tool),
                .command = shared(record->command),
                .description = shared(record->description),
                .command_hash = record->command_hash,
                .background = record->background,
            }) };
        }
        SessionEvent operator()(const view::TaskStart* record) const
        {
            return SessionEvent::Task { { TaskChange::Started { Shared<TaskStart>::make(TaskStart {
                .stamp = owned(record->stamp),
                .output_file = owned(record->output_file),
                .id = shared(record->id),
                .tool_use_id = shared(record->tool_use_id),
                .description = shared(record->description),
                .kind = record->kind,
            }) } } };
        }
        SessionEvent operator()(const view::TaskFinish* record) const
        {
            return SessionEvent::Task { { TaskChange::Finished { Shared<TaskFinish>::make(TaskFinish {
                .stamp = owned(record->stamp),
                .usage = record->usage,
                .output_file = owned(record->output_file),
                .exit_code = record->exit_code,
                .task_id = shared(record->task_id),
                .summary = shared(record->summary),
                .tool_use_id = shared(record->tool_use_id),
                .outcome = record->outcome,
            }) } } };
        }
        SessionEvent operator()(const view::PlanRecord* record) const
        {
            // The line's byte offset becomes the record's position, so plan records read from one
            // line all have the same one.
            return SessionEvent::Plan { Shared<plan_records::PlanRecord>::make(plan_records::PlanRecord {
                .stamp = owned(record->stamp),
                .kind = owned(record->kind, shared),
                .position = event.line_offset,
            }) };
        }
    };
    return std::visit(Own { event, source, shared }, event.value);
}

} // namespace

// Starts with an empty `SharedTexts`, so events owned by separate calls share no texts, even when
// they come from one line. Pass the line's events to the overload for spans to keep the sharing.
SessionEvent own(const view::Event& event, const std::filesystem::path* source)
{
    SharedTexts shared;
    return owned(event, source, shared);
}

void own(
    std::span<const view::Event> events, std::vector<SessionEvent>& out, const std::filesystem::path* source)
{
    // Empty until the first event, then made anew for each line; `line` points at the first event
    // of the current one.
    std::optional<SharedTexts> shared;
    const view::Event* line = nullptr;
    // A line is recognised by offset and length together, and its events must be adjacent. For
    // events at (0, 50), (0, 50) and (51, 30), the first two share texts and the third starts
    // afresh. Events whose offsets were left at zero count as one line, which is harmless because
    // texts are matched by address.
    for (const view::Event& event : events) {
        // Texts are shared within a line only, as the events of one line made at once shared them.
        if (!line || line->line_offset != event.line_offset || line->line_length != event.line_length) {
            shared.emplace();
            line = &event;
        }
        out.push_back(owned(event, source, *shared));
    }
}

// For a plan kind that has no event around it: texts are shared within this one record only, and
// nothing of the result borrows from `kind`.
plan_records::PlanRecordKind detail::own_kind(const view::PlanKind& kind)
{
    SharedTexts shared;
    return owned(kind, shared);
}

// As with `own_kind`, sharing ends with the call; an empty span gives an empty vector.
std::vector<plan_records::PlanItem> detail::own_items(std::span<const view::PlanItem> items)
{
    SharedTexts shared;
    return owned(items, shared);
}

} // namespace live_diff::transcript
