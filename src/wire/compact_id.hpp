// The short display form of a Codex id, shared by the Codex views and the command palette.
#pragma once

#include <string>
#include <string_view>

namespace app {

/// The id itself when it has at most 12 characters (code points, not bytes), else its first 12
/// characters and "…".
std::string compact_codex_id(std::string_view id);

} // namespace app
