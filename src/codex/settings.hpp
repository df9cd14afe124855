// "codex-settings.json": the user's Codex choices and, per server, the tasks attached in the last run.
// Version 2 is written; version 1 files are migrated when read. UI thread only.
#pragma once

#include "chat/presentation.hpp"
#include "platform/result.hpp"
#include "wire/server.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codex::settings {

inline constexpr std::string_view FILE_NAME = "codex-settings.json";
/// For the file on reading and the text on writing.
inline constexpr size_t BYTE_LIMIT = 32768;
inline constexpr uint8_t CURRENT_VERSION = 2;
inline constexpr size_t ATTACHED_TASK_LIMIT = 8;

enum class PersistedChatSource : uint8_t { Orvilan, Codex, Velk };

struct CodexPersistedTaskState {
    /// In the user's order, at most 8, one per thread id.
    std::vector<server::CodexTaskKey> attached_task_keys;
    /// One of the attached keys.
    std::optional<server::CodexTaskKey> active_task_key;

    /// The rules for the tasks of the server `server_id`.
    Result<void> validate_for(const server::CodexServerId& server_id) const;
    /// The local server's tasks become `thread_ids`, `active_thread_id` in front.
    void replace_local(
        const std::vector<std::string>& thread_ids, const std::optional<std::string>& active_thread_id);

    bool operator==(const CodexPersistedTaskState&) const = default;
};

/// "{data folder name}/Codex/local-controller-token".
std::string default_credential_target();

struct OwnedCodexServerSettings {
    /// The secret-store account of the owned server's capability token.
    std::string credential_target { default_credential_target() };
    /// A trusted wss:// endpoint that proxies the owned server for other people.
    std::optional<std::string> public_wss_endpoint;
    std::optional<std::string> last_workspace_path;
    CodexPersistedTaskState tasks;

    bool operator==(const OwnedCodexServerSettings&) const = default;
};

struct RemoteCodexServerSettings {
    server::CodexServerProfile profile;
    CodexPersistedTaskState tasks;

    bool operator==(const RemoteCodexServerSettings&) const = default;
};

struct CodexUiPreferences {
    bool show_developer_activity { true };
    bool diagnostics_open { false };
    ChatPresentationMode chat_presentation { ChatPresentationMode::Orvilan };

    bool operator==(const CodexUiPreferences&) const = default;
};

struct CodexClientSettings {
    uint8_t version { CURRENT_VERSION };
    /// Chosen by the user; none lets the launcher look for `codex`.
    std::optional<std::string> executable_path;
    OwnedCodexServerSettings local;
    std::optional<RemoteCodexServerSettings> remote;
    server::CodexServerId selected_server_tab { server::CodexServerId::local() };
    /// A file without it reads as Orvilan.
    PersistedChatSource active_chat_source { PersistedChatSource::Orvilan };
    CodexUiPreferences ui;

    /// What the application uses when nothing was loaded: the Codex chat in front.
    static CodexClientSettings starting();

    /// The first rule that fails.
    Result<void> validate() const;
    /// The attached tasks of one server; none for a remote id that is not the configured profile.
    const CodexPersistedTaskState* task_state(const server::CodexServerId& server_id) const;
    /// Replaces the attached tasks of one server; a remote id that is not the configured profile changes
    /// nothing. Not validated here: `save` does.
    void replace_task_state(const server::CodexServerId& server_id,
        const std::vector<std::string>& thread_ids, const std::optional<std::string>& active_thread_id);

    bool operator==(const CodexClientSettings&) const = default;
};

/// Version 1, read only.
struct LegacyCodexClientSettings {
    int64_t version { 1 };
    std::optional<std::string> executable_path;
    std::vector<std::string> attached_thread_ids;
    std::optional<std::string> active_thread_id;
    std::optional<std::string> last_workspace_path;
    PersistedChatSource active_chat_source { PersistedChatSource::Orvilan };
    CodexUiPreferences ui;

    /// The version 2 record; validation follows when loading.
    CodexClientSettings migrate() const;
};

/// The key rule: a thread id of 1 to 512 printable bytes once trimmed, on the owning server.
Result<void> validate_task_key(const server::CodexTaskKey& key, const server::CodexServerId& server_id);

/// Any version the file may hold, migrated and not yet validated; errors are the user's sentences.
Result<CodexClientSettings> decode(std::string_view text);
/// The file's text: two-space indentation, every key in its order (null where empty), no final newline.
Result<std::string> encode(const CodexClientSettings& settings);

/// Reads and writes the file; keeps no copy of the record.
class CodexSettingsStore {
public:
    explicit CodexSettingsStore(std::filesystem::path path);

    const std::filesystem::path& path() const { return m_path; }
    /// Empty when there is no file; otherwise the validated record or why the file cannot be used.
    Result<std::optional<CodexClientSettings>> load() const;
    /// Validates, then writes a temporary file beside the file and renames it over the file.
    Result<void> save(const CodexClientSettings& settings) const;

private:
    std::filesystem::path m_path;
};

} // namespace codex::settings
