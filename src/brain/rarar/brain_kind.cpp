#include "brain/rarar/brain_kind.hpp"

#include "gui/platform/window.hpp"
#include "registry/links.hpp"
#include "ui/glass.hpp"

#include <iostream>
#include <string>

namespace rarar::window {

const window_host::Kind KIND {
    .key = "brain",
    .flag = "--brain",
    .place = { .file = PLACE_FILE, .least_size = { 640, 480 } },
    .title = WINDOW_TITLE,
    .tour = &TOUR,
    .inspector_mode = "BRAIN",
    .make_record = [](const window_host::Services& services) -> window_host::RecordHandle {
        RuntimeHandle runtime = new_runtime(services.data_root);
        if (!services.neighbour)
            return runtime;
        runtime->show_git = [open = window_host::neighbour_opener(services, "git", runtime)](
                                gui::App& app) { return open(app, std::nullopt); };
        runtime->show_window = [services, owner = std::weak_ptr(runtime)](
                                   std::string_view key, gui::App& app) -> Result<void> {
            auto opener = owner.lock();
            return opener ? window_host::show_neighbour(services, key, *opener, app, std::nullopt)
                          : Result<void>();
        };
        runtime->live_diff_window = [neighbour = services.neighbour]() -> std::optional<gui::WindowId> {
            window_host::RecordHandle live_diff = neighbour("live diff");
            return live_diff ? live_diff->window : std::nullopt;
        };
        return runtime;
    },
};

Result<models::SharedModel> startup_model(const std::optional<settings::BrainSettingsStore>& store,
    const std::function<Result<models::SharedModel>(models::BrainModelId)>& load)
{
    const models::BrainModelId wanted = store ? store->load().model : models::BrainModelId::RararParticle;
    Result<models::SharedModel> model = load(wanted);
    if (model || wanted == models::BrainModelId::RararParticle)
        return model;
    std::cerr << "orvilan-desktop: brain model " << models::debug_name(wanted)
              << " could not load: " << model.error().text() << "\n";
    return load(models::BrainModelId::RararParticle);
}

Result<void> BrainRuntime::prepare(gui::App&)
{
    if (!sources)
        sources = BrainSources::thread_hubs();
    if (!sources->load_model)
        sources->load_model = [](models::BrainModelId id) { return models::load(id); };
    m_store.reset();
    if (data_root)
        m_store = settings::BrainSettingsStore::in_folder(*data_root);
    m_model = ORVILAN_TRY(startup_model(m_store, sources->load_model));
    return {};
}

gui::Entity<gui::kit::Root> BrainRuntime::make_root(gui::Window& window, gui::App& app)
{
    auto self = std::static_pointer_cast<BrainRuntime>(shared_from_this());
    auto made = app.new_entity<BrainWindow>([&](gui::Context<BrainWindow>&) {
        return BrainWindow(*m_model, m_store, *focus, standalone, *sources);
    });
    view = made.downgrade();
    std::optional<gui::Entity<stage_view::BrainStage>> stage_entity;
    made.update(app, [&](BrainWindow& shown, gui::Context<BrainWindow>& vcx) {
        shown.runtime = self;
        shown.opened_at = shown.last_tick = shown.current_time = clock_now(vcx);
        stage_entity = vcx.new_entity<stage_view::BrainStage>([&](gui::Context<stage_view::BrainStage>&) {
            stage_view::BrainStage stage;
            stage.scene = shown.stage.scene;
            stage.painted = shown.drawn_count;
            stage.meter = shown.perf;
            return stage;
        });
        shown.stage_view = stage_entity;
        shown.tour = tour;
        shown.start_refresh(vcx);
    });
    auto shell = app.new_entity<stage_view::BrainShell>([&](gui::Context<stage_view::BrainShell>&) {
        stage_view::BrainShell built;
        built.window = [made](gui::Window&, gui::App&) { return gui::AnyElement(made); };
        built.stage = stage_entity;
        built.placement = made.read(app).placement;
        built.glass = ui::glass::is_active();
        return built;
    });
    return gui::kit::Root::wrap(shell, window, app);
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
    window_host::canvas_pick(window.id(), {}, app);
}

Result<void> open_cable(const std::shared_ptr<BrainRuntime>& runtime, gui::App& app)
{
    const registry::LinkOffer* cable = registry::find_link(app, "cable");
    if (!cable)
        return Error("this build has no cable");
    std::weak_ptr<BrainRuntime> weak = runtime;
    registry::LinkedWindows linked
        = [weak](gui::App& a) -> std::optional<std::pair<gui::Bounds, gui::Bounds>> {
        auto record = weak.lock();
        if (!record || !record->window || !record->live_diff_window)
            return std::nullopt;
        std::optional<gui::WindowId> ide = record->live_diff_window();
        gui::Window* brain = a.window(*record->window);
        gui::Window* live_diff = ide ? a.window(*ide) : nullptr;
        if (!brain || !live_diff)
            return std::nullopt;
        return std::pair { live_diff->bounds(), brain->bounds() };
    };
    return cable->open(app, std::move(linked));
}

} // namespace rarar::window
