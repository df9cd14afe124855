/*
 * Carries out the chat stage's actions on one shared state: the active conversation's messages,
 * the composer, a pending edit, the attachments and the message being read aloud. Changes to
 * history are requested, confirmed and then either applied here or turned into an edit that
 * send_chat finishes. Messages are changed in the working copy and then synced to the store, and a
 * request in flight blocks such changes. Speech and image work come back later, so their results
 * are matched by id before they touch the state.
 */
#include "chat/app/chat_desk.hpp"

#include "chat/text.hpp"

#include "chat/emoji/reactions.hpp"
#include "chat/speech.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace app {

namespace {

using chat::text::first_scalars;
using chat::text::trim;

using runtime_log::RuntimeLogLevel;

constexpr size_t PROMPT_LIMIT = 8000;
// Only words the notice. The refusal itself comes from emoji::toggle_reaction, so the two numbers
// have to agree.
constexpr size_t REACTION_LIMIT = 6;

} // namespace

// Indexed by the enum's value: the names must keep the order of ChatSource, and a new source
// without an entry would read past the table.
std::string_view persisted_name(ChatSource source)
{
    static constexpr std::string_view names[] = { "orvilan", "codex", "velk" };
    return names[static_cast<size_t>(source)];
}

// Heights up to 720, and those that are not finite, give 8 rows; 800 gives 10, and 900 or more
// gives 12.
uint64_t composer_row_limit(double viewport_height)
{
    if (!std::isfinite(viewport_height) || viewport_height <= 720.0)
        return 8;
    return viewport_height < 900.0 ? 10 : 12;
}

// Turns a title into a file name stem of letters, digits, underscores and hyphens. "Plan: v2?"
// becomes "Plan--v2-" and, with the outer hyphens trimmed, "Plan--v2".
std::string markdown_file_stem(std::string_view title)
{
    std::string stem;
    for (size_t at = 0; at < title.size();) {
        unsigned char c = static_cast<unsigned char>(title[at]);
        bool kept = std::isalnum(c) != 0 || c == '_';
        stem += kept ? static_cast<char>(c) : '-';
        // One hyphen per character, not per byte.
        ++at;
        // UTF-8 continuation bytes have the form 10xxxxxx, which the 0xC0 mask picks out. "é" is
        // the bytes 0xC3 0xA9, so the second is skipped and one hyphen remains.
        while (c >= 0x80 && at < title.size() && (static_cast<unsigned char>(title[at]) & 0xC0) == 0x80)
            ++at;
    }
    // An empty title, or one with nothing but replaced characters, has no stem left and gets the
    // fixed name.
    size_t first = stem.find_first_not_of('-');
    if (first == std::string::npos)
        return "orvilan-response";
    stem = stem.substr(first, stem.find_last_not_of('-') - first + 1);
    // The cut comes after the trimming, so a long stem may still end in a hyphen.
    return stem.substr(0, 64);
}

std::string markdown_export_text(std::string_view title, std::string_view text)
{
    return "# " + std::string(title) + "\n\n" + std::string(text) + "\n";
}

ChatDesk::ChatDesk(ChatHost& host, ChatSource initial_source)
    : chat_source(initial_source)
    , m_host(host)
{
}

// Without a chat state the text is dropped, so callers need not check for one.
void ChatDesk::set_status(std::string_view status)
{
    if (chat)
        chat->status = std::string(status);
}

// Resets the composer and builds a new chat state, which replaces the old one whole at the end. A
// client that cannot be made does not stop this: its error goes into the state and the chat still
// opens.
void ChatDesk::initialize_chat()
{
    composer_max_rows = composer_row_limit(m_host.viewport_height());
    composer_target_rows = composer_max_rows;
    composer = std::string();
    model_search.clear();
    saved_prompt_search.clear();
    emoji_search.clear();

    NativeChatState state;
    state.store = chat::NativeChatStoreV2::create();
    // A working copy: the methods here change these messages and then call
    // sync_active_conversation.
    state.messages = state.store.active().messages;
    state.session_id = state.store.active().session_id;
    state.rebuild_prompt_history();
    auto client = chat::ChatClient::from_sources();
    if (auto* error = std::get_if<chat::ChatError>(&client)) {
        state.status = error->message;
        state.last_error = *error;
    }
    state.ui_status = ChatUiStatus::NeedsSetup;
    chat = std::move(state);

    m_host.select_brain_conversation(chat_source, chat->store.active().id);
    // The flag keeps a second initialization from starting another poller. The generation is
    // raised first, so the poller is started with its own number.
    if (!chat_poller_running && !m_host.measurement_run_active()) {
        chat_poller_running = true;
        ++chat_poll_generation;
        m_host.start_chat_poller(chat_poll_generation);
    }
}

// The old source is left while chat_source still names it, and the new one is entered after the
// change. Choosing the current source again does nothing, so its speech and popovers stay.
void ChatDesk::set_chat_source(ChatSource source)
{
    if (source == chat_source)
        return;
    m_host.invalidate_find_for_scope_change();
    if (speaking_message_id) {
        m_host.stop_read_aloud();
        speaking_message_id.reset();
    }
    m_host.close_response_details();
    m_host.leave_source(chat_source);
    close_chat_composer_popovers();
    chat_source = source;
    m_host.enter_source(source);
    if (source == ChatSource::Native && composer)
        m_host.focus({ ChatFocus::Composer });
    m_host.persist_chat_source(source);
    m_host.repaint();
}

// Drops what is tied to the messages of the conversation being left: the spoken message, the
// stopped response, the restored text and the pending edit. Call it only once the change has
// succeeded, since a refused change must leave them as they are.
void ChatDesk::switch_over_reset()
{
    m_host.stop_read_aloud();
    speaking_message_id.reset();
    stopped_response.reset();
    restored_composer_text.reset();
    composer_edit.reset();
    m_host.close_response_details();
}

void ChatDesk::clear_composer()
{
    if (composer)
        composer->clear();
}

// Reads the active id from the store, so it must run after the store has moved to the new
// conversation.
void ChatDesk::announce_empty_draft()
{
    if (chat)
        m_host.schedule_draft_analysis(chat->store.active().id, "");
}

// Refuses while a response is being edited or a request is in flight, because both belong to the
// conversation that would be left.
void ChatDesk::new_chat()
{
    m_host.invalidate_find_for_scope_change();
    close_chat_composer_popovers();
    if (composer_edit) {
        set_status("Finish or cancel the response edit before starting a new chat.");
        m_host.repaint();
        return;
    }
    if (chat) {
        if (chat->in_flight_turn_id) {
            set_status("Wait for the current request to finish before starting a new chat.");
            m_host.repaint();
            return;
        }
        // Synced before create_chat makes another conversation active, while the working copy
        // still belongs to the old one.
        chat->sync_active_conversation();
        auto outcome = chat->store.create_chat();
        chat->load_active_conversation();
        // Attachments, errors and prompt history live in the chat state and would otherwise carry
        // over. Attachment ids start again at 1, which is why image results are also matched by
        // conversation.
        chat->attachments.clear();
        chat->prune_attachment_previews();
        chat->next_attachment_id = 1;
        chat->attachment_notice.reset();
        chat->sync_active_conversation();
        chat->last_error.reset();
        chat->prompt_history.clear();
        chat->history_cursor.reset();
        chat->history_draft.clear();
        chat->ui_status = ChatUiStatus::NeedsSetup;
        bool pruned = outcome && !outcome->pruned_chat_ids.empty();
        set_status(pruned ? "New chat; the oldest inactive chat was pruned" : "New chat");
    }
    switch_over_reset();
    clear_composer();
    announce_empty_draft();
    update_chat_composer_growth();
    m_host.repaint();
}

// True means the caller must stop; the repaint is already done and any reason is in the status
// line. False also promises that `chat` exists, so the callers use it unchecked.
bool ChatDesk::refuse_conversation_change(std::string_view while_editing, std::string_view while_busy)
{
    if (composer_edit) {
        set_status(while_editing);
        m_host.repaint();
        return true;
    }
    close_chat_composer_popovers();
    if (!chat) {
        m_host.repaint();
        return true;
    }
    if (chat->in_flight_turn_id) {
        set_status(while_busy);
        m_host.repaint();
        return true;
    }
    return false;
}

void ChatDesk::select_native_chat(std::string_view id)
{
    m_host.invalidate_find_for_scope_change();
    if (refuse_conversation_change("Finish or cancel the response edit before switching chats.",
            "Wait for the current request to finish before switching chats."))
        return;
    chat->sync_active_conversation();
    // A failed selection returns before anything is loaded or reset, so the current conversation
    // and the composer text remain.
    if (!chat->store.select(id)) {
        set_status("That chat is no longer available.");
        m_host.repaint();
        return;
    }
    chat->load_active_conversation();
    chat->sync_active_conversation();
    set_status("Switched chat");
    switch_over_reset();
    recent_chats_open = false;
    m_host.focus({ ChatFocus::RecentSelector });
    clear_composer();
    announce_empty_draft();
    m_host.repaint();
}

void ChatDesk::fork_native_chat_from_message(std::string_view message_id)
{
    if (refuse_conversation_change("Finish or cancel the response edit before branching this chat.",
            "Wait for the current request to finish before forking."))
        return;
    // Synced first so that the store forks from the messages as they now stand.
    chat->sync_active_conversation();
    auto outcome = chat->store.fork_from(message_id);
    if (!outcome) {
        set_status(outcome.error().text());
        m_host.repaint();
        return;
    }
    chat->load_active_conversation();
    chat->sync_active_conversation();
    set_status(outcome->pruned_chat_ids.empty() ? "Fork created"
                                                : "Fork created; the oldest inactive chat was pruned");
    switch_over_reset();
    clear_composer();
    m_host.focus({ ChatFocus::Composer });
    announce_empty_draft();
    m_host.repaint();
}

// Send has two meanings. With an edit pending it finishes that edit; otherwise it puts the draft
// through the gate and the image check. The refusals leave the composer text in place, so nothing
// typed is lost.
void ChatDesk::send_chat()
{
    if (!m_host.chat_visible() || !composer)
        return;
    // Trimmed before it is cut, so blanks at the start do not use up the limit.
    std::string prompt(first_scalars(trim(*composer), PROMPT_LIMIT));

    if (composer_edit) {
        NativeComposerEdit edit = *composer_edit;
        // The edit stays pending whatever the replacement reports, so a refused one can be
        // corrected and sent again.
        if (edit.kind == NativeMessageMutation::EditAndResend) {
            start_native_replacement(edit.message_id, NativeMessageMutation::EditAndResend, prompt);
            m_host.repaint();
            return;
        }
        if (prompt.empty()) {
            set_status("An edited response cannot be empty.");
            m_host.repaint();
            return;
        }
        if (chat && chat->in_flight_turn_id)
            return;
        if (chat) {
            auto& messages = chat->messages;
            auto found = std::ranges::find(messages, edit.message_id, &chat::ChatMessage::id);
            if (found != messages.end()) {
                size_t index = static_cast<size_t>(found - messages.begin());
                // Looked up before the cut, while the messages are still there. Speech must stop
                // if it reads the edited message, whose text changes, or a later one, which goes.
                bool speaking_cut = speaking_message_id
                    && std::ranges::any_of(messages.begin() + static_cast<ptrdiff_t>(index), messages.end(),
                        [&](const chat::ChatMessage& message) { return message.id == *speaking_message_id; });
                found->text = prompt;
                found->mark_edited();
                // Metadata, reactions and research belonged to the old text and do not carry over
                // to the new one.
                found->metadata.reset();
                found->reactions.clear();
                found->research.reset();
                // What followed answered the old text and is removed: editing index 2 of 6
                // messages leaves 3.
                messages.resize(index + 1);
                chat->reconcile_after_history_mutation();
                chat->sync_active_conversation();
                set_status("Response edited locally");
                if (speaking_cut) {
                    m_host.stop_read_aloud();
                    speaking_message_id.reset();
                }
            }
        }
        // The edit ends here even when its message was no longer found; otherwise it would go on
        // blocking new chats and switches.
        stopped_response.reset();
        response_timings.erase(edit.message_id);
        composer_edit.reset();
        clear_composer();
        m_host.focus({ ChatFocus::Composer });
        update_chat_composer_growth();
        m_host.repaint();
        return;
    }

    if (!chat)
        return;
    if (chat->in_flight_turn_id) {
        set_status("Finishing the previous cancellation…");
        m_host.repaint();
        return;
    }
    // The gate gets only whether there is text; its answer names the reason shown in the status
    // line.
    ComposerGate gate = chat->composer_gate(!prompt.empty());
    if (gate != ComposerGate::Ready) {
        set_status(sentence(gate));
        m_host.repaint();
        return;
    }
    if (auto refused = chat::validate_chat_image_attachments(chat->ready_attachments())) {
        set_status(refused->message);
        chat->attachment_notice = refused->message;
        m_host.repaint();
        return;
    }
    // Without a client the send fails like a refused request: the phase stays, so the conversation stays
    // in view, and the failure row under it says why.
    set_status(chat::NOT_IN_THIS_BUILD);
    if (auto client = chat::ChatClient::from_sources(); auto* error = std::get_if<chat::ChatError>(&client))
        chat->last_error = *error;
    m_host.repaint();
}

// While an edit is pending, Send is the way to retry. Otherwise a load still under way, or a
// selected model missing from the catalog, moves the phase to ModelsUnavailable and asks for a
// model.
void ChatDesk::retry_chat()
{
    if (composer_edit) {
        set_status("Use Send to retry the restored edited prompt, or press Escape to cancel the edit.");
        m_host.repaint();
        return;
    }
    if (!chat || chat->in_flight_turn_id)
        return;
    bool loading
        = chat->ui_status == ChatUiStatus::Connecting || chat->ui_status == ChatUiStatus::LoadingModels;
    if (loading || !chat->selected_model_in_catalog()) {
        chat->ui_status = ChatUiStatus::ModelsUnavailable;
        set_status("Select a verified model after refreshing the model catalog.");
    }
}

// The stamp tells repeated copies of one key apart. Two copies get stamps 1 and 2; the expiry
// carrying 1 is then ignored, and the mark stays until the one carrying 2.
void ChatDesk::copy_native_message(std::string_view key, std::string_view text)
{
    m_host.copy_text(text);
    m_copied = std::pair(std::string(key), ++m_copy_stamp);
    m_copied_at = platform::time::Instant::now();
    m_host.schedule_copied_expiry(key, m_copy_stamp);
    m_host.repaint();
}

void ChatDesk::expire_copied(std::string_view key, uint64_t stamp)
{
    if (!m_copied || m_copied->first != key || m_copied->second != stamp)
        return;
    m_copied.reset();
    m_copied_at.reset();
    m_host.repaint();
}

// Only assistant messages take reactions. The result tells whether the reactions changed; it is
// also false when there is no such message.
bool ChatDesk::toggle_native_message_reaction(std::string_view message_id, std::string_view emoji)
{
    if (!chat)
        return false;
    auto found = std::ranges::find_if(chat->messages, [&](const chat::ChatMessage& message) {
        return message.id == message_id && message.role == chat::ChatRole::Assistant;
    });
    if (found == chat->messages.end())
        return false;
    bool changed = emoji::toggle_reaction(found->reactions, emoji);
    if (changed) {
        chat->sync_active_conversation();
        set_status("Reaction saved on this device");
    } else {
        set_status(
            "A response can have up to " + std::to_string(REACTION_LIMIT) + " unique emoji reactions.");
    }
    m_host.repaint();
    return changed;
}

// Changes no message yet: it records what was asked and how many messages would go, for the user
// to confirm.
void ChatDesk::request_native_message_mutation(std::string_view message_id, NativeMessageMutation kind)
{
    if (!chat)
        return;
    if (chat->in_flight_turn_id) {
        set_status("Wait for the current request to finish before changing history.");
        m_host.repaint();
        return;
    }
    auto& messages = chat->messages;
    auto found = std::ranges::find(messages, message_id, &chat::ChatMessage::id);
    if (found == messages.end())
        return;
    size_t index = static_cast<size_t>(found - messages.begin());
    // Deleting counts the message itself, the other kinds only what follows it. At index 2 of 6
    // messages that is 4 against 3.
    size_t removed = kind == NativeMessageMutation::DeleteHistory ? messages.size() - index
                                                                  : messages.size() - index - 1;
    pending_mutation = PendingMutation { std::string(message_id), removed, kind };
    m_host.repaint();
}

void ChatDesk::cancel_native_message_confirmation()
{
    pending_mutation.reset();
    m_host.repaint();
}

// A request in flight leaves the pending change in place to be confirmed later. Past that point
// the change is used up, so a refusal means asking for it again.
void ChatDesk::confirm_native_message_mutation()
{
    if (chat && chat->in_flight_turn_id) {
        set_status("Wait for the current request to finish before changing history.");
        m_host.repaint();
        return;
    }
    if (!pending_mutation)
        return;
    PendingMutation pending = std::move(*pending_mutation);
    pending_mutation.reset();
    // Searches afresh, since the messages may have changed since the request. The pointer holds
    // only until the messages are resized.
    auto find_message = [&]() -> chat::ChatMessage* {
        if (!chat)
            return nullptr;
        auto found = std::ranges::find(chat->messages, pending.message_id, &chat::ChatMessage::id);
        return found == chat->messages.end() ? nullptr : &*found;
    };
    bool composer_kind = pending.kind == NativeMessageMutation::EditResponse
        || pending.kind == NativeMessageMutation::EditAndResend;

    if (chat && pending.kind == NativeMessageMutation::EditAndResend) {
        chat::ChatMessage* message = find_message();
        // An image whose bytes are gone cannot be sent again, so such a prompt is refused before
        // the composer is touched.
        bool lost_image = message
            && std::ranges::any_of(message->images, [](const auto& image) { return image.bytes == nullptr; });
        if (lost_image) {
            set_status("Attach the image again in a new message before editing and resending this prompt.");
            m_host.repaint();
            return;
        }
    }
    // An edit takes over the composer, where attachments meant for a new message would get mixed
    // up with it.
    if (chat && composer_kind && !chat->attachments.empty()) {
        set_status("Remove the current composer attachments before editing history.");
        m_host.repaint();
        return;
    }
    switch (pending.kind) {
    case NativeMessageMutation::Regenerate:
        start_native_replacement(pending.message_id, NativeMessageMutation::Regenerate, std::nullopt);
        break;
    case NativeMessageMutation::DeleteHistory:
        if (chat::ChatMessage* message = find_message()) {
            auto& messages = chat->messages;
            size_t index = static_cast<size_t>(message - messages.data());
            // Checked before the resize, while the spoken message can still be found among those
            // about to go.
            bool speaking_cut = speaking_message_id
                && std::ranges::any_of(messages.begin() + static_cast<ptrdiff_t>(index), messages.end(),
                    [&](const chat::ChatMessage& later) { return later.id == *speaking_message_id; });
            // The message goes together with all that follow: index 2 of 6 leaves 2.
            messages.resize(index);
            chat->reconcile_after_history_mutation();
            chat->sync_active_conversation();
            set_status("Message history removed");
            if (speaking_cut) {
                m_host.stop_read_aloud();
                speaking_message_id.reset();
            }
        }
        stopped_response.reset();
        break;
    case NativeMessageMutation::EditResponse:
    case NativeMessageMutation::EditAndResend:
        if (chat::ChatMessage* message = find_message(); message && composer) {
            // The current draft is stored in the edit before the message's text overwrites it; the
            // other order would lose it.
            composer_edit = NativeComposerEdit { pending.message_id, *composer, pending.kind };
            *composer = message->text;
            m_host.schedule_draft_analysis(chat->store.active().id, *composer);
            update_chat_composer_growth();
            set_status(pending.kind == NativeMessageMutation::EditAndResend
                    ? "Editing prompt; Send replaces this turn after success"
                    : "Editing response locally; Send applies the edit");
        }
        break;
    }
    m_host.repaint();
}

// Checks what a replacement needs, in order, and puts the first obstacle in the status line. The
// prompt is prepared as a copy, so the history stays unchanged here.
void ChatDesk::start_native_replacement(
    std::string_view message_id, NativeMessageMutation kind, std::optional<std::string> replacement)
{
    if (!chat || chat->in_flight_turn_id)
        return;
    // Compares by position in the enum: each phase up to LoadingModels counts as not ready, so the
    // order of ChatUiStatus matters here.
    if (chat->ui_status <= ChatUiStatus::LoadingModels) {
        set_status("Wait for the native chat session and verified model catalog to finish loading.");
        return;
    }
    if (!chat->selected_model_in_catalog()) {
        chat->ui_status = ChatUiStatus::ModelsUnavailable;
        set_status("Select a verified model after refreshing the model catalog.");
        return;
    }
    const auto& messages = chat->messages;
    auto found = std::ranges::find(messages, message_id, &chat::ChatMessage::id);
    if (found == messages.end()) {
        set_status("The selected message is no longer available.");
        return;
    }
    auto prompt_at = found;
    // Regenerate names the response, so the nearest user message before it is the prompt; an
    // edited prompt is named directly.
    if (kind == NativeMessageMutation::Regenerate) {
        auto before = std::find_if(std::make_reverse_iterator(found), messages.rend(),
            [](const chat::ChatMessage& message) { return message.role == chat::ChatRole::User; });
        if (before == messages.rend()) {
            set_status("The response has no preceding prompt to resend.");
            return;
        }
        // base() lies one past the element a reverse iterator refers to. With the prompt at 0 and
        // the response at 1 it gives 1, and std::prev leads back to 0.
        prompt_at = std::prev(before.base());
    }
    chat::ChatMessage prompt = *prompt_at;
    if (replacement) {
        prompt.text = *replacement;
        prompt.mark_edited();
    }
    // An image alone is enough for a prompt, so text may be missing only when there is one.
    if (trim(prompt.text).empty() && prompt.images.empty()) {
        set_status("The edited prompt needs text or a retained image.");
        return;
    }
    if (auto refused = chat::validate_chat_image_attachments(prompt.images)) {
        set_status(refused->message);
        return;
    }
    // Images before the prompt count while their bytes are held, so a prompt of text alone can
    // still call for a model that accepts images.
    bool earlier_image = std::any_of(messages.begin(), prompt_at, [](const chat::ChatMessage& message) {
        return std::ranges::any_of(message.images, [](const auto& image) { return image.bytes != nullptr; });
    });
    if (!prompt.images.empty() || earlier_image) {
        if (!chat->image_input_available) {
            set_status("This Native Chat backend does not currently accept image input.");
            return;
        }
        if (!chat->selected_model_supports_images()) {
            set_status("The selected model does not accept images. Choose a model marked Vision.");
            return;
        }
    }
    set_status(chat::NOT_IN_THIS_BUILD);
}

} // namespace app

namespace app {

// Pressing the message being read stops it; another message starts instead. Both runtime calls
// return an error text or nothing. After a failed stop the id stays, so the next press tries to
// stop again.
void ChatDesk::toggle_message_speech(
    speech::SpeechRuntime& runtime, std::string_view message_id, std::string_view text)
{
    if (speaking_message_id == message_id) {
        if (auto failed = runtime.stop()) {
            read_aloud_status = std::move(failed);
        } else {
            speaking_message_id.reset();
            read_aloud_status.reset();
        }
    } else if (auto failed = runtime.speak(message_id, text)) {
        read_aloud_status = std::move(failed);
    } else {
        // Set before the Started event arrives, so a second press in between already counts as a
        // stop.
        speaking_message_id = std::string(message_id);
        read_aloud_status = "Starting read-aloud…";
    }
    m_host.repaint();
}

// Forgets the message even when the stop fails, unlike toggle_message_speech; the failure remains
// in the status.
void ChatDesk::stop_message_speech(speech::SpeechRuntime& runtime)
{
    read_aloud_status = runtime.stop();
    speaking_message_id.reset();
}

// Empties the event queue in one go and repaints once, and not at all when there was nothing in
// it.
void ChatDesk::consume_speech_events(speech::SpeechRuntime& runtime)
{
    bool any = false;
    while (auto event = runtime.try_event()) {
        any = true;
        std::visit(
            [&](const auto& happened) {
                using Event = std::decay_t<decltype(happened)>;
                if constexpr (std::is_same_v<Event, speech::event::Started>) {
                    speaking_message_id = happened.message_id;
                    read_aloud_status = "Reading response aloud";
                } else if constexpr (std::is_same_v<Event, speech::event::Failed>) {
                    // A failure without an id clears whatever is being read; one that names
                    // another message leaves the current id alone.
                    if (!happened.message_id || happened.message_id == speaking_message_id)
                        speaking_message_id.reset();
                    read_aloud_status = happened.message;
                } else {
                    // The end of an earlier reading can arrive after the next has begun, so the id
                    // is cleared only on a match.
                    if (speaking_message_id == happened.message_id)
                        speaking_message_id.reset();
                    read_aloud_status.reset();
                }
            },
            *event);
    }
    if (any)
        m_host.repaint();
}

} // namespace app

namespace app {

namespace {

// The notices below spell this number out as "four", so they have to change with it.
constexpr size_t ATTACHMENT_LIMIT = 4;

// Takes the notice from the first draft still invalid, so removing one bad image brings up the
// next one's message or clears the line.
void refresh_attachment_notice(NativeChatState& chat)
{
    auto invalid = std::ranges::find_if(
        chat.attachments, [](const auto& draft) { return std::holds_alternative<AttachmentInvalid>(draft); });
    if (invalid == chat.attachments.end())
        chat.attachment_notice.reset();
    else
        chat.attachment_notice = std::get<AttachmentInvalid>(*invalid).message;
}

} // namespace

// Reserves a placeholder for each accepted image and returns the batch to be processed;
// apply_chat_image_results later fills the placeholders by id. None means there is nothing to
// process, either refused or empty.
std::optional<ChatImageBatch> ChatDesk::queue_chat_image_sources(std::vector<ChatImageSource> sources)
{
    if (composer_edit) {
        if (chat)
            chat->attachment_notice = "Finish or cancel the history edit before attaching images.";
        m_host.repaint();
        return std::nullopt;
    }
    if (!chat)
        return std::nullopt;
    auto refuse = [&](std::string_view notice) {
        chat->attachment_notice = std::string(notice);
        m_host.focus({ ChatFocus::Composer });
        m_host.repaint();
        return std::nullopt;
    };
    // One batch at a time: a placeholder still being processed refuses the next batch.
    if (std::ranges::any_of(
            chat->attachments, [](const auto& d) { return std::holds_alternative<AttachmentProcessing>(d); }))
        return refuse("Wait for the current image batch to finish processing.");
    // Invalid drafts take up room as well until they are removed.
    if (chat->attachments.size() >= ATTACHMENT_LIMIT)
        return refuse("Attach no more than four images per message.");
    // With 3 attached and 2 offered there is room for 1: the first is taken and the notice tells
    // of the limit.
    size_t room = ATTACHMENT_LIMIT - chat->attachments.size();
    if (sources.size() > room)
        chat->attachment_notice = "Only the first four images can be attached.";
    else
        chat->attachment_notice.reset();
    ChatImageBatch batch { chat->store.active().id, {} };
    for (size_t i = 0; i < sources.size() && i < room; ++i) {
        uint64_t id = chat->next_attachment_id;
        // Wraps to 1 and so skips 0.
        chat->next_attachment_id = id == UINT64_MAX ? 1 : id + 1;
        chat->attachments.push_back(AttachmentProcessing { id });
        batch.sources.emplace_back(id, std::move(sources[i]));
    }
    m_host.focus({ ChatFocus::Composer });
    m_host.repaint();
    if (batch.sources.empty())
        return std::nullopt;
    return batch;
}

// Results may arrive after the user has moved on. Another active conversation ends the work,
// because ids start again in a new chat and could match the wrong draft; a draft removed meanwhile
// is skipped.
void ChatDesk::apply_chat_image_results(
    std::string_view conversation_id, const std::vector<ChatImageResult>& results)
{
    for (const auto& [id, result] : results) {
        if (!chat || chat->store.active().id != conversation_id)
            return;
        auto draft
            = std::ranges::find_if(chat->attachments, [&](const auto& d) { return draft_id(d) == id; });
        if (draft == chat->attachments.end())
            continue;
        std::string refusal;
        if (const auto* error = std::get_if<chat::ChatImageError>(&result)) {
            refusal = error->message;
        } else {
            const auto& attachment = std::get<chat::ChatImageAttachment>(result);
            bool known = attachment.mime_type == "image/png" || attachment.mime_type == "image/jpeg"
                || attachment.mime_type == "image/webp";
            // Checked together with the images already accepted, so rules about the whole set
            // hold. Results apply in order, and each one accepted counts against those after it.
            std::vector<chat::ChatImageAttachment> submitted = chat->ready_attachments();
            submitted.push_back(attachment);
            if (!known)
                refusal = "The selected image could not be previewed.";
            else if (auto refused = chat::validate_chat_image_attachments(submitted))
                refusal = refused->message;
            else
                *draft = AttachmentReady { id, attachment, nullptr };
        }
        // A refused image stays in the list as invalid, with its reason, until it is removed.
        if (!refusal.empty()) {
            *draft = AttachmentInvalid { id, refusal };
            chat->attachment_notice = refusal;
        } else {
            refresh_attachment_notice(*chat);
        }
        m_host.focus({ ChatFocus::Composer });
        m_host.repaint();
    }
}

// The notice is worked out after the removal, so it no longer speaks of the image that went.
void ChatDesk::remove_chat_attachment(uint64_t id)
{
    if (chat) {
        std::erase_if(chat->attachments, [&](const auto& draft) { return draft_id(draft) == id; });
        refresh_attachment_notice(*chat);
        chat->prune_attachment_previews();
    }
    m_host.focus({ ChatFocus::Composer });
    m_host.repaint();
}

} // namespace app
