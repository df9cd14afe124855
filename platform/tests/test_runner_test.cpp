// Cases run apart (platform/testing/test_runner.hpp): each in a process of its own with a HOME of its
// own, and every case that fails, crashes or skips itself named in the end.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace platform::process {
namespace {

namespace fs = std::filesystem;

// Left by a case for the next one to find, if they shared a process or a HOME.
int cases_in_this_process = 0;

void leaves_its_mark()
{
    EXPECT_EQ(++cases_in_this_process, 1);
    fs::path home = std::getenv("HOME");
    EXPECT_FALSE(fs::exists(home / "mark")) << home;
    std::ofstream(home / "mark") << "written";
    std::printf("case home: %s\n", home.c_str());
}

TEST(CasesApartChild, DISABLED_First)
{
    leaves_its_mark();
}

TEST(CasesApartChild, DISABLED_Fails)
{
    ADD_FAILURE() << "as it should";
}

TEST(CasesApartChild, DISABLED_Crashes)
{
    rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::abort();
}

TEST(CasesApartChild, DISABLED_Skips)
{
    GTEST_SKIP() << "as it may";
}

TEST(CasesApartChild, DISABLED_Second)
{
    leaves_its_mark();
}

TEST(CasesApart, EachRunsAloneAndEveryFailureIsNamed)
{
    auto result = run(Command { .program = "/proc/self/exe",
        .arguments = { "--gtest_also_run_disabled_tests",
            "--gtest_filter=CasesApartChild.DISABLED_First:CasesApartChild.DISABLED_Fails:"
            "CasesApartChild.DISABLED_Crashes:CasesApartChild.DISABLED_Skips:CasesApartChild.DISABLED_"
            "Second" },
        .environment = { { "ORVILAN_TEST_CASES_APART", "1" } } });
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const std::string& out = result->standard_output;
    EXPECT_EQ(result->status.exit_code, 1) << out;
    EXPECT_NE(out.find("5 cases, each in a process of its own: 2 failed, 1 skipped.\n"
                       "[  SKIPPED ] CasesApartChild.DISABLED_Skips\n"
                       "[  FAILED  ] CasesApartChild.DISABLED_Fails: it failed\n"
                       "[  FAILED  ] CasesApartChild.DISABLED_Crashes: it was ended by signal 6"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("as it should"), std::string::npos) << "each case's own output is kept";

    std::vector<std::string> homes;
    for (size_t at = out.find("case home: "); at != std::string::npos; at = out.find("case home: ", at + 1))
        homes.push_back(out.substr(at + 11, out.find('\n', at) - at - 11));
    ASSERT_EQ(homes.size(), 2u) << out;
    EXPECT_NE(homes[0], homes[1]);
    for (const std::string& home : homes)
        EXPECT_FALSE(fs::exists(home)) << home << " is removed with the case";
}

} // namespace
} // namespace platform::process
