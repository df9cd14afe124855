// The Conversation Brain on screen: the card at the head of the native chat's context panel and the
// full connection view, one conversation as a human and an AI brain joined by the beam of its last
// exchange. Both read the desk's runtime each frame and keep nothing.
#include "chat/view/conversation_brain.hpp"

#include "chrome/connection.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "ui/chat.hpp"
#include "ui/codex.hpp"

#include <algorithm>
#include <span>

namespace palette = gui::kit::palette;

namespace chat_view {

using app::BrainDesk;
using gui::px;
using gui::rgb;
namespace cb = conversation_brain;
using DeskRun = ConversationBrainScene::Run;

namespace {

// Goes through an owned std::string, which matters in card_guidance: there the argument is the
// c_str() of a temporary that lives only until the end of that declaration. The pointer must not
// be null, because std::string is built straight from it.
gui::SharedString brain_text(const char* text)
{
    return gui::SharedString(std::string(text));
}
// Same route as brain_text, for element ids. The card and the full view use different ids for
// their canvases, such as conversation-brain-human-canvas and
// conversation-connection-human-canvas, so the two views stay distinct elements.
gui::ElementId brain_id(const char* text)
{
    return gui::ElementId(std::string(text));
}

/// Where the two sides of a conversation stand, as the readout and the pane frame show them.
ui::connection::SideRecord side_record(const cb::ConversationSide& side)
{
    // A reference into the caller's side, used only while the record is filled; the record itself
    // takes plain values.
    const cb::TextSignals& s = side.signals;
    ui::connection::SideRecord r;
    // Activity comes from the side's own level, while the other strengths come from its text
    // signals. The pane frame in connection_view is driven by this same number.
    r.activity = side.level;
    r.language = s.language;
    r.attention = s.attention;
    r.memory = s.memory;
    r.social = s.social;
    r.visual = s.visual;
    r.auditory = s.auditory;
    r.valence = s.valence;
    r.arousal = s.arousal;
    r.confidence = s.confidence;
    // Enumerations go into the record as bare bytes, so whoever reads the record has to agree with
    // the enum's numbering.
    r.language_kind = uint8_t(s.detected_language);
    // The side's activity names its phase one to one; a stopped side settles like a finished one.
    r.interaction_phase = std::min<uint8_t>(uint8_t(side.activity), uint8_t(cb::SideActivity::Finished));
    // This byte is an index into CARD_EVIDENCE: a side with text reads INFERRED TEXT (1) and one
    // without reads OBSERVED (0). The entries at 2 and 3 are not produced by this function.
    r.evidence_kind = side.has_text ? 1 : 0;
    return r;
}

/// Nothing observed yet: both sides at rest.
ui::connection::SideRecord resting_record()
{
    // Only three fields are set. The others, phase and evidence included, keep what SideRecord
    // gives them by default, and card_side still turns those two into a caption when there is no
    // conversation.
    ui::connection::SideRecord r;
    r.activity = 0.08F;
    r.valence = 0.5F;
    r.arousal = 0.25F;
    return r;
}

// How one direction looks in the bridge of the full view. The pointers refer to string literals,
// so a Direction can be copied or returned without any question of lifetime.
struct Direction {
    const char* arrow;
    uint32_t color;
    const char* label;
};

// Turns the byte from direction_code into arrow, colour and caption for connection_view. The card
// does not use it; it takes its caption from CARD_DIRECTIONS, so a change of wording has to be
// made in both places.
Direction direction_of(uint8_t code)
{
    if (code == ui::connection::LISTENING)
        return { "—", palette::TEXT_FAINT, "LISTENING" };
    if (code == ui::connection::HUMAN_TO_AI)
        return { "→", palette::ACCENT_BRIGHT, "HUMAN → AI" };
    // Reached for every code other than the two tested above. direction_code yields only three
    // values, so here that means AI_TO_HUMAN.
    return { "←", palette::ACCENT_BRIGHT, "AI → HUMAN" };
}

// Maps the conversation's flow to the byte the ui::connection helpers take. There is no default
// label, so a compiler that checks switches over enums can point out a flow added later.
uint8_t direction_code(cb::ConversationFlow flow)
{
    switch (flow) {
    case cb::ConversationFlow::HumanToAi:
        return ui::connection::HUMAN_TO_AI;
    case cb::ConversationFlow::AiToHuman:
        return ui::connection::AI_TO_HUMAN;
    // Idle leaves the switch and shares the final return, which also catches a value outside the
    // enum. An unknown flow therefore shows as LISTENING rather than as a false direction.
    case cb::ConversationFlow::Idle:
        break;
    }
    return ui::connection::LISTENING;
}

// Frames one brain of the full view. It takes ownership of the canvas and grows with its column,
// but keeps at least 260 px of height so that the drawing stays visible when the window is short.
gui::Div canvas_pane(const char* id, bool ai_side, float activity, gui::AnyElement canvas)
{
    gui::Div pane = gui::div()
                        .id(brain_id(id))
                        .flex_1()
                        .min_h(px(260))
                        .relative()
                        .overflow_hidden()
                        .border_1()
                        .border_color(rgb(palette::RULE))
                        .bg(rgb(palette::STAGE))
                        .child(std::move(canvas));
    // The marks are added after the canvas and so follow it in child order. Each one is moved out
    // of the returned sequence, which is spent once the loop ends.
    for (gui::Div& mark : ui::connection::pane_frame(ai_side, activity))
        pane.child(std::move(mark));
    return pane;
}

// Stacks title, pane and readout for one side. Pane and readout come in by value and are moved
// into the column. The 220 px minimum is what makes the row in connection_view wrap instead of
// squeezing a side away.
gui::Div side_column(const char* title, uint32_t color, gui::Div pane, gui::Div readout)
{
    return gui::div()
        .flex_1()
        .min_w(px(220))
        .flex()
        .flex_col()
        .gap(px(6))
        .child(gui::div().text_sm().text_color(rgb(color)).child(std::string(title)))
        .child(std::move(pane))
        .child(std::move(readout));
}

// Indexed by a record's interaction_phase, so the order must follow the numbering of
// cb::SideActivity. There are nine entries, 0 to 8, and card_side clamps to 8; adding or removing
// one means changing that clamp too.
constexpr const char* CARD_PHASES[] = { "READY", "HUMAN EXPRESSION", "AI PROCESSING", "AI EXPRESSION",
    "PREDICTED RECEPTION", "TOOL ACTIVITY", "WAITING FOR USER", "SETTLING", "INTERRUPTED" };
// Indexed by evidence_kind, with card_side clamping to 3, the last entry. Keep the order in step
// with the codes side_record writes.
constexpr const char* CARD_EVIDENCE[] = { "OBSERVED", "INFERRED TEXT", "HUMAN ANALOGY", "ACTIVATION" };
// Indexed by the ui::connection direction code, so the order here has to match the numbers of
// those constants. The card clamps to 2, which makes any larger code read LISTENING.
constexpr const char* CARD_DIRECTIONS[] = { "HUMAN \u2192 AI", "AI \u2192 HUMAN", "LISTENING" };

// Returns the Div itself rather than a finished element, so that callers can go on chaining:
// line_clamp for captions, an id and role for the status line.
gui::Div card_line(std::string text, uint32_t color)
{
    return gui::div().text_xs().text_color(rgb(color)).child(std::move(text));
}

/// A click that runs `command` on the Conversation Brain's desk.
auto desk_command(const DeskRun& run, void (BrainDesk::*command)())
{
    // The handler runs on a later click, long after the frame that built it, so it holds its own
    // copy of run and of the member pointer instead of references into the scene.
    return [run, command](const gui::ClickEvent&, gui::Window&, gui::App& a) {
        // An empty run turns the click into a no-op, so the buttons can be drawn even where no
        // desk can be reached.
        if (run)
            run(command, a);
    };
}

/// The card's title, what it shows (the flow's direction while collapsed) and COLLAPSE or EXPAND.
gui::Div card_header(
    const cb::ConversationBrainSettingsV1& settings, const std::string& direction_label, const DeskRun& run)
{
    // The label names what the click will do, not the present state: a collapsed card offers
    // EXPAND and an open one COLLAPSE.
    gui::Div collapse = ui::chat::quiet_button(brain_id("conversation-brain-collapse"),
        brain_text(settings.card_collapsed ? "EXPAND" : "COLLAPSE"), false);
    // The fixed 76 px with flex_none keeps the button the same size under both labels, so the
    // title beside it does not shift on a toggle. The title column has min_w_0 and takes up the
    // shrinking instead.
    collapse.w(px(76)).flex_none().on_click(desk_command(run, &BrainDesk::toggle_collapsed));
    return std::move(
        gui::div()
            .id("conversation-brain-header")
            .flex()
            .flex_row()
            .items_center()
            .gap(px(8))
            .child(gui::div()
                       .flex_1()
                       .min_w_0()
                       .flex()
                       .flex_col()
                       .gap(px(2))
                       .child(card_line("CONVERSATION BRAIN \u00b7 EXPERIMENTAL", palette::ACCENT_BRIGHT))
                       .child(card_line(settings.card_collapsed
                               ? direction_label
                               : "Visible interaction activity \u00b7 memory-only",
                           palette::TEXT_MUTED)
                                  .line_clamp(1)))
            .child(std::move(collapse)));
}

/// One side's brain: its canvas over the fixture, with the side's live signals.
gui::Div card_canvas(const char* id, std::optional<gui::AnyElement> canvas)
{
    // The height is fixed at 92 px whether or not anything is drawn, so the card does not jump
    // when a canvas appears or goes away.
    gui::Div box = gui::div()
                       .id(brain_id(id))
                       .w_full()
                       .h(px(92))
                       .overflow_hidden()
                       .border_1()
                       .border_color(rgb(palette::RULE))
                       .rounded(px(2))
                       .bg(rgb(palette::STAGE));
    // Without a canvas the box stays as an empty stage. With one, the element is moved out of the
    // optional, which this function owns because it was passed by value.
    if (canvas)
        box.child(std::move(*canvas));
    return box;
}

/// One side: its title, its brain and what its evidence and phase are.
gui::Div card_side(const char* title, uint32_t color, gui::Div pane, const ui::connection::SideRecord& side)
{
    // Both bytes are clamped before they index the tables, so an unexpected code gives the last
    // caption instead of reading past the end. For example, evidence 1 with phase 2 reads
    // "INFERRED TEXT · AI PROCESSING". The explicit std::string is needed because two char
    // pointers cannot be added.
    return std::move(gui::div()
                         .flex_1()
                         .min_w_0()
                         .flex()
                         .flex_col()
                         .gap(px(4))
                         .child(card_line(title, color))
                         .child(std::move(pane))
                         .child(card_line(std::string(CARD_EVIDENCE[std::min<uint8_t>(side.evidence_kind, 3)])
                                 + " \u00b7 " + CARD_PHASES[std::min<uint8_t>(side.interaction_phase, 8)],
                             palette::TEXT_MUTED)
                                    .line_clamp(1)));
}

/// SEMANTICS and EMPATHY; empathy only while semantics are on.
gui::Div card_controls(const cb::ConversationBrainSettingsV1& settings, const DeskRun& run)
{
    // The same flag picks the label and the button's on state, so the two cannot disagree.
    gui::Div semantics = ui::chat::button(brain_id("conversation-brain-semantics"),
        brain_text(settings.semantic_inference_enabled ? "SEMANTICS ON" : "SEMANTICS OFF"),
        settings.semantic_inference_enabled, false, false);
    semantics.min_w(px(96)).flex_1().on_click(desk_command(run, &BrainDesk::toggle_semantics));
    // The last argument is the inverse of the semantics flag, while the label and on state follow
    // empathy's own flag. With semantics off, the button is still shown, so the row keeps its two
    // controls.
    gui::Div empathy = ui::chat::button(brain_id("conversation-brain-empathy"),
        brain_text(settings.empathy_mode_enabled ? "EMPATHY ON" : "EMPATHY OFF"),
        settings.empathy_mode_enabled, false, !settings.semantic_inference_enabled);
    empathy.min_w(px(96)).flex_1();
    // The handler is attached only while semantics are on; otherwise a click has nothing to run.
    // Keep this condition the same as the one passed to the button, or its look and its behaviour
    // will part.
    if (settings.semantic_inference_enabled)
        empathy.on_click(desk_command(run, &BrainDesk::toggle_empathy));
    return std::move(gui::div()
                         .id("conversation-brain-controls")
                         .flex()
                         .flex_row()
                         .flex_wrap()
                         .gap(px(6))
                         .child(std::move(semantics))
                         .child(std::move(empathy)));
}

/// With empathy on: the suggested tone and depth, each to be chosen again.
gui::Div card_guidance(const BrainDesk& desk, const DeskRun& run)
{
    // Asked for once and kept in a local, so the summary line and both buttons describe the same
    // guidance within a frame. It may be empty, and each use below has its own wording for that.
    std::optional<cb::InteractionGuidanceV1> guidance = desk.effective_interaction_guidance();
    std::string text = guidance
        ? std::string(cb::label(guidance->tone)) + " \u00b7 " + std::string(cb::label(guidance->depth))
        : "No supported-text suggestion yet";
    // The joined string is a temporary, and c_str() points into it only until this declaration
    // ends; brain_text copies it before then. Storing that pointer in a variable first would leave
    // it dangling.
    gui::Div tone = ui::chat::button(brain_id("conversation-brain-tone"),
        brain_text(guidance ? ("TONE \u00b7 " + std::string(cb::label(guidance->tone))).c_str()
                            : "TONE \u00b7 CHOOSE"),
        false, false, false);
    // Attached whether or not there is guidance, so a click on CHOOSE reaches the desk as well.
    // The same holds for the depth button.
    tone.min_w(px(110)).flex_1().on_click(desk_command(run, &BrainDesk::cycle_tone));
    gui::Div depth = ui::chat::button(brain_id("conversation-brain-depth"),
        brain_text(guidance ? ("DEPTH \u00b7 " + std::string(cb::label(guidance->depth))).c_str()
                            : "DEPTH \u00b7 CHOOSE"),
        false, false, false);
    depth.min_w(px(110)).flex_1().on_click(desk_command(run, &BrainDesk::cycle_depth));
    // The buttons sit in a wrapping row of their own with a 110 px minimum each, so in a narrow
    // panel they stack between the summary and the note.
    return std::move(
        gui::div()
            .id("conversation-brain-guidance")
            .flex()
            .flex_col()
            .gap(px(5))
            .child(card_line("PRESENTATION SUGGESTION \u00b7 " + text, palette::TEXT_SECONDARY))
            .child(gui::div()
                       .flex()
                       .flex_row()
                       .flex_wrap()
                       .gap(px(6))
                       .child(std::move(tone))
                       .child(std::move(depth)))
            .child(card_line("Presentation guidance is visible and overridable; it never changes facts, "
                             "safety, permissions, or tool behavior.",
                palette::TEXT_MUTED)));
}

} // namespace

// Reads the state once, builds the header, and stops there if the card is collapsed. Otherwise it
// adds the two sides as one large button, then the bridge line, the controls, the guidance if
// empathy is on, the disclaimer and any status.
gui::AnyElement conversation_brain_card(const ConversationBrainScene& scene)
{
    const BrainDesk& desk = scene.desk;
    const cb::ConversationBrainRuntime& runtime = desk.runtime;
    cb::ConversationKey key = cb::NativeKey { "no-active-conversation" };
    if (scene.active)
        key = *scene.active;
    // Null when the runtime holds nothing under this key. The card then shows two resting records
    // and LISTENING. The pointer refers to the runtime's own data and is used only within this
    // call.
    const cb::ConversationBrainState* state = runtime.state(key);
    ui::connection::SideRecord human = state ? side_record(state->human) : resting_record();
    ui::connection::SideRecord ai = state ? side_record(state->ai) : resting_record();
    uint8_t direction = state ? direction_code(state->flow) : ui::connection::LISTENING;
    // Used twice: in the header while collapsed, and in the BRIDGE line while open.
    std::string direction_label = CARD_DIRECTIONS[std::min<uint8_t>(direction, 2)];
    const auto& settings = desk.settings;
    const DeskRun& run = scene.run;
    gui::Div card = gui::div()
                        .id("conversation-brain-card")
                        .aria_label(brain_text("Experimental Human and AI Conversation Brain monitor"))
                        .w_full()
                        .p(px(9))
                        .flex()
                        .flex_col()
                        .gap(px(8))
                        .border_1()
                        .border_color(rgb(palette::ACCENT_DIM))
                        .rounded(px(2))
                        .bg(rgb(palette::SURFACE))
                        .text_xs()
                        .child(card_header(settings, direction_label, run));
    // Leaves before any signals are requested or painted, so a collapsed card costs no more than
    // its header.
    if (settings.card_collapsed)
        return card;

    // A view of the scene's points, not a copy; both signals calls below share it.
    std::span<const geometry::Vec3> pool = scene.pool;
    // Gives nullopt when the scene has no painter, and passes on the painter's own nullopt too.
    // card_canvas treats both alike. The signals are moved in, as nothing here needs them
    // afterwards.
    auto paint = [&](cb::SharedVisuals signals, bool ai_side) -> std::optional<gui::AnyElement> {
        if (!scene.paint)
            return std::nullopt;
        return scene.paint(std::move(signals), ai_side);
    };
    // Only decides the arrow's colour. An idle conversation still gets the right-pointing arrow,
    // but faint, because the glyph is chosen by AI_TO_HUMAN alone.
    bool flowing = state && direction != ui::connection::LISTENING;
    // Both brains and the arrow form a single button that opens the full view. The collapse button
    // and the controls are added to the card outside it, so their clicks do not land on it. The
    // transparent border holds its place all the time, so keyboard focus only changes a colour and
    // moves nothing.
    gui::Div open = gui::div()
                        .id("conversation-brain-open-connection")
                        .aria_label(brain_text("Open the full Conversation Brain connection view"))
                        .role(gui::Role::Button)
                        .focusable()
                        .tooltip(gui::kit::tooltip(brain_text("Open full Conversation Brain")))
                        .flex()
                        .flex_row()
                        .items_stretch()
                        .gap(px(6))
                        .border_1()
                        .border_color(gui::rgba(palette::TRANSPARENT))
                        .rounded(px(2))
                        .cursor_pointer()
                        .focus_visible([](gui::Style& s) { s.border_color(rgb(palette::ACCENT)); })
                        .on_click(desk_command(run, &BrainDesk::open_connection))
                        .child(card_side("HUMAN \u00b7 PREDICTED ANALOGY", palette::WARNING,
                            card_canvas("conversation-brain-human-canvas",
                                paint(runtime.signals(key, false, pool, 256), false)),
                            human))
                        .child(gui::div()
                                   .w(px(24))
                                   .flex_none()
                                   .flex()
                                   .items_center()
                                   .justify_center()
                                   .text_color(rgb(flowing ? palette::ACCENT_BRIGHT : palette::TEXT_FAINT))
                                   .child(direction == ui::connection::AI_TO_HUMAN ? "\u2190" : "\u2192"))
                        .child(card_side("AI \u00b7 INTERFACE ACTIVITY", palette::ACCENT_BRIGHT,
                            card_canvas("conversation-brain-ai-canvas",
                                paint(runtime.signals(key, true, pool, 256), true)),
                            ai));
    // The order of these calls is the order on screen. The card is changed in place, so the
    // results of the chained calls can be dropped.
    card.child(std::move(open))
        .child(card_line("BRIDGE \u00b7 " + direction_label, palette::TEXT_MUTED))
        .child(card_controls(settings, run));
    // Follows the empathy flag alone; card_guidance copes with having no suggestion yet.
    if (settings.empathy_mode_enabled)
        card.child(card_guidance(desk, run));
    card.child(card_line(
        "ACTIVATION \u00b7 UNAVAILABLE \u00b7 Display analogy only; not consciousness, literal thoughts, a "
        "measured human brain, or a clinical emotion reading.",
        palette::TEXT_FAINT));
    // The desk's message is optional and adds no line when absent. It carries the Status role and
    // the same text as its label, so that assistive technology can announce it.
    if (desk.status)
        card.child(card_line(*desk.status, palette::WARNING)
                       .id("conversation-brain-settings-status")
                       .role(gui::Role::Status)
                       .aria_label(gui::SharedString(*desk.status)));
    return card;
}

// Builds the full view from the top down: header, the two sides with the bridge between them,
// legend and disclosure. The caller hands over the tabs, keeps the focus handle, and supplies the
// phase that moves the beam.
gui::AnyElement connection_view(
    const ConversationBrainScene& scene, gui::AnyElement tabs, gui::FocusHandle& focus, float phase)
{
    const cb::ConversationBrainRuntime& runtime = scene.desk.runtime;

    // The key is settled in three steps: the scene's active conversation, else the one selected in
    // the runtime, else this placeholder. The full view can thus show a conversation when none is
    // active in the scene.
    cb::ConversationKey key = cb::NativeKey { "no-active-conversation" };
    if (scene.active)
        key = *scene.active;
    else if (runtime.selected())
        key = *runtime.selected();

    // May be null, as in the card; every use below chooses between the state and a resting value.
    const cb::ConversationBrainState* state = runtime.state(key);
    uint8_t direction = state ? direction_code(state->flow) : ui::connection::LISTENING;
    ui::connection::SideRecord human = state ? side_record(state->human) : resting_record();
    ui::connection::SideRecord ai = state ? side_record(state->ai) : resting_record();
    bool semantics = scene.desk.settings.semantic_inference_enabled;
    std::span<const geometry::Vec3> pool = scene.pool;
    // Asks with a limit of 2048 where the card passes 256. Both sides use the same key and pool,
    // so the two panes always show the same conversation.
    cb::SharedVisuals human_signals = runtime.signals(key, false, pool, 2048);
    cb::SharedVisuals ai_signals = runtime.signals(key, true, pool, 2048);

    Direction shown = direction_of(direction);

    // Unlike the card's paint, this always yields an element, because canvas_pane needs one: a
    // missing painter or an empty result becomes a blank div, and the pane keeps its frame.
    auto brain_canvas = [&](cb::SharedVisuals signals, bool ai_side) -> gui::AnyElement {
        std::optional<gui::AnyElement> canvas;
        if (scene.paint)
            canvas = scene.paint(std::move(signals), ai_side);
        if (!canvas)
            return gui::div();
        return std::move(*canvas);
    };
    // The frame takes its activity from the same record that feeds the readout further down, so
    // the two agree within a frame.
    gui::Div human_pane = canvas_pane(
        "conversation-connection-human-canvas", false, human.activity, brain_canvas(human_signals, false));
    gui::Div ai_pane
        = canvas_pane("conversation-connection-ai-canvas", true, ai.activity, brain_canvas(ai_signals, true));

    // Tabs and chips keep their size while the text between them can shrink, thanks to min_w_0.
    // The limit in that text is a fixed string, whereas the chip reads STATE_CAPACITY, so a change
    // of capacity has to be made in the text as well.
    gui::Div header
        = gui::div()
              .flex()
              .flex_row()
              .items_center()
              .gap(px(8))
              .child(std::move(tabs))
              .child(gui::div()
                         .flex_1()
                         .min_w_0()
                         .text_xs()
                         .text_color(rgb(palette::TEXT_MUTED))
                         .child("PROCESS-MEMORY · MAX 40 CONVERSATIONS"))
              .child(ui::connection::count_chip(runtime.size(), cb::ConversationBrainRuntime::STATE_CAPACITY))
              .child(ui::codex::experimental_badge());

    // Arrow and caption come from the Direction, but the beam gets the raw code and the phase. All
    // three derive from the same flow, so they point the same way. The fixed 132 px keeps the
    // bridge from changing width as the caption changes.
    gui::Div bridge
        = gui::div()
              .id("conversation-brain-bridge")
              .w(px(132))
              .flex_none()
              .flex()
              .flex_col()
              .items_center()
              .justify_center()
              .gap(px(6))
              .text_center()
              .child(
                  gui::div().text_size(px(18)).text_color(rgb(shown.color)).child(std::string(shown.arrow)))
              .child(ui::connection::bridge_beam(direction, phase).w_full().h(px(44)))
              .child(gui::div()
                         .text_xs()
                         .font_family("Menlo")
                         .text_color(rgb(palette::TEXT_SECONDARY))
                         .child(std::string(shown.label)))
              .child(gui::div()
                         .text_xs()
                         .whitespace_normal()
                         .text_color(rgb(palette::TEXT_FAINT))
                         .child("Observed submit and response direction"));

    // The row needs 220 + 10 + 132 + 10 + 220 = 592 px to hold both sides and the bridge on one
    // line. In less space flex_wrap moves items to further lines, and the stage scrolls if they
    // become too tall. Both panes and the bridge are moved in here and must not be used
    // afterwards.
    gui::Div main_row = gui::div()
                            .flex()
                            .flex_row()
                            .flex_wrap()
                            .items_stretch()
                            .gap(px(10))
                            .flex_1()
                            .min_h_0()
                            .child(side_column("HUMAN · PREDICTED ANALOGY", ui::connection::HUMAN_COLOR,
                                std::move(human_pane), ui::connection::readout(false, human, semantics)))
                            .child(std::move(bridge))
                            .child(side_column("AI · INTERFACE ACTIVITY", palette::ACCENT_BRIGHT,
                                std::move(ai_pane), ui::connection::readout(true, ai, semantics)));

    // Explains the evidence words used in the captions. The flag is true only for ACTIVATION, the
    // one kind marked as unavailable. The words repeat CARD_EVIDENCE, so rename them together.
    gui::Div legend
        = gui::div()
              .id("conversation-brain-evidence-legend")
              .flex()
              .flex_row()
              .flex_wrap()
              .gap(px(6))
              .text_xs()
              .text_color(rgb(palette::TEXT_MUTED))
              .child(ui::connection::legend_chip(
                  palette::TEXT_SECONDARY, false, "OBSERVED · interface lifecycle"))
              .child(ui::connection::legend_chip(palette::ACTIVITY_THINKING, false,
                  "INFERRED TEXT · deterministic English/Malay visible-text heuristic"))
              .child(ui::connection::legend_chip(
                  palette::WARNING, false, "HUMAN ANALOGY · presentation mapping"))
              .child(ui::connection::legend_chip(palette::TEXT_FAINT, true, "ACTIVATION · UNAVAILABLE"));

    // Added regardless of state, so the note is present even when no conversation is shown.
    gui::Div disclosure
        = gui::div()
              .id("conversation-brain-disclosure")
              .role(gui::Role::Note)
              .pl(px(8))
              .border_l(px(2))
              .border_color(rgb(palette::BORDER))
              .text_xs()
              .whitespace_normal()
              .text_color(rgb(palette::TEXT_FAINT))
              .child("This is an interaction visualization, not consciousness, hidden reasoning, literal "
                     "thoughts, a measured human brain, or a clinical emotion assessment.");

    // Changes the caller's handle in place before track_focus ties it to the stage, so the
    // scrolling region can be reached with the Tab key.
    focus.tab_index(0).tab_stop(true);
    // The stage itself scrolls. min_h_0 lets it become shorter than its content inside a flex
    // parent; without it the content would push the stage taller instead of scrolling.
    return gui::div()
        .id("conversation-brain-connection-stage")
        .role(gui::Role::Region)
        .aria_label(brain_text("Full Human and AI Conversation Brain connection view"))
        .track_focus(focus)
        .flex_1()
        .min_w_0()
        .min_h_0()
        .overflow_y_scroll()
        .p(px(14))
        .flex()
        .flex_col()
        .gap(px(10))
        .bg(rgb(palette::STAGE))
        .child(std::move(header))
        .child(std::move(main_row))
        .child(std::move(legend))
        .child(std::move(disclosure));
}

} // namespace chat_view
