// The Codex composer: the task's message area bound to control's draft, the image URL row and the
// attachment chips, the model and effort chips and the send, steer and stop controls. Enter sends
// through control's gate; Shift+Enter breaks the line.
#pragma once

#include "codex/control/control.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/kit/input.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace codex::view {

/// Keeps the two input entities between frames; everything else is read from control on each frame.
struct ComposerView : gui::Render<ComposerView> {
    std::weak_ptr<control::TaskControl> control;
    gui::EntityId owner = 0;
    std::optional<gui::Entity<gui::kit::InputState>> text;
    std::optional<gui::Entity<gui::kit::InputState>> url;
    std::vector<gui::Subscription> subscriptions;

    gui::AnyElement render(gui::Window& window, gui::Context<ComposerView>& cx) override;
};

/// Element ids: "codex-composer-shell", "codex-composer", "codex-composer-input", "codex-image-url",
/// "codex-add-remote-image", ("codex-remote-image", i), ("codex-remove-remote-image", i),
/// ("codex-local-image", i), ("codex-remove-local-image", i), "codex-model-cycle", "codex-effort-cycle",
/// "codex-send", "codex-steer", "codex-stop"; while the mirror is shown, "codex-mirror-control-bar" with
/// "codex-mirror-copy", "codex-take-control-composer", "codex-fork-mirror-composer",
/// "codex-stop-mirror-composer".
gui::Entity<ComposerView> make_composer(
    std::shared_ptr<control::TaskControl> control, gui::EntityId owner, gui::App& app);

/// The mirrored task's items as the mirror bar copies them: "LABEL\ntext" entries a blank line apart;
/// empty unless the active task is the mirror.
std::string visible_transcript(const control::TaskControl& control);

/// ADD URL: only http:// and https:// URLs, at most eight images, one entry per URL.
void add_image_url(control::TaskControl& control);

} // namespace codex::view
