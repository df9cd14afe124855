// orvilan-private-home LOGIN_SHELL [NAME=VALUE...] COMMAND [ARG...]
//
// Runs COMMAND with a HOME of its own, made empty and removed after, no XDG folders of the user's and
// LOGIN_SHELL as its SHELL, so that nothing of the user's set-up (profile, rc files, git or npm
// configuration, agent logs) is read or run. Every test and every test listing starts through it, so it is
// a small program rather than a shell script: a script's own start and the programs it runs cost more than
// many tests take. The pinned test tools stay reachable through ORVILAN_TEST_TOOLS.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t child_pid = 0;

// Ctrl-C, a hang-up or a kill of this process alone reaches the test too; the HOME goes once it ends.
void pass_on(int signal)
{
    if (child_pid > 0)
        ::kill(child_pid, signal);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LOGIN_SHELL [NAME=VALUE...] COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    if (variable("ORVILAN_TEST_TOOLS").empty()) {
        std::string cache = variable("XDG_CACHE_HOME");
        if (cache.empty())
            cache = variable("HOME") + "/.cache";
        ::setenv("ORVILAN_TEST_TOOLS", (cache + "/orvilan-test-tools").c_str(), 1);
    }
    std::string temp = variable("TMPDIR");
    std::string home = (temp.empty() ? std::string("/tmp") : temp) + "/orvilan-home.XXXXXX";
    if (!::mkdtemp(home.data())) {
        std::fprintf(stderr, "orvilan-private-home: cannot make a HOME in %s: %s\n",
            temp.empty() ? "/tmp" : temp.c_str(), std::strerror(errno));
        return 1;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SHELL", argv[1], 1);
    for (const char* name :
        { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "ENV", "BASH_ENV" })
        ::unsetenv(name);
    int first = 2;
    for (; first < argc && std::strchr(argv[first], '=') != nullptr; ++first)
        ::putenv(argv[first]);
    if (first == argc) {
        std::fprintf(stderr, "orvilan-private-home: no command to run\n");
        ::rmdir(home.c_str());
        return 2;
    }

    struct sigaction action { };
    action.sa_handler = pass_on;
    ::sigemptyset(&action.sa_mask);
    for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        ::sigaction(signal, &action, nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(
            stderr, "orvilan-private-home: cannot start %s: %s\n", argv[first], std::strerror(errno));
        ::rmdir(home.c_str());
        return 1;
    }
    if (child == 0) {
        ::execvp(argv[first], argv + first);
        std::fprintf(stderr, "orvilan-private-home: cannot run %s: %s\n", argv[first], std::strerror(errno));
        ::_exit(127);
    }
    child_pid = child;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    ::nftw(home.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    // As a shell reports it: the test's own code, or 128 and the signal that ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
