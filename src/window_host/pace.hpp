// The one tick rule of every detached window: its tick runs once a frame while something on it moves and
// every 100 ms while nothing does, so that a window at rest wakes ten times a second to look at its
// sources and draws nothing; input that starts an animation brings the frame pace back at once. The tick
// itself asks for a frame (notifies) only when what the window draws changed. UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/executor.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace window_host {

/// Whether a window's tick must come again within a frame.
enum class Pace : uint8_t { Frame, Idle };

inline constexpr std::chrono::nanoseconds FRAME { 16'667'000 };
/// How often a window where nothing moves still looks at its hubs.
inline constexpr std::chrono::milliseconds IDLE_PERIOD { 100 };

/// The paced ticks of one view `V`; the view keeps it as a member and starts it once it lives.
template <class V> class Ticks {
public:
    using Tick = std::function<Pace(V&, gui::Context<V>&)>;

    explicit Ticks(Tick tick, std::chrono::nanoseconds idle_period = IDLE_PERIOD)
        : m_state(std::make_shared<State>())
    {
        m_state->tick = std::move(tick);
        m_state->idle_period = idle_period;
    }

    /// Ticks at frame pace from the end of this update on, in place of any loop started before.
    void start(gui::Context<V>& cx)
    {
        std::shared_ptr<State> state = m_state;
        const uint64_t loop = ++state->loop;
        state->idle = false;
        // The first tick waits for the update that starts the loop to end: a view is never updated twice
        // at once.
        cx.spawn([state, loop](gui::WeakEntity<V> weak, gui::AsyncApp async) -> gui::Task<> {
              std::chrono::nanoseconds delay { 0 };
              for (;;) {
                  // Named first: a temporary inside a co_await expression is destroyed twice by GCC 12.
                  auto wait = async.timer(delay);
                  co_await wait;
                  if (state->loop != loop)
                      co_return; // a newer loop took over while this one waited
                  std::optional<Pace> pace;
                  auto alive = weak.update(async, [&](V& self, gui::Context<V>& vcx) {
                      if (state->loop == loop)
                          pace = state->tick(self, vcx);
                  });
                  if (!alive || !pace)
                      co_return; // the view is gone, or another loop ticks it now
                  state->rested = state->idle = *pace == Pace::Idle;
                  delay = *pace == Pace::Frame ? FRAME : state->idle_period;
              }
          }).detach();
    }
    /// Back to frame pace at once when the ticks idle (after input that starts an animation). A view
    /// whose frames also come from input may wake its ticks from `render`, as long as a tick that finds
    /// nothing new asks for no frame: the tick after any frame then comes within a frame.
    void wake(gui::Context<V>& cx)
    {
        if (m_state->idle)
            start(cx);
    }
    bool idle() const { return m_state->idle; }
    /// During a tick: the one before it said nothing moved. Whatever starts moving now started after
    /// that tick, so its first step is a frame at most, not the whole idle wait.
    bool rested() const { return m_state->rested; }
    /// `elapsed` since the last tick, as an animation should step it.
    std::chrono::nanoseconds step(std::chrono::nanoseconds elapsed) const
    {
        return rested() ? std::min(elapsed, FRAME) : elapsed;
    }

private:
    struct State {
        Tick tick;
        std::chrono::nanoseconds idle_period { IDLE_PERIOD };
        uint64_t loop = 0;
        bool idle = false;
        bool rested = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace window_host
