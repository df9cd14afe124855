// The node record and the small value types its ten kinds carry. Nodes are plain values: copying one
// copies its strings and points.
#pragma once

#include "orvilan_canvas_core/connector.hpp"
#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/ids.hpp"
#include "orvilan_canvas_core/zindex.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvilan_canvas_core::scene {

using geom::Rect;
using geom::V2;
using zindex::ZKey;

enum class PanelKind : uint8_t { Agent, Plan, Memory, Ide, Git, Telemetry, Tasks, Brain, Chat };
enum class ShapeKind : uint8_t { Rect, Ellipse, Diamond, Line, Arrow };
enum class TextAlign : uint8_t { Left, Center, Right };

/// The words of the enumerations and kinds, in value order.
inline constexpr std::array<std::string_view, 10> KIND_WORDS { "panel", "browser", "terminal", "note",
    "frame", "shape", "text", "connector", "ink", "image" };
inline constexpr std::array<std::string_view, 9> PANEL_WORDS { "agent", "plan", "memory", "ide", "git",
    "telemetry", "tasks", "brain", "chat" };
inline constexpr std::array<std::string_view, 5> SHAPE_WORDS { "rect", "ellipse", "diamond", "line",
    "arrow" };
inline constexpr std::array<std::string_view, 3> ALIGN_WORDS { "left", "center", "right" };

/// 0xRRGGBBAA; alpha 255 is opaque.
struct Color {
    uint32_t rgba = 0x000000ff;

    /// "#rgb", "#rrggbb" or "#rrggbbaa", the hash sign optional; none for anything else.
    static std::optional<Color> parse(std::string_view text);
    /// "#rrggbb" when opaque, "#rrggbbaa" otherwise, lower case.
    std::string hex() const;
    bool operator==(const Color&) const = default;

    /// The text form as a JSON string; reading refuses a string that is not a colour.
    platform::json::Value serialize() const;
    static Result<Color> deserialize(const platform::json::Value& value);
};

inline constexpr Color DEFAULT_STROKE { 0x8a93a6ff };

/// The look of a shape or a pen stroke.
struct ShapeStyle {
    std::optional<Color> fill;
    std::optional<Color> stroke = DEFAULT_STROKE;
    double stroke_width = 2.0;
    double radius = 0.0;
    double opacity = 1.0;
    bool operator==(const ShapeStyle&) const = default;

    /// All five keys; a missing colour is null. Absent keys read as the defaults, a null stroke as none.
    platform::json::Value serialize() const;
    static Result<ShapeStyle> deserialize(const platform::json::Value& value);
};

struct TextStyle {
    double size = 16.0;
    /// None: the view's default text colour.
    std::optional<Color> color;
    TextAlign align = TextAlign::Left;
    bool operator==(const TextStyle&) const = default;

    platform::json::Value serialize() const;
    static Result<TextStyle> deserialize(const platform::json::Value& value);
};

/// The content of each node kind; `NodeKind` holds one of them.
namespace kinds {

struct Panel {
    PanelKind panel = PanelKind::Agent;
    bool operator==(const Panel&) const = default;
};
struct Browser {
    std::string url;
    V2 viewport { 1280.0, 800.0 };
    bool operator==(const Browser&) const = default;
};
struct Terminal {
    std::string run;
    std::string cwd;
    bool operator==(const Terminal&) const = default;
};
struct Note {
    std::string text;
    bool operator==(const Note&) const = default;
};
struct Frame {
    std::string title;
    bool operator==(const Frame&) const = default;
};
struct Shape {
    ShapeKind shape = ShapeKind::Rect;
    ShapeStyle style;
    bool flip_x = false;
    bool flip_y = false;
    bool operator==(const Shape&) const = default;
};
struct Text {
    std::string text;
    TextStyle style;
    bool operator==(const Text&) const = default;
};
struct Connector {
    connector::Binding from;
    connector::Binding to;
    connector::Route route = connector::Route::Straight;
    bool operator==(const Connector&) const = default;
};
struct Ink {
    /// Relative to the node box's top-left corner, in the order drawn.
    std::vector<V2> points;
    ShapeStyle style;
    bool operator==(const Ink&) const = default;
};
struct Image {
    std::string path;
    bool operator==(const Image&) const = default;
};

} // namespace kinds

/// What a node is, with the content of that kind. The alternatives' order is the order of the kind
/// words.
struct NodeKind {
    using Panel = kinds::Panel;
    using Browser = kinds::Browser;
    using Terminal = kinds::Terminal;
    using Note = kinds::Note;
    using Frame = kinds::Frame;
    using Shape = kinds::Shape;
    using Text = kinds::Text;
    using Connector = kinds::Connector;
    using Ink = kinds::Ink;
    using Image = kinds::Image;

    using Variant = std::variant<Panel, Browser, Terminal, Note, Frame, Shape, Text, Connector, Ink, Image>;
    Variant value;

    NodeKind() = default;
    template <typename T>
    requires std::is_constructible_v<Variant, T&&> NodeKind(T&& kind)
        : value(std::forward<T>(kind))
    {
    }

    template <typename T> const T* as() const { return std::get_if<T>(&value); }
    template <typename T> T* as() { return std::get_if<T>(&value); }
    template <typename T> bool is() const { return std::holds_alternative<T>(value); }

    /// "panel", "browser", ..., "image".
    std::string_view word() const;
    /// Width (x) and height (y) of a new node of this kind when nothing else gives its size.
    V2 default_size() const;
    /// The smallest size the agent command language gives a node of this kind.
    V2 min_size() const;
    /// Whether a connector may end on a node of this kind.
    bool is_connectable() const;
    bool operator==(const NodeKind&) const = default;

    /// {"type": word, then the kind's fields}; read from that object or from [word, fields...].
    platform::json::Value serialize() const;
    static Result<NodeKind> deserialize(const platform::json::Value& value);
};

struct Node {
    NodeId id;
    NodeKind kind;
    Rect rect;
    ZKey z;
    /// The frame holding this node; none at top level.
    std::optional<NodeId> frame;
    bool locked = false;
    std::optional<GroupId> group;
    std::string label;

    /// A pen stroke's points in world coordinates; none for every other kind.
    std::optional<std::vector<V2>> ink_points() const;
    bool is_frame() const { return kind.is<NodeKind::Frame>(); }
    bool is_connector() const { return kind.is<NodeKind::Connector>(); }
    bool operator==(const Node&) const = default;

    /// The node object of the saved document: optional keys only when they say something.
    platform::json::Value serialize() const;
    /// One node from an object or array form; the whole node is refused on any broken rule.
    static Result<Node> deserialize(const platform::json::Value& value);
};

std::string_view panel_word(PanelKind kind);
std::string_view shape_word(ShapeKind kind);

/// The end points of a line or arrow shape in its box, after its flips.
std::pair<V2, V2> segment_of(const Rect& rect, const NodeKind::Shape& shape);

} // namespace orvilan_canvas_core::scene
