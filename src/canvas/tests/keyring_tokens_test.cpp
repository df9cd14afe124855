#include "canvas/access.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace canvas::access {
namespace {

// This executable holds only this test, so libsecret has not connected yet when it runs.
TEST(KeyringTokens, WithoutASecretServiceTheTokenIsHeldUntilQuit)
{
    // No session bus at all: gio would start one with dbus-launch, which is not to be found either.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", "/nonexistent/orvilan-no-runtime", 1);
    setenv("DISPLAY", ":97", 1);
    setenv("PATH", "/nonexistent/orvilan-no-path", 1);
    KeyringTokens tokens("ORVILAN test canvas", "bearer-token");
    for (int tries = 0; tries < 500 && tokens.keeping() == Kept::Waiting; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(tokens.keeping(), Kept::InMemory);
    EXPECT_EQ(tokens.read().value(), std::nullopt);
    const std::string token(48, 'e');
    ASSERT_TRUE(tokens.write(token));
    EXPECT_EQ(tokens.read().value(), token);
}

} // namespace
} // namespace canvas::access
