/*
 * Holds the inspection's state machine: what is under the pointer, what is locked, and whether
 * picking goes on. The runtime lives in a slot of the application, and install() connects it by
 * weak callbacks to the GUI's inspector and to the detached windows' host. open_or_restart starts
 * picking in one window; after that renderer_hook follows the framework's picking flag frame by
 * frame, turning hover into a lock. pick_click handles the mouse release, which may come before or
 * after the frame that locks, and so shares just_locked and copy_pending with the hook. close
 * undoes it.
 */
#include "inspector/runtime.hpp"

#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "inspector/build_folders.hpp"
#include "inspector/lifecycle.hpp"
#include "inspector/target_text.hpp"
#include "window_host/host.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <utility>

namespace inspector {

namespace {

/// The application's slot for its runtime.
struct InstalledRuntime {
    RuntimeHandle runtime;
};

// How long the copied notice stays; renderer_hook asks for frames until this has run out.
constexpr std::chrono::seconds COPIED_FOR { 2 };

std::string forward_slashes(std::string_view path)
{
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string lexically_normal(std::string_view path)
{
    return std::filesystem::path(forward_slashes(path)).lexically_normal().generic_string();
}

// A creation site as an absolute path: relative ones start from the build folder, where the compilers
// run (ccache, for one, hands them paths relative to it).
std::string absolute_site(std::string_view path)
{
    std::filesystem::path site(forward_slashes(path));
    if (site.is_relative())
        site = std::filesystem::path(build_folders::build_root()) / site;
    return site.lexically_normal().generic_string();
}

bool is_brain_canvas_id(std::string_view part)
{
    return part == "brain-canvas" || part == "brain-stage";
}

} // namespace

std::string_view open_error_text(OpenError error)
{
    return error == OpenError::CouldNotOpen ? "CouldNotOpen" : "ClosedBeforeActivation";
}

RuntimeHandle new_handle(std::string mode)
{
    auto runtime = std::make_shared<InspectorRuntime>();
    runtime->mode = std::move(mode);
    return runtime;
}

// Null when nothing has been installed, which callers have to test for.
RuntimeHandle installed(gui::App& app)
{
    return app.has_global<InstalledRuntime>() ? app.global<InstalledRuntime>().runtime : nullptr;
}

RuntimeHandle ensure_installed(gui::App& app, std::string mode)
{
    if (RuntimeHandle runtime = installed(app))
        return runtime;
    RuntimeHandle runtime = new_handle(std::move(mode));
    install(app, runtime);
    return runtime;
}

void install(gui::App& app, RuntimeHandle runtime)
{
    app.set_global(InstalledRuntime { runtime });
    // The application's slot owns the runtime. The callbacks hold it weakly, so they do not keep
    // it alive and do nothing once it is gone.
    std::weak_ptr<InspectorRuntime> weak = runtime;
    gui::on_div_inspector_state(app,
        [weak](
            const gui::InspectorElementId& id, const gui::DivInspectorState& state, gui::Window&, gui::App&) {
            // Kept as a fallback: resolve_target looks here when the window itself has no state
            // for the element.
            if (auto held = weak.lock())
                held->element_states[element_key(id)] = state;
        });
    gui::set_inspector_renderer(app, [weak](gui::Window& window, gui::App& cx) {
        if (auto held = weak.lock())
            renderer_hook(held, window, cx);
    });
    gui::set_inspector_pickable(app, &pickable);
    // The detached windows reach the inspector through their host.
    window_host::install_inspector(app,
        { .targets = [weak](const gui::Window& window,
                         gui::App&) { return weak.lock() && targets(*weak.lock(), window.id()); },
            .start = [weak](gui::Window& window, gui::FocusHandle focus, std::string_view mode,
                         gui::App& cx) -> std::optional<std::string> {
                RuntimeHandle held = weak.lock();
                if (!held)
                    return std::nullopt;
                // The mode text is used twice: set on the runtime for copied text, and mapped by
                // host_of to the host that decides the pin and the placement file.
                set_mode(*held, std::string(mode));
                OpenOutcome outcome = open_or_restart(held, window, std::move(focus), host_of(mode), cx);
                // The caller gets text only for a failure. Success and a runtime that is gone both
                // give nothing.
                if (!outcome.error)
                    return std::nullopt;
                return std::string(open_error_text(*outcome.error));
            },
            .release = [](gui::Window& window, gui::App& cx) { release_window(window, cx); },
            .pick_release =
                [weak](gui::Window& window, std::string_view button, gui::FocusHandle focus, gui::App& cx) {
                    // The true makes the pick copy at once in detached windows, where the main
                    // window passes false.
                    RuntimeHandle held = weak.lock();
                    return held && pick_click(held, window, button, true, std::move(focus), cx);
                },
            .copy =
                [weak](gui::App& cx) {
                    if (RuntimeHandle held = weak.lock()) {
                        copy_current(held, cx);
                        refresh_detached_window(held, cx);
                    }
                },
            .canvas =
                [weak](gui::WindowId window, std::any pick, gui::App&) {
                    RuntimeHandle held = weak.lock();
                    if (!held)
                        return;
                    // The pointer form of any_cast gives null on a mismatch instead of throwing,
                    // so an empty value is the way to take a canvas away.
                    if (CanvasPick* given = std::any_cast<CanvasPick>(&pick))
                        register_canvas(*held, window, std::move(*given));
                    else
                        unregister_canvas(*held, window);
                } });
}

// The match is exact, including case: "PLAN" gives Plan, while "plan" or an unknown label falls to
// Main.
InspectorHost host_of(std::string_view mode)
{
    static constexpr std::pair<std::string_view, InspectorHost> HOSTS[]
        = { { "IDE", InspectorHost::Ide }, { "BRAIN", InspectorHost::Brain }, { "GIT", InspectorHost::Git },
              { "PLAN", InspectorHost::Plan }, { "MEMORY", InspectorHost::Memory } };
    for (const auto& [label, host] : HOSTS)
        if (label == mode)
            return host;
    return InspectorHost::Main;
}

void set_mode(InspectorRuntime& runtime, std::string mode)
{
    runtime.mode = std::move(mode);
}

bool targets(const InspectorRuntime& runtime, gui::WindowId window)
{
    // An empty pick_window equals no id, so an active inspection without a pick window targets
    // nothing.
    return runtime.active && runtime.pick_window == window;
}

// Clears what the last pick left behind, including a copy still waiting, so that a restart cannot
// copy the old target.
void begin_picking(InspectorRuntime& runtime)
{
    runtime.hover.reset();
    runtime.locked.reset();
    runtime.last_copy.reset();
    runtime.copy_pending = false;
    runtime.just_locked = false;
    runtime.picking = true;
}

void set_main_focus(InspectorRuntime& runtime, std::optional<gui::FocusHandle> focus)
{
    runtime.main_focus = std::move(focus);
}

void set_detached_focus(InspectorRuntime& runtime, std::optional<gui::FocusHandle> focus)
{
    runtime.detached_focus = std::move(focus);
}

void copy_target(const RuntimeHandle& runtime, const InspectTarget& target, gui::App& app)
{
    std::string mode = runtime->mode;
    // The text is kept in a local, since the clipboard needs it before it is moved into last_copy.
    // That change is also what tells renderer_hook to redraw the inspector.
    std::string text = copy_markdown(mode, target);
    app.write_to_clipboard(gui::ClipboardItem::text(text, copy_metadata(mode, target)));
    runtime->copied_until = app.now() + COPIED_FOR;
    runtime->last_copy = std::move(text);
}

void copy_current(const RuntimeHandle& runtime, gui::App& app)
{
    // While picking, the hovered target is copied, otherwise the locked one. With neither, the
    // clipboard stays as it is.
    std::optional<InspectTarget> target = runtime->picking ? runtime->hover : runtime->locked;
    if (target)
        copy_target(runtime, *target, app);
}

void copy_pick(const RuntimeHandle& runtime, gui::App& app)
{
    // The lock is preferred; failing that, the hovered target becomes the lock, so that what is
    // shown and what is copied agree. With neither, copy_pending leaves the copy to renderer_hook,
    // which makes it once a lock exists.
    std::optional<InspectTarget> target = runtime->locked;
    if (!target && runtime->hover) {
        target = runtime->hover;
        runtime->locked = runtime->hover;
    }
    runtime->copy_pending = !target;
    if (target)
        copy_target(runtime, *target, app);
}

std::string element_key(const gui::InspectorElementId& id)
{
    return id.global_id + '\n' + id.file + ':' + std::to_string(id.line) + ':' + std::to_string(id.column)
        + '#' + std::to_string(id.instance);
}

bool pickable(const gui::InspectorElementId& id)
{
    std::string path = forward_slashes(id.file);
    // The kit lives in gui/kit/: its window root and its toast layer are never the element picked.
    size_t kit = path.rfind("gui/kit/");
    if (kit == std::string::npos)
        return true;
    return !(path.ends_with("gui/kit/root.cpp") || path.ends_with("gui/kit/notification.cpp"));
}

// Turns a creation site into a path that does not reveal the local folders. The rules run from the
// most to the least specific, and the first that fits wins.
std::string relative_source_path(std::string_view path)
{
    std::string p = forward_slashes(path);
    // Lowered byte by byte, so positions in the copy are valid in the original:
    // "/work/Orvilan-Desktop/src/a.cpp" matches and yields "Orvilan-Desktop/src/a.cpp", its case
    // kept.
    std::string lower = p;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    constexpr std::string_view own = "orvilan-desktop/";
    if (size_t at = lower.rfind(own); at != std::string::npos)
        return p.substr(at);
    if (p.size() >= 4 && p.starts_with("src/"))
        return "orvilan-desktop/src/" + p.substr(4);
    // Our own sources, however the build named them, from the repository's root.
    std::string site = absolute_site(path);
    std::string root = lexically_normal(build_folders::source_root());
    // With the slash at its end, a root of "/work/app" does not match a file in "/work/app2".
    if (!root.ends_with('/'))
        root += '/';
    if (site.starts_with(root) && site.size() > root.size())
        return "orvilan-desktop/" + site.substr(root.size());
    // A foreign source keeps just its file name: "/usr/include/vector" becomes "external/vector".
    std::string name = std::filesystem::path(p).filename().generic_string();
    if (!name.empty() && name != "." && name != "..")
        return "external/" + name;
    return "external/unknown-source";
}

// Asks the most specific source first: the window's canvas callback, then the brain snapshot, then
// the element itself. Nothing is returned if the framework has no active element.
std::optional<InspectTarget> resolve_target(const RuntimeHandle& runtime, gui::Window& window, gui::App&)
{
    auto active = gui::inspector_active_element(window);
    if (!active)
        return std::nullopt;
    const std::string& text = active->global_id;
    size_t dot = text.rfind('.');
    // The last part of the id path: "root.rows.label" gives "label". pick_click compares this with
    // the inspector button's id.
    std::string last = dot == std::string::npos ? text : text.substr(dot + 1);
    gui::Point pointer = gui::inspector_pointer(window);

    bool inside_canvas = false;
    // Walks the parts between dots and compares them whole, so "my-brain-canvas" does not count.
    // The last part ends at the text's size, which puts start past it and ends the loop.
    for (size_t start = 0; start <= text.size();) {
        size_t end = std::min(text.find('.', start), text.size());
        inside_canvas
            = inside_canvas || is_brain_canvas_id(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    // A layer inside the canvas (the atlas brain's) stands for the canvas too: its objects are the
    // canvas's pick's to name.
    if (inside_canvas) {
        CanvasPick pick;
        if (auto found = runtime->canvases.find(window.id()); found != runtime->canvases.end())
            pick = found->second; // a copy: the callback may reach the runtime again
        if (pick)
            if (auto target = pick(pointer))
                return target;
    }
    // Reached when the window has no canvas callback or it named nothing; a miss here too leaves
    // the canvas to be described as a plain element.
    if (inside_canvas && runtime->brain_snapshot)
        if (auto target = runtime->brain_snapshot->hit_test(pointer.x, pointer.y))
            return target;

    UiTarget ui;
    ui.element_id = last;
    ui.global_id = text;
    ui.instance_id = active->instance;
    ui.source = SourceLocation { relative_source_path(active->file), active->line, active->column };
    std::optional<gui::DivInspectorState> state = gui::inspector_state(window, *active);
    if (!state)
        if (auto found = runtime->element_states.find(element_key(*active));
            found != runtime->element_states.end())
            state = found->second;
    // Without a state the bounds and content size stay empty, which renderer_hook takes as a
    // reason to draw one more frame.
    if (state) {
        ui.bounds = BoundsData { state->bounds.origin.x, state->bounds.origin.y, state->bounds.size.width,
            state->bounds.size.height };
        ui.content_size = std::array<float, 2> { state->content_size.width, state->content_size.height };
    }
    return ui;
}

void renderer_hook(const RuntimeHandle& runtime, gui::Window& window, gui::App& app)
{
    bool framework_picking = gui::is_inspector_picking(window);
    // The state is copied before it changes, so that the end of the hook can tell whether the
    // inspector window has anything new to show.
    const std::optional<InspectTarget> hover_before = runtime->hover, locked_before = runtime->locked;
    const bool picking_before = runtime->picking, pending_before = runtime->copy_pending;
    const std::optional<std::string> copy_before = runtime->last_copy;
    const bool copied_gone = runtime->copied_until && app.now() >= *runtime->copied_until;
    if (copied_gone)
        runtime->copied_until.reset();
    std::optional<InspectTarget> current = resolve_target(runtime, window, app);
    // Pointer moves redraw the pick window themselves: a frame more only while what is under the pointer
    // is still settling, so that a still pointer draws nothing. A brain canvas's answer changes only as
    // the canvas repaints, and each of its repaints runs this hook again.
    bool canvas_answer = current && !std::holds_alternative<UiTarget>(*current);
    if (framework_picking && current != hover_before && !canvas_answer)
        window.request_animation_frame();
    // A locked inspection whose current element has no measurements yet gets another frame, in
    // which they may have arrived.
    if (runtime->locked && current) {
        if (auto* ui = std::get_if<UiTarget>(&*current); ui && !ui->bounds && !ui->content_size)
            window.request_animation_frame();
    }
    if (runtime->picking) {
        // The framework stops picking when the user clicks. While the runtime still says picking,
        // that difference is the click: the last hover becomes the lock, or the current target if
        // there was no hover. just_locked then lets pick_click recognise the release.
        if (framework_picking) {
            runtime->hover = current;
        } else {
            runtime->just_locked = true;
            runtime->locked = runtime->hover ? runtime->hover : current;
            window.request_animation_frame();
            runtime->picking = false;
        }
    } else {
        // Picking that the framework started by itself is taken over here.
        runtime->picking = framework_picking;
        if (framework_picking)
            runtime->hover = current;
    }
    // Covers a release handled before this frame: pick_click has already cleared picking, so the
    // branch above does not lock.
    if (!runtime->picking && !runtime->locked)
        runtime->locked = current;
    if (!framework_picking && runtime->copy_pending && runtime->locked) {
        runtime->copy_pending = false;
        // Copied out of the runtime, since copy_target changes the runtime while it reads the
        // target.
        InspectTarget target = *runtime->locked;
        copy_target(runtime, target, app);
    }
    // COPIED goes away by itself: frames until it has.
    if (runtime->copied_until)
        window.request_animation_frame();
    // The inspector window is redrawn only on a change. The notice running out is listed apart, as
    // it alters none of the compared values.
    if (runtime->hover != hover_before || runtime->locked != locked_before
        || runtime->picking != picking_before || runtime->copy_pending != pending_before
        || runtime->last_copy != copy_before || copied_gone)
        refresh_detached_window(runtime, app);
}

void register_canvas(InspectorRuntime& runtime, gui::WindowId window, CanvasPick pick)
{
    runtime.canvases[window] = std::move(pick);
}

void unregister_canvas(InspectorRuntime& runtime, gui::WindowId window)
{
    runtime.canvases.erase(window);
}

void publish_brain_snapshot(InspectorRuntime& runtime, BrainPickSnapshot snapshot)
{
    // A snapshot that arrives with no inspection open is dropped, so nothing is held for later.
    if (runtime.active)
        runtime.brain_snapshot = std::move(snapshot);
}

void clear_brain_snapshot(InspectorRuntime& runtime)
{
    runtime.brain_snapshot.reset();
}

OpenOutcome open_or_restart(const RuntimeHandle& runtime, gui::Window& window, gui::FocusHandle focus,
    InspectorHost host, gui::App& app)
{
    // Comes first, because it finds the previous window through pick_window, which the next line
    // overwrites.
    release_other_window(runtime, window.id(), app);
    runtime->pick_window = window.id();
    runtime->main_focus = focus;

    // With the same host and its window still open, that window is kept and only picking starts
    // again. The tests before the focus call keep it from raising a window that is about to be
    // replaced.
    if (runtime->active && runtime->host == host && window_host::focus_detached_window(*runtime, app)) {
        if (!gui::inspector_on(window))
            gui::set_inspector(window, true, 0);
        begin_picking(*runtime);
        window.activate_window();
        gui::start_inspector_picking(window);
        window.refresh();
        refresh_detached_window(runtime, app);
        return { std::nullopt, false };
    }

    if (gui::inspector_on(window))
        gui::set_inspector(window, false);
    // The old window closes while the host is still the old one, because its place is saved under
    // the runtime's host. The pick window and focus are set again afterwards, since forget()
    // resets them.
    window_host::close_from_main(*runtime, app);
    runtime->host = host;
    runtime->pick_window = window.id();
    runtime->main_focus = focus;
    runtime->active = true;
    begin_picking(*runtime);

    gui::set_inspector(window, true, 0);
    window.activate_window();
    gui::start_inspector_picking(window);

    // The placement file is chosen by the runtime's host, so the new host has to be set by now.
    auto opened = window_host::open_detached_window_at(runtime, app,
        restored_placement(
            *runtime, app, window_host::display_of(window, app), window.window_bounds().restore));
    if (opened && window_host::focus_detached_window(*runtime, app, false)) {
        refresh_detached_window(runtime, app);
        window.refresh();
        return { std::nullopt, true };
    }
    // Opening failed or the window was gone before it could be focused, so the steps above are
    // undone: inspector off, inspection closed, window redrawn.
    if (gui::inspector_on(window))
        gui::set_inspector(window, false);
    window_host::close_from_main(*runtime, app);
    window.refresh();
    return { opened ? OpenError::ClosedBeforeActivation : OpenError::CouldNotOpen, false };
}

bool pick_click(const RuntimeHandle& runtime, gui::Window& window, std::string_view button_id, bool copies,
    gui::FocusHandle focus, gui::App& app)
{
    if (!targets(*runtime, window.id()))
        return false;
    // Two orders are possible. Either a frame has run and the hook set just_locked, or the
    // framework has stopped picking and no frame has noticed yet. Any other release is an ordinary
    // click and is left alone.
    if (!(runtime->just_locked || (runtime->picking && !gui::is_inspector_picking(window))))
        return false;
    runtime->picking = false;
    runtime->just_locked = false;
    // The lock may come with the next frame: until then the hover target is what the click picked.
    const std::optional<InspectTarget>& picked = runtime->locked ? runtime->locked : runtime->hover;
    // A pick of the inspector's own button means start over, not inspect the button. The reference
    // points into the runtime, which the restart resets, so it must not be used after the call.
    if (auto* ui = picked ? std::get_if<UiTarget>(&*picked) : nullptr; ui && ui->element_id == button_id) {
        open_or_restart(runtime, window, std::move(focus), runtime->host, app);
        return true;
    }
    if (copies) {
        copy_pick(runtime, app);
        refresh_detached_window(runtime, app);
    }
    return true;
}

void refresh_detached_window(const RuntimeHandle& runtime, gui::App& app)
{
    if (runtime->detached_window)
        if (gui::Window* window = app.window(*runtime->detached_window))
            window->refresh();
}

void release_other_window(const RuntimeHandle& runtime, gui::WindowId window, gui::App& app)
{
    // Nothing to release if no window is being picked in or it is the one in question.
    if (!runtime->pick_window || *runtime->pick_window == window)
        return;
    if (gui::Window* pick = app.window(*runtime->pick_window)) {
        if (gui::inspector_on(*pick))
            gui::set_inspector(*pick, false);
        pick->refresh();
    }
}

void release_window(gui::Window& window, gui::App& app)
{
    RuntimeHandle runtime = installed(app);
    // Closes the inspection only if it aims at the window being released; an inspection of another
    // window goes on.
    if (runtime && targets(*runtime, window.id()))
        close(runtime, window, app);
}

bool close(const RuntimeHandle& runtime, gui::Window& window, gui::App& app)
{
    release_other_window(runtime, window.id(), app);
    // Both flags are read before the steps below clear what they test. They make the result true
    // if there was something to close, which the main window uses to decide whether to log it.
    bool was_open = runtime->active || runtime->detached_window;
    bool was_on = gui::inspector_on(window);
    if (was_on)
        gui::set_inspector(window, false);
    // The window keeps its place and goes; the inspection ends with it, whether it was open or not.
    window_host::close_from_main(*runtime, app);
    window.refresh();
    return was_on || was_open;
}

} // namespace inspector
