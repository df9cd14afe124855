// The chat stage's presentation rules as plain functions: texts, sizes and filters that the builders
// apply, kept apart so that they are tested without a window.
#pragma once

#include "chat/app/chat_desk.hpp"
#include "chat/chat.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chat_view {

/// "PNG", "JPEG", "WEBP", else "IMAGE": the exact MIME type decides.
std::string attachment_kind(std::string_view mime_type);

struct ContextPresentation {
    std::string label;
    std::string detail;
    /// 1: the window is known, its use not measured; 2: unavailable.
    uint8_t kind = 2;
};
/// A model's context window as the picker rows and the model trigger show it.
ContextPresentation context_presentation(std::optional<uint64_t> window);

/// The emoji picker's measures for a stage of `width` × `height` px.
struct EmojiPickerGeometry {
    size_t columns = 8;
    float width = 0;
    float height = 0;
    /// From the stage's right and bottom edges.
    float right = 12;
    float bottom = 78;
};
EmojiPickerGeometry emoji_picker_geometry(float width, float height);
/// The category tab's glyph and accessible label; `group` none is the tab of every emoji.
std::pair<std::string, std::string> emoji_category(const std::optional<std::string>& group);
/// The grid container's accessible label.
/// `english` and `malay` label the focused result, when `focused` is below `total`.
std::string emoji_grid_label(size_t focused, size_t total, std::string_view english, std::string_view malay);

/// The saved prompts whose lower-cased title, or else text, holds the trimmed, lower-cased query.
std::vector<const chat::SavedPrompt*> filter_saved_prompts(
    const std::vector<chat::SavedPrompt>& prompts, std::string_view query);
/// The first 120 characters of a prompt's text, never a broken one.
std::string saved_prompt_preview(std::string_view text);

/// The history-change strip: the confirm label and the sentence.
std::pair<std::string, std::string> confirmation_texts(app::NativeMessageMutation kind, size_t removed_count);

/// The response details sheet's width for a content `width`; narrow below 360 px.
float response_details_width(float width);
/// The 23 rows of a native reply's details, label then value.
std::vector<std::pair<std::string, std::string>> native_response_details(
    std::string_view message_id, const std::optional<chat::ChatResponseMetadata>& metadata);
inline constexpr std::string_view UNREPORTED = "Unavailable (not reported)";

/// The setup card's width for a stage `width` (0 or less: not measured).
float setup_notice_width(float width);

} // namespace chat_view
