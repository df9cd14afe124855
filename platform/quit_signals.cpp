#include "platform/quit_signals.hpp"

#include "platform/system_error.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform::quit_signals {

namespace {

constexpr std::array SIGNALS { SIGTERM, SIGINT, SIGHUP };

// Read only by the handlers, which may do nothing but async-signal-safe things.
std::atomic<int> g_write_end { -1 };
std::atomic<bool> g_signalled { false };
std::atomic<bool> g_watching { false };

extern "C" void on_signal(int signal)
{
    if (g_signalled.exchange(true)) {
        // The quit the first one began is taking too long for whoever sends this one.
        struct sigaction plain { };
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        ::sigaction(signal, &plain, nullptr);
        ::raise(signal); // delivered as this handler returns
        return;
    }
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(g_write_end.load(), &number, 1);
    errno = saved;
}

} // namespace

Result<void> watch(UniqueFn<void(int signal)> on_first)
{
    if (g_watching.exchange(true))
        return Error("the quit signals are watched already");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error("could not watch the quit signals", Error(system_error_text(errno)));
    UniqueFd read_end(ends[0]);
    g_write_end.store(ends[1]); // kept for the life of the process, as the handlers are
    auto thread = NamedThread::spawn(
        "orvilan-quit-signal", [read_end = std::move(read_end), on_first = std::move(on_first)]() mutable {
            unsigned char number = 0;
            ssize_t got = 0;
            do {
                got = ::read(read_end.get(), &number, 1);
            } while (got < 0 && errno == EINTR);
            if (got == 1)
                on_first(int(number));
        });
    if (!thread)
        return std::move(thread).error().context("could not watch the quit signals");
    thread->detach();
    struct sigaction action { };
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : SIGNALS)
        sigaddset(&action.sa_mask, signal);
    for (int signal : SIGNALS)
        if (::sigaction(signal, &action, nullptr) != 0)
            return Error("could not watch the quit signals", Error(system_error_text(errno)));
    return {};
}

} // namespace platform::quit_signals
