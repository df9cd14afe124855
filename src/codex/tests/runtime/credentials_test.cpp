/*
 * Checks target names, the token format, the lock file of a target, and the vault against a live
 * Secret Service. Tests that need the service probe it first and report a missing peer if it does
 * not answer. Tests that store tokens use a temporary data folder for their locks and derive the
 * target name from its path, because the keyring itself is shared between runs. The race test
 * starts this same binary twice and lets the child test do the work.
 */
#include "codex/runtime/credentials.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace codex::credentials {
namespace {

using platform::testing::ScopedEnv;

// Built by appending: g++ 12 warns falsely about `std::string(n, c) + tail`.
std::string text_of(size_t count, char fill, std::string_view tail)
{
    // A count of 0 gives the tail alone, which lets the token cases below use one helper for all
    // their strings.
    std::string text(count, fill);
    text.append(tail);
    return text;
}

TEST(Target, Validation)
{
    struct Case {
        std::string target;
        // Holds the expected result, or nullopt where the target must be refused.
        std::optional<std::string> trimmed;
    };
    // The length limit lies between 256 and 257 characters of 'a'. Outer spaces are trimmed, and a
    // name with nothing left is refused. Control characters are refused outside ASCII too, as
    // U+0085 shows, while an ordinary accented letter passes.
    for (const auto& [target, trimmed] : std::initializer_list<Case> {
             { std::string(256, 'a'), std::string(256, 'a') }, { std::string(257, 'a'), std::nullopt },
             { "   ", std::nullopt }, { "", std::nullopt }, { "a\tb", std::nullopt },
             { "a\nb", std::nullopt }, { "a\u0085b", std::nullopt }, { "a\x7f", std::nullopt },
             { "  ORVILAN-preview/Codex/local-controller-token ",
                 "ORVILAN-preview/Codex/local-controller-token" },
             { "caf\u00e9", "caf\u00e9" } }) {
        auto result = validate_target(target);
        ASSERT_EQ(bool(result), trimmed.has_value()) << target;
        if (result)
            EXPECT_EQ(*result, *trimmed);
        else
            EXPECT_EQ(result.error().text(), "Codex credential target is invalid");
    }
}

TEST(Token, OnlyTheCanonicalFormIsAccepted)
{
    // Tokens are random, so a single sample could miss a character outside the alphabet or a token
    // that the parser refuses.
    for (int round = 0; round < 20; ++round) {
        auto token = CapabilityToken::generate();
        ASSERT_TRUE(token);
        ASSERT_EQ(token->text().size(), 43u);
        EXPECT_EQ(token->text().find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
        ASSERT_TRUE(CapabilityToken::from_vault_bytes(token->text()));
    }
    std::string valid = CapabilityToken::generate()->text();
    // In unpadded base64url, 43 characters carry 258 bits, two more than 32 bytes need, and those
    // spare bits must be zero. 'B' has the value 1, so 42 'A's and a 'B' set a spare bit. The
    // other cases are a padded token, one character too few, a byte outside ASCII, and '+' from
    // the standard base64 alphabet.
    for (std::string stored : { text_of(0, ' ', valid + "="), valid.substr(0, 42), text_of(42, 'A', "B"),
             text_of(1, '\xff', valid.substr(1)), text_of(0, ' ', valid.substr(0, 42) + "+") }) {
        auto token = CapabilityToken::from_vault_bytes(stored);
        ASSERT_FALSE(token) << stored;
        EXPECT_EQ(token.error().text(), "stored Codex credential is invalid");
    }
}

TEST(LockFile, HeldLockTimesOutWithoutTouchingTheStore)
{
    platform::TempFolder data;
    ScopedEnv env { { "LOCALAPPDATA", data.path().string() } };
    auto held = keychain::lock_file("busy-target");
    ASSERT_TRUE(held) << held.error().text();
    // A flock lock belongs to the open file description, so this one blocks the vault's separate
    // open of the file even within one process.
    ASSERT_EQ(::flock(held->get(), LOCK_EX | LOCK_NB), 0);
    // The file is named after the hash of the target, so a target with slashes still gives a
    // single file name.
    EXPECT_TRUE(std::filesystem::exists(data.path() / "ORVILAN-preview" / "locks"
        / ("codex-credential-" + platform::crypto::sha256_hex("busy-target") + ".lock")));
    auto started = std::chrono::steady_clock::now();
    auto token = WindowsCredentialVault().get_or_create("busy-target");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().text(), "timed out waiting for the Codex credential lock");
    // Only a lower bound is checked, because a loaded machine can take longer than the five
    // seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(LockFile, WithoutADataFolderAPrivateFolderIsUsed)
{
    platform::TempFolder runtime;
    // Clearing the three usual places leaves XDG_RUNTIME_DIR as the one the test controls. The
    // locks folder then lies directly in it, with no application folder between.
    ScopedEnv env { { "LOCALAPPDATA", std::nullopt }, { "XDG_DATA_HOME", std::nullopt },
        { "HOME", std::nullopt }, { "XDG_RUNTIME_DIR", runtime.path().string() } };
    auto folder = keychain::lock_folder();
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(*folder, runtime.path() / "locks");
}

bool secret_service_answers()
{
    // The outer result tells whether the call worked; whether the probe item exists does not
    // matter.
    return bool(platform::secret_store::read(SERVICE, "orvilan-probe"));
}

// The child side of the race below: prints the token of the target it is given.
TEST(SecretService, RaceChild)
{
    const char* target = std::getenv("ORVILAN_CREDENTIAL_RACE_TARGET");
    if (!target)
        GTEST_SKIP() << "runs only as a child process of RacingProcessesGetTheSameToken";
    auto token = WindowsCredentialVault().get_or_create(target);
    // An error is printed behind the same marker, so the parent shows its text when the comparison
    // fails.
    std::printf("TOKEN=%s\n", token ? token->text().c_str() : ("error: " + token.error().text()).c_str());
}

// Two processes create the token of a new target at once: one token, the same for both.
TEST(SecretService, RacingProcessesGetTheSameToken)
{
    if (!secret_service_answers())
        ORVILAN_MISSING_PEER("no Secret Service answers (run inside dbus-run-session with gnome-keyring)");
    platform::TempFolder data;
    // The temporary folder's path is unique to this run, so its hash gives a target that has no
    // token yet.
    std::string target
        = "orvilan-test/race/" + platform::crypto::sha256_hex(data.path().string()).substr(0, 12);
    // The filter limits the child to RaceChild; without it the child would run this test too and
    // spawn further children. Both children get the same data folder and so compete for the same
    // lock file.
    platform::process::Command command { .program = "/proc/self/exe",
        .arguments = { "--gtest_filter=SecretService.RaceChild" },
        .environment
        = { { "ORVILAN_CREDENTIAL_RACE_TARGET", target }, { "LOCALAPPDATA", data.path().string() } } };
    // Both start before either has finished.
    auto first = platform::process::Child::spawn(command);
    auto second = platform::process::Child::spawn(command);
    ASSERT_TRUE(first && second);
    auto token_of = [](platform::process::Child& child) {
        std::string output;
        char buffer[4096];
        ssize_t count;
        // The pipe is drained before waiting, because a child blocked on a full pipe would never
        // exit.
        while ((count = ::read(child.standard_output().get(), buffer, sizeof buffer)) > 0)
            output.append(buffer, size_t(count));
        (void)child.wait();
        size_t at = output.find("TOKEN=");
        // Skips the six characters of the marker and stops at the line end: in "x\nTOKEN=abc\n" at
        // is 2 and the newline 11, so the length is 11 - 2 - 6 = 3. Without a marker the whole
        // output is returned, to be shown by the failing check.
        return at == std::string::npos ? output : output.substr(at + 6, output.find('\n', at) - at - 6);
    };
    std::string tokens[2] = { token_of(*first), token_of(*second) };
    // The length check keeps two children that print the same error from passing as equal tokens.
    EXPECT_EQ(tokens[0].size(), 43u) << tokens[0];
    EXPECT_EQ(tokens[0], tokens[1]);
    auto stored = WindowsCredentialVault().read(target);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->text(), tokens[0]);
    (void)platform::secret_store::remove(SERVICE, target);
}

TEST(SecretService, InvalidStoredItemIsNeverOverwritten)
{
    if (!secret_service_answers())
        ORVILAN_MISSING_PEER("no Secret Service answers (run inside dbus-run-session with gnome-keyring)");
    platform::TempFolder data;
    ScopedEnv env { { "LOCALAPPDATA", data.path().string() } };
    std::string target
        = "orvilan-test/invalid/" + platform::crypto::sha256_hex(data.path().string()).substr(0, 12);
    // Writes past the vault, since the padded 44-character text could not be made into a token.
    ASSERT_TRUE(platform::secret_store::write(SERVICE, target, text_of(43, 'A', "=")));
    EXPECT_EQ(WindowsCredentialVault().read(target).error().text(), "stored Codex credential is invalid");
    // An invalid item is not taken for a missing one: creating a token here would destroy what is
    // stored.
    EXPECT_EQ(
        WindowsCredentialVault().get_or_create(target).error().text(), "stored Codex credential is invalid");
    EXPECT_EQ(**platform::secret_store::read(SERVICE, target), text_of(43, 'A', "="));
    (void)platform::secret_store::remove(SERVICE, target);
}

// A rotated token replaces the old one; removing it twice is no error.
TEST(SecretService, StoredTokenReplacesTheOldAndRemovalIsIdempotent)
{
    if (!secret_service_answers())
        ORVILAN_MISSING_PEER("no Secret Service answers (run inside dbus-run-session with gnome-keyring)");
    platform::TempFolder data;
    ScopedEnv env { { "LOCALAPPDATA", data.path().string() } };
    std::string target
        = "orvilan-test/rotate/" + platform::crypto::sha256_hex(data.path().string()).substr(0, 12);
    WindowsCredentialVault vault;
    auto first = vault.get_or_create(target);
    auto second = CapabilityToken::generate();
    ASSERT_TRUE(first && second);
    // Another get_or_create would return the first token, so replacing it takes an explicit store.
    ASSERT_TRUE(vault.store(target, *second));
    auto stored = vault.read(target);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->text(), second->text());
    EXPECT_NE((*stored)->text(), first->text());
    EXPECT_TRUE(vault.erase(target));
    EXPECT_TRUE(vault.erase(target));
    auto gone = vault.read(target);
    // A missing token is a successful read with an empty optional, not an error.
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    EXPECT_FALSE(vault.store(" ", *second)) << "a blank target is refused";
}

} // namespace
} // namespace codex::credentials
