// The canvas view's frame: the stage (grid, nodes, overlay, pointer listeners) and the chrome around it.
#include "canvas/view/canvas_view.hpp"

#include "canvas/view/inspector_row.hpp"
#include "canvas/view/paint.hpp"
#include "canvas/view/text_ruler.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/switch.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "shell/frame_trace.hpp"
#include "ui/floating_panel.hpp"
#include "ui/plan_view/widgets.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace palette = gui::kit::palette;

namespace canvas::view {

namespace {

using core::input::Tool;
using gui::px;
using gui::rgb;
using gui::rgba;
namespace widgets = plan_view::widgets;

// The mark of marks not saved.
constexpr uint32_t UNSAVED = 0xffb454;

// One place in a tool group. An entry without a tool is a separator: toolbar() draws a thin line
// for it and reads none of its texts, and design_tools_width() counts it as one, so both take the
// same table as it stands.
struct ToolEntry {
    std::optional<Tool> tool;
    const char* id;
    const char* icon;
    const char* tooltip;
};

// The group's full width is the literal 52 in toolbar(), not a sum over this table. Two 24 px
// buttons and one 2 px gap take 50 of it. The group clips what runs over, so another tool here
// needs that number raised as well.
constexpr std::array<ToolEntry, 2> CODING_TOOLS { {
    { Tool::Note, "canvas-coding-note", "activity/canvas-note.svg",
        "Note: click or drag one out, and type. A connected agent can write to it (N)" },
    { Tool::Connector, "canvas-coding-connect", "activity/canvas-connector.svg",
        "Connect: drag from a card to a note or another card, and its agent reaches that (C)" },
} };

// Eleven tools and four separators, in the order they are drawn. The closing separator sets the
// tools off from the layers and export toggles, which toolbar() adds after its loop over this
// table.
constexpr std::array<ToolEntry, 15> DESIGN_TOOLS { {
    { Tool::Frame, "canvas-tool-frame", "activity/canvas-frame.svg",
        "Frame: drag out a region that carries what is in it (F)" },
    { std::nullopt, "", "", "" },
    { Tool::Rect, "canvas-tool-rect", "activity/canvas-rect.svg", "Rectangle (R)" },
    { Tool::Ellipse, "canvas-tool-ellipse", "activity/canvas-ellipse.svg", "Ellipse (O)" },
    { Tool::Diamond, "canvas-tool-diamond", "activity/canvas-diamond.svg", "Diamond (D)" },
    { Tool::Line, "canvas-tool-line", "activity/canvas-line.svg", "Line. Hold Shift for steps of 45° (L)" },
    { Tool::Arrow, "canvas-tool-arrow", "activity/canvas-arrow.svg",
        "Arrow. Hold Shift for steps of 45° (A)" },
    { Tool::Connector, "canvas-tool-connector", "activity/canvas-connector.svg",
        "Connector: drag from one card or shape to another. It follows them (C)" },
    { std::nullopt, "", "", "" },
    { Tool::Text, "canvas-tool-text", "activity/canvas-text.svg",
        "Text: click and type. Escape when done (T)" },
    { Tool::Note, "canvas-tool-note", "activity/canvas-note.svg",
        "Note: click or drag one out, and type (N)" },
    { std::nullopt, "", "", "" },
    { Tool::Pen, "canvas-tool-pen", "activity/canvas-pen.svg", "Pen: draw by hand (P)" },
    { Tool::Eraser, "canvas-tool-eraser", "activity/canvas-eraser.svg",
        "Eraser: drag over drawings, shapes, text and connectors (E)" },
    { std::nullopt, "", "", "" },
} };

/// The design group's own width: its buttons (24 px), separators (1 px and 4 px each side) and gaps of 2 px,
/// with the layers and export toggles after the tools.
constexpr float design_tools_width()
{
    // Starts at two for the layers and export toggles, which are not in the table. Another button
    // added to the group outside the table has to be counted here too, or the group's clipping
    // cuts off its end.
    float buttons = 2.0f;
    float separators = 0.0f;
    for (const ToolEntry& entry : DESIGN_TOOLS)
        (entry.tool ? buttons : separators) += 1.0f;
    // With the table as it is: 13 buttons take 312, four separators of 1 + 4 + 4 take 36, and the
    // 16 gaps between 17 items take 32, so the open group is 380 px wide. The 24, 9 and 2 repeat
    // the sizes set in toolbar() and separator(), and have to change with them.
    return buttons * 24.0f + separators * 9.0f + (buttons + separators - 1.0f) * 2.0f;
}

// One line of the settings panel. The id names the switch at the end of the line; the line itself
// is identified by its index in the table. The title is used twice, as the visible word and as the
// switch's accessible label.
struct SettingRow {
    settings::Setting setting;
    const char* id;
    const char* icon;
    const char* title;
    const char* description;
};

// The size comes from the settings and not from the rows. One row too many does not compile, but a
// row too few would leave an entry with null texts, which owned() cannot take. So a new setting
// needs its row here at the same time.
constexpr std::array<SettingRow, settings::SETTING_COUNT> SETTING_ROWS { {
    { settings::Setting::Grid, "canvas-setting-grid", "activity/canvas-grid.svg", "Grid",
        "Draw the stage's grid lines" },
    { settings::Setting::Snap, "canvas-setting-snap", "activity/canvas-align-left.svg", "Line up",
        "What you move or resize lines up with what is near it" },
    { settings::Setting::SnapToGrid, "canvas-setting-snap-to-grid", "activity/canvas-grid-snap.svg",
        "Keep to the grid", "What you move, resize or draw keeps to the grid" },
    { settings::Setting::KeepTool, "canvas-setting-keep-tool", "activity/canvas-lock.svg", "Keep the tool",
        "A drawing tool stays picked after it drew" },
    { settings::Setting::StartInCanvas, "canvas-setting-start", "activity/canvas-board.svg", "Open in Canvas",
        "ORVILAN's main window opens in the Canvas layout" },
} };

/// A table's text as the element layer keeps it.
gui::SharedString owned(const char* text)
{
    // Builds a std::string first, so the text must be a terminated string and not null. The empty
    // texts of the separator entries would pass, though toolbar() returns before it reads them.
    return gui::SharedString(std::string(text));
}

// The horizontal rule for a column, as the palette uses it; separator() is its upright counterpart
// for rows.
gui::Div separator_row()
{
    return std::move(gui::div().h(px(1)).w(px(16)).mt(px(4)).mb(px(4)).flex_none().self_center().bg(
        rgba(palette::STROKE)));
}

// Takes 9 px along the row: 1 for the line and 4 on each side. design_tools_width() multiplies by
// that 9, so a change of the margins here has to be made there as well.
gui::Div separator()
{
    return std::move(gui::div().w(px(1)).h(px(16)).ml(px(4)).mr(px(4)).flex_none().bg(rgba(palette::STROKE)));
}

/// The floating chrome look: a rounded row over a dark glass.
gui::Div chrome(
    std::string id, std::shared_ptr<Spots> spots, std::optional<gui::Bounds> Spots::*cell, bool solid)
{
    // The member pointer picks the cell of the shared Spots that belongs to this piece of chrome,
    // so two pieces must not pass the same one. The row layout is a default: the palette, the menu
    // and the side panels call flex_col() on the result, and the later call has to win.
    return std::move(ui::floating_panel::panel(std::move(id), solid, spot_of(std::move(spots), cell))
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(2)));
}

// Turns the editor's cursor shape into the window's. Shapes without a case of their own become
// Arrow, which overlay_layer() reads as "set nothing", so a new shape stays without effect on the
// stage until it gets a case here.
gui::CursorStyle cursor_of(core::input::CursorShape shape)
{
    using S = core::input::CursorShape;
    switch (shape) {
    case S::Grab:
        return gui::CursorStyle::OpenHand;
    case S::Grabbing:
        return gui::CursorStyle::ClosedHand;
    case S::Crosshair:
        return gui::CursorStyle::Crosshair;
    case S::Text:
        return gui::CursorStyle::IBeam;
    case S::ResizeHorizontal:
        return gui::CursorStyle::ResizeLeftRight;
    case S::ResizeVertical:
        return gui::CursorStyle::ResizeUpDown;
    case S::ResizeDiagonalDown:
        return gui::CursorStyle::ResizeUpLeftDownRight;
    case S::ResizeDiagonalUp:
        return gui::CursorStyle::ResizeUpRightDownLeft;
    default:
        return gui::CursorStyle::Arrow;
    }
}

} // namespace

// Paints the grid at the bottom of the stage, below the cards. stage_layer() calls it at paint
// time, so it uses the camera as it is then and not as it was when the frame was built.
void CanvasView::paint_stage(gui::Bounds bounds, gui::Window& window, gui::App&)
{
    // Leaves before save(), so the early return has no painter state to put back.
    if (!prefs.settings.grid)
        return;
    QPainter& painter = window.painter();
    painter.save();
    // The bounds are in window coordinates, so the clip has to be set before the translate below
    // moves the origin. Intersecting keeps a clip that is already in force instead of widening it
    // to the whole stage.
    painter.setClipRect(
        QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height), Qt::IntersectClip);
    painter.translate(bounds.origin.x, bounds.origin.y);
    paint::draw_grid(painter, editor.camera, { double(bounds.size.width), double(bounds.size.height) });
    painter.restore();
}

// Paints what lies over the cards: the editor's own overlay, then the sketches, then the outline
// of a card being dragged out of the palette. After the translate all three draw in stage
// coordinates, with (0, 0) at the stage's top left corner.
void CanvasView::paint_overlay(gui::Bounds bounds, gui::Window& window)
{
    QPainter& painter = window.painter();
    painter.save();
    painter.setClipRect(
        QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height), Qt::IntersectClip);
    painter.translate(bounds.origin.x, bounds.origin.y);
    paint::draw_overlay(painter, editor);
    paint_sketches(painter);
    // The outline is already in stage pixels, with the zoom worked in. The corner radius is a
    // canvas length and is scaled here: 10 at full size, 5 at a zoom of 0.5. The dashed pen stays
    // 1 px wide at every zoom.
    if (auto outline = drop_outline()) {
        painter.setPen(QPen(QColor(0xc8, 0xf0, 0x00, 0xcc), 1.0, Qt::DashLine));
        painter.setBrush(QColor(0xc8, 0xf0, 0x00, 0x14));
        painter.drawRoundedRect(QRectF(outline->x, outline->y, outline->w, outline->h),
            10.0 * editor.camera.zoom, 10.0 * editor.camera.zoom);
    }
    painter.restore();
}

// Fits the scene into view once, and then again when the stage changes size, for as long as the
// camera is exactly where the last fit left it. render() calls this after it has set
// editor.viewport, which the fit is worked out from.
void CanvasView::keep_first_fit()
{
    // Waits for a stage that has been laid out, because the first build has no size to fit into.
    // The request is used up even when the scene is empty; no fit is recorded then, so a later
    // resize does not start one either.
    if (fit_once && editor.viewport.x > 0 && editor.viewport.y > 0 && spots->stage) {
        fit_once = false;
        if (auto scene_bounds = editor.scene.bounds()) {
            editor.camera = editor.camera_for_bounds(*scene_bounds);
            fitted_at = editor.camera;
            fitted_viewport = editor.viewport;
        }
    } else if (fitted_at && editor.camera == *fitted_at && !(editor.viewport == fitted_viewport)
        && editor.viewport.x > 0 && editor.viewport.y > 0) {
        // The host's layout settles after the first frame (a mode's stage grows into place): the fit
        // follows the stage until the camera is moved.
        if (auto scene_bounds = editor.scene.bounds()) {
            // The new camera and the viewport it was made for are stored together. Without the new
            // viewport the next frame would see a changed size again and repeat the fit; without
            // the new camera it would take this fit for a move by the user.
            editor.camera = editor.camera_for_bounds(*scene_bounds);
            fitted_at = editor.camera;
            fitted_viewport = editor.viewport;
        }
    } else if (fitted_at && !(editor.camera == *fitted_at)) {
        // The camera is no longer where the fit put it. Forgetting the fit lets later changes of
        // the stage's size leave the user's view alone.
        fitted_at.reset();
    }
}

// The lowest layer of the stage. Its first function runs at layout and learns where the stage
// lies; its second paints the grid and registers the window's pointer listeners for the frame. The
// listeners hold a weak handle, so they do not keep the view alive.
gui::AnyElement CanvasView::stage_layer(Cx& cx)
{
    auto weak = cx.weak_entity();
    return gui::AnyElement(gui::canvas(
        [weak](gui::Bounds bounds, gui::Window& w, gui::App& app) {
            gui::Hitbox hitbox = w.insert_hitbox(bounds);
            (void)weak.update(app, [&](CanvasView& view, Cx& vcx) {
                // render() took the viewport from the bounds known before this layout. When they
                // turn out different, another build is asked for that uses the new ones. The first
                // frame takes this path, since no bounds are known until then.
                if (view.adopt_stage(bounds))
                    vcx.notify();
            });
            return hitbox;
        },
        [weak](gui::Bounds bounds, gui::Hitbox& hitbox, gui::Window& w, gui::App& app) {
            (void)hitbox;
            (void)weak.update(app, [&](CanvasView& view, Cx&) { view.paint_stage(bounds, w, app); });
            // Window-level: a gesture goes on when the pointer leaves the stage or crosses the chrome.
            w.on_mouse_event<gui::MouseDownEvent>([weak](const gui::MouseDownEvent& event,
                                                      gui::DispatchPhase phase, gui::Window&, gui::App& a) {
                // Capture runs before the bubble phase, so the view's menu sees a press ahead of
                // the cards and the chrome.
                if (phase != gui::DispatchPhase::Capture)
                    return;
                bool taken = false;
                (void)weak.update(a, [&](CanvasView& view, Cx& vcx) { taken = view.menu_press(event, vcx); });
                // A press that the menu used up ends here. Otherwise it would go on to the
                // listener below and also start a gesture on the stage.
                if (taken)
                    a.stop_propagation();
            });
            w.on_mouse_event<gui::MouseDownEvent>(
                [weak](const gui::MouseDownEvent& event, gui::DispatchPhase phase, gui::Window& win,
                    gui::App& a) {
                    // Bubble phase: what lies over the stage gets the press first and can stop it.
                    // This is what keeps a press that a card or a button has dealt with from also
                    // reaching the editor.
                    if (phase == gui::DispatchPhase::Bubble)
                        (void)weak.update(
                            a, [&](CanvasView& view, Cx& vcx) { view.mouse_down(event, win, vcx); });
                });
            w.on_mouse_event<gui::MouseMoveEvent>(
                [weak](const gui::MouseMoveEvent& event, gui::DispatchPhase phase, gui::Window& win,
                    gui::App& a) {
                    if (phase == gui::DispatchPhase::Bubble)
                        (void)weak.update(
                            a, [&](CanvasView& view, Cx& vcx) { view.mouse_move(event, win, vcx); });
                });
            w.on_mouse_event<gui::MouseUpEvent>([weak](const gui::MouseUpEvent& event,
                                                    gui::DispatchPhase phase, gui::Window& win, gui::App& a) {
                if (phase == gui::DispatchPhase::Bubble)
                    (void)weak.update(a, [&](CanvasView& view, Cx& vcx) { view.mouse_up(event, win, vcx); });
            });
            w.on_mouse_event<gui::PinchEvent>([weak](const gui::PinchEvent& event, gui::DispatchPhase phase,
                                                  gui::Window& win, gui::App& a) {
                // Pinch and wheel are offered to the view in the capture phase, ahead of the cards
                // that could scroll themselves. pinch() and scroll() answer whether they took the
                // event; when they did not, it goes on to whatever is under the pointer.
                if (phase != gui::DispatchPhase::Capture)
                    return;
                bool taken = false;
                (void)weak.update(a, [&](CanvasView& view, Cx& vcx) { taken = view.pinch(event, win, vcx); });
                if (taken)
                    a.stop_propagation();
            });
            w.on_mouse_event<gui::ScrollWheelEvent>(
                [weak](const gui::ScrollWheelEvent& event, gui::DispatchPhase phase, gui::Window& win,
                    gui::App& a) {
                    if (phase != gui::DispatchPhase::Capture)
                        return;
                    bool taken = false;
                    (void)weak.update(
                        a, [&](CanvasView& view, Cx& vcx) { taken = view.scroll(event, win, vcx); });
                    if (taken)
                        a.stop_propagation();
                });
        })
                               .absolute()
                               .inset_0());
}

// The layer over the cards and the shield. It paints the overlay from the editor's state at paint
// time, and its hitbox is what the cursor shape is tied to.
gui::AnyElement CanvasView::overlay_layer(Cx& cx)
{
    auto weak = cx.weak_entity();
    return gui::AnyElement(
        gui::canvas([](gui::Bounds bounds, gui::Window& w, gui::App&) { return w.insert_hitbox(bounds); },
            [weak](gui::Bounds bounds, gui::Hitbox& hitbox, gui::Window& w, gui::App& app) {
                (void)weak.update(app, [&](CanvasView& view, Cx&) {
                    view.paint_overlay(bounds, w);
                    gui::CursorStyle style = cursor_of(view.editor.cursor());
                    // Arrow means that the editor has no wish of its own. Setting it all the same
                    // would replace the cursor that something under this layer asks for, such as a
                    // text field in a live card.
                    if (style != gui::CursorStyle::Arrow)
                        w.set_cursor_style(style, hitbox);
                });
            })
            .absolute()
            .inset_0());
}

// Adds the floating chrome in stacking order: later children lie over earlier ones, so the menu
// comes last. The toolbar and the palette sit in wrappers as wide or as high as the stage, which
// is how they are centred without knowing their own size.
void CanvasView::add_chrome(gui::Div& root, gui::Window& window, Cx& cx)
{
    root.child(
        gui::div().absolute().top(px(12)).left(px(0)).w_full().flex().flex_row().justify_center().child(
            toolbar(cx)));
    root.child(
        gui::div().absolute().left(px(12)).top(px(0)).h_full().flex().flex_col().justify_center().child(
            palette(cx)));
    root.child(zoom_controls(cx));
    // The test is how far the panel is open, not whether it should be, so a closing panel is still
    // drawn while it fades out. The layers, roles and access panels below work the same way.
    if (prefs.openness > 0.0f)
        root.child(prefs_panel(cx));
    // When there is no inspector its cell in spots is emptied, so the place of a panel that is
    // gone is not taken for one on screen. The layers, roles and access cells are emptied for the
    // same reason.
    if (auto panel = inspector(cx))
        root.child(std::move(*panel));
    else
        spots->inspector.reset();
    if (auto panel = render_export(cx))
        root.child(std::move(*panel));
    if (layers_openness > 0.0f)
        root.child(layers_panel(cx));
    else
        spots->layers.reset();
    if (roles_openness > 0.0f)
        root.child(roles_panel(cx));
    else
        spots->roles.reset();
    if (access_openness > 0.0f)
        root.child(access_panel(window, cx));
    else
        spots->access.reset();
    root.child(render_minimap(cx));
    if (menu)
        root.child(render_menu(cx));
}

namespace {
/// Pixels around a pointer's tip that its press ring and arrow reach.
constexpr float POINTER_REACH = 20.0f;
// Mixed into the hash of an agent's key in render() to make the key under which the pointer's
// canvas is repainted. The same agent gets the same key in every build while the program runs.
constexpr uint64_t POINTER_KEY = 0x63616e7661732d70ull;

/// The same pointer but for where it is and its press ring: a repaint of the last build can draw it.
bool only_moved(const cursors::Mark& was, const cursors::Mark& mark)
{
    // Compares the fields that need a new build when they change. Position and pulse are left out
    // because refresh_pointers() passes them on through cursors::Moved. A new field of Mark that
    // changes how it looks has to be added here, or the old look would simply be shifted along.
    return was.name == mark.name && was.label == mark.label && was.badge == mark.badge
        && was.icon == mark.icon && was.flip == mark.flip && was.tint == mark.tint && was.alpha == mark.alpha;
}

// Works on a copy: the mark kept from the build has to stay where it was built, since offsets are
// measured from it.
cursors::Mark moved_by(cursors::Mark mark, gui::Point by)
{
    mark.x += by.x;
    mark.y += by.y;
    return mark;
}

// A chip that has not been laid out stays none, which pointer_area() answers with its wider
// estimate.
std::optional<gui::Bounds> moved_by(std::optional<gui::Bounds> chip, gui::Point by)
{
    if (chip)
        chip->origin = { chip->origin.x + by.x, chip->origin.y + by.y };
    return chip;
}
} // namespace

// Builds the frame from back to front: grid, cards, typing field, shield, overlay, agents'
// pointers, badges, chrome. Before that it brings the state up to date, in an order that matters:
// window, typing, viewport, fit. It also records what it drew, so that refresh_trails() and
// refresh_pointers() can later repaint parts without a build.
gui::AnyElement CanvasView::render(gui::Window& window, Cx& cx)
{
    auto traced = frame_trace::span("canvas.render");
    // A frame drawn for input (a drag, a key, a terminal's echo) brings the next tick at once.
    m_ticks.wake(cx);
    // The old id has to be compared before the next statement replaces it. After that window_id
    // names the window this build is for, and the two refresh methods find their window through
    // it.
    if (window_id && *window_id != window.id())
        rehome(cx);
    window_id = window.id();
    hidden = false;
    sync_typing(window, cx);
    if (!exporting.font)
        exporting.font = window.text_style().font;
    if (!m_bridge->design().ruler) {
        // The agents' text is measured as the canvas draws it.
        m_bridge->design().ruler = std::make_shared<TextRuler>(cx.text_system(), window.text_style().font);
    }
    // These are the bounds of the last layout, since this frame's are not known yet. If the layout
    // then finds others, adopt_stage() reports it and a further build corrects the viewport. This
    // must come before keep_first_fit(), which fits to it.
    if (spots->stage)
        editor.viewport = { double(spots->stage->size.width), double(spots->stage->size.height) };
    keep_first_fit();
    gui::Div root = gui::div()
                        .id("canvas-stage")
                        .relative()
                        .size_full()
                        .overflow_hidden()
                        .bg(rgb(palette::WINDOW))
                        .track_focus(focus_handle)
                        .key_context(gui::SharedString(std::string(KEY_CONTEXT)))
                        .on_key_down(cx.listener(&CanvasView::key_down))
                        .on_key_up(cx.listener(&CanvasView::key_up))
                        .child(stage_layer(cx));
    // The cards go in after the grid and before the shield, so that the shield can cover them and
    // the overlay can paint over them.
    mount_nodes(root, window, cx);
    if (auto field = render_typing(window, cx))
        root.child(std::move(*field));
    // Covers the cards so that the pointer works on the canvas and not inside them: in design
    // mode, with any tool but Select, while Space is held, and for as long as a gesture runs. In
    // coding mode with Select and nothing going on there is no shield, and the cards are live. The
    // chrome is added later and stays within reach.
    if (design || editor.tool != Tool::Select || editor.space_held || !editor.gesture.is_idle())
        root.child(gui::div().id("canvas-shield").absolute().inset_0().occlude());
    root.child(overlay_layer(cx));
    // Keeps the members and rows that this build shows. refresh_trails() compares against them to
    // tell whether repainting a card or two is enough.
    if (m_roster)
        m_roster_drawn = roster_shown();
    // The map is emptied and filled again in place, not replaced: the chip callbacks below share
    // it, and refresh_pointers() reads it.
    m_drawn_pointers->clear();
    for (const cursors::Mark& mark : cursors.marks(editor.camera, editor.viewport.x, editor.viewport.y)) {
        // The offset starts at zero because the mark is built at its present place. The drawn
        // element and the map share this object, so refresh_pointers() can move the pointer by
        // changing it, without a build.
        auto moved = std::make_shared<cursors::Moved>(cursors::Moved {
            (std::hash<std::string> {}(mark.agent) ^ POINTER_KEY) * 0x9e3779b97f4a7c15ull, {}, mark.pulse });
        (*m_drawn_pointers)[mark.agent] = { mark, std::nullopt, moved };
        root.child(cursors::render_mark(
            mark, float(editor.viewport.x),
            [shown = m_drawn_pointers, agent = mark.agent](gui::Bounds chip) {
                // Runs when the chip has been laid out, which is after this method has returned.
                // The agent is looked up again rather than held by reference, because the map may
                // have been cleared in between.
                if (auto entry = shown->find(agent); entry != shown->end())
                    entry->second.chip = chip;
            },
            std::move(moved)));
    }
    add_badges(root);

    // Added last, so an agent's pointer passes under the toolbar and the panels and not over them.
    add_chrome(root, window, cx);
    return gui::AnyElement(onboarding::anchors::tour_anchor(std::move(root), "canvas.stage"));
}

// The window area that has to be repainted for one pointer: the box around its tip joined with the
// box of its chip. Marks are in stage coordinates and a chip is in window coordinates, so the
// stage's origin is added to the first and not to the second.
gui::Bounds CanvasView::pointer_area(const cursors::Mark& mark, std::optional<gui::Bounds> chip) const
{
    // The press ring and the arrow about the tip, and the chip: where it was laid out, else as far as its
    // words may reach, to the stage's edge on the side it hangs.
    gui::Point origin = spots->stage ? spots->stage->origin : gui::Point {};
    // For a tip at (100, 50) on a stage at the window's origin this is the square from (80, 30) to
    // (120, 70).
    gui::Bounds tip { { origin.x + mark.x - POINTER_REACH, origin.y + mark.y - POINTER_REACH },
        { 2.0f * POINTER_REACH, 2.0f * POINTER_REACH } };
    // Without a laid out chip the estimate errs on the large side. On a stage 800 wide, the tip at
    // (100, 50) gives a strip from x 80 to 800 and from y 50 to 85; joined with the tip's square
    // that makes 720 by 55. A flipped chip hangs to the left, so its strip starts at 0.
    if (!chip) {
        float width = float(editor.viewport.x);
        float left = mark.flip ? 0.0f : mark.x - POINTER_REACH;
        float right = mark.flip ? mark.x + POINTER_REACH : width;
        // A tip far enough past the right edge would give a negative width: at x 900 on a stage
        // 800 wide the strip would run from 880 to 800. It is held at zero, and the tip's own
        // square remains.
        chip = gui::Bounds { { origin.x + left, origin.y + mark.y },
            { std::max(0.0f, right - left), 15.0f + 20.0f } };
    }
    float x0 = std::min(tip.left(), chip->left()), y0 = std::min(tip.top(), chip->top());
    float x1 = std::max(tip.right(), chip->right()), y1 = std::max(tip.bottom(), chip->bottom());
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

// A snapshot by value of what the canvas draws from the roster, so that a later one can be
// compared with it. It is empty when there is no roster. Something else the cards show of the
// roster has to be added here to be noticed as a change.
CanvasView::RosterShown CanvasView::roster_shown() const
{
    if (!m_roster)
        return {};
    return { m_roster->members(), m_roster->trail(core::scene::PanelKind::Ide),
        m_roster->trail(core::scene::PanelKind::Tasks) };
}

// Tries to show new rows by repainting just the IDE and tasks cards. False means that this is not
// enough and nothing was repainted: no window or stage yet, a flight under way, or a change among
// the members, who are shown outside these cards too.
bool CanvasView::refresh_trails(const RosterShown& shown, Cx& cx)
{
    gui::Window* window = window_id ? cx.window(*window_id) : nullptr;
    // m_roster_drawn must hold a build's snapshot by the time this reads it; render() sets it
    // whenever there is a roster.
    if (!window || !spots->stage || flight || !(shown.members == m_roster_drawn->members))
        return false;
    // The rows are the card's own: what changes lies within its box, whatever it shows of them.
    const core::geom::Camera& camera = editor.camera;
    const gui::Point origin = spots->stage->origin;
    // Repaints the box of the live card of that kind. When the canvas has no such card there is
    // nothing to show the rows on, and the call does nothing.
    auto refresh_card = [&](core::scene::PanelKind kind) {
        const std::optional<NodeId> card = live_panel(kind);
        const core::scene::Node* node = card ? editor.scene.get(*card) : nullptr;
        if (!node)
            return;
        const core::geom::Rect& r = node->rect;
        // Canvas to window: take off the pan, scale by the zoom, add the stage's origin. With a
        // pan of 100 and a zoom of 0.5, a card at x 300 and 400 wide starts at 100 and is 200
        // wide. The extra pixel on each side, here 99 to 301, takes in edges that fall between
        // pixels.
        window->refresh_area(gui::Bounds { { origin.x + float((r.x - camera.pan.x) * camera.zoom) - 1.0f,
                                               origin.y + float((r.y - camera.pan.y) * camera.zoom) - 1.0f },
            { float(r.w * camera.zoom) + 2.0f, float(r.h * camera.zoom) + 2.0f } });
    };
    // Each list is compared on its own, so new rows in one do not repaint the other card.
    // m_roster_drawn is read here and not written.
    if (!(shown.ide == m_roster_drawn->ide))
        refresh_card(core::scene::PanelKind::Ide);
    if (!(shown.tasks == m_roster_drawn->tasks))
        refresh_card(core::scene::PanelKind::Tasks);
    return true;
}

// Has two ways to do it. If the pointers differ from the last build by place and press ring alone,
// their existing elements are shifted; otherwise the areas they leave and enter are refreshed.
// False means that neither is possible and nothing was repainted.
bool CanvasView::refresh_pointers(Cx& cx)
{
    // Only the pointers moved: the frame repaints where they were and where they are, not the cards
    // under the rest of the stage.
    gui::Window* window = window_id ? cx.window(*window_id) : nullptr;
    if (!window || !spots->stage || flight)
        return false;
    const std::vector<cursors::Mark> marks
        = cursors.marks(editor.camera, editor.viewport.x, editor.viewport.y);
    // Pointers that only moved repaint the last build where they were and are, each drawn where it is now:
    // nothing is built or laid out.
    bool shifted = marks.size() == m_drawn_pointers->size();
    // Equal counts and a drawn entry for each mark together mean that the agents are the same. If
    // one left while another came, the counts agree but the lookup fails. A pointer whose chip has
    // not been laid out also rules out the quick way, as its area would be a guess.
    for (const cursors::Mark& mark : marks) {
        auto drawn = m_drawn_pointers->find(mark.agent);
        shifted = shifted && drawn != m_drawn_pointers->end() && drawn->second.chip && drawn->second.moved
            && only_moved(drawn->second.mark, mark);
    }
    if (shifted) {
        for (const cursors::Mark& mark : marks) {
            // at() cannot throw here: the loop above has found an entry for each of these marks.
            DrawnPointer& drawn = m_drawn_pointers->at(mark.agent);
            cursors::Moved& moved = *drawn.moved;
            // First the area where the pointer was last painted, which is the built place plus the
            // old offset. This has to happen before the offset is overwritten, or the old picture
            // would stay on screen.
            window->refresh_canvas(
                moved.key, pointer_area(moved_by(drawn.mark, moved.by), moved_by(drawn.chip, moved.by)));
            // The offset is measured from the built mark and not added to the last one. Built at x
            // 100 and last shown at 110, a pointer now at 125 gets its old area refreshed around
            // 110, then an offset of 25, then a refresh around 125.
            moved.by = { mark.x - drawn.mark.x, mark.y - drawn.mark.y };
            moved.pulse = mark.pulse;
            window->refresh_canvas(moved.key, pointer_area(mark, moved_by(drawn.chip, moved.by)));
        }
        return true;
    }
    // Goes through what was drawn and not through the new marks, so a pointer whose agent has gone
    // is wiped too. The offset counts here as well, since earlier calls may have shifted the
    // pointer away from where it was built.
    for (const auto& [agent, shown] : *m_drawn_pointers) {
        const gui::Point by = shown.moved ? shown.moved->by : gui::Point {};
        window->refresh_area(pointer_area(moved_by(shown.mark, by), moved_by(shown.chip, by)));
    }
    for (const cursors::Mark& mark : marks) {
        // A chip that says the same on the same side keeps its size: it moves with the tip.
        std::optional<gui::Bounds> chip;
        // A new agent has no entry, and one may not have a chip yet. Both leave the chip as none,
        // and pointer_area() then takes the wide strip.
        auto shown = m_drawn_pointers->find(mark.agent);
        if (shown != m_drawn_pointers->end() && shown->second.chip) {
            const cursors::Mark& was = shown->second.mark;
            // Tint and alpha are not asked about, unlike in only_moved(): they change how the chip
            // looks but not how large it is. Different words, a different icon or the other side
            // could change its box, so the old size is not reused then.
            if (was.name == mark.name && was.label == mark.label && was.badge == mark.badge
                && was.icon == mark.icon && was.flip == mark.flip)
                chip = gui::Bounds { { shown->second.chip->origin.x + (mark.x - was.x),
                                         shown->second.chip->origin.y + (mark.y - was.y) },
                    shown->second.chip->size };
        }
        window->refresh_area(pointer_area(mark, chip));
    }
    return true;
}

// Stores where the stage lies and tells whether that is new. stage_layer() asks for another build
// on true, so the false for equal bounds is what ends the chain: without it each layout would
// bring on the next build.
bool CanvasView::adopt_stage(gui::Bounds bounds)
{
    if (spots->stage && spots->stage->origin.x == bounds.origin.x && spots->stage->origin.y == bounds.origin.y
        && spots->stage->size.width == bounds.size.width && spots->stage->size.height == bounds.size.height)
        return false;
    spots->stage = bounds;
    return true;
}

// The outline, in stage pixels, of the card that a palette drag would leave behind. There is none
// before the press has become a drag, none off the stage, and none when the drop would not make a
// new card.
std::optional<core::geom::Rect> CanvasView::drop_outline() const
{
    if (!palette_drag || !palette_drag->dragging)
        return std::nullopt;
    auto at = stage_point(palette_drag->at);
    if (!at)
        return std::nullopt;
    // The slots before Terminal are the panel kinds, and their number doubles as the index here.
    // The cached list is trusted only while its revision matches the scene's; once it is out of
    // date the outline shows, even if the kind may have a card.
    if (palette_drag->slot < cards::Slot::Terminal && m_live_panels[size_t(palette_drag->slot)]
        && m_live_panels_revision == editor.scene.revision())
        return std::nullopt; // the drop flies to the kind's card
    const core::geom::Camera& camera = editor.camera;
    core::geom::V2 size = cards::new_card_size(palette_drag->slot);
    // The centre is rounded to whole canvas units, so the outline can step instead of following
    // each pixel when zoomed in. With a pan of 100 and a zoom of 0.5, a pointer at 250 is at 600
    // on the canvas. A card 400 wide then runs from 400 to 800, which is 150 to 350 on the stage.
    double centre_x = std::round(at->x / camera.zoom + camera.pan.x);
    double centre_y = std::round(at->y / camera.zoom + camera.pan.y);
    return core::geom::Rect { (centre_x - size.x / 2.0 - camera.pan.x) * camera.zoom,
        (centre_y - size.y / 2.0 - camera.pan.y) * camera.zoom, size.x * camera.zoom, size.y * camera.zoom };
}

// Builds the top bar: mode, the two tools of both modes, the tools of the present mode, history,
// agents and access. Which buttons are lit or dimmed is read from the state at build time, so a
// change shows with the next build.
gui::Div CanvasView::toolbar(Cx& cx)
{
    auto tool_button = [&](const ToolEntry& entry) -> gui::AnyElement {
        if (!entry.tool)
            return gui::AnyElement(separator());
        Tool tool = *entry.tool;
        return gui::AnyElement(widgets::icon_button(
            std::string(entry.id), owned(entry.icon), owned(entry.tooltip), editor.tool == tool)
                                   .on_click(cx.listener([tool](CanvasView& view, const gui::ClickEvent&,
                                                             gui::Window& window, Cx& vcx) {
                                       // The tool is set first and the focus goes back to the
                                       // stage afterwards. Without that the click could leave the
                                       // focus elsewhere, and the stage's key handlers, with the
                                       // tools' letter keys, would not get the next key.
                                       view.set_tool(tool, vcx);
                                       window.focus(view.focus_handle);
                                   })));
    };
    gui::Div bar = chrome("canvas-toolbar", spots, &Spots::toolbar, false);
    bar.h(px(36)).p_x(px(6));
    bar.child(
        widgets::icon_button(
            "canvas-mode-coding", "activity/plan-terminal.svg", "Coding: the cards are live", !design)
            .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window& window, Cx& vcx) {
                view.set_design(false, vcx);
                window.focus(view.focus_handle);
            })));
    bar.child(
        widgets::icon_button("canvas-mode-design", "activity/plan-pencil.svg",
            "Design: arrange the canvas and draw on it", design)
            .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window& window, Cx& vcx) {
                view.set_design(true, vcx);
                window.focus(view.focus_handle);
            })));
    bar.child(separator());
    bar.child(tool_button(
        { Tool::Select, "canvas-tool-select", "activity/canvas-select.svg", "Select and move (V)" }));
    bar.child(tool_button(
        { Tool::Hand, "canvas-tool-hand", "activity/canvas-hand.svg", "Pan (H, or hold Space)" }));
    // Blends the two tool groups: 0 is coding, 1 is design. In between both are built, one
    // shrinking as the other grows. At 0.25 the coding group is 39 px wide at an opacity of 0.75
    // and the design group 95 px at 0.25. At either end the hidden group is not built at all.
    float m = design_openness;
    if (m < 1.0f) {
        gui::Div group = gui::div()
                             .id("canvas-coding-tools")
                             .flex()
                             .flex_row()
                             .items_center()
                             .gap(px(2))
                             .h(px(24))
                             .flex_none()
                             .overflow_hidden()
                             .w(px((1.0f - m) * 52.0f))
                             .opacity(1.0f - m);
        for (const ToolEntry& entry : CODING_TOOLS)
            group.child(tool_button(entry));
        bar.child(std::move(group));
    }
    if (m > 0.0f) {
        gui::Div group = gui::div()
                             .id("canvas-design-tools")
                             .flex()
                             .flex_row()
                             .items_center()
                             .gap(px(2))
                             .h(px(24))
                             .flex_none()
                             .overflow_hidden()
                             .w(px(m * design_tools_width()))
                             .opacity(m);
        for (const ToolEntry& entry : DESIGN_TOOLS)
            group.child(tool_button(entry));
        group.child(widgets::icon_button("canvas-layers-toggle", "activity/canvas-layers.svg",
            "Layers: everything on the canvas as a list, what is on top first", layers_open)
                        .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&,
                                                  Cx& vcx) { view.toggle_layers(vcx); })));
        group.child(widgets::icon_button("canvas-export-toggle", "activity/canvas-export.svg",
            "Export: what is selected, or everything, as a PNG or an SVG", exporting.open)
                        .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&,
                                                  Cx& vcx) { view.toggle_export(vcx); })));
        bar.child(std::move(group));
    }
    bar.child(separator());
    // A button without a step to take is dimmed and gets no click handler, so it cannot run the
    // command. The kind is captured by value, because the handler runs after this method has
    // returned.
    auto history_button = [&](const char* id, const char* icon, const char* tooltip, bool enabled,
                              core::input::Command::Kind kind) -> gui::AnyElement {
        gui::Div button = widgets::icon_button(std::string(id), owned(icon), owned(tooltip), false);
        if (!enabled)
            return gui::AnyElement(std::move(button.opacity(0.35f).aria_disabled(true)));
        return gui::AnyElement(std::move(button.on_click(
            cx.listener([kind](CanvasView& view, const gui::ClickEvent&, gui::Window& window, Cx& vcx) {
                view.apply(view.editor.run(kind), vcx);
                window.focus(view.focus_handle);
            }))));
    };
    // Whether there is something to undo or redo is read from the history at each build; nothing
    // here is kept in step by hand.
    bar.child(history_button("canvas-undo", "activity/canvas-undo.svg", "Undo (Ctrl+Z)",
        !editor.history.undo_steps().empty(), core::input::Command::Kind::Undo));
    bar.child(history_button("canvas-redo", "activity/canvas-redo.svg", "Redo (Ctrl+Shift+Z)",
        !editor.history.redo_steps().empty(), core::input::Command::Kind::Redo));
    bar.child(separator());
    bar.child(agents_button(cx));
    bar.child(onboarding::anchors::tour_anchor(
        widgets::icon_button("canvas-access", "activity/plan-plug.svg",
            "Agent access: who may use the browser cards. Lit while agents can reach them",
            bridge().server() != nullptr)
            .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                view.toggle_access(vcx);
            })),
        "canvas.access"));
    return onboarding::anchors::tour_anchor(std::move(bar), "canvas.toolbar");
}

void CanvasView::palette_input(gui::Div& button, cards::Slot slot, std::string run, Cx& cx)
{
    // A press starts a drag that the window's release ends (a click adds at the centre); the keyboard
    // adds at once.
    button.on_mouse_down(gui::MouseButton::Left,
        cx.listener(
            [slot, run](CanvasView& view, const gui::MouseDownEvent& event, gui::Window& window, Cx& vcx) {
                view.palette_press(slot, run, event.position, vcx);
                window.focus(view.focus_handle);
            }));
    button.on_click(
        cx.listener([slot, run](CanvasView& view, const gui::ClickEvent& event, gui::Window&, Cx& vcx) {
            // Pointer clicks are left to the press and the window's release. Acting on them here
            // as well would add the card twice.
            if (!event.is_keyboard())
                return;
            // No position is given on this path, as a key press has none. Terminal and Browser
            // have branches of their own; the last branch turns the slot's number straight into a
            // panel kind, so it holds only for slots that share their number with one.
            if (slot == cards::Slot::Terminal)
                view.add_terminal(run, std::nullopt, vcx);
            else if (slot == cards::Slot::Browser)
                view.add_browser(std::nullopt, "about:blank", true, vcx);
            else
                view.place_panel(core::scene::PanelKind(uint8_t(slot)), std::nullopt, vcx);
        }));
}

// Builds the left column: the nine panel kinds, the three terminals and the roles toggle. The
// buttons of the first two sorts get their behaviour from palette_input(), so dragging and the
// keyboard work alike for both.
gui::Div CanvasView::palette(Cx& cx)
{
    using core::scene::PanelKind;
    struct PanelButton {
        PanelKind kind;
        const char* word;
        const char* id;
        const char* icon;
    };
    // The order here is the order on screen and nothing more: whether a card is present is looked
    // up by the kind, not by the row's place.
    static constexpr std::array<PanelButton, 9> PANELS { {
        { PanelKind::Agent, "AGENT", "canvas-add-agent", "activity/plan-bot.svg" },
        { PanelKind::Plan, "PLAN", "canvas-add-plan", "activity/plan-list-checks.svg" },
        { PanelKind::Memory, "MEMORY", "canvas-add-memory", "activity/stimulus-database.svg" },
        { PanelKind::Ide, "IDE", "canvas-add-ide", "activity/stimulus-code.svg" },
        { PanelKind::Tasks, "TASKS", "canvas-add-tasks", "activity/plan-terminal.svg" },
        { PanelKind::Telemetry, "TELEMETRY", "canvas-add-telemetry", "activity/observability.svg" },
        { PanelKind::Git, "GIT", "canvas-add-git", "activity/plan-git-branch.svg" },
        { PanelKind::Brain, "BRAIN", "canvas-add-brain", "activity/mode-brain.svg" },
        { PanelKind::Chat, "CHAT", "canvas-add-chat", "activity/mode-chat.svg" },
    } };
    gui::Div column = chrome("canvas-palette", spots, &Spots::palette, false);
    column.flex_col().w(px(36)).p_y(px(6));
    for (const PanelButton& button : PANELS) {
        // A kind that has its live card gets a lit button and a tooltip that says it leads there.
        bool present = live_panels()[size_t(button.kind)].has_value();
        std::string tooltip = std::string(button.word)
            + (present ? " card: go to it" : " card: click to add it, or drag it onto the canvas");
        PanelKind kind = button.kind;
        gui::Div item = widgets::icon_button(
            std::string(button.id), owned(button.icon), gui::SharedString(tooltip), present);
        palette_input(item, cards::panel_slot(kind), "", cx);
        column.child(std::move(item));
    }
    struct TerminalButton {
        const char* run;
        const char* id;
        const char* icon;
        const char* tooltip;
    };
    // The run word is what palette_input() hands on when the card is added; the panels pass an
    // empty one. These buttons are never lit, because a canvas can hold several terminals.
    static constexpr std::array<TerminalButton, 3> TERMINALS { {
        { "shell", "canvas-add-terminal", "activity/canvas-terminal.svg",
            "TERMINAL card: click to add one, or drag it onto the canvas" },
        { "claude", "canvas-add-claude", "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez",
            "Claude Code card: click to add one, or drag it onto the canvas" },
        { "codex", "canvas-add-codex", "third_party/thesvg/codex.svg",
            "Codex card: click to add one, or drag it onto the canvas" },
    } };
    for (const TerminalButton& button : TERMINALS) {
        gui::Div item
            = widgets::icon_button(std::string(button.id), owned(button.icon), owned(button.tooltip), false);
        palette_input(item, cards::Slot::Terminal, button.run, cx);
        column.child(std::move(item));
    }
    column.child(separator_row());
    column.child(widgets::icon_button("canvas-roles-toggle", "activity/canvas-role.svg",
        "Roles: what an agent is asked to be, kept to use again", roles_open)
                     .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&,
                                               Cx& vcx) { view.toggle_roles(vcx); })));
    return onboarding::anchors::tour_anchor(std::move(column), "canvas.palette");
}

// Builds the bar at the bottom left: zoom, the settings toggle and, when there is one, a warning.
gui::Div CanvasView::zoom_controls(Cx& cx)
{
    // The action is a plain function pointer, so the lambdas passed in must not capture anything;
    // what they need comes through the view.
    auto camera_button = [&](const char* id, const char* icon, const char* tooltip,
                             void (*act)(CanvasView&, Cx&)) {
        gui::Div button = widgets::icon_button(std::string(id), owned(icon), owned(tooltip), false);
        button.on_click(cx.listener(
            [act](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) { act(view, vcx); }));
        return button;
    };
    gui::Div zoom = chrome("canvas-zoom", spots, &Spots::zoom, false);
    zoom.absolute().left(px(12)).bottom(px(12)).h(px(32)).p_x(px(4));
    zoom.child(camera_button("canvas-zoom-out", "activity/canvas-zoom-out.svg", "Zoom out (Ctrl+-)",
        [](CanvasView& view, Cx& vcx) { view.zoom_by(-4, vcx); }));
    zoom.child(gui::div()
                   .id("canvas-zoom-reset")
                   .w(px(46))
                   .h(px(24))
                   .flex_none()
                   .flex()
                   .items_center()
                   .justify_center()
                   .rounded(px(5))
                   .cursor_pointer()
                   .text_xs()
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
                   .tooltip(gui::kit::tooltip("Zoom to 100% (Ctrl+0)"))
                   .child(gui::SharedString(zoom_percent(editor.camera.zoom)))
                   .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                       view.zoom_to_100(vcx);
                   })));
    zoom.child(camera_button("canvas-zoom-in", "activity/canvas-zoom-in.svg", "Zoom in (Ctrl+=)",
        [](CanvasView& view, Cx& vcx) { view.zoom_by(4, vcx); }));
    zoom.child(camera_button("canvas-zoom-fit", "activity/canvas-fit.svg", "Show everything (Ctrl+1)",
        [](CanvasView& view, Cx& vcx) { view.zoom_to_fit(vcx); }));
    zoom.child(separator());
    zoom.child(widgets::icon_button("canvas-prefs-toggle", "activity/canvas-prefs.svg",
        "Canvas settings: the grid, lining up, and how ORVILAN opens", prefs.open)
                   .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                       view.toggle_prefs(vcx);
                   })));
    // One icon serves both warnings, and a notice from loading goes first: a failed save shows
    // here only when there is no such notice. Both choices are members, so the reference stays
    // valid for the whole method.
    const std::optional<std::string>& warning = load_notice ? load_notice : save_failure;
    if (warning) {
        zoom.child(separator());
        zoom.child(widgets::hint_icon(
            "canvas-unsaved", "activity/canvas-warning.svg", UNSAVED, gui::SharedString(*warning), 14.0f));
    }
    return onboarding::anchors::tour_anchor(std::move(zoom), "canvas.zoom");
}

// Draws the settings from their table, and the error, if any, below the rows. It is built while
// the panel is at all open, so it also has to look right halfway through its fade.
gui::Div CanvasView::prefs_panel(Cx& cx)
{
    float t = prefs.openness;
    gui::Div panel = chrome("canvas-prefs", spots, &Spots::prefs, true);
    panel.flex_col().items_start().w(px(232)).gap(px(2)).p(px(6));
    panel.child(gui::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .h(px(22))
                    .p_x(px(6))
                    .gap(px(6))
                    .child(widgets::icon("activity/canvas-prefs.svg", palette::TEXT_SECONDARY, 14.0f))
                    .child(gui::div().text_xs().text_color(rgb(palette::TEXT)).child("Canvas settings")));
    for (size_t index = 0; index < SETTING_ROWS.size(); ++index) {
        const SettingRow& row = SETTING_ROWS[index];
        // The rule is tied to the setting and not to a row number, so it stays above this row when
        // rows are added or moved.
        if (row.setting == settings::Setting::StartInCanvas)
            panel.child(gui::div().w_full().h(px(1)).mt(px(3)).mb(px(3)).bg(rgba(palette::HAIRLINE)));
        bool on = prefs.settings.get(row.setting);
        settings::Setting setting = row.setting;
        panel.child(
            gui::div()
                .id(gui::ElementId("canvas-setting-row", uint64_t(index)))
                .w_full()
                .h(px(28))
                .flex()
                .flex_row()
                .items_center()
                .gap(px(8))
                .p_x(px(6))
                .rounded(px(5))
                .hover([](gui::Style& s) { s.bg(rgba(palette::WASH_FAINT)); })
                .tooltip(gui::kit::tooltip(owned(row.description)))
                .child(widgets::icon(owned(row.icon), on ? palette::TEXT : palette::TEXT_SECONDARY, 14.0f))
                .child(gui::div()
                           .flex_1()
                           .min_w_0()
                           .text_xs()
                           .text_color(rgb(palette::TEXT))
                           .child(owned(row.title)))
                .child(gui::kit::switch_(std::string(row.id), on)
                           .aria_label(owned(row.title))
                           .on_change([weak = cx.weak_entity(), setting](bool value,
                                          const gui::ClickEvent& click, gui::Window& window, gui::App& app) {
                               (void)weak.update(app, [&](CanvasView& view, Cx& vcx) {
                                   // The setting is turned with the value the switch reports, not
                                   // by flipping the stored one, so the two cannot drift apart.
                                   view.turn_setting(setting, value, vcx);
                                   // After a pointer click the focus goes back to the stage, and a
                                   // text edit is closed. A change by key leaves the focus on the
                                   // switch, so the user can go on through the panel from there.
                                   if (!click.is_keyboard()) {
                                       view.close_text_edit(vcx);
                                       window.focus(view.focus_handle);
                                   }
                               });
                           })));
    }
    if (prefs.error)
        panel.child(gui::div()
                        .id("canvas-settings-error")
                        .p_x(px(6))
                        .pt(px(2))
                        .text_xs()
                        .text_color(rgb(palette::DANGER))
                        .child(gui::SharedString(*prefs.error)));
    // Slides up by 8 px as it fades in: 44 from the bottom at 0, 52 when open. The zoom bar ends
    // 44 from the bottom (12 + 32), so the open panel stands 8 px above it. The 56 on the left is
    // the palette's right edge (12 + 36) and the same gap.
    return std::move(gui::div()
                         .absolute()
                         .left(px(56))
                         .bottom(px(52.0f - 8.0f * (1.0f - t)))
                         .opacity(t)
                         .child(std::move(panel)));
}

// The frame the inspector's rows have in common: an icon with a hint, then the controls. Callers
// fill `content` with bare children and leave its layout to this function. It stands outside the
// unnamed namespaces, so other files can link to it.
gui::Div inspector_row(const char* id, const char* icon, const char* label, gui::Div content)
{
    content.flex().flex_row().flex_wrap().items_center().gap(px(4));
    return std::move(
        gui::div()
            .h(px(24))
            .flex()
            .flex_row()
            .items_center()
            .gap(px(6))
            .child(gui::div().w(px(18)).flex_none().flex().justify_center().child(
                widgets::hint_icon(gui::ElementId(owned(id)), owned(icon), 0x69696F, owned(label), 14)))
            .child(std::move(content)));
}

namespace {

using core::input::StyleEdit;
using ColourState = core::input::Shared<std::optional<core::scene::Color>>;
using NumberState = core::input::Shared<double>;

/// The colours a shape, a stroke or a text can take from the inspector, after "none".
constexpr std::array<std::pair<const char*, uint32_t>, 10> SWATCHES { {
    { "White", palette::TEXT },
    { "Grey", 0x8a93a6 },
    { "Dark", 0x2a2d36 },
    { "Red", palette::DANGER },
    { "Orange", palette::WARNING },
    { "Yellow", 0xf5d74e },
    { "Green", 0x4cc38a },
    { "Blue", 0x4c9df5 },
    { "Purple", 0xa98bf5 },
    { "Lime", palette::ACCENT },
} };

// The click handler of the swatches, number chips and alignment buttons. The edit is fixed when
// the row is built, but it is applied through the editor at the click, to whatever the editor then
// has.
auto style_click(StyleEdit edit, Cx& cx)
{
    return cx.listener([edit](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
        view.apply(view.editor.apply_style(edit), vcx);
    });
}

/// "none" and the swatches; the one the selection has is ringed.
gui::Div colour_row(const char* id, const char* icon, const char* label, const ColourState& state,
    StyleEdit (*make)(std::optional<core::scene::Color>), Cx& cx)
{
    gui::Div swatches = gui::div();
    // Runs one step past the table's length because index 0 is "none": the swatch at index 1 is
    // SWATCHES[0], and so on. Each use of the table below therefore takes one off and is kept from
    // index 0.
    for (size_t index = 0; index <= SWATCHES.size(); ++index) {
        std::optional<core::scene::Color> colour;
        if (index > 0)
            colour = core::scene::Color { palette::opaque(SWATCHES[index - 1].second) };
        // Nothing is ringed unless the summary holds one value. An empty colour equals an empty
        // one, so a selection without a colour rings "none", and a colour outside the table rings
        // nothing.
        bool selected = state.state == ColourState::State::One && state.value == colour;
        gui::Div swatch = gui::div();
        swatch.id(gui::ElementId(gui::SharedString(std::string(id)), uint64_t(index)))
            .role(gui::Role::Button)
            .aria_label(owned(index == 0 ? "none" : SWATCHES[index - 1].first))
            .w(px(16))
            .h(px(16))
            .rounded(px(4))
            .cursor_pointer()
            .border_1()
            .border_color(selected ? rgb(palette::ACCENT) : rgba(palette::FRAME_STROKE))
            .bg(colour ? rgb(SWATCHES[index - 1].second) : rgba(palette::TRANSPARENT))
            .on_click(style_click(make(colour), cx));
        swatches.child(std::move(swatch));
    }
    return inspector_row(id, icon, label, std::move(swatches));
}

/// Four presets of a number (a share shows as a percentage); the selection's is lit.
gui::Div number_row(const char* id, const char* icon, const char* label, const NumberState& state,
    std::array<double, 4> presets, StyleEdit (*make)(double), Cx& cx)
{
    gui::Div chips = gui::div();
    for (size_t index = 0; index < presets.size(); ++index) {
        double value = presets[index];
        // An exact comparison of doubles is enough, because the chips set these very numbers. A
        // value from elsewhere, such as a stroke width of 3, lights no chip.
        bool selected = state.state == NumberState::State::One && state.value == value;
        // Numbers strictly between 0 and 1 become percentages: 0.25 reads 25%. All others are
        // rounded to a whole number, so 0, 1 and 16 read just that, and the last opacity chip
        // reads 1.
        std::string text = value > 0.0 && value < 1.0 ? std::to_string(int(std::lround(value * 100))) + "%"
                                                      : std::to_string(int(std::lround(value)));
        gui::Div chip = gui::div();
        chip.id(gui::ElementId(gui::SharedString(std::string(id)), uint64_t(index)))
            .role(gui::Role::Button)
            .h(px(20))
            .p_x(px(6))
            .flex()
            .items_center()
            .rounded(px(4))
            .cursor_pointer()
            .text_xs()
            .text_color(selected ? rgb(palette::ACCENT) : rgb(palette::TEXT))
            .bg(selected ? rgba(palette::ACCENT_ACTIVE_FILL) : rgba(palette::WASH_FAINT))
            .child(gui::SharedString(std::move(text)))
            .on_click(style_click(make(value), cx));
        chips.child(std::move(chip));
    }
    return inspector_row(id, icon, label, std::move(chips));
}

/// Left, middle and right for the selected texts.
gui::Div align_row(const core::input::StyleSummary& summary, Cx& cx)
{
    using core::scene::TextAlign;
    struct AlignButton {
        TextAlign align;
        const char* id;
        const char* icon;
        const char* tooltip;
    };
    static constexpr std::array<AlignButton, 3> ALIGNS { {
        { TextAlign::Left, "canvas-text-left", "activity/canvas-text-left.svg", "Text to the left" },
        { TextAlign::Center, "canvas-text-center", "activity/canvas-text-center.svg", "Text in the middle" },
        { TextAlign::Right, "canvas-text-right", "activity/canvas-text-right.svg", "Text to the right" },
    } };
    gui::Div buttons = gui::div();
    for (const AlignButton& button : ALIGNS) {
        // Lit when the summary holds one alignment and it is this one; texts that differ leave all
        // three dark.
        bool on = summary.align.state == core::input::Shared<TextAlign>::State::One
            && summary.align.value == button.align;
        buttons.child(
            widgets::icon_button(std::string(button.id), owned(button.icon), owned(button.tooltip), on)
                .on_click(style_click(StyleEdit::text_align(button.align), cx)));
    }
    return inspector_row(
        "canvas-text-align", "activity/canvas-text-left.svg", "Text alignment", std::move(buttons));
}

/// A button that runs `command` on the selection; dimmed and inert when it would do nothing.
gui::AnyElement command_button(
    const char* id, const char* icon, const char* tooltip, core::input::Command command, bool enabled, Cx& cx)
{
    // Used by the arranging and ordering rows. When the command would do nothing, the return below
    // comes before on_click(), so the dimmed button has no handler and cannot run it by pointer or
    // key.
    gui::Div button = widgets::icon_button(std::string(id), owned(icon), owned(tooltip), false);
    if (!enabled)
        return gui::AnyElement(std::move(button.opacity(0.35f).aria_disabled(true)));
    return gui::AnyElement(std::move(
        button.on_click(cx.listener([command](CanvasView& view, const gui::ClickEvent&, gui::Window&,
                                        Cx& vcx) { view.apply(view.editor.run(command), vcx); }))));
}

/// Lining up (two or more) and spacing out (three or more).
gui::Div arrange_line(size_t arrange, Cx& cx)
{
    using core::input::Alignment;
    using core::input::Command;
    auto button = [&](const char* id, const char* icon, const char* tooltip, Command command, bool enabled) {
        return command_button(id, icon, tooltip, std::move(command), enabled, cx);
    };
    // The thresholds apply to the count of things that can be arranged, which the editor works out
    // and which can differ from the number selected. The buttons stay in place when they are off,
    // so the row does not shift as the selection changes.
    gui::Div line = gui::div();
    line.id("canvas-arrange").flex().flex_row().items_center().gap(px(2)).h(px(24));
    line.child(button("canvas-align-left", "activity/canvas-align-left.svg", "Line up the left edges",
        Command::align(Alignment::Left), arrange >= 2));
    line.child(button("canvas-align-center-x", "activity/canvas-align-center-x.svg",
        "Line up the middles, one above the other", Command::align(Alignment::CenterX), arrange >= 2));
    line.child(button("canvas-align-right", "activity/canvas-align-right.svg", "Line up the right edges",
        Command::align(Alignment::Right), arrange >= 2));
    line.child(button("canvas-align-top", "activity/canvas-align-top.svg", "Line up the top edges",
        Command::align(Alignment::Top), arrange >= 2));
    line.child(button("canvas-align-center-y", "activity/canvas-align-center-y.svg",
        "Line up the middles, side by side", Command::align(Alignment::CenterY), arrange >= 2));
    line.child(button("canvas-align-bottom", "activity/canvas-align-bottom.svg", "Line up the bottom edges",
        Command::align(Alignment::Bottom), arrange >= 2));
    line.child(separator());
    line.child(button("canvas-distribute-x", "activity/canvas-distribute-x.svg",
        "Space out evenly from left to right (three or more)", Command::distribute(core::input::Axis::X),
        arrange >= 3));
    line.child(button("canvas-distribute-y", "activity/canvas-distribute-y.svg",
        "Space out evenly from top to bottom (three or more)", Command::distribute(core::input::Axis::Y),
        arrange >= 3));
    return line;
}

/// The order, grouping and lock of the selection.
gui::Div order_line(const menu::Facts& facts, Cx& cx)
{
    using core::input::Command;
    auto button = [&](const char* id, const char* icon, const char* tooltip, Command command, bool enabled) {
        return command_button(id, icon, tooltip, std::move(command), enabled, cx);
    };
    gui::Div order = gui::div();
    order.id("canvas-order").flex().flex_row().items_center().gap(px(2)).h(px(24));
    // The four ordering buttons are enabled without a test, because inspector() adds this row only
    // when something is selected. Grouping depends on the facts taken with the selection.
    order.child(button("canvas-order-front", "activity/canvas-front.svg", "Bring to the front (])",
        Command(Command::Kind::BringToFront), true));
    order.child(button("canvas-order-forward", "activity/canvas-forward.svg",
        "Bring forward one step (Ctrl+])", Command(Command::Kind::BringForward), true));
    order.child(button("canvas-order-backward", "activity/canvas-backward.svg",
        "Send backward one step (Ctrl+[)", Command(Command::Kind::SendBackward), true));
    order.child(button("canvas-order-back", "activity/canvas-back.svg", "Send to the back ([)",
        Command(Command::Kind::SendToBack), true));
    order.child(separator());
    order.child(button("canvas-group", "activity/canvas-group.svg",
        "Group: select, move and order them as one (Ctrl+G)", Command(Command::Kind::Group),
        facts.can_group));
    order.child(button("canvas-ungroup", "activity/canvas-ungroup.svg", "Ungroup (Ctrl+Shift+G)",
        Command(Command::Kind::Ungroup), facts.can_ungroup));
    order.child(separator());
    // Not made with command_button(): it has to stay clickable while the selection is locked, or
    // there would be no unlocking it here, and its icon, tooltip and lit state change with the
    // lock.
    order.child(
        widgets::icon_button("canvas-lock",
            owned(facts.locked ? "activity/canvas-lock.svg" : "activity/canvas-unlock.svg"),
            owned(facts.locked ? "Locked. Click to unlock" : "Lock: keep it from being moved or changed"),
            facts.locked)
            .on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                view.apply(
                    view.editor.run(core::input::Command(core::input::Command::Kind::ToggleLock)), vcx);
            })));
    return order;
}

} // namespace

// Builds the style panel in design mode, or returns none. What it shows is kept in `inspected`,
// and inspector_openness sets how far it is faded in. Each build works out afresh whether the
// panel is wanted.
std::optional<gui::Div> CanvasView::inspector(Cx& cx)
{
    using core::input::StyleEdit;
    inspector_wanted = false;
    if (design) {
        core::input::StyleSummary now = editor.style_summary();
        size_t count = editor.scene.selection().size();
        // The panel also shows with nothing selected, as long as the style summary is not empty.
        // In that case the count is 0, and the arranging and ordering rows are left out further
        // down.
        if (count != 0 || !now.is_empty()) {
            inspector_wanted = true;
            // Replaced only while the panel is wanted. After the selection is gone the last
            // contents stay here, so the panel fades out with its rows instead of going empty at
            // once.
            inspected = Inspected { std::move(now), count, count > 1 ? editor.arrange_count() : 0,
                count != 0 ? menu_facts() : menu::Facts {} };
        }
    }
    // Built while wanted even before the first tick moves it, so a click right after selecting lands.
    if (!inspected || (!inspector_wanted && inspector_openness <= 0.0f))
        return std::nullopt;
    // From here on the panel reads the kept copy and not the editor, which may have nothing
    // selected any more while the panel closes. A style the summary marks as absent gets no row.
    const core::input::StyleSummary& summary = inspected->summary;
    float t = inspector_openness;
    gui::Div panel = chrome("canvas-inspector", spots, &Spots::inspector, true);
    panel.flex_col().items_start().w(px(260)).gap(px(8)).p(px(8));
    if (summary.fill.state != ColourState::State::Absent)
        panel.child(colour_row(
            "canvas-fill", "activity/canvas-fill.svg", "Fill", summary.fill, &StyleEdit::fill, cx));
    if (summary.stroke.state != ColourState::State::Absent)
        panel.child(colour_row(
            "canvas-stroke", "activity/canvas-stroke.svg", "Stroke", summary.stroke, &StyleEdit::stroke, cx));
    if (summary.stroke_width.state != NumberState::State::Absent)
        panel.child(number_row("canvas-stroke-width", "activity/canvas-stroke-width.svg", "Stroke width",
            summary.stroke_width, { 1, 2, 4, 8 }, &StyleEdit::stroke_width, cx));
    if (summary.radius.state != NumberState::State::Absent)
        panel.child(number_row("canvas-radius", "activity/canvas-radius.svg", "Corners", summary.radius,
            { 0, 8, 16, 32 }, &StyleEdit::radius, cx));
    if (summary.opacity.state != NumberState::State::Absent)
        panel.child(number_row("canvas-opacity", "activity/canvas-opacity.svg", "Opacity", summary.opacity,
            { 0.25, 0.5, 0.75, 1 }, &StyleEdit::opacity, cx));
    if (summary.text_size.state != NumberState::State::Absent)
        panel.child(number_row("canvas-text-size", "activity/canvas-text-size.svg", "Text size",
            summary.text_size, { 12, 16, 24, 36 }, &StyleEdit::text_size, cx));
    if (summary.text_color.state != ColourState::State::Absent)
        panel.child(colour_row("canvas-text-color", "activity/canvas-text.svg", "Text color",
            summary.text_color, &StyleEdit::text_color, cx));
    if (summary.align.state != core::input::Shared<core::scene::TextAlign>::State::Absent)
        panel.child(align_row(summary, cx));
    // With one thing selected there is nothing to line it up with, so the arranging row is left
    // out and the ordering row alone is added.
    if (size_t count = inspected->count; count != 0) {
        panel.child(gui::div().w_full().h(px(1)).bg(rgba(palette::HAIRLINE)));
        if (count != 1)
            panel.child(arrange_line(inspected->arrange, cx));
        panel.child(order_line(inspected->facts, cx));
    }
    // Moves in from the edge as it opens: 4 px from the right at 0, 12 when open. The top of 56
    // leaves 8 px below the toolbar, which ends at 48 (12 + 36).
    return std::move(gui::div()
                         .absolute()
                         .top(px(56))
                         .right(px(12.0f - 8.0f * (1.0f - t)))
                         .opacity(t)
                         .child(std::move(panel)));
}

} // namespace canvas::view

namespace canvas::view {

// Draws the context menu. `menu` must be set, which add_chrome() checks before the call. The
// entries come from the selection's facts at each build, so what is enabled follows the scene
// while the menu is up.
gui::Div CanvasView::render_menu(Cx& cx)
{
    float t = menu_openness;
    auto table = menu::items(menu->on_selection, menu_facts());
    float w = spots->stage ? spots->stage->size.width : 0.0f;
    float h = spots->stage ? spots->stage->size.height : 0.0f;
    // The place is worked out before anything is laid out, from a computed height. That height has
    // to agree with what is built below: 26 for an entry, 9 for a separator (1 + 4 + 4) and 4 of
    // padding at the top and the bottom.
    auto [left, top] = menu::place(menu->x, menu->y, w, h, menu::height(table));
    gui::Div panel = chrome("canvas-menu", spots, &Spots::menu, true);
    panel.flex_col().items_stretch().gap(px(0)).w(px(menu::WIDTH)).p(px(4)).shadow_lg();
    for (size_t index = 0; index < table.size(); ++index) {
        // An empty entry is a separator. It still uses up its index, so the ids of the entries
        // after it do not move.
        if (!table[index]) {
            panel.child(gui::div().h(px(1)).flex_none().m(px(4)).bg(rgba(palette::HAIRLINE)));
            continue;
        }
        const menu::Item& item = *table[index];
        gui::Div row = gui::div()
                           .id(gui::ElementId("canvas-menu-item", index))
                           .role(gui::Role::Button)
                           .aria_label(gui::SharedString(item.label))
                           .flex_none()
                           .h(px(26))
                           .p_x(px(8))
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(8))
                           .rounded(px(5))
                           .text_xs()
                           .text_color(rgb(palette::TEXT))
                           .child(widgets::icon(gui::SharedString(item.icon), palette::TEXT_SECONDARY, 13.0f))
                           .child(gui::div().flex_1().child(gui::SharedString(item.label)))
                           .child(gui::div()
                                      .flex_none()
                                      .text_color(rgb(palette::TEXT_MUTED))
                                      .child(gui::SharedString(item.keys)));
        if (!item.enabled)
            row.opacity(0.35f);
        else if (menu_open) {
            // Handlers are given only while the menu is open. During the fade-out the rows are
            // still drawn, but a second click on one does nothing. Disabled entries are dimmed and
            // get no handler in either state.
            menu::Act act = item.act;
            row.cursor_pointer()
                .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
                .on_click(cx.listener([act](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                    view.menu_act(act, vcx);
                }));
        }
        panel.child(std::move(row));
    }
    // Comes down by 4 px as it fades in and ends at the place worked out above.
    return std::move(gui::div()
                         .absolute()
                         .left(px(left))
                         .top(px(top - 4.0f * (1.0f - t)))
                         .opacity(t)
                         .child(std::move(panel)));
}

} // namespace canvas::view

namespace canvas::view {

// Draws the list of layers. The count and the list come from the same set of rows, so they agree
// within a frame. The list builds rows on demand, so a long one does not cost an element for each
// layer.
gui::Div CanvasView::layers_panel(Cx& cx)
{
    float t = layers_openness;
    auto rows = layer_rows();
    gui::Div panel = chrome("canvas-layers", spots, &Spots::layers, true);
    panel.flex_col().items_stretch().w(px(224)).gap(px(4)).p(px(6));
    panel.child(
        gui::div()
            .flex()
            .flex_row()
            .items_center()
            .h(px(22))
            .p_x(px(6))
            .gap(px(6))
            .child(widgets::icon("activity/canvas-layers.svg", palette::TEXT_SECONDARY, 14.0f))
            .child(gui::div().flex_1().text_xs().text_color(rgb(palette::TEXT)).child(owned("Layers")))
            .child(gui::div()
                       .id("canvas-layers-count")
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child(gui::SharedString(std::to_string(rows->size())))));
    if (rows->empty()) {
        panel.child(gui::div()
                        .p_x(px(6))
                        .pb(px(4))
                        .text_xs()
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child(owned("Nothing on the canvas yet.")));
    } else {
        float stage_height = spots->stage ? spots->stage->size.height : 0.0f;
        auto weak = cx.weak_entity();
        // Called by the list with the range it wants, after this method has returned. The lambda
        // shares ownership of the rows, which keeps them alive until then, and reaches the view
        // through a weak handle.
        auto build = [rows, weak](gui::Range range, gui::Window&, gui::App& app) {
            std::vector<gui::AnyElement> built;
            built.reserve(range.size());
            (void)weak.update(app, [&](CanvasView& view, Cx& vcx) {
                // The second limit guards against a range that reaches past the rows held here.
                for (size_t index = range.start; index < range.end && index < rows->size(); ++index)
                    built.push_back(gui::AnyElement(view.render_layer(index, *rows, vcx)));
            });
            return built;
        };
        // A uniform list counts on rows of equal height, which render_layer() meets with its fixed
        // 24 px. The scroll state lives in the view, so the position outlasts a rebuild.
        panel.child(gui::uniform_list("canvas-layers-list", rows->size(), std::move(build))
                        .track_scroll(layers_scroll)
                        .w_full()
                        .h(px(layers::list_height(rows->size(), stage_height))));
    }
    return std::move(gui::div()
                         .absolute()
                         .top(px(60))
                         .left(px(56.0f - 8.0f * (1.0f - t)))
                         .opacity(t)
                         .child(std::move(panel)));
}

// Builds one row: icon, name and lock. The whole list is passed along with the index because a
// group's row has to look at the rows after it to know whether it is selected.
gui::Div CanvasView::render_layer(size_t index, const std::vector<layers::LayerRow>& rows, Cx& cx)
{
    const auto& scene = editor.scene;
    const layers::LayerRow& row = rows[index];
    bool selected = false;
    if (const auto* id = std::get_if<NodeId>(&row.target)) {
        selected = scene.is_selected(*id);
    } else {
        // The members follow their group's row: no walk of the scene per frame.
        size_t members = 0;
        selected = true;
        // A group counts as selected when all its members are. For the rows group, A, B at depth 1
        // and C at depth 0, this checks A and B and stops at C. Rows at depth 1 must target nodes,
        // because std::get throws on any other target.
        for (size_t at = index + 1; at < rows.size() && rows[at].depth == 1; ++at, ++members)
            selected = selected && scene.is_selected(std::get<NodeId>(rows[at].target));
        // The flag started as true, so a group with no rows under it would come out as selected
        // without this.
        selected = selected && members != 0;
    }
    gui::Div lock = widgets::icon_button(gui::ElementId("canvas-layer-lock", index),
        owned(row.locked ? "activity/canvas-lock.svg" : "activity/canvas-unlock.svg"),
        owned(row.locked ? "Locked. Click to unlock" : "Lock: keep it from being moved or changed"),
        row.locked);
    // An open lock is hidden until the pointer is over its row; a closed one stays visible, so
    // locked layers can be told at a glance. The group name must match the one given to the row
    // below, or the hover would not reach the lock.
    if (!row.locked)
        lock.opacity(0.0f).group_hover(
            gui::SharedString(std::string("canvas-layer")), [](gui::Style& s) { s.opacity(1.0f); });
    // The row is copied into the handler. `rows` is a reference that need not live until the
    // click, and by then the same index could belong to another layer.
    lock.on_click(cx.listener([row](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
        view.layer_lock(row, vcx);
    }));
    gui::Div line
        = gui::div()
              .id(gui::ElementId("canvas-layer", index))
              .group(gui::SharedString(std::string("canvas-layer")))
              .w_full()
              .h(px(24))
              .flex()
              .flex_row()
              .items_center()
              .gap(px(6))
              .pl(px(row.depth == 1 ? 22 : 6))
              .pr(px(2))
              .rounded(px(5))
              .cursor_pointer()
              .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
              .child(widgets::icon(
                  gui::SharedString(row.icon), selected ? palette::ACCENT : palette::TEXT_SECONDARY, 13.0f))
              .child(gui::div()
                         .flex_1()
                         .min_w_0()
                         .overflow_hidden()
                         .whitespace_nowrap()
                         .text_ellipsis()
                         .text_xs()
                         .text_color(rgb(selected ? palette::TEXT : palette::TEXT_SECONDARY))
                         .child(gui::SharedString(row.name)))
              .child(std::move(lock))
              .on_click(cx.listener([row](CanvasView& view, const gui::ClickEvent& event, gui::Window&,
                                        Cx& vcx) { view.layer_click(row, event, vcx); }));
    // Set after the chain, so the fill is added to a selected row alone. The icon and text colours
    // above follow the same flag.
    if (selected)
        line.bg(rgba(palette::ACCENT_ACTIVE_FILL));
    return line;
}

} // namespace canvas::view
