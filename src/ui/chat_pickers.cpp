// The model picker's trigger and rows, prompt chips and reaction chips.
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "ui/chat.hpp"
#include "ui/chat_frame.hpp"
#include "ui/glass.hpp"

#include <string>

namespace palette = gui::kit::palette;

namespace ui::chat {

using namespace detail;

namespace {

// Holds the mark at 16 px, so it keeps its size when the name beside it has to give way.
gui::Div mark_box(const ui::activity::ModelMarkSpec& mark)
{
    return gui::div()
        .size(gui::px(16))
        .flex_none()
        .flex()
        .items_center()
        .justify_center()
        .child(ui::activity::model_mark(mark));
}

// Joins the parts as a, separator, b, newline, c: "A", ", ", "B" and "C" give "A, B" with "C" on
// the next line. The separator and the newline stay even when a part is empty. The extra 1 in the
// reserve is for that newline.
std::string joined(std::string_view a, std::string_view separator, std::string_view b, std::string_view c)
{
    std::string text;
    text.reserve(a.size() + b.size() + c.size() + separator.size() + 1);
    text.append(a).append(separator).append(b).append("\n").append(c);
    return text;
}

} // namespace

gui::Div model_trigger(gui::ElementId id, gui::FocusHandle focus, gui::SharedString name,
    gui::SharedString detail, const ui::activity::ModelMarkSpec& mark, const ContextRingState& ring_state,
    gui::SharedString ring_label, gui::SharedString ring_detail, bool open, bool highlighted, bool disabled)
{
    // Has to be built before `name` and `ring_detail` are moved into the children below. `detail`
    // appears nowhere else: the trigger shows the name, and the rest is reached through the
    // tooltip and the accessible label.
    gui::SharedString label(joined(name, " \u00b7 ", detail, ring_detail));
    uint32_t text = disabled ? palette::TEXT_FAINT : open ? palette::TEXT : palette::TEXT_SECONDARY;
    // `control` works on its own copy of the caller's focus handle. The trigger prefers 240 px and
    // may shrink to 120 px in a tight row. For the border, disabled beats highlighted, which beats
    // open.
    gui::Div element = control(std::move(id), gui::Role::Button, label, disabled, false, &focus)
                           .aria_keyshortcuts("Enter Space")
                           .aria_selected(open)
                           .aria_expanded(open)
                           .tooltip(gui::kit::tooltip(label))
                           .w(gui::px(240))
                           .min_w(gui::px(120))
                           .max_w(gui::px(240))
                           .h(gui::px(32))
                           .p_x(gui::px(8))
                           .flex()
                           .items_center()
                           .gap(gui::px(6))
                           .rounded(gui::px(2))
                           .text_xs()
                           .text_color(gui::rgb(text))
                           .border_color(gui::rgb(disabled ? palette::RULE
                                   : highlighted           ? palette::ACCENT
                                   : open                  ? palette::ACCENT_DIM
                                                           : palette::BORDER))
                           .bg(fill(open ? palette::SURFACE : palette::STAGE));
    // The fill is computed before the closure is stored, so the hover style does no glass lookup
    // of its own.
    enable(element, disabled, [hover = fill(palette::RAISED)](gui::Style& s) {
        s.bg(hover).text_color(gui::rgb(palette::ACCENT_BRIGHT));
    });
    // The name is the one flexible child. Its zero minimum width lets it truncate to a single
    // line, while the mark, the ring and the chevron keep their sizes.
    return element.child(mark_box(mark))
        .child(
            gui::div().flex_1().min_w_0().overflow_hidden().truncate().line_clamp(1).child(std::move(name)))
        .child(context_ring(ring_state, std::move(ring_label), std::move(ring_detail)))
        .child(gui::div()
                   .size(gui::px(12))
                   .flex_none()
                   .flex()
                   .items_center()
                   .justify_center()
                   .child(ui::activity::compact_icon_sized("activity/chat-chevron-down.svg",
                       disabled ? palette::TEXT_FAINT : palette::TEXT_MUTED, 12)));
}

gui::Div picker_row(gui::ElementId id, gui::SharedString name, gui::SharedString detail,
    const ui::activity::ModelMarkSpec& mark, const ContextRingState& ring_state, gui::SharedString ring_label,
    gui::SharedString ring_detail, bool selected, bool highlighted, bool disabled)
{
    // With a newline as separator, name, detail and ring detail each start on their own line.
    // Built first because all three are moved or consumed further down.
    gui::SharedString label(joined(name, "\n", detail, ring_detail));
    // Quiet borders go through `fill` and so follow the glass surfaces, while the highlighted and
    // selected ones are plain `rgb` accents. A row that is both highlighted and selected shows
    // ACCENT.
    gui::Color border = disabled ? fill(palette::RULE)
        : highlighted            ? gui::rgb(palette::ACCENT)
        : selected               ? gui::rgb(palette::ACCENT_DIM)
                                 : fill(palette::BORDER);
    // 56 px is a minimum, so a row grows when its name or detail wraps; `flex_none()` keeps a full
    // list from squeezing the rows instead.
    gui::Div element = control(std::move(id), gui::Role::Button, label, disabled, false)
                           .aria_selected(selected)
                           .tooltip(gui::kit::tooltip(label))
                           .w_full()
                           .min_h(gui::px(56))
                           .flex_none()
                           .p_x(gui::px(9))
                           .p_y(gui::px(7))
                           .flex()
                           .items_center()
                           .gap(gui::px(8))
                           .rounded(gui::px(2))
                           .text_xs()
                           .border_color(border)
                           .bg(fill(selected ? palette::SURFACE : palette::STAGE));
    // Hover changes the border as well as the fill, so a highlighted row goes from ACCENT to
    // ACCENT_DIM under the pointer. The text is left alone because each line sets its own colour.
    enable(element, disabled, [hover = fill(palette::RAISED)](gui::Style& s) {
        s.bg(hover).border_color(gui::rgb(palette::ACCENT_DIM));
    });
    // Each line may wrap once and is cut after the second, which bounds the row's height. The full
    // text remains in the tooltip.
    auto line = [](gui::SharedString text, uint32_t color) {
        return gui::div()
            .w_full()
            .whitespace_normal()
            .line_clamp(2)
            .overflow_hidden()
            .text_color(gui::rgb(color))
            .child(std::move(text));
    };
    // The text column takes the space left between mark and ring; without the zero minimum width,
    // a long word could push the ring out of the row. The lines have no disabled colour: a
    // disabled row is dimmed by the opacity from `enable`.
    return element.child(mark_box(mark))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .flex()
                   .flex_col()
                   .justify_center()
                   .gap(gui::px(2))
                   .child(line(std::move(name), selected ? palette::TEXT : palette::TEXT_SECONDARY))
                   .child(line(std::move(detail), palette::TEXT_SECONDARY)))
        .child(context_ring(ring_state, std::move(ring_label), std::move(ring_detail)));
}

gui::Div prompt_chip(
    gui::ElementId id, gui::SharedString text, bool selected, bool highlighted, bool disabled)
{
    // Chips share their row's width equally but do not go below 150 px. The accessible label holds
    // the whole prompt, while the visible text below stops after two lines. Here too, highlighted
    // takes the border before selected.
    gui::Div element = control(std::move(id), gui::Role::Button, text, disabled, false)
                           .aria_selected(selected)
                           .flex_1()
                           .min_w(gui::px(150))
                           .min_h(gui::px(32))
                           .p_x(gui::px(9))
                           .p_y(gui::px(6))
                           .flex()
                           .items_center()
                           .rounded(gui::px(2))
                           .text_xs()
                           .text_color(gui::rgb(disabled ? palette::TEXT_FAINT
                                   : selected            ? palette::TEXT
                                                         : palette::TEXT_SECONDARY))
                           .border_color(gui::rgb(disabled ? palette::RULE
                                   : highlighted           ? palette::ACCENT
                                   : selected              ? palette::ACCENT_DIM
                                                           : palette::BORDER))
                           .bg(fill(selected ? palette::SURFACE : palette::STAGE));
    enable(element, disabled, [hover = fill(palette::RAISED)](gui::Style& s) {
        s.bg(hover).text_color(gui::rgb(palette::ACCENT_BRIGHT));
    });
    // `text` was copied into `control` above, so it can be moved into the visible child here.
    return element.child(
        gui::div().w_full().whitespace_normal().line_clamp(2).overflow_hidden().child(std::move(text)));
}

gui::Div reaction_chip(gui::ElementId id, gui::SharedString emoji, bool local_only, bool disabled)
{
    // The label names what a press is for, since the chip shows a bare emoji. With a thumbs-up and
    // `local_only` set, it reads "Remove 👍 reaction (local only)". The press handler itself is
    // left to the caller.
    std::string text = "Remove " + std::string(std::string_view(emoji)) + " reaction";
    if (local_only)
        text += " (local only)";
    gui::SharedString label(std::move(text));
    // The radius of 14 is half the 28 px height, which rounds the ends fully.
    gui::Div element = control(std::move(id), gui::Role::Button, label, disabled, false)
                           .tooltip(gui::kit::tooltip(label))
                           .w(gui::px(30))
                           .h(gui::px(28))
                           .flex()
                           .items_center()
                           .justify_center()
                           .border_color(gui::rgb(palette::ACCENT_DIM))
                           .rounded(gui::px(14))
                           .text_base()
                           .bg(fill(palette::SURFACE));
    // Just the fill changes on hover; an emoji gains nothing from the accent text colour the other
    // chips use.
    enable(element, disabled, [hover = fill(palette::RAISED)](gui::Style& s) { s.bg(hover); });
    return element.child(std::move(emoji));
}

gui::AnyElement appearing_reaction_chip(gui::Div chip, gui::ElementId animation_id, bool fresh)
{
    // A chip that is not fresh is returned unchanged and `animation_id` goes unused, so existing
    // reactions do not fade in again.
    if (!fresh)
        return gui::AnyElement(std::move(chip));
    // As `t` runs from 0 to 1, the chip fades in and its emoji grows from 14 to 16 px; halfway it
    // has opacity 0.5 and 15 px text. The setters return a reference, so `std::move` hands the
    // chip back without a copy.
    return gui::with_animation(std::move(chip), std::move(animation_id),
        gui::Animation(std::chrono::milliseconds(150)),
        [](gui::Div c, float t) { return std::move(c.opacity(t).text_size(gui::px(14 + 2 * t))); });
}

} // namespace ui::chat
