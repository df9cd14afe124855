#include "app/window_host.hpp"

#include "app/actions.hpp"
#include "app/features.hpp"
#include "inspector/runtime.hpp"
#include "live_diff/code_highlighter.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

#include <cassert>
#include <cstdio>
#include <string>
#include <vector>

namespace app {

namespace {

// Each feature offers its kind through the registry, in the order of `DetachedWindow`.
const std::vector<const window_host::Kind*>& registered_kinds()
{
    static const std::vector<const window_host::Kind*> kinds = [] {
        std::vector<const window_host::Kind*> out;
        for (const registry::WindowOffer* offer : features()->all<registry::WindowOffer>())
            out.push_back(offer->kind);
        return out;
    }();
    return kinds;
}

const window_host::Kind& kind_by_key(std::string_view key)
{
    for (const window_host::Kind* kind : registered_kinds())
        if (kind->key == key)
            return *kind;
    assert(false && "a window kind the application names is registered by its feature");
    return *registered_kinds().front();
}

/// The application's kit, key map and inspector, under `mode`, for a window run alone.
void set_up_alone(gui::App& app, std::string_view mode)
{
    install_features(app);
    live_diff::code::init_kit(app);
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
    return registered_kinds();
}

const window_host::Kind& detached_window_kind(DetachedWindow window)
{
    return *registered_kinds().at(size_t(window));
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
        .kinds = registered_kinds(),
        .setup = [&kind](gui::App& app) { set_up_alone(app, kind.inspector_mode); } });
}

Result<int> run_studio_alone()
{
    const window_host::Kind& live_diff = kind_by_key("live diff");
    return window_host::run_standalone({ .kind = &kind_by_key("brain"),
        .kinds = registered_kinds(),
        .beside = &live_diff,
        .setup = [&live_diff](gui::App& app) { set_up_alone(app, live_diff.inspector_mode); } });
}

} // namespace app
