// What the tests of this folder share: a home of their own with the agents' files written into it, and
// the index or a candidate list as text lines that a test compares whole.
#pragma once

#include "agents/tests/live_diff/test_files.hpp"
#include "memory_view/scan.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace memory_view::test {

using live_diff::test::chars;
using live_diff::test::set_age;
using live_diff::test::set_modified;
using live_diff::test::write;

/// HOME in a fresh folder, CODEX_HOME and XDG_CONFIG_HOME unset, so that the machine's own agents never
/// leak in; the configuration and application data folders are HOME/.config, as on Linux.
class Home {
public:
    Home();

    const std::filesystem::path& path() const { return m_folder.path(); }
    scan::Homes homes() const;
    /// A project folder below the home.
    std::filesystem::path project(std::string_view name) const { return path() / "work" / name; }
    /// The path below the home, or the whole path when it lies elsewhere.
    std::string relative(const std::filesystem::path& path) const;

private:
    platform::TempFolder m_folder;
    platform::testing::ScopedEnv m_env;
};

/// A symbolic link at `at` to `target`, its folder made first.
void link(const std::filesystem::path& target, const std::filesystem::path& at);
/// A named pipe at `at`, its folder made first.
void fifo(const std::filesystem::path& at);

/// "agent kind scope path" per candidate, "(head)" added for head-only ones; the scope is "user", the
/// project's folder name, or the memory folder's name.
std::vector<std::string> describe(const Home& home, const std::vector<scan::Candidate>& candidates);
/// "agent kind scope path: title" per file.
std::vector<std::string> describe(const Home& home, const scan::MemoryIndex& index);

/// The file of `agent` at `relative` below the home; none when the index lacks it.
const scan::MemoryFile* find(
    const Home& home, const scan::MemoryIndex& index, std::string_view relative, scan::MemoryAgent agent);

} // namespace memory_view::test
