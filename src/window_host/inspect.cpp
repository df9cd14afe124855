/*
 * Reaches the element inspector only through the `InspectorHook` kept as an application global:
 * the functions here look it up at each use and, when it is absent, do nothing or answer false or
 * none. A hook may also leave some of its functions empty, so each is tested before its call. The
 * inspector's keys end in `toggle_inspector`, which asks `inspecting` whether to release or to
 * start, while pointer releases pass through the handler that `pick_release` builds.
 */
#include "window_host/host.hpp"

#include "gui/platform/window.hpp"
#include "window_host/titlebar.hpp"

namespace window_host {

void install_inspector(gui::App& app, InspectorHook hook)
{
    app.set_global(std::move(hook));
}

// Points into the application's global, so callers ask again at each event instead of keeping the
// pointer.
const InspectorHook* inspector(gui::App& app)
{
    return app.has_global<InspectorHook>() ? &app.global<InspectorHook>() : nullptr;
}

bool inspecting(const gui::Window& window, gui::App& app)
{
    const InspectorHook* hook = inspector(app);
    return hook && hook->targets && hook->targets(window, app);
}

// None stands for a start, a release and nothing to do alike; only a failed start gives text, so
// the failure "no target" becomes "INSPECTOR COULD NOT OPEN (no target)".
std::optional<std::string> toggle_inspector(const Record& record, gui::Window& window, gui::App& app)
{
    const InspectorHook* hook = inspector(app);
    if (!hook || !record.focus)
        return std::nullopt;
    if (inspecting(window, app)) {
        if (hook->release)
            hook->release(window, app);
        return std::nullopt;
    }
    std::optional<std::string> failed
        = hook->start ? hook->start(window, *record.focus, record.kind().inspector_mode, app) : std::nullopt;
    return failed ? std::optional("INSPECTOR COULD NOT OPEN (" + *failed + ")") : std::nullopt;
}

std::optional<gui::Div> inspect_button(std::string_view id, const gui::Window& window, gui::App& app)
{
    if (!inspector(app))
        return std::nullopt;
    return control_button(id, "INSPECT (I)", inspecting(window, app));
}

InspectorKey inspector_key(
    const Record& record, const gui::Keystroke& keystroke, gui::Window& window, gui::App& app, bool letter)
{
    const InspectorHook* hook = inspector(app);
    if (!hook)
        return {};
    // Key names are lower case already.
    const std::string& key = keystroke.key;
    const gui::Modifiers& held = keystroke.modifiers;
    const bool plain = !held.control && !held.alt && !held.platform && !held.shift;
    if ((held.secondary() && held.shift && key == "e") || (plain && letter && key == "i")
        || (plain && key == "escape" && inspecting(window, app)))
        return { true, toggle_inspector(record, window, app) };
    if (held.secondary() && !held.shift && key == "c" && inspecting(window, app) && hook->copy) {
        hook->copy(app);
        return { true, std::nullopt };
    }
    return {};
}

gui::Handler<gui::MouseUpEvent> pick_release(std::weak_ptr<const Record> weak, std::string_view button)
{
    // The handler can outlive the caller's text, so it owns a copy of `button`; the weak pointer
    // keeps it from holding the record alive after the window's owners drop it.
    return [weak, button = std::string(button)](
               const gui::MouseUpEvent& event, gui::Window& window, gui::App& app) {
        const InspectorHook* hook = inspector(app);
        auto record = weak.lock();
        // The hook is asked last, once the button, record and focus handle are known to be there,
        // and only its true stops the event.
        if (event.button == gui::MouseButton::Left && hook && hook->pick_release && record && record->focus
            && hook->pick_release(window, button, *record->focus, app))
            app.stop_propagation();
    };
}

void canvas_pick(gui::WindowId window, std::any pick, gui::App& app)
{
    const InspectorHook* hook = inspector(app);
    if (hook && hook->canvas)
        hook->canvas(window, std::move(pick), app);
}

} // namespace window_host
