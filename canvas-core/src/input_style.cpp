// Styles of the selection and of new nodes, and typing into notes and text nodes.
#include "orvilan_canvas_core/input.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <algorithm>
#include <cmath>

namespace orvilan_canvas_core::input {

namespace {

// Lines and arrows have no fill; apply_style() and style_summary() both rely on this to leave it
// out for them.
bool fillable(scene::ShapeKind shape)
{
    return shape == scene::ShapeKind::Rect || shape == scene::ShapeKind::Ellipse
        || shape == scene::ShapeKind::Diamond;
}

// Returns whether the style really changed, so callers can skip needless writes. Edit kinds that
// don't concern text leave it untouched and return false.
bool edit_text_style(TextStyle& style, const StyleEdit& edit)
{
    TextStyle before = style;
    switch (edit.kind) {
    case StyleEdit::Kind::TextSize:
        // Infinite and NaN sizes are ignored, as clamp would let NaN through. Finite ones are
        // limited, so 2 becomes 6 and 1000 becomes 400.
        if (std::isfinite(edit.number))
            style.size = std::clamp(edit.number, 6.0, 400.0);
        break;
    case StyleEdit::Kind::TextColor:
        style.color = edit.color;
        break;
    case StyleEdit::Kind::Align:
        style.align = edit.align;
        break;
    default:
        break;
    }
    return !(style == before);
}

// The pointer leads into the given node, so it must not outlive it. Nodes other than notes and
// text nodes give null.
std::string* text_of(scene::Node& node)
{
    if (auto note = node.kind.as<NodeKind::Note>())
        return &note->text;
    if (auto text = node.kind.as<NodeKind::Text>())
        return &text->text;
    return nullptr;
}

} // namespace

bool StyleSummary::is_empty() const
{
    using S = Shared<double>::State;
    return fill.state == Shared<std::optional<Color>>::State::Absent
        && stroke.state == Shared<std::optional<Color>>::State::Absent && stroke_width.state == S::Absent
        && radius.state == S::Absent && opacity.state == S::Absent && text_size.state == S::Absent
        && text_color.state == Shared<std::optional<Color>>::State::Absent
        && align.state == Shared<TextAlign>::State::Absent;
}

// Without a selection the edit goes to the defaults of the current tool. With one it goes to the
// selected nodes and also to the matching defaults, so the next node drawn takes the same style.
Effects Editor::apply_style(const StyleEdit& edit)
{
    // A running gesture may hold an open transaction, so style edits are ignored until it ends.
    if (!gesture.is_idle())
        return take_effects();
    if (scene.selection().empty()) {
        switch (tool) {
        case Tool::Rect:
        case Tool::Ellipse:
        case Tool::Diamond:
        case Tool::Line:
        case Tool::Arrow:
            effects.redraw |= edit_shape_style(shape_style, edit, true, true);
            break;
        case Tool::Text:
            effects.redraw |= edit_text_style(text_style, edit);
            break;
        case Tool::Pen:
            effects.redraw |= edit_shape_style(pen_style, edit, false, false);
            break;
        default:
            break;
        }
        return take_effects();
    }
    // The ids are gathered before anything is written, so the loop below doesn't walk the
    // selection while the scene changes. Locked nodes are dropped here and therefore don't affect
    // the defaults either.
    std::vector<NodeId> targets;
    for (NodeId id : scene.selection())
        if (const scene::Node* node = scene.get(id); node && !node->locked)
            targets.push_back(id);
    bool had_shape = false, had_ink = false, had_text = false;
    transact("Style", std::nullopt, [&] {
        for (NodeId id : targets) {
            // The edit is tried on a copy and written back only if it changed something, so nodes
            // that already have the value cause no update.
            scene::Node node = *scene.get(id);
            if (auto shape = node.kind.as<NodeKind::Shape>()) {
                // Set before the change test, so the defaults follow the edit even when the node
                // already had that value.
                had_shape = true;
                if (!edit_shape_style(
                        shape->style, edit, fillable(shape->shape), shape->shape == scene::ShapeKind::Rect))
                    continue;
            } else if (auto ink = node.kind.as<NodeKind::Ink>()) {
                had_ink = true;
                if (!edit_shape_style(ink->style, edit, false, false))
                    continue;
            } else if (auto text = node.kind.as<NodeKind::Text>()) {
                had_text = true;
                double old_size = text->style.size;
                if (!edit_text_style(text->style, edit))
                    continue;
                // The text box grows or shrinks in proportion to the font. Going from size 20 to
                // 30 turns a 101 by 25 box into 152 by 38: the width is rounded to the nearest
                // unit, the height is rounded up, and neither falls below 1.
                if (text->style.size != old_size && old_size > 0.0) {
                    double r = text->style.size / old_size;
                    node.rect.w = std::max(std::round(r * node.rect.w), 1.0);
                    node.rect.h = std::max(std::ceil(r * node.rect.h), 1.0);
                }
            } else {
                continue;
            }
            scene.update(id, [&](scene::Node& n) {
                n.kind = node.kind;
                n.rect = node.rect;
            });
        }
    });
    // The defaults serve every shape tool, so fill and radius are allowed here even if the
    // selected shapes were only lines.
    if (had_shape)
        edit_shape_style(shape_style, edit, true, true);
    if (had_ink)
        edit_shape_style(pen_style, edit, false, false);
    if (had_text)
        edit_text_style(text_style, edit);
    if (had_shape || had_ink || had_text)
        effects.redraw = true;
    return take_effects();
}

// Reports the current tool's defaults when nothing is selected, and otherwise merges the selected
// nodes' values property by property. A property that doesn't apply is never set.
StyleSummary Editor::style_summary() const
{
    StyleSummary summary;
    if (scene.selection().empty()) {
        using One = Shared<std::optional<Color>>;
        const ShapeStyle& s = shape_style;
        switch (tool) {
        case Tool::Rect:
            summary.radius = Shared<double>::one(s.radius);
            // Rectangles differ from the other closed shapes only by their radius, so they share
            // the rest.
            [[fallthrough]];
        case Tool::Ellipse:
        case Tool::Diamond:
            summary.fill = One::one(s.fill);
            summary.stroke = One::one(s.stroke);
            summary.stroke_width = Shared<double>::one(s.stroke_width);
            summary.opacity = Shared<double>::one(s.opacity);
            break;
        case Tool::Line:
        case Tool::Arrow:
            // The same fallback as in create_down(), so the colour shown is the one a new line
            // will get.
            summary.stroke = One::one(s.stroke ? s.stroke : s.fill ? s.fill : scene::DEFAULT_STROKE);
            summary.stroke_width = Shared<double>::one(s.stroke_width);
            summary.opacity = Shared<double>::one(s.opacity);
            break;
        case Tool::Text:
            summary.text_size = Shared<double>::one(text_style.size);
            summary.text_color = One::one(text_style.color);
            summary.align = Shared<TextAlign>::one(text_style.align);
            break;
        case Tool::Pen:
            summary.stroke = One::one(pen_style.stroke);
            summary.stroke_width = Shared<double>::one(pen_style.stroke_width);
            summary.opacity = Shared<double>::one(pen_style.opacity);
            break;
        default:
            break;
        }
        return summary;
    }
    for (NodeId id : scene.selection()) {
        const scene::Node* node = scene.get(id);
        if (!node)
            continue;
        // Stays null for notes, text and other nodes without a shape style, so they add nothing to
        // stroke, width or opacity.
        const ShapeStyle* style = nullptr;
        if (auto shape = node->kind.as<NodeKind::Shape>()) {
            style = &shape->style;
            if (fillable(shape->shape))
                summary.fill.add(style->fill);
            if (shape->shape == scene::ShapeKind::Rect)
                summary.radius.add(style->radius);
        } else if (auto ink = node->kind.as<NodeKind::Ink>()) {
            style = &ink->style;
        } else if (auto text = node->kind.as<NodeKind::Text>()) {
            summary.text_size.add(text->style.size);
            summary.text_color.add(text->style.color);
            summary.align.add(text->style.align);
        }
        if (style) {
            summary.stroke.add(style->stroke);
            summary.stroke_width.add(style->stroke_width);
            summary.opacity.add(style->opacity);
        }
    }
    return summary;
}

// No value means the node is gone or can't hold text, whereas an empty string is valid text.
// set_text_sized() uses this difference as its guard.
std::optional<std::string> Editor::node_text(NodeId id) const
{
    const scene::Node* node = scene.get(id);
    if (!node)
        return std::nullopt;
    if (auto note = node->kind.as<NodeKind::Note>())
        return note->text;
    if (auto text = node->kind.as<NodeKind::Text>())
        return text->text;
    return std::nullopt;
}

// Uses the key from text_key(id), as do set_text_sized(), the commit in text_down() and the
// removal in end_text_edit(), so all steps of editing one node carry the same key.
void Editor::write_text(NodeId id, const std::string& text)
{
    transact("Edit text", text_key(id), [&] {
        scene.update(id, [&](scene::Node& n) {
            if (std::string* slot = text_of(n))
                *slot = text;
        });
    });
}

// Writes text and height in one transaction, so they are undone together. The height is optional;
// without a finite one, only the text changes.
Effects Editor::set_text_sized(NodeId id, const std::string& text, std::optional<double> height)
{
    if (!node_text(id))
        return take_effects();
    transact("Edit text", text_key(id), [&] {
        scene.update(id, [&](scene::Node& n) {
            if (std::string* slot = text_of(n))
                *slot = text;
        });
        // Looked up after the text was written, so the comparison uses the node's current
        // rectangle.
        const scene::Node* node = scene.get(id);
        if (!node || !height || !std::isfinite(*height))
            return;
        // The height never goes below the node kind's minimum, and differences up to 1e-6 are
        // ignored so that measuring noise doesn't cause a resize.
        double h = std::max(*height, min_size(node->kind).y);
        if (std::abs(h - node->rect.h) > 1e-6)
            scene.resize(id, { node->rect.x, node->rect.y, node->rect.w, h });
    });
    return take_effects();
}

// Does nothing when no edit is running, so callers such as text_down() may call it
// unconditionally.
void Editor::end_text_edit()
{
    if (!editing)
        return;
    NodeId id = *editing;
    editing.reset();
    const scene::Node* node = scene.get(id);
    if (node) {
        auto typed = node->kind.as<NodeKind::Text>();
        // Only text nodes are removed when blank, since they would be invisible; an empty note
        // stays.
        bool blank = typed && text::is_blank(typed->text);
        if (blank) {
            transact("Remove empty text", text_key(id), [&] { scene.remove(id); });
            effects.selection_changed = true;
        }
    }
    // Sealing comes after the removal, so the removal is recorded under the typing's key before
    // the history entry is closed.
    history.seal();
    effects.redraw = true;
}

} // namespace orvilan_canvas_core::input
