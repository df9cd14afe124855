// The chat view's state, shared by its sources: the desk and its host, the inputs, focus handles and
// per-message records, and the native transcript's list with its rail. Not for other libraries.
#pragma once

#include "chat/app/chat_desk.hpp"
#include "chat/app/native_transcript.hpp"
#include "chat/view/view.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "registry/chat_sources.hpp"
#include "transcript/response_timing.hpp"
#include "transcript/ui/message_rail.hpp"
#include "transcript/ui/transcript.hpp"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace chat_view {

using Cx = gui::Context<ChatView>;
namespace nct = ui::native_chat_transcript;

/// Run-time text as the element layer's shared text and ids; literals convert by themselves.
inline gui::SharedString shared_text(std::string_view text)
{
    return gui::SharedString(std::string(text));
}
inline gui::ElementId element_id(std::string_view name)
{
    return gui::ElementId(std::string(name));
}
inline gui::ElementId element_id(std::string_view name, uint64_t index)
{
    return gui::ElementId(gui::SharedString(std::string(name)), index);
}

/// The nine focus handles of a message's action bar: the group, then copy, edit, fork, delete, react,
/// regenerate, read aloud and more.
struct ActionFocus {
    enum Slot : uint8_t { Group, Copy, Edit, Fork, Delete, React, Regenerate, Speech, More, Count };
    std::array<gui::FocusHandle, Count> handles;
    std::vector<gui::Subscription> subscriptions;
};

/// The native transcript as a list: rows handed over by the projection, the scroll model that keeps the
/// reader's place, the rail's checkpoints and state.
struct NativeTranscript {
    ui::transcript::TranscriptScrollState scroll;
    std::optional<ui::transcript::TranscriptLayoutBookmark> layout_bookmark;
    gui::FocusHandle focus;
    ui::transcript::TranscriptCheckpointRailState rail_state;
    ui::message_rail::MessageRail rail;
    std::vector<gui::FocusHandle> tick_focus;
    std::shared_ptr<const std::vector<nct::NativeTranscriptRow>> rows
        = std::make_shared<const std::vector<nct::NativeTranscriptRow>>();
    std::optional<std::string> conversation_id;
    std::map<std::string, gui::FocusHandle, std::less<>> row_focus;
    gui::Bounds viewport;
    bool rail_interactive = false;

    std::vector<ui::transcript::TranscriptRowIdentity> identities() const;
    /// Whether the view already shows exactly these rows under this conversation.
    bool matches(const nct::NativeTranscriptProjection& projection) const;
    /// Replaces the rows when anything changed; true when the view must draw again.
    bool reconcile(gui::App& app, nct::NativeTranscriptProjection projection,
        std::vector<nct::NativeTranscriptCheckpoint> checkpoints);
    /// True when the rail's interactivity changed.
    bool set_viewport(gui::Bounds bounds);
    void jump_to_end();
};

struct ChatView::State final : app::ChatHost, registry::ChatSourceHost, app::SharedChat {
    State(ChatViewOptions options, gui::Window& window, Cx& cx);

    gui::App app;
    gui::WeakEntity<ChatView> weak;
    gui::WindowId window_id;
    StageHost* stage_host;
    registry::MainWindow* main_window_lent;
    app::ChatDesk desk;
    Presentation presentation = Presentation::Orvilan;

    std::optional<gui::Entity<gui::kit::InputState>> composer, model_search, saved_search, emoji_search,
        rename;
    std::vector<gui::Subscription> subscriptions;
    std::optional<size_t> pending_caret;
    uint64_t applied_rows = 0;

    gui::FocusHandle stage_focus, tools_trigger, tools_menu, model_trigger, recent_selector,
        presentation_trigger, emoji_popup, emoji_grid, details_focus;
    std::array<gui::FocusHandle, 3> source_tabs;
    /// The tools menu's rows by tool; an enabled row is a tab stop.
    std::array<gui::FocusHandle, 2> tools_rows;
    /// The places the desk names `Other`, by index: the More button that opened a menu.
    std::vector<gui::FocusHandle> other_focus;
    std::vector<gui::FocusHandle> emoji_tabs;
    std::array<gui::FocusHandle, 6> skin_tones;
    std::map<std::string, gui::FocusHandle, std::less<>> recent_focus;
    std::map<std::string, ActionFocus, std::less<>> action_focus;
    std::optional<std::string> focused_actions_message;
    bool presentation_menu_open = false;
    gui::ScrollHandle model_scroll, saved_scroll, details_scroll, recent_scroll;
    gui::UniformListScrollHandle emoji_scroll;
    /// The more-menu's anchor was laid out again while its menu is open.
    bool more_anchor_moved = false;

    NativeTranscript transcript;
    /// The Codex and Velk sources' views, by source, from the features that offer them (none offers one:
    /// the stage says so); each lives as long as this view and starts what it needs when it first shows.
    std::array<std::unique_ptr<registry::ChatSourceView>, 3> sources;
    /// The picker's answers for the targets in a source's stage; null: none.
    app::SourcePickerTargets* picker_targets = nullptr;
    registry::ChatSourceView* source(app::ChatSource which) const { return sources[size_t(which)].get(); }
    void show_source(app::ChatSource which);
    std::map<std::string, response_timing::DisclosureAnimationState, std::less<>> timing_disclosures;
    std::map<std::string, gui::FocusHandle, std::less<>> timing_focus;
    std::optional<app::ChatSource> timing_bookmark_source;
    bool repaint_pending = false;
    bool animation_frame_pending = false;

    gui::Window* window() const { return app.window(window_id); }
    /// Asks for a frame of the view after the current update.
    void request_repaint();
    std::optional<gui::FocusHandle> handle_of(app::FocusSpot spot) const;
    void make_inputs(gui::Window& window, Cx& cx);
    /// Brings the composer input to the desk's text and row limit.
    void sync_composer(gui::Window& window);
    ActionFocus& action_focus_for(const std::string& message_id, Cx& cx);
    void prune_message_records();
    bool busy() const;
    gui::FocusHandle timing_focus_for(const std::string& key);
    void toggle_timing_disclosure(const std::string& key);

    // app::ChatHost
    void repaint() override { request_repaint(); }
    bool chat_visible() const override;
    bool measurement_run_active() const override;
    double viewport_height() const override;
    void invalidate_find_for_scope_change() override { }
    void stop_read_aloud() override { }
    void close_response_details() override;
    void schedule_draft_analysis(std::string_view conversation_id, std::string_view draft) override;
    bool chat_on_canvas() const override;
    double viewport_width() const override;
    void apply_composer_rows(uint64_t rows) override;
    app::ComposerCaret composer_caret() const override;
    app::FocusSpot focused() const override;
    void focus(app::FocusSpot spot) override;
    app::ClipboardOffer read_clipboard() override;
    void scroll_model_picker_to_row(size_t row) override;
    void scroll_emoji_grid_to_row(size_t row) override;
    void choose_chat_images() override;
    bool clear_codex_marks() override { return false; }
    bool codex_composer_focused() const override { return false; }
    void add_codex_local_image_paths(std::vector<std::filesystem::path>) override { }
    void decode_chat_images(app::ChatImageBatch batch) override;
    app::TranscriptScroll native_transcript_scroll() const override;
    void jump_native_transcript_to_end() override;
    void leave_source(app::ChatSource source) override
    {
        if (registry::ChatSourceView* view = this->source(source))
            view->hidden(app);
    }
    void enter_source(app::ChatSource source) override { show_source(source); }
    void persist_chat_source(app::ChatSource source) override;
    void select_brain_conversation(app::ChatSource source, std::string_view id) override;
    void brain_response_ended(std::string_view id) override;
    void start_chat_poller(uint64_t generation) override;
    void log(runtime_log::RuntimeLogLevel, std::string_view) override { }
    void copy_text(std::string_view text) override;
    void schedule_copied_expiry(std::string_view key, uint64_t stamp) override;
    void place_composer_caret(size_t at) override { pending_caret = at; }
    app::NativeRowContext native_row_context() const override;
    bool native_transcript_matches(const nct::NativeTranscriptProjection& projection) const override;
    void reconcile_native_transcript(nct::NativeTranscriptProjection projection,
        std::vector<nct::NativeTranscriptCheckpoint> checkpoints) override;
    bool prune_timing_disclosures(std::string_view prefix, const std::set<std::string>& live) override;
    void restore_timing_layout_bookmark() override;
    bool chat_mode() const override;
    bool update_transcript_auto_scroll(app::ChatSource view, double x, double y) override;
    bool cancel_transcript_auto_scroll(app::ChatSource view) override;
    std::optional<app::FindSurface> active_find_surface() const override;
    bool capture_transcript_bookmark(app::ChatSource view) override;
    bool drop_transcript_bookmark(app::ChatSource view) override;
    void restore_transcript_bookmark(app::ChatSource view) override;
    bool navigation_transition_running() const override;
    uint64_t navigation_transition_generation() const override;
    void request_navigation_restore_frame(uint64_t token) override;
    bool turn_timer_running(app::ChatSource) const override { return false; }
    bool codex_emoji_target_available(const emoji::EmojiPickerTarget& target) const override
    {
        if (const auto* composer = std::get_if<emoji::target::CodexComposer>(&target))
            return picker_targets && picker_targets->composer_available(*composer);
        return picker_targets && picker_targets->emoji_target_available(target);
    }
    bool codex_composer_writable() const override
    {
        return picker_targets && picker_targets->composer_writable();
    }
    bool insert_codex_composer_emoji(
        const emoji::target::CodexComposer& target, std::string_view emoji) override
    {
        return picker_targets && picker_targets->insert_composer_emoji(target, emoji);
    }
    void set_codex_notice(std::string_view notice) override
    {
        codex_action_status = std::string(notice);
        request_repaint();
    }
    /// The latest Codex reply action's outcome.
    std::optional<std::string> codex_action_status;

    // registry::ChatSourceHost
    registry::MainWindow* main_window() const override { return main_window_lent; }
    gui::EntityId stage_entity() const override { return weak.entity_id(); }
    gui::AnyElement decorate_row(std::string_view key, gui::AnyElement row) override
    {
        return stage_host ? stage_host->decorate_find_row(key, std::move(row)) : std::move(row);
    }
    // app::SharedChat
    app::ChatDesk& chat_desk() override { return desk; }
    void set_action_status(std::string status) override { set_codex_notice(status); }
    void clear_action_status() override
    {
        if (codex_action_status) {
            codex_action_status.reset();
            request_repaint();
        }
    }
    app::BrainDesk* brain_desk() const override { return stage_host ? stage_host->brain_desk() : nullptr; }
    void set_picker_targets(app::SourcePickerTargets* targets) override { picker_targets = targets; }
};

// The builders, one source each.
gui::AnyElement native_stage(ChatView::State& s, gui::Window& window, Cx& cx);
gui::AnyElement source_header(ChatView::State& s, float width, gui::Window& window, Cx& cx);
gui::AnyElement transcript_view(ChatView::State& s, gui::Window& window, Cx& cx);
gui::AnyElement transcript_row(
    ChatView::State& s, const nct::NativeTranscriptRow& row, gui::Window& window, Cx& cx);
gui::AnyElement composer_shell(ChatView::State& s, gui::Window& window, Cx& cx);
std::optional<gui::AnyElement> emoji_picker_layer(ChatView::State& s, gui::Window& window, Cx& cx);
std::optional<gui::AnyElement> model_picker_popover(ChatView::State& s, Cx& cx);
std::optional<gui::AnyElement> saved_prompt_popover(ChatView::State& s, float budget, Cx& cx);
std::optional<gui::AnyElement> response_details_overlay(ChatView::State& s, float width, Cx& cx);
gui::AnyElement chat_message(ChatView::State& s, const chat::ChatMessage& message, size_t index, bool latest,
    bool busy, gui::Window& window, Cx& cx);
gui::AnyElement timing_disclosure(
    ChatView::State& s, const std::string& base_key, const response_timing::ResponseTiming& timing, Cx& cx);

/// The stage's width: the recorded one when measured, else the window's.
float stage_width(const ChatView::State& s, gui::Window& window);
float stage_height(const ChatView::State& s, gui::Window& window);

} // namespace chat_view
