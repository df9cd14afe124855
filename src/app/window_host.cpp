#include "app/window_host.hpp"

#include "app/actions.hpp"
#include "app/code_highlighter.hpp"
#include "brain/rarar/brain_window.hpp"
#include "canvas/panels/window_kind.hpp"
#include "git_view/window/kind.hpp"
#include "inspector/runtime.hpp"
#include "live_diff/window/runtime.hpp"
#include "memory_view/window/window.hpp"
#include "plan_view/window.hpp"
#include "runtime_log/runtime.hpp"

#include <cstdio>
#include <string>

namespace app {

namespace {

// A kind's library registers it; this table only lists them, in the order of `DetachedWindow`.
const window_host::Kind* const DETACHED_WINDOW_KINDS[]
    = { &runtime_log::KIND, &live_diff::window::KIND, &rarar::window::KIND, &git_view::window::KIND,
          &plan_view::window::KIND, &memory_view::window::KIND, &canvas::panels::WINDOW_KIND };

/// The application's kit, key map and inspector, under `mode`, for a window run alone.
void set_up_alone(gui::App& app, std::string_view mode)
{
    init_kit(app);
    if (auto bound = install_key_map(app, false); !bound)
        std::fprintf(stderr, "orvilan-desktop: %s\n", bound.error().text().c_str());
    if (!mode.empty())
        inspector::ensure_installed(app, std::string(mode));
}

} // namespace

std::string_view label(DetachedWindow window)
{
    return detached_window_kind(window).key;
}

std::span<const window_host::Kind* const> detached_window_kinds()
{
    return DETACHED_WINDOW_KINDS;
}

const window_host::Kind& detached_window_kind(DetachedWindow window)
{
    return *DETACHED_WINDOW_KINDS[size_t(window)];
}

WindowRuntime make_window_record(DetachedWindow window, const WindowServices& services)
{
    return detached_window_kind(window).make_record(services);
}

Result<int> run_alone(DetachedWindow window)
{
    const window_host::Kind& kind = detached_window_kind(window);
    if (kind.flag.empty())
        return Error("the " + std::string(kind.key) + " window is not available yet");
    return window_host::run_standalone({ .kind = &kind,
        .kinds = DETACHED_WINDOW_KINDS,
        .setup = [&kind](gui::App& app) { set_up_alone(app, kind.inspector_mode); } });
}

Result<int> run_studio_alone()
{
    return window_host::run_standalone({ .kind = &rarar::window::KIND,
        .kinds = DETACHED_WINDOW_KINDS,
        .beside = &live_diff::window::KIND,
        .setup = [](gui::App& app) { set_up_alone(app, live_diff::window::KIND.inspector_mode); } });
}

} // namespace app
