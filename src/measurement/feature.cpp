/*
 * Adds one main-window part to the registry, as a factory that builds a runs::RunPart from the
 * window and app it is handed.
 */
#include "measurement/feature.hpp"

#include "measurement/runs/run.hpp"
#include "registry/registry.hpp"

namespace benchmark::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::MainPartOffer { runs::RUN_PART,
        [](registry::MainWindow& window, gui::App& app) -> std::unique_ptr<registry::MainPart> {
            return std::make_unique<runs::RunPart>(window, app);
        } });
}

} // namespace benchmark::feature
