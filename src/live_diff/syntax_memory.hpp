// The allocator tree-sitter runs on. A parse makes and frees tens of thousands of small subtrees and stack
// nodes; the C library's allocator spends a tenth of a parse on them. Blocks come from per-thread free lists
// of a few size classes, refilled in batches from lists shared by all threads, so a tree parsed on one
// thread may be freed on another. Freed small blocks are kept for reuse, never handed back to the C library:
// what is held stays at the most that was ever in use.
#pragma once

#include <cstddef>

namespace live_diff::syntax {

/// Makes tree-sitter allocate here. Must run before any tree-sitter object exists; later calls do nothing.
/// Under AddressSanitizer it leaves the C library's allocator in place, so that the sanitizer still sees
/// every tree.
void install_parse_memory();

/// Frees what tree-sitter handed out for its caller to free (changed ranges, node strings), with whichever
/// allocator it runs on.
void free_parse_result(void* block);

/// The allocator's own functions, as tree-sitter calls them once installed.
void* parse_memory_malloc(size_t size);
void* parse_memory_calloc(size_t count, size_t size);
void* parse_memory_realloc(void* block, size_t size);
void parse_memory_free(void* block);

} // namespace live_diff::syntax
