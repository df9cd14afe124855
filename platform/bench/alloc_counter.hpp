// Heap allocations counted by a replaced global operator new, for benchmarks that show a path
// allocates nothing. Linking the counter replaces operator new for the whole executable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::alloc_counter {

/// Allocations by every thread since the process started.
size_t total();
/// Allocations by the calling thread since it started.
uint64_t this_thread();

} // namespace platform::alloc_counter
