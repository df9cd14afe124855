/*
 * Writes, reads, lists and removes secrets in the Secret Service that is running, so the fixture
 * first finds out whether one answers and skips the test if not. Every fixture object makes up a
 * service name, and accounts registered with use are removed from that service in TearDown. Items
 * under a second service name are outside that cleanup, so the tests that create them delete them
 * themselves.
 */
#include "platform/secret_store.hpp"

#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::secret_store;

// Part of the error text by which SetUp tells a missing service from a real failure.
constexpr std::string_view UNAVAILABLE = "the Secret Service is not available";

// Each test uses a service name of its own, so parallel test processes never share items.
class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and a random token make the name unique across parallel and repeated
        // runs.
        m_service
            = "ORVILAN test " + std::to_string(getpid()) + " " + platform::crypto::random_token(6).value();
        // Reading an item that does not exist succeeds with an empty value, so a failure here is
        // about the service. An unavailable service skips the test, and another error fails it.
        auto probe = read(m_service, "probe");
        if (!probe && probe.error().text().find(UNAVAILABLE) != std::string::npos)
            GTEST_SKIP() << "no Secret Service answers; run inside dbus-run-session with an unlocked "
                            "gnome-keyring, as .ci/run does ("
                         << probe.error().text() << ")";
        ASSERT_TRUE(probe) << probe.error().text();
    }
    void TearDown() override
    {
        // Removing a missing item succeeds, so tests are free to delete or never write the
        // accounts they registered.
        for (const std::string& account : m_accounts)
            EXPECT_TRUE(remove(m_service, account));
    }
    // Marks the account for cleanup.
    const std::string& use(std::string account) { return m_accounts.emplace_back(std::move(account)); }
    // Unpacks a read for comparison. A failed read is recorded as a test failure first, since the
    // returned nullopt alone would look like a missing item.
    static std::optional<std::string> stored(const StoreResult<std::optional<std::string>>& result)
    {
        EXPECT_TRUE(result) << result.error().text();
        return result ? *result : std::nullopt;
    }

    std::string m_service;
    std::deque<std::string> m_accounts; // a deque keeps the references `use` hands out valid
};

// Walks one item through its life: absent, written, replaced by a second write, removed, and
// removed once more.
TEST_F(SecretStoreTest, WritesReplacesAndDeletes)
{
    const std::string& account = use("local");
    EXPECT_EQ(stored(read(m_service, account)), std::nullopt);
    ASSERT_TRUE(write(m_service, account, "first"));
    EXPECT_EQ(stored(read(m_service, account)), "first");
    ASSERT_TRUE(write(m_service, account, "second"));
    EXPECT_EQ(stored(read(m_service, account)), "second");
    const auto removed = remove(m_service, account);
    EXPECT_TRUE(removed);
    // Success carries the error code 0.
    EXPECT_EQ(removed.error_code(), 0);
    EXPECT_EQ(stored(read(m_service, account)), std::nullopt);
    EXPECT_TRUE(remove(m_service, account)) << "deleting a missing item succeeds";
}

TEST_F(SecretStoreTest, KeepsTheSecretByteForByte)
{
    struct Case {
        std::string name, secret;
    };
    // The secret may hold NUL and bytes that are not UTF-8, unlike service and account names. That
    // case passes the length 5, as the NUL would otherwise end the text after "a".
    const Case cases[] = {
        { "token", "Zm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9v-_" },
        { "empty", "" },
        { "unicode", "p\u00e4ss w\u00f6rd \u65e5\u672c \U0001F511" },
        { "controls and quotes", "line\nbreak\ttab \"quoted\" back\\slash" },
        { "NUL and bytes that are not UTF-8", std::string("a\0b\xff\xfe", 5) },
        { "long", std::string(8192, 'x') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& account = use(c.name);
        ASSERT_TRUE(write(m_service, account, c.secret));
        EXPECT_EQ(stored(read(m_service, account)), c.secret);
    }
}

// Items are told apart by the exact pair of service and account. " local " with blanks is another
// account than "local", so names must not be trimmed.
TEST_F(SecretStoreTest, KeepsAccountsAndServicesApart)
{
    const std::string other_service = m_service + " other";
    const std::string& local = use("local");
    const std::string& remote = use("remote:1a2b");
    const std::string& spaced = use(" local ");
    ASSERT_TRUE(write(m_service, local, "local secret"));
    ASSERT_TRUE(write(m_service, remote, "remote secret"));
    ASSERT_TRUE(write(m_service, spaced, "spaced secret"));
    // Checked before the other service gets its own item, to show that the first service's item
    // does not leak across.
    EXPECT_EQ(stored(read(other_service, local)), std::nullopt);
    ASSERT_TRUE(write(other_service, local, "other service secret"));
    EXPECT_EQ(stored(read(m_service, local)), "local secret");
    EXPECT_EQ(stored(read(m_service, remote)), "remote secret");
    EXPECT_EQ(stored(read(m_service, spaced)), "spaced secret");
    EXPECT_EQ(stored(read(other_service, local)), "other service secret");

    // Removing one pair must leave both its neighbour in the same service and its namesake in the
    // other.
    ASSERT_TRUE(remove(m_service, local));
    EXPECT_EQ(stored(read(m_service, local)), std::nullopt);
    EXPECT_EQ(stored(read(m_service, remote)), "remote secret");
    EXPECT_EQ(stored(read(other_service, local)), "other service secret");
    // TearDown knows just m_service, so this item has to be removed here.
    EXPECT_TRUE(remove(other_service, local));
}

TEST_F(SecretStoreTest, ListsTheAccountsOfOneServiceOnly)
{
    const auto none = accounts(m_service);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());
    const std::string other_service = m_service + " other";
    ASSERT_TRUE(write(m_service, use("zeta"), "z"));
    ASSERT_TRUE(write(m_service, use("alpha"), "a"));
    ASSERT_TRUE(write(m_service, use("p\u00e4ss"), "p"));
    // The same account name under another service must neither appear twice in the list nor
    // disturb it.
    ASSERT_TRUE(write(other_service, "alpha", "other"));
    ASSERT_TRUE(write(m_service, "alpha", "replaced")) << "a replaced item is listed once";
    const auto listed = accounts(m_service);
    ASSERT_TRUE(listed) << listed.error().text();
    // Written as zeta, alpha, päss but listed in sorted order, so callers see an order that does
    // not depend on the writes.
    EXPECT_EQ(*listed, (std::vector<std::string> { "alpha", "p\u00e4ss", "zeta" }));
    ASSERT_TRUE(remove(m_service, "zeta"));
    EXPECT_EQ(*accounts(m_service), (std::vector<std::string> { "alpha", "p\u00e4ss" }));
    EXPECT_TRUE(remove(other_service, "alpha"));
    EXPECT_FALSE(accounts(std::string("bad\xff"))) << "a name that is not UTF-8 is refused";
}

// Other Secret Service clients (seahorse, secret-tool) find the item by the same attribute names.
TEST_F(SecretStoreTest, ItemIsFoundByOtherClients)
{
    if (std::system("command -v secret-tool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "secret-tool is not installed (Debian package libsecret-tools)";
    const std::string& account = use("shared");
    ASSERT_TRUE(write(m_service, account, "seen by secret-tool"));
    // The service name contains blanks, hence the single quotes for the shell.
    const std::string command = "secret-tool lookup service '" + m_service + "' account shared";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[128] = {};
    // The length read is used to build the string, so an added newline would be noticed.
    const size_t length = fread(buffer, 1, sizeof buffer - 1, pipe);
    // pclose returns the exit status of the command, and 0 means that the lookup found the item.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(buffer, length), "seen by secret-tool");
}

TEST_F(SecretStoreTest, WorksFromSeveralThreadsAtOnce)
{
    constexpr int THREADS = 4;
    // All accounts are registered before a thread starts. The deque has no lock, and the threads
    // merely read it.
    for (int index = 0; index < THREADS; ++index)
        use("thread " + std::to_string(index));
    // One slot for each thread, so no lock is needed. The texts are checked in the main thread
    // after the joins.
    std::vector<std::string> failures(THREADS);
    std::vector<std::thread> threads;
    for (int index = 0; index < THREADS; ++index) {
        threads.emplace_back([&, index] {
            const std::string& account = m_accounts[size_t(index)];
            // A thread stops at its first failure, so a later round cannot overwrite the reason.
            for (int round = 0; round < 5 && failures[size_t(index)].empty(); ++round) {
                const std::string secret = account + " round " + std::to_string(round);
                auto written = write(m_service, account, secret);
                auto back = read(m_service, account);
                // Both results are tested before the value is used. As no other thread touches
                // this account, the value read back must be the one just written.
                if (!written || !back || *back != secret)
                    failures[size_t(index)] = !written ? written.error().text()
                        : !back                        ? back.error().text()
                                                       : "read back another value";
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
}

// Uses no fixture, so it runs without a Secret Service too: the names have to be refused with code
// -1 before the service matters.
TEST(SecretStore, RefusesNamesThatDBusCannotCarry)
{
    auto result = read("ORVILAN test", std::string_view("bad\xff", 4));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error_code(), -1);
    EXPECT_EQ(result.error().text(),
        "cannot read a secret: the service or account name is not UTF-8 text without NUL bytes");
    // The length 3 keeps the NUL inside the name; a plain literal would be cut to "a" and accepted
    // as a name.
    EXPECT_FALSE(write(std::string_view("a\0b", 3), "account", "secret"));
    EXPECT_FALSE(remove("ORVILAN test", std::string_view("a\0b", 3)));
}

} // namespace
