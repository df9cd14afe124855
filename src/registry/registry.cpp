#include "registry/registry.hpp"

#include "gui/core/app.hpp"

namespace registry {

namespace {

// Held by the application as a global, so that each application (a test makes several) has its own.
struct Installed {
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    bool by_install = false;
};

} // namespace

std::shared_ptr<Registry> make(std::span<const Feature> features)
{
    auto registry = std::make_shared<Registry>();
    for (Feature feature : features)
        feature(*registry);
    return registry;
}

void install(gui::App& app, std::shared_ptr<Registry> registry)
{
    app.set_global(Installed { std::move(registry), true });
}

Registry& of(gui::App& app)
{
    if (!app.has_global<Installed>())
        app.set_global(Installed {});
    return *app.global<Installed>().registry;
}

bool installed(gui::App& app)
{
    return app.has_global<Installed>() && app.global<Installed>().by_install;
}

} // namespace registry
