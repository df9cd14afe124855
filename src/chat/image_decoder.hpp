// Reading an image the user attaches to a chat message: PNG, JPEG, GIF and WebP, told apart by their
// content, through Qt's image readers. A GIF is sent as its first frame in PNG. Runs on a background
// worker and touches nothing shared.
#pragma once

#include "chat/app/chat_desk.hpp"
#include "chat/chat.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace chat::image_decoder {

/// An encoded image of more bytes is refused before it is decoded.
inline constexpr uint64_t MAX_BYTES = 20 * 1024 * 1024;
/// Neither side may be longer, nor the image hold more pixels: a small file may unpack to a huge image.
inline constexpr uint32_t MAX_SIDE = 8192;
inline constexpr uint64_t MAX_PIXELS = 32 * 1024 * 1024;

using Decoded = std::variant<ChatImageAttachment, ChatImageError>;

/// The image in the file at `path`, named by its file name.
Decoded decode_file(const std::filesystem::path& path);
/// An encoded image held in memory (a pasted one), called `name`.
Decoded decode_bytes(std::string name, std::string bytes);

} // namespace chat::image_decoder

namespace app {

/// Reads and decodes every image of the batch (`chat::image_decoder`); runs on a background worker under
/// the process-wide decode lock, which it takes itself.
std::vector<ChatImageResult> decode_chat_image_batch(const ChatImageBatch& batch);

} // namespace app
