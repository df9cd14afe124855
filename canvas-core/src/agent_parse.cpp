// The arguments of the five canvas tools, parsed into requests. Everything that needs only the
// arguments is checked here; whatever needs the scene waits for the edit to run.
#include "orvilan_canvas_core/agent.hpp"
#include "orvilan_canvas_core/agent_detail.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <algorithm>
#include <cmath>

namespace orvilan_canvas_core::agent {

namespace {

using namespace std::string_view_literals;
using detail::said;

// Fields::word returns these very entries, and create_of compares against them. A kind added here
// without a branch there would be handled as a connector, the last case.
constexpr std::array KIND_WORDS { "rect"sv, "ellipse"sv, "diamond"sv, "line"sv, "arrow"sv, "text"sv, "note"sv,
    "frame"sv, "connector"sv };
// The key lists serve twice: Fields::only checks an item against them and prints them in its
// refusal. A field that the code reads but its list lacks would be refused before it is used.
constexpr std::array RECT_KEYS { "kind"sv, "name"sv, "x"sv, "y"sv, "w"sv, "h"sv, "fill"sv, "stroke"sv,
    "stroke_width"sv, "opacity"sv, "text"sv, "text_size"sv, "text_color"sv, "radius"sv };
// The keys of a rect without radius, for ellipses and diamonds.
constexpr std::array ROUND_KEYS { "kind"sv, "name"sv, "x"sv, "y"sv, "w"sv, "h"sv, "fill"sv, "stroke"sv,
    "stroke_width"sv, "opacity"sv, "text"sv, "text_size"sv, "text_color"sv };
// Ends instead of a box, and no fill or text: a line is drawn by its stroke alone.
constexpr std::array LINE_KEYS { "kind"sv, "name"sv, "x1"sv, "y1"sv, "x2"sv, "y2"sv, "stroke"sv,
    "stroke_width"sv, "opacity"sv };
// There is no h here: the request for a text node carries a position and an optional width, so a
// height is refused rather than ignored.
constexpr std::array TEXT_KEYS { "kind"sv, "name"sv, "x"sv, "y"sv, "w"sv, "text"sv, "text_size"sv,
    "text_color"sv, "align"sv };
// Shared by notes and frames; for a frame, "text" is its title.
constexpr std::array BOX_KEYS { "kind"sv, "name"sv, "x"sv, "y"sv, "w"sv, "h"sv, "text"sv };
constexpr std::array CONNECTOR_KEYS { "kind"sv, "name"sv, "from"sv, "to"sv, "route"sv };
// Holds two ways to move a node, by box and by line ends. Both pass the key check, and shift_of
// refuses a mix of them.
constexpr std::array MOVE_KEYS { "id"sv, "x"sv, "y"sv, "dx"sv, "dy"sv, "w"sv, "h"sv, "x1"sv, "y1"sv, "x2"sv,
    "y2"sv };
// A new kind of change needs its key here, its reading in update_of and its line in Update::given;
// without the last, a request with that field alone would be refused as changing nothing.
constexpr std::array CHANGE_KEYS { "id"sv, "text"sv, "name"sv, "fill"sv, "stroke"sv, "stroke_width"sv,
    "radius"sv, "opacity"sv, "text_size"sv, "text_color"sv, "align"sv, "route"sv, "order"sv };
constexpr std::array DESCRIBE_KEYS { "x"sv, "y"sv, "w"sv, "h"sv, "id"sv };
constexpr std::array CAPTURE_KEYS { "x"sv, "y"sv, "w"sv, "h"sv, "ids"sv };
constexpr std::array ORDER_WORDS { "front"sv, "back"sv };

// Used by style_of for new nodes and by restyle for existing ones, so both refusals read alike.
constexpr std::string_view FILL_OR_STROKE = "a shape keeps its fill or its stroke: not both are \"none\".";
constexpr std::string_view LINE_STROKE = "a line is its stroke: it cannot be \"none\".";

V2 default_size_of(const scene::NodeKind& kind)
{
    return kind.default_size();
}

// A bare shape of that kind, made so that create_of can ask it for its default and minimum sizes.
scene::NodeKind shape_kind(ShapeKind shape)
{
    return scene::NodeKind::Shape { shape, {}, false, false };
}

// The pointer returned leads into the value passed in, so it is valid no longer than the parsed
// arguments are.
Result<const json::Object*> object_of(const json::Value& value, std::string_view label)
{
    const json::Object* object = value.as_object();
    if (!object)
        return said("{} is not an object.", { label });
    return object;
}

// Text written on a shape or as a text node: blank counts as none.
Result<std::optional<std::string>> written_text(const Fields& fields)
{
    auto text = ORVILAN_TRY(fields.text("text", MAX_TEXT));
    // Text made of white space alone would leave nothing to see. For a shape it then means no
    // text; for a text node create_of refuses the item.
    if (text && text::is_blank(*text))
        text.reset();
    return text;
}

// The look of text whose item gives none: size 16 and no color of its own.
struct TextLook {
    double size = 16.0;
    std::optional<Color> color;
};

// A size out of range is moved to the nearest limit, not refused: 2 becomes 6 and 1000 becomes
// 400. A text_color of "none" leaves the color empty, the same as not giving it.
Result<TextLook> text_look(const Fields& fields)
{
    TextLook look;
    if (auto size = ORVILAN_TRY(fields.number("text_size")))
        look.size = std::clamp(*size, 6.0, 400.0);
    if (auto color = ORVILAN_TRY(fields.color("text_color")))
        look.color = *color;
    return look;
}

// The path shared by create, move and update: items splits the call, then parse turns each entry
// into a request. The first fault ends the whole call with its sentence, so no partly parsed list
// reaches the edit.
template <typename T, typename Parse>
Result<std::vector<T>> parse_items(
    const json::Value& arguments, std::string_view key, std::string_view hint, Parse parse)
{
    auto list = ORVILAN_TRY(items(arguments, key, hint));
    std::vector<T> parsed;
    parsed.reserve(list.size());
    for (const Item& item : list)
        parsed.push_back(ORVILAN_TRY(parse(*item.value, item.label)));
    return parsed;
}

} // namespace

// Accepts two forms: an object with a list under "items", or the single item itself, recognised by
// key. Both come back as a list, so the callers needn't tell them apart. The items point into the
// arguments, which must outlive them.
Result<std::vector<Item>> items(const json::Value& arguments, std::string_view key, std::string_view hint)
{
    const json::Object* object = arguments.as_object();
    if (!object)
        return Error("The arguments are not an object.");
    if (const json::Value* list = object->find("items")) {
        const json::Array* entries = list->as_array();
        if (!entries)
            return said("items is not a list: {}.", { hint });
        // A field beside items would have no item to apply to, so it is refused and not dropped;
        // this catches an x or a kind written one level too high.
        for (const json::Member& member : *object)
            if (member.key != "items")
                return said(
                    "Beside items the call takes nothing: \"{}\" belongs in an item.", { member.key });
        if (entries->empty())
            return said("items is empty: {}.", { hint });
        if (entries->size() > MAX_ITEMS)
            return said("items has {} entries: one call takes {} at most.",
                { std::to_string(entries->size()), std::to_string(MAX_ITEMS) });
        std::vector<Item> result;
        // Labels count from 0 as JSON arrays do, so the second entry is "items[1]" in a refusal.
        for (size_t i = 0; i < entries->size(); ++i)
            result.push_back({ &(*entries)[i], "items[" + std::to_string(i) + "]" });
        return result;
    }
    // Presence of the key is enough here, even with a null value; the item's own parser then says
    // what is missing.
    if (object->find(key))
        return std::vector<Item> { { &arguments, "the item" } };
    return said("The call has no items: {}.", { hint });
}

Result<std::optional<TextAlign>> align_of(const Fields& fields)
{
    auto word = ORVILAN_TRY(fields.word("align", scene::ALIGN_WORDS));
    if (!word)
        return std::optional<TextAlign> {};
    // Fields::word hands back an entry of this list, so the search finds it. Its position is cast
    // to the enum, so ALIGN_WORDS and TextAlign must keep the same order.
    auto at = std::find(scene::ALIGN_WORDS.begin(), scene::ALIGN_WORDS.end(), *word);
    return std::optional(static_cast<TextAlign>(at - scene::ALIGN_WORDS.begin()));
}

Result<std::optional<Route>> route_of(const Fields& fields)
{
    auto word = ORVILAN_TRY(fields.word("route", connector::ROUTE_WORDS));
    if (!word)
        return std::optional<Route> {};
    // Anything other than "straight" becomes an elbow, so a third entry in ROUTE_WORDS would need
    // a case of its own here.
    return std::optional(*word == "straight" ? Route::Straight : Route::Elbow);
}

// The position is required, the size is not. A missing side takes the default, and a given one
// below the minimum is raised to it: w 0 is accepted and comes out as min_size.x.
Result<Rect> rect_of(const Fields& fields, V2 default_size, V2 min_size)
{
    double x = ORVILAN_TRY(fields.needed("x"));
    double y = ORVILAN_TRY(fields.needed("y"));
    double w = ORVILAN_TRY(fields.side("w")).value_or(default_size.x);
    double h = ORVILAN_TRY(fields.side("h")).value_or(default_size.y);
    return Rect { x, y, std::max(w, min_size.x), std::max(h, min_size.y) };
}

// Builds the style of a new shape or line; the flags say which fields the kind can have. Numbers
// out of range are clamped while wrong types and colors are refused. The check at the end looks at
// the finished style, with defaults included.
Result<ShapeStyle> style_of(const Fields& fields, bool fill, bool radius)
{
    ShapeStyle style;
    // A new shape has no fill unless the item asks for one; the stroke keeps the default of
    // ShapeStyle.
    style.fill.reset();
    if (fill)
        if (auto change = ORVILAN_TRY(fields.color("fill")))
            style.fill = *change;
    if (auto change = ORVILAN_TRY(fields.color("stroke")))
        style.stroke = *change;
    if (auto width = ORVILAN_TRY(fields.number("stroke_width")))
        style.stroke_width = std::clamp(*width, 0.5, 64.0);
    if (radius)
        if (auto r = ORVILAN_TRY(fields.number("radius")))
            style.radius = std::clamp(*r, 0.0, 400.0);
    if (auto opacity = ORVILAN_TRY(fields.number("opacity")))
        style.opacity = std::clamp(*opacity, 0.1, 1.0);
    // Something has to remain to be drawn: stroke "none" with fill "#fff" passes, while stroke
    // "none" alone is refused because the fill starts out empty.
    if (fill && !style.fill && !style.stroke)
        return said("{}: {}", { fields.label(), FILL_OR_STROKE });
    if (!fill && !style.stroke)
        return said("{}: {}", { fields.label(), LINE_STROKE });
    return style;
}

// A region is given in full or not at all. Shared by describe and capture, for which no region is
// a valid request.
Result<std::optional<Rect>> region_of(const Fields& fields)
{
    int given = 0;
    for (std::string_view key : { "x"sv, "y"sv, "w"sv, "h"sv })
        given += fields.get(key) ? 1 : 0;
    if (given == 0)
        return std::optional<Rect> {};
    if (given < 4)
        return said("{}: a region is x, y, w and h, all four.", { fields.label() });
    double x = ORVILAN_TRY(fields.needed("x"));
    double y = ORVILAN_TRY(fields.needed("y"));
    // The dereference relies on the count above: all four fields are present and not null, so side
    // can't return an empty optional here.
    double w = *ORVILAN_TRY(fields.side("w"));
    double h = *ORVILAN_TRY(fields.side("h"));
    if (w < 1.0 || h < 1.0)
        return said("{}: a region is at least 1 wide and 1 high.", { fields.label() });
    return std::optional(Rect { x, y, w, h });
}

// Turns one item into a Create. The kind is read first because it decides which keys are allowed;
// each branch then checks the keys before it reads its values. Nothing here looks at the scene, so
// the nodes a connector names are not resolved yet.
Result<Create> create_of(const json::Value& item, const std::string& label)
{
    const json::Object* object = ORVILAN_TRY(object_of(item, label));
    Fields fields(label, *object);
    auto kind = ORVILAN_TRY(fields.word("kind", KIND_WORDS));
    if (!kind)
        return said("{} has no kind: one of {}.",
            { label, "rect, ellipse, diamond, line, arrow, text, note, frame, connector" });
    Create create;
    if (auto name = ORVILAN_TRY(fields.name("name")); name && !name->empty()) {
        // Fields::target takes a string of digits for an id, so an item named "12" could not be
        // referred to by that name. A blank name is skipped beforehand and the item simply stays
        // unnamed.
        if (std::all_of(name->begin(), name->end(), [](char c) { return c >= '0' && c <= '9'; }))
            return said("{}.name is only digits: a name is not to be taken for an id.", { label });
        create.name = std::move(*name);
    }
    const std::string_view k = *kind;
    if (k == "rect" || k == "ellipse" || k == "diamond") {
        bool rect = k == "rect";
        ORVILAN_TRY(fields.only(k == "rect" ? "a rect"
                : k == "ellipse"            ? "an ellipse"
                                            : "a diamond",
            rect ? std::span<const std::string_view>(RECT_KEYS)
                 : std::span<const std::string_view>(ROUND_KEYS)));
        Create::Shape shape;
        shape.shape = rect ? ShapeKind::Rect : k == "ellipse" ? ShapeKind::Ellipse : ShapeKind::Diamond;
        // This kind is made for its sizes alone; the request itself carries the shape, the
        // rectangle and the style.
        scene::NodeKind node = shape_kind(shape.shape);
        shape.rect = ORVILAN_TRY(rect_of(fields, default_size_of(node), node.min_size()));
        shape.style = ORVILAN_TRY(style_of(fields, true, rect));
        shape.text = ORVILAN_TRY(written_text(fields));
        if (shape.text) {
            TextLook look = ORVILAN_TRY(text_look(fields));
            shape.text_size = look.size;
            shape.text_color = look.color;
        } else if (fields.get("text_size") || fields.get("text_color")) {
            return said("{} has a text_size or a text_color and no text to write.", { label });
        }
        create.body = std::move(shape);
    } else if (k == "line" || k == "arrow") {
        std::string_view phrase = k == "line" ? "a line" : "an arrow";
        ORVILAN_TRY(fields.only(phrase, LINE_KEYS));
        Create::Line line;
        line.shape = k == "line" ? ShapeKind::Line : ShapeKind::Arrow;
        line.from.x = ORVILAN_TRY(fields.needed("x1"));
        line.from.y = ORVILAN_TRY(fields.needed("y1"));
        line.to.x = ORVILAN_TRY(fields.needed("x2"));
        line.to.y = ORVILAN_TRY(fields.needed("y2"));
        // Ends less than one unit apart are taken as one point: from 0,0 to 0.5,0.5 is about 0.71
        // and is refused, while 0,0 to 1,0 passes.
        if (std::hypot(line.to.x - line.from.x, line.to.y - line.from.y) < 1.0)
            return said("{}: {} goes from a point to itself.", { label, phrase });
        line.style = ORVILAN_TRY(style_of(fields, false, false));
        create.body = std::move(line);
    } else if (k == "text") {
        ORVILAN_TRY(fields.only("a text", TEXT_KEYS));
        Create::Text text;
        auto written = ORVILAN_TRY(written_text(fields));
        if (!written)
            return said("{} has no text to write.", { label });
        text.text = std::move(*written);
        TextLook look = ORVILAN_TRY(text_look(fields));
        text.text_size = look.size;
        text.text_color = look.color;
        text.align = ORVILAN_TRY(align_of(fields)).value_or(TextAlign::Left);
        text.x = ORVILAN_TRY(fields.needed("x"));
        text.y = ORVILAN_TRY(fields.needed("y"));
        // Stays optional, so the edit can tell a width that was given from one that was left out.
        text.w = ORVILAN_TRY(fields.side("w"));
        create.body = std::move(text);
    } else if (k == "note") {
        ORVILAN_TRY(fields.only("a note", BOX_KEYS));
        Create::Note note;
        scene::NodeKind node = scene::NodeKind::Note {};
        note.rect = ORVILAN_TRY(rect_of(fields, node.default_size(), node.min_size()));
        // Unlike shapes and text nodes, a note may be blank: it reads the field directly, and
        // missing text becomes an empty string.
        note.text = ORVILAN_TRY(fields.text("text", MAX_TEXT)).value_or("");
        create.body = std::move(note);
    } else if (k == "frame") {
        ORVILAN_TRY(fields.only("a frame", BOX_KEYS));
        Create::Frame frame;
        scene::NodeKind node = scene::NodeKind::Frame {};
        frame.rect = ORVILAN_TRY(rect_of(fields, node.default_size(), node.min_size()));
        // Read as a name, so a title is one trimmed line held to the shorter rules of names,
        // although its key is "text".
        frame.title = ORVILAN_TRY(fields.name("text")).value_or("");
        create.body = std::move(frame);
    } else {
        ORVILAN_TRY(fields.only("a connector", CONNECTOR_KEYS));
        Create::Connector connector;
        // Both ends are required and read alike. Each may be an id or the name of another item of
        // the call, and is kept as a Target until the edit runs.
        for (std::string_view end : { "from"sv, "to"sv }) {
            auto target = ORVILAN_TRY(fields.target(end));
            if (!target)
                return said("{} has no {}: the node that end is on.", { label, end });
            (end == "from" ? connector.from : connector.to) = std::move(*target);
        }
        connector.route = ORVILAN_TRY(route_of(fields)).value_or(Route::Straight);
        create.body = std::move(connector);
    }
    return create;
}

// Parses one move, which says either where a box goes or where a line's ends go. Whether the node
// is a line or a box is unknown here, so this checks just that the fields agree with each other.
Result<Shift> shift_of(const json::Value& item, const std::string& label)
{
    const json::Object* object = ORVILAN_TRY(object_of(item, label));
    Fields fields(label, *object);
    ORVILAN_TRY(fields.only("a move", MOVE_KEYS));
    auto id = ORVILAN_TRY(fields.id());
    if (!id)
        return said("{} has no id: the node to move.", { label });
    Shift shift;
    shift.id = *id;
    shift.x = ORVILAN_TRY(fields.place("x"));
    shift.y = ORVILAN_TRY(fields.place("y"));
    // Distances go through place as well: they may be negative and have the same limit as
    // coordinates.
    shift.dx = ORVILAN_TRY(fields.place("dx"));
    shift.dy = ORVILAN_TRY(fields.place("dy"));
    shift.w = ORVILAN_TRY(fields.side("w"));
    shift.h = ORVILAN_TRY(fields.side("h"));
    shift.x1 = ORVILAN_TRY(fields.place("x1"));
    shift.y1 = ORVILAN_TRY(fields.place("y1"));
    shift.x2 = ORVILAN_TRY(fields.place("x2"));
    shift.y2 = ORVILAN_TRY(fields.place("y2"));
    // One end field is enough: x1 alone is a valid move of that one coordinate.
    bool ends = shift.x1 || shift.y1 || shift.x2 || shift.y2;
    bool box = shift.x || shift.y || shift.dx || shift.dy || shift.w || shift.h;
    if (ends && box)
        return said("{} has a line's ends (x1, y1, x2, y2) and a rectangle's fields: give one or the other.",
            { label });
    if (!ends && !box)
        return said("{} moves nothing: it has only an id.", { label });
    // The conflict is judged per axis: x with dy is fine, x with dx is not.
    if ((shift.x && shift.dx) || (shift.y && shift.dy))
        return said("{} says both where to put the node (x, y) and how far to move it (dx, dy).", { label });
    return shift;
}

// Parses one change. Type faults are found here, while ranges wait: stroke_width, radius, opacity
// and text_size are kept as given, and restyle clamps the first three when it applies them.
Result<Update> update_of(const json::Value& item, const std::string& label)
{
    const json::Object* object = ORVILAN_TRY(object_of(item, label));
    Fields fields(label, *object);
    ORVILAN_TRY(fields.only("a change", CHANGE_KEYS));
    auto id = ORVILAN_TRY(fields.id());
    if (!id)
        return said("{} has no id: the node to change.", { label });
    Update update;
    update.id = *id;
    update.text = ORVILAN_TRY(fields.text("text", MAX_TEXT));
    update.name = ORVILAN_TRY(fields.name("name"));
    update.fill = ORVILAN_TRY(fields.color("fill"));
    update.stroke = ORVILAN_TRY(fields.color("stroke"));
    update.stroke_width = ORVILAN_TRY(fields.number("stroke_width"));
    update.radius = ORVILAN_TRY(fields.number("radius"));
    update.opacity = ORVILAN_TRY(fields.number("opacity"));
    update.text_size = ORVILAN_TRY(fields.number("text_size"));
    update.text_color = ORVILAN_TRY(fields.color("text_color"));
    update.align = ORVILAN_TRY(align_of(fields));
    update.route = ORVILAN_TRY(route_of(fields));
    if (auto order = ORVILAN_TRY(fields.word("order", ORDER_WORDS)))
        update.order = *order == "front" ? Order::Front : Order::Back;
    // An empty text or a color of "none" counts as a change, because given asks whether a field is
    // present and not what it holds.
    if (update.given().empty())
        return said("{} changes nothing: it has only an id.", { label });
    return update;
}

// Lists the fields a change carries, under the names the agent used and in the order of
// CHANGE_KEYS. The views point to string literals, so they outlive the Update.
std::vector<std::string_view> Update::given() const
{
    std::vector<std::string_view> keys;
    auto note = [&](bool present, std::string_view key) {
        if (present)
            keys.push_back(key);
    };
    note(text.has_value(), "text");
    note(name.has_value(), "name");
    note(fill.has_value(), "fill");
    note(stroke.has_value(), "stroke");
    note(stroke_width.has_value(), "stroke_width");
    note(radius.has_value(), "radius");
    note(opacity.has_value(), "opacity");
    note(text_size.has_value(), "text_size");
    note(text_color.has_value(), "text_color");
    note(align.has_value(), "align");
    note(route.has_value(), "route");
    note(order.has_value(), "order");
    return keys;
}

// No arguments at all means the whole canvas. A region and an id may come together; describe then
// applies both.
Result<Asked> parse_asked(const json::Value& arguments)
{
    if (arguments.is_null())
        return Asked {};
    const json::Object* object = ORVILAN_TRY(object_of(arguments, "The call"));
    Fields fields("The call", *object);
    ORVILAN_TRY(fields.only("a description", DESCRIBE_KEYS));
    Asked asked;
    asked.region = ORVILAN_TRY(region_of(fields));
    asked.id = ORVILAN_TRY(fields.id());
    return asked;
}

// Parses a capture of a region, of listed nodes or, with neither given, of whatever a default Shot
// stands for. The region is read first, so a fault in it is reported before one in ids.
Result<Shot> parse_shot(const json::Value& arguments)
{
    if (arguments.is_null())
        return Shot {};
    const json::Object* object = ORVILAN_TRY(object_of(arguments, "The call"));
    Fields fields("The call", *object);
    ORVILAN_TRY(fields.only("a capture", CAPTURE_KEYS));
    Shot shot;
    auto region = ORVILAN_TRY(region_of(fields));
    if (const json::Value* ids = fields.get("ids")) {
        const json::Array* list = ids->as_array();
        if (!list)
            return Error("ids is not a list.");
        if (list->empty() || list->size() > MAX_ITEMS)
            return said("ids has {} entries: between 1 and {}.",
                { std::to_string(list->size()), std::to_string(MAX_ITEMS) });
        for (const json::Value& entry : *list) {
            // Entries must be JSON integers above 0: "12" as text, which Fields::target would
            // accept, is refused here. Repeated ids are kept as they come.
            auto id = entry.kind() == json::Kind::Integer ? entry.as_u64() : std::nullopt;
            if (!id || *id == 0)
                return Error("ids is a list of node ids: canvas_describe has them.");
            shot.ids.push_back(NodeId { *id });
        }
        // Checked after the whole list, so a bad id is reported before the conflict with a region.
        if (region)
            return Error("A capture is of a region or of ids: not both.");
        shot.kind = Shot::Kind::Ids;
    } else if (region) {
        shot.kind = Shot::Kind::Region;
        shot.region = *region;
    }
    return shot;
}

Result<std::vector<Create>> parse_create(const json::Value& arguments)
{
    // A call without items is taken as a single thing to make if it has a "kind", the one field
    // create_of can't do without.
    return parse_items<Create>(arguments, "kind", "a list of things to make, each with a kind", create_of);
}

Result<std::vector<Shift>> parse_move(const json::Value& arguments)
{
    // Moves and changes are recognised by "id" instead, since both act on a node that exists.
    return parse_items<Shift>(arguments, "id", "a list of moves, each with the id of its node", shift_of);
}

Result<std::vector<Update>> parse_update(const json::Value& arguments)
{
    return parse_items<Update>(arguments, "id", "a list of changes, each with the id of its node", update_of);
}

// Applies a change to an existing style, with the same limits as style_of. The parameter filled
// says whether the node can carry a fill and so which of the two rules holds.
Result<void> restyle(ShapeStyle& style, const Update& update, bool filled)
{
    // Works on a copy that is assigned at the end, so a refused change leaves the node's style as
    // it was.
    ShapeStyle next = style;
    if (update.stroke_width)
        next.stroke_width = std::clamp(*update.stroke_width, 0.5, 64.0);
    if (update.radius)
        next.radius = std::clamp(*update.radius, 0.0, 400.0);
    if (update.opacity)
        next.opacity = std::clamp(*update.opacity, 0.1, 1.0);
    if (update.fill)
        next.fill = *update.fill;
    if (update.stroke)
        next.stroke = *update.stroke;
    std::string id = std::to_string(update.id.value);
    // Judged on the result, not on each field: a shape with a stroke and no fill can take fill
    // "#fff" and stroke "none" in one change, though dropping the stroke alone is refused.
    if (filled && !next.fill && !next.stroke)
        return said("[{}]: {}", { id, FILL_OR_STROKE });
    if (!filled && !next.stroke)
        return said("[{}]: {}", { id, LINE_STROKE });
    style = next;
    return {};
}

// Gives each node the frame that now lies under its centre, or none if it has left them all. It
// reads the current rectangles, so it has to run after they have been changed.
void reparent(Scene& scene, std::span<const NodeId> ids)
{
    // The nodes themselves and all they contain are passed to frame_at as exceptions; otherwise a
    // frame's centre would find the frame itself, or one nested in it, and the frames would form a
    // loop.
    std::vector<NodeId> past = scene.with_descendants(ids);
    for (NodeId id : ids) {
        const Node* node = scene.get(id);
        // Ids that are no longer in the scene are passed over, and connectors are not given a
        // frame by position.
        if (!node || node->is_connector())
            continue;
        // The centre decides, not the overlap: a node at x 100 with w 50 is tested at x 125, so it
        // may stick out of its frame by just under half.
        V2 centre { node->rect.x + node->rect.w / 2.0, node->rect.y + node->rect.h / 2.0 };
        auto frame = scene.frame_at(centre, past);
        if (frame != node->frame)
            scene.set_frame(id, frame);
    }
}

} // namespace orvilan_canvas_core::agent
