// The Codex composer: the task's message area bound to control's draft, the image URL row and the
// attachment chips, the model and effort chips and the send, steer and stop controls. Enter sends
// through control's gate; Shift+Enter breaks the line.
#pragma once

#include "codex/control/control.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/kit/input.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace codex::view {

/// The window's offline emoji picker: opens or closes it for the composer of (server, thread); unset where
/// there is none.
struct ComposerEmoji {
    std::function<void(const server::CodexServerId&, const std::string&, gui::App&)> toggle;
};

/// Keeps the two input entities between frames; everything else is read from control on each frame.
struct ComposerView : gui::Render<ComposerView> {
    std::weak_ptr<control::TaskControl> control;
    gui::EntityId owner = 0;
    std::shared_ptr<ComposerEmoji> emoji;
    /// The width its row limit follows; none: the window's.
    std::function<double(const gui::Window&)> room_width;
    std::optional<gui::Entity<gui::kit::InputState>> text;
    std::optional<gui::Entity<gui::kit::InputState>> url;
    std::vector<gui::Subscription> subscriptions;
    /// Where the composer box was last laid out: its drop overlay shows while files are dragged over it.
    std::shared_ptr<gui::Bounds> box_bounds = std::make_shared<gui::Bounds>();

    gui::AnyElement render(gui::Window& window, gui::Context<ComposerView>& cx) override;
};

/// Element ids: "codex-composer-shell", "codex-composer", "codex-composer-input", "codex-image-url",
/// "codex-add-remote-image", ("codex-remote-image", i), ("codex-remove-remote-image", i),
/// ("codex-local-image", i), ("codex-remove-local-image", i), "codex-model-cycle", "codex-effort-cycle",
/// "codex-emoji-trigger", "codex-send", "codex-steer", "codex-stop", "codex-image-drop-target"; while the
/// mirror is shown, "codex-mirror-control-bar" with "codex-mirror-copy", "codex-take-control-composer",
/// "codex-fork-mirror-composer", "codex-stop-mirror-composer".
gui::Entity<ComposerView> make_composer(std::shared_ptr<control::TaskControl> control, gui::EntityId owner,
    std::shared_ptr<ComposerEmoji> emoji, gui::App& app,
    std::function<double(const gui::Window&)> room_width = {});

/// The mirrored task's items as the mirror bar copies them: "LABEL\ntext" entries a blank line apart;
/// empty unless the active task is the mirror.
std::string visible_transcript(const control::TaskControl& control);

/// ADD URL: the URL field's text through control's rule (http:// or https://, at most eight images, one
/// entry per URL); whether it was taken.
bool add_image_url(control::TaskControl& control);

/// Puts an emoji picked for the composer of (`server`, `thread`) at the composer's selection and gives it
/// the focus; false when that task is no longer the shown, writable, non-mirrored one, or there is no
/// composer.
bool insert_composer_emoji(const gui::Entity<ComposerView>& composer, control::TaskControl& control,
    const server::CodexServerId& server, const std::string& thread, std::string_view emoji,
    gui::Window& window, gui::App& app);

/// The Codex chat's own keys: Escape without modifiers drops the armed session grant, take-over and
/// detach, and is taken only when one of them was armed.
bool handle_codex_key_down(control::TaskControl& control, const gui::Keystroke& keystroke);

} // namespace codex::view
