// Internal to gui/text: shaping with QTextLayout against the 96-dpi reference device, and the data that
// shaped lines and layouts share. Never included from outside the folder.
#pragma once

#include "gui/text/shaped_line.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/text/text_style.hpp"

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gui::text_detail {

/// A stretch of a line with one paint style, and its glyphs.
struct Segment {
    HighlightStyle style;
    float x0 = 0; // extent along the line, for backgrounds and decorations
    float x1 = 0;
    size_t from16 = 0; // its text in the shaped paragraph, in UTF-16 units
    size_t to16 = 0;
    mutable std::vector<QGlyphRun> runs; // see ShapedData::glyph_segments
};

class Shaper;
class ShapedParagraph;

/// What a paragraph was shaped from, shared by its lines to shape it again if they outlive its shaping.
struct ParagraphInput {
    SharedString text;
    std::vector<HighlightRun> runs;
};

/// Where a line's glyph runs come from: the paragraph's shaping it was cut from while that lives, else
/// the same shaping made again.
struct GlyphSource {
    std::shared_ptr<Shaper> shaper;
    std::weak_ptr<ShapedParagraph> paragraph;
    std::shared_ptr<const ParagraphInput> input;
    std::optional<float> qt_width; // the width Qt broke the paragraph at, when it did
    float x0 = 0; // the line's start along the paragraph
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
    mutable GlyphSource glyph_source; // let go once the runs are built

    /// The segments with their glyph runs, built on first use (most laid-out lines are never painted) and
    /// kept for every later paint.
    const std::vector<Segment>& glyph_segments() const;

    /// Grapheme boundaries and their x, built on first use (truncation, hit testing).
    const std::vector<Caret>& carets() const;

private:
    mutable std::once_flag m_carets_once;
    mutable std::vector<Caret> m_carets;
    mutable std::once_flag m_runs_once;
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

/// A font's line measures at a size, in its pixels.
struct LineMeasures {
    float ascent = 0;
    float descent = 0;
    float underline_offset = 0; // below the baseline
    float strike_offset = 0; // above the baseline
    float line_thickness = 1;
};

/// What shaping keeps between calls: its count, the fonts it shapes with and the faces resized for scaled
/// glyph runs. Its lock guards it, the caches that use it and their paragraphs; lines keep it to build
/// their glyph runs when first painted.
class Shaper : public std::enable_shared_from_this<Shaper> {
public:
    std::mutex mutex;
    struct Face {
        ShapingFont shaping;
        LineMeasures measures;
    };

    std::atomic<size_t> shaped = 0;
    /// The font to shape `font` at `size` with. The same QFont each time, so Qt resolves its faces once.
    /// Valid until the next call.
    const Face& face(const Font& font, float size);
    /// `face` at exactly `size` pixels, shared so that glyph caches are shared.
    QRawFont resized(const QRawFont& face, float size);
    /// A paragraph shaped again as its lines were cut from it, for lines that outlived that shaping. The
    /// last one is kept: the other lines of its paragraph are usually painted next.
    std::shared_ptr<ShapedParagraph> reshaped(const std::shared_ptr<const ParagraphInput>& input,
        const Font& font, float size, std::optional<float> qt_width);

private:
    struct Keyed {
        Font font;
        float size;
        Face face;
    };
    struct Resized {
        QRawFont face;
        float size;
        QRawFont result;
    };
    struct Reshaped {
        std::shared_ptr<const ParagraphInput> input;
        std::optional<float> qt_width;
        std::shared_ptr<ShapedParagraph> paragraph;
    };
    std::vector<Keyed> m_faces;
    std::vector<Resized> m_resized;
    Reshaped m_reshaped;
};

struct WrappedLine {
    ByteRange source; // in the paragraph
    std::shared_ptr<const ShapedData> line;
};

/// A paragraph's shaping, kept to break its lines again. When the first request wraps it, Qt breaks the
/// lines while shaping. Any other width or mode (min-content, max-content, a window being resized) is
/// broken here over one unwrapped shaping (made once, on the first such request), at the same word
/// boundaries, so new widths never shape again. Each shaping counts one pass in `shaper.shaped`.
class ShapedParagraph : public std::enable_shared_from_this<ShapedParagraph> {
public:
    ShapedParagraph(const SharedString& text, const Font& font, float size,
        std::span<const HighlightRun> runs, std::optional<float> wrap_width, Shaper& shaper);
    ~ShapedParagraph();

    std::shared_ptr<const ShapedData> single_line(Shaper& shaper);
    std::vector<WrappedLine> wrapped(float width, WrapMode mode, Shaper& shaper);
    /// The width of each line `wrapped` would make, trailing blanks left out.
    std::vector<float> line_widths(float width, WrapMode mode, Shaper& shaper);
    /// Lines cut from it since Qt broke it at `qt_width` (or since it was shaped unwrapped) can take
    /// their glyph runs from it.
    bool shaped_at(std::optional<float> qt_width) const { return m_qt_width == qt_width; }
    /// The glyphs between two UTF-16 offsets, placed along a line that starts at `x0`.
    std::vector<QGlyphRun> runs_between(size_t from16, size_t to16, float x0, float baseline, Shaper& shaper);

private:
    struct Range {
        size_t from16 = 0;
        size_t to16 = 0;
    };
    void lay_out(std::optional<float> wrap_width, Shaper& shaper);
    void ensure_unwrapped(Shaper& shaper);
    size_t line_of(size_t at16) const;
    float x_at(size_t at16);
    size_t trimmed(size_t end16, size_t start16) const;
    size_t to_utf16_index(size_t byte) const;
    const std::vector<size_t>& break_opportunities();
    size_t fitting_graphemes(size_t from16, size_t to16, float width);
    std::vector<Range> break_lines(float width, WrapMode mode);
    std::vector<Range> lines_at(float width, WrapMode mode, Shaper& shaper);
    std::shared_ptr<const ShapedData> build(Range range, Shaper& shaper);

    SharedString m_text;
    Font m_font;
    float m_size;
    std::vector<HighlightRun> m_runs;
    ShapingFont m_shaping;
    LineMeasures m_measures;
    QString m_qtext;
    std::unique_ptr<QTextLayout> m_layout;
    std::vector<QTextLine> m_lines; // as Qt broke them (one when shaped unwrapped)
    std::vector<size_t> m_starts; // their first UTF-16 offsets
    std::vector<float> m_offsets; // their x along the paragraph
    std::vector<size_t> m_bytes_by_utf16;
    std::vector<float> m_x; // x at each UTF-16 offset, measured on first use
    std::vector<size_t> m_breaks;
    std::optional<float> m_qt_width;
    std::shared_ptr<const ParagraphInput> m_input; // made for the first line cut
    std::shared_ptr<const ShapedData> m_single;
};

/// Runs clipped to `range` and moved to start at 0.
std::vector<HighlightRun> slice_runs(std::span<const HighlightRun> runs, ByteRange range);

} // namespace gui::text_detail
