/*
 * Turns window events and keys into steps of one core editor, and runs the clock that animates,
 * refreshes and saves the result. Pointer positions become stage pixels, go to the editor as
 * input, and the effects that come back pass through apply, which schedules saves, opens the menu
 * and starts camera flights. Commands mostly set a target or an open flag; tick then moves the
 * camera and the panels' openness toward it and says how soon it must run again. Changes mark the
 * save schedule, and save_now writes when a tick finds it due, when the view is hidden or when it
 * is destroyed. A load notice blocks writing for the whole life of the view.
 */
#include "canvas/view/canvas_view.hpp"

#include "canvas/view/paint.hpp"
#include "gui/core/executor.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "orvilan_canvas_core/export.hpp"
#include "orvilan_canvas_core/text.hpp"
#include "registry/registry.hpp"
#include "shell/app_paths.hpp"
#include "shell/frame_trace.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace canvas::view {

namespace {

using core::geom::Camera;
using core::geom::V2;
using core::input::Input;

constexpr std::chrono::nanoseconds FLIGHT_DURATION = std::chrono::milliseconds(280);
/// Openness per second of the menu (0.1 s from closed to open).
constexpr float MENU_RATE = 10.0f;
/// Openness per second of the panels (0.18 s from closed to open).
constexpr float PANEL_RATE = 1.0f / 0.18f;

// The last step is clamped to the target, so the value lands on it exactly: 0.95 with a step of
// 0.1 toward 1.0 gives 1.0, not 1.05. The tick relies on this, because it compares value and
// target for equality to know when an animation is over.
float step_toward(float value, float target, float amount)
{
    if (value < target)
        return std::min(target, value + amount);
    return std::max(target, value - amount);
}

} // namespace

// Both clocks start at the same instant, so canvas time is zero here and the first tick measures
// its step from construction.
CanvasView::CanvasView(ViewOptions options, gui::FocusHandle focus, Instant now)
    : standalone(options.standalone)
    , export_dir(options.export_dir)
    , focus_handle(std::move(focus))
    , m_created(now)
    , m_last_tick(now)
{
    std::optional<core::format::Document> document;
    store = store::Store::for_profile(options.data_root);
    // Both ways of having nothing to load set load_notice, which save_now later reads as a ban on
    // writing. A file that could not be read is thereby kept from being replaced by the starter
    // canvas.
    if (!store) {
        load_notice = std::string(NO_DATA_FOLDER);
    } else {
        auto loaded = store->load(store::DEFAULT_NAME);
        if (!loaded)
            load_notice = "The saved canvas could not be read (" + loaded.error().text()
                + "). It is left as it is, and changes made now are not saved.";
        else
            document = std::move(*loaded);
    }
    // Covers a missing store and a failed load alike, so everything below can dereference the
    // document.
    if (!document)
        document = starter_document();
    // Must be asked while the document is whole: its scene and its extra fields are moved out
    // further down.
    design = opens_in_design(*document);
    // Set straight to its end value, so a canvas that opens in design mode shows it at once
    // instead of easing in.
    design_openness = design ? 1.0f : 0.0f;

    editor = core::input::Editor(std::move(document->scene));
    // key_down picks tools from shortcuts itself, because outside design mode only some of them
    // may be chosen.
    editor.tool_keys = false;
    editor.pen_style.stroke_width = 3.0;
    if (document->camera)
        editor.camera = document->camera->sanitized();
    std::optional<double> env_zoom;
    if (options.zoom_text)
        env_zoom = zoom_from_text(*options.zoom_text);
    // Replaces the zoom alone; the position of a saved camera stays as it was.
    if (env_zoom)
        editor.camera.zoom = *env_zoom;
    // The canvas is fitted to the stage only when neither the file nor the options decided the
    // view.
    fit_once = !document->camera && !env_zoom;

    shell = Shell { std::move(document->id), std::move(document->name), std::move(document->unparsed),
        std::move(document->extra) };
    prefs = settings::Prefs::for_profile(options.data_root);
    apply_settings();
    start_agents(options);
    if (options.cards)
        options.cards(cards);
    // Runs after the options have plugged their kinds, so a chat kind brought from outside wins.
    // In that case chat_cards stays null.
    if (!cards.kind(cards::Slot::Chat)) {
        chat_cards = std::make_shared<chat_card::ChatCards>(options.standalone);
        cards.plug(cards::Slot::Chat, chat_cards);
    }
}

void CanvasView::mount_chat(std::optional<chat_card::Mount> mount, Cx& cx)
{
    // Null when the chat slot was filled by another kind, which then gets no mount from here.
    if (!chat_cards)
        return;
    chat_cards->mount(std::move(mount));
    cx.notify();
}

// A view that was moved from has its live flag cleared, so it does not write the canvas its
// successor now holds. No context is at hand to ask for the time, so the last tick's stands in; it
// matters only for scheduling after a failed write.
CanvasView::~CanvasView()
{
    if (m_live.live)
        save_now(m_last_tick);
}

gui::Entity<CanvasView> CanvasView::create(gui::App& app, ViewOptions options)
{
    gui::FocusHandle focus = app.focus_handle();
    Instant now = app.now();
    // The card kinds other features offer go in after the view's own, into the slots those leave empty.
    std::vector<registry::CardOffer> offered;
    // Copied out of the registry, so the closure below owns its offers and does not depend on
    // where they were stored.
    for (const registry::CardOffer* offer : registry::of(app).all<registry::CardOffer>())
        offered.push_back(*offer);
    // The earlier callback is moved into the new one and called first. The slot is looked up again
    // before each offer, so an offer whose slot was filled by an earlier one is passed over.
    if (!offered.empty())
        options.cards = [own = std::move(options.cards), offered = std::move(offered),
                            context = cards::CardContext { options.data_root, options.standalone,
                                options.followed, options.edits }](cards::Cards& plugged) {
            if (own)
                own(plugged);
            for (const registry::CardOffer& offer : offered)
                if (!plugged.kind(offer.slot))
                    offer.plug(plugged, context);
        };
    auto entity = app.new_entity<CanvasView>([&](Cx&) { return CanvasView(std::move(options), focus, now); });
    // The refresh needs the entity's own context, so it can start only after the view has been
    // moved into its entity.
    entity.update(app, [](CanvasView& view, Cx& cx) { view.start_refresh(cx); });
    return entity;
}

ViewOptions CanvasView::profile_options(bool standalone)
{
    ViewOptions options;
    options.data_root = app_paths::data_root();
    if (const char* zoom = std::getenv("ORVILAN_CANVAS_ZOOM"))
        options.zoom_text = std::string(zoom);
    // A variable that is set but empty counts as unset, so exporting falls back to the dialog.
    if (const char* folder = std::getenv("ORVILAN_CANVAS_EXPORT_DIR"); folder && *folder)
        options.export_dir = std::filesystem::path(folder);
    options.standalone = standalone;
    options.tokens = std::make_shared<access::KeyringTokens>();
    return options;
}

void CanvasView::start_refresh(Cx& cx)
{
    wake_for_calls(cx);
    m_ticks.start(cx);
}

double CanvasView::seconds(Instant now) const
{
    return std::chrono::duration<double>(now - m_created).count();
}

void CanvasView::apply_settings()
{
    const settings::CanvasSettings& s = prefs.settings;
    // The editor has one main switch and two sources of snapping. With only the grid turned on,
    // snapping is true, snap_to_nodes is false and grid_step has a value.
    editor.snapping = s.snap || s.snap_to_grid;
    editor.snap_to_nodes = s.snap;
    editor.grid_step = s.snap_to_grid ? std::optional(settings::GRID_STEP) : std::nullopt;
    editor.keep_tool = s.keep_tool;
}

void CanvasView::set_shown(bool shown, Cx& cx)
{
    // The two flags are opposites, so equality with the negation means nothing changes. Returning
    // here also keeps a repeated hide from overwriting the remembered card.
    if (hidden == !shown)
        return;
    hidden = !shown;
    // Focus is handed back through a request, which is met at the next frame rather than here.
    if (!hidden && refocus_card) {
        focus_request = refocus_card;
        refocus_card.reset();
    }
    // Order matters: the focused card is noted before the card kinds hide, and the text edit is
    // closed before saving, so that what it changed is part of the write. save_now does nothing
    // when no change is pending.
    if (hidden) {
        refocus_card = focused_card;
        close_text_edit(cx);
        if (menu_open)
            menu_open = false;
        for (cards::CardKind* kind : cards.kinds())
            kind->hide();
        save_now(cx.now());
    }
    cx.notify();
}

void CanvasView::press_window_key(gui::Window& window, Cx& cx)
{
    cx.defer([id = window.id()](gui::App& app) {
        gui::Window* target = app.window(id);
        auto stroke = gui::Keystroke::parse("cmd-shift-k");
        if (target && stroke)
            (void)target->dispatch_keystroke(stroke.value(), app);
    });
}

// Unlike hiding, this writes nothing and remembers no card; a pending change stays scheduled for a
// later tick.
void CanvasView::rehome(Cx& cx)
{
    close_text_edit(cx);
    typing.reset();
    if (menu_open)
        menu_open = false;
    for (cards::CardKind* kind : cards.kinds())
        kind->rehome();
    window_id.reset();
    hidden = false;
    cx.notify();
}

void CanvasView::close_text_edit(Cx& cx)
{
    // The guard keeps Escape from being run when no text is open. Its effects go through apply, so
    // a finished edit is scheduled for saving like any other.
    if (editor.editing)
        apply(editor.run(core::input::Command::Kind::Escape), cx);
}

// Three results are kept apart: redraw asks for a whole frame, pointers says an agent's pointer
// moved, and easing says a value is still on its way. The first two decide what is repainted, and
// all of them decide the pace.
window_host::Pace CanvasView::tick(Cx& cx)
{
    auto traced = frame_trace::span("canvas.tick");
    Instant now = cx.now();
    float dt = std::chrono::duration<float>(m_ticks.step(now - m_last_tick)).count();
    m_last_tick = now;
    bool redraw = false;
    // The flight is read on the same canvas clock fly_to started it with. Its last frame is
    // applied before the flight is dropped, so the camera ends on the target.
    if (flight) {
        auto frame = flight->at(seconds(now));
        if (!(frame.camera == editor.camera)) {
            editor.camera = frame.camera;
            redraw = true;
        }
        if (frame.finished)
            flight.reset();
    }
    // Whatever has not reached its target yet needs the next tick within a frame.
    bool easing = false;
    // Moves one openness value by the time that passed: 0.045 s at the panel rate is a step of
    // 0.25, so a full fade takes 0.18 s. Reduced motion jumps to the target, which still counts as
    // one redraw.
    auto ease = [&](float& value, float target) {
        float moved = cx.reduced_motion() ? target : step_toward(value, target, dt * PANEL_RATE);
        if (moved != value) {
            value = moved;
            redraw = true;
        }
        easing = easing || value != target;
    };
    ease(design_openness, design ? 1.0f : 0.0f);
    ease(prefs.openness, prefs.open ? 1.0f : 0.0f);
    // Leaving design mode fades this panel and the layers without clearing their open flags, so
    // they return with the mode.
    ease(exporting.shown, exporting.open && design ? 1.0f : 0.0f);
    ease(layers_openness, layers_open && design ? 1.0f : 0.0f);
    ease(access_openness, access_open ? 1.0f : 0.0f);
    ease(access_switch, m_bridge->access().enabled ? 1.0f : 0.0f);
    ease(roles_openness, roles_open ? 1.0f : 0.0f);
    ease(inspector_openness, inspector_wanted ? 1.0f : 0.0f);
    // The last contents are held until the fade has reached zero, since the inspector still draws
    // them on its way out.
    if (!inspector_wanted && inspector_openness <= 0.0f)
        inspected.reset();
    // The loader turns while a picture is made.
    if (exporting.shown > 0.0f && exporting.busy)
        redraw = true;
    if (access_copied && now >= access_copied->second) {
        access_copied.reset();
        redraw = true;
    }
    serve_agents(now, cx);
    // Kept out of redraw, because a moved pointer may need just its own areas repainted.
    bool pointers = move_pointers(now, cx);
    // A new recent row comes with a pointer's move more often than not: the frame shows the card that
    // lists it, with the pointers.
    if (m_roster && m_roster_drawn)
        if (RosterShown shown = roster_shown();
            !(shown == *m_roster_drawn) && (hidden || !refresh_trails(shown, cx)))
            redraw = true;
    // The menu outlives menu_open: the object stays until its openness is back at zero, so that it
    // can be drawn while it fades.
    if (menu) {
        float moved = cx.reduced_motion()
            ? (menu_open ? 1.0f : 0.0f)
            : step_toward(menu_openness, menu_open ? 1.0f : 0.0f, dt * MENU_RATE);
        if (moved != menu_openness) {
            menu_openness = moved;
            redraw = true;
        }
        easing = easing || menu_openness != (menu_open ? 1.0f : 0.0f);
        // The recorded bounds go with the menu. Otherwise a press made before the next menu is
        // laid out would be tested against where this one lay.
        if (!menu_open && menu_openness <= 0.0f) {
            menu.reset();
            spots->menu.reset();
            redraw = true;
        }
    }
    for (size_t index = 0; index < settings::SETTING_COUNT; ++index)
        ease(prefs.knobs[index], prefs.settings.get(settings::Setting(index)) ? 1.0f : 0.0f);
    // The kind's tick stands left of the or on purpose: with redraw first, short-circuiting would
    // skip the ticks of the remaining kinds as soon as one frame was wanted.
    for (cards::CardKind* kind : cards.kinds())
        redraw = kind->tick(now, cx.reduced_motion(), cx) || redraw;
    take_folder_asks(cx);
    take_brief_outcome(cx);
    fit_typing(cx);
    // A drag holds the save back: it becomes one undo step when it ends.
    if (m_schedule.due(now) && editor.gesture.is_idle() && save_now(now))
        redraw = true;
    // refresh_pointers is tried only when no whole frame is due, and a whole frame is asked for
    // when it reports that it cannot do. A hidden view asks for neither.
    if (!hidden && (redraw || (pointers && !refresh_pointers(cx))))
        cx.notify();
    // What moves redraws each tick; a show, a flight or a held call keeps the pace while it lasts.
    const bool busy = redraw || pointers || easing || flight
        || (m_bridge
            && (!m_bridge->design().shows.empty() || !m_bridge->design().waiting.empty()
                || !m_bridge->links().waiting.empty()));
    // Being hidden does not slow the pace by itself: an unfinished fade or flight still runs to
    // its end at frame rate.
    return busy ? window_host::Pace::Frame : window_host::Pace::Idle;
}

// The place where editor steps take effect on the view. The old flight is dropped before the
// requests are read, so a flight started by a reveal request is not cancelled by the same step.
void CanvasView::apply(core::input::Effects effects, Cx& cx)
{
    Instant now = cx.now();
    // The editor moves the camera only for the user: a flight in progress gives way.
    if (effects.camera_changed)
        flight.reset();
    // A step that changed neither history nor camera, by these flags, schedules no save.
    if (effects.history_changed || effects.camera_changed)
        m_schedule.changed(now);
    for (const core::input::Request& request : effects.requests) {
        // The menu starts at zero openness and the ticks fade it in, also when it replaces one
        // that was already open.
        if (request.kind == core::input::Request::Kind::Point) {
            menu = OpenMenu { request.at.x, request.at.y, request.node.has_value() };
            menu_open = true;
            menu_openness = 0.0f;
            cx.notify();
        }
        if (request.kind == core::input::Request::Kind::Reveal && request.node)
            if (auto camera = editor.camera_for_node(*request.node))
                fly_to(*camera, cx);
    }
    if (!effects.is_empty())
        cx.notify();
}

bool CanvasView::save_now(Instant now)
{
    if (!m_schedule.pending())
        return false;
    // The change is marked as saved although nothing was written; otherwise it would stay pending
    // and be tried again at every due tick.
    if (!store || load_notice) {
        m_schedule.saved();
        return false;
    }
    core::format::Document document(shell.id, shell.name);
    // During a flight the destination is stored, so a save in mid-air does not keep a camera the
    // user never chose.
    document.camera = flight ? flight->to : editor.camera;
    document.scene = editor.scene.clone();
    document.unparsed = shell.unparsed;
    document.extra = shell.extra;
    // Goes into the document's copy of the extra fields, leaving the shell's own as they were
    // loaded.
    document.extra.insert("mode", platform::json::Value(design ? "design" : "coding"));
    auto saved = store->save(document);
    bool had_failure = save_failure.has_value();
    // The result tells the caller whether the notice has to be redrawn. A first failure returns
    // true, a second in a row false, and the success after them true again.
    if (!saved) {
        m_schedule.failed(now);
        save_failure = "This canvas could not be saved (" + saved.error().text() + "). Trying again shortly.";
        return !had_failure;
    }
    m_schedule.saved();
    save_failure.reset();
    return had_failure;
}

// Commands build on where the camera is heading. Pressing zoom in twice quickly therefore adds up
// to two full steps, instead of starting the second from a half-finished flight.
Camera CanvasView::base_camera() const
{
    return flight ? flight->to : editor.camera;
}

V2 CanvasView::stage_center() const
{
    return { editor.viewport.x / 2.0, editor.viewport.y / 2.0 };
}

// The target is sanitized before it is compared, so both the comparison and the flight use a valid
// camera. A target equal to the present camera ends any flight and schedules nothing.
void CanvasView::fly_to(Camera target, Cx& cx)
{
    target = target.sanitized();
    flight.reset();
    if (target == editor.camera)
        return;
    Instant now = cx.now();
    if (cx.reduced_motion())
        editor.camera = target;
    else
        flight = core::geom::CameraFlight { editor.camera, target, seconds(now),
            std::chrono::duration<double>(FLIGHT_DURATION).count() };
    // Scheduled at the start, not on arrival: save_now stores the flight's destination, so it need
    // not wait for the landing.
    m_schedule.changed(now);
    cx.notify();
}

void CanvasView::zoom_by(int steps, Cx& cx)
{
    Camera camera = base_camera();
    V2 centre = stage_center();
    camera.zoom_about(centre.x, centre.y, zoom_steps(camera.zoom, steps));
    fly_to(camera, cx);
}

void CanvasView::zoom_to_100(Cx& cx)
{
    Camera camera = base_camera();
    V2 centre = stage_center();
    camera.zoom_about(centre.x, centre.y, 1.0);
    fly_to(camera, cx);
}

// A scene without bounds leaves the camera alone, as does an empty selection in the method below.
void CanvasView::zoom_to_fit(Cx& cx)
{
    if (auto bounds = editor.scene.bounds())
        fly_to(editor.camera_for_bounds(*bounds), cx);
}

void CanvasView::zoom_to_selection(Cx& cx)
{
    if (auto bounds = editor.scene.selection_bounds())
        fly_to(editor.camera_for_bounds(*bounds), cx);
}

void CanvasView::set_tool(core::input::Tool tool, Cx& cx)
{
    apply(editor.set_tool(tool), cx);
    cx.notify();
}

void CanvasView::set_design(bool on, Cx& cx)
{
    if (design == on)
        return;
    design = on;
    using core::input::Tool;
    Tool tool = editor.tool;
    // Outside design mode four tools remain, the same four key_down accepts there. Any other tool
    // in hand is swapped for Select, so that the user is not left holding one the mode does not
    // offer.
    if (!on && tool != Tool::Select && tool != Tool::Hand && tool != Tool::Note && tool != Tool::Connector)
        apply(editor.set_tool(Tool::Select), cx);
    // The mode is written with the document, so switching it is a change to save.
    m_schedule.changed(cx.now());
    cx.notify();
}

void CanvasView::toggle_prefs(Cx& cx)
{
    prefs.open = !prefs.open;
    // Settings and layers are not open together; toggle_layers does the same the other way round.
    if (prefs.open)
        layers_open = false;
    cx.notify();
}

void CanvasView::turn_setting(settings::Setting setting, bool on, Cx& cx)
{
    if (prefs.turn(setting, on)) {
        apply_settings();
        cx.notify();
    }
}

// Input.

core::input::Mods CanvasView::mods(const gui::Modifiers& modifiers) const
{
    // The command key of the UI layer is control on this platform ("cmd-" keystrokes read as control).
    return { modifiers.shift, modifiers.control, modifiers.alt, modifiers.secondary() || modifiers.platform };
}

// The left and top edges belong to the stage, the right and bottom ones do not. For a stage at
// (200, 50) and 800 wide, x = 200 maps to 0 and x = 1000 is outside. Before the first layout there
// is no stage, and no point is on it.
std::optional<V2> CanvasView::stage_point(gui::Point point) const
{
    if (!spots->stage)
        return std::nullopt;
    const gui::Bounds& b = *spots->stage;
    if (point.x < b.origin.x || point.y < b.origin.y || point.x >= b.origin.x + b.size.width
        || point.y >= b.origin.y + b.size.height)
        return std::nullopt;
    return V2 { double(point.x - b.origin.x), double(point.y - b.origin.y) };
}

// A panel's recorded bounds can outlast the panel, so the optional parts are tested together with
// their openness. A panel that is still fading out goes on catching the pointer.
bool CanvasView::over_chrome(gui::Point point) const
{
    auto inside = [&](const std::optional<gui::Bounds>& b) {
        return b && point.x >= b->origin.x && point.y >= b->origin.y && point.x < b->origin.x + b->size.width
            && point.y < b->origin.y + b->size.height;
    };
    return inside(spots->toolbar) || inside(spots->palette) || inside(spots->zoom) || inside(spots->minimap)
        || (prefs.openness > 0.0f && inside(spots->prefs))
        || (exporting.shown > 0.0f && inside(spots->exporter)) || (design && inside(spots->inspector))
        || (menu && inside(spots->menu)) || (layers_openness > 0.0f && inside(spots->layers))
        || (roles_openness > 0.0f && inside(spots->roles))
        || (access_openness > 0.0f && inside(spots->access));
}

void CanvasView::mouse_down(const gui::MouseDownEvent& event, gui::Window& window, Cx& cx)
{
    auto at = stage_point(event.position);
    if (!at || over_chrome(event.position))
        return;
    // A popover goes when the user turns back to the canvas; the press still counts there.
    if (access_open) {
        access_open = false;
        cx.notify();
    }
    core::input::Button button;
    switch (event.button) {
    case gui::MouseButton::Left:
        button = core::input::Button::Left;
        break;
    case gui::MouseButton::Right:
        button = core::input::Button::Right;
        break;
    case gui::MouseButton::Middle:
        button = core::input::Button::Middle;
        break;
    default:
        return;
    }
    // The middle button is let through to the editor even above a live card.
    if (button != core::input::Button::Middle && over_live_body(*at))
        return; // the card takes it
    // key_down ignores keys unless the view has the focus, so a press on the stage takes it.
    window.focus(focus_handle);
    // The click count is raised to at least 1, so an event reporting 0 is handled as a single
    // click.
    apply(editor.handle(Input {
              Input::Down { button, uint32_t(std::max(1, event.click_count)), mods(event.modifiers), *at } }),
        cx);
}

void CanvasView::mouse_move(const gui::MouseMoveEvent& event, gui::Window&, Cx& cx)
{
    // A palette drag comes first, then a held minimap, and only then the editor; mouse_up asks in
    // the same order, so a release ends the drag that had the moves.
    if (palette_drag)
        return palette_move(event, cx);
    if (minimap_frozen) {
        // A move without the left button means the release was not seen here, so the minimap is
        // let go instead of following a free pointer.
        if (event.pressed_button == gui::MouseButton::Left) {
            minimap_to(event.position, cx);
        } else {
            minimap_frozen.reset();
            cx.notify();
        }
        return;
    }
    auto at = stage_point(event.position);
    if (!at) {
        if (editor.gesture.is_idle() || !spots->stage)
            return;
        // During a gesture every move counts, also outside the stage.
        at = V2 { double(event.position.x - spots->stage->origin.x),
            double(event.position.y - spots->stage->origin.y) };
    }
    apply(editor.handle(Input { Input::Move { mods(event.modifiers), *at } }), cx);
}

void CanvasView::mouse_up(const gui::MouseUpEvent& event, gui::Window&, Cx& cx)
{
    if (palette_drag)
        return palette_release(event, cx);
    if (minimap_frozen) {
        minimap_frozen.reset();
        cx.notify();
        return;
    }
    // A release matters only to a gesture in progress. Its point is not tested against the stage,
    // so it may be negative or past the far edge, and a drag that ends outside still ends.
    if (editor.gesture.is_idle() || !spots->stage)
        return;
    core::input::Button button;
    switch (event.button) {
    case gui::MouseButton::Left:
        button = core::input::Button::Left;
        break;
    case gui::MouseButton::Right:
        button = core::input::Button::Right;
        break;
    case gui::MouseButton::Middle:
        button = core::input::Button::Middle;
        break;
    default:
        return;
    }
    V2 at { double(event.position.x - spots->stage->origin.x),
        double(event.position.y - spots->stage->origin.y) };
    apply(editor.handle(Input { Input::Up { button, mods(event.modifiers), at } }), cx);
}

// True means the wheel was used here. Zooming is checked before the chrome and the live cards, so
// it works with the pointer above them too.
bool CanvasView::scroll(const gui::ScrollWheelEvent& event, gui::Window&, Cx& cx)
{
    auto at = stage_point(event.position);
    if (!at)
        return false;
    gui::Point delta = event.delta.pixel_delta(WHEEL_LINE);
    if (event.modifiers.control || event.modifiers.platform) {
        // Turning the wheel the other way drops what was left over. With 60 in store, a delta of
        // -40 leaves -40, not 20, so the new direction answers without first undoing the old.
        if (m_wheel_remainder != 0.0f && delta.y != 0.0f && (m_wheel_remainder > 0) != (delta.y > 0))
            m_wheel_remainder = 0.0f;
        m_wheel_remainder += delta.y;
        // One step per 100 pixels, the rest carried over: three lines of 40 make 120, which is one
        // step with 20 kept.
        int steps = int(m_wheel_remainder / 100.0f);
        if (steps != 0) {
            m_wheel_remainder -= float(steps) * 100.0f;
            zoom_at(*at, steps, cx);
        }
        return true;
    }
    if (over_chrome(event.position) || over_live_body(*at))
        return false;
    // Control and command are passed as not held, since wheel events with the control or platform
    // key were dealt with above.
    core::input::Mods held { event.modifiers.shift, false, event.modifiers.alt, false };
    apply(editor.handle(Input { Input::Scroll { held, *at, { -double(delta.x), -double(delta.y) } } }), cx);
    return true;
}

void CanvasView::zoom_at(V2 at, int steps, Cx& cx)
{
    if (menu_open)
        menu_open = false;
    // The wheel and the pinch act at once and from the camera as it is seen now, so a flight is
    // cut short rather than built on.
    flight.reset();
    editor.camera.zoom_about(at.x, at.y, zoom_steps(editor.camera.zoom, steps));
    m_schedule.changed(cx.now());
    cx.notify();
}

bool CanvasView::pinch(const gui::PinchEvent& event, gui::Window&, Cx& cx)
{
    auto at = stage_point(event.position);
    if (!at)
        return false;
    // Any phase but a move clears the remainder, so a part of a step left by one pinch does not
    // leak into the next.
    if (event.phase != gui::TouchPhase::Moved) {
        m_pinch_remainder = 0.0;
        return true;
    }
    double factor = double(event.magnification) + 1.0;
    // The logarithm below has no finite value for zero or less, and one bad event would spoil the
    // remainder for those after it. A magnification of -1 gives the factor 0 and is swallowed
    // here.
    if (!std::isfinite(factor) || factor <= 0.0)
        return true;
    // Eight steps make one doubling. A magnification of 0.25 is a factor of 1.25, about 2.58
    // steps: two are taken and 0.58 waits for the next event.
    m_pinch_remainder += 8.0 * std::log2(factor);
    int steps = int(std::trunc(m_pinch_remainder));
    if (steps != 0) {
        m_pinch_remainder -= double(steps);
        zoom_at(*at, steps, cx);
    }
    return true;
}

void CanvasView::key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    if (!focus_handle.is_focused(window))
        return;
    const gui::Keystroke& stroke = event.keystroke;
    auto code = key(stroke.key);
    if (!code)
        return;
    core::input::Mods held = mods(stroke.modifiers);
    bool busy = !editor.gesture.is_idle() || editor.editing.has_value();
    // Typed characters go in as text before any shortcut is looked at, so a letter does not switch
    // tools during an edit. Enter is left out and reaches the editor as a key.
    if (editor.editing && stroke.is_typing() && stroke.key_char && code->code != core::input::Key::Enter) {
        apply(editor.handle(Input { Input::Text { *stroke.key_char } }), cx);
        cx.stop_propagation();
        return;
    }
    if (!busy) {
        // A held key is swallowed without copying again, so auto-repeat does not start one picture
        // after another.
        if (code->code == U'c' && held.cmd && held.shift && !held.alt) {
            if (!event.is_held)
                copy_picture(cx);
            cx.stop_propagation();
            return;
        }
        // Each Escape closes one thing: the roles first, then the agents' access panel, then the
        // settings. With none of them open it goes on to the editor.
        if (code->code == core::input::Key::Escape && roles_open) {
            roles_open = false;
            cx.notify();
            cx.stop_propagation();
            return;
        }
        if (code->code == core::input::Key::Escape && access_open) {
            access_open = false;
            cx.notify();
            cx.stop_propagation();
            return;
        }
        if (code->code == core::input::Key::Escape && prefs.open) {
            toggle_prefs(cx);
            cx.stop_propagation();
            return;
        }
        // The zoom commands are carried out by the view, which flies the camera; other commands
        // fall through to the editor below.
        if (auto command = editor.command_for(*code, held)) {
            using K = core::input::Command::Kind;
            switch (command->kind) {
            case K::ZoomIn:
                // Four eighths of a doubling, a factor of about 1.41.
                zoom_by(4, cx);
                return cx.stop_propagation();
            case K::ZoomOut:
                zoom_by(-4, cx);
                return cx.stop_propagation();
            case K::ZoomReset:
                zoom_to_100(cx);
                return cx.stop_propagation();
            case K::ZoomToFit:
                zoom_to_fit(cx);
                return cx.stop_propagation();
            case K::ZoomToSelection:
                zoom_to_selection(cx);
                return cx.stop_propagation();
            default:
                break;
            }
        }
        bool plain = !held.shift && !held.ctrl && !held.alt && !held.cmd;
        // Codes from Escape upward are named keys, not characters, so they are not looked up as
        // tool shortcuts. Auto-repeat is ignored too.
        if (plain && code->code < core::input::Key::Escape && !event.is_held) {
            if (auto tool = core::input::from_shortcut(char32_t(code->code))) {
                using core::input::Tool;
                bool allowed = design || *tool == Tool::Select || *tool == Tool::Hand || *tool == Tool::Note
                    || *tool == Tool::Connector;
                // A tool the mode does not allow is not consumed here; the key goes on to the
                // editor, whose own tool keys are off.
                if (allowed) {
                    set_tool(*tool, cx);
                    cx.stop_propagation();
                    return;
                }
            }
        }
    }
    auto effects = editor.handle(Input { Input::KeyDown { event.is_held, held, *code } });
    // Asked before the effects are moved away. A key the editor had no use for stays free for
    // other handlers.
    if (!effects.is_empty())
        cx.stop_propagation();
    apply(std::move(effects), cx);
}

// There is no focus check, unlike in key_down: a key pressed here and released after the focus has
// moved must still be reported as up.
void CanvasView::key_up(const gui::KeyUpEvent& event, gui::Window&, Cx& cx)
{
    auto code = key(event.keystroke.key);
    if (!code)
        return;
    apply(editor.handle(Input { Input::KeyUp { mods(event.keystroke.modifiers), *code } }), cx);
}

} // namespace canvas::view

namespace canvas::view {

menu::Facts CanvasView::menu_facts() const
{
    const auto& scene = editor.scene;
    menu::Facts facts;
    const auto& selection = scene.selection();
    facts.selected = selection.size();
    facts.can_group = editor.can_group();
    facts.can_ungroup = editor.can_ungroup();
    // Locked means that all selected nodes are. It starts true only for a selection that is not
    // empty, and one unlocked or absent node turns it false: two locked of three gives false.
    facts.locked = !selection.empty();
    for (NodeId id : selection) {
        const auto* node = scene.get(id);
        if (!node || !node->locked) {
            facts.locked = false;
            break;
        }
    }
    facts.has_nodes = scene.size() != 0;
    // Null unless exactly one node is selected, which keeps one_note false for several notes.
    const auto* only = selection.size() == 1 ? scene.get(*selection.begin()) : nullptr;
    facts.one_note = only && only->kind.is<core::scene::NodeKind::Note>();
    if (auto agent = agent_selected())
        facts.brief = core::roles::roles_of(scene, *agent).size();
    return facts;
}

void CanvasView::menu_act(const menu::Act& act, Cx& cx)
{
    // Closed before the entry runs, so a command that opens something does not do so beneath an
    // open menu.
    if (menu_open) {
        menu_open = false;
        cx.notify();
    }
    if (const auto* kind = std::get_if<core::input::Command::Kind>(&act)) {
        apply(editor.run(core::input::Command(*kind)), cx);
        return;
    }
    switch (std::get<menu::ViewAct>(act)) {
    case menu::ViewAct::ShowEverything:
        if (auto bounds = editor.scene.bounds())
            fly_to(editor.camera_for_bounds(*bounds), cx);
        break;
    case menu::ViewAct::CopyPng:
        copy_picture(cx);
        break;
    case menu::ViewAct::KeepRole:
        keep_role(cx);
        break;
    case menu::ViewAct::BriefRoles:
        brief_selected(cx);
        break;
    }
}

bool CanvasView::menu_press(const gui::MouseDownEvent& event, Cx& cx)
{
    if (!menu_open)
        return false;
    const auto& b = spots->menu;
    // A press inside the menu is passed on so that its entry gets it. While the menu has no
    // recorded bounds yet, every press counts as outside.
    if (b && event.position.x >= b->origin.x && event.position.y >= b->origin.y
        && event.position.x < b->origin.x + b->size.width && event.position.y < b->origin.y + b->size.height)
        return false;
    menu_open = false;
    cx.notify();
    // A left press is used up by closing the menu, so it does not also act on the canvas. Other
    // buttons go on, which lets a right press ask for a new menu straight away.
    return event.button == gui::MouseButton::Left;
}

} // namespace canvas::view

namespace canvas::view {

void CanvasView::toggle_layers(Cx& cx)
{
    layers_open = !layers_open;
    // The flag is set before the scroll, because show_selected_layer does nothing while the panel
    // is closed.
    if (layers_open) {
        prefs.open = false;
        show_selected_layer();
    }
    cx.notify();
}

std::shared_ptr<const std::vector<layers::LayerRow>> CanvasView::layer_rows()
{
    // The stored revision is empty at first, so the first call builds the list. A rebuild makes a
    // new list instead of changing the old one, so a caller that still holds the earlier rows can
    // go on reading them.
    uint64_t revision = editor.scene.revision();
    if (m_layer_rows_revision != revision) {
        m_layer_rows = std::make_shared<const std::vector<layers::LayerRow>>(layers::rows(editor.scene));
        m_layer_rows_revision = revision;
    }
    return m_layer_rows;
}

void CanvasView::show_selected_layer()
{
    if (!layers_open)
        return;
    auto rows = layer_rows();
    for (size_t index = 0; index < rows->size(); ++index) {
        // Rows whose target is not a node are skipped, even when the nodes they stand for are
        // selected.
        const auto* id = std::get_if<NodeId>(&(*rows)[index].target);
        if (id && editor.scene.is_selected(*id)) {
            layers_scroll.scroll_to_item(index);
            return;
        }
    }
}

void CanvasView::layer_lock(const layers::LayerRow& row, Cx& cx)
{
    auto ids = layers::row_nodes(editor.scene, row);
    // The emptiness test is needed because all_of is true for an empty range. The answer is fixed
    // before the edit begins, so every node gets the same value: with two of three locked, all
    // three end up locked.
    bool all_locked = !ids.empty() && std::all_of(ids.begin(), ids.end(), [&](NodeId id) {
        const auto* node = editor.scene.get(id);
        return node && node->locked;
    });
    apply(editor.edit(all_locked ? "Unlock" : "Lock",
              [&](core::scene::Scene& scene) {
                  for (NodeId id : ids)
                      scene.update(id, [&](core::scene::Node& node) { node.locked = !all_locked; });
              }),
        cx);
}

void CanvasView::layer_click(const layers::LayerRow& row, const gui::ClickEvent& event, Cx& cx)
{
    auto ids = layers::row_nodes(editor.scene, row);
    if (ids.empty())
        return;
    // An open text edit is ended first, so that its Escape cannot disturb the selection made
    // below.
    if (editor.editing)
        close_text_edit(cx);
    auto& scene = editor.scene;
    gui::Modifiers held = event.modifiers();
    // A click made by keyboard replaces the selection whatever modifiers it carries.
    if (!event.is_keyboard() && (held.control || held.shift || held.platform)) {
        // The row toggles as a whole: with two of its three nodes selected the third is added, and
        // only a fully selected row is deselected.
        bool all = std::all_of(ids.begin(), ids.end(), [&](NodeId id) { return scene.is_selected(id); });
        for (NodeId id : ids)
            all ? (void)scene.deselect(id) : (void)scene.add_to_selection(id);
    } else {
        std::vector<NodeId> present;
        // The ids were collected before the text edit was closed, so nodes that no longer exist
        // are left out.
        for (NodeId id : ids)
            if (scene.get(id))
                present.push_back(id);
        scene.select(present);
    }
    // The camera goes to the whole selection, which after a click with control or shift can be
    // more than this row.
    if (!event.is_keyboard() && event.click_count() >= 2)
        if (auto bounds = scene.selection_bounds())
            fly_to(editor.camera_for_bounds(*bounds), cx);
    cx.notify();
}

} // namespace canvas::view
