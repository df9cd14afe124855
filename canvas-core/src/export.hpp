// The canvas as a standalone SVG document: which nodes a picture holds, how far each node's drawing
// reaches, and the exact markup of every kind. Text layout, pictures and icons come from the host.
// (`export` is a keyword, hence the namespace `exports`.)
#pragma once

#include "gui/kit/palette.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvilan_canvas_core::exports {

using geom::Rect;
using geom::V2;
namespace palette = gui::kit::palette;
using scene::Color;
using scene::Node;
using scene::NodeId;
using scene::Scene;

/// A note's yellow paper and its dark ink.
inline constexpr Color NOTE_PAPER { 0xf2d56bff };
inline constexpr Color NOTE_INK { 0x1c190fff };

/// The drawing constants of a picture.
struct Look {
    std::string font = "sans-serif";
    double line_height = static_cast<double>(1.35f);
    double note_padding = 12.0;
    double note_size = 14.0;
    double connector_width = 2.0;
    double head_per_width = 4.5;
    double head_min = 10.0;
    double title_height = 30.0;
    Color text { palette::opaque(palette::TEXT) };
    Color note_paper { NOTE_PAPER };
    Color note_ink { NOTE_INK };
    Color note_edge { palette::SHADOW_SOFT };
    Color connector { scene::DEFAULT_STROKE };
    Color link { palette::opaque(palette::ACCENT) };
    Color picture_back { palette::WASH_FAINT };
    Color frame_fill { palette::tint(palette::WHITE, 0x05) };
    Color frame_stroke { palette::FRAME_STROKE };
    Color frame_title { palette::opaque(palette::TEXT_MUTED) };
    Color card_fill { palette::opaque(palette::CANVAS_CARD) };
    Color card_stroke { palette::STROKE };
    Color card_rule { palette::HAIRLINE };
    Color card_title { palette::opaque(palette::TEXT_SECONDARY) };
    Color card_icon { palette::opaque(palette::ACCENT_BRIGHT) };
};

/// What one picture is of.
struct Shot {
    /// A fixed area; none: the picture fits its nodes.
    std::optional<Rect> region;
    std::optional<Color> background;
    double padding = 24.0;
};

/// A text the host lays out before the document is written.
struct Block {
    std::string_view text;
    double size = 0.0;
    double width = 0.0;
    bool operator==(const Block&) const = default;
};

struct Picture {
    std::string mime;
    std::vector<uint8_t> bytes;
};

class Host {
public:
    virtual ~Host() = default;
    /// The text wrapped to the width at that size.
    virtual std::vector<std::string> lines(double size, double width, std::string_view text) const = 0;
    /// A line's baseline below the top of its line box.
    virtual double baseline(double size, double line_step) const = 0;
    virtual std::optional<Picture> picture(std::string_view path) const = 0;
    /// The title on a card or above a frame.
    virtual std::string title(const Node& node) const = 0;
    /// An SVG document of the node's icon in that colour.
    virtual std::optional<std::string> icon(const Node& node, Color color) const = 0;
};

/// The document and its bounds; none when the picture has no bounds.
std::optional<std::pair<std::string, Rect>> svg(
    const Scene& scene, std::span<const NodeId> ids, const Look& look, const Shot& shot, const Host& host);

/// The selection with the contents of selected frames, or every node. Pickers give frames first, then
/// the other nodes, each bottom up.
std::vector<NodeId> picked(const Scene& scene);
/// The nodes whose drawing meets the region, edges included.
std::vector<NodeId> within(const Scene& scene, const Rect& region, const Look& look);
std::vector<NodeId> with_contents(const Scene& scene, std::span<const NodeId> ids);

/// The padded, whole-unit area the nodes reach.
std::optional<Rect> bounds(const Scene& scene, std::span<const NodeId> ids, const Look& look, double padding);
Rect reach(const Scene& scene, const Node& node, const Look& look);
std::vector<Block> blocks(const Scene& scene, std::span<const NodeId> ids, const Look& look);

/// The value rounded to `digits` decimals with trailing zeros dropped; "0" for zero and non-finite.
std::string places(double value, int digits);
std::string at(double x, double y);
/// ` {attribute}="#rrggbb"` and, below full opacity, ` {attribute}-opacity="…"`.
void paint(std::string& out, std::string_view attribute, Color color, double opacity);
std::string escaped(std::string_view text);
std::string base64(std::span<const uint8_t> bytes);

} // namespace orvilan_canvas_core::exports
