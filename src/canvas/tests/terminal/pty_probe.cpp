// Run by the pseudo-terminal tests as the program inside the terminal:
//   report    the session, group, terminal, signal dispositions, blocked signals and window size it sees
//   fds       its open descriptors
//   hold-hup  ignores SIGHUP and starts a job in a process group of its own that ignores it too;
//             prints both process ids and waits
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int SIGNALS[]
    = { SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGPIPE, SIGHUP, SIGTERM, SIGWINCH };

void report()
{
    std::string dispositions;
    for (int signal : SIGNALS) {
        struct sigaction action { };
        sigaction(signal, nullptr, &action);
        dispositions += action.sa_handler == SIG_DFL ? 'D' : action.sa_handler == SIG_IGN ? 'I' : 'H';
    }
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    int blocked_count = 0;
    for (int signal = 1; signal < NSIG; ++signal)
        blocked_count += sigismember(&blocked, signal) == 1;
    winsize size {};
    ioctl(0, TIOCGWINSZ, &size);
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    std::printf("pid=%d sid=%d pgrp=%d terminal_sid=%d foreground=%d streams=%d%d%d controlling=%d\r\n",
        getpid(), getsid(0), getpgrp(), tcgetsid(0), tcgetpgrp(0), isatty(0), isatty(1), isatty(2),
        terminal >= 0);
    std::printf("dispositions=%s blocked=%d size=%dx%d\r\n", dispositions.c_str(), blocked_count, size.ws_col,
        size.ws_row);
}

void descriptors()
{
    DIR* folder = opendir("/proc/self/fd");
    std::string list;
    while (const dirent* entry = folder ? readdir(folder) : nullptr) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(folder))
            continue;
        list += std::string(list.empty() ? "" : ",") + entry->d_name;
    }
    if (folder)
        closedir(folder);
    std::printf("fds=%s\r\n", list.c_str());
}

[[noreturn]] void hold_hangup()
{
    signal(SIGHUP, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        while (true)
            pause();
    }
    std::printf("leader=%d job=%d\r\n", getpid(), job);
    std::fflush(stdout);
    while (true)
        pause();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "report")
        report();
    else if (mode == "fds")
        descriptors();
    else if (mode == "hold-hup")
        hold_hangup();
    else
        return 2;
    return 0;
}
