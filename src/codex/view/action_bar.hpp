// The action block under a completed Codex reply: copy, read aloud, react, share to the human room,
// export as Markdown, response details and fork, then the reply's local reaction chips. The block only
// reads what it is given; its clicks go to the chat's shared services through `ResponseServices`, held
// weakly, and to task control for a fork.
#pragma once

#include "chat/emoji/reactions.hpp"
#include "codex/control/control.hpp"
#include "codex/control/room_link.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace codex::view {

/// What the response-details sheet shows of a Codex reply; absent values read "Unavailable".
struct ResponseDetails {
    std::string server;
    std::string thread_id;
    std::string turn_id;
    std::string item_id;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> status;
    bool authoritative = true;
    std::optional<platform::json::Value> token_usage;

    bool operator==(const ResponseDetails&) const = default;
};

/// The sheet's nine rows, label then value, in their order; token usage as compact JSON of at most
/// 2048 bytes, its head and tail kept.
std::vector<std::pair<std::string, std::string>> response_detail_rows(const ResponseDetails& details);

/// What sharing a reply does: a notice for the room's popup, a staged preview, whether the popup opens.
struct SharePlan {
    std::optional<std::string> notice;
    std::optional<control::SharePreview> preview;
    bool open_popup = false;
};

/// The chat services a reply's actions use; the window gives the native chat's own.
class ResponseServices {
public:
    virtual ~ResponseServices() = default;
    /// Puts the text on the clipboard and remembers `key` as just copied.
    virtual void copy_message(const std::string& key, const std::string& text) = 0;
    virtual void toggle_speech(const std::string& key, const std::string& text) = 0;
    virtual void toggle_reaction_picker(const emoji::CodexReactionKey& key) = 0;
    /// Toggles one local reaction; false when refused (the limit, or not an emoji).
    virtual bool toggle_reaction(const emoji::CodexReactionKey& key, const std::string& emoji) = 0;
    /// Shows the notice, stages the preview and opens the room's popup as the plan says.
    virtual void share(const SharePlan& plan) = 0;
    virtual void export_markdown(const std::string& title, const std::string& text) = 0;
    virtual void show_details(const ResponseDetails& details) = 0;
};

/// The reaction most recently added through the picker, and how long ago.
struct ReactionPulse {
    emoji::CodexReactionKey key;
    std::string emoji;
    std::chrono::nanoseconds age { 0 };
};

/// What the block reads from those services while a frame is built.
struct ResponseState {
    /// The key copied less than two seconds ago.
    std::optional<std::string> copied_key;
    std::optional<std::string> speaking_key;
    const emoji::CodexReactionStore* reactions = nullptr;
    /// The reply the emoji picker is open for.
    std::optional<emoji::CodexReactionKey> picker_target;
    std::optional<ReactionPulse> pulse;
    bool in_room = false;
};

/// Where a reply's block sends its clicks and what it reads.
struct ResponseContext {
    std::weak_ptr<ResponseServices> services;
    ResponseState state;
};

inline constexpr std::string_view SHARE_JOIN_ROOM_TEXT
    = "Join a human collaboration room before sharing a Codex message";
inline constexpr std::string_view SHARE_TOO_LARGE_TEXT
    = "This completed Codex message cannot be shared within the room limit";
/// A shared reply keeps at most this many bytes, its head and tail around the cut.
inline constexpr size_t SHARE_BYTE_LIMIT = 3900;

/// Outside a room: the notice and the popup. Inside: the trimmed, bounded text staged, or the notice
/// when the room would refuse it.
SharePlan plan_share(
    std::string_view text, collaboration::protocol::SharedCodexAttribution attribution, bool in_room);

/// The identities of one reply, as the block and the reaction chips use them.
struct ReplyKeys {
    /// "codex:{server}:{thread}:{turn}:{item}": for the copy mark and read-aloud.
    std::string message;
    emoji::CodexReactionKey reaction;
};
ReplyKeys reply_keys(
    const server::CodexServerId& server, std::string_view thread, const state::CodexTimelineItem& item);

/// Whether a reply gets the block: a completed agent message with text.
bool has_response_actions(const state::CodexTimelineItem& item);
/// Whether a fork from a reply may be asked now: Ready, under the task limit, and in a room for REMOTE.
bool fork_allowed(const control::TaskControl& control, bool in_room);

/// "codex-agent-message-action-block-{index}": the action row, then the reaction chips when there are
/// any. `thread` is the shown task ("unknown-task" when none); `text`, the item's text when the row
/// already shares it (else it is copied here).
gui::AnyElement response_action_block(const std::shared_ptr<control::TaskControl>& control,
    const ResponseContext& response, const std::string& thread, const state::CodexTimelineItem& item,
    size_t index, gui::EntityId owner, gui::SharedString text = {});

} // namespace codex::view
