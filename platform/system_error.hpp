// The system's own description of an errno value, for error sentences.
#pragma once

#include <string>

namespace platform {

/// English whatever the locale ("No such file or directory"), so sentences stay in one language;
/// "error N" for a value the system does not know.
std::string system_error_text(int error);

} // namespace platform
