/*
 * Builds the key tables and installs them on the app together with a one-item menu.
 * install_key_map sets the menu, binds the base table and, outside measurement runs, adds the
 * window table; the first bind that fails ends the sequence and its error goes to the caller.
 * Bindings made with a context are limited to it, the rest carry no such limit.
 */
#include "app/actions.hpp"

namespace app {

using gui::KeyBinding;

std::vector<KeyBinding> base_bindings()
{
    // Plain keys such as "1", "r" or the arrows carry this context, which excludes CHAT and
    // overlays, so that typing there does not trigger them; Tab and the Quit keys go without it.
    std::string_view c = STAGE_CONTEXT;
    return {
        KeyBinding::make<Visual>("1", c),
        KeyBinding::make<Auditory>("2", c),
        KeyBinding::make<Language>("3", c),
        KeyBinding::make<Attention>("4", c),
        KeyBinding::make<Global>("5", c),
        KeyBinding::make<Retrigger>("enter", c),
        KeyBinding::make<TogglePause>("space", c),
        KeyBinding::make<ClearActivity>("escape", c),
        KeyBinding::make<ResetCamera>("r", c),
        KeyBinding::make<CycleStageModel>("m", c),
        KeyBinding::make<CycleStageModelBack>("shift-m", c),
        KeyBinding::make<ResetSimulation>("cmd-r", c),
        KeyBinding::make<FocusNext>("tab"),
        KeyBinding::make<FocusPrevious>("shift-tab"),
        KeyBinding::make<SelectPrevious>("left", c),
        KeyBinding::make<SelectPrevious>("up", c),
        KeyBinding::make<SelectNext>("right", c),
        KeyBinding::make<SelectNext>("down", c),
        KeyBinding::make<Quit>("cmd-q"),
        KeyBinding::make<Quit>("ctrl-q"),
        KeyBinding::make<Quit>("alt-f4"),
    };
}

std::vector<KeyBinding> window_bindings()
{
    return {
        KeyBinding::make<ToggleInspector>("cmd-shift-e"),
        KeyBinding::make<ToggleRuntimeLog>("cmd-shift-l"),
        KeyBinding::make<ToggleLiveDiff>("cmd-shift-d"),
        KeyBinding::make<ToggleBrain>("cmd-shift-b"),
        KeyBinding::make<ToggleGit>("cmd-shift-g"),
        KeyBinding::make<TogglePlan>("cmd-shift-p"),
        KeyBinding::make<ToggleMemory>("cmd-shift-m"),
        KeyBinding::make<ToggleCanvas>("cmd-shift-k"),
        KeyBinding::make<ExitInspector>("escape", "ORVILAN_INSPECTOR"),
        KeyBinding::make<CopyInspector>("cmd-c", "ORVILAN_INSPECTOR"),
    };
}

Result<void> install_key_map(gui::App& app, bool measurement)
{
    // Linux has no global menu bar: the menu is kept as data, Quit stays on its keys.
    app.set_menus({ gui::Menu { "ORVILAN", { gui::MenuItem::make<Quit>("Quit ORVILAN") } } });
    // A failure returns here with the menu already set and the window bindings not tried.
    if (auto bound = app.bind_keys(base_bindings()); !bound)
        return bound;
    if (!measurement)
        return app.bind_keys(window_bindings());
    return platform::ok();
}

} // namespace app
