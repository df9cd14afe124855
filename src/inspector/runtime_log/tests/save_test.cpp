/*
 * Checks the names of runtime log files and the writing of one, without a window. Names are built
 * from roots and a given time, then from an environment lookup whose variables change between
 * calls. Writing is tried on real paths in a temporary folder, with candidates that fail in known
 * ways.
 */
#include "inspector/runtime_log/save.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace runtime_log {
namespace {

namespace fs = std::filesystem;

std::string saved_text(const fs::path& path)
{
    // Binary mode keeps the line ends as they are on disk.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(RuntimeLogFile, NamesFromRootsAndTime)
{
    EXPECT_EQ(runtime_log_paths_for_roots({ "/home/a/.local/share", "/b" }, 1700000000123),
        (std::vector<fs::path> {
            "/home/a/.local/share/ORVILAN-preview/logs/orvilan-runtime-1700000000123.log",
            "/b/ORVILAN-preview/logs/orvilan-runtime-1700000000123.log" }));

    std::map<std::string, std::string> variables { { "HOME", "/home/a" } };
    // Captures the map by reference, so the edits below change what the next save_candidates call
    // finds.
    app_paths::Environment environment = [&](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(save_candidates(environment, 5)->front(),
        fs::path("/home/a/.local/share/ORVILAN-preview/logs/orvilan-runtime-5.log"));
    variables["LOCALAPPDATA"] = "/local";
    // LOCALAPPDATA is preferred although HOME is still set.
    EXPECT_EQ(save_candidates(environment, 5)->front(),
        fs::path("/local/ORVILAN-preview/logs/orvilan-runtime-5.log"));
    variables.clear();
    auto none = save_candidates(environment, 5);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "LOCALAPPDATA and APPDATA are unavailable");
    EXPECT_TRUE(unix_millis_now());
}

TEST(RuntimeLogFile, FirstWritableCandidateWins)
{
    platform::TempFolder folder;
    fs::path blocked = folder.path() / "blocked";
    // A plain file where a folder is needed makes folder creation fail for the candidate below it.
    std::ofstream(blocked) << "not a folder";
    fs::path bad = blocked / "ORVILAN-preview" / "logs" / "orvilan-runtime-1.log";
    fs::path good = folder.path() / "fresh" / "ORVILAN-preview" / "logs" / "orvilan-runtime-1.log";

    auto written = write_runtime_log({ bad, good }, "ORVILAN RUNTIME LOG\n");
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, good) << "missing folders are made";
    EXPECT_EQ(saved_text(good), "ORVILAN RUNTIME LOG\n");

    auto again = write_runtime_log({ good }, "replaced");
    ASSERT_TRUE(again);
    EXPECT_EQ(saved_text(good), "replaced")
        << "the same millisecond names the same file; the later write wins";

    // Two different failures in a row: a parent that cannot be made, then a bare file name without
    // a parent. Both are reported, in candidate order and joined by "; ".
    auto failed = write_runtime_log({ bad, "orvilan-runtime-2.log" }, "text");
    ASSERT_FALSE(failed);
    std::string text = failed.error().text();
    EXPECT_EQ(text.rfind("all log locations failed: " + bad.string() + ": create log directory: ", 0), 0u)
        << text;
    EXPECT_NE(text.find("; orvilan-runtime-2.log: log path has no parent"), std::string::npos) << text;
}

} // namespace
} // namespace runtime_log
