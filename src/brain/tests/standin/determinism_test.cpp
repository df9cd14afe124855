/*
 * Compares this process's geometry digest with that of two separate runs of the digest program, so
 * that output varying between processes shows up.
 */
#include "brain/tests/standin/geometry_digest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

namespace standin::testing {
namespace {

std::string digest_from_another_process()
{
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(GEOMETRY_DIGEST_PROGRAM, "r"), pclose);
    if (!pipe)
        return "could not start " GEOMETRY_DIGEST_PROGRAM;
    std::string output;
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), int(buffer.size()), pipe.get()))
        output += buffer.data();
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

TEST(GeneratedGeometry, IsTheSameInEveryProcess)
{
    std::string here = geometry_digest();
    // geometry_digest can return an error message in place of a digest, and the same error in both
    // processes would compare equal, so the 64 hex characters are checked first.
    ASSERT_EQ(here.size(), 64u) << here;
    EXPECT_EQ(digest_from_another_process(), here);
    EXPECT_EQ(digest_from_another_process(), here);
}

} // namespace
} // namespace standin::testing
