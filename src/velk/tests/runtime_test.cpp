// The bootstrap worker and the credential workers, through the panel's queues. The credential tests
// store real secrets: they need a Secret Service (CI runs them in a private D-Bus session with an
// unlocked gnome-keyring) and use a service name of their own.
#include "velk/runtime.hpp"

#include "platform/crypto.hpp"
#include "platform/secret_store.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using namespace velk;
using namespace std::chrono_literals;

product::VelkProductState blank_state()
{
    return product::VelkProductState { settings::VelkSettingsV1 {} };
}

// Polls as the panel's 40 ms tick does, until something arrives or 10 s pass.
bool poll_until_received(product::VelkProductState& s, runtime::Queues& q)
{
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (runtime::poll(s, q))
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(VelkRuntime, BootstrapReportsTheRuntimeAbsentOnceAtATime)
{
    auto s = blank_state();
    s.runtime_state = state::VelkRuntimeState::Ready;
    s.error_text = "earlier";
    runtime::Queues q;
    runtime::start(s, q);
    EXPECT_TRUE(q.bootstrap_in_flight);
    EXPECT_EQ(s.runtime_state, state::VelkRuntimeState::Failed);
    runtime::start(s, q); // in flight: starts nothing more
    ASSERT_TRUE(poll_until_received(s, q));
    EXPECT_FALSE(q.bootstrap_in_flight);
    EXPECT_EQ(s.status_text, "VELK is not in this build.");
    EXPECT_EQ(s.error_text, "VELK is not in this build.");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(runtime::poll(s, q)) << "the second start sent nothing";
    runtime::start(s, q);
    EXPECT_TRUE(poll_until_received(s, q)) << "a new bootstrap once the last one reported";
}

TEST(VelkRuntime, CredentialEventsAreAppliedInArrivalOrder)
{
    auto s = blank_state();
    runtime::Queues q;
    ASSERT_EQ(q.credentials.sender.try_send(credentials::Saved { "p" }), platform::SendStatus::Sent);
    ASSERT_EQ(q.credentials.sender.try_send(credentials::Deleted { "p" }), platform::SendStatus::Sent);
    ASSERT_EQ(
        q.credentials.sender.try_send(credentials::Listed { { "a", "b" } }), platform::SendStatus::Sent);
    EXPECT_TRUE(runtime::poll(s, q));
    EXPECT_EQ(s.credential_statuses.at("p"), credentials::VelkCredentialStatus::Missing);
    EXPECT_EQ(s.credential_statuses.at("a"), credentials::VelkCredentialStatus::Present);
    EXPECT_EQ(s.status_text, "VELK credential status refreshed without exposing its value");
    ASSERT_EQ(q.credentials.sender.try_send(credentials::StoreFailed {}), platform::SendStatus::Sent);
    EXPECT_TRUE(runtime::poll(s, q));
    EXPECT_EQ(s.error_text, "Windows Credential Manager could not complete the VELK operation");
    EXPECT_FALSE(runtime::poll(s, q));
    // A full queue drops what a worker offers; nothing waits.
    for (size_t i = 0; i < credentials::EVENT_QUEUE_CAPACITY; ++i)
        ASSERT_EQ(q.credentials.sender.try_send(credentials::StoreFailed {}), platform::SendStatus::Sent);
    EXPECT_EQ(q.credentials.sender.try_send(credentials::StoreFailed {}), platform::SendStatus::Full);
}

TEST(VelkRuntime, AFailedOrLockedStoreSaysSoForItsProvider)
{
    using credentials::VelkCredentialStatus;
    // A failed save or delete: LOCKED while the provider's keyring is locked, ERROR otherwise, also when
    // the store cannot even tell.
    using Locked = platform::secret_store::StoreResult<bool>;
    EXPECT_EQ(credentials::failure_status(Locked(true)), VelkCredentialStatus::Locked);
    EXPECT_EQ(credentials::failure_status(Locked(false)), VelkCredentialStatus::Error);
    EXPECT_EQ(credentials::failure_status(Locked(Error("no bus"), 2, true)), VelkCredentialStatus::Error);

    auto s = blank_state();
    runtime::Queues q;
    ASSERT_EQ(q.credentials.sender.try_send(credentials::Listed {
                  { "a", "b" }, { VelkCredentialStatus::Present, VelkCredentialStatus::Locked } }),
        platform::SendStatus::Sent);
    ASSERT_EQ(q.credentials.sender.try_send(credentials::StoreFailed { "c", VelkCredentialStatus::Locked }),
        platform::SendStatus::Sent);
    ASSERT_EQ(q.credentials.sender.try_send(credentials::StoreFailed { "a", VelkCredentialStatus::Error }),
        platform::SendStatus::Sent);
    EXPECT_TRUE(runtime::poll(s, q));
    EXPECT_EQ(s.credential_statuses.at("a"), VelkCredentialStatus::Error) << "the later event wins";
    EXPECT_EQ(s.credential_statuses.at("b"), VelkCredentialStatus::Locked);
    EXPECT_EQ(s.credential_statuses.at("c"), VelkCredentialStatus::Locked);
    EXPECT_EQ(s.error_text, "Windows Credential Manager could not complete the VELK operation");
    s.selected_provider_id = "b";
    EXPECT_EQ(s.selected_credential_label(), "LOCKED");
    s.selected_provider_id = "a";
    EXPECT_EQ(s.selected_credential_label(), "ERROR");
}

TEST(VelkRuntime, TheWipeZeroesEveryByte)
{
    std::string secret = "sk-0123456789abcdef0123456789abcdef";
    const char* bytes = secret.data();
    size_t size = secret.size();
    credentials::wipe(secret);
    EXPECT_TRUE(secret.empty());
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

class VelkCredentialStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store.service = "ORVILAN test velk " + std::to_string(getpid()) + " "
            + platform::crypto::random_token(6).value();
        auto probe = platform::secret_store::read(m_store.service, "probe");
        if (!probe)
            ORVILAN_MISSING_PEER("no Secret Service answers ("
                << probe.error().text() << "); run inside dbus-run-session as .ci/run does");
    }
    void TearDown() override
    {
        for (const char* provider : { "anthropic", "open ai" })
            (void)platform::secret_store::remove(m_store.service, provider);
    }
    credentials::Store m_store;
};

TEST_F(VelkCredentialStore, SavesListsAndForgetsAProvidersSecret)
{
    auto s = blank_state();
    runtime::Queues q;
    const std::string secret = "sk-ant-\u00e9 spaced \"quoted\"";
    ASSERT_TRUE(credentials::start_write(m_store, "anthropic", secret, q.credentials.sender));
    ASSERT_TRUE(poll_until_received(s, q));
    EXPECT_EQ(s.credential_statuses.at("anthropic"), credentials::VelkCredentialStatus::Present);
    EXPECT_EQ(s.error_text, "VELK is not in this build.") << "a save that worked reports no failure";
    auto stored = platform::secret_store::read(m_store.service, "anthropic");
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(*stored, secret);

    ASSERT_TRUE(credentials::start_write(m_store, "open ai", "second", q.credentials.sender));
    ASSERT_TRUE(poll_until_received(s, q));
    auto other = blank_state(); // as after a restart: the listing finds both
    ASSERT_TRUE(credentials::start_list(m_store, q.credentials.sender));
    ASSERT_TRUE(poll_until_received(other, q));
    EXPECT_EQ(other.credential_statuses.size(), 2u);
    EXPECT_EQ(other.credential_statuses.at("open ai"), credentials::VelkCredentialStatus::Present);

    ASSERT_TRUE(credentials::start_delete(m_store, "anthropic", q.credentials.sender));
    ASSERT_TRUE(poll_until_received(s, q));
    EXPECT_EQ(s.credential_statuses.at("anthropic"), credentials::VelkCredentialStatus::Missing);
    auto gone = platform::secret_store::read(m_store.service, "anthropic");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(VelkCredentialStore, AStoreThatRefusesReportsTheFailureSentence)
{
    auto s = blank_state();
    runtime::Queues q;
    // Names that are not UTF-8 are refused before D-Bus is reached.
    ASSERT_TRUE(credentials::start_write(m_store, "bad\xff", "secret", q.credentials.sender));
    ASSERT_TRUE(poll_until_received(s, q));
    EXPECT_EQ(s.error_text, "Windows Credential Manager could not complete the VELK operation");
    // Nor can it say whether the keyring is locked: the provider is in error, not LOCKED.
    EXPECT_EQ(s.credential_statuses.size(), 1u);
    EXPECT_EQ(s.credential_statuses.at("bad\xff"), credentials::VelkCredentialStatus::Error);
    s.error_text.reset();
    ASSERT_TRUE(credentials::start_delete(m_store, "bad\xff", q.credentials.sender));
    ASSERT_TRUE(poll_until_received(s, q));
    EXPECT_EQ(s.error_text, "Windows Credential Manager could not complete the VELK operation");

    // The listing at start-up is the panel's own doing: a store that cannot list stays quiet.
    s.error_text = "earlier";
    credentials::Store refused { "bad\xff" };
    ASSERT_TRUE(credentials::start_list(refused, q.credentials.sender));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(runtime::poll(s, q));
    EXPECT_EQ(s.error_text, "earlier");
}

} // namespace
