/*
 * Checks the badge text made from a commit, a branch and the release flag, and that the running
 * build carries its version data.
 */
#include "shell/build_info.hpp"

#include <gtest/gtest.h>

namespace build_info {
namespace {

TEST(BuildInfo, BadgeShortensOnlyLongHexadecimalCommits)
{
    struct Case {
        std::string_view commit;
        bool release;
        std::string_view badge;
    };
    // Shortening to seven characters needs a longer commit made up of hexadecimal digits alone.
    // "abcdef1" has exactly seven and stays whole, the final "z" keeps "2fa1536957cz" whole, and
    // upper-case digits count and keep their case.
    const Case cases[] = {
        { "2fa1536957c0", true, "PREVIEW \u00b7 2fa1536@main" },
        { "2FA1536957C0", true, "PREVIEW \u00b7 2FA1536@main" },
        { "local", true, "PREVIEW \u00b7 local@main" },
        { "abcdef", true, "PREVIEW \u00b7 abcdef@main" },
        { "abcdef1", true, "PREVIEW \u00b7 abcdef1@main" },
        { "2fa1536957cz", true, "PREVIEW \u00b7 2fa1536957cz@main" },
        { "2fa1536957c0", false, "PREVIEW \u00b7 DEBUG \u00b7 2fa1536@main" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commit);
        DesktopBuildInfo info { .product_version = "0.1.0",
            .library_version = "0.1.0",
            .commit = c.commit,
            .branch = "main",
            .is_release = c.release };
        EXPECT_EQ(info.dev_label(), c.badge);
    }
}

TEST(BuildInfo, ThisBuildCarriesItsVersionAndACommit)
{
    const DesktopBuildInfo& info = DesktopBuildInfo::current();
    EXPECT_EQ(info.product_version, "0.1.0");
    EXPECT_EQ(info.version_label(), "v0.1.0");
    // Commit and branch differ from build to build, so they only have to be non-empty.
    EXPECT_FALSE(info.commit.empty());
    EXPECT_FALSE(info.branch.empty());
}

} // namespace
} // namespace build_info
