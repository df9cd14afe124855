/*
 * Turns canvas nodes into SVG text and PNG pictures, and works out the names and messages that go
 * with a saved or copied one. Prepared::fill measures line breaks with the gui's text system
 * first; Job::svg then hands that result to the core writer as its host, drawn_of renders the SVG
 * with librsvg and cairo into a Pixmap, and encoded writes the PNG. Rendering relies on one font
 * configuration shared by the process and a font map kept by each thread. Measure stands apart:
 * its update follows the scene's changes so that the bounds of an export need not be recomputed
 * from every node.
 */
#include "canvas/export.hpp"

#include "canvas/view/cards.hpp"
#include "gui/text/fonts.hpp"
#include "gui/text/text_system.hpp"
#include "orvilan_canvas_core/text.hpp"
#include "platform/encoding.hpp"
#include "platform/files.hpp"
#include "ui/activity.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <fstream>
#include <mutex>
#include <new>

namespace canvas::exports {

using core::scene::Node;
using core::scene::NodeKind;
using core::scene::PanelKind;

Pixels pixels_of(double w, double h, double asked)
{
    // The smallest of three scales wins: the one asked for, the one that fits the longer side into
    // MOST_SIDE, and the one that fits the area into MOST_PIXELS. The 1.0 floors prevent a
    // division by zero for an empty rectangle.
    double s = std::min({ asked, double(MOST_SIDE) / std::max({ w, h, 1.0 }),
        std::sqrt(MOST_PIXELS / std::max(w * h, 1.0)) });
    auto side = [](double length, double scale) {
        return int(std::clamp(std::round(length * scale), 1.0, double(MOST_SIDE)));
    };
    int width = side(w, s);
    int height = side(h, s);
    // Rounding a side up can pass the area limit again. Were the limit 8 pixels, a 3 by 3
    // rectangle would get scale 0.943 and sides of 2.83, rounded to 3 by 3, which is 9; the scale
    // is then lowered in small steps until the sides round to 2. The lower bound on `s` makes the
    // loop end.
    while (s > 0x1p-52 && double(width) * double(height) > MOST_PIXELS) {
        s *= 0.9999;
        width = side(w, s);
        height = side(h, s);
    }
    return { width, height, s };
}

std::optional<std::string> image_type(std::span<const uint8_t> bytes)
{
    auto starts = [&](std::string_view head, size_t at = 0) {
        // The length is checked first, so short or empty input matches nothing. Both sides are
        // compared as uint8_t because a plain char may be signed, and 0x89 would then not equal
        // its byte.
        return bytes.size() >= at + head.size()
            && std::equal(head.begin(), head.end(), bytes.begin() + std::ptrdiff_t(at),
                [](char a, uint8_t b) { return uint8_t(a) == b; });
    };
    if (starts("GIF8"))
        return "image/gif";
    if (starts("\x89PNG"))
        return "image/png";
    if (starts("\xff\xd8\xff"))
        return "image/jpeg";
    // RIFF is a container for other formats too, so the name at byte 8, after the four-byte
    // length, decides.
    if (starts("RIFF") && starts("WEBP", 8))
        return "image/webp";
    return std::nullopt;
}

std::string hex_colour(Color colour)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out = "#";
    // Takes six hex digits from the top of rgba and leaves out the lowest byte, the alpha:
    // 0x1a2b3cff gives "#1a2b3c".
    for (int shift = 28; shift >= 8; shift -= 4)
        out.push_back(DIGITS[(colour.rgba >> shift) & 0xf]);
    return out;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search goes on behind the inserted text. Without that, recolouring to white would
    // replace "#ffffff" by itself for ever. `from` must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

/// Removes ` name="…"` once: the writer gives the icon its own place and size.
void drop_attribute(std::string& head, std::string_view name)
{
    // The leading space keeps "width" from matching inside "stroke-width".
    std::string opening = " " + std::string(name) + "=\"";
    size_t at = head.find(opening);
    if (at == std::string::npos)
        return;
    size_t closing = head.find('"', at + opening.size());
    if (closing == std::string::npos)
        return;
    head.erase(at, closing + 1 - at);
}

const char* icon_asset(const Node& node)
{
    if (const auto* panel = node.kind.as<NodeKind::Panel>()) {
        switch (panel->panel) {
        case PanelKind::Agent:
            return "activity/plan-bot.svg";
        case PanelKind::Plan:
            return "activity/plan-list-checks.svg";
        case PanelKind::Memory:
            return "activity/stimulus-database.svg";
        case PanelKind::Ide:
            return "activity/stimulus-code.svg";
        case PanelKind::Git:
            return "activity/plan-git-branch.svg";
        case PanelKind::Telemetry:
            return "activity/observability.svg";
        case PanelKind::Tasks:
            return "activity/plan-terminal.svg";
        case PanelKind::Brain:
            return "activity/mode-brain.svg";
        case PanelKind::Chat:
            return "activity/mode-chat.svg";
        }
        // Reached only for a panel kind the switch does not name; icon() then answers that there
        // is no icon.
        return nullptr;
    }
    if (node.kind.is<NodeKind::Browser>())
        return "activity/plan-globe.svg";
    if (node.kind.is<NodeKind::Terminal>())
        return "activity/canvas-terminal.svg";
    if (node.kind.is<NodeKind::Frame>())
        return "activity/canvas-frame.svg";
    return nullptr;
}

std::vector<std::string> split_lines(std::string_view text)
{
    // Gives at least one line: empty text is one empty line, and "a\n" is "a" followed by an empty
    // line.
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
        out.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.emplace_back(text.substr(start));
    return out;
}

std::string xml_escaped(std::string_view text)
{
    // Works character by character, so an ampersand it has just written is not escaped a second
    // time.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string alias(std::string_view name, std::initializer_list<std::string_view> prefer)
{
    // The preferred families are tried in the order given. The "same" binding gives them the
    // strength of the name they stand in for, so they are not treated as a weak suggestion.
    std::string out = "<alias binding=\"same\"><family>" + xml_escaped(name) + "</family><prefer>";
    for (std::string_view family : prefer)
        out += "<family>" + xml_escaped(family) + "</family>";
    return out + "</prefer></alias>\n";
}

} // namespace

std::optional<std::string> recoloured(std::string_view asset, Color colour)
{
    std::string hex = hex_colour(colour);
    // Whatever precedes the root element, such as an XML declaration, is cut off, because the icon
    // goes inside another SVG document.
    size_t root = asset.find("<svg");
    if (root == std::string_view::npos)
        return std::nullopt;
    std::string text(asset.substr(root));
    replace_all(text, "#ffffff", hex);
    replace_all(text, "#FFFFFF", hex);
    // The short form is matched with its quotes, so the start of a longer colour such as "#fffabc"
    // is left alone.
    replace_all(text, "\"#fff\"", "\"" + hex + "\"");
    replace_all(text, "currentColor", hex);
    size_t end = text.find('>');
    if (end == std::string::npos)
        return std::nullopt;
    // Only the root tag's own text is edited; inner elements keep their x, y, width and height.
    std::string head = text.substr(0, end);
    for (std::string_view name : { "x", "y", "width", "height" })
        drop_attribute(head, name);
    // With width and height gone, the viewBox is all that still tells how large the icon's own
    // coordinates are, so an icon without one cannot be scaled and is refused.
    if (head.find("viewBox=") == std::string::npos)
        return std::nullopt;
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back())))
        head.pop_back();
    return head + text.substr(end);
}

std::string family(const gui::Font& font)
{
    std::string name(font.family.view());
    // A family name with a leading dot is not passed on to the SVG. The replacement is one of the
    // names load_fonts maps to the canvas's own interface fonts.
    if (name.starts_with('.'))
        return "Helvetica Neue";
    return name;
}

core::exports::Look look_for(const gui::Font& font)
{
    core::exports::Look look;
    std::string name = family(font);
    // Fallbacks follow the font's own name, and "Helvetica Neue" is not listed twice: a family
    // "Inter" gives "Inter, Helvetica Neue, sans-serif".
    look.font = name.empty() || name == "Helvetica Neue" ? std::string("Helvetica Neue, sans-serif")
                                                         : name + ", Helvetica Neue, sans-serif";
    return look;
}

// Fonts.

class Fonts {
public:
    // Takes over the caller's reference to the configuration, which the destructor gives back.
    // Copying is disabled below so that it is given back once.
    explicit Fonts(FcConfig* config)
        : config(config)
    {
    }
    ~Fonts() { FcConfigDestroy(config); }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Borrowed by users of the object; it is valid only while a shared_ptr to this Fonts is held.
    FcConfig* config;
};

namespace {

std::shared_ptr<const Fonts> load_fonts(std::string_view family)
{
    // Loads the system's configuration without scanning for fonts yet, which leaves room to add
    // rules before FcConfigBuildFonts.
    FcConfig* config = FcInitLoadConfig();
    if (!config)
        return nullptr;
    // The generic families first, then the names the canvas's own fonts stand in for, so that a
    // picture's "Helvetica Neue" or "Menlo" finds the fonts the canvas itself draws with.
    std::string rules = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    rules += alias("serif", { "Times New Roman" });
    rules += alias("cursive", { "Comic Sans MS" });
    rules += alias("fantasy", { "Papyrus" });
    // Leads on to MONO_FAMILY through the "Courier New" rule further down, which is why the
    // generic names have to come first.
    rules += alias("monospace", { "Courier New" });
    if (!family.empty())
        rules += alias("sans-serif", { family });
    for (std::string_view name : { "Helvetica Neue", "Helvetica", "SF Pro", "SF Pro Text" })
        rules += alias(name, { gui::UI_FAMILY, gui::FALLBACK_FAMILY });
    for (std::string_view name : { "Menlo", "SF Mono", "Monaco", "Courier New" })
        rules += alias(name, { gui::MONO_FAMILY });
    rules += "</fontconfig>\n";
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue);
    FcConfigBuildFonts(config);
    return std::make_shared<const Fonts>(config);
}

/// The renderer lays text out with the calling thread's default font map: one per thread, over the
/// shared fonts.
void use_fonts_here(const std::shared_ptr<const Fonts>& shared)
{
    // Lives as long as its thread and gives up the thread's own reference to the map at the end.
    // Keeping `fonts` as well holds the configuration for as long as the map is in use.
    struct Held {
        PangoFontMap* map = nullptr;
        std::shared_ptr<const Fonts> fonts;
        ~Held()
        {
            if (map)
                g_object_unref(map);
        }
    };
    thread_local Held held;
    // Nothing is done when the fonts could not be loaded, which leaves the thread's default map in
    // place, or when this thread is already set up for them.
    if (!shared || held.fonts == shared)
        return;
    // The FreeType backend is asked for because only a fontconfig-based map can take the shared
    // configuration.
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map || !PANGO_IS_FC_FONT_MAP(map))
        return;
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), shared->config);
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
    // The previous map is released only after the new one has become the default.
    if (held.map)
        g_object_unref(held.map);
    held.map = map;
    held.fonts = shared;
}

} // namespace

std::shared_ptr<const Fonts> fonts(std::string_view family)
{
    static std::once_flag once;
    static std::shared_ptr<const Fonts> shared;
    // Loaded once for the whole process: the family of the first call decides, and later calls get
    // the same fonts whatever they ask for. A null result is kept too and not tried again.
    std::call_once(once, [&] { shared = load_fonts(family); });
    return shared;
}

// The host.

size_t Prepared::KeyHash::operator()(const Key& key) const
{
    // Size and width are mixed in one after the other, so swapping them gives another hash. Both
    // are the bit patterns of doubles, which means that a key matches only the exact same numbers.
    size_t h = std::hash<std::string>()(key.text);
    h ^= std::hash<uint64_t>()(key.size) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<uint64_t>()(key.width) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// Both are shares of the font size, so baseline() can multiply them by any size.
Prepared::Prepared(double ascent, double descent)
    : m_ascent(ascent)
    , m_descent(descent)
{
}

Prepared Prepared::fill(gui::TextSystem& text, const gui::Font& font, const core::scene::Scene& scene,
    std::span<const NodeId> ids, const core::exports::Look& look)
{
    Prepared host;
    // Shaped at size 1000 to read the font's metrics as shares: an ascent of 950 is kept as 0.95.
    // A metric that is not positive leaves the value `host` started with.
    gui::ShapedLine sample = text.shape_line(gui::SharedString(std::string("Ag")), font, 1000.0f);
    if (sample.ascent() > 0.0f)
        host.m_ascent = std::abs(double(sample.ascent())) / 1000.0;
    if (sample.descent() > 0.0f)
        host.m_descent = std::abs(double(sample.descent())) / 1000.0;
    for (const core::exports::Block& block : core::exports::blocks(scene, ids, look)) {
        // The key holds the doubles as the block gives them, not the floats passed to wrap_text
        // below, because lines() looks them up by the same doubles.
        Key key { std::string(block.text), std::bit_cast<uint64_t>(block.size),
            std::bit_cast<uint64_t>(block.width) };
        if (host.m_lines_by.contains(key))
            continue;
        auto wrapped = text.wrap_text(block.text, font, float(block.size), float(block.width));
        if (!wrapped) {
            // Text that cannot be wrapped is broken at its newlines only, the same answer lines()
            // gives for text it does not know.
            host.m_lines_by.emplace(std::move(key), split_lines(block.text));
            continue;
        }
        std::vector<std::string> lines;
        std::string_view whole = block.text;
        for (const gui::WrappedParagraph& paragraph : *wrapped) {
            size_t from = paragraph.range.start;
            for (size_t cut : paragraph.wrap_points) {
                // A cut counts only if it lies inside the paragraph, past the previous cut, and at
                // the start of a UTF-8 character; bytes of the form 10xxxxxx continue one, and
                // cutting there would leave broken text in the SVG.
                bool boundary = cut < whole.size() && (static_cast<unsigned char>(whole[cut]) & 0xc0) != 0x80;
                if (cut <= from || cut >= paragraph.range.end || !boundary)
                    continue;
                lines.emplace_back(whole.substr(from, cut - from));
                from = cut;
            }
            // The rest of the paragraph: "hello world" with a cut at 6 becomes "hello " and
            // "world". An empty paragraph still adds an empty line, which keeps blank lines in the
            // picture.
            lines.emplace_back(whole.substr(from, paragraph.range.end - std::min(from, paragraph.range.end)));
        }
        host.m_lines_by.emplace(std::move(key), std::move(lines));
    }
    return host;
}

void Prepared::keep(std::string text, double size, double width, std::vector<std::string> lines)
{
    // Replaces lines already held for the same text, size and width, whereas fill() keeps the
    // first ones it measured.
    m_lines_by.insert_or_assign(
        Key { std::move(text), std::bit_cast<uint64_t>(size), std::bit_cast<uint64_t>(width) },
        std::move(lines));
}

std::vector<std::string> Prepared::lines(double size, double width, std::string_view text) const
{
    auto found = m_lines_by.find(
        Key { std::string(text), std::bit_cast<uint64_t>(size), std::bit_cast<uint64_t>(width) });
    if (found != m_lines_by.end())
        return found->second;
    // Text that was not measured beforehand is not wrapped at `width`, only split at its newlines.
    return split_lines(text);
}

double Prepared::baseline(double size, double line_step) const
{
    // Centres the letters' height in the line step and goes down by the ascent. With shares of 0.9
    // and 0.3, size 10 and a step of 16 the letters take 12, so 2 are left above them and the
    // baseline is at 11.
    return size * m_ascent + (line_step - size * (m_ascent + m_descent)) / 2.0;
}

std::optional<core::exports::Picture> Prepared::picture(std::string_view path) const
{
    std::error_code code;
    std::filesystem::path file(path);
    // The size is checked before anything is read, so a huge file is never loaded; a missing file
    // sets `code` and ends here as well.
    uintmax_t size = std::filesystem::file_size(file, code);
    if (code || size > MOST_PICTURE_BYTES)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    // The type comes from the bytes and not from the file's extension; an empty or unknown file
    // gives no picture.
    auto mime = image_type(bytes);
    if (!mime)
        return std::nullopt;
    return core::exports::Picture { std::move(*mime), std::move(bytes) };
}

std::string Prepared::title(const Node& node) const
{
    if (const auto* panel = node.kind.as<NodeKind::Panel>())
        return view::cards::card_label(node, panel->panel);
    if (node.kind.is<NodeKind::Browser>())
        return view::cards::browser_label(node);
    if (node.kind.is<NodeKind::Terminal>())
        return "TERMINAL";
    // Only frames have a fallback for a missing title. Kinds that are not cards or frames get an
    // empty string.
    if (const auto* frame = node.kind.as<NodeKind::Frame>())
        return frame->title.empty() ? std::string("Frame") : frame->title;
    return {};
}

std::optional<std::string> Prepared::icon(const Node& node, Color colour) const
{
    const char* path = icon_asset(node);
    if (!path)
        return std::nullopt;
    ui::activity::ActivityAssets assets;
    auto bytes = assets.load(path);
    if (!bytes)
        return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The icon becomes part of the SVG's text, where bytes that are not UTF-8 would spoil the
    // whole document.
    if (!platform::files::is_valid_utf8(text))
        return std::nullopt;
    return recoloured(text, colour);
}

// Drawing and encoding.

std::optional<std::pair<std::string, Rect>> Job::svg() const
{
    if (!scene)
        return std::nullopt;
    return core::exports::svg(*scene, ids, look, shot, host);
}

platform::Result<Pixmap> Job::drawn() const
{
    // The SVG carries its own bounds along, and these set the size of the picture in drawn_of.
    auto document = svg();
    if (!document)
        return platform::Error("There is nothing to export");
    return drawn_of(document->first, document->second);
}

platform::Result<Pixmap> Job::drawn_of(std::string_view svg, const Rect& bounds) const
{
    // Has to run on the thread that renders, and before rendering, because the font map it sets is
    // the default of the calling thread only.
    use_fonts_here(fonts(family));
    GError* error = nullptr;
    RsvgHandle* handle
        = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), gsize(svg.size()), &error);
    // Holds `error` by reference, so it serves both the loading and the rendering below. It copies
    // the message before freeing the error.
    auto said = [&](std::string_view lead) {
        std::string text = std::string(lead) + (error ? error->message : "the document is not SVG");
        if (error)
            g_error_free(error);
        error = nullptr;
        return platform::Error(std::move(text));
    };
    if (!handle)
        return said("The picture could not be drawn: ");
    Pixels size = pixels_of(bounds.w, bounds.h, scale);
    Pixmap pixmap;
    try {
        // Zero is a fully transparent pixel, so whatever the SVG does not cover stays transparent.
        pixmap.pixels.assign(size_t(size.width) * size_t(size.height), 0u);
    } catch (const std::bad_alloc&) {
        g_object_unref(handle);
        return platform::Error("The picture is too large to draw");
    }
    pixmap.width = size.width;
    pixmap.height = size.height;
    // Cairo draws straight into the pixmap's vector, which therefore must not be resized until the
    // surface is destroyed. Four bytes a pixel with no padding is also the row length encoded()
    // assumes.
    cairo_surface_t* surface
        = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixmap.pixels.data()),
            CAIRO_FORMAT_ARGB32, size.width, size.height, size.width * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        g_object_unref(handle);
        return platform::Error("The picture is too large to draw");
    }
    cairo_t* cr = cairo_create(surface);
    // The viewport stays in world units and this scale turns them into pixels. It is the scale
    // pixels_of settled on, which may be lower than the one asked for.
    cairo_scale(cr, size.scale, size.scale);
    RsvgRectangle viewport { 0.0, 0.0, bounds.w, bounds.h };
    bool rendered = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    // Ensures that pending drawing has reached the vector before it is returned.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    if (!rendered)
        return said("The picture could not be drawn: ");
    return pixmap;
}

platform::Result<Png> encoded(const Pixmap& pixmap)
{
    // The image only refers to the pixmap's memory, so the pixmap has to outlive it; here both
    // last until the PNG is written.
    QImage image(reinterpret_cast<const uchar*>(pixmap.pixels.data()), pixmap.width, pixmap.height,
        qsizetype(pixmap.width) * 4, QImage::Format_ARGB32_Premultiplied);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    // Cairo's colours are multiplied by their alpha while PNG stores them plain, so the image is
    // converted first: half-transparent white is held as about 128 in each channel and written as
    // 255.
    if (image.isNull() || !writer.write(image.convertToFormat(QImage::Format_ARGB32)))
        return platform::Error("The PNG could not be written: "
            + (image.isNull() ? std::string("the picture is empty") : writer.errorString().toStdString()));
    return Png { std::vector<uint8_t>(bytes.begin(), bytes.end()), pixmap.width, pixmap.height };
}

// Files and words.

std::string file_stem(std::string_view name)
{
    std::string out;
    for (char32_t c : core::text::decode(name)) {
        // Characters that common file systems refuse, and control characters, each become a dash,
        // so "a/b: c" turns into "a-b- c".
        bool refused = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?'
            || c == '\\' || c == '|' || c < 0x20 || (c >= 0x7f && c <= 0x9f);
        core::text::append(out, refused ? U'-' : c);
    }
    out = core::text::trimmed(std::string_view(out));
    // Spaces bared by a removed full stop go too: ". ." is no name either.
    while (!out.empty() && (out.back() == '.' || std::isspace(static_cast<unsigned char>(out.back()))))
        out.pop_back();
    // A name with nothing left, such as "..", still has to give a usable file name.
    return out.empty() ? std::string("canvas") : out;
}

std::string file_name(const std::filesystem::path& path)
{
    std::filesystem::path last = path.filename();
    // A path that ends in a separator has no last part; the whole path is shown then.
    return platform::encoding::utf8_lossy(last.empty() ? path.native() : last.native());
}

std::filesystem::path target(const std::filesystem::path& chosen, bool svg)
{
    std::string wanted = svg ? "svg" : "png";
    std::string extension = chosen.extension().string();
    // A dot and three letters is the only length that can match; case is ignored, so "Map.PNG" is
    // taken as it stands, even if that file exists.
    if (extension.size() == 4) {
        std::string lower;
        for (char c : extension.substr(1))
            lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        if (lower == wanted)
            return chosen;
    }
    // The extension is added and not exchanged, so "v1.2" becomes "v1.2.png" and keeps its number.
    std::filesystem::path appended = chosen;
    appended += "." + wanted;
    std::error_code code;
    if (!std::filesystem::exists(appended, code))
        return appended;
    std::string name = chosen.filename().string();
    // The name with the added extension is not the one that was chosen, so an existing file is
    // stepped around: "map.png" is followed by "map (2).png". Beyond 999 the plain appended path
    // is returned.
    for (int n = 2; n <= 999; ++n) {
        std::filesystem::path numbered
            = chosen.parent_path() / (name + " (" + std::to_string(n) + ")." + wanted);
        if (!std::filesystem::exists(numbered, code))
            return numbered;
    }
    return appended;
}

Said Said::saved(std::filesystem::path path)
{
    Said said;
    said.outcome = Outcome::Saved;
    said.path = std::move(path);
    return said;
}

Said Said::copied(int width, int height)
{
    Said said;
    said.outcome = Outcome::Copied;
    said.width = width;
    said.height = height;
    return said;
}

Said Said::failed(std::string text)
{
    // Leaves `outcome` at its default; words() returns this text when the outcome is Failed.
    Said said;
    said.text = std::move(text);
    return said;
}

std::pair<std::string, bool> Said::words() const
{
    // The second value tells whether the export succeeded.
    switch (outcome) {
    case Outcome::Saved:
        return { "Saved " + file_name(path), true };
    case Outcome::Copied:
        return { "Copied, " + std::to_string(width) + " \u00d7 " + std::to_string(height) + " px", true };
    case Outcome::Failed:
        break;
    }
    return { text, false };
}

namespace {

// The last step of `core::exports::bounds`, on the extremes the nodes reach.
template <typename B> std::optional<Rect> padded(const std::optional<B>& box)
{
    if (!box)
        return std::nullopt;
    Rect all { box->x0, box->y0, box->x1 - box->x0, box->y1 - box->y0 };
    // Rounded outwards, so the padded edge is never cut. Were PADDING 8, a span from 10.4 to 50.2
    // would become 2 to 59.
    double x0 = std::floor(all.x - PADDING), y0 = std::floor(all.y - PADDING);
    double x1 = std::ceil(all.x + all.w + PADDING), y1 = std::ceil(all.y + all.h + PADDING);
    Rect result { x0, y0, x1 - x0, y1 - y0 };
    bool finite = std::isfinite(result.x) && std::isfinite(result.y) && std::isfinite(result.w)
        && std::isfinite(result.h);
    // Written as a negated comparison so that a NaN is refused too, along with anything under one
    // unit wide or high.
    if (!finite || !(result.w >= 1.0) || !(result.h >= 1.0))
        return std::nullopt;
    return result;
}

} // namespace

void Measure::grow(std::optional<Box>& box, const Rect& r)
{
    if (!box) {
        // The first rectangle becomes the box itself; starting from zeros would pull the origin
        // into the bounds.
        box = Box { r.x, r.y, r.x + r.w, r.y + r.h };
        return;
    }
    box->x0 = std::min(box->x0, r.x);
    box->y0 = std::min(box->y0, r.y);
    box->x1 = std::max(box->x1, r.x + r.w);
    box->y1 = std::max(box->y1, r.y + r.h);
}

void Measure::walk(const core::scene::Scene& scene, const core::exports::Look& look)
{
    // Starts from nothing and visits every node, so it depends on no earlier state. It counts as a
    // change of members even if the same nodes are found.
    m_reach.clear();
    m_reach.reserve(scene.size());
    m_all.reset();
    for (const auto& [z, id] : scene.z_order()) {
        Rect r = core::exports::reach(scene, *scene.get(id), look);
        m_reach.emplace(id, r);
        grow(m_all, r);
    }
    ++m_members;
}

void Measure::follow(
    const core::scene::Scene& scene, std::span<const NodeId> changed, const core::exports::Look& look)
{
    // A node that reached an edge and moved in or went may have been the only one there.
    bool shrunk = false;
    auto on_edge = [&](const Rect& r) {
        // Touching any edge of the whole box is enough, since the box may have been held out by
        // this node alone. In a box from 0 to 100, a node at 80 to 100 counts and one at 40 to 60
        // does not.
        return !m_all || r.x <= m_all->x0 || r.y <= m_all->y0 || r.x + r.w >= m_all->x1
            || r.y + r.h >= m_all->y1;
    };
    for (NodeId id : changed) {
        auto old = m_reach.find(id);
        const core::scene::Node* node = scene.get(id);
        if (!node) {
            // A node made and removed between two updates was never recorded, and there is nothing
            // to undo for it.
            if (old != m_reach.end()) {
                shrunk = shrunk || on_edge(old->second);
                m_reach.erase(old);
                ++m_members;
            }
            continue;
        }
        Rect r = core::exports::reach(scene, *node, look);
        if (old == m_reach.end()) {
            m_reach.emplace(id, r);
            ++m_members;
        } else if (old->second == r) {
            continue;
        } else {
            // Tested on the old place before it is overwritten. A move does not touch m_members,
            // which changes only when nodes come or go.
            shrunk = shrunk || on_edge(old->second);
            old->second = r;
        }
        grow(m_all, r);
    }
    // grow() can only widen the box, so a shrink needs a new pass. It uses the recorded rectangles
    // and does not ask the scene again.
    if (shrunk) {
        m_all.reset();
        for (const auto& [id, r] : m_reach)
            grow(m_all, r);
    }
}

void Measure::update(const core::scene::Scene& scene, const core::exports::Look& look)
{
    // Stays empty on the first run, or when the scene cannot tell what changed since the recorded
    // revision; everything is then walked. An empty list means that nothing changed.
    std::optional<std::vector<NodeId>> changed;
    if (m_known)
        changed = scene.changed_since(m_lineage, m_revision);
    if (!changed)
        walk(scene, look);
    else if (!changed->empty())
        follow(scene, *changed, look);
    bool moved = !m_known || !changed || !changed->empty();
    m_known = true;
    // Recorded after the changes were taken in, as the starting point of the next changed_since.
    m_lineage = scene.lineage();
    m_revision = scene.revision();

    const std::set<NodeId>& selection = scene.selection();
    // Most of the work is skipped when neither the nodes nor the selection changed; m_bounds still
    // holds then.
    if (!moved && selection == m_selection)
        return;
    if (selection != m_selection)
        ++m_members;
    m_selection = selection;
    if (selection.empty()) {
        m_picked.clear();
        // Without a selection the export covers the whole canvas.
        m_bounds = padded(m_all);
        return;
    }
    // A selection is small: walked again, with the frames' contents.
    std::vector<NodeId> picked;
    for (NodeId id : selection) {
        const core::scene::Node* node = scene.get(id);
        if (!node)
            continue;
        picked.push_back(id);
        if (node->is_frame())
            for (NodeId inner : scene.descendants(id))
                picked.push_back(inner);
    }
    // A node selected together with its frame is gathered twice, so repeats are removed. The
    // sorted order is also what picks() compares with.
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    // Catches a selected frame whose contents changed while the selection itself stayed the same.
    if (picked != m_picked)
        ++m_members;
    m_picked = std::move(picked);
    std::optional<Box> box;
    for (NodeId id : m_picked)
        if (auto found = m_reach.find(id); found != m_reach.end())
            grow(box, found->second);
    m_bounds = padded(box);
}

bool Measure::picks(std::span<const NodeId> ids) const
{
    if (!m_selection.empty()) {
        // Sorted in a copy because the caller's order may differ; after that the list has to equal
        // the gathered selection exactly, contents of frames included.
        std::vector<NodeId> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted == m_picked;
    }
    // Equal counts and every id known mean the same set, provided `ids` holds no id twice. Like
    // m_bounds, the answer is as of the last update().
    if (ids.size() != m_reach.size())
        return false;
    return std::all_of(ids.begin(), ids.end(), [&](NodeId id) { return m_reach.contains(id); });
}

} // namespace canvas::exports
