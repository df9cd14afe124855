// A value that arrives later through a callback (a dialog's answer, a prompt's choice), awaited as a task.
#pragma once

#include "gui/core/app_detail.hpp"
#include "gui/core/executor.hpp"

#include <coroutine>
#include <memory>
#include <optional>

namespace gui::detail {

template <class T> struct Pending {
    std::optional<T> value;
    std::coroutine_handle<> waiting;
};

template <class T> struct PendingAwaiter {
    std::shared_ptr<Pending<T>> pending;
    bool await_ready() const noexcept { return pending->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiting = handle; }
    T await_resume() { return std::move(*pending->value); }
    // A task dropped while waiting destroys this awaiter: the answer then has no one to resume.
    ~PendingAwaiter() { pending->waiting = {}; }
};

/// The task that finishes when `complete_pending` gives the value.
template <class T> Task<T> await_pending(std::shared_ptr<Pending<T>> pending)
{
    // A named awaiter: GCC 12 destroys an aggregate-initialised temporary awaiter twice, releasing
    // `pending` after it was freed.
    PendingAwaiter<T> awaiter { std::move(pending) };
    T value = co_await awaiter;
    co_return value;
}

/// Stores the value and resumes the waiting task inside an update; a second value is ignored.
template <class T> void complete_pending(Pending<T>& pending, T value, App& app)
{
    if (pending.value)
        return;
    pending.value.emplace(std::move(value));
    if (auto handle = std::exchange(pending.waiting, {})) {
        app.begin_update();
        handle.resume();
        app.end_update();
    }
}

} // namespace gui::detail
