// The command language through which coding agents read and edit the canvas. Every field an agent
// sends is read with its type, range and text rule, and refused with one English sentence meant for
// the agent; an edit runs on a copy of the scene first, so a call applies completely or not at all.
// Agent-written text is data: it is quoted when written back and never read as an instruction.
#pragma once

#include "orvilan_canvas_core/scene.hpp"

#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvilan_canvas_core::agent {

namespace json = platform::json;
using connector::Route;
using geom::Rect;
using geom::V2;
using scene::Color;
using scene::Node;
using scene::NodeId;
using scene::Scene;
using scene::ShapeKind;
using scene::ShapeStyle;
using scene::TextAlign;

inline constexpr size_t MAX_ITEMS = 64;
inline constexpr size_t MAX_TEXT = 4000;
inline constexpr size_t MAX_NAME = 80;
inline constexpr double FARTHEST = 1'000'000.0;
inline constexpr double WIDEST = 20'000.0;
inline constexpr size_t MAX_NODES = 5000;

/// A number as the agents read it: one decimal, halves away from zero, whole values bare.
std::string worded(double value);
/// "x {} y {} w {} h {}" in number wording.
std::string place(const Rect& rect);

/// A node as an agent names it: an id, or the name of another item of the same call.
struct Target {
    NodeId id;
    std::string name;
    bool is_id() const { return id.value != 0; }
    bool operator==(const Target&) const = default;
};

/// Not given, "none", or a colour.
using ColorChange = std::optional<std::optional<Color>>;

/// Reads one key of one object at a time; absent and null read alike.
class Fields {
public:
    Fields(std::string label, const json::Object& object);

    const std::string& label() const { return m_label; }
    /// The key's value; null when absent or JSON null.
    const json::Value* get(std::string_view key) const;

    Result<std::optional<std::string>> text(std::string_view key, size_t max) const;
    Result<std::optional<std::string>> name(std::string_view key) const;
    Result<std::optional<double>> number(std::string_view key) const;
    Result<std::optional<double>> place(std::string_view key) const;
    Result<double> needed(std::string_view key) const;
    Result<std::optional<double>> side(std::string_view key) const;
    Result<std::optional<std::string_view>> word(
        std::string_view key, std::span<const std::string_view> words) const;
    Result<ColorChange> color(std::string_view key) const;
    Result<std::optional<Target>> target(std::string_view key) const;
    Result<std::optional<NodeId>> id() const;
    Result<void> only(std::string_view what, std::span<const std::string_view> keys) const;

private:
    std::string m_label;
    const json::Object* m_object;
};

/// The bodies of the items of canvas_create, one per kind.
struct ShapeItem {
    ShapeKind shape = ShapeKind::Rect;
    Rect rect;
    ShapeStyle style;
    /// Written in the shape's middle.
    std::optional<std::string> text;
    double text_size = 16.0;
    std::optional<Color> text_color;
    bool operator==(const ShapeItem&) const = default;
};
struct LineItem {
    ShapeKind shape = ShapeKind::Line;
    V2 from;
    V2 to;
    ShapeStyle style;
    bool operator==(const LineItem&) const = default;
};
struct TextItem {
    std::string text;
    double text_size = 16.0;
    std::optional<Color> text_color;
    TextAlign align = TextAlign::Left;
    double x = 0.0;
    double y = 0.0;
    std::optional<double> w;
    bool operator==(const TextItem&) const = default;
};
struct NoteItem {
    Rect rect;
    std::string text;
    bool operator==(const NoteItem&) const = default;
};
struct FrameItem {
    Rect rect;
    std::string title;
    bool operator==(const FrameItem&) const = default;
};
struct ConnectorItem {
    Target from;
    Target to;
    Route route = Route::Straight;
    bool operator==(const ConnectorItem&) const = default;
};

/// One item of canvas_create.
struct Create {
    using Shape = ShapeItem;
    using Line = LineItem;
    using Text = TextItem;
    using Note = NoteItem;
    using Frame = FrameItem;
    using Connector = ConnectorItem;

    std::optional<std::string> name;
    std::variant<Shape, Line, Text, Note, Frame, Connector> body;
    bool operator==(const Create&) const = default;
};

/// One item of canvas_move.
struct Shift {
    NodeId id;
    std::optional<double> x, y, dx, dy, w, h, x1, y1, x2, y2;
    bool operator==(const Shift&) const = default;
};

enum class Order : uint8_t { Front, Back };

/// One item of canvas_update; a field is absent when the item does not give it.
struct Update {
    NodeId id;
    std::optional<std::string> text;
    std::optional<std::string> name;
    ColorChange fill;
    ColorChange stroke;
    std::optional<double> stroke_width;
    std::optional<double> radius;
    std::optional<double> opacity;
    std::optional<double> text_size;
    ColorChange text_color;
    std::optional<TextAlign> align;
    std::optional<Route> route;
    std::optional<Order> order;

    /// The keys the item gives, in the language's fixed order.
    std::vector<std::string_view> given() const;
    bool operator==(const Update&) const = default;
};

/// A canvas_describe call.
struct Asked {
    std::optional<Rect> region;
    std::optional<NodeId> id;
    bool operator==(const Asked&) const = default;
};

/// A canvas_capture call.
struct Shot {
    enum class Kind : uint8_t { All, Region, Ids };
    Kind kind = Kind::All;
    Rect region;
    std::vector<NodeId> ids;
    bool operator==(const Shot&) const = default;
};

using Edit = std::variant<std::vector<Create>, std::vector<Update>, std::vector<Shift>>;

struct Item {
    const json::Value* value = nullptr;
    std::string label;
};

/// The "items" list, or the call's own fields as one item labelled "the item".
Result<std::vector<Item>> items(const json::Value& arguments, std::string_view key, std::string_view hint);
Result<Create> create_of(const json::Value& item, const std::string& label);
Result<Shift> shift_of(const json::Value& item, const std::string& label);
Result<Update> update_of(const json::Value& item, const std::string& label);

Result<Asked> parse_asked(const json::Value& arguments);
Result<Shot> parse_shot(const json::Value& arguments);
Result<std::vector<Create>> parse_create(const json::Value& arguments);
Result<std::vector<Shift>> parse_move(const json::Value& arguments);
Result<std::vector<Update>> parse_update(const json::Value& arguments);

Result<std::optional<Rect>> region_of(const Fields& fields);
Result<Rect> rect_of(const Fields& fields, V2 default_size, V2 min_size);
Result<ShapeStyle> style_of(const Fields& fields, bool fill, bool radius);
Result<std::optional<TextAlign>> align_of(const Fields& fields);
Result<std::optional<Route>> route_of(const Fields& fields);

/// Applies the update's five style fields at once, or refuses and leaves the style as it was.
Result<void> restyle(ShapeStyle& style, const Update& update, bool filled);
/// Puts each moved node into the frame under its centre, or out of every frame.
void reparent(Scene& scene, std::span<const NodeId> ids);

/// One place the agent's cursor visits to show the edit.
struct Mark {
    enum class Kind : uint8_t { Made, Changed, Moved };
    Kind kind = Kind::Made;
    std::vector<NodeId> ids;
    /// Made: drawn as a stroke from `from` to `to` rather than as a box between those corners.
    bool path = false;
    V2 from;
    V2 to;
    /// Changed: the point to visit.
    V2 at;
    bool operator==(const Mark&) const = default;
};

struct Done {
    std::string text;
    std::vector<Mark> marks;
};

/// The text metrics the edits read.
struct Look {
    /// Held in single precision by the view.
    double line_factor = static_cast<double>(1.35f);
    double padding = 12.0;
    double text_size = 14.0;
};

/// What only the window knows. It must answer the same question the same way during one call.
class Host {
public:
    virtual ~Host() = default;
    /// Wrapped line count at that size and width; at least 1.
    virtual size_t lines(std::string_view text, double size, double width) const = 0;
    /// The widest unwrapped line.
    virtual double width(std::string_view text, double size) const = 0;
    /// A live panel card's title; empty for other nodes.
    virtual std::string card(const Node& node) const = 0;
    /// The user is typing in the node.
    virtual bool held(NodeId id) const = 0;
};

/// Runs the edit on a copy of the scene and, only when that succeeds, on the scene itself.
Result<Done> apply(Scene& scene, const Edit& edit, const Look& look, const Host& host);
Result<Done> run(Scene& scene, const Edit& edit, const Look& look, const Host& host);

/// The text nodes written on a rect, ellipse or diamond: centred texts of its group at its middle.
std::vector<NodeId> written_on(const Scene& scene, NodeId node);
bool is_written(const Scene& scene, NodeId node);
/// The kind word with its article; "a card" for unknown words.
std::string a(std::string_view word);
/// "card", "note", "frame", "rect" …, "pen stroke", "picture".
std::string_view kind_word(const Node& node);

/// The world rectangle the user sees and the zoom.
struct View {
    Rect rect;
    double zoom = 1.0;
};

Result<std::string> describe(
    const Scene& scene, const Asked& asked, std::optional<View> view, const Host& host);
std::string line_of(const Node& node, const Host& host, bool whole);
std::string look_of(const ShapeStyle& style, bool with_fill, bool with_radius);
/// A canvas text as a JSON string, cut after 160 characters unless `whole`.
std::string quoted(std::string_view text, bool whole);

} // namespace orvilan_canvas_core::agent
