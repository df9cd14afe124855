// The in-place text field laid over the note or text node the editor is typing into.
#include "canvas/view/canvas_view.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/input.hpp"

#include "gui/kit/palette.hpp"
#include "orvilan_canvas_core/export.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace palette = gui::kit::palette;

namespace canvas::view {

namespace {

using core::scene::NodeKind;

// What the field takes from its node: the editor style, and the margin between the node's edge and
// the text. Both are unzoomed.
struct FieldLook {
    gui::kit::EditorStyle style;
    float pad = 0.0f;
};

// None for a node that is neither text nor a note; sync_typing then opens no field and
// render_typing draws none.
std::optional<FieldLook> typing_look(const core::scene::Node& node, const gui::Font& font)
{
    FieldLook look;
    look.style.font = font;
    if (const auto* text = node.kind.as<NodeKind::Text>()) {
        look.style.font_size = float(text->style.size);
        // Rounded to a whole number: a size of 16 gives 21.6 and so 22.
        look.style.line_height = float(std::round(text->style.size * 1.35));
        look.style.text = text->style.color ? gui::rgba(text->style.color->rgba) : gui::rgb(palette::TEXT);
        using A = core::scene::TextAlign;
        look.style.align = text->style.align == A::Center ? gui::TextAlign::Center
            : text->style.align == A::Right               ? gui::TextAlign::Right
                                                          : gui::TextAlign::Left;
        return look;
    }
    if (node.kind.as<NodeKind::Note>()) {
        static const core::exports::Look paper;
        look.style.font_size = float(paper.note_size);
        look.style.line_height = 19.0f;
        // The shift drops the low alpha byte and leaves the three colour bytes gui::rgb takes:
        // 0x112233FF becomes 0x112233.
        const uint32_t ink = paper.note_ink.rgba >> 8;
        look.style.text = gui::rgb(ink);
        look.style.placeholder = gui::rgba(palette::tint(ink, 0x80));
        look.style.caret = gui::rgb(ink);
        look.style.selection = gui::rgba(palette::tint(ink, 0x33));
        look.style.composition = gui::rgb(ink);
        look.pad = float(paper.note_padding);
        return look;
    }
    return std::nullopt;
}

} // namespace

// Brings the field in line with the node being edited. While that node stays the same the call
// does nothing, which keeps the field's caret and focus; otherwise the old field is dropped before
// a new one is built.
void CanvasView::sync_typing(gui::Window& window, Cx& cx)
{
    if (typing && editor.editing == typing->node)
        return;
    // Read before the reset, so that focus returns to the canvas only when a field was really
    // closed.
    bool had = typing.has_value();
    typing.reset();
    if (!editor.editing) {
        if (had)
            window.focus(focus_handle);
        return;
    }
    NodeId id = *editor.editing;
    const core::scene::Node* node = editor.scene.get(id);
    if (!node || !typing_look(*node, window.text_style().font))
        return;
    std::string text = editor.node_text(id).value_or("");
    auto input = cx.new_entity<gui::kit::InputState>([&](gui::Context<gui::kit::InputState>& icx) {
        auto state = gui::kit::InputState::multi_line(window, icx)
                         .auto_grow(1, 400)
                         .placeholder("Text on the canvas");
        state.set_text(text, window, icx);
        state.move_to_end(window, icx);
        state.scroll_to_cursor();
        return state;
    });
    auto subscription = cx.subscribe<gui::kit::InputEvent>(input,
        [](CanvasView& view, gui::Entity<gui::kit::InputState> entity, const gui::kit::InputEvent& event,
            Cx& vcx) {
            // An event can still come from a field that has been replaced; comparing entity ids
            // keeps it from writing into the newer edit or ending it.
            if (!view.typing || view.typing->input.entity_id() != entity.entity_id())
                return;
            NodeId field_node = view.typing->node;
            if (view.editor.editing != field_node)
                return;
            if (event.kind == gui::kit::InputEvent::Kind::Change) {
                std::string now = entity.read(vcx).text();
                // Text the node already holds is no edit. Without this check it would set `edited`
                // and let fit_typing resize a node nobody typed into.
                if (view.editor.node_text(field_node) == now)
                    return;
                view.typing->edited = true;
                // No height goes with the text here; fit_typing supplies it once the field has
                // been measured.
                view.apply(view.editor.set_text_sized(field_node, now, std::nullopt), vcx);
            } else if (event.kind == gui::kit::InputEvent::Kind::Blur) {
                // Only the field's own edit ends: a click that moved the edit to another node keeps it.
                view.close_text_edit(vcx);
            }
        });
    // The focus handle is read first because the next statement moves `input` away.
    window.focus(input.read(cx).focus_handle());
    // The measured height starts at 0, which fit_typing takes as not measured yet. It is shared
    // because the callback in render_typing writes it.
    typing.emplace(
        Typing { std::move(input), std::make_shared<float>(0.0f), id, std::move(subscription), false });
}

// Lays the field out at the node's own width and scales the result as a whole, so the zoom does
// not enter into the width the text wraps at.
std::optional<gui::AnyElement> CanvasView::render_typing(gui::Window& window, Cx& cx)
{
    if (!typing)
        return std::nullopt;
    const core::scene::Node* node = editor.scene.get(typing->node);
    if (!node)
        return std::nullopt;
    auto look = typing_look(*node, window.text_style().font);
    if (!look)
        return std::nullopt;
    const core::geom::Camera& camera = editor.camera;
    float zoom = float(camera.zoom);
    gui::Size world { float(node->rect.w), float(node->rect.h) };
    auto measured = typing->measured;
    auto input = typing->input;
    gui::kit::EditorStyle style = look->style;
    float pad = look->pad;
    gui::Div inner = gui::div().relative().w(px(world.width)).flex().flex_col();
    // With a pad of 0 the field reaches 4 past the node's left edge and 14 past its right one.
    inner.child(gui::div()
                    .ml(px(pad - 4.0f))
                    .mr(px(pad - 14.0f))
                    .mt(px(pad))
                    .child(gui::kit::text_input(input).appearance(false).w_full()));
    // This canvas is absolute and fills `inner` without adding to its height, so its bounds tell
    // how tall the content has grown. The top margin is already inside them; adding `pad` leaves
    // the same room below the text.
    inner.child(gui::AnyElement(gui::canvas(
        [measured, input, style, pad](gui::Bounds bounds, gui::Window&, gui::App& app) {
            *measured = bounds.size.height + pad;
            if (!(input.read(app).editor_style() == style))
                input.update(app, [&](gui::kit::InputState& state, gui::Context<gui::kit::InputState>&) {
                    state.set_editor_style(style);
                });
            return 0;
        },
        [](gui::Bounds, int&, gui::Window&, gui::App&) {})
                                    .absolute()
                                    .inset_0()));
    // World to view: the pan is taken off before the zoom is applied. A node at x 300 with a pan
    // of 100 and a zoom of 0.5 lands at 100.
    return gui::AnyElement(gui::div()
                               .id("canvas-text-field")
                               .absolute()
                               .left(px(zoom * float(node->rect.x - camera.pan.x)))
                               .top(px(zoom * float(node->rect.y - camera.pan.y)))
                               .capture_key_down(cx.listener(&CanvasView::typing_key))
                               .child(gui::zoomed(gui::AnyElement(std::move(inner)), world, zoom)));
}

void CanvasView::typing_key(const gui::KeyDownEvent& event, gui::Window&, Cx& cx)
{
    const gui::Keystroke& stroke = event.keystroke;
    // Enter alone is left to the field; it ends the edit only together with Ctrl or the platform
    // key.
    bool ends = stroke.key == "escape"
        || (stroke.key == "enter" && (stroke.modifiers.control || stroke.modifiers.platform));
    if (!ends)
        return;
    close_text_edit(cx);
    cx.stop_propagation();
}

// Gives the node the measured height once its text has been changed, so merely opening a field
// resizes nothing.
void CanvasView::fit_typing(Cx& cx)
{
    if (!typing || !typing->edited || *typing->measured <= 0.0f || editor.editing != typing->node)
        return;
    const core::scene::Node* node = editor.scene.get(typing->node);
    if (!node)
        return;
    double h = std::ceil(double(*typing->measured));
    // A note grows but does not shrink here, while a text node goes both ways. A measured 61.2
    // becomes 62: a note 100 high stays at 100, a text node of 100 drops to 62.
    if (node->kind.as<NodeKind::Note>())
        h = std::max(h, node->rect.h);
    // The tolerance ends the cycle of measuring and resizing; without it an unchanged height would
    // be applied as another edit.
    if (std::abs(h - node->rect.h) < 0.5)
        return;
    apply(editor.set_text_sized(typing->node, editor.node_text(typing->node).value_or(""), h), cx);
}

} // namespace canvas::view
