// The signals that ask an application to end, SIGTERM (a logout, `kill`), SIGINT (Ctrl+C in its
// terminal) and SIGHUP (that terminal gone), turned into one call on a thread of ours, where the
// application may quit as it quits from its own keys. A second signal while that quit runs ends the
// process at once, by that signal's default action.
//
//   ORVILAN_TRY(quit_signals::watch([queue](int) { queue.post(quit); }));
#pragma once

#include "platform/result.hpp"
#include "platform/unique_fn.hpp"

namespace platform::quit_signals {

/// Installs the handlers. `on_first` runs once, on the thread "orvilan-quit-signal", with the first
/// signal's number. Watching twice in one process is an error.
Result<void> watch(UniqueFn<void(int signal)> on_first);

} // namespace platform::quit_signals
