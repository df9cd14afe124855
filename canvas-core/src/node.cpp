/*
 * Answers questions about a node's size, words and geometry, and converts colours to and from hex
 * text. Most lookups use an enumeration value or the variant's position as a table index, so the
 * tables here and the word tables must keep the order of those types. Both size methods share one
 * helper, which separates panels and straight segments before it turns to the table by kind.
 * Nothing here changes a node or keeps state between calls.
 */
#include "orvilan_canvas_core/node.hpp"

#include <array>

namespace orvilan_canvas_core::scene {

namespace {

struct Sizes {
    V2 default_size;
    V2 min_size;
};

// Indexed by the value of PanelKind, so a new panel kind needs its row at the same position.
constexpr std::array<Sizes, 9> PANEL_SIZES { {
    { { 380, 260 }, { 280, 160 } }, // agent
    { { 420, 520 }, { 300, 220 } }, // plan
    { { 460, 520 }, { 320, 240 } }, // memory
    { { 760, 560 }, { 480, 320 } }, // ide
    { { 420, 480 }, { 300, 220 } }, // git
    { { 380, 300 }, { 260, 180 } }, // telemetry
    { { 380, 360 }, { 260, 180 } }, // tasks
    { { 520, 520 }, { 320, 320 } }, // brain
    { { 440, 600 }, { 320, 360 } }, // chat
} };

// Indexed by the kind's position; shapes and panels are looked up separately.
constexpr std::array<Sizes, 10> KIND_SIZES { {
    { {}, {} }, // panel: by panel kind
    { { 960, 640 }, { 320, 240 } }, // browser
    { { 720, 440 }, { 260, 160 } }, // terminal
    { { 220, 160 }, { 120, 80 } }, // note
    { { 800, 600 }, { 80, 60 } }, // frame
    { { 160, 120 }, { 8, 8 } }, // closed shapes; lines and arrows below
    { { 200, 28 }, { 24, 16 } }, // text
    { { 0, 0 }, { 0, 0 } }, // connector
    { { 1, 1 }, { 1, 1 } }, // ink
    { { 320, 240 }, { 24, 24 } }, // image
} };

// A segment may lie flat or upright, so its box may have no height or no width.
constexpr Sizes SEGMENT_SIZES { { 160, 0 }, { 0, 0 } };

// Gives 0 to 15, or -1, on which parse refuses the whole text.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_segment(ShapeKind kind)
{
    return kind == ShapeKind::Line || kind == ShapeKind::Arrow;
}

Sizes sizes_of(const NodeKind& kind)
{
    if (auto panel = kind.as<NodeKind::Panel>())
        return PANEL_SIZES[static_cast<size_t>(panel->panel)];
    // Has to precede the table lookup, whose shape row would give a new line a height of 120.
    if (auto shape = kind.as<NodeKind::Shape>(); shape && is_segment(shape->shape))
        return SEGMENT_SIZES;
    return KIND_SIZES[kind.value.index()];
}

} // namespace

std::optional<Color> Color::parse(std::string_view text)
{
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint32_t digits = 0;
    for (char c : text) {
        int v = hex_value(c);
        if (v < 0)
            return std::nullopt;
        // Text over eight digits shifts the early ones out, but the length switch refuses it
        // anyway.
        digits = (digits << 4) | static_cast<uint32_t>(v);
    }
    switch (text.size()) {
    case 3: {
        uint32_t r = (digits >> 8) & 0xf, g = (digits >> 4) & 0xf, b = digits & 0xf;
        // Times 17 doubles a hex digit: "f80" gives 255, 136 and 0, so 0xff8800ff.
        return Color { (r * 17) << 24 | (g * 17) << 16 | (b * 17) << 8 | 0xff };
    }
    case 6:
        return Color { digits << 8 | 0xff };
    case 8:
        return Color { digits };
    default:
        return std::nullopt;
    }
}

std::string Color::hex() const
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    // Six digits leave out the alpha, which parse fills in again as 0xff.
    int count = (rgba & 0xff) == 0xff ? 6 : 8;
    std::string text = "#";
    for (int i = 0; i < count; ++i)
        text.push_back(DIGITS[(rgba >> (28 - 4 * i)) & 0xf]);
    return text;
}

std::string_view NodeKind::word() const
{
    return KIND_WORDS[value.index()];
}

V2 NodeKind::default_size() const
{
    return sizes_of(*this).default_size;
}

V2 NodeKind::min_size() const
{
    return sizes_of(*this).min_size;
}

bool NodeKind::is_connectable() const
{
    if (is<Connector>() || is<Ink>())
        return false;
    // Closed shapes accept connectors; lines and arrows do not.
    auto shape = as<Shape>();
    return !shape || !is_segment(shape->shape);
}

// Builds a new list on each call; an ink node without points gives an empty list, not none.
std::optional<std::vector<V2>> Node::ink_points() const
{
    auto ink = kind.as<NodeKind::Ink>();
    if (!ink)
        return std::nullopt;
    std::vector<V2> points;
    points.reserve(ink->points.size());
    for (const V2& p : ink->points)
        points.push_back({ p.x + rect.x, p.y + rect.y });
    return points;
}

std::string_view panel_word(PanelKind kind)
{
    return PANEL_WORDS[static_cast<size_t>(kind)];
}

std::string_view shape_word(ShapeKind kind)
{
    return SHAPE_WORDS[static_cast<size_t>(kind)];
}

std::pair<V2, V2> segment_of(const Rect& r, const NodeKind::Shape& shape)
{
    // A flip swaps the ends on one axis: box x 10, y 20, 100 by 50 with flip_x runs from (110, 20)
    // to (10, 70).
    double fx = shape.flip_x ? 1.0 : 0.0;
    double fy = shape.flip_y ? 1.0 : 0.0;
    return { { r.x + fx * r.w, r.y + fy * r.h }, { r.x + (1.0 - fx) * r.w, r.y + (1.0 - fy) * r.h } };
}

} // namespace orvilan_canvas_core::scene
