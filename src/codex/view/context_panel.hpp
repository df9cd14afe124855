// The Codex context panel: the selected server's runtime, sign-in and controller setup, the active
// task's settings and counters, rejected traffic and the sanitised diagnostics. Rebuilt every frame;
// its only own state is the persisted diagnostics switch, and the three inputs of the controller setup
// that its memory keeps between frames.
#pragma once

#include "codex/control/control.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/kit/input.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace codex::view {

inline constexpr size_t SHOWN_DIAGNOSTICS = 20;

/// The controller setup's inputs, bound to control's fields "remote_endpoint", "grant" and "remote_cwd".
struct ControllerInputs {
    std::weak_ptr<control::TaskControl> control;
    std::optional<gui::Entity<gui::kit::InputState>> endpoint;
    std::optional<gui::Entity<gui::kit::InputState>> grant;
    std::optional<gui::Entity<gui::kit::InputState>> remote_cwd;
    std::vector<gui::Subscription> subscriptions;
};

/// What the panel keeps between frames; the window that shows it holds it.
struct ContextPanelMemory {
    std::optional<gui::Entity<ControllerInputs>> inputs;
};

/// RATE LIMITS: the primary window's "usedPercent" rounded half to even, "{}% used"; "not reported"
/// without one.
std::string rate_limit_text(const std::optional<platform::json::Value>& rate_limits);
/// TOKEN USAGE: "{} total" for an integer "total"."totalTokens"; "not reported" otherwise.
std::string token_usage_text(const std::optional<platform::json::Value>& token_usage);

/// `brain_card` goes first when given; `changed` runs after the panel's own actions. The controller
/// buttons ask a warning prompt in `window` before they act. Element ids: "codex-context-scroll",
/// "codex-device-login-card", "codex-copy-device-code", "codex-open-device-login",
/// "codex-controller-setup", "codex-copy-proxy-upstream", "codex-remote-endpoint-input",
/// "codex-copy-controller-setup", "codex-rotate-controller-token", "codex-grant-input",
/// "codex-remote-cwd-input", "codex-import-remote-controller", "codex-forget-remote-controller",
/// "codex-unsupported-request-card", "codex-diagnostics-toggle", "codex-diagnostics".
gui::AnyElement context_panel(std::shared_ptr<control::TaskControl> control,
    std::shared_ptr<ContextPanelMemory> memory, std::optional<gui::AnyElement> brain_card,
    std::function<void(gui::App&)> changed, gui::Window& window, gui::App& app);

} // namespace codex::view
