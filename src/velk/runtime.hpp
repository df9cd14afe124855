// The panel's two queues and the runtime bootstrap. The bootstrap worker ("orvilan-velk-bootstrap")
// would locate and start the Velk runtime; this build has none, so it reports that at once. The UI
// thread drains both queues every 40 ms without blocking (`poll`).
#pragma once

#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "velk/credentials.hpp"
#include "velk/product.hpp"

#include <string>

namespace velk::runtime {

/// Whether this build carries the runtime at all. Without it the panel still says so, but nothing
/// else treats the runtime's absence as a fault the user could mend.
inline constexpr bool IN_THIS_BUILD = false;

/// A bootstrap's outcome: this build only ever reports a failure text.
struct BootstrapFailed {
    std::string reason;
};

struct Queues {
    /// At most one result: a second bootstrap never starts while one is in flight.
    platform::Channel<BootstrapFailed> bootstrap = platform::bounded_channel<BootstrapFailed>(1);
    platform::Channel<credentials::VelkCredentialUiEvent> credentials
        = platform::bounded_channel<credentials::VelkCredentialUiEvent>(credentials::EVENT_QUEUE_CAPACITY);
    /// A bootstrap worker was started and has not reported yet.
    bool bootstrap_in_flight = false;
};

/// Starts the bootstrap unless one is in flight; `runtime_state` reads Failed meanwhile. A worker that
/// cannot start clears the flag and fails the runtime at once.
void start(product::VelkProductState& state, Queues& queues);

/// Applies every waiting bootstrap result and credential event; true when any arrived.
bool poll(product::VelkProductState& state, Queues& queues);

/// One credential event applied to the state.
void apply(product::VelkProductState& state, credentials::VelkCredentialUiEvent event);

} // namespace velk::runtime
