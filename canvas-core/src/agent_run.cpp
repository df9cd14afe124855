// Running an agent's edit: the dry run, text fitting shared by the edits, and making nodes.
#include "orvilan_canvas_core/agent.hpp"
#include "orvilan_canvas_core/agent_detail.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace orvilan_canvas_core::agent {

namespace detail {

double Fit::line_height(double size) const
{
    // Rounded per line, before any multiplying, so several lines add up to a multiple of one whole
    // number: a factor of 1.25 at size 15 gives 18.75, so 19 a line and 57 for three.
    return std::round(look.line_factor * size);
}

double Fit::width(std::string_view text, double size) const
{
    // The measured width is rounded up and given 2 units of slack, then held between 24 and
    // WIDEST: 100.3 becomes 103, and empty or very short text still gets 24.
    return std::clamp(std::ceil(host.width(text, size)) + 2.0, 24.0, WIDEST);
}

double Fit::text_height(std::string_view text, double size, double w) const
{
    // Zero lines count as one, so empty text keeps the height of a line.
    double lines = static_cast<double>(std::max<size_t>(host.lines(text, size, w), 1));
    return std::max(line_height(size) * lines, 16.0);
}

double Fit::note_height(std::string_view text, double w) const
{
    // The text wraps inside the padding on both sides. The floor of 1 keeps the wrap width
    // positive when the note is narrower than its padding.
    double inner = std::max(w - 2.0 * look.padding, 1.0);
    double lines = static_cast<double>(std::max<size_t>(host.lines(text, look.text_size, inner), 1));
    return std::ceil(2.0 * look.padding + line_height(look.text_size) * lines);
}

// Width of the text box laid on a shape: for a width of 200 it is 184 on a rect, 140 on an ellipse
// and 100 on anything else. written_on recomputes this value to recognise such text, so changing a
// factor here also changes which existing texts count as written on their shape.
double width_on(ShapeKind shape, double w)
{
    double inner = shape == ShapeKind::Rect ? w - 16.0 : shape == ShapeKind::Ellipse ? w * 0.7 : w * 0.5;
    return std::round(std::max(inner, 24.0));
}

Rect centred_on(const Rect& s, double w, double h)
{
    // Rounding can move the centre by up to half a unit on each axis, about 0.71 in all, which
    // stays inside the distance of 1 that written_on accepts.
    return { std::round(s.x + (s.w - w) / 2.0), std::round(s.y + (s.h - h) / 2.0), w, h };
}

V2 centre(const Rect& r)
{
    return { r.x + r.w / 2.0, r.y + r.h / 2.0 };
}

std::string reply(std::string_view verb, size_t count, std::string_view lines)
{
    return text::fill("{} {} {} in one undo step:\n{}",
        { verb, std::to_string(count), count == 1 ? "node" : "nodes", lines });
}

Error said(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    return Error(text::fill(pattern, args));
}

std::string joined(std::span<const std::string_view> words)
{
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i > 0 ? ", " : "") + std::string(words[i]);
    return out;
}

std::string no_node(NodeId id)
{
    return text::fill("There is no node [{}]: canvas_describe has the ids.", { std::to_string(id.value) });
}

namespace {

// What one item of a create call produced: its own node and, for a shape given text, the separate
// text node laid on it.
struct Made {
    NodeId node;
    std::optional<NodeId> written;
};

// Builds the mark for one finished item. The node must already be in the scene, since the lookup
// is dereferenced unchecked; create calls this only after both of its passes.
Mark made_mark(const Scene& scene, const Made& made)
{
    Mark mark;
    mark.kind = Mark::Kind::Made;
    mark.ids.push_back(made.node);
    if (made.written)
        mark.ids.push_back(*made.written);
    const Node& node = *scene.get(made.node);
    const Rect& r = node.rect;
    if (node.is_connector()) {
        mark.path = true;
        const std::vector<V2>* points = scene.connector_points(made.node);
        // A connector without routed points falls back to the corners of its rect, so the mark
        // still has two ends.
        if (points && !points->empty()) {
            mark.from = points->front();
            mark.to = points->back();
        } else {
            mark.from = { r.x, r.y };
            mark.to = { r.x + r.w, r.y + r.h };
        }
    } else if (auto shape = node.kind.as<scene::NodeKind::Shape>();
               shape && (shape->shape == ShapeKind::Line || shape->shape == ShapeKind::Arrow)) {
        mark.path = true;
        // The rect alone does not tell which diagonal the line takes, so the ends come from the
        // rect together with the shape.
        std::tie(mark.from, mark.to) = scene::segment_of(r, *shape);
    } else {
        mark.from = { r.x, r.y };
        mark.to = { r.x + r.w, r.y + r.h };
    }
    return mark;
}

// Where a connector end lands, or why it cannot.
Result<NodeId> end_of(const Scene& scene, const Target& target, const std::map<std::string, NodeId>& names,
    const std::string& label, std::string_view end)
{
    NodeId id = target.id;
    if (!target.is_id()) {
        // Names resolve only against items already recorded in this call, not against labels of
        // nodes that were in the scene before.
        auto found = names.find(target.name);
        if (found == names.end())
            return said("{}.{} is \"{}\": no item of this call has that name.", { label, end, target.name });
        id = found->second;
    }
    // An id given directly has not been checked yet, so it may match no node.
    const Node* node = scene.get(id);
    std::string number = std::to_string(id.value);
    if (!node)
        return said("{}.{}: {}", { label, end, no_node(id) });
    auto shape = node->kind.as<scene::NodeKind::Shape>();
    bool segment = shape && (shape->shape == ShapeKind::Line || shape->shape == ShapeKind::Arrow);
    if (node->is_connector() || node->kind.is<scene::NodeKind::Ink>() || segment)
        return said("{}.{} is [{}], {}: a connector is on a shape, a text, a note, a frame or a card.",
            { label, end, number, a(kind_word(*node)) });
    if (node->kind.is<scene::NodeKind::Terminal>())
        return said(
            "{}.{} is [{}], a terminal card: what a terminal card is connected to is what the agent in it "
            "may reach, so only the user draws that connection.",
            { label, end, number });
    return id;
}

} // namespace

// Makes the items in two passes, first everything but connectors and then the connectors, so a
// connector may name an item that stands later in the list. An error returns at once and leaves
// the nodes made so far in the scene; apply avoids that by running the edit on a clone first.
Result<Done> create(Scene& scene, const std::vector<Create>& items, const Fit& fit)
{
    if (scene.size() + items.size() > MAX_NODES)
        return said("The canvas holds {} nodes: agents add none past {}.",
            { std::to_string(scene.size()), std::to_string(MAX_NODES) });
    std::map<std::string, NodeId> names;
    std::vector<Made> made(items.size());
    auto record = [&](size_t i, NodeId id) -> Result<void> {
        const auto& name = items[i].name;
        if (!name)
            return {};
        // emplace leaves the map alone when the name is taken, which is how a duplicate within the
        // call is noticed. Unnamed items never get here.
        if (!names.emplace(*name, id).second)
            return said(
                "items[{}].name is \"{}\", and so is an earlier item's.", { std::to_string(i), *name });
        scene.update(id, [&](Node& n) { n.label = *name; });
        return {};
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& body = items[i].body;
        NodeId id;
        if (auto shape = std::get_if<Create::Shape>(&body)) {
            id = scene.insert(
                scene::NodeKind::Shape { shape->shape, shape->style, false, false }, shape->rect);
            // Settled before the text is made, because the text copies the frame the shape has at
            // that point.
            scene.settle_into_frames(id);
            if (shape->text) {
                double tw = width_on(shape->shape, shape->rect.w);
                double th = fit.text_height(*shape->text, shape->text_size, tw);
                // Centre alignment, the width from width_on and the shared group are the three
                // things written_on looks for, along with matching centres.
                scene::TextStyle style { shape->text_size, shape->text_color, TextAlign::Center };
                NodeId text = scene.insert(
                    scene::NodeKind::Text { *shape->text, style }, centred_on(scene.get(id)->rect, tw, th));
                // The text takes the shape's frame instead of settling by its own rect, so the two
                // cannot end up in different frames.
                scene.set_frame(text, scene.get(id)->frame);
                const NodeId pair[] = { id, text };
                scene.group(pair);
                made[i].written = text;
            }
        } else if (auto line = std::get_if<Create::Line>(&body)) {
            V2 a = line->from, b = line->to;
            // The rect holds only position and positive size; the two flags keep the direction.
            // From (10, 50) to (40, 20) gives the rect 10, 20, 30, 30 with the first flag false
            // and the second true.
            Rect r { std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y) };
            id = scene.insert(scene::NodeKind::Shape { line->shape, line->style, a.x > b.x, a.y > b.y }, r);
            scene.settle_into_frames(id);
        } else if (auto text = std::get_if<Create::Text>(&body)) {
            // A width given by the caller is raised to at least 24 and the text wraps to it;
            // without one, the width is measured from the text.
            double w = text->w ? std::max(*text->w, 24.0) : fit.width(text->text, text->text_size);
            double h = fit.text_height(text->text, text->text_size, w);
            scene::TextStyle style { text->text_size, text->text_color, text->align };
            id = scene.insert(scene::NodeKind::Text { text->text, style }, { text->x, text->y, w, h });
            scene.settle_into_frames(id);
        } else if (auto note = std::get_if<Create::Note>(&body)) {
            // The requested height is a minimum: a note grows to hold its text but is not made
            // shorter than asked.
            double h = std::max(fit.note_height(note->text, note->rect.w), note->rect.h);
            id = scene.insert(
                scene::NodeKind::Note { note->text }, { note->rect.x, note->rect.y, note->rect.w, h });
            scene.settle_into_frames(id);
        } else if (auto frame = std::get_if<Create::Frame>(&body)) {
            id = scene.insert(scene::NodeKind::Frame { frame->title }, frame->rect);
            scene.settle_into_frames(id);
        } else {
            // Connectors wait for the second pass, when the names of all other items are known.
            continue;
        }
        made[i].node = id;
        ORVILAN_TRY(record(i, id));
    }
    for (size_t i = 0; i < items.size(); ++i) {
        auto connector = std::get_if<Create::Connector>(&items[i].body);
        if (!connector)
            continue;
        std::string label = "items[" + std::to_string(i) + "]";
        NodeId from = ORVILAN_TRY(end_of(scene, connector->from, names, label, "from"));
        NodeId to = ORVILAN_TRY(end_of(scene, connector->to, names, label, "to"));
        // Compared after resolving, so a name and an id that lead to the same node are caught too.
        if (from == to)
            return said("{} connects [{}] to itself.", { label, std::to_string(from.value) });
        auto id = scene.connect({ from, { 0.5, 0.5 } }, { to, { 0.5, 0.5 } }, connector->route);
        if (!id)
            return said("{} could not be connected.", { label });
        made[i].node = *id;
        ORVILAN_TRY(record(i, *id));
    }
    Done done;
    std::string lines;
    size_t count = 0;
    // Every entry has its node by now, as each pass either filled it or returned an error. The
    // order is that of the items, although connectors were made last.
    for (const Made& m : made) {
        const Node& node = *scene.get(m.node);
        lines += line_of(node, fit.host, false) + "\n";
        ++count;
        if (m.written) {
            lines += line_of(*scene.get(*m.written), fit.host, false) + " (written on ["
                + std::to_string(m.node.value) + "])\n";
            // A shape with text counts as two nodes in the reply but gets one mark carrying both
            // ids.
            ++count;
        }
        done.marks.push_back(made_mark(scene, m));
    }
    done.text = text::fill(
        "Made {} {} in one undo step:\n{}", { std::to_string(count), count == 1 ? "node" : "nodes", lines });
    return done;
}

} // namespace detail

Result<Done> run(Scene& scene, const Edit& edit, const Look& look, const Host& host)
{
    detail::Fit fit { look, host };
    if (auto created = std::get_if<std::vector<Create>>(&edit))
        return detail::create(scene, *created, fit);
    if (auto changed = std::get_if<std::vector<Update>>(&edit))
        return detail::update(scene, *changed, fit);
    // Shifts are what remains after the two tests above; std::get throws if the edit holds
    // anything else.
    return detail::shift(scene, std::get<std::vector<Shift>>(edit), fit);
}

Result<Done> apply(Scene& scene, const Edit& edit, const Look& look, const Host& host)
{
    {
        // The whole edit runs on a clone first, and a failure returns from here before the real
        // scene is touched. The block drops the clone before the real run starts.
        Scene trial = scene.clone();
        ORVILAN_TRY(run(trial, edit, look, host));
    }
    return run(scene, edit, look, host);
}

// Finds the texts written on a shape by geometry, as no link is stored: a group member counts if
// it is centred text, as wide as width_on gives, with its centre within 1 unit of the shape's. A
// missing node or any other kind of shape gives an empty list.
std::vector<NodeId> written_on(const Scene& scene, NodeId id)
{
    std::vector<NodeId> kept;
    const Node* node = scene.get(id);
    auto shape = node ? node->kind.as<scene::NodeKind::Shape>() : nullptr;
    if (!shape
        || (shape->shape != ShapeKind::Rect && shape->shape != ShapeKind::Ellipse
            && shape->shape != ShapeKind::Diamond))
        return kept;
    double tw = detail::width_on(shape->shape, node->rect.w);
    V2 c = detail::centre(node->rect);
    for (NodeId member : scene.with_groups(std::span<const NodeId>(&id, 1))) {
        if (member == id)
            continue;
        const Node* other = scene.get(member);
        auto text = other ? other->kind.as<scene::NodeKind::Text>() : nullptr;
        // On a rect 200 wide the expected width is 184, so 184.3 passes and 185 does not. The
        // negated comparison also rejects a width that is not a number.
        if (!text || text->style.align != TextAlign::Center || !(std::abs(other->rect.w - tw) < 0.5))
            continue;
        V2 oc = detail::centre(other->rect);
        if (std::hypot(oc.x - c.x, oc.y - c.y) <= 1.0)
            kept.push_back(member);
    }
    return kept;
}

// Asks the question of written_on from the text's side, by trying each other member of its group
// as the shape.
bool is_written(const Scene& scene, NodeId id)
{
    for (NodeId member : scene.with_groups(std::span<const NodeId>(&id, 1))) {
        if (member == id)
            continue;
        auto on = written_on(scene, member);
        if (std::find(on.begin(), on.end(), id) != on.end())
            return true;
    }
    return false;
}

std::string a(std::string_view word)
{
    static constexpr std::string_view KNOWN[]
        = { "rect", "diamond", "line", "text", "note", "frame", "connector", "pen stroke", "picture" };
    if (word == "ellipse" || word == "arrow")
        return "an " + std::string(word);
    for (std::string_view known : KNOWN)
        if (word == known)
            return "a " + std::string(word);
    // Any word not listed ends here, including "card" itself, so a new word from kind_word needs
    // an entry above to be named properly.
    return "a card";
}

std::string_view kind_word(const Node& node)
{
    using K = scene::NodeKind;
    if (node.kind.is<K::Panel>() || node.kind.is<K::Browser>() || node.kind.is<K::Terminal>())
        return "card";
    if (auto shape = node.kind.as<K::Shape>())
        return scene::shape_word(shape->shape);
    if (node.kind.is<K::Ink>())
        return "pen stroke";
    if (node.kind.is<K::Image>())
        return "picture";
    return node.kind.word();
}

} // namespace orvilan_canvas_core::agent
