// The memory a batch of transcript lines is read into: records, texts and lists that live as long as the
// batch, given out by bumping a pointer and let go all at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace live_diff::transcript {

/// A monotonic buffer for values without destructors. `clear()` keeps one block as large as everything the
/// batch used, so a reader that clears it between batches of a steady size allocates nothing here.
class Arena {
public:
    explicit Arena(size_t first_block_bytes = 16 * 1024);
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    Arena(Arena&&) noexcept = default;
    Arena& operator=(Arena&&) noexcept = default;

    // Always inlined: a few instructions, and a call from each copy cost more than they do.
    [[gnu::always_inline]] void* allocate(size_t bytes, size_t alignment)
    {
        const size_t start = (m_offset + alignment - 1) & ~(alignment - 1);
        if (start + bytes > m_size)
            return allocate_in_new_block(bytes, alignment);
        m_offset = start + bytes;
        return m_data + start;
    }

    template <class T, class... Args> T* make(Args&&... args)
    {
        static_assert(std::is_trivially_destructible_v<T>, "an arena runs no destructors");
        return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    }

    /// `count` values, each made from no arguments.
    template <class T> std::span<T> array(size_t count)
    {
        static_assert(std::is_trivially_destructible_v<T>, "an arena runs no destructors");
        if (count == 0)
            return {};
        T* first = static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
        for (size_t index = 0; index < count; ++index)
            new (first + index) T();
        return { first, count };
    }

    /// `values`, copied.
    template <class T> std::span<T> copy_array(std::span<const T> values)
    {
        static_assert(std::is_trivially_destructible_v<T>, "an arena runs no destructors");
        if (values.empty())
            return {};
        T* first = static_cast<T*>(allocate(sizeof(T) * values.size(), alignof(T)));
        std::uninitialized_copy(values.begin(), values.end(), first);
        return { first, values.size() };
    }

    /// The bytes of `text`, copied.
    std::string_view copy(std::string_view text)
    {
        const size_t size = text.size();
        if (size == 0)
            return std::string_view("", 0);
        char* bytes = static_cast<char*>(allocate(size, 1));
        copy_bytes(bytes, text.data(), size);
        return { bytes, size };
    }

    /// Lets go of everything made since the last clear.
    void clear();
    /// Bytes held in blocks, used or not.
    size_t capacity() const;

private:
    // Most texts kept are ids, paths and short notes: two words that overlap move them, where a call to
    // memcpy cost more than the copy.
    static void copy_bytes(char* to, const char* from, size_t size)
    {
        if (size >= 8 && size <= 16) {
            move_word<uint64_t>(to, from);
            move_word<uint64_t>(to + size - 8, from + size - 8);
        } else if (size > 16 && size <= 32) {
            move_word<uint64_t>(to, from);
            move_word<uint64_t>(to + 8, from + 8);
            move_word<uint64_t>(to + size - 16, from + size - 16);
            move_word<uint64_t>(to + size - 8, from + size - 8);
        } else if (size >= 4 && size < 8) {
            move_word<uint32_t>(to, from);
            move_word<uint32_t>(to + size - 4, from + size - 4);
        } else {
            std::memcpy(to, from, size);
        }
    }
    template <typename Word> static void move_word(char* to, const char* from)
    {
        Word word;
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
    }

    struct Block {
        std::unique_ptr<std::byte[]> data;
        size_t size = 0;
    };
    void* allocate_in_new_block(size_t bytes, size_t alignment);
    void add_block(size_t minimum);

    std::vector<Block> m_blocks;
    std::byte* m_data = nullptr;
    size_t m_size = 0;
    size_t m_offset = 0;
};

} // namespace live_diff::transcript
