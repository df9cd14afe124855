/*
 * Points the session bus at a socket that does not exist and checks that reading, writing,
 * removing and locked all fail, with texts that name the item and the cause.
 */
#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace platform::secret_store;

// This executable holds only this test, so libsecret has not connected yet when it runs.
TEST(SecretStoreUnavailable, SaysSoWithGlibsReason)
{
    // Must come before the first call into the store, because the bus address is read when the
    // connection is made.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvilan-no-bus", 1);
    const std::string item = "of service \"ORVILAN test\", account \"local\": ";
    const std::string unavailable = "the Secret Service is not available: ";

    const auto read_result = read("ORVILAN test", "local");
    ASSERT_FALSE(read_result);
    EXPECT_TRUE(read_result.unavailable());
    const auto shut = locked("ORVILAN test", "local");
    ASSERT_FALSE(shut);
    EXPECT_TRUE(shut.unavailable());
    EXPECT_NE(read_result.error_code(), 0);
    // rfind with position 0 tests for a beginning. What follows is the reason given by GLib, whose
    // wording is not fixed here.
    EXPECT_EQ(read_result.error().text().rfind("cannot read the secret " + item + unavailable, 0), 0u)
        << read_result.error().text();
    // The three links are the failed action with its item, the unavailable service and GLib's
    // reason.
    EXPECT_EQ(read_result.error().chain().size(), 3u);

    const auto write_result = write("ORVILAN test", "local", "secret");
    ASSERT_FALSE(write_result);
    EXPECT_EQ(write_result.error().text().rfind("cannot store the secret " + item + unavailable, 0), 0u)
        << write_result.error().text();
    // The sentence itself contains the word secret, so the search includes a closing quote, which
    // would follow the value if it were printed quoted.
    EXPECT_EQ(write_result.error().text().find("secret\""), std::string::npos) << "the secret stays out";

    const auto remove_result = remove("ORVILAN test", "local");
    ASSERT_FALSE(remove_result);
    EXPECT_EQ(remove_result.error().text().rfind("cannot delete the secret " + item + unavailable, 0), 0u)
        << remove_result.error().text();
}

} // namespace
