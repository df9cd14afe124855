// The launcher every test starts through: a HOME of the test's own that is gone afterwards, the test's
// own variables, nothing of the user's XDG folders, and the test's own end passed on as a shell would.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace platform::process {
namespace {

namespace fs = std::filesystem;

fs::path program_of(pid_t pid)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
}

pid_t parent_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("PPid:"))
            return static_cast<pid_t>(std::stol(line.substr(5)));
    }
    return 0;
}

// The program that started this test: the launcher under CTest, a shell when the binary is run by hand.
// A case run apart is started by its executable, which the launcher started.
fs::path launcher()
{
    pid_t parent = ::getppid();
    if (program_of(parent) == program_of(::getpid()))
        parent = parent_of(parent);
    fs::path program = program_of(parent);
    return program.filename() == "orvilan-private-home" ? program : fs::path();
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

TEST(PrivateHome, TheTestRunsInAHomeOfItsOwnWithTheQuietLoginShell)
{
    if (launcher().empty())
        GTEST_SKIP() << "not started through orvilan-private-home";
    fs::path home = variable("HOME");
    // A case run apart has a HOME of its own inside the launcher's.
    if (home.filename().string().starts_with("case."))
        home = home.parent_path();
    EXPECT_TRUE(home.filename().string().starts_with("orvilan-home.")) << home;
    EXPECT_TRUE(fs::is_directory(home)) << home;
    EXPECT_EQ(fs::path(variable("SHELL")).filename(), "test-login-shell.sh");
    for (const char* name :
        { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "BASH_ENV" })
        EXPECT_EQ(variable(name), "<unset>") << name;
    EXPECT_NE(variable("ORVILAN_TEST_TOOLS"), "<unset>");
}

TEST(PrivateHome, AChildGetsANewHomeAndItsVariablesAndItsHomeIsRemovedWithWhatItWrote)
{
    fs::path program = launcher();
    if (program.empty())
        GTEST_SKIP() << "not started through orvilan-private-home";
    auto result = run(Command { .program = program.string(),
        .arguments = { "/bin/sh", "GIVEN=a value", "SECOND=2", "sh", "-c",
            "printf '%s\\n' \"$HOME\" \"$GIVEN\" \"$SECOND\" \"$SHELL\"; mkdir \"$HOME/inner\";"
            " touch \"$HOME/inner/file\" \"$HOME/.hidden\"; exit 3" } });
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->status.exit_code, 3) << result->standard_error;
    std::string home = result->standard_output.substr(0, result->standard_output.find('\n'));
    EXPECT_NE(home, variable("HOME"));
    EXPECT_EQ(result->standard_output, home + "\na value\n2\n/bin/sh\n");
    EXPECT_FALSE(fs::exists(home)) << home;
}

TEST(PrivateHome, EndsAsAShellReportsAChildsEnd)
{
    fs::path program = launcher();
    if (program.empty())
        GTEST_SKIP() << "not started through orvilan-private-home";
    struct Case {
        std::vector<std::string> command;
        int code;
    };
    const Case cases[] = {
        { { "sh", "-c", "exit 0" }, 0 },
        { { "sh", "-c", "kill -TERM $$" }, 128 + SIGTERM },
        { { "sh", "-c", "kill -SEGV $$" }, 128 + SIGSEGV },
        { { "/nonexistent/program" }, 127 },
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments { "/bin/sh" };
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        auto result = run(Command { .program = program.string(), .arguments = arguments });
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->status.exit_code, c.code) << c.command.back() << ": " << result->standard_error;
    }
}

} // namespace
} // namespace platform::process
