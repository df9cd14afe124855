// The memory a batch of transcript lines is read into: records, texts and lists that live as long as the
// batch, given out by bumping a pointer and let go all at once.
#pragma once

#include <cstddef>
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

    void* allocate(size_t bytes, size_t alignment)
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
        if (text.empty())
            return std::string_view("", 0);
        char* bytes = static_cast<char*>(allocate(text.size(), 1));
        std::memcpy(bytes, text.data(), text.size());
        return { bytes, text.size() };
    }

    /// Lets go of everything made since the last clear.
    void clear();
    /// Bytes held in blocks, used or not.
    size_t capacity() const;

private:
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
