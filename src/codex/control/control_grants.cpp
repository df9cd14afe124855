/*
 * Shares control of this machine's Codex server and takes on control of one remote server. Going
 * out, a checked endpoint and the local token from the vault are encoded as a grant and copied as
 * text. Coming in, a pasted grant first becomes a RemoteImport plan with no change to settings; a
 * second step then stores the token, fills in settings and view, and starts the runtime, undoing
 * all of it if the start fails. Forgetting must gather turns and leases while the remote view and
 * settings still exist.
 */
#include "codex/control/control.hpp"

#include "collaboration/invite.hpp"
#include "platform/crypto.hpp"

#include <cctype>

namespace codex::control {
namespace {

using Command = CodexRuntimeCommand;
constexpr std::string_view SETUP = "controller setup";
constexpr std::string_view GRANT_INVALID = "the ORVILAN invitation is invalid or unsupported";

std::string trimmed_field(std::string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(start, end - start));
}

} // namespace

// The id is derived, not random: the same server and endpoint give the same id again. It is
// "remote-" plus the first 16 hex digits of the hash, 23 characters in all. Changing the hashed
// text would stop a new import from matching ids already saved.
std::string remote_profile_id(const server::CodexServerId& granted_server, std::string_view endpoint)
{
    std::string digest = platform::crypto::sha256_hex(granted_server.display() + "|" + std::string(endpoint));
    return "remote-" + digest.substr(0, 16);
}

std::string controller_copy_prompt(std::string_view endpoint)
{
    return "Copy a capability-bearing controller grant for " + std::string(endpoint)
        + "? Anyone holding it can connect directly and bypass ORVILAN leases.";
}

std::string remote_import_prompt(const RemoteImport& plan)
{
    return "Import " + plan.profile.label + " at " + plan.profile.wss_url
        + "? The capability token will move into the system keyring and will not be stored in settings.";
}

std::string remote_forget_prompt(std::string_view label)
{
    return "Forget " + std::string(label)
        + "? ORVILAN will close its socket and remove the capability token, but it will never stop the "
          "remote "
          "server.";
}

void TaskControl::set_vault(std::shared_ptr<credentials::CredentialVault> vault)
{
    m_vault = std::move(vault);
}

// Creates the Windows vault on first use unless set_vault supplied one. The reference is backed by
// m_vault, so do not keep it across a set_vault call.
credentials::CredentialVault& TaskControl::vault()
{
    if (!m_vault)
        m_vault = std::make_shared<credentials::WindowsCredentialVault>();
    return *m_vault;
}

std::optional<std::string> TaskControl::controller_setup_endpoint()
{
    std::string endpoint = trimmed_field(m_fields.remote_endpoint);
    if (auto valid = server::validate_remote_wss_url(endpoint); !valid) {
        record(server::CodexServerId::local(), SETUP, valid.error().text());
        m_host.repaint();
        return std::nullopt;
    }
    return endpoint;
}

// The endpoint is not checked here; controller_setup_endpoint does that. Settings change once the
// grant has been encoded, so a failure before that leaves the saved endpoint as it was.
void TaskControl::copy_controller_setup(const std::string& endpoint)
{
    const server::CodexServerId local = server::CodexServerId::local();
    auto token = vault().get_or_create(m_settings.local.credential_target);
    if (!token) {
        record(local, SETUP, "Could not load the local controller credential: " + token.error().text());
    } else if (auto grant = collaboration::invite::ControllerGrant::encode(
                   { local, "ORVILAN LOCAL", endpoint, token->text() });
               !grant) {
        record(local, SETUP, GRANT_INVALID);
    } else {
        m_settings.local.public_wss_endpoint = endpoint;
        persist_settings();
        m_host.copy_text(*grant);
        record(local, SETUP, "Controller setup copied after explicit confirmation");
    }
    m_host.repaint();
}

// Stops at the first working local thread, because rotate_local_token restarts or replaces the
// runtime that serves it. With no threads, rotation is allowed.
bool TaskControl::token_rotation_allowed()
{
    for (const auto& [id, thread] : m_servers.local.threads)
        if (thread_working(thread)) {
            record(server::CodexServerId::local(), SETUP,
                "Token rotation requires every owned-server turn to be idle");
            m_host.repaint();
            return false;
        }
    return true;
}

void TaskControl::rotate_local_token()
{
    const server::CodexServerId local = server::CodexServerId::local();
    auto token = credentials::CapabilityToken::generate();
    Result<void> stored
        = token ? vault().store(m_settings.local.credential_target, *token) : Result<void>(token.error());
    if (!stored) {
        record(local, SETUP, "Could not rotate the local controller credential: " + stored.error().text());
        m_host.repaint();
        return;
    }
    // The token must be stored before this restart. If there is no runtime, or it does not accept
    // the command, the old one is dropped and the factory builds another.
    bool restarted
        = m_local_runtime && m_local_runtime->send({ Command::Restart {} }) == RuntimePort::Queued::Sent;
    if (!restarted && m_factory.local) {
        m_local_runtime.reset();
        m_local_runtime = m_factory.local(m_settings);
        m_polling = m_polling || m_local_runtime != nullptr;
    }
    record(local, SETUP, "Local capability token rotated; restarting the owned App Server");
    m_host.repaint();
}

// The first failed check ends the import with a recorded message. Settings, vault and views stay
// untouched here, so the caller can still drop the returned plan.
std::optional<RemoteImport> TaskControl::prepare_remote_import()
{
    auto refuse = [&](std::string_view text) -> std::optional<RemoteImport> {
        record(m_servers.selected, SETUP, text);
        m_host.repaint();
        return std::nullopt;
    };
    if (m_settings.remote)
        return refuse("Forget the existing REMOTE profile before importing another");
    auto grant = collaboration::invite::ControllerGrant::decode(trimmed_field(m_fields.grant));
    if (!grant)
        return refuse(GRANT_INVALID);
    if (auto token = credentials::CapabilityToken::from_vault_bytes(grant->capability_token); !token)
        return refuse(token.error().text());
    std::string cwd = trimmed_field(m_fields.remote_cwd);
    if (auto valid = server::validate_remote_absolute_path(cwd); !valid)
        return refuse(valid.error().text());
    std::string id = remote_profile_id(grant->server_id, grant->public_wss_endpoint);
    // The vault entry's name is built from the id: remote-0123456789abcdef gives
    // ORVILAN/Codex/remote/remote-0123456789abcdef. Importing the same grant again therefore lands
    // on the same entry.
    server::CodexServerProfile profile { id, grant->label, grant->public_wss_endpoint,
        "ORVILAN/Codex/remote/" + id, cwd };
    if (auto valid = profile.validate(); !valid)
        return refuse(valid.error().text());
    return RemoteImport { std::move(profile), grant->capability_token };
}

void TaskControl::import_remote(RemoteImport plan)
{
    auto token = credentials::CapabilityToken::from_vault_bytes(plan.token);
    Result<void> stored
        = token ? vault().store(plan.profile.credential_target, *token) : Result<void>(token.error());
    if (!stored) {
        record(m_servers.selected, SETUP,
            "Could not store the REMOTE controller credential: " + stored.error().text());
        m_host.repaint();
        return;
    }
    const std::string id = plan.profile.id;
    // The profile has to be in m_settings before the factory runs, since that is what the factory
    // receives. It is copied, so plan.profile can still name the credential if the start fails.
    m_settings.remote = settings::RemoteCodexServerSettings { plan.profile, {} };
    m_servers.remote.emplace(id, state::CodexViewState());
    auto started = m_factory.remote
        ? m_factory.remote(m_settings)
        : Result<std::unique_ptr<RuntimePort>>(platform::Error("remote Codex is not available"));
    // Takes back the token, the profile and the view. A profile left behind would make
    // prepare_remote_import refuse the next attempt.
    if (!started) {
        (void)vault().erase(plan.profile.credential_target);
        m_settings.remote.reset();
        m_servers.remote.reset();
        m_servers.selected = server::CodexServerId::local();
        m_settings.selected_server_tab = m_servers.selected;
        record(m_servers.selected, SETUP, started.error().text());
    } else {
        m_remote_runtime = std::move(*started);
        // The pasted grant holds the token, so the field is emptied after a successful start.
        // After a failed one it stays for another try.
        m_fields.grant.clear();
        select_server(server::CodexServerId::remote(id));
        m_polling = true;
    }
    persist_settings();
    m_host.repaint();
}

void TaskControl::forget_remote()
{
    if (!m_settings.remote)
        return;
    // A copy, because m_settings.remote is reset below while the id and credential name are still
    // needed.
    const settings::RemoteCodexServerSettings forgotten = *m_settings.remote;
    const server::CodexServerId remote = server::CodexServerId::remote(forgotten.profile.id);
    std::vector<std::pair<std::string, std::string>> turns;
    // This must come before the leases are released, because inside a room write_authorized
    // depends on them. Outside a room it is false for a remote server, so Shutdown then carries no
    // turns.
    if (const state::CodexViewState* view = view_of(remote))
        for (const auto& [id, thread] : view->threads)
            if (thread.current_turn_id && write_authorized(remote, id))
                turns.emplace_back(id, *thread.current_turn_id);
    if (m_remote_runtime) {
        (void)m_remote_runtime->send({ Command::Shutdown { std::move(turns) } });
        m_remote_runtime.reset();
    }
    if (m_room) {
        // Keys are gathered first so that release_lease is not called while m_room->leases is
        // being iterated.
        std::vector<LeaseKey> held;
        for (const auto& [key, lease] : m_room->leases)
            if (key.server_id == remote && m_room->lease_held_by_self(key))
                held.push_back(key);
        for (const LeaseKey& key : held)
            release_lease(key);
    }
    Result<void> erased = vault().erase(forgotten.profile.credential_target);
    m_settings.remote.reset();
    m_settings.selected_server_tab = server::CodexServerId::local();
    m_servers.remote.reset();
    // The selection moves to local before the result is recorded, because the messages below go to
    // the selected server and the remote view is gone.
    m_servers.selected = server::CodexServerId::local();
    m_host.forget_remote_reactions(forgotten.profile.id);
    std::erase_if(m_pending_lease_requests, [&](const LeaseKey& key) { return key.server_id == remote; });
    std::erase_if(m_pending_jumps, [&](const auto& entry) { return entry.first == remote; });
    m_takeover_record.reset();
    m_pending_takeover.reset();
    m_takeover_in_progress = false;
    persist_settings();
    if (erased)
        record(m_servers.selected, SETUP,
            "REMOTE profile forgotten. Work may still be running if the server was unreachable; any "
            "cooperative "
            "lease will expire.");
    else
        record(m_servers.selected, SETUP,
            "REMOTE profile was forgotten, but credential cleanup failed: " + erased.error().text());
    restore_active_draft();
    m_host.sync_transcript();
    m_host.repaint();
}

} // namespace codex::control
