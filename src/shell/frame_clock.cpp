/*
 * Sleeps on a background executor, then stores the wake-up instant back in the awaiting coroutine.
 */
#include "shell/frame_clock.hpp"

#include <thread>

namespace frame_clock {

gui::Task<> FrameClock::next()
{
    m_last = co_await m_app.background_executor().spawn([] {
        std::this_thread::sleep_for(FRAME);
        return std::chrono::steady_clock::now();
    });
}

} // namespace frame_clock
