// A program that fails in the way its argument names, with the crash log installed, so that tests
// can watch real fatal failures from outside.
#include "platform/thread.hpp"
#include "shell/crash_log.hpp"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace {

[[noreturn]] void throw_uncaught(std::string_view how)
{
    if (how == "exception")
        throw std::runtime_error("the fixture is broken");
    if (how == "text")
        throw "a static text";
    if (how == "empty")
        throw std::runtime_error("");
    throw 42;
}

// Deep enough to run off the end of the stack; the volatile buffer keeps every frame.
int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) // never: the stack ends first
        return 0;
    return recurse(depth + 1) + frame[0];
}

} // namespace

int main(int argc, char** argv)
{
    platform::register_current_thread("main");
    crash_log::install();
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "worker") {
        // The worker fails, the process goes on and ends normally.
        auto worker = platform::NamedThread::spawn("orvilan-git", [] { throw std::runtime_error("boom"); });
        if (!worker)
            return 2;
        worker->join();
        std::puts("still running");
        return 0;
    }
    if (mode.starts_with("worker-throw-")) {
        std::string_view how = mode.substr(13);
        auto worker = platform::NamedThread::spawn("orvilan-git", [how] { throw_uncaught(how); });
        if (!worker)
            return 2;
        worker->join();
        std::puts("still running");
        return 0;
    }
    if (mode == "worker-overflow") {
        auto worker = platform::NamedThread::spawn("orvilan-git", [] { recurse(0); });
        if (!worker)
            return 2;
        worker->join();
        return 0;
    }
    if (mode == "segv")
        std::raise(SIGSEGV);
    if (mode == "overflow")
        return recurse(0);
    if (mode == "abort")
        std::abort();
    if (mode.starts_with("throw-"))
        throw_uncaught(mode.substr(6));
    return 3;
}
