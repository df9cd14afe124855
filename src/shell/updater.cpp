/*
 * Answers the update command with a fixed error and changes nothing.
 */
#include "shell/updater.hpp"

namespace updater {

Result<void> install_velk_runtime_command()
{
    return Error("Updates are not in this build.");
}

} // namespace updater
