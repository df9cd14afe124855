/*
 * Answers text shaping, wrapping, layout and measuring requests through caches. A public call
 * picks the side of its thread, holds that side's shaper mutex through a Locked object, and then
 * uses only the free functions below, which expect the lock to be held. Those functions look up a
 * layout, measure or line under a hash of text, runs and parameters; on a miss they work from a
 * shaped paragraph, itself cached without regard to width. Layouts are built paragraph by
 * paragraph, then clamped, then placed. The mutex is not recursive, so code holding a Locked must
 * not call another public method.
 */
#include "gui/text/text_system.hpp"

#include "gui/text/fonts.hpp"
#include "gui/text/shaping.hpp"
#include "gui/text/text_cache.hpp"
#include "gui/text/utf.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace gui {

using namespace text_detail;

namespace {

constexpr size_t LRU_CAPACITY = 8192;
constexpr size_t PARAGRAPH_LRU_CAPACITY = 512;
constexpr std::string_view ELLIPSIS = "…";

void mix(size_t& seed, size_t value)
{
    // The old seed feeds into the new one, so the order of the mixed values matters: the same
    // numbers in two fields swapped give another hash.
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

void mix_float(size_t& seed, float value)
{
    // Hashes the bit pattern instead of a rounded value, so sizes or widths that differ slightly
    // are not merged on purpose.
    mix(seed, std::bit_cast<uint32_t>(value));
}

void mix_color(size_t& seed, const std::optional<Color>& color)
{
    // The presence flag goes in first, so that an unset colour and a set colour whose channels are
    // all zero take different paths.
    mix(seed, color.has_value());
    if (color) {
        mix_float(seed, color->r);
        mix_float(seed, color->g);
        mix_float(seed, color->b);
        mix_float(seed, color->a);
    }
}

size_t hash_style(const HighlightStyle& style)
{
    size_t seed = 0;
    mix_color(seed, style.color);
    mix_color(seed, style.background);
    // -1 stands for an unset weight.
    mix_float(seed, style.weight ? style.weight->v : -1.0f);
    // Unset mixes 0 and a set flag mixes one more than its value, so an explicit false (1) stays
    // apart from no override (0). The next two flags work the same way.
    mix(seed, style.italic ? 1 + *style.italic : 0);
    mix(seed, style.underline ? 1 + *style.underline : 0);
    mix(seed, style.strikethrough ? 1 + *style.strikethrough : 0);
    return seed;
}

// Only space and tab count as blanks; empty text has none, and the check for it must come first
// because back() needs a character.
bool trailing_space(std::string_view text)
{
    return !text.empty() && (text.back() == ' ' || text.back() == '\t');
}

} // namespace

namespace text_detail {

// Starts from the text's own hash and folds in the runs, then the parameters. Lookup and insertion
// are given the same hash value, so callers compute it once per request.
size_t hash_key(const SharedString& text, std::span<const HighlightRun> runs, const KeyParams& params)
{
    size_t seed = text.hash();
    for (const HighlightRun& run : runs) {
        mix(seed, run.range.start);
        mix(seed, run.range.end);
        mix(seed, hash_style(run.style));
    }
    mix(seed, size_t(params.kind));
    mix(seed, std::hash<std::string_view>()(params.font.family));
    mix_float(seed, params.font.weight.v);
    mix(seed, size_t(params.font.style));
    mix_float(seed, params.size);
    mix_float(seed, params.line_height);
    mix_float(seed, params.box_width);
    mix(seed, params.has_box_width);
    mix(seed, params.wrap_mode);
    // Packs three small enums into one value, each in its own byte: values 1, 1 and 2 give 1 + 256
    // + 131072 = 131329. An enum value above 255 would spill into its neighbour's bits.
    mix(seed, size_t(params.align) | size_t(params.white_space) << 8 | size_t(params.overflow) << 16);
    mix(seed, params.line_clamp);
    return seed;
}

} // namespace text_detail

namespace {

// One set of caches and counters; the UI thread has its own, every other thread shares the second.
struct Side {
    // Shared with the lines cut here, which build their glyph runs under its lock when first painted.
    std::shared_ptr<Shaper> shaper = std::make_shared<Shaper>();
    FrameCache<ShapedLine> lines { LRU_CAPACITY };
    FrameCache<TextLayout> layouts { LRU_CAPACITY };
    FrameCache<Size> measures { LRU_CAPACITY };
    // Shaped paragraphs (a few kB each) let new widths break lines again without shaping; fewer are kept.
    FrameCache<std::shared_ptr<ShapedParagraph>> paragraphs { PARAGRAPH_LRU_CAPACITY };
    // Searched from front to back by metrics(), one entry per font and size asked for; only
    // clear_caches() empties it.
    std::vector<std::pair<KeyParams, FontMetrics>> metrics;
    std::atomic<size_t> hits = 0;
    // When set, Locked ends a cache frame after each public call. The background side needs this
    // because its threads have no painted frame to mark the end of.
    bool frames_per_call = false;
};

} // namespace

struct TextSystem::Impl {
    // Initialised while the TextSystem is being constructed, so it records the constructing
    // thread; side() compares each caller with it.
    std::thread::id ui_thread = std::this_thread::get_id();
    Side ui;
    Side background;

    Impl() { background.frames_per_call = true; }
    Side& side() { return std::this_thread::get_id() == ui_thread ? ui : background; }
};

namespace {

// Holds a side's lock for one public call; background calls count as frames of their own.
class Locked {
public:
    explicit Locked(Side& side)
        : m_side(side)
        , m_lock(side.shaper->mutex)
    {
    }
    // The body runs before the members are destroyed, so the frame ends while m_lock still holds
    // the mutex.
    ~Locked()
    {
        if (m_side.frames_per_call) {
            m_side.lines.finish_frame();
            m_side.layouts.finish_frame();
            m_side.paragraphs.finish_frame();
            m_side.measures.finish_frame();
        }
    }
    Side& side() { return m_side; }

private:
    Side& m_side;
    std::lock_guard<std::mutex> m_lock;
};

// `wrap_width`: what the caller is about to wrap at, so that a new paragraph lets Qt break it while shaping.
ShapedParagraph& paragraph_in(Side& side, const SharedString& text, const Font& font, float size,
    std::span<const HighlightRun> runs, std::optional<float> wrap_width = std::nullopt)
{
    // The key leaves out the wrap width, so one shaped paragraph serves every width. A width
    // passed on a later call has no effect if the paragraph is already cached.
    KeyParams params { .kind = EntryKind::Paragraph, .font = font, .size = size };
    size_t hash = hash_key(text, runs, params);
    // The result refers to an object held by the cache. Callers here finish with it before they
    // ask for the next paragraph. Paragraph hits are not added to `hits`.
    if (const auto* hit = side.paragraphs.find({ text, runs, params, hash }))
        return **hit;
    auto paragraph = std::make_shared<ShapedParagraph>(text, font, size, runs, wrap_width, *side.shaper);
    return *side.paragraphs.insert(CacheKey::from(text, runs, params, hash), std::move(paragraph));
}

// Returns the cached line or takes the single unbroken line out of the shaped paragraph. After a
// wrapped layout of the same text, font, size and runs, the paragraph may still be cached and no
// new shaping is needed for it.
ShapedLine shape_line_in(
    Side& side, const SharedString& text, const Font& font, float size, std::span<const HighlightRun> runs)
{
    KeyParams params { .kind = EntryKind::Line, .font = font, .size = size };
    size_t hash = hash_key(text, runs, params);
    if (const ShapedLine* hit = side.lines.find({ text, runs, params, hash })) {
        ++side.hits;
        return *hit;
    }
    ShapedLine line(paragraph_in(side, text, font, size, runs).single_line(*side.shaper));
    return side.lines.insert(CacheKey::from(text, runs, params, hash), std::move(line));
}

struct Cut {
    ShapedLine line;
    ByteRange shown; // the bytes of the input that stay visible
};

SharedString concat(std::string_view a, std::string_view b)
{
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a).append(b);
    return SharedString(std::move(joined));
}

// Replaces the end (or the start) of a line by "…" so that it fits `width`, cutting on a grapheme
// boundary. `force` appends the ellipsis even when the whole text fits (a clamped last line).
Cut ellipsize(Side& side, const SharedString& text, std::span<const HighlightRun> runs, const Font& font,
    float size, float width, bool at_start, bool force)
{
    // The full line is needed even when a cut is certain, because its carets supply the candidate
    // cut positions.
    ShapedLine full = shape_line_in(side, text, font, size, runs);
    if (!force && full.width() <= width)
        return { full, { 0, text.size() } };
    // Shaped without runs, as the ellipsis in the cut line is not covered by any run either. This
    // width only preselects candidates; the joined line is measured again below.
    float ellipsis_width = shape_line_in(side, SharedString("…"), font, size, {}).width();
    const auto& carets = full.data()->carets();
    // Candidate cut positions, best first: the longest text kept.
    std::vector<size_t> cuts;
    for (const Caret& caret : carets) {
        // The caret's x is the width before it, so cutting the start keeps the rest. With a full
        // width of 100, a box of 60 and an ellipsis of 10, a caret at 70 keeps 30 at the end,
        // which fits (40), or 70 at the start, which does not (80).
        float kept = at_start ? full.width() - caret.x : caret.x;
        if (kept + ellipsis_width <= width)
            cuts.push_back(caret.byte);
    }
    // Cutting the start keeps more text the smaller the cut offset is; cutting the end keeps more
    // the larger it is.
    if (at_start)
        std::sort(cuts.begin(), cuts.end());
    else
        std::sort(cuts.rbegin(), cuts.rend());
    // The last resort keeps no text at all. The loop accepts an empty `shown` whatever its width,
    // so a box narrower than the ellipsis still gets the ellipsis alone.
    cuts.push_back(at_start ? text.size() : 0);
    for (size_t cut : cuts) {
        ByteRange shown = at_start ? ByteRange { cut, text.size() } : ByteRange { 0, cut };
        std::string_view kept = text.view().substr(shown.start, shown.length());
        auto kept_runs = slice_runs(runs, shown);
        // The kept text now sits behind the ellipsis, which takes 3 bytes in UTF-8, so a run over
        // bytes 0..4 of it moves to 3..7 of the joined string.
        if (at_start)
            for (HighlightRun& run : kept_runs)
                run = { { run.range.start + ELLIPSIS.size(), run.range.end + ELLIPSIS.size() }, run.style };
        SharedString cut_text = at_start ? concat(ELLIPSIS, kept) : concat(kept, ELLIPSIS);
        ShapedLine line = shape_line_in(side, cut_text, font, size, kept_runs);
        // Kerning across the cut can differ from the full line by a hair: check the real width.
        if (line.width() <= width || shown.empty())
            return { line, shown };
    }
    return { full, { 0, text.size() } };
}

// Borrows the text, style and runs from the public call, so it must not outlive that call's
// arguments.
struct LayoutRequest {
    const SharedString& text;
    const TextStyle& style;
    std::span<const HighlightRun> runs;
    std::optional<float> box_width;
    WrapMode mode;
};

// Turns one piece between line feeds into lines appended to `out`: several when it wraps,
// otherwise exactly one, cut with an ellipsis if the style asks for it. `range` is in bytes of the
// whole request text.
void add_paragraph(
    Side& side, const LayoutRequest& request, ByteRange range, size_t paragraph, LayoutData& out)
{
    const TextStyle& style = request.style;
    // A text without line feeds keeps its own SharedString instead of building a new one from a
    // substring.
    SharedString text = range.length() == request.text.size()
        ? request.text
        : SharedString(request.text.view().substr(range.start, range.length()));
    auto runs = slice_runs(request.runs, range);
    // Without a box width there is nothing to wrap at, so even a wrapping style takes the
    // single-line path.
    bool wrap = style.white_space == WhiteSpace::Normal && request.box_width;
    if (wrap) {
        std::optional<float> qt_width;
        // The hint is given only for the mode used by real layouts; other modes shape the
        // paragraph unbroken and break it afterwards.
        if (request.mode == WrapMode::WordsOrAnywhere)
            qt_width = std::max(*request.box_width, 0.0f);
        ShapedParagraph& shaped = paragraph_in(side, text, style.font, style.font_size, runs, qt_width);
        auto lines = shaped.wrapped(*request.box_width, request.mode, *side.shaper);
        // Reserving only for the first paragraph leaves later growth to the vector; an exact
        // reserve for each paragraph could reallocate every time.
        if (out.lines.empty())
            out.lines.reserve(lines.size());
        for (auto& wrapped : lines) {
            // Line ranges are relative to the paragraph: bytes 4..9 of a paragraph starting at 10
            // are 14..19 of the whole text.
            ByteRange source { range.start + wrapped.source.start, range.start + wrapped.source.end };
            out.lines.push_back({ ShapedLine(std::move(wrapped.line)), {}, source, paragraph });
        }
        return;
    }
    Cut cut { shape_line_in(side, text, style.font, style.font_size, runs), { 0, text.size() } };
    // Trailing blanks hang past the box, as they do when the text is measured: only what they follow must
    // fit, or "ACTIVITY / " measured without its space would be cut for it.
    float content = cut.line.data() ? cut.line.data()->content_width : 0;
    if (style.overflow != TextOverflow::Clip && request.box_width && content > *request.box_width) {
        bool at_start = style.overflow == TextOverflow::EllipsisStart;
        cut = ellipsize(side, text, runs, style.font, style.font_size, *request.box_width, at_start, false);
        out.truncated = true;
    }
    ByteRange source { range.start + cut.shown.start, range.start + cut.shown.end };
    // Where the source bytes begin inside the line's own text: behind the ellipsis when the start
    // was cut away, otherwise at 0.
    size_t shown_at = cut.shown.start > 0 ? ELLIPSIS.size() : 0;
    out.lines.push_back({ std::move(cut.line), {}, source, paragraph, shown_at });
}

// The clamp's last line keeps what fits of its own text and ends in "…".
void clamp_lines(Side& side, const LayoutRequest& request, size_t clamp, LayoutData& out)
{
    // The caller guarantees at least `clamp` lines and a clamp above 0, so this only drops lines
    // and back() exists.
    out.lines.resize(clamp);
    out.truncated = true;
    LaidLine& last = out.lines.back();
    std::string_view shown = request.text.view().substr(last.source.start, last.source.length());
    // Removes blanks at the break so that the ellipsis follows the last word directly: "foo "
    // becomes "foo…".
    while (trailing_space(shown))
        shown.remove_suffix(1);
    ByteRange kept { last.source.start, last.source.start + shown.size() };
    auto runs = slice_runs(request.runs, kept);
    // Without a box, everything left on the line fits and the ellipsis is simply added.
    float width = request.box_width.value_or(std::numeric_limits<float>::infinity());
    const TextStyle& style = request.style;
    Cut cut = ellipsize(side, SharedString(shown), runs, style.font, style.font_size, width, false, true);
    last.line = std::move(cut.line);
    // The cut is relative to the trimmed line. For a source of 10..20 with one trailing blank,
    // `kept` is 10..19, and a cut after 6 bytes gives 10..16.
    last.source = { kept.start, kept.start + cut.shown.end };
    // The end is cut here, so the text starts at 0 even if the line had been given a leading
    // ellipsis before.
    last.shown_at = 0;
}

// A line without data counts as having no content.
float content_width(const ShapedLine& line)
{
    return line.data() ? line.data()->content_width : 0;
}

// Needs two passes: when no box width is set, the widest line acts as the box, and it must be
// known before any line can be aligned.
void place_lines(const LayoutRequest& request, LayoutData& out)
{
    float widest = 0;
    for (const LaidLine& line : out.lines)
        widest = std::max(widest, content_width(line.line));
    float box = request.box_width.value_or(widest);
    float y = 0;
    for (LaidLine& line : out.lines) {
        // For a box of 100 and content of 60, 40 is free: a centred line starts at 20, a
        // right-aligned one at 40. Content wider than the box makes this negative, and such a line
        // then starts left of the box.
        float free = box - content_width(line.line);
        float x = request.style.align == TextAlign::Center ? free / 2
            : request.style.align == TextAlign::Right      ? free
                                                           : 0;
        line.origin = { x, y };
        y += out.line_height;
    }
    // The width reported is that of the widest content, not of the box.
    out.size = { widest, y };
}

std::shared_ptr<const LayoutData> build_layout(Side& side, const LayoutRequest& request)
{
    auto out = std::make_shared<LayoutData>();
    out->line_height = request.style.line_height_px();
    size_t clamp = request.style.line_clamp.value_or(0);
    std::string_view text = request.text;
    bool more = false; // text beyond the clamp starts a new paragraph
    // Runs at least once, so empty text is also passed on as one empty paragraph, and so is the
    // piece after a final line feed.
    for (size_t start = 0, paragraph = 0;; ++paragraph) {
        // find() gives npos when no line feed is left, and min() turns that into the end of the
        // text.
        size_t end = std::min(text.find('\n', start), text.size());
        add_paragraph(side, request, { start, end }, paragraph, *out);
        // Testing for the end of the text before testing for a full clamp matters. With a clamp of
        // 2 and one line per piece, "a\nb" stops here and stays whole, while "a\nb\nc" goes on to
        // set `more` and ends in "b…" without "c" being shaped.
        if ((clamp > 0 && out->lines.size() > clamp) || end == text.size())
            break;
        if (clamp > 0 && out->lines.size() == clamp) {
            more = true;
            break;
        }
        start = end + 1;
    }
    if (clamp > 0 && (out->lines.size() > clamp || more))
        clamp_lines(side, request, clamp, *out);
    // Comes after the clamp, so that dropped lines add neither width nor height.
    place_lines(request, *out);
    return out;
}

// An unset box width is stored as 0; has_box_width keeps it apart from a box that really is 0
// wide.
KeyParams layout_params(EntryKind kind, const LayoutRequest& request)
{
    const TextStyle& style = request.style;
    return { .kind = kind,
        .font = style.font,
        .size = style.font_size,
        .line_height = style.line_height_px(),
        .box_width = request.box_width.value_or(0),
        .has_box_width = request.box_width.has_value(),
        .wrap_mode = uint8_t(request.mode),
        .align = style.align,
        .white_space = style.white_space,
        .overflow = style.overflow,
        .line_clamp = style.line_clamp.value_or(0) };
}

// The lookup covers the finished layout, so a hit skips breaking, cutting and placing. The same
// parameters form the key for lookup and insertion.
TextLayout layout_in(Side& side, const LayoutRequest& request)
{
    KeyParams params = layout_params(EntryKind::Layout, request);
    size_t hash = hash_key(request.text, request.runs, params);
    if (const TextLayout* hit = side.layouts.find({ request.text, request.runs, params, hash })) {
        ++side.hits;
        return *hit;
    }
    TextLayout layout(build_layout(side, request));
    return side.layouts.insert(CacheKey::from(request.text, request.runs, params, hash), std::move(layout));
}

// The size a wrapping text would lay out at, from the line breaks alone: no glyph runs are made.
Size measure_lines(Side& side, const LayoutRequest& request)
{
    std::string_view text = request.text;
    // Infinity means that no width forces a break.
    float width = request.box_width.value_or(std::numeric_limits<float>::infinity());
    float widest = 0;
    size_t lines = 0;
    for (size_t start = 0;;) {
        size_t end = std::min(text.find('\n', start), text.size());
        ByteRange range { start, end };
        SharedString paragraph = range.length() == text.size()
            ? request.text
            : SharedString(request.text.view().substr(range.start, range.length()));
        auto runs = slice_runs(request.runs, range);
        // Uses the same paragraph key as add_paragraph(), so a layout that follows a measure can
        // reuse the shaping while the entry is cached.
        auto& shaped = paragraph_in(side, paragraph, request.style.font, request.style.font_size, runs);
        for (float line : shaped.line_widths(width, request.mode, *side.shaper)) {
            widest = std::max(widest, line);
            ++lines;
        }
        if (end == text.size())
            break;
        start = end + 1;
    }
    // Height is the line count times the style's line height: "ab\ncd" with one line per piece and
    // a line height of 20 gives 40.
    return { widest, float(lines) * request.style.line_height_px() };
}

Size measure_in(Side& side, const LayoutRequest& request)
{
    // The clamp's ellipsis changes the last line: only the layout knows its width.
    if (request.style.line_clamp.value_or(0) > 0)
        return layout_in(side, request).size();
    KeyParams params = layout_params(EntryKind::Measure, request);
    size_t hash = hash_key(request.text, request.runs, params);
    if (const Size* hit = side.measures.find({ request.text, request.runs, params, hash })) {
        ++side.hits;
        return *hit;
    }
    Size size = measure_lines(side, request);
    return side.measures.insert(CacheKey::from(request.text, request.runs, params, hash), size);
}

// Returns nothing when the values are usable. Infinite and negative widths pass: wrap_text()
// raises negative ones to 0, and infinity sets no limit.
std::optional<Error> check_size(float size, float width)
{
    if (!std::isfinite(size) || size <= 0)
        return Error("font size " + std::to_string(size) + " is not a positive number");
    if (std::isnan(width))
        return Error("wrap width is not a number");
    return std::nullopt;
}

} // namespace

TextSystem::TextSystem()
    : m_impl(std::make_unique<Impl>())
{
    register_font_substitutions();
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
TextSystem::~TextSystem() = default;

ShapedLine TextSystem::shape_line(
    const SharedString& text, const Font& font, float size, std::span<const HighlightRun> runs)
{
    Locked locked(m_impl->side());
    return shape_line_in(locked.side(), text, font, size, runs);
}

Result<std::vector<WrappedParagraph>> TextSystem::wrap_text(
    std::string_view text, const Font& font, float size, float width)
{
    // Checked before the lock is taken, so a rejected request leaves the caches alone.
    if (auto error = check_size(size, width))
        return *error;
    SharedString shared(text);
    TextStyle style { .font = font, .font_size = size };
    Locked locked(m_impl->side());
    // Calls layout_in() and not layout(), which would lock the same mutex a second time.
    TextLayout layout
        = layout_in(locked.side(), { shared, style, {}, std::max(width, 0.0f), WrapMode::WordsOrAnywhere });
    std::vector<WrappedParagraph> paragraphs;
    for (const LaidLine& line : layout.lines()) {
        // Lines come in order and paragraphs are numbered from 0, so the count equals the number
        // just when a line opens a new piece. If "ab cd\nef" breaks before "cd", the first piece
        // is 0..5 with wrap point 3 and the second is 6..8 with none.
        if (paragraphs.size() == line.paragraph) {
            paragraphs.push_back({ { line.source.start, line.source.start }, {} });
        } else {
            paragraphs.back().wrap_points.push_back(line.source.start);
        }
        // Each further line moves the end of its piece forward, so the last one sets it.
        paragraphs.back().range.end = line.source.end;
    }
    return paragraphs;
}

// Flattens the pieces of wrap_text() into one list. An error there gives an empty list, the same
// as text that does not wrap. No lock is taken here, since wrap_text() takes it.
std::vector<size_t> TextSystem::wrap_points(
    std::string_view paragraph, const Font& font, float size, float width)
{
    auto paragraphs = wrap_text(paragraph, font, size, width);
    std::vector<size_t> points;
    if (paragraphs)
        for (const WrappedParagraph& piece : *paragraphs)
            points.insert(points.end(), piece.wrap_points.begin(), piece.wrap_points.end());
    return points;
}

float TextSystem::width(std::string_view line, const Font& font, float size)
{
    return shape_line(SharedString(line), font, size).width();
}

FontMetrics TextSystem::metrics(const Font& font, float size)
{
    Locked locked(m_impl->side());
    Side& side = locked.side();
    KeyParams key { .font = font, .size = size };
    for (const auto& [params, metrics] : side.metrics)
        if (params == key)
            return metrics;
    FontMetrics metrics = font_metrics(font, size);
    // Shaped through the line cache under the lock already held, so the value agrees with what
    // width() returns for "m".
    metrics.em_advance = shape_line_in(side, SharedString("m"), font, size, {}).width();
    side.metrics.emplace_back(key, metrics);
    return metrics;
}

TextLayout TextSystem::layout(const SharedString& text, const TextStyle& style,
    std::span<const HighlightRun> runs, std::optional<float> box_width)
{
    Locked locked(m_impl->side());
    return layout_in(locked.side(), { text, style, runs, box_width, WrapMode::WordsOrAnywhere });
}

Size TextSystem::measure(const SharedString& text, const TextStyle& style, std::span<const HighlightRun> runs,
    AvailableWidth available)
{
    Locked locked(m_impl->side());
    Side& side = locked.side();
    // A line that does not wrap asks for all of its width; the flex engine shrinks it and the layout at
    // the final width adds the ellipsis.
    if (style.white_space == WhiteSpace::Nowrap)
        return layout_in(side, { text, style, runs, std::nullopt, WrapMode::WordsOrAnywhere }).size();
    switch (available.kind) {
    case AvailableWidth::Kind::Definite:
        // Usually the final width: the layout made here is the one painted.
        return layout_in(
            side, { text, style, runs, std::max(available.width, 0.0f), WrapMode::WordsOrAnywhere })
            .size();
    // At width 0 a line ends at every break that Words allows, so the widest line left is the
    // widest piece that cannot be broken.
    case AvailableWidth::Kind::MinContent:
        return measure_in(side, { text, style, runs, 0.0f, WrapMode::Words });
    // Leaves the width unset, so the widest piece between line feeds decides.
    case AvailableWidth::Kind::MaxContent:
        break;
    }
    return measure_in(side, { text, style, runs, std::nullopt, WrapMode::WordsOrAnywhere });
}

// Acts on the side of the calling thread, so it must be called from the UI thread to end the UI
// frame.
void TextSystem::finish_frame()
{
    Locked locked(m_impl->side());
    locked.side().lines.finish_frame();
    locked.side().layouts.finish_frame();
    locked.side().paragraphs.finish_frame();
    locked.side().measures.finish_frame();
}

TextCacheStats TextSystem::stats() const
{
    Locked locked(m_impl->side());
    Side& side = locked.side();
    // Cached paragraphs and font metrics are not part of the entry count. On the background side
    // even this call ends a cache frame, through Locked.
    return { side.shaper->shaped, side.hits, side.lines.size() + side.layouts.size() + side.measures.size() };
}

void TextSystem::reset_stats()
{
    Locked locked(m_impl->side());
    locked.side().shaper->shaped = 0;
    locked.side().hits = 0;
}

// Leaves the `shaped` and `hits` counters as they are; reset_stats() clears those.
void TextSystem::clear_caches()
{
    Locked locked(m_impl->side());
    locked.side().lines.clear();
    locked.side().layouts.clear();
    locked.side().paragraphs.clear();
    locked.side().measures.clear();
    locked.side().metrics.clear();
}

} // namespace gui
