// The composer's popovers: the model picker, the tools menu, the replies' more-menus, and closing them
// all at once.
#include "chat/app/chat_desk.hpp"

#include <algorithm>
#include <limits>

namespace app {

void ChatDesk::drop_emoji_picker()
{
    // Forgets the return spot without moving focus, for callers that place the focus themselves.
    emoji_picker.reset_closed();
    emoji_return_focus.reset();
}

// Neither moves focus nor repaints; select_chat_model() does both afterwards. The more-menu is
// therefore reset rather than closed through close_chat_more_menu(), which could send focus to its
// saved spot.
void ChatDesk::close_chat_composer_popovers()
{
    close_chat_tools_menu();
    model_picker_open = false;
    saved_prompts_open = false;
    recent_chats_open = false;
    reset_chat_more_menu_state();
    drop_emoji_picker();
}

// Model picker.

void ChatDesk::open_model_picker()
{
    if (!chat)
        return;
    std::vector<size_t> visible = chat->visible_model_indexes();
    auto selected = std::ranges::find_if(
        visible, [&](size_t index) { return chat->models[index].id == chat->selected_model_id; });
    // The highlight is a position in the visible list, not an index into models. With visible
    // indexes { 2, 5, 7 } and models[5] selected, it becomes 1. A selected model that is not
    // visible gives 0.
    model_highlight = selected == visible.end() ? 0 : static_cast<size_t>(selected - visible.begin());
    // This may restore an older focus, so it runs before the search field is focused below.
    close_chat_more_menu();
    close_chat_tools_menu();
    drop_emoji_picker();
    // Must be set before the scroll call below, which does nothing while the picker is closed.
    model_picker_open = true;
    saved_prompts_open = false;
    m_host.focus({ ChatFocus::ModelSearch });
    scroll_model_picker_to_selection();
    m_host.repaint();
}

void ChatDesk::close_model_picker()
{
    model_picker_open = false;
    m_host.focus({ ChatFocus::ModelTrigger });
    m_host.repaint();
}

void ChatDesk::move_model_picker(int64_t step)
{
    if (!chat)
        return;
    size_t count = chat->visible_model_indexes().size();
    if (count == 0) {
        model_highlight = 0;
        return;
    }
    // The highlight stops at both ends instead of wrapping, so Up on the first model stays at 0.
    if (step < 0) {
        model_highlight = model_highlight == 0 ? 0 : model_highlight - 1;
    } else {
        size_t add = static_cast<size_t>(step);
        // The sum saturates rather than wrapping round to a small number. Then the list bounds it:
        // from 4 of 5 models, a step of 1 gives 5, cut back to 4.
        size_t moved = add > std::numeric_limits<size_t>::max() - model_highlight
            ? std::numeric_limits<size_t>::max()
            : model_highlight + add;
        model_highlight = std::min(moved, count - 1);
    }
    scroll_model_picker_to_selection();
}

void ChatDesk::move_model_picker_to_edge(bool to_end)
{
    size_t count = chat ? chat->visible_model_indexes().size() : 0;
    // The count is tested before subtracting, since 0 - 1 would wrap to a huge position.
    model_highlight = to_end && count > 0 ? count - 1 : 0;
    scroll_model_picker_to_selection();
}

void ChatDesk::activate_model_picker()
{
    if (!chat)
        return;
    std::vector<size_t> visible = chat->visible_model_indexes();
    // The visible list is fetched afresh and may be shorter than when the highlight was set, so
    // both the position and the index it yields are checked. A stale highlight selects nothing.
    if (model_highlight >= visible.size() || visible[model_highlight] >= chat->models.size())
        return;
    select_chat_model(chat->models[visible[model_highlight]].id);
}

void ChatDesk::select_chat_model(std::string model_id)
{
    if (chat) {
        // While models are still loading the choice is ignored, and the popovers stay as they are.
        if (chat->ui_status == ChatUiStatus::Connecting || chat->ui_status == ChatUiStatus::LoadingModels)
            return;
        chat->selected_model_id = std::move(model_id);
        chat->status = "Model selected";
    }
    close_chat_composer_popovers();
    m_host.focus({ ChatFocus::Composer });
    m_host.repaint();
}

void ChatDesk::scroll_model_picker_to_selection()
{
    if (!model_picker_open)
        return;
    // With no chat there are no provider headers to count, so the highlight itself serves as the
    // row.
    if (!chat) {
        m_host.scroll_model_picker_to_row(model_highlight);
        return;
    }
    // A header row opens each run of models of one provider.
    std::vector<size_t> rows;
    // Counts headers and models together. For providers A, A, B the headers take rows 0 and 3 and
    // the models rows 1, 2 and 4, so highlight 2 scrolls to row 4.
    size_t next_row = 0;
    const chat::ChatModel* previous = nullptr;
    for (size_t index : chat->visible_model_indexes()) {
        if (index >= chat->models.size())
            continue;
        const chat::ChatModel& model = chat->models[index];
        if (!previous || previous->provider != model.provider || previous->provider_key != model.provider_key)
            ++next_row;
        rows.push_back(next_row++);
        previous = &model;
    }
    if (rows.empty())
        return;
    // A highlight beyond the collected rows falls back to the last model's row, next_row - 1.
    m_host.scroll_model_picker_to_row(model_highlight < rows.size() ? rows[model_highlight] : next_row - 1);
}

void ChatDesk::dismiss_model_picker_pointer(double x, double y)
{
    // A press on the anchor is left to the anchor: closing here first would let a toggling click
    // open the picker again. Elsewhere the picker closes without moving focus, unlike
    // close_model_picker().
    if (model_anchor_bounds.contains(x, y))
        return;
    model_picker_open = false;
    m_host.repaint();
}

// Tools menu.

ComposerToolsAvailability ChatDesk::composer_tools_availability() const
{
    if (!chat)
        return { "Complete Chat setup before attaching an image",
            "Complete Chat setup before opening Saved prompts", true, true };
    size_t drafts = chat->attachments.size();
    bool processing = std::ranges::any_of(chat->attachments,
        [](const auto& draft) { return std::holds_alternative<AttachmentProcessing>(draft); });
    bool pending = chat->in_flight_turn_id.has_value();
    // True from four drafts on. Drafts still being processed count as well, because the size
    // covers every attachment.
    bool full = drafts > 3;

    constexpr std::string_view remove = "Remove an image before attaching another";
    constexpr std::string_view wait_batch = "Wait for the current image batch to finish processing";
    std::string_view image = "Attach PNG, JPEG, or WebP images";
    // The first matching reason supplies the label. An edit outranks a pending turn, and during a
    // pending turn a full or processing batch is named before the wait for cancellation.
    if (composer_edit)
        image = "Finish or cancel the history edit before attaching images";
    else if (pending)
        image = full ? remove : processing ? wait_batch : "Wait for cancellation before attaching an image";
    else if (full)
        image = remove;
    else if (processing)
        image = wait_batch;

    ComposerToolsAvailability availability;
    // True in exactly the cases that replaced the default label above, so the flag and its
    // explanation agree. Keep the two in step when adding a reason.
    availability.image_unavailable = composer_edit || pending || full || processing;
    availability.image_label = image;
    availability.saved_prompts_unavailable = pending;
    availability.saved_prompts_label
        = pending ? "Wait for cancellation before opening Saved prompts" : "Open Saved prompts";
    return availability;
}

void ChatDesk::set_chat_tools_open(bool open, ComposerToolsAvailability availability)
{
    if (!open) {
        close_chat_tools_menu();
        m_host.repaint();
        return;
    }
    // An open menu is discarded and built anew, so this also serves refresh_chat_tools_menu(). The
    // other popovers close first because the more-menu may move focus.
    close_chat_more_menu();
    close_chat_tools_menu();
    model_picker_open = false;
    saved_prompts_open = false;
    drop_emoji_picker();

    ToolsMenu menu;
    ToolsMenuItem images { "Add photos & files", "activity/chat-new.svg", ComposerTool::AttachImages,
        availability.image_unavailable };
    ToolsMenuItem prompts { "Saved prompts", "activity/prompts.svg", ComposerTool::SavedPrompts,
        availability.saved_prompts_unavailable };
    // Puts the usable tool first when only the images are unavailable.
    if (availability.image_unavailable && !availability.saved_prompts_unavailable)
        menu.items = { prompts, images };
    else
        menu.items = { images, prompts };
    // The reason is shown only if exactly one tool is unavailable, so there is a single label to
    // quote.
    if (availability.image_unavailable != availability.saved_prompts_unavailable)
        menu.trailing_label = "Unavailable: "
            + (availability.image_unavailable ? availability.image_label : availability.saved_prompts_label);
    // A fresh number for each menu lets on_tools_menu_dismissed() tell this menu from the one it
    // replaced.
    menu.generation = ++m_tools_generation;
    // Moved last, because the items and the trailing label above still read from it.
    menu.availability = std::move(availability);
    tools_menu = std::move(menu);
    m_host.focus({ ChatFocus::ToolsMenu });
    m_host.repaint();
}

void ChatDesk::close_chat_tools_menu()
{
    tools_menu.reset();
}

void ChatDesk::on_tools_menu_dismissed(uint64_t generation)
{
    // A dismissal may arrive after its menu was replaced: one for generation 3 is ignored once
    // menu 4 is open.
    if (!tools_menu || tools_menu->generation != generation)
        return;
    close_chat_tools_menu();
    m_host.repaint();
}

void ChatDesk::refresh_chat_tools_menu()
{
    if (!tools_menu)
        return;
    ComposerToolsAvailability fresh = composer_tools_availability();
    if (fresh == tools_menu->availability)
        return;
    if (fresh.image_unavailable && fresh.saved_prompts_unavailable) {
        close_chat_tools_menu();
        m_host.repaint();
        return;
    }
    // Item order and the trailing label depend on the availability, so the menu is rebuilt instead
    // of patched. It gets a new generation and takes focus again.
    set_chat_tools_open(true, std::move(fresh));
}

void ChatDesk::activate_tool(ComposerTool tool)
{
    if (!tools_menu)
        return;
    // The availability captured at opening decides, so a disabled item stays inert.
    const ComposerToolsAvailability& captured = tools_menu->availability;
    if (tool == ComposerTool::AttachImages && !captured.image_unavailable) {
        // This destroys the menu that captured refers into, so captured must not be read after it.
        close_chat_tools_menu();
        m_host.choose_chat_images();
    } else if (tool == ComposerTool::SavedPrompts && !captured.saved_prompts_unavailable) {
        // The picker function closes the tools menu itself. It toggles, and opening the tools menu
        // had cleared saved_prompts_open, so a signed-in user sees the popover open.
        open_saved_prompt_picker();
    }
}

// More-menus.

bool ChatDesk::close_chat_more_menu()
{
    if (!more_menu_message_id)
        return false;
    more_menu_message_id.reset();
    // The saved spot is taken out as it is used, so a later close cannot send focus there again.
    if (more_menu_return_focus)
        m_host.focus(*std::exchange(more_menu_return_focus, std::nullopt));
    m_host.repaint();
    return true;
}

void ChatDesk::reset_chat_more_menu_state()
{
    more_menu_message_id.reset();
    // The details sheet shares this saved spot. While the sheet is open it is kept, so
    // close_response_details() can still return there.
    if (!response_details_open())
        more_menu_return_focus.reset();
}

bool ChatDesk::dismiss_chat_more_menu_pointer(double x, double y)
{
    if (more_menu_message_id) {
        auto button = more_button_bounds.find(*more_menu_message_id);
        // A press on the menu's own button leaves the menu open here, so that the button's click
        // can deal with it.
        if (button != more_button_bounds.end() && button->second.contains(x, y))
            return false;
    }
    return close_chat_more_menu();
}

} // namespace app
