// The native chat stage: its housekeeping, the source header with the presentation selector and the
// recent chats, the transcript area, the composer with its toolbar, and the bounds probe.
#include "chat/view/state.hpp"

#include "chat/emoji/catalog.hpp"
#include "chat/text.hpp"
#include "gui/element/anchored.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"

#include <algorithm>
#include <map>

namespace palette = gui::kit::palette;

namespace chat_view {

using gui::px;
using gui::rgb;
using gui::SharedString;

namespace {

SharedString stage_text(std::string_view text)
{
    return SharedString(std::string(text));
}

// Below this width the presentation tabs fold into a menu, and a change across it needs a repaint.
constexpr float WIDE_STAGE = 720;

/// The recorded bounds change; a repaint follows when the width crosses 720 px, on the first
/// measurement, and while a more-menu is open.
bool record_stage_bounds(app::Bounds& recorded, gui::Bounds bounds, bool more_menu_open)
{
    app::Bounds next { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
    // Unchanged bounds end here even while a more-menu is open; otherwise each measurement would
    // ask for another repaint without end.
    if (next == recorded)
        return false;
    // Going from 700 to 730 crosses the limit and repaints, while 730 to 900 does not. Both tests
    // read the old width, so they must come before the assignment below.
    bool crossed = (recorded.width < WIDE_STAGE) != (next.width < WIDE_STAGE);
    bool first = recorded.width <= 0;
    recorded = next;
    return crossed || first || more_menu_open;
}

// --- The header -------------------------------------------------------------------------------------------

gui::AnyElement presentation_selector(ChatView::State& s, Cx& cx)
{
    struct Choice {
        Presentation value;
        const char* id;
        const char* label;
        const char* tip;
    };
    static constexpr Choice CHOICES[] = {
        { Presentation::Orvilan, "chat-presentation-orvilan", "ORVILAN",
            "Use the classic ORVILAN Chat presentation" },
        { Presentation::Zoz, "chat-presentation-zed", "ZOZ",
            "Use the Zoz-inspired compact Chat presentation" },
    };
    // Builds the click handler for one choice. The menu closes in any case, but the popovers are
    // closed and the transcript synced just when the presentation changes. The notification stands
    // outside that test so that the closed menu is redrawn too.
    auto choose = [&](Presentation value) {
        return cx.listener([value](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            ChatView::State& st = *view.state;
            st.presentation_menu_open = false;
            if (st.presentation != value) {
                st.desk.close_chat_composer_popovers();
                st.desk.close_chat_more_menu();
                st.presentation = value;
                st.desk.sync_native_chat_transcript();
            }
            vcx.notify();
        });
    };
    float recorded = float(s.desk.chat_stage_bounds.width);
    // A width of 0 means that the stage has not been measured yet, which counts as wide here. The
    // first measurement asks for a repaint, which then corrects the form.
    bool compact = recorded > 0 && recorded < WIDE_STAGE;
    if (!compact) {
        gui::Div tabs = gui::div()
                            .id("chat-presentation-tabs")
                            .role(gui::Role::TabList)
                            .aria_label("Chat presentation")
                            .flex()
                            .flex_row()
                            .items_center()
                            .gap(px(4));
        for (const Choice& c : CHOICES) {
            bool selected = s.presentation == c.value;
            gui::Div tab = ui::chat::mode_tab(element_id(c.id), shared_text(c.label), selected, false, false)
                               .tooltip(gui::kit::tooltip(shared_text(c.tip)));
            // The selected tab gets no handler, so a click on it does nothing.
            if (!selected)
                tab.on_click(choose(c.value));
            tabs.child(std::move(tab));
        }
        return tabs;
    }
    const char* current = s.presentation == Presentation::Zoz ? "ZOZ" : "ORVILAN";
    // The icon alone does not tell the presentation in force, so the button's text names it.
    gui::Div trigger = ui::chat::quiet_icon_button_with_hover("chat-presentation-menu-trigger",
        "activity/chat-presentation.svg", stage_text(std::string("Chat presentation: ") + current), false,
        palette::RAISED, palette::ACCENT_BRIGHT);
    trigger.track_focus(s.presentation_trigger)
        .aria_expanded(s.presentation_menu_open)
        .on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.state->presentation_menu_open = !view.state->presentation_menu_open;
            vcx.notify();
        }));
    // The group is positioned relative so that the absolute menu hangs from the trigger, 34 px
    // down and flush with its right edge.
    gui::Div group = gui::div()
                         .id("chat-presentation-tabs")
                         .role(gui::Role::Group)
                         .aria_label("Chat presentation")
                         .relative()
                         .flex_none()
                         .child(std::move(trigger));
    if (s.presentation_menu_open) {
        gui::Div menu = ui::chat::popup_surface("chat-presentation-menu")
                            .absolute()
                            .top(px(34))
                            .right(px(0))
                            .w(px(152))
                            .p(px(6))
                            .flex()
                            .flex_col()
                            .gap(px(4));
        for (const Choice& c : CHOICES) {
            bool selected = s.presentation == c.value;
            gui::Div entry
                = ui::chat::mode_tab(element_id(c.id), shared_text(c.label), selected, false, false).w_full();
            if (!selected)
                entry.on_click(choose(c.value));
            menu.child(std::move(entry));
        }
        group.child(ui::chat::frosted_popup(std::move(menu)));
    }
    return group;
}

// Draws the selector with the active chat's title and, while open, the menu of chats. The list is
// rebuilt from the store on each call, but the focus handles live in the state, so that keyboard
// focus survives a redraw.
gui::AnyElement recent_chats(ChatView::State& s, Cx& cx)
{
    struct Entry {
        std::string id, title;
        uint64_t created = 0, updated = 0;
    };
    std::vector<Entry> entries;
    // These defaults stand while the desk has no chat: a disabled selector over an empty list.
    std::string label = "No recent chats";
    std::string active_id;
    bool enabled = false;
    if (s.desk.chat) {
        const chat::NativeChatStoreV2& store = s.desk.chat->store;
        const chat::NativeChatConversation& active = store.active();
        label = active.title;
        active_id = active.id;
        // Switching chats is held back while a turn is in flight or a composer edit is open.
        enabled = !s.desk.chat->in_flight_turn_id && !s.desk.composer_edit;
        for (const chat::NativeChatConversation& c : store.conversations)
            entries.push_back({ c.id, c.title, c.created_at_ms, c.updated_at_ms });
        // Newest update first, then newest creation. The stable sort leaves chats that tie on both
        // in the store's order, so that rows do not swap places between frames.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return std::pair(a.updated, a.created) > std::pair(b.updated, b.created);
        });
    }
    // Counted up front, as a row must know whether its title occurs again further down the list.
    std::map<std::string, size_t> title_counts;
    for (const Entry& e : entries)
        ++title_counts[e.title];
    // Handles of chats that left the list are dropped first, then chats without one get a new
    // handle. Existing handles are kept, and afterwards every entry has one, which the `at` calls
    // below rely on.
    std::erase_if(s.recent_focus, [&](const auto& item) {
        return std::none_of(
            entries.begin(), entries.end(), [&](const Entry& e) { return e.id == item.first; });
    });
    for (const Entry& e : entries)
        if (!s.recent_focus.contains(e.id))
            s.recent_focus.emplace(e.id, s.app.focus_handle());
    std::optional<gui::FocusHandle> target;
    // Opening the menu focuses the active chat's row, or the topmost row if the active chat has
    // none. With no entries the target stays empty and the focus is left alone.
    if (auto it = s.recent_focus.find(active_id); it != s.recent_focus.end())
        target = it->second;
    else if (!entries.empty())
        target = s.recent_focus.at(entries.front().id);

    gui::Div selector = ui::chat::quiet_button("chat-recent-selector", stage_text(label), !enabled);
    selector.w(px(228))
        .max_w(px(228))
        .flex_none()
        .truncate()
        .aria_label("Select a recent ORVILAN chat")
        .aria_expanded(s.desk.recent_chats_open)
        .track_focus(s.recent_selector);
    // The handler is attached only when enabled, so a disabled selector cannot open the menu. It
    // captures the target found in this frame.
    if (enabled)
        selector.on_click(
            cx.listener([target](ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
                ChatView::State& st = *view.state;
                // Closing gives the focus back to the selector, as the focused row goes away with
                // the menu. Opening first closes the more-menu, so that the two do not show
                // together.
                if (st.desk.recent_chats_open) {
                    st.desk.recent_chats_open = false;
                    st.recent_selector.focus(w);
                } else {
                    st.desk.close_chat_more_menu();
                    st.desk.recent_chats_open = true;
                    if (target)
                        target->focus(w);
                }
                vcx.notify();
            }));
    gui::Div anchor
        = gui::div().id("chat-recent-anchor").relative().flex_shrink().min_w_0().child(std::move(selector));
    if (s.desk.recent_chats_open) {
        gui::Div menu = ui::chat::popup_surface("chat-recent-menu")
                            .absolute()
                            .top(px(36))
                            .left(px(0))
                            .w(px(280))
                            .max_h(px(320))
                            .overflow_y_scroll()
                            .track_scroll(s.recent_scroll)
                            .p(px(6))
                            .flex()
                            .flex_col()
                            .gap(px(4));
        for (const Entry& e : entries) {
            std::string row_label = e.title;
            // Chats that share a title are told apart by the last six characters of their id:
            // "chat-00a1b2c3" adds "a1b2c3". An id of six or fewer is shown whole, which also
            // keeps the subtraction from wrapping below zero.
            if (title_counts[e.title] > 1)
                row_label += " \u00b7 " + (e.id.size() > 6 ? e.id.substr(e.id.size() - 6) : e.id);
            bool active = e.id == active_id;
            gui::Div row
                = ui::chat::quiet_button(gui::ElementId("chat-recent-" + e.id), stage_text(row_label), false);
            row.w_full()
                .aria_label(
                    stage_text((active ? "Active recent chat: " : "Switch to recent chat: ") + row_label))
                .track_focus(s.recent_focus.at(e.id));
            if (!active)
                row.on_click(
                    cx.listener([id = e.id](ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
                        ChatView::State& st = *view.state;
                        // The active id before and after shows whether the selection took effect.
                        // Focus returns to the selector only if it did, so a refused switch leaves
                        // the focus on the row. The id is copied, since the call may change the
                        // store.
                        std::string before = st.desk.chat ? st.desk.chat->store.active().id : std::string();
                        st.desk.select_native_chat(id);
                        if (st.desk.chat && st.desk.chat->store.active().id != before)
                            st.recent_selector.focus(w);
                        vcx.notify();
                    }));
            menu.child(std::move(row));
        }
        anchor.child(ui::chat::frosted_popup(std::move(menu)));
    }
    return anchor;
}

} // namespace

// Builds the row from left to right: source tabs, presentation selector, recent chats, status, new
// button, find toggle and close button. The chosen source decides which of these appear and what
// they do. The handlers change the desk or call the host, then the next draw reads the result
// back.
gui::AnyElement source_header(ChatView::State& s, float width, gui::Window&, Cx& cx)
{
    float recorded = float(s.desk.chat_stage_bounds.width);
    // Before the first measurement the caller's width stands in, so that the selected tab has a
    // sensible layout in the first frame.
    float effective = recorded > 0 ? recorded : width;
    app::ChatSource source = s.desk.chat_source;
    bool zoz = s.presentation == Presentation::Zoz;

    struct Tab {
        app::ChatSource source;
        const char* id;
        const char* icon;
        const char* label;
    };
    static constexpr Tab TABS[] = {
        { app::ChatSource::Native, "chat-source-orvilan", "activity/source-orvilan.svg", "ORVILAN" },
        { app::ChatSource::Codex, "chat-source-codex", "third_party/thesvg/codex.svg", "CODEX" },
        { app::ChatSource::Velk, "chat-source-velk", "third_party/thesvg/velk.svg", "VELK" },
    };
    gui::Div tabs = gui::div()
                        .id("chat-source-tabs")
                        .role(gui::Role::TabList)
                        .aria_label("Chat source")
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(px(4));
    // The position in TABS also picks the entry of `source_tabs`, so reordering the table
    // reassigns those entries.
    for (size_t i = 0; i < 3; ++i) {
        const Tab& t = TABS[i];
        bool selected = source == t.source;
        gui::Div tab = ui::chat::source_icon_tab(element_id(t.id), shared_text(t.icon), shared_text(t.label),
            selected, selected && effective >= WIDE_STAGE, s.source_tabs[i]);
        // This presentation marks the selected tab with a 2 px line along its bottom instead of a
        // border. The tab must be positioned relative for the line to attach to it.
        if (zoz) {
            tab.border_color(gui::rgba(palette::TRANSPARENT)).bg(rgb(palette::STAGE)).relative();
            if (selected)
                tab.child(gui::div().absolute().left(px(8)).right(px(8)).bottom(px(0)).h(px(2)).bg(
                    rgb(palette::ACCENT_BRIGHT)));
        }
        if (!selected) {
            tab.on_click(
                cx.listener([to = t.source](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                    view.state->desk.set_chat_source(to);
                    vcx.notify();
                }));
            tab.on_key_down(cx.listener(
                [to = t.source](ChatView& view, const gui::KeyDownEvent& event, gui::Window& w, Cx& vcx) {
                    // Other keys return before the event is stopped, so they still reach the
                    // handlers further out. An activation key is consumed here, so that it does
                    // not act a second time elsewhere.
                    if (!app::source_tab_activation_key(event.keystroke.key))
                        return;
                    w.prevent_default();
                    vcx.stop_propagation();
                    view.state->desk.set_chat_source(to);
                    vcx.notify();
                }));
        }
        tabs.child(std::move(tab));
    }

    gui::Div header = gui::div()
                          .id("chat-source-header")
                          .flex_none()
                          .h(px(42))
                          .p_x(px(14))
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(px(8))
                          .border_b_1()
                          .border_color(rgb(palette::RULE))
                          .child(std::move(tabs));
    if (source != app::ChatSource::Velk)
        header.child(presentation_selector(s, cx));
    if (source == app::ChatSource::Native)
        header.child(recent_chats(s, cx));

    // Velk names its own new button, find toggle and status; the others are the chat's.
    std::optional<registry::SourceHeader> velk;
    // The header stays empty when no view is registered for Velk or when the view offers none. The
    // code below then falls back to a disabled button and the built-in find texts.
    if (source == app::ChatSource::Velk)
        if (registry::ChatSourceView* view = s.source(source))
            velk = view->header(cx);

    // The spacer takes the free width and so pushes the buttons to the right edge. It is added
    // even without a status, and its zero minimum width lets a long status be cut off instead of
    // pushing the buttons out.
    gui::Div spacer = gui::div().flex_1().min_w_0();
    // The first status present wins: read-aloud for any source, then the Codex action's, then
    // Velk's. A Codex status is not shown over another source.
    std::optional<std::string> status = s.desk.read_aloud_status;
    if (!status && source == app::ChatSource::Codex && s.codex_action_status)
        status = s.codex_action_status;
    if (!status && velk)
        status = velk->status;
    if (status)
        spacer.child(gui::div()
                         .id("chat-message-action-status")
                         .role(gui::Role::Status)
                         .aria_label(stage_text(*status))
                         .truncate()
                         .text_xs()
                         .text_color(rgb(palette::WARNING))
                         .child(*status));
    header.child(std::move(spacer));

    if (source == app::ChatSource::Native) {
        // The same two conditions that disable the recent chats also hold back a new chat.
        bool disabled = (s.desk.chat && s.desk.chat->in_flight_turn_id) || s.desk.composer_edit;
        gui::Div button = ui::chat::quiet_icon_button_with_hover("chat-new-center", "activity/chat-new.svg",
            "Start a new ORVILAN chat", disabled, palette::RAISED, palette::ACCENT_BRIGHT);
        if (!disabled)
            button.on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                view.state->desk.new_chat();
                vcx.notify();
            }));
        header.child(std::move(button));
    } else if (source == app::ChatSource::Codex) {
        // This button is always disabled and has no handler; it keeps the header's layout the same
        // across the sources.
        header.child(ui::chat::quiet_icon_button_with_hover("codex-new-task", "activity/chat-new.svg",
            "Start a new Codex task in a selected workspace", true, palette::RAISED, palette::ACCENT_BRIGHT));
    } else if (velk) {
        gui::Div button
            = ui::chat::quiet_icon_button_with_hover(element_id(velk->new_id), "activity/chat-new.svg",
                shared_text(velk->new_tooltip), !velk->new_enabled, palette::RAISED, palette::ACCENT_BRIGHT);
        if (velk->new_enabled)
            button.on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
                // The view is looked up again at the click instead of being captured, as it may
                // have been unregistered since the draw.
                if (registry::ChatSourceView* velk_view = view.state->source(app::ChatSource::Velk))
                    velk_view->start_new(w, vcx);
                vcx.notify();
            }));
        header.child(std::move(button));
    } else {
        // Reached for Velk without a header from its view, where there is nothing to start a
        // session with.
        header.child(ui::chat::quiet_icon_button_with_hover("velk-new-session", "activity/chat-new.svg",
            "Choose a VELK workspace first", true, palette::RAISED, palette::ACCENT_BRIGHT));
    }

    // Find in chat lives with the discovery overlays; the toggle names the transcript it would search.
    std::string find_id = source == app::ChatSource::Native ? "find-in-chat-toggle-orvilan"
        : source == app::ChatSource::Codex                  ? "find-in-chat-toggle-codex"
                                                            : "find-in-chat-toggle-velk-chat";
    std::string find_tip = source == app::ChatSource::Native ? "Find in ORVILAN chat (Ctrl+F)"
        : source == app::ChatSource::Codex                   ? "Find in Codex chat (Ctrl+F)"
                                                             : "Find in VELK chat (Ctrl+F)";
    if (velk) {
        find_id = velk->find_id;
        find_tip = velk->find_tooltip;
    }
    // Without a host the toggle is drawn as off and gets no handlers, as the host owns the find
    // state.
    bool find_on = s.stage_host && s.stage_host->find_open_on(source);
    gui::Div find_toggle = ui::chat::toggle_icon_button(
        element_id(find_id), "activity/search.svg", shared_text(find_tip), find_on, false);
    if (s.stage_host) {
        find_toggle.on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx&) {
            // The host is tested again at the click, since it may have gone after this frame was
            // drawn.
            if (view.state->stage_host)
                view.state->stage_host->toggle_find();
        }));
        find_toggle.on_key_down(
            cx.listener([](ChatView& view, const gui::KeyDownEvent& event, gui::Window& w, Cx& vcx) {
                const gui::Modifiers& m = event.keystroke.modifiers;
                // A modified key is left to other handlers, so a shortcut that contains an
                // activation key does not toggle the find bar. Modifiers and host are tested
                // before the event is stopped, so a key that does nothing here is not swallowed.
                if (m.control || m.alt || m.shift || m.platform
                    || !app::source_tab_activation_key(event.keystroke.key) || !view.state->stage_host)
                    return;
                w.prevent_default();
                vcx.stop_propagation();
                view.state->stage_host->toggle_find();
            }));
    }
    header.child(std::move(find_toggle));

    // A host that is not in chat mode has no chat to close, so the button is left out there.
    if (!s.stage_host || s.stage_host->chat_mode()) {
        gui::Div close = ui::chat::quiet_button("chat-close", "CLOSE", false);
        close.w(px(76)).flex_none().on_click(
            cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx&) {
                if (view.state->stage_host)
                    view.state->stage_host->close_chat();
            }));
        header.child(std::move(close));
    }
    return header;
}

namespace {

/// Every source's stage: a column that records its bounds, under the shared source header.
gui::Div stage_root(ChatView::State& s, gui::ElementId id, gui::Window& window, Cx& cx)
{
    gui::Div root = gui::div()
                        .id(std::move(id))
                        .relative()
                        .flex_grow()
                        .flex_shrink()
                        .flex_basis(px(0))
                        .size_full()
                        .min_w_0()
                        .min_h_0()
                        .overflow_hidden()
                        .bg(rgb(palette::STAGE))
                        .flex()
                        .flex_col();
    // The callback holds a weak handle, so a pending measurement does not keep the view alive. The
    // result of the update is dropped on purpose: if the view is gone, there is nothing left to
    // record.
    root.child(gui::measure_layer([weak = s.weak](gui::Bounds bounds, gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
            // The bounds are stored even when no repaint follows, so later draws and handlers read
            // the current size.
            ChatView::State& st = *view.state;
            if (record_stage_bounds(
                    st.desk.chat_stage_bounds, bounds, st.desk.more_menu_message_id.has_value()))
                vcx.notify();
        });
    }));
    // The viewport's width is just the fallback for a stage that has not been measured; the header
    // prefers the recorded one.
    root.child(source_header(s, window.viewport_size().width, window, cx));
    return root;
}

/// The Codex task stage and the Velk stage: the shared header over the source's own body, which comes
/// from the feature that offers the source (Codex's once its client started); until then the body says so.
gui::AnyElement other_source_stage(ChatView::State& s, gui::Window& window, Cx& cx)
{
    bool codex = s.desk.chat_source == app::ChatSource::Codex;
    gui::Div root = stage_root(s, element_id(codex ? "codex-stage" : "velk-stage"), window, cx);
    // The source's view adds its own body to `root` and reports whether it did. Without a view, or
    // on false, control falls through to the placeholder, so the stage is never left blank under
    // its header.
    if (registry::ChatSourceView* source = s.source(s.desk.chat_source);
        source && source->add_stage(root, window, cx)) {
        // The Codex replies react and the Codex composer's emoji button inserts through the same picker.
        if (codex) {
            if (std::optional<gui::AnyElement> layer = emoji_picker_layer(s, window, cx))
                root.child(std::move(*layer));
            if (std::optional<gui::AnyElement> details
                = response_details_overlay(s, window.viewport_size().width, cx))
                root.child(std::move(*details));
        }
        return root;
    }
    // The placeholder fills the rest of the column and centres its two lines.
    gui::Div body
        = gui::div()
              .id(codex ? "codex-task-body" : "velk-stage-body")
              .flex_1()
              .min_h_0()
              .flex()
              .flex_col()
              .items_center()
              .justify_center()
              .gap(px(8))
              .child(gui::div()
                         .text_lg()
                         .text_color(rgb(palette::TEXT))
                         .child(shared_text(codex ? "CODEX" : "VELK")))
              .child(gui::div()
                         .text_sm()
                         .text_color(rgb(palette::TEXT_MUTED))
                         .child(shared_text(codex ? "Codex starts when this source shows in the main window."
                                                  : "VELK is not in this build.")));
    return root.child(std::move(body));
}

} // namespace

// Entry point for drawing the stage. The other sources branch off first, so the housekeeping below
// runs just for the native chat.
gui::AnyElement native_stage(ChatView::State& s, gui::Window& window, Cx& cx)
{
    if (s.desk.chat_source != app::ChatSource::Native)
        return other_source_stage(s, window, cx);
    // Housekeeping first, so the frame draws the current messages.
    s.prune_message_records();
    s.desk.sync_native_chat_transcript();
    s.desk.refresh_chat_tools_menu();

    // A zero basis with grow and a zero minimum height gives the transcript the height left
    // between header and composer. Without the zero minimum, a long transcript could push the
    // composer off the stage.
    gui::Div area = gui::div()
                        .id("chat-transcript-area")
                        .relative()
                        .flex_grow()
                        .flex_shrink()
                        .flex_basis(px(0))
                        .min_w_0()
                        .min_h_0()
                        .flex()
                        .flex_col()
                        .child(transcript_view(s, window, cx));

    gui::Div root = stage_root(s, "chat-stage", window, cx);
    root.child(std::move(area));
    root.child(composer_shell(s, window, cx));
    // The two overlays are added after the transcript and composer, and each is left out when its
    // function returns nothing.
    if (std::optional<gui::AnyElement> layer = emoji_picker_layer(s, window, cx))
        root.child(std::move(*layer));
    if (std::optional<gui::AnyElement> details
        = response_details_overlay(s, window.viewport_size().width, cx))
        root.child(std::move(*details));
    return root;
}

} // namespace chat_view
