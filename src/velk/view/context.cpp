// The context panel beside the stage: six tabs (Overview, Goal, Skills, Subagents, Provider,
// Diagnostics) reachable by pointer and by the arrow keys, and in the Trajectory view with its switch
// on, the trajectory event inspector. It reads the state and changes only the selected tab, inspector
// section and subagent; every other request goes to the panel's actions.
#include "velk/view/state.hpp"

#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"
#include "velk/actions.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace palette = gui::kit::palette;

namespace velk::view {

using gui::px;
using gui::rgb;
using product::VelkHarnessPanel;

namespace {

// One entry of the tab strip. The visible name is not kept here: tab_strip asks product::label for
// it, so a tab and the panel it opens share one wording.
struct TabSpec {
    VelkHarnessPanel panel;
    const char* id;
    const char* icon;
};
// The order here is the drawing order only. Focus handles are indexed by the enum's value and the
// arrow keys are resolved by actions::tab_for_key, so moving a row changes neither. The array is
// sized by HARNESS_PANEL_COUNT: a row too many does not compile, but a row too few leaves an entry
// with null id and icon.
constexpr std::array<TabSpec, product::HARNESS_PANEL_COUNT> TABS = {
    TabSpec { VelkHarnessPanel::Overview, "velk-panel-overview", "activity/dashboard.svg" },
    TabSpec { VelkHarnessPanel::Goal, "velk-panel-goal", "activity/velk-goal.svg" },
    TabSpec { VelkHarnessPanel::Skills, "velk-panel-skills", "activity/velk-skills.svg" },
    TabSpec { VelkHarnessPanel::Subagents, "velk-panel-subagents", "third_party/lucide/users.svg" },
    TabSpec { VelkHarnessPanel::Provider, "velk-panel-provider", "activity/velk-provider.svg" },
    TabSpec { VelkHarnessPanel::Diagnostics, "velk-panel-diagnostics", "activity/observability.svg" },
};

// Has the signature that on_click expects of a handler, so it can be passed as it stands or called
// from a longer one. It is told nothing about the control that was pressed. The transcript is
// synced after the report so that it works from the state the report leaves behind.
void context_report(VelkPanel::State& s, gui::Window&)
{
    actions::report(s.product);
    s.sync_transcript();
}

// The box is returned by value and still open to change: the inspector adds a height limit and
// scrolling to the one it gets. The text is shown as given, so long values have to be bounded by
// the caller.
gui::Div boxed_text(const char* id, std::string text, bool mono)
{
    gui::Div box = gui::div()
                       .id(id_of(id))
                       .p(px(8))
                       .border_1()
                       .border_color(rgb(palette::RULE))
                       .rounded(px(2))
                       .text_xs()
                       .text_color(rgb(palette::TEXT_SECONDARY))
                       .child(std::move(text));
    if (mono)
        box.font_family("Menlo");
    return box;
}

// The label goes on the wrapper as an accessible name and is not drawn. The typed text belongs to
// the input's own entity, so rebuilding this div at each draw does not lose it.
gui::Div field(const gui::Entity<gui::kit::InputState>& input, const char* id, const char* label)
{
    return gui::div()
        .id(id_of(id))
        .aria_label(text_of(label))
        .w_full()
        .child(gui::kit::text_input(input).h(px(32)).w_full());
}

// Builds the strip as a tab list with a roving tab index: the selected tab gets 0 and the others
// -1, so the Tab key stops at one tab and the arrow keys move between them. That only works while
// selection and focus move together, which is why both handlers set the two in one update.
gui::Div tab_strip(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    gui::Div strip = gui::div()
                         .id("velk-control-tabs")
                         .role(gui::Role::TabList)
                         .aria_label("VELK controls")
                         .flex()
                         .flex_row()
                         .flex_none()
                         .items_center()
                         .gap(px(4));
    for (const TabSpec& t : TABS) {
        bool selected = s.product.harness_panel == t.panel;
        gui::SharedString name = text_of(product::label(t.panel));
        // The enum's value is the index into tab_focus, so the values must stay below the size of
        // that array.
        size_t index = size_t(t.panel);
        gui::Div tab
            = ui::chat::icon_tab(id_of(t.id), text_of(t.icon), name, selected, selected ? 0 : -1, false);
        // The handlers hold the panel weakly, so a drawn tab does not keep it alive. The result of
        // the update is dropped because a click on a panel that is already gone has nothing left
        // to do.
        tab.track_focus(s.tab_focus[index])
            .on_click([weak, panel = t.panel](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                (void)weak.update(a, [&](VelkPanel& p, PanelCx& cx) {
                    p.state->product.harness_panel = panel;
                    p.state->tab_focus[size_t(panel)].focus(w);
                    w.prevent_default();
                    cx.stop_propagation();
                    cx.notify();
                });
            })
            .on_key_down(
                [weak, panel = t.panel](const gui::KeyDownEvent& event, gui::Window& w, gui::App& a) {
                    // Shift counts as a modifier here along with Control, Alt and the platform
                    // key, and tab_for_key is told only whether one of them is held.
                    const gui::Modifiers& m = event.keystroke.modifiers;
                    auto target = actions::tab_for_key(
                        panel, event.keystroke.key, m.control || m.alt || m.shift || m.platform);
                    // Leaving before prevent_default and stop_propagation lets a key that is not
                    // meant for the tabs travel on to other handlers.
                    if (!target)
                        return;
                    (void)weak.update(a, [&](VelkPanel& p, PanelCx& cx) {
                        p.state->product.harness_panel = *target;
                        // Focus goes to the target's handle, not to that of the tab which got the
                        // key. Each handler reckons from its own captured panel, so if a key on
                        // Overview leads to Goal, the next key arrives at Goal's tab and is judged
                        // from there. With focus left behind, it would be judged from Overview
                        // again.
                        p.state->tab_focus[size_t(*target)].focus(w);
                        w.prevent_default();
                        cx.stop_propagation();
                        cx.notify();
                    });
                });
        // The tooltip gets the same focus handle that the tab tracks, so it can follow keyboard
        // focus as well as the pointer. The tab is moved away here, so its handlers have to be
        // attached before.
        strip.child(ui::chat::focus_tooltip(std::move(tab), s.tab_focus[index], name));
    }
    return strip;
}

// Builds the default tab from the top down: session metrics, pending approvals if there are some,
// retained size, then the session buttons. The builders in this namespace read the state by
// reference while drawing, but the handlers they attach get only a weak handle and copied values,
// because a click comes after those references have ended.
gui::Div overview(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    const product::VelkProductState& p = s.product;
    // One flag decides both the text of the SESSION row and whether the fork and export buttons
    // react.
    bool session = p.active_session_id.has_value();
    gui::Div body
        = gui::div()
              .flex()
              .flex_col()
              .gap(px(7))
              .child(ui::components::section_label("ACTIVE VELK SESSION"))
              .child(ui::components::metric_row(
                  "SESSION", text_of(session ? *p.active_session_id : std::string(product::UNAVAILABLE))))
              .child(ui::components::metric_row("PERMISSION", "workspace-write"))
              .child(ui::components::metric_row("MODEL", text_of(actions::model_metric(p))))
              .child(ui::components::metric_row("TOOLS", text_of(std::to_string(p.tools.size()))))
              .child(ui::components::metric_row("APPROVALS", text_of(std::to_string(p.approvals.size()))));
    // With no approvals the heading is left out too, so no empty section is drawn.
    if (!p.approvals.empty()) {
        body.child(ui::components::section_label("PENDING APPROVALS"));
        // The map is ordered by id byte for byte already.
        for (const auto& [id, card] : p.approvals) {
            // The map key goes into the element ids of the card and its two buttons, which keeps
            // them distinct when several approvals are listed at once.
            gui::Div allow
                = ui::chat::button(id_of("velk-overview-approval-allow-" + id), "ALLOW", false, false, false);
            // Zero width with flex_grow on both buttons splits the row evenly, whatever the length
            // of their captions.
            allow.w(px(0))
                .flex_grow()
                .aria_label(text_of("Allow VELK operation " + card.operation + " in " + card.scope))
                .on_click(on_click(weak, context_report));
            gui::Div deny
                = ui::chat::button(id_of("velk-overview-approval-deny-" + id), "DENY", false, false, false);
            deny.w(px(0))
                .flex_grow()
                .aria_label(text_of("Deny VELK operation " + card.operation + " in " + card.scope))
                .on_click(on_click(weak, context_report));
            // The alert role and the label with operation and scope let a screen reader announce
            // the card without the visible line inside it.
            body.child(
                gui::div()
                    .id(id_of("velk-overview-approval-" + id))
                    .role(gui::Role::Alert)
                    .aria_label(text_of("Pending VELK approval for " + card.operation + " in " + card.scope))
                    .p(px(7))
                    .flex()
                    .flex_col()
                    .gap(px(5))
                    .border_1()
                    .border_color(rgb(palette::WARNING))
                    .rounded(px(2))
                    .child(small_line(card.operation + " \u00b7 " + card.scope, palette::TEXT_SECONDARY))
                    .child(gui::div()
                               .flex()
                               .flex_row()
                               .gap(px(5))
                               .child(std::move(allow))
                               .child(std::move(deny))));
        }
    }
    // Without a projection the row reads "0 bytes" instead of disappearing. The number is not
    // scaled: 2048 is shown as "2048 bytes".
    std::string retained = std::to_string(p.projection ? p.projection->retained_bytes : 0) + " bytes";
    body.child(ui::components::metric_row("RETAINED", text_of(retained))).child(ui::components::rule());

    // Captures by reference, which is fine because it is called only while this function runs; the
    // click handler it attaches goes through the weak handle.
    auto icon_button
        = [&](const char* id, const char* icon, const char* label, const gui::FocusHandle& focus) {
              gui::Div b = ui::chat::quiet_icon_button_with_hover(id_of(id), text_of(icon), text_of(label),
                  !session, palette::RAISED, palette::ACCENT_BRIGHT);
              b.track_focus(focus);
              // Without a session no handler is attached at all, so the button does not depend on
              // its disabled look alone. The focus handle is tracked either way, and the tooltip
              // uses it too.
              if (session)
                  b.on_click(on_click(weak, context_report));
              return ui::chat::focus_tooltip(std::move(b), focus, text_of(label));
          };
    // Unlike the two icon buttons beside it, restart does not ask for an active session.
    gui::Div restart = ui::chat::button("velk-restart-context", "RESTART", false, false, false);
    restart.w(px(108)).flex_none().on_click(
        on_click(weak, [](VelkPanel::State& st, gui::Window&) { st.restart(); }));
    body.child(gui::div()
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .gap(px(5))
                   .child(icon_button(
                       "velk-fork-session", "activity/chat-fork.svg", "Fork VELK session", s.fork_focus))
                   .child(icon_button("velk-export-session", "activity/chat-copy.svg",
                       "Copy VELK session export", s.export_focus))
                   .child(std::move(restart)));
    return body;
}

// Two different things are called goal here: p.goal is the recorded objective shown in the box,
// while s.goal is the input the user types into. The input is drawn only once the state holds one;
// the box is there from the start.
gui::Div goal_tab(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    const product::VelkProductState& p = s.product;
    gui::Div body = gui::div()
                        .flex()
                        .flex_col()
                        .gap(px(7))
                        .child(ui::components::section_label("GOAL"))
                        .child(boxed_text("velk-goal-box", product::bounded_inspector_text(p.goal), false));
    if (s.goal)
        body.child(field(*s.goal, "velk-goal-input", "VELK goal objective or block reason"));
    auto goal_action = [](VelkPanel::State& st, gui::Window& w) {
        (void)st.text(st.goal);
        context_report(st, w);
    };
    // The last flag follows the active session, so the button is off until there is one.
    gui::Div create = ui::chat::button("velk-update-goal", "CREATE GOAL", false, false, !p.active_session_id);
    create.on_click(on_click(weak, goal_action));
    body.child(std::move(create));
    gui::Div row = gui::div().flex().flex_row().flex_wrap().gap(px(5));
    // Each std::pair is written out because the loop needs one element type to deduce, and bare
    // nested braces would give it none.
    for (auto [id, label] : { std::pair("velk-pause-goal", "PAUSE"), std::pair("velk-resume-goal", "RESUME"),
             std::pair("velk-complete-goal", "COMPLETE"), std::pair("velk-block-goal", "BLOCK"),
             std::pair("velk-clear-goal", "CLEAR") }) {
        gui::Div b = ui::chat::quiet_button(id_of(id), text_of(label), true);
        row.child(b.on_click(on_click(weak, goal_action)));
    }
    return body.child(std::move(row));
}

// Takes the product state without a panel handle because nothing in this tab can be clicked. The
// element ids are made from the skill names, so the list relies on those being distinct.
gui::Div skills_tab(const product::VelkProductState& p)
{
    gui::Div body
        = gui::div().flex().flex_col().gap(px(6)).child(ui::components::section_label("RECORDED SKILLS"));
    // An empty list gets a line of its own, so that the heading does not stand over a blank space.
    if (p.skills.empty())
        body.child(small_line(product::UNAVAILABLE, palette::TEXT_MUTED));
    for (const product::VelkSkillEntry& skill : p.skills)
        body.child(gui::div()
                       .id(id_of("velk-skill-" + skill.name))
                       .p(px(7))
                       .flex()
                       .flex_col()
                       .gap(px(3))
                       .border_1()
                       .border_color(rgb(palette::RULE))
                       .rounded(px(2))
                       .child(small_line(skill.name, palette::TEXT))
                       .child(small_line(skill.description, palette::TEXT_SECONDARY)));
    return body;
}

// Choosing a subagent and acting on it are separate steps: a row only records the chosen id in the
// panel's state, and the two buttons below work on that id. The choice is view state and lives
// outside the product state.
gui::Div subagents_tab(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    const product::VelkProductState& p = s.product;
    gui::Div body = gui::div().flex().flex_col().gap(px(6)).child(ui::components::section_label("SUBAGENTS"));
    if (p.subagents.empty())
        body.child(small_line("No recorded subagents.", palette::TEXT_MUTED));
    for (const product::VelkSubagentEntry& agent : p.subagents) {
        // Before a first choice the stored id is empty and equals no agent's id, so no row is
        // highlighted.
        gui::Div row = ui::chat::button(id_of("velk-subagent-" + agent.id),
            text_of(agent.name + " \u00b7 " + agent.status), s.selected_subagent == agent.id, false, false);
        // The handler takes its own copy of the id, because agent refers into a list that may have
        // changed by the time of the click.
        row.w_full().on_click(on_click(
            weak, [id = agent.id](VelkPanel::State& st, gui::Window&) { st.selected_subagent = id; }));
        body.child(std::move(row));
    }
    if (s.followup)
        body.child(gui::div()
                       .id("velk-followup-input")
                       .aria_label("Follow up with selected VELK subagent")
                       .child(gui::kit::text_input(*s.followup).min_h(px(42)).w_full()));
    // One test turns both buttons off while no subagent is chosen.
    bool none = !s.selected_subagent;
    gui::Div send = ui::chat::button("velk-subagent-followup-send", "SEND FOLLOW-UP", false, false, none);
    send.w(px(0)).flex_grow().on_click(
        on_click(weak, [](VelkPanel::State& st, gui::Window&) { st.send_followup(); }));
    gui::Div cancel = ui::chat::button("velk-subagent-cancel", "CANCEL", false, false, none);
    // The choice is tested again when the click arrives: the flag above describes the moment of
    // drawing, and the state may have moved on since.
    cancel.w(px(0)).flex_grow().on_click(on_click(weak, [](VelkPanel::State& st, gui::Window& w) {
        if (st.selected_subagent)
            context_report(st, w);
    }));
    return body.child(
        gui::div().flex().flex_row().gap(px(5)).child(std::move(send)).child(std::move(cancel)));
}

// Joins two ways of setting the provider: by the typed id and by a row of a stored credential.
// Both lead to the same selected_provider_id, which the status row, the highlights and the save
// and delete buttons are drawn from.
gui::Div provider_tab(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    const product::VelkProductState& p = s.product;
    // The height limit makes a long model list scroll within itself, so the credential controls
    // below are not pushed far down.
    gui::Div models
        = gui::div().id("velk-model-list").flex().flex_col().gap(px(4)).max_h(px(230)).overflow_y_scroll();
    if (p.models.empty())
        models.child(small_line("No models were advertised by VELK.", palette::TEXT_MUTED));
    for (const product::VelkModelEntry& m : p.models) {
        // Both ids have to match, since two providers can offer a model under the same id. With
        // provider "a" and model "x" selected, the row for "b" and "x" stays plain.
        bool active = p.selected_provider_id == m.provider_id && p.selected_model_id == m.model_id;
        // The element id carries provider and model together for the same reason. The last flag
        // turns the row off while there is no active session.
        gui::Div row = ui::chat::button(id_of("velk-model-" + m.provider_id + "-" + m.model_id),
            text_of(m.provider_name + " \u00b7 " + m.model_name), active, false, !p.active_session_id);
        row.w_full().on_click(on_click(weak, context_report));
        models.child(std::move(row));
    }
    gui::Div body = gui::div()
                        .flex()
                        .flex_col()
                        .gap(px(6))
                        .child(ui::components::section_label("PROVIDER / MODEL"))
                        .child(std::move(models))
                        .child(ui::components::rule())
                        .child(ui::components::section_label("WINDOWS CREDENTIAL MANAGER"));
    // Without a runtime no model names a provider: one is chosen by its id, or from those stored.
    if (s.provider) {
        gui::Div use = ui::chat::button("velk-use-provider", "USE PROVIDER", false, false, false);
        use.w(px(120)).flex_none().on_click(
            on_click(weak, [](VelkPanel::State& st, gui::Window&) { st.use_provider(); }));
        body.child(gui::div()
                       .flex()
                       .flex_row()
                       .gap(px(5))
                       .child(gui::div()
                                  .id("velk-provider-input")
                                  .aria_label("VELK provider id")
                                  .flex_1()
                                  .min_w_0()
                                  .child(gui::kit::text_input(*s.provider).h(px(32)).w_full()))
                       .child(std::move(use)));
    }
    // Filled here but attached last, below the credential buttons, by the return statement.
    gui::Div stored = gui::div().id("velk-credential-providers").flex().flex_col().gap(px(4));
    for (const auto& [provider, status] : p.credential_statuses) {
        // The map can also hold providers with another status; these get no row, as the list
        // offers stored credentials only.
        if (status != credentials::VelkCredentialStatus::Present)
            continue;
        gui::Div row = ui::chat::button(id_of("velk-credential-provider-" + provider), text_of(provider),
            p.selected_provider_id == provider, false, false);
        // The provider name is captured by copy, so the handler does not depend on the map entry
        // still being there. Capturing a structured binding like this needs C++20.
        row.w_full()
            .aria_label(text_of("Stored VELK credential for " + provider))
            .on_click(on_click(weak, [provider](VelkPanel::State& st, gui::Window&) {
                actions::select_provider(st.product, provider);
            }));
        stored.child(std::move(row));
    }
    body.child(
        ui::components::metric_row("PROVIDER", text_of(p.selected_provider_id.value_or("None selected"))));
    body.child(ui::components::metric_row("STATUS", text_of(p.selected_credential_label())));
    if (s.credential)
        body.child(field(*s.credential, "velk-credential-input",
            "VELK provider credential; value is masked and never persisted"));
    // A credential belongs to a provider, so saving and deleting are off until one is selected.
    // The input itself stays visible.
    bool none = !p.selected_provider_id;
    gui::Div save = ui::chat::button("velk-save-credential", "SAVE CREDENTIAL", false, false, none);
    save.w(px(0)).flex_grow().on_click(
        on_click(weak, [](VelkPanel::State& st, gui::Window& w) { st.save_credential(w); }));
    gui::Div remove = ui::chat::button("velk-delete-credential", "DELETE", false, false, none);
    // The fixed width keeps DELETE narrow, and the save button grows into the rest of the row.
    remove.w(px(76)).flex_none().on_click(
        on_click(weak, [](VelkPanel::State& st, gui::Window& w) { st.delete_credential(w); }));
    return body.child(gui::div().flex().flex_row().gap(px(5)).child(std::move(save)).child(std::move(remove)))
        .child(small_line(
            "Credential values cross only the authenticated lease channel and are never shown here.",
            palette::TEXT_MUTED))
        .child(std::move(stored));
}

// Shows a snapshot box first and then one small box per recorded entry, in the order they are
// stored. The process id and the generation are optional and fall back to UNAVAILABLE, so their
// rows keep their place when there is no value.
gui::Div diagnostics_tab(const product::VelkProductState& p)
{
    gui::Div body = gui::div()
                        .flex()
                        .flex_col()
                        .gap(px(6))
                        .child(ui::components::section_label("SANITIZED DIAGNOSTICS"))
                        .child(ui::components::metric_row("VELK VERSION", "0"))
                        .child(ui::components::metric_row("PROTOCOL", "0"))
                        .child(ui::components::metric_row("PROCESS",
                            text_of(p.runtime_process_id ? std::to_string(*p.runtime_process_id)
                                                         : std::string(product::UNAVAILABLE))))
                        .child(ui::components::metric_row(
                            "GENERATION", text_of(p.generation.value_or(std::string(product::UNAVAILABLE)))))
                        .child(boxed_text("velk-diagnostics-box",
                            product::bounded_inspector_text(p.diagnostics_snapshot), true));
    // These boxes have neither id nor handler, so entries with the same kind and message can stand
    // side by side.
    for (const product::VelkSafeDiagnostic& entry : p.diagnostics.entries)
        body.child(gui::div()
                       .p(px(6))
                       .border_1()
                       .border_color(rgb(palette::RULE))
                       .rounded(px(2))
                       .text_xs()
                       .text_color(rgb(palette::TEXT_SECONDARY))
                       .child(entry.kind + " \u00b7 " + entry.message));
    return body;
}

// The tabs change only inspector_section in the product state, and the highlight is worked out
// from it at the next draw.
gui::Div inspector(const product::VelkProductState& p, const gui::WeakEntity<VelkPanel>& weak)
{
    gui::Div tabs = gui::div().flex().flex_row().flex_wrap().gap(px(4));
    // The cast from index to section needs the enum's values to run from 0 to
    // INSPECTOR_SECTION_COUNT - 1 without gaps.
    for (size_t i = 0; i < product::INSPECTOR_SECTION_COUNT; ++i) {
        auto section = product::InspectorSection(i);
        std::string name(product::label(section));
        std::string id = "velk-inspector-";
        // Turns the label into an element id: "Raw Event" would give "velk-inspector-raw-event".
        // The cast to unsigned char is required because std::tolower is undefined for a negative
        // char other than EOF. A changed label changes the id as well.
        for (char c : name)
            id += c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
        bool selected = p.inspector_section == section;
        gui::Div tab = ui::chat::mode_tab(id_of(id), text_of(name), selected, false, false);
        // The selected tab gets no handler, as a click on it would change nothing.
        if (!selected)
            tab.on_click(on_click(weak,
                [section](VelkPanel::State& st, gui::Window&) { st.product.inspector_section = section; }));
        tabs.child(std::move(tab));
    }
    // No trajectory event reaches the panel in this build: the body stays empty for every section.
    gui::Div body = boxed_text("velk-inspector-scroll", product::bounded_inspector_text(std::nullopt), true);
    // Gives the box its own scrolling inside the panel's scroll area, so a long text cannot
    // stretch the whole column.
    body.max_h(px(380)).overflow_y_scroll();
    return gui::div()
        .id("velk-trajectory-inspector")
        .role(gui::Role::Region)
        .aria_label("VELK Trajectory event inspector")
        .flex()
        .flex_col()
        .gap(px(6))
        .child(ui::components::rule())
        .child(ui::components::section_label("TRAJECTORY INSPECTOR"))
        .child(std::move(tabs))
        .child(std::move(body));
}

} // namespace

// Puts together the strip, the body of the selected tab and, if wanted, the inspector. The state
// is read once and passed to the builders by reference, so all parts of one draw agree on it.
// Handlers get the downgraded handle; a strong one would let the drawn elements keep the panel
// alive.
gui::AnyElement context_panel(const gui::Entity<VelkPanel>& panel, gui::App& app)
{
    const VelkPanel::State& s = *panel.read(app).state;
    const product::VelkProductState& p = s.product;
    gui::WeakEntity<VelkPanel> weak = panel.downgrade();
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new tab that was forgotten here. Overview leaves the switch and shares the final
    // return, which also covers a value outside the enum.
    auto build = [&]() -> gui::Div {
        switch (p.harness_panel) {
        case VelkHarnessPanel::Goal:
            return goal_tab(s, weak);
        case VelkHarnessPanel::Skills:
            return skills_tab(p);
        case VelkHarnessPanel::Subagents:
            return subagents_tab(s, weak);
        case VelkHarnessPanel::Provider:
            return provider_tab(s, weak);
        case VelkHarnessPanel::Diagnostics:
            return diagnostics_tab(p);
        case VelkHarnessPanel::Overview:
            break;
        }
        return overview(s, weak);
    };
    gui::Div body = build();
    // The strip sits inside the scroll area and therefore moves with the content.
    gui::Div scroll
        = gui::div()
              .id("velk-context-scroll")
              .flex_1()
              .h_full()
              .overflow_y_scroll()
              .flex()
              .flex_col()
              .gap(px(8))
              .child(tab_strip(s, weak))
              .child(gui::div()
                         .id("velk-control-panel")
                         .role(gui::Role::TabPanel)
                         .aria_label(text_of(std::string(product::label(p.harness_panel)) + " VELK controls"))
                         .child(std::move(body)));
    // Both conditions are needed: the switch alone has no effect in the chat view. The inspector
    // is added below the selected tab's body and does not replace it.
    if (p.settings.active_view == settings::VelkActiveView::Trajectory && p.settings.show_inspector)
        scroll.child(inspector(p, weak));
    return scroll;
}

} // namespace velk::view
