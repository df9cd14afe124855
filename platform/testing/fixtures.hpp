// The shared fixtures live beside the repository; the build names that folder, and the source tree, in one
// generated source of its own, so that no other test compile depends on where the clone lies (ccache shares
// them between clones).
// A machine without them, or without a real peer a test talks to (codex, an npm package), skips those
// tests; CI must have them all, so there a missing one fails instead of passing silently.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace platform::testing {

std::filesystem::path shared_dir();
std::filesystem::path source_dir();

inline bool running_in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

} // namespace platform::testing

/// Declares `variable` as the fixture folder `relative` under the shared folder; in a test body or
/// `SetUp`, skips when it is absent, or fails under CI=true.
#define ORVILAN_SHARED_FIXTURES(variable, relative)                                                          \
    const std::filesystem::path variable = ::platform::testing::shared_dir() / (relative);                   \
    if (std::error_code orvilan_fixture_error;                                                               \
        !std::filesystem::is_directory(variable, orvilan_fixture_error)) {                                   \
        if (::platform::testing::running_in_ci())                                                            \
            GTEST_FAIL() << "the fixture folder " << variable << " is missing, and CI needs it";             \
        GTEST_SKIP() << "no fixture folder at " << variable;                                                 \
    }

/// In a test body or `SetUp`: skips with `message`, or fails under CI=true.
#define ORVILAN_MISSING_PEER(message)                                                                        \
    do {                                                                                                     \
        if (::platform::testing::running_in_ci())                                                            \
            GTEST_FAIL() << message << "; CI needs it";                                                      \
        GTEST_SKIP() << message;                                                                             \
    } while (false)
