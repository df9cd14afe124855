#include "platform/thread.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace detail {
struct ThreadGroupState {
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
};
} // namespace detail

namespace {

constexpr size_t OS_NAME_LIMIT = 15;
constexpr std::string_view NAME_PREFIX = "orvilan-";

struct Registry {
    std::mutex mutex;
    std::map<std::thread::id, std::string> names;
};

// Never destroyed: a detached thread may still end, and leave the registry, while the process exits
// and runs its static destructors.
Registry& registry()
{
    static Registry& instance = *new Registry;
    return instance;
}

void print_failure(std::string_view thread_name, std::string_view failure)
{
    std::fprintf(stderr, "orvilan: thread %.*s failed: %.*s\n", static_cast<int>(thread_name.size()),
        thread_name.data(), static_cast<int>(failure.size()), failure.data());
}

std::atomic<ThreadFailureHook> s_failure_hook { print_failure };

// Plain bytes with no constructor: a signal handler may read them without allocating.
constexpr size_t SIGNAL_SAFE_NAME_BYTES = 64;
thread_local char t_signal_safe_name[SIGNAL_SAFE_NAME_BYTES] = {};

void set_signal_safe_name(std::string_view name)
{
    size_t length = std::min(name.size(), SIGNAL_SAFE_NAME_BYTES - 1);
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xc0) == 0x80)
        --length;
    name.copy(t_signal_safe_name, length);
    t_signal_safe_name[length] = '\0';
}

void unregister_current_thread()
{
    set_signal_safe_name({});
    std::lock_guard lock(registry().mutex);
    registry().names.erase(std::this_thread::get_id());
}

// A stack of this thread's own for signal handlers, so a fatal-signal handler that asks for it still
// runs, and reports, after the thread has overflowed its ordinary stack.
class AlternateSignalStack {
public:
    AlternateSignalStack()
        : m_memory(std::make_unique<char[]>(BYTES))
    {
        stack_t stack {};
        stack.ss_sp = m_memory.get();
        stack.ss_size = BYTES;
        m_installed = ::sigaltstack(&stack, nullptr) == 0;
    }
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;
    ~AlternateSignalStack()
    {
        if (!m_installed)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }

private:
    static constexpr size_t BYTES = 64 * 1024;
    std::unique_ptr<char[]> m_memory;
    bool m_installed = false;
};

// The group of the running thread: the threads it starts belong to it too.
thread_local std::shared_ptr<detail::ThreadGroupState> t_group;

// One thread's place in its group, taken by whoever starts the thread, before it runs.
class Membership {
public:
    explicit Membership(std::shared_ptr<detail::ThreadGroupState> group)
        : m_group(std::move(group))
    {
        if (m_group) {
            std::lock_guard lock(m_group->mutex);
            ++m_group->running;
        }
    }
    Membership(Membership&& other) noexcept = default;
    Membership& operator=(Membership&&) = delete;
    ~Membership() { leave(); }
    const std::shared_ptr<detail::ThreadGroupState>& group() const { return m_group; }
    void leave()
    {
        if (!m_group)
            return;
        {
            std::lock_guard lock(m_group->mutex);
            --m_group->running;
        }
        m_group->ended.notify_all();
        m_group.reset();
    }

private:
    std::shared_ptr<detail::ThreadGroupState> m_group;
};

void run_body(const std::string& name, UniqueFn<Result<void>()>& body)
{
    const AlternateSignalStack signal_stack;
    register_current_thread(name);
    pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
    // A failure with an empty text is still a failure: it is reported with the no-message sentence.
    std::optional<std::string> failure;
    try {
        auto result = body();
        if (result.is_error())
            failure = result.error().text();
    } catch (const std::exception& exception) {
        failure = exception.what();
    } catch (const std::string& text) {
        failure = text;
    } catch (const char* text) {
        failure = text ? text : "";
    } catch (...) {
        failure = "";
    }
    if (failure)
        s_failure_hook.load()(name, failure->empty() ? THROWN_WITHOUT_MESSAGE : std::string_view(*failure));
    // What the body held goes now, while this thread still counts in its group.
    body = nullptr;
    unregister_current_thread();
}

} // namespace

Result<NamedThread> NamedThread::spawn_checked(std::string name, UniqueFn<Result<void>()> body)
{
    return spawn_checked(std::move(name), std::move(body), t_group);
}

Result<NamedThread> NamedThread::spawn_checked(
    std::string name, UniqueFn<Result<void>()> body, std::shared_ptr<detail::ThreadGroupState> group)
{
    NamedThread thread;
    thread.m_name = std::move(name);
    try {
        // Listed before `spawn` returns, not only once the thread has run: whoever started a worker may ask
        // for it at once. The lock keeps the thread's own registration, and its removal at the end, after
        // this one.
        std::lock_guard lock(registry().mutex);
        thread.m_thread = std::thread(
            [name = thread.m_name, body = std::move(body), member = Membership(std::move(group))]() mutable {
                t_group = member.group();
                run_body(name, body);
                t_group.reset();
                member.leave();
            });
        registry().names[thread.m_thread.get_id()] = thread.m_name;
    } catch (const std::system_error& error) {
        return Error("cannot start thread " + thread.m_name + ": " + error.what());
    }
    return thread;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept
{
    if (this != &other) {
        join();
        m_name = std::move(other.m_name);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

NamedThread::~NamedThread()
{
    join();
}

void NamedThread::join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void NamedThread::detach()
{
    if (m_thread.joinable())
        m_thread.detach();
}

ThreadGroup::ThreadGroup()
    : m_state(std::make_shared<detail::ThreadGroupState>())
{
}

bool ThreadGroup::wait_until_ended(std::chrono::milliseconds timeout) const
{
    if (!m_state)
        return true; // moved from
    std::unique_lock lock(m_state->mutex);
    return m_state->ended.wait_for(lock, timeout, [&] { return m_state->running == 0; });
}

std::string current_thread_name()
{
    std::lock_guard lock(registry().mutex);
    auto found = registry().names.find(std::this_thread::get_id());
    return found == registry().names.end() ? "unnamed" : found->second;
}

void register_current_thread(std::string name)
{
    set_signal_safe_name(name);
    std::lock_guard lock(registry().mutex);
    registry().names[std::this_thread::get_id()] = std::move(name);
}

std::vector<std::string> running_thread_names()
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(registry().mutex);
        for (const auto& [id, name] : registry().names)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void lower_current_thread_priority()
{
    // Weight 110 against 1024 at the normal level: enough for a frame to win a shared core, while a
    // thread that the UI thread leaves time for still runs at once.
    constexpr int LOWER_BY = 10;
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), std::min(now + LOWER_BY, 19));
}

std::string os_thread_name(std::string_view full_name)
{
    if (full_name.starts_with(NAME_PREFIX) && full_name.size() > NAME_PREFIX.size())
        full_name.remove_prefix(NAME_PREFIX.size());
    if (full_name.size() <= OS_NAME_LIMIT)
        return std::string(full_name);
    size_t cut = OS_NAME_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xc0) == 0x80)
        --cut;
    return std::string(full_name.substr(0, cut));
}

ThreadFailureHook set_thread_failure_hook(ThreadFailureHook hook)
{
    return s_failure_hook.exchange(hook ? hook : print_failure);
}

const char* current_thread_name_signal_safe()
{
    return t_signal_safe_name;
}

void ThreadChecker::assert_here() const
{
    assert(is_here() && "called from a thread that does not own this object");
}

} // namespace platform
