/*
 * Shapes text with Qt, breaks paragraphs into lines and cuts per-line data from them. A
 * ShapedParagraph runs QTextLayout at an enlarged pixel size, keeps the resulting QTextLines and
 * scales what it reads from them back to the requested size; build() then cuts a ShapedData from a
 * UTF-16 range. Glyph runs and carets are left for later: ShapedData computes them on first
 * request, taking glyphs from the paragraph or from a reshaped copy of it. The Shaper holds the
 * caches, and glyph_segments() locks its mutex before using them.
 */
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
    // Nothing is painted on this device; it exists to answer metric queries.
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
            // Qt expects this ratio as a fixed-point integer, so a ratio of 1 is the scale factor
            // itself.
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
    // The device lives until the program ends, so layouts can hold on to the pointer.
    static ReferenceDevice device;
    return &device;
}

// Shaping at sixteen times the size keeps Qt's 1/64 px rounding of every advance below 1/1000 px, so a
// width scales with the size to within rounding noise (10.5 px measures 1.5 × 7 px). Big sizes are shaped
// at a fixed size instead: FreeType gives up on huge ones.
constexpr double SHAPING_FACTOR = 16;
// With a factor of 16 this cap takes effect for sizes above 256 px.
constexpr long MAX_SHAPING_PIXELS = 4096;

// Wide enough for any real line, small enough for Qt's 26.6 fixed point.
constexpr qreal UNBOUNDED_WIDTH = 1e7;

QString to_qstring(std::string_view text)
{
    // The QString constructor copies the units, so the local buffer may go away on return.
    std::u16string units = to_utf16(text);
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));
}

// Measures a space by laying it out with design metrics, as configure() does for the text itself,
// so that tab stops agree with the width of shaped spaces.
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

// Only weight and italic change which glyphs are shaped. Runs that set neither are left out here,
// and their colours and decorations reach painting through the segments.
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

// One unwrapped line with design metrics, tab stops and per-run weights; we break lines ourselves.
void configure(
    QTextLayout& layout, std::string_view text, const QFont& font, std::span<const HighlightRun> runs)
{
    // Without the cache Qt drops the shaped glyphs at endLayout() and shapes again for glyphRuns().
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::NoWrap);
    if (text.find('\t') != std::string_view::npos)
        option.setTabStopDistance(4 * space_advance(font));
    layout.setTextOption(option);
    auto formats = face_formats(text, runs);
    if (!formats.isEmpty())
        layout.setFormats(formats);
}

// Combines the runs that cover the whole piece, field by field, with later runs winning. A red run
// followed by an underlined one gives red underlined text; a blue run after both changes the
// colour and keeps the underline.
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

// A stretch of the line with its combined style; build() turns each one into a Segment.
struct Piece {
    ByteRange bytes; // in the line
    HighlightStyle style;
};

// The line cut at every run boundary, neighbours with equal styles merged.
std::vector<Piece> paint_pieces(std::string_view line, std::span<const HighlightRun> runs)
{
    // Without runs there is one unstyled piece, even for an empty line.
    if (runs.empty())
        return { { { 0, line.size() }, {} } };
    // For ten ASCII bytes with runs 2..5 and 4..8 the cuts become 0, 2, 4, 5, 8 and 10, which
    // makes five pieces before merging.
    std::vector<size_t> cuts = { 0, line.size() };
    for (const HighlightRun& run : runs) {
        for (size_t at : { run.range.start, run.range.end })
            if (at > 0 && at < line.size())
                cuts.push_back(floor_char_boundary(line, at));
    }
    std::sort(cuts.begin(), cuts.end());
    // Duplicate cuts would make empty pieces. An empty line that has runs is left with the single
    // cut 0 and so yields no piece.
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

// Scales glyph positions from the shaped size and moves them by (dx, dy) after scaling.
std::vector<QGlyphRun> placed_runs(
    QList<QGlyphRun> runs, float scale, QPointF offset, float size, Shaper& shaper)
{
    std::vector<QGlyphRun> result;
    result.reserve(size_t(runs.size()));
    for (QGlyphRun& run : runs) {
        auto positions = run.positions();
        for (QPointF& position : positions)
            position = position * scale + offset;
        run.setPositions(positions);
        // Scaling the positions does not shrink the glyphs themselves, so the run also gets the
        // same face at the target size.
        run.setRawFont(shaper.resized(run.rawFont(), size));
        result.push_back(std::move(run));
    }
    return result;
}

// Reads the measures from the enlarged font and scales them back. The line thickness is held at 1
// px or more, so small sizes do not get hairline decorations.
LineMeasures line_measures(const ShapingFont& shaping)
{
    QFontMetricsF metrics(shaping.font, reference_device());
    float scale = shaping.scale;
    return { float(metrics.ascent()) * scale, float(metrics.descent()) * scale,
        float(metrics.underlinePos()) * scale, float(metrics.strikeOutPos()) * scale,
        std::max(1.0f, float(metrics.lineWidth()) * scale) };
}

// Decides what trimmed() may drop: spaces and tabs, but not line separators or no-break spaces.
bool is_blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The returned line refers to the layout's internals, so the layout must outlive it. Check
// isValid() before reading positions from it.
QTextLine lay_out_single_line(QTextLayout& layout)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(UNBOUNDED_WIDTH);
    layout.endLayout();
    return line;
}

} // namespace

// Builds the enlarged font and the factor that undoes the enlargement. 10.5 px becomes 168 pixels
// with a scale of 0.0625; 300 px would need 4800, is capped at 4096 and gets about 0.073. Because
// the scale is computed after rounding and clamping, pixels × scale gives back `size` in both
// cases.
ShapingFont shaping_font(const Font& font, float size)
{
    // The lower bound of 1 matters because Qt rejects pixel sizes of zero or less.
    int pixels = int(std::clamp(std::lround(double(size) * SHAPING_FACTOR), 1L, MAX_SHAPING_PIXELS));
    QFont qfont(QString::fromUtf8(font.family.data(), qsizetype(font.family.size())));
    qfont.setPixelSize(pixels);
    qfont.setWeight(QFont::Weight(std::clamp(int(std::lround(font.weight.v)), 1, 1000)));
    qfont.setItalic(font.style == FontStyle::Italic);
    // Hinting would fit the outlines to the pixel grid of the enlarged size, which no longer
    // applies after scaling down.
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

// Sizes are compared exactly, so 12 and 12.01 px are separate entries. The returned reference
// points into m_faces, which a later call may clear, so copy what you need before calling again.
const Shaper::Face& Shaper::face(const Font& font, float size)
{
    for (const Keyed& entry : m_faces)
        if (entry.size == size && entry.font == font)
            return entry.face;
    if (m_faces.size() >= 256)
        m_faces.clear();
    ShapingFont shaping = shaping_font(font, size);
    // The measures are taken first because the next statement moves `shaping` into the cache.
    LineMeasures measures = line_measures(shaping);
    m_faces.push_back({ font, size, { std::move(shaping), measures } });
    return m_faces.back().face;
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
    // QRawFont is implicitly shared; resizing detaches this copy and leaves the caller's face at
    // its own size.
    QRawFont result = face;
    result.setPixelSize(size);
    m_resized.push_back({ face, size, result });
    return result;
}

std::shared_ptr<ShapedParagraph> Shaper::reshaped(const std::shared_ptr<const ParagraphInput>& input,
    const Font& font, float size, std::optional<float> qt_width)
{
    // The input is compared by pointer. build() makes it once per paragraph, so the same pointer
    // also implies the same font and size. Keeping the latest result lets neighbouring lines of
    // one paragraph share a single reshaping.
    if (m_reshaped.input != input || m_reshaped.qt_width != qt_width) {
        auto paragraph
            = std::make_shared<ShapedParagraph>(input->text, font, size, input->runs, qt_width, *this);
        m_reshaped = { input, qt_width, std::move(paragraph) };
    }
    return m_reshaped.paragraph;
}

// Qt counts in UTF-16 units while runs and callers count in bytes, so the paragraph keeps the text
// in both forms. The offset table is indexed by UTF-16 position and must have an entry for the end
// of the text, because build() looks up a line's end in it.
ShapedParagraph::ShapedParagraph(const SharedString& text, const Font& font, float size,
    std::span<const HighlightRun> runs, std::optional<float> wrap_width, Shaper& shaper)
    : m_text(text)
    , m_font(font)
    , m_size(size)
    , m_runs(runs.begin(), runs.end())
    , m_qtext(to_qstring(text))
    , m_bytes_by_utf16(byte_offsets_by_utf16(text))
{
    const Shaper::Face& face = shaper.face(font, size);
    m_shaping = face.shaping;
    m_measures = face.measures;
    lay_out(wrap_width, shaper);
}

// One shaping pass: Qt breaks the lines at `wrap_width`, or keeps one line when unset.
void ShapedParagraph::lay_out(std::optional<float> wrap_width, Shaper& shaper)
{
    // The QTextLines still in m_lines belong to the layout being replaced, so nothing may read
    // them until they are refilled below.
    m_layout = std::make_unique<QTextLayout>(m_qtext, m_shaping.font, reference_device());
    configure(*m_layout, m_text, m_shaping.font, m_runs);
    if (wrap_width) {
        // Starting from the options configure() set keeps the design metrics and tab stops.
        QTextOption option = m_layout->textOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout->setTextOption(option);
    }
    // Qt needs the width in shaped pixels: 100 px at a scale of 1/16 becomes 1600. Negative widths
    // become 0.
    qreal line_width = wrap_width
        ? std::clamp(qreal(*wrap_width / m_shaping.scale), qreal(0), UNBOUNDED_WIDTH)
        : UNBOUNDED_WIDTH;
    m_lines.clear();
    m_layout->beginLayout();
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        line.setLineWidth(line_width);
        m_lines.push_back(line);
    }
    m_layout->endLayout();
    m_starts.clear();
    m_offsets.clear();
    float offset = 0;
    // For line i, m_starts[i] is its first UTF-16 index and m_offsets[i] the summed advance of the
    // lines before it. line_of() and x_at() depend on both staying in step with m_lines.
    for (const QTextLine& line : m_lines) {
        m_starts.push_back(size_t(line.textStart()));
        m_offsets.push_back(offset);
        // A wrapped line's advance leaves its trailing blanks out; the caret after them does not.
        offset += float(line.cursorToX(line.textStart() + line.textLength()) - line.x()) * m_shaping.scale;
    }
    // NaN marks an x that x_at() has not computed yet. The table is reset because new line breaks
    // can move positions, and its extra slot is for the caret after the last unit.
    m_x.assign(size_t(m_qtext.size()) + 1, NAN);
    m_qt_width = wrap_width;
    ++shaper.shaped;
}

// Lines that Qt did not break, and the whole line, come from one unwrapped shaping: Qt drops the glyphs
// of the blanks it wraps at.
void ShapedParagraph::ensure_unwrapped(Shaper& shaper)
{
    // Does nothing if the layout is already unwrapped. Otherwise m_lines and the cached x values
    // are replaced, so references into them do not survive this call.
    if (m_qt_width)
        lay_out(std::nullopt, shaper);
}

ShapedParagraph::~ShapedParagraph() = default;

size_t ShapedParagraph::line_of(size_t at16) const
{
    auto after = std::upper_bound(m_starts.begin(), m_starts.end(), at16);
    return after == m_starts.begin() ? 0 : size_t(after - m_starts.begin()) - 1;
}

// Lines Qt broke are laid end to end, so x runs on along the whole paragraph.
float ShapedParagraph::x_at(size_t at16)
{
    float& x = m_x[at16];
    if (std::isnan(x)) {
        size_t line = line_of(at16);
        x = m_lines.empty() ? 0.0f
                            : m_offsets[line]
                + float(m_lines[line].cursorToX(int(at16)) - m_lines[line].x()) * m_shaping.scale;
    }
    return x;
}

// Note the argument order: the end comes first. A range of nothing but blanks shrinks to
// `start16`, which gives it a width of 0.
size_t ShapedParagraph::trimmed(size_t end16, size_t start16) const
{
    while (end16 > start16 && is_blank(m_qtext[qsizetype(end16 - 1)]))
        --end16;
    return end16;
}

const std::vector<size_t>& ShapedParagraph::break_opportunities()
{
    if (!m_breaks.empty())
        return m_breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, m_qtext);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        m_breaks.push_back(size_t(at));
    // break_lines() relies on the list ending at the text length, because its scan for the next
    // break has no other bound.
    if (m_breaks.empty() || m_breaks.back() != size_t(m_qtext.size()))
        m_breaks.push_back(size_t(m_qtext.size()));
    return m_breaks;
}

// Returns an end index, not a count. With graphemes 8 px wide and a width of 20, the third would
// reach 24, so the result is the end of the second.
size_t ShapedParagraph::fitting_graphemes(size_t from16, size_t to16, float width)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_qtext);
    finder.setPosition(qsizetype(from16));
    size_t fit = 0;
    for (qsizetype at = finder.toNextBoundary(); at > 0 && size_t(at) <= to16; at = finder.toNextBoundary()) {
        if (fit != 0 && x_at(size_t(at)) - x_at(from16) > width)
            break;
        fit = size_t(at); // the first grapheme stays even when it alone is too wide
    }
    return fit == 0 ? to16 : fit;
}

// Greedy breaking over the one shaped line: the longest run of whole words whose width without trailing
// blanks fits; a word wider than the line goes alone, or is cut between graphemes when allowed.
std::vector<ShapedParagraph::Range> ShapedParagraph::break_lines(float width, WrapMode mode)
{
    // Absorbs float rounding, so that text wrapped at its own measured width does not lose its
    // last word to the next line.
    constexpr float SLACK = 1e-3f;
    const size_t length = size_t(m_qtext.size());
    const auto& breaks = break_opportunities();
    std::vector<Range> lines;
    size_t next = 0; // the first break opportunity after `start`
    // `end` below is greater than `start` in every branch, so the loop makes progress even at
    // width 0.
    for (size_t start = 0; start < length;) {
        while (breaks[next] <= start)
            ++next;
        // Advances grow along the line: find the last break whose edge fits, then let trailing blanks hang.
        const float limit = x_at(start) + width + SLACK;
        // With break edges at 60, 120 and 135 px and a limit of 130, the search ends with low = 2,
        // one past the last edge that fits.
        size_t low = next, high = breaks.size(); // breaks[low, high) not yet decided
        while (low < high) {
            size_t middle = low + (high - low) / 2;
            if (x_at(breaks[middle]) <= limit)
                low = middle + 1;
            else
                high = middle;
        }
        // The search measured edges with their blanks. If the piece ending at 135 px ends at 128
        // without its space, it still fits a limit of 130 and is taken in here.
        while (low < breaks.size() && x_at(trimmed(breaks[low], start)) <= limit)
            ++low;
        // Zero can stand for "nothing fits" because a real break lies after `start` and so is
        // above 0.
        size_t end = low > next ? breaks[low - 1] : 0;
        if (end == 0)
            end = mode == WrapMode::Words ? breaks[next] : fitting_graphemes(start, breaks[next], width);
        lines.push_back({ start, end });
        start = end;
    }
    // Empty text still yields one empty range, so callers can count on at least one line.
    if (lines.empty())
        lines.push_back({ 0, 0 });
    return lines;
}

// Collects the glyphs of a range that may span several of Qt's lines and sets them on one shared
// baseline, with x measured from `x0`.
std::vector<QGlyphRun> ShapedParagraph::runs_between(
    size_t from16, size_t to16, float x0, float baseline, Shaper& shaper)
{
    std::vector<QGlyphRun> result;
    for (size_t index = line_of(from16); index < m_lines.size() && m_starts[index] < to16; ++index) {
        const QTextLine& line = m_lines[index];
        size_t start = m_starts[index];
        size_t end = start + size_t(line.textLength());
        size_t from = std::max(from16, start);
        size_t to = std::min(to16, end);
        if (from >= to)
            continue;
        auto runs = from == start && to == end ? line.glyphRuns() : line.glyphRuns(int(from), int(to - from));
        // line.y() + line.ascent() is where Qt put this line's baseline. Subtracting it cancels
        // Qt's vertical placement, and m_offsets puts the line after the ones before it.
        QPointF offset(m_offsets[index] - x0, baseline - float(line.y() + line.ascent()) * m_shaping.scale);
        auto placed = placed_runs(runs, m_shaping.scale, offset, m_size, shaper);
        result.insert(
            result.end(), std::make_move_iterator(placed.begin()), std::make_move_iterator(placed.end()));
    }
    return result;
}

// Cuts a line out of the current layout. Metrics and segment extents are filled in now, while the
// glyphs are only described by glyph_source.
std::shared_ptr<const ShapedData> ShapedParagraph::build(Range range, Shaper& shaper)
{
    const bool whole = range.from16 == 0 && range.to16 == size_t(m_qtext.size());
    ByteRange source { m_bytes_by_utf16[range.from16], m_bytes_by_utf16[range.to16] };
    auto data = std::make_shared<ShapedData>();
    data->text = whole ? m_text : SharedString(m_text.view().substr(source.start, source.length()));
    data->font = m_font;
    data->size = m_size;
    // Sliced runs are rebased to the cut, because paint_pieces() and carets() use them together
    // with data->text.
    data->runs = whole ? m_runs : slice_runs(m_runs, source);
    data->font_ascent = m_measures.ascent;
    data->font_descent = m_measures.descent;
    data->underline_offset = m_measures.underline_offset;
    data->strike_offset = m_measures.strike_offset;
    data->line_thickness = m_measures.line_thickness;
    data->ascent = data->font_ascent;
    data->descent = data->font_descent;
    if (m_lines.empty())
        return data;
    // The line's extent covers every face used in it (fallbacks included).
    size_t last = line_of(std::max(range.from16, range.to16 > 0 ? range.to16 - 1 : 0));
    // `to16` is exclusive, so the last line is the one holding the unit before it; for an empty
    // range it is the line of `from16`.
    for (size_t index = line_of(range.from16); index <= last; ++index) {
        data->ascent = std::max(data->ascent, float(m_lines[index].ascent()) * m_shaping.scale);
        data->descent = std::max(data->descent, float(m_lines[index].descent()) * m_shaping.scale);
    }
    // glyph_segments() later places the glyphs on this baseline, and painting subtracts it again,
    // so the two must agree.
    data->run_baseline = data->ascent;
    const float x0 = x_at(range.from16);
    data->width = x_at(range.to16) - x0;
    data->content_width = x_at(trimmed(range.to16, range.from16)) - x0;
    auto pieces = paint_pieces(data->text, data->runs);
    data->segments.reserve(pieces.size());
    for (const Piece& piece : pieces) {
        // Piece offsets count from the start of the cut line, while the UTF-16 indices refer to
        // the whole paragraph, hence the added source.start.
        size_t from = to_utf16_index(source.start + piece.bytes.start);
        size_t to = to_utf16_index(source.start + piece.bytes.end);
        Segment segment { piece.style, x_at(from) - x0, x_at(to) - x0, from, to, {} };
        // In right-to-left text the end of a segment lies to the left of its start.
        if (segment.x0 > segment.x1)
            std::swap(segment.x0, segment.x1);
        data->segments.push_back(std::move(segment));
    }
    if (!m_input)
        m_input = std::make_shared<const ParagraphInput>(ParagraphInput { m_text, m_runs });
    // The paragraph is held weakly, so a line does not keep it alive. The recorded wrap width
    // tells glyph_segments() whether the layout has changed since the cut. The Shaper must be
    // owned by a shared_ptr, or shared_from_this() throws.
    data->glyph_source = { shaper.shared_from_this(), weak_from_this(), m_input, m_qt_width, x0 };
    return data;
}

size_t ShapedParagraph::to_utf16_index(size_t byte) const
{
    // The table ascends, so a binary search works. For "éa" it holds 0, 2 and 3, and byte 2 gives
    // index 1.
    auto at = std::lower_bound(m_bytes_by_utf16.begin(), m_bytes_by_utf16.end(), byte);
    return size_t(at - m_bytes_by_utf16.begin());
}

std::shared_ptr<const ShapedData> ShapedParagraph::single_line(Shaper& shaper)
{
    // The line refers back to this paragraph only weakly, so caching it here creates no ownership
    // cycle.
    if (!m_single) {
        ensure_unwrapped(shaper);
        m_single = build({ 0, size_t(m_qtext.size()) }, shaper);
    }
    return m_single;
}

std::vector<ShapedParagraph::Range> ShapedParagraph::lines_at(float width, WrapMode mode, Shaper& shaper)
{
    width = std::max(width, 0.0f);
    // Qt's own lines serve only when the layout was wrapped at exactly this width and the mode
    // matches the wrapping lay_out() asks Qt for. Otherwise the text is laid out unwrapped and
    // broken here.
    if (m_qt_width != width || mode != WrapMode::WordsOrAnywhere) {
        ensure_unwrapped(shaper);
        return break_lines(width, mode);
    }
    // Qt broke the lines at exactly this width while shaping.
    std::vector<Range> lines;
    lines.reserve(m_lines.size());
    for (const QTextLine& line : m_lines)
        lines.push_back({ size_t(line.textStart()), size_t(line.textStart() + line.textLength()) });
    if (lines.empty())
        lines.push_back({ 0, 0 });
    return lines;
}

std::vector<WrappedLine> ShapedParagraph::wrapped(float width, WrapMode mode, Shaper& shaper)
{
    auto ranges = lines_at(width, mode, shaper);
    std::vector<WrappedLine> result;
    result.reserve(ranges.size());
    for (Range range : ranges) {
        ByteRange source { m_bytes_by_utf16[range.from16], m_bytes_by_utf16[range.to16] };
        bool whole = range.from16 == 0 && range.to16 == size_t(m_qtext.size());
        // Going through single_line() for the full text reuses its cached ShapedData instead of
        // building an equal one.
        result.push_back({ source, whole ? single_line(shaper) : build(range, shaper) });
    }
    return result;
}

// Measures the lines without building ShapedData for them. Trailing blanks are left out, so the
// widths match content_width rather than width.
std::vector<float> ShapedParagraph::line_widths(float width, WrapMode mode, Shaper& shaper)
{
    std::vector<float> widths;
    for (Range range : lines_at(width, mode, shaper))
        widths.push_back(x_at(trimmed(range.to16, range.from16)) - x_at(range.from16));
    return widths;
}

// Clips runs to `range` and shifts them to its start, dropping those outside it. A run 3..9 sliced
// by 5..12 becomes 0..4.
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

const std::vector<Segment>& ShapedData::glyph_segments() const
{
    std::call_once(m_runs_once, [this] {
        // Moving the shaper out ends the line's hold on it once the glyphs exist. A line for which
        // build() returned early has no shaper and no segments to fill.
        std::shared_ptr<Shaper> shaper = std::move(glyph_source.shaper);
        if (!shaper)
            return;
        // Other lines use the same paragraph layout and shaper caches, so the lock is held until
        // the runs are extracted. `shaper` is declared before the lock so that the mutex is
        // released while its owner is still alive.
        std::lock_guard lock(shaper->mutex);
        GlyphSource source = std::move(glyph_source);
        // A paragraph evicted from its cache, or shaped again unwrapped for another width, is shaped once
        // more exactly as the line was cut from it.
        std::shared_ptr<ShapedParagraph> paragraph = source.paragraph.lock();
        if (!paragraph || !paragraph->shaped_at(source.qt_width))
            paragraph = shaper->reshaped(source.input, font, size, source.qt_width);
        // Segment indices and x0 refer to the whole paragraph, so they hold for a reshaped copy
        // with the same wrap width too.
        for (const Segment& segment : segments)
            segment.runs
                = paragraph->runs_between(segment.from16, segment.to16, source.x0, run_baseline, *shaper);
    });
    return segments;
}

const std::vector<Caret>& ShapedData::carets() const
{
    std::call_once(m_carets_once, [this] {
        // Works from the line's own text, font and runs, so it needs neither the paragraph nor the
        // shaper's lock.
        auto [qfont, scale] = shaping_font(font, size);
        QString qtext = to_qstring(text);
        QTextLayout layout(qtext, qfont, reference_device());
        configure(layout, text, qfont, runs);
        QTextLine line = lay_out_single_line(layout);
        auto bytes_by_utf16 = byte_offsets_by_utf16(text);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, qtext);
        // Starts at 0 so that the line's beginning gets a caret, which also gives empty text one.
        // toNextBoundary() returns -1 when no boundary is left.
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
