// The updater commands; updates are not part of this edition.
#pragma once

#include "platform/result.hpp"

namespace updater {

/// Always fails with "Updates are not in this build.".
Result<void> install_velk_runtime_command();

} // namespace updater
