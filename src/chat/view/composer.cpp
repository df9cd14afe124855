// The native composer: the attachment tray, the text area, the starter prompts, the toolbar (tools with
// their menu and the saved-prompt popover, the emoji trigger, the model trigger with its picker), send or
// stop, the notice and the image drop target.
#include "chat/view/state.hpp"

#include "chat/text.hpp"
#include "chat/view/presentation.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/popover.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/drops.hpp"
#include "gui/platform/window.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"

#include <algorithm>

namespace palette = gui::kit::palette;

namespace chat_view {

using gui::px;
using gui::rgb;
using gui::SharedString;

namespace {

// Copies the text, so the element may keep it after the caller's string, often a temporary made by
// joining pieces, is gone.
SharedString composer_text(std::string_view text)
{
    return SharedString(std::string(text));
}

// The chips and their click handlers refer to these by index, and the loop that draws them counts
// to three, so the two must change together.
constexpr const char* STARTERS[] = { "Summarize the current signal field",
    "Which region is strongest right now?", "Suggest a focused next experiment" };

// Gates about images are announced as alerts and drawn in the warning colour; the remaining ones
// read as plain status.
bool warning_gate(app::ComposerGate gate)
{
    return gate == app::ComposerGate::InvalidImages || gate == app::ComposerGate::ImageInputUnavailable
        || gate == app::ComposerGate::ModelLacksVision;
}

// Draws one draft in the shape its state calls for: processing, ready or invalid. The remove
// button is built once up front and moved into whichever branch runs, so a draft can be removed in
// each of the three states.
gui::AnyElement attachment_chip(const app::ChatAttachmentDraft& draft, Cx& cx)
{
    // The draft's id names the elements and is all the click handler captures. The draft itself is
    // a reference into the desk's list, which may have changed by the time of the click.
    uint64_t id = app::draft_id(draft);
    gui::Div remove = ui::chat::button(
        gui::ElementId("chat-attachment-remove-" + std::to_string(id)), "REMOVE", false, false, false);
    remove.w(px(64)).h(px(24)).flex_none().on_click(
        cx.listener([id](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.state->desk.remove_chat_attachment(id);
            vcx.notify();
        }));
    gui::Div chip = gui::div()
                        .id(gui::ElementId("chat-attachment", id))
                        .rounded(px(2))
                        .border_1()
                        .bg(rgb(palette::STAGE))
                        .flex_none()
                        .min_h(px(66))
                        .flex();
    // Shared by the processing and ready shapes. The zero basis and zero minimum width let it
    // shrink beside the fixed 52-pixel square instead of widening the chip.
    gui::Div column
        = gui::div().flex_grow().flex_shrink().flex_basis(px(0)).min_w_0().flex().flex_col().gap(px(5));
    if (std::holds_alternative<app::AttachmentProcessing>(draft)) {
        chip.role(gui::Role::Status)
            .aria_label("Image attachment processing")
            .w(px(190))
            .p(px(6))
            .flex_row()
            .items_center()
            .gap(px(8))
            .border_color(rgb(palette::RULE))
            .child(gui::div()
                       .size(px(52))
                       .flex_none()
                       .rounded(px(2))
                       .bg(rgb(palette::RAISED))
                       .flex()
                       .items_center()
                       .justify_center()
                       .text_xs()
                       .text_color(rgb(palette::WARNING))
                       .child("\u2026"))
            .child(column
                       .child(gui::div()
                                  .text_xs()
                                  .text_color(rgb(palette::TEXT_SECONDARY))
                                  .child("PROCESSING IMAGE"))
                       .child(std::move(remove)));
    } else if (const auto* ready = std::get_if<app::AttachmentReady>(&draft)) {
        // Reads as the kind, a dot and the size, for example 800 × 600 for an image 800 wide and
        // 600 high. It serves both as the visible line and as the end of the accessible label.
        std::string meta = attachment_kind(ready->attachment.mime_type) + " \u00b7 "
            + std::to_string(ready->attachment.width) + " \u00d7 " + std::to_string(ready->attachment.height);
        gui::Div preview
            = gui::div().size(px(52)).flex_none().rounded(px(2)).overflow_hidden().bg(rgb(palette::RAISED));
        // A ready attachment may have no preview or one without pixels; the plain raised square
        // then stands in its place, so the chip keeps its layout.
        if (ready->preview && !ready->preview->rgba.empty())
            preview.child(gui::img(gui::ImageSource::rgba(ready->preview->rgba.data(),
                                       int(ready->preview->width), int(ready->preview->height)))
                              .object_fit(gui::ObjectFit::Cover)
                              .size_full());
        chip.role(gui::Role::Group)
            .aria_label(composer_text("Image attachment ready: " + meta))
            .w(px(220))
            .p(px(6))
            .flex_row()
            .items_center()
            .gap(px(8))
            .border_color(rgb(palette::BORDER))
            .child(std::move(preview))
            .child(column.child(gui::div().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child(meta))
                       .child(std::move(remove)));
    } else {
        // Taken to be the only state left. std::get throws for any other alternative, so a new
        // kind of draft needs its own branch above.
        const auto& invalid = std::get<app::AttachmentInvalid>(draft);
        chip.role(gui::Role::Alert)
            .aria_label(composer_text("Image attachment failed: " + invalid.message))
            .w(px(240))
            .p(px(7))
            .flex_col()
            .justify_between()
            .gap(px(5))
            .border_color(rgb(palette::DANGER))
            .child(gui::div().text_xs().text_color(rgb(palette::DANGER)).line_clamp(2).child(invalid.message))
            .child(std::move(remove));
    }
    return chip;
}

/// How tall the composer's popovers may be: room above the model anchor, under the header.
std::pair<float, float> popover_budget(const app::ChatDesk& desk)
{
    // Both rectangles come from measurements stored on the desk. Until both have a height there is
    // nothing to subtract, and the full limits of 400 and 360 are used.
    const app::Bounds& stage = desk.chat_stage_bounds;
    const app::Bounds& anchor = desk.model_anchor_bounds;
    if (stage.height <= 0 || anchor.height <= 0)
        return { 400.0f, 360.0f };
    // Eight pixels stay free above the anchor and eight below the 42 kept for the header. With the
    // stage at 0 and the anchor at 300 this gives 292 - 50 = 242, which limits both popovers; with
    // the anchor at 700 it gives 642, and the limits of 400 and 360 apply. The lower clamp of 1
    // keeps the height positive when there is no room.
    float available = float((anchor.y - 8) - (stage.y + 42 + 8));
    return { std::clamp(available, 1.0f, 400.0f), std::clamp(available, 1.0f, 360.0f) };
}

// Builds the tools trigger and, if at least one tool can be used, the popover menu behind it. The
// menu's rows come from the desk, and its open state lives there too, so the popover only reports
// changes and redraws from the desk.
gui::AnyElement tools_control(ChatView::State& s)
{
    app::ComposerToolsAvailability availability = s.desk.composer_tools_availability();
    // The description names whichever tool is unavailable and why, so the reason reaches the user
    // before the menu is opened.
    bool both = availability.image_unavailable && availability.saved_prompts_unavailable;
    std::string description;
    if (both)
        description
            = "Tools unavailable. " + availability.image_label + ". " + availability.saved_prompts_label;
    else if (availability.image_unavailable)
        description = "Tools and attachments. Add photos unavailable: " + availability.image_label;
    else if (availability.saved_prompts_unavailable)
        description = "Tools and attachments. Saved prompts unavailable: " + availability.saved_prompts_label;
    else
        description = "Tools and attachments";
    ui::chat::ToolsTrigger trigger { composer_text(description), s.tools_trigger, s.desk.chat_tools_open(),
        both };
    // With no tool to offer, the trigger is returned bare and there is no menu to open.
    if (both)
        return trigger.render();
    return gui::kit::popover("chat-tools-popover")
        .open(s.desk.chat_tools_open())
        // Above the trigger: the composer sits at the foot of the window.
        .anchor(gui::Corner::BottomLeft)
        .track_focus(s.tools_menu)
        .trigger([trigger](bool) { return gui::AnyElement(trigger.render()); })
        .on_open_change([weak = s.weak, availability](bool open, gui::Window&, gui::App& a) {
            (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
                // The desk gets the availability as it was when this trigger was drawn, so the
                // menu agrees with the description shown on it.
                view.state->desk.set_chat_tools_open(open, availability);
                vcx.notify();
            });
        })
        .content([weak = s.weak](gui::Window&, gui::App& a) -> gui::AnyElement {
            // The popup surface's look without its occlusion: the popover's own content occludes, and an
            // occluding child would hide the pointer from it, so that every press read as one outside.
            gui::Div panel = gui::div()
                                 .id("chat-tools-menu")
                                 .border_1()
                                 .border_color(rgb(palette::BORDER))
                                 .rounded(px(10))
                                 .shadow_lg()
                                 .bg(rgb(palette::SURFACE))
                                 .w(px(244))
                                 .p(px(1))
                                 .flex()
                                 .flex_col();
            panel.child(ui::chat::popup_inner_highlight()).child(ui::chat::tools_menu_inspector_aliases());
            // The content is built in a later callback, when the view may already be gone; the
            // empty panel is returned then, as it is when the desk has no menu.
            auto entity = weak.upgrade();
            if (!entity)
                return panel;
            const app::ChatDesk& desk = entity->read(a).state->desk;
            if (!desk.tools_menu)
                return panel;
            ChatView::State& st = *entity->read(a).state;
            for (const app::ToolsMenuItem& item : desk.tools_menu->items) {
                // The tool's enum value is the index, so the array needs a slot for each tool the
                // menu can list. The handles live in the view's state, not in the row, so focus
                // outlasts the rebuilding of the rows.
                gui::FocusHandle& handle = st.tools_rows[size_t(item.tool)];
                // A disabled row is still shown, but the Tab key passes over it.
                handle.tab_index(0).tab_stop(!item.disabled);
                gui::Div row = ui::chat::quiet_button(
                    element_id(item.tool == app::ComposerTool::AttachImages ? "chat-tools-attach"
                                                                            : "chat-tools-saved-prompts"),
                    composer_text(item.label), item.disabled);
                row.track_focus(handle);
                // A disabled row gets neither a click nor a key handler, so it cannot activate its
                // tool by either route.
                if (!item.disabled) {
                    row.on_click(
                        [weak, tool = item.tool](const gui::ClickEvent&, gui::Window&, gui::App& app) {
                            (void)weak.update(app, [&](ChatView& view, Cx& vcx) {
                                view.state->desk.activate_tool(tool);
                                vcx.notify();
                            });
                        });
                    row.on_key_down([weak, tool = item.tool](
                                        const gui::KeyDownEvent& event, gui::Window& w, gui::App& app) {
                        const gui::Modifiers& m = event.keystroke.modifiers;
                        // Only a bare activation key counts. Combined with Control, Alt, Shift or
                        // the platform key, the event is left untouched for other handlers.
                        if (m.control || m.alt || m.shift || m.platform
                            || !app::source_tab_activation_key(event.keystroke.key))
                            return;
                        // Both are called before the tool runs, so the same key press is not acted
                        // on a second time by a default action or an outer handler.
                        w.prevent_default();
                        app.stop_propagation();
                        (void)weak.update(app, [&](ChatView& view, Cx& vcx) {
                            view.state->desk.activate_tool(tool);
                            vcx.notify();
                        });
                    });
                }
                panel.child(std::move(row));
            }
            if (desk.tools_menu->trailing_label)
                panel.child(gui::div()
                                .p(px(8))
                                .text_xs()
                                .text_color(rgb(palette::TEXT_MUTED))
                                .child(*desk.tools_menu->trailing_label));
            return panel;
        });
}

// Builds the model button, with its name, provider, mark and context ring, and hangs the picker
// from the same box. That box also measures itself, which is where popover_budget gets its anchor.
gui::AnyElement model_anchor(ChatView::State& s, Cx& cx)
{
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    // Stays null when there is no chat or when the selected id is not among the loaded models; the
    // placeholders below are then shown as they are.
    const chat::ChatModel* model = nullptr;
    if (chat)
        for (const chat::ChatModel& m : chat->models)
            if (m.id == chat->selected_model_id) {
                model = &m;
                break;
            }
    std::string name = "Select model", provider = "Provider unavailable";
    ui::activity::ModelMarkSpec mark = ui::activity::model_mark_spec("", "", "", "");
    // The last value is the kind. Only kind 1 is drawn as not measured further down, so this 2
    // gives the unavailable ring.
    ContextPresentation context { "Context unavailable", "Context tracing unavailable for the selected model",
        2 };
    if (model) {
        name = model->accepts_images ? model->name + " \u00b7 Vision" : model->name;
        provider = model->provider;
        mark = ui::activity::model_mark_spec(model->provider, model->provider_key, model->id, model->name);
        context = context_presentation(model->context_window);
    }
    // The model cannot be changed during a turn, while a composer edit is open, or before the
    // models have loaded. The last test relies on the order of the status enum: LoadingModels and
    // whatever is declared before it count as not ready.
    bool disabled = !chat || chat->in_flight_turn_id || s.desk.composer_edit
        || chat->ui_status <= app::ChatUiStatus::LoadingModels;
    ui::chat::ContextRingState ring;
    ring.kind = context.kind == 1 ? ui::chat::ContextRingState::Kind::NotMeasured
                                  : ui::chat::ContextRingState::Kind::Unavailable;
    gui::Div trigger = ui::chat::model_trigger("chat-model-trigger", s.model_trigger, composer_text(name),
        composer_text(provider), mark, ring, composer_text(context.label), composer_text(context.detail),
        s.desk.model_picker_open, false, disabled);
    if (!disabled)
        trigger.on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
            ChatView::State& st = *view.state;
            // Closing puts the focus back on the trigger, so keyboard users stay where they were.
            // Opening goes through the desk instead of just setting the flag.
            if (st.desk.model_picker_open) {
                st.desk.model_picker_open = false;
                st.model_trigger.focus(w);
            } else {
                st.desk.open_model_picker();
            }
            vcx.notify();
        }));
    gui::Div anchor
        = gui::div()
              .id("chat-model-anchor")
              .relative()
              .w(px(240))
              .min_w(px(120))
              .max_w(px(240))
              .flex_shrink()
              .child(gui::measure_layer([weak = s.weak](gui::Bounds b, gui::Window&, gui::App& a) {
                  (void)weak.update(a, [&](ChatView& view, Cx&) {
                      // Stored during layout without a notification, so measuring does not cause
                      // another frame by itself. The toolbar works out its budget before this box
                      // is built, so it uses the position from an earlier frame.
                      view.state->desk.model_anchor_bounds
                          = { b.origin.x, b.origin.y, b.size.width, b.size.height };
                  });
              }))
              .child(std::move(trigger));
    // Added to the anchor, not the toolbar, so that the picker is placed relative to this box.
    if (std::optional<gui::AnyElement> picker = model_picker_popover(s, cx))
        anchor.child(std::move(*picker));
    return anchor;
}

} // namespace

namespace {

/// The images waiting to go with the next message.
gui::Div attachment_tray(const app::NativeChatState& chat, Cx& cx)
{
    // One row that scrolls sideways: the chips do not shrink, so many attachments widen the
    // content and not the composer. Stretching gives chips of different states the same height.
    gui::Div tray = gui::div()
                        .id("chat-attachment-tray")
                        .w_full()
                        .min_w_0()
                        .flex()
                        .flex_row()
                        .items_stretch()
                        .gap(px(7))
                        .overflow_x_scroll();
    for (const app::ChatAttachmentDraft& draft : chat.attachments)
        tray.child(attachment_chip(draft, cx));
    return tray;
}

/// The three starters a new conversation offers.
gui::Div starter_chips(bool disabled, Cx& cx)
{
    gui::Div chips
        = gui::div().id("chat-initial-suggestions").w_full().flex().flex_row().flex_wrap().gap(px(8));
    // The index is both the element's id and the key into the starter texts, so the handler needs
    // to capture nothing else.
    for (size_t i = 0; i < 3; ++i) {
        gui::Div chip = ui::chat::prompt_chip(
            gui::ElementId("chat-prompt", i), shared_text(STARTERS[i]), false, false, disabled);
        if (!disabled)
            chip.on_click(cx.listener([i](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                app::ChatDesk& desk = view.state->desk;
                // Replaces whatever was typed and leaves the sending to the user.
                desk.replace_chat_composer_value(STARTERS[i]);
                if (desk.chat) {
                    // The composer now holds new text, so the old place in the history and the
                    // draft kept beside it must not be carried over to it.
                    desk.chat->history_cursor.reset();
                    desk.chat->history_draft.clear();
                }
                vcx.notify();
            }));
        chips.child(std::move(chip));
    }
    return chips;
}

/// Under the input: the tools with the saved prompts, the emoji trigger, the model and SEND or STOP.
gui::Div composer_toolbar(
    ChatView::State& s, app::ComposerGate gate, bool request_in_flight, bool turn_pending, Cx& cx)
{
    // Only the saved-prompt height is needed here; the cast marks the other half of the pair as
    // deliberately unused.
    auto [picker_budget, saved_budget] = popover_budget(s.desk);
    (void)picker_budget;
    gui::Div tools = gui::div().id("chat-tools-anchor").relative().flex_none().child(tools_control(s));
    if (std::optional<gui::AnyElement> saved = saved_prompt_popover(s, saved_budget, cx))
        tools.child(std::move(*saved));
    // The emoji picker is shared between targets, so being open is not enough: this trigger reads
    // as expanded only when the picker was opened for the composer.
    bool emoji_for_composer = s.desk.emoji_picker.open && s.desk.emoji_picker.target
        && std::holds_alternative<emoji::target::NativeComposer>(*s.desk.emoji_picker.target);
    gui::Div emoji_trigger
        = ui::chat::quiet_icon_button_with_hover("chat-emoji-trigger", "activity/chat-reaction.svg",
            "Open offline emoji picker", false, palette::RAISED, palette::ACCENT_BRIGHT);
    emoji_trigger.aria_expanded(emoji_for_composer)
        .on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.state->desk.toggle_emoji_picker(emoji::target::NativeComposer {});
            vcx.notify();
        }));

    gui::Div action;
    if (request_in_flight || turn_pending) {
        action = ui::chat::primary_action_button("chat-stop", "activity/chat-stop.svg",
            shared_text(turn_pending ? "Waiting for cancellation to finish\u2026" : "Stop response"),
            turn_pending ? ui::chat::PrimaryActionState::Disabled : ui::chat::PrimaryActionState::Stop);
    } else {
        // SEND stays visible when the gate is closed, but disabled, without a handler and labelled
        // with the gate's sentence, so the button itself says what is missing.
        bool ready = gate == app::ComposerGate::Ready;
        action = ui::chat::primary_action_button("chat-send", "activity/chat-send.svg",
            ready ? SharedString("Send message") : composer_text(app::sentence(gate)),
            ready ? ui::chat::PrimaryActionState::Ready : ui::chat::PrimaryActionState::Disabled);
        if (ready)
            action.on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                view.state->desk.send_chat();
                vcx.notify();
            }));
    }
    // The empty growing child takes up the spare width, which keeps the tools at the left edge and
    // the model and action buttons at the right.
    return std::move(gui::div()
                         .w_full()
                         .min_w_0()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(8))
                         .child(std::move(tools))
                         .child(std::move(emoji_trigger))
                         .child(gui::div().flex_grow().flex_shrink().flex_basis(px(0)))
                         .child(model_anchor(s, cx))
                         .child(std::move(action)));
}

/// Over the whole composer while images are dragged in; dropped ones attach as the file picker's do.
gui::Div with_image_drop(gui::Div box, ChatView::State& s, gui::Window& window)
{
    // Part of the tree on every draw and only made visible while something is dragged over the
    // window. Its absolute position keeps it from moving the composer's other children.
    box.child(gui::div()
                  .id("chat-image-drop-target")
                  .absolute()
                  .inset_0()
                  .flex()
                  .items_center()
                  .justify_center()
                  .rounded(px(20))
                  .text_sm()
                  .text_color(rgb(palette::ACCENT_BRIGHT))
                  .visible(gui::drag_position(window).has_value())
                  .child("Drop images to attach"));
    // Image files dropped from outside are attached as the file picker's are.
    return gui::on_drop_paths(
        std::move(box), [weak = s.weak](const gui::ExternalPaths& dropped, gui::Window&, gui::App& a) {
            (void)weak.update(a, [&](ChatView& view, Cx&) {
                // The paths are copied because the drop event is only lent to this handler, while
                // the sources are moved on into the desk.
                std::vector<app::ChatImageSource> sources(dropped.paths.begin(), dropped.paths.end());
                // The desk decides what is accepted and returns a batch only when there is
                // something to decode; with no batch, no decoding starts.
                if (auto batch = view.state->desk.queue_chat_image_sources(std::move(sources)))
                    view.state->decode_chat_images(std::move(*batch));
                // Outside the condition, so whatever the desk recorded about the drop is drawn
                // even when no batch came back.
                view.state->request_repaint();
            });
        });
}

} // namespace

// Assembles the whole composer from the desk's current state. The facts about the chat are
// gathered first, because the gate, the notice, the starters and the toolbar all depend on them.
// The children are then added from top to bottom: attachments, input, starters, toolbar, notice. A
// missing chat is allowed throughout and leads to the setup gate.
gui::AnyElement composer_shell(ChatView::State& s, gui::Window& window, Cx& cx)
{
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    bool turn_pending = chat && chat->in_flight_turn_id;
    bool request_in_flight = false;
    // The opposite of the loading test in model_anchor; both depend on the order of the status
    // enum and must stay in step.
    bool session_ready = chat && chat->ui_status > app::ChatUiStatus::LoadingModels;
    // A user message counts once it has an image or text other than white space. The starters are
    // offered until the first such message, so blank ones do not hide them.
    bool has_visible_user = false;
    if (chat)
        for (const chat::ChatMessage& m : chat->messages)
            if (m.role == chat::ChatRole::User && (!chat::text::trim(m.text).empty() || !m.images.empty())) {
                has_visible_user = true;
                break;
            }
    // Text such as " \n" counts as none, just like a composer without a value, so blanks alone
    // cannot open the gate.
    bool has_text = s.desk.composer && !chat::text::trim(*s.desk.composer).empty();
    app::ComposerGate gate = chat ? chat->composer_gate(has_text) : app::ComposerGate::NeedsSetup;
    std::optional<std::string> notice_text;
    // A notice about attachments takes precedence over the gate's own sentence. An empty composer
    // is the normal resting state, so the Empty gate is left without a notice, as Ready is.
    bool explicit_notice = chat && chat->attachment_notice;
    if (explicit_notice)
        notice_text = *chat->attachment_notice;
    else if (request_in_flight)
        notice_text = chat->status;
    else if (gate != app::ComposerGate::Ready && gate != app::ComposerGate::Empty)
        notice_text = std::string(app::sentence(gate));

    // The input entity may not exist yet; the border then keeps its unfocused colour and the input
    // is left out below.
    bool focused = false;
    if (s.composer)
        focused = s.composer->read(s.app).focus_handle().is_focused(window);
    bool zoz = s.presentation == Presentation::Zoz;

    gui::Div box = gui::div()
                       .id("chat-composer")
                       .relative()
                       .min_w_0()
                       .p_x(px(12))
                       .p_y(px(8))
                       .flex()
                       .flex_col()
                       .gap(px(8))
                       .bg(rgb(palette::SURFACE))
                       .border_1()
                       .border_color(rgb(focused ? palette::ACCENT_DIM : palette::RULE))
                       .rounded(px(zoz ? 12 : 20));
    if (!zoz)
        box.shadow_sm();

    // Left out entirely when there are no drafts, because an empty tray would still take up one of
    // the column's gaps.
    if (chat && !chat->attachments.empty())
        box.child(attachment_tray(*chat, cx));
    if (s.composer)
        box.child(gui::kit::text_input(*s.composer)
                      .id("chat-composer-input")
                      .appearance(false)
                      .w_full()
                      .min_h(px(40)));
    // The starters are drawn but disabled while a turn is pending or the models are still loading,
    // so the layout does not jump when they become usable.
    if (!has_visible_user)
        box.child(starter_chips(request_in_flight || turn_pending || !session_ready, cx));
    box.child(composer_toolbar(s, gate, request_in_flight, turn_pending, cx));
    if (notice_text) {
        // An attachment notice counts as a warning for the role and the spoken prefix, whatever
        // the gate says; the text colour depends on the gate alone.
        bool warning = explicit_notice || warning_gate(gate);
        box.child(gui::div()
                      .id("chat-composer-notice")
                      .role(warning ? gui::Role::Alert : gui::Role::Status)
                      .aria_label(composer_text(
                          std::string(warning ? "Chat composer warning: " : "Chat composer status: ")
                          + *notice_text))
                      .text_xs()
                      .text_color(rgb(warning_gate(gate) ? palette::WARNING : palette::TEXT_SECONDARY))
                      .child(*notice_text));
    }
    // While a composer edit is open the box takes no dropped images. The box is passed by value
    // and handed back wrapped, so it must be assigned again before it goes into the shell.
    if (!s.desk.composer_edit)
        box = with_image_drop(std::move(box), s, window);
    return gui::div()
        .id("chat-composer-shell")
        .relative()
        .min_w_0()
        .flex_none()
        .p_x(px(12))
        .pb(px(8))
        .bg(rgb(palette::STAGE))
        .child(std::move(box));
}

} // namespace chat_view
