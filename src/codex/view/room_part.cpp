/*
 * Runs the human room's popup and its button in the rail. `RoomPart` passes the window's calls on
 * to one `Room` entity; on a frame this makes the link, then the text fields, then takes in what
 * the room has sent, while a timer loop does the last step between frames. Room state lives in the
 * link: the view reads it on each build, field edits and button clicks go back into it, and
 * `changed` redraws. The rail button and the panel are built from the same state, and nothing is
 * shown without a runtime or in a measurement window.
 */
#include "codex/view/room_part.hpp"
#include "codex/view/task_control_part.hpp"

#include "codex/control/control.hpp"
#include "collaboration/settings.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/clipboard.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"
#include "ui/codex.hpp"
#include "ui/components.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

namespace palette = gui::kit::palette;

namespace codex::view {

using Cx = gui::Context<Room>;

// Makes just the two focus handles. The link and the fields stay unset until `initialize` and
// `make_inputs` run, so other methods have to test for them.
Room::Room(registry::MainWindow& main, Cx& cx)
    : main(main)
    , rail_focus(cx.focus_handle())
    , panel_focus(cx.focus_handle())
{
}

// The rail button and the panel are handed to the main window as elements, so the window has to be
// redrawn along with this entity.
void Room::changed(Cx& cx)
{
    cx.notify();
    main.notify(cx);
}

// Called on each frame and harmless to repeat: the link is made once and a running poll loop is
// not started twice. A measurement window gets neither.
void Room::initialize(Cx& cx)
{
    if (main.measurement())
        return;
    if (!link) {
        std::optional<collaboration::settings::CollaborationSettingsStore> store;
        // Without a data root the link gets an empty store optional and has no settings store to
        // work with.
        if (auto root = main.data_root())
            store.emplace(*root);
        // A supplied `port` takes the place of a spawned runtime.
        link = std::make_shared<codex::control::RoomLink>(
            port ? port() : codex::control::spawn_room_runtime(), std::move(store));
        // Attached only when the link is made. Both the callback and its result may be absent, and
        // the room then goes without task control.
        if (control::TaskControl* control = task_control ? task_control() : nullptr)
            link->attach(control);
    }
    if (polling || !link->has_runtime())
        return;
    polling = true;
    // Tells this loop from an earlier one. If polling stops and starts again while loop 1 sleeps,
    // the counter is 2 when it wakes, so loop 1 ends and a single loop goes on.
    uint64_t generation = ++poll_generation;
    cx.spawn([generation](gui::WeakEntity<Room> weak, gui::AsyncApp async) -> gui::Task<> {
          for (;;) {
              // Up to 20 checks a second. The wait comes first, since the frame that starts the
              // loop calls `consume` itself.
              co_await async.background_executor().timer(std::chrono::milliseconds(50));
              bool keep = false;
              // The loop holds the entity weakly, so it does not keep the room alive; once the
              // room is gone the update fails and the loop ends.
              auto alive = weak.update(async, [&](Room& self, Cx& vcx) {
                  keep = self.polling && self.poll_generation == generation;
                  if (keep)
                      self.consume(vcx);
              });
              if (!alive || !keep)
                  co_return;
          }
      }).detach();
}

// Needs a window, which is why the fields are made on a frame and not in the constructor. They are
// made once and then kept; the check at the end runs on each call.
void Room::make_inputs(gui::Window& window, Cx& cx)
{
    using gui::kit::InputState;
    if (!link || !link->has_runtime())
        return;
    if (!inputs) {
        // Makes a one-line field. An empty `text` leaves the placeholder showing; here only the
        // display handle may bring a text along.
        auto single = [&](const char* placeholder, const std::string& text) {
            auto entity = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
                return InputState::single_line(window, icx)
                    .placeholder(gui::SharedString(std::string(placeholder)));
            });
            if (!text.empty())
                entity.update(cx, [&](InputState& input, gui::Context<InputState>& icx) {
                    input.set_text(text, window, icx);
                });
            return entity;
        };
        auto composer = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
            return InputState::multi_line(window, icx)
                .placeholder("Message collaborators…")
                .submit_on_enter(true)
                .auto_grow(1, 4);
        });
        // The fields are set before the subscriptions below, which refer to them.
        inputs = Inputs { single("Display handle", link->handle_input),
            single("wss://proxy.example.com/room", {}), single("orvilan-collab-v1:…", {}), composer };
        // Each field mirrors its text into the link; the composer also tells the room about typing.
        auto mirror
            = [&](const gui::Entity<InputState>& entity, std::string codex::control::RoomLink::*field) {
                  // The member pointer says which of the link's texts a field writes, so one
                  // handler serves three fields. The subscription is stored in the room, as the
                  // handler is meant to last beyond this call.
                  m_subscriptions.push_back(cx.subscribe<gui::kit::InputEvent>(entity,
                      [field](Room& self, gui::Entity<InputState> input, const gui::kit::InputEvent& event,
                          Cx& vcx) {
                          if (event.kind == gui::kit::InputEvent::Kind::Change && self.link)
                              (*self.link).*field = input.read(vcx).text();
                      }));
              };
        mirror(inputs->handle, &codex::control::RoomLink::handle_input);
        mirror(inputs->endpoint, &codex::control::RoomLink::endpoint_input);
        mirror(inputs->invite, &codex::control::RoomLink::invite_input);
        // The composer goes through `composer_changed` and not through `mirror`, because the link
        // has more to do on an edit than to store the text.
        m_subscriptions.push_back(cx.subscribe<gui::kit::InputEvent>(composer,
            [](Room& self, gui::Entity<InputState> input, const gui::kit::InputEvent& event, Cx& vcx) {
                if (!self.link)
                    return;
                // Enter sends and Shift+Enter does not. A redraw follows only when `send_message`
                // returns true.
                if (event.kind == gui::kit::InputEvent::Kind::Change)
                    self.link->composer_changed(input.read(vcx).text());
                else if (event.kind == gui::kit::InputEvent::Kind::PressEnter && !event.shift
                    && self.link->send_message())
                    self.changed(vcx);
            }));
    }
    // The room's echo empties the link's composer: the field follows.
    if (link->composer.empty() && !inputs->composer.read(cx).text().empty())
        inputs->composer.update(
            cx, [&](InputState& input, gui::Context<InputState>& icx) { input.set_text({}, window, icx); });
}

// Shared by the poll loop and the frame. A redraw is asked for only when the link reports news, so
// an idle room does not repaint 20 times a second.
void Room::consume(Cx& cx)
{
    if (link && link->consume())
        changed(cx);
}

// Opens the popup without ever closing it: calling this on an open popup focuses the panel and
// scrolls to the end again. Without a runtime, or in a measurement window, it does nothing.
void Room::open_popup(gui::Window& window, Cx& cx)
{
    if (main.measurement() || !link || !link->has_runtime())
        return;
    // The other overlays close before the room opens. `overlay_opening` ignores this value, so the
    // call does not collapse the room itself.
    main.close_other_overlays(app::TopLevelOverlay::Collaboration, window, cx);
    link->open_popup();
    show_panel(window);
    changed(cx);
}

void Room::toggle_popup(gui::Window& window, Cx& cx)
{
    if (main.measurement() || !link || !link->has_runtime())
        return;
    // An open popup goes through `collapse_popup`, which also moves the focus out of the panel
    // before it disappears.
    if (link->state().popup_open) {
        collapse_popup(window, cx);
        return;
    }
    main.close_other_overlays(app::TopLevelOverlay::Collaboration, window, cx);
    // The origin goes to the link, which sets this opening apart from the one made by
    // `open_popup`.
    link->open_popup(codex::control::PopupOrigin::Toggled);
    show_panel(window);
    changed(cx);
}

// Gives the panel the keyboard and shows the newest messages, whatever the log's scroll position
// was when the popup closed.
void Room::show_panel(gui::Window& window)
{
    panel_focus.focus(window);
    log.scroll_to_end();
}

// Closes the popup and puts the focus where the link says, given whether the navigation is at full
// density. An empty answer means there is nothing to move or redraw.
void Room::collapse_popup(gui::Window& window, Cx& cx)
{
    if (!link)
        return;
    auto focus = link->collapse_popup(main.density() == desktop_ui_settings::NavigationDensity::Full);
    if (!focus)
        return;
    if (*focus == codex::control::CollapseFocus::RailButton)
        rail_focus.focus(window);
    else
        main.focus_stage(window, cx);
    changed(cx);
}

// Lets the focused rail button be worked by keyboard. Returns true when the key was used; other
// keys and combinations with a modifier pass through untouched.
bool Room::rail_key(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    const gui::Modifiers& mods = event.keystroke.modifiers;
    if (mods.control || mods.alt || mods.shift || mods.platform)
        return false;
    std::string key = event.keystroke.key;
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (key != "enter" && key != "return" && key != "space" && key != " ")
        return false;
    toggle_popup(window, cx);
    // Ends the handling of this press, so it is not taken up a second time by another handler of
    // the button or the window.
    window.prevent_default();
    cx.stop_propagation();
    return true;
}

namespace {

using collaboration::state::CollaborationState;

// Highlighted is the kit's selected look (bright text, the darker accent border), never the accent one.
gui::Div room_button(const char* id, std::string label, bool highlighted, bool disabled, bool fixed_width)
{
    gui::Div button = ui::chat::button(
        gui::ElementId(id), gui::SharedString(std::move(label)), highlighted, false, disabled);
    // The minimum equals the width, so a flex row cannot shrink these buttons below 140 pixels and
    // wraps them instead.
    if (fixed_width)
        button.w(gui::px(140)).min_w(gui::px(140));
    return button;
}

gui::Div room_note(std::string text, uint32_t colour)
{
    return gui::div().text_xs().text_color(gui::rgb(colour)).child(std::move(text));
}

/// One message of the room log; this peer's own on the trailing side.
gui::Div room_log_row(const CollaborationState& room, size_t index,
    const collaboration::protocol::CollaborationMessage& message)
{
    // While this peer's id is unknown no message counts as own, and the sender's handle is shown.
    const bool own = room.own_peer_id && *room.own_peer_id == message.sender_peer_id;
    gui::Div bubble = gui::div()
                          .flex()
                          .flex_col()
                          .max_w(gui::px(310))
                          .p(gui::px(9))
                          .rounded(gui::px(10))
                          .border_1()
                          .border_color(gui::rgb(own ? palette::ACCENT_DIM : palette::RULE))
                          .bg(gui::rgb(own ? palette::RAISED : palette::STAGE))
                          .child(gui::div()
                                     .text_xs()
                                     .text_color(gui::rgb(own ? palette::ACCENT_BRIGHT : palette::TEXT_MUTED))
                                     .child(own ? std::string("YOU") : message.sender_handle))
                          .child(gui::div()
                                     .mt(gui::px(3))
                                     .text_sm()
                                     .text_color(gui::rgb(palette::TEXT))
                                     .child(message.text));
    if (message.codex_attribution)
        bubble.child(gui::div()
                         .mt(gui::px(5))
                         .border_t_1()
                         .border_color(gui::rgb(palette::RULE))
                         .text_xs()
                         .text_color(gui::rgb(palette::TEXT_MUTED))
                         .child("CODEX " + message.codex_attribution->server_id.display() + " · "
                             + message.codex_attribution->thread_id));
    // The row spans the log while the bubble stops at 310 pixels; the space left over is what lets
    // an own message move to the trailing side.
    gui::Div row = gui::div()
                       .id(gui::ElementId("collaboration-message", index))
                       .w_full()
                       .flex()
                       .child(std::move(bubble));
    if (own)
        row.justify_end();
    return row;
}

// The handles of the others who are typing, such as "A, B typing…". This peer is left out, and so
// is an id that is no longer among the peers, as it has no handle to show. Empty when nobody is
// left.
std::string collaboration_typing_line(const CollaborationState& room)
{
    std::string names;
    for (const auto& [peer, until] : room.typing) {
        if (room.own_peer_id && peer == *room.own_peer_id)
            continue;
        auto found = room.peers.find(peer);
        if (found == room.peers.end())
            continue;
        names += (names.empty() ? "" : ", ") + found->second.handle;
    }
    return names.empty() ? std::string() : names + " typing…";
}

// The button's spoken name, with parts added as they apply: "Open human collaboration, 3 peers
// connected, 2 unread messages". `chrome_fingerprint` hashes the same text, so a change of it
// changes the fingerprint too.
std::string collaboration_rail_label(const CollaborationState& room)
{
    std::string label = "Open human collaboration";
    // Someone in a room is at least one peer, even while the peer list is still empty.
    if (room.in_room())
        label += ", " + std::to_string(std::max<size_t>(room.peers.size(), 1)) + " peers connected";
    if (room.unread > 0)
        label += ", " + std::to_string(room.unread) + " unread messages";
    return label;
}

} // namespace

// Uses `link` without a test, so it may be called only when the room is available, as `rail_items`
// makes sure.
gui::Div Room::rail_control(Cx& cx)
{
    const CollaborationState& room = link->state();
    gui::FocusHandle focus = rail_focus;
    focus.tab_index(0).tab_stop(true);
    gui::Div item = ui::activity::popup_action("collaboration-popup-trigger", "third_party/lucide/users.svg",
        gui::SharedString(collaboration_rail_label(room)), room.popup_open, room.in_room(),
        ui::activity::PopupBadge {
            gui::SharedString(std::to_string(room.unread) + " unread collaboration messages"),
            "collaboration-unread-badge", room.unread });
    // The key handler is a capture handler, so `rail_key` sees the press on its way down and can
    // stop it there.
    item.track_focus(focus)
        .on_click(cx.listener([](Room& self, const gui::ClickEvent&, gui::Window& window, Cx& vcx) {
            self.toggle_popup(window, vcx);
        }))
        .capture_key_down(cx.listener([](Room& self, const gui::KeyDownEvent& event, gui::Window& window,
                                          Cx& vcx) { self.rail_key(event, window, vcx); }));
    return item;
}

// The history grows at its end and drops from its front, so the rows that stay keep their measured
// heights; a history whose newest message the list does not hold (a new room) starts the list again.
void Room::sync_log()
{
    // Brings the list's row count in line with the history without a full reset. Say the list has
    // 5 rows ending in sequence 9 and the history now holds 7 to 11: 9 is at index 2, so 3 rows
    // stay, 5 - 3 = 2 go from the front and 5 - 3 = 2 are added at the end.
    const auto& history = link->state().history;
    const uint64_t last = history.empty() ? 0 : history.back().sequence;
    // The size alone is not enough: a history that drops one message for each new one keeps its
    // size while its last sequence moves on.
    if (history.size() == log_rows && last == log_last)
        return;
    std::optional<size_t> kept;
    // With no rows `log_last` is 0 and stands for no message, so it must not be searched for.
    if (log_rows > 0) {
        // Searched from the end, where the last known message is found after as many steps as
        // there are new ones. The test `i-- > 0` lets the unsigned index stop at 0.
        for (size_t i = history.size(); i-- > 0;) {
            if (history[i].sequence == log_last) {
                kept = i + 1;
                break;
            }
        }
    }
    // More rows up to the known message than the list holds cannot come from appending and
    // dropping; `log_rows - *kept` would wrap below zero, so the list starts over.
    if (!kept || *kept > log_rows) {
        log.reset(history.size());
    } else {
        // The front goes first. After that the list has exactly `*kept` rows, which makes `*kept`
        // the end position for the second splice.
        log.splice({ 0, log_rows - *kept }, 0);
        log.splice({ *kept, *kept }, history.size() - *kept);
    }
    // Both values describe the list as it now stands and are what the next call compares with.
    log_rows = history.size();
    log_last = last;
}

namespace {

/// `button` running `action` on a click; the window is drawn again when the action says so.
template <class A> gui::Div room_action(gui::Div button, A action, Cx& cx)
{
    return button.on_click(
        cx.listener([action](Room& self, const gui::ClickEvent&, gui::Window& window, Cx& vcx) {
            // The link is tested here, so the actions passed in can use `self.link` directly. An
            // action returns true to have the room redrawn.
            if (self.link && action(self, window, vcx))
                self.changed(vcx);
        }));
}

gui::AnyElement room_field(const gui::Entity<gui::kit::InputState>* input)
{
    // The fields may not exist yet; an empty element takes their place until `make_inputs` has
    // run.
    if (!input)
        return gui::AnyElement(gui::div());
    return gui::AnyElement(gui::kit::text_input(*input).h(gui::px(36)));
}

/// The title, EXPERIMENTAL, the room's status and the collapse button.
gui::Div collaboration_header(const CollaborationState& room, Cx& cx)
{
    const bool live = room.in_room();
    // In a room the count follows the status, as in "… · 3/8 peers", and an empty peer list counts
    // as 1. Outside a room the status stands alone.
    std::string subtitle = live
        ? room.status + " · " + std::to_string(std::max<size_t>(room.peers.size(), 1)) + "/8 peers"
        : room.status;
    return std::move(
        gui::div()
            .flex()
            .items_center()
            .justify_between()
            .gap(gui::px(8))
            .pb(gui::px(8))
            .border_b_1()
            .border_color(gui::rgb(palette::RULE))
            .child(gui::div()
                       .flex()
                       .flex_col()
                       .flex_1()
                       .min_w_0()
                       .gap(gui::px(2))
                       .child(gui::div()
                                  .flex()
                                  .items_center()
                                  .gap(gui::px(8))
                                  .child(gui::div()
                                             .text_sm()
                                             .text_color(gui::rgb(palette::TEXT))
                                             .child("HUMAN COLLABORATION"))
                                  .child(ui::codex::experimental_badge()))
                       .child(room_note(std::move(subtitle), live ? palette::ACCENT : palette::TEXT_MUTED)
                                  .truncate()))
            .child(room_action(
                ui::chat::quiet_icon_button_with_hover("collaboration-collapse",
                    "activity/chat-chevron-down.svg", "Collapse human collaboration", false, palette::RAISED,
                    palette::ACCENT_BRIGHT)
                    .flex_none(),
                [](Room& self, gui::Window& window, Cx& vcx) {
                    // `collapse_popup` asks for the redraw itself, hence the false.
                    self.collapse_popup(window, vcx);
                    return false;
                },
                cx)));
}

/// Outside a room: the handle, the endpoint to host on and HOST ROOM, the invite and JOIN ROOM.
void room_setup(gui::Div& body, Room& self, const CollaborationState& room, Cx& cx)
{
    // Null before the fields are made; `room_field` then draws an empty place and the buttons
    // still work.
    const auto* inputs = self.inputs ? &*self.inputs : nullptr;
    // The zero minimum height lets this body become smaller than its content inside the column,
    // which is what makes it scroll in a low panel.
    body.id("collaboration-idle-setup")
        .gap(gui::px(6))
        .min_h_0()
        .overflow_y_scroll()
        .child(gui::div()
                   .text_sm()
                   .text_color(gui::rgb(palette::TEXT))
                   .child("One private, memory-only human room"))
        .child(
            room_note("Chat, presence, typing, and cooperative Codex controller leases. Invites and messages "
                      "are never persisted.",
                palette::TEXT_SECONDARY))
        .child(ui::components::section_label("DISPLAY HANDLE"))
        .child(room_field(inputs ? &inputs->handle : nullptr))
        .child(ui::components::section_label("HOST · PUBLIC WSS ENDPOINT"))
        .child(room_field(inputs ? &inputs->endpoint : nullptr))
        .child(room_note(
            "ORVILAN binds loopback only. You provide the trusted external TLS proxy, DNS, and routing.",
            palette::TEXT_MUTED))
        .child(room_action(
            room_button("collaboration-host-room", "HOST ROOM", true, false, false),
            [](Room& app, gui::Window&, Cx&) { return app.link->host_room(); }, cx))
        .child(ui::components::rule())
        .child(ui::components::section_label("JOIN · COLLABORATION INVITE"))
        .child(room_field(inputs ? &inputs->invite : nullptr))
        .child(room_action(
            room_button("collaboration-join-room", "JOIN ROOM", false, false, false),
            [](Room& app, gui::Window&, Cx&) { return app.link->join_room(); }, cx));
    // The error is shown in this setup view, so it appears once the room is not, or no longer,
    // entered.
    if (room.last_error)
        body.child(gui::div()
                       .id("collaboration-setup-error")
                       .text_xs()
                       .text_color(gui::rgb(palette::DANGER))
                       .child(*room.last_error));
}

/// The Codex message about to be shared, with SHARE and CANCEL.
gui::Div share_preview(Room& self, Cx& cx)
{
    // Reads `share_preview` without a test; `overlay` calls this only while one is set. A long
    // message scrolls within 80 pixels, so the two buttons stay in reach.
    return std::move(
        gui::div()
            .id("collaboration-share-preview")
            .flex()
            .flex_col()
            .flex_none()
            .gap(gui::px(6))
            .p(gui::px(8))
            .border_1()
            .border_color(gui::rgb(palette::WARNING))
            .rounded(gui::px(2))
            .bg(gui::rgb(palette::RAISED))
            .child(room_note("PREVIEW CODEX MESSAGE SHARE", palette::WARNING))
            .child(gui::div()
                       .id("collaboration-share-preview-text")
                       .max_h(gui::px(80))
                       .overflow_y_scroll()
                       .text_xs()
                       .text_color(gui::rgb(palette::TEXT_SECONDARY))
                       .child(self.link->share_preview->text))
            .child(gui::div()
                       .flex()
                       .flex_wrap()
                       .gap(gui::px(6))
                       .child(room_action(
                           room_button("collaboration-confirm-share", "SHARE", true, false, true),
                           [](Room& app, gui::Window&, Cx&) { return app.link->share(); }, cx))
                       .child(room_action(
                           room_button("collaboration-cancel-share", "CANCEL", false, false, true),
                           [](Room& app, gui::Window&, Cx&) { return app.link->cancel_share(); }, cx))));
}

/// The room's messages; only the rows in view are built.
gui::Div room_log(Room& self, const CollaborationState& room)
{
    // The rows are synced before the scroll below, or the end scrolled to would be that of the old
    // row count.
    self.sync_log();
    if (self.link->take_scroll_to_end())
        self.log.scroll_to_end();
    gui::Div log = gui::div()
                       .id("collaboration-message-log")
                       .aria_label("Human collaboration messages")
                       .flex()
                       .flex_col()
                       .flex_1()
                       .min_h_0();
    // An empty log shows a note in place of the list, after the sync, so the list has already been
    // set to no rows.
    if (room.history.empty())
        return std::move(log.justify_center().items_center().child(
            room_note("No human messages yet.", palette::TEXT_MUTED)));
    // The link outlives the frame that lays the rows out.
    std::weak_ptr<codex::control::RoomLink> link = self.link;
    return std::move(
        log.child(gui::list(self.log, [link](size_t index, gui::Window&, gui::App&) -> gui::AnyElement {
            auto held = link.lock();
            // The rows are built during layout, later than this call, and by then the link may be
            // gone or the history shorter than the list expects. An empty element covers both.
            if (!held || index >= held->state().history.size())
                return gui::AnyElement(gui::div());
            gui::Div row = room_log_row(held->state(), index, held->state().history[index]);
            // The gap is padding of the row itself and so part of the height the list measures for
            // it.
            row.pb(gui::px(6));
            return gui::AnyElement(std::move(row));
        }).size_full()));
}

/// The message box and the room's buttons: COPY INVITE and COPY UPSTREAM for the host, SEND, END or LEAVE.
gui::Div room_composer(Room& self, const CollaborationState& room, Cx& cx)
{
    gui::Div composer_area = gui::div()
                                 .flex()
                                 .flex_col()
                                 .flex_none()
                                 .gap(gui::px(8))
                                 .pt(gui::px(8))
                                 .border_t_1()
                                 .border_color(gui::rgb(palette::RULE));
    // Without the fields the buttons are still shown, just without the message box.
    if (self.inputs)
        composer_area.child(gui::div()
                                .id("collaboration-composer-box")
                                .aria_label("Human collaboration message")
                                .w_full()
                                .min_h(gui::px(40))
                                .p_x(gui::px(10))
                                .p_y(gui::px(8))
                                .border_1()
                                .border_color(gui::rgb(palette::BORDER))
                                .rounded(gui::px(10))
                                .bg(gui::rgb(palette::STAGE))
                                .child(gui::kit::text_input(self.inputs->composer)
                                           .id("collaboration-composer")
                                           .appearance(false)
                                           .w_full()));
    // While a sent text is pending the button reads SENDING… and is disabled, which keeps a second
    // click from sending again.
    const bool sending = self.link->pending_text().has_value();
    gui::Div buttons = gui::div().flex().flex_wrap().gap(gui::px(6));
    // The two copy buttons are for the host; a guest gets SEND and LEAVE.
    if (room.is_host) {
        buttons.child(room_action(
            room_button("collaboration-copy-invite", "COPY INVITE", false, false, true),
            [](Room& app, gui::Window&, Cx& vcx) {
                // The clipboard is left alone when the link yields no invite text, but the room is
                // redrawn either way.
                if (auto text = app.link->invite_text())
                    vcx.write_to_clipboard(gui::ClipboardItem::text(*text));
                return true;
            },
            cx));
        buttons.child(room_action(
            room_button("collaboration-copy-proxy-upstream", "COPY UPSTREAM", false, false, true),
            [](Room& app, gui::Window&, Cx& vcx) {
                // Only reads the state, so no redraw is needed; without an upstream the click does
                // nothing.
                if (const auto& upstream = app.link->state().upstream_url)
                    vcx.write_to_clipboard(gui::ClipboardItem::text(*upstream));
                return false;
            },
            cx));
    }
    buttons.child(room_action(
        room_button("collaboration-send-message", sending ? "SENDING…" : "SEND", true, sending, true),
        [](Room& app, gui::Window&, Cx&) { return app.link->send_message(); }, cx));
    // Host and guest share one button and one action: the label changes here and `leave_or_end`
    // covers both cases.
    buttons.child(room_action(
        room_button("collaboration-leave-room", room.is_host ? "END" : "LEAVE", false, false, true),
        [](Room& app, gui::Window&, Cx&) { return app.link->leave_or_end(); }, cx));
    return std::move(composer_area.child(std::move(buttons)));
}

} // namespace

// Builds the open panel, or nothing while the popup is closed. `width` and `height` are those of
// the viewport, and both are raised to at least 1 so that the sizes below stay positive.
std::optional<gui::AnyElement> Room::overlay(float width, float height, Cx& cx)
{
    if (main.measurement() || !link || !link->has_runtime() || !link->state().popup_open)
        return std::nullopt;
    const CollaborationState& room = link->state();
    const float w = std::max(width, 1.f);
    const float h = std::max(height, 1.f);
    // Eight pixels, or less in a very narrow window, so that the two margins leave at least one
    // pixel between them.
    const float margin = std::min(std::max((w - 1) / 2, 0.f), 8.f);
    const float preferred = main.density() == desktop_ui_settings::NavigationDensity::Full ? 44.f : margin;
    // At full density the panel starts at 44 unless that leaves no room. Width 1000 keeps left 44
    // and gets the full 390. Width 40 has 40 - 8 - 1 = 31, less than 44, so left falls back to 8
    // and the panel is 40 - 8 - 8 = 24 wide.
    const float left = preferred > std::max(w - margin - 1, margin) ? margin : preferred;
    const float panel_w = std::min(std::max(w - left - margin, 1.f), 390.f);
    // A height of 700 gives 650, capped to 520; a height of 100 gives 50.
    const float panel_h = std::min(std::max(h - 34 - 16, 1.f), 520.f);
    const float bottom = std::min(std::max(h - 1, 0.f), 8.f);

    gui::Div header = collaboration_header(room, cx);
    gui::Div body = gui::div().flex().flex_col().flex_1().gap(gui::px(8)).pt(gui::px(8)).pb(gui::px(8));
    // The body takes one of two forms: the setup fields outside a room, or the preview, log,
    // typing line and composer inside one.
    if (!room.in_room()) {
        room_setup(body, *this, room, cx);
    } else {
        // With no minimum height the column can shrink to the panel, and the log, which takes the
        // spare space, gives way before the composer does.
        body.id("collaboration-connected-body").min_h_0();
        if (link->share_preview)
            body.child(share_preview(*this, cx));
        body.child(room_log(*this, room));
        if (std::string typing = collaboration_typing_line(room); !typing.empty())
            body.child(room_note(std::move(typing), palette::TEXT_MUTED).id("collaboration-typing"));
        body.child(room_composer(*this, room, cx));
    }

    rail_focus.tab_index(0);
    gui::Div panel = gui::div()
                         .id("collaboration-popup-panel")
                         .track_focus(panel_focus)
                         .role(gui::Role::Dialog)
                         .aria_label("Experimental human collaboration")
                         .absolute()
                         .left(gui::px(left))
                         .bottom(gui::px(bottom))
                         .w(gui::px(panel_w))
                         .h(gui::px(panel_h))
                         .p(gui::px(12))
                         .flex()
                         .flex_col()
                         .rounded(gui::px(12))
                         .border_1()
                         .border_color(gui::rgb(palette::BORDER))
                         .bg(gui::rgb(palette::SURFACE))
                         .shadow_lg()
                         .occlude();
    // Frosted before its content, so that the tint lies under it.
    panel = ui::glass::frosted(std::move(panel),
        { .corner_radii = gui::Corners<float>::all(12), .tint = palette::GLASS_FILL, .edge = 1 });
    panel.child(std::move(header))
        .child(std::move(body))
        .child(room_note("Leases coordinate ORVILAN peers only; direct App Server clients can bypass them.",
            palette::TEXT_MUTED)
                   .pt(gui::px(6))
                   .border_t_1()
                   .border_color(gui::rgb(palette::RULE)));
    // Deferred so that the panel is drawn over the window's other content and not in its place in
    // the tree.
    return gui::AnyElement(gui::deferred(std::move(panel)).priority(220));
}

RoomPart::RoomPart(registry::MainWindow& window, gui::App& app)
    : m_room(app.new_entity<Room>([&](Cx& cx) { return Room(window, cx); }))
{
    // Task control is the window's other Codex part, made after this one.
    m_room.update(app, [&window](Room& room, Cx&) {
        // Looked up at the time of the call, since task control does not exist yet when this is
        // set. A missing part or one of another type gives null. The window is held by reference
        // and has to outlive the room.
        room.task_control = [&window]() -> control::TaskControl* {
            auto* codex = dynamic_cast<TaskControlPart*>(window.part(TASK_CONTROL_PART));
            return codex ? codex->control.get() : nullptr;
        };
    });
}

// The order matters: `make_inputs` needs the link that `initialize` makes, and `consume` then
// takes in what has arrived without waiting for the timer.
void RoomPart::frame(gui::Window& window, gui::App& app)
{
    m_room.update(app, [&](Room& room, Cx& cx) {
        room.initialize(cx);
        room.make_inputs(window, cx);
        room.consume(cx);
    });
}

std::optional<gui::AnyElement> RoomPart::overlay(gui::Window& window, gui::App& app)
{
    const gui::Size viewport = window.viewport_size();
    return m_room.update(app,
        [&](Room& room, Cx& cx) { return room.overlay(float(viewport.width), float(viewport.height), cx); });
}

// At most one item. The availability test comes first because `rail_control` uses the link
// unchecked.
std::vector<std::pair<registry::Order, gui::AnyElement>> RoomPart::rail_items(gui::Window&, gui::App& app)
{
    std::vector<std::pair<registry::Order, gui::AnyElement>> items;
    m_room.update(app, [&](Room& room, Cx& cx) {
        if (!room.main.measurement() && room.available())
            items.emplace_back(0, gui::AnyElement(room.rail_control(cx)));
    });
    return items;
}

// Hashes what the rail button shows, so a change in it can be told without building the button. A
// new thing shown there has to be added here as well.
bool RoomPart::chrome_fingerprint(platform::SipHasher13& hash, gui::Window&, gui::App& app)
{
    const Room& room = m_room.read(app);
    if (room.main.measurement() || !room.available()) {
        // Stands for "no button". It cannot be mistaken for a shown one, whose first byte has bit
        // 0 set.
        hash.write_u8(0);
        return true;
    }
    const CollaborationState& state = room.link->state();
    // Bit 0 for shown, bit 1 for an open popup, bit 2 for being in a room: a popup open in a room
    // gives 1 | 2 | 4 = 7.
    hash.write_u8(uint8_t(1) | uint8_t(state.popup_open) << 1 | uint8_t(state.in_room()) << 2);
    hash.write_u64(state.unread);
    hash.write_text(collaboration_rail_label(state));
    return true;
}

void RoomPart::overlay_opening(app::TopLevelOverlay opening, gui::Window&, gui::App& app)
{
    // The room's own opening asks the others to close: it is not asked back.
    if (opening == app::TopLevelOverlay::Collaboration)
        return;
    // Collapses the link directly and drops the focus target it returns: going through
    // `Room::collapse_popup` would pull the focus to the rail or the stage while another overlay
    // opens.
    m_room.update(app, [&](Room& room, Cx&) {
        if (room.link && room.link->state().popup_open)
            (void)room.link->collapse_popup(
                room.main.density() == desktop_ui_settings::NavigationDensity::Full);
    });
}

// Stops the timer loop, which notices when it next wakes, within about 50 milliseconds, and ends.
void RoomPart::quitting(gui::App& app)
{
    m_room.update(app, [](Room& room, Cx&) { room.stop_polling(); });
}

// Null until a frame has made the link, and for good in a measurement window, so callers have to
// test it. The result shares ownership with the room.
std::shared_ptr<control::RoomLink> RoomPart::link(const gui::App& app) const
{
    return m_room.read(app).link;
}

void RoomPart::open_popup(gui::Window& window, gui::App& app)
{
    m_room.update(app, [&](Room& room, Cx& cx) { room.open_popup(window, cx); });
}

// The first room part in the list, found by its type, or null when the window has none. The list
// keeps ownership.
RoomPart* room_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts)
{
    for (const auto& part : parts)
        if (auto* room = dynamic_cast<RoomPart*>(part.get()))
            return room;
    return nullptr;
}

} // namespace codex::view
