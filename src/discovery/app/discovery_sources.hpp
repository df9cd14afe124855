// What the discovery controllers read of other subsystems, as plain snapshots the host fills: the
// palette's catalogues, the attention center's sources and the mirrored Codex task's search.
#pragma once

#include "discovery/desktop_discovery/find.hpp"
#include "discovery/desktop_discovery/palette.hpp"
#include "shell/desktop_ui_settings.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

} // namespace app
