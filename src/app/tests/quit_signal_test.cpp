// The real executable ended by each of the signals a logout, `kill` or a closed terminal sends, while it
// runs git: it quits as its Quit does (exit code 0) and the git it ran is ended with it.
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Alive: signalable and not a zombie waiting for the reaper.
bool alive(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    auto stat = platform::files::read_bytes("/proc/" + std::to_string(pid) + "/stat", 4096);
    size_t end = stat ? stat->rfind(") ") : std::string::npos;
    return !stat || end == std::string::npos || end + 2 >= stat->size() || (*stat)[end + 2] != 'Z';
}

// A session whose agent works in `repository`, so that the git window follows it.
void follow(const fs::path& home, const fs::path& repository)
{
    fs::path projects = home / ".claude" / "projects" / "-repo";
    fs::create_directories(projects);
    std::ofstream(projects / "5b6f0e52-1f3c-4d7a-9a55-2f1c8e7d9a10.jsonl")
        << R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":")" << repository.string()
        << R"(","sessionId":"5b6f0e52-1f3c-4d7a-9a55-2f1c8e7d9a10","version":"2.1.17","type":"user",)"
        << R"("message":{"role":"user","content":"hello"},"uuid":"u1","timestamp":"2026-01-01T00:00:00.000Z"})"
        << "\n";
}

TEST(QuitSignal, EachEndsTheAppAsQuitDoesAndTheGitItRunsWithIt)
{
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(signal);
        platform::TempFolder home;
        fs::create_directories(home.path() / "bin");
        fs::create_directories(home.path() / "repository" / ".git");
        follow(home.path(), home.path() / "repository");
        // A git that never answers: it stays running until something ends it.
        fs::path pids = home.path() / "git-pids";
        fs::path git = home.path() / "bin" / "git";
        std::ofstream(git) << "#!/bin/sh\necho $$ >>'" << pids.string() << "'\nexec sleep 600\n";
        fs::permissions(git, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        auto app = platform::process::Child::spawn({
            .program = ORVILAN_DESKTOP_BINARY,
            .arguments = { "--git" },
            .environment = {
                { "HOME", home.path().string() },
                { "XDG_DATA_HOME", (home.path() / "data").string() },
                { "XDG_CONFIG_HOME", (home.path() / "config").string() },
                { "PATH", (home.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin") },
                { "SHELL", "/bin/true" },
                { "QT_QPA_PLATFORM", "offscreen" },
                { "ORVILAN_DISABLE_ONBOARDING", "1" },
            },
            .standard_output = platform::process::Stdio::Null,
            .standard_error = platform::process::Stdio::Null,
        });
        ASSERT_TRUE(app) << app.error().text();

        pid_t running = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             !running && std::chrono::steady_clock::now() < deadline;) {
            std::ifstream(pids) >> running;
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_NE(running, 0) << "the git window never ran git";
        ASSERT_TRUE(alive(running));

        ASSERT_TRUE(::kill(app->pid(), signal) == 0);
        auto ended = app->wait_for(30s);
        ASSERT_TRUE(ended && *ended) << "the app is still running";
        EXPECT_EQ((*ended)->exit_code, 0) << (*ended)->text();
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (alive(running) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(alive(running)) << "git " << running << " outlived the app";
        ::kill(running, SIGKILL);
    }
}

} // namespace
