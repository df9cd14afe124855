/*
 * Runs the git runner against a real repository and against small shell scripts that stand in for
 * git, and checks the output or the error it returns. A fake git goes first on PATH for as long as
 * its object lives, so its scope decides which git a run finds. The cases cover the options and
 * environment passed on, the tidying of error text, the limits on output and time, and which error
 * wins when several apply.
 */
#include "git_view/cli.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace git_view::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeGit;
using testing::ScopedEnvironment;
using testing::TestRepo;

TEST(GitRunner, ReturnsStandardOutputOfRealGit)
{
    TestRepo repo;
    repo.commit("first");
    auto clean = run(repo.path(), { "status", "--porcelain" });
    ASSERT_TRUE(clean) << clean.error().text();
    EXPECT_EQ(*clean, ""); // success without output is not an error

    auto subject = run(repo.path(), { "log", "-1", "--format=%s" });
    ASSERT_TRUE(subject) << subject.error().text();
    EXPECT_EQ(*subject, "first\n");
}

TEST(GitRunner, ReportsGitsFirstErrorLine)
{
    // A folder with no repository in it or above it, so git itself must fail. The exact wording
    // can be compared because the runner sets LC_ALL to C, which keeps git's messages
    // untranslated.
    platform::TempFolder outside;
    auto result = run(outside.path(), { "rev-parse", "--show-toplevel" });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GitError::Kind::Failed);
    EXPECT_EQ(result.error().text(), "fatal: not a git repository (or any of the parent directories): .git");
}

TEST(GitRunner, PutsFixedOptionsFirstAndSetsItsEnvironment)
{
    // Prints each argument on a line of its own, then the environment it was given. The final read
    // ends at once if standard input is at its end; an inherited terminal would make it wait.
    FakeGit fake(R"(printf '%s\n' "$@"
echo "locks=$GIT_OPTIONAL_LOCKS lc=$LC_ALL prompt=$GIT_TERMINAL_PROMPT"
echo "count=$GIT_CONFIG_COUNT key0=$GIT_CONFIG_KEY_0 value0=$GIT_CONFIG_VALUE_0 key1=$GIT_CONFIG_KEY_1 value1=$GIT_CONFIG_VALUE_1"
read line && echo "stdin=$line" || echo "stdin closed"
)");
    platform::TempFolder folder;
    auto result = run(folder.path(), { "status", "-z" });
    ASSERT_TRUE(result) << result.error().text();
    // The fixed options stand before the subcommand because git accepts such global options
    // nowhere else.
    EXPECT_EQ(*result,
        "--no-pager\n-c\ncore.quotepath=off\n--no-optional-locks\nstatus\n-z\n"
        "locks=0 lc=C prompt=0\n"
        "count=1 key0=core.fsmonitor value0=false key1= value1=\n"
        "stdin closed\n");

    // The user's own environment configuration stays; ours comes after it.
    ScopedEnvironment count("GIT_CONFIG_COUNT", "1");
    ScopedEnvironment key("GIT_CONFIG_KEY_0", "user.name");
    ScopedEnvironment value("GIT_CONFIG_VALUE_0", "Someone");
    // The user's count of 1 takes up index 0, so the runner's entry goes to index 1 and the count
    // becomes 2.
    auto appended = run(folder.path(), {});
    ASSERT_TRUE(appended) << appended.error().text();
    EXPECT_NE(appended->find("count=2 key0=user.name value0=Someone key1=core.fsmonitor value1=false"),
        std::string::npos)
        << *appended;

    // A count no git accepts gives way to ours alone instead of wrapping past the end.
    for (const char* bogus : { "18446744073709551615", "2147483647", "many" }) {
        // Adding one to the first value wraps a 64-bit count to 0, adding one to the second
        // overflows a 32-bit int, and the third is no number. Key 0 is still user.name from above,
        // so the check also shows that it is replaced.
        ScopedEnvironment huge("GIT_CONFIG_COUNT", bogus);
        auto replaced = run(folder.path(), {});
        ASSERT_TRUE(replaced) << replaced.error().text();
        EXPECT_NE(replaced->find("count=1 key0=core.fsmonitor value0=false"), std::string::npos)
            << bogus << ": " << *replaced;
    }
}

TEST(GitRunner, CleansTheFailureMessage)
{
    struct Case {
        std::string_view name;
        std::string_view script;
        std::string_view message;
    };
    // The cases hold views, so the long script and its message are named strings that outlive the
    // loop. Of the 250 characters written, 200 are kept and the ellipsis is added.
    std::string long_script = "printf '";
    long_script.append(250, 'x').append("' >&2; exit 2\n");
    std::string long_message(200, 'x');
    long_message.append("…");
    // The message is the first line that is not blank, trimmed, with its white space folded and
    // its secrets masked. When standard error is empty a general text stands in, also for the
    // script that kills its own shell and so has no exit code.
    const Case cases[] = {
        { "nothing on standard error", "exit 1\n", "git failed" },
        { "blank lines first",
            "printf '\\n  \\r\\n\\t\\n  fatal: bad thing  \\r\\nsecond\\n' >&2; exit 128\n",
            "fatal: bad thing" },
        { "runs of white space", "printf 'error:\\t a   b\\n' >&2; exit 1\n", "error: a b" },
        { "credentials masked", "echo 'fatal: token=abc123 rejected' >&2; exit 1\n",
            "fatal: token=•••• rejected" },
        { "long line", long_script, long_message },
        { "killed by a signal", "kill -9 $$\n", "git failed" },
    };
    platform::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so PATH is restored before the next script is put in front.
        FakeGit fake(c.script);
        auto result = run(folder.path(), { "status" });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GitError::failed(std::string(c.message)));
    }
}

TEST(GitRunner, ReplacesInvalidUtf8InOutput)
{
    // Three kinds of bad bytes: 0xFF, which is never valid, 0xC3 without its second byte, and a
    // three-byte sequence cut off by the end of output. Each becomes one replacement character,
    // and the ( after 0xC3 is kept.
    FakeGit fake("printf 'a\\377b\\303(c\\342\\202'\n");
    platform::TempFolder folder;
    auto result = run(folder.path(), {});
    ASSERT_TRUE(result) << result.error().text();
    // The literal is split before the b because it would otherwise be read as one more hex digit
    // of the escape.
    EXPECT_EQ(*result,
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD(c\xEF\xBF\xBD");
}

TEST(GitRunner, StopsReadingOutputPast32Mib)
{
    platform::TempFolder folder;
    {
        // 33554432 is 32 · 1024 · 1024, exactly the limit, which must still pass as whole.
        FakeGit fake("head -c 33554432 /dev/zero\n");
        auto result = run(folder.path(), {});
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->size(), 32u * 1024 * 1024);
    }
    {
        // The closed pipe stops git: a cut listing never passes for a whole one.
        FakeGit fake("head -c 34603008 /dev/zero\n");
        // 34603008 bytes are 33 MiB, one more than is read, so head is still writing when the pipe
        // closes. It is killed without a message, which leaves the general text.
        auto result = run(folder.path(), {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GitError::failed("git failed"));
    }
    {
        // A git that exits cleanly after the pipe closed still leaves a cut listing.
        FakeGit fake("(head -c 34603008 /dev/zero) 2>/dev/null; exit 0\n");
        // The exit status is 0 and standard error is empty here, so the runner has to remember for
        // itself that it stopped reading.
        auto result = run(folder.path(), {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GitError::failed("git wrote more than 32 MiB of output"));
    }
    {
        // Standard error is still read after the output pipe has closed.
        FakeGit fake("head -c 34603008 /dev/zero || echo 'fatal: unable to write to stdout' >&2; exit 128\n");
        auto result = run(folder.path(), {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GitError::failed("fatal: unable to write to stdout"));
    }
}

TEST(GitRunner, DrainsStandardErrorWhileReadingStandardOutput)
{
    // More than a pipe holds goes to standard error before anything reaches standard output.
    FakeGit fake("head -c 1048576 /dev/zero >&2; echo done\n");
    platform::TempFolder folder;
    // If standard output were read to its end first, the script would block on its full error pipe
    // and neither side could go on. The time limit turns such a deadlock into a failed test.
    auto result = run_with_time_limit(folder.path(), {}, 10s);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, "done\n");
}

TEST(GitRunner, NamesEveryOtherWayOfFailing)
{
    platform::TempFolder folder;
    {
        FakeGit fake("sleep 30\n");
        auto result = run_with_time_limit(folder.path(), {}, 200ms);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "git took too long");
    }
    {
        // Limited to this block, so that the missing folder is first tried with git on PATH and
        // then, at the end, without it.
        ScopedEnvironment path("PATH", "/nonexistent");
        auto result = run(folder.path(), { "status" });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "git is not installed or not on PATH");
    }
    // A folder that is gone is said to be gone, even when git is missing too.
    auto missing = run(folder.path() / "missing", { "status" });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "the folder " + (folder.path() / "missing").string() + " is gone");
    ScopedEnvironment path("PATH", "/nonexistent");
    EXPECT_EQ(run(folder.path() / "missing", { "status" }).error().kind, GitError::Kind::FolderGone);
}

} // namespace
} // namespace git_view::cli
