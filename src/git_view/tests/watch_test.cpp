/*
 * Checks when the watcher reports that refs or status should be loaded, using real files in a
 * temporary repository but invented instants. Each test builds a watcher, polls once to prime it,
 * changes files under the git folder and polls again at offsets from the start, so no test has to
 * sleep. Besides the returned Poll, the tests read the watcher's two change stamps, which show a
 * change before it has settled. Lock files are the exception to the invented time: their age comes
 * from modification times set against the wall clock.
 */
#include "git_view/watch.hpp"

#include "fixture.hpp"
#include "git_view/repo.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace git_view::watch {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Poll and
// outside the unnamed one below; otherwise failures print raw bytes.
void PrintTo(const Poll& poll, std::ostream* out)
{
    *out << "{refs " << poll.refs_due << ", status " << poll.status_due << ", writing " << poll.writing
         << "}";
}

namespace {

using namespace std::chrono_literals;
using testing::TestRepo;
using testing::write_file;

// Sets a file's modification time relative to the wall clock now.
void set_age(const std::filesystem::path& path, std::chrono::seconds age)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A positive age lies in the past and a negative one in the future: -100s adds 100 seconds.
    now.tv_sec -= age.count();
    const timespec times[2] = { now, now };
    // A failure here returns from this helper only; the calling test runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

constexpr Poll NOTHING {};
constexpr Poll REFS { .refs_due = true };
constexpr Poll STATUS { .status_due = true };
constexpr Poll WRITING { .writing = true };

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo.commit("one");
        git_dir = repo.path() / ".git";
    }

    // In a plain repository the worktree's folder and the common folder are the same, so one path
    // serves for both.
    Watcher watch_repo() { return Watcher(git_dir.string(), git_dir.string(), start); }

    TestRepo repo;
    std::filesystem::path git_dir;
    Instant start = Instant::now();
};

// The expected values form a chain, each continuing from the one before, so reordering the steps
// changes all later values. A missing file is added as a null pointer and still alters the print.
TEST(Fingerprint, ChainsFnv1aOverPathSizeAndTime)
{
    Fingerprint print;
    Metadata head { .size = 5, .modified_seconds = 1700000000, .modified_nanoseconds = 7 };
    print.add("/x/HEAD", &head);
    EXPECT_EQ(print.value, 0x0228ccff73f2a84fULL);
    print.add("/x/none", nullptr);
    EXPECT_EQ(print.value, 0xdc9c858aea5e302cULL);
    print.fold(0x1234);
    EXPECT_EQ(print.value, 0xf65b0b77ed16a4d7ULL);
}

TEST_F(WatcherTest, FirstPollLoadsNothingThenChangesSettle)
{
    Watcher watcher = watch_repo();
    write_file(git_dir / "ORIG_HEAD", repo.head() + "\n");
    EXPECT_EQ(watcher.poll(start), NOTHING); // the first poll only primes

    write_file(git_dir / "FETCH_HEAD", "x\n");
    Instant seen = start + 2s;
    EXPECT_EQ(watcher.poll(seen), NOTHING);
    EXPECT_EQ(watcher.refs_changed_at, seen);
    // The settling time counts from the poll that saw the change, not from the write: 499 ms is
    // too early, 500 ms is enough.
    EXPECT_EQ(watcher.poll(seen + 499ms), NOTHING);
    EXPECT_EQ(watcher.poll(seen + 500ms), REFS);

    // Status entries change the status print only, and settle for a whole second.
    watcher.refs_changed_at.reset();
    write_file(git_dir / "MERGE_HEAD", repo.head() + "\n");
    Instant merge = seen + 1s;
    EXPECT_EQ(watcher.poll(merge), NOTHING);
    EXPECT_EQ(watcher.refs_changed_at, std::nullopt);
    EXPECT_EQ(watcher.status_changed_at, merge);
    EXPECT_EQ(watcher.poll(merge + 999ms), NOTHING);
    EXPECT_EQ(watcher.poll(merge + 1s), STATUS);

    // Cleared so that the stamp checked below can come only from the new folder and not from
    // MERGE_HEAD.
    watcher.status_changed_at.reset();
    std::filesystem::create_directory(git_dir / "rebase-merge");
    watcher.poll(merge + 2s);
    EXPECT_EQ(watcher.refs_changed_at, std::nullopt);
    EXPECT_EQ(watcher.status_changed_at, merge + 2s);
}

TEST_F(WatcherTest, TimersMakeLoadsDue)
{
    Watcher watcher = watch_repo();
    watcher.poll(start);
    // With no file changed, only elapsed time counts: status falls due at 10 s, refs at 60 s.
    EXPECT_EQ(watcher.poll(start + 9s), NOTHING);
    EXPECT_EQ(watcher.poll(start + 10s), STATUS);
    EXPECT_EQ(watcher.poll(start + 60s), (Poll { .refs_due = true, .status_due = true }));
}

TEST_F(WatcherTest, WideScanSeesBranchesAtMostEveryPointFiveSeconds)
{
    Watcher watcher = watch_repo();
    watcher.poll(start);
    repo.git({ "branch", "side" });
    EXPECT_EQ(watcher.poll(start + 1s), NOTHING);
    EXPECT_EQ(watcher.refs_changed_at, std::nullopt); // the wide scan result is reused
    // Exactly 1.5 s after the priming poll the folders are scanned again, and the branch made
    // before the previous poll shows up.
    Instant later = start + 1500ms;
    watcher.poll(later);
    EXPECT_EQ(watcher.refs_changed_at, later);
}

TEST_F(WatcherTest, FreshLocksHoldBackEveryLoad)
{
    Watcher watcher = watch_repo();
    watcher.poll(start);
    std::filesystem::path lock = git_dir / "index.lock";
    write_file(lock, "");
    // Two seconds old is still fresh. The later poll instants do not age the lock, since its age
    // is not taken from them.
    set_age(lock, 2s);
    write_file(git_dir / "FETCH_HEAD", "x\n");
    EXPECT_EQ(watcher.poll(start + 61s), WRITING); // the load interval has passed, still nothing
    EXPECT_EQ(watcher.poll(start + 62s), WRITING);

    // At ten seconds the lock no longer holds anything back, and both loads that fell due
    // meanwhile are reported at once.
    set_age(lock, 10s);
    EXPECT_EQ(watcher.poll(start + 63s), (Poll { .refs_due = true, .status_due = true }));

    // A lock from the future counts as fresh, one in a refs folder too.
    std::filesystem::remove(lock);
    std::filesystem::path ref_lock = git_dir / "refs" / "heads" / "main.lock";
    write_file(ref_lock, "");
    set_age(ref_lock, -100s);
    EXPECT_EQ(watcher.poll(start + 70s), WRITING);
}

TEST_F(WatcherTest, LinkedWorktreeWatchesBothGitFolders)
{
    std::filesystem::path linked = repo.beside("linked");
    repo.git({ "worktree", "add", "-q", "-b", "other", linked.string() });
    auto paths = repo::discover(linked);
    ASSERT_TRUE(paths) << paths.error().text();
    // Were the two folders equal, the writes below could not tell which of them is watched.
    ASSERT_NE(paths->git_dir, paths->common_dir);
    Watcher watcher(paths->git_dir, paths->common_dir, start);
    watcher.poll(start);

    write_file(std::filesystem::path(paths->git_dir) / "ORIG_HEAD", "x\n");
    watcher.poll(start + 1s);
    EXPECT_EQ(watcher.refs_changed_at, start + 1s);

    write_file(std::filesystem::path(paths->common_dir) / "ORIG_HEAD", "x\n");
    watcher.poll(start + 2s);
    EXPECT_EQ(watcher.refs_changed_at, start + 2s);

    write_file(std::filesystem::path(paths->common_dir) / "index", "changed");
    watcher.poll(start + 3s);
    EXPECT_EQ(watcher.status_changed_at, start + 3s);
}

TEST_F(WatcherTest, WideScanStopsAfterFourThousandFiles)
{
    std::filesystem::path heads = git_dir / "refs" / "heads" / "many";
    const std::string head = repo.head() + "\n";
    for (int index = 0; index < 4001; ++index) {
        // Zero padding gives all names the same length, so sorting by name matches the numeric
        // order the budget check relies on.
        char name[16];
        std::snprintf(name, sizeof name, "b%04d", index);
        write_file(heads / name, head);
    }
    Watcher watcher = watch_repo();
    watcher.poll(start);
    // All the files have the same size, so the new modification time alone can change the print.
    // The polls are 2 s apart, which is past the 1.5 s reuse of a wide scan.
    set_age(heads / "b4000", 100s); // past the budget: "main" and b0000 to b3998 come first
    watcher.poll(start + 2s);
    EXPECT_EQ(watcher.refs_changed_at, std::nullopt);
    set_age(heads / "b0000", 100s);
    watcher.poll(start + 4s);
    EXPECT_EQ(watcher.refs_changed_at, start + 4s);
}

} // namespace
} // namespace git_view::watch
