/*
 * Hands the registry two offers, a window kind and a factory; the inspector's part is built when
 * the factory is called with a main window, not at registration.
 */
#include "inspector/feature.hpp"

#include "inspector/main_part.hpp"
#include "inspector/runtime_log/runtime.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace inspector::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &runtime_log::KIND });
    registry.add(registry::MainPartOffer {
        MAIN_PART, [](registry::MainWindow& window, gui::App& app) -> std::unique_ptr<registry::MainPart> {
            return std::make_unique<MainPart>(window, app);
        } });
}

} // namespace inspector::feature
