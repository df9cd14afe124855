// The Conversation Brain on screen: the card at the head of the native chat's context panel and the
// full connection view. Both read the desk each frame and keep nothing; the window that shows them draws
// the two brains (the brain canvas is the brain feature's) and runs the desk's commands. UI thread only.
#pragma once

#include "chat/app/brain_desk.hpp"
#include "gui/element/div.hpp"
#include "gui/element/element.hpp"
#include "gui/input/focus.hpp"

#include <functional>
#include <optional>
#include <span>

namespace gui {
class App;
}

namespace chat_view {

struct ConversationBrainScene {
    using Paint = std::function<std::optional<gui::AnyElement>(
        conversation_brain::SharedVisuals signals, bool ai_side)>;
    using Run = std::function<void(void (app::BrainDesk::*command)(), gui::App& app)>;

    const app::BrainDesk& desk;
    /// The conversation the shown chat holds; none: the card rests, the view shows the runtime's choice.
    std::optional<conversation_brain::ConversationKey> active;
    /// The fixture's neurons the signals are placed on; empty without a fixture.
    std::span<const geometry::Vec3> pool;
    /// One side's brain with its live signals; none (or no function): the pane stays empty.
    Paint paint;
    /// A control's command on the desk, after which the window draws again.
    Run run;
};

/// "conversation-brain-card": collapsed, the flow's direction; open, both brains and the switches.
gui::AnyElement conversation_brain_card(const ConversationBrainScene& scene);
/// "conversation-brain-connection-stage", headed by `tabs`, focused through `focus`; `phase` is the beam's
/// clock in cycles (0 under reduced motion).
gui::AnyElement connection_view(
    const ConversationBrainScene& scene, gui::AnyElement tabs, gui::FocusHandle& focus, float phase);

} // namespace chat_view
