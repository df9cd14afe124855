// A registration that ends when its handle is dropped.
#pragma once

#include "gui/core/unique_fn.hpp"

namespace gui {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(UniqueFn<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::move(other.m_cancel);
        }
        return *this;
    }
    ~Subscription() { cancel(); }
    /// Keeps the registration for the life of its target.
    void detach() && { m_cancel.reset(); }

private:
    void cancel()
    {
        if (m_cancel) {
            auto cancel = std::move(m_cancel);
            cancel();
        }
    }
    UniqueFn<void()> m_cancel;
};

} // namespace gui
