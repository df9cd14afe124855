/*
 * Gives the git tests surroundings that do not depend on the machine: a private home and
 * configuration, fixed names and dates, throwaway repositories and scripts in place of git. The
 * environment is prepared once at start-up, and each later git call inherits it and adds its own
 * dates. Objects that change the environment put the old value back when they end, so they must
 * end in the reverse order of their creation. The environment belongs to the whole process, so
 * tests that use them cannot run side by side in threads.
 */
#include "fixture.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace git_view::testing {

namespace {

// Set before main, while no other thread runs: children read the environment when they start.
struct HermeticGit {
    // The home member is built before this body runs, so its path can already be used here.
    HermeticGit()
    {
        ::setenv("HOME", home.path().c_str(), 1);
        std::string config = (home.path() / "gitconfig").string();
        write_file(config, "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
        ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_AUTHOR_NAME", "Ada Tester", 1);
        ::setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
        ::setenv("GIT_COMMITTER_NAME", "Ada Tester", 1);
        ::setenv("GIT_COMMITTER_EMAIL", "ada@example.com", 1);
        // Left in place, these could point git at another repository or index, or add settings of
        // the user's. Git sets some of them itself when it runs a hook.
        for (const char* name : { "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_COUNT",
                 "GIT_CONFIG_PARAMETERS", "GIT_OBJECT_DIRECTORY", "GIT_CEILING_DIRECTORIES" })
            ::unsetenv(name);
    }
    platform::TempFolder home;
};

// Lives until the process ends, and the temporary home with it.
const HermeticGit HERMETIC;

platform::process::Output run_git(
    const std::filesystem::path& folder, std::vector<std::string> arguments, int64_t time)
{
    // Seconds since the epoch in UTC. With names and dates fixed, the same content gives the same
    // commit ids on each run.
    std::string date = "@" + std::to_string(time) + " +0000";
    // The editor is the program true, which accepts a proposed message unchanged, so a merge or
    // rebase never waits for input.
    platform::process::Command command { .program = "git",
        .arguments = std::move(arguments),
        .working_folder = folder,
        .environment
        = { { "GIT_AUTHOR_DATE", date }, { "GIT_COMMITTER_DATE", date }, { "GIT_EDITOR", "true" } } };
    auto output = platform::process::run(command, { .timeout = std::chrono::seconds(30) });
    if (!output) {
        // Marks the test as failed and hands back an empty result, so callers need no error path
        // of their own.
        ADD_FAILURE() << "git could not start: " << output.error().text();
        return {};
    }
    return std::move(*output);
}

std::string describe(const std::vector<std::string>& arguments)
{
    std::string text = "git";
    for (const std::string& argument : arguments)
        text += " " + argument;
    return text;
}

} // namespace

std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments, int64_t time)
{
    // Built before the call because the arguments are moved into it.
    std::string shown = describe(arguments);
    auto output = run_git(folder, std::move(arguments), time);
    EXPECT_TRUE(output.status.success()) << shown << ": " << output.standard_error;
    // A failed command marks the test but does not stop it, so the caller still gets whatever was
    // printed.
    return output.standard_output;
}

void git_failing(const std::filesystem::path& folder, std::vector<std::string> arguments, int64_t time)
{
    std::string shown = describe(arguments);
    auto output = run_git(folder, std::move(arguments), time);
    // For commands that must stop halfway, such as a merge with a conflict. Success is the failure
    // here.
    EXPECT_FALSE(output.status.success()) << shown << " was expected to fail";
}

void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    // Replaces earlier content. The stream closes on return, so the file is complete by the time a
    // caller runs git on it or executes it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TestRepo::TestRepo()
    : m_path(m_folder.path() / "repo")
{
    std::filesystem::create_directories(m_path);
    // Qualified because the class has a git of its own, which would hide the free function.
    testing::git(m_path, { "init", "-q", "-b", "main" });
}

std::string TestRepo::commit(std::string_view message, std::string_view file, std::string_view text)
{
    // Each commit is a minute later than the one before, so ordering by date has no ties.
    m_time += 60;
    // Without a text the message becomes the content: commit("first") writes "first\n". A new
    // message thus changes the file, and git has something to commit.
    write_file(m_path / file, text.empty() ? std::string(message) + "\n" : std::string(text));
    git({ "add", "--", std::string(file) });
    git({ "commit", "-q", "-m", std::string(message) });
    return head();
}

std::string TestRepo::head()
{
    std::string oid = git({ "rev-parse", "HEAD" });
    // Git ends the id with a newline, which would break comparisons with ids from elsewhere.
    while (!oid.empty() && oid.back() == '\n')
        oid.pop_back();
    return oid;
}

FakeGit::FakeGit(std::string_view script)
{
    std::filesystem::path program = m_folder.path() / "git";
    write_file(program, "#!/bin/sh\n" + std::string(script));
    ::chmod(program.c_str(), 0755);
    const char* old = std::getenv("PATH");
    // Copied at once, since a later setenv may invalidate the pointer from getenv.
    m_old_path = old ? old : "/usr/bin:/bin";
    // The script's folder goes in front, so it is found before the real git, while tools such as
    // head and sleep stay within its reach.
    std::string path = m_folder.path().string() + ":" + m_old_path;
    ::setenv("PATH", path.c_str(), 1);
}

FakeGit::~FakeGit()
{
    ::setenv("PATH", m_old_path.c_str(), 1);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value)
    : m_name(std::move(name))
{
    // A variable that was set but empty differs from one that was not set, so a flag is kept
    // besides the old text. A null value asks for the variable to be removed.
    if (const char* old = std::getenv(m_name.c_str())) {
        m_had_value = true;
        m_old_value = old;
    }
    if (value)
        ::setenv(m_name.c_str(), value, 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_had_value)
        ::setenv(m_name.c_str(), m_old_value.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

} // namespace git_view::testing
