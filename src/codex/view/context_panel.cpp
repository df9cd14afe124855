/*
 * Builds the Codex side panel as one column of elements, read afresh from control's state on every
 * call. The text fields are the exception: they live in the caller's memory, write each edit into
 * control's fields, and are brought back in line with those fields before the column is built.
 * Buttons hold control weakly and act when clicked. Those that change the controller setup first
 * check with control, then show a warning and act once its confirm button is chosen. The caller's
 * changed callback is what asks for a redraw after such steps.
 */
#include "codex/view/context_panel.hpp"

#include "codex/view/summaries.hpp"
#include "gui/core/executor.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/clipboard.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"

#include <cmath>
#include <cstdio>

namespace palette = gui::kit::palette;

namespace codex::view {

namespace {

namespace json = platform::json;
using gui::px;
using gui::rgb;
using gui::kit::InputEvent;
using gui::kit::InputState;
using Changed = std::function<void(gui::App&)>;

// An empty string counts as absent, so a value that is present but blank shows the fallback and
// not an empty row.
std::string or_text(const std::optional<std::string>& value, std::string_view fallback)
{
    return value && !value->empty() ? *value : std::string(fallback);
}

// Three cases read as signed out: no reply stored yet, a reply without an "account" key, and a
// reply whose "account" is null. Whatever else stands under that key counts as signed in.
bool signed_in(const std::optional<json::Value>& account)
{
    if (!account)
        return false;
    const json::Value* inner = account->find("account");
    return inner && !inner->is_null();
}

// Follows the keys one level at a time and returns null as soon as one is missing, so callers test
// a single pointer. The result points into `root` and must not outlive it; passing a temporary
// would leave it dangling.
const json::Value* path_of(
    const std::optional<json::Value>& root, std::initializer_list<std::string_view> keys)
{
    const json::Value* at = root ? &*root : nullptr;
    // Once `at` is null it stays null for the remaining keys, so the loop needs no early exit.
    for (std::string_view key : keys)
        at = at ? at->find(key) : nullptr;
    return at;
}

// The callback may be unset, and calling an empty std::function throws, so callers in this file go
// through this check.
void notify_changed(const Changed& changed, gui::App& app)
{
    if (changed)
        changed(app);
}

// A controller flow's second half: runs only when the prompt's first answer was chosen and control lives.
void after_prompt(gui::Task<size_t> answer, std::weak_ptr<control::TaskControl> control, Changed changed,
    std::function<void(control::TaskControl&)> act, gui::App& app)
{
    // Everything is moved into the coroutine because the call returns while the prompt is still
    // open. Detaching lets the coroutine run on without anyone holding its task.
    app.spawn([answer = std::move(answer), control = std::move(control), changed = std::move(changed),
                  act = std::move(act)](gui::AsyncApp cx) mutable -> gui::Task<void> {
           size_t chosen = co_await std::move(answer);
           // Index 0 is the confirm button, by the order in which `warn` lists its answers; CANCEL
           // is 1 and ends the flow with nothing done.
           if (chosen != 0)
               co_return;
           (void)cx.update([&](gui::App& a) {
               // Control is locked after the wait and not before, so an open prompt does not keep
               // it alive. The action comes before the callback so that the redraw sees its
               // result.
               if (auto held = control.lock()) {
                   act(*held);
                   notify_changed(changed, a);
               }
           });
       })
        .detach();
}

// The confirm label must stay first: `after_prompt` acts on answer 0 whatever the labels say.
gui::Task<size_t> warn(
    gui::Window& window, gui::App& app, std::string title, std::string message, std::string confirm)
{
    return gui::kit::prompt(window, app, gui::kit::PromptLevel::Warning, std::move(title), std::move(message),
        { gui::SharedString(std::move(confirm)), gui::SharedString(std::string("CANCEL")) });
}

// One button of the controller setup: `start` checks and asks; whatever it decides, the panel redraws.
gui::Div flow_button(std::string id, std::string label, std::weak_ptr<control::TaskControl> control,
    Changed changed, std::function<void(control::TaskControl&, gui::Window&, gui::App&)> start)
{
    // The id and label are used up here, while `control`, `changed` and `start` move into the
    // click handler, which outlives this call.
    gui::Div button = ui::chat::button(gui::ElementId(std::move(id)), std::move(label), false, false, false);
    button.on_click([control = std::move(control), changed = std::move(changed), start = std::move(start)](
                        const gui::ClickEvent&, gui::Window& window, gui::App& app) {
        if (auto held = control.lock()) {
            // For a flow that asks a question, `start` returns with the prompt still open, so the
            // redraw below covers what the checks did. `after_prompt` calls `changed` a second
            // time once the confirmed action has run.
            start(*held, window, app);
            notify_changed(changed, app);
        }
    });
    return button;
}

// Creates the three fields together with the subscriptions that carry their edits to control.
// Called once per panel memory, since the fields must outlast a single build to keep what the user
// is typing.
gui::Entity<ControllerInputs> make_inputs(
    const std::shared_ptr<control::TaskControl>& control, gui::Window& window, gui::App& app)
{
    return app.new_entity<ControllerInputs>([&](gui::Context<ControllerInputs>& cx) {
        ControllerInputs inputs;
        // Stored in a weak pointer, so the inputs do not keep control alive. They stay tied to
        // this control, so a panel memory should not be reused with another one.
        inputs.control = control;
        // Takes a pointer to member so that one handler serves all three fields: each subscription
        // remembers which string of ControlFields it writes.
        auto field = [&](std::string placeholder, std::string control::ControlFields::*member) {
            auto entity = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
                return InputState::single_line(window, icx).placeholder(std::move(placeholder));
            });
            // The subscriptions are kept in the same entity as the fields, so that they last as
            // long as the fields they listen to.
            inputs.subscriptions.push_back(cx.subscribe<InputEvent>(entity,
                [member](ControllerInputs& self, gui::Entity<InputState> changed, const InputEvent& event,
                    gui::Context<ControllerInputs>& scx) {
                    auto held = self.control.lock();
                    // Other input events are ignored; a change copies the whole text, not a
                    // difference, so control's field equals the box after each edit.
                    if (held && event.kind == InputEvent::Kind::Change)
                        held->fields().*member = changed.read(scx).text();
                }));
            return entity;
        };
        inputs.endpoint = field("wss://proxy.example.com/codex", &control::ControlFields::remote_endpoint);
        inputs.grant = field("orvilan-codex-v1:\u2026", &control::ControlFields::grant);
        inputs.remote_cwd
            = field("Absolute working directory on remote server", &control::ControlFields::remote_cwd);
        return inputs;
    });
}

// Control owns the texts: an import empties the grant, and the sidebar may write the working folder.
void keep_inputs(const gui::Entity<ControllerInputs>& inputs, control::TaskControl& control,
    gui::Window& window, gui::App& app)
{
    // Runs on each build, after `make_inputs` and before the boxes are added to the column.
    const ControllerInputs& held = inputs.read(app);
    // Pairs each box with a pointer to control's string, not a copy, so the comparison below sees
    // the current text.
    const std::pair<std::optional<gui::Entity<InputState>>, const std::string*> bound[] {
        { held.endpoint, &control.fields().remote_endpoint },
        { held.grant, &control.fields().grant },
        { held.remote_cwd, &control.fields().remote_cwd },
    };
    for (const auto& [entity, text] : bound) {
        // While the user types, the change handler has already stored the same text, so this skips
        // the box. Only a text altered elsewhere gets through: after an import empties the grant,
        // the box still holds the old one, differs from "" and is cleared.
        if (!entity || entity->read(app).text() == *text)
            continue;
        gui::Entity<InputState> target = *entity;
        // Copied before the update so that the new text does not depend on control's string while
        // the input is being changed.
        const std::string wanted = *text;
        target.update(app,
            [&](InputState& input, gui::Context<InputState>& icx) { input.set_text(wanted, window, icx); });
    }
}

// Needs a login reply in which both "userCode" and "verificationUrl" are strings. It dereferences
// them without a test, so the caller must have checked, as `context_panel` does.
gui::AnyElement device_login_card(
    const std::shared_ptr<control::TaskControl>& control, const Changed& changed)
{
    const state::CodexViewState& view = *control->servers();
    const json::Value* code_value = path_of(view.login, { "userCode" });
    const json::Value* url_value = path_of(view.login, { "verificationUrl" });
    // Copied out of the login reply because the click handlers run later, when that reply may have
    // been replaced.
    const std::string code = *code_value->as_string();
    const std::string url = *url_value->as_string();

    gui::Div copy = ui::chat::button("codex-copy-device-code", "COPY CODE", false, false, false);
    copy.on_click([code, changed](const gui::ClickEvent&, gui::Window&, gui::App& app) {
        app.write_to_clipboard(gui::ClipboardItem::text(code));
        notify_changed(changed, app);
    });
    gui::Div open = ui::chat::button("codex-open-device-login", "OPEN SIGN-IN", false, false, false);
    open.on_click([control = std::weak_ptr(control), url, changed](
                      const gui::ClickEvent&, gui::Window&, gui::App& app) {
        auto held = control.lock();
        if (!held)
            return;
        // Only an https page is opened; anything else could hand the sign-in to a spoofed address.
        if (url.starts_with("https://"))
            (void)app.open_url(url);
        else
            held->servers()->diagnostics.push("login", "Rejected a non-HTTPS device verification URL");
        // Runs for both outcomes, so a refused address shows up in the diagnostics list at once if
        // that list is open.
        notify_changed(changed, app);
    });
    return gui::div()
        .id("codex-device-login-card")
        .aria_label("Codex device login code " + code)
        .p(px(8))
        .flex()
        .flex_col()
        .gap(px(6))
        .border_1()
        .border_color(rgb(palette::WARNING))
        .rounded(px(2))
        .bg(rgb(palette::SURFACE))
        .child(
            gui::div().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child(std::string("DEVICE CODE")))
        .child(gui::div().font_family("Menlo").text_sm().text_color(rgb(palette::TEXT)).child(code))
        .child(gui::div()
                   .flex()
                   .flex_row()
                   .gap(px(5))
                   .child(copy.flex_1().min_w_0())
                   .child(open.flex_1().min_w_0()));
}

// Without an entity this gives an empty full-width box, so the layout holds and nothing is
// dereferenced.
gui::Div input_box(std::string id, const std::optional<gui::Entity<InputState>>& entity)
{
    gui::Div box = gui::div().w_full();
    if (entity)
        box.child(gui::kit::text_input(*entity).id(gui::ElementId(std::move(id))));
    return box;
}

// Has two forms. With a remote server selected it shows that controller's details and the button
// to forget it, then returns. With the local one selected it shows the proxy address, the setup
// and token buttons and, while no remote is stored, the import form.
gui::AnyElement controller_setup(const std::shared_ptr<control::TaskControl>& control,
    const std::optional<gui::Entity<ControllerInputs>>& inputs_entity, const Changed& changed, gui::App& app)
{
    // The handlers capture this weak pointer, so the elements built here do not extend control's
    // life.
    const std::weak_ptr<control::TaskControl> weak = control;
    const state::CodexViewState& view = *control->servers();
    gui::Div setup = gui::div().id("codex-controller-setup").flex().flex_col().gap(px(7));
    if (!control->servers().selected.is_local()) {
        setup.child(ui::components::section_label("REMOTE CONTROLLER \u00b7 EXPERIMENTAL"));
        if (const auto& remote = control->settings().remote)
            setup.child(ui::components::metric_row("LABEL", remote->profile.label))
                .child(ui::components::metric_row("ENDPOINT", remote->profile.wss_url));
        setup.child(flow_button("codex-forget-remote-controller", "FORGET REMOTE", weak, changed,
            [weak, changed](control::TaskControl& t, gui::Window& window, gui::App& a) {
                // Tested again at the click, because the stored remote may have gone since the
                // button was drawn.
                if (!t.settings().remote)
                    return;
                // Copied so that the prompt's text does not refer into settings that the action
                // will change.
                const std::string label = t.settings().remote->profile.label;
                after_prompt(
                    warn(window, a, "Forget remote Codex controller", control::remote_forget_prompt(label),
                        "FORGET REMOTE"),
                    weak, changed, [](control::TaskControl& c) { c.forget_remote(); }, a);
            }));
        return setup;
    }

    // Borrowed from the entity for this build alone; no click handler captures it.
    const ControllerInputs* inputs = inputs_entity ? &inputs_entity->read(app) : nullptr;
    setup.child(ui::components::section_label("CONTROLLER SETUP \u00b7 EXPERIMENTAL"))
        .child(gui::div()
                   .text_xs()
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .child(std::string("External TLS, DNS, tunnels, and public routing are user-managed. "
                                      "Grants are separate from "
                                      "human-room invites.")));
    // Without a known endpoint there is nothing to forward to, so the heading, the row and the
    // copy button are left out together.
    if (view.endpoint) {
        gui::Div copy
            = ui::chat::button("codex-copy-proxy-upstream", "COPY PROXY UPSTREAM", false, false, false);
        copy.on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
            auto held = weak.lock();
            // Reads the endpoint at the click, so the clipboard gets the current one even if it
            // changed after the row was drawn.
            if (held && held->servers().local.endpoint)
                a.write_to_clipboard(gui::ClipboardItem::text(*held->servers().local.endpoint));
        });
        setup.child(ui::components::section_label("TLS PROXY UPSTREAM"))
            .child(ui::components::metric_row("LOOPBACK", *view.endpoint))
            .child(std::move(copy));
    }
    setup.child(ui::components::section_label("LOCAL PUBLIC WSS ENDPOINT"));
    if (inputs)
        setup.child(input_box("codex-remote-endpoint-input", inputs->endpoint));
    gui::Div copy_setup = flow_button("codex-copy-controller-setup", "COPY CONTROLLER SETUP", weak, changed,
        [weak, changed](control::TaskControl& t, gui::Window& window, gui::App& a) {
            std::optional<std::string> endpoint = t.controller_setup_endpoint();
            // Without an endpoint no question is asked, though `flow_button` still redraws the
            // panel.
            if (!endpoint)
                return;
            // The endpoint is captured by value, so the one named in the prompt is the one copied,
            // even if the field is edited while the prompt is open.
            after_prompt(
                warn(window, a, "Copy controller setup", control::controller_copy_prompt(*endpoint),
                    "COPY CONTROLLER SETUP"),
                weak, changed,
                [endpoint = *endpoint](control::TaskControl& c) { c.copy_controller_setup(endpoint); }, a);
        });
    gui::Div rotate = flow_button("codex-rotate-controller-token", "ROTATE TOKEN", weak, changed,
        [weak, changed](control::TaskControl& t, gui::Window& window, gui::App& a) {
            // Checked before the warning is shown, so the user is not asked to confirm a rotation
            // that control does not allow at that moment.
            if (!t.token_rotation_allowed())
                return;
            after_prompt(
                warn(window, a, "Rotate local Codex token", std::string(control::TOKEN_ROTATION_PROMPT),
                    "ROTATE TOKEN"),
                weak, changed, [](control::TaskControl& c) { c.rotate_local_token(); }, a);
        });
    // Each label on one line: the two share what their labels leave, or stack when the panel is narrow.
    setup.child(gui::div()
                    .flex()
                    .flex_row()
                    .flex_wrap()
                    .gap(px(6))
                    .child(copy_setup.w(gui::auto_).flex_grow().flex_shrink_0().whitespace_nowrap())
                    .child(rotate.w(gui::auto_).flex_grow().flex_shrink_0().whitespace_nowrap()));
    // The import form and its two boxes appear only while settings hold no remote; a stored one is
    // dropped through the forget button, shown when the remote server is selected.
    if (!control->settings().remote) {
        setup.child(ui::components::rule())
            .child(ui::components::section_label("IMPORT REMOTE CONTROLLER GRANT"));
        if (inputs)
            setup.child(input_box("codex-grant-input", inputs->grant));
        setup.child(ui::components::section_label("REMOTE DEFAULT CWD"));
        if (inputs)
            setup.child(input_box("codex-remote-cwd-input", inputs->remote_cwd));
        setup.child(flow_button("codex-import-remote-controller", "IMPORT REMOTE", weak, changed,
            [weak, changed](control::TaskControl& t, gui::Window& window, gui::App& a) {
                std::optional<control::RemoteImport> plan = t.prepare_remote_import();
                // An empty plan ends the flow before any prompt.
                if (!plan)
                    return;
                // Built as its own statement because the plan is moved away in the call below, and
                // the order in which arguments are evaluated is not fixed. Written inline, the
                // message could read a plan already moved from.
                std::string message = control::remote_import_prompt(*plan);
                // The plan travels inside the action, so what the user confirms is what gets
                // imported, whatever the fields hold by then. The action is mutable because it
                // hands the plan over, which suits a flow that runs it at most once. As
                // std::function needs a copyable target, RemoteImport must stay copyable.
                after_prompt(
                    warn(window, a, "Import remote Codex controller", std::move(message), "IMPORT REMOTE"),
                    weak, changed,
                    [plan = std::move(*plan)](
                        control::TaskControl& c) mutable { c.import_remote(std::move(plan)); },
                    a);
            }));
    }
    return setup;
}

} // namespace

// A missing key, a value that is not a number and a non-finite number all end as "not reported".
// The percentage is not clamped, so 120 reads "120% used".
std::string rate_limit_text(const std::optional<json::Value>& rate_limits)
{
    const json::Value* used = path_of(rate_limits, { "rateLimits", "primary", "usedPercent" });
    std::optional<double> percent = used ? used->as_f64() : std::nullopt;
    if (!percent || !std::isfinite(*percent))
        return "not reported";
    // The default rounding mode sends an exact half to the even neighbour.
    char text[64];
    // So 42.5 gives "42% used" and 43.5 gives "44% used". Adding 0.0 turns a negative zero into a
    // plain one: -0.3 rounds to -0, which would otherwise print as "-0".
    std::snprintf(text, sizeof text, "%.0f", std::nearbyint(*percent) + 0.0);
    return std::string(text) + "% used";
}

// A reported zero is kept apart from a missing value: 0 gives "0 total", while an absent or
// non-integer count gives "not reported".
std::string token_usage_text(const std::optional<json::Value>& token_usage)
{
    const json::Value* total = path_of(token_usage, { "total", "totalTokens" });
    std::optional<int64_t> tokens = total ? total->as_i64() : std::nullopt;
    return tokens ? std::to_string(*tokens) + " total" : std::string("not reported");
}

// `control` must not be null. `memory` may be: the panel then still builds, with the field
// headings but no boxes under them.
gui::AnyElement context_panel(std::shared_ptr<control::TaskControl> control,
    std::shared_ptr<ContextPanelMemory> memory, std::optional<gui::AnyElement> brain_card, Changed changed,
    gui::Window& window, gui::App& app)
{
    // Made on the first build and reused afterwards; making them anew each time would lose the
    // boxes' own state.
    if (memory && !memory->inputs)
        memory->inputs = make_inputs(control, window, app);
    // Done before the column is built, so the boxes already carry control's texts when they are
    // added.
    if (memory && memory->inputs)
        keep_inputs(*memory->inputs, *control, window, app);

    const state::CodexViewState& view = *control->servers();
    gui::Div col = gui::div().id("codex-context-scroll").overflow_y_scroll().flex().flex_col().gap(px(10));
    if (brain_card)
        col.child(std::move(*brain_card));

    col.child(ui::components::section_label("CODEX APP SERVER"))
        .child(ui::components::metric_row("STATE", std::string(state::label(view.runtime_state))))
        .child(ui::components::metric_row("VERSION", or_text(view.codex_version, "not verified")))
        .child(ui::components::metric_row(
            "ACCOUNT", std::string(signed_in(view.account) ? "SIGNED IN" : "NOT SIGNED IN")));
    const json::Value* code = path_of(view.login, { "userCode" });
    const json::Value* url = path_of(view.login, { "verificationUrl" });
    // This test is what lets `device_login_card` dereference both values. A reply with only one of
    // them, or with a non-string, shows no card.
    if (code && code->as_string() && url && url->as_string())
        col.child(device_login_card(control, changed));
    col.child(ui::components::rule())
        .child(controller_setup(
            control, memory ? memory->inputs : std::optional<gui::Entity<ControllerInputs>>(), changed, app))
        .child(ui::components::rule());

    // Points into the thread map and is used within this call only. It stays null both when no
    // task is active and when the active id has no entry in the map, so each row below tests it.
    const state::CodexThreadState* task = nullptr;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id); found != view.threads.end())
            task = &found->second;
    // The four rows read "not reported" unless a task replaces them all at once.
    PermissionContext permissions { "not reported", "not reported", "not reported", "not reported" };
    if (task)
        permissions = permission_context(*task);
    // Model and effort fall back in three steps: the task's own value, then the choice made in
    // control, then "server default". A task without a model, with an empty choice, therefore
    // reads "server default". Rate limits and the counters come from the server's state and show
    // without a task too.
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
        .child(ui::components::metric_row("APPROVALS", permissions.approvals))
        .child(ui::components::metric_row("PERMISSIONS", permissions.permissions))
        .child(ui::components::metric_row("NETWORK", permissions.network))
        .child(ui::components::metric_row("WRITABLE ROOTS", permissions.writable_roots))
        .child(ui::components::metric_row(
            "TOKEN USAGE", task ? token_usage_text(task->token_usage) : std::string("not reported")))
        .child(ui::components::metric_row("RATE LIMITS", rate_limit_text(view.rate_limits)))
        .child(ui::components::metric_row("EVENTS", std::to_string(view.events_applied)))
        .child(ui::components::metric_row("REQUESTS", std::to_string(view.server_requests)))
        .child(ui::components::metric_row("UNKNOWN", std::to_string(view.unknown_messages)))
        .child(ui::components::metric_row(
            "RAW REASONING", std::to_string(view.raw_reasoning_excluded) + " excluded"));

    // The card appears with the first unsupported request and stays for as long as the count is
    // above zero.
    if (view.unsupported_requests > 0)
        col.child(
            gui::div()
                .id("codex-unsupported-request-card")
                .role(gui::Role::Alert)
                .p(px(8))
                .border_1()
                .rounded(px(2))
                .border_color(rgb(palette::DANGER))
                .text_xs()
                .text_color(rgb(palette::DANGER))
                .child(std::string("Unsupported App Server traffic was rejected. Restart only after checking "
                                   "sanitized diagnostics and the pinned protocol version.")));

    // Read once, so the button's label, its active look and the list below agree within this
    // build.
    const bool open = control->settings().ui.diagnostics_open;
    gui::Div toggle = ui::chat::button(
        "codex-diagnostics-toggle", open ? "HIDE DIAGNOSTICS" : "SHOW DIAGNOSTICS", open, false, false);
    toggle.on_click(
        [control = std::weak_ptr(control), changed](const gui::ClickEvent&, gui::Window&, gui::App& a) {
            auto locked = control.lock();
            if (!locked)
                return;
            // Flips the setting as it stands at the click, not the value captured when the button
            // was drawn, so a change made in between is not undone by mistake.
            locked->settings_mut().ui.diagnostics_open = !locked->settings().ui.diagnostics_open;
            // Saved before the redraw, so the panel's open or closed state is handed over for
            // keeping with each click.
            locked->persist_settings();
            notify_changed(changed, a);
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
        // Counts the rows and also numbers their ids. The last entry in the list has id 0, so an
        // id names a place on screen, and an entry's id shifts when another is added after it.
        size_t shown = 0;
        // Walks from the last entry backwards and stops at SHOWN_DIAGNOSTICS or at the start of
        // the list, whichever comes first. An empty list leaves the box without rows.
        for (auto it = entries.rbegin(); it != entries.rend() && shown < SHOWN_DIAGNOSTICS; ++it, ++shown)
            list.child(gui::div()
                           .id(gui::ElementId("codex-diagnostic", shown))
                           .p(px(6))
                           .border_1()
                           .rounded(px(2))
                           .border_color(rgb(palette::RULE))
                           .bg(rgb(palette::SURFACE))
                           .text_xs()
                           .text_color(rgb(palette::TEXT_SECONDARY))
                           .child(std::string(it->category) + " \u00b7 " + it->text));
        col.child(std::move(list));
    }
    col.child(
        gui::div()
            .text_xs()
            .text_color(rgb(palette::TEXT_SECONDARY))
            .child(std::string(
                "Prompts, responses, approvals, attachments, credentials, and raw protocol payloads are "
                "never saved by ORVILAN.")));
    return col;
}

} // namespace codex::view
