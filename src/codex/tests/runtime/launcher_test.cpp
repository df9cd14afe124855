/*
 * Tests how a Codex executable is picked: executable_candidates() lists paths in a fixed order,
 * probe_version() runs one program to read its version, and locate() joins the two. The tests
 * steer this through the explicit path in the settings and through PATH and HOME, which ScopedEnv
 * replaces for the length of a scope. Scripts in temporary folders stand in for the real program,
 * so the results depend on file layout and script output.
 */
#include "codex/runtime/launcher.hpp"
#include "codex/tests/runtime/fake_codex.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"

#include <gtest/gtest.h>

namespace codex::launcher {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using test::fake_codex;
using test::write_script;

TEST(Candidates, ExplicitThenPathThenTheInstallFolders)
{
    ScopedEnv env { { "PATH", "/a:/b:/a" }, { "HOME", "/home/u" } };
    settings::CodexClientSettings settings;
    settings.executable_path = "/opt/codex";
    auto candidates = executable_candidates(settings);
    // PATH entries keep their order and their repeats at this stage, so /a/codex appears twice.
    std::vector<fs::path> expected { "/opt/codex", "/a/codex", "/b/codex", "/a/codex", "/usr/local/bin/codex",
        "/home/u/.npm-global/bin/codex", "/home/u/.local/bin/codex" };
    // One explicit path, three PATH entries, three bin folders and three package binaries make 10.
    ASSERT_EQ(candidates.size(), 10u);
    EXPECT_EQ(std::vector<fs::path>(candidates.begin(), candidates.begin() + 7), expected);
    // The first 13 characters reach into ".local", which tells this package path from the one
    // below .npm-global.
    EXPECT_EQ(candidates[9].string().substr(0, 13), "/home/u/.loca");
    // The folder name depends on the processor the test runs on, so either spelling is accepted.
    EXPECT_TRUE(candidates[9].string().ends_with("/vendor/x86_64-unknown-linux-musl/bin/codex")
        || candidates[9].string().ends_with("/vendor/aarch64-unknown-linux-musl/bin/codex"));
    EXPECT_TRUE(candidates[7].string().starts_with(
        "/usr/local/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-"));
}

TEST(Locate, NothingThereCountsEachDistinctCandidateOnce)
{
    platform::TempFolder home;
    // The same folder is listed twice on purpose: nine candidates come out, but one is a repeat.
    ScopedEnv env { { "PATH", (home.path() / "bin").string() + ":" + (home.path() / "bin").string() },
        { "HOME", home.path().string() } };
    settings::CodexClientSettings settings;
    settings.executable_path = (home.path() / "missing").string();
    auto located = locate(settings);
    ASSERT_FALSE(located);
    auto* not_found = std::get_if<LocateError::NotFound>(&located.error().value);
    ASSERT_NE(not_found, nullptr);
    EXPECT_EQ(not_found->checked, 8u); // explicit, one PATH folder, three bin folders, three packages
    EXPECT_EQ(located.error().text(),
        "Codex executable was not found. Run `npm install -g @openai/codex@0.149.1` or set an explicit codex "
        "path (8 safe candidates checked).");
}

// One fake per probe outcome: the first exact match wins, else the first unsupported, else the first failure.
TEST(Locate, ProbeOutcomes)
{
    platform::TempFolder folder;
    // The trailing newline and blanks must be trimmed before the version is compared and reported.
    fs::path right = fake_codex(folder.path() / "right", "codex-cli 0.149.1\n  ");
    fs::path older = fake_codex(folder.path() / "older", "codex-cli 0.148.0");
    // 0.149.10 begins with 0.149.1, so a prefix comparison would wrongly accept it.
    fs::path longer = fake_codex(folder.path() / "longer", "codex-cli 0.149.10");
    fs::path failing = write_script(folder.path() / "failing", "codex", "exit 1");
    fs::path silent = write_script(folder.path() / "silent", "codex", "exit 0");
    ScopedEnv env { { "HOME", folder.path().string() }, { "PATH", std::nullopt } };

    // PATH holds folders, hence parent_path() of the fake. The environment is restored when the
    // lambda returns, after locate() has run.
    auto with = [](const fs::path& explicit_path, std::optional<fs::path> on_path) {
        ScopedEnv path_env { { "PATH",
            on_path ? std::optional<std::string>(on_path->parent_path().string()) : std::nullopt } };
        settings::CodexClientSettings settings;
        settings.executable_path = explicit_path.string();
        return locate(settings);
    };
    // The unsupported explicit program comes first but does not end the search; the exact match on
    // PATH still wins.
    auto accepted = with(older, right);
    ASSERT_TRUE(accepted) << accepted.error().text();
    EXPECT_EQ(accepted->path, fs::canonical(right));
    EXPECT_EQ(accepted->version, "codex-cli 0.149.1");

    // The failed probe comes first, yet the unsupported version is reported, since it tells the
    // user more.
    auto unsupported = with(failing, longer);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().text(),
        fs::canonical(longer).string()
            + " reports codex-cli 0.149.10; ORVILAN requires codex-cli 0.149.1. Run `npm "
              "install -g @openai/codex@0.149.1` to install the compatible external CLI.");

    auto failed = with(failing, std::nullopt);
    ASSERT_FALSE(failed);
    auto* probe = std::get_if<LocateError::ProbeFailed>(&failed.error().value);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(probe->error.starts_with("version probe exited with ")) << probe->error;

    // A successful exit is not enough: empty output is an error too.
    EXPECT_EQ(probe_version(silent).error().text(), "version probe returned no version");
}

TEST(Locate, SymbolicLinkIsProbedAsItsTarget)
{
    platform::TempFolder folder;
    fs::path target = fake_codex(folder.path() / "package", "codex-cli 0.149.1");
    fs::create_directories(folder.path() / "bin");
    fs::create_symlink(target, folder.path() / "bin" / "codex");
    ScopedEnv env { { "HOME", folder.path().string() }, { "PATH", (folder.path() / "bin").string() } };
    // Default settings carry no explicit path, so the link is reached through PATH.
    auto located = locate({});
    ASSERT_TRUE(located);
    EXPECT_EQ(located->path, fs::canonical(target));
}

TEST(Probe, HangingProgramIsKilledAtTheDeadline)
{
    platform::TempFolder folder;
    // exec replaces the shell with sleep, so the process that is killed is the one that hangs.
    fs::path hanging = write_script(folder.path(), "codex", "exec sleep 30");
    auto started = std::chrono::steady_clock::now();
    auto probed = probe_version(hanging);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().text(), "version probe timed out after 2 seconds");
    // Two seconds of slack over the probe's limit, yet far below the 30 seconds the program would
    // take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

} // namespace
} // namespace codex::launcher
