// The Codex task stage body under the chat source header: the task toolbar with the developer-activity
// switch, the read-only mirror strip, the shown task's rows, its approval cards and the composer. It
// reads task control's state and calls its operations; `owner` is the entity redrawn after a change.
#pragma once

#include "codex/control/control.hpp"
#include "codex/view/composer.hpp"
#include "codex/view/rows.hpp"
#include "codex/view/transcript.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace codex::view {

/// What the stage keeps between frames besides control: the rows' open and wrapped sets, the transcript
/// list with its reading position, the composer, and the window's emoji picker that the composer's emoji
/// button opens.
struct StageMemory : RowMemory {
    std::shared_ptr<CodexTranscriptView> transcript = std::make_shared<CodexTranscriptView>();
    std::optional<gui::Entity<ComposerView>> composer;
    std::shared_ptr<ComposerEmoji> emoji = std::make_shared<ComposerEmoji>();
    /// What the replies' action blocks and reactions showed last frame; rows re-measure when it moves,
    /// since none of it is in a row's revision.
    size_t response_signature = 0;
    /// Wraps each drawn row by its key (the window's find markers); none leaves rows as they are.
    std::function<gui::AnyElement(std::string_view, gui::AnyElement, gui::App&)> decorate_row;
    /// The width the composer's row limit follows (the canvas card's while the chat is there); none: the
    /// window's.
    std::function<double(const gui::Window&)> room_width;
    ProjectionMemo projection;
};

/// Projects the shown task again and hands the rows to the transcript list; what task control asks for
/// after anything that changes the rows. True when the list changed.
bool sync_transcript(const control::TaskControl& control, StageMemory& memory, gui::App& app);

/// Element ids: "codex-task-toolbar", "codex-developer-activity-toggle", "codex-mirror-strip",
/// "codex-transcript" (see `transcript_area`), ("codex-row", n), "codex-composer", "codex-send". Approval
/// cards answer keys while focused: Y accepts, A accepts for the session, N declines, Escape cancels.
gui::AnyElement task_body(std::shared_ptr<control::TaskControl> control, std::shared_ptr<StageMemory> memory,
    gui::EntityId owner, gui::App& app, ResponseContext response = {});

} // namespace codex::view
