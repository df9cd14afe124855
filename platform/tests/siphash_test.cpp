/*
 * Pins SipHash digests for the one-shot call and the streaming hashers. The first test fixes them
 * by message length and key, the second shows that the way input is cut into writes leaves the
 * digest unchanged, and the third fixes the bytes that typed writes feed in. The last two compare
 * against the one-shot siphash13, so they rest on the vectors of the first.
 */
#include "platform/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bytes 00 01 02 … of the given length, the messages of the reference vectors.
std::string counting_bytes(size_t length)
{
    std::string bytes;
    for (size_t i = 0; i < length; ++i)
        bytes += char(i);
    return bytes;
}

// In little-endian order the two words are the bytes 00 to 07 and 08 to 0f.
constexpr uint64_t KEY0 = 0x0706050403020100ULL;
constexpr uint64_t KEY1 = 0x0f0e0d0c0b0a0908ULL;

// Values from siphash_vectors.py beside this file, which checks its SipHash against the reference
// paper's SipHash-2-4 vectors and its zero-key SipHash-1-3 against Python's own string hash.
TEST(SipHash, MatchesTheReferenceVectors)
{
    struct Case {
        size_t length;
        uint64_t zero_keys_13;
        uint64_t keyed_13;
        uint64_t keyed_24;
    };
    // Lengths sit around the 8-byte block: 7 and 15 leave the longest tail, 8 fills one block
    // exactly, and 63 is seven blocks and a tail of 7.
    const Case cases[] = {
        { 0, 0xd1fba762150c532cULL, 0xabac0158050fc4dcULL, 0x726fdb47dd0e0e31ULL },
        { 1, 0x68a914128e01e473ULL, 0xc9f49bf37d57ca93ULL, 0x74f839c593dc67fdULL },
        { 7, 0x2f098ab0c751325aULL, 0xd3927d989bb11140ULL, 0xab0200f58b01d137ULL },
        { 8, 0xead411e67ebe2eeaULL, 0x369095118d299a8eULL, 0x93f5f5799a932462ULL },
        { 15, 0xf30eb725bb91c9eaULL, 0xd320d86d2a519956ULL, 0xa129ca6149be45e5ULL },
        { 63, 0x385d3e39e5f37359ULL, 0x9d199062b7bbb3a8ULL, 0x958a324ceb064572ULL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string bytes = counting_bytes(c.length);
        EXPECT_EQ(platform::siphash13(bytes), c.zero_keys_13);
        platform::SipHasher13 keyed(KEY0, KEY1);
        keyed.write(bytes);
        EXPECT_EQ(keyed.finish(), c.keyed_13);
        platform::SipHasher24 paper(KEY0, KEY1);
        paper.write(bytes);
        EXPECT_EQ(paper.finish(), c.keyed_24);
    }
    EXPECT_EQ(platform::siphash13("native:setup\xff"), 0x559dd15b04db3f1bULL);
}

TEST(SipHash, StreamingGivesTheHashOfTheWhole)
{
    std::string bytes = counting_bytes(40);
    uint64_t whole = platform::siphash13(bytes);
    // Every split point, so chunks that straddle a block and chunks shorter than one both count.
    for (size_t split = 0; split <= bytes.size(); ++split) {
        platform::SipHasher13 split_hasher;
        split_hasher.write(std::string_view(bytes).substr(0, split));
        split_hasher.write(std::string_view(bytes).substr(split));
        EXPECT_EQ(split_hasher.finish(), whole) << split;
    }
    platform::SipHasher13 bytewise;
    for (char byte : bytes)
        bytewise.write_u8(uint8_t(byte));
    EXPECT_EQ(bytewise.finish(), whole);

    platform::SipHasher13 more;
    more.write("ab");
    // finish() must leave the state as it was, so that the later "c" carries on from "ab".
    uint64_t early = more.finish();
    more.write("c");
    EXPECT_EQ(early, platform::siphash13("ab"));
    EXPECT_EQ(more.finish(), platform::siphash13("abc"));
}

TEST(SipHash, TextAndNumbersHaveFixedEncodings)
{
    platform::SipHasher13 typed;
    typed.write_text("src/a.ts");
    typed.write_u64(1);
    typed.write_u64(1'700'000'000'000);
    std::string bytes = "src/a.ts\xff";
    // The explicit length keeps the zero bytes, where a plain C string would end. Numbers go in as
    // eight little-endian bytes: 1'700'000'000'000 is 0x18bcfe56800, hence 00 68 e5 cf 8b 01 00 00
    // below.
    bytes += std::string("\x01\0\0\0\0\0\0\0", 8);
    bytes += std::string("\x00\x68\xe5\xcf\x8b\x01\0\0", 8);
    EXPECT_EQ(typed.finish(), platform::siphash13(bytes));
    EXPECT_EQ(typed.finish(), 0x454964b6c369bb4eULL);

    // The terminator keeps the boundaries of texts apart.
    platform::SipHasher13 ab_c;
    ab_c.write_text("ab");
    ab_c.write_text("c");
    // The hashers see 61 62 ff 63 ff and 61 ff 62 63 ff; without the ff both would see 61 62 63.
    platform::SipHasher13 a_bc;
    a_bc.write_text("a");
    a_bc.write_text("bc");
    EXPECT_NE(ab_c.finish(), a_bc.finish());
}

} // namespace
