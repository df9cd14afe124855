// What the discovery controllers read of other subsystems, as plain snapshots the host fills: the
// palette's catalogues, the attention center's sources and the mirrored Codex task's search; and the
// sources that fill them, one per feature (the chat, Codex, Velk, the room), each reaching only its own
// state. UI thread only.
#pragma once

#include "discovery/desktop_discovery/find.hpp"
#include "discovery/desktop_discovery/palette.hpp"
#include "platform/siphash.hpp"
#include "shell/desktop_ui_settings.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gui {
class App;
class Window;
} // namespace gui
namespace registry {
class ChatSourceView;
class MainWindow;
} // namespace registry

namespace app {

using desktop_ui_settings::NavigationDensity;

/// "Full", "Sidebar only", "Focus".
std::string_view density_label(NavigationDensity density);

struct PaletteSnapshot {
    /// Views into the chat store: copying thousands of titles per keystroke cost a tenth of the frame.
    struct Conversation {
        std::string_view id;
        std::string_view title;
        uint64_t updated_ms = 0;
    };
    struct TaskSummary {
        std::string thread_id;
        std::optional<std::string> name;
        std::string preview;
        std::string cwd;
        std::optional<int64_t> recency;
        int64_t updated = 0;
    };
    struct VelkSession {
        std::string id;
        std::optional<std::string> detail;
        uint64_t recency = 0;
    };
    /// Absent until the native chat is set up. Valid only until the store changes, so a snapshot is
    /// used at once and not kept.
    std::optional<std::vector<Conversation>> conversations;
    /// "LOCAL" or "REMOTE:{profile id}".
    std::string codex_server_label = "LOCAL";
    std::string codex_search_query;
    std::vector<TaskSummary> codex_search_results;
    std::vector<std::string> codex_task_list;
    std::map<std::string, TaskSummary> codex_summaries;
    /// Titles of the server's thread states that have one.
    std::map<std::string, std::string> codex_thread_titles;
    std::vector<VelkSession> velk_sessions;
    std::string velk_query;
    NavigationDensity density = NavigationDensity::Full;
    bool measurement_run = false;
    bool collaboration_available = false;
    /// Display texts of the shortcuts, as the key labels write them.
    std::string find_shortcut = "Ctrl+F";
    std::string density_shortcut = "Ctrl+B";
    std::string settings_shortcut = "Ctrl+,";
};

/// Every entry for the palette's query, ranked and cut to 400.
std::vector<desktop_discovery::PaletteEntry> palette_entries(
    PaletteSnapshot snapshot, std::string_view query);

/// The runtime states of a Codex server and of Velk, in their own orders.
enum class CodexRuntimePhase : uint8_t {
    NotStarted,
    Locating,
    Incompatible,
    Starting,
    Initializing,
    Ready,
    Recovering,
    Failed
};
enum class VelkRuntimePhase : uint8_t {
    NotStarted,
    Locating,
    Starting,
    Ready,
    Recovering,
    Incompatible,
    Failed,
    Stopping
};

struct AttentionSnapshot {
    struct Conversation {
        std::string id;
        std::string title;
        size_t message_count = 0;
        uint64_t updated = 0;
    };
    struct NativeFailure {
        std::string message;
        bool retryable = false;
    };
    struct NativeChat {
        std::optional<std::string> active_id;
        std::vector<Conversation> conversations;
        std::optional<NativeFailure> failure;
    };
    struct Request {
        /// A string id unchanged, a numeric one in decimal.
        std::string id;
        /// "COMMAND APPROVAL" and the like.
        std::string heading;
    };
    struct Task {
        std::string id;
        std::string title;
        std::vector<Request> requests;
        uint64_t unseen = 0;
    };
    struct CodexServer {
        std::string status_message;
        CodexRuntimePhase runtime = CodexRuntimePhase::NotStarted;
        /// Ordered by task id.
        std::map<std::string, Task> tasks;
        /// The remote profile the state belongs to; none for the local server.
        std::optional<std::string> profile_id;
    };
    struct VelkSummary {
        std::string id;
        uint64_t updated = 0;
    };
    struct VelkApproval {
        std::string approval_id;
        std::string session_id;
        std::string operation;
        std::string place;
    };

    std::optional<NativeChat> native;
    CodexServer local;
    std::optional<std::string> remote_profile_id;
    std::optional<CodexServer> remote;
    std::optional<std::string> velk_active_session;
    std::vector<VelkSummary> velk_sessions;
    /// Ordered by their text key.
    std::map<std::string, VelkApproval> velk_approvals;
    VelkRuntimePhase velk_runtime = VelkRuntimePhase::NotStarted;
    /// The build leaves the Velk runtime out, so its failure to start is no failure to raise.
    bool velk_runtime_absent = false;
    std::string velk_status;
    std::optional<std::string> velk_last_error;
    uint64_t collaboration_unread = 0;
    /// The connection is in one of the collaboration runtime's failure statuses.
    bool collaboration_failed = false;
    std::optional<std::string> collaboration_last_error;
};

/// Unread marks of conversations and sessions the user is not looking at.
struct AttentionTracking {
    std::map<std::string, uint64_t> native_seen;
    std::set<std::string> native_unread;
    std::map<std::string, uint64_t> velk_seen;
    std::set<std::string> velk_unread;
};

/// The selected Codex server's mirror of the selected task and its server search.
struct CodexMirror {
    /// The selected server mirrors the selected task.
    bool mirrored = false;
    bool server_ready = false;
    /// "{server}:{thread}" of the mirrored task.
    std::string scope;
    std::string query;
    uint64_t request = 0;
    bool more = false;
    bool loading = false;
    std::optional<std::string> error;
    /// The occurrences as matches, in order, and the item each belongs to.
    std::vector<desktop_discovery::FindMatch> matches;
    std::vector<std::pair<std::string, std::string>> occurrence_items;
};

/// The chat stage's sources, in the application's order.
enum class StageSource : uint8_t { Native, Codex, Velk };

/// What the remote Codex and Velk searches hold, which the palette shows under its rows.
struct RemoteSearches {
    std::string codex_query;
    bool codex_loading = false, codex_more = false;
    std::optional<std::string> codex_error;
    std::string velk_query;
    std::optional<std::string> velk_error;
};

/// Which transcript the chat shows, and the scope its find searches ("{server}:{thread}").
using FindTarget = std::pair<desktop_discovery::FindSurface, std::optional<std::string>>;

/// The native chat as the overlays reach it. Reads leave it alone; the rest act on it from `window`.
class ChatDiscovery {
public:
    virtual ~ChatDiscovery() = default;
    /// Before the palette or the attention center opens: makes the chat if it does not exist yet.
    virtual void prepare(gui::Window& window, gui::App& app) = 0;
    virtual void palette(PaletteSnapshot& snapshot, const gui::App& app) const = 0;
    virtual void attention(AttentionSnapshot& snapshot, const gui::App& app) const = 0;
    /// Hashes what `attention` reads; a title counts only for a conversation in `tracking`'s unread.
    virtual void fingerprint(
        platform::SipHasher13& hash, const AttentionTracking& tracking, const gui::App& app) const = 0;
    /// The source the chat stage shows, and a source's share of the stage (Velk's panel); null while the
    /// chat or the source is not made.
    virtual StageSource shown_source(const gui::App& app) const = 0;
    virtual registry::ChatSourceView* source_view(StageSource source, const gui::App& app) const = 0;
    /// The chat is shown on the canvas's chat card while the window shows the Canvas mode.
    virtual bool on_canvas(const gui::App& app) const
    {
        (void)app;
        return false;
    }
    virtual void set_source(StageSource source, gui::Window& window, gui::App& app) = 0;
    virtual void focus_composer(gui::Window& window, gui::App& app) = 0;
    virtual void select_conversation(std::string_view id, gui::Window& window, gui::App& app) = 0;
    virtual void new_chat(gui::Window& window, gui::App& app) = 0;
    virtual void retry(gui::Window& window, gui::App& app) = 0;
    /// The settings dialog opens over the chat: its popovers and menus close.
    virtual void settings_opening(gui::App& app) = 0;
    /// The shown conversation's id, the scope of its find; none before the chat is set up.
    virtual std::optional<std::string> find_scope(const gui::App& app) const = 0;
    virtual std::vector<desktop_discovery::FindTextRow> find_rows(const gui::App& app) const = 0;
    virtual void jump_to_key(std::string_view key, gui::App& app) = 0;
    /// Draws the chat stage again, after a source's transcript inside it moved.
    virtual void redraw(gui::App& app) = 0;
};

/// Codex task control as the overlays reach it: the selected server, its tasks and its searches.
class CodexDiscovery {
public:
    virtual ~CodexDiscovery() = default;
    virtual void palette(PaletteSnapshot& snapshot, const gui::App& app) const = 0;
    virtual void attention(AttentionSnapshot& snapshot, const gui::App& app) const = 0;
    virtual void fingerprint(platform::SipHasher13& hash, const gui::App& app) const = 0;
    virtual void remote_searches(RemoteSearches& searches, const gui::App& app) const = 0;
    virtual bool label_names_server(std::string_view server_label) const = 0;
    virtual bool select_server(std::string_view server_label) = 0;
    virtual bool task_is_controlled(std::string_view thread_id) const = 0;
    virtual void select_task(std::string_view thread_id) = 0;
    /// Mirrors the task; a server not ready says so in a passing notice in `window`.
    virtual void mirror_task(std::string_view thread_id, gui::Window& window, gui::App& app) = 0;
    virtual void restart() = 0;
    virtual std::optional<std::string> task_search_field() const = 0;
    virtual void set_task_search_field(std::string_view text) = 0;
    virtual std::string task_search_query() const = 0;
    virtual void search_tasks() = 0;
    virtual void clear_task_search() = 0;
    virtual void load_more_task_search() = 0;
    /// The shown task's scope ("{server}:{thread}"); none when no task is shown.
    virtual std::optional<std::string> find_scope() const = 0;
    virtual std::vector<desktop_discovery::FindTextRow> find_rows() const = 0;
    virtual void jump_to_key(std::string_view key, gui::App& app) = 0;
    virtual CodexMirror mirror() const = 0;
    virtual std::string mirror_search_field() const = 0;
    virtual void set_mirror_search_field(std::string_view text) = 0;
    virtual void end_mirror_search(gui::App& app) = 0;
    virtual std::optional<uint64_t> search_mirror() = 0;
    virtual void load_more_mirror() = 0;
    virtual void show_mirror_occurrence(size_t occurrence, gui::App& app) = 0;
};

/// The Velk source as the overlays reach it; absent when no feature offers the source.
class VelkDiscovery {
public:
    virtual ~VelkDiscovery() = default;
    virtual void palette(PaletteSnapshot& snapshot, const gui::App& app) const = 0;
    virtual void attention(AttentionSnapshot& snapshot, const gui::App& app) const = 0;
    virtual void fingerprint(platform::SipHasher13& hash, const gui::App& app) const = 0;
    virtual void remote_searches(RemoteSearches& searches, const gui::App& app) const = 0;
    virtual void resume_session(std::string_view id, gui::App& app) = 0;
    virtual void start_runtime(gui::App& app) = 0;
    /// The session query, which the sidebar's field edits as it is typed; none without the source.
    virtual std::optional<std::string> session_query(const gui::App& app) const = 0;
    virtual void set_session_query(std::string_view query, gui::App& app) = 0;
    virtual void search_sessions(gui::App& app) = 0;
    /// The chat or trajectory surface shown, with the session as its scope; none without the source.
    virtual std::optional<FindTarget> find_target(const gui::App& app) const = 0;
    /// The session's user and assistant messages as find in chat searches them on `surface`.
    virtual std::vector<desktop_discovery::FindTextRow> find_rows(
        desktop_discovery::FindSurface surface, const gui::App& app) const = 0;
    virtual void jump_to_key(std::string_view key, gui::App& app) = 0;
};

/// The human room as the overlays reach it.
class RoomDiscovery {
public:
    virtual ~RoomDiscovery() = default;
    virtual bool available(const gui::App& app) const = 0;
    virtual bool popup_open(const gui::App& app) const = 0;
    virtual void open_popup(gui::Window& window, gui::App& app) = 0;
    virtual void attention(AttentionSnapshot& snapshot, const gui::App& app) const = 0;
    virtual void fingerprint(platform::SipHasher13& hash, const gui::App& app) const = 0;
};

/// The sources of one main window; any may be absent, and then reads find nothing and acts do nothing.
struct DiscoverySources {
    std::shared_ptr<ChatDiscovery> chat;
    std::shared_ptr<CodexDiscovery> codex;
    std::shared_ptr<VelkDiscovery> velk;
    std::shared_ptr<RoomDiscovery> room;
};

/// A feature's sources for a main window: `add` sets the members of `sources` that are the feature's, each
/// reaching the feature's state through `window` when it is asked (the window's parts are not all made yet).
struct DiscoverySourceOffer {
    std::function<void(DiscoverySources& sources, registry::MainWindow& window, gui::App& app)> add;
};

} // namespace app
