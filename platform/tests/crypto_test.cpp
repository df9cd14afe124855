/*
 * Checks SHA-256 against published digests, and random tokens and bytes for length, alphabet and
 * freshness. Tokens are decoded again with the encoding helpers, which ties their text length to
 * the number of random bytes behind it.
 */
#include "platform/crypto.hpp"

#include "platform/encoding.hpp"

#include <gtest/gtest.h>

namespace {

using namespace platform::crypto;

TEST(Sha256, MatchesTheFipsVectors)
{
    struct Case {
        std::string name;
        std::string input;
        std::string_view hex;
    };
    // The last input passes its length, so the bytes from the NUL on are hashed too.
    const Case cases[] = {
        { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "a million a", std::string(1'000'000, 'a'),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        { "embedded NUL", std::string("a\0b", 3),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha256_hex(c.input), c.hex);
        EXPECT_EQ(platform::encoding::hex_encode(sha256(c.input)), c.hex);
    }
}

TEST(RandomToken, IsUrlSafeBase64WithoutPaddingOfFreshBytes)
{
    struct Case {
        size_t bytes, characters;
    };
    // Without padding, n bytes take 4n/3 characters, rounded up: 16 bytes give 21.3, so 22, and 32
    // give 42.7, so 43.
    const Case cases[] = { { 0, 0 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 16, 22 }, { 32, 43 }, { 256, 342 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto token = random_token(c.bytes);
        ASSERT_TRUE(token) << token.error().text();
        EXPECT_EQ(token->size(), c.characters);
        EXPECT_EQ(
            token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
        auto decoded = platform::encoding::base64_decode(*token, platform::encoding::Base64::UrlNoPad);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(decoded->size(), c.bytes);
    }
    // Both sides fall back to the same "a", so two failed calls compare equal and fail the test.
    EXPECT_NE(random_token(32).value_or("a"), random_token(32).value_or("a"));
}

TEST(RandomBytes, GivesTheCountAskedForAndNewBytesEachTime)
{
    auto first = random_bytes(64);
    auto second = random_bytes(64);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_NE(*first, *second);
    EXPECT_NE(*first, std::string(64, '\0'));
    // The "?" fallback tells a failed call from the empty result expected here.
    EXPECT_EQ(random_bytes(0).value_or("?"), "");
}

} // namespace
