// Repositories built by the tests with real git commands, in a hermetic environment: HOME and the
// global configuration point at a private folder, the system configuration is off, and commit dates
// are fixed so that every run builds the same history.
#pragma once

#include "platform/temp_folder.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace git_view::testing {

/// Runs git in `folder`; a failure fails the test. `time` fixes author and committer dates.
std::string git(
    const std::filesystem::path& folder, std::vector<std::string> arguments, int64_t time = 1700000000);
/// Runs git and expects it to fail (a conflicting merge, for instance).
void git_failing(
    const std::filesystem::path& folder, std::vector<std::string> arguments, int64_t time = 1700000000);
void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);

/// A fresh repository on branch "main" in a temporary folder (the repository is its "repo" folder,
/// so tests can put worktrees and remotes beside it).
class TestRepo {
public:
    TestRepo();

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path beside(std::string_view name) const { return m_folder.path() / name; }
    std::string git(std::vector<std::string> arguments)
    {
        return testing::git(m_path, std::move(arguments), m_time);
    }
    /// Writes `file`, stages it and commits; answers the new commit's id. Each commit is a minute
    /// after the previous one.
    std::string commit(
        std::string_view message, std::string_view file = "file.txt", std::string_view text = {});
    std::string head();
    /// Moves the clock a minute on and answers the new time, for commands that make commits.
    int64_t advance() { return m_time += 60; }

private:
    platform::TempFolder m_folder;
    std::filesystem::path m_path;
    int64_t m_time { 1700000000 };
};

/// A script called "git" in a folder of its own, put first on PATH while this lives.
class FakeGit {
public:
    explicit FakeGit(std::string_view script);
    ~FakeGit();
    FakeGit(const FakeGit&) = delete;
    FakeGit& operator=(const FakeGit&) = delete;

private:
    platform::TempFolder m_folder;
    std::string m_old_path;
};

/// Sets an environment variable while it lives (tests only; no other thread runs then).
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_had_value { false };
    std::string m_old_value;
};

} // namespace git_view::testing
