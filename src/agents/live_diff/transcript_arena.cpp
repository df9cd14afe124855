/*
 * Adds a larger block when the inline bump path runs out, and merges all blocks into one on clear,
 * which invalidates everything handed out.
 */
#include "agents/live_diff/transcript_arena.hpp"

#include <algorithm>

namespace live_diff::transcript {

Arena::Arena(size_t first_block_bytes)
{
    add_block(first_block_bytes);
}

void Arena::add_block(size_t minimum)
{
    // Doubles the last block, so 16 KiB is followed by 32 KiB, or by more if one request needs it.
    const size_t size = std::max(minimum, m_blocks.empty() ? minimum : m_blocks.back().size * 2);
    m_blocks.push_back({ std::make_unique_for_overwrite<std::byte[]>(size), size });
    m_data = m_blocks.back().data.get();
    m_size = size;
    m_offset = 0;
}

void* Arena::allocate_in_new_block(size_t bytes, size_t alignment)
{
    // Blocks start at the allocator's alignment, which covers every record kept here.
    add_block(bytes + alignment);
    const size_t start = (m_offset + alignment - 1) & ~(alignment - 1);
    m_offset = start + bytes;
    return m_data + start;
}

void Arena::clear()
{
    if (m_blocks.size() > 1) {
        // Summed before the blocks are freed: 16 and 32 KiB become one block of exactly 48 KiB.
        const size_t total = capacity();
        m_blocks.clear();
        add_block(total);
    }
    m_offset = 0;
}

size_t Arena::capacity() const
{
    size_t total = 0;
    for (const Block& block : m_blocks)
        total += block.size;
    return total;
}

} // namespace live_diff::transcript
