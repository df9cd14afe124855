/*
 * Turns the Codex client settings into JSON text and back, and holds the rules they must meet.
 * Loading and saving both go through a shared settings-file store, which is handed decode,
 * validate and encode from here. Decoding looks at the version first, then reads either the
 * current layout or the older flat one, which is migrated into the current structure. Decoding
 * checks only the shape of the JSON; limits, paths, endpoints and the links between tasks, servers
 * and the selected tab are checked in validate. Tasks belong to a server, and each stored key
 * repeats the id of the server whose list it is in.
 */
#include "codex/settings.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "platform/settings_file.hpp"
#include "shell/app_paths.hpp"
#include "wire/json_record.hpp"
#include "wire/unicode.hpp"

#include <algorithm>
#include <array>

namespace json = platform::json;
namespace settings_file = platform::settings_file;

namespace codex::settings {
namespace {

using json_record::Member;
using server::CodexServerId;
using server::CodexTaskKey;

constexpr size_t CREDENTIAL_TARGET_LIMIT = 256;
constexpr size_t TASK_ID_LIMIT = 512;
// The order must match the values of PersistedChatSource: reading casts an index in this array to
// the enum, and encode uses the enum as an index. Reordering one side alone would change the
// meaning of saved files.
constexpr std::array<std::string_view, 3> CHAT_SOURCES = { "orvilan", "codex", "velk" };

Result<void> read_text(json::Reader reader, std::string& out)
{
    out = ORVILAN_TRY(reader.string());
    return {};
}

// Finds the word's position and casts it: "codex" is at index 1 and becomes
// PersistedChatSource(1). The match is exact, so "Codex" is an error, unlike an unknown
// presentation style, which falls back to a default.
Result<void> read_chat_source(json::Reader reader, PersistedChatSource& out)
{
    std::string word = ORVILAN_TRY(reader.string());
    auto found = std::find(CHAT_SOURCES.begin(), CHAT_SOURCES.end(), word);
    if (found == CHAT_SOURCES.end())
        return reader.error(
            "unknown chat source " + quoted(word) + ", expected \"orvilan\", \"codex\" or \"velk\"");
    out = PersistedChatSource(found - CHAT_SOURCES.begin());
    return {};
}

// Lenient: anything but exactly "zoz" is the default style.
Result<void> read_presentation(json::Reader reader, ChatPresentationMode& out)
{
    // Takes a value of whatever kind, so a number or null here gives the default style instead of
    // making the settings unreadable.
    json::Value value = ORVILAN_TRY(reader.value());
    const std::string* word = value.as_string();
    out = word && *word == "zoz" ? ChatPresentationMode::Zoz : ChatPresentationMode::Orvilan;
    return {};
}

Result<void> read_ui(json::Reader reader, CodexUiPreferences& ui)
{
    const Member members[] = {
        { "show_developer_activity", false,
            [&ui](json::Reader value) { return value.read(ui.show_developer_activity); } },
        { "diagnostics_open", false, [&ui](json::Reader value) { return value.read(ui.diagnostics_open); } },
        { "chat_presentation", false,
            [&ui](json::Reader value) { return read_presentation(value, ui.chat_presentation); } },
    };
    return json_record::read(reader, members);
}

Result<void> read_task_key(json::Reader reader, CodexTaskKey& out)
{
    out = ORVILAN_TRY(CodexTaskKey::read(reader));
    return {};
}

Result<void> read_tasks(json::Reader reader, CodexPersistedTaskState& tasks)
{
    const Member members[] = {
        { "attached_task_keys", false,
            [&tasks](json::Reader value) {
                // Emptied first, so that running this reader again replaces the list instead of
                // adding to it.
                tasks.attached_task_keys.clear();
                return value.elements([&tasks](json::Reader element) {
                    // The new entry is filled in place. If its key cannot be read, the error
                    // travels up and the partly filled settings are dropped with it.
                    return read_task_key(element, tasks.attached_task_keys.emplace_back());
                });
            } },
        { "active_task_key", false,
            [&tasks](json::Reader value) -> Result<void> {
                tasks.active_task_key.reset();
                // A null means that no task is active, which is also what tasks_json writes for an
                // empty key.
                if (ORVILAN_TRY(value.take_null()))
                    return {};
                return read_task_key(value, tasks.active_task_key.emplace());
            } },
    };
    return json_record::read(reader, members);
}

Result<void> read_local(json::Reader reader, OwnedCodexServerSettings& local)
{
    const Member members[] = {
        { "credential_target", true,
            [&local](json::Reader value) { return read_text(value, local.credential_target); } },
        { "public_wss_endpoint", false,
            [&local](json::Reader value) { return value.read(local.public_wss_endpoint); } },
        { "last_workspace_path", false,
            [&local](json::Reader value) { return value.read(local.last_workspace_path); } },
        { "tasks", false, [&local](json::Reader value) { return read_tasks(value, local.tasks); } },
    };
    return json_record::read(reader, members);
}

// Null and an object are both accepted: null leaves no remote server, an object creates one and
// fills it in place.
Result<void> read_remote(json::Reader reader, std::optional<RemoteCodexServerSettings>& remote)
{
    remote.reset();
    if (ORVILAN_TRY(reader.take_null()))
        return {};
    // The readers below keep this reference, so the optional must not be reset or emplaced again
    // until they have run.
    RemoteCodexServerSettings& settings = remote.emplace();
    const Member members[] = {
        { "profile", true,
            [&settings](json::Reader value) -> Result<void> {
                settings.profile = ORVILAN_TRY(server::CodexServerProfile::read(value));
                return {};
            } },
        { "tasks", false, [&settings](json::Reader value) { return read_tasks(value, settings.tasks); } },
    };
    return json_record::read(reader, members);
}

Result<CodexClientSettings> read_current(std::string_view text)
{
    CodexClientSettings settings;
    // Set before reading, so a file without "active_chat_source" gets Orvilan, whereas new
    // settings from starting() get Codex.
    settings.active_chat_source = PersistedChatSource::Orvilan;
    // The readers write straight into the local settings. An error returns from here at once, so
    // the caller gets complete settings or none.
    ORVILAN_TRY(json::read(text, [&settings](json::Reader root) -> Result<void> {
        const Member members[] = {
            { "version", true, [&settings](json::Reader value) { return value.read(settings.version); } },
            { "executable_path", false,
                [&settings](json::Reader value) { return value.read(settings.executable_path); } },
            { "local", false, [&settings](json::Reader value) { return read_local(value, settings.local); } },
            { "remote", false,
                [&settings](json::Reader value) { return read_remote(value, settings.remote); } },
            { "selected_server_tab", false,
                [&settings](json::Reader value) -> Result<void> {
                    settings.selected_server_tab = ORVILAN_TRY(CodexServerId::read(value));
                    return {};
                } },
            { "active_chat_source", false,
                [&settings](
                    json::Reader value) { return read_chat_source(value, settings.active_chat_source); } },
            { "ui", false, [&settings](json::Reader value) { return read_ui(value, settings.ui); } },
        };
        return json_record::read(root, members);
    }));
    return settings;
}

// Reads the flat layout of version 1, where tasks are bare thread ids with no server and there is
// no "local" or "remote" object. The ids get their server in migrate.
Result<LegacyCodexClientSettings> read_legacy(std::string_view text)
{
    LegacyCodexClientSettings legacy;
    ORVILAN_TRY(json::read(text, [&legacy](json::Reader root) -> Result<void> {
        const Member members[] = {
            { "version", true, [&legacy](json::Reader value) { return value.read(legacy.version); } },
            { "executable_path", false,
                [&legacy](json::Reader value) { return value.read(legacy.executable_path); } },
            { "attached_thread_ids", false,
                [&legacy](json::Reader value) { return value.read(legacy.attached_thread_ids); } },
            { "active_thread_id", false,
                [&legacy](json::Reader value) { return value.read(legacy.active_thread_id); } },
            { "last_workspace_path", false,
                [&legacy](json::Reader value) { return value.read(legacy.last_workspace_path); } },
            { "active_chat_source", false,
                [&legacy](
                    json::Reader value) { return read_chat_source(value, legacy.active_chat_source); } },
            { "ui", false, [&legacy](json::Reader value) { return read_ui(value, legacy.ui); } },
        };
        return json_record::read(root, members);
    }));
    return legacy;
}

Result<CodexClientSettings> read_migrated(std::string_view text)
{
    LegacyCodexClientSettings legacy = ORVILAN_TRY(read_legacy(text));
    return legacy.migrate();
}

// Missing text is written as null, which keeps the member name in the file.
json::Value text_or_null(const std::optional<std::string>& text)
{
    return text ? json::Value(*text) : json::Value();
}

json::Value tasks_json(const CodexPersistedTaskState& tasks)
{
    json::Array keys;
    for (const CodexTaskKey& key : tasks.attached_task_keys)
        keys.push_back(key.to_json());
    return json::Object {
        { "attached_task_keys", std::move(keys) },
        { "active_task_key", tasks.active_task_key ? tasks.active_task_key->to_json() : json::Value() },
    };
}

// Looks only at the form of the path. Whether it exists is not asked, so settings stay valid when
// a folder or executable has gone.
bool is_absolute_path(const std::string& text)
{
    return !text.empty() && std::filesystem::path(text).is_absolute();
}

// Pairs each id with the same server and keeps order and duplicates; a repeated id is caught
// later, by validate_for.
std::vector<CodexTaskKey> keys_of(const CodexServerId& server_id, const std::vector<std::string>& thread_ids)
{
    std::vector<CodexTaskKey> keys;
    keys.reserve(thread_ids.size());
    for (const std::string& id : thread_ids)
        keys.push_back({ .server_id = server_id, .thread_id = id });
    return keys;
}

// Replaces the list and the active task together and checks neither. An active id missing from
// `thread_ids` is stored as given, and validate_for then refuses the settings, so callers must
// list it in both.
void replace_tasks(CodexPersistedTaskState& tasks, const CodexServerId& server_id,
    const std::vector<std::string>& thread_ids, const std::optional<std::string>& active_thread_id)
{
    tasks.attached_task_keys = keys_of(server_id, thread_ids);
    tasks.active_task_key.reset();
    if (active_thread_id)
        tasks.active_task_key = CodexTaskKey { .server_id = server_id, .thread_id = *active_thread_id };
}

// The tasks of the local server, or of the configured remote one when `server_id` names it.
template <typename Settings> auto* tasks_of(Settings& settings, const CodexServerId& server_id)
{
    const std::string* profile_id = server_id.profile_id();
    // A typed null gives the returns one pointer type for `auto*` to deduce: pointer to const for
    // const settings, plain pointer otherwise. A bare nullptr would not compile here.
    decltype(&settings.local.tasks) none = nullptr;
    // A server id without a profile id stands for the local server, whose tasks are part of every
    // settings object.
    if (!profile_id)
        return &settings.local.tasks;
    if (settings.remote && settings.remote->profile.id == *profile_id)
        return &settings.remote->tasks;
    return none;
}

// The store's own sentences for its limits; every file-access failure keeps the shared
// "could not {action} at {path}: {error}".
Error wording(const settings_file::Failure& failure)
{
    using settings_file::Step;
    std::string limit = std::to_string(failure.limit);
    switch (failure.step) {
    case Step::FileTooLarge:
        return Error("saved Codex settings exceed the " + limit + "-byte limit");
    case Step::TextTooLarge:
        return Error("Codex settings exceed the " + limit + "-byte limit");
    case Step::NoParent:
        return Error("Codex settings path has no parent directory");
    default:
        return settings_file::default_wording(failure);
    }
}

// Binds this file's rules to the shared store. The decode and encode steps are the free functions
// below, while validate is a member function and so needs a lambda around it.
settings_file::Store<CodexClientSettings> store_at(const std::filesystem::path& path)
{
    return settings_file::Store<CodexClientSettings>(
        settings_file::FileRules { .path = path, .byte_limit = BYTE_LIMIT, .wording = wording },
        settings_file::Codec<CodexClientSettings> {
            .decode = decode,
            .validate = [](const CodexClientSettings& settings) { return settings.validate(); },
            .encode = encode,
        });
}

} // namespace

// The slashes are part of a plain text name; no path is built and the disk is not touched.
std::string default_credential_target()
{
    std::string target(app_paths::DATA_FOLDER_NAME);
    target.append("/Codex/local-controller-token");
    return target;
}

// Replaces the sentence of the bounded text check with its own. The 512 bytes are counted after
// trimming, and an id with white space around it is accepted as it stands, untrimmed.
Result<void> validate_task_key(const CodexTaskKey& key, const CodexServerId& server_id)
{
    if (!server::validate_bounded_text(key.thread_id, TASK_ID_LIMIT, "attached Codex task ID"))
        return Error("attached Codex task IDs must be non-empty, printable, and bounded");
    if (key.server_id != server_id)
        return Error("persisted Codex task keys must match their server scope");
    return {};
}

Result<void> CodexPersistedTaskState::validate_for(const CodexServerId& server_id) const
{
    // Checked before the loop, which compares each key with all earlier ones and would grow with
    // the square of an unbounded list.
    if (attached_task_keys.size() > ATTACHED_TASK_LIMIT)
        return Error(
            "at most " + std::to_string(ATTACHED_TASK_LIMIT) + " Codex tasks may be attached per server");
    for (size_t index = 0; index < attached_task_keys.size(); ++index) {
        const CodexTaskKey& key = attached_task_keys[index];
        // Must come before the comparison below: once the server is known to match, equal thread
        // ids are enough to call two keys duplicates.
        ORVILAN_TRY(validate_task_key(key, server_id));
        // The search ends just before the key itself, so it cannot match itself. With ids a, b, a,
        // the third key is compared with the first two and the repeat is found.
        auto earlier = attached_task_keys.begin() + std::ptrdiff_t(index);
        if (std::any_of(attached_task_keys.begin(), earlier,
                [&](const CodexTaskKey& other) { return other.thread_id == key.thread_id; }))
            return Error("attached Codex task keys must be unique within a server");
    }
    if (active_task_key) {
        // The active key gets the same checks first, so a key of another server is reported as a
        // scope error and not as a task that is not attached.
        ORVILAN_TRY(validate_task_key(*active_task_key, server_id));
        if (std::find(attached_task_keys.begin(), attached_task_keys.end(), *active_task_key)
            == attached_task_keys.end())
            return Error("the active Codex task must also be attached");
    }
    return {};
}

// Ids handed in here become keys of the local server. Calling it on the tasks of a remote server
// would leave keys that fail validation.
void CodexPersistedTaskState::replace_local(
    const std::vector<std::string>& thread_ids, const std::optional<std::string>& active_thread_id)
{
    replace_tasks(*this, CodexServerId::local(), thread_ids, active_thread_id);
}

// Differs from default-constructed settings only in setting Codex as the chat source.
CodexClientSettings CodexClientSettings::starting()
{
    CodexClientSettings settings;
    settings.active_chat_source = PersistedChatSource::Codex;
    return settings;
}

// Returns the first broken rule. Beyond the single fields it keeps two links: task keys carry the
// id of the server that holds them, and a selected remote tab names the configured profile.
Result<void> CodexClientSettings::validate() const
{
    // Only the current version passes. Version 1 is accepted by decode alone, and migrate does not
    // carry the old number over.
    if (version != CURRENT_VERSION)
        return Error("saved Codex settings version " + std::to_string(version) + " is unsupported");
    // A Linux `codex` has no ".exe": an absolute path is all that is asked of it here.
    if (executable_path && !is_absolute_path(*executable_path))
        return Error("Codex executable path must be absolute");
    const std::string& target = local.credential_target;
    // The size is that of the whole text, surrounding white space included, unlike the limits of
    // validate_bounded_text.
    if (target.size() > CREDENTIAL_TARGET_LIMIT || unicode::is_blank(target)
        || !unicode::is_printable_text(target))
        return Error("Codex credential targets must be non-empty, printable, and bounded");
    if (local.public_wss_endpoint)
        ORVILAN_TRY(server::validate_remote_wss_url(*local.public_wss_endpoint));
    if (local.last_workspace_path && !is_absolute_path(*local.last_workspace_path))
        return Error("last local Codex workspace path must be absolute");
    ORVILAN_TRY(local.tasks.validate_for(CodexServerId::local()));
    if (remote) {
        // The profile comes first because its id then sets the scope that the remote task keys
        // must match.
        ORVILAN_TRY(remote->profile.validate());
        ORVILAN_TRY(remote->tasks.validate_for(CodexServerId::remote(remote->profile.id)));
    }
    // Null means the local tab, which needs no profile. Removing or replacing the remote server
    // while its tab is selected makes the settings invalid, so both must change together.
    const std::string* selected = selected_server_tab.profile_id();
    if (selected && (!remote || remote->profile.id != *selected))
        return Error("the selected remote server tab must reference the configured profile");
    return {};
}

// Null when `server_id` names a remote server that is not the configured one. Otherwise the
// pointer leads into these settings and lasts no longer than the part it points to.
const CodexPersistedTaskState* CodexClientSettings::task_state(const CodexServerId& server_id) const
{
    return tasks_of(*this, server_id);
}

// Does nothing, and reports nothing, when `server_id` names a remote server that is not
// configured. Callers that need to know can ask task_state first.
void CodexClientSettings::replace_task_state(const CodexServerId& server_id,
    const std::vector<std::string>& thread_ids, const std::optional<std::string>& active_thread_id)
{
    if (CodexPersistedTaskState* tasks = tasks_of(*this, server_id))
        replace_tasks(*tasks, server_id, thread_ids, active_thread_id);
}

// Puts all old thread ids under the local server, as the old layout names no other. The version,
// credential target, remote server and selected tab keep their defaults. Nothing is validated
// here, so an active id that was not attached is carried over as it is.
CodexClientSettings LegacyCodexClientSettings::migrate() const
{
    CodexClientSettings settings;
    settings.executable_path = executable_path;
    settings.local.tasks.replace_local(attached_thread_ids, active_thread_id);
    settings.local.last_workspace_path = last_workspace_path;
    settings.active_chat_source = active_chat_source;
    settings.ui = ui;
    return settings;
}

// Reads the text twice: once as a loose document to learn the version, then with the typed readers
// for that version's layout. A successful result has the right shape but may still break the rules
// of validate.
Result<CodexClientSettings> decode(std::string_view text)
{
    // With a repeated member the last one counts, so the last "version" chooses the layout.
    auto document = json::parse(text, { .duplicates = json::Duplicates::KeepLast });
    if (!document)
        return Error("saved Codex settings are invalid: " + document.error().text());
    const json::Value* version = document->find("version");
    // The version must be a JSON integer; the string "1" is reported as no version at all.
    auto number = version && version->kind() == json::Kind::Integer ? version->as_u64() : std::nullopt;
    if (!number)
        return Error("saved Codex settings have no version");
    // Settled before the typed readers run, so a file of an unknown version is reported as
    // unsupported and not as malformed.
    if (*number != 1 && *number != CURRENT_VERSION)
        return Error("saved Codex settings version " + std::to_string(*number) + " is unsupported");
    Result<CodexClientSettings> settings = *number == 1 ? read_migrated(text) : read_current(text);
    if (!settings)
        return Error("saved Codex settings are invalid: " + settings.error().text());
    return settings;
}

// Writes the current layout only and does not validate. Text, keys and a remote server that are
// missing appear as null instead of being left out. Member names must stay equal to those in the
// readers above, or a saved value would not be read back.
Result<std::string> encode(const CodexClientSettings& settings)
{
    // Stays null without a remote server, which read_remote takes as none configured.
    json::Value remote;
    if (settings.remote)
        remote = json::Object {
            { "profile", settings.remote->profile.to_json() },
            { "tasks", tasks_json(settings.remote->tasks) },
        };
    // The chat source is looked up by its enum value, so that value must lie within CHAT_SOURCES:
    // 0 gives "orvilan", 2 gives "velk". The presentation words are the ones read_presentation
    // tells apart.
    json::Value document = json::Object {
        { "version", uint64_t(settings.version) },
        { "executable_path", text_or_null(settings.executable_path) },
        { "local",
            json::Object {
                { "credential_target", settings.local.credential_target },
                { "public_wss_endpoint", text_or_null(settings.local.public_wss_endpoint) },
                { "last_workspace_path", text_or_null(settings.local.last_workspace_path) },
                { "tasks", tasks_json(settings.local.tasks) },
            } },
        { "remote", std::move(remote) },
        { "selected_server_tab", settings.selected_server_tab.to_json() },
        { "active_chat_source", std::string(CHAT_SOURCES[size_t(settings.active_chat_source)]) },
        { "ui",
            json::Object {
                { "show_developer_activity", settings.ui.show_developer_activity },
                { "diagnostics_open", settings.ui.diagnostics_open },
                { "chat_presentation",
                    settings.ui.chat_presentation == ChatPresentationMode::Zoz ? "zoz" : "orvilan" },
            } },
    };
    auto text = json::write(document, json::Layout::Pretty);
    if (!text)
        return Error("could not encode Codex settings: " + text.error().text());
    return std::move(*text);
}

CodexSettingsStore::CodexSettingsStore(std::filesystem::path path)
    : m_path(std::move(path))
{
}

// A store is built for each call, and this object holds nothing but the path. No settings are
// cached between calls.
Result<std::optional<CodexClientSettings>> CodexSettingsStore::load() const
{
    return store_at(m_path).load();
}

// Uses the same rules and codec as load, so both sides share one byte limit and one set of
// sentences for failures.
Result<void> CodexSettingsStore::save(const CodexClientSettings& settings) const
{
    return store_at(m_path).save(settings);
}

} // namespace codex::settings
