#include "memory_view/look.hpp"

namespace memory_view::look {

FileLook file_look(const scan::MemoryFile& file)
{
    using parse::MemoryType;
    using scan::MemoryKind;
    if (file.memory_type) {
        switch (*file.memory_type) {
        case MemoryType::User:
            return { "activity/memory-user.svg", 0x7fd3ff };
        case MemoryType::Feedback:
            return { "activity/memory-thumb.svg", 0xffd36b };
        case MemoryType::Project:
            return { "activity/plan-folder.svg", 0x8fb8ff };
        case MemoryType::Reference:
            return { "activity/memory-link.svg", 0xb39ddb };
        }
    }
    switch (file.kind) {
    case MemoryKind::Instructions:
        return { "activity/plan-file-text.svg", 0xa4a4aa };
    case MemoryKind::Index:
        return { "activity/plan-list-checks.svg", 0xc8f000 };
    case MemoryKind::Memory:
    case MemoryKind::Learned:
        return { "activity/memory-brain.svg", 0xb48cff };
    case MemoryKind::Summary:
        return { "activity/memory-scroll.svg", 0xffd36b };
    case MemoryKind::Rules:
        return { "activity/plan-flag.svg", 0xa4a4aa };
    case MemoryKind::Skill:
        return { "activity/plan-sparkles.svg", 0xa4a4aa };
    case MemoryKind::Subagent:
        return { "activity/plan-bot.svg", 0xa4a4aa };
    case MemoryKind::SessionNotes:
        return { "activity/plan-pencil.svg", 0xa4a4aa };
    }
    return { "activity/plan-file-text.svg", 0xa4a4aa };
}

} // namespace memory_view::look
