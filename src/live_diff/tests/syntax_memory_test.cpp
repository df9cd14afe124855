// The allocator under tree-sitter: blocks keep their bytes through every resize, blocks freed by one thread
// serve another, and a tree parsed on a thread that has ended is still read, reparsed and freed elsewhere.
#include "live_diff/syntax_memory.hpp"

#include "live_diff/syntax.hpp"
#include "live_diff/vscode_theme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace live_diff::syntax {
namespace {

void fill(void* block, size_t size, unsigned char seed)
{
    auto* bytes = static_cast<unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* block, size_t size, unsigned char seed)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed + i * 7))
            return false;
    }
    return true;
}

TEST(ParseMemoryTest, BlocksKeepTheirBytesThroughEveryResize)
{
    struct Case {
        size_t from;
        size_t to;
    };
    // Within a size class, across classes, from small to large blocks and back, and down to nothing.
    const Case cases[] = { { 1, 16 }, { 16, 17 }, { 72, 40 }, { 40, 1024 }, { 1000, 1025 }, { 1025, 70'000 },
        { 70'000, 3'000 }, { 3'000, 100 }, { 100, 0 }, { 0, 24 } };
    for (const Case& c : cases) {
        void* block = parse_memory_malloc(c.from);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << c.from;
        fill(block, c.from, 3);
        void* resized = parse_memory_realloc(block, c.to);
        ASSERT_NE(resized, nullptr);
        EXPECT_TRUE(holds(resized, std::min(c.from, c.to), 3)) << c.from << " -> " << c.to;
        fill(resized, c.to, 9);
        EXPECT_TRUE(holds(resized, c.to, 9));
        parse_memory_free(resized);
    }
    // A block freed dirty and handed out again by calloc reads as zeros.
    for (size_t size : { size_t(48), size_t(5'000) }) {
        void* dirty = parse_memory_malloc(size);
        std::memset(dirty, 0xAB, size);
        parse_memory_free(dirty);
        auto* zeroed = static_cast<unsigned char*>(parse_memory_calloc(size / 8, 8));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(std::count(zeroed, zeroed + size, 0), ptrdiff_t(size)) << size;
        parse_memory_free(zeroed);
    }
    EXPECT_EQ(parse_memory_calloc(SIZE_MAX / 2, 4), nullptr);
}

TEST(ParseMemoryTest, BlocksFreedOnAnotherThreadServeTheThreadThatNeedsThem)
{
    // A size tree-sitter hardly asks for, so that the blocks seen here are this test's own.
    constexpr size_t SIZE = 1000;
    constexpr size_t COUNT = 4096;
    std::vector<void*> blocks;
    for (size_t i = 0; i < COUNT; ++i)
        blocks.push_back(parse_memory_malloc(SIZE));
    const std::set<void*> freed(blocks.begin(), blocks.end());
    // The freeing thread ends: what it still holds goes to the others too.
    std::thread([&] {
        for (void* block : blocks)
            parse_memory_free(block);
    }).join();
    size_t reused = 0;
    std::vector<void*> again;
    for (size_t i = 0; i < COUNT; ++i) {
        again.push_back(parse_memory_malloc(SIZE));
        reused += freed.count(again.back());
    }
    EXPECT_EQ(reused, COUNT);
    for (void* block : again)
        parse_memory_free(block);
}

TEST(ParseMemoryTest, ATreeParsedOnAnEndedThreadIsReparsedAndFreedElsewhere)
{
    std::string before;
    for (int i = 0; i < 300; ++i)
        before += "def f" + std::to_string(i) + "(x):\n    return \"s\" + str(x)  # note\n";
    std::string after = before;
    after.insert(before.size() / 2, "class Inserted:\n    pass\n");
    const Limits patient { .parse_time = std::chrono::minutes(5) };
    std::optional<Highlighter> earlier;
    std::thread([&] {
        earlier = Highlighter::create("python", patient);
        ASSERT_TRUE(earlier && earlier->parse(before));
    }).join();
    ASSERT_TRUE(earlier);

    std::optional<Highlighter> later = Highlighter::create("python", patient);
    ASSERT_TRUE(later && later->take_parse_of(*earlier));
    earlier.reset();
    const size_t at = before.size() / 2;
    const Highlighter::TextEdit edit { at, at, at, at + (after.size() - before.size()) };
    ASSERT_TRUE(later->reparse(after, std::span(&edit, 1)));

    std::optional<Highlighter> fresh = Highlighter::create("python", patient);
    ASSERT_TRUE(fresh && fresh->parse(after));
    const gui::ByteRange whole { 0, after.size() };
    EXPECT_EQ(
        later->styles(whole, vscode_theme::DarkModern()), fresh->styles(whole, vscode_theme::DarkModern()));
}

} // namespace
} // namespace live_diff::syntax
