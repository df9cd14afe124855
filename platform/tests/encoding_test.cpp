/*
 * Checks the Base64, hex and lossy UTF-8 helpers against fixed tables, and Base64 also against
 * OpenSSL's encoder on random bytes. Encoding and decoding are tested in both directions, and the
 * refusal table pins the exact error text, so rewording a message or reordering the decoder's
 * checks breaks these tests.
 */
#include "platform/encoding.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <random>

namespace {

using platform::encoding::Base64;
using platform::encoding::base64_decode;
using platform::encoding::base64_encode;
using platform::encoding::hex_encode;
using platform::encoding::utf8_lossy;

constexpr Base64 ALL_VARIANTS[] = { Base64::Standard, Base64::StandardNoPad, Base64::Url, Base64::UrlNoPad };

TEST(Base64, MatchesTheRfc4648Vectors)
{
    struct Case {
        std::string_view bytes, padded;
    };
    const Case cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        // With no "=" in the text, find gives npos and substr keeps it whole, as for "Zm9v".
        const std::string unpadded(c.padded.substr(0, c.padded.find('=')));
        EXPECT_EQ(base64_encode(c.bytes, Base64::Standard), c.padded);
        // None of these inputs produces digit 62 or 63, so both alphabets spell them alike.
        EXPECT_EQ(base64_encode(c.bytes, Base64::Url), c.padded);
        EXPECT_EQ(base64_encode(c.bytes, Base64::StandardNoPad), unpadded);
        EXPECT_EQ(base64_encode(c.bytes, Base64::UrlNoPad), unpadded);
        // "?" is none of the expected values, so a failed decode shows even in the empty case.
        EXPECT_EQ(base64_decode(c.padded, Base64::Standard).value_or("?"), c.bytes);
        EXPECT_EQ(base64_decode(unpadded, Base64::UrlNoPad).value_or("?"), c.bytes);
    }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoDigits)
{
    // The four groups are digits 62, 63, 62, 63, the two that the alphabets spell differently.
    // Three bytes fill four characters exactly, so padding plays no part and the refusals below
    // come from the alphabet alone.
    const std::string bytes("\xfb\xff\xbf", 3); // 111110 111111 111110 111111
    EXPECT_EQ(base64_encode(bytes, Base64::Standard), "+/+/");
    EXPECT_EQ(base64_encode(bytes, Base64::Url), "-_-_");
    EXPECT_EQ(base64_decode("+/+/", Base64::StandardNoPad).value_or("?"), bytes);
    EXPECT_EQ(base64_decode("-_-_", Base64::UrlNoPad).value_or("?"), bytes);
    EXPECT_FALSE(base64_decode("-_-_", Base64::Standard));
    EXPECT_FALSE(base64_decode("+/+/", Base64::Url));
}

// OpenSSL's encoder is the reference for the standard alphabet; every length mod 3 and every byte value.
TEST(Base64, RoundTripsRandomBytesLikeOpenSsl)
{
    // A fixed seed makes a failure repeat with the same bytes.
    std::mt19937 random(7);
    for (size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        // Four characters for each started group of three bytes, plus one for the NUL that
        // EVP_EncodeBlock appends: length 4 gives 4 * 2 + 1 = 9. The returned count leaves the NUL
        // out, so the resize below drops it.
        std::string reference(4 * ((length + 2) / 3) + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()),
            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(length));
        reference.resize(static_cast<size_t>(written));
        SCOPED_TRACE(length);
        ASSERT_EQ(base64_encode(bytes, Base64::Standard), reference);
        // OpenSSL vouches for the padded standard form only; all four forms are held to a lossless
        // round trip.
        for (Base64 variant : ALL_VARIANTS) {
            auto decoded = base64_decode(base64_encode(bytes, variant), variant);
            ASSERT_TRUE(decoded) << decoded.error().text();
            ASSERT_EQ(*decoded, bytes);
        }
    }
}

TEST(Base64, RefusesEveryTextButTheCanonicalSpelling)
{
    struct Case {
        std::string_view text;
        Base64 variant;
        std::string_view reason;
    };
    // Length is judged before the alphabet: "Zm9v\n" is refused for its 5 characters, not for the
    // newline. At most two trailing "=" count as padding, so in "Z===" the one at byte 1 is a
    // stray character. Unused bits must be zero: "h" is digit 33, 100001, and one byte needs only
    // its top two bits, so "Zh" is refused where "Zg" (100000) is accepted. Byte positions count
    // from 0.
    const Case cases[] = {
        { "Zg", Base64::Standard, "length 2 is not a multiple of 4" },
        { "Zg=", Base64::Standard, "length 3 is not a multiple of 4" },
        { "Zg==", Base64::UrlNoPad, "\"=\" padding is not allowed in this form" },
        { "Zm9vY", Base64::UrlNoPad, "length 5 is not possible without padding" },
        { "Zh==", Base64::Standard, "the last character has unused bits that are not zero" },
        { "Zm9=", Base64::Standard, "the last character has unused bits that are not zero" },
        { "Zh", Base64::UrlNoPad, "the last character has unused bits that are not zero" },
        { "Zm9vYmF", Base64::StandardNoPad, "the last character has unused bits that are not zero" },
        { "Zm 9", Base64::StandardNoPad, "byte 2 is not in the standard alphabet" },
        { "Zm9v\n", Base64::Url, "length 5 is not a multiple of 4" },
        { "Zm9v\nZm9", Base64::UrlNoPad, "byte 4 is not in the URL-safe alphabet" },
        { "Zm+v", Base64::UrlNoPad, "byte 2 is not in the URL-safe alphabet" },
        { "Zm_v", Base64::Standard, "byte 2 is not in the standard alphabet" },
        { "Z===", Base64::Standard, "byte 1 is not in the standard alphabet" },
        { "====", Base64::Standard, "byte 0 is not in the standard alphabet" },
        { "Zg==Zg==", Base64::Standard, "byte 2 is not in the standard alphabet" },
        { "Zm9v\xc3\xa9", Base64::UrlNoPad, "byte 4 is not in the URL-safe alphabet" },
        { std::string_view("Zm9\0", 4), Base64::Standard, "byte 3 is not in the standard alphabet" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto decoded = base64_decode(c.text, c.variant);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().text(), "invalid Base64 text: " + std::string(c.reason));
    }
}

TEST(Hex, WritesTwoLowerCaseDigitsPerByte)
{
    EXPECT_EQ(hex_encode(std::string_view("")), "");
    // The length is given because the first byte is NUL, which would otherwise end the text at
    // once.
    EXPECT_EQ(hex_encode(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    const std::array<uint8_t, 3> bytes { 0x01, 0xab, 0x7e };
    EXPECT_EQ(hex_encode(bytes), "01ab7e");
}

TEST(Utf8Lossy, ReplacesEachStrayByte)
{
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // A malformed sequence gives one U+FFFD for each of its bytes, not one for the whole: the
    // three surrogate bytes become three marks. Code that counts marks relies on this.
    const Case cases[] = {
        { "plain \u00e9 \U0001F600", "plain \u00e9 \U0001F600" }, // well-formed
        { "a\xff!", "a\uFFFD!" }, // a stray byte
        { "\xc3", "\uFFFD" }, // cut sequence
        { "\xc0\xaf", "\uFFFD\uFFFD" }, // overlong
        { "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD" }, // surrogate
        { "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" }, // past U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(utf8_lossy(c.bytes), c.text);
    }
}

} // namespace
