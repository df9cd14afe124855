/*
 * Creates the chat's records and keeps the list of local conversations with its active entry. Ids
 * come from one process-wide counter joined to the wall clock, and each operation on the store
 * finds its conversation by id. Creating or forking appends a conversation and makes it active,
 * which can move the others in memory, so a reference from active() must not be held across it.
 * Making a client and attaching images are answered with an error in this build.
 */
#include "chat/chat.hpp"

#include "chat/text.hpp"

#include "platform/crypto.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace chat {

namespace {

using chat::text::first_scalars;
using chat::text::trim;

// Shared by all prefixes and atomic, so two callers cannot draw the same number. If a process
// starts with NativeChatConversation::create, its chat id ends in 1 and its session id in 2.
std::atomic<uint64_t> NEXT_LOCAL_ID { 1 };

std::string hex(uint64_t value)
{
    // Sixteen digits hold the largest 64-bit value. to_chars writes no terminator, so the string
    // is cut at the end pointer: 255 gives "ff".
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    return std::string(digits, end);
}

std::string local_id_at(std::string_view prefix, uint64_t ms)
{
    return std::string(prefix) + "-" + hex(ms) + "-" + hex(NEXT_LOCAL_ID.fetch_add(1));
}

} // namespace

std::string_view to_string(ChatErrorCode code)
{
    // Indexed by the enumerator's value, so the names must keep the order of ChatErrorCode and
    // grow with it.
    static constexpr std::string_view names[] = { "Configuration", "Authentication", "ModelUnavailable",
        "ImageModelUnsupported", "InvalidImageAttachment", "ImagePayloadTooLarge", "RouterUnavailable",
        "RateLimited", "ServiceUnavailable", "Unknown" };
    return names[static_cast<size_t>(code)];
}

std::string_view to_string(AuthMode mode)
{
    static constexpr std::string_view names[]
        = { "Unauthenticated", "Anonymous", "ProvidedToken", "Authenticated" };
    return names[static_cast<size_t>(mode)];
}

// Compares buffers, not contents: two attachments with equal bytes in separate buffers have
// different identities.
std::optional<ImageIdentity> ChatImageAttachment::identity() const
{
    if (!bytes)
        return std::nullopt;
    return ImageIdentity { bytes->data(), bytes->size() };
}

std::string ChatImageAttachment::diagnostic_text() const
{
    return "ChatImageAttachment { mime_type: " + mime_type + ", width: " + std::to_string(width)
        + ", height: " + std::to_string(height) + " }";
}

std::string ResearchResponse::to_display_text() const
{
    std::string text = reply;
    // An empty list adds neither heading nor blank line. A reply "R" with the one key point "a"
    // becomes "R", a blank line, "Key points" and "- a".
    auto section = [&](std::string_view heading, const std::vector<std::string>& items) {
        if (items.empty())
            return;
        text += "\n\n";
        text += heading;
        for (const std::string& item : items) {
            text += "\n- ";
            text += item;
        }
    };
    section("Key points", key_points);
    section("Limitations", limitations);
    section("Next steps", next_steps);
    return text;
}

void ChatMessage::mark_edited()
{
    edited_at_ms = unix_ms_now();
}

NativeChatConversation NativeChatConversation::create()
{
    NativeChatConversation conversation;
    conversation.created_at_ms = unix_ms_now();
    conversation.updated_at_ms = conversation.created_at_ms;
    conversation.id = new_local_id("chat");
    conversation.session_id = new_local_id("session");
    conversation.title = std::string(NEW_CHAT_TITLE);
    return conversation;
}

// Only the first user message counts, even when it is blank and a later one is not; a blank one
// gives NEW_CHAT_TITLE.
void NativeChatConversation::refresh_title()
{
    auto first_prompt = std::ranges::find(messages, ChatRole::User, &ChatMessage::role);
    std::string_view kept;
    if (first_prompt != messages.end())
        kept = first_scalars(trim(first_prompt->text), 48);
    title = kept.empty() ? std::string(NEW_CHAT_TITLE) : std::string(kept);
}

NativeChatStoreV2 NativeChatStoreV2::create()
{
    NativeChatStoreV2 store;
    store.conversations.push_back(NativeChatConversation::create());
    store.active_id = store.conversations.front().id;
    return store;
}

// The fallback to front() relies on the store holding at least one conversation.
NativeChatConversation& NativeChatStoreV2::active()
{
    auto found = std::ranges::find(conversations, active_id, &NativeChatConversation::id);
    return found != conversations.end() ? *found : conversations.front();
}

const NativeChatConversation& NativeChatStoreV2::active() const
{
    return const_cast<NativeChatStoreV2&>(*this).active();
}

Result<ChatSaveOutcome> NativeChatStoreV2::create_chat()
{
    conversations.push_back(NativeChatConversation::create());
    active_id = conversations.back().id;
    return ChatSaveOutcome { active_id, {} };
}

// An unknown id leaves the active conversation as it was.
bool NativeChatStoreV2::select(std::string_view id)
{
    if (std::ranges::find(conversations, id, &NativeChatConversation::id) == conversations.end())
        return false;
    active_id = std::string(id);
    return true;
}

Result<ChatSaveOutcome> NativeChatStoreV2::fork_from(std::string_view message_id)
{
    const auto& source = active().messages;
    auto found = std::ranges::find(source, message_id, &ChatMessage::id);
    if (found == source.end())
        return Error("That message is not in this chat.");
    // Copied before create_chat, because `source` refers into the conversation list, which that
    // call may reallocate. The end is one past the match: forking a, b, c at b copies a and b. The
    // copies keep their message ids and share their image buffers.
    std::vector<ChatMessage> copies(source.begin(), found + 1);
    ChatSaveOutcome outcome = ORVILAN_TRY(create_chat());
    // create_chat has changed the active id, so this is the new conversation and no longer the
    // source.
    NativeChatConversation& fork = active();
    fork.messages = std::move(copies);
    fork.refresh_title();
    return outcome;
}

std::variant<ChatClient, ChatError> ChatClient::from_sources()
{
    return ChatError { .title = "Not in this build",
        .message = std::string(NOT_IN_THIS_BUILD),
        .detail = std::nullopt,
        .hint = std::nullopt,
        .code = ChatErrorCode::Configuration,
        .session_expired = false };
}

uint64_t unix_ms_now()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string new_local_id(std::string_view prefix)
{
    return local_id_at(prefix, unix_ms_now());
}

std::string public_model_label(std::string_view model)
{
    return std::string(model);
}

// No attachments means no error; one or more are refused whatever they hold.
std::optional<ChatImageError> validate_chat_image_attachments(
    const std::vector<ChatImageAttachment>& attachments)
{
    if (attachments.empty())
        return std::nullopt;
    return ChatImageError { std::string(NOT_IN_THIS_BUILD), ChatErrorCode::ServiceUnavailable };
}

std::string text_hash(std::string_view bytes)
{
    return platform::crypto::sha256_hex(bytes);
}

} // namespace chat
