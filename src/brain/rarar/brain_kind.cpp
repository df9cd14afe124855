/*
 * Describes the brain window to its host as one constant, KIND, whose lambda makes the runtime and
 * whose body pointer builds the view. prepare has to run before body, which dereferences the model
 * that prepare stored. opened and closing then bring the linked cable up and take it down again.
 */
#include "brain/rarar/brain_kind.hpp"

#include "gui/platform/window.hpp"
#include "registry/links.hpp"

#include <iostream>
#include <string>

namespace rarar::window {

const window_host::Kind KIND {
    .key = "brain",
    .place = { .file = PLACE_FILE, .least_size = { 640, 480 } },
    .title = WINDOW_TITLE,
    .tour = &TOUR,
    .inspector_mode = "BRAIN",
    .make_record = [](const window_host::Services& services) -> window_host::RecordHandle {
        RuntimeHandle runtime = new_runtime(services.data_root);
        runtime->live_diff = window_host::neighbour(services, "live diff", runtime);
        // The runtime stores this function, so it captures its owner weakly: a shared capture
        // would make the runtime own itself and live on after its window.
        if (services.neighbour)
            runtime->show_window
                = [services, owner = std::weak_ptr(runtime)](std::string_view key, gui::App& app) {
                      return window_host::neighbour(services, key, owner)->show(app, std::nullopt);
                  };
        return runtime;
    },
    .body = &BrainRuntime::body,
};

Result<void> BrainRuntime::prepare(gui::App&)
{
    if (!sources)
        sources = BrainSources::thread_hubs();
    // Emptied first, so that preparing without a data folder leaves no store from an earlier call
    // and startup_model falls back to its default.
    m_store.reset();
    if (data_root)
        m_store = settings::BrainSettingsStore::in_folder(*data_root);
    m_model = ORVILAN_TRY(startup_model(m_store, sources->load_model));
    return {};
}

gui::Entity<gui::kit::Root> BrainRuntime::body(
    window_host::Record& record, gui::Window& window, gui::App& app)
{
    auto self = std::static_pointer_cast<BrainRuntime>(record.shared_from_this());
    return gui::kit::Root::wrap(make_view(self, *self->m_model, self->m_store, app), window, app);
}

void BrainRuntime::opened(gui::App& app)
{
    if (const registry::LinkOffer* offer = registry::find_link(app, "cable"); offer && offer->wanted())
        if (auto cable = open_cable(std::static_pointer_cast<BrainRuntime>(shared_from_this()), app); !cable)
            std::cerr << "orvilan-desktop: cable overlay could not open: " << cable.error().text() << "\n";
}

void BrainRuntime::closing(gui::Window& window, gui::App& app)
{
    if (const registry::LinkOffer* cable = registry::find_link(app, "cable"))
        cable->close(app);
    // The empty pick replaces the one that toggle_inspector set for this window.
    window_host::canvas_pick(window.id(), {}, app);
}

} // namespace rarar::window
