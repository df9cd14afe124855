// The places the palette and the attention center both lead to.
#pragma once

#include <string>

namespace desktop_discovery::destination {

struct NativeChat {
    std::string conversation_id;
    bool operator==(const NativeChat&) const = default;
};
struct CodexTask {
    /// "LOCAL" or "REMOTE:{profile id}".
    std::string server_label;
    std::string thread_id;
    bool operator==(const CodexTask&) const = default;
};
struct VelkSession {
    std::string session_id;
    bool operator==(const VelkSession&) const = default;
};

} // namespace desktop_discovery::destination
