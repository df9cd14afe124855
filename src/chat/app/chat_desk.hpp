// The chat part of the application object: the native chat, the active chat source and the commands that
// change them (initialise, switch source, new, select, send, retry, fork, message actions), and the drain
// of the chat client's events. What belongs to windows and other subsystems is reached through ChatHost,
// so the commands run and are tested without a window. UI thread only.
#pragma once

#include "chat/app/native_chat.hpp"
#include "chat/emoji/reactions.hpp"
#include "chat/ui/native_chat_transcript.hpp"
#include "platform/time.hpp"
#include "shell/runtime_log/store.hpp"
#include "transcript/response_timing.hpp"

namespace speech {
class SpeechRuntime;
}

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app {

enum class ChatSource : uint8_t { Native, Codex, Velk };
/// "orvilan", "codex", "velk": the texts of `active_chat_source`.
std::string_view persisted_name(ChatSource source);

enum class NativeMessageMutation : uint8_t { EditResponse, EditAndResend, Regenerate, DeleteHistory };

struct NativeComposerEdit {
    std::string message_id;
    std::string previous_text;
    /// EditResponse or EditAndResend.
    NativeMessageMutation kind = NativeMessageMutation::EditResponse;
    bool operator==(const NativeComposerEdit&) const = default;
};

struct PendingMutation {
    std::string message_id;
    size_t removed_count = 0;
    NativeMessageMutation kind = NativeMessageMutation::EditResponse;
    bool operator==(const PendingMutation&) const = default;
};

struct NativeStreamingResponse {
    std::string turn_id;
    /// The message the response will become.
    std::string key;
    std::optional<response_timing::TimingMeasurement> timing;
    /// What has streamed so far.
    std::string text;
};

struct NativeStoppedResponse {
    std::string conversation_id;
    std::string key;
    response_timing::TimingMeasurement timing;
};

struct NativeMutationTransaction {
    std::string turn_id;
    std::vector<chat::ChatMessage> restore_on_cancel;
    std::vector<chat::ChatMessage> restore_on_failure;
    std::string composer_text;
    std::optional<NativeComposerEdit> composer_edit;
};

/// An image to attach: a file, or an encoded clipboard image.
struct ClipboardImage {
    std::string bytes;
    std::string format;
};
using ChatImageSource = std::variant<std::filesystem::path, ClipboardImage>;

/// Admitted images on their way to the background decoder.
struct ChatImageBatch {
    std::string conversation_id;
    std::vector<std::pair<uint64_t, ChatImageSource>> sources;
};
using ChatImageResult = std::pair<uint64_t, std::variant<chat::ChatImageAttachment, chat::ChatImageError>>;

/// Window pixels of a laid-out element.
struct Bounds {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    /// Left and top edges inside, right and bottom edges outside.
    bool contains(double px, double py) const
    {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    bool operator==(const Bounds&) const = default;
};

/// The chat's focusable places. `Other` is anything else; its handle stays with the host under `index`.
enum class ChatFocus : uint8_t {
    Other,
    Composer,
    ToolsTrigger,
    ToolsMenu,
    ModelTrigger,
    ModelSearch,
    RecentSelector,
    SavedPromptSearch,
    RenameInput,
    EmojiSearch,
    EmojiGrid,
    /// `index` is the tab: 0 for every emoji, then one per catalogue group.
    EmojiTab,
    CodexComposer,
    VelkComposer,
    CodexTranscript,
    /// The response-details sheet.
    ResponseDetails,
    /// The main window itself, where focus goes when nothing of the chat can take it.
    Window,
};

struct FocusSpot {
    ChatFocus place = ChatFocus::Other;
    size_t index = 0;
    bool operator==(const FocusSpot&) const = default;
};

/// What the clipboard offers. Linux gives no entry order, so files win over an image and an image
/// over text.
struct ClipboardOffer {
    std::vector<std::filesystem::path> files;
    std::optional<ClipboardImage> image;
    bool text = false;
};

/// The caret of the native composer, as byte offsets into its text.
struct ComposerCaret {
    size_t anchor = 0;
    size_t head = 0;
};

/// A Codex reply's details sheet: its rows as the Codex view wrote them when it opened, and the task
/// they belong to (a switch away drops the sheet).
struct CodexResponseDetails {
    std::string server;
    std::string thread_id;
    std::vector<std::pair<std::string, std::string>> rows;
    bool operator==(const CodexResponseDetails&) const = default;
};

/// Where a transcript list is scrolled. Offsets are non-positive: 0 is the top.
struct TranscriptScroll {
    size_t rows = 0;
    bool following_tail = false;
    double offset = 0.0;
    double max_offset = 0.0;
};
/// Empty, following, unable to scroll, or within 48 px of the bottom.
bool chat_is_near_bottom(const TranscriptScroll& scroll);

struct NativeRowContext;

/// The transcript surface the find bar would search; `scope` names its conversation, task or session.
struct FindSurface {
    std::optional<std::string> scope;
};

/// The reading position kept across a navigation transition: whose transcript, and which of its scopes.
struct NavigationBookmark {
    ChatSource source = ChatSource::Native;
    std::optional<std::string> scope;
    bool operator==(const NavigationBookmark&) const = default;
};

/// The latest reaction applied through the picker, for the chip that animates.
struct LastReaction {
    emoji::EmojiPickerTarget target;
    std::string emoji;
    platform::time::Instant at;
};

/// Replaces the selection of a text input (or inserts at the caret) with `text`; the caret after it.
size_t insert_at_selection(std::string& input, ComposerCaret caret, std::string_view text);

/// What the chat commands ask of the rest of the application.
class ChatHost {
public:
    virtual ~ChatHost() = default;
    virtual void repaint() = 0;
    /// Chat mode, or the chat shown beside the canvas.
    virtual bool chat_visible() const = 0;
    /// A benchmark or memory probe owns the window.
    virtual bool measurement_run_active() const = 0;
    virtual double viewport_height() const = 0;
    virtual void invalidate_find_for_scope_change() = 0;
    /// Stops read-aloud with a raised generation; a failure is ignored.
    virtual void stop_read_aloud() = 0;
    virtual void close_response_details() = 0;
    virtual void schedule_draft_analysis(std::string_view conversation_id, std::string_view draft) = 0;
    /// The chat shown beside the canvas rather than in Chat mode.
    virtual bool chat_on_canvas() const = 0;
    virtual double viewport_width() const = 0;
    /// Gives the composer a height from one row up to `rows`.
    virtual void apply_composer_rows(uint64_t rows) = 0;
    virtual ComposerCaret composer_caret() const = 0;
    /// Where the window's focus is now.
    virtual FocusSpot focused() const = 0;
    /// Focuses a place (an input's caret blink restarts); a place that does not exist is skipped.
    virtual void focus(FocusSpot spot) = 0;
    virtual ClipboardOffer read_clipboard() = 0;
    virtual void scroll_model_picker_to_row(size_t row) = 0;
    virtual void scroll_emoji_grid_to_row(size_t row) = 0;
    virtual void choose_chat_images() = 0;
    /// Clears the approval, fork and detach marks of the Codex views; whether any was set.
    virtual bool clear_codex_marks() = 0;
    /// Whether a Codex composer exists and holds the focus.
    virtual bool codex_composer_focused() const = 0;
    virtual void add_codex_local_image_paths(std::vector<std::filesystem::path> paths) = 0;
    /// Decodes an admitted batch in the background, then calls `apply_chat_image_results`.
    virtual void decode_chat_images(ChatImageBatch batch) = 0;
    virtual TranscriptScroll native_transcript_scroll() const = 0;
    virtual void jump_native_transcript_to_end() = 0;
    /// The Codex and Velk sides of a source switch: drafts, mirrors, cadence, their transcripts.
    virtual void leave_source(ChatSource source) = 0;
    virtual void enter_source(ChatSource source) = 0;
    virtual void persist_chat_source(ChatSource source) = 0;
    virtual void select_brain_conversation(ChatSource source, std::string_view native_conversation_id) = 0;
    virtual void brain_response_ended(std::string_view conversation_id) = 0;
    virtual void start_chat_poller(uint64_t generation) = 0;
    virtual void log(runtime_log::RuntimeLogLevel level, std::string_view message) = 0;
    /// Writes plain text to the clipboard.
    virtual void copy_text(std::string_view text) = 0;
    /// Calls `ChatDesk::expire_copied(key, stamp)` two seconds from now.
    virtual void schedule_copied_expiry(std::string_view key, uint64_t stamp) = 0;
    virtual void place_composer_caret(size_t at) = 0;

    // The native transcript view.
    /// The interface state the rows show: presentation, action-bar focus, disclosure revisions.
    virtual NativeRowContext native_row_context() const = 0;
    virtual bool native_transcript_matches(
        const ui::native_chat_transcript::NativeTranscriptProjection& projection) const = 0;
    virtual void reconcile_native_transcript(
        ui::native_chat_transcript::NativeTranscriptProjection projection,
        std::vector<ui::native_chat_transcript::NativeTranscriptCheckpoint> checkpoints)
        = 0;
    /// Drops the disclosure states and focus handles under `prefix` not in `live`; true when the timing
    /// layout bookmark must be restored.
    virtual bool prune_timing_disclosures(std::string_view prefix, const std::set<std::string>& live) = 0;
    virtual void restore_timing_layout_bookmark() = 0;

    // The three transcript views, by source.
    /// The main window in Chat mode (not the chat beside the canvas).
    virtual bool chat_mode() const = 0;
    /// Feeds the pointer to the view's middle-button auto-scroll; false when none runs.
    virtual bool update_transcript_auto_scroll(ChatSource view, double x, double y) = 0;
    virtual bool cancel_transcript_auto_scroll(ChatSource view) = 0;
    virtual std::optional<FindSurface> active_find_surface() const = 0;
    /// Whether the view took a layout bookmark.
    virtual bool capture_transcript_bookmark(ChatSource view) = 0;
    /// Whether the view held one.
    virtual bool drop_transcript_bookmark(ChatSource view) = 0;
    virtual void restore_transcript_bookmark(ChatSource view) = 0;
    virtual bool navigation_transition_running() const = 0;
    virtual uint64_t navigation_transition_generation() const = 0;
    /// Calls `ChatDesk::navigation_restore_frame(token)` on the next frame, and asks for that frame.
    virtual void request_navigation_restore_frame(uint64_t token) = 0;
    /// A Codex or Velk turn timer runs in the shown task or session.
    virtual bool turn_timer_running(ChatSource source) const = 0;

    // Codex targets of the emoji picker.
    /// A Codex composer or reply target still exists and may be written to.
    virtual bool codex_emoji_target_available(const emoji::EmojiPickerTarget& target) const = 0;
    /// The selected server's active task is no mirror, may be written to, and its composer exists.
    virtual bool codex_composer_writable() const = 0;
    /// Inserts into the target's Codex composer at its selection; false when it is not that task's.
    virtual bool insert_codex_composer_emoji(
        const emoji::target::CodexComposer& target, std::string_view emoji)
        = 0;
    virtual void set_codex_notice(std::string_view notice) = 0;
};

/// Whether each composer tool can be used now, with its label or the reason it cannot.
struct ComposerToolsAvailability {
    std::string image_label;
    std::string saved_prompts_label;
    bool image_unavailable = false;
    bool saved_prompts_unavailable = false;
    bool operator==(const ComposerToolsAvailability&) const = default;
};

enum class ComposerTool : uint8_t { AttachImages, SavedPrompts };

struct ToolsMenuItem {
    std::string_view label;
    std::string_view icon;
    ComposerTool tool = ComposerTool::AttachImages;
    bool disabled = false;
    bool operator==(const ToolsMenuItem&) const = default;
};

/// The tools popup as the kit's menu draws it.
struct ToolsMenu {
    static constexpr double MIN_WIDTH = 244.0;
    static constexpr double MAX_WIDTH = 280.0;
    std::vector<ToolsMenuItem> items;
    /// "Unavailable: {reason}" when exactly one tool is unavailable.
    std::optional<std::string> trailing_label;
    /// Tells this menu's dismissal from an earlier one's.
    uint64_t generation = 0;
    ComposerToolsAvailability availability;
};

class ChatDesk {
public:
    explicit ChatDesk(ChatHost& host, ChatSource initial_source = ChatSource::Native);

    // Native chat and source.
    std::optional<NativeChatState> chat;
    ChatSource chat_source = ChatSource::Native;
    /// The native composer's text; absent until the chat is initialised.
    std::optional<std::string> composer;
    std::string model_search;
    std::string saved_prompt_search;
    std::string emoji_search;
    uint64_t composer_max_rows = 8;
    uint64_t composer_target_rows = 8;
    bool chat_poller_running = false;
    uint64_t chat_poll_generation = 0;

    // Edits, replies and read-aloud.
    std::optional<NativeComposerEdit> composer_edit;
    std::optional<PendingMutation> pending_mutation;
    std::optional<std::string> restored_composer_text;
    std::optional<std::string> speaking_message_id;
    std::optional<NativeStreamingResponse> streaming_response;
    std::optional<NativeStoppedResponse> stopped_response;
    std::optional<NativeMutationTransaction> pending_history_change;
    std::map<std::string, response_timing::TimingMeasurement> response_timings;

    // Popovers and flags.
    bool recent_chats_open = false;
    bool saved_prompts_open = false;
    bool saved_prompt_sign_in = false;
    std::optional<std::string> renaming_saved_prompt_id;
    std::string saved_prompt_rename_text;
    bool visible_text_inference = false;
    bool velk_full_access_open = false;
    emoji::EmojiPickerState emoji_picker;
    std::optional<FocusSpot> emoji_return_focus;
    /// Last laid out; zero until measured.
    Bounds chat_stage_bounds;

    // Model picker.
    bool model_picker_open = false;
    /// An index into the visible models, not the catalogue.
    size_t model_highlight = 0;
    Bounds model_anchor_bounds;

    void open_model_picker();
    void close_model_picker();
    void move_model_picker(int64_t step);
    void move_model_picker_to_edge(bool to_end);
    void activate_model_picker();
    void select_chat_model(std::string model_id);
    void scroll_model_picker_to_selection();
    /// A press outside the popover; one on the anchor is left to the trigger.
    void dismiss_model_picker_pointer(double x, double y);

    void initialize_chat();
    void set_chat_source(ChatSource source);
    void new_chat();
    void select_native_chat(std::string_view id);
    void send_chat();
    void retry_chat();
    void fork_native_chat_from_message(std::string_view message_id);
    /// Drains the chat client's events; repaints when any came.
    void consume_chat_events();

    void copy_native_message(std::string_view key, std::string_view text);
    bool toggle_native_message_reaction(std::string_view message_id, std::string_view emoji);
    void request_native_message_mutation(std::string_view message_id, NativeMessageMutation kind);
    void confirm_native_message_mutation();
    void cancel_native_message_confirmation();
    void start_native_replacement(
        std::string_view message_id, NativeMessageMutation kind, std::optional<std::string> replacement);
    /// The key of the latest copy, cleared by `expire_copied` two seconds later.
    const std::optional<std::pair<std::string, uint64_t>>& copied_message() const { return m_copied; }
    /// When the latest copy was made.
    const std::optional<platform::time::Instant>& copied_at() const { return m_copied_at; }
    /// Clears the copy made at `stamp` if no later copy replaced it.
    void expire_copied(std::string_view key, uint64_t stamp);

    /// Admits images as Processing drafts; the batch to decode in the background, when any was admitted.
    std::optional<ChatImageBatch> queue_chat_image_sources(std::vector<ChatImageSource> sources);
    /// Applies a batch's results unless the chat or the drafts moved on meanwhile.
    void apply_chat_image_results(
        std::string_view conversation_id, const std::vector<ChatImageResult>& results);
    void remove_chat_attachment(uint64_t id);

    /// Read-aloud of one message; the status shows in the chat source header.
    std::optional<std::string> read_aloud_status;
    void toggle_message_speech(
        speech::SpeechRuntime& runtime, std::string_view message_id, std::string_view text);
    void stop_message_speech(speech::SpeechRuntime& runtime);
    void consume_speech_events(speech::SpeechRuntime& runtime);

    // Tools menu and the replies' more-menus.
    std::optional<ToolsMenu> tools_menu;
    bool chat_tools_open() const { return tools_menu.has_value(); }
    std::optional<std::string> more_menu_message_id;
    std::optional<FocusSpot> more_menu_return_focus;
    std::map<std::string, Bounds> more_button_bounds;
    /// The reply whose details overlay is open; it keeps the more-menu's return focus.
    std::optional<std::string> response_details_message_id;
    /// The Codex reply whose details overlay is open; never open beside a native reply's.
    std::optional<CodexResponseDetails> codex_response_details;
    bool response_details_open() const { return response_details_message_id || codex_response_details; }

    ComposerToolsAvailability composer_tools_availability() const;
    void set_chat_tools_open(bool open, ComposerToolsAvailability availability);
    void close_chat_tools_menu();
    /// The menu's own dismissal; one from a menu since replaced is ignored.
    void on_tools_menu_dismissed(uint64_t generation);
    /// The toolbar's per-frame check: a changed availability rebuilds the open menu, or closes it when
    /// neither tool is left.
    void refresh_chat_tools_menu();
    /// An item's click; a disabled one does nothing.
    void activate_tool(ComposerTool tool);
    /// Whether a more-menu was open.
    bool close_chat_more_menu();
    void reset_chat_more_menu_state();
    /// Whether a menu was closed; the press then goes no further.
    bool dismiss_chat_more_menu_pointer(double x, double y);

    /// Closes every composer popover without moving the focus or repainting.
    void close_chat_composer_popovers();

    /// Closes the emoji picker where another popover opens: the focus stays.
    void drop_emoji_picker();

    // Keys, prompt history, composer text and saved prompts.
    struct ChatKey {
        /// As the window names it; compared lower-cased.
        std::string key;
        bool control = false;
        bool alt = false;
        bool shift = false;
        bool command = false;
        /// The key types a character into a text input.
        bool for_text = false;
    };
    /// Whether the key was consumed; a consumed key repaints and goes no further.
    bool handle_chat_key_down(const ChatKey& key);
    void navigate_prompt_history(int8_t direction);
    void replace_chat_composer_value(std::string text);
    void update_chat_composer_growth();
    void open_saved_prompt_picker();
    void start_saved_prompt_rename(const chat::SavedPrompt& prompt);
    void commit_saved_prompt_rename(std::string id);
    /// The render pass's hand-over of a composer text the chat events left: set without moving the focus.
    void take_restored_composer_text();
    /// Makes the native transcript jump to its end and follow it, while the chat shows.
    void request_chat_tail_follow();
    /// The chat is on screen: the Chat mode, or the canvas's chat card.
    bool chat_visible() const { return m_host.chat_visible(); }
    /// On screen on the canvas's chat card, in the Canvas mode.
    bool chat_on_canvas() const { return m_host.chat_on_canvas(); }

    // The native transcript and the reading position.
    /// Hands the rows to the view unless it shows them already; prunes timings and disclosures.
    void sync_native_chat_transcript();
    /// The pointer's feed to the visible transcript's auto-scroll; true when one runs.
    bool update_visible_transcript_auto_scroll(double x, double y);
    bool cancel_visible_transcript_auto_scroll();
    std::optional<NavigationBookmark> capture_navigation_transcript_bookmark();
    void discard_navigation_transcript_bookmarks();
    std::optional<NavigationBookmark> navigation_bookmark;
    /// The transition token whose restore is pending.
    std::optional<uint64_t> navigation_restore_pending;
    bool navigation_restore_scheduled = false;
    void schedule_navigation_bookmark_restore();
    /// The render pass's step: when the visible surface or source no longer matches the held bookmark,
    /// drops the pending restore and the views' bookmarks and re-captures while a navigation transition
    /// runs (else holds none); once no transition runs, a pending restore is scheduled.
    void keep_navigation_bookmark();
    void navigation_restore_frame(uint64_t token);
    void restore_navigation_transcript_bookmark();
    bool focus_native_after_transcript_jump();
    bool visible_response_timer_running() const;
    /// The response-details overlay's close action.
    void close_response_details();
    /// Opens the overlay on a Codex reply; closing gives focus back to where it was.
    void open_codex_response_details(CodexResponseDetails details);

    // The emoji picker's commands.
    emoji::CodexReactionStore codex_reactions;
    std::optional<LastReaction> last_reaction;
    void toggle_emoji_picker(const emoji::EmojiPickerTarget& target);
    void open_emoji_picker(const emoji::EmojiPickerTarget& target);
    void close_emoji_picker();
    void apply_emoji_selection(std::string_view emoji);
    void activate_focused_emoji();
    bool emoji_picker_target_is_available(const emoji::EmojiPickerTarget& target) const;
    /// The Codex reply action: toggles a local reaction and says what happened in the Codex notice.
    bool toggle_codex_reaction(const emoji::CodexReactionKey& key, std::string_view emoji);

private:
    bool emoji_picker_key(std::string_view name, const ChatKey& key);
    bool native_key(std::string_view name, const ChatKey& key);
    bool codex_key(std::string_view name, const ChatKey& key);
    bool paste_images();
    void abandon_composer_edit();

public:
private:
    /// Says why a switch or fork cannot happen now (a pending edit, no chat, a request in flight).
    bool refuse_conversation_change(std::string_view while_editing, std::string_view while_busy);
    void switch_over_reset();
    void clear_composer();
    void announce_empty_draft();
    void set_status(std::string_view status);
    void handle(const chat::ChatEvent& event);
    void end_request(
        std::string_view turn_id, size_t kind, const chat::ChatError* error, const chat::ChatResult* result);

    ChatHost& m_host;
    uint64_t m_tools_generation = 0;
    std::optional<std::pair<std::string, uint64_t>> m_copied;
    std::optional<platform::time::Instant> m_copied_at;
    uint64_t m_copy_stamp = 0;
};

/// Whether a key name activates a focused control: "enter", "return", "space" in any case, or one blank.
bool source_tab_activation_key(std::string_view key);

/// The composer's row limit for a viewport height: 8, 10 or 12.
uint64_t composer_row_limit(double viewport_height);
/// The file stem a message export suggests for a title.
std::string markdown_file_stem(std::string_view title);
/// The exported file's content.
std::string markdown_export_text(std::string_view title, std::string_view text);

// The chat's own state as a source another feature draws (Codex) shares it: the desk whose copy mark,
// read-aloud, emoji picker and reactions its replies use, the header's action notice and the Conversation
// Brain. The chat view's host for its sources implements `SharedChat`; a source made through the chat source
// offer reaches it from the host it is lent.

class BrainDesk;

/// The picker's answers for the targets inside a source's stage (its composer, its replies).
class SourcePickerTargets {
public:
    virtual ~SourcePickerTargets() = default;
    /// A composer or reply target still exists and may be written to or reacted on.
    virtual bool emoji_target_available(const emoji::EmojiPickerTarget& target) const = 0;
    /// The shown task's composer exists and may be written to.
    virtual bool composer_writable() const = 0;
    virtual bool composer_available(const emoji::target::CodexComposer& target) const = 0;
    /// Inserts into the target's composer at its selection; false when it is not the shown one.
    virtual bool insert_composer_emoji(const emoji::target::CodexComposer& target, std::string_view emoji)
        = 0;
};

class SharedChat {
public:
    virtual ~SharedChat() = default;
    virtual ChatDesk& chat_desk() = 0;
    /// The one-line outcome of a reply action, in the header while the source shows.
    virtual void set_action_status(std::string status) = 0;
    /// Another task or server shows: the last outcome belongs to the one before.
    virtual void clear_action_status() = 0;
    /// The window's Conversation Brain; null while there is none.
    virtual BrainDesk* brain_desk() const = 0;
    /// The picker asks `targets` about the source's targets from now on; null: it has none.
    virtual void set_picker_targets(SourcePickerTargets* targets) = 0;
};

} // namespace app
