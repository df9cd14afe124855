// The clipboard's contents as data: text (with optional JSON metadata), PNG images and file paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gui {

/// The MIME type our metadata rides under, beside the text/plain it describes.
inline constexpr const char* CLIPBOARD_METADATA_MIME = "application/vnd.orvilan.metadata+json";

struct ClipboardEntry {
    enum class Kind { Text, Image, Paths };
    Kind kind = Kind::Text;
    std::string text;
    std::optional<std::string> metadata_json;
    std::vector<uint8_t> png;
    std::vector<std::filesystem::path> paths;
};

/// Written with `App::write_to_clipboard`, read with `App::read_from_clipboard`.
struct ClipboardItem {
    std::vector<ClipboardEntry> entries;

    static ClipboardItem text(std::string text, std::optional<std::string> metadata_json = {});
    static ClipboardItem png(std::vector<uint8_t> bytes);
    static ClipboardItem paths(std::vector<std::filesystem::path> paths);
    /// The first entry of `kind`, if any.
    const ClipboardEntry* find(ClipboardEntry::Kind kind) const;
};

} // namespace gui
