#include "codex/view/context_panel.hpp"

#include "gui/platform/clipboard.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"

namespace codex::view {

namespace {

using gui::px;
using gui::rgb;

constexpr uint32_t NOTE = 0xA4A4AA;
constexpr uint32_t CARD_BG = 0x17171A;
constexpr uint32_t CARD_RULE = 0x232327;
constexpr uint32_t REJECTED = 0xFF6B6B;

std::string or_text(const std::optional<std::string>& value, std::string_view fallback)
{
    return value && !value->empty() ? *value : std::string(fallback);
}

bool signed_in(const std::optional<platform::json::Value>& account)
{
    if (!account)
        return false;
    const platform::json::Value* inner = account->find("account");
    return inner && !inner->is_null();
}

} // namespace

gui::AnyElement context_panel(std::shared_ptr<control::TaskControl> control,
    std::optional<gui::AnyElement> brain_card, std::function<void(gui::App&)> changed)
{
    const state::CodexViewState& view = *control->servers();
    const bool local = control->servers().selected.is_local();
    gui::Div col = gui::div().id("codex-context-scroll").overflow_y_scroll().flex().flex_col().gap(px(10));
    if (brain_card)
        col.child(std::move(*brain_card));

    col.child(ui::components::section_label("CODEX APP SERVER"))
        .child(ui::components::metric_row("STATE", std::string(state::label(view.runtime_state))))
        .child(ui::components::metric_row("VERSION", or_text(view.codex_version, "not verified")))
        .child(ui::components::metric_row(
            "ACCOUNT", std::string(signed_in(view.account) ? "SIGNED IN" : "NOT SIGNED IN")))
        .child(ui::components::rule());

    gui::Div setup = gui::div().id("codex-controller-setup").flex().flex_col().gap(px(7));
    if (local) {
        setup.child(ui::components::section_label("CONTROLLER SETUP \u00b7 EXPERIMENTAL"))
            .child(gui::div().text_xs().text_color(rgb(NOTE)).child(std::string(
                "External TLS, DNS, tunnels, and public routing are user-managed. Grants are separate from "
                "human-room invites.")));
        if (view.endpoint) {
            gui::Div copy
                = ui::chat::button("codex-copy-proxy-upstream", "COPY PROXY UPSTREAM", false, false, false);
            copy.on_click(
                [control = std::weak_ptr(control)](const gui::ClickEvent&, gui::Window&, gui::App& app) {
                    auto locked = control.lock();
                    if (locked && locked->servers().local.endpoint)
                        app.write_to_clipboard(gui::ClipboardItem::text(*locked->servers().local.endpoint));
                });
            setup.child(ui::components::section_label("TLS PROXY UPSTREAM"))
                .child(ui::components::metric_row("LOOPBACK", *view.endpoint))
                .child(std::move(copy));
        }
    } else {
        setup.child(ui::components::section_label("REMOTE CONTROLLER \u00b7 EXPERIMENTAL"));
        if (const auto& remote = control->settings().remote)
            setup.child(ui::components::metric_row("LABEL", remote->profile.label))
                .child(ui::components::metric_row("ENDPOINT", remote->profile.wss_url));
    }
    col.child(std::move(setup)).child(ui::components::rule());

    const state::CodexThreadState* task = nullptr;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id); found != view.threads.end())
            task = &found->second;
    col.child(ui::components::section_label("ACTIVE TASK"))
        .child(ui::components::metric_row(
            "STATUS", task ? std::string(state::label(task->status)) : std::string("no task selected")))
        .child(ui::components::metric_row(
            "WORKSPACE", task ? or_text(task->cwd, "not reported") : "not reported"))
        .child(ui::components::metric_row(
            "MODEL", task && task->model ? *task->model : or_text(control->model_choice(), "server default")))
        .child(ui::components::metric_row("EFFORT",
            task && task->reasoning_effort ? *task->reasoning_effort
                                           : or_text(control->effort_choice(), "server default")))
        .child(ui::components::metric_row("EVENTS", std::to_string(view.events_applied)))
        .child(ui::components::metric_row("UNKNOWN", std::to_string(view.unknown_messages)))
        .child(ui::components::metric_row(
            "RAW REASONING", std::to_string(view.raw_reasoning_excluded) + " excluded"));

    if (view.unsupported_requests > 0)
        col.child(
            gui::div()
                .id("codex-unsupported-request-card")
                .role(gui::Role::Alert)
                .p(px(8))
                .border_1()
                .rounded(px(2))
                .border_color(rgb(REJECTED))
                .text_xs()
                .text_color(rgb(REJECTED))
                .child(std::string("Unsupported App Server traffic was rejected. Restart only after checking "
                                   "sanitized diagnostics and the pinned protocol version.")));

    const bool open = control->settings().ui.diagnostics_open;
    gui::Div toggle = ui::chat::button(
        "codex-diagnostics-toggle", open ? "HIDE DIAGNOSTICS" : "SHOW DIAGNOSTICS", open, false, false);
    toggle.on_click(
        [control = std::weak_ptr(control), changed](const gui::ClickEvent&, gui::Window&, gui::App& app) {
            auto locked = control.lock();
            if (!locked)
                return;
            locked->settings_mut().ui.diagnostics_open = !locked->settings().ui.diagnostics_open;
            locked->persist_settings();
            if (changed)
                changed(app);
        });
    col.child(std::move(toggle));
    if (open) {
        gui::Div list = gui::div()
                            .id("codex-diagnostics")
                            .aria_label("Sanitized Codex diagnostics")
                            .flex()
                            .flex_col()
                            .gap(px(5));
        const auto& entries = view.diagnostics.entries();
        size_t shown = 0;
        for (auto it = entries.rbegin(); it != entries.rend() && shown < SHOWN_DIAGNOSTICS; ++it, ++shown)
            list.child(gui::div()
                           .id(gui::ElementId("codex-diagnostic", shown))
                           .p(px(6))
                           .border_1()
                           .rounded(px(2))
                           .border_color(rgb(CARD_RULE))
                           .bg(rgb(CARD_BG))
                           .text_xs()
                           .text_color(rgb(NOTE))
                           .child(std::string(it->category) + " \u00b7 " + it->text));
        col.child(std::move(list));
    }
    col.child(gui::div().text_xs().text_color(rgb(NOTE)).child(
        std::string("Prompts, responses, approvals, attachments, credentials, and raw protocol payloads are "
                    "never saved by "
                    "ORVILAN.")));
    return col;
}

} // namespace codex::view
