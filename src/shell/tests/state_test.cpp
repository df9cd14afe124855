/*
 * Checks the status word for each application state.
 */
#include "shell/state.hpp"

#include <gtest/gtest.h>

namespace state {
namespace {

TEST(AppState, StatusWords)
{
    EXPECT_EQ(label(AppState::Booting), "BOOTING");
    EXPECT_EQ(label(AppState::Ready), "READY");
    EXPECT_EQ(label(AppState::Active), "ACTIVE");
    // The number adds a suffix only to the active state: 0 gives VISUAL and 4 gives ALL, while
    // Paused ignores its 2.
    EXPECT_EQ(label(AppState::Active, 0), "ACTIVE: VISUAL");
    EXPECT_EQ(label(AppState::Active, 4), "ACTIVE: ALL");
    EXPECT_EQ(label(AppState::Paused, 2), "PAUSED");
    EXPECT_EQ(label(AppState::Idle), "IDLE");
    EXPECT_EQ(label(AppState::Error), "ERROR");
}

} // namespace
} // namespace state
