// The main window's own tours: the first-run welcome, and the workbench tour that a fresh profile walks
// after it. The canvas tour of its Canvas mode is the canvas window's.
#pragma once

#include "window_host/onboarding/tour.hpp"

namespace onboarding::tour {

extern const Tour WELCOME;
/// Chained after `WELCOME` on a fresh profile.
extern const Tour WORKBENCH;

} // namespace onboarding::tour
