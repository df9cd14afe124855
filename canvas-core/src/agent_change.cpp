// The agents' update and move edits on existing nodes.
#include "orvilan_canvas_core/agent.hpp"
#include "orvilan_canvas_core/agent_detail.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <algorithm>
#include <cmath>

namespace orvilan_canvas_core::agent::detail {

namespace {

using namespace std::string_view_literals;
using K = scene::NodeKind;

// Lists the update keys a node takes, in the order the refusal sentence prints them. The arrays
// are static, so the returned spans stay valid. Cards have no list of their own because update
// refuses them before asking.
std::span<const std::string_view> accepted(const Node& node)
{
    static constexpr std::array TEXT { "text"sv, "text_size"sv, "text_color"sv, "align"sv, "name"sv,
        "order"sv };
    static constexpr std::array BOX { "text"sv, "name"sv, "order"sv };
    static constexpr std::array RECT { "fill"sv, "stroke"sv, "stroke_width"sv, "radius"sv, "opacity"sv,
        "name"sv, "order"sv };
    static constexpr std::array ROUND { "fill"sv, "stroke"sv, "stroke_width"sv, "opacity"sv, "name"sv,
        "order"sv };
    static constexpr std::array STROKE { "stroke"sv, "stroke_width"sv, "opacity"sv, "name"sv, "order"sv };
    static constexpr std::array CONNECTOR { "route"sv, "name"sv, "order"sv };
    static constexpr std::array PICTURE { "name"sv, "order"sv };
    if (node.kind.is<K::Text>())
        return TEXT;
    if (node.kind.is<K::Note>() || node.kind.is<K::Frame>())
        return BOX;
    if (auto shape = node.kind.as<K::Shape>()) {
        if (shape->shape == ShapeKind::Rect)
            return RECT;
        if (shape->shape == ShapeKind::Ellipse || shape->shape == ShapeKind::Diamond)
            return ROUND;
        // What is left are the shapes without a fill, such as lines and arrows.
        return STROKE;
    }
    if (node.kind.is<K::Ink>())
        return STROKE;
    if (node.is_connector())
        return CONNECTOR;
    return PICTURE;
}

bool is_card(const Node& node)
{
    return node.kind.is<K::Panel>() || node.kind.is<K::Browser>() || node.kind.is<K::Terminal>();
}

// Has to agree with accepted, which offers "fill" for these same three shapes. The result tells
// restyle whether the shape is a filled one.
bool is_filled_kind(ShapeKind shape)
{
    return shape == ShapeKind::Rect || shape == ShapeKind::Ellipse || shape == ShapeKind::Diamond;
}

Result<const Node*> existing(const Scene& scene, NodeId id)
{
    const Node* node = scene.get(id);
    if (!node)
        return Error(no_node(id));
    return node;
}

// Refuses a node the agent may not touch at the moment. The lock is tested first, so a locked node
// that is also being typed in gets the sentence about the lock.
Result<void> unheld(const Node& node, const Host& host)
{
    std::string id = std::to_string(node.id.value);
    if (node.locked)
        return said("[{}] is locked: the user locked it, and only the user unlocks it.", { id });
    if (host.held(node.id))
        return said("The user is typing in [{}] right now: it is left alone.", { id });
    return {};
}

// Keeps the order of first mention, so a node updated twice in one call is reported once.
void add_once(std::vector<NodeId>& ids, NodeId id)
{
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

// The text node's new box after a change of its text or size.
Rect refit_text(const Scene& scene, const Node& node, const K::Text& before, const K::Text& after,
    bool resized, const Fit& fit)
{
    Rect r = node.rect;
    // A box within half a unit of the old text's unwrapped width counts as fitted to its text and
    // follows the new width. A box of another width keeps it, and the text wraps inside.
    double fit0 = fit.width(before.text, before.style.size);
    if (std::abs(r.w - fit0) < 0.5 && resized) {
        double w = fit.width(after.text, after.style.size);
        // The aligned edge or middle stays put. A box at x = 50 growing from 100 to 140 wide moves
        // to 30 when centred and to 10 when right aligned; left aligned, it stays at 50.
        if (after.style.align == TextAlign::Center)
            r.x = std::round(r.x + (r.w - w) / 2.0);
        else if (after.style.align == TextAlign::Right)
            r.x = std::round(r.x + r.w - w);
        r.w = w;
    }
    // Measured after the width is settled, since the wrapping depends on it.
    double h = fit.text_height(after.text, after.style.size, r.w);
    // A text written on a shape keeps its middle: at y = 59, growing from 22 to 44 high, it moves
    // to 59 + 11 - 22 = 48. is_written looks at the scene, so this has to run before the new box
    // is stored.
    if (h != node.rect.h && is_written(scene, node.id))
        r.y = std::round(node.rect.y + node.rect.h / 2.0 - h / 2.0);
    r.h = h;
    return r;
}

} // namespace

// Applies the items in order, each seeing the changes of those before it. A refusal returns at
// once and leaves earlier items applied to this scene, so the all-or-nothing promise rests on the
// trial run on a copy in apply.
Result<Done> update(Scene& scene, const std::vector<Update>& items, const Fit& fit)
{
    std::vector<NodeId> changed;
    for (const Update& item : items) {
        const Node* found = ORVILAN_TRY(existing(scene, item.id));
        std::string id = std::to_string(item.id.value);
        if (is_card(*found))
            return said(
                "[{}] is a card: how it looks and what it shows are the user's. canvas_move places it.",
                { id });
        ORVILAN_TRY(unheld(*found, fit.host));
        // One key that the node's kind does not take refuses the call, so the agent hears about it
        // and the key is not dropped silently.
        auto takes = accepted(*found);
        for (std::string_view key : item.given())
            if (std::find(takes.begin(), takes.end(), key) == takes.end()) {
                bool shape = found->kind.is<K::Shape>();
                return said("[{}] is {}: it has no {}. It takes: {}.{}",
                    { id, a(kind_word(*found)), key, joined(takes),
                        key == "text" && shape
                            ? " What is written on a shape is a text node of its own: the one in its group."
                            : "" });
            }
        // The edits go to a copy of the node, and the scene is written only after the checks of
        // this item have passed.
        Node node = *found;
        if (auto text = node.kind.as<K::Text>()) {
            // refit_text needs the old text and style to tell whether the box was fitted, so they
            // are saved before the edits below.
            K::Text before = *text;
            if (item.text) {
                if (text::is_blank(*item.text))
                    return said("[{}]: a text is not left empty.", { id });
                text->text = *item.text;
            }
            if (item.text_size)
                text->style.size = std::clamp(*item.text_size, 6.0, 400.0);
            // The outer optional says whether the key was given, the inner one whether it names a
            // colour. Assigning the inner value lets "none" clear the colour.
            if (item.text_color)
                text->style.color = *item.text_color;
            if (item.align)
                text->style.align = *item.align;
            node.rect = refit_text(scene, *found, before, *text, item.text || item.text_size, fit);
        } else if (auto note = node.kind.as<K::Note>()) {
            if (item.text)
                note->text = *item.text;
            // A note grows to hold its text but does not shrink: at 160 high it stays so when the
            // text needs 90, and becomes 230 when the text needs 230.
            node.rect.h = std::max(node.rect.h, fit.note_height(note->text, node.rect.w));
        } else if (auto frame = node.kind.as<K::Frame>()) {
            if (item.text) {
                // Decoded to code points, so the limit below counts characters and not bytes. Tabs
                // and line breaks turn into spaces first, which keeps the title on one line, and
                // the length is taken after trimming.
                std::u32string title = text::decode(*item.text);
                for (char32_t& c : title)
                    if (c == U'\t' || c == U'\n')
                        c = U' ';
                std::u32string_view kept = text::trimmed(std::u32string_view(title));
                if (kept.size() > MAX_NAME)
                    return said(
                        "[{}]: a frame's title has {} characters at most.", { id, std::to_string(MAX_NAME) });
                frame->title = text::encode(kept);
            }
        } else if (auto shape = node.kind.as<K::Shape>()) {
            ORVILAN_TRY(restyle(shape->style, item, is_filled_kind(shape->shape)));
        } else if (auto ink = node.kind.as<K::Ink>()) {
            ORVILAN_TRY(restyle(ink->style, item, false));
        } else if (auto connector = node.kind.as<K::Connector>()) {
            if (item.route)
                connector->route = *item.route;
        }
        // Writes the finished copy back in one step. Only kind, rect and label are carried over,
        // so a new field that update should change must be added here as well.
        scene.update(item.id, [&](Node& n) {
            n.kind = node.kind;
            n.rect = node.rect;
            if (item.name)
                n.label = *item.name;
        });
        const NodeId one[] = { item.id };
        // An absent order equals neither value, so the stacking stays as it is.
        if (item.order == Order::Front)
            scene.bring_to_front(one);
        else if (item.order == Order::Back)
            scene.send_to_back(one);
        add_once(changed, item.id);
    }
    Done done;
    std::string lines;
    // The report is built after the last item, so a node changed twice is described in its final
    // state.
    for (NodeId id : changed) {
        const Node* node = scene.get(id);
        if (!node)
            continue;
        lines += line_of(*node, fit.host, false) + "\n";
        Mark mark;
        mark.kind = Mark::Kind::Changed;
        mark.ids = { id };
        mark.at = centre(node->rect);
        // A connector is visited at the middle of its routed points. The centre of its rect, set
        // above, remains when there are none.
        if (const std::vector<V2>* points = scene.connector_points(id);
            node->is_connector() && points && !points->empty())
            mark.at = centre(geom::points_box(*points));
        done.marks.push_back(std::move(mark));
    }
    done.text = reply("Changed", done.marks.size(), lines);
    return done;
}

// Moves and resizes item by item, with the same reliance on the trial run as update: a refusal can
// leave earlier items applied here.
Result<Done> shift(Scene& scene, const std::vector<Shift>& items, const Fit& fit)
{
    std::vector<std::pair<NodeId, V2>> moved;
    for (const Shift& item : items) {
        const Node* found = ORVILAN_TRY(existing(scene, item.id));
        std::string id = std::to_string(item.id.value);
        if (found->is_connector())
            return said("[{}] is a connector: it follows the two nodes it is on. Move those.", { id });
        ORVILAN_TRY(unheld(*found, fit.host));
        // Taken before anything moves, because it becomes the start of the cursor's path.
        const V2 centre_before = centre(found->rect);
        const NodeId one[] = { item.id };
        // Giving one end coordinate is enough to come here; those not given keep their present
        // value.
        if (item.x1 || item.y1 || item.x2 || item.y2) {
            auto shape = found->kind.as<K::Shape>();
            if (!shape || (shape->shape != ShapeKind::Line && shape->shape != ShapeKind::Arrow))
                return said("[{}] is {}: x1, y1, x2 and y2 are a line's or an arrow's ends. It takes x, y, "
                            "dx, dy, w, h.",
                    { id, a(kind_word(*found)) });
            auto ends = scene::segment_of(found->rect, *shape);
            V2 start { item.x1.value_or(ends.first.x), item.y1.value_or(ends.first.y) };
            V2 end { item.x2.value_or(ends.second.x), item.y2.value_or(ends.second.y) };
            if (std::hypot(end.x - start.x, end.y - start.y) < 1.0)
                return said("[{}] would go from a point to itself.", { id });
            scene.update(item.id, [&](Node& n) {
                // The rect holds only the upper left corner and positive sizes, so the flips
                // record which corner is the start. Moving the end of a line from (0, 0) to (100,
                // 50) to x2 = -40 gives x = -40, w = 40, h = 50 and flip_x set.
                n.rect = { std::min(start.x, end.x), std::min(start.y, end.y), std::abs(start.x - end.x),
                    std::abs(start.y - end.y) };
                if (auto s = n.kind.as<K::Shape>()) {
                    s->flip_x = start.x > end.x;
                    s->flip_y = start.y > end.y;
                }
            });
            // Runs after the new rect is stored, since the frame is chosen by the node's centre.
            reparent(scene, one);
        } else {
            Rect r = found->rect;
            // Position and offset add up: x = 100 with dx = 20 gives 120, and dx alone counts from
            // the present place.
            double x = item.x.value_or(r.x) + item.dx.value_or(0.0);
            double y = item.y.value_or(r.y) + item.dy.value_or(0.0);
            // Tests the sum, because x and dx can each be within range while their total is not.
            // The number in the sentence is written out and has to follow FARTHEST.
            if (std::abs(x) > FARTHEST || std::abs(y) > FARTHEST)
                return said("[{}] would be farther than {} from the origin.", { id, "1000000" });
            if (x != r.x || y != r.y) {
                std::vector<NodeId> group;
                // The node's group travels with it by the same offset. Other members that are
                // locked or being typed in stay behind without a refusal; the named node itself
                // has already passed unheld.
                for (NodeId member : scene.with_groups(one)) {
                    const Node* node = scene.get(member);
                    if (node && (member == item.id || (!node->locked && !fit.host.held(member))))
                        group.push_back(member);
                }
                scene.move_by(group, x - r.x, y - r.y);
                reparent(scene, group);
            }
            if (item.w || item.h) {
                // Fetched again, because the move above may have changed the rect and the resize
                // has to start from the new position.
                const Node& node = *scene.get(item.id);
                V2 least = node.kind.min_size();
                double w = item.w ? std::max(*item.w, least.x) : node.rect.w;
                double h = item.h ? std::max(*item.h, least.y) : node.rect.h;
                // The given height gives way to the text: a note is at least as high as its text
                // needs, and a text node gets exactly the height of its lines at this width.
                if (auto note = node.kind.as<K::Note>())
                    h = std::max(h, fit.note_height(note->text, w));
                else if (auto text = node.kind.as<K::Text>())
                    h = fit.text_height(text->text, text->style.size, w);
                // Collected before the resize, because written texts are recognised by sitting at
                // the shape's middle, and the resize shifts that middle.
                std::vector<NodeId> written = written_on(scene, item.id);
                auto shape = node.kind.as<K::Shape>();
                // The shape's kind is copied out here, so the node need not be read after the
                // resize.
                ShapeKind shape_kind = shape ? shape->shape : ShapeKind::Rect;
                bool is_shape = shape != nullptr;
                scene.resize(item.id, { node.rect.x, node.rect.y, w, h });
                if (is_shape) {
                    Rect now = scene.get(item.id)->rect;
                    for (NodeId text_id : written) {
                        const Node* t = scene.get(text_id);
                        auto text = t ? t->kind.as<K::Text>() : nullptr;
                        // A text that is locked or being typed in keeps its place and size while
                        // its shape changes.
                        if (!text || t->locked || fit.host.held(text_id))
                            continue;
                        double tw = width_on(shape_kind, now.w);
                        double th = fit.text_height(text->text, text->style.size, tw);
                        // Centring the text on the new rect keeps it recognisable as written on
                        // the shape.
                        scene.resize(text_id, centred_on(now, tw, th));
                    }
                }
            }
        }
        // A node moved by several items keeps its first centre, so its mark runs from where the
        // call found it to where it ends up.
        if (std::none_of(moved.begin(), moved.end(), [&](const auto& m) { return m.first == item.id; }))
            moved.emplace_back(item.id, centre_before);
    }
    Done done;
    std::string lines;
    for (const auto& [id, before] : moved) {
        const Node* node = scene.get(id);
        if (!node)
            continue;
        lines += line_of(*node, fit.host, false) + "\n";
        Mark mark;
        mark.kind = Mark::Kind::Moved;
        mark.ids = { id };
        mark.from = before;
        mark.to = centre(node->rect);
        done.marks.push_back(std::move(mark));
    }
    done.text = reply("Moved", done.marks.size(), lines);
    return done;
}

} // namespace orvilan_canvas_core::agent::detail
