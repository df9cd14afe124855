// Ownership of one POSIX file descriptor.
#pragma once

#include <unistd.h>
#include <utility>

namespace platform {

/// Owns a file descriptor and closes it when dropped; -1 means none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    explicit operator bool() const { return is_open(); }

    /// Gives up ownership without closing.
    int release() { return std::exchange(m_fd, -1); }
    /// Closes the descriptor held now and takes `fd`.
    void reset(int fd = -1)
    {
        int old = std::exchange(m_fd, fd);
        if (old >= 0)
            ::close(old);
    }

private:
    int m_fd { -1 };
};

} // namespace platform
