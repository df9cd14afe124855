// What the Codex views share with the rest of the main window: the mirror chip, the runtime card, a task
// row, a timeline message's Markdown with its style, the layout boxes of a timeline row and the
// EXPERIMENTAL badge. Stateless builders; the caller attaches click handling.
#pragma once

#include "gui/element/div.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace gui::kit {
struct MarkdownStyle;
}

namespace ui::codex {

/// In this order: syncing, mirroring, stale, unavailable.
enum class MirrorStatus : uint8_t { Syncing, Mirroring, Stale, Unavailable };
/// The runtime's nine states in their order.
enum class RuntimeState : uint8_t {
    NotStarted,
    Locating,
    Incompatible,
    Starting,
    Initializing,
    Ready,
    Recovering,
    Failed,
    Stopping
};
/// A task's six statuses in their order.
enum class TaskStatus : uint8_t { NotLoaded, Idle, Active, WaitingForApproval, WaitingForInput, SystemError };

/// "EXPERIMENTAL" in amber, for the surfaces that show Codex Chat or the Conversation Brain.
gui::Div experimental_badge();
gui::Div mirror_status(MirrorStatus status, bool reduced, std::string message);
gui::Div runtime_status(RuntimeState state, std::string text);
gui::Div task_row(gui::ElementId id, std::string title, std::string detail, bool selected, uint64_t unread,
    TaskStatus status);

/// "codex-markdown-{scope bytes}:{scope}:{key bytes}:{key}": unambiguous whatever the two hold.
std::string timeline_markdown_id(std::string_view scope, std::string_view key);
/// The kit's Markdown with a 0.5 rem paragraph gap and headings of 20, 18, 16, then 14 px.
gui::kit::MarkdownStyle timeline_markdown_style(gui::App& app);
gui::AnyElement timeline_markdown(
    std::string_view scope, std::string_view key, gui::SharedString text, gui::App& app);
gui::AnyElement timeline_markdown(
    std::string_view scope, std::string_view key, std::string text, gui::App& app);

gui::Div timeline_body(bool wide);
gui::Div timeline_content(bool fill);
gui::Div timeline_user_row(bool centred);
gui::Div timeline_user_bubble(bool compact);
gui::Div timeline_user_column();

} // namespace ui::codex
