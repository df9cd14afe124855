// The window over the real git worker and real repositories: what the user sees when the repository
// changes, goes away, is no repository at all, or git is missing.
#include "git_view/tests/window/window_harness.hpp"

#include <filesystem>

namespace git_view::window {
namespace {

using testing::TestRepo;
using testing::WindowHarness;

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

TEST(GitWindowLive, ACommitMadeWhileOpenShowsAndARemovedRepositorySaysSo)
{
    TestRepo repo;
    repo.commit("First");
    repo.commit("Second");
    WindowHarness h(true);
    h.hub.follow(repo.path().string());
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(h.wait_for([&] { return contains(h.status_line(), "2 COMMITS"); })) << h.status_line();

    repo.commit("Third while the window is open");
    ASSERT_TRUE(h.wait_for([&] { return contains(h.status_line(), "3 COMMITS"); })) << h.status_line();
    EXPECT_TRUE(contains(h.text_of("git-commit-0"), "Third while the window is open"));

    std::filesystem::remove_all(repo.path());
    ASSERT_TRUE(h.wait_for([&] { return h.has("git-commits-empty"); }));
    EXPECT_EQ(h.text_of("git-commits-empty"),
        "No repository to show: the folder " + repo.path().string() + " is gone");
    EXPECT_EQ(h.status_line(), "NO REPOSITORY");
}

TEST(GitWindowLive, AFolderOutsideAnyRepository)
{
    platform::TempFolder plain;
    WindowHarness h(true);
    h.hub.follow(plain.path().string());
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(
        h.wait_for([&] { return contains(h.text_of("git-commits-empty"), "No repository to show:"); }));
    // A sentence, not git's "fatal: not a git repository (or any of the parent directories): .git".
    EXPECT_EQ(h.text_of("git-commits-empty"),
        "No repository to show: " + plain.path().string() + " is not in a git repository");
}

TEST(GitWindowLive, GitNotInstalled)
{
    TestRepo repo;
    repo.commit("First");
    // Set before the worker starts: its git runs find nothing on this PATH.
    testing::ScopedEnvironment path("PATH", "/nonexistent-folder");
    {
        WindowHarness h(true);
        h.hub.follow(repo.path().string());
        ASSERT_TRUE(h.open());
        ASSERT_TRUE(
            h.wait_for([&] { return contains(h.text_of("git-commits-empty"), "No repository to show:"); }));
        EXPECT_EQ(
            h.text_of("git-commits-empty"), "No repository to show: git is not installed or not on PATH");
    }
}

} // namespace
} // namespace git_view::window
