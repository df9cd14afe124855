// The chat's popovers and layers: the model picker, the saved-prompt popover with its rows, the offline
// emoji picker over the stage, and the response details sheet.
#include "chat/view/presentation.hpp"
#include "chat/view/state.hpp"

#include "chat/emoji/catalog.hpp"
#include "gui/element/elements.hpp"
#include "gui/element/list.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"

#include <limits>

namespace palette = gui::kit::palette;

namespace chat_view {

using gui::px;
using gui::rgb;
using gui::SharedString;

namespace {

// Copies the view into a string the element owns; callers pass temporaries, such as joined labels,
// that are gone before the element is drawn.
SharedString popover_text(std::string_view text)
{
    return SharedString(std::string(text));
}

gui::Div small_line(std::string text, uint32_t color)
{
    return gui::div().text_xs().text_color(rgb(color)).child(std::move(text));
}

// Finds the entries for the picker's present query and group. The result holds pointers into the
// catalogue, not copies, so the catalogue has to outlive the elements built from them. An unusable
// catalogue gives an empty list, which the caller must tell apart from a search without matches.
std::vector<const emoji::EmojiCatalogEntry*> emoji_results(const app::ChatDesk& desk)
{
    const emoji::EmojiCatalog* catalog = emoji::usable_catalog();
    if (!catalog)
        return {};
    // Stays empty when the picker has no group, so the search gets no group to filter by. When
    // set, it borrows the desk's string, which is enough because it is used only for the search
    // below.
    std::optional<std::string_view> group;
    if (desk.emoji_picker.group)
        group = *desk.emoji_picker.group;
    // The largest `size_t` as the limit means no cap; the grid copes with long results by building
    // just the rows in view.
    return catalog->search(desk.emoji_picker.query, group, std::numeric_limits<size_t>::max());
}

std::string shown_emoji(const emoji::EmojiCatalogEntry& entry, const std::optional<size_t>& tone)
{
    // The tone is an index, checked against this entry's own list. With tone 2, an entry whose `s`
    // has five items gives `s[2]`; one whose `s` is empty, or too short, falls back to `u` instead
    // of reading past the end.
    if (tone && entry.s.size() > *tone)
        return entry.s[*tone];
    return entry.u;
}

// Builds one grid row on demand from the list's callback, after `emoji_grid` has returned.
// Everything it needs is therefore passed by value: the shared results, the focused index, the
// tone and a weak handle to the view.
gui::AnyElement emoji_row(std::shared_ptr<const std::vector<const emoji::EmojiCatalogEntry*>> results,
    size_t row, size_t columns, size_t focused, std::optional<size_t> tone, gui::WeakEntity<ChatView> weak)
{
    gui::Div line
        = gui::div().h(px(42)).w_full().flex().flex_row().items_center().justify_center().gap(px(2));
    for (size_t c = 0; c < columns; ++c) {
        // Position in the whole result list, not in the row: with 8 columns, row 2 and column 3
        // give 2 * 8 + 3 = 19. It also serves as the element id, which keeps ids distinct across
        // rows.
        size_t i = row * columns + c;
        // The last row may be short; stopping here leaves its remaining places empty.
        if (i >= results->size())
            break;
        const emoji::EmojiCatalogEntry& entry = *(*results)[i];
        // The handler below captures this string, so a click inserts exactly the variant drawn in
        // the cell.
        std::string shown = shown_emoji(entry, tone);
        // The highlight follows the picker's own index, not the window's keyboard focus. The grid
        // as a whole tracks the focus handle, and the cells are kept out of the Tab order so that
        // Tab does not have to pass through hundreds of them.
        bool is_focused = i == focused;
        std::string label = entry.l + " / " + entry.m;
        line.child(gui::div()
                       .id(gui::ElementId("emoji-option", i))
                       .role(gui::Role::Button)
                       .aria_label(popover_text(label))
                       .aria_selected(is_focused)
                       .focusable(-1, false)
                       .tooltip(gui::kit::tooltip(popover_text(label)))
                       .size(px(38))
                       .flex_none()
                       .flex()
                       .items_center()
                       .justify_center()
                       .text_size(px(20))
                       .border_1()
                       .rounded(px(9))
                       .cursor_pointer()
                       .border_color(rgb(is_focused ? palette::ACCENT : palette::RULE))
                       .bg(rgb(is_focused ? palette::RAISED : palette::SURFACE))
                       .hover([](gui::Style& st) { st.bg(rgb(palette::RAISED)); })
                       .focus_visible([](gui::Style& st) { st.border_color(rgb(palette::ACCENT)); })
                       .on_click([weak, shown](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                           (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
                               view.state->desk.apply_emoji_selection(shown);
                               vcx.notify();
                           });
                       })
                       .child(shown));
    }
    return line;
}

} // namespace

// --- Model picker -----------------------------------------------------------------------------------------

std::optional<gui::AnyElement> model_picker_popover(ChatView::State& s, Cx& cx)
{
    if (!s.desk.model_picker_open)
        return std::nullopt;
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    // Points into the desk's models, in the order `visible_model_indexes` gives them. The pointers
    // serve only while this popover is being built; click handlers must copy what they need.
    std::vector<const chat::ChatModel*> listed;
    if (chat)
        for (size_t index : chat->visible_model_indexes())
            if (index < chat->models.size())
                listed.push_back(&chat->models[index]);
    std::string selected = chat ? chat->selected_model_id : "default";
    // Relies on the order of `ChatUiStatus`: every state up to and including `LoadingModels`
    // disables the rows. A missing chat state does so too.
    bool rows_disabled = !chat || chat->ui_status <= app::ChatUiStatus::LoadingModels;

    // Anchored above its button by the bottom edge, so it grows upwards as rows are added, up to
    // 400 px. `occlude` keeps the mouse from reaching what lies behind it.
    gui::Div popover = ui::chat::popup_surface("chat-model-picker")
                           .absolute()
                           .right(px(0))
                           .bottom(px(40))
                           .w(px(400))
                           .max_w(px(400))
                           .max_h(px(400))
                           .p(px(8))
                           .flex()
                           .flex_col()
                           .gap(px(6))
                           .occlude();
    // The desk decides from the press position whether the picker closes, so an outside press may
    // leave it open. The flag is compared before and after, and a redraw is asked for only when it
    // changed.
    popover.on_mouse_down_out([weak = s.weak](const gui::MouseDownEvent& event, gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
            bool was = view.state->desk.model_picker_open;
            view.state->desk.dismiss_model_picker_pointer(event.position.x, event.position.y);
            if (was != view.state->desk.model_picker_open)
                vcx.notify();
        });
    });
    // Stops the wheel here, so that scrolling over the picker does not also scroll what is behind
    // it.
    popover.on_scroll_wheel(
        [](const gui::ScrollWheelEvent&, gui::Window&, gui::App& a) { a.stop_propagation(); });
    popover.child(ui::chat::popup_inner_highlight());
    popover.child(gui::div()
                      .flex()
                      .flex_row()
                      .items_center()
                      .justify_between()
                      .gap(px(8))
                      .child(gui::div()
                                 .flex_1()
                                 .min_w_0()
                                 .truncate()
                                 .text_xs()
                                 .text_color(rgb(palette::TEXT))
                                 .child("VERIFIED MODEL CATALOG"))
                      .child(gui::div()
                                 .flex_none()
                                 .text_xs()
                                 .text_color(rgb(palette::TEXT_MUTED))
                                 .child(std::to_string(listed.size()) + " models")));
    // The search field is drawn only when its input has been made and there is a chat state to
    // search in.
    if (chat && s.model_search)
        popover.child(gui::kit::text_input(*s.model_search).id("chat-model-search").h(px(32)));
    if (chat && chat->catalog_from_cache)
        popover.child(
            small_line("Showing a stale catalog; refresh when connectivity returns.", palette::WARNING)
                .line_clamp(2));
    // Also the path taken without a chat state, since nothing was listed then.
    if (listed.empty()) {
        popover.child(small_line("No verified models match this search.", palette::TEXT_SECONDARY));
    } else {
        // `min_h_0` with shrink lets the list become shorter than its rows, so it scrolls inside
        // the popover's height cap while the header, search field and key hints stay in place.
        gui::Div list = gui::div()
                            .id("chat-model-options")
                            .flex_grow()
                            .flex_shrink()
                            .min_h_0()
                            .overflow_y_scroll()
                            .track_scroll(s.model_scroll)
                            .flex()
                            .flex_col()
                            .gap(px(5))
                            .w_full();
        // The provider pair of the row before, used to put a heading above each run of equal
        // pairs. Grouping depends on the order of `listed`: A, A, B gives two headings, whereas A,
        // B, A gives three, with A's repeated.
        std::optional<std::pair<std::string, std::string>> previous;
        for (size_t i = 0; i < listed.size(); ++i) {
            const chat::ChatModel& m = *listed[i];
            std::pair<std::string, std::string> pair { m.provider, m.provider_key };
            if (!previous || *previous != pair)
                list.child(small_line(m.provider + " / " + m.provider_key, palette::TEXT_SECONDARY)
                               .w_full()
                               .line_clamp(1));
            previous = pair;
            // Joins the strengths with a separator only between items: "code" and "fast" become
            // "code / fast". Without strengths the detail says "verified" instead, and " · VISION"
            // is added last for a model that accepts images.
            std::string tags;
            for (const std::string& tag : m.strengths)
                tags += (tags.empty() ? "" : " / ") + tag;
            std::string detail = m.provider + " \u00b7 " + (tags.empty() ? "verified" : tags)
                + (m.accepts_images ? " \u00b7 VISION" : "");
            ContextPresentation context = context_presentation(m.context_window);
            // The picker has no usage to show for a model, only its context window, so the ring
            // takes one of two unmeasured kinds: kind 1 maps to `NotMeasured`, everything else to
            // `Unavailable`.
            ui::chat::ContextRingState ring;
            ring.kind = context.kind == 1 ? ui::chat::ContextRingState::Kind::NotMeasured
                                          : ui::chat::ContextRingState::Kind::Unavailable;
            // `i` counts places in the filtered list, and `model_highlight` is compared with that
            // same count. Code that moves the highlight has to step through the visible models,
            // not through indexes of `chat->models`.
            gui::Div row = ui::chat::picker_row(gui::ElementId("chat-model-option", i), popover_text(m.name),
                popover_text(detail), ui::activity::model_mark_spec(m.provider, m.provider_key, m.id, m.name),
                ring, popover_text(context.label), popover_text(context.detail), m.id == selected,
                i == s.desk.model_highlight, rows_disabled);
            // A disabled row gets no handler at all, so it cannot select a model even if its look
            // were to change. An enabled one captures a copy of the id, because the model behind
            // the pointer may be replaced by a catalogue refresh before the click.
            if (!rows_disabled)
                row.on_click(
                    cx.listener([id = m.id](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                        view.state->desk.select_chat_model(id);
                        vcx.notify();
                    }));
            list.child(std::move(row));
        }
        popover.child(std::move(list));
    }
    popover.child(
        small_line("\u2191 \u2193 navigate \u00b7 Home/End jump \u00b7 Enter select \u00b7 Esc close",
            palette::TEXT_MUTED)
            .line_clamp(2));
    return gui::AnyElement(ui::chat::frosted_popup(std::move(popover)));
}

// --- Saved prompts ----------------------------------------------------------------------------------------

namespace {

/// One saved prompt: its title and preview, USE, RENAME and DELETE, or while it is renamed its title field.
gui::Div saved_prompt_row(ChatView::State& s, const chat::SavedPrompt& prompt, size_t i, Cx& cx)
{
    std::string preview = saved_prompt_preview(prompt.body);
    // Matched by id rather than by row number, so the title field stays with its prompt when a
    // search or a sync changes the order of the rows.
    bool renaming = s.desk.renaming_saved_prompt_id && *s.desk.renaming_saved_prompt_id == prompt.id;
    // Adds the row number to the button's id, since each row repeats the same set of buttons and
    // their ids must differ.
    auto button = [&](const char* id, const char* label, float width) {
        gui::Div b = ui::chat::button(element_id(id, i), shared_text(label), false, false, false);
        b.w(px(width)).flex_none();
        return b;
    };
    gui::Div actions = gui::div().flex().flex_row().gap(px(4));
    if (!renaming) {
        // The handler owns a copy of the body: the library may change between drawing the row and
        // the click.
        actions.child(button("chat-saved-prompt-use", "USE", 48)
                          .on_click(cx.listener([text = prompt.body](ChatView& view, const gui::ClickEvent&,
                                                    gui::Window&, Cx& vcx) {
                              vcx.stop_propagation();
                              app::ChatDesk& desk = view.state->desk;
                              desk.replace_chat_composer_value(text);
                              // The composer now holds text that did not come from its history.
                              // The cursor and the draft kept beside it are cleared together, so
                              // that a later step through the history does not start from a place,
                              // or bring back a draft, that belonged to the replaced text.
                              if (desk.chat) {
                                  desk.chat->history_cursor.reset();
                                  desk.chat->history_draft.clear();
                              }
                              desk.saved_prompts_open = false;
                              vcx.notify();
                          })));
        // Captures the whole prompt, not just its id, because starting the rename takes the prompt
        // itself.
        actions.child(button("chat-saved-prompt-rename", "RENAME", 66)
                          .on_click(cx.listener(
                              [prompt](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                                  vcx.stop_propagation();
                                  view.state->desk.start_saved_prompt_rename(prompt);
                                  vcx.notify();
                              })));
        actions.child(
            button("chat-saved-prompt-delete", "DELETE", 60)
                .on_click([](const gui::ClickEvent&, gui::Window&, gui::App& a) { a.stop_propagation(); }));
        // An empty element that takes up the spare width and keeps the buttons at the left.
        actions.child(gui::div().flex_1());
    } else {
        // The title field appears only once its input has been made; SAVE and CANCEL are shown
        // either way, so a rename can be left at once.
        if (s.rename)
            actions.child(
                gui::kit::text_input(*s.rename).id("chat-saved-prompt-title").h(px(32)).flex_1().min_w_0());
        actions.child(
            button("chat-saved-prompt-rename-save", "SAVE", 48)
                .on_click(cx.listener([id = prompt.id](ChatView& view, const gui::ClickEvent&, gui::Window&,
                                          Cx&) { view.state->desk.commit_saved_prompt_rename(id); })));
        actions.child(
            button("chat-saved-prompt-rename-cancel", "CANCEL", 58)
                .on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                    vcx.stop_propagation();
                    // Clearing the id is enough to leave the rename: the next draw finds no match
                    // in `renaming` and shows the usual buttons again, with the stored title
                    // untouched.
                    view.state->desk.renaming_saved_prompt_id.reset();
                    vcx.notify();
                })));
    }
    return std::move(gui::div()
                         .id(gui::ElementId("chat-saved-prompt", i))
                         .role(gui::Role::Group)
                         .aria_label(popover_text("Saved prompt " + prompt.title + ": " + preview))
                         .w_full()
                         .p(px(7))
                         .flex()
                         .flex_col()
                         .gap(px(4))
                         .border_1()
                         .border_color(rgb(palette::RULE))
                         .rounded(px(2))
                         .bg(rgb(palette::SURFACE))
                         .child(small_line(prompt.title, palette::TEXT))
                         .child(small_line(preview, palette::TEXT_SECONDARY).max_h(px(32)).overflow_hidden())
                         .child(std::move(actions)));
}

} // namespace

// `budget` is the most height the caller can spare above the composer. The popover is pinned by
// its bottom edge and takes only the height it needs, up to that budget; beyond it the prompt list
// scrolls.
std::optional<gui::AnyElement> saved_prompt_popover(ChatView::State& s, float budget, Cx& cx)
{
    if (!s.desk.saved_prompts_open)
        return std::nullopt;
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    // An empty library with static lifetime lets the reference below bind without a copy. `listed`
    // keeps pointers into whichever library is chosen, so a temporary here would leave them
    // dangling.
    static const std::vector<chat::SavedPrompt> NO_PROMPTS;
    const std::vector<chat::SavedPrompt>& library = chat ? chat->saved_prompts : NO_PROMPTS;
    std::string query = chat ? chat->saved_prompt_query : std::string();
    // Borrowed pointers again, good for this build of the popover only; the rows copy out the
    // parts their handlers need.
    std::vector<const chat::SavedPrompt*> listed = filter_saved_prompts(library, query);

    gui::Div frame = ui::chat::popup_surface("chat-saved-prompts")
                         .absolute()
                         .bottom(px(40))
                         .left(px(0))
                         .w(px(360))
                         .min_h(px(0))
                         .max_h(px(budget))
                         .overflow_hidden()
                         .p(px(8))
                         .flex()
                         .flex_col()
                         .gap(px(6))
                         .role(gui::Role::Dialog)
                         .aria_label("Saved prompts")
                         .occlude();
    // Unlike in the model picker, a press outside closes this popover whatever its position, so
    // the redraw is asked for without a comparison.
    frame.on_mouse_down_out(
        cx.listener([](ChatView& view, const gui::MouseDownEvent&, gui::Window&, Cx& vcx) {
            view.state->desk.saved_prompts_open = false;
            vcx.notify();
        }));
    frame.child(ui::chat::popup_inner_highlight());
    gui::Div save = ui::chat::button("chat-save-current-prompt", "SAVE CURRENT", false, false, false);
    save.w(px(94)).flex_none().on_click(
        cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            vcx.stop_propagation();
            app::ChatDesk& desk = view.state->desk;
            // Only a provided token or an authenticated session counts as signed in. A guest
            // session, an auth mode not known yet and a missing chat state all lead to the sign-in
            // notice.
            bool signed_in = desk.chat && desk.chat->auth_mode
                && (*desk.chat->auth_mode == chat::AuthMode::ProvidedToken
                    || *desk.chat->auth_mode == chat::AuthMode::Authenticated);
            if (!signed_in)
                desk.saved_prompt_sign_in = true;
            // Storing a prompt needs the chat client, which this build lacks: nothing else changes.
            vcx.notify();
        }));
    frame.child(gui::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .child(small_line("PROMPT LIBRARY", palette::TEXT))
                    .child(std::move(save)));
    if (s.saved_search)
        frame.child(gui::kit::text_input(*s.saved_search).id("chat-saved-prompt-search").h(px(32)));
    // The error and the syncing line are independent of each other and of the list: both may show
    // at once, above prompts that remain usable.
    if (chat && chat->saved_prompt_error)
        frame.child(small_line(*chat->saved_prompt_error, palette::DANGER)
                        .id("chat-saved-prompts-error")
                        .role(gui::Role::Alert)
                        .aria_label(popover_text("Saved prompt error: " + *chat->saved_prompt_error)));
    if (chat && chat->saved_prompts_syncing)
        frame.child(small_line("Syncing your prompt library\u2026", palette::WARNING)
                        .id("chat-saved-prompts-status")
                        .role(gui::Role::Status)
                        .aria_label("Saved prompt status: Syncing your prompt library"));
    // The query is trimmed first, so one made of spaces counts as no search and gives the text for
    // an empty library; "abc" without a match gives the other.
    if (listed.empty())
        frame.child(small_line(chat::text::trim(query).empty()
                ? "No saved prompts yet. Save the current composer input to start a library."
                : "No saved prompts match this search.",
            palette::TEXT_SECONDARY));
    gui::Div list = gui::div()
                        .id("chat-saved-prompt-options")
                        .flex_grow()
                        .flex_shrink()
                        .min_h_0()
                        .overflow_y_scroll()
                        .track_scroll(s.saved_scroll)
                        .flex()
                        .flex_col()
                        .gap(px(5));
    // `i` is the place in the filtered list and goes into the element ids, so a prompt's ids
    // change as the search narrows. Handlers must identify it by its own id or by captured
    // content, never by `i`.
    for (size_t i = 0; i < listed.size(); ++i)
        list.child(saved_prompt_row(s, *listed[i], i, cx));
    frame.child(std::move(list));
    return gui::AnyElement(ui::chat::frosted_popup(std::move(frame)));
}

// --- Emoji picker -----------------------------------------------------------------------------------------

namespace {

/// The six most recent emoji, each chosen by a click.
gui::Div quick_reactions(const emoji::EmojiPickerState& picker, Cx& cx)
{
    gui::Div quick
        = gui::div().id("emoji-quick-reactions").aria_label("Recent emoji").flex().flex_row().gap(px(4));
    std::vector<std::string> reactions = picker.quick_reactions();
    // Both limits are needed: the picker may return fewer than six, and any beyond the sixth are
    // left out.
    for (size_t i = 0; i < reactions.size() && i < 6; ++i)
        quick.child(gui::div()
                        .id(gui::ElementId("emoji-quick-reaction", i))
                        .role(gui::Role::Button)
                        .aria_label(popover_text("Choose " + reactions[i]))
                        .tooltip(gui::kit::tooltip(popover_text("Choose " + reactions[i])))
                        .focusable(0, true)
                        .w(px(34))
                        .h(px(32))
                        .flex()
                        .items_center()
                        .justify_center()
                        .border_1()
                        .border_color(rgb(palette::RULE))
                        .rounded(px(16))
                        .bg(rgb(palette::SURFACE))
                        .text_size(px(18))
                        .cursor_pointer()
                        .hover([](gui::Style& st) { st.bg(rgb(palette::RAISED)); })
                        .focus_visible([](gui::Style& st) { st.border_color(rgb(palette::ACCENT)); })
                        .on_click(cx.listener([emoji = reactions[i]](ChatView& view, const gui::ClickEvent&,
                                                  gui::Window&, Cx& vcx) {
                            // The stored string is passed on as it is. The chosen skin tone is
                            // applied to grid cells by `shown_emoji`, not to these buttons.
                            view.state->desk.apply_emoji_selection(emoji);
                            vcx.notify();
                        }))
                        .child(reactions[i]));
    return quick;
}

/// All and one tab per group of the catalogue; the arrows move between them.
gui::Div category_tabs(ChatView::State& s, const emoji::EmojiCatalog* catalog, Cx& cx)
{
    const emoji::EmojiPickerState& picker = s.desk.emoji_picker;
    // The height cap leaves room for two wrapped lines of tabs: 26 + 3 + 26 = 55 px. A third line
    // would begin at 58 px, just where the clipping starts, so changing the tab height or the gap
    // means changing the cap as well.
    gui::Div tabs = gui::div()
                        .id("emoji-categories")
                        .aria_label("Emoji categories")
                        .flex()
                        .flex_row()
                        .flex_wrap()
                        .gap(px(3))
                        .max_h(px(58))
                        .overflow_hidden();
    size_t groups = catalog ? catalog->groups.size() : 0;
    // Tab 0 stands for all groups, hence `<=`: eight groups make nine tabs. Each tab also needs a
    // focus handle from `emoji_tabs`, so groups beyond the handles made get no tab. Without a
    // catalogue only tab 0 is left.
    for (size_t tab = 0; tab <= groups && tab < s.emoji_tabs.size(); ++tab) {
        // Group n sits at tab n + 1. The test for tab 0 comes first, which keeps `tab - 1` from
        // wrapping around and `catalog` from being read when it is null.
        std::optional<std::string> group = tab == 0 ? std::nullopt : std::optional(catalog->groups[tab - 1]);
        auto [glyph, description] = emoji_category(group);
        bool selected = picker.group == group;
        gui::FocusHandle handle = s.emoji_tabs[tab];
        // Only the selected tab is a Tab stop, so the Tab key enters the row once and leaves it
        // with the next press instead of visiting each category.
        handle.tab_index(selected ? 0 : -1).tab_stop(selected);
        gui::Div button = ui::chat::button(
            gui::ElementId("emoji-category", tab), popover_text(glyph), selected, false, false);
        button.track_focus(handle)
            .role(gui::Role::Tab)
            .aria_label(popover_text(description))
            .aria_selected(selected)
            .w(px(32))
            .h(px(26))
            .flex_none()
            .justify_center()
            .tooltip(gui::kit::tooltip(popover_text(description)))
            .on_click(
                cx.listener([group, tab](ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
                    ChatView::State& st = *view.state;
                    // A new group means a new result list, so the old focused index would point at
                    // an unrelated emoji or past the end. The index goes back to 0 and the grid to
                    // its top together, which keeps the highlighted cell in view.
                    st.desk.emoji_picker.group = group;
                    st.desk.emoji_picker.focused = 0;
                    st.emoji_scroll.scroll_to_top();
                    // Focus follows the click, so that the arrow keys go on from the tab just
                    // chosen.
                    st.emoji_tabs[tab].focus(w);
                    vcx.notify();
                }));
        tabs.child(std::move(button));
    }
    return tabs;
}

/// The default and the five skin tones.
gui::Div skin_tones(ChatView::State& s, Cx& cx)
{
    const emoji::EmojiPickerState& picker = s.desk.emoji_picker;
    // The first entry is a plain circle for the default; the other five are the Unicode skin tone
    // modifiers, U+1F3FB to U+1F3FF, from light to dark.
    static constexpr const char* TONES[]
        = { "\u25CB", "\U0001F3FB", "\U0001F3FC", "\U0001F3FD", "\U0001F3FE", "\U0001F3FF" };
    gui::Div tones = gui::div()
                         .id("emoji-skin-tones")
                         .aria_label("Preferred emoji skin tone")
                         .flex()
                         .flex_row()
                         .gap(px(3));
    // The count has to match both `TONES` and the focus handles in `s.skin_tones`, which are
    // indexed by the same `i` below.
    for (size_t i = 0; i < 6; ++i) {
        // Stored tones start at 0 while the buttons start with the default: button 3 stores tone
        // 2, which `shown_emoji` uses as `s[2]`. Its description still counts from one and says
        // tone 3.
        std::optional<size_t> value = i == 0 ? std::nullopt : std::optional<size_t>(i - 1);
        std::string description
            = i == 0 ? "Use the default emoji skin tone" : "Use emoji skin tone " + std::to_string(i);
        // Compares two optionals, so the default button is the selected one exactly when no tone
        // is stored.
        gui::Div button = ui::chat::button(gui::ElementId("emoji-skin-tone", i), shared_text(TONES[i]),
            picker.skin_tone == value, false, false);
        button.track_focus(s.skin_tones[i])
            .aria_label(popover_text(description))
            .w(px(42))
            .h(px(26))
            .flex_none()
            .justify_center()
            .tooltip(gui::kit::tooltip(popover_text(description)))
            .on_click(
                cx.listener([value, i](ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
                    // Only the stored tone changes. The grid's cells take it up on the redraw
                    // asked for below, with the group, the query and the focused index left as
                    // they were.
                    view.state->desk.emoji_picker.skin_tone = value;
                    view.state->skin_tones[i].focus(w);
                    vcx.notify();
                }));
        tones.child(std::move(button));
    }
    return tones;
}

/// The results, a row of `columns` at a time, built only in view.
gui::Div emoji_grid(ChatView::State& s,
    std::shared_ptr<const std::vector<const emoji::EmojiCatalogEntry*>> results, size_t columns)
{
    const emoji::EmojiPickerState& picker = s.desk.emoji_picker;
    // A narrower search can leave the focused index beyond the results, so it is checked before
    // the entry is read; in that case the label is made with empty names.
    std::string grid_label = picker.focused < results->size()
        ? emoji_grid_label(
            picker.focused, results->size(), (*results)[picker.focused]->l, (*results)[picker.focused]->m)
        : emoji_grid_label(picker.focused, results->size(), "", "");
    // Rounds up so that a partly filled last row counts: 50 results in 8 columns give (50 + 7) / 8
    // = 7 rows, the last holding 2. `columns` must not be zero.
    size_t rows = (results->size() + columns - 1) / columns;
    // The focus handle and the label sit on this wrapper rather than on the cells, which come and
    // go as the list scrolls. The list's callback runs after this function has returned; its copy
    // of the shared pointer keeps the results alive, and the focused index and tone are captured
    // by value.
    return std::move(gui::div()
                         .id("emoji-picker-grid-focus")
                         .track_focus(s.emoji_grid)
                         .aria_label(popover_text(grid_label))
                         .flex_grow()
                         .flex_shrink()
                         .flex_basis(px(0))
                         .min_h_0()
                         .flex()
                         .flex_col()
                         .child(gui::uniform_list("emoji-picker-grid", rows,
                             [results, columns, focused = picker.focused, tone = picker.skin_tone,
                                 weak = s.weak](gui::Range range, gui::Window&, gui::App&) {
                                 std::vector<gui::AnyElement> out;
                                 // The range counts rows, not emoji, and covers those the list
                                 // asks for. `emoji_row` turns each row number back into result
                                 // positions with the same `columns` that gave the row count.
                                 for (size_t r = range.start; r < range.end; ++r)
                                     out.push_back(emoji_row(results, r, columns, focused, tone, weak));
                                 return out;
                             })
                                    .track_scroll(s.emoji_scroll)
                                    .flex_grow()
                                    .flex_shrink()
                                    .flex_basis(px(0))
                                    .min_h_0()));
}

} // namespace

std::optional<gui::AnyElement> emoji_picker_layer(ChatView::State& s, gui::Window& window, Cx& cx)
{
    const emoji::EmojiPickerState& picker = s.desk.emoji_picker;
    if (!picker.open)
        return std::nullopt;
    // Size, offsets and column count are worked out from the stage on each draw, so the picker
    // follows a resized window.
    EmojiPickerGeometry g = emoji_picker_geometry(stage_width(s, window), stage_height(s, window));
    const emoji::EmojiCatalog* catalog = emoji::usable_catalog();
    // One immutable list is shared by this function, the grid and its delayed callback, which
    // spares a copy of the pointers for each.
    auto results
        = std::make_shared<const std::vector<const emoji::EmojiCatalogEntry*>>(emoji_results(s.desk));

    gui::Div popup = ui::chat::popup_surface("emoji-picker")
                         .aria_label("Offline emoji picker")
                         .track_focus(s.emoji_popup)
                         .absolute()
                         .right(px(g.right))
                         .bottom(px(g.bottom))
                         .p(px(10))
                         .flex()
                         .flex_col()
                         .gap(px(8))
                         .occlude();
    // Ends a left press inside the popup here. Without this, a press on its padding could go on to
    // handlers behind it, such as the one that closes the picker.
    popup.on_mouse_down(gui::MouseButton::Left,
        [](const gui::MouseDownEvent&, gui::Window&, gui::App& a) { a.stop_propagation(); });
    if (s.emoji_search)
        popup.child(
            gui::div()
                .id("emoji-picker-search")
                .child(gui::kit::text_input(*s.emoji_search).id("emoji-search-input").h(px(32)).w_full()));

    popup.child(quick_reactions(picker, cx));
    popup.child(category_tabs(s, catalog, cx));
    popup.child(skin_tones(s, cx));
    // The catalogue is tested before the results because a missing one also gives no results, and
    // would otherwise be reported as a search without matches. The search field, tabs and tones
    // above are drawn in all three cases.
    if (!catalog) {
        popup.child(small_line("The bundled emoji catalog could not be loaded.", palette::DANGER)
                        .id("emoji-picker-error"));
    } else if (results->empty()) {
        popup.child(small_line("No emoji match this search.", palette::TEXT_MUTED).id("emoji-picker-empty"));
    } else {
        popup.child(emoji_grid(s, results, g.columns));
    }
    popup.child(small_line("Offline \u00b7 English + Bahasa Melayu \u00b7 arrows navigate \u00b7 Enter "
                           "selects \u00b7 Esc closes",
        palette::TEXT_MUTED));

    // Plain copies for the animation's callback, which runs on later frames when `g` no longer
    // exists.
    float width = g.width, height = g.height;
    // Over 150 ms the picker fades in and grows from 98% to full size: a width of 400 goes from
    // 392 through 396 at the halfway point to 400. It is pinned at the right and bottom, so it
    // grows up and to the left. The final size is set here and nowhere else, so the popup has no
    // width or height of its own without the animation.
    gui::AnyElement animated = gui::with_animation(std::move(popup), "emoji-picker-appearance",
        gui::Animation(std::chrono::milliseconds(150)), [width, height](gui::Div element, float p) {
            float scale = 0.98f + 0.02f * p;
            return std::move(element.w(px(width * scale)).h(px(height * scale)).opacity(p));
        });
    // Covers the whole stage so that a left press anywhere outside the popup closes the picker. It
    // is added to the layer before the popup, which puts it underneath; the other order would
    // cover the popup's own controls.
    gui::Div dismiss = gui::div().id("emoji-picker-dismiss").absolute().inset_0();
    dismiss.on_mouse_down(gui::MouseButton::Left,
        cx.listener([](ChatView& view, const gui::MouseDownEvent&, gui::Window&, Cx& vcx) {
            view.state->desk.close_emoji_picker();
            vcx.notify();
        }));
    return gui::AnyElement(gui::div()
                               .id("emoji-picker-layer")
                               .absolute()
                               .inset_0()
                               .child(std::move(dismiss))
                               .child(std::move(animated)));
}

// --- Response details -------------------------------------------------------------------------------------

namespace {

/// The sheet both kinds of reply open: a title and its note over label and value rows.
gui::AnyElement details_sheet(ChatView::State& s, float content_width, std::string_view title,
    std::string_view note, const std::vector<std::pair<std::string, std::string>>& rows, Cx& cx)
{
    // The sheet's width comes from the content's, and the row layout from the sheet's. From 360 px
    // up, label and value share a line: 360 less 32 padding, 132 label and 10 gap leaves about 186
    // px for the value. Below that the value goes under its label, with a smaller gap.
    float width = response_details_width(content_width);
    bool narrow = width < 360;
    // This part alone scrolls; the title bar is added to the sheet separately with `flex_none`, so
    // the close button stays within reach however many rows there are.
    gui::Div body = gui::div()
                        .id("response-details-scroll")
                        .flex_grow()
                        .flex_shrink()
                        .min_h_0()
                        .overflow_y_scroll()
                        .track_scroll(s.details_scroll)
                        .p(px(16))
                        .flex()
                        .flex_col()
                        .gap(px(10));
    // Label and value are copied into the elements, so `rows` needs to live only as long as this
    // call; `response_details_overlay` passes a temporary.
    for (const auto& [label, value] : rows) {
        gui::Div row = gui::div().flex().items_start().gap(px(narrow ? 3 : 10));
        if (narrow)
            row.flex_col();
        else
            row.flex_row();
        row.child(small_line(label, palette::TEXT_MUTED).w(px(132)).flex_none())
            .child(small_line(value, palette::TEXT).flex_1().min_w_0());
        body.child(std::move(row));
    }
    gui::Div close = ui::chat::quiet_icon_button_with_hover("response-details-close",
        "activity/chat-close.svg", "Close response details", false, palette::RAISED, palette::ACCENT_BRIGHT);
    close.on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
        view.state->desk.close_response_details();
        vcx.notify();
    }));
    // Pinned at the top, right and bottom, so only the width varies. It tracks `details_focus`,
    // through which the view can give the open sheet the keyboard focus.
    gui::Div sheet = gui::div()
                         .id("response-details-sheet")
                         .role(gui::Role::Dialog)
                         .aria_label(std::string(title))
                         .track_focus(s.details_focus)
                         .absolute()
                         .top(px(0))
                         .right(px(0))
                         .bottom(px(0))
                         .w(px(width))
                         .flex()
                         .flex_col()
                         .border_l_1()
                         .border_color(rgb(palette::BORDER))
                         .bg(rgb(palette::STAGE))
                         .shadow_lg()
                         .child(gui::div()
                                    .flex_none()
                                    .p_y(px(12))
                                    .p_x(px(16))
                                    .flex()
                                    .flex_row()
                                    .items_center()
                                    .gap(px(10))
                                    .border_b_1()
                                    .border_color(rgb(palette::RULE))
                                    .child(gui::div()
                                               .flex_1()
                                               .min_w_0()
                                               .flex()
                                               .flex_col()
                                               .gap(px(3))
                                               .child(gui::div()
                                                          .text_sm()
                                                          .text_color(rgb(palette::TEXT))
                                                          .child(std::string(title)))
                                               .child(small_line(std::string(note), palette::TEXT_MUTED)))
                                    .child(std::move(close)))
                         .child(std::move(body));
    // The scrim is added before the sheet, so it dims the chat behind while the sheet is drawn
    // over it at full brightness.
    return gui::AnyElement(gui::div()
                               .id("response-details-overlay")
                               .absolute()
                               .inset_0()
                               .child(gui::div()
                                          .id("response-details-scrim")
                                          .absolute()
                                          .inset_0()
                                          .bg(gui::rgba(palette::tint(palette::BLACK, 0x88))))
                               .child(std::move(sheet)));
}

} // namespace

std::optional<gui::AnyElement> response_details_overlay(ChatView::State& s, float content_width, Cx& cx)
{
    // Codex details come first: while they are set, a message id chosen for the native chat is not
    // looked at. Their rows arrive ready-made in the desk, whereas the native ones are built
    // below.
    if (s.desk.codex_response_details)
        return details_sheet(s, content_width, "CODEX RESPONSE DETAILS",
            "Model, effort, and token usage are current task-level App Server data, not historical "
            "response-level measurements.",
            s.desk.codex_response_details->rows, cx);
    // Native details need both a chosen message and a chat state to look it up in; lacking either,
    // there is no overlay.
    if (!s.desk.response_details_message_id || !s.desk.chat)
        return std::nullopt;
    // Stays empty when the message is no longer in the list or carries no metadata. The sheet
    // opens all the same, and `native_response_details` is given the empty value to make its rows
    // from.
    std::optional<chat::ChatResponseMetadata> metadata;
    for (const chat::ChatMessage& m : s.desk.chat->messages)
        if (m.id == *s.desk.response_details_message_id)
            metadata = m.metadata;
    return details_sheet(s, content_width, "RESPONSE DETAILS",
        "Only values reported by the Native Chat backend are shown.",
        native_response_details(*s.desk.response_details_message_id, metadata), cx);
}

} // namespace chat_view
