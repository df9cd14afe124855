#include "canvas/access.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace canvas::access {
namespace {

// This executable holds only this test, so libsecret has not connected yet when it runs.
TEST(KeyringTokens, WithoutASecretServiceTheTokenIsHeldUntilQuit)
{
    // No session bus at all: gio would start one with dbus-launch, which is not to be found either.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", "/nonexistent/orvilan-no-runtime", 1);
    setenv("DISPLAY", ":97", 1);
    setenv("PATH", "/nonexistent/orvilan-no-path", 1);
    KeyringTokens tokens("ORVILAN test canvas", "bearer-token");
    for (int tries = 0; tries < 500 && tokens.keeping() == Kept::Waiting; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(tokens.keeping(), Kept::InMemory);
    EXPECT_EQ(tokens.read().value(), std::nullopt);
    const std::string token(48, 'e');
    ASSERT_TRUE(tokens.write(token));
    EXPECT_EQ(tokens.read().value(), token);
}

// A keyring whose write waits until the test lets it go, as D-Bus or an unlock prompt may.
struct HeldKeyring {
    bool locked = false;
    std::mutex mutex;
    std::condition_variable moved;
    bool let_go = false;
    std::vector<std::string> asked;
    size_t answered = 0;
    std::thread::id writer;
    std::optional<std::string> refusal;

    Keyring keyring()
    {
        Keyring k;
        k.read = [](std::string_view, std::string_view) {
            return Keyring::Answer<std::optional<std::string>>(std::optional<std::string>());
        };
        k.locked = [this](std::string_view, std::string_view) { return Keyring::Answer<bool>(locked); };
        k.write = [this](std::string_view, std::string_view, std::string_view secret) {
            std::unique_lock lock(mutex);
            asked.emplace_back(secret);
            writer = std::this_thread::get_id();
            moved.notify_all();
            // Bounded, so that a store that waits for its write fails the test instead of hanging it.
            bool released = moved.wait_for(lock, std::chrono::seconds(20), [&] { return let_go; });
            let_go = false;
            ++answered;
            moved.notify_all();
            if (!released || refusal)
                return Keyring::Answer<void>(Error(refusal.value_or("never let go")), 2);
            return Keyring::Answer<void>();
        };
        return k;
    }
    /// Waits until `n` writes were asked for.
    bool asked_for(size_t n)
    {
        std::unique_lock lock(mutex);
        return moved.wait_for(lock, std::chrono::seconds(20), [&] { return asked.size() >= n; });
    }
    /// Waits until `n` writes were answered.
    bool answered_for(size_t n)
    {
        std::unique_lock lock(mutex);
        return moved.wait_for(lock, std::chrono::seconds(20), [&] { return answered >= n; });
    }
    void refuse(std::string why)
    {
        std::lock_guard lock(mutex);
        refusal = std::move(why);
    }
    void release()
    {
        std::lock_guard lock(mutex);
        let_go = true;
        moved.notify_all();
    }
};

void settled(const KeyringTokens& tokens)
{
    for (int tries = 0; tries < 2000 && tokens.keeping() == Kept::Waiting; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(KeyringTokens, TheTokenIsWrittenOffTheCallersThreadAndAFailureIsToldOnce)
{
    HeldKeyring held;
    std::atomic<int> changes = 0;
    KeyringTokens tokens("ORVILAN test canvas", "bearer-token", held.keyring());
    settled(tokens);
    ASSERT_EQ(tokens.keeping(), Kept::Known);
    tokens.on_change([&] { ++changes; });

    // The write answers while the keyring still holds it back; the token is read back at once.
    const std::string first(48, 'a');
    ASSERT_TRUE(tokens.write(first));
    ASSERT_TRUE(held.asked_for(1));
    EXPECT_NE(held.writer, std::this_thread::get_id());
    EXPECT_EQ(tokens.read().value(), first);
    held.release();
    ASSERT_TRUE(held.answered_for(1));

    // A refused write puts back what the keyring holds, so that the next save tries again.
    held.refuse("the keyring is locked");
    const std::string second(48, 'b');
    ASSERT_TRUE(tokens.write(second));
    ASSERT_TRUE(held.asked_for(2));
    held.release();
    for (int tries = 0; tries < 2000 && changes == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(changes, 1) << "the failure wakes the view";
    auto failed = tokens.failed();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), "the keyring is locked");
    EXPECT_FALSE(tokens.failed()) << "told once";
    EXPECT_EQ(tokens.read().value(), first);
    EXPECT_EQ(held.asked, (std::vector { first, second }));
}

TEST(KeyringTokens, NoTokenIsWrittenWhileTheKeyringIsLocked)
{
    HeldKeyring held;
    held.locked = true;
    KeyringTokens tokens("ORVILAN test canvas", "bearer-token", held.keyring());
    EXPECT_EQ(tokens.keeping(), Kept::Waiting);
    auto refused = tokens.write(std::string(48, 'c'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the keyring is still locked");
    EXPECT_EQ(tokens.read().value(), std::nullopt);
    std::lock_guard lock(held.mutex);
    EXPECT_TRUE(held.asked.empty());
}

} // namespace
} // namespace canvas::access
