/*
 * Builds one sheet that shows the shared widgets side by side in fixed states, with ids by which
 * single widgets can be found. Gallery::render() first makes sure that the focus handles exist,
 * then joins four columns: general components, plan widgets, chat pieces and chat controls. The
 * texts, counts and flags are constants. What varies comes from the Gallery: its focus handles,
 * and the time and reduce-motion flag handed to the plan column. With the same inputs the sheet is
 * built the same way again.
 */
#include "gallery.hpp"

#include "gui/element/div.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"
#include "ui/glass.hpp"
#include "ui/plan_view/widgets.hpp"

namespace ui::gallery {
namespace {

namespace w = plan_view::widgets;

// The fixed width gives the overlong texts on the sheet something to run out of. A caller can
// still set another width on the result, as controls() does.
gui::Div column()
{
    return gui::div().w(gui::px(300)).flex().flex_col().gap(gui::px(8));
}

// Wraps a widget that is built without an id of its own, so that it can be found on the sheet. It
// spans the column, which gives the widget inside the same width to fill. The id goes through
// from_static, so pass a string literal or other text that lives as long as the program.
gui::Div probe(const char* id)
{
    return gui::div().id(gui::SharedString::from_static(id)).w_full();
}

gui::Div general()
{
    using namespace ui::components;
    // Shows resting, selected, accented and disabled variants, and a row whose label and value are
    // both too long for the column. The load bars take 0 and 0.5 as well as 2 and -1, which lie
    // outside the range from empty to full, so the sheet also shows how a bar treats values it
    // can't draw as they are. Each id appears once, and an addition needs a new one.
    return column()
        .child(section_label("GENERAL"))
        .child(probe("g-metric").child(metric_row("NEURONS", "4096")))
        .child(probe("g-metric-long")
                   .child(metric_row("A LABEL FAR TOO LONG FOR ITS COLUMN",
                       "a value far too long for the rest of the row")))
        .child(flat_button("flat-rest", "RETRY RENDERER", false, false, false))
        .child(flat_button("flat-selected", "SELECTED", true, false, false))
        .child(flat_button("flat-accent", "ACCENT", false, true, false))
        .child(flat_button("flat-disabled", "DISABLED", false, true, true))
        .child(icon_button(
            "icon-rest", "gallery-rest", "activity/mode-brain.svg", "Open brain", false, false, false))
        .child(icon_button("icon-selected-accent", "gallery-selected", "activity/plan-git-branch.svg", "Git",
            true, true, false))
        .child(icon_button(
            "icon-disabled", "gallery-disabled", "activity/memory-brain.svg", "Memory", false, true, true))
        .child(section_label("Mixed Case Caption"))
        .child(probe("g-load-zero").child(load_bar("ZERO", 0)))
        .child(probe("g-load-half").child(load_bar("HALF", 0.5f)))
        .child(probe("g-load-over").child(load_bar("OVER", 2)))
        .child(probe("g-load-negative").child(load_bar("NEG", -1)))
        .child(probe("g-load-long").child(load_bar("ATTENTION", 0.5f)))
        .child(probe("g-rule").child(rule()))
        .child(gui::div().id("g-open-dot").child(open_dot()));
}

gui::Div plan(bool reduce_motion, float time)
{
    // Two done steps, one active, one pending and another done one: three of five, the same as the
    // "3/5" in the section heading further down. The done step after a pending one shows that the
    // states need not come in order.
    static const uint8_t STEPS[] = { 2, 2, 1, 0, 2 };
    // Shorter than STEPS on purpose of the override: it replaces the first segment's fraction
    // alone, so that done step is drawn half full, and the other four follow their state.
    static const float FILLS[] = { 0.5f };
    gui::Div pills = gui::div().id("g-pills").flex().flex_wrap().gap(gui::px(4));
    // Runs up to and including 5, the last of the known session status codes, so there is one pill
    // for each of the six. A new code needs a higher bound here to appear on the sheet.
    for (uint8_t status = 0; status <= 5; ++status)
        pills.child(w::status_pill(status, reduce_motion, time));
    gui::Div marks = gui::div().flex().gap(gui::px(6)).items_center();
    // The done mark is given a `pop` of 0 and the other two get 1, so both values are drawn.
    for (uint8_t state : { 0, 1, 2 })
        marks.child(w::step_mark(state, reduce_motion, 14, time, state == 2 ? 0 : 1));
    // The fullest estimate: each optional part is present and one of four steps is finished. The
    // fields are named in the order of their declaration, which designated initializers require,
    // so moving a field in Estimate means moving it here too.
    w::Estimate estimate { .text = "about 12 minutes left",
        .figure = gui::SharedString("12m"),
        .finish = gui::SharedString("14:20"),
        .detail = gui::SharedString("from 3 finished steps"),
        .confidence = 2,
        .steps = 4,
        .finished_steps = 1,
        .status = 3 };
    // All four steps are finished and the optional parts are left out.
    w::Estimate complete { .text = "done", .steps = 4, .finished_steps = 4, .status = 2 };
    // Just a text and a status. `steps` stays 0, so the estimate line also has to cope with a plan
    // that has no steps to count.
    w::Estimate plain { .text = "no estimate yet", .status = 1 };
    gui::Div checkpoints = gui::div().flex().flex_col().gap(gui::px(4));
    // Steps by four to take the kinds 0, 4 and 8, the first, the middle and the last of the known
    // ones. The kind is also the number in the element id, which keeps the three lines apart.
    for (uint8_t kind = 0; kind <= 8; kind += 4)
        checkpoints.child(w::checkpoint_line(
            { "checkpoint", kind }, kind, "14:02", "Wrap-up", gui::SharedString("shipped")));
    // The popup actions carry the counts 0, 7 and 100, that is none, a plain number and one past
    // the 99 up to which a badge is written in full. One place line has an empty folder and shows
    // the branch alone. The three tool lines are a failed call, a running call and a subagent's
    // call, the last one indented by 12 and at an `appear` of 0.5. The reduce-motion flag and the
    // time go to the animated widgets unchanged, so a fixed time gives a fixed picture.
    return column()
        .child(ui::components::section_label("PLAN AND RAIL"))
        .child(gui::div()
                   .flex()
                   .gap(gui::px(6))
                   .child(ui::activity::item(
                       "rail-brain", "activity/mode-brain.svg", "Brain", true, 0, false, true))
                   .child(ui::activity::item(
                       "rail-chat", "activity/mode-chat.svg", "Chat", false, -1, false, true))
                   .child(ui::activity::item(
                       "rail-off", "activity/mode-virality.svg", "Virality", false, 0, true, false))
                   .child(ui::activity::popup_action("popup-plain", "activity/collaboration-share.svg",
                       "Collaboration", false, false, { "No unread messages", "badge-none", 0 }))
                   .child(ui::activity::popup_action("popup-seven", "activity/collaboration-share.svg",
                       "Collaboration", true, false, { "7 unread messages", "badge-seven", 7 }))
                   .child(ui::activity::popup_action("popup-many", "activity/collaboration-share.svg",
                       "Collaboration", false, true, { "Many unread messages", "badge-many", 100 })))
        .child(pills)
        .child(gui::div().id("g-progress").child(w::progress_bar(STEPS, FILLS, reduce_motion, time)))
        .child(gui::div()
                   .flex()
                   .gap(gui::px(12))
                   .child(w::confidence_bars("g-confidence-0", 0, "LOW confidence"))
                   .child(w::confidence_bars("g-confidence-2", 2, "HIGH confidence"))
                   .child(w::live_dot(0xc8f000, reduce_motion, 8, time))
                   .child(marks)
                   .child(w::count("activity/plan-terminal.svg", 0xa4a4aa, "12"))
                   .child(w::icon_button("g-plan-button", "activity/plan-eye.svg", "Ctrl+Shift+E", true)))
        .child(w::eta_line("plan-eta", estimate))
        .child(w::eta_line("plan-eta-complete", complete))
        .child(w::eta_line("plan-eta-plain", plain))
        .child(w::section_heading("plan-checklist", "activity/plan-list-checks.svg", "3/5", "Checklist"))
        .child(w::place_line("~/src/orvilan", "main"))
        .child(w::place_line("", "feature/kit"))
        .child(w::tool_line({ .name = "Bash",
                                .icon = "activity/plan-terminal.svg",
                                .detail = gui::SharedString("cargo test"),
                                .figure = "2.1s",
                                .failed = true },
            reduce_motion, 0, time, 1))
        .child(w::tool_line(
            { .name = "Read", .icon = "activity/plan-file-text.svg", .figure = "0.2s", .running = true },
            reduce_motion, 0, time, 1))
        .child(w::tool_line({ .name = "mcp__github__create_issue",
                                .icon = "activity/plan-plug.svg",
                                .figure = "1",
                                .subagent = true },
            reduce_motion, 12, time, 0.5f))
        .child(checkpoints)
        .child(w::skeleton(reduce_motion, 0.6f, time));
}

gui::Div chat()
{
    using ui::chat::ContextRingState;
    gui::Div rings = gui::div().flex().gap(gui::px(8));
    // Three known states, the last of them with 1.2 and so past a full ring, and the two kinds
    // that have no measurement and carry zeros. The ids are literals, which outlive this local
    // array, as from_static needs.
    const std::pair<const char*, ContextRingState> RINGS[] = {
        { "ring-half", { ContextRingState::Kind::Known, 3, 0.5f } },
        { "ring-amber", { ContextRingState::Kind::Known, 0, 0.85f } },
        { "ring-over", { ContextRingState::Kind::Known, 4, 1.2f } },
        { "ring-unmeasured", { ContextRingState::Kind::NotMeasured, 0, 0 } },
        { "ring-unavailable", { ContextRingState::Kind::Unavailable, 0, 0 } },
    };
    for (const auto& [id, state] : RINGS)
        rings.child(gui::div()
                        .id(gui::SharedString::from_static(id))
                        .child(ui::chat::context_ring(state, "Context", "Context usage")));
    // Among the ordinary pieces are three edge cases: a progress row with the fraction -3, a card
    // with an empty heading, and a popup surface whose size is set here by the caller.
    return column()
        .child(ui::components::section_label("CHAT"))
        .child(ui::chat::card("CONTEXT BUDGET",
            gui::div()
                .flex()
                .flex_col()
                .gap(gui::px(6))
                .child(ui::chat::metric("NEURONS", "4,096", "fixed fixture"))
                .child(probe("g-field-half").child(ui::chat::progress_row("FIELD", "50%", 0.5f)))
                .child(probe("g-field-zero").child(ui::chat::progress_row("EMPTY", "0%", -3)))))
        .child(gui::div().id("g-card-empty").child(ui::chat::card("", gui::div().h(gui::px(10)))))
        .child(rings)
        .child(ui::chat::popup_surface("g-popup")
                   .w(gui::px(220))
                   .h(gui::px(80))
                   .child(ui::chat::popup_inner_highlight())
                   .child(ui::chat::tools_menu_inspector_aliases()));
}

gui::Div row()
{
    return gui::div().flex().items_center().gap(gui::px(6));
}

// Every chat control in its states; `glass` builds a few again inside a glass scope.
gui::Div controls(Gallery& gallery)
{
    using namespace ui::chat;
    using Kind = ContextRingState::Kind;
    // One mark and one ring are reused by the model trigger and the picker rows, so the
    // differences between most of those rows come from their texts and flags.
    const ui::activity::ModelMarkSpec mark = ui::activity::model_mark_spec("gpt-5", "", "", "");
    const ContextRingState ring { Kind::Known, 0, 0.4f };
    gui::Div chips = row().w_full();
    // The first chip has a text too long for its share of the row, and the second and third each
    // switch on a different flag. The index goes into the id as well, so the chips stay distinct.
    for (uint64_t index = 0; index < 3; ++index)
        chips.child(prompt_chip({ "chat-prompt", index },
            std::string(index == 0 ? "Explain what this repository does and where to start reading"
                                   : "Fix the failing test"),
            index == 1, index == 2, false));
    // Declared outside the block below, so that the column survives the end of the glass scope and
    // can be added to the sheet later.
    gui::Div glass = column().w_full().p(gui::px(4)).bg(gui::rgb(0x0a0a0b));
    {
        // Widgets look up whether glass is in effect while they are being built, so these must be
        // created during the life of `scope`. The block ends before the main column is put
        // together, which keeps the plain controls out of the glass look. Moving a widget across
        // that brace changes how it is drawn. The ids start with "glass-" so that they don't clash
        // with those of the plain controls.
        ui::glass::GlassScope scope;
        glass.child(button("glass-button", "GLASS", false, false, false))
            .child(row()
                       .child(toggle_icon_button(
                           "glass-toggle", "activity/chat-retry.svg", "Retry", false, false))
                       .child(quiet_icon_button_with_hover("glass-quiet-plain", "activity/chat-retry.svg",
                           "Retry", false, 0x1d1d21, 0xd6ff1a))
                       .child(quiet_icon_button_with_hover(
                           "glass-quiet-red", "activity/chat-retry.svg", "Delete", false, 0x2b1719, 0xff6b6b))
                       .child(primary_action_button(
                           "glass-stop", "activity/chat-stop.svg", "Stop response", PrimaryActionState::Stop))
                       .child(mode_tab("glass-tab", "TRAJECTORY", false, false, false)))
            .child(picker_row({ "glass-row", 0 }, "gpt-5", "OpenAI", mark, ring, "Context", "40 % used",
                false, false, false))
            .child(picker_row({ "glass-row", 1 }, "gpt-5-mini", "OpenAI", mark, ring, "Context", "40 % used",
                false, false, true));
    }
    // The later width replaces the 300 px of column(), because rows of buttons and tabs need more
    // room. Several controls below dereference a focus handle of the gallery, so render() has to
    // create the handles before it calls this function. The three picker rows pair a known, an
    // unavailable and an unmeasured context ring with different flags, and the second has a name
    // meant to run past two lines.
    return column()
        .w(gui::px(480))
        .child(ui::components::section_label("CHAT CONTROLS"))
        .child(button("cb-rest", "NEW TASK", false, false, false))
        .child(button("cb-accent-selected", "LOCAL", true, true, false))
        .child(button("cb-all", "YES", true, true, true))
        .child(quiet_button("cb-quiet", "CLOSE", false))
        .child(row()
                   .child(primary_action_button(
                       "chat-send", "activity/chat-send.svg", "Send", PrimaryActionState::Ready))
                   .child(primary_action_button(
                       "chat-stop", "activity/chat-stop.svg", "Stop response", PrimaryActionState::Stop))
                   .child(primary_action_button("chat-wait", "activity/chat-send.svg",
                       "Waiting for cancellation to finish…", PrimaryActionState::Disabled))
                   .child(icon_button("ib-rest", "activity/chat-retry.svg", "Retry", false, false, false))
                   .child(icon_button("ib-selected-off", "activity/chat-retry.svg",
                       "This response cannot be retried", true, false, true))
                   .child(toggle_icon_button("tg-on", "activity/chat-retry.svg", "Follow", true, false))
                   .child(toggle_icon_button("tg-off", "activity/chat-retry.svg", "Follow", false, false))
                   .child(scroll_to_bottom_button("chat-scroll-to-bottom", true))
                   .child(scroll_to_bottom_button("codex-scroll-to-bottom", false)))
        .child(row()
                   .child(mode_tab("mt-selected", "CHAT", true, false, false))
                   .child(mode_tab("mt-highlighted", "TRAJECTORY", false, true, false))
                   .child(mode_tab("mt-disabled", "LOG", true, false, true))
                   .child(icon_tab("it-selected", "activity/mode-chat.svg", "Chat", true, 0, false))
                   .child(icon_tab("it-other", "activity/mode-brain.svg", "Brain", false, -1, false))
                   .child(icon_tab("it-disabled", "activity/mode-brain.svg", "Brain", true, 0, true)))
        .child(row()
                   .child(source_icon_tab(
                       "source-chat", "activity/mode-chat.svg", "Chat", true, true, *gallery.source_focus))
                   .child(source_icon_tab(
                       "source-codex", "activity/mode-chat.svg", "Codex", false, false, *gallery.codex_focus))
                   .child(ToolsTrigger { "Attach an image or insert a saved prompt", *gallery.tools_focus }
                              .render())
                   .child(reaction_chip("reaction-codex", "\U0001F44D", true, false))
                   .child(reaction_chip("reaction-chat", "\U0001F44D", false, true)))
        .child(model_trigger("chat-model-trigger", *gallery.trigger_focus,
            "claude-opus-4-1 with a very long name", "Anthropic",
            ui::activity::model_mark_spec("claude-opus-4-1", "", "", ""), ring, "Context",
            "40 % of 200k used", false, false, false))
        .child(picker_row({ "chat-model-option", 0 }, "gpt-5", "OpenAI \u00b7 reasoning", mark, ring,
            "Context", "40 % used", true, true, false))
        .child(picker_row({ "chat-model-option", 1 },
            "a model whose name runs on and on across more than two lines of this narrow row", "detail", mark,
            { Kind::Unavailable, 0, 0 }, "Context", "not traced", false, false, false))
        .child(picker_row({ "chat-model-option", 2 }, "gpt-4", "retired", mark, { Kind::NotMeasured, 0, 0 },
            "Context", "not measured", true, false, true))
        .child(chips)
        .child(glass);
}

} // namespace

gui::AnyElement Gallery::render(gui::Window&, gui::Context<Gallery>& cx)
{
    // Creates a handle only where there is none yet, so later renders reuse the first ones and
    // keyboard focus stays with its control when the sheet is rebuilt. This has to come before
    // controls(), which dereferences all four. A control that needs a new handle also needs an
    // entry in this list.
    for (auto* handle : { &source_focus, &codex_focus, &trigger_focus, &tools_focus })
        if (!*handle)
            *handle = cx.focus_handle();
    // The time and the reduce-motion flag are read anew at each render, so a change to either
    // shows once the gallery is drawn again. The background and text colours are set on the root,
    // and children that set no text colour inherit this one.
    return gui::div()
        .id("gallery")
        .size_full()
        .bg(gui::rgb(0x0a0a0b))
        .text_color(gui::rgb(0xebebee))
        .p(gui::px(16))
        .flex()
        .gap(gui::px(16))
        .child(general())
        .child(plan(reduce_motion, time))
        .child(chat())
        .child(controls(*this));
}

} // namespace ui::gallery
