// Finding the one `codex` program this client drives (codex-cli 0.149.1) and checking its version.
#pragma once

#include "codex/settings.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace codex::launcher {

inline constexpr std::string_view REQUIRED_VERSION = "codex-cli 0.149.1";
inline constexpr std::string_view INSTALL_HINT = "npm install -g @openai/codex@0.149.1";
inline constexpr std::chrono::seconds PROBE_LIMIT { 2 };

struct CodexExecutable {
    /// Canonical (links resolved) when that worked.
    std::filesystem::path path;
    std::string version;
};

struct LocateError {
    struct NotFound {
        size_t checked;
    };
    struct Unsupported {
        std::filesystem::path path;
        std::string version;
    };
    struct ProbeFailed {
        std::filesystem::path path;
        std::string error;
    };
    std::variant<NotFound, Unsupported, ProbeFailed> value;

    /// The sentence shown to the user.
    std::string text() const;
};

/// The places looked at, in order, duplicates kept: the explicit path, each PATH directory, then the
/// bin folders and the npm package's native binary under /usr/local, ~/.npm-global and ~/.local.
/// Reads PATH and HOME only.
std::vector<std::filesystem::path> executable_candidates(const settings::CodexClientSettings& settings);
/// Runs `path --version` for at most `limit`; the trimmed output or why there is none.
Result<std::string> probe_version(
    const std::filesystem::path& path, std::chrono::milliseconds limit = PROBE_LIMIT);

struct Located {
    std::variant<CodexExecutable, LocateError> value;
    explicit operator bool() const { return value.index() == 0; }
    const CodexExecutable& operator*() const { return std::get<0>(value); }
    const CodexExecutable* operator->() const { return &std::get<0>(value); }
    const LocateError& error() const { return std::get<1>(value); }
};
/// The first candidate that reports exactly the required version; else the first unsupported one, the
/// first that could not be probed, or how many were looked at.
Located locate(const settings::CodexClientSettings& settings);

} // namespace codex::launcher
