/*
 * Tests the self-test with real processes: small shell scripts on a private PATH, and environment
 * changes that `ScopedVariable` undoes. `version` is called directly, while `run` is judged by
 * reading its JSON report back. For programs that never answer, a script starts a sleeping child
 * and writes its pid to a file; the call runs on another thread under `bounded`, and the pid then
 * shows whether the child was ended along with the script. The environment belongs to the whole
 * process, so the variables are set before that thread starts.
 */
#include "measurement/memory/platform_self_test/platform_self_test.hpp"

#include "platform/files.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace platform_self_test {
namespace {

namespace fs = std::filesystem;

// Sets a variable for the test's lifetime.
class ScopedVariable {
public:
    // Keeps the pointer, not a copy, so `name` must outlive the object; the tests pass literals.
    // The old value is copied before setenv, which may invalidate what getenv returned.
    ScopedVariable(const char* name, const std::string& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty when the variable was not set at all, which differs from set to an empty string; the
    // destructor then unsets it.
    std::optional<std::string> m_old;
};

void write_script(const fs::path& path, const std::string& body)
{
    ASSERT_TRUE(platform::files::write_in_place(path, "#!/bin/sh\n" + body + "\n"));
    ::chmod(path.c_str(), 0755);
}

TEST(PlatformSelfTest, VersionProbe)
{
    platform::TempFolder bin;
    write_script(bin.path() / "good", "printf '  good 1.2.3  \\nmore\\n'");
    write_script(bin.path() / "silent", "exit 0");
    write_script(bin.path() / "failing", "echo failing 9; exit 3");
    // PATH holds this folder alone, so `missing-program` cannot be found by chance. The scripts
    // still work, as their first line names /bin/sh in full and they use commands built into the
    // shell.
    ScopedVariable path("PATH", bin.path().string());

    // The first line is taken and trimmed at both ends. The next two show that an answer and exit
    // status 0 are both needed: `silent` ends well but prints nothing, `failing` prints but ends
    // with 3.
    EXPECT_EQ(version("good").value_or("?"), "good 1.2.3");
    EXPECT_EQ(version("silent").error().text(), "silent exited exit status: 0");
    EXPECT_EQ(version("failing").error().text(), "failing exited exit status: 3");
    EXPECT_EQ(version("missing-program").error().text(), "missing-program: program not found");
}

// A program that starts a child which never ends, and keeps waiting for it; the child's pid goes to
// `pid_file`.
std::string hanging_script(const fs::path& pid_file)
{
    return "sleep 600 &\necho $! > " + pid_file.string() + "\nwait";
}

// Gone, or a zombie that its new parent has yet to reap. A killed process still needs a turn on a core to
// end, and on two saturated cores the 2 s once given here ran out; one left behind sleeps for ten minutes.
bool self_test_process_ended(pid_t pid)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        auto stat = platform::files::read_bytes("/proc/" + std::to_string(pid) + "/stat", 4096);
        // The line reads `pid (name) state ...`, and the name may itself hold a bracket, so the
        // last one is taken. In `1234 (sleep) Z` it has index 11 and the state index 13. A file
        // that cannot be read counts as a process that is gone.
        const size_t close = stat ? stat->rfind(')') : std::string::npos;
        if (!stat || (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z'))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The pid a hanging script wrote, once it is there.
std::optional<pid_t> written_pid(const fs::path& pid_file)
{
    // Up to 100 tries 50 ms apart, about 5 s. The newline that echo writes last shows that the
    // number is complete, so half a pid is not used.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto text = platform::files::read_bytes(pid_file, 64);
        if (text && text->ends_with("\n"))
            return pid_t(std::stol(*text));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// Waits for a check that may hang; a hung one is freed by ending the script's child, and the test fails.
template <typename T> std::optional<T> bounded(std::future<T>& running, const fs::path& pid_file)
{
    // Far above the 4 s after which a check gives up by itself, so a slow machine is not taken for
    // a hanging check.
    if (running.wait_for(std::chrono::seconds(40)) == std::future_status::ready)
        return running.get();
    // Ending the child ends the script's `wait`, then the script, then the check. Without this the
    // wait below could last until the 600 s sleep is over.
    if (auto pid = written_pid(pid_file))
        ::kill(*pid, SIGKILL);
    running.wait();
    return std::nullopt;
}

TEST(PlatformSelfTest, ProgramsThatNeverAnswerAreGivenUpWithWhatTheyStarted)
{
    platform::TempFolder bin;
    const fs::path version_pid = bin.path() / "version.pid";
    write_script(bin.path() / "hanging", hanging_script(version_pid));
    // The system folders are needed for `sleep`, which the script calls by name.
    ScopedVariable path("PATH", bin.path().string() + ":/usr/bin:/bin");
    std::future<Result<std::string>> probe
        = std::async(std::launch::async, [] { return version("hanging"); });
    std::optional<Result<std::string>> probed = bounded(probe, version_pid);
    ASSERT_TRUE(probed) << "the version probe waited for ever";
    ASSERT_FALSE(*probed);
    EXPECT_EQ(probed->error().text(), "hanging: no answer within 4 s");
    auto left = written_pid(version_pid);
    ASSERT_TRUE(left);
    // Ending the script alone would leave its child sleeping, so the child's own pid is looked at.
    EXPECT_TRUE(self_test_process_ended(*left)) << "its child was left behind";

    const fs::path shell_pid = bin.path() / "shell.pid";
    write_script(bin.path() / "waiting-shell", hanging_script(shell_pid));
    ScopedVariable shell("SHELL", (bin.path() / "waiting-shell").string());
    platform::TempFolder home;
    ScopedVariable data("XDG_DATA_HOME", (home.path() / "data").string());
    std::future<Report> running = std::async(std::launch::async, [] { return run(); });
    std::optional<Report> report = bounded(running, shell_pid);
    ASSERT_TRUE(report) << "the shell check waited for ever";
    auto tree = platform::json::parse(report->json);
    ASSERT_TRUE(tree) << tree.error().text();
    const auto& check = *(*tree)["checks"].as_array()->at(8).as_object();
    EXPECT_EQ(*check.find("name")->as_string(), "shell");
    ASSERT_TRUE(check.find("error"));
    EXPECT_EQ(*check.find("error")->as_string(),
        (bin.path() / "waiting-shell").string() + ": no answer within 4 s");
    left = written_pid(shell_pid);
    ASSERT_TRUE(left);
    EXPECT_TRUE(self_test_process_ended(*left)) << "the login shell's child was left behind";
}

TEST(PlatformSelfTest, ARequiredCheckFailsTheRunAndEveryCheckIsReported)
{
    platform::TempFolder home;
    ScopedVariable data("XDG_DATA_HOME", (home.path() / "data").string());
    ScopedVariable path("PATH", (home.path() / "empty-bin").string()); // no git here
    Report report = run();
    EXPECT_FALSE(report.ok);
    auto tree = platform::json::parse(report.json);
    ASSERT_TRUE(tree) << tree.error().text();
    const auto& object = *tree->as_object();
    std::vector<std::string> keys;
    for (const auto& member : object)
        keys.push_back(member.key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "ok", "os", "arch", "version", "commit", "exe", "channel", "self_updates",
            "data_root", "millis", "checks" }));
    EXPECT_EQ(*object.find("os")->as_string(), "linux");
    EXPECT_EQ(*object.find("data_root")->as_string(), (home.path() / "data" / "ORVILAN-preview").string());

    const std::vector<std::string> names = { "data_root", "fixture", "updater_off", "credentials", "pty",
        "process_group", "path", "git", "shell", "codex", "claude" };
    const auto& checks = *object.find("checks")->as_array();
    ASSERT_EQ(checks.size(), names.size());
    for (size_t i = 0; i < checks.size(); ++i) {
        const auto& check = *checks[i].as_object();
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(*check.find("name")->as_string(), names[i]);
        // The first nine are required, so the missing git at index 7 fails the run, while the last
        // two programs may be absent. Checks after a failed one are still reported.
        EXPECT_EQ(*check.find("required")->as_bool(), i < 9);
        const bool ok = *check.find("ok")->as_bool();
        // A check carries either a detail or an error, never both, so its size is the same whether
        // it passed or failed.
        EXPECT_EQ(check.find("detail") != nullptr, ok);
        EXPECT_EQ(check.find("error") != nullptr, !ok);
        EXPECT_EQ(check.size(), 5u);
    }
    auto detail = [&](size_t i) { return *checks[i].as_object()->find("detail")->as_string(); };
    auto error = [&](size_t i) { return *checks[i].as_object()->find("error")->as_string(); };
    EXPECT_EQ(detail(0), (home.path() / "data" / "ORVILAN-preview").string());
    EXPECT_EQ(detail(1), "1811 neurons, 2312 axons, OBJ GENERATED-BR");
    EXPECT_EQ(detail(2), "this copy never updates itself");
    EXPECT_TRUE(detail(4).starts_with("/bin/sh printed orvilan-pty-42")) << detail(4);
    EXPECT_TRUE(detail(5).starts_with("group ")) << detail(5);
    // The entry is counted though the test never creates that folder: the check reports what PATH
    // lists, not what exists.
    EXPECT_EQ(detail(6), "1 folders: " + (home.path() / "empty-bin").string());
    EXPECT_EQ(error(7), "git: program not found");
    EXPECT_EQ(error(10), "claude: program not found");
    // The probe file is gone; the folder stays.
    EXPECT_TRUE(fs::is_directory(home.path() / "data" / "ORVILAN-preview"));
    EXPECT_TRUE(fs::is_empty(home.path() / "data" / "ORVILAN-preview"));
}

TEST(PlatformSelfTest, PathWithoutFolders)
{
    platform::TempFolder home;
    ScopedVariable data("XDG_DATA_HOME", (home.path() / "data").string());
    // Two colons separate three empty entries. They do not count as folders, so a PATH that is set
    // but names nothing is reported as empty.
    ScopedVariable path("PATH", "::");
    auto tree = platform::json::parse(run().json);
    ASSERT_TRUE(tree);
    const auto& path_check = *(*tree)["checks"].as_array()->at(6).as_object();
    EXPECT_EQ(*path_check.find("error")->as_string(), "PATH is empty");
}

} // namespace
} // namespace platform_self_test
