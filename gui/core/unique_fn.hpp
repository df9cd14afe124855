// The element layer's callbacks use the platform's move-only callable.
#pragma once

#include "platform/unique_fn.hpp"

namespace gui {
using platform::UniqueFn;
}
