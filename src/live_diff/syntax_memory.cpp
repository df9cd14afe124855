#include "live_diff/syntax_memory.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace live_diff::syntax {

namespace {

// Blocks of up to CLASSES * GRAIN bytes come from the free lists; larger ones (the parse stack's arrays, a
// long node's children) from the C library.
constexpr size_t GRAIN = 16;
constexpr size_t CLASSES = 64;
constexpr size_t LARGEST = CLASSES * GRAIN;
constexpr uint32_t LARGE = UINT32_MAX;
constexpr uint32_t MAGIC = 0x7452'6565;
// Blocks move between a thread and the shared lists this many at a time.
constexpr uint32_t BATCH = 256;
constexpr size_t CHUNK = 256 * 1024;

// Sixteen bytes before every block, so that blocks stay aligned as the C library's are.
struct Header {
    uint32_t size_class = 0;
    uint32_t magic = MAGIC;
    // Of a large block: the size asked for.
    uint64_t size = 0;
};
static_assert(sizeof(Header) == 16);

struct FreeBlock {
    FreeBlock* next;
};

struct Batch {
    FreeBlock* head = nullptr;
    uint32_t count = 0;
};

// Freed blocks that no thread holds. Never destroyed: trees are freed during exit too.
struct Shared {
    std::mutex mutex;
    std::vector<Batch> batches[CLASSES];
};

Shared& shared()
{
    static Shared* lists = new Shared;
    return *lists;
}

// Trivially destructible, so that it can still be read while the thread's other thread-locals are destroyed.
struct Cache {
    FreeBlock* head[CLASSES];
    uint32_t count[CLASSES];
    char* chunk;
    size_t left;
    bool armed;
    bool gone;
};
thread_local Cache cache {};

Header* header_of(void* block)
{
    Header* header = static_cast<Header*>(block) - 1;
    // A block of another allocator here would corrupt both: stop at once.
    if (header->magic != MAGIC)
        std::abort();
    return header;
}

void give_back(uint32_t size_class, Batch batch)
{
    Shared& lists = shared();
    std::lock_guard lock(lists.mutex);
    lists.batches[size_class].push_back(batch);
}

// Hands the thread's free blocks to the other threads when it ends.
struct Flush {
    bool armed = false;
    ~Flush()
    {
        for (uint32_t i = 0; i < CLASSES; ++i) {
            if (cache.head[i])
                give_back(i, { cache.head[i], cache.count[i] });
            cache.head[i] = nullptr;
            cache.count[i] = 0;
        }
        cache.gone = true;
    }
};
thread_local Flush flush;

// Before the thread's lists first hold a block: registers their flush at the thread's end.
void arm()
{
    if (!cache.armed) {
        cache.armed = true;
        flush.armed = true;
    }
}

void* carve(uint32_t size_class)
{
    size_t bytes = sizeof(Header) + (size_class + 1) * GRAIN;
    if (cache.left < bytes) {
        // The rest of the old chunk is a few hundred bytes at most.
        cache.chunk = static_cast<char*>(std::malloc(CHUNK));
        if (!cache.chunk) {
            cache.left = 0;
            return nullptr;
        }
        cache.left = CHUNK;
    }
    auto* header = new (cache.chunk) Header { size_class, MAGIC, 0 };
    cache.chunk += bytes;
    cache.left -= bytes;
    return header + 1;
}

void* small(uint32_t size_class)
{
    if (cache.gone) {
        Shared& lists = shared();
        std::lock_guard lock(lists.mutex);
        std::vector<Batch>& batches = lists.batches[size_class];
        if (batches.empty()) {
            auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + (size_class + 1) * GRAIN));
            if (!header)
                return nullptr;
            new (header) Header { size_class, MAGIC, 0 };
            return header + 1;
        }
        Batch& batch = batches.back();
        FreeBlock* block = batch.head;
        batch.head = block->next;
        if (--batch.count == 0)
            batches.pop_back();
        return block;
    }
    if (FreeBlock* block = cache.head[size_class]) {
        cache.head[size_class] = block->next;
        --cache.count[size_class];
        return block;
    }
    arm();
    {
        Shared& lists = shared();
        std::lock_guard lock(lists.mutex);
        std::vector<Batch>& batches = lists.batches[size_class];
        if (!batches.empty()) {
            Batch batch = batches.back();
            batches.pop_back();
            FreeBlock* block = batch.head;
            cache.head[size_class] = block->next;
            cache.count[size_class] = batch.count - 1;
            return block;
        }
    }
    return carve(size_class);
}

void release_small(uint32_t size_class, void* block)
{
    auto* freed = static_cast<FreeBlock*>(block);
    if (cache.gone) {
        give_back(size_class, { new (freed) FreeBlock { nullptr }, 1 });
        return;
    }
    arm();
    freed->next = cache.head[size_class];
    cache.head[size_class] = freed;
    if (++cache.count[size_class] < 2 * BATCH)
        return;
    // Half goes to the shared lists: a thread that only frees what others parsed does not hoard.
    FreeBlock* last = freed;
    for (uint32_t i = 1; i < BATCH; ++i)
        last = last->next;
    Batch batch { cache.head[size_class], BATCH };
    cache.head[size_class] = last->next;
    last->next = nullptr;
    cache.count[size_class] -= BATCH;
    give_back(size_class, batch);
}

std::atomic<bool> installed { false };

} // namespace

void* parse_memory_malloc(size_t size)
{
    if (size > LARGEST) {
        if (size > SIZE_MAX - sizeof(Header))
            return nullptr;
        auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
        if (!header)
            return nullptr;
        new (header) Header { LARGE, MAGIC, size };
        return header + 1;
    }
    return small(uint32_t(size == 0 ? 0 : (size - 1) / GRAIN));
}

void* parse_memory_calloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* block = parse_memory_malloc(count * size);
    if (block)
        std::memset(block, 0, count * size);
    return block;
}

void* parse_memory_realloc(void* block, size_t size)
{
    if (!block)
        return parse_memory_malloc(size);
    Header* header = header_of(block);
    if (header->size_class == LARGE && size > LARGEST) {
        if (size > SIZE_MAX - sizeof(Header))
            return nullptr;
        auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
        if (!moved)
            return nullptr;
        moved->size = size;
        return moved + 1;
    }
    size_t held = header->size_class == LARGE ? header->size : (header->size_class + 1) * GRAIN;
    if (header->size_class != LARGE && size <= held)
        return block;
    void* fresh = parse_memory_malloc(size);
    if (!fresh)
        return nullptr;
    std::memcpy(fresh, block, std::min(held, size));
    parse_memory_free(block);
    return fresh;
}

void parse_memory_free(void* block)
{
    if (!block)
        return;
    Header* header = header_of(block);
    if (header->size_class == LARGE) {
        header->magic = 0;
        std::free(header);
        return;
    }
    release_small(header->size_class, block);
}

void install_parse_memory()
{
#if !defined(__SANITIZE_ADDRESS__)
    static const bool done = [] {
        ts_set_allocator(parse_memory_malloc, parse_memory_calloc, parse_memory_realloc, parse_memory_free);
        installed.store(true, std::memory_order_release);
        return true;
    }();
    (void)done;
#endif
}

void free_parse_result(void* block)
{
    if (installed.load(std::memory_order_acquire))
        parse_memory_free(block);
    else
        std::free(block);
}

} // namespace live_diff::syntax
