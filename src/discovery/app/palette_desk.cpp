/*
 * Builds the command palette's list and carries out the entry picked from it. A host snapshot is
 * turned into Codex tasks, Velk sessions, fixed commands and native chats, which are ranked
 * together against the query. The selection is an index into that list, and the list is rebuilt
 * for each key move and activation. While the palette is open its query is also written to the
 * Codex and Velk search fields; their earlier texts are saved on opening and put back on closing.
 * A generation counter keeps delayed searches from running for an outdated edit.
 */
#include "discovery/app/discovery_desk.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "wire/compact_id.hpp"

#include <array>
#include <unordered_set>

namespace app {
namespace dd = desktop_discovery;
namespace palette_target = desktop_discovery::palette_target;

namespace {

constexpr auto PALETTE_SEARCH_DELAY = std::chrono::milliseconds(180);

// The position of a label is cast to DesktopMode on activation, so the order must follow the enum.
// The lowercased label also forms the route, such as "mode:chat".
constexpr std::array<std::string_view, 5> MODE_LABELS { "DASHBOARD", "VIRALITY", "BRAIN", "CHAT", "CANVAS" };
// The same holds here for WorkbenchView. Spaces stay in the route, so "Research Runs" gives
// "panel:research runs".
constexpr std::array<std::string_view, 6> PANEL_LABELS { "Dashboard", "Prompts", "Observability", "Arcade",
    "Research Runs", "Journals" };

// A name made up only of spaces counts as missing and falls through to the preview, then to the
// fixed title.
std::string task_title(const PaletteSnapshot::TaskSummary& summary)
{
    if (summary.name && dd::has_non_space(*summary.name))
        return *summary.name;
    if (dd::has_non_space(summary.preview))
        return summary.preview;
    return "Untitled Codex task";
}

dd::PaletteEntry task_entry(
    const PaletteSnapshot& snapshot, const PaletteSnapshot::TaskSummary& summary, bool always)
{
    // The update time stands in for a missing recency. Negative values become 0 below, because the
    // cast to uint64_t would turn -1 into the largest possible value.
    int64_t recency = summary.recency.value_or(summary.updated);
    return dd::PaletteEntry {
        .id = "codex-task:" + snapshot.codex_server_label + ":" + summary.thread_id,
        .title = task_title(summary),
        .detail = summary.cwd.empty() ? std::nullopt : std::optional<std::string>(summary.cwd),
        .target = palette_target::CodexTask { snapshot.codex_server_label, summary.thread_id },
        .recency = recency < 0 ? 0 : uint64_t(recency),
        .always_match = always,
        .section = dd::PaletteSection::CodexTasks,
    };
}

// Commands carry recency 0 and no always_match flag.
dd::PaletteEntry command(std::string id, std::string title, std::optional<std::string> detail,
    dd::PaletteTarget to, dd::PaletteSection section)
{
    return dd::PaletteEntry { std::move(id), std::move(title), std::move(detail), std::move(to), 0, false,
        section };
}

} // namespace

std::string_view density_label(NavigationDensity density)
{
    switch (density) {
    case NavigationDensity::Full:
        return "Full";
    case NavigationDensity::SidebarOnly:
        return "Sidebar only";
    case NavigationDensity::Focus:
        return "Focus";
    }
    // Reached only for a value outside the enumerators.
    return "Full";
}

std::vector<dd::PaletteEntry> palette_entries(PaletteSnapshot snapshot, std::string_view query)
{
    // The chats are most of the list and most of them are dropped: they are ranked from the snapshot
    // and become entries only when kept.
    static constexpr std::string_view CHAT_DETAIL = "ORVILAN chat";
    // A null conversation list counts as empty, so the pointer is not dereferenced further down.
    size_t chats = snapshot.conversations ? snapshot.conversations->size() : 0;
    std::vector<dd::PaletteEntry> entries;
    entries.reserve(snapshot.codex_search_results.size() + snapshot.codex_task_list.size()
        + snapshot.velk_sessions.size() + 20);
    // Search results get the always_match flag only when they answer exactly the text now typed.
    // Results left over from an earlier query are ranked without it.
    bool query_is_codex_search = dd::has_non_space(query) && query == snapshot.codex_search_query;
    std::unordered_set<std::string> listed;
    for (const auto& result : snapshot.codex_search_results) {
        listed.insert(result.thread_id);
        entries.push_back(task_entry(snapshot, result, query_is_codex_search));
    }
    for (const std::string& thread : snapshot.codex_task_list) {
        // A thread already added from the search results is skipped here, so its result entry,
        // with its flag, is the one that stays.
        if (!listed.insert(thread).second)
            continue;
        if (auto summary = snapshot.codex_summaries.find(thread); summary != snapshot.codex_summaries.end()) {
            entries.push_back(task_entry(snapshot, summary->second, false));
            continue;
        }
        // Without a summary the title comes from the title map, or else from a shortened thread
        // id, and the recency is 0.
        auto title = snapshot.codex_thread_titles.find(thread);
        entries.push_back(dd::PaletteEntry {
            .id = "codex-task:" + snapshot.codex_server_label + ":" + thread,
            .title = title != snapshot.codex_thread_titles.end() ? title->second : compact_codex_id(thread),
            .detail = std::nullopt,
            .target = palette_target::CodexTask { snapshot.codex_server_label, thread },
            .recency = 0,
            .always_match = false,
            .section = dd::PaletteSection::CodexTasks,
        });
    }

    // The same rule as for the Codex results: the flag is set only if the sessions belong to the
    // typed query.
    bool query_is_velk_search = dd::has_non_space(query) && query == snapshot.velk_query;
    for (const auto& session : snapshot.velk_sessions)
        entries.push_back(dd::PaletteEntry {
            .id = "velk-session:" + session.id,
            .title = session.id,
            .detail = session.detail,
            .target = palette_target::VelkSession { session.id },
            .recency = session.recency,
            .always_match = query_is_velk_search,
            .section = dd::PaletteSection::VelkSessions,
        });

    entries.push_back(command("quick-find-current-chat", "Find in current chat", snapshot.find_shortcut,
        palette_target::FindInCurrentChat {}, dd::PaletteSection::QuickActions));
    entries.push_back(command("quick-new-native-chat", "New ORVILAN chat", std::nullopt,
        palette_target::NewNativeChat {}, dd::PaletteSection::QuickActions));
    // A measurement run shows Full whatever density the snapshot holds, and it also hides the
    // collaboration command below.
    NavigationDensity density = snapshot.measurement_run ? NavigationDensity::Full : snapshot.density;
    entries.push_back(command("navigation-density",
        "Navigation density: " + std::string(density_label(density)), snapshot.density_shortcut,
        palette_target::CycleNavigationDensity {}, dd::PaletteSection::Navigation));
    if (!snapshot.measurement_run && snapshot.collaboration_available)
        entries.push_back(command("quick-open-collaboration", "Open human collaboration",
            "Human collaboration", palette_target::OpenCollaboration {}, dd::PaletteSection::QuickActions));
    for (std::string_view label : MODE_LABELS) {
        // One string serves as both entry id and route; activate_selected_palette_entry later
        // splits it at the prefix.
        std::string route = "mode:" + dd::ascii_lowercase(label);
        entries.push_back(command(route, "Open " + std::string(label), std::nullopt,
            palette_target::Route { route }, dd::PaletteSection::Navigation));
    }
    for (std::string_view label : PANEL_LABELS) {
        std::string route = "panel:" + dd::ascii_lowercase(label);
        entries.push_back(command(route, std::string(label), "Workbench panel",
            palette_target::Route { route }, dd::PaletteSection::Panels));
    }
    entries.push_back(command("settings", "Open settings", snapshot.settings_shortcut,
        palette_target::OpenSettings {}, dd::PaletteSection::Settings));

    // Candidates hold views into the snapshot and the entries, so neither may change until ranking
    // is done. Chats take the first indices and the entries follow, an order the loop over the
    // kept indices relies on.
    std::vector<dd::PaletteCandidate> candidates;
    candidates.reserve(chats + entries.size());
    for (size_t i = 0; i < chats; ++i) {
        const auto& conversation = (*snapshot.conversations)[i];
        candidates.push_back({ conversation.title, CHAT_DETAIL, conversation.updated_ms, false,
            dd::PaletteSection::RecentChats });
    }
    for (const dd::PaletteEntry& entry : entries)
        candidates.push_back(
            { entry.title, entry.detail ? std::optional<std::string_view>(*entry.detail) : std::nullopt,
                entry.recency, entry.always_match, entry.section });
    std::vector<size_t> kept = dd::rank_palette_indices(candidates, query, dd::PALETTE_LIMIT);
    candidates.clear(); // they view texts that move below

    std::vector<dd::PaletteEntry> ranked;
    ranked.reserve(kept.size());
    for (size_t index : kept) {
        // With 3 chats, index 5 means entries[2], while index 2 is the last chat. The entry is
        // moved out, so an index must not occur twice in the kept list.
        if (index >= chats) {
            ranked.push_back(std::move(entries[index - chats]));
            continue;
        }
        const auto& conversation = (*snapshot.conversations)[index];
        ranked.push_back(dd::PaletteEntry {
            .id = "native-chat:" + std::string(conversation.id),
            .title = std::string(conversation.title),
            .detail = std::string(CHAT_DETAIL),
            .target = palette_target::NativeChat { std::string(conversation.id) },
            .recency = conversation.updated_ms,
            .always_match = false,
            .section = dd::PaletteSection::RecentChats,
        });
    }
    return ranked;
}

std::vector<dd::PaletteEntry> DiscoveryDesk::palette_entries() const
{
    // With no search field the list is ranked for an empty query.
    std::string query = fields.contains(DiscoveryField::GlobalSearch)
        ? m_host.field_text(DiscoveryField::GlobalSearch)
        : std::string();
    return app::palette_entries(m_host.palette_snapshot(), query);
}

void DiscoveryDesk::open_global_search()
{
    initialize_desktop_discovery();
    std::optional<FocusRef> restore = discovery_restore_focus();
    close_conflicting_top_level_overlays(TopLevelOverlay::GlobalSearch);
    // Stored only after the other overlays have closed, because close_global_search resets this
    // member.
    global_search_restore_focus = restore;
    // Both texts must be saved before update_global_search_query runs, since it blanks the Velk
    // field and clears a running Codex search.
    saved_codex_task_query = m_host.codex_task_search_field();
    saved_velk_session_query = m_host.velk_session_search_field();
    global_search_open = true;
    palette_selection = 0;
    // Without a field there is nothing to fill or focus, but the selection and both searches are
    // still reset.
    if (!fields.contains(DiscoveryField::GlobalSearch)) {
        update_global_search_query();
        m_host.repaint();
        return;
    }
    m_host.set_field_text(DiscoveryField::GlobalSearch, "");
    m_host.focus_field(DiscoveryField::GlobalSearch);
    update_global_search_query();
    m_host.repaint();
}

void DiscoveryDesk::close_global_search(bool restore_focus)
{
    if (!global_search_open)
        return;
    // Cleared first, so a delayed palette search that fires later returns without searching and a
    // second close does nothing.
    global_search_open = false;
    // The exchange empties the saved text, so it is put back only once. A saved text with visible
    // characters is searched again; a blank one clears the task search.
    if (auto saved = std::exchange(saved_codex_task_query, std::nullopt)) {
        if (m_host.codex_task_search_field())
            m_host.set_codex_task_search_field(*saved);
        if (dd::has_non_space(*saved))
            m_host.search_codex_tasks();
        else
            m_host.clear_codex_task_search();
    }
    if (auto saved = std::exchange(saved_velk_session_query, std::nullopt)) {
        if (m_host.velk_session_search_field())
            m_host.set_velk_session_search_field(*saved);
        m_host.set_velk_session_query(*saved);
        m_host.search_velk_sessions();
    }
    // The saved focus is dropped afterwards even if it was not used, so callers that need it must
    // copy it before closing.
    if (restore_focus && global_search_restore_focus)
        m_host.focus(*global_search_restore_focus);
    global_search_restore_focus.reset();
    m_host.repaint();
}

void DiscoveryDesk::update_global_search_query()
{
    // The list under the selection changes with the query, so the selection goes back to the top.
    // Raising the generation before the blank check means that emptying the field also voids a
    // search still waiting on its timer.
    palette_selection = 0;
    ++global_search_generation;
    std::string query = fields.contains(DiscoveryField::GlobalSearch)
        ? m_host.field_text(DiscoveryField::GlobalSearch)
        : std::string();
    if (!dd::has_non_space(query)) {
        if (!m_host.codex_task_search_query().empty())
            m_host.clear_codex_task_search();
        // Read before the query is blanked below. The session search then reruns only if there was
        // a query to undo.
        bool had_query = !m_host.velk_session_query().empty();
        if (m_host.velk_session_search_field())
            m_host.set_velk_session_search_field("");
        m_host.set_velk_session_query("");
        if (had_query)
            m_host.search_velk_sessions();
        m_host.repaint();
        return;
    }
    if (m_host.codex_task_search_field())
        m_host.set_codex_task_search_field(query);
    if (m_host.velk_session_search_field())
        m_host.set_velk_session_search_field(query);
    schedule_palette_search();
    m_host.repaint();
}

void DiscoveryDesk::schedule_palette_search()
{
    uint64_t generation = global_search_generation;
    // If "r" armed generation 1 and "re" generation 2, the first callback sees 2 and returns, so
    // only the later one searches.
    m_host.schedule(PALETTE_SEARCH_DELAY, [generation](DiscoveryDesk& desk) {
        if (!desk.global_search_open || desk.global_search_generation != generation)
            return;
        desk.m_host.search_codex_tasks();
        desk.m_host.search_velk_sessions();
    });
}

void DiscoveryDesk::move_palette_selection(std::string_view key)
{
    // The list may have shrunk since the last move, so the old selection can lie beyond its end.
    // With selection 9 and 4 entries, up gives min(9, 4) - 1 = 3 and down gives min(10, 3) = 3.
    // Moves stop at both ends without wrapping.
    size_t count = palette_entries().size();
    if (count == 0) {
        palette_selection = 0;
        return;
    }
    std::string name = dd::ascii_lowercase(key);
    if (name == "up" || name == "arrowup")
        palette_selection = palette_selection == 0 ? 0 : std::min(palette_selection, count) - 1;
    else if (name == "down" || name == "arrowdown")
        palette_selection = std::min(palette_selection + 1, count - 1);
    else if (name == "home")
        palette_selection = 0;
    else if (name == "end")
        palette_selection = count - 1;
    else
        return;
    m_host.scroll_palette_to(palette_selection);
    m_host.repaint();
}

void DiscoveryDesk::activate_selected_palette_entry()
{
    // The list is built anew, so the index applies to the current entries; one past the end does
    // nothing and leaves the palette open.
    auto entries = palette_entries();
    if (palette_selection >= entries.size())
        return;
    dd::PaletteTarget to = std::move(entries[palette_selection].target);

    // The palette is not closed here: open_find_in_chat first takes the focus to return to and
    // then closes conflicting overlays itself.
    if (std::holds_alternative<palette_target::FindInCurrentChat>(to)) {
        open_find_in_chat();
        return;
    }
    if (std::holds_alternative<palette_target::OpenCollaboration>(to)) {
        // The host is asked again before opening; if it refuses, the palette stays as it is.
        if (m_host.measurement_run_active() || !m_host.collaboration_available())
            return;
        close_conflicting_top_level_overlays(TopLevelOverlay::Collaboration);
        m_host.open_collaboration_popup();
        return;
    }
    if (std::holds_alternative<palette_target::OpenSettings>(to)) {
        // Copied before closing, which resets the member, so that settings can be given the focus
        // from before the palette.
        std::optional<FocusRef> restore = global_search_restore_focus;
        close_global_search(false);
        m_host.open_settings(restore);
        return;
    }

    // The focus is not restored, because the code below sets it to suit the destination. Closing
    // also puts the saved search texts back before the mode changes.
    close_global_search(false);
    bool to_chat = false;
    if (auto* chat = std::get_if<palette_target::NativeChat>(&to)) {
        to_chat = true;
        m_host.set_mode(DesktopMode::Chat);
        m_host.set_chat_source(StageSource::Native);
        m_host.select_native_chat(chat->conversation_id);
    } else if (auto* task = std::get_if<palette_target::CodexTask>(&to)) {
        to_chat = true;
        m_host.set_mode(DesktopMode::Chat);
        m_host.set_chat_source(StageSource::Codex);
        // A label that names no server skips the selection and goes on to the task. If the named
        // server cannot be selected, no task is opened and the focus goes to the window, though
        // mode and source have already changed.
        if (m_host.label_names_server(task->server_label)
            && !m_host.select_codex_server(task->server_label)) {
            m_host.focus(m_host.main_focus());
            return;
        }
        if (m_host.codex_task_is_controlled(task->thread_id))
            m_host.select_codex_task(task->thread_id);
        else
            m_host.mirror_codex_task(task->thread_id);
    } else if (auto* session = std::get_if<palette_target::VelkSession>(&to)) {
        to_chat = true;
        m_host.set_mode(DesktopMode::Chat);
        m_host.set_chat_source(StageSource::Velk);
        // An id that is empty or longer than 256 bytes is not resumed, but the Velk chat view is
        // still shown.
        if (!session->session_id.empty() && session->session_id.size() <= 256)
            m_host.resume_velk_session(session->session_id);
    } else if (std::holds_alternative<palette_target::NewNativeChat>(to)) {
        to_chat = true;
        m_host.set_mode(DesktopMode::Chat);
        m_host.set_chat_source(StageSource::Native);
        m_host.new_chat();
    } else if (std::holds_alternative<palette_target::CycleNavigationDensity>(to)) {
        NavigationDensity now = m_host.navigation_density();
        NavigationDensity next;
        // Canvas has two steps: Full goes to Focus, and anything else goes to Full. Other modes
        // cycle from Full to SidebarOnly to Focus and back to Full.
        if (m_host.mode() == DesktopMode::Canvas)
            next = now == NavigationDensity::Full ? NavigationDensity::Focus : NavigationDensity::Full;
        else
            next = now == NavigationDensity::Full       ? NavigationDensity::SidebarOnly
                : now == NavigationDensity::SidebarOnly ? NavigationDensity::Focus
                                                        : NavigationDensity::Full;
        m_host.set_navigation_density(next);
    } else if (auto* route = std::get_if<palette_target::Route>(&to)) {
        std::string_view text = route->route;
        // "mode:chat" leaves "chat", which matches index 3 and becomes DesktopMode(3). A name that
        // matches no label leaves the mode alone.
        if (text.starts_with("mode:")) {
            for (size_t i = 0; i < MODE_LABELS.size(); ++i)
                if (text.substr(5) == dd::ascii_lowercase(MODE_LABELS[i])) {
                    m_host.set_mode(DesktopMode(i));
                    to_chat = DesktopMode(i) == DesktopMode::Chat;
                }
        } else if (text.starts_with("panel:")) {
            // "panel:research runs" matches index 4. Panels leave to_chat false, so the focus goes
            // to the window.
            std::string name = dd::ascii_lowercase(text.substr(6));
            for (size_t i = 0; i < PANEL_LABELS.size(); ++i)
                if (name == dd::ascii_lowercase(PANEL_LABELS[i]))
                    m_host.set_workbench_view(WorkbenchView(i));
        }
    }
    // A destination in the Chat mode is typed into; every other one leaves the focus on the window.
    if (to_chat)
        m_host.focus_chat_composer();
    else
        m_host.focus(m_host.main_focus());
    m_host.repaint();
}

} // namespace app
