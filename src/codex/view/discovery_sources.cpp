/*
 * Adapts the Codex task control and the collaboration room to the discovery interfaces the app
 * layer reads: palette, attention, find, task search and mirror search. Two sources, made by the
 * factories at the end, look their window part up again on each call and fall back to an empty,
 * false or null answer when it is not there. Reads copy state into snapshots or hash it into a
 * fingerprint; actions go through the control, which passes runtime commands on. Find rows, mirror
 * matches and jumps share one key format, so a key handed out here can be handed back to move the
 * transcript.
 */
#include "codex/view/discovery_sources.hpp"

#include "codex/control/control.hpp"
#include "codex/control/room_link.hpp"
#include "codex/view/room_part.hpp"
#include "codex/view/stage.hpp"
#include "codex/view/summaries.hpp"
#include "codex/view/task_control_part.hpp"
#include "discovery/desktop_discovery/text.hpp"
#include "gui/kit/notification.hpp"
#include "platform/siphash.hpp"
#include "registry/main_window.hpp"

#include <algorithm>

namespace codex::view {

namespace {

namespace dd = desktop_discovery;

// Gives one text form for both kinds of id: the number 12 becomes "12", a string is returned as it
// is. An id that is not an integer must hold a string, since the second pointer is dereferenced
// without a check.
std::string request_id_text(const protocol::RequestId& id)
{
    if (const int64_t* number = id.as_integer())
        return std::to_string(*number);
    return *id.as_string();
}

// Flattens one server's view into the attention form; attention() calls it for the local server
// and, when there is one, the remote. What it copies and what fingerprint() hashes have to stay in
// step, or a change could go unnoticed by whoever compares fingerprints.
app::AttentionSnapshot::CodexServer codex_server(const state::CodexViewState& view)
{
    app::AttentionSnapshot::CodexServer server;
    server.status_message = view.status_text;
    // A direct cast with no mapping between the two, so a state added or reordered on one side
    // needs the same change on the other.
    server.runtime = app::CodexRuntimePhase(view.runtime_state);
    for (const auto& [id, thread] : view.threads) {
        app::AttentionSnapshot::Task task { id, thread.title, {}, thread.unread_count };
        for (const auto& [request_id, request] : thread.pending_requests)
            task.requests.push_back({ request_id_text(request_id), approval_copy(request).heading });
        // The requests of one task come in a stable order whatever the hash map's.
        std::sort(task.requests.begin(), task.requests.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
        // The task is moved only after its requests are filled and sorted. They sort as text, so
        // "10" comes before "9"; the order is stable, not numeric.
        server.tasks.emplace(id, std::move(task));
    }
    return server;
}

std::string codex_not_ready_notice(state::RuntimeState runtime)
{
    return "The Codex task cannot open until Codex is ready (now: " + std::string(state::label(runtime))
        + ").";
}

app::PaletteSnapshot::TaskSummary task_summary(const protocol::PersistedThreadSummary& thread)
{
    return { thread.id, thread.name, thread.preview, thread.cwd, thread.recency_at, thread.updated_at };
}

// The one place that builds transcript keys here. find_rows(), mirror() and
// show_mirror_occurrence() must all go through it, because jump_to_key() looks for the very same
// text in the transcript.
std::string timeline_key(const server::CodexServerId& server, std::string_view thread, std::string_view turn,
    std::string_view item)
{
    return "timeline:" + control::item_ui_key(server, thread, turn, item);
}

// The leading byte keeps a missing text apart from an empty one: missing writes just 0, empty
// writes 1 and then the empty text.
void optional_text(platform::SipHasher13& hash, const std::optional<std::string>& text)
{
    hash.write_u8(text ? 1 : 0);
    if (text)
        hash.write_text(*text);
}

/// Codex task control of the main window, once the Codex source first showed.
struct CodexSource final : app::CodexDiscovery {
    // Both arguments are kept as references, so the window and the sources must outlive this
    // object.
    CodexSource(registry::MainWindow& window, const app::DiscoverySources& sources)
        : main(window)
        , sources(sources)
    {
    }
    registry::MainWindow& main;
    // Held by reference so that sources.chat is read at the moment of a jump, not when this object
    // is made.
    const app::DiscoverySources& sources;

    // Looked up on each call rather than cached, so a part that appears later is picked up. The
    // cast gives null when the window has no such part, and the two accessors below pass that null
    // on; every method that uses them checks first.
    TaskControlPart* part() const { return dynamic_cast<TaskControlPart*>(main.part(TASK_CONTROL_PART)); }
    // A raw pointer into the part's own holder, meant for use within one call and not to be
    // stored.
    control::TaskControl* control() const { return part() ? part()->control.get() : nullptr; }
    StageMemory* stage_memory() const { return part() ? part()->stage_memory.get() : nullptr; }

    void palette(app::PaletteSnapshot& snapshot, const gui::App&) const override
    {
        if (!control())
            return;
        const auto& servers = control()->servers();
        const state::CodexViewState& view = *servers;
        snapshot.codex_server_label = servers.selected.display();
        snapshot.codex_search_query = view.task_search.query;
        for (const auto& result : view.task_search.results)
            snapshot.codex_search_results.push_back(task_summary(result.thread));
        // Controlled tasks come first, then the stored ones, each group in the order the view
        // keeps.
        snapshot.codex_task_list = view.controlled_thread_ids;
        snapshot.codex_task_list.insert(
            snapshot.codex_task_list.end(), view.stored_task_ids.begin(), view.stored_task_ids.end());
        for (const auto& [id, summary] : view.stored_tasks)
            snapshot.codex_summaries.emplace(id, task_summary(summary));
        // Blank titles are left out, so a thread without a usable title has no entry here.
        for (const auto& [id, thread] : view.threads)
            if (dd::has_non_space(thread.title))
                snapshot.codex_thread_titles.emplace(id, thread.title);
    }
    void attention(app::AttentionSnapshot& snapshot, const gui::App&) const override
    {
        if (!control())
            return;
        const auto& servers = control()->servers();
        snapshot.local = codex_server(servers.local);
        // The profile id comes from the settings, not from a live view, so it is filled in even
        // when there is no remote server state below.
        if (const auto& remote = control()->settings().remote)
            snapshot.remote_profile_id = remote->profile.id;
        if (servers.remote) {
            snapshot.remote = codex_server(servers.remote->second);
            snapshot.remote->profile_id = servers.remote->first;
        }
    }
    // Hashes the values attention() copies, in a fixed order, so that equal state gives an equal
    // hash. Anything added to codex_server() or attention() should be added here too.
    void fingerprint(platform::SipHasher13& hash, const gui::App&) const override
    {
        hash.write_u8(control() ? 1 : 0);
        if (!control())
            return;
        auto server = [&](const state::CodexViewState& view) {
            hash.write_text(view.status_text);
            hash.write_u8(uint8_t(view.runtime_state));
            // The count goes in before the entries, so that the end of the thread list is itself
            // part of the hash.
            hash.write_u64(view.threads.size());
            for (const auto& [id, thread] : view.threads) {
                hash.write_text(id);
                hash.write_text(thread.title);
                hash.write_u64(thread.unread_count);
                // The requests sit in a hash map: summed, so that their order does not count.
                uint64_t requests = 0;
                // Each request is hashed alone, as its id text followed by one byte for the kind
                // of request: id 12 of kind 3 hashes "12" and then byte 3. Unsigned addition wraps
                // and does not depend on order, so any walk through the map gives the same sum.
                // The kind stands in for the heading that attention() shows.
                for (const auto& [request_id, request] : thread.pending_requests)
                    requests
                        += platform::siphash13(request_id_text(request_id) + char(request.value.index()));
                hash.write_u64(thread.pending_requests.size());
                hash.write_u64(requests);
            }
        };
        const auto& servers = control()->servers();
        server(servers.local);
        const auto& remote = control()->settings().remote;
        optional_text(hash, remote ? std::optional<std::string>(remote->profile.id) : std::nullopt);
        // This byte tells "a profile is configured but has no server state" apart from "a profile
        // with server state", which the settings id above cannot do.
        hash.write_u8(servers.remote ? 1 : 0);
        if (servers.remote) {
            hash.write_text(servers.remote->first);
            server(servers.remote->second);
        }
    }
    void remote_searches(app::RemoteSearches& searches, const gui::App&) const override
    {
        if (!control())
            return;
        const auto& view = *control()->servers();
        searches.codex_query = view.task_search.query;
        searches.codex_loading = view.task_search.loading;
        searches.codex_more = view.task_search.has_more;
        searches.codex_error = view.task_search.notice;
    }
    bool label_names_server(std::string_view label) const override
    {
        return control() && control()->parse_server_label(label).has_value();
    }
    // True only if the label parses and the control really has that server selected afterwards.
    // The second check matters because the call to select gives no result that is used here.
    bool select_server(std::string_view label) override
    {
        if (!control())
            return false;
        auto id = control()->parse_server_label(label);
        if (!id)
            return false;
        control()->select_server(*id);
        return control()->servers().selected == *id;
    }
    bool task_is_controlled(std::string_view thread) const override
    {
        return control() && control()->servers()->is_controlled(thread);
    }
    void select_task(std::string_view thread) override
    {
        if (control())
            control()->select_task(std::string(thread));
    }
    void mirror_task(std::string_view thread, gui::Window& window, gui::App& app) override
    {
        if (!control())
            return;
        // A mirror opens only on a ready server; say so rather than leave the user at an empty stage.
        auto runtime = control()->servers()->runtime_state;
        if (runtime != state::RuntimeState::Ready) {
            gui::kit::push_notification(
                window, app, { gui::SharedString(codex_not_ready_notice(runtime)), {}, {} });
            return;
        }
        control()->mirror_task(std::string(thread));
    }
    // The result of send() is dropped on purpose, as this method has no way to report it.
    void restart() override
    {
        if (control())
            (void)control()->send({ runtime::CodexRuntimeCommand::Restart {} }, "restart Codex");
    }
    // The text in the input field, which may differ from task_search_query(), the query held in
    // the server's state. No control gives nullopt, which a caller can tell from an empty field.
    std::optional<std::string> task_search_field() const override
    {
        return control() ? std::optional<std::string>(control()->fields().task_search) : std::nullopt;
    }
    void set_task_search_field(std::string_view text) override
    {
        if (control())
            control()->task_search_changed(std::string(text));
    }
    std::string task_search_query() const override
    {
        return control() ? control()->servers()->task_search.query : std::string();
    }
    void search_tasks() override
    {
        if (control())
            control()->search_tasks();
    }
    void clear_task_search() override
    {
        if (control())
            control()->clear_task_search();
    }
    void load_more_task_search() override
    {
        if (control())
            control()->load_more_task_search();
    }
    // Names what a find runs over as server and task, so that switching either one changes the
    // scope. Nullopt means there is no active task to search.
    std::optional<std::string> find_scope() const override
    {
        if (!control())
            return std::nullopt;
        const auto& servers = control()->servers();
        if (!servers->active_thread_id)
            return std::nullopt;
        return servers.selected.display() + ":" + *servers->active_thread_id;
    }
    // Offers the active task's user and agent messages in item order and skips other kinds and
    // blank texts. An active id with no loaded thread gives no rows, the same as having no active
    // task.
    std::vector<dd::FindTextRow> find_rows() const override
    {
        std::vector<dd::FindTextRow> rows;
        if (!control())
            return rows;
        const auto& servers = control()->servers();
        const state::CodexViewState& view = *servers;
        if (!view.active_thread_id)
            return rows;
        auto task = view.threads.find(*view.active_thread_id);
        if (task == view.threads.end())
            return rows;
        using Kind = state::CodexItemKind;
        for (const auto& item : task->second.items)
            if ((item.kind == Kind::UserMessage || item.kind == Kind::AgentMessage)
                && dd::has_non_space(item.text))
                rows.push_back(
                    { timeline_key(servers.selected, task->first, item.turn_id, item.id), item.text });
        return rows;
    }
    // The checks run left to right: the transcript is asked only if stage memory exists, and a
    // redraw follows only if it reports that it took the jump.
    void jump_to_key(std::string_view key, gui::App& app) override
    {
        // The task stage is drawn inside the chat's.
        if (stage_memory() && stage_memory()->transcript->jump_to_key(key) && sources.chat)
            sources.chat->redraw(app);
    }
    // Copies the mirror search of the selected server into a snapshot. The matches and
    // occurrence_items are filled in the same loop, so index i means the same occurrence in both
    // and is also the index show_mirror_occurrence() expects.
    app::CodexMirror mirror() const override
    {
        app::CodexMirror mirror;
        if (!control())
            return mirror;
        const auto& servers = control()->servers();
        const state::CodexViewState& view = *servers;
        const state::CodexMirrorSearchState& search = view.mirror_search;
        mirror.mirrored = view.active_is_mirror();
        mirror.server_ready = view.runtime_state == state::RuntimeState::Ready;
        // With no mirror open, the scope falls back to the thread the search state still names.
        mirror.scope
            = servers.selected.display() + ":" + (view.mirror ? view.mirror->thread_id : search.thread_id);
        mirror.query = search.query;
        mirror.request = search.generation;
        mirror.more = search.has_more;
        mirror.loading = search.loading;
        mirror.error = search.notice;
        mirror.matches.reserve(search.occurrences.size());
        for (const auto& occurrence : search.occurrences) {
            const auto& range = occurrence.snippet_match_range;
            // Occurrence ranges count UTF-16 units while the snippet is indexed in bytes. In "é
            // fix" the match "fix" is units 2 to 5 but bytes 3 to 6, since "é" takes two bytes. A
            // range that cannot be converted becomes the empty range 0 to 0; the original units
            // are passed along as well.
            auto bytes = dd::utf16_range_to_byte_range(occurrence.snippet, range.start, range.end);
            mirror.matches.push_back(
                { timeline_key(servers.selected, search.thread_id, occurrence.turn_id, occurrence.item_id),
                    dd::bounded_single_line(occurrence.snippet, dd::EXCERPT_CHARS),
                    bytes.value_or(std::pair<size_t, size_t> { 0, 0 }), { range.start, range.end } });
            mirror.occurrence_items.emplace_back(occurrence.turn_id, occurrence.item_id);
        }
        return mirror;
    }
    std::string mirror_search_field() const override
    {
        return control() ? control()->fields().mirror_search : std::string();
    }
    void set_mirror_search_field(std::string_view text) override
    {
        if (control())
            control()->mirror_search_changed(std::string(text));
    }
    // Drops the search but keeps its thread: the state is reset, the field emptied, and then the
    // transcript synced so that the stage shows the state after the reset.
    void end_mirror_search(gui::App& app) override
    {
        if (!control())
            return;
        state::CodexViewState& view = *control()->servers();
        // Read before the reset, because the fallback id lives in the very state that is about to
        // be replaced.
        std::string thread = view.mirror ? view.mirror->thread_id : view.mirror_search.thread_id;
        // A raised request number makes late answers to the old search stale.
        view.mirror_search = state::CodexMirrorSearchState::reset(thread, view.mirror_search.generation + 1);
        control()->mirror_search_changed(std::string());
        if (stage_memory())
            sync_transcript(*control(), *stage_memory(), app);
    }
    // The request number is handed out only if the search was sent, so a caller never waits for a
    // request that did not go out.
    std::optional<uint64_t> search_mirror() override
    {
        if (!control())
            return std::nullopt;
        auto [sent, request] = control()->search_mirror();
        return sent ? std::optional<uint64_t>(request) : std::nullopt;
    }
    // Asks for the next page only while the server is ready, no request is running, more results
    // exist and the field still holds the query that was searched. For the query "fix" the field "
    // fix " passes, because it is trimmed, while "fixed" stops here, since its next page would
    // belong to another search.
    void load_more_mirror() override
    {
        if (!control())
            return;
        state::CodexViewState& view = *control()->servers();
        state::CodexMirrorSearchState& search = view.mirror_search;
        if (view.runtime_state != state::RuntimeState::Ready || search.loading || !search.has_more
            || search.query != dd::trim_unicode(control()->fields().mirror_search))
            return;
        // Set before sending, so that a second call is turned away by the check above while this
        // page is under way.
        search.loading = true;
        runtime::CodexRuntimeCommand command { runtime::CodexRuntimeCommand::LoadMoreMirrorSearch {
            search.generation, search.thread_id } };
        if (!control()->send(std::move(command), "load more mirror-search results")) {
            // The state is fetched afresh after send() instead of using the earlier reference.
            // Clearing the flag is what makes a retry possible; left set, it would block further
            // pages.
            state::CodexMirrorSearchState& now = control()->servers()->mirror_search;
            now.loading = false;
            now.notice = "The next mirror-search page was not queued; retry is available";
        }
    }
    // Takes one of two paths: a match already in the loaded items is jumped to at once, any other
    // is requested from the runtime by turn and item. An index past the end, as from an older
    // snapshot, is ignored.
    void show_mirror_occurrence(size_t index, gui::App& app) override
    {
        if (!control())
            return;
        const auto& servers = control()->servers();
        state::CodexViewState& view = *control()->servers();
        if (index >= view.mirror_search.occurrences.size())
            return;
        // Occurrence and thread id are copied, so that the steps below do not depend on search
        // state that may change under them.
        const auto occurrence = view.mirror_search.occurrences[index];
        const std::string thread = view.mirror_search.thread_id;
        if (view.mirror_search_result_is_loaded(occurrence)) {
            // A focused excerpt is dropped and the transcript synced before the jump, because the
            // jump looks its key up in whatever the transcript holds at that moment.
            if (view.mirror_search.focused) {
                view.mirror_search.focused.reset();
                if (stage_memory())
                    sync_transcript(*control(), *stage_memory(), app);
            }
            jump_to_key(timeline_key(servers.selected, thread, occurrence.turn_id, occurrence.item_id), app);
            return;
        }
        view.mirror_search.loading = true;
        runtime::CodexRuntimeCommand command { runtime::CodexRuntimeCommand::OpenMirrorSearchOccurrence {
            view.mirror_search.generation, thread, occurrence.turn_id, occurrence.item_id } };
        // If the command is not queued, no answer will come to end the loading state, so it is
        // undone here and the notice tells the user.
        if (!control()->send(std::move(command), "open mirror-search occurrence")) {
            state::CodexMirrorSearchState& now = control()->servers()->mirror_search;
            now.loading = false;
            now.notice = "Focused match hydration was not queued; retry is available";
        }
    }
};

/// The human room's link and popup.
struct RoomSource final : app::RoomDiscovery {
    explicit RoomSource(registry::MainWindow& window)
        : main(window)
    {
    }
    registry::MainWindow& main;

    // Like the Codex source, looks the part up on each call; room_link() adds the link, which may
    // itself be null. Callers hold the shared pointer in a local, which keeps the link alive while
    // they read its state.
    RoomPart* part() const { return dynamic_cast<RoomPart*>(main.part(ROOM_PART)); }
    std::shared_ptr<control::RoomLink> room_link(const gui::App& app) const
    {
        return part() ? part()->link(app) : nullptr;
    }

    // Needs a runtime as well as a link, whereas popup_open() asks only for the link.
    bool available(const gui::App& app) const override
    {
        std::shared_ptr<control::RoomLink> link = room_link(app);
        return link && link->has_runtime();
    }
    bool popup_open(const gui::App& app) const override
    {
        std::shared_ptr<control::RoomLink> link = room_link(app);
        return link && link->state().popup_open;
    }
    void open_popup(gui::Window& window, gui::App& app) override
    {
        if (RoomPart* room = part())
            room->open_popup(window, app);
    }
    // Without a runtime the snapshot's collaboration fields are left as they were. Of the phases,
    // only Retrying counts as failed.
    void attention(app::AttentionSnapshot& snapshot, const gui::App& app) const override
    {
        std::shared_ptr<control::RoomLink> link = room_link(app);
        if (!link || !link->has_runtime())
            return;
        const auto& room = link->state();
        snapshot.collaboration_unread = room.unread;
        snapshot.collaboration_failed = room.phase == ::collaboration::runtime::CollaborationPhase::Retrying;
        snapshot.collaboration_last_error = room.last_error;
    }
    // Follows the same runtime check as attention(), with a byte to mark which case it was. The
    // whole phase is hashed, so any change of phase changes the fingerprint, even between two that
    // attention() reports alike.
    void fingerprint(platform::SipHasher13& hash, const gui::App& app) const override
    {
        std::shared_ptr<control::RoomLink> link = room_link(app);
        hash.write_u8(link && link->has_runtime() ? 1 : 0);
        if (!link || !link->has_runtime())
            return;
        const auto& room = link->state();
        hash.write_u64(room.unread);
        hash.write_u8(uint8_t(room.phase));
        optional_text(hash, room.last_error);
    }
};

} // namespace

// The returned object owns neither argument; sharing it does not extend the life of the window or
// the sources.
std::shared_ptr<app::CodexDiscovery> codex_discovery(
    registry::MainWindow& window, const app::DiscoverySources& sources)
{
    return std::make_shared<CodexSource>(window, sources);
}

std::shared_ptr<app::RoomDiscovery> room_discovery(registry::MainWindow& window)
{
    return std::make_shared<RoomSource>(window);
}

} // namespace codex::view
