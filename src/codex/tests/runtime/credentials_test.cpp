#include "codex/runtime/credentials.hpp"
#include "platform/crypto.hpp"
#include "platform/secret_store.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace codex::credentials {
namespace {

using platform::testing::ScopedEnv;

TEST(Target, Validation)
{
    struct Case {
        std::string target;
        std::optional<std::string> trimmed;
    };
    for (const auto& [target, trimmed] : std::initializer_list<Case> { { std::string(256, 'a'), std::string(256, 'a') },
             { std::string(257, 'a'), std::nullopt }, { "   ", std::nullopt }, { "", std::nullopt },
             { "a\tb", std::nullopt }, { "a\nb", std::nullopt }, { "a\u0085b", std::nullopt }, { "a\x7f", std::nullopt },
             { "  ORVILAN-preview/Codex/local-controller-token ", "ORVILAN-preview/Codex/local-controller-token" },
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
    for (int round = 0; round < 20; ++round) {
        auto token = CapabilityToken::generate();
        ASSERT_TRUE(token);
        ASSERT_EQ(token->text().size(), 43u);
        EXPECT_EQ(token->text().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
        ASSERT_TRUE(CapabilityToken::from_vault_bytes(token->text()));
    }
    std::string valid = CapabilityToken::generate()->text();
    for (std::string stored : { valid + "=", valid.substr(0, 42), std::string(42, 'A') + "B", std::string("\xff") + valid.substr(1),
             valid.substr(0, 42) + "+" }) {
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
    ASSERT_EQ(::flock(held->get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(std::filesystem::exists(data.path() / "ORVILAN-preview" / "locks"
        / ("codex-credential-" + platform::crypto::sha256_hex("busy-target") + ".lock")));
    auto started = std::chrono::steady_clock::now();
    auto token = WindowsCredentialVault().get_or_create("busy-target");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().text(), "timed out waiting for the Codex credential lock");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(LockFile, WithoutADataFolderAPrivateFolderIsUsed)
{
    platform::TempFolder runtime;
    ScopedEnv env { { "LOCALAPPDATA", std::nullopt }, { "XDG_DATA_HOME", std::nullopt }, { "HOME", std::nullopt },
        { "XDG_RUNTIME_DIR", runtime.path().string() } };
    auto folder = keychain::lock_folder();
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(*folder, runtime.path() / "locks");
}

bool secret_service_answers()
{
    return bool(platform::secret_store::read(SERVICE, "orvilan-probe"));
}

// Two processes create the token of a new target at once: one token, the same for both.
TEST(SecretService, RacingProcessesGetTheSameToken)
{
    if (!secret_service_answers())
        ORVILAN_MISSING_PEER("no Secret Service answers (run inside dbus-run-session with gnome-keyring)");
    platform::TempFolder data;
    ScopedEnv env { { "LOCALAPPDATA", data.path().string() } };
    std::string target = "orvilan-test/race/" + platform::crypto::sha256_hex(data.path().string()).substr(0, 12);
    int pipes[2][2];
    pid_t children[2];
    for (int index = 0; index < 2; ++index) {
        ASSERT_EQ(::pipe(pipes[index]), 0);
        children[index] = ::fork();
        ASSERT_GE(children[index], 0);
        if (children[index] == 0) {
            auto token = WindowsCredentialVault().get_or_create(target);
            std::string text = token ? token->text() : "error: " + token.error().text();
            (void)!::write(pipes[index][1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipes[index][1]);
    }
    std::string tokens[2];
    for (int index = 0; index < 2; ++index) {
        char buffer[256];
        ssize_t count;
        while ((count = ::read(pipes[index][0], buffer, sizeof buffer)) > 0)
            tokens[index].append(buffer, size_t(count));
        ::close(pipes[index][0]);
        int status = 0;
        ::waitpid(children[index], &status, 0);
    }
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
    std::string target = "orvilan-test/invalid/" + platform::crypto::sha256_hex(data.path().string()).substr(0, 12);
    ASSERT_TRUE(platform::secret_store::write(SERVICE, target, std::string(43, 'A') + "="));
    EXPECT_EQ(WindowsCredentialVault().read(target).error().text(), "stored Codex credential is invalid");
    EXPECT_EQ(WindowsCredentialVault().get_or_create(target).error().text(), "stored Codex credential is invalid");
    EXPECT_EQ(**platform::secret_store::read(SERVICE, target), std::string(43, 'A') + "=");
    (void)platform::secret_store::remove(SERVICE, target);
}

} // namespace
} // namespace codex::credentials
