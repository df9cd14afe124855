// The chat's one key handler, prompt history recall, whole-text replacement of the composer, its growth
// rule and the saved-prompt popover.
#include "chat/app/chat_desk.hpp"

#include "chat/emoji/catalog.hpp"
#include "chat/text.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace app {

namespace {

using chat::text::ascii_lower;

// The values index the name table in is(), so a new or moved enumerator needs its row at the same
// position there.
enum class Named : uint8_t { Escape, Up, Down, Left, Right, Enter };

/// Each key has two names; both count.
bool is(std::string_view name, Named which)
{
    // Rows follow the order of Named: Named::Up has the value 1 and picks { "up", "arrowup" }. The
    // names are lowercase, so callers pass a name that ascii_lower has already folded.
    static constexpr std::pair<std::string_view, std::string_view> names[]
        = { { "esc", "escape" }, { "up", "arrowup" }, { "down", "arrowdown" }, { "left", "arrowleft" },
              { "right", "arrowright" }, { "enter", "return" } };
    auto [short_name, long_name] = names[static_cast<size_t>(which)];
    return name == short_name || name == long_name;
}
bool is_activation(std::string_view name)
{
    return is(name, Named::Enter) || name == "space" || name == " ";
}

bool any_modifier(const ChatDesk::ChatKey& key)
{
    return key.control || key.alt || key.shift || key.command;
}

// Shift or Alt makes it a different chord, so Ctrl+Shift+V is not taken as a paste here.
bool is_paste(std::string_view name, const ChatDesk::ChatKey& key)
{
    return name == "v" && (key.control || key.command) && !key.alt && !key.shift;
}

constexpr double NEAR_BOTTOM_PX = 48.0;

} // namespace

// Folds the case itself, so "Enter" and "ENTER" both count, whereas is_activation() relies on its
// caller for that.
bool source_tab_activation_key(std::string_view key)
{
    if (key.empty())
        return false;
    std::string folded = ascii_lower(key);
    return folded == "enter" || folded == "return" || folded == "space" || folded == " ";
}

bool chat_is_near_bottom(const TranscriptScroll& scroll)
{
    // The offset goes negative as the view moves down, so max_offset + offset is the distance left
    // to the end. With a max_offset of 1000, an offset of -960 leaves 40 and counts as near, while
    // -900 leaves 100 and does not. An empty or unscrollable transcript counts as being at its
    // end.
    return scroll.rows == 0 || scroll.following_tail || scroll.max_offset <= 0.0
        || scroll.max_offset + scroll.offset <= NEAR_BOTTOM_PX;
}

// Returns whether the key was used. The handlers below report that through their result, and the
// one repaint for a consumed key happens here.
bool ChatDesk::handle_chat_key_down(const ChatKey& key)
{
    std::string name = ascii_lower(key.key);
    bool consumed = false;
    if (chat_source == ChatSource::Velk) {
        if (!any_modifier(key) && is(name, Named::Escape) && velk_full_access_open) {
            velk_full_access_open = false;
            m_host.focus({ ChatFocus::VelkComposer });
            consumed = true;
        }
    } else {
        // A key with a modifier skips the picker, so Ctrl+V still reaches the source's own handler
        // while the picker is open. A plain key the picker declines also goes on to the steps
        // below.
        consumed = emoji_picker.open && !any_modifier(key) && emoji_picker_key(name, key);
        // The details sheet comes after the picker and before the source's own keys.
        if (!consumed && response_details_open() && !any_modifier(key) && is(name, Named::Escape)) {
            close_response_details();
            consumed = true;
        }
        if (!consumed)
            consumed = chat_source == ChatSource::Codex ? codex_key(name, key) : native_key(name, key);
    }
    if (consumed)
        m_host.repaint();
    return consumed;
}

bool ChatDesk::emoji_picker_key(std::string_view name, const ChatKey&)
{
    if (is(name, Named::Escape)) {
        close_emoji_picker();
        return true;
    }
    const emoji::EmojiCatalog* catalog = emoji::usable_catalog();
    FocusSpot focus = m_host.focused();

    if (focus.place == ChatFocus::EmojiTab) {
        // Tab 0 stands for no group filter and tab n for groups[n - 1], which makes groups + 1
        // tabs. The arrows wrap: with 9 groups, Up on tab 0 goes to 9, and Down on 9 gives 10 % 10
        // = 0.
        size_t groups = catalog ? catalog->groups.size() : 0;
        size_t tab = focus.index;
        size_t next = tab;
        if (is(name, Named::Up) || is(name, Named::Left))
            next = tab == 0 ? groups : tab - 1;
        else if (is(name, Named::Down) || is(name, Named::Right))
            next = (tab + 1) % (groups + 1);
        else if (name == "home")
            next = 0;
        else if (name == "end")
            next = groups;
        // Another group means another result list, so the focused cell and the scroll position
        // start over. A key that leaves the tab where it is, such as Home on tab 0, ends up
        // unconsumed.
        if (next != tab) {
            emoji_picker.group
                = next == 0 ? std::nullopt : std::optional<std::string>(catalog->groups[next - 1]);
            emoji_picker.focused = 0;
            m_host.scroll_emoji_grid_to_row(0);
            m_host.focus({ ChatFocus::EmojiTab, next });
            return true;
        }
    }

    size_t results = 0;
    if (catalog) {
        std::optional<std::string_view> group;
        if (emoji_picker.group)
            group = *emoji_picker.group;
        // The search runs without a practical limit because the count sets the last cell that the
        // moves below may reach.
        results = catalog->search(emoji_picker.query, group, std::numeric_limits<size_t>::max()).size();
    }
    // The viewport stands in while the stage has no measured width. The column count turns cells
    // into rows: at a width of 400 there are 6 columns, so cell 13 lies in row 13 / 6 = 2.
    double width = chat_stage_bounds.width > 0.0 ? chat_stage_bounds.width : m_host.viewport_width();
    size_t columns = width < 420.0 ? 6 : 8;
    // Zero for an empty result list, which avoids an unsigned wrap and makes the clamps below
    // settle on cell 0.
    size_t last = results == 0 ? 0 : results - 1;
    size_t& cell = emoji_picker.focused;

    if (focus.place == ChatFocus::EmojiSearch) {
        if (is(name, Named::Enter)) {
            activate_focused_emoji();
            return true;
        }
        if (results == 0 || !(is(name, Named::Up) || is(name, Named::Down)))
            return false;
        // Down enters the grid at the remembered cell, clamped because the query may have
        // shortened the list: a remembered 25 with 10 results becomes 9. Up enters at the last
        // cell.
        cell = is(name, Named::Down) ? std::min(cell, last) : last;
        m_host.focus({ ChatFocus::EmojiGrid });
        m_host.scroll_emoji_grid_to_row(cell / columns);
        return true;
    }
    if (focus.place == ChatFocus::EmojiGrid) {
        if (is(name, Named::Enter)) {
            activate_focused_emoji();
            return true;
        }
        // Moves stop at the ends instead of wrapping. With 8 columns and 20 results, Down from
        // cell 15 gives min(23, 19) = 19, and Up from cell 3 gives 0.
        if (is(name, Named::Up))
            cell = cell < columns ? 0 : cell - columns;
        else if (is(name, Named::Down))
            cell = std::min(cell + columns, last);
        else if (is(name, Named::Left))
            cell = cell == 0 ? 0 : cell - 1;
        else if (is(name, Named::Right))
            cell = std::min(cell + 1, last);
        else if (name == "home")
            cell = 0;
        else if (name == "end")
            cell = last;
        else
            return false;
        // With no results there is no row to show, but the key still counts as consumed.
        if (results > 0)
            m_host.scroll_emoji_grid_to_row(cell / columns);
        return true;
    }
    return false;
}

bool ChatDesk::codex_key(std::string_view name, const ChatKey& key)
{
    // Passes on whether there were marks to clear, so an Escape with nothing to do stays
    // unconsumed.
    if (is(name, Named::Escape) && !any_modifier(key))
        return m_host.clear_codex_marks();
    if (!is_paste(name, key) || key.for_text || !m_host.codex_composer_focused())
        return false;
    ClipboardOffer offer = m_host.read_clipboard();
    // Only files are taken here. Without them the paste is reported as unused, and the clipboard's
    // other content is left alone.
    if (offer.files.empty())
        return false;
    m_host.add_codex_local_image_paths(std::move(offer.files));
    return true;
}

bool ChatDesk::native_key(std::string_view name, const ChatKey& key)
{
    bool plain = !any_modifier(key);
    bool escape = plain && is(name, Named::Escape);
    // Each Escape closes one layer, and the order of these checks decides which. With the recent
    // chats open during a composer edit, the first press closes the list and the second cancels
    // the edit.
    if (escape && recent_chats_open) {
        recent_chats_open = false;
        m_host.focus({ ChatFocus::RecentSelector });
        return true;
    }
    if (escape && composer_edit) {
        abandon_composer_edit();
        return true;
    }
    if (escape && chat_tools_open()) {
        close_chat_tools_menu();
        m_host.focus({ ChatFocus::ToolsTrigger });
        return true;
    }
    if (escape && saved_prompts_open) {
        saved_prompts_open = false;
        m_host.focus({ ChatFocus::ToolsTrigger });
        return true;
    }
    ChatFocus focus = m_host.focused().place;
    if (plain && is_activation(name) && focus == ChatFocus::ToolsTrigger) {
        ComposerToolsAvailability availability = composer_tools_availability();
        // The menu opens only if at least one tool can be used. The key is consumed either way, so
        // it does not go on to the handlers below.
        if (!availability.image_unavailable || !availability.saved_prompts_unavailable)
            set_chat_tools_open(!chat_tools_open(), std::move(availability));
        return true;
    }
    if (plain && is_activation(name) && focus == ChatFocus::ModelTrigger) {
        // The comparison relies on the declaration order of ChatUiStatus: states up to and
        // including LoadingModels keep the picker shut. A running turn or a composer edit does
        // too, and the key is still consumed.
        bool ready = chat && !chat->in_flight_turn_id && !composer_edit
            && chat->ui_status > ChatUiStatus::LoadingModels;
        if (ready) {
            if (model_picker_open)
                close_model_picker();
            else
                open_model_picker();
        }
        return true;
    }
    bool edge = name == "home" || name == "end";
    bool picker_key = is(name, Named::Up) || is(name, Named::Down) || edge || is(name, Named::Enter)
        || is(name, Named::Escape);
    // This does not look at the focus, so the picker's keys work from its search field as well. It
    // comes after the trigger checks, so Enter on the model trigger toggles the picker rather than
    // choosing a model. Other keys fall through.
    if (model_picker_open && plain && picker_key) {
        if (is(name, Named::Up) || is(name, Named::Down))
            move_model_picker(is(name, Named::Up) ? -1 : 1);
        else if (edge)
            move_model_picker_to_edge(name == "end");
        else if (is(name, Named::Enter))
            activate_model_picker();
        else
            close_model_picker();
        return true;
    }
    // Keys marked for text stop here, after the Escape, trigger and picker handling above has had
    // its turn.
    if (key.for_text)
        return false;
    if (is_paste(name, key))
        return paste_images();
    if (!plain || !(is(name, Named::Up) || is(name, Named::Down)))
        return false;

    if (!composer || focus != ChatFocus::Composer)
        return false;
    ComposerCaret caret = m_host.composer_caret();
    // With a selection the arrow stays unconsumed, and history is left alone.
    if (caret.anchor != caret.head)
        return false;
    bool up = is(name, Named::Up);
    // Up recalls history only from offset 0 and Down only from the very end, so arrows inside a
    // draft stay unconsumed. In "hello", Down recalls at offset 5 but not at 4.
    if (up ? caret.head != 0 : caret.head != composer->size())
        return false;
    navigate_prompt_history(up ? -1 : 1);
    return true;
}

bool ChatDesk::paste_images()
{
    if (!composer || m_host.focused().place != ChatFocus::Composer)
        return false;
    ClipboardOffer offer = m_host.read_clipboard();
    std::vector<ChatImageSource> sources;
    // Files win over image data: the image is used only when the clipboard offers no files.
    if (!offer.files.empty())
        sources.assign(offer.files.begin(), offer.files.end());
    else if (offer.image)
        sources.emplace_back(std::move(*offer.image));
    if (sources.empty())
        return false;
    // The paste counts as consumed even when queueing yields no batch to decode.
    if (auto batch = queue_chat_image_sources(std::move(sources)))
        m_host.decode_chat_images(std::move(*batch));
    return true;
}

// Requires composer_edit to hold a value, since it is dereferenced unchecked; native_key() tests
// it first. The text from before the edit goes back into the composer.
void ChatDesk::abandon_composer_edit()
{
    NativeComposerEdit edit = std::move(*composer_edit);
    composer_edit.reset();
    if (composer) {
        *composer = std::move(edit.previous_text);
        m_host.focus({ ChatFocus::Composer });
        if (chat)
            m_host.schedule_draft_analysis(chat->store.active().id, *composer);
        update_chat_composer_growth();
    }
    if (chat)
        chat->status = "Response edit cancelled.";
}

void ChatDesk::navigate_prompt_history(int8_t direction)
{
    if (!chat || !composer)
        return;
    const std::vector<std::string>& history = chat->prompt_history;
    if (direction < 0 && !history.empty()) {
        // One past the newest entry, so the first Up lands on the newest. With 3 entries the index
        // goes from 3 to 2, and the unsent text is kept in history_draft for the way back.
        size_t index = history.size();
        if (chat->history_cursor)
            index = std::min(*chat->history_cursor, history.size());
        else
            chat->history_draft = *composer;
        index = index == 0 ? 0 : index - 1;
        chat->history_cursor = index;
        replace_chat_composer_value(history[index]);
    } else if (direction > 0 && chat->history_cursor) {
        size_t next = *chat->history_cursor + 1;
        if (next < history.size()) {
            chat->history_cursor = next;
            replace_chat_composer_value(history[next]);
        } else {
            // Stepping past the newest entry leaves history: from cursor 2 of 3 entries, next is
            // 3, so the cursor is cleared and the saved draft returns. The exchange also empties
            // history_draft. Without a cursor, Down changes no text.
            chat->history_cursor.reset();
            replace_chat_composer_value(std::exchange(chat->history_draft, std::string()));
        }
    }
    m_host.repaint();
}

void ChatDesk::replace_chat_composer_value(std::string text)
{
    // Read before the text and the row limit change, so the decision to follow the tail rests on
    // where the reader was beforehand.
    bool at_bottom = chat_is_near_bottom(m_host.native_transcript_scroll());
    if (!composer)
        return;
    *composer = std::move(text);
    m_host.focus({ ChatFocus::Composer });
    if (chat)
        m_host.schedule_draft_analysis(chat->store.active().id, *composer);
    update_chat_composer_growth();
    if (at_bottom)
        request_chat_tail_follow();
}

void ChatDesk::take_restored_composer_text()
{
    if (!restored_composer_text)
        return;
    std::string text = std::move(*restored_composer_text);
    // Cleared before the composer check, so the restored text is offered once and is dropped if
    // there is no composer to take it.
    restored_composer_text.reset();
    if (!composer)
        return;
    *composer = std::move(text);
    if (chat)
        m_host.schedule_draft_analysis(chat->store.active().id, *composer);
}

void ChatDesk::request_chat_tail_follow()
{
    if (m_host.chat_visible())
        m_host.jump_native_transcript_to_end();
}

void ChatDesk::update_chat_composer_growth()
{
    if (!composer)
        return;
    double height = m_host.chat_on_canvas() && chat_stage_bounds.height > 0.0 ? chat_stage_bounds.height
                                                                              : m_host.viewport_height();
    // The target is updated even while existing text holds the applied limit back, so a later call
    // with an empty composer can catch up.
    composer_target_rows = composer_row_limit(height);
    // A composer holding text keeps its limit, so it never shrinks under the caret.
    if (composer->empty() && composer_target_rows != composer_max_rows) {
        composer_max_rows = composer_target_rows;
        m_host.apply_composer_rows(composer_max_rows);
    }
}

void ChatDesk::open_saved_prompt_picker()
{
    // Closing the more-menu can give focus back to a saved spot, so it has to come before the
    // focus call at the end, which must win.
    close_chat_more_menu();
    close_chat_tools_menu();
    drop_emoji_picker();
    bool signed_in = chat && chat->auth_mode
        && (*chat->auth_mode == chat::AuthMode::ProvidedToken
            || *chat->auth_mode == chat::AuthMode::Authenticated);
    if (!signed_in) {
        // Without a signed-in chat, only the sign-in flag is raised, and saved_prompts_open stays
        // as it was.
        saved_prompt_sign_in = true;
        m_host.repaint();
        return;
    }
    // A toggle: a second call closes the popover and returns focus to the composer.
    saved_prompts_open = !saved_prompts_open;
    model_picker_open = false;
    m_host.focus({ saved_prompts_open ? ChatFocus::SavedPromptSearch : ChatFocus::Composer });
    m_host.repaint();
}

void ChatDesk::start_saved_prompt_rename(const chat::SavedPrompt& prompt)
{
    // The id ties the rename to its prompt, while the title is copied into a separate text so that
    // typing does not touch the prompt itself.
    renaming_saved_prompt_id = prompt.id;
    saved_prompt_rename_text = prompt.title;
    m_host.focus({ ChatFocus::RenameInput });
    m_host.repaint();
}

void ChatDesk::commit_saved_prompt_rename(std::string id)
{
    // The library is the chat client's to change and this build has no client: a rename goes nowhere,
    // and the library and the rename mode stay as they are.
    (void)id;
}

} // namespace app
