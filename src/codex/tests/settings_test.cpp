/*
 * Checks how the client settings are saved, loaded, migrated and validated. The fixture tests work
 * on a real file in a temporary folder: they write raw text or save a settings object, then load
 * it through a newly made store and look at the value or the error. The remaining tests need no
 * file and call validate() and the task state methods on objects in memory. Loading has three
 * outcomes to keep apart: an error, no file, and settings. The wording of errors and the layout of
 * the saved text are part of what is checked, so changing either in the code means changing it
 * here.
 */
#include "codex/settings.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace codex::settings {
namespace {

using server::CodexServerId;
using server::CodexTaskKey;

// Success becomes an empty string, which lets a single comparison cover passing and failing rows.
std::string error_of(const Result<void>& result)
{
    return result ? std::string() : result.error().text();
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder and
// no settings file.
class CodexSettingsFile : public ::testing::Test {
protected:
    // The "data" folder does not exist at first. That lets the save test prove that the store
    // creates it; tests that need a file beforehand go through write().
    std::filesystem::path path() const { return m_folder.path() / "data" / FILE_NAME; }

    // Binary mode keeps line ends and byte counts exactly as given, which the size limit test
    // depends on. The stream is a temporary, so it is flushed and closed at the end of the
    // statement, before a load can follow.
    void write(std::string_view text)
    {
        std::filesystem::create_directories(path().parent_path());
        std::ofstream(path(), std::ios::binary) << text;
    }

    // Reads with twice the store's limit, so that an oversized file would show up as a text
    // difference instead of a read failure. EXPECT is used because ASSERT needs a function
    // returning void.
    std::string read() const
    {
        auto text = platform::files::read_text(path(), BYTE_LIMIT * 2);
        EXPECT_TRUE(text) << text.error().text();
        return text ? *text : std::string();
    }

    // A new store is made for each call, so what comes back cannot be left over in the store
    // object that did the saving.
    Result<std::optional<CodexClientSettings>> load() const { return CodexSettingsStore(path()).load(); }

    // Replaces the file and gives the error text, or the word "loaded" when there is none. Tests
    // can therefore compare a passing load in the same way as a failing one.
    std::string load_error(std::string_view text)
    {
        write(text);
        auto loaded = load();
        return loaded ? std::string("loaded") : loaded.error().text();
    }

    platform::TempFolder m_folder;
};

// Default settings plus a remote profile "office" without tasks. Tests that select or edit a
// remote server start here, because default settings have no remote at all.
CodexClientSettings remote_settings()
{
    CodexClientSettings settings;
    settings.remote = RemoteCodexServerSettings {
        .profile = { "office", "Office server", "wss://codex.example.com/app", "office-token", "/srv/work" },
        .tasks = {},
    };
    return settings;
}

// The exact bytes expected on disk: two-space indentation, keys in a fixed order, no line break at
// the end. Absent values are written as null and empty lists as [], so no key is left out. Each
// task key repeats its server ID in full.
constexpr std::string_view SAVED = R"({
  "version": 2,
  "executable_path": "/opt/codex/bin/codex",
  "local": {
    "credential_target": "ORVILAN-preview/Codex/local-controller-token",
    "public_wss_endpoint": null,
    "last_workspace_path": "/home/me/project",
    "tasks": {
      "attached_task_keys": [
        {
          "server_id": {
            "kind": "local"
          },
          "thread_id": "t-1"
        },
        {
          "server_id": {
            "kind": "local"
          },
          "thread_id": "t-2"
        }
      ],
      "active_task_key": {
        "server_id": {
          "kind": "local"
        },
        "thread_id": "t-2"
      }
    }
  },
  "remote": {
    "profile": {
      "id": "office",
      "label": "Office server",
      "wss_url": "wss://codex.example.com/app",
      "credential_target": "office-token",
      "default_remote_cwd": "/srv/work"
    },
    "tasks": {
      "attached_task_keys": [],
      "active_task_key": null
    }
  },
  "selected_server_tab": {
    "kind": "remote",
    "profile_id": "office"
  },
  "active_chat_source": "codex",
  "ui": {
    "show_developer_activity": false,
    "diagnostics_open": true,
    "chat_presentation": "zoz"
  }
})";

TEST_F(CodexSettingsFile, SaveWritesThePrettyTextAndLoadReadsItBack)
{
    // Most fields are moved off their defaults, so a field lost on the way out or back would break
    // a comparison below.
    CodexClientSettings settings = remote_settings();
    settings.executable_path = "/opt/codex/bin/codex";
    settings.local.last_workspace_path = "/home/me/project";
    // The caller passes bare thread IDs; replace_task_state() pairs each with the server ID to
    // form the keys seen in SAVED.
    settings.replace_task_state(CodexServerId::local(), { "t-1", "t-2" }, "t-2");
    settings.selected_server_tab = CodexServerId::remote("office");
    settings.active_chat_source = PersistedChatSource::Codex;
    settings.ui = { .show_developer_activity = false,
        .diagnostics_open = true,
        .chat_presentation = ChatPresentationMode::Zoz };

    ASSERT_EQ(error_of(CodexSettingsStore(path()).save(settings)), ""); // also creates the folder
    EXPECT_EQ(read(), SAVED);
    // After a save the folder may hold the settings file and nothing else.
    for (const auto& entry : std::filesystem::directory_iterator(path().parent_path()))
        EXPECT_EQ(entry.path().filename(), FILE_NAME) << "a temporary file was left behind";
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_TRUE(*loaded);
    // The first star opens the result and the second the optional inside it; the two ASSERTs above
    // make both steps valid.
    EXPECT_EQ(**loaded, settings);
}

TEST_F(CodexSettingsFile, MissingFileAndMinimalFile)
{
    // A missing file is a success holding an empty optional, so a first start can be told apart
    // from a damaged or unreadable file.
    auto nothing = load();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);

    // The version is the one key that must be present. The checks below fix what each absent part
    // falls back to.
    write(R"({"version": 2})");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_TRUE(*loaded);
    const CodexClientSettings& settings = **loaded;
    EXPECT_EQ(settings.local.credential_target, "ORVILAN-preview/Codex/local-controller-token");
    EXPECT_FALSE(settings.remote);
    EXPECT_EQ(settings.selected_server_tab, CodexServerId::local());
    // This fallback for a file without the key differs on purpose from starting(), so the two sets
    // of defaults cannot be merged without changing how such files load.
    EXPECT_EQ(settings.active_chat_source, PersistedChatSource::Orvilan);
    EXPECT_TRUE(settings.ui.show_developer_activity);
    // The starting settings put the Codex chat in front instead.
    EXPECT_EQ(CodexClientSettings::starting().active_chat_source, PersistedChatSource::Codex);
}

TEST_F(CodexSettingsFile, SizeLimitOnReadingAndWriting)
{
    // These 14 bytes are a complete document, and JSON allows blanks after it. Padding with 32768
    // - 14 = 32754 spaces gives a valid file of exactly the limit, so that the size alone decides
    // the outcome.
    std::string padding = R"({"version": 2})";
    write(padding + std::string(BYTE_LIMIT - padding.size(), ' '));
    EXPECT_EQ(load_error(padding + std::string(BYTE_LIMIT - padding.size(), ' ')), "loaded");
    // One more space makes 32769 bytes, which must be refused even though the JSON is still valid.
    EXPECT_EQ(load_error(padding + std::string(BYTE_LIMIT + 1 - padding.size(), ' ')),
        "saved Codex settings exceed the 32768-byte limit");

    CodexClientSettings large;
    // The path alone is 32769 bytes, so the written text exceeds the limit whatever the other
    // fields add. The message lacks the word "saved", which tells a refused save from a refused
    // load.
    large.executable_path = "/" + std::string(BYTE_LIMIT, 'x');
    EXPECT_EQ(error_of(CodexSettingsStore(path()).save(large)), "Codex settings exceed the 32768-byte limit");
    // In std::filesystem the parent of "/" is "/" itself, not an empty path, so testing for an
    // empty parent would not be enough to give this error.
    EXPECT_EQ(error_of(CodexSettingsStore("/").save(CodexClientSettings())),
        "Codex settings path has no parent directory");
}

TEST_F(CodexSettingsFile, FileAccessFailuresNameTheFile)
{
    // A folder now stands where the file should be. The path exists but cannot be read as text,
    // and that must be an error, not the empty result of a missing file.
    std::filesystem::create_directories(path());
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().text().starts_with("could not read settings at " + path().string() + ": "))
        << loaded.error().text();

    // The parent of this path is made a regular file on the next line, so the folder cannot be
    // created. The message names the settings file, not the folder that failed.
    std::filesystem::path blocked = m_folder.path() / "file" / FILE_NAME;
    std::ofstream(m_folder.path() / "file") << "not a folder";
    auto saved = CodexSettingsStore(blocked).save(CodexClientSettings());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(
        saved.error().text().starts_with("could not create settings directory at " + blocked.string() + ": "))
        << saved.error().text();
}

TEST_F(CodexSettingsFile, VersionsAndReaderFaults)
{
    struct Case {
        std::string_view text;
        std::string_view error; // a prefix of the error
    };
    // The version must be a non-negative integer: "2", 2.0 and -1 all count as having none, while
    // 0 and 3 are read and then refused. The top level must be an object, so [2] has no version
    // either. A "local" record may be left out, but once present it needs its credential target.
    // In the last row it has five values where four are allowed.
    const Case cases[] = {
        { R"({"version": 3})", "saved Codex settings version 3 is unsupported" },
        { R"({"version": 0})", "saved Codex settings version 0 is unsupported" },
        { R"({"version": "2"})", "saved Codex settings have no version" },
        { R"({"version": 2.0})", "saved Codex settings have no version" },
        { R"({"version": -1})", "saved Codex settings have no version" },
        { R"([2])", "saved Codex settings have no version" },
        { R"({"version": 2)", "saved Codex settings are invalid: " },
        { R"({"version": 2, "colour": "blue"})", "saved Codex settings are invalid: unknown key \"colour\"" },
        { R"({"version": 2, "local": {"credential_target": "t", "tasks": {"attached_task_keys": [], "x": 1}}})",
            "saved Codex settings are invalid: unknown key \"x\"" },
        { R"({"version": 2, "local": {}})",
            "saved Codex settings are invalid: missing key \"credential_target\"" },
        { R"({"version": 2, "active_chat_source": "slack"})",
            "saved Codex settings are invalid: unknown chat source" },
        { R"({"version": 2, "executable_path": 7})", "saved Codex settings are invalid: expected a string" },
        { R"({"version": 2, "ui": {"diagnostics_open": null}})",
            "saved Codex settings are invalid: expected" },
        { R"({"version": 2, "local": ["t", null, null, [[], null], 5]})",
            "saved Codex settings are invalid: more than 4" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error = load_error(c.text);
        // A prefix is compared because the JSON reader may add details after the part that matters
        // here.
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
}

TEST_F(CodexSettingsFile, LenientPresentationAndArrayRecords)
{
    struct Case {
        std::string_view value;
        ChatPresentationMode expected;
    };
    // An unusable presentation falls back to Orvilan instead of failing the load, unlike an
    // unknown chat source, which is an error. The match is case-sensitive, and values of other
    // types, even a whole object, must be read past without upsetting the rest of the file.
    const Case cases[] = {
        { R"("zoz")", ChatPresentationMode::Zoz },
        { R"("Zoz")", ChatPresentationMode::Orvilan },
        { "1", ChatPresentationMode::Orvilan },
        { "null", ChatPresentationMode::Orvilan },
        { R"({"a": 1})", ChatPresentationMode::Orvilan },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        write(R"({"version": 2, "ui": {"chat_presentation": )" + std::string(c.value) + "}}");
        auto loaded = load();
        ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().text());
        EXPECT_EQ((*loaded)->ui.chat_presentation, c.expected);
    }
    // Records below the top level may be arrays of their values in key order.
    write(
        R"({"version": 2, "local": ["target", null, "/work", [[[["local", null], "t-1"]], [["local", null], "t-1"]]],
              "ui": [false]})");
    auto loaded = load();
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().text());
    EXPECT_EQ((*loaded)->local.credential_target, "target");
    // In the array form a task record is [attached keys, active key], and a key is [[kind, profile
    // ID], thread ID]. The active key repeats "t-1" because it has to be among the attached ones.
    EXPECT_EQ((*loaded)->local.tasks.active_task_key->thread_id, "t-1");
    // The array [false] ends after the first UI value and is accepted, whereas a server ID refuses
    // an array that is too short.
    EXPECT_FALSE((*loaded)->ui.show_developer_activity);
}

TEST_F(CodexSettingsFile, VersionOneIsMigratedThenValidated)
{
    // Version 1 is flat: it has bare thread IDs and no servers. Migration turns each ID into a key
    // of the local server and moves the workspace path into the local record.
    write(
        R"({"version": 1, "executable_path": null, "attached_thread_ids": ["a", "b"], "active_thread_id": "b",
              "last_workspace_path": "/work", "active_chat_source": "velk"})");
    auto loaded = load();
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().text());
    const CodexClientSettings& settings = **loaded;
    EXPECT_EQ(settings.version, 2);
    ASSERT_EQ(settings.local.tasks.attached_task_keys.size(), 2u);
    EXPECT_EQ(settings.local.tasks.attached_task_keys[0], (CodexTaskKey { CodexServerId::local(), "a" }));
    EXPECT_EQ(settings.local.tasks.active_task_key, (CodexTaskKey { CodexServerId::local(), "b" }));
    EXPECT_EQ(settings.local.last_workspace_path, "/work");
    EXPECT_EQ(settings.active_chat_source, PersistedChatSource::Velk);
    // Saving the migrated settings must succeed and write the new version, so the old layout does
    // not return to disk.
    ASSERT_EQ(error_of(CodexSettingsStore(path()).save(settings)), "");
    EXPECT_TRUE(read().starts_with("{\n  \"version\": 2,"));

    // Nine old threads pass the reader and then break the limit of eight, which shows that
    // migrated settings go through the same validation. This error carries no "are invalid" prefix
    // because the JSON itself was readable.
    EXPECT_EQ(load_error(R"({"version": 1, "attached_thread_ids": ["1","2","3","4","5","6","7","8","9"]})"),
        "at most 8 Codex tasks may be attached per server");
    // The key "local" belongs to version 2, so the version 1 reader treats it as unknown.
    // Comparing 40 characters stops the check inside the word "unknown".
    EXPECT_EQ(load_error(R"({"version": 1, "attached_thread_ids": [], "local": {}})").substr(0, 40),
        "saved Codex settings are invalid: unknow");
}

TEST(CodexClientSettings, ValidationRulesInOrder)
{
    using Edit = void (*)(CodexClientSettings&);
    struct Case {
        std::string_view name;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        Edit edit;
        std::string_view error;
    };
    // An executable path set to "" counts as a relative path, not as an unset one. For credential
    // targets, outer spaces are accepted but a leading tab is not, and spaces alone count as
    // empty. The public endpoint and the remote profile report the message of the server validator
    // unchanged.
    const Case cases[] = {
        { "valid", [](CodexClientSettings&) {}, "" },
        { "codex named without .exe",
            [](CodexClientSettings& s) { s.executable_path = "/usr/local/bin/codex"; }, "" },
        { "relative executable", [](CodexClientSettings& s) { s.executable_path = "bin/codex"; },
            "Codex executable path must be absolute" },
        { "empty executable", [](CodexClientSettings& s) { s.executable_path = ""; },
            "Codex executable path must be absolute" },
        { "target with spaces", [](CodexClientSettings& s) { s.local.credential_target = " target "; }, "" },
        { "target with a tab", [](CodexClientSettings& s) { s.local.credential_target = "\ttarget"; },
            "Codex credential targets must be non-empty, printable, and bounded" },
        { "target of spaces", [](CodexClientSettings& s) { s.local.credential_target = "   "; },
            "Codex credential targets must be non-empty, printable, and bounded" },
        { "target of 257 bytes",
            [](CodexClientSettings& s) { s.local.credential_target = std::string(257, 't'); },
            "Codex credential targets must be non-empty, printable, and bounded" },
        { "public endpoint", [](CodexClientSettings& s) { s.local.public_wss_endpoint = "ws://example.com"; },
            "remote App Server endpoints must use trusted wss:// TLS" },
        { "relative workspace", [](CodexClientSettings& s) { s.local.last_workspace_path = "work"; },
            "last local Codex workspace path must be absolute" },
        { "nine tasks",
            [](CodexClientSettings& s) {
                // replace_task_state() stores all nine without complaint; limits are enforced by
                // validate(), so a caller must run it before relying on the state.
                s.replace_task_state(
                    CodexServerId::local(), { "1", "2", "3", "4", "5", "6", "7", "8", "9" }, {});
            },
            "at most 8 Codex tasks may be attached per server" },
        { "eight tasks",
            [](CodexClientSettings& s) {
                // Exactly eight is still allowed, and the active "8" is the last of the attached
                // IDs.
                s.replace_task_state(CodexServerId::local(), { "1", "2", "3", "4", "5", "6", "7", "8" }, "8");
            },
            "" },
        { "same task twice",
            [](CodexClientSettings& s) {
                // Duplicates are kept as given instead of being merged, which is why validation
                // has to find them.
                s.replace_task_state(CodexServerId::local(), { "a", "a" }, {});
            },
            "attached Codex task keys must be unique within a server" },
        { "remote key among local tasks",
            [](CodexClientSettings& s) {
                // The key is pushed directly because replace_task_state() stamps its own server ID
                // on each key and could not produce this mismatch.
                s.local.tasks.attached_task_keys.push_back({ CodexServerId::remote("office"), "a" });
            },
            "persisted Codex task keys must match their server scope" },
        { "active not attached",
            [](CodexClientSettings& s) { s.replace_task_state(CodexServerId::local(), { "a" }, "b"); },
            "the active Codex task must also be attached" },
        { "thread id of 513 bytes",
            [](CodexClientSettings& s) {
                s.replace_task_state(CodexServerId::local(), { std::string(513, 'i') }, {});
            },
            "attached Codex task IDs must be non-empty, printable, and bounded" },
        { "remote tab without remote",
            [](CodexClientSettings& s) { s.selected_server_tab = CodexServerId::remote("office"); },
            "the selected remote server tab must reference the configured profile" },
        { "remote tab of another profile",
            [](CodexClientSettings& s) {
                s = remote_settings();
                // A remote server is configured here, but under the ID "office". Having some
                // remote is not enough: the profile ID of the tab has to match.
                s.selected_server_tab = CodexServerId::remote("home");
            },
            "the selected remote server tab must reference the configured profile" },
        { "invalid remote profile",
            [](CodexClientSettings& s) {
                // The whole object is replaced first, since s.remote is empty in the default
                // settings and the next line dereferences it.
                s = remote_settings();
                s.remote->profile.default_remote_cwd = "srv";
            },
            "remote working directory must be an absolute path on the server" },
        { "local key among remote tasks",
            [](CodexClientSettings& s) {
                s = remote_settings();
                s.remote->tasks.attached_task_keys.push_back({ CodexServerId::local(), "a" });
            },
            "persisted Codex task keys must match their server scope" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row edits its own default object, so changes from one row cannot affect the next.
        CodexClientSettings settings;
        c.edit(settings);
        EXPECT_EQ(error_of(settings.validate()), c.error);
    }
}

TEST(CodexClientSettings, TaskStatePerServer)
{
    CodexClientSettings settings = remote_settings();
    settings.replace_task_state(CodexServerId::remote("office"), { "r-1" }, "r-1");
    // An ASSERT, because the next statement dereferences the pointer.
    ASSERT_NE(settings.task_state(CodexServerId::remote("office")), nullptr);
    EXPECT_EQ(settings.task_state(CodexServerId::remote("office"))->attached_task_keys,
        (std::vector<CodexTaskKey> { { CodexServerId::remote("office"), "r-1" } }));
    EXPECT_TRUE(settings.validate());

    // Writing tasks for a profile that is not configured must change nothing at all. The copy
    // allows the whole object to be compared, not just the task lists.
    CodexClientSettings before = settings;
    settings.replace_task_state(CodexServerId::remote("home"), { "x" }, {});
    EXPECT_EQ(settings, before);
    // A null pointer means the server is unknown, whether another remote is configured, as here,
    // or none is, as in the next line.
    EXPECT_EQ(settings.task_state(CodexServerId::remote("home")), nullptr);
    EXPECT_EQ(CodexClientSettings().task_state(CodexServerId::remote("office")), nullptr);

    settings.replace_task_state(CodexServerId::local(), { "a" }, "a");
    // The new state replaces the old one instead of adding to it, so an empty list with no active
    // thread is the way to clear a server.
    settings.replace_task_state(CodexServerId::local(), {}, {});
    EXPECT_TRUE(settings.local.tasks.attached_task_keys.empty());
    EXPECT_FALSE(settings.local.tasks.active_task_key);
}

} // namespace
} // namespace codex::settings
