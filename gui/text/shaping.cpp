#include "gui/text/shaping.hpp"

#include "gui/text/utf.hpp"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace gui::text_detail {

namespace {

// Qt resolves font sizes against a paint device's dpi. This one is always 96 dpi, so a point size of
// px × 0.75 is exactly px pixels whatever the screen says, and fractional sizes stay fractional.
class ReferenceDevice final : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0;
        default:
            return 1000;
        }
    }
};

QPaintDevice* reference_device()
{
    static ReferenceDevice device;
    return &device;
}

// Wide enough for any real line, small enough for Qt's 26.6 fixed point.
constexpr qreal UNBOUNDED_WIDTH = 1e7;

QString to_qstring(std::string_view text)
{
    std::u16string units = to_utf16(text);
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));
}

float space_advance(const QFont& font)
{
    QTextLayout layout(QStringLiteral(" "), font, reference_device());
    QTextOption option;
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(UNBOUNDED_WIDTH);
    layout.endLayout();
    return float(line.horizontalAdvance()); // in the layout's own (shaped) pixels
}

QList<QTextLayout::FormatRange> face_formats(std::string_view text, std::span<const HighlightRun> runs)
{
    QList<QTextLayout::FormatRange> formats;
    for (const HighlightRun& run : runs) {
        if (!run.style.weight && !run.style.italic)
            continue;
        Utf16Range range = to_utf16_range(text, run.range);
        if (range.empty())
            continue;
        QTextCharFormat format;
        if (run.style.weight)
            format.setFontWeight(int(std::lround(run.style.weight->v)));
        if (run.style.italic)
            format.setFontItalic(*run.style.italic);
        formats.append({ int(range.start), int(range.length()), format });
    }
    return formats;
}

// Everything but the line breaking: face, design metrics, tab stops, per-run weights.
void configure(QTextLayout& layout, std::string_view text, const QFont& font,
    std::span<const HighlightRun> runs, QTextOption::WrapMode wrap)
{
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(wrap);
    if (text.find('\t') != std::string_view::npos)
        option.setTabStopDistance(4 * space_advance(font));
    layout.setTextOption(option);
    auto formats = face_formats(text, runs);
    if (!formats.isEmpty())
        layout.setFormats(formats);
}

HighlightStyle overlay(std::span<const HighlightRun> runs, ByteRange piece)
{
    HighlightStyle style;
    for (const HighlightRun& run : runs) {
        if (run.range.start > piece.start || run.range.end < piece.end)
            continue;
        const HighlightStyle& s = run.style;
        style.color = s.color ? s.color : style.color;
        style.background = s.background ? s.background : style.background;
        style.weight = s.weight ? s.weight : style.weight;
        style.italic = s.italic ? s.italic : style.italic;
        style.underline = s.underline ? s.underline : style.underline;
        style.strikethrough = s.strikethrough ? s.strikethrough : style.strikethrough;
    }
    return style;
}

struct Piece {
    ByteRange bytes; // in the line
    HighlightStyle style;
};

// The line cut at every run boundary, neighbours with equal styles merged.
std::vector<Piece> paint_pieces(std::string_view line, std::span<const HighlightRun> runs)
{
    std::vector<size_t> cuts = { 0, line.size() };
    for (const HighlightRun& run : runs) {
        for (size_t at : { run.range.start, run.range.end })
            if (at > 0 && at < line.size())
                cuts.push_back(floor_char_boundary(line, at));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<Piece> pieces;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        ByteRange bytes { cuts[i], cuts[i + 1] };
        HighlightStyle style = overlay(runs, bytes);
        if (!pieces.empty() && pieces.back().style == style)
            pieces.back().bytes.end = bytes.end;
        else
            pieces.push_back({ bytes, style });
    }
    return pieces;
}

// The layout's measures, in the asked size's pixels.
struct Scaled {
    const QTextLine& line;
    float scale;
    float x(size_t at16) const { return float(line.cursorToX(int(at16))) * scale; }
};

std::vector<QGlyphRun> scaled_runs(QList<QGlyphRun> runs, float scale, float size, Shaper& shaper)
{
    std::vector<QGlyphRun> result;
    result.reserve(size_t(runs.size()));
    for (QGlyphRun& run : runs) {
        if (scale != 1) {
            auto positions = run.positions();
            for (QPointF& position : positions)
                position *= scale;
            run.setPositions(positions);
            run.setRawFont(shaper.resized(run.rawFont(), size));
        }
        result.push_back(std::move(run));
    }
    return result;
}

struct LineSource {
    SharedString text; // the line's own text
    size_t start16 = 0; // where it starts in the layout's text
    std::vector<HighlightRun> runs;
};

Segment make_segment(const Scaled& line, const Piece& piece, const std::vector<size_t>& bytes_by_utf16,
    size_t start16, float size, Shaper& shaper)
{
    auto to16 = [&](size_t byte) {
        auto at = std::lower_bound(bytes_by_utf16.begin(), bytes_by_utf16.end(), byte);
        return start16 + size_t(at - bytes_by_utf16.begin());
    };
    size_t from = to16(piece.bytes.start);
    size_t to = to16(piece.bytes.end);
    Segment segment;
    segment.style = piece.style;
    segment.runs = scaled_runs(line.line.glyphRuns(int(from), int(to - from)), line.scale, size, shaper);
    float a = line.x(from);
    float b = line.x(to);
    segment.x0 = std::min(a, b);
    segment.x1 = std::max(a, b);
    return segment;
}

void set_font_measures(ShapedData& data, const QFontMetricsF& metrics, float scale)
{
    data.font_ascent = float(metrics.ascent()) * scale;
    data.font_descent = float(metrics.descent()) * scale;
    data.underline_offset = float(metrics.underlinePos()) * scale;
    data.strike_offset = float(metrics.strikeOutPos()) * scale;
    data.line_thickness = std::max(1.0f, float(metrics.lineWidth()) * scale);
}

std::shared_ptr<const ShapedData> build_line(const Scaled& scaled, LineSource source, const Font& font,
    float size, const QFontMetricsF& metrics, Shaper& shaper)
{
    const QTextLine& line = scaled.line;
    float scale = scaled.scale;
    auto data = std::make_shared<ShapedData>();
    data->font = font;
    data->size = size;
    data->width = float(line.horizontalAdvance()) * scale;
    data->content_width = float(line.naturalTextWidth()) * scale;
    data->ascent = float(line.ascent()) * scale;
    data->descent = float(line.descent()) * scale;
    data->run_baseline = float(line.y() + line.ascent()) * scale;
    set_font_measures(*data, metrics, scale);
    auto pieces = paint_pieces(source.text, source.runs);
    if (pieces.size() == 1 && pieces.front().style == HighlightStyle {}) {
        data->segments.push_back({ {}, 0, data->width, scaled_runs(line.glyphRuns(), scale, size, shaper) });
    } else {
        auto bytes_by_utf16 = byte_offsets_by_utf16(source.text);
        for (const Piece& piece : pieces)
            data->segments.push_back(
                make_segment(scaled, piece, bytes_by_utf16, source.start16, size, shaper));
    }
    data->text = std::move(source.text);
    data->runs = std::move(source.runs);
    return data;
}

// Shaping at sixteen times the size keeps Qt's 1/64 px rounding of every advance below 1/1000 px, so a
// width scales with the size to within rounding noise (10.5 px measures 1.5 × 7 px).
// Big sizes are shaped at a fixed size instead: FreeType gives up on huge ones.
constexpr double SHAPING_FACTOR = 16;
constexpr long MAX_SHAPING_PIXELS = 4096;

QTextLine single_line(QTextLayout& layout)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(UNBOUNDED_WIDTH);
    layout.endLayout();
    return line;
}

} // namespace

ShapingFont shaping_font(const Font& font, float size)
{
    int pixels = int(std::clamp(std::lround(double(size) * SHAPING_FACTOR), 1L, MAX_SHAPING_PIXELS));
    QFont qfont(QString::fromUtf8(font.family.data(), qsizetype(font.family.size())));
    qfont.setPixelSize(pixels);
    qfont.setWeight(QFont::Weight(std::clamp(int(std::lround(font.weight.v)), 1, 1000)));
    qfont.setItalic(font.style == FontStyle::Italic);
    qfont.setHintingPreference(QFont::PreferNoHinting);
    return { qfont, size / float(pixels) };
}

FontMetrics font_metrics(const Font& font, float size)
{
    auto [qfont, scale] = shaping_font(font, size);
    QFontMetricsF metrics(qfont, reference_device());
    return { float(metrics.ascent()) * scale, float(metrics.descent()) * scale,
        float(metrics.leading()) * scale, float(metrics.horizontalAdvance(QLatin1Char('m'))) * scale };
}

QRawFont Shaper::resized(const QRawFont& face, float size)
{
    for (const Resized& entry : m_resized)
        if (entry.size == size && entry.face == face)
            return entry.result;
    // Sizes come and go (zoom); forgetting them all now and then keeps the search short. Runs already
    // made keep their faces alive.
    if (m_resized.size() >= 256)
        m_resized.clear();
    QRawFont result = face;
    result.setPixelSize(size);
    m_resized.push_back({ face, size, result });
    return result;
}

std::shared_ptr<const ShapedData> shape_single(const SharedString& text, const Font& font, float size,
    std::span<const HighlightRun> runs, Shaper& shaper)
{
    auto [qfont, scale] = shaping_font(font, size);
    QTextLayout layout(to_qstring(text), qfont, reference_device());
    configure(layout, text, qfont, runs, QTextOption::NoWrap);
    QTextLine line = single_line(layout);
    ++shaper.shaped;
    QFontMetricsF metrics(qfont, reference_device());
    if (!line.isValid()) {
        auto empty = std::make_shared<ShapedData>();
        empty->text = text;
        empty->font = font;
        empty->size = size;
        set_font_measures(*empty, metrics, scale);
        empty->ascent = empty->font_ascent;
        empty->descent = empty->font_descent;
        return empty;
    }
    return build_line(
        { line, scale }, { text, 0, { runs.begin(), runs.end() } }, font, size, metrics, shaper);
}

std::vector<WrappedLine> shape_wrapped(const SharedString& paragraph, const Font& font, float size,
    std::span<const HighlightRun> runs, float width, WrapMode mode, Shaper& shaper)
{
    auto [qfont, scale] = shaping_font(font, size);
    QTextLayout layout(to_qstring(paragraph), qfont, reference_device());
    configure(layout, paragraph, qfont, runs,
        mode == WrapMode::Words ? QTextOption::WordWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    std::vector<QTextLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::clamp(qreal(width / scale), qreal(0), UNBOUNDED_WIDTH));
        lines.push_back(line);
    }
    layout.endLayout();
    ++shaper.shaped;
    if (lines.empty())
        return { { {}, shape_single(paragraph, font, size, runs, shaper) } };
    QFontMetricsF metrics(qfont, reference_device());
    auto bytes_by_utf16 = byte_offsets_by_utf16(paragraph);
    std::vector<WrappedLine> result;
    for (const QTextLine& line : lines) {
        size_t from16 = size_t(line.textStart());
        ByteRange source { bytes_by_utf16[from16], bytes_by_utf16[from16 + size_t(line.textLength())] };
        SharedString text(paragraph.view().substr(source.start, source.length()));
        LineSource line_source { text, from16, slice_runs(runs, source) };
        result.push_back(
            { source, build_line({ line, scale }, std::move(line_source), font, size, metrics, shaper) });
    }
    return result;
}

std::vector<HighlightRun> slice_runs(std::span<const HighlightRun> runs, ByteRange range)
{
    std::vector<HighlightRun> sliced;
    for (const HighlightRun& run : runs) {
        size_t start = std::max(run.range.start, range.start);
        size_t end = std::min(run.range.end, range.end);
        if (start < end)
            sliced.push_back({ { start - range.start, end - range.start }, run.style });
    }
    return sliced;
}

const std::vector<Caret>& ShapedData::carets() const
{
    std::call_once(m_carets_once, [this] {
        auto [qfont, scale] = shaping_font(font, size);
        QString qtext = to_qstring(text);
        QTextLayout layout(qtext, qfont, reference_device());
        configure(layout, text, qfont, runs, QTextOption::NoWrap);
        QTextLine line = single_line(layout);
        auto bytes_by_utf16 = byte_offsets_by_utf16(text);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, qtext);
        for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
            float x = line.isValid() ? float(line.cursorToX(int(at))) * scale : 0.0f;
            m_carets.push_back({ bytes_by_utf16[size_t(at)], x });
            if (at >= qtext.size())
                break;
        }
    });
    return m_carets;
}

} // namespace gui::text_detail
