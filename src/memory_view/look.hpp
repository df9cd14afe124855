// The icon and tint a memory file is shown with, wherever a view lists memory files.
#pragma once

#include "memory_view/scan.hpp"

#include <cstdint>
#include <string_view>

namespace memory_view::look {

struct FileLook {
    std::string_view mark;
    uint32_t tint;
};

/// By the file's memory type where it has one, else by its kind.
FileLook file_look(const scan::MemoryFile& file);

} // namespace memory_view::look
