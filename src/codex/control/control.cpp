/*
 * Controls the Codex tasks of a LOCAL server and an optional REMOTE one, each with a view state
 * and a runtime port. Task actions check the selected server's view, then go through send_to,
 * which applies the room and lease rules before it queues a command. Drafts, pending counts and
 * in-flight marks are updated only once the queue has taken the command, so a refused one can be
 * tried again. The constructor restores saved tasks as read-only mirrors, initialize starts the
 * runtimes, and shutdown asks them to stop, while the destructor waits for their threads.
 */
#include "codex/control/control.hpp"

#include "codex/runtime/runtime.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <variant>

namespace json = platform::json;

namespace codex::control {
namespace {

using Command = CodexRuntimeCommand;

// Normally tens of milliseconds: the App Server's group is killed and the queues close behind it.
constexpr std::chrono::milliseconds RUNTIME_STOP_WAIT { 5000 };

// Adapts a CodexRuntime to the port that TaskControl talks to, so the control can also run against
// another implementation of the port.
class RealRuntimePort final : public RuntimePort {
public:
    explicit RealRuntimePort(runtime::CodexRuntime runtime)
        : m_runtime(std::move(runtime))
    {
    }
    Queued send(CodexRuntimeCommand command) override
    {
        switch (m_runtime.try_send(std::move(command)).status) {
        case runtime::CodexRuntime::SendStatus::Sent:
            return Queued::Sent;
        case runtime::CodexRuntime::SendStatus::Full:
            return Queued::Full;
        case runtime::CodexRuntime::SendStatus::Disconnected:
            break;
        }
        return Queued::Closed;
    }
    void drain(std::vector<CodexRuntimeEvent>& into) override
    {
        // Takes what is queued now and never waits for more, so it can be called from a polling
        // tick.
        while (auto event = m_runtime.events().try_recv())
            into.push_back(std::move(*event));
    }
    void stop_and_wait(std::chrono::milliseconds limit) override
    {
        // The thread group has to be fetched before the runtime is moved away. The inner block
        // then destroys the runtime, and only after that does the wait for its threads begin. The
        // port holds a moved-from runtime afterwards and must not be used to send.
        platform::ThreadGroup threads = m_runtime.threads();
        {
            runtime::CodexRuntime stopping = std::move(m_runtime);
        }
        (void)threads.wait_until_ended(limit);
    }

private:
    runtime::CodexRuntime m_runtime;
};

uint64_t wall_clock_ms()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // A clock set before the epoch gives a negative count, which would become a huge number as
    // unsigned; it is reported as 0.
    return ms < 0 ? 0 : uint64_t(ms);
}

std::string trimmed_text(std::string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    // The cast matters: std::isspace is undefined for negative values, which a plain char can hold
    // for bytes outside ASCII. Only the ends are trimmed, so "  a b " becomes "a b".
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(start, end - start));
}

// The task a command writes to, when it writes to one.
std::optional<std::string> command_task(const Command& command, const state::CodexViewState* view)
{
    if (auto* value = std::get_if<Command::AttachThread>(&command.value))
        return value->thread_id;
    if (auto* value = std::get_if<Command::StartTurn>(&command.value))
        return value->thread_id;
    if (auto* value = std::get_if<Command::SteerTurn>(&command.value))
        return value->thread_id;
    if (auto* value = std::get_if<Command::InterruptTurn>(&command.value))
        return value->thread_id;
    // An answer names only its request, so the task is found by searching the pending requests of
    // all threads in the view. Commands not tested here, such as ReadThread or StopMirror, give
    // nullopt, which send_to treats as writing to no task.
    if (auto* value = std::get_if<Command::AnswerServerRequest>(&command.value)) {
        if (!view)
            return std::nullopt;
        for (const auto& [id, thread] : view->threads)
            if (thread.pending_requests.contains(value->request_id))
                return id;
    }
    return std::nullopt;
}

// The first key present decides, in the order id, model, slug. If its value is not a string the
// result is null and the later keys are not tried. The pointer refers into the entry and lives no
// longer than it.
const std::string* model_identity(const json::Value& entry)
{
    for (std::string_view key : { "id", "model", "slug" })
        if (const json::Value* member = entry.find(key))
            return member->as_string();
    return nullptr;
}

// A regular file this user may run whose first bytes are the ELF magic: a program, not a script.
bool direct_executable(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), X_OK) != 0)
        return false;
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    file.read(magic, sizeof magic);
    // The count check rejects files shorter than four bytes, for which part of the buffer would
    // still be zeros.
    return file.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool image_extension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    // Lower-cases the extension first, so "PHOTO.JPG" is accepted. Only the name is looked at, not
    // the contents.
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".webp";
}

} // namespace

// Picks 8 rows up to a width of 720, 10 below 900 and 12 from there on. A width that is not finite
// counts as narrow, since NaN would otherwise fail both comparisons and get 12.
uint32_t composer_rows_for_width(double width)
{
    if (!std::isfinite(width) || width <= 720.0)
        return 8;
    return width < 900.0 ? 10 : 12;
}

namespace {

// Writes one part as length, colon, text and bar: "a|b" becomes "3:a|b|". The length is in bytes.
// The 24-character buffer holds the 20 digits of the largest 64-bit size, so the conversion result
// needs no check.
void append_key_part(std::string& key, std::string_view part)
{
    char digits[24];
    auto written = std::to_chars(std::begin(digits), std::end(digits), part.size());
    key.append(digits, written.ptr);
    key += ':';
    key += part;
    key += '|';
}

} // namespace

// The prefix covers the server and the thread, the parts shared by all items of one task. A caller
// with many items can build it once and append each turn and item with append_item_ui_key;
// item_ui_key does both steps and must give the same text.
std::string item_ui_key_prefix(const server::CodexServerId& server, std::string_view thread)
{
    // Each part carries its length, so ids holding ":" or "|" cannot make two items share a key.
    std::string key = "codex-item|";
    append_key_part(key, server.display());
    append_key_part(key, thread);
    return key;
}

void append_item_ui_key(std::string& key, std::string_view turn, std::string_view item)
{
    append_key_part(key, turn);
    append_key_part(key, item);
}

std::string item_ui_key(const server::CodexServerId& server, std::string_view thread, std::string_view turn,
    std::string_view item)
{
    std::string key = item_ui_key_prefix(server, thread);
    append_item_ui_key(key, turn, item);
    return key;
}

// Both functions hold their own share of the vault, so it lives at least as long as the factory.
// Starting a local runtime gives a port directly, while a remote start can fail and hands its
// error to the caller.
RuntimeFactory real_runtimes(std::shared_ptr<credentials::CredentialVault> vault)
{
    return RuntimeFactory {
        .local = [vault](settings::CodexClientSettings copy) -> std::unique_ptr<RuntimePort> {
            return std::make_unique<RealRuntimePort>(runtime::CodexRuntime::spawn_target(
                std::move(copy), std::string(CLIENT_IDENTITY), std::nullopt, vault));
        },
        .remote = [vault](settings::CodexClientSettings copy) -> Result<std::unique_ptr<RuntimePort>> {
            auto started
                = runtime::CodexRuntime::spawn_remote(std::move(copy), std::string(CLIENT_IDENTITY), vault);
            if (!started)
                return started.error();
            return std::unique_ptr<RuntimePort>(std::make_unique<RealRuntimePort>(std::move(*started)));
        },
    };
}

TaskControl::TaskControl(settings::CodexClientSettings settings,
    std::optional<settings::CodexSettingsStore> store, RuntimeFactory runtimes, ControlHost& host,
    std::function<uint64_t()> now_ms)
    : m_settings(std::move(settings))
    , m_store(std::move(store))
    , m_factory(std::move(runtimes))
    , m_host(host)
    , m_now_ms(now_ms ? std::move(now_ms) : std::function<uint64_t()>(wall_clock_ms))
{
    // The remote view must exist before the selected tab is checked, because a saved REMOTE tab
    // falls back to LOCAL when there is no remote view to show. The selection is then copied into
    // m_servers, which the other methods go by.
    if (m_settings.remote)
        m_servers.remote.emplace(m_settings.remote->profile.id, state::CodexViewState());
    if (!m_settings.selected_server_tab.is_local() && !m_servers.remote)
        m_settings.selected_server_tab = server::CodexServerId::local();
    m_servers.selected = m_settings.selected_server_tab;
    // A persisted task shows read-only until its runtime has it back.
    auto restore = [&](state::CodexViewState& view, const server::CodexServerId& server,
                       std::string_view category, std::string_view text) {
        const settings::CodexPersistedTaskState* persisted = m_settings.task_state(server);
        if (!persisted)
            return;
        // The task that was active last is preferred; without one, the first attached task is
        // shown. With neither, the view stays empty and no diagnostic is written.
        std::optional<server::CodexTaskKey> key = persisted->active_task_key;
        if (!key && !persisted->attached_task_keys.empty())
            key = persisted->attached_task_keys.front();
        if (!key)
            return;
        view.begin_mirror(key->thread_id);
        view.diagnostics.push(category, text);
    };
    restore(m_servers.local, server::CodexServerId::local(), "restore",
        "Persisted LOCAL control is read-only until thread/resume is acknowledged");
    if (m_servers.remote)
        restore(m_servers.remote->second, server::CodexServerId::remote(m_settings.remote->profile.id),
            "controller lease",
            "Persisted REMOTE control was restored read-only; join a collaboration room and take control "
            "again");
}

void TaskControl::note_settings_ignored(std::string_view notice)
{
    record(server::CodexServerId::local(), "settings", notice);
}

// The runtimes' threads use libraries whose static objects go when the process exits, which may follow
// the control's end at once (the application's quit, a test's end): they are let go first.
TaskControl::~TaskControl()
{
    // The ports are stopped one after the other, so two runtimes that both use up their limit take
    // 10 seconds together.
    for (RuntimePort* port : { m_local_runtime.get(), m_remote_runtime.get() })
        if (port)
            port->stop_and_wait(RUNTIME_STOP_WAIT);
}

void TaskControl::set_room(const collaboration::state::CollaborationState* room,
    std::function<bool(collaboration::runtime::CollaborationCommand)> commands)
{
    m_room = room;
    m_room_commands = std::move(commands);
}

bool TaskControl::in_room() const
{
    return m_room && m_room->in_room();
}

bool TaskControl::room_lease_held(const LeaseKey& key) const
{
    return m_room && m_room->lease_held_by_self(key);
}

// Null means that no view belongs to this server: a REMOTE id matches only if its profile is the
// one held at the moment. Callers must check, as record does when it drops the message. The
// pointer goes into m_servers and is not owned by the caller.
state::CodexViewState* TaskControl::view_of(const server::CodexServerId& server)
{
    if (server.is_local())
        return &m_servers.local;
    if (m_servers.remote && m_servers.remote->first == *server.profile_id())
        return &m_servers.remote->second;
    return nullptr;
}

const state::CodexViewState* TaskControl::view_of(const server::CodexServerId& server) const
{
    return const_cast<TaskControl*>(this)->view_of(server);
}

// Null can mean that the server is unknown or that its runtime has not been started. The remote
// profile is compared with the settings here, while view_of compares it with m_servers.
RuntimePort* TaskControl::runtime_of(const server::CodexServerId& server)
{
    if (server.is_local())
        return m_local_runtime.get();
    if (m_settings.remote && m_settings.remote->profile.id == *server.profile_id())
        return m_remote_runtime.get();
    return nullptr;
}

bool TaskControl::has_runtime(const server::CodexServerId& server) const
{
    return const_cast<TaskControl*>(this)->runtime_of(server) != nullptr;
}

void TaskControl::record(
    const server::CodexServerId& server, std::string_view category, std::string_view text)
{
    if (state::CodexViewState* view = view_of(server))
        view->diagnostics.push(category, text);
}

bool TaskControl::ready() const
{
    return m_servers->runtime_state == state::RuntimeState::Ready;
}

// A task counts as working if it has a current turn id or if its status says so. Both are tested
// because an active status can be present while the turn id is still unknown, a case detach_task
// handles separately.
bool TaskControl::thread_working(const state::CodexThreadState& thread) const
{
    using state::ThreadStatus;
    return thread.current_turn_id || thread.status == ThreadStatus::Active
        || thread.status == ThreadStatus::WaitingForApproval
        || thread.status == ThreadStatus::WaitingForInput;
}

bool TaskControl::at_task_limit() const
{
    // Tasks still being created and a pending takeover count as used already, so several quick
    // requests cannot pass the limit before the server answers. With 3 controlled, 1 creation and
    // a takeover, 5 is compared with TASK_LIMIT. The sum stops at the maximum instead of wrapping
    // to a small number.
    uint64_t used = m_servers->controlled_thread_ids.size();
    used = used + m_pending_creations < used ? UINT64_MAX : used + m_pending_creations;
    if (m_pending_takeover && used != UINT64_MAX)
        ++used;
    return used >= TASK_LIMIT;
}

// Start-up and settings.

void TaskControl::initialize(double window_width)
{
    if (m_host.measuring())
        return;
    // The fields are filled only on the first call. The rest may run again: a runtime is started
    // only where none exists, so a remote start that failed is tried again on the next call.
    if (!m_initialized) {
        m_initialized = true;
        m_fields.composer_rows = composer_rows_for_width(window_width);
        if (m_settings.remote)
            m_fields.remote_cwd = m_settings.remote->profile.default_remote_cwd;
        if (m_settings.local.public_wss_endpoint)
            m_fields.remote_endpoint = *m_settings.local.public_wss_endpoint;
        restore_active_draft();
    }
    if (!m_local_runtime && m_factory.local) {
        settings::CodexClientSettings copy = m_settings;
        // In a room, the local runtime gets a copy of the settings without saved tasks, so it does
        // not take them up again. m_settings itself keeps them.
        if (in_room()) {
            copy.local.tasks = {};
            record(server::CodexServerId::local(), "controller lease",
                "Persisted LOCAL tasks were left read-only because a collaboration room is active");
        }
        m_local_runtime = m_factory.local(std::move(copy));
    }
    if (m_settings.remote && !m_remote_runtime && m_factory.remote) {
        settings::CodexClientSettings copy = m_settings;
        // The remote runtime never receives the saved tasks, in a room or not. They come back only
        // as the read-only mirror, which is requested below once the runtime has started.
        copy.remote->tasks = {};
        auto started = m_factory.remote(std::move(copy));
        server::CodexServerId remote = server::CodexServerId::remote(m_settings.remote->profile.id);
        if (!started) {
            record(remote, "runtime", started.error().text());
        } else {
            m_remote_runtime = std::move(*started);
            if (const state::CodexViewState* view = view_of(remote); view && view->mirror)
                m_remote_runtime->send({ Command::StartMirror { view->mirror->thread_id } });
        }
    }
    // Each runtime is told whether its own tab is the selected one; select_server repeats this on
    // every switch.
    if (m_local_runtime)
        m_local_runtime->send({ Command::SetForeground { m_servers.selected.is_local() } });
    if (m_remote_runtime)
        m_remote_runtime->send({ Command::SetForeground { !m_servers.selected.is_local() } });
    if (m_local_runtime || m_remote_runtime)
        m_polling = true;
}

// Copies the selected server's tasks from its view into the settings; the other server's entry is
// left alone. The active task is stored only if it is controlled, so a task that is merely
// mirrored is not saved as active.
void TaskControl::sync_settings_from_state()
{
    const state::CodexViewState& view = *m_servers;
    std::optional<std::string> active;
    if (view.active_thread_id && view.is_controlled(*view.active_thread_id))
        active = view.active_thread_id;
    m_settings.replace_task_state(m_servers.selected, view.controlled_thread_ids, active);
    m_settings.selected_server_tab = m_servers.selected;
    m_settings.active_chat_source = settings::PersistedChatSource::Codex;
}

void TaskControl::persist_settings()
{
    // The settings in memory are brought up to date even when there is no store or saving fails;
    // both cases only leave a diagnostic.
    sync_settings_from_state();
    if (!m_store) {
        record(m_servers.selected, "settings", "Application data directory is unavailable");
        return;
    }
    if (auto saved = m_store->save(m_settings); !saved)
        record(m_servers.selected, "settings", "Could not save Codex settings: " + saved.error().text());
}

// The gate.

bool TaskControl::send_to(const server::CodexServerId& server, Command command, std::string_view label)
{
    // The single gate for task commands. A false result means nothing was queued, and the reason
    // has been recorded with the server, so callers must not mark the action as pending.
    const bool room = in_room();
    std::optional<std::string> task = command_task(command, view_of(server));
    const bool creates = std::holds_alternative<Command::StartThread>(command.value)
        || std::holds_alternative<Command::ForkThread>(command.value);
    std::optional<std::string_view> refusal;
    // Outside a room, LOCAL commands pass, but creating or writing a REMOTE task is refused.
    // Inside a room, writing to a task on either server needs its lease, while starting or forking
    // does not, as a new task has no lease to hold yet.
    if (!server.is_local() && !room && (creates || task))
        refusal = "REMOTE writes require membership in an active human collaboration room";
    else if (room && task && !room_lease_held(LeaseKey { server, *task }))
        refusal = "This ORVILAN peer does not hold the cooperative controller lease; continue mirroring, "
                  "wait, or fork";
    if (refusal) {
        record(server, "controller lease", *refusal);
        return false;
    }
    RuntimePort* target = runtime_of(server);
    if (!target) {
        record(server, "runtime", "Codex App Server is not started");
        return false;
    }
    // A full queue and a closed one are reported alike. The command was moved into the call, so a
    // retry has to build it again.
    if (target->send(std::move(command)) == RuntimePort::Queued::Sent)
        return true;
    record(server, "backpressure", std::string(label) + " was not queued; try again");
    return false;
}

bool TaskControl::send(Command command, std::string_view label)
{
    server::CodexServerId selected = m_servers.selected;
    return send_to(selected, std::move(command), label);
}

// Task commands.

void TaskControl::send_or_steer()
{
    // Sending needs the chat on screen, a ready runtime and an active task that is not a mirror.
    // After that the method starts a turn, or steers the running one if the task has a turn id.
    if (!m_host.codex_chat_on_screen() || !ready() || m_servers->active_is_mirror())
        return;
    std::string text = trimmed_text(m_fields.composer);
    state::CodexThreadState* thread = m_servers->active_thread_mut();
    if (!thread)
        return;
    const bool images = !thread->local_images.empty() || !thread->remote_images.empty();
    if (text.empty() && !images)
        return;
    if (images) {
        const json::Value* model_entry = selected_model_record();
        // A model record that is missing, or has no inputModalities array, counts as not accepting
        // images. The draft and the attachments stay, so the user can change the model and send
        // again.
        const json::Value* modalities = model_entry ? model_entry->find("inputModalities") : nullptr;
        const json::Array* list = modalities ? modalities->as_array() : nullptr;
        bool accepts = list && std::any_of(list->begin(), list->end(), [](const json::Value& entry) {
            const std::string* name = entry.as_string();
            return name && *name == "image";
        });
        if (!accepts) {
            record(m_servers.selected, "attachment",
                "The selected Codex model does not advertise image input; choose an image-capable model");
            m_host.repaint();
            return;
        }
    }
    // The id and turn are copied because they are needed after the calls to the host and the
    // queue, which are given no reference into the thread.
    const std::string thread_id = thread->thread_id;
    std::optional<std::string> steer_turn = thread->current_turn_id;
    std::vector<protocol::CodexInput> input;
    // The cue is added only when a new turn starts, and goes ahead of the user's text. It is not
    // part of visible_text, so the pending message shows only what the user wrote.
    if (!steer_turn)
        if (auto cue = m_host.guidance_cue(m_servers.selected, thread_id))
            input.push_back({ protocol::CodexInput::Text { *cue } });
    if (!text.empty())
        input.push_back({ protocol::CodexInput::Text { text } });
    size_t image_count = 0;
    for (const std::string& url : thread->remote_images) {
        input.push_back({ protocol::CodexInput::Image { url } });
        ++image_count;
    }
    for (const std::string& path : thread->local_images) {
        input.push_back({ protocol::CodexInput::LocalImage { path } });
        ++image_count;
    }
    // The task's own model and effort come first; the general choice fills in for either one that
    // is unset.
    std::optional<std::string> model = thread->model ? thread->model : m_model_choice;
    std::optional<std::string> effort = thread->reasoning_effort ? thread->reasoning_effort : m_effort_choice;
    state::CodexPendingSubmission submission;
    submission.local_id = m_submission_sequence;
    // A message with images alone needs something to show: two images give "Image input (2)".
    submission.visible_text = text.empty() ? "Image input (" + std::to_string(image_count) + ")" : text;
    // Must copy the input here, because the send below moves it into the command.
    submission.input = input;
    submission.model = model;
    submission.effort = effort;
    submission.expected_turn_id = steer_turn;
    bool queued = steer_turn
        ? send({ Command::SteerTurn { thread_id, *steer_turn, std::move(input) } }, "steer turn")
        : send({ Command::StartTurn { thread_id, std::move(input), model, effort } }, "start turn");
    // Nothing has been cleared yet, so a refused message remains in the composer with its images.
    if (!queued)
        return;
    m_host.human_message(m_servers.selected, thread_id, text);
    // The wrap goes to 1, so an id of 0 does not follow the largest one.
    m_submission_sequence = m_submission_sequence == UINT64_MAX ? 1 : m_submission_sequence + 1;
    // Looked up again, since the host was called in between and the earlier pointer is not relied
    // on across that call.
    thread = m_servers->active_thread_mut();
    thread->pending_submission = std::move(submission);
    thread->draft.clear();
    thread->image_url_draft.clear();
    thread->local_images.clear();
    thread->remote_images.clear();
    m_fields.composer.clear();
    m_fields.image_url.clear();
    m_host.sync_transcript();
    m_host.transcript_jump_to_end();
    m_host.repaint();
}

void TaskControl::start_task_in(const std::string& folder)
{
    if (!ready() || at_task_limit())
        return;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return;
    m_settings.local.last_workspace_path = folder;
    persist_settings();
    // Only a queued command counts as a pending creation. The count enters at_task_limit and
    // blocks a change of server until it is back at zero.
    if (send({ Command::StartThread { folder, m_model_choice, m_effort_choice } }, "start task"))
        m_pending_creations = m_pending_creations == UINT64_MAX ? UINT64_MAX : m_pending_creations + 1;
    m_host.repaint();
}

// Decides what the caller has to ask. A LOCAL task offers the last folder if it still exists,
// otherwise a folder must be picked. For REMOTE there is nothing to ask: the task is started here
// from the path field and an empty choice is returned.
TaskControl::WorkspaceChoice TaskControl::choose_workspace()
{
    if (!ready() || at_task_limit())
        return {};
    if (!m_servers.selected.is_local()) {
        start_remote_task();
        return {};
    }
    std::error_code error;
    const std::optional<std::string>& last = m_settings.local.last_workspace_path;
    if (last && std::filesystem::is_directory(*last, error))
        return { WorkspaceChoice::Kind::OfferLastWorkspace, *last };
    return { WorkspaceChoice::Kind::PickFolder, {} };
}

void TaskControl::start_remote_task()
{
    if (m_servers.selected.is_local() || !ready() || at_task_limit())
        return;
    if (!in_room()) {
        record(m_servers.selected, "controller lease",
            "Join a human collaboration room before starting a REMOTE task");
        // The popup is opened only if a room connection was set; otherwise the diagnostic alone
        // tells the user.
        if (m_room_commands)
            m_host.open_collaboration_popup();
        m_host.repaint();
        return;
    }
    std::string cwd = trimmed_text(m_fields.remote_cwd);
    if (auto valid = server::validate_remote_absolute_path(cwd); !valid) {
        record(m_servers.selected, "remote cwd", valid.error().text());
        m_host.repaint();
        return;
    }
    // The path is saved as the profile's default before the command is sent, so it is kept even if
    // the queue refuses the task.
    if (m_settings.remote) {
        m_settings.remote->profile.default_remote_cwd = cwd;
        persist_settings();
    }
    if (send({ Command::StartThread { cwd, m_model_choice, m_effort_choice } }, "start remote task"))
        m_pending_creations = m_pending_creations == UINT64_MAX ? UINT64_MAX : m_pending_creations + 1;
    m_host.repaint();
}

void TaskControl::choose_executable(const std::optional<std::string>& path)
{
    if (!path)
        return;
    if (!direct_executable(*path)) {
        record(m_servers.selected, "launcher", "Select a direct executable, not a script or shell wrapper");
        m_host.repaint();
        return;
    }
    // The running turns are collected first because the shutdown command carries them to the old
    // runtime. That port is dropped before the new one is made, and the view is reset to
    // NotStarted so that ready() refuses commands until the new runtime reports.
    auto turns = active_turns_for(server::CodexServerId::local());
    if (m_local_runtime) {
        (void)m_local_runtime->send({ Command::Shutdown { std::move(turns) } });
        m_local_runtime.reset();
    }
    m_settings.executable_path = *path;
    persist_settings();
    m_servers.local.runtime_state = state::RuntimeState::NotStarted;
    m_servers.local.status_text = "Restarting with the selected executable";
    if (m_factory.local)
        m_local_runtime = m_factory.local(m_settings);
    // Polling is only ever switched on here: if a remote runtime is being polled, that goes on
    // even when no local one was made.
    m_polling = m_polling || m_local_runtime != nullptr;
    if (m_local_runtime)
        m_local_runtime->send({ Command::SetForeground { m_servers.selected.is_local() } });
    m_host.repaint();
}

void TaskControl::fork_task(const std::string& thread_id, std::optional<std::string> last_turn_id)
{
    if (!ready() || at_task_limit())
        return;
    // LOCAL tasks can be forked at any time, REMOTE ones only inside a room. No lease on the
    // source is asked for, which lets a peer without the lease go on in a copy.
    if (m_servers.selected.is_local() || in_room()) {
        m_takeover_confirmation.reset();
        if (send({ Command::ForkThread { thread_id, std::move(last_turn_id) } }, "fork task"))
            m_pending_creations = m_pending_creations == UINT64_MAX ? UINT64_MAX : m_pending_creations + 1;
        m_host.repaint();
        return;
    }
    record(m_servers.selected, "controller lease",
        "Join a human collaboration room before forking a REMOTE task");
    if (!m_host.measuring() && m_room_commands)
        m_host.open_collaboration_popup();
    m_host.repaint();
}

// An idle task is detached at once. A working one takes two calls: the first only asks for
// confirmation, the second interrupts the turn and leaves m_detach_sent false, which marks that
// the detach itself is still to be sent. Only one detach may be pending at a time.
void TaskControl::detach_task(const std::string& thread_id)
{
    if (!ready() || m_pending_detach)
        return;
    auto found = m_servers->threads.find(thread_id);
    if (found == m_servers->threads.end())
        return;
    const state::CodexThreadState& thread = found->second;
    if (!thread_working(thread)) {
        if (!send({ Command::DetachThread { thread_id } }, "detach task"))
            return;
        m_pending_detach = thread_id;
        m_detach_sent = true;
    } else {
        // Compares ids, not just presence, so a confirmation asked for one task does not count for
        // another; that one is asked about in turn.
        if (m_detach_confirmation != thread_id) {
            m_detach_confirmation = thread_id;
            m_host.repaint();
            return;
        }
        if (!thread.current_turn_id) {
            record(m_servers.selected, "detach",
                "Cannot safely detach an active task until its turn id is known");
            m_host.repaint();
            return;
        }
        if (!send(
                { Command::InterruptTurn { thread_id, *thread.current_turn_id } }, "interrupt before detach"))
            return;
        m_pending_detach = thread_id;
        m_detach_sent = false;
    }
    // The composer's text is put back into the thread if it is the one shown, so what was typed
    // last is not lost from its draft.
    if (m_servers->active_thread_id == thread_id)
        save_active_draft();
    m_detach_confirmation.reset();
    m_host.repaint();
}

void TaskControl::interrupt_active_turn()
{
    if (!ready() || m_servers->active_is_mirror())
        return;
    state::CodexThreadState* thread = m_servers->active_thread_mut();
    if (!thread || !thread->current_turn_id || !m_servers->is_controlled(thread->thread_id))
        return;
    send({ Command::InterruptTurn { thread->thread_id, *thread->current_turn_id } }, "interrupt turn");
    m_host.repaint();
}

// Selection.

void TaskControl::select_server(const server::CodexServerId& server_id)
{
    if (server_id == m_servers.selected)
        return;
    // The answers to these operations are matched with the selected server's state, which the
    // switch resets below. Leaving early would lose track of them, so the switch is refused with a
    // diagnostic.
    if (m_pending_takeover || m_pending_creations > 0 || m_pending_detach) {
        record(m_servers.selected, "server tabs",
            "Wait for the acknowledgement-sensitive task operation to finish before switching servers");
        m_host.repaint();
        return;
    }
    // Both calls work on the selected server, so they must run before the selection changes;
    // afterwards they would write the old composer text into the new server's task.
    save_active_draft();
    sync_settings_from_state();
    if (!view_of(server_id))
        return;
    m_servers.selected = server_id;
    const state::CodexViewState& view = *m_servers;
    // Text typed earlier for this server wins over the query last used in its view, so a
    // half-typed search survives the switch. The mirror search does the same per task, with server
    // and thread id joined by a newline as key.
    auto typed = m_task_search_drafts.find(server_id.display());
    m_fields.task_search = typed != m_task_search_drafts.end() ? typed->second : view.task_search.query;
    std::optional<server::CodexTaskKey> mirror_key = active_mirror_task_key();
    auto mirror_typed = mirror_key
        ? m_mirror_search_drafts.find(mirror_key->server_id.display() + "\n" + mirror_key->thread_id)
        : m_mirror_search_drafts.end();
    m_fields.mirror_search
        = mirror_typed != m_mirror_search_drafts.end() ? mirror_typed->second : view.mirror_search.query;
    m_settings.selected_server_tab = server_id;
    // Confirmations, typed answers and in-flight marks are kept without a server id, so they must
    // not carry over: request ids of one server could match those of another.
    m_takeover_confirmation.reset();
    m_detach_confirmation.reset();
    m_pending_takeover.reset();
    m_takeover_in_progress = false;
    m_pending_creations = 0;
    m_pending_detach.reset();
    m_focused_request.reset();
    m_answers_in_flight.clear();
    m_user_input_answers.clear();
    if (m_local_runtime)
        m_local_runtime->send({ Command::SetForeground { server_id.is_local() } });
    if (m_remote_runtime)
        m_remote_runtime->send({ Command::SetForeground { !server_id.is_local() } });
    std::optional<JumpTarget> jump;
    for (auto entry = m_pending_jumps.begin(); entry != m_pending_jumps.end(); ++entry)
        if (entry->first == server_id) {
            // A jump is followed only if the view still focuses the same thread, turn and item.
            // Its entry is removed either way, so an outdated jump does not come up on a later
            // visit. The break is required, as erasing invalidates the iterator.
            const auto& focused = view.mirror_search.focused;
            if (focused && focused->thread_id == entry->second.thread_id
                && focused->turn_id == entry->second.turn_id && focused->item_id == entry->second.item_id)
                jump = entry->second;
            m_pending_jumps.erase(entry);
            break;
        }
    restore_active_draft();
    // The transcript has to show the new server's rows before the jump, which names its row by the
    // item's key.
    m_host.sync_transcript();
    if (jump)
        m_host.transcript_jump_to(
            "timeline:" + item_ui_key(server_id, jump->thread_id, jump->turn_id, jump->item_id));
    persist_settings();
    m_host.repaint();
}

void TaskControl::select_task(const std::string& thread_id)
{
    if (!m_servers->is_controlled(thread_id))
        return;
    // A mirror takes no draft, so the composer is saved only when the task being left is not one.
    // The stop command goes out before the view forgets the mirror.
    if (m_servers->mirror) {
        send({ Command::StopMirror {} }, "stop read-only mirror");
        m_servers->stop_mirror();
    } else {
        save_active_draft();
    }
    if (!m_servers->select_thread(thread_id))
        return;
    m_takeover_confirmation.reset();
    m_detach_confirmation.reset();
    m_focused_request.reset();
    restore_active_draft();
    m_host.sync_transcript();
    // The view switches at once to what it already holds; this asks the server for the task's
    // content, and a refusal does not undo the selection.
    send({ Command::ReadThread { thread_id } }, "read task");
    persist_settings();
    m_host.repaint();
}

std::optional<server::CodexServerId> TaskControl::parse_server_label(std::string_view label) const
{
    // Accepts "LOCAL" or "REMOTE:" followed by the id of the profile held now; the prefix is 7
    // characters long. Another profile's id or different letter case gives nullopt.
    if (label == "LOCAL")
        return server::CodexServerId::local();
    if (label.size() >= 7 && label.starts_with("REMOTE:") && m_servers.remote
        && m_servers.remote->first == label.substr(7))
        return server::CodexServerId::remote(std::string(label.substr(7)));
    return std::nullopt;
}

std::optional<server::CodexTaskKey> TaskControl::active_mirror_task_key() const
{
    // A mirror can exist while another thread is active; the key is given only when the mirrored
    // thread is the one shown.
    const state::CodexViewState& view = *m_servers;
    if (!view.mirror || view.active_thread_id != view.mirror->thread_id)
        return std::nullopt;
    return server::CodexTaskKey { m_servers.selected, view.mirror->thread_id };
}

// Drafts and images.

void TaskControl::save_active_draft()
{
    state::CodexThreadState* thread = m_servers->active_thread_mut();
    if (!thread)
        return;
    thread->draft = m_fields.composer;
    thread->image_url_draft = m_fields.image_url;
}

void TaskControl::restore_active_draft()
{
    const state::CodexThreadState* thread = m_servers->active_thread_mut();
    std::string draft = thread ? thread->draft : std::string();
    std::string url = thread ? thread->image_url_draft : std::string();
    // The fields are assigned only when they differ. Without an active thread both become empty,
    // so text from the previous task does not stay behind.
    if (m_fields.composer != draft)
        m_fields.composer = std::move(draft);
    if (m_fields.image_url != url)
        m_fields.image_url = std::move(url);
}

void TaskControl::composer_changed(std::string text)
{
    m_fields.composer = std::move(text);
    // The draft follows each change, so it is current without a call to save_active_draft. While a
    // mirror is shown only the field changes.
    if (!m_servers->active_is_mirror())
        if (state::CodexThreadState* thread = m_servers->active_thread_mut())
            thread->draft = m_fields.composer;
    m_host.repaint();
}

void TaskControl::image_url_changed(std::string text)
{
    m_fields.image_url = std::move(text);
    if (!m_servers->active_is_mirror())
        if (state::CodexThreadState* thread = m_servers->active_thread_mut())
            thread->image_url_draft = m_fields.image_url;
}

void TaskControl::task_search_changed(std::string text)
{
    m_fields.task_search = text;
    m_task_search_drafts[m_servers.selected.display()] = std::move(text);
}

bool TaskControl::back_to_latest()
{
    if (!m_servers->mirror_search.focused)
        return false;
    m_servers->mirror_search.focused.reset();
    // A jump recorded for the context would otherwise land on rows no longer shown.
    std::erase_if(m_pending_jumps, [&](const auto& entry) { return entry.first == m_servers.selected; });
    return true;
}

bool TaskControl::has_pending_jump(const server::CodexServerId& server) const
{
    return std::any_of(m_pending_jumps.begin(), m_pending_jumps.end(),
        [&](const auto& entry) { return entry.first == server; });
}

void TaskControl::mirror_search_changed(std::string text)
{
    std::optional<server::CodexTaskKey> key = active_mirror_task_key();
    if (!key)
        return;
    m_fields.mirror_search = text;
    m_mirror_search_drafts[key->server_id.display() + "\n" + key->thread_id] = std::move(text);
}

void TaskControl::add_local_images(const std::vector<std::string>& paths)
{
    if (!m_servers->active_thread_id) {
        record(m_servers.selected, "attachment", "Select a Codex task before attaching an image");
        m_host.repaint();
        return;
    }
    add_local_images_to(*m_servers->active_thread_id, paths);
}

void TaskControl::add_local_images_to(const std::string& thread_id, const std::vector<std::string>& paths)
{
    // The thread is named by the caller and may have gone since, for instance while a file dialog
    // was open, so it is looked up again and must still be controlled.
    auto found = m_servers->threads.find(thread_id);
    if (!m_servers->is_controlled(thread_id) || found == m_servers->threads.end()) {
        record(m_servers.selected, "attachment", "The target Codex task is no longer available");
        m_host.repaint();
        return;
    }
    state::CodexThreadState& thread = found->second;
    std::vector<std::string_view> notes;
    for (const std::string& path : paths) {
        // Local and remote images share one limit, and it is tested before duplicates: at the
        // limit even a path already attached ends the loop with a note. Unsupported files are
        // skipped one by one, and the rest are still added.
        if (thread.local_images.size() + thread.remote_images.size() >= IMAGE_LIMIT) {
            notes.push_back("At most eight images may be attached to one turn");
            break;
        }
        std::error_code error;
        if (!image_extension(path) || !std::filesystem::is_regular_file(path, error)) {
            notes.push_back("Ignored a missing or unsupported local image");
            continue;
        }
        if (std::find(thread.local_images.begin(), thread.local_images.end(), path)
            == thread.local_images.end())
            thread.local_images.push_back(path);
    }
    for (std::string_view note : notes)
        record(m_servers.selected, "attachment", note);
    m_host.repaint();
}

bool TaskControl::add_remote_image(std::string url)
{
    if (m_servers->active_is_mirror())
        return false;
    url = trimmed_text(url);
    // Exact, case-sensitive schemes: anything else would reach the App Server as an unchecked address.
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        record(m_servers.selected, "attachment", "Remote images require an http or https URL");
        m_host.repaint();
        return false;
    }
    state::CodexThreadState* thread = m_servers->active_thread_mut();
    if (!thread)
        return false;
    if (thread->local_images.size() + thread->remote_images.size() >= IMAGE_LIMIT) {
        record(m_servers.selected, "attachment", "At most eight images may be attached to one turn");
        m_host.repaint();
        return false;
    }
    // An address already attached is not added twice, but it still clears the field and returns
    // true, because the image is there as the user wanted.
    if (std::find(thread->remote_images.begin(), thread->remote_images.end(), url)
        == thread->remote_images.end())
        thread->remote_images.push_back(std::move(url));
    thread->image_url_draft.clear();
    m_fields.image_url.clear();
    m_host.repaint();
    return true;
}

void TaskControl::remove_local_image(size_t index)
{
    if (m_servers->active_is_mirror())
        return;
    // The index comes from a drawn list that may be out of date, so one past the end removes
    // nothing.
    if (state::CodexThreadState* thread = m_servers->active_thread_mut();
        thread && index < thread->local_images.size())
        thread->local_images.erase(thread->local_images.begin() + ptrdiff_t(index));
    m_host.repaint();
}

void TaskControl::remove_remote_image(size_t index)
{
    if (m_servers->active_is_mirror())
        return;
    if (state::CodexThreadState* thread = m_servers->active_thread_mut();
        thread && index < thread->remote_images.size())
        thread->remote_images.erase(thread->remote_images.begin() + ptrdiff_t(index));
    m_host.repaint();
}

// Quit.

bool TaskControl::has_active_work() const
{
    // Only controlled tasks count. A mirrored task may be busy on someone else's behalf, and that
    // does not hold up quitting.
    auto working = [&](const state::CodexViewState& view) {
        return std::any_of(
            view.controlled_thread_ids.begin(), view.controlled_thread_ids.end(), [&](const std::string& id) {
                auto found = view.threads.find(id);
                return found != view.threads.end() && thread_working(found->second);
            });
    };
    if (working(m_servers.local))
        return true;
    if (m_settings.remote)
        if (const state::CodexViewState* remote
            = view_of(server::CodexServerId::remote(m_settings.remote->profile.id)))
            return working(*remote);
    return false;
}

// True means that quitting must wait for the prompt, which answer_quit_prompt resolves. False
// means that shutdown has been carried out, now or earlier, and the window may close.
bool TaskControl::request_quit()
{
    if (m_shutdown_done)
        return false;
    if (has_active_work()) {
        m_quit_prompt_open = true;
        m_host.repaint();
        return true;
    }
    shutdown();
    return false;
}

void TaskControl::answer_quit_prompt(bool interrupt_and_exit)
{
    if (!m_quit_prompt_open)
        return;
    m_quit_prompt_open = false;
    if (interrupt_and_exit)
        shutdown();
    m_host.repaint();
}

void TaskControl::shutdown()
{
    if (m_shutdown_done)
        return;
    // Set before anything else, so a second call during the steps below returns at once.
    m_shutdown_done = true;
    // Turns and held leases are gathered while the views and the room are still intact. The leases
    // are copied into a list, so releasing them does not change the map being walked.
    auto local_pairs = active_turns_for(server::CodexServerId::local());
    std::vector<std::pair<std::string, std::string>> remote_pairs;
    if (m_settings.remote)
        remote_pairs = active_turns_for(server::CodexServerId::remote(m_settings.remote->profile.id));
    std::vector<LeaseKey> held;
    if (m_room)
        for (const auto& [key, lease] : m_room->leases)
            if (m_room->lease_held_by_self(key))
                held.push_back(key);
    m_polling = false;
    m_servers.local.stop_mirror();
    if (m_servers.remote)
        m_servers.remote->second.stop_mirror();
    if (m_local_runtime
        && m_local_runtime->send({ Command::Shutdown { std::move(local_pairs) } })
            != RuntimePort::Queued::Sent)
        record(server::CodexServerId::local(), "shutdown",
            "Owned Codex shutdown queue was saturated; process ownership will still close the Job Object");
    if (m_remote_runtime
        && m_remote_runtime->send({ Command::Shutdown { std::move(remote_pairs) } })
            != RuntimePort::Queued::Sent)
        record(server::CodexServerId::local(), "shutdown",
            "REMOTE shutdown could not be queued; work may still be running and the cooperative lease will "
            "expire");
    // Leases are released before the room is told to shut down, the last step, since a closed room
    // could no longer pass the release on to the peers.
    for (const LeaseKey& key : held)
        release_lease(key);
    if (m_room_commands)
        m_room_commands({ collaboration::runtime::CollaborationCommand::Shutdown {} });
}

// Answers, model and effort.

void TaskControl::answer_fixed(
    const std::string& thread_id, const protocol::RequestId& request_id, protocol::ApprovalDecision decision)
{
    if (!m_servers->is_controlled(thread_id) || !write_authorized(m_servers.selected, thread_id))
        return;
    auto thread = m_servers->threads.find(thread_id);
    if (thread == m_servers->threads.end())
        return;
    auto request = thread->second.pending_requests.find(request_id);
    if (request == thread->second.pending_requests.end())
        return;
    // Accepting for the whole session takes two steps: the first call only focuses the request,
    // and a second one for the same request sends the answer. Other decisions go out at once.
    if (decision == protocol::ApprovalDecision::AcceptForSession && m_focused_request != request_id) {
        m_focused_request = request_id;
        m_host.sync_transcript();
        m_host.repaint();
        return;
    }
    std::optional<json::Value> result;
    const auto& value = request->second.value;
    // Elicitations have no session-wide form, so that decision leaves the result empty. Permission
    // and user-input requests also match neither branch and end without an answer here; they have
    // their own methods.
    if (std::holds_alternative<protocol::CodexApprovalRequest::McpElicitation>(value)) {
        if (decision != protocol::ApprovalDecision::AcceptForSession)
            result = protocol::mcp_elicitation_result(protocol::wire_text(decision), std::nullopt);
    } else if (std::holds_alternative<protocol::CodexApprovalRequest::Command>(value)
        || std::holds_alternative<protocol::CodexApprovalRequest::FileChange>(value)) {
        result = protocol::fixed_decision_result(request->second, decision);
    }
    if (!result)
        return;
    if (send({ Command::AnswerServerRequest { request_id, std::move(*result) } }, "answer approval")) {
        // Marked only once the answer is queued. After a refusal the request keeps its typed
        // answers and its focus and can be answered again.
        m_answers_in_flight.insert(request_id);
        m_user_input_answers.erase(request_id);
        m_focused_request.reset();
    }
    m_host.sync_transcript();
    m_host.repaint();
}

void TaskControl::set_user_input_answers(const protocol::RequestId& request_id, json::Value answers)
{
    m_user_input_answers.insert_or_assign(request_id, std::move(answers));
}

const json::Value* TaskControl::user_input_answers(const protocol::RequestId& request_id) const
{
    auto found = m_user_input_answers.find(request_id);
    return found != m_user_input_answers.end() ? &found->second : nullptr;
}

// Gives the request only if the task is controlled, writing to it is authorised and the request is
// still pending; otherwise null. The pointer refers into the view's map, so it must be used before
// events change that map.
const protocol::CodexApprovalRequest* TaskControl::answerable_request(
    const std::string& thread_id, const protocol::RequestId& request_id) const
{
    if (!m_servers->is_controlled(thread_id) || !write_authorized(m_servers.selected, thread_id))
        return nullptr;
    auto thread = m_servers->threads.find(thread_id);
    if (thread == m_servers->threads.end())
        return nullptr;
    auto request = thread->second.pending_requests.find(request_id);
    return request != thread->second.pending_requests.end() ? &request->second : nullptr;
}

void TaskControl::answer_permission(const std::string& thread_id, const protocol::RequestId& request_id,
    bool grant, protocol::PermissionScope scope)
{
    const protocol::CodexApprovalRequest* request = answerable_request(thread_id, request_id);
    const auto* asked
        = request ? std::get_if<protocol::CodexApprovalRequest::Permissions>(&request->value) : nullptr;
    if (!asked)
        return;
    // As in answer_fixed, a grant for the session needs a second call on the focused request. A
    // decline skips this, whatever scope was passed.
    if (grant && scope == protocol::PermissionScope::Session && m_focused_request != request_id) {
        m_focused_request = request_id;
        m_host.sync_transcript();
        m_host.repaint();
        return;
    }
    // A decline grants nothing, and only for this turn.
    json::Value result = grant
        ? protocol::permission_result(asked->permissions, scope)
        : protocol::permission_result(json::Object {}, protocol::PermissionScope::Turn);
    if (send({ Command::AnswerServerRequest { request_id, std::move(result) } },
            "answer permission request")) {
        m_answers_in_flight.insert(request_id);
        m_focused_request.reset();
    }
    m_host.sync_transcript();
    m_host.repaint();
}

void TaskControl::choose_user_input_option(const std::string& thread_id,
    const protocol::RequestId& request_id, const std::string& question_id, const std::string& label)
{
    if (!answerable_request(thread_id, request_id))
        return;
    // Creates the entry on the first choice. For a question "q1" and the label "Yes" it then holds
    // {"q1": {"answers": ["Yes"]}}, and other questions of the same request keep their answers.
    json::Value& answers = m_user_input_answers[request_id];
    if (!answers.as_object())
        answers = json::Object {};
    // One label per question: a later choice replaces the earlier one.
    answers[question_id] = json::Object { { "answers", json::Array { json::Value(label) } } };
    m_host.sync_transcript();
    m_host.repaint();
}

bool TaskControl::clear_confirmations()
{
    // All three are cleared before the results are combined; joining the exchanges with || would
    // stop at the first one that was set and leave the others standing. The return value tells the
    // caller whether there was anything to dismiss.
    const bool focused = std::exchange(m_focused_request, std::nullopt).has_value();
    const bool takeover = std::exchange(m_takeover_confirmation, std::nullopt).has_value();
    const bool detach = std::exchange(m_detach_confirmation, std::nullopt).has_value();
    if (focused)
        m_host.sync_transcript();
    if (!focused && !takeover && !detach)
        return false;
    m_host.repaint();
    return true;
}

void TaskControl::submit_user_input(
    const std::string& thread_id, const protocol::RequestId& request_id, bool decline)
{
    if (!m_servers->is_controlled(thread_id) || !write_authorized(m_servers.selected, thread_id))
        return;
    auto thread = m_servers->threads.find(thread_id);
    // The in-flight test stops a second submission while the first still waits for the server.
    if (thread == m_servers->threads.end() || !thread->second.pending_requests.contains(request_id)
        || m_answers_in_flight.contains(request_id))
        return;
    // A decline is sent as an empty set of answers, and so is a submission for which nothing was
    // chosen. The chosen answers stay stored after sending.
    json::Value answers = json::Object {};
    if (!decline)
        if (auto typed = m_user_input_answers.find(request_id); typed != m_user_input_answers.end())
            answers = typed->second;
    if (send({ Command::AnswerServerRequest { request_id, protocol::user_input_result(std::move(answers)) } },
            "answer user input request"))
        m_answers_in_flight.insert(request_id);
    m_host.sync_transcript();
    m_host.repaint();
}

const json::Value* TaskControl::selected_model_record() const
{
    const state::CodexViewState& view = *m_servers;
    // The active task's model overrides the general choice. If a wanted model is not in the list
    // the result is null, with no fallback to the default; the entry flagged isDefault is used
    // only when no model was chosen at all. The pointer refers into the view's model list.
    std::optional<std::string> wanted = m_model_choice;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id);
            found != view.threads.end() && found->second.model)
            wanted = found->second.model;
    for (const json::Value& entry : view.models) {
        if (wanted) {
            const std::string* id = model_identity(entry);
            if (id && *id == *wanted)
                return &entry;
        } else if (const json::Value* flag = entry.find("isDefault"); flag && flag->as_bool() == true) {
            return &entry;
        }
    }
    return nullptr;
}

// Entries without a reasoningEffort string are skipped, and a null record gives an empty list,
// which cycle_effort takes as no choice. The order is the server's and sets the order of cycling.
std::vector<std::string> TaskControl::supported_efforts(const json::Value* record)
{
    std::vector<std::string> efforts;
    const json::Value* list = record ? record->find("supportedReasoningEfforts") : nullptr;
    if (const json::Array* array = list ? list->as_array() : nullptr)
        for (const json::Value& element : *array)
            if (const json::Value* effort = element.find("reasoningEffort"); effort && effort->as_string())
                efforts.push_back(*effort->as_string());
    return efforts;
}

void TaskControl::cycle_model()
{
    if (m_servers->active_is_mirror())
        return;
    std::vector<std::string> identities;
    for (const json::Value& entry : m_servers->models)
        if (const std::string* id = model_identity(entry))
            identities.push_back(*id);
    if (identities.empty())
        return;
    state::CodexThreadState* thread = m_servers->active_thread_mut();
    // A reference, so the change lands in the active task, or in the general choice when there is
    // none. The starting point is copied separately, because a task without its own model
    // continues from the general choice.
    std::optional<std::string>& model = thread ? thread->model : m_model_choice;
    std::optional<std::string> current = thread && thread->model ? thread->model : m_model_choice;
    auto at = current ? std::find(identities.begin(), identities.end(), *current) : identities.end();
    // Moves on and wraps: with A, B and C, A gives B and C gives A. With no model yet, or one no
    // longer listed, it starts at A.
    model = at == identities.end() || at + 1 == identities.end() ? identities.front() : *(at + 1);
    std::optional<std::string>& effort = thread ? thread->reasoning_effort : m_effort_choice;
    // Must come after the model is set, as selected_model_record reads it back. An effort the new
    // model does not list is dropped instead of being sent with it.
    std::vector<std::string> efforts = supported_efforts(selected_model_record());
    if (effort && std::find(efforts.begin(), efforts.end(), *effort) == efforts.end())
        effort.reset();
    m_host.repaint();
}

void TaskControl::cycle_effort()
{
    if (m_servers->active_is_mirror())
        return;
    state::CodexThreadState* thread = m_servers->active_thread_mut();
    std::optional<std::string>& effort = thread ? thread->reasoning_effort : m_effort_choice;
    std::vector<std::string> efforts = supported_efforts(selected_model_record());
    // A model that lists no efforts clears the setting.
    if (efforts.empty()) {
        effort.reset();
        m_host.repaint();
        return;
    }
    std::optional<std::string> current
        = thread && thread->reasoning_effort ? thread->reasoning_effort : m_effort_choice;
    // The cycle includes a state with no effort set: with low and high and no general choice, a
    // task goes from unset to low, high and back to unset. If a general choice exists, an unset
    // task continues from that one instead.
    if (!current) {
        effort = efforts.front();
    } else {
        auto at = std::find(efforts.begin(), efforts.end(), *current);
        if (at == efforts.end() || at + 1 == efforts.end())
            effort.reset();
        else
            effort = *(at + 1);
    }
    m_host.repaint();
}

} // namespace codex::control
