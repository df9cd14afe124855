/*
 * Checks how benchmark command lines become BenchmarkOptions, and how the ready and report files
 * reach the disk. The fixture takes three environment variables out of the way before a test and
 * puts them back afterwards, so parse sees just the values the test sets itself. Refused lines are
 * compared by their full error text, accepted ones by their fields. The file tests write below a
 * temporary folder and read the bytes back.
 */
#include "measurement/benchmark/options.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace benchmark {
namespace {

namespace fs = std::filesystem;

// The three default variables, unset for the test unless it sets them.
class OptionsTest : public ::testing::Test {
protected:
    // SetUp and TearDown both loop over this list; a default variable missing from it would let
    // the caller's own value leak into the tests.
    static constexpr const char* VARIABLES[]
        = { "ORVILAN_GIT_COMMIT", "ORVILAN_BINARY_SHA256", "ORVILAN_BINARY_SIZE_BYTES" };

    void SetUp() override
    {
        for (const char* name : VARIABLES) {
            // A null result means the variable did not exist, so it gets no entry in m_saved; an
            // empty value does get one. The value is copied into the map before unsetenv, because
            // the pointer belongs to the environment.
            if (const char* value = std::getenv(name))
                m_saved[name] = value;
            ::unsetenv(name);
        }
    }
    void TearDown() override
    {
        // Clearing comes first: a variable that a test set but that did not exist before has no
        // entry to restore and has to end up unset.
        for (const char* name : VARIABLES)
            ::unsetenv(name);
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    static Result<BenchmarkOptions> parse(std::vector<std::string> arguments)
    {
        return BenchmarkOptions::parse(arguments);
    }

    std::map<std::string, std::string> m_saved;
};

TEST_F(OptionsTest, RefusesWithTheExactSentence)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string_view error;
    };
    // Some rows hold two faults and so fix which one is told. "stray" before --memory-probe is
    // reported instead of the clash of modes, and --BENCHMARK instead of the absent --report. A
    // value that begins with two dashes is taken for an option, even a bare "--".
    // 18446744073709551616 is 2^64, one more than a 64-bit unsigned number holds.
    const Case cases[] = {
        { { "--memory-probe", "--report", "r.json" }, "--memory-probe requires --profile short|soak" },
        { { "--timing-probe", "--profile", "short", "--report", "r.json" },
            "--profile is only valid with --memory-probe" },
        { { "--benchmark", "--timing-probe", "--report", "r.json" },
            "--benchmark, --timing-probe, and --memory-probe are mutually exclusive" },
        { { "--benchmark", "--benchmark", "--report", "r" }, "duplicate benchmark argument: --benchmark" },
        { { "--benchmark", "--report", "r", "--report", "r" }, "duplicate benchmark argument: --report" },
        { { "--benchmark", "--report" }, "--report needs a value" },
        { { "--benchmark", "--report", "--ready-file", "p" },
            "--report needs a value; found option --ready-file" },
        { { "--benchmark", "--report", "--" }, "--report needs a value; found option --" },
        { { "--benchmark", "--report", "r", "--profile", "fast" }, "--profile must be one of: short, soak" },
        { { "--benchmark", "--report", "r", "--binary-size-bytes", "-1" },
            "--binary-size-bytes must be an integer: invalid digit found in string" },
        { { "--benchmark", "--report", "r", "--binary-size-bytes", "18446744073709551616" },
            "--binary-size-bytes must be an integer: number too large to fit in target type" },
        { { "--benchmark", "--report", "r", "--binary-size-bytes", "" },
            "--binary-size-bytes must be an integer: cannot parse integer from empty string" },
        { { "--benchmark", "--report", "r", "stray" }, "unknown benchmark argument: stray" },
        { { "--benchmark", "stray", "--memory-probe" }, "unknown benchmark argument: stray" },
        { { "--report", "r" }, "--benchmark, --timing-probe, or --memory-probe is required" },
        { { "--timing-probe" }, "--report is required in benchmark mode" },
        { { "--benchmark", "--BENCHMARK" }, "unknown benchmark argument: --BENCHMARK" },
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& argument : c.arguments)
            joined += argument + " ";
        // Names the failing row by its arguments, since the checks below are the same for each
        // row.
        SCOPED_TRACE(joined);
        auto options = parse(c.arguments);
        // An accepted line has no error to read, so the test stops here instead of calling error()
        // on it.
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error().text(), c.error);
    }
}

TEST_F(OptionsTest, ReadsEveryOptionInAnyOrder)
{
    // "-r" has a single dash and passes as the value of --ready-file. The size may carry a plus
    // sign, and the empty commit is kept as given.
    auto options = parse({ "--memory-probe", "--binary-size-bytes", "+42", "--ready-file", "-r", "--profile",
        "soak", "--git-commit", "", "--binary-sha256", "abc", "--report", "out/r.json" });
    ASSERT_TRUE(options) << options.error().text();
    // Comparing whole objects also catches an option that was stored in the wrong field.
    EXPECT_EQ(*options,
        (BenchmarkOptions { .kind = BenchmarkKind::MemoryProbe,
            .report = "out/r.json",
            .ready_file = fs::path("-r"),
            .git_commit = "",
            .binary_sha256 = "abc",
            .binary_size_bytes = 42,
            .profile = memory::MemoryProbeProfile::Soak }));
}

TEST_F(OptionsTest, DefaultsComeFromTheEnvironment)
{
    // With nothing set, the two text fields say "unknown", while the size stays empty instead of
    // becoming 0.
    auto plain = parse({ "--benchmark", "--report", "r.json" });
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(plain->kind, BenchmarkKind::Benchmark);
    EXPECT_EQ(plain->report, fs::path("r.json"));
    EXPECT_EQ(plain->ready_file, std::nullopt);
    EXPECT_EQ(plain->git_commit, "unknown");
    EXPECT_EQ(plain->binary_sha256, "unknown");
    EXPECT_EQ(plain->binary_size_bytes, std::nullopt);
    EXPECT_EQ(plain->profile, std::nullopt);

    ::setenv("ORVILAN_GIT_COMMIT", "", 1);
    ::setenv("ORVILAN_BINARY_SHA256", "f00d", 1);
    ::setenv("ORVILAN_BINARY_SIZE_BYTES", "abc", 1);
    // An empty commit variable counts as set and gives "", not "unknown". A size variable that is
    // no number is dropped without an error, although a malformed --binary-size-bytes is refused.
    auto from_environment = parse({ "--timing-probe", "--report", "r.json" });
    ASSERT_TRUE(from_environment) << from_environment.error().text();
    EXPECT_EQ(from_environment->kind, BenchmarkKind::TimingProbe);
    EXPECT_EQ(from_environment->git_commit, "");
    EXPECT_EQ(from_environment->binary_sha256, "f00d");
    EXPECT_EQ(from_environment->binary_size_bytes, std::nullopt);

    ::setenv("ORVILAN_BINARY_SIZE_BYTES", "1234", 1);
    auto sized = parse({ "--timing-probe", "--report", "r.json" });
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->binary_size_bytes, 1234u);
    // The variable still holds 1234 here, so 7 shows that the command line wins over the
    // environment.
    auto overridden = parse({ "--timing-probe", "--report", "r.json", "--binary-size-bytes", "7" });
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->binary_size_bytes, 7u);
}

TEST(RunFiles, ReadyAndReportFilesCreateTheirFolders)
{
    platform::TempFolder folder;
    // Neither "a" nor "a/b" exists yet, so write_ready has to create both levels.
    fs::path ready = folder.path() / "a" / "b" / "ready";
    ASSERT_TRUE(write_ready(ready));
    EXPECT_EQ(*platform::files::read_bytes(ready, 64), "READY\n");

    fs::path report = folder.path() / "reports" / "gate.json";
    ASSERT_TRUE(write_report_file(report, "{\n  \"a\": 1\n}"));
    // The second text is shorter than the first, so anything left of the old report would show up
    // after "{}".
    ASSERT_TRUE(write_report_file(report, "{}"));
    EXPECT_EQ(*platform::files::read_bytes(report, 64), "{}");

    // "ready" is a regular file by now, so no folder can be made below it. The error names the
    // parent, ending in "ready/inside", not the file that was asked for.
    fs::path blocked = folder.path() / "a" / "b" / "ready" / "inside" / "ready";
    auto failed = write_ready(blocked);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "create benchmark directory " + blocked.parent_path().string());

    // The target is an existing folder, so it is the write that fails, and the system's reason
    // ends the text.
    auto unwritable = write_report_file(folder.path() / "reports", "{}");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().text(),
        "write report " + (folder.path() / "reports").string() + ": Is a directory");
}

TEST(RunFiles, AReadyFileWithoutAFolderIsWrittenInPlace)
{
    platform::TempFolder folder;
    std::error_code error;
    fs::path previous = fs::current_path();
    // The working directory belongs to the whole process. It is put back before the first
    // assertion, because a failed ASSERT returns at once and would leave later tests inside the
    // temporary folder.
    fs::current_path(folder.path());
    // A bare file name has an empty parent path; that must mean there is no folder to create, not
    // a failure.
    auto written = write_ready("ready");
    fs::current_path(previous);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*platform::files::read_bytes(folder.path() / "ready", 64), "READY\n");
}

} // namespace
} // namespace benchmark
