/*
 * Turns one server's view state into the ordered rows of a transcript. `project` picks the active
 * task's items, or the focused search page when it belongs to that task, walks them in order and
 * weaves in at most one timing row per turn, then adds the pending submission and the open
 * requests. A row holds a key, a revision hash and an index into the item list, so
 * `projected_items` has to choose the same list as `project`. The caller's memo carries keys and
 * hashes from one call to the next.
 */
#include "codex/view/projection.hpp"

#include "codex/control/control.hpp"
#include "platform/json/writer.hpp"
#include "platform/siphash.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace codex::view {

namespace {

// The text without white space at either end, as a view into the caller's string, so it must not
// outlive that string.
std::string_view trimmed_view(std::string_view text)
{
    constexpr std::string_view SPACE = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(SPACE);
    // Text of nothing but white space stops here: `substr` with a start of npos would throw.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// The rail shows at most 200 characters of a reply, white-space runs collapsed: the start that holds
// somewhat more than that is enough, so a reply of megabytes is not copied on every projection.
constexpr size_t PREVIEW_SOURCE_CHARACTERS = 256;

// Copies the start of `text` up to 256 counted characters, where a run of white space counts once:
// "a  b" counts 3. Characters are counted at their first UTF-8 byte and the cut falls on the first
// byte of character 257, so no character is split.
std::string preview_source(std::string_view text)
{
    constexpr std::string_view SPACE = " \t\r\n\f\v";
    size_t counted = 0;
    bool in_space = false;
    for (size_t at = 0; at < text.size(); ++at) {
        auto byte = uint8_t(text[at]);
        if ((byte & 0xC0) == 0x80)
            continue; // inside a character
        bool space = SPACE.find(char(byte)) != std::string_view::npos;
        // The order of the test matters: for a further space of a run the short-circuit skips the
        // increment, so a long run cannot use up the limit.
        if (!(space && in_space) && ++counted > PREVIEW_SOURCE_CHARACTERS)
            return std::string(text.substr(0, at));
        in_space = space;
    }
    return std::string(text);
}

// An agent message counts as a reply once it is completed and holds more than white space; a
// streaming or blank one gives a checkpoint nothing to preview.
bool is_reply(const state::CodexTimelineItem& item)
{
    return item.kind == state::CodexItemKind::AgentMessage && item.completed
        && !trimmed_view(item.text).empty();
}

// The leading presence byte keeps an absent text apart from an empty one; without it a field going
// from none to "" would be hashed with nothing to mark the change.
void write_optional_text(platform::SipHasher13& h, const std::optional<std::string>& text)
{
    h.write_u8(text ? 1 : 0);
    if (text)
        h.write_text(*text);
}

void write_optional_u64(platform::SipHasher13& h, const std::optional<uint64_t>& value)
{
    h.write_u8(value ? 1 : 0);
    if (value)
        h.write_u64(*value);
}

bool in_set(const std::set<std::string>* set, const std::string& key)
{
    return set && set->contains(key);
}

uint64_t key_hash(std::string_view ui_key)
{
    platform::SipHasher13 h;
    h.write_text(ui_key);
    return h.finish();
}

static_assert(uint8_t(state::CodexItemKind::Error) < 16, "a kind takes four bits of `shown_as`");

/// What of the options and the item a timeline row shows besides its revision and status, in one byte.
uint8_t shown_as(
    const state::CodexTimelineItem& item, const ProjectionOptions& options, const std::string& row_key)
{
    // Kind in bits 4 to 7, presentation in bit 3, then expanded, wrapped and completed. Kind 2
    // with presentation 1, expanded, not wrapped and completed gives 0x20 | 8 | 4 | 1 = 0x2D.
    // Presentation has a single bit, so a value above 1 would run into the kind.
    return uint8_t(uint8_t(item.kind) << 4 | uint8_t(options.presentation) << 3
        | (in_set(options.expanded, row_key) ? 4 : 0) | (in_set(options.wrapped, row_key) ? 2 : 0)
        | (item.completed ? 1 : 0));
}

// Hashes the row's identity with what it shows. The key hash keeps two items apart that happen to
// have the same revision number, status and flags.
uint64_t timeline_revision(uint64_t key_hash, const state::CodexTimelineItem& item, uint8_t shown)
{
    // The item's revision stands for its text and details: a delta on a reply of megabytes is not read
    // again here.
    platform::SipHasher13 h;
    h.write_u64(key_hash);
    h.write_u64(item.revision);
    write_optional_text(h, item.status);
    h.write_u8(shown);
    return h.finish();
}

// The hash covers the measured values and the live base, so a running line and its finished form
// get different revisions. The details enter by their count.
uint64_t timing_revision(const response_timing::TimingMeasurement& m)
{
    platform::SipHasher13 h;
    h.write_u8(uint8_t(m.metric));
    h.write_u8(uint8_t(m.state));
    write_optional_u64(h, m.duration_ms);
    write_optional_u64(h, m.source_started_at_ms);
    write_optional_u64(h, m.source_ended_at_ms);
    h.write_u8(uint8_t(m.provenance));
    h.write_u64(m.details.size());
    write_optional_text(h, m.safe_content);
    h.write_u64(m.live_base_ms);
    return h.finish();
}

// The runtime state is part of the hash although it is not part of the submission: the row gets a
// new revision when the runtime changes under it.
uint64_t submission_revision(const state::CodexPendingSubmission& s, state::RuntimeState runtime)
{
    platform::SipHasher13 h;
    h.write_u64(s.local_id);
    h.write_text(s.visible_text);
    h.write_u64(s.input.size());
    write_optional_text(h, s.model);
    write_optional_text(h, s.effort);
    write_optional_text(h, s.expected_turn_id);
    h.write_u8(uint8_t(s.status));
    write_optional_text(h, s.failure);
    h.write_u8(uint8_t(runtime));
    return h.finish();
}

// Working state of one `project` call. It holds references to the task, the options and the
// output, so it must not outlive that call.
struct RowBuilder {
    const state::CodexThreadState& task;
    const server::CodexServerId& server;
    const ProjectionOptions& options;
    Projection& out;
    // Turns that already have their timing row; this is what keeps it to one row per turn.
    std::unordered_set<std::string> timed;

    std::optional<std::string> last_asked;

    // Adds the timing row of `turn` at the current end of the rows, unless the turn has one
    // already or has no timing. `project` may therefore ask at several places, and the first
    // successful call decides where the row stands.
    void push_timing(const std::string& turn)
    {
        // The items of a turn come together: the turn just asked about gives the same answer.
        if (last_asked == turn)
            return;
        // Noted before the lookups, so that "this turn has no timing" is remembered too and not
        // looked up again for the turn's next item.
        last_asked = turn;
        if (timed.contains(turn))
            return;
        auto found = task.turn_timings.find(turn);
        if (found == task.turn_timings.end())
            return;
        timed.insert(turn);
        TranscriptRow row;
        row.kind = RowKind::Timing;
        const std::string key = timing_key(server, task.thread_id, turn);
        row.key = "timing:" + key;
        row.revision = timing_revision(found->second);
        // Mixes the open state into the revision, so that opening or closing the line changes it
        // though the measurement stays the same. The unsigned product may wrap, which is harmless
        // in a hash.
        if (options.disclosure_revision)
            row.revision = row.revision * 31 + options.disclosure_revision(key + ":worked");
        row.turn_id = turn;
        out.rows.push_back(std::move(row));
    }
};

} // namespace

// Kinds not named here, such as a newly added one, count as developer activity and stay hidden
// until that is switched on.
bool visible_without_activity(state::CodexItemKind kind)
{
    using K = state::CodexItemKind;
    return kind == K::UserMessage || kind == K::AgentCommentary || kind == K::AgentMessage
        || kind == K::Reasoning || kind == K::Error;
}

std::string timing_key(const server::CodexServerId& server, std::string_view thread, std::string_view turn)
{
    return "codex-" + server.display() + "-" + std::string(thread) + "-" + std::string(turn);
}

std::string request_key(const protocol::RequestId& id)
{
    if (auto text = platform::json::write(id.to_json()))
        return std::move(*text);
    return id.debug_text();
}

// Null when no task is active or the active id is not among the threads, the cases where `project`
// yields the single no-task row. The pointer leads into `view`, so it holds only while that state
// is left unchanged.
const std::vector<state::CodexTimelineItem>* projected_items(const state::CodexViewState& view)
{
    if (!view.active_thread_id)
        return nullptr;
    auto task = view.threads.find(*view.active_thread_id);
    if (task == view.threads.end())
        return nullptr;
    const auto& focused = view.mirror_search.focused;
    // A focused page of another task is ignored, by the same test as `focus_mode` in `project`.
    if (focused && focused->thread_id == *view.active_thread_id)
        return &focused->items;
    return &task->second.items;
}

// Builds the rows from top to bottom: a heading row if one applies, the items with their timing
// rows, then the submission and the approvals. The order of the pushes is the order on screen.
Projection project(
    const state::CodexViewState& view, const server::CodexServerId& server, const ProjectionOptions& options)
{
    Projection out;
    const state::CodexThreadState* task = nullptr;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id); found != view.threads.end())
            task = &found->second;
    if (!task) {
        // This early return leaves `context_key` unset, which tells the caller that no task is
        // shown.
        out.rows.push_back({ .key = "empty:no-active-task", .kind = RowKind::NoActiveTask });
        return out;
    }

    const auto& focused = view.mirror_search.focused;
    const bool focus_mode = focused && focused->thread_id == task->thread_id;
    const std::vector<state::CodexTimelineItem>& items = focus_mode ? focused->items : task->items;
    RowBuilder builder { *task, server, options, out, {} };
    // An upper bound: a row per item, per timing and per request, with room for the heading row
    // and the submission, so the vector does not grow while it is filled.
    out.rows.reserve(items.size() + task->turn_timings.size() + task->pending_requests.size() + 3);

    if (focus_mode)
        out.rows.push_back(
            { .key = task->thread_id + ":search-focus", .kind = RowKind::SearchFocus, .revision = 1 });
    else if (task->older_items_trimmed)
        out.rows.push_back({ .key = task->thread_id + ":older-history",
            .kind = RowKind::OlderHistory,
            .revision = 1,
            .older_available = view.mirror && view.mirror->can_load_older });

    // Each turn's last reply, found once: a user message's checkpoint previews it.
    std::unordered_map<std::string_view, size_t> last_reply;
    // A later reply overwrites an earlier one of the same turn, so the map ends with the last
    // index. Its keys are views into the items, which do not change during the call.
    for (size_t i = 0; i < items.size(); ++i)
        if (is_reply(items[i]))
            last_reply[items[i].turn_id] = i;

    constexpr std::string_view ROW_PREFIX = "timeline:";
    std::string key_prefix = std::string(ROW_PREFIX) + control::item_ui_key_prefix(server, task->thread_id);
    ProjectionMemo own_memo;
    ProjectionMemo& memo = options.memo ? *options.memo : own_memo;
    // The prefix names server and task. When either changes the entries belong to other items and
    // are dropped.
    if (memo.key_prefix != key_prefix) {
        memo.key_prefix = std::move(key_prefix);
        memo.entries.clear();
    }
    // Entries go by item index: new items get blank entries at the end, and entries past a
    // shortened list fall away.
    memo.entries.resize(items.size());
    std::optional<std::string> current_turn;
    for (size_t i = 0; i < items.size(); ++i) {
        const state::CodexTimelineItem& item = items[i];
        // Skipped before `current_turn` is set, so a turn whose items are all hidden gets no
        // timing row from this loop.
        if (!options.show_developer_activity && !visible_without_activity(item.kind))
            continue;
        // On a change of turn the previous one gets its timing now, if it has none yet. That
        // happens when only user messages of it were shown, and puts the line below them and above
        // the next turn.
        if (current_turn && *current_turn != item.turn_id)
            builder.push_timing(*current_turn);
        current_turn = item.turn_id;
        // Puts the timing line before the first shown item that is not a user message: message,
        // reasoning, reply become message, timing, reasoning, reply.
        if (item.kind != state::CodexItemKind::UserMessage)
            builder.push_timing(item.turn_id);
        ProjectionMemo::Entry& known = memo.entries[i];
        // The index alone does not identify an item: after a page is put in front, entry 0
        // describes a different one. An empty row key marks an entry not filled yet.
        if (known.row_key.empty() || known.turn_id != item.turn_id || known.item_id != item.id) {
            known.turn_id = item.turn_id;
            known.item_id = item.id;
            known.row_key = memo.key_prefix;
            control::append_item_ui_key(known.row_key, item.turn_id, item.id);
            // The hash is taken over the key without its "timeline:" start.
            known.key_hash = key_hash(std::string_view(known.row_key).substr(ROW_PREFIX.size()));
            // The cached revision was made with the old key hash and must not survive a new key.
            known.row_revision.reset();
        }
        // A copy, since the memo keeps its own for the next projection and a checkpoint may need
        // one as well.
        std::string row_key = known.row_key;
        if (item.kind == state::CodexItemKind::UserMessage) {
            std::optional<std::string> response;
            // Only a reply further down answers the message. With message 0, reply 1 and message 2
            // in one turn, message 0 previews the reply and message 2 has none.
            if (auto reply = last_reply.find(item.turn_id); reply != last_reply.end() && reply->second > i)
                response = preview_source(items[reply->second].text);
            out.checkpoints.push_back({ row_key, item.text, std::move(response) });
        }
        TranscriptRow row;
        row.kind = RowKind::Timeline;
        const uint8_t shown = shown_as(item, options, row_key);
        // The revision is hashed again only if one of its inputs moved. Whatever
        // `timeline_revision` hashes has to be compared here too, or a stale revision is reused.
        if (!known.row_revision || known.item_revision != item.revision || known.shown_as != shown
            || known.status != item.status) {
            known.item_revision = item.revision;
            known.shown_as = shown;
            known.status = item.status;
            known.row_revision = timeline_revision(known.key_hash, item, shown);
        }
        row.revision = *known.row_revision;
        row.key = std::move(row_key);
        row.turn_id = item.turn_id;
        row.item_id = item.id;
        // The index counts items, not rows: hidden items and inserted timing rows make the two
        // differ.
        row.index = i;
        out.rows.push_back(std::move(row));
    }
    // The last turn has no following item to close it, so a turn that ends the list with user
    // messages gets its line here.
    if (current_turn)
        builder.push_timing(*current_turn);

    // A focused search page shows a past part of the task, so the running turn, the submission and
    // the requests are left out of it.
    if (!focus_mode) {
        // Covers a running turn that has no shown item yet; if its line is already there,
        // `push_timing` adds nothing.
        if (task->current_turn_id)
            builder.push_timing(*task->current_turn_id);
        if (task->pending_submission) {
            TranscriptRow row;
            row.kind = RowKind::Submission;
            row.key
                = "submission:" + task->thread_id + ":" + std::to_string(task->pending_submission->local_id);
            row.revision = submission_revision(*task->pending_submission, view.runtime_state);
            row.submission_id = task->pending_submission->local_id;
            out.rows.push_back(std::move(row));
        }
        std::vector<std::pair<std::string, const protocol::RequestId*>> requests;
        // The pairs point at ids inside `pending_requests`, which is not touched until the rows
        // are built.
        for (const auto& [id, request] : task->pending_requests)
            requests.emplace_back(request_key(id), &id);
        // Sorted by key text and not by number, so 10 comes before 7. The position of an approval
        // row follows this order.
        std::stable_sort(
            requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t position = 0; position < requests.size(); ++position) {
            const auto& [key, id] = requests[position];
            platform::SipHasher13 h;
            h.write_text(id->debug_text());
            h.write_u8(in_set(options.answers_in_flight, key) ? 1 : 0);
            // With no focused request the empty optional equals no id, so the byte is 0 in each
            // row.
            h.write_u8(options.focused_request == *id ? 1 : 0);
            h.write_u8(uint8_t(view.runtime_state));
            TranscriptRow row;
            row.kind = RowKind::Approval;
            row.key = "approval:" + key;
            row.revision = h.finish();
            row.request_id = *id;
            row.position = position;
            out.rows.push_back(std::move(row));
        }
    }
    // Reached with no rows when the task has nothing to show; a single heading, timing, submission
    // or approval row is enough to keep this one out.
    if (out.rows.empty())
        out.rows.push_back({ .key = task->thread_id + ":empty-task", .kind = RowKind::EmptyTask });

    server::CodexTaskKey task_key { server, task->thread_id };
    auto written = platform::json::write(task_key.to_json());
    std::string context = written ? std::move(*written) : server.display() + ":" + task->thread_id;
    // The focused turn and item join the key, so going from one search hit to another in the same
    // task counts as a change of context and not as an update.
    if (focus_mode)
        context += ":search:" + focused->turn_id + ":" + focused->item_id;
    out.context_key = std::move(context);
    return out;
}

} // namespace codex::view
