// The element layer's texts are the platform's shared strings.
#pragma once

#include "platform/shared_string.hpp"

namespace gui {
using platform::SharedString;
}
