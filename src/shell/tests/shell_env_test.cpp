/*
 * Checks how the search path is taken from the user's login shell and merged with the current PATH
 * and some fallback folders. The first tests cover the pieces: cutting the marked answer out of
 * noisy output, merging the sources, and choosing the fallbacks and the shell. The fixture tests
 * then run the whole import against a fake shell script that answers, makes noise, fails to start
 * or hangs. They change the real environment of the test process, so EnvironmentGuard has to
 * restore it after each test.
 */
#include "shell/shell_env.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"
#include "shell/process_launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace shell_env {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ShellEnv, MarkedTextIsBetweenTheFirstTwoMarkers)
{
    struct Case {
        std::string_view text;
        std::optional<std::string_view> path;
    };
    // Nothing between two markers is still an answer, the empty text, and differs from no answer,
    // which a single marker gives. The last row's first marker lacks an underscore, so only one
    // real marker is left.
    const Case cases[] = {
        { "__ORVILAN_PATH__/usr/bin__ORVILAN_PATH__", "/usr/bin" },
        { "motd\n__ORVILAN_PATH__/a:/b__ORVILAN_PATH__bye\n", "/a:/b" },
        { "__ORVILAN_PATH____ORVILAN_PATH__", "" },
        { "__ORVILAN_PATH__/a__ORVILAN_PATH__/b__ORVILAN_PATH__", "/a" },
        { "__ORVILAN_PATH__/a", std::nullopt },
        { "nothing", std::nullopt },
        { "__ORVILAN_PATH_/a__ORVILAN_PATH__", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(marked(c.text), c.path);
    }
}

TEST(ShellEnv, MergeKeepsFirstAbsoluteOccurrences)
{
    platform::TempFolder folder;
    std::string existing = (folder.path() / "bin").string();
    std::string existing_too = (folder.path() / "sbin").string();
    fs::create_directory(existing);
    fs::create_directory(existing_too);
    // A fallback counts only if the folder exists, so /no/such/folder is in none of the results.
    // Entries from the shell or the current path, such as /opt/x, are kept without that check.
    const std::vector<std::string> fallbacks = { existing, "/no/such/folder", "/usr/bin", existing_too };

    struct Case {
        std::string_view name;
        std::optional<std::string_view> shell;
        std::string_view current;
        std::string expected;
    };
    // The order is shell, current path, fallbacks, and a later duplicate is dropped. Entries are
    // compared as text, so "/a" and "/a/" both stay.
    const Case cases[] = {
        { "shell first, duplicates once", "/opt/x:/usr/bin", "/usr/bin:/usr/local/bin",
            "/opt/x:/usr/bin:/usr/local/bin:" + existing + ":" + existing_too },
        { "dot, empty and relative entries dropped", ".:/a::b/c:/a/", ":/d:.:rel",
            "/a:/a/:/d:" + existing + ":/usr/bin:" + existing_too },
        { "no answer", std::nullopt, "/d", "/d:" + existing + ":/usr/bin:" + existing_too },
        { "empty everything", "", "", existing + ":/usr/bin:" + existing_too },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merged_path(c.shell, c.current, fallbacks), c.expected);
    }
}

TEST(ShellEnv, FallbackFoldersUseHomeWithoutTrailingSlashes)
{
    const std::vector<std::string> fixed = { "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin",
        "/usr/bin", "/bin", "/usr/sbin", "/sbin" };
    // A missing and an empty home both add nothing; joining an empty home would give "/.local/bin"
    // at the root.
    EXPECT_EQ(fallback_folders(std::nullopt), fixed);
    EXPECT_EQ(fallback_folders(""), fixed);
    auto with_home = fixed;
    with_home.push_back("/home/u/.local/bin");
    with_home.push_back("/home/u/.cargo/bin");
    EXPECT_EQ(fallback_folders("/home/u//"), with_home);
    EXPECT_EQ(fallback_folders("/home/u"), with_home);
}

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
public:
    void set(const std::string& name, std::optional<std::string> value)
    {
        // Only the first change of a name saves its value. Saving again would keep the test's own
        // value and put that back at the end.
        if (!m_saved.contains(name)) {
            const char* old = std::getenv(name.c_str());
            // An empty optional records that the variable was not set, so the destructor removes
            // it instead of leaving it empty.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~EnvironmentGuard()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(ShellEnv, LoginShellNeedsAnAbsolutePathToAFile)
{
    EnvironmentGuard environment;
    platform::TempFolder folder;
    fs::path script = folder.path() / "myshell";
    ASSERT_TRUE(platform::files::write_in_place(script, "#!/bin/sh\n"));
    environment.set("SHELL", script.string());
    EXPECT_EQ(login_shell(), script);

    // Unset, empty, a bare name, a missing file and a folder are all unusable, and each must lead
    // to some other file that exists.
    for (std::optional<std::string> value : { std::optional<std::string>(), std::optional<std::string>(""),
             std::optional<std::string>("zsh"), std::optional<std::string>("/no/such/shell"),
             std::optional<std::string>(folder.path().string()) }) {
        SCOPED_TRACE(value.value_or("<unset>"));
        environment.set("SHELL", value);
        fs::path chosen = login_shell();
        EXPECT_TRUE(chosen.is_absolute());
        EXPECT_TRUE(fs::is_regular_file(chosen)) << chosen;
        EXPECT_NE(chosen, fs::path(value.value_or("")));
    }
}

// Polls because a killed process does not vanish at once. The steady clock keeps the limit right
// when the system time is changed.
bool gone_within(pid_t pid, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_launch::running(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Gives each import test its own home folder, a known PATH and a fake login shell inside a
// temporary folder.
class LoginPathImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_home / ".local" / "bin");
        // The trailing slash must be trimmed by the import, as the expected paths have no double
        // slash.
        m_environment.set("HOME", m_home.string() + "/");
        // The dot, the empty entry and the second /usr/bin must go, leaving "/usr/bin:/bin".
        // Setting PATH through the guard also makes it undo the import's own change to the
        // variable.
        m_environment.set("PATH", "/usr/bin:.:/bin::/usr/bin");
        // The fake shell inherits this variable and writes its pid files there for pid_from to
        // read.
        m_environment.set("ORVILAN_TEST_FOLDER", m_folder.path().string());
    }

    // A fake login shell: `body` runs under /bin/sh with the import's four arguments.
    void use_shell(std::string_view body)
    {
        fs::path shell = m_folder.path() / "fake-shell";
        ASSERT_TRUE(platform::files::write_in_place(shell, "#!/bin/sh\n" + std::string(body)));
        ::chmod(shell.c_str(), 0755);
        m_environment.set("SHELL", shell.string());
    }

    // Gives -1 when the file can't be read and 0 when it doesn't start with a number, so callers
    // require a pid above 0.
    pid_t pid_from(std::string_view name)
    {
        auto text = platform::files::read_bytes(m_folder.path() / name, 64);
        return text ? pid_t(std::atoi(text->c_str())) : -1;
    }

    // The part of the result that the fallbacks add. /usr/bin and /bin are left out because the
    // PATH from SetUp already has them, and .cargo/bin because SetUp doesn't create it. The fixed
    // folders differ between machines, so each is looked up.
    std::string fallback_tail() const
    {
        std::string tail;
        for (std::string_view folder :
            { "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/sbin", "/sbin" }) {
            if (fs::is_directory(folder))
                tail += ":" + std::string(folder);
        }
        return tail + ":" + (m_home / ".local" / "bin").string();
    }

    EnvironmentGuard m_environment;
    platform::TempFolder m_folder;
    // Built from m_folder, so it must be declared after it: members are initialised in the order
    // of declaration.
    fs::path m_home = m_folder.path() / "home";
};

TEST_F(LoginPathImport, MarkersEndTheWaitAndTheGroupIsKilled)
{
    // The shell leaves a child behind and then turns into sleep under its own pid, so neither
    // would end for 600 s. The import must return at the second marker and kill both.
    use_shell("echo $$ > \"$ORVILAN_TEST_FOLDER/shell.pid\"\n"
              "sleep 600 &\n"
              "echo $! > \"$ORVILAN_TEST_FOLDER/child.pid\"\n"
              "printf 'motd __ORVILAN_PATH__/fake/one:.::relative:/usr/bin__ORVILAN_PATH__ more'\n"
              "exec sleep 600\n");
    auto started = std::chrono::steady_clock::now();
    ImportResult result = import_login_path();
    EXPECT_LT(std::chrono::steady_clock::now() - started, TIME_LIMIT) << "returned at the second marker";

    EXPECT_TRUE(result.from_login_shell);
    EXPECT_EQ(result.path, "/fake/one:/usr/bin:/bin" + fallback_tail());
    EXPECT_EQ(std::getenv("PATH"), result.path);
    for (std::string_view name : { "shell.pid", "child.pid" }) {
        SCOPED_TRACE(name);
        pid_t pid = pid_from(name);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(gone_within(pid, 5s));
    }
}

TEST_F(LoginPathImport, OnlyTheMarkedTextOfANoisyShellCounts)
{
    // Runs the import's own script, with start-up noise around it and a PATH of its own.
    use_shell("echo 'Welcome back'\n"
              "PATH=/from/profile:$PATH\n"
              "/bin/sh -c \"$4\"\n"
              "echo 'bye'\n");
    ImportResult result = import_login_path();
    EXPECT_TRUE(result.from_login_shell);
    EXPECT_EQ(result.path, "/from/profile:/usr/bin:/bin" + fallback_tail());
}

TEST_F(LoginPathImport, AShellThatCannotStartLeavesTheOtherSources)
{
    use_shell(""); // a file that is not executable once its mode is taken away
    ::chmod((m_folder.path() / "fake-shell").c_str(), 0644);
    ImportResult result = import_login_path();
    // Without the execute bit the script can't start, so only the current PATH and the fallbacks
    // contribute.
    EXPECT_FALSE(result.from_login_shell);
    EXPECT_EQ(result.path, "/usr/bin:/bin" + fallback_tail());
}

TEST_F(LoginPathImport, ASilentHangingShellIsKilledAtTheDeadline)
{
    // With exec, sleep takes over the shell's pid, so the recorded pid is the process that must be
    // gone.
    use_shell("echo $$ > \"$ORVILAN_TEST_FOLDER/shell.pid\"\n"
              "exec sleep 600\n");
    auto started = std::chrono::steady_clock::now();
    ImportResult result = import_login_path();
    auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the import used its full time and did not give up early; 100 ms
    // is slack for timing.
    EXPECT_GE(waited, TIME_LIMIT - 100ms);
    EXPECT_LT(waited, TIME_LIMIT + 10s); // a generous bound: the shell itself would sleep for 600 s

    EXPECT_FALSE(result.from_login_shell);
    EXPECT_EQ(result.path, "/usr/bin:/bin" + fallback_tail());
    pid_t pid = pid_from("shell.pid");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone_within(pid, 5s));
}

} // namespace
} // namespace shell_env
