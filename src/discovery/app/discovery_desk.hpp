// The discovery overlays' behaviour on the application object: the three discovery fields and the focus
// hand-back, the command palette, find in chat, the attention center and the settings search. What
// belongs to windows and other subsystems is reached through DiscoveryHost, so the controllers run and
// are tested without a window. UI thread only.
#pragma once

#include "discovery/app/discovery_sources.hpp"
#include "discovery/desktop_discovery/attention.hpp"
#include "discovery/desktop_discovery/find.hpp"
#include "discovery/desktop_discovery/palette.hpp"
#include "shell/modes.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

class DiscoveryDesk;

/// A focus handle of the window, named by the host.
struct FocusRef {
    uint64_t id = 0;
    bool operator==(const FocusRef&) const = default;
};

/// The three text fields of the discovery overlays.
enum class DiscoveryField : uint8_t { Find, GlobalSearch, SettingsSearch };
/// "Find in chat…", "Search chats, tasks, sessions, and commands", "Search settings…".
std::string_view placeholder(DiscoveryField field);

/// A row of the settings page as its search sees it.
struct SettingsEntry {
    /// The row's element id ("settings-completion-row").
    std::string id;
    /// The search text and result label.
    std::string title;
    bool operator==(const SettingsEntry&) const = default;
};
/// The page positions of the rows whose title holds the trimmed query, both lowered in the ASCII range
/// only, in page order; every row for an empty query.
std::vector<size_t> settings_rows_for_query(const std::vector<SettingsEntry>& page, std::string_view query);

/// What the discovery controllers ask of the rest of the application.
class DiscoveryHost {
public:
    virtual ~DiscoveryHost() = default;
    virtual void repaint() = 0;
    /// A benchmark or timing-probe run owns the window.
    virtual bool measurement_run_active() const = 0;

    // Focus.
    virtual std::optional<FocusRef> focused() const = 0;
    virtual FocusRef main_focus() const = 0;
    virtual void focus(FocusRef handle) = 0;
    virtual void focus_field(DiscoveryField field) = 0;
    /// The keyboard focus to the composer of the chat source now shown, as choosing the Chat mode gives.
    virtual void focus_chat_composer() = 0;
    /// The collaboration popup or a title-bar popover is open.
    virtual bool collaboration_or_popover_open() const = 0;
    /// Closes the overlays the host owns (collaboration popup, title-bar popovers, settings dialog at once),
    /// except `keep`, without giving their focus back.
    virtual void close_host_overlays(TopLevelOverlay keep) = 0;

    // The discovery fields: created by the kit; setting a text emits its change later, as the kit does.
    virtual void create_field(DiscoveryField field, std::string_view placeholder) = 0;
    virtual std::string field_text(DiscoveryField field) const = 0;
    virtual void set_field_text(DiscoveryField field, std::string_view text) = 0;

    /// Runs `task` on the UI thread after `delay` unless the application object is gone by then.
    virtual void schedule(std::chrono::milliseconds delay, std::function<void(DiscoveryDesk&)> task) = 0;

    // Navigation.
    virtual DesktopMode mode() const = 0;
    virtual void set_mode(DesktopMode mode) = 0;
    virtual void set_chat_source(StageSource source) = 0;
    virtual void set_workbench_view(WorkbenchView panel) = 0;
    virtual NavigationDensity navigation_density() const = 0;
    virtual void set_navigation_density(NavigationDensity density) = 0;

    // The palette's and attention center's destinations.
    virtual void select_native_chat(std::string_view id) = 0;
    virtual void new_chat() = 0;
    virtual void retry_chat() = 0;
    /// The label as a server: true when it names one; false for a label that names none now.
    virtual bool label_names_server(std::string_view server_label) const = 0;
    /// Selects the named server; whether it is the selected one afterwards.
    virtual bool select_codex_server(std::string_view server_label) = 0;
    virtual bool codex_task_is_controlled(std::string_view thread_id) const = 0;
    virtual void select_codex_task(std::string_view thread_id) = 0;
    virtual void mirror_codex_task(std::string_view thread_id) = 0;
    /// The restart command to the selected server, labelled "restart Codex".
    virtual void restart_codex() = 0;
    virtual void resume_velk_session(std::string_view id) = 0;
    virtual void clear_velk_input_mode() = 0;
    virtual void start_velk_runtime() = 0;
    virtual bool collaboration_available() const = 0;
    virtual void open_collaboration_popup() = 0;
    /// Opens the settings dialog; `restore` replaces the focus it gives back, when given.
    virtual void open_settings(std::optional<FocusRef> restore) = 0;

    virtual PaletteSnapshot palette_snapshot() const = 0;
    // The remote searches the palette borrows.
    virtual std::optional<std::string> codex_task_search_field() const = 0;
    virtual void set_codex_task_search_field(std::string_view text) = 0;
    /// The query of the selected server's stored-task search.
    virtual std::string codex_task_search_query() const = 0;
    virtual void search_codex_tasks() = 0;
    virtual void clear_codex_task_search() = 0;
    virtual std::optional<std::string> velk_session_search_field() const = 0;
    virtual void set_velk_session_search_field(std::string_view text) = 0;
    virtual std::string velk_session_query() const = 0;
    virtual void set_velk_session_query(std::string_view query) = 0;
    virtual void search_velk_sessions() = 0;
    virtual void scroll_palette_to(size_t row) = 0;

    // Find in chat.
    virtual std::optional<std::pair<desktop_discovery::FindSurface, std::optional<std::string>>>
    active_find_surface() const = 0;
    virtual std::vector<desktop_discovery::FindTextRow> local_find_rows(
        desktop_discovery::FindSurface surface)
        = 0;
    virtual void jump_to_key(desktop_discovery::FindSurface surface, std::string_view key) = 0;
    virtual CodexMirror codex_mirror() const = 0;
    /// The field that searches the mirrored task while a mirror is shown.
    virtual std::string codex_mirror_search_field() const = 0;
    virtual void set_codex_mirror_search_field(std::string_view text) = 0;
    /// Ends the mirrored task's search: an empty search with a raised request number, the remembered text
    /// and the sidebar's field emptied, the transcript rebuilt.
    virtual void end_codex_mirror_search() = 0;
    /// Sends "search mirrored task"; the request number, or none when nothing was sent.
    virtual std::optional<uint64_t> search_codex_mirror() = 0;
    /// Sends "load more mirror-search results" when the server is ready and the search can page; when it
    /// cannot be queued, the mirror search carries the error.
    virtual void load_more_codex_mirror() = 0;
    /// Shows a loaded hit (dropping a focused window) or asks the server for the page around it.
    virtual void show_codex_mirror_occurrence(size_t occurrence) = 0;

    // Settings search.
    /// The settings page's rows, in page order.
    virtual std::vector<SettingsEntry> settings_page() const = 0;
    virtual void scroll_settings_to(size_t page_position) = 0;
};

/// The discovery overlays' state and commands.
class DiscoveryDesk {
public:
    explicit DiscoveryDesk(DiscoveryHost& host);

    // Fields and focus.
    std::set<DiscoveryField> fields;
    void initialize_desktop_discovery();
    std::optional<FocusRef> discovery_restore_focus() const;
    /// Closes every top-level overlay but `keep`, without giving focus back.
    void close_conflicting_top_level_overlays(TopLevelOverlay keep);
    /// As above for the desk's own overlays only, leaving the host's alone.
    void close_own_overlays(TopLevelOverlay keep);
    /// The kit's events on a field.
    void field_text_changed(DiscoveryField field);
    void field_enter(DiscoveryField field, bool shift);

    // Command palette.
    bool global_search_open = false;
    size_t palette_selection = 0;
    uint64_t global_search_generation = 0;
    std::optional<FocusRef> global_search_restore_focus;
    std::optional<std::string> saved_codex_task_query;
    std::optional<std::string> saved_velk_session_query;
    std::vector<desktop_discovery::PaletteEntry> palette_entries() const;
    void open_global_search();
    void close_global_search(bool restore_focus);
    void update_global_search_query();
    void move_palette_selection(std::string_view key);
    void activate_selected_palette_entry();

    // Find in chat.
    desktop_discovery::FindInChatState find;
    std::optional<FocusRef> find_restore_focus;
    void open_find_in_chat();
    void close_find_in_chat(bool restore_focus);
    void invalidate_find_for_scope_change();
    void update_find_query();
    void advance_find(bool forward);
    void jump_to_active_find_match();
    void retry_find_search();
    /// Per frame, after the Codex events: takes in the server's matches, then closes find when the
    /// transcript it searched is no longer shown.
    void sync_find_each_frame();

    // Attention center.
    bool attention_open = false;
    size_t attention_selected = 0;
    std::optional<FocusRef> attention_restore_focus;
    AttentionTracking tracking;
    desktop_discovery::AttentionState attention;
    /// Raised whenever an action changes the tracking or the dismissals, which the queue is built from.
    uint64_t attention_revision = 0;
    std::vector<desktop_discovery::AttentionItem> attention_items(const AttentionSnapshot& snapshot);
    void open_attention(FocusRef panel_focus);
    void close_attention(bool restore_focus);
    /// Keys routed to the open panel: "up", "down", "home", "end" move; activation keys activate.
    bool attention_key(std::string_view key, const std::vector<desktop_discovery::AttentionItem>& items);
    void activate_attention_item(desktop_discovery::AttentionItem item);
    void retry_attention_item(const desktop_discovery::AttentionItem& item);
    void dismiss_attention_failure(std::string_view key);

    // Settings search.
    /// The flashed row's element id.
    std::optional<std::string> settings_highlight;
    /// The page positions the query finds.
    std::vector<size_t> settings_results() const;
    void select_settings_result(size_t page_position);

private:
    void schedule_palette_search();
    void schedule_find_search(uint64_t generation);

    DiscoveryHost& m_host;
};

} // namespace app
