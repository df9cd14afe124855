// The Codex task stage body under the chat source header: the task toolbar with the developer-activity
// switch, the read-only mirror strip, the shown task's rows, its approval cards and the composer. It
// reads task control's state and calls its operations; `owner` is the entity redrawn after a change.
#pragma once

#include "codex/control/control.hpp"
#include "codex/view/composer.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace codex::view {

/// What the stage keeps between frames besides control: which activity rows are open, the composer, and
/// the window's emoji picker that the composer's emoji button opens.
struct StageMemory {
    std::set<std::string> expanded;
    std::optional<gui::Entity<ComposerView>> composer;
    std::shared_ptr<ComposerEmoji> emoji = std::make_shared<ComposerEmoji>();
};

/// Element ids: "codex-task-toolbar", "codex-developer-activity-toggle", "codex-mirror-strip",
/// "codex-transcript", ("codex-row", n), "codex-composer", "codex-send". Approval cards answer keys
/// while focused: Y accepts, A accepts for the session, N declines, Escape cancels.
gui::AnyElement task_body(std::shared_ptr<control::TaskControl> control, std::shared_ptr<StageMemory> memory,
    gui::EntityId owner, gui::App& app);

} // namespace codex::view
