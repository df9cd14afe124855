#include "platform/testing/test_runner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::testing {

namespace {

constexpr int STOPPING_SIGNALS[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
volatile sig_atomic_t case_pid = 0;
volatile sig_atomic_t stopped_by = 0;

// A signal that ends this process (CTest's time-out, Ctrl-C) ends the running case, and no other starts.
void pass_on(int signal)
{
    stopped_by = signal;
    if (case_pid > 0)
        ::kill(case_pid, signal);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

// The cases a filter names, or none when it holds patterns or exclusions.
std::vector<std::string> named_cases(const std::string& filter)
{
    std::vector<std::string> names;
    if (filter.find_first_of("*?-") != std::string::npos)
        return {};
    size_t start = 0;
    while (start <= filter.size()) {
        size_t end = filter.find(':', start);
        if (end == std::string::npos)
            end = filter.size();
        if (end > start)
            names.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// What the case returns; 1 if it calls exit() itself, which no case should.
int case_status = 1;
// A case that skipped itself: GoogleTest's own status would not tell.
constexpr int SKIPPED = 77;

// Registered in the case's process before the case runs, so that exit() destroys what the case made and
// then ends before the objects this process made before the fork: those belong to it (a folder that a
// static object removes would otherwise go when the first case ends).
void end_case()
{
    std::fflush(nullptr);
    ::_exit(case_status);
}

// HOME as this process was started with it.
std::string initial_home()
{
    std::FILE* file = std::fopen("/proc/self/environ", "rb");
    if (!file)
        return {};
    std::string environment;
    char buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        environment.append(buffer, read);
    std::fclose(file);
    for (size_t start = 0; start < environment.size();) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(start, 5, "HOME=") == 0)
            return environment.substr(start + 5, end - start - 5);
        start = end + 1;
    }
    return {};
}

// Threads of this process: a child forked beside others may find their locks held for ever.
int thread_count()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

enum class Outcome { Passed, Skipped, Failed };

// Runs `name` in a child, forked as it is or, with `exec`, the executable started anew; returns how it
// ended, with a sentence when it failed. The child has a new HOME unless the executable set one of its
// own before its cases, which a case run alone would see as well.
std::pair<Outcome, std::string> run_apart(const std::string& name, bool exec, const std::string& started_home)
{
    const char* current = std::getenv("HOME");
    std::string home;
    if (current && started_home == current) {
        // Inside the HOME this process was given, which whoever made it removes if this process is killed.
        bool usable = !started_home.empty() && ::access(started_home.c_str(), W_OK) == 0;
        home = (usable ? started_home : std::string("/tmp")) + "/case.XXXXXX";
        if (!::mkdtemp(home.data()))
            return { Outcome::Failed, "cannot make a HOME: " + std::string(std::strerror(errno)) };
    }
    std::string filter = "--gtest_filter=" + name;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0) {
        if (!home.empty())
            ::rmdir(home.c_str());
        return { Outcome::Failed, "cannot start it: " + std::string(std::strerror(errno)) };
    }
    if (child == 0) {
        for (int signal : STOPPING_SIGNALS)
            ::signal(signal, SIG_DFL);
        if (!home.empty())
            ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("ORVILAN_TEST_CASES_APART");
        if (exec) {
            ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::atexit(end_case);
        GTEST_FLAG_SET(filter, name);
        case_status = RUN_ALL_TESTS();
        if (case_status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
            case_status = SKIPPED;
        std::exit(case_status);
    }
    case_pid = child;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    case_pid = 0;
    if (!home.empty())
        ::nftw(home.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (WIFSIGNALED(status))
        return { Outcome::Failed,
            "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status))
                + ")" };
    if (WIFEXITED(status) && WEXITSTATUS(status) == SKIPPED)
        return { Outcome::Skipped, {} };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return { Outcome::Failed, "it failed" };
    return { Outcome::Passed, {} };
}

} // namespace

int run_all_tests()
{
    const char* apart = std::getenv("ORVILAN_TEST_CASES_APART");
    std::vector<std::string> names = named_cases(GTEST_FLAG_GET(filter));
    if (!apart || std::strcmp(apart, "1") != 0 || names.size() < 2 || GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    struct sigaction action { };
    action.sa_handler = pass_on;
    ::sigemptyset(&action.sa_mask);
    for (int signal : STOPPING_SIGNALS)
        ::sigaction(signal, &action, nullptr);
    bool exec = thread_count() != 1;
    std::string started_home = initial_home();
    std::vector<std::string> failed;
    std::vector<std::string> skipped;
    for (const std::string& name : names) {
        auto [outcome, fault] = run_apart(name, exec, started_home);
        if (outcome == Outcome::Failed)
            failed.push_back(name + ": " + fault);
        if (outcome == Outcome::Skipped)
            skipped.push_back(name);
        if (stopped_by != 0)
            return 128 + stopped_by;
    }
    std::printf("\n%zu cases, each in a process of its own: %zu failed, %zu skipped.\n", names.size(),
        failed.size(), skipped.size());
    for (const std::string& name : skipped)
        std::printf("[  SKIPPED ] %s\n", name.c_str());
    for (const std::string& line : failed)
        std::printf("[  FAILED  ] %s\n", line.c_str());
    return failed.empty() ? 0 : 1;
}

} // namespace platform::testing
