// Per-frame memory: elements, styles, child lists and closures live here until the frame after next.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace gui {

/// A monotonic buffer. `reset()` runs the recorded destructors (last made, first destroyed) and keeps
/// one block as large as everything the frame used, so a warm frame allocates nothing here.
class FrameArena {
public:
    explicit FrameArena(size_t first_block_bytes = 64 * 1024);
    ~FrameArena();
    FrameArena(const FrameArena&) = delete;
    FrameArena& operator=(const FrameArena&) = delete;

    void* allocate(size_t bytes, size_t alignment);
    template <class T, class... Args> T* make(Args&&... args)
    {
        T* object = new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
        if constexpr (!std::is_trivially_destructible_v<T>)
            record_destructor(object, [](void* pointer) { static_cast<T*>(pointer)->~T(); });
        return object;
    }
    void reset();
    size_t bytes_used() const { return m_used_total; }

private:
    struct Block {
        std::unique_ptr<std::byte[]> data;
        size_t size = 0;
    };
    struct Destructor {
        Destructor* next;
        void* object;
        void (*destroy)(void*);
    };
    void record_destructor(void* object, void (*destroy)(void*));
    void add_block(size_t minimum);

    std::vector<Block> m_blocks;
    size_t m_offset = 0; // into the last block
    size_t m_used_total = 0;
    Destructor* m_destructors = nullptr;
};

/// The arena elements are built in: the drawing window's during a frame, otherwise a process-wide
/// one that is never reset (elements built outside a frame are rare: tests and tools).
FrameArena& current_arena();
/// Makes `arena` current until the returned guard is destroyed.
class ArenaScope {
public:
    explicit ArenaScope(FrameArena& arena);
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    FrameArena* m_previous;
};

/// A std allocator over the current arena; deallocation is a no-op.
template <class T> struct ArenaAllocator {
    using value_type = T;
    FrameArena* arena;
    ArenaAllocator()
        : arena(&current_arena())
    {
    }
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other)
        : arena(other.arena)
    {
    }
    T* allocate(size_t count) { return static_cast<T*>(arena->allocate(count * sizeof(T), alignof(T))); }
    void deallocate(T*, size_t) { }
    template <class U> bool operator==(const ArenaAllocator<U>& other) const { return arena == other.arena; }
};

template <class T> using ArenaVector = std::vector<T, ArenaAllocator<T>>;

} // namespace gui
