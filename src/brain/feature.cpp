/*
 * Registers the brain window, the main window's Brain stage and the brain cards with the
 * application's registry.
 */
#include "brain/feature.hpp"

#include "brain/mode/stage.hpp"
#include "brain/rarar/brain_window.hpp"
#include "brain/rarar/card_kinds.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace rarar::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &rarar::window::KIND });
    // The stage part is built when the registry's user calls this function, not during
    // registration.
    registry.add(registry::MainPartOffer { brain_mode::STAGE_PART,
        [](registry::MainWindow& window, gui::App& app) -> std::unique_ptr<registry::MainPart> {
            return std::make_unique<brain_mode::StagePart>(window, app);
        } });
    rarar::card_kinds::offer(registry);
}

} // namespace rarar::feature
