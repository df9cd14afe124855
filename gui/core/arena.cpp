/*
 * Hands out memory by moving an offset through the last block, adding a larger block when that
 * runs out. Destructor records sit in the same memory as a linked list, newest first, so a reset
 * walks them before it replaces any block. A thread-local pointer picks the current arena; scopes
 * nest by saving and restoring it, so they must end in reverse order.
 */
#include "gui/core/arena.hpp"

#include <algorithm>
#include <cstdint>

namespace gui {

namespace {
thread_local FrameArena* t_current = nullptr;
}

FrameArena::FrameArena(size_t first_block_bytes)
{
    add_block(first_block_bytes);
}

FrameArena::~FrameArena()
{
    reset();
}

void FrameArena::add_block(size_t minimum)
{
    size_t size = std::max<size_t>(minimum, m_blocks.empty() ? minimum : m_blocks.back().size * 2);
    m_blocks.push_back({ std::make_unique<std::byte[]>(size), size });
    m_offset = 0;
}

void* FrameArena::allocate(size_t bytes, size_t alignment)
{
    Block* block = &m_blocks.back();
    auto base = reinterpret_cast<uintptr_t>(block->data.get());
    // Aligns the address rather than the offset; the alignment must be a power of two. Address 13
    // with alignment 8 gives (13 + 7) & ~7 = 16.
    size_t start = ((base + m_offset + alignment - 1) & ~(alignment - 1)) - base;
    if (start + bytes > block->size) {
        // The extra bytes leave room for padding; the old block's tail stays unused.
        add_block(bytes + alignment);
        block = &m_blocks.back();
        base = reinterpret_cast<uintptr_t>(block->data.get());
        start = ((base + alignment - 1) & ~(alignment - 1)) - base;
    }
    m_offset = start + bytes;
    m_used_total += bytes;
    return block->data.get() + start;
}

void FrameArena::record_destructor(void* object, void (*destroy)(void*))
{
    auto* record = static_cast<Destructor*>(allocate(sizeof(Destructor), alignof(Destructor)));
    *record = { m_destructors, object, destroy };
    m_destructors = record;
}

void FrameArena::reset()
{
    for (Destructor* record = m_destructors; record;) {
        Destructor* next = record->next;
        record->destroy(record->object);
        record = next;
    }
    m_destructors = nullptr;
    if (m_blocks.size() > 1) {
        size_t total = 0;
        for (const Block& block : m_blocks)
            total += block.size;
        // Emptied first so that add_block has no last block to double: 64 and 128 KiB become
        // exactly 192.
        m_blocks.clear();
        add_block(total);
    }
    m_offset = 0;
    m_used_total = 0;
}

FrameArena& current_arena()
{
    if (t_current)
        return *t_current;
    static FrameArena* fallback = new FrameArena(); // lives as long as the process
    return *fallback;
}

ArenaScope::ArenaScope(FrameArena& arena)
    : m_previous(t_current)
{
    t_current = &arena;
}

ArenaScope::~ArenaScope()
{
    t_current = m_previous;
}

} // namespace gui
