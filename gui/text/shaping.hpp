// Internal to gui/text: shaping with QTextLayout against the 96-dpi reference device, and the data that
// shaped lines and layouts share. Never included from outside the folder.
#pragma once

#include "gui/text/shaped_line.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/text/text_style.hpp"

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>

#include <atomic>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace gui::text_detail {

/// A stretch of a line with one paint style, and its glyphs.
struct Segment {
    HighlightStyle style;
    float x0 = 0; // extent along the line, for backgrounds and decorations
    float x1 = 0;
    std::vector<QGlyphRun> runs;
};

struct Caret {
    size_t byte = 0;
    float x = 0;
};

struct ShapedData {
    SharedString text;
    Font font;
    float size = 0;
    std::vector<HighlightRun> runs; // relative to `text`
    float width = 0; // advance, trailing spaces included
    float content_width = 0; // without trailing spaces
    float ascent = 0; // of the line: where the glyph runs put the baseline
    float descent = 0;
    float font_ascent = 0;
    float font_descent = 0;
    float underline_offset = 0; // below the baseline
    float strike_offset = 0; // above the baseline
    float line_thickness = 1;
    float run_baseline = 0; // the baseline's y in the glyph runs' coordinates
    std::vector<Segment> segments;

    /// Grapheme boundaries and their x, built on first use (truncation, hit testing).
    const std::vector<Caret>& carets() const;

private:
    mutable std::once_flag m_carets_once;
    mutable std::vector<Caret> m_carets;
};

struct LayoutData {
    std::vector<LaidLine> lines;
    Size size;
    float line_height = 0;
    bool truncated = false;
};

/// How a paragraph may break: at word boundaries only (the widest word is the min-content width), or
/// inside a word too when it does not fit the line.
enum class WrapMode : uint8_t { Words, WordsOrAnywhere };

/// Qt rounds font sizes to whole pixels and advances to 1/64 px, so text is shaped at a larger whole size
/// and everything measured is scaled back by `scale`.
struct ShapingFont {
    QFont font;
    float scale = 1; // the asked size over the shaped size
};
ShapingFont shaping_font(const Font& font, float size);
FontMetrics font_metrics(const Font& font, float size);

/// What shaping keeps between calls: its count and the faces resized for scaled glyph runs.
class Shaper {
public:
    std::atomic<size_t> shaped = 0;
    /// `face` at exactly `size` pixels, shared so that glyph caches are shared.
    QRawFont resized(const QRawFont& face, float size);

private:
    struct Resized {
        QRawFont face;
        float size;
        QRawFont result;
    };
    std::vector<Resized> m_resized;
};

/// Each counts one pass in `shaper.shaped`.
std::shared_ptr<const ShapedData> shape_single(const SharedString& text, const Font& font, float size,
    std::span<const HighlightRun> runs, Shaper& shaper);

struct WrappedLine {
    ByteRange source; // in the paragraph
    std::shared_ptr<const ShapedData> line;
};
std::vector<WrappedLine> shape_wrapped(const SharedString& paragraph, const Font& font, float size,
    std::span<const HighlightRun> runs, float width, WrapMode mode, Shaper& shaper);

/// Runs clipped to `range` and moved to start at 0.
std::vector<HighlightRun> slice_runs(std::span<const HighlightRun> runs, ByteRange range);

} // namespace gui::text_detail
