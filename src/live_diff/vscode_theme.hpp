// The Dark Modern colours of replayed edits: a capture name of the highlighter to a foreground colour.
#pragma once

#include "live_diff/syntax.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace live_diff::vscode_theme {

/// 0xRRGGBB of the capture name, falling back from a dotted name to its shorter prefixes
/// ("keyword.control.import" → "keyword"); none when no prefix is in the table.
std::optional<uint32_t> capture_color(std::string_view capture);

/// Every capture name of the table with its 0xRRGGBB, in byte order of the names.
std::span<const std::pair<std::string_view, uint32_t>> captures();

/// The same colour as the element layer draws it, fully opaque.
gui::Color color(uint32_t rgb);

/// Styles that set only the foreground colour.
class DarkModern final : public syntax::StyleResolver {
public:
    std::optional<gui::HighlightStyle> style(std::string_view capture) const override;
};

} // namespace live_diff::vscode_theme
