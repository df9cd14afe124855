/*
 * Checks that a release id is eight digits, six digits and seven lower-case hex digits, joined by
 * hyphens.
 */
#include "shell/release_manifest.hpp"

#include <gtest/gtest.h>

namespace release_manifest {
namespace {

TEST(ReleaseId, ExactShapeWithLowerCaseHex)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    // Each bad text breaks one rule, such as six or eight hex digits instead of seven, or an
    // underscore for a hyphen.
    const Case cases[] = {
        { "20250101-120000-0123abc", true },
        { "20250101-120000-0123ABC", false },
        { "20250101-120000-0123ab", false },
        { "20250101-120000-0123abcd", false },
        { "2025010a-120000-0123abc", false },
        { "20250101_120000-0123abc", false },
        { "20250101-120000-0123abg", false },
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_release_id(c.text), c.valid);
    }
}

} // namespace
} // namespace release_manifest
