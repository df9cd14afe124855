/*
 * Turns a list of scene nodes into one SVG document and offers ways to choose that list. The
 * selecting functions return ids in paint order; svg settles the visible rectangle, from the
 * shot's region or through bounds, and has a Writer append the markup of one node after another to
 * a single string. The reach function tells how far a node paints beyond its box, so it has to
 * follow the sizes Writer draws with. Wrapped text, icons, titles and pictures come from the Host,
 * colours and measures mostly from the Look. Coordinates pass through places and text through
 * escaped.
 */
#include "orvilan_canvas_core/export.hpp"

#include "orvilan_canvas_core/links.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace orvilan_canvas_core::exports {

namespace {

using K = scene::NodeKind;

std::string n2(double v)
{
    return places(v, 2);
}

// The call is qualified because this overload hides the two-number one inside the unnamed
// namespace.
std::string at(V2 p)
{
    return exports::at(p.x, p.y);
}

struct Outline {
    double width = 0.0;
    Color color;
};

bool is_segment(const K::Shape& shape)
{
    return shape.shape == scene::ShapeKind::Line || shape.shape == scene::ShapeKind::Arrow;
}

Rect grown(const Rect& r, double by)
{
    return { r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by };
}

// Frames first, then the rest, each bottom up; ids the scene does not hold are dropped.
std::vector<NodeId> layered(const Scene& scene, const std::unordered_set<NodeId>& wanted)
{
    // One walk over the z order sets the sequence, so the wanted set needs no order of its own.
    // The lookup is dereferenced unchecked, which relies on the scene holding a node for every id
    // in its z order.
    std::vector<NodeId> frames, others;
    for (const auto& [z, id] : scene.z_order())
        if (wanted.contains(id))
            (scene.get(id)->is_frame() ? frames : others).push_back(id);
    frames.insert(frames.end(), others.begin(), others.end());
    return frames;
}

// Appends the markup of single nodes to a string it does not own. It keeps only references, so the
// string, scene, look and host must outlive it. Control enters through node, and the methods for
// the separate kinds build on quad, line and lines.
class Writer {
public:
    Writer(std::string& out, const Scene& scene, const Look& look, const Host& host)
        : m_out(out)
        , m_scene(scene)
        , m_look(look)
        , m_host(host)
    {
    }

    void node(const Node& node);

private:
    void quad(const Rect& r, std::optional<Color> fill, std::optional<Outline> outline, double radius,
        double opacity);
    void line(
        const std::vector<V2>& points, double head, double width, double opacity, Color color, bool arrow);
    void stroked(const std::string& path, Color color, double width, double opacity);
    void lines(const std::vector<std::string>& lines, Color color, scene::TextAlign align, double x, double y,
        double width, double size);
    void label(const std::string& text, Color color, double x, double centre_y);
    bool icon(const Node& node, double x, double y, double size, Color color);
    void clip(std::string_view name, const Rect& r, std::optional<double> radius);
    void card(const Node& node);
    void frame(const Node& node, const K::Frame& frame);
    void note(const Node& node, const K::Note& note);
    void shape(const Node& node, const K::Shape& shape);
    void ink(const Node& node, const K::Ink& ink);
    void image(const Node& node, const K::Image& image);

    std::string& m_out;
    const Scene& m_scene;
    const Look& m_look;
    const Host& m_host;
};

// Draws a filled box, an outline or both, with the outline kept inside the box so that nothing is
// painted beyond r. A box of zero or negative size draws nothing, and the radius is held to half
// the shorter side.
void Writer::quad(
    const Rect& r, std::optional<Color> fill, std::optional<Outline> outline, double radius, double opacity)
{
    double m = std::min(r.w, r.h);
    if (!(m > 0.0))
        return;
    double rr = std::clamp(radius, 0.0, m / 2.0);
    if (fill) {
        m_out += "<rect x=\"" + n2(r.x) + "\" y=\"" + n2(r.y) + "\" width=\"" + n2(r.w) + "\" height=\""
            + n2(r.h) + "\"";
        if (rr > 0.0)
            m_out += " rx=\"" + n2(rr) + "\"";
        paint(m_out, "fill", *fill, opacity);
        m_out += "/>\n";
    }
    if (outline) {
        // SVG centres a stroke on its path, so the rectangle is inset by half the stroke width and
        // the radius shrinks by as much. A 100 by 40 box with outline 4 and radius 10 gets a
        // stroked rectangle of 96 by 36 at offset 2 with radius 8.
        double s = std::min(outline->width, m / 2.0);
        Rect in { r.x + s / 2, r.y + s / 2, r.w - s, r.h - s };
        m_out += "<rect x=\"" + n2(in.x) + "\" y=\"" + n2(in.y) + "\" width=\"" + n2(in.w) + "\" height=\""
            + n2(in.h) + "\"";
        double inner = std::max(rr - s / 2, 0.0);
        if (inner > 0.0)
            m_out += " rx=\"" + n2(inner) + "\"";
        m_out += " fill=\"none\"";
        paint(m_out, "stroke", outline->color, opacity);
        m_out += " stroke-width=\"" + n2(s) + "\"/>\n";
    }
}

void Writer::stroked(const std::string& path, Color color, double width, double opacity)
{
    m_out += "<path d=\"" + path + "\" fill=\"none\"";
    paint(m_out, "stroke", color, opacity);
    m_out += " stroke-width=\"" + n2(width) + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
}

void Writer::line(
    const std::vector<V2>& points, double head, double width, double opacity, Color color, bool arrow)
{
    if (points.empty())
        return;
    std::string d = "M" + at(points.front());
    // A move alone paints nothing; a zero-length segment with the round caps set in stroked shows
    // as a dot.
    if (points.size() == 1)
        d += " L" + at(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        d += " L" + at(points[i]);
    if (arrow) {
        V2 e = points.back();
        // Walks back past points that practically coincide with the tip, since they give no
        // direction. The head is capped at 0.6 of the distance found, so it cannot swallow a short
        // segment. It is an open V in a second subpath: from (0,0) to (100,0) with head 10 the
        // wings end at (90,5) and (90,-5).
        for (size_t i = points.size() - 1; i-- > 0;) {
            V2 p = points[i];
            double len = std::hypot(e.x - p.x, e.y - p.y);
            if (len <= 0.01)
                continue;
            V2 u { (e.x - p.x) / len, (e.y - p.y) / len };
            V2 n { -u.y, u.x };
            double v = std::min(head, 0.6 * len);
            V2 b { e.x - v * u.x, e.y - v * u.y };
            d += " M" + at({ b.x + n.x * v / 2, b.y + n.y * v / 2 }) + " L" + at(e) + " L"
                + at({ b.x - n.x * v / 2, b.y - n.y * v / 2 });
            break;
        }
    }
    stroked(d, color, width, opacity);
}

// Writes one text element with a span for each line that is not blank. Here y is the top of the
// first line, not its baseline, and width matters only for centred and right-aligned text.
void Writer::lines(const std::vector<std::string>& texts, Color color, scene::TextAlign align, double x,
    double y, double width, double size)
{
    if (std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return text::is_blank(t); }))
        return;
    double step = std::round(size * m_look.line_height);
    double base = m_host.baseline(size, step);
    double ax = x;
    m_out += "<text font-size=\"" + n2(size) + "\"";
    paint(m_out, "fill", color, 1.0);
    if (align == scene::TextAlign::Center) {
        m_out += " text-anchor=\"middle\"";
        ax = x + width / 2;
    } else if (align == scene::TextAlign::Right) {
        m_out += " text-anchor=\"end\"";
        ax = x + width;
    }
    // Without this attribute a viewer would collapse runs of spaces and trim the ends of the text.
    m_out += " xml:space=\"preserve\">";
    for (size_t i = 0; i < texts.size(); ++i) {
        // A blank line emits nothing but still counts: with a step of 20 the third line sits 40
        // below the first even when the second is blank.
        if (text::is_blank(texts[i]))
            continue;
        m_out += "<tspan x=\"" + n2(ax) + "\" y=\"" + n2(y + base + step * static_cast<double>(i)) + "\">"
            + escaped(texts[i]) + "</tspan>";
    }
    m_out += "</text>\n";
}

// Since lines expects a top edge, half of its rounded step is subtracted here: at a line height of
// 1.5 the step is 18 and the text starts 9 above centre_y. Both places must round alike or the
// label shifts.
void Writer::label(const std::string& text, Color color, double x, double centre_y)
{
    double top = centre_y - std::round(12.0 * m_look.line_height) / 2.0;
    lines({ text }, color, scene::TextAlign::Left, x, top, 0.0, 12.0);
}

// Nests the host's SVG at the given place and size. The result tells the caller whether something
// was drawn, so that it can indent the title; markup that does not begin with an svg tag counts as
// no icon.
bool Writer::icon(const Node& node, double x, double y, double size, Color color)
{
    auto drawn = m_host.icon(node, color);
    if (!drawn)
        return false;
    std::string_view s = *drawn;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    if (s.size() < 5 || !s.starts_with("<svg "))
        return false;
    // The start of the tag is replaced by one carrying position and size, and the rest of the
    // host's tag follows unchanged. That rest must not set x, y, width or height itself, since XML
    // allows an attribute only once per tag.
    s.remove_prefix(5);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    m_out += "<svg x=\"" + n2(x) + "\" y=\"" + n2(y) + "\" width=\"" + n2(size) + "\" height=\"" + n2(size)
        + "\" ";
    m_out += s;
    m_out += "\n";
    return true;
}

// Leaves a group open, so the caller has to append the closing tag after the clipped content. The
// name must be unique in the document; callers join the node id with a suffix, which also keeps it
// apart from the id of the node's own group.
void Writer::clip(std::string_view name, const Rect& r, std::optional<double> radius)
{
    m_out += "<clipPath id=\"" + std::string(name) + "\"><rect x=\"" + n2(r.x) + "\" y=\"" + n2(r.y)
        + "\" width=\"" + n2(r.w) + "\" height=\"" + n2(r.h) + "\"";
    if (radius)
        m_out += " rx=\"" + n2(*radius) + "\"";
    m_out += "/></clipPath>\n";
    m_out += "<g clip-path=\"url(#" + std::string(name) + ")\">\n";
}

void Writer::card(const Node& node)
{
    const Rect& r = node.rect;
    if (r.w <= 0.0 || r.h <= 0.0)
        return;
    quad(r, m_look.card_fill, Outline { 1.0, m_look.card_stroke }, 10.0, 1.0);
    double t = m_look.title_height;
    // A card too small for a title bar stays a plain box.
    if (!(r.w > 24.0 && r.h > t + 2.0))
        return;
    quad({ r.x + 1, r.y + t, r.w - 2, 1 }, m_look.card_rule, std::nullopt, 0.0, 1.0);
    // The clip starts 1 in and is 12 narrower than the card, so a long title is cut off 11 units
    // before the right edge.
    clip("n" + std::to_string(node.id.value) + "-title", { r.x + 1, r.y + 1, r.w - 12, t - 1 }, std::nullopt);
    double c = r.y + 1 + (t - 1) / 2;
    // The icon spans offsets 11 to 24, so a title beside it starts at 31; without an icon the
    // title takes the icon's place at 11.
    bool drawn = icon(node, r.x + 11, c - 6.5, 13, m_look.card_icon);
    label(m_host.title(node), m_look.card_title, drawn ? r.x + 31 : r.x + 11, c);
    m_out += "</g>\n";
}

void Writer::frame(const Node& node, const K::Frame&)
{
    const Rect& r = node.rect;
    quad(r, m_look.frame_fill, Outline { 1.0, m_look.frame_stroke }, 6.0, 1.0);
    // The title sits above the box, centred 12 over its top edge. The extra height for frames in
    // reach has to cover it, so the two change together.
    double c = r.y - 12;
    bool drawn = icon(node, r.x + 2, c - 5.5, 11, m_look.frame_title);
    label(m_host.title(node), m_look.frame_title, drawn ? r.x + 18 : r.x + 2, c);
}

void Writer::note(const Node& node, const K::Note& note)
{
    const Rect& r = node.rect;
    if (r.w <= 0.0 || r.h <= 0.0)
        return;
    // The clip rounds the corners, which is why paper and edge strip are drawn square inside it.
    // Text that overruns the note is cut off at the paper as well.
    clip("n" + std::to_string(node.id.value) + "-paper", r, std::min(std::min(r.w, r.h) / 2, 4.0));
    quad(r, m_look.note_paper, std::nullopt, 0.0, 1.0);
    quad({ r.x, r.y + r.h - 2, r.w, 2 }, m_look.note_edge, std::nullopt, 0.0, 1.0);
    double pad = m_look.note_padding;
    // Same width and size as blocks reports for this note; keep the two formulas alike.
    double width = std::max(r.w - 2 * pad, 0.0);
    lines(m_host.lines(m_look.note_size, width, note.text), m_look.note_ink, scene::TextAlign::Left,
        r.x + pad, r.y + pad, width, m_look.note_size);
    m_out += "</g>\n";
}

void Writer::shape(const Node& node, const K::Shape& shape)
{
    const Rect& r = node.rect;
    const scene::ShapeStyle& style = shape.style;
    // A positive stroke width below 0.6 is drawn as 0.6, whereas zero or less means no outline at
    // all. The same floor appears in ink and reach.
    double s = std::max(style.stroke_width, 0.6);
    std::optional<Outline> outline;
    if (style.stroke && style.stroke_width > 0.0)
        outline = Outline { s, *style.stroke };
    switch (shape.shape) {
    case scene::ShapeKind::Rect:
        quad(r, style.fill, outline, style.radius, style.opacity);
        return;
    case scene::ShapeKind::Ellipse: {
        double rx = r.w / 2, ry = r.h / 2;
        if (!(rx > 0.0) || !(ry > 0.0))
            return;
        V2 c { r.x + rx, r.y + ry };
        if (style.fill) {
            m_out += "<ellipse cx=\"" + n2(c.x) + "\" cy=\"" + n2(c.y) + "\" rx=\"" + n2(rx) + "\" ry=\""
                + n2(ry) + "\"";
            paint(m_out, "fill", *style.fill, style.opacity);
            m_out += "/>\n";
        }
        // As in quad, the stroke stays inside the shape, so both radii shrink by half its width.
        // When nothing would remain of a radius the outline is left out and only the fill shows.
        if (outline && rx > s / 2 && ry > s / 2) {
            m_out += "<ellipse cx=\"" + n2(c.x) + "\" cy=\"" + n2(c.y) + "\" rx=\"" + n2(rx - s / 2)
                + "\" ry=\"" + n2(ry - s / 2) + "\" fill=\"none\"";
            paint(m_out, "stroke", outline->color, style.opacity);
            m_out += " stroke-width=\"" + n2(s) + "\"/>\n";
        }
        return;
    }
    case scene::ShapeKind::Diamond: {
        double hw = r.w / 2, hh = r.h / 2;
        if (!(hw > 0.0) || !(hh > 0.0))
            return;
        V2 c { r.x + hw, r.y + hh };
        auto points = [&](double k) {
            return n2(c.x) + "," + n2(c.y - hh * k) + " " + n2(c.x + hw * k) + "," + n2(c.y) + " " + n2(c.x)
                + "," + n2(c.y + hh * k) + " " + n2(c.x - hw * k) + "," + n2(c.y);
        };
        if (style.fill) {
            m_out += "<polygon points=\"" + points(1.0) + "\"";
            paint(m_out, "fill", *style.fill, style.opacity);
            m_out += "/>\n";
        }
        if (outline) {
            // Scales the diamond about its centre until its edges have moved inward by half the
            // stroke. Half sizes 30 and 40 put the edges 24 from the centre, so a stroke of 4.8
            // needs k = 1 - 2.4 / 24 = 0.9. A stroke too thick for the shape gives 0 and no
            // outline.
            double k = std::max(1.0 - (s / 2) * std::sqrt(1 / (hw * hw) + 1 / (hh * hh)), 0.0);
            if (k > 0.0) {
                m_out += "<polygon points=\"" + points(k) + "\" fill=\"none\"";
                paint(m_out, "stroke", outline->color, style.opacity);
                m_out += " stroke-width=\"" + n2(s)
                    + "\" stroke-linejoin=\"miter\" stroke-miterlimit=\"8\"/>\n";
            }
        }
        return;
    }
    case scene::ShapeKind::Line:
    case scene::ShapeKind::Arrow: {
        if (!outline)
            return;
        auto [a, b] = scene::segment_of(r, shape);
        bool arrow = shape.shape == scene::ShapeKind::Arrow;
        // The head follows the style's own width, not the widened s, and reach repeats this
        // formula.
        double head = std::max(style.stroke_width * m_look.head_per_width, m_look.head_min);
        line({ a, b }, head, s, style.opacity, outline->color, arrow);
        return;
    }
    }
}

// Draws a freehand stroke whose points are stored relative to the corner of the node's box, so
// moving the node needs no change to them.
void Writer::ink(const Node& node, const K::Ink& ink)
{
    const scene::ShapeStyle& style = ink.style;
    if (!style.stroke || style.stroke_width <= 0.0 || ink.points.empty())
        return;
    double s = std::max(style.stroke_width, 0.6);
    std::vector<V2> p;
    for (V2 q : ink.points)
        p.push_back({ q.x + node.rect.x, q.y + node.rect.y });
    // A single point has no path to stroke and becomes a filled circle as wide as the stroke.
    if (p.size() == 1) {
        m_out += "<circle cx=\"" + n2(p[0].x) + "\" cy=\"" + n2(p[0].y) + "\" r=\"" + n2(s / 2) + "\"";
        paint(m_out, "fill", *style.stroke, style.opacity);
        m_out += "/>\n";
        return;
    }
    auto mid = [](V2 a, V2 b) { return V2 { (a.x + b.x) / 2, (a.y + b.y) / 2 }; };
    std::string d = "M" + at(p[0]);
    size_t n = p.size();
    if (n == 2) {
        d += " Q" + at(p[0]) + " " + at(p[1]);
    } else {
        // The recorded points serve as control points and the curves join at the midpoints between
        // them, where neighbours share a tangent, so the joins have no kinks. Four points p0 to p3
        // give a line to the middle of p0 and p1, a curve by p1 to the middle of p1 and p2, and a
        // curve by p2 ending on p3.
        d += " L" + at(mid(p[0], p[1]));
        for (size_t i = 2; i + 1 < n; ++i)
            d += " Q" + at(p[i - 1]) + " " + at(mid(p[i - 1], p[i]));
        d += " Q" + at(p[n - 2]) + " " + at(p[n - 1]);
    }
    stroked(d, *style.stroke, s, style.opacity);
}

void Writer::image(const Node& node, const K::Image& image)
{
    const Rect& r = node.rect;
    if (r.w <= 0.0 || r.h <= 0.0)
        return;
    // Drawn first, so the node still shows when the host has no picture. It also fills the bars
    // left where the picture's proportions differ from the box, as the picture is fitted whole.
    quad(r, m_look.picture_back, std::nullopt, 2.0, 1.0);
    auto picture = m_host.picture(image.path);
    if (!picture)
        return;
    m_out += "<image x=\"" + n2(r.x) + "\" y=\"" + n2(r.y) + "\" width=\"" + n2(r.w) + "\" height=\""
        + n2(r.h) + "\" preserveAspectRatio=\"xMidYMid meet\" xlink:href=\"data:" + escaped(picture->mime)
        + ";base64," + base64(picture->bytes) + "\"/>\n";
}

// Chooses the drawing by the node's kind; a kind that matches no branch writes nothing. Text nodes
// need no method of their own and go straight to lines, with the look's text colour when the style
// has none.
void Writer::node(const Node& node)
{
    if (node.kind.is<K::Panel>() || node.kind.is<K::Browser>() || node.kind.is<K::Terminal>())
        card(node);
    else if (auto f = node.kind.as<K::Frame>())
        frame(node, *f);
    else if (auto n = node.kind.as<K::Note>())
        note(node, *n);
    else if (auto s = node.kind.as<K::Shape>())
        shape(node, *s);
    else if (auto t = node.kind.as<K::Text>())
        lines(m_host.lines(t->style.size, node.rect.w, t->text), t->style.color.value_or(m_look.text),
            t->style.align, node.rect.x, node.rect.y, node.rect.w, t->style.size);
    else if (node.is_connector()) {
        // The line comes from the scene's points for this connector, not from the node's own box;
        // without points nothing is drawn.
        const std::vector<V2>* points = m_scene.connector_points(node.id);
        if (!points || points->empty())
            return;
        bool link = links::is_link(m_scene, node.id);
        double head = std::max(m_look.connector_width * m_look.head_per_width, m_look.head_min);
        // A link differs from other connectors by its colour and by having no arrowhead.
        line(*points, head, m_look.connector_width, 1.0, link ? m_look.link : m_look.connector, !link);
    } else if (auto i = node.kind.as<K::Ink>())
        ink(node, *i);
    else if (auto im = node.kind.as<K::Image>())
        image(node, *im);
}

} // namespace

// Formats a number with at most the given decimals and no trailing zeros: 12.50 becomes 12.5 and
// 12.00 becomes 12. NaN and infinite input gives 0, since SVG has no notation for them.
std::string places(double value, int digits)
{
    if (!std::isfinite(value))
        return "0";
    double scale = std::pow(10.0, digits);
    // Rounding before formatting sends exact halves away from zero: 0.125 with two digits gives
    // 0.13, where snprintf alone may round to the even digit.
    double r = std::round(value * scale) / scale;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, r);
    std::string s = buffer;
    // The test for a point protects whole numbers: formatted with no decimals, 100 would otherwise
    // lose its zeros.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    // A small negative such as -0.001 rounds to negative zero, which is trimmed to this form.
    if (s == "-0")
        return "0";
    return s;
}

std::string at(double x, double y)
{
    return places(x, 2) + " " + places(y, 2);
}

// Writes a colour attribute and, unless the result is fully opaque, the matching opacity
// attribute. The colour holds red, green, blue and alpha from the high byte down. For 0xff8000cc
// at opacity 0.5 the alpha 204 becomes 102, so the colour is #ff8000 with opacity 0.4.
void paint(std::string& out, std::string_view attribute, Color color, double opacity)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += ' ';
    out += attribute;
    out += "=\"#";
    for (int shift = 28; shift >= 8; shift -= 4)
        out.push_back(HEX[(color.rgba >> shift) & 0xf]);
    out += '"';
    // std::clamp would let a NaN through, so it is turned into 0 beforehand.
    double clamped = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    double effective = std::round(clamped * static_cast<double>(color.rgba & 0xff)) / 255.0;
    if (effective < 1.0) {
        out += ' ';
        out += attribute;
        out += "-opacity=\"" + places(effective, 3) + "\"";
    }
}

// Prepares text for element content and for double-quoted attributes alike, which is why quotes
// are replaced too.
std::string escaped(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (char32_t c : text::decode(raw)) {
        switch (c) {
        case U'\t':
            out += ' ';
            break;
        case U'&':
            out += "&amp;";
            break;
        case U'<':
            out += "&lt;";
            break;
        case U'>':
            out += "&gt;";
            break;
        case U'"':
            out += "&quot;";
            break;
        default:
            // These characters are dropped, not escaped, as XML 1.0 forbids most of them even as
            // references. Line breaks fall under this as well, so text has to be split into lines
            // before it gets here.
            if (c < 0x20 || c == 0xfffe || c == 0xffff)
                break;
            text::append(out, c);
        }
    }
    return out;
}

// Each group of three bytes becomes four characters, and a short last group is filled up with
// equals signs: the two bytes 4d 61 give TWE=.
std::string base64(std::span<const uint8_t> bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t chunk = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            chunk |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            chunk |= bytes[i + 2];
        out.push_back(ALPHABET[(chunk >> 18) & 63]);
        out.push_back(ALPHABET[(chunk >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? ALPHABET[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? ALPHABET[chunk & 63] : '=');
    }
    return out;
}

// The area a node is taken to paint, which can exceed its box. Outlines of rectangles, ellipses
// and diamonds lie inside the box, so those shapes need no extra.
Rect reach(const Scene& scene, const Node& node, const Look& look)
{
    const Rect& r = node.rect;
    if (node.is_frame())
        return { r.x, r.y - 21, r.w, r.h + 21 };
    if (auto shape = node.kind.as<K::Shape>(); shape && is_segment(*shape)) {
        double half = std::max(shape->style.stroke_width, 0.6) / 2;
        // The wings of an arrowhead stand out by half its length to either side, often more than
        // half the stroke.
        if (shape->shape == scene::ShapeKind::Arrow)
            half = std::max(
                half, std::max(shape->style.stroke_width * look.head_per_width, look.head_min) / 2);
        return grown(r, half);
    }
    if (auto ink = node.kind.as<K::Ink>())
        return grown(r, std::max(ink->style.stroke_width, 0.6) / 2);
    if (node.is_connector()) {
        const std::vector<V2>* points = scene.connector_points(node.id);
        // A connector is measured by its routed points, which may run far from its own box; that
        // box serves only when there are no points.
        Rect box = points && !points->empty() ? geom::points_box(*points) : r;
        return grown(box, std::max(look.connector_width * look.head_per_width, look.head_min) / 2);
    }
    return r;
}

// Joins the reach of the given nodes, skipping unknown ids. Nothing is returned when no node was
// found, or when the result is not finite or is under 1 unit in either direction.
std::optional<Rect> bounds(const Scene& scene, std::span<const NodeId> ids, const Look& look, double padding)
{
    std::optional<Rect> all;
    for (NodeId id : ids) {
        const Node* node = scene.get(id);
        if (!node)
            continue;
        Rect r = reach(scene, *node, look);
        if (!all) {
            all = r;
            continue;
        }
        double x0 = std::min(all->x, r.x), y0 = std::min(all->y, r.y);
        double x1 = std::max(all->x + all->w, r.x + r.w), y1 = std::max(all->y + all->h, r.y + r.h);
        all = Rect { x0, y0, x1 - x0, y1 - y0 };
    }
    if (!all)
        return std::nullopt;
    double p = std::max(padding, 0.0);
    // Edges move outward to whole units: content from 10.4 to 20.2 with padding 5 gives 5 to 26. A
    // negative padding counts as 0 and cannot crop the content.
    double x0 = std::floor(all->x - p), y0 = std::floor(all->y - p);
    double x1 = std::ceil(all->x + all->w + p), y1 = std::ceil(all->y + all->h + p);
    Rect result { x0, y0, x1 - x0, y1 - y0 };
    if (!scene::is_finite(result) || !(result.w >= 1.0) || !(result.h >= 1.0))
        return std::nullopt;
    return result;
}

// Lists the text, size and wrapping width that Writer passes to the host's lines for text nodes
// and notes. The values must stay equal to those in node and note, or the wrapping would be worked
// out for a different block.
std::vector<Block> blocks(const Scene& scene, std::span<const NodeId> ids, const Look& look)
{
    std::vector<Block> result;
    for (NodeId id : ids) {
        const Node* node = scene.get(id);
        if (!node)
            continue;
        if (auto text = node->kind.as<K::Text>())
            result.push_back({ text->text, text->style.size, node->rect.w });
        else if (auto note = node->kind.as<K::Note>())
            result.push_back(
                { note->text, look.note_size, std::max(node->rect.w - 2 * look.note_padding, 0.0) });
    }
    return result;
}

// An empty selection means the whole scene. Otherwise selected frames bring their descendants
// along, and the set keeps a node that is both selected and inside a selected frame from appearing
// twice.
std::vector<NodeId> picked(const Scene& scene)
{
    std::unordered_set<NodeId> wanted;
    if (scene.selection().empty()) {
        for (const auto& [z, id] : scene.z_order())
            wanted.insert(id);
    } else {
        for (NodeId id : scene.selection()) {
            wanted.insert(id);
            if (const Node* node = scene.get(id); node && node->is_frame())
                for (NodeId inner : scene.descendants(id))
                    wanted.insert(inner);
        }
    }
    return layered(scene, wanted);
}

// Tests the painted area, not the box, so a frame whose title alone touches the region is
// included. Nodes are taken whole even when they only partly meet it.
std::vector<NodeId> within(const Scene& scene, const Rect& region, const Look& look)
{
    std::unordered_set<NodeId> wanted;
    for (const auto& [z, id] : scene.z_order())
        if (geom::meets(reach(scene, *scene.get(id), look), region))
            wanted.insert(id);
    return layered(scene, wanted);
}

// Does for a given list what picked does for a selection, except that an empty list stays empty.
std::vector<NodeId> with_contents(const Scene& scene, std::span<const NodeId> ids)
{
    std::unordered_set<NodeId> wanted;
    for (NodeId id : ids) {
        const Node* node = scene.get(id);
        if (!node)
            continue;
        wanted.insert(id);
        if (node->is_frame())
            for (NodeId inner : scene.descendants(id))
                wanted.insert(inner);
    }
    return layered(scene, wanted);
}

// Paints the ids in the order given, later ones on top, so the list should come from one of the
// selecting functions. It returns the markup with the scene rectangle it covers, or nothing when
// that rectangle is unusable. Padding applies only without a region.
std::optional<std::pair<std::string, Rect>> svg(
    const Scene& scene, std::span<const NodeId> ids, const Look& look, const Shot& shot, const Host& host)
{
    Rect b;
    if (shot.region) {
        const Rect& r = *shot.region;
        // Taking the smaller and larger edge accepts a region with negative width or height: x
        // 10.5 with width -4.2 spans 6.3 to 10.5 and widens to 6 through 11.
        double x0 = std::floor(std::min(r.x, r.x + r.w)), y0 = std::floor(std::min(r.y, r.y + r.h));
        double x1 = std::ceil(std::max(r.x, r.x + r.w)), y1 = std::ceil(std::max(r.y, r.y + r.h));
        b = { x0, y0, x1 - x0, y1 - y0 };
        if (!scene::is_finite(b) || !(b.w >= 1.0) || !(b.h >= 1.0))
            return std::nullopt;
    } else {
        auto found = bounds(scene, ids, look, shot.padding);
        if (!found)
            return std::nullopt;
        b = *found;
    }
    // The view box is in scene coordinates, so nodes are written at their own positions without
    // any translation.
    std::string out
        = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\""
        + n2(b.w) + "\" height=\"" + n2(b.h) + "\" viewBox=\"" + n2(b.x) + " " + n2(b.y) + " " + n2(b.w) + " "
        + n2(b.h) + "\" font-family=\"" + escaped(look.font) + "\">\n";
    if (shot.background) {
        out += "<rect x=\"" + n2(b.x) + "\" y=\"" + n2(b.y) + "\" width=\"" + n2(b.w) + "\" height=\""
            + n2(b.h) + "\"";
        paint(out, "fill", *shot.background, 1.0);
        out += "/>\n";
    }
    Writer writer(out, scene, look, host);
    for (NodeId id : ids) {
        const Node* node = scene.get(id);
        // Checked before the group is opened, so an unknown id leaves no empty group behind.
        if (!node)
            continue;
        out += "<g id=\"n" + std::to_string(id.value) + "\">\n";
        writer.node(*node);
        out += "</g>\n";
    }
    out += "</svg>\n";
    return std::pair(std::move(out), b);
}

} // namespace orvilan_canvas_core::exports
