/*
 * Picks the icon and tint for a memory file, with the memory type going before the kind. Neither
 * switch has a default, so a compiler can warn when an enum gains a value that has no look yet.
 */
#include "memory_view/look.hpp"
#include "gui/kit/palette.hpp"

namespace palette = gui::kit::palette;

namespace memory_view::look {

namespace {
// How a memory looks by what it is about: feedback and summaries in yellow, references in lavender.
constexpr uint32_t FEEDBACK = 0xffd36b;
constexpr uint32_t REFERENCE = 0xb39ddb;
} // namespace

FileLook file_look(const scan::MemoryFile& file)
{
    using parse::MemoryType;
    using scan::MemoryKind;
    // The type wins whatever the kind: a Skill file typed as feedback gets the thumb in yellow,
    // not the sparkles.
    if (file.memory_type) {
        switch (*file.memory_type) {
        case MemoryType::User:
            return { "activity/memory-user.svg", palette::CONTEXT };
        case MemoryType::Feedback:
            return { "activity/memory-thumb.svg", FEEDBACK };
        case MemoryType::Project:
            return { "activity/plan-folder.svg", palette::CODEX };
        case MemoryType::Reference:
            return { "activity/memory-link.svg", REFERENCE };
        }
    }
    // Reached when the file has no memory type.
    switch (file.kind) {
    case MemoryKind::Instructions:
        return { "activity/plan-file-text.svg", palette::TEXT_SECONDARY };
    case MemoryKind::Index:
        return { "activity/plan-list-checks.svg", palette::ACCENT };
    case MemoryKind::Memory:
    case MemoryKind::Learned:
        return { "activity/memory-brain.svg", palette::ACTIVITY_THINKING };
    case MemoryKind::Summary:
        return { "activity/memory-scroll.svg", FEEDBACK };
    case MemoryKind::Rules:
        return { "activity/plan-flag.svg", palette::TEXT_SECONDARY };
    case MemoryKind::Skill:
        return { "activity/plan-sparkles.svg", palette::TEXT_SECONDARY };
    case MemoryKind::Subagent:
        return { "activity/plan-bot.svg", palette::TEXT_SECONDARY };
    case MemoryKind::SessionNotes:
        return { "activity/plan-pencil.svg", palette::TEXT_SECONDARY };
    }
    // Every named kind has returned above; this covers a value outside the enum, where the
    // function would otherwise end without a result.
    return { "activity/plan-file-text.svg", palette::TEXT_SECONDARY };
}

} // namespace memory_view::look
