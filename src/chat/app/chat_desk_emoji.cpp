// The emoji picker's commands: open for a target, close with the focus put back, and apply a choice by
// inserting it into a composer or toggling it as a reaction on a reply.
#include "chat/app/chat_desk.hpp"
#include "chat/emoji/catalog.hpp"

#include <algorithm>
#include <limits>

namespace app {

namespace {

// The limit counts bytes, not characters, and is inclusive: apply_emoji_selection accepts 64 bytes
// and drops 65.
constexpr size_t EMOJI_MAX_BYTES = 64;

// Native targets live in this desk's own composer and chat, so their availability, notices and
// fallback focus come from here; for the others the desk turns to m_host.
bool native_target(const emoji::EmojiPickerTarget& target)
{
    return std::holds_alternative<emoji::target::NativeComposer>(target)
        || std::holds_alternative<emoji::target::NativeMessage>(target);
}

// Separates insertion from reaction: apply_emoji_selection records last_reaction and hands focus
// back just for targets that fail this test.
bool composer_target(const emoji::EmojiPickerTarget& target)
{
    return std::holds_alternative<emoji::target::NativeComposer>(target)
        || std::holds_alternative<emoji::target::CodexComposer>(target);
}

} // namespace

// Replaces the selected bytes with text and returns the offset just after it, where the caret
// belongs. The anchor may lie after the head, so the two are ordered first: in "hello" with anchor
// 4 and head 1, a 4-byte emoji replaces "ell" and the result is 5. An empty selection makes it a
// plain insertion.
size_t insert_at_selection(std::string& input, ComposerCaret caret, std::string_view text)
{
    // Clamping to the size keeps a stale caret usable: offset 9 in a 5-byte string appends at 5,
    // where std::string::replace would otherwise throw out_of_range.
    size_t from = std::min({ caret.anchor, caret.head, input.size() });
    size_t to = std::min(std::max(caret.anchor, caret.head), input.size());
    input.replace(from, to - from, text);
    return from + text.size();
}

bool ChatDesk::toggle_codex_reaction(const emoji::CodexReactionKey& key, std::string_view emoji)
{
    // A false result means the toggle was refused, and the notice then explains the limit;
    // apply_emoji_selection passes that result on and leaves the picker open.
    bool changed = codex_reactions.toggle(key, emoji);
    m_host.set_codex_notice(changed ? "Codex reaction is local for this app run"
                                    : "A response can have up to " + std::to_string(emoji::REACTION_LIMIT)
                + " unique local emoji reactions.");
    return changed;
}

bool ChatDesk::emoji_picker_target_is_available(const emoji::EmojiPickerTarget& target) const
{
    if (std::holds_alternative<emoji::target::NativeComposer>(target))
        return composer.has_value();
    if (const auto* reply = std::get_if<emoji::target::NativeMessage>(&target)) {
        // The reply is looked up by id on each call, so one that has left the chat stops being a
        // valid target, as does a message whose role is not Assistant.
        return chat && std::ranges::any_of(chat->messages, [&](const chat::ChatMessage& message) {
            return message.id == reply->message_id && message.role == chat::ChatRole::Assistant;
        });
    }
    return m_host.codex_emoji_target_available(target);
}

void ChatDesk::toggle_emoji_picker(const emoji::EmojiPickerTarget& target)
{
    // Asking again for the same target closes the picker; a different target while it is open goes
    // straight to open_emoji_picker.
    if (emoji_picker.open && emoji_picker.target == target) {
        close_emoji_picker();
        return;
    }
    open_emoji_picker(target);
}

void ChatDesk::open_emoji_picker(const emoji::EmojiPickerTarget& target)
{
    reset_chat_more_menu_state();
    model_picker_open = false;
    saved_prompts_open = false;
    close_chat_tools_menu();
    // Must be read before focus moves to the search field below, or closing would have no earlier
    // place to return to.
    emoji_return_focus = m_host.focused();
    emoji_picker.open = true;
    emoji_picker.target = target;
    emoji_picker.query.clear();
    emoji_picker.focused = 0;
    m_host.scroll_emoji_grid_to_row(0);
    emoji_search.clear();
    m_host.focus({ ChatFocus::EmojiSearch });
    m_host.repaint();
}

void ChatDesk::close_emoji_picker()
{
    if (!emoji_picker.open)
        return;
    // The destination is worked out before reset_closed because target is a reference into
    // emoji_picker. If the target still exists, the saved focus is used, which may be empty and
    // then moves nothing. If it is gone, focus falls back within the same side: a vanished native
    // reply leads to the composer when there is one, else to the window.
    std::optional<FocusSpot> destination;
    const auto& target = emoji_picker.target;
    if (!target || emoji_picker_target_is_available(*target))
        destination = emoji_return_focus;
    else if (native_target(*target))
        destination = FocusSpot { composer ? ChatFocus::Composer : ChatFocus::Window };
    else
        destination = FocusSpot { m_host.codex_composer_writable() ? ChatFocus::CodexComposer
                                                                   : ChatFocus::CodexTranscript };
    emoji_picker.reset_closed();
    emoji_return_focus.reset();
    if (destination)
        m_host.focus(*destination);
    m_host.repaint();
}

void ChatDesk::apply_emoji_selection(std::string_view emoji)
{
    if (emoji.empty() || emoji.size() > EMOJI_MAX_BYTES || !emoji_picker.target)
        return;
    // A copy, because the target is still needed after reset_closed has run on the picker.
    emoji::EmojiPickerTarget target = *emoji_picker.target;
    if (!emoji_picker_target_is_available(target)) {
        if (!native_target(target))
            m_host.set_codex_notice("That Codex task or response is no longer available.");
        else if (chat)
            set_status("That message or composer is no longer available.");
        close_emoji_picker();
        return;
    }

    // Each branch reports whether the choice took effect. The final else handles the Codex
    // reaction target, the one kind with a key.
    bool applied = std::visit(
        [&](const auto& aim) -> bool {
            using Aim = std::decay_t<decltype(aim)>;
            if constexpr (std::is_same_v<Aim, emoji::target::NativeComposer>) {
                if (!composer)
                    return false;
                size_t caret = insert_at_selection(*composer, m_host.composer_caret(), emoji);
                // The caret is placed after the text has changed, since the returned offset refers
                // to the new string.
                m_host.place_composer_caret(caret);
                m_host.focus({ ChatFocus::Composer });
                if (chat)
                    m_host.schedule_draft_analysis(chat->store.active().id, *composer);
                return true;
            } else if constexpr (std::is_same_v<Aim, emoji::target::CodexComposer>) {
                return m_host.insert_codex_composer_emoji(aim, emoji);
            } else if constexpr (std::is_same_v<Aim, emoji::target::NativeMessage>) {
                return toggle_native_message_reaction(aim.message_id, emoji);
            } else {
                return toggle_codex_reaction(aim.key, emoji);
            }
        },
        target);
    // A refused choice leaves the picker open with its target and saved focus intact, so another
    // emoji can be tried.
    if (!applied)
        return;

    emoji_picker.remember(emoji);
    if (!composer_target(target))
        last_reaction = LastReaction { target, std::string(emoji), platform::time::Instant::now() };
    // The saved focus is emptied for composers too, so it cannot leak into a later close. It is
    // applied for reactions alone; the native composer branch has already taken focus itself.
    std::optional<FocusSpot> back = std::exchange(emoji_return_focus, std::nullopt);
    emoji_picker.reset_closed();
    if (!composer_target(target) && back)
        m_host.focus(*back);
    m_host.repaint();
}

void ChatDesk::activate_focused_emoji()
{
    const emoji::EmojiCatalog* catalog = emoji::usable_catalog();
    if (!catalog)
        return;
    std::optional<std::string_view> group;
    if (emoji_picker.group)
        group = *emoji_picker.group;
    // The focused value indexes this result list, so the search must use the picker's current
    // query and group, without a cap. The bounds check then covers a list that has shrunk or is
    // empty.
    auto results = catalog->search(emoji_picker.query, group, std::numeric_limits<size_t>::max());
    if (emoji_picker.focused >= results.size())
        return;
    const emoji::EmojiCatalogEntry& entry = *results[emoji_picker.focused];
    const auto& tone = emoji_picker.skin_tone;
    // A tone index past the end of entry.s falls back to entry.u. The choice is held in a local
    // string so the view passed on stays valid throughout the call.
    std::string chosen = tone && *tone < entry.s.size() ? entry.s[*tone] : entry.u;
    apply_emoji_selection(chosen);
}

} // namespace app
