// The chat part of the application object: the native chat, the active chat source and the commands that
// change them (initialise, switch source, new, select, send, retry, fork, message actions), and the drain
// of the chat client's events. What belongs to windows and other subsystems is reached through ChatHost,
// so the commands run and are tested without a window. UI thread only.
#pragma once

#include "chat/app/native_chat.hpp"
#include "shell/response_timing.hpp"
#include "shell/runtime_log/store.hpp"

namespace speech {
class SpeechRuntime;
}

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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
    std::string key;
    std::optional<response_timing::TimingMeasurement> timing;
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

/// Runs on a background worker under the process-wide decode lock. The decoder belongs to the chat
/// client, absent from this build, so no file is read and every image is refused.
std::vector<ChatImageResult> decode_chat_image_batch(const ChatImageBatch& batch);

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
    virtual void focus_composer() = 0;
    virtual void focus_recent_chat_selector() = 0;
    virtual void schedule_draft_analysis(std::string_view conversation_id, std::string_view draft) = 0;
    virtual void update_composer_growth() = 0;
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
    bool visible_text_inference = false;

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

    /// Closes the composer's popovers; the tools, model picker and emoji picker join them later.
    void close_chat_composer_popovers();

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
    std::optional<std::pair<std::string, uint64_t>> m_copied;
    uint64_t m_copy_stamp = 0;
};

/// The composer's row limit for a viewport height: 8, 10 or 12.
uint64_t composer_row_limit(double viewport_height);
/// The file stem a message export suggests for a title.
std::string markdown_file_stem(std::string_view title);
/// The exported file's content.
std::string markdown_export_text(std::string_view title, std::string_view text);

} // namespace app
