/*
 * Turns a card's state into what is drawn in a frame and carries window input back to the body. A
 * render first settles focus, then takes a new screen snapshot if the body is dirty, then advances
 * the start page's fade. The canvas element works in two steps on that same snapshot: its prepaint
 * reports the area the screen covers, and its paint draws the cells and registers the mouse
 * listeners and the input method handler. Those callbacks hold the body weakly and do nothing once
 * it is gone. The start page lies over the screen while its opacity is above zero.
 */
#include "canvas/terminal/card/body.hpp"

#include "gui/element/elements.hpp"
#include "gui/input/input_handler.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"
#include "shell/frame_trace.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace palette = gui::kit::palette;

namespace canvas::terminal::card {
namespace {

// Carries results from the canvas's prepaint to its paint: the hitbox the mouse listeners test,
// and the area already reported as covered, which is empty when there is none.
struct ScreenPrepaint {
    gui::Hitbox hitbox;
    std::optional<gui::Bounds> covered;
};

using gui::px;
using gui::rgb;
using gui::rgba;

constexpr uint32_t SCREEN_GROUND = 0x0B0D11;
constexpr uint32_t LIME_BORDER = palette::tint(palette::ACCENT, 0x99);
// Red, green, blue, then alpha in the last byte: 0x59 is 89 of 255, about 35 percent opaque.
constexpr uint32_t THUMB = 0xD2D6DE59;
// The gap between the canvas edge and the first cell. The cover, the painted cells and the input
// method's cursor box must all use it, or they stop lining up.
constexpr float SCREEN_INSET = 6;
// The same length as the 180 ms test in render that keeps frames coming; the two have to change
// together.
constexpr double FADE_SECONDS = 0.18;

struct Look {
    std::string_view icon;
    // A colour without alpha. The page uses it as it is for the icon and shifts it left by 8 bits
    // to add a faint alpha for the tile behind.
    uint32_t accent;
};

// A card whose run text names no known program gets the warning look. A shell leaves the switch
// and shares the final return, which also covers a value outside the listed cases.
Look look_of(std::optional<shells::Program> program)
{
    if (!program)
        return { "activity/canvas-warning.svg", palette::WARNING };
    switch (*program) {
    case shells::Program::Claude:
        return { "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez", palette::CLAUDE };
    case shells::Program::Codex:
        return { "third_party/thesvg/codex.svg", palette::CODEX };
    case shells::Program::Shell:
        break;
    }
    return { "activity/canvas-terminal.svg", palette::ACCENT_BRIGHT };
}

// The card as the input method sees it: committed and composing text go to the body.
class CardInput final : public gui::InputHandler {
public:
    // The origin is the canvas's top-left at the paint that made this handler. A new handler is
    // made at every paint, so the origin follows the card when it moves.
    CardInput(gui::WeakEntity<TerminalBody> body, gui::Point origin)
        : m_body(std::move(body))
        , m_origin(origin)
    {
    }
    std::optional<gui::Utf16Range> selected_text_range(gui::Window&, gui::App&) override
    {
        // An empty range at zero tells the input method there is a caret but no selected text; the
        // card's own mouse selection is not offered for replacement.
        return gui::Utf16Range { 0, 0 };
    }
    std::optional<gui::Utf16Range> marked_text_range(gui::Window&, gui::App& app) override
    {
        // Stays empty when nothing is being composed or the body is gone.
        std::optional<gui::Utf16Range> range;
        (void)m_body.update(app, [&](TerminalBody& body, gui::Context<TerminalBody>&) {
            if (body.marked) {
                size_t units = 0;
                for (size_t at = 0; at < body.marked->size(); ++at) {
                    const auto byte = uint8_t((*body.marked)[at]);
                    // Input methods count in UTF-16 units while the marked text is UTF-8.
                    // Continuation bytes (10xxxxxx) are skipped, a lead byte of 0xF0 or more needs
                    // a surrogate pair, and other characters take one unit. For "aé" followed by
                    // an emoji, the lead bytes 61, C3 and F0 give 1 + 1 + 2 = 4.
                    if ((byte & 0xC0) != 0x80)
                        units += byte >= 0xF0 ? 2 : 1;
                }
                range = gui::Utf16Range { 0, units };
            }
        });
        return range;
    }
    std::optional<std::string> text_for_range(gui::Utf16Range, gui::Window&, gui::App&) override
    {
        // The text on the screen is not handed out to the input method.
        return std::nullopt;
    }
    // The range is ignored: text that went to the program cannot be replaced, so a commit only
    // adds new input.
    void replace_text_in_range(
        std::optional<gui::Utf16Range>, std::string_view text, gui::Window&, gui::App& app) override
    {
        (void)m_body.update(
            app, [&](TerminalBody& body, gui::Context<TerminalBody>& cx) { body.commit_text(text, cx); });
    }
    void replace_and_mark_text_in_range(std::optional<gui::Utf16Range>, std::string_view text,
        std::optional<gui::Utf16Range>, gui::Window&, gui::App& app) override
    {
        (void)m_body.update(
            app, [&](TerminalBody& body, gui::Context<TerminalBody>& cx) { body.mark_text(text, cx); });
    }
    // Leaves the marked text as it is; losing focus is what drops it in sync_focus.
    void unmark_text(gui::Window&, gui::App&) override { }
    // Tells the input method where to put its candidate window. The range is ignored and the
    // cursor's cell is returned, or nothing when the snapshot shows no cursor. With cells of 8 by
    // 16, a cursor at column 10 and row 3 lies at 6 + 80 = 86 and 6 + 48 = 54 from the origin.
    std::optional<gui::Bounds> bounds_for_range(gui::Utf16Range, gui::Window&, gui::App& app) override
    {
        std::optional<gui::Bounds> bounds;
        (void)m_body.update(app, [&](TerminalBody& body, gui::Context<TerminalBody>&) {
            if (body.shot && body.shot->cursor_state != paint::NO_CURSOR) {
                bounds = gui::Bounds {
                    { m_origin.x + SCREEN_INSET + float(body.shot->cursor_column) * body.cell.width,
                        m_origin.y + SCREEN_INSET + float(body.shot->cursor_row) * body.cell.height },
                    { body.cell.width, body.cell.height }
                };
            }
        });
        return bounds;
    }
    bool accepts_text_input(gui::Window&, gui::App& app) override
    {
        // Remains false if the body is gone, so text is taken only for a live body whose program
        // is running.
        bool accepts = false;
        (void)m_body.update(app, [&](TerminalBody& body, gui::Context<TerminalBody>&) {
            accepts = std::holds_alternative<run::Running>(body.state);
        });
        return accepts;
    }

private:
    gui::WeakEntity<TerminalBody> m_body;
    gui::Point m_origin;
};

// Maps an event from window coordinates to those the card was laid out in. A wheel delta in pixels
// is divided by the zoom too, so 30 pixels at scale 2 become 15; a delta in lines does not depend
// on zoom and is kept. The scale test avoids a division by zero.
template <class E> E local_event(const E& event, const gui::Transform& to_window)
{
    E local = event;
    local.position = to_window.invert(event.position);
    if constexpr (std::is_same_v<E, gui::ScrollWheelEvent>) {
        if (!event.delta.in_lines && to_window.scale > 0)
            local.delta.value
                = { event.delta.value.x / to_window.scale, event.delta.value.y / to_window.scale };
    }
    return local;
}

// Claude and Codex must have an existing folder before they start, so both an unset and a missing
// one count. A shell can do without, and an unknown program is never asked for one.
bool needs_folder(const TerminalBody& body)
{
    const bool agent = body.program == shells::Program::Claude || body.program == shells::Program::Codex;
    return agent && !std::holds_alternative<folder::Folder>(body.folder);
}

} // namespace

// Eases between the two ends with s * s * (3 - 2 * s), which is flat at both. Fading from 1 to 0,
// after 45 ms s is 0.25, the eased share is about 0.16 and the opacity about 0.84. Clamping makes
// the result stay at fade_to once the time is over.
float TerminalBody::fade_value(gui::Instant now) const
{
    const double seconds = std::chrono::duration<double>(now - fade_since).count();
    const double s = std::clamp(seconds / FADE_SECONDS, 0.0, 1.0);
    return fade_from + float(s * s * (3 - 2 * s)) * (fade_to - fade_from);
}

// Runs at the start of a render, before the dirty test, so a focus change reaches the snapshot of
// the same frame. Without a change it returns early, which keeps the focus report to one per
// change.
void TerminalBody::sync_focus(gui::Window& window, gui::Context<TerminalBody>& cx)
{
    const bool now_focused = focus.is_focused(window);
    if (now_focused == focused)
        return;
    focused = now_focused;
    // The cursor shows at once and its blink period starts over, instead of possibly beginning in
    // the hidden half.
    cursor_on = true;
    blink_since = cx.now();
    dirty = true;
    // Text still being composed is dropped without being sent to the program.
    if (!focused)
        marked.reset();
    if (running() && session && session->running() && mode().focus_events)
        session->type(focused ? "\x1b[I" : "\x1b[O");
}

gui::AnyElement TerminalBody::render(gui::Window& window, gui::Context<TerminalBody>& cx)
{
    auto timed = frame_trace::span("card.terminal");
    sync_focus(window, cx);
    // The snapshot is rebuilt only after something marked the body dirty; other frames, such as
    // those of a fade, reuse the last one.
    if (dirty) {
        dirty = false;
        if (session) {
            // The grid and the scroll view are read together under the session's lock, and
            // painting then works on the immutable copy without holding it.
            shot = std::make_shared<const paint::Shot>(session->with(
                [&](grid::Grid& grid) { return paint::shot(grid, screen_view, focused, cursor_on); }));
        } else {
            shot = std::make_shared<const paint::Shot>();
        }
    }

    const gui::Instant now = cx.now();
    // The page is wanted before a start and after a failure. An ended program keeps target 0, so
    // its last screen stays readable.
    const float target
        = std::holds_alternative<run::NotStarted>(state) || std::holds_alternative<run::Failed>(state) ? 1.0f
                                                                                                       : 0.0f;
    if (target != fade_to) {
        // The present opacity must be read before fade_since and fade_to change. A fade that turns
        // round midway then goes on from where it is instead of jumping. In still mode both ends
        // equal the target, so the change is immediate.
        fade_from = still ? target : fade_value(now);
        fade_since = now;
        fade_to = target;
    }
    const float fade = fade_value(now);
    // Nothing else here drives the fade, so every unfinished frame asks for the next. The first
    // frame past the limit draws the exact end value and asks for no more.
    if (fade != fade_to && now - fade_since < std::chrono::milliseconds(180))
        window.request_animation_frame();

    auto weak = cx.weak_entity();
    // The canvas callbacks share ownership of this snapshot, so prepaint and paint agree even if
    // the body replaces its own.
    std::shared_ptr<const paint::Shot> shown = shot;
    std::shared_ptr<paint::CellGlyphs> cell_glyphs = glyphs;
    const CellSize cell_size = cell;
    const bool is_running = running();
    const std::string composing = marked.value_or("");
    const gui::FocusHandle handle = focus;
    auto screen = gui::canvas(
        [shown, cell_glyphs, cell_size](gui::Bounds bounds, gui::Window& w, gui::App&) {
            // The screen paints its part of the card opaquely: the card's ground under it is left out.
            ScreenPrepaint out { w.insert_hitbox(bounds), std::nullopt };
            if (shown && cell_glyphs) {
                out.covered = paint::screen_cover(*shown,
                    { bounds.left() + SCREEN_INSET, bounds.top() + SCREEN_INSET }, cell_size, bounds, w);
                // The same rectangle goes to the window here and to paint later; both must
                // describe the area that is really painted opaquely.
                if (out.covered)
                    w.cover(*out.covered);
            }
            return out;
        },
        [weak, shown, cell_glyphs, cell_size, is_running, composing, handle](
            gui::Bounds bounds, ScreenPrepaint& prepainted, gui::Window& w, gui::App& app) {
            const gui::Hitbox hitbox = prepainted.hitbox;
            w.set_cursor_style(is_running ? gui::CursorStyle::IBeam : gui::CursorStyle::Arrow, hitbox);
            // Ties the input method to this card's focus handle, with the origin of the current
            // paint for placing the candidate window.
            w.handle_input(handle, std::make_shared<CardInput>(weak, bounds.origin));
            w.with_content_mask(bounds, [&] {
                if (shown && cell_glyphs)
                    paint::paint(*shown, composing,
                        { bounds.left() + SCREEN_INSET, bounds.top() + SCREEN_INSET }, cell_size,
                        *cell_glyphs, w, app, prepainted.covered);
            });
            // The scroll thumb appears only while the view is scrolled back, so the live screen
            // has none.
            if (shown && shown->display_offset > 0 && shown->scrollback > 0) {
                const float total = bounds.size.height;
                const float lines = float(std::max<size_t>(shown->rows.size(), 1));
                const float back = float(shown->scrollback);
                // The thumb's share of the height is the visible lines over all lines, at least 16
                // pixels but never taller than the card. At height 400 with 24 rows and 76 lines
                // of scrollback it is 400 * 24 / 100 = 96.
                const float thumb = std::min(std::max(total * lines / (lines + back), 16.0f), total);
                // An offset of the full scrollback puts the thumb at the top, and smaller offsets
                // move it down. With the numbers above, an offset of 38 leaves half of the free
                // 304 pixels above it, which is 152.
                const float top = bounds.top()
                    + (1 - std::min(float(shown->display_offset), back) / back) * (total - thumb);
                w.paint_quad(gui::fill({ { bounds.right() - 4, top }, { 3, thumb } }, rgba(THUMB)));
            }
            const gui::Point origin = bounds.origin;
            // Window-level listeners hear window coordinates; the card may be drawn zoomed, so its
            // events are mapped back to the coordinates it was laid out in.
            const gui::Transform to_window = w.transform();
            w.on_mouse_event<gui::MouseDownEvent>(
                [weak, hitbox, origin, to_window](const gui::MouseDownEvent& event, gui::DispatchPhase phase,
                    gui::Window& win, gui::App& a) {
                    // A middle press is left to other handlers, as is one outside the hitbox or
                    // under something that occludes it.
                    if (phase != gui::DispatchPhase::Bubble || event.button == gui::MouseButton::Middle
                        || !hitbox.is_hovered(win))
                        return;
                    bool taken = false;
                    (void)weak.update(a, [&](TerminalBody& body, gui::Context<TerminalBody>& bcx) {
                        taken = body.press(local_event(event, to_window), origin, win, bcx);
                    });
                    // Only a press the body used is stopped; otherwise it travels on to the
                    // handlers behind the card.
                    if (taken)
                        a.stop_propagation();
                });
            w.on_mouse_event<gui::MouseMoveEvent>(
                [weak, hitbox, origin, to_window](const gui::MouseMoveEvent& event, gui::DispatchPhase phase,
                    gui::Window& win, gui::App& a) {
                    if (phase != gui::DispatchPhase::Bubble)
                        return;
                    // Moves are passed on even outside the card, with this flag telling which, so
                    // that a selection can be dragged past the screen's edge.
                    const bool over = hitbox.is_hovered(win);
                    (void)weak.update(a, [&](TerminalBody& body, gui::Context<TerminalBody>& bcx) {
                        body.moved(local_event(event, to_window), origin, over, bcx);
                    });
                });
            // There is no hover test: a button pressed on the card may be let go anywhere, and the
            // body has to hear of it to end its hold.
            w.on_mouse_event<gui::MouseUpEvent>([weak, origin, to_window](const gui::MouseUpEvent& event,
                                                    gui::DispatchPhase phase, gui::Window&, gui::App& a) {
                if (phase != gui::DispatchPhase::Bubble)
                    return;
                (void)weak.update(a, [&](TerminalBody& body, gui::Context<TerminalBody>& bcx) {
                    body.release(local_event(event, to_window), origin, bcx);
                });
            });
            w.on_mouse_event<gui::ScrollWheelEvent>(
                [weak, hitbox, origin, to_window](const gui::ScrollWheelEvent& event,
                    gui::DispatchPhase phase, gui::Window& win, gui::App& a) {
                    if (phase != gui::DispatchPhase::Bubble || !hitbox.is_hovered(win))
                        return;
                    (void)weak.update(a, [&](TerminalBody& body, gui::Context<TerminalBody>& bcx) {
                        body.turned(local_event(event, to_window), origin, bcx);
                    });
                    // The wheel is kept whether or not the body scrolled, so turning it over a
                    // terminal does not also reach the handlers behind.
                    a.stop_propagation();
                });
        });

    gui::Div root = gui::div()
                        .id(gui::ElementId(gui::SharedString("canvas-terminal"), card))
                        .relative()
                        .size_full()
                        .overflow_hidden()
                        .bg(rgb(shot ? shot->background : SCREEN_GROUND))
                        .track_focus(focus)
                        .key_context(gui::SharedString(std::string(KEY_CONTEXT)))
                        .on_key_down(cx.listener(&TerminalBody::key_down))
                        .child(std::move(screen.size_full()));
    // Added after the screen so that it lies on top. It also blocks the pointer while fading out,
    // and is left out of the tree once the fade reaches zero.
    if (fade > 0)
        root.child(render_page(fade, cx));
    return root;
}

gui::AnyElement TerminalBody::render_page(float opacity, gui::Context<TerminalBody>& cx)
{
    const Look look = look_of(program);
    const bool wants_folder = needs_folder(*this);
    std::string message;
    uint32_t message_color = palette::TEXT_SECONDARY;
    // The order sets which message wins: a failed start comes before an unknown program, then a
    // program not found, then the folder. Only one is shown.
    if (const auto* failed = std::get_if<run::Failed>(&state)) {
        message = failed->text;
        message_color = palette::WARNING;
    } else if (!program) {
        std::string name;
        size_t count = 0;
        for (char c : run) {
            // The run text is cut to 40 bytes and loses control characters before it is shown. The
            // cast matters where char is signed: bytes of non-ASCII text would be negative there
            // and fail the comparison.
            if (uint8_t(c) >= 0x20 && c != 0x7F && count < 40) {
                name += c;
                ++count;
            }
        }
        message = "This version of ORVILAN has no program called \"" + name + "\" to run here.";
        message_color = palette::WARNING;
    } else if (missing) {
        message = std::string(program_label(program)) + " was not found on this computer.";
        message_color = palette::WARNING;
    } else if (wants_folder && std::holds_alternative<folder::Missing>(folder)) {
        message = "Its folder is not there any more. Choose another.";
        message_color = palette::WARNING;
    } else if (wants_folder) {
        message = "Choose the folder it works in.";
    } else {
        message = "Nothing is running here yet.";
    }

    std::string chip_label;
    std::string chip_tip;
    if (const auto* found = std::get_if<folder::Folder>(&folder)) {
        // The label has less room than the tooltip, so it keeps 46 characters against 64.
        chip_label = shown_folder(found->path.string(), 46);
        chip_tip = "Starts in " + shown_folder(found->path.string(), 64) + ". Click to choose another folder";
    } else if (wants_folder) {
        chip_label = "Choose a folder";
        chip_tip = "Choose the folder " + label + " works in";
    } else {
        // Reached by a program that needs no folder and has no existing one set.
        chip_label = "Your own folder";
        chip_tip = "Starts in your own folder. Click to choose another";
    }
    const std::string start_tip
        = wants_folder ? "Choose a folder and start it (Enter)" : "Start " + label + " (Enter)";

    auto weak = cx.weak_entity();
    const gui::FocusHandle handle = focus;
    gui::Div chip
        = gui::div()
              .id(gui::ElementId(gui::SharedString("canvas-terminal-folder"), card))
              .flex_none()
              .flex()
              .flex_row()
              .items_center()
              .gap(px(6))
              .h(px(26))
              .max_w(px(420))
              .p_x(px(9))
              .rounded(px(6))
              .border_1()
              .border_color(rgba(wants_folder ? LIME_BORDER : palette::STROKE_QUIET))
              .text_size(gui::rem(0.75f))
              .text_color(rgb(palette::TEXT))
              .cursor_pointer()
              .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
              .tooltip(gui::kit::tooltip(gui::SharedString(chip_tip)))
              .on_click([weak, handle](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                  // Focus goes to the card first, so that keys reach it after the click.
                  w.focus(handle);
                  (void)weak.update(a, [](TerminalBody& body, gui::Context<TerminalBody>& bcx) {
                      // Only leaves a request for the canvas, which does the choosing; the
                      // notification makes the change noticed.
                      body.ask = FolderAsk {};
                      bcx.notify();
                  });
              })
              .child(plan_view::widgets::icon(
                  "activity/plan-folder.svg", wants_folder ? palette::ACCENT : palette::TEXT_SECONDARY, 13))
              .child(gui::div().min_w_0().flex_shrink().truncate().child(gui::SharedString(chip_label)));
    // The accent marks the next step: it is on the folder chip while a folder is needed, and on
    // this button once the card can start.
    gui::Div start = gui::div()
                         .id(gui::ElementId(gui::SharedString("canvas-terminal-start"), card))
                         .flex_none()
                         .flex()
                         .items_center()
                         .justify_center()
                         .w(px(26))
                         .h(px(26))
                         .rounded(px(6))
                         .border_1()
                         .border_color(rgba(wants_folder ? palette::STROKE_QUIET : LIME_BORDER))
                         .when(!wants_folder, [](gui::Div& d) { d.bg(rgba(palette::ACCENT_ACTIVE_FILL)); })
                         .cursor_pointer()
                         .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
                         .tooltip(gui::kit::tooltip(gui::SharedString(start_tip)))
                         .on_click([weak, handle](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                             w.focus(handle);
                             (void)weak.update(a, [](TerminalBody& body, gui::Context<TerminalBody>& bcx) {
                                 // Called even when a folder is still needed; the body decides
                                 // what a start means then.
                                 body.start_asked(bcx);
                             });
                         })
                         .child(plan_view::widgets::icon("activity/plan-play.svg",
                             wants_folder ? palette::TEXT_SECONDARY : palette::ACCENT, 13));

    // The page takes the pointer: a press on it is not a press on the screen below.
    return gui::div()
        .opacity(opacity)
        .occlude()
        .absolute()
        .top(px(0))
        .left(px(0))
        .size_full()
        .flex()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(px(9))
        .p_x(px(18))
        .bg(rgb(SCREEN_GROUND))
        .child(
            gui::div()
                .flex_none()
                .w(px(44))
                .h(px(44))
                .rounded(px(11))
                .bg(rgba((look.accent << 8) | 0x1F))
                .flex()
                .items_center()
                .justify_center()
                .child(plan_view::widgets::icon(gui::SharedString(std::string(look.icon)), look.accent, 22)))
        .child(gui::div()
                   .text_size(gui::rem(0.875f))
                   .text_color(rgb(palette::TEXT))
                   .child(gui::SharedString(label)))
        .child(gui::div()
                   .max_w(px(380))
                   .text_center()
                   .text_size(gui::rem(0.75f))
                   .text_color(rgb(message_color))
                   .child(gui::SharedString(message)))
        .child(gui::div()
                   .mt(px(3))
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(px(6))
                   .child(std::move(chip))
                   .child(std::move(start)));
}

} // namespace canvas::terminal::card
