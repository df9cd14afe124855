// Fonts, text styles and the highlight runs laid over styled texts.
#pragma once

#include "gui/core/color.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/core/text_range.hpp"

#include <cstdint>
#include <optional>
#include <variant>

namespace gui {

/// CSS weights, 1–1000.
struct FontWeight {
    float v = 400;
    bool operator==(const FontWeight&) const = default;

    static const FontWeight THIN, EXTRA_LIGHT, LIGHT, NORMAL, MEDIUM, SEMIBOLD, BOLD, EXTRA_BOLD, BLACK;
};
inline constexpr FontWeight FontWeight::THIN { 100 };
inline constexpr FontWeight FontWeight::EXTRA_LIGHT { 200 };
inline constexpr FontWeight FontWeight::LIGHT { 300 };
inline constexpr FontWeight FontWeight::NORMAL { 400 };
inline constexpr FontWeight FontWeight::MEDIUM { 500 };
inline constexpr FontWeight FontWeight::SEMIBOLD { 600 };
inline constexpr FontWeight FontWeight::BOLD { 700 };
inline constexpr FontWeight FontWeight::EXTRA_BOLD { 800 };
inline constexpr FontWeight FontWeight::BLACK { 900 };

enum class FontStyle : uint8_t { Normal, Italic };

/// A face by family name; the macOS names the application uses resolve through the substitutions of
/// `register_font_substitutions()` (fonts.hpp).
struct Font {
    SharedString family = "Inter";
    FontWeight weight = FontWeight::NORMAL;
    FontStyle style = FontStyle::Normal;
    bool operator==(const Font&) const = default;
};

/// Paint and face changes over a byte range of a text; unset fields keep the text's own style.
struct HighlightStyle {
    std::optional<Color> color;
    std::optional<Color> background;
    std::optional<FontWeight> weight;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strikethrough;
    bool operator==(const HighlightStyle&) const = default;
};

/// UTF-8 byte range; ranges may overlap, a later run winning field by field.
struct HighlightRun {
    ByteRange range;
    HighlightStyle style;
    bool operator==(const HighlightRun&) const = default;
};

/// In pixels at the size asked for; `descent` is positive (below the baseline).
struct FontMetrics {
    float ascent = 0;
    float descent = 0;
    float line_gap = 0;
    float em_advance = 0; // the advance of "m"
    bool operator==(const FontMetrics&) const = default;
};

enum class TextAlign : uint8_t { Left, Center, Right };
enum class WhiteSpace : uint8_t { Normal, Nowrap };
/// `Clip` cuts at the box edge; the ellipses replace the cut part with "…" on a grapheme boundary.
enum class TextOverflow : uint8_t { Clip, Ellipsis, EllipsisStart };

/// A factor of the font size, or pixels.
using LineHeight = std::variant<float, Pixels>;

/// The resolved text style of a text leaf (sizes in logical pixels).
struct TextStyle {
    Font font;
    float font_size = REM_SIZE;
    Color color = BLACK;
    LineHeight line_height = 1.4f;
    TextAlign align = TextAlign::Left;
    WhiteSpace white_space = WhiteSpace::Normal;
    TextOverflow overflow = TextOverflow::Clip;
    /// At most this many lines (1–4 in practice), the last ending in "…".
    std::optional<uint32_t> line_clamp;
    bool underline = false;
    bool strikethrough = false;
    std::optional<Color> decoration_color; // the text colour when unset

    bool operator==(const TextStyle&) const = default;
    float line_height_px() const;
};

} // namespace gui
