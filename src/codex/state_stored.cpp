// The stored-task list, the stored-task search, and the search inside the mirrored task, with the
// loaded-window search for an App Server that cannot search occurrences.
#include "codex/state.hpp"

#include <algorithm>
#include <unordered_set>

namespace codex::state {
namespace {

constexpr size_t NOTICE_LIMIT = 2048;
constexpr size_t CONTEXT_BEFORE = 250;
// The warning as a notice's last part, after " · ".
constexpr std::string_view APPENDED_WARNING = " \u00b7 Only the first 50 loaded-window matches are shown.";
// Skips the leading separator, which is four bytes in UTF-8: a space, two bytes for the middle dot
// and another space. Changing the separator means changing this offset.
constexpr std::string_view MATCH_CAP_WARNING = APPENDED_WARNING.substr(4);

// An absent text stays absent instead of becoming an empty notice, so callers can compare the
// result directly with the stored optional.
std::optional<std::string> sanitized_notice(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return diagnostics::sanitize_text(*text, NOTICE_LIMIT);
}

// A mirror whose generation is 0 accepts any generation for its thread; otherwise the two must be
// equal. A mirror at 3 rejects a snapshot made for 2.
bool is_mirror_of(
    const std::optional<CodexMirrorState>& mirror, std::string_view thread_id, uint64_t generation)
{
    return mirror && mirror->thread_id == thread_id
        && (mirror->generation == 0 || mirror->generation == generation);
}

} // namespace

bool CodexViewState::apply_discovery_snapshot(DiscoverySnapshot snapshot)
{
    uint64_t generation = snapshot.discovery_generation;
    // A continuation may only extend a list of its own generation, while a fresh page may also
    // start a newer one. At generation 5, any snapshot of 4 is dropped, a continuation of 6 is
    // dropped, and a first page of 6 is accepted.
    if (generation < discovery_generation || (snapshot.continuation && generation != discovery_generation))
        return false;

    // The vector keeps the server's order and the map gives lookup by id, so both are built from
    // the same loop.
    std::vector<std::string> page_ids;
    std::map<std::string, protocol::PersistedThreadSummary, std::less<>> page;
    for (protocol::PersistedThreadSummary& summary : snapshot.tasks) {
        if (page.contains(summary.id))
            continue; // the first one wins
        page_ids.push_back(summary.id);
        std::string id = summary.id;
        page.emplace(std::move(id), std::move(summary));
    }

    std::vector<std::string> new_ids;
    // With [a, b] stored and a page of [b, c], a continuation gives [a, b, c], a refresh gives [b,
    // c, a] with the page moved to the front, and a reset gives [b, c].
    if (snapshot.continuation) {
        new_ids = stored_task_ids;
        // Holds views into stored_task_ids, which stays untouched while they are in use; new_ids
        // is a separate copy and can grow freely.
        std::unordered_set<std::string_view> listed(stored_task_ids.begin(), stored_task_ids.end());
        for (const std::string& id : page_ids) {
            if (!listed.contains(id))
                new_ids.push_back(id);
        }
    } else {
        new_ids = page_ids;
        if (!snapshot.reset) {
            for (const std::string& id : stored_task_ids) {
                if (!page.contains(id))
                    new_ids.push_back(id);
            }
        }
    }
    auto new_map = snapshot.reset ? decltype(stored_tasks) {} : stored_tasks;
    for (auto& [id, summary] : page)
        new_map.insert_or_assign(id, std::move(summary));

    // Sanitized before the comparison because the stored notice is sanitized too; comparing raw
    // text could report a change on every snapshot.
    std::optional<std::string> notice = sanitized_notice(snapshot.failure);
    bool status_changed = snapshot.loading_more != stored_tasks_loading || notice != stored_tasks_notice;
    bool has_more_changed = snapshot.has_more != stored_tasks_has_more;
    // Stored even when the function then returns false, so a newer generation without visible
    // changes still makes older snapshots stale.
    discovery_generation = generation;
    stored_tasks_has_more = snapshot.has_more;
    stored_tasks_loading = snapshot.loading_more;
    stored_tasks_notice = std::move(notice);
    if (new_ids == stored_task_ids && new_map == stored_tasks && !status_changed && !has_more_changed)
        return false;

    for (const auto& [id, summary] : new_map) {
        CodexThreadState& thread = thread_mut(id);
        // A controlled task's live status is the reducer's, not the stored summary's.
        ThreadStatus live = thread.status;
        apply_thread_metadata(thread, summary.serialize());
        if (is_controlled(id))
            thread.status = live;
    }
    // Runs against the new map, before it is moved into place. Threads that left the list survive
    // only if they are controlled or mirrored.
    std::erase_if(threads, [&](const auto& entry) {
        const std::string& id = entry.first;
        return !new_map.contains(id) && !is_controlled(id) && !(mirror && mirror->thread_id == id);
    });
    stored_task_ids = std::move(new_ids);
    stored_tasks = std::move(new_map);
    return true;
}

bool CodexViewState::apply_task_search_snapshot(TaskSearchSnapshot snapshot)
{
    // Both must match, so a late answer to an earlier query can't fill the results of the present
    // one.
    if (snapshot.search_generation != task_search.generation || snapshot.query != task_search.query)
        return false;
    CodexTaskSearchState before = task_search;
    if (!snapshot.append)
        task_search.results.clear();
    for (protocol::ThreadSearchResult& result : snapshot.results) {
        // A thread already shown is updated in place and keeps its position: [a, b] plus an
        // appended [b, c] gives [a, b, c] with the newer b. This also removes duplicates within
        // one snapshot.
        auto same = std::find_if(task_search.results.begin(), task_search.results.end(),
            [&](const protocol::ThreadSearchResult& shown) { return shown.thread.id == result.thread.id; });
        if (same != task_search.results.end())
            *same = std::move(result);
        else
            task_search.results.push_back(std::move(result));
    }
    task_search.has_more = snapshot.has_more;
    task_search.loading = snapshot.loading;
    task_search.full_text = snapshot.full_text;
    task_search.notice = sanitized_notice(snapshot.failure);
    return task_search != before;
}

CodexViewChange CodexViewState::apply_mirror_search_snapshot(MirrorSearchSnapshot snapshot)
{
    if (snapshot.search_generation != mirror_search.generation
        || snapshot.thread_id != mirror_search.thread_id || snapshot.query != mirror_search.query
        || !is_mirror_of(mirror, snapshot.thread_id, snapshot.mirror_generation))
        return CodexViewChange::Unchanged;
    CodexMirrorSearchState before = mirror_search;
    if (!snapshot.append) {
        mirror_search.occurrences.clear();
        // A fresh result set drops the focused context, which belonged to an earlier match;
        // appending a page keeps it.
        mirror_search.focused.reset();
    }
    // Gets a value only when the local scan ran. Left empty, it keeps the notice as sent, without
    // adding or stripping the match-cap warning.
    std::optional<bool> truncated;
    if (snapshot.server_search) {
        for (protocol::ThreadSearchOccurrenceView& occurrence : snapshot.occurrences) {
            auto same = std::find_if(mirror_search.occurrences.begin(), mirror_search.occurrences.end(),
                [&](const protocol::ThreadSearchOccurrenceView& shown) {
                    // One entry is kept for each item within a turn, so a later occurrence in the
                    // same item replaces the earlier one.
                    return shown.turn_id == occurrence.turn_id && shown.item_id == occurrence.item_id;
                });
            if (same != mirror_search.occurrences.end())
                *same = std::move(occurrence);
            else
                mirror_search.occurrences.push_back(std::move(occurrence));
        }
    } else if (auto state = threads.find(snapshot.thread_id); state != threads.end()) {
        LoadedWindowMatches matches = loaded_window_search_results(state->second.items, snapshot.query);
        // The scan covers all loaded items again, so its result replaces the list even when the
        // snapshot asks to append. The snapshot's own occurrences are not used in this mode.
        mirror_search.occurrences = std::move(matches.views);
        truncated = matches.truncated;
    }
    mirror_search.loading = snapshot.loading;
    // Paging belongs to the server search; a local scan has no next page to offer.
    mirror_search.has_more = snapshot.has_more && snapshot.server_search;
    mirror_search.server_search = snapshot.server_search;
    std::optional<std::string> notice = sanitized_notice(snapshot.message);
    mirror_search.notice = truncated ? loaded_window_warning(notice, *truncated) : std::move(notice);
    return mirror_search != before ? CodexViewChange::Changed : CodexViewChange::Unchanged;
}

CodexViewChange CodexViewState::apply_mirror_search_context(MirrorSearchContext context)
{
    if (context.search_generation != mirror_search.generation || context.thread_id != mirror_search.thread_id
        || !is_mirror_of(mirror, context.thread_id, context.mirror_generation))
        return CodexViewChange::Unchanged;
    CodexMirrorSearchState before = mirror_search;
    // An error changes just the loading flag and the notice, leaving the occurrences and any
    // earlier focused context on display.
    if (context.error) {
        mirror_search.loading = context.loading;
        mirror_search.notice = diagnostics::sanitize_text(*context.error, NOTICE_LIMIT);
        return mirror_search != before ? CodexViewChange::Changed : CodexViewChange::Unchanged;
    }
    auto selected = std::find_if(
        context.items.begin(), context.items.end(), [&](const protocol::PersistedItemEntry& entry) {
            const platform::json::Value* id = entry.item.find("id");
            const std::string* text = id ? id->as_string() : nullptr;
            return entry.turn_id == context.turn_id && text && *text == context.item_id;
        });
    if (selected == context.items.end()) {
        mirror_search.loading = false;
        mirror_search.notice = "Focused search context did not contain the selected item";
        return mirror_search != before ? CodexViewChange::Changed : CodexViewChange::Unchanged;
    }
    // Up to 250 entries before the match, sliding back when it lies among the last ones.
    size_t count = context.items.size();
    size_t position = size_t(selected - context.items.begin());
    // Position 400 starts the window at 150 and position 100 starts it at 0, unless count minus
    // TIMELINE_CAP is smaller; that value then wins and keeps the window full at the end of the
    // list. The match stays inside as long as TIMELINE_CAP exceeds 250.
    size_t start = std::min(count > TIMELINE_CAP ? count - TIMELINE_CAP : 0,
        position > CONTEXT_BEFORE ? position - CONTEXT_BEFORE : 0);
    size_t end = std::min(count, start + TIMELINE_CAP);
    // The ids are moved out of the context only now, after the search above has finished comparing
    // against them.
    CodexFocusedSearchContext focused { .thread_id = std::move(context.thread_id),
        .turn_id = std::move(context.turn_id),
        .item_id = std::move(context.item_id),
        .items = {} };
    focused.items.reserve(end - start);
    for (size_t index = start; index < end; ++index)
        focused.items.push_back(project_item(context.items[index].turn_id, context.items[index].item, true));
    mirror_search.focused = std::move(focused);
    mirror_search.loading = context.loading;
    mirror_search.notice.reset();
    return CodexViewChange::TranscriptChanged;
}

bool CodexViewState::mirror_search_result_is_loaded(
    const protocol::ThreadSearchOccurrenceView& occurrence) const
{
    // Looks in the thread the search belongs to; if that thread is unknown, the result counts as
    // not loaded.
    auto state = threads.find(mirror_search.thread_id);
    if (state == threads.end())
        return false;
    const auto& items = state->second.items;
    return std::any_of(items.begin(), items.end(), [&](const CodexTimelineItem& item) {
        return item.id == occurrence.item_id && item.turn_id == occurrence.turn_id;
    });
}

LoadedWindowMatches loaded_window_search_results(
    const std::vector<CodexTimelineItem>& items, std::string_view query)
{
    LoadedWindowMatches matches;
    for (const CodexTimelineItem& item : items) {
        if (item.kind != CodexItemKind::UserMessage && item.kind != CodexItemKind::AgentMessage)
            continue;
        auto match = protocol::loaded_window_occurrence(item.text, query);
        if (!match)
            continue;
        // Tested after a match is found, so truncated means that at least one more match exists:
        // exactly LOADED_WINDOW_MATCH_CAP matches leave it false. The warning text states its own
        // number, so a change to the cap must be made there too.
        if (matches.views.size() == LOADED_WINDOW_MATCH_CAP) {
            matches.truncated = true;
            break;
        }
        matches.views.push_back({ .item_id = item.id,
            .snippet = std::move(match->first),
            .snippet_match_range = match->second,
            .turn_id = item.turn_id });
    }
    return matches;
}

// Removes earlier appended copies before adding one, so repeated calls do not pile up warnings.
// "Offline" with truncation becomes "Offline", the separator and the warning; without truncation
// it comes back as "Offline".
std::optional<std::string> loaded_window_warning(const std::optional<std::string>& notice, bool truncated)
{
    std::optional<std::string> stripped = notice;
    if (stripped) {
        // After an erase the search resumes at the same offset, where the following text has moved
        // up, so adjacent copies are caught as well.
        for (size_t at = stripped->find(APPENDED_WARNING); at != std::string::npos;
             at = stripped->find(APPENDED_WARNING, at))
            stripped->erase(at, APPENDED_WARNING.size());
    }
    if (!truncated)
        return stripped;
    if (stripped && !stripped->empty())
        return stripped->append(APPENDED_WARNING);
    // With no other notice the warning stands alone, without the separator.
    return std::string(MATCH_CAP_WARNING);
}

} // namespace codex::state
