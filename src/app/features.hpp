// The features this build carries, in the order they offer to the registry.
#pragma once

#include <memory>

namespace gui {
class App;
}
namespace registry {
class Registry;
}

namespace app {

/// Everything the features of this build offer; made once, on first use.
std::shared_ptr<registry::Registry> features();
/// Installs `features()` for `app`, before its first window opens.
void install_features(gui::App& app);

} // namespace app
