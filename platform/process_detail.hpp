// Pieces shared by process.cpp and process_run.cpp; not for use outside them.
#pragma once

#include <chrono>
#include <csignal>

namespace platform::process::detail {

using Clock = std::chrono::steady_clock;

/// Without an exit descriptor, waiting loops look at the child this often.
inline constexpr std::chrono::milliseconds EXIT_POLL_INTERVAL { 5 };

/// Blocks SIGPIPE on this thread while it writes to pipes; a SIGPIPE raised meanwhile is taken back
/// before the mask is restored, so a reader that has gone shows as EPIPE and nothing else.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_old_mask {};
    bool m_was_pending { false };
};

void set_nonblocking(int fd);

} // namespace platform::process::detail
