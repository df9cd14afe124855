/*
 * Compares the avatar digest of this process with a second one made here and with one printed by a
 * separate program, so that state or addresses particular to a process would show.
 */
#include "companion/tests/avatar/digest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace avatar::testing {
namespace {

std::string avatar_digest_elsewhere()
{
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(AVATAR_DIGEST_PROGRAM, "r"), pclose);
    if (!pipe)
        return "could not start " AVATAR_DIGEST_PROGRAM;
    std::string output;
    std::array<char, 128> buffer;
    while (fgets(buffer.data(), int(buffer.size()), pipe.get()))
        output += buffer.data();
    // The program ends its output with a newline that avatar_digest() does not return.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

TEST(AvatarDeterminism, BodyFramesAndRopeAreTheSameInEveryRunAndProcess)
{
    std::string here = avatar_digest();
    ASSERT_EQ(here.size(), 16u) << here;
    EXPECT_EQ(avatar_digest(), here);
    EXPECT_EQ(avatar_digest_elsewhere(), here);
}

} // namespace
} // namespace avatar::testing
