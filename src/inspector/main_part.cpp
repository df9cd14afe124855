/*
 * Connects the main window to the shared inspection runtime. The rail item, the actions and the
 * captured mouse release all end in the runtime's free functions, and the outcome is written to
 * the main window's log, followed by a notify so that it redraws. The part keeps no inspection
 * state of its own: whether it is picking or targeted is read from the runtime each time. Handlers
 * reach the part through a weak pointer, since elements can outlive it.
 */
#include "inspector/main_part.hpp"

#include "gui/element/div.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/inspector.hpp"
#include "gui/platform/window.hpp"
#include "inspector/actions.hpp"
#include "inspector/lifecycle.hpp"
#include "inspector/window.hpp"
#include "shell/keys.hpp"
#include "ui/activity.hpp"

namespace inspector {

using runtime_log::RuntimeLogCategory;
using runtime_log::RuntimeLogLevel;

namespace {

/// Runs `body` on the part while it lives.
template <class F> auto on_part(const std::shared_ptr<MainPart*>& self, F body)
{
    // The capture is weak on purpose. The shared cell holds a plain MainPart pointer, so a handler
    // owning the cell would keep a dangling pointer reachable after the part is destroyed; with a
    // failed lock the handler does nothing.
    return [weak = std::weak_ptr<MainPart*>(self), body = std::move(body)](auto&&... arguments) {
        if (auto held = weak.lock())
            body(**held, std::forward<decltype(arguments)>(arguments)...);
    };
}

} // namespace

// The mode given here counts only if no runtime is installed yet; otherwise the existing one is
// shared with its mode unchanged.
MainPart::MainPart(registry::MainWindow& window, gui::App& app)
    : m_main(window)
    , m_runtime(ensure_installed(app, "BRAIN"))
    , m_self(std::make_shared<MainPart*>(this))
{
    // The first data folder set on the runtime stays; a later part does not redirect where
    // placements are saved.
    if (!m_runtime->data_root)
        m_runtime->data_root = window.data_root();
}

bool MainPart::targets(const gui::Window& window) const
{
    return inspector::targets(*m_runtime, window.id());
}

void MainPart::toggle(gui::Window& window, gui::App& app)
{
    // Either sign means close: an inspection aimed at this window, or the element inspector
    // switched on in it without one.
    if (targets(window) || gui::inspector_on(window))
        close(window, app);
    else
        open_or_restart(window, app);
}

void MainPart::open_or_restart(gui::Window& window, gui::App& app)
{
    auto outcome
        = inspector::open_or_restart(m_runtime, window, m_main.root_focus(), InspectorHost::Main, app);
    // Success has two forms: opened is true for a new inspector window and false when the one
    // already open was kept and picking began again.
    if (!outcome.error)
        m_main.record(RuntimeLogLevel::Info, RuntimeLogCategory::Inspector,
            outcome.opened ? "element inspector opened" : "element inspector picking restarted");
    else
        m_main.record(RuntimeLogLevel::Error, RuntimeLogCategory::Inspector,
            *outcome.error == OpenError::ClosedBeforeActivation ? "element inspector closed before activation"
                                                                : "element inspector could not open");
    m_main.notify(app);
}

void MainPart::close(gui::Window& window, gui::App& app)
{
    if (inspector::close(m_runtime, window, app))
        m_main.record(RuntimeLogLevel::Info, RuntimeLogCategory::Inspector, "element inspector closed");
    m_main.notify(app);
}

bool MainPart::pick_release(gui::Window& window, gui::App& app)
{
    // The main window copies on its copy key or COPY FOR AI, not on the pick.
    bool taken = pick_click(m_runtime, window, "activity-inspector", false, m_main.root_focus(), app);
    if (taken)
        m_main.notify(app);
    return taken;
}

std::vector<std::pair<registry::Order, gui::AnyElement>> MainPart::rail_items(gui::Window&, gui::App&)
{
    bool measurement = m_main.measurement();
    // This id is the one pick_release passes to pick_click, so a pick that lands on the rail item
    // itself restarts picking instead of locking the button.
    gui::Div item = ui::activity::item("activity-inspector", "activity/inspector.svg", "Element inspector",
        m_runtime->active && m_runtime->picking, measurement ? -1 : 0, measurement, false);
    item.tooltip(gui::kit::tooltip(keys::label("Select element (Ctrl+Shift+E)")))
        .on_mouse_up(gui::MouseButton::Left,
            on_part(m_self, [](MainPart& self, const gui::MouseUpEvent&, gui::Window& window, gui::App& app) {
                // Checked again at the click, because measurement may have begun since the item
                // was built.
                if (!self.m_main.measurement())
                    self.open_or_restart(window, app);
            }));
    std::vector<std::pair<registry::Order, gui::AnyElement>> items;
    items.emplace_back(-10, gui::AnyElement(std::move(item)));
    return items;
}

bool MainPart::chrome_fingerprint(platform::SipHasher13& hash, gui::Window&, gui::App&)
{
    // Bit 0 is measurement and bit 1 is picking: picking alone gives 2, both give 3. These are the
    // changing values the rail item is built from, so a new one that rail_items reads must be
    // added here too.
    hash.write_u8(uint8_t(m_main.measurement()) | uint8_t(m_runtime->active && m_runtime->picking) << 1);
    return true;
}

void MainPart::root(gui::Div& root, gui::Window&, gui::App&)
{
    // Captured at the root, so the release is seen before the elements under the pointer. Stopping
    // it there keeps the click that ends a pick from also pressing what was picked.
    root.capture_any_mouse_up(on_part(
        m_self, [](MainPart& self, const gui::MouseUpEvent& event, gui::Window& window, gui::App& app) {
            if (event.button == gui::MouseButton::Left && self.pick_release(window, app))
                app.stop_propagation();
        }));
    root.on_action<app::ToggleInspector>(
        on_part(m_self, [](MainPart& self, const app::ToggleInspector&, gui::Window& window, gui::App& app) {
            self.toggle(window, app);
        }));
    root.on_action<app::CopyInspector>(
        on_part(m_self, [](MainPart& self, const app::CopyInspector&, gui::Window& window, gui::App& app) {
            // An action that is not for this inspection is passed on, so another handler of the
            // same key can still take it.
            if (!self.targets(window))
                return app.propagate();
            copy_current(self.m_runtime, app);
            refresh_detached_window(self.m_runtime, app);
        }));
    root.on_action<app::ExitInspector>(
        on_part(m_self, [](MainPart& self, const app::ExitInspector&, gui::Window& window, gui::App& app) {
            if (!self.targets(window))
                return app.propagate();
            self.close(window, app);
        }));
}

std::optional<std::string> MainPart::root_context(const gui::Window& window) const
{
    // Targeting outlasts picking: once a target is locked the window is still targeted, but this
    // key context is gone.
    if (targets(window) && m_runtime->picking)
        return std::string(KEY_CONTEXT);
    return std::nullopt;
}

void MainPart::mode_changed(app::DesktopMode mode, gui::Window&, gui::App& app)
{
    set_mode(*m_runtime, std::string(app::label(mode)));
    refresh_detached_window(m_runtime, app);
}

void MainPart::quitting(gui::App& app)
{
    window_host::close_from_main(*m_runtime, app);
}

} // namespace inspector
