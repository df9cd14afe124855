// Shaping, wrapping and measuring text, with the shaped-line caches. Sizes are logical pixels, shaped
// against a 96-dpi reference device without hinting, so no result depends on the screen.
#pragma once

#include "gui/text/shaped_line.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/text/text_style.hpp"
#include "platform/result.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gui {

/// One piece of a text between line feeds and where it wraps.
struct WrappedParagraph {
    ByteRange range; // in the whole text, line feed excluded
    std::vector<size_t> wrap_points; // byte offsets in the whole text where a new line starts
    bool operator==(const WrappedParagraph&) const = default;
};

struct TextCacheStats {
    size_t shaped = 0; // shaping passes (HarfBuzz through QTextLayout): what a warm frame must not do
    size_t hits = 0; // requests answered from a cache
    size_t cached_entries = 0; // in the calling thread's caches
};

/// Thread-safe. The thread that creates it is the UI thread; other threads share a second, separate
/// set of caches, so a background job never evicts the frame's lines. Needs a QGuiApplication.
class TextSystem {
public:
    TextSystem();
    ~TextSystem();
    TextSystem(const TextSystem&) = delete;
    TextSystem& operator=(const TextSystem&) = delete;

    /// One unwrapped line; line feeds are shaped as they are. Cached.
    ShapedLine shape_line(
        const SharedString& text, const Font& font, float size, std::span<const HighlightRun> runs = {});
    /// Byte offsets in `paragraph` where wrapped lines after the first start (of every piece, when it holds
    /// line feeds; the starts after line feeds are not wrap points).
    std::vector<size_t> wrap_points(std::string_view paragraph, const Font& font, float size, float width);
    /// Every piece between line feeds wrapped at `width`; an error for a size or width that is not a number
    /// or a size that is not positive.
    Result<std::vector<WrappedParagraph>> wrap_text(
        std::string_view text, const Font& font, float size, float width);
    /// Advance width of one unwrapped line.
    float width(std::string_view line, const Font& font, float size);
    FontMetrics metrics(const Font& font, float size);

    /// Lays out a text leaf: wrapping (unless nowrap), hard line feeds, tabs, truncation and clamping as
    /// the style says. `box_width` is the content width, unconstrained when unset. Cached.
    TextLayout layout(const SharedString& text, const TextStyle& style, std::span<const HighlightRun> runs,
        std::optional<float> box_width);
    /// The size of a text leaf for the flex engine's measure callback.
    Size measure(const SharedString& text, const TextStyle& style, std::span<const HighlightRun> runs,
        AvailableWidth available);

    /// Ends the UI thread's frame: lines unused for a frame move to the 8,192-entry LRU.
    void finish_frame();
    /// Counters for the calling thread's side (UI or background).
    TextCacheStats stats() const;
    void reset_stats();
    /// Empties the calling thread's caches (cold-start measurements).
    void clear_caches();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace gui
