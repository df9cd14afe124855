// Task control of the Codex chat source: everything the main window does to its App Servers. One object
// on the UI thread owns both servers' view states, the runtimes' handles and the window's bookkeeping
// around them (drafts, two-click confirmations, answers in flight, takeovers, deferred detaches); every
// command leaves through one gate that applies the collaboration room's lease rule. It draws nothing:
// views read `servers()` and the field texts, call the operations and are told what to redraw through
// `ControlHost`.
#pragma once

#include "codex/control/cues.hpp"
#include "codex/runtime/credentials.hpp"
#include "codex/runtime/event.hpp"
#include "codex/settings.hpp"
#include "codex/state.hpp"
#include "collaboration/runtime.hpp"
#include "collaboration/state.hpp"
#include "wire/server.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace codex::control {

using runtime::CodexRuntimeCommand;
using runtime::CodexRuntimeEvent;
using LeaseKey = collaboration::protocol::LeaseKey;

/// "orvilan-desktop/0.1.0": the client identity every runtime is started with.
inline constexpr std::string_view CLIENT_IDENTITY = "orvilan-desktop/0.1.0";
inline constexpr size_t TASK_LIMIT = 8;
inline constexpr size_t IMAGE_LIMIT = 8;
inline constexpr uint64_t TAKEOVER_LEASE_WAIT_MS = 10000;

/// One App Server's runtime as control sees it: a queue that never waits and events drained in order.
class RuntimePort {
public:
    enum class Queued : uint8_t { Sent, Full, Closed };
    virtual ~RuntimePort() = default;
    virtual Queued send(CodexRuntimeCommand command) = 0;
    /// Appends every queued event without waiting.
    virtual void drain(std::vector<CodexRuntimeEvent>& into) = 0;
    /// Stops the runtime and waits, at most `limit`, until its threads have ended: for the end of the
    /// control, after which the process may exit under them.
    virtual void stop_and_wait(std::chrono::milliseconds /*limit*/) { }
};

/// Starts runtimes: the owned server's from a settings copy, the remote one's from its profile (or the
/// reason it cannot start).
struct RuntimeFactory {
    std::function<std::unique_ptr<RuntimePort>(settings::CodexClientSettings)> local;
    std::function<Result<std::unique_ptr<RuntimePort>>(settings::CodexClientSettings)> remote;
};
/// The real runtimes (`codex::runtime::CodexRuntime`); their tokens in `vault`, the Secret Service when
/// none is given.
RuntimeFactory real_runtimes(std::shared_ptr<credentials::CredentialVault> vault = nullptr);

/// What control needs from the window around it. Every member has a harmless default.
class ControlHost {
public:
    virtual ~ControlHost() = default;
    virtual void repaint() { }
    /// The shown task's rows must be projected again.
    virtual void sync_transcript() { }
    virtual void transcript_jump_to_end() { }
    /// "timeline:{item key}" of a search hit.
    virtual void transcript_jump_to(const std::string& /*row_key*/) { }
    /// Whether the reader of the transcript is at its end (within 48 px).
    virtual bool transcript_at_end() { return true; }
    virtual void chime(const NotificationCue& /*cue*/) { }
    virtual void observe(const ConversationCue& /*cue*/) { }
    /// A human message was sent to the task.
    virtual void human_message(
        const server::CodexServerId& /*server*/, const std::string& /*thread*/, const std::string& /*text*/)
    {
    }
    virtual void open_collaboration_popup() { }
    /// The Codex chat is on screen (Chat mode, or the chat beside the canvas, with the Codex source).
    virtual bool codex_chat_on_screen() { return true; }
    /// The visible cue of interaction guidance for a new turn, when guidance is in effect.
    virtual std::optional<std::string> guidance_cue(
        const server::CodexServerId& /*server*/, const std::string& /*thread*/)
    {
        return std::nullopt;
    }
    virtual bool semantic_inference_enabled() { return true; }
    /// Plain text for the clipboard (a controller grant).
    virtual void copy_text(const std::string& /*text*/) { }
    /// The local reactions on a forgotten remote profile's responses go with it.
    virtual void forget_remote_reactions(const std::string& /*profile_id*/) { }
    /// A benchmark or timing-probe run: Codex never starts.
    virtual bool measuring() { return false; }
};

/// The texts of the inputs control reads and writes; the view binds its fields to them.
struct ControlFields {
    std::string composer;
    std::string image_url;
    std::string task_search;
    std::string mirror_search;
    std::string remote_cwd;
    std::string remote_endpoint;
    std::string grant;
    /// The composer's auto-grow limit, from the window's width.
    uint32_t composer_rows = 12;
};

/// The composer's row limit for a window this wide: 8 up to 720 px (or no finite width), 10 below 900.
uint32_t composer_rows_for_width(double width);

/// A decoded controller grant as the remote profile it becomes; the token goes to the vault only.
struct RemoteImport {
    server::CodexServerProfile profile;
    std::string token;
};

/// "remote-{16 hex}": the first 8 bytes of SHA-256 of "{server label}|{endpoint}" of the grant.
std::string remote_profile_id(const server::CodexServerId& granted_server, std::string_view endpoint);

// The warning prompts of the controller setup, for the window that asks.
std::string controller_copy_prompt(std::string_view endpoint);
inline constexpr std::string_view TOKEN_ROTATION_PROMPT
    = "Existing controller grants will stop working and the owned App Server will restart.";
std::string remote_import_prompt(const RemoteImport& plan);
std::string remote_forget_prompt(std::string_view label);

struct TakeoverRecord {
    LeaseKey key;
    uint64_t deadline_ms = 0;
};

struct JumpTarget {
    std::string thread_id;
    std::string turn_id;
    std::string item_id;

    bool operator==(const JumpTarget&) const = default;
};

/// "codex-item|5:LOCAL|2:t1|1:u|1:i|": each part (server label, thread, turn, item) with its byte length,
/// the key of a timeline item's row.
std::string item_ui_key(const server::CodexServerId& server, std::string_view thread, std::string_view turn,
    std::string_view item);
/// The start of every item key of one task ("codex-item|5:LOCAL|2:t1|"), for building many of them.
std::string item_ui_key_prefix(const server::CodexServerId& server, std::string_view thread);
/// Appends the turn's and the item's parts to `key`, which holds an `item_ui_key_prefix`.
void append_item_ui_key(std::string& key, std::string_view turn, std::string_view item);

class TaskControl {
public:
    /// `now_ms` is the wall clock in ms since the epoch (lease deadlines are on it); injectable for tests.
    TaskControl(settings::CodexClientSettings settings, std::optional<settings::CodexSettingsStore> store,
        RuntimeFactory runtimes, ControlHost& host, std::function<uint64_t()> now_ms = {});
    ~TaskControl();
    TaskControl(const TaskControl&) = delete;
    TaskControl& operator=(const TaskControl&) = delete;

    // The room: the window's collaboration state and its command channel (absent while no runtime).
    void set_room(const collaboration::state::CollaborationState* room,
        std::function<bool(collaboration::runtime::CollaborationCommand)> commands);
    bool in_room() const;

    // Start-up and polling.
    void initialize(double window_width);
    /// Why the saved settings were not used ("Codex settings were ignored: ..."), for the local diagnostics.
    void note_settings_ignored(std::string_view notice);
    /// Drains both runtimes and applies what they said; what the poll tick and the render pass call.
    void consume_events();
    bool polling() const { return m_polling; }
    void sync_settings_from_state();
    void persist_settings();

    // The gate and the task commands.
    bool send_to(const server::CodexServerId& server, CodexRuntimeCommand command, std::string_view label);
    bool send(CodexRuntimeCommand command, std::string_view label);
    void send_or_steer();
    void start_task_in(const std::string& folder);
    /// What NEW TASK asks of the window on the LOCAL server.
    struct WorkspaceChoice {
        enum class Kind : uint8_t { Nothing, OfferLastWorkspace, PickFolder } kind = Kind::Nothing;
        /// For `OfferLastWorkspace`: "USE LAST WORKSPACE", "CHOOSE ANOTHER" or "CANCEL" about this folder.
        std::string last_workspace;
    };
    /// NEW TASK: on the REMOTE server it starts the task in `fields().remote_cwd` itself (in a room only);
    /// on the LOCAL one it says which prompt the window opens, whose answer goes to `start_task_in`.
    WorkspaceChoice choose_workspace();
    /// A task on the remote server in `fields().remote_cwd`, remembered as the profile's default.
    void start_remote_task();
    /// The picked `codex` program (none when the picker was cancelled): a direct executable restarts the
    /// owned runtime with it, anything else is refused in the diagnostics.
    void choose_executable(const std::optional<std::string>& path);
    void fork_task(const std::string& thread_id, std::optional<std::string> last_turn_id);
    void detach_task(const std::string& thread_id);
    /// Interrupts the active task's running turn.
    void interrupt_active_turn();

    // Selection.
    void select_server(const server::CodexServerId& server_id);
    void select_task(const std::string& thread_id);
    std::optional<server::CodexServerId> parse_server_label(std::string_view label) const;
    std::optional<server::CodexTaskKey> active_mirror_task_key() const;

    // Stored tasks and mirrors.
    void mirror_task(const std::string& thread_id);
    void stop_mirror();
    void search_tasks();
    void load_more_task_search();
    void clear_task_search();
    std::pair<bool, uint64_t> search_mirror();

    // Authority and takeover.
    bool write_authorized(const server::CodexServerId& server, std::string_view thread_id) const;
    std::vector<std::pair<std::string, std::string>> active_turns_for(
        const server::CodexServerId& server) const;
    void request_takeover(const std::string& thread_id);
    void complete_takeover(const std::string& thread_id);
    void demote_to_mirror(const LeaseKey& key, std::string_view reason);
    /// The room's answers and the lease wait's deadline; the collaboration consumer calls it.
    void lease_granted(const LeaseKey& key);
    void check_takeover_deadline();
    void release_lease(const LeaseKey& key);
    bool lease_requested(const LeaseKey& key) const { return m_pending_lease_requests.contains(key); }
    bool task_controlled(const LeaseKey& key) const;
    /// Asks the room for the key's lease; the task goes back to mirroring when that cannot be queued.
    void request_lease_or_demote(const LeaseKey& key, std::string_view reason)
    {
        acquire_or_demote(key, reason);
    }
    /// The room refused the key: a Take Control waiting for it is abandoned (the room's words go to the
    /// server's diagnostics) and a controlled task demoted.
    void lease_denied(const LeaseKey& key, std::string_view message);
    /// Why the room refused this task's lease on the selected server, while that refusal stands.
    std::optional<std::string> lease_refusal(std::string_view thread_id) const;
    /// This peer is out of the room: an unacknowledged Take Control is cancelled and REMOTE tasks go back
    /// to mirroring, since REMOTE writes need a room; LOCAL tasks keep their control.
    void room_membership_ended();
    /// The controlled tasks, LOCAL then the configured REMOTE, whose lease this peer does not hold.
    std::vector<LeaseKey> unleased_controlled_tasks() const;

    // Drafts and images.
    void save_active_draft();
    void restore_active_draft();
    void composer_changed(std::string text);
    void image_url_changed(std::string text);
    void task_search_changed(std::string text);
    void mirror_search_changed(std::string text);
    /// BACK TO LATEST: leaves the shown server's focused search context and forgets its pending
    /// transcript jump; false when no context was shown.
    bool back_to_latest();
    /// A transcript jump of `server` waits for that server to show.
    bool has_pending_jump(const server::CodexServerId& server) const;
    void add_local_images(const std::vector<std::string>& paths);
    void add_local_images_to(const std::string& thread_id, const std::vector<std::string>& paths);
    /// ADD URL: an http:// or https:// address (trimmed), at most eight images, one entry per URL; the
    /// URL field and the task's URL draft are emptied unless it was refused.
    bool add_remote_image(std::string url);
    void remove_local_image(size_t index);
    void remove_remote_image(size_t index);

    // Quit.
    bool has_active_work() const;
    /// True when a prompt must be answered first (`quit_prompt_open`); false when Codex was shut down.
    bool request_quit();
    /// The prompt's answer: INTERRUPT AND EXIT (true) shuts Codex down.
    void answer_quit_prompt(bool interrupt_and_exit);
    /// Interrupts this peer's turns, shuts both runtimes down and gives the leases back; once.
    void shutdown();
    bool quit_prompt_open() const { return m_quit_prompt_open; }
    bool shutdown_done() const { return m_shutdown_done; }

    // Answers, model and effort.
    void answer_fixed(const std::string& thread_id, const protocol::RequestId& request_id,
        protocol::ApprovalDecision decision);
    void submit_user_input(const std::string& thread_id, const protocol::RequestId& request_id, bool decline);
    void set_user_input_answers(const protocol::RequestId& request_id, platform::json::Value answers);
    /// The options chosen so far for a user-input request: question id to {"answers": [label]}.
    const platform::json::Value* user_input_answers(const protocol::RequestId& request_id) const;
    /// A permission button: GRANT SESSION needs a second click; DECLINE grants nothing for this turn.
    void answer_permission(const std::string& thread_id, const protocol::RequestId& request_id, bool grant,
        protocol::PermissionScope scope);
    /// A user-input option: the question's one chosen label.
    void choose_user_input_option(const std::string& thread_id, const protocol::RequestId& request_id,
        const std::string& question_id, const std::string& label);
    /// Escape: drops the armed session grant, take-over and detach; whether any was armed.
    bool clear_confirmations();
    const platform::json::Value* selected_model_record() const;
    static std::vector<std::string> supported_efforts(const platform::json::Value* record);
    void cycle_model();
    void cycle_effort();

    // Controller grants: each first half checks and says what to ask; the second acts on the answer.
    /// Where the vault keeps the capability tokens (the Secret Service unless set).
    void set_vault(std::shared_ptr<credentials::CredentialVault> vault);
    /// The trimmed endpoint of `fields().remote_endpoint` to ask about, or none (refused in diagnostics).
    std::optional<std::string> controller_setup_endpoint();
    /// COPY CONTROLLER SETUP confirmed: the grant goes to the clipboard and the endpoint to the settings.
    void copy_controller_setup(const std::string& endpoint);
    /// Whether every owned-server task is idle, so that ROTATE TOKEN may be asked.
    bool token_rotation_allowed();
    /// ROTATE TOKEN confirmed: a new token, and the owned App Server restarts with it.
    void rotate_local_token();
    /// The grant of `fields().grant` as a profile to ask about, or none (refused in diagnostics).
    std::optional<RemoteImport> prepare_remote_import();
    /// IMPORT REMOTE confirmed: token to the vault, profile to the settings, runtime started, REMOTE shown.
    void import_remote(RemoteImport plan);
    /// FORGET REMOTE confirmed: this peer's turns interrupted, socket closed, leases and token given up.
    void forget_remote();

    // What the views read.
    state::CodexServerStates& servers() { return m_servers; }
    const state::CodexServerStates& servers() const { return m_servers; }
    ControlFields& fields() { return m_fields; }
    const settings::CodexClientSettings& settings() const { return m_settings; }
    settings::CodexClientSettings& settings_mut() { return m_settings; }
    bool has_runtime(const server::CodexServerId& server) const;
    const std::optional<std::string>& model_choice() const { return m_model_choice; }
    const std::optional<std::string>& effort_choice() const { return m_effort_choice; }
    const std::optional<std::string>& detach_confirmation() const { return m_detach_confirmation; }
    const std::optional<std::string>& pending_detach() const { return m_pending_detach; }
    const std::optional<std::string>& takeover_confirmation() const { return m_takeover_confirmation; }
    const std::optional<std::string>& pending_takeover() const { return m_pending_takeover; }
    bool takeover_in_progress() const { return m_takeover_in_progress; }
    const std::optional<TakeoverRecord>& takeover_record() const { return m_takeover_record; }
    uint64_t pending_creations() const { return m_pending_creations; }
    const std::optional<protocol::RequestId>& focused_request() const { return m_focused_request; }
    bool answer_in_flight(const protocol::RequestId& id) const { return m_answers_in_flight.contains(id); }
    /// Set whenever the set of controlled tasks changes; the reader clears it.
    bool take_control_changed() { return std::exchange(m_control_changed, false); }

private:
    state::CodexViewState* view_of(const server::CodexServerId& server);
    const state::CodexViewState* view_of(const server::CodexServerId& server) const;
    RuntimePort* runtime_of(const server::CodexServerId& server);
    void record(const server::CodexServerId& server, std::string_view category, std::string_view text);
    bool room_lease_held(const LeaseKey& key) const;
    bool at_task_limit() const;
    bool ready() const;
    bool thread_working(const state::CodexThreadState& thread) const;
    /// The pending request of a task this peer controls and may write to.
    const protocol::CodexApprovalRequest* answerable_request(
        const std::string& thread_id, const protocol::RequestId& request_id) const;

    int apply_foreground(std::vector<CodexRuntimeEvent> events);
    int apply_background(const server::CodexServerId& server, std::vector<CodexRuntimeEvent> events);
    // How the shown server's events and the other server's differ; the dispatch itself is shared.
    struct ShownSide;
    struct BackgroundSide;
    template <class Side>
    int apply_events(const server::CodexServerId& server, state::CodexViewState& view,
        std::vector<CodexRuntimeEvent>& events, Side& side);
    void apply_response(const CodexRuntimeEvent::CommandFinished& finished, int& level);
    void handle_command_failure(std::string_view method, const std::optional<std::string>& thread_id,
        const std::optional<protocol::RequestId>& request_id, std::string_view text);
    void acquire_or_demote(const LeaseKey& key, std::string_view reason);
    void clear_after_restart();

    settings::CodexClientSettings m_settings;
    std::optional<settings::CodexSettingsStore> m_store;
    RuntimeFactory m_factory;
    ControlHost& m_host;
    std::function<uint64_t()> m_now_ms;
    std::shared_ptr<credentials::CredentialVault> m_vault;
    credentials::CredentialVault& vault();
    const collaboration::state::CollaborationState* m_room = nullptr;
    std::function<bool(collaboration::runtime::CollaborationCommand)> m_room_commands;

    state::CodexServerStates m_servers;
    std::unique_ptr<RuntimePort> m_local_runtime;
    std::unique_ptr<RuntimePort> m_remote_runtime;
    ControlFields m_fields;
    bool m_initialized = false;
    bool m_polling = false;

    std::optional<std::string> m_model_choice;
    std::optional<std::string> m_effort_choice;
    uint64_t m_pending_creations = 0;
    uint64_t m_submission_sequence = 1;
    std::optional<std::string> m_detach_confirmation;
    std::optional<std::string> m_pending_detach;
    bool m_detach_sent = false;
    std::optional<std::string> m_takeover_confirmation;
    std::optional<std::string> m_pending_takeover;
    bool m_takeover_in_progress = false;
    std::optional<TakeoverRecord> m_takeover_record;
    bool m_control_changed = false;
    std::unordered_set<protocol::RequestId> m_answers_in_flight;
    std::unordered_map<protocol::RequestId, platform::json::Value> m_user_input_answers;
    std::optional<protocol::RequestId> m_focused_request;
    std::set<LeaseKey> m_pending_lease_requests;
    std::vector<std::pair<server::CodexServerId, JumpTarget>> m_pending_jumps;
    std::map<std::string, std::string> m_task_search_drafts;
    std::map<std::string, std::string> m_mirror_search_drafts;
    bool m_quit_prompt_open = false;
    bool m_shutdown_done = false;
};

} // namespace codex::control
