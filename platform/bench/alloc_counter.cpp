/*
 * Replaces the global operator new and delete with malloc and free, counting each request to new
 * both for the process and for the calling thread.
 */
#include "platform/bench/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Relaxed order is enough: the count is exact but orders no other memory.
std::atomic<size_t> g_allocations { 0 };
thread_local uint64_t t_allocations = 0;
} // namespace

namespace platform::alloc_counter {

size_t total()
{
    return g_allocations.load(std::memory_order_relaxed);
}

uint64_t this_thread()
{
    return t_allocations;
}

} // namespace platform::alloc_counter

void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    // malloc(0) may return null, which would look like a failure here.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    // Forwards to the single-object form, so an array is counted once.
    return operator new(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, size_t) noexcept
{
    std::free(memory);
}
