// What the memory views read of the session index the plan feature keeps: every agent's projects and
// sessions of the last 30 days, and a peek at one session's plan. The plan feature offers it through the
// registry (`SessionsOffer`); without it the memory views know no session. UI thread only.
#pragma once

#include "agents/plan_view/peek.hpp"
#include "agents/plan_view/sessions.hpp"
#include "platform/lease.hpp"

#include <functional>
#include <memory>

namespace memory_view::sessions {

class Sessions {
public:
    virtual ~Sessions() = default;
    /// The newest index; an empty one before the first.
    virtual std::shared_ptr<const plan_view::sessions::SessionIndex> index() const = 0;
    /// Keeps the index current while held.
    virtual platform::Lease lease() = 0;
    /// Takes what the index's workers have ready; never waits.
    virtual void pump() = 0;
    /// Shows `target`'s plan in the plan views.
    virtual void peek(plan_view::peek::PeekTarget target) = 0;
};

struct SessionsOffer {
    /// The UI thread's sessions.
    std::function<std::shared_ptr<Sessions>()> shared;
};

} // namespace memory_view::sessions
