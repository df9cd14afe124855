// A hold on a count of users shared with the one who watches it: a hub keeps working while any is held.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace platform {

/// Taking one counts up; dropping it counts down, never below zero. Single-threaded, like the hubs.
class Lease {
public:
    explicit Lease(std::shared_ptr<size_t> counter)
        : m_counter(std::move(counter))
    {
        ++*m_counter;
    }
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept
    {
        if (this != &other) {
            release();
            m_counter = std::move(other.m_counter);
        }
        return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

private:
    void release()
    {
        if (m_counter && *m_counter > 0)
            --*m_counter;
        m_counter.reset();
    }
    std::shared_ptr<size_t> m_counter;
};

} // namespace platform
