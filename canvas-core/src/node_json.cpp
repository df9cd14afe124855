// The JSON form of nodes, their kinds, styles, colours and connector ends, as the saved document keeps
// them. Reading fills defaults, skips unknown keys and refuses the whole node when a rule is broken.
#include "orvilan_canvas_core/node.hpp"

#include "json_detail.hpp"
#include "platform/quote.hpp"

namespace orvilan_canvas_core {

using namespace json_detail;

namespace {

// Null is written rather than leaving the key out, because for a stroke an absent key reads back
// as the default colour and not as no colour.
json::Value optional_color(const std::optional<scene::Color>& color)
{
    return color ? color->serialize() : json::Value();
}

// Absent keeps the fallback; null means no colour.
Result<std::optional<scene::Color>> read_optional_color(
    const json::Value* value, std::optional<scene::Color> fallback)
{
    if (!value)
        return fallback;
    if (value->is_null())
        return std::optional<scene::Color>();
    return std::optional(ORVILAN_TRY(scene::Color::deserialize(*value)));
}

// Only an absent key takes the fallback; a JSON null is present and goes to the reader. T is
// deduced from both the fallback and the reader, so their types have to match exactly.
template <typename T>
Result<T> or_default(const json::Value* value, T fallback, Result<T> (*read)(const json::Value&))
{
    if (!value)
        return fallback;
    return read(*value);
}

// Null counts as absent here, so a null "frame" reads as a top-level node and a null "group" as no
// group.
Result<std::optional<uint64_t>> optional_id(const json::Value* value, std::string_view key)
{
    if (!value || value->is_null())
        return std::optional<uint64_t>();
    return std::optional(ORVILAN_TRY(id_number(*value, key)));
}

// The empty string stands in for a missing key only; a present value has to pass the text reader,
// and its error goes to the caller.
Result<std::string> text_or_empty(const json::Value* value, std::string_view key)
{
    if (!value)
        return std::string();
    return json_detail::text(*value, key);
}

Result<bool> flag_or_false(const json::Value* value, std::string_view key)
{
    if (!value)
        return false;
    return flag(*value, key);
}

// The word's position in the table becomes the enumeration value, so the table must list its words
// in the order of the enumerators.
template <typename E, size_t N>
Result<E> word_of(
    const json::Value& value, std::string_view key, const std::array<std::string_view, N>& words)
{
    return static_cast<E>(ORVILAN_TRY(word(value, key, words)));
}

} // namespace

namespace zindex {

json::Value ZKey::serialize() const
{
    return json::Value(m_text);
}

Result<ZKey> ZKey::deserialize(const json::Value& value)
{
    std::string key = ORVILAN_TRY(json_detail::text(value, "z"));
    // A string that does not parse as a key becomes the default key instead of an error, so a bad
    // stacking key alone does not refuse the node. A failed text read is still passed on.
    return parse(key).value_or(ZKey());
}

} // namespace zindex

namespace connector {

json::Value Binding::serialize() const
{
    json::Object object;
    object.push_back("node", node.value);
    object.push_back("anchor", anchor.serialize());
    return object;
}

Result<Binding> Binding::deserialize(const json::Value& value)
{
    constexpr std::array<std::string_view, 2> KEYS { "node", "anchor" };
    // The 1 is the least number of entries for the array form: the node must be there, the anchor
    // may be left out.
    auto fields = ORVILAN_TRY(fields_of(value, "struct Binding", KEYS, 1));
    const json::Value* node = ORVILAN_TRY(required(fields[0], "node", "struct Binding"));
    Binding binding;
    binding.node = scene::NodeId { ORVILAN_TRY(id_number(*node, "node")) };
    // A missing anchor keeps the value a new Binding starts with, so that default is set in one
    // place.
    binding.anchor = ORVILAN_TRY(or_default(fields[1], binding.anchor, &V2::deserialize));
    return binding;
}

json::Value serialize(Route route)
{
    // Writes the word and not the number; deserialize_route looks it up in the same table.
    return json::Value(ROUTE_WORDS[static_cast<size_t>(route)]);
}

Result<Route> deserialize_route(const json::Value& value)
{
    return word_of<Route>(value, "route", ROUTE_WORDS);
}

} // namespace connector

namespace scene {

namespace {

// The readers below take fields by position, so f[0] is the fill and f[4] the opacity. Reordering
// a key table means renumbering the reader that uses it.
constexpr std::array<std::string_view, 5> SHAPE_STYLE_KEYS { "fill", "stroke", "stroke_width", "radius",
    "opacity" };
constexpr std::array<std::string_view, 3> TEXT_STYLE_KEYS { "size", "color", "align" };
// The first three keys are the required ones; Node::deserialize checks them by position and takes
// the name for its error message from here.
constexpr std::array<std::string_view, 8> NODE_KEYS { "id", "kind", "rect", "z", "frame", "locked", "group",
    "label" };
// The name under which errors about a node's kind report it, shared by kind_index, read_kind and
// find_fields.
constexpr std::string_view KIND = "enum NodeKind";

Result<double> number_or(const json::Value* value, double fallback, std::string_view key)
{
    if (!value)
        return fallback;
    return number(*value, key);
}

// A kind object: "type" first, then the kind's own members, moved in.
template <typename... Members> json::Object typed(std::string_view type, Members&&... members)
{
    // The fold below runs left to right, so members are written in argument order. It moves out of
    // each one, even a named variable, so callers should pass temporaries as the functions below
    // do.
    json::Object object;
    object.push_back("type", json::Value(type));
    (object.push_back(std::move(members.key), std::move(members.value)), ...);
    return object;
}

json::Member member(std::string key, json::Value value)
{
    return { std::move(key), std::move(value) };
}

// One overload per alternative of the variant; NodeKind::serialize does not compile if one is
// missing. The first argument to typed must equal the kind's entry in KIND_WORDS, where kind_index
// looks it up, and the member names must equal the keys in KIND_SHAPES.
json::Value serialize_kind(const NodeKind::Panel& k)
{
    return typed("panel", member("panel", json::Value(PANEL_WORDS[size_t(k.panel)])));
}
json::Value serialize_kind(const NodeKind::Browser& k)
{
    return typed("browser", member("url", k.url), member("viewport", k.viewport.serialize()));
}
json::Value serialize_kind(const NodeKind::Terminal& k)
{
    return typed("terminal", member("run", k.run), member("cwd", k.cwd));
}
json::Value serialize_kind(const NodeKind::Note& k)
{
    return typed("note", member("text", k.text));
}
json::Value serialize_kind(const NodeKind::Frame& k)
{
    return typed("frame", member("title", k.title));
}
json::Value serialize_kind(const NodeKind::Shape& k)
{
    json::Object object = typed("shape", member("shape", json::Value(SHAPE_WORDS[size_t(k.shape)])),
        member("style", k.style.serialize()));
    // Flips are written only when set, since flag_or_false reads an absent flag as false.
    if (k.flip_x)
        object.push_back("flip_x", true);
    if (k.flip_y)
        object.push_back("flip_y", true);
    return object;
}
json::Value serialize_kind(const NodeKind::Text& k)
{
    return typed("text", member("text", k.text), member("style", k.style.serialize()));
}
json::Value serialize_kind(const NodeKind::Connector& k)
{
    // This calls the serialize of the connector namespace, found through the type of its argument.
    // A straight route is written too, although reading would default to it.
    return typed("connector", member("from", k.from.serialize()), member("to", k.to.serialize()),
        member("route", serialize(k.route)));
}
json::Value serialize_kind(const NodeKind::Ink& k)
{
    json::Array points;
    points.reserve(k.points.size());
    // Points stay relative to the node's box, so moving a node changes only its "rect" in the
    // saved form.
    for (const V2& p : k.points)
        points.push_back(p.serialize());
    return typed("ink", member("points", std::move(points)), member("style", k.style.serialize()));
}
json::Value serialize_kind(const NodeKind::Image& k)
{
    return typed("image", member("path", k.path));
}

// The kind's keys after "type", in written order, and how many of them an array form must hold.
struct KindShape {
    // Sized for the shape kind, which uses all five slots. A kind with more fields needs this
    // array and KindFields widened together.
    std::array<std::string_view, 5> keys;
    // Slots in use, "type" included; NodeKind::deserialize cuts off the unused rest with it.
    size_t count;
    // Fields that must be present, not counting "type". They have to stand directly after it,
    // because read_kind checks slots 1 to `required`.
    size_t required;
};

// Rows follow KIND_WORDS: "connector" is at position 7, so row 7 applies, with "from" and "to"
// required and "route" optional.
constexpr std::array<KindShape, 10> KIND_SHAPES { {
    { { "type", "panel" }, 2, 1 },
    { { "type", "url", "viewport" }, 3, 0 },
    { { "type", "run", "cwd" }, 3, 0 },
    { { "type", "text" }, 2, 0 },
    { { "type", "title" }, 2, 0 },
    { { "type", "shape", "style", "flip_x", "flip_y" }, 5, 1 },
    { { "type", "text", "style" }, 3, 0 },
    { { "type", "from", "to", "route" }, 4, 2 },
    { { "type", "points", "style" }, 3, 1 },
    { { "type", "path" }, 2, 1 },
} };

using KindFields = std::array<const json::Value*, 5>;

// An empty array is a valid stroke without points, while one malformed point refuses the whole
// list.
Result<std::vector<V2>> read_points(const json::Value& value)
{
    const json::Array* list = value.as_array();
    if (!list)
        return Error("expected an array for " + quoted("points") + ", found " + describe(value));
    std::vector<V2> points;
    points.reserve(list->size());
    for (const json::Value& point : *list)
        points.push_back(ORVILAN_TRY(V2::deserialize(point)));
    return points;
}

// A null entry in `f` means the key was absent. The check up front is what allows the cases to
// dereference required fields directly: for a connector it covers f[1] and f[2], while f[3] still
// goes through or_default. Slot 0, the type, has already been used to find `index`.
Result<NodeKind> read_kind(size_t index, const KindFields& f)
{
    // The required fields are the first ones after "type".
    for (size_t i = 1; i <= KIND_SHAPES[index].required; ++i)
        if (!f[i])
            return Error("missing key " + quoted(KIND_SHAPES[index].keys[i]) + " in " + std::string(KIND));
    // The case numbers are positions in KIND_WORDS. The default stands for 9, the image, so a kind
    // added after it needs a case of its own or it would be read as an image.
    switch (index) {
    case 0: {
        PanelKind panel = ORVILAN_TRY(word_of<PanelKind>(*f[1], "panel", PANEL_WORDS));
        return NodeKind::Panel { panel };
    }
    case 1: {
        NodeKind::Browser browser;
        browser.url = ORVILAN_TRY(text_or_empty(f[1], "url"));
        // Without the key the viewport stays at the struct's own 1280 by 800.
        browser.viewport = ORVILAN_TRY(or_default(f[2], browser.viewport, &V2::deserialize));
        return browser;
    }
    case 2: {
        NodeKind::Terminal terminal;
        terminal.run = ORVILAN_TRY(text_or_empty(f[1], "run"));
        terminal.cwd = ORVILAN_TRY(text_or_empty(f[2], "cwd"));
        return terminal;
    }
    case 3:
        return NodeKind::Note { ORVILAN_TRY(text_or_empty(f[1], "text")) };
    case 4:
        return NodeKind::Frame { ORVILAN_TRY(text_or_empty(f[1], "title")) };
    case 5: {
        // Only the shape word is required; style and flips fall back one by one, so a shape may be
        // given by its word alone.
        NodeKind::Shape shape;
        shape.shape = ORVILAN_TRY(word_of<ShapeKind>(*f[1], "shape", SHAPE_WORDS));
        shape.style = ORVILAN_TRY(or_default(f[2], ShapeStyle {}, &ShapeStyle::deserialize));
        shape.flip_x = ORVILAN_TRY(flag_or_false(f[3], "flip_x"));
        shape.flip_y = ORVILAN_TRY(flag_or_false(f[4], "flip_y"));
        return shape;
    }
    case 6: {
        NodeKind::Text text_kind;
        text_kind.text = ORVILAN_TRY(text_or_empty(f[1], "text"));
        text_kind.style = ORVILAN_TRY(or_default(f[2], TextStyle {}, &TextStyle::deserialize));
        return text_kind;
    }
    case 7: {
        NodeKind::Connector connector;
        // Each end is read by Binding's own reader, so an error in either one refuses the
        // connector.
        connector.from = ORVILAN_TRY(connector::Binding::deserialize(*f[1]));
        connector.to = ORVILAN_TRY(connector::Binding::deserialize(*f[2]));
        connector.route
            = ORVILAN_TRY(or_default(f[3], connector::Route::Straight, &connector::deserialize_route));
        return connector;
    }
    case 8: {
        NodeKind::Ink ink;
        ink.points = ORVILAN_TRY(read_points(*f[1]));
        ink.style = ORVILAN_TRY(or_default(f[2], ShapeStyle {}, &ShapeStyle::deserialize));
        return ink;
    }
    default:
        return NodeKind::Image { ORVILAN_TRY(json_detail::text(*f[1], "path")) };
    }
}

// Finds the kind before its fields are read, since the type decides which keys apply. The type is
// the first entry of an array or the "type" member of an object. An empty array gets through the
// branches with `type` still null and is reported as missing "type", while a value that is neither
// array nor object is reported as the wrong type.
Result<size_t> kind_index(const json::Value& value)
{
    const json::Value* type = nullptr;
    if (const json::Array* array = value.as_array(); array && !array->empty())
        type = &array->front();
    else if (value.as_object())
        type = value.find("type");
    else if (!value.as_array())
        return Error("expected " + std::string(KIND) + ", found " + describe(value));
    if (!type)
        return Error("missing key " + quoted("type") + " in " + std::string(KIND));
    std::string word = ORVILAN_TRY(json_detail::text(*type, "type"));
    // The match is exact, upper and lower case included. The position found is also the variant
    // index, as both follow the same order.
    auto found = std::find(KIND_WORDS.begin(), KIND_WORDS.end(), word);
    if (found == KIND_WORDS.end())
        return Error("unknown kind " + quoted(word));
    return static_cast<size_t>(found - KIND_WORDS.begin());
}

} // namespace

json::Value Color::serialize() const
{
    return json::Value(hex());
}

Result<Color> Color::deserialize(const json::Value& value)
{
    // The reader does not know which key it serves, so errors say "colour" whether a fill, a
    // stroke or a text colour was being read.
    std::string spelled = ORVILAN_TRY(json_detail::text(value, "colour"));
    auto color = parse(spelled);
    if (!color)
        return Error("invalid colour " + quoted(spelled));
    return *color;
}

json::Value ShapeStyle::serialize() const
{
    return json::Object { { "fill", optional_color(fill) }, { "stroke", optional_color(stroke) },
        { "stroke_width", stroke_width }, { "radius", radius }, { "opacity", opacity } };
}

Result<ShapeStyle> ShapeStyle::deserialize(const json::Value& value)
{
    // With a minimum of 0 no field is required, and an empty object gives the default style.
    auto f = ORVILAN_TRY(fields_of(value, "struct ShapeStyle", SHAPE_STYLE_KEYS, 0));
    ShapeStyle style;
    style.fill = ORVILAN_TRY(read_optional_color(f[0], std::nullopt));
    // Unlike the fill, an absent stroke gives DEFAULT_STROKE; only an explicit null turns it off.
    style.stroke = ORVILAN_TRY(read_optional_color(f[1], DEFAULT_STROKE));
    style.stroke_width = ORVILAN_TRY(number_or(f[2], style.stroke_width, "stroke_width"));
    style.radius = ORVILAN_TRY(number_or(f[3], style.radius, "radius"));
    style.opacity = ORVILAN_TRY(number_or(f[4], style.opacity, "opacity"));
    return style;
}

json::Value TextStyle::serialize() const
{
    return json::Object { { "size", size }, { "color", optional_color(color) },
        { "align", json::Value(ALIGN_WORDS[size_t(align)]) } };
}

Result<TextStyle> TextStyle::deserialize(const json::Value& value)
{
    auto f = ORVILAN_TRY(fields_of(value, "struct TextStyle", TEXT_STYLE_KEYS, 0));
    TextStyle style;
    style.size = ORVILAN_TRY(number_or(f[0], style.size, "size"));
    style.color = ORVILAN_TRY(read_optional_color(f[1], std::nullopt));
    // Checked by hand because word_of also needs a key and a word table, which the one-argument
    // reader of or_default has no room for.
    if (f[2])
        style.align = ORVILAN_TRY(word_of<TextAlign>(*f[2], "align", ALIGN_WORDS));
    return style;
}

json::Value NodeKind::serialize() const
{
    // The held alternative's type selects the serialize_kind overload.
    return std::visit([](const auto& kind) { return serialize_kind(kind); }, value);
}

Result<NodeKind> NodeKind::deserialize(const json::Value& value)
{
    // The index comes first: it selects the row of keys to look for and later the case in
    // read_kind.
    size_t index = ORVILAN_TRY(kind_index(value));
    const KindShape& shape = KIND_SHAPES[index];
    // Cleared to null so that slots past the kind's own keys read as absent; a note fills only the
    // first two.
    KindFields f {};
    // The added 1 counts the type word itself, so an array form of a connector needs at least
    // three entries.
    ORVILAN_TRY(find_fields(value, KIND, std::span(shape.keys.data(), shape.count), 1 + shape.required,
        std::span(f.data(), shape.count)));
    return read_kind(index, f);
}

// The first four keys are always written. The others are left out when they hold the value that
// deserialize assumes for a missing key, so leaving them out loses nothing.
json::Value Node::serialize() const
{
    json::Object object;
    object.push_back("id", id.value);
    object.push_back("kind", kind.serialize());
    object.push_back("rect", rect.serialize());
    object.push_back("z", z.serialize());
    if (frame)
        object.push_back("frame", frame->value);
    if (locked)
        object.push_back("locked", true);
    if (group)
        object.push_back("group", group->value);
    if (!label.empty())
        object.push_back("label", label);
    return object;
}

// Any error returns before the node does, so a caller never receives a partly filled one. The
// first three fields are checked for null before they are dereferenced; the remaining five each
// have a fallback.
Result<Node> Node::deserialize(const json::Value& value)
{
    auto f = ORVILAN_TRY(fields_of(value, "struct Node", NODE_KEYS, 3));
    for (size_t i = 0; i < 3; ++i)
        if (!f[i])
            return Error("missing key " + quoted(NODE_KEYS[i]) + " in struct Node");
    Node node;
    node.id = NodeId { ORVILAN_TRY(id_number(*f[0], "id")) };
    node.kind = ORVILAN_TRY(NodeKind::deserialize(*f[1]));
    node.rect = ORVILAN_TRY(Rect::deserialize(*f[2]));
    // A missing stacking key gives the same default as one that does not parse.
    node.z = ORVILAN_TRY(or_default(f[3], ZKey(), &ZKey::deserialize));
    // The field is set only when an id was read; absent and null both leave the node at top level.
    if (auto frame = ORVILAN_TRY(optional_id(f[4], "frame")))
        node.frame = NodeId { *frame };
    node.locked = ORVILAN_TRY(flag_or_false(f[5], "locked"));
    if (auto group = ORVILAN_TRY(optional_id(f[6], "group")))
        node.group = GroupId { *group };
    node.label = ORVILAN_TRY(text_or_empty(f[7], "label"));
    return node;
}

} // namespace scene

} // namespace orvilan_canvas_core
