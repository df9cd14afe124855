// The Dark Modern colours of replayed edits: a capture name of the highlighter to a foreground colour.
#pragma once

#include "live_diff/syntax.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace live_diff::vscode_theme {

/// 0xRRGGBB of the capture name, falling back from a dotted name to its shorter prefixes
/// ("keyword.control.import" → "keyword"); none when no prefix is in the table.
std::optional<uint32_t> capture_color(std::string_view capture);

/// The same colour as the element layer draws it, fully opaque.
gui::Color color(uint32_t rgb);

/// Styles that set only the foreground colour.
class DarkModern final : public syntax::StyleResolver {
public:
    std::optional<gui::HighlightStyle> style(std::string_view capture) const override;
};

} // namespace live_diff::vscode_theme
