/*
 * Draws the message composer of the active Codex task and turns what the user does there into
 * calls on the task control. The control owns the drafts: each render copies them into the text
 * inputs, and the inputs' events carry edits back, with both directions comparing texts first so
 * that they do not chase each other. `ComposerView::render` shows a read-only bar for a mirrored
 * task, or else a box whose parts take their enabled state from one `ComposerFacts` built for that
 * frame. Handlers hold the control weakly and notify the owner entity, which redraws the stage.
 */
#include "codex/view/composer.hpp"

#include "wire/diagnostics.hpp"

#include "gui/core/executor.hpp"
#include "gui/element/elements.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/platform/drops.hpp"
#include "ui/chat.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace palette = gui::kit::palette;

namespace codex::view {

namespace {

using gui::px;
using gui::rgb;
using gui::kit::InputEvent;
using gui::kit::InputState;

// Strips spaces, tabs and line ends from both ends, so "  hi\n" gives "hi" and a text of blanks
// gives an empty string. It serves to tell whether a message has any text; the draft itself is not
// trimmed.
std::string composer_trimmed(std::string_view text)
{
    const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Changes only the ASCII letters a to z, so "high" becomes "HIGH". The bytes of multi-byte UTF-8
// characters lie outside that range and pass through whole.
std::string composer_upper(std::string text)
{
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
    return text;
}

// Looks for the string "image" in the selected model's "inputModalities" list. A missing record, a
// missing key or a value that is not an array all count as a model that takes no images.
bool model_takes_images(const control::TaskControl& control)
{
    const platform::json::Value* record = control.selected_model_record();
    const platform::json::Value* modalities = record ? record->find("inputModalities") : nullptr;
    const platform::json::Array* list = modalities ? modalities->as_array() : nullptr;
    return list && std::any_of(list->begin(), list->end(), [](const platform::json::Value& entry) {
        const std::string* name = entry.as_string();
        return name && *name == "image";
    });
}

// Every composer action: act on control, then redraw the stage that hosts the composer.
template <class F> auto composer_act(std::weak_ptr<control::TaskControl> control, gui::EntityId owner, F f)
{
    // The control is locked when the event arrives, not when the handler is made, so a handler
    // left from an earlier frame does nothing once the control is gone. The event parameter is
    // generic and unused, which lets `f` take just the control.
    return [control = std::move(control), owner, f = std::move(f)](
               const auto&, gui::Window&, gui::App& app) mutable {
        if (auto locked = control.lock()) {
            f(*locked);
            app.notify(owner);
        }
    };
}

// The visible label is cut at 150 pixels, while the aria label is given separately and can carry
// the full name. The remove button has its own id because it is a clickable element inside another
// one with an id.
gui::Div chip(gui::ElementId id, gui::ElementId remove_id, std::string label, std::string aria,
    gui::Handler<gui::ClickEvent> remove)
{
    return gui::div()
        .id(std::move(id))
        .aria_label(std::move(aria))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(5))
        .h(px(30))
        .p_x(px(7))
        .border_1()
        .border_color(rgb(palette::RULE))
        .rounded(px(2))
        .bg(rgb(palette::RAISED))
        .text_xs()
        .text_color(rgb(palette::TEXT_SECONDARY))
        .child(gui::div().max_w(px(150)).truncate().child(std::move(label)))
        .child(gui::div()
                   .id(std::move(remove_id))
                   .size(px(24))
                   .flex()
                   .items_center()
                   .justify_center()
                   .cursor_pointer()
                   .on_click(std::move(remove))
                   .child(std::string("\u00d7")));
}

// The label of a copied transcript entry, and whether it is copied with developer activity hidden.
std::pair<std::string_view, bool> copy_label(state::CodexItemKind kind)
{
    using K = state::CodexItemKind;
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later without a label.
    switch (kind) {
    case K::UserMessage:
        return { "USER", true };
    case K::AgentCommentary:
        return { "CODEX \u00b7 COMMENTARY", true };
    case K::AgentMessage:
        return { "CODEX", true };
    case K::Plan:
        return { "PLAN", false };
    case K::Reasoning:
        return { "REASONING SUMMARY", true };
    case K::CommandExecution:
        return { "COMMAND", false };
    case K::FileChange:
        return { "FILE CHANGE", false };
    case K::McpToolCall:
        return { "MCP", false };
    case K::CollabToolCall:
        return { "COLLABORATION", false };
    case K::WebSearch:
        return { "WEB SEARCH", false };
    case K::ImageView:
        return { "IMAGE VIEW", false };
    case K::Review:
        return { "REVIEW", false };
    case K::Compaction:
        return { "CONTEXT COMPACTION", false };
    case K::Other:
        return { "DEVELOPER ACTIVITY", false };
    case K::Error:
        return { "WARNING", true };
    }
    // Reached only by a value that matches no listed kind. It is treated as developer activity and
    // left out of a copy when such activity is hidden.
    return { "DEVELOPER ACTIVITY", false };
}

// Eight attached tasks at most, counting starts and a take-over still under way.
bool composer_capacity_left(const control::TaskControl& control)
{
    // Five controlled tasks and two pending starts make 7, which leaves room for the eighth. A
    // take-over under way as well makes 8, and the answer is no. Counting unfinished work keeps
    // several quick requests from passing the limit together.
    uint64_t used = control.servers()->controlled_thread_ids.size();
    used += control.pending_creations();
    if (control.pending_takeover())
        ++used;
    return used <= 7;
}

// Builds what a mirrored task shows in place of the editable composer. Taking control and forking
// need a ready runtime and a free place among the attached tasks, copying needs at least one item,
// and stopping the mirror is offered in every case.
gui::AnyElement mirror_bar(const std::shared_ptr<control::TaskControl>& held, gui::EntityId owner,
    const state::CodexThreadState& task)
{
    const control::TaskControl& c = *held;
    const bool ready = c.servers()->runtime_state == state::RuntimeState::Ready;
    const bool room = composer_capacity_left(c);
    const std::string thread = task.thread_id;
    const std::weak_ptr<control::TaskControl> weak = held;

    const bool copy_disabled = task.items.empty();
    gui::Div copy = ui::chat::quiet_icon_button_with_hover("codex-mirror-copy", "activity/chat-copy.svg",
        "Copy visible Codex transcript", copy_disabled, palette::RAISED, palette::ACCENT_BRIGHT);
    // A disabled icon button gets no click handler at all, a pattern the other buttons made this
    // way follow too.
    if (!copy_disabled)
        copy.on_click([weak, owner](const gui::ClickEvent&, gui::Window&, gui::App& app) {
            // The text is built at the moment of the click, so the copy holds the items present
            // then and not those of the frame that drew the button.
            if (auto locked = weak.lock())
                app.write_to_clipboard(gui::ClipboardItem::text(visible_transcript(*locked)));
            app.notify(owner);
        });
    // The confirmation counts only if it names this thread; one armed for another task leaves the
    // label at TAKE CONTROL. Both labels lead to the same `request_takeover` call.
    const bool confirming = c.takeover_confirmation() == thread;
    gui::Div take = ui::chat::button("codex-take-control-composer",
        std::string(confirming ? "CONFIRM CONTROL" : "TAKE CONTROL"), confirming, false, !ready || !room);
    take.w(px(164)).flex_none().on_click(
        composer_act(weak, owner, [thread](control::TaskControl& t) { t.request_takeover(thread); }));
    const bool fork_disabled = !ready || !room;
    gui::Div fork
        = ui::chat::quiet_icon_button_with_hover("codex-fork-mirror-composer", "activity/chat-fork.svg",
            "Fork mirrored Codex task", fork_disabled, palette::RAISED, palette::ACCENT_BRIGHT);
    if (!fork_disabled)
        fork.on_click(composer_act(
            weak, owner, [thread](control::TaskControl& t) { t.fork_task(thread, std::nullopt); }));
    gui::Div stop
        = ui::chat::quiet_icon_button_with_hover("codex-stop-mirror-composer", "activity/chat-stop.svg",
            "Stop mirroring this Codex task", false, palette::RAISED, palette::ACCENT_BRIGHT);
    stop.on_click(composer_act(weak, owner, [](control::TaskControl& t) { t.stop_mirror(); }));

    gui::Div bar = std::move(gui::div()
                                 .id("codex-mirror-control-bar")
                                 .aria_label("Codex mirror promotion controls")
                                 .flex()
                                 .flex_col()
                                 .gap(px(8))
                                 .p_x(px(12))
                                 .p_y(px(8))
                                 .border_1()
                                 .border_color(rgb(palette::ACCENT_DIM))
                                 .bg(rgb(palette::SURFACE))
                                 .rounded(px(16))
                                 .child(gui::div()
                                            .flex()
                                            .flex_row()
                                            .items_center()
                                            .gap(px(8))
                                            .text_sm()
                                            .text_color(rgb(palette::TEXT_SECONDARY))
                                            .child(gui::div()
                                                       .flex_none()
                                                       .text_xs()
                                                       .text_color(rgb(palette::ACCENT_BRIGHT))
                                                       .child(std::string("READ ONLY")))
                                            .child(gui::div().flex_1().min_w_0().truncate().child(std::string(
                                                "Persisted view; editing unlocks after lease and resume "
                                                "acknowledgement.")))));
    // The room's refusal says why TAKE CONTROL changed nothing; it wraps, so it is read whole.
    if (std::optional<std::string> refusal = c.lease_refusal(thread))
        bar.child(gui::div()
                      .id("codex-take-control-refused")
                      .text_sm()
                      .text_color(rgb(palette::WARNING))
                      .child(std::move(*refusal)));
    bar.child(gui::div()
                  .flex()
                  .flex_row()
                  .flex_wrap()
                  .items_center()
                  .gap(px(8))
                  .child(std::move(copy))
                  .child(std::move(take))
                  .child(std::move(fork))
                  .child(std::move(stop)));
    // The id is the same as that of the editable shell in `render`. The two never meet in one
    // frame, because `render` returns right after choosing the mirror bar.
    return gui::div()
        .id("codex-composer-shell")
        .bg(rgb(palette::STAGE))
        .p_x(px(12))
        .pb(px(8))
        .child(std::move(bar));
}

// "+ IMAGE": the chosen files go to the task that was active when the dialog opened.
void choose_composer_images(
    std::weak_ptr<control::TaskControl> weak, gui::EntityId owner, std::string thread, gui::App& app)
{
    gui::PathPromptOptions options;
    options.files = true;
    options.multiple = true;
    options.prompt = "Attach local images to the active Codex task";
    auto prompt = app.prompt_for_paths(std::move(options));
    // The coroutine owns its copy of the thread id and only a weak reference to the control, so an
    // open dialog does not keep the control alive.
    app.spawn([weak = std::move(weak), owner, thread = std::move(thread), prompt = std::move(prompt)](
                  gui::AsyncApp cx) mutable -> gui::Task<> {
           auto answer = co_await std::move(prompt);
           // A failed dialog and a cancelled one both end here without a message.
           if (!answer || !*answer)
               co_return;
           std::vector<std::string> paths;
           for (const auto& path : **answer)
               paths.push_back(path.string());
           (void)cx.update([&](gui::App& a) {
               // The wait may have been long, so the control is locked only now, inside an app
               // update, where it may be changed and the owner notified.
               if (auto locked = weak.lock()) {
                   locked->add_local_images_to(thread, paths);
                   a.notify(owner);
               }
           });
       })
        .detach();
}

} // namespace

// Returns the mirrored task's items as plain text, each under its label. The text is empty unless
// the mirrored thread is also the active one and its state is known, so a task in the background
// is never copied by mistake.
std::string visible_transcript(const control::TaskControl& control)
{
    const state::CodexViewState& view = *control.servers();
    if (!view.mirror || view.active_thread_id != view.mirror->thread_id)
        return {};
    auto found = view.threads.find(view.mirror->thread_id);
    if (found == view.threads.end())
        return {};
    const bool all = control.settings().ui.show_developer_activity;
    std::string out;
    for (const state::CodexTimelineItem& item : found->second.items) {
        // The second value marks kinds that are copied even when developer activity is hidden.
        // With the setting off, a command or a plan is skipped while messages, reasoning summaries
        // and warnings stay.
        auto [label, plain] = copy_label(item.kind);
        if (!all && !plain)
            continue;
        // The separator goes before each entry but the first, so the text neither starts nor ends
        // with blank lines: "USER\nhello\n\nCODEX\nhi".
        if (!out.empty())
            out += "\n\n";
        out.append(label).append("\n").append(item.text);
    }
    // A clipboard of at most 2 MiB, without control characters.
    return diagnostics::sanitize_text(out, 2 * 1024 * 1024);
}

// Takes the URL from the control's field, not from the input on screen, so the button and Enter in
// the URL field act on the same draft. True lets both of them move the focus back to the message.
bool add_image_url(control::TaskControl& control)
{
    return control.add_remote_image(control.fields().image_url);
}

bool insert_composer_emoji(const gui::Entity<ComposerView>& composer, control::TaskControl& control,
    const server::CodexServerId& server, const std::string& thread, std::string_view emoji,
    gui::Window& window, gui::App& app)
{
    // The server, thread, mirror and authority are checked again at insertion, because the
    // selection or the lease may have changed while the picker was open. The emoji must not land
    // in another task's draft.
    const state::CodexViewState& view = *control.servers();
    if (control.servers().selected != server || view.active_thread_id != thread || view.active_is_mirror()
        || !control.write_authorized(server, thread))
        return false;
    // The input exists only after the composer's first render; until then there is nowhere to
    // insert.
    std::optional<gui::Entity<InputState>> text = composer.read(app).text;
    if (!text)
        return false;
    // The emoji replaces the selected text or, with nothing selected, goes in at the cursor. The
    // focus then moves to the message so that the writer can go on typing.
    text->update(app, [&](InputState& input, gui::Context<InputState>& icx) {
        input.replace_selection(emoji, window, icx);
        input.focus_handle().focus(window);
        input.restart_blink();
    });
    return true;
}

bool handle_codex_key_down(control::TaskControl& control, const gui::Keystroke& keystroke)
{
    std::string key = keystroke.key;
    // The lambda takes unsigned char because `std::tolower` is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(
        key.begin(), key.end(), key.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    const gui::Modifiers& m = keystroke.modifiers;
    // Both spellings of the key are accepted, but only without modifiers: Shift+Escape returns
    // false and stays free for other handlers.
    if ((key != "escape" && key != "esc") || m.control || m.alt || m.shift || m.platform)
        return false;
    // The control's own answer decides whether the key counts as handled.
    return control.clear_confirmations();
}

// Creates the view without its text inputs. Those need a window, which this function does not get,
// so the first `render` makes them.
gui::Entity<ComposerView> make_composer(std::shared_ptr<control::TaskControl> control, gui::EntityId owner,
    std::shared_ptr<ComposerEmoji> emoji, gui::App& app, std::function<double(const gui::Window&)> room_width)
{
    return app.new_entity<ComposerView>([&](gui::Context<ComposerView>&) {
        ComposerView view;
        view.control = control;
        view.owner = owner;
        view.emoji = std::move(emoji);
        view.room_width = std::move(room_width);
        return view;
    });
}

namespace {

/// What the composer of the shown task may do now.
struct ComposerFacts {
    // Null when no task is active or its state is not known. `authorized`, `has_images`, `running`
    // and `can_send` can be true only with a task, so code behind one of them may use this pointer
    // without a test.
    const state::CodexThreadState* task = nullptr;
    bool ready = false;
    bool local = false;
    bool authorized = false;
    bool has_images = false;
    // Also true when nothing is attached, so false always means that attached images stand in the
    // way.
    bool images_accepted = false;
    bool running = false;
    bool can_send = false;
};

// Gathers the conditions in one place, so that the notices, the inputs and the buttons of one
// frame agree with each other.
ComposerFacts composer_facts(control::TaskControl& c, const state::CodexThreadState* task)
{
    const state::CodexViewState& view = *c.servers();
    ComposerFacts f;
    f.task = task;
    f.ready = view.runtime_state == state::RuntimeState::Ready;
    f.local = c.servers().selected.is_local();
    f.authorized
        = task && c.write_authorized(c.servers().selected, task->thread_id) && !view.active_is_mirror();
    // A message of blanks alone does not count as text and cannot be sent without an image.
    const bool has_text = !composer_trimmed(c.fields().composer).empty();
    f.has_images = task && (!task->local_images.empty() || !task->remote_images.empty());
    // Attached images pass only on the local server and with a model that lists image input. On a
    // remote server one attached image is enough to make this false, even if the model would take
    // it.
    f.images_accepted = !f.has_images || (f.local && model_takes_images(c));
    // A turn waiting for approval or input still counts as running, so its stop button stays and
    // the model and effort stay locked.
    f.running = task
        && (task->current_turn_id || task->status == state::ThreadStatus::Active
            || task->status == state::ThreadStatus::WaitingForApproval
            || task->status == state::ThreadStatus::WaitingForInput);
    // `authorized` must come before `pending_submission` in this chain, since it is what
    // guarantees a task to read. For example, a blank message with one image can be sent on a
    // ready local server with an image model, but not while an earlier submission is pending.
    f.can_send = f.ready && f.authorized && f.images_accepted && !task->pending_submission
        && (has_text || f.has_images);
    return f;
}

/// The message and image-URL inputs, made with the composer's first frame; their edits go to control.
void make_inputs(
    ComposerView& composer, control::TaskControl& c, gui::Window& window, gui::Context<ComposerView>& cx)
{
    // The row limit used here is the one stored before this frame's width is known. `render` works
    // out the new limit right after this call and adjusts the input while the draft is empty.
    composer.text = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
        return InputState::multi_line(window, icx)
            .placeholder("Message Codex about the active task\u2026")
            .submit_on_enter(true)
            .auto_grow(1, int(c.fields().composer_rows));
    });
    composer.url = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
        return InputState::single_line(window, icx).placeholder("https://\u2026 image URL");
    });
    // The subscriptions are stored in the composer so that they last as long as the view whose
    // inputs they listen to.
    composer.subscriptions.push_back(cx.subscribe<InputEvent>(*composer.text,
        [](ComposerView& self, gui::Entity<InputState> entity, const InputEvent& event,
            gui::Context<ComposerView>& vcx) {
            auto locked = self.control.lock();
            if (!locked)
                return;
            if (event.kind == InputEvent::Kind::Change) {
                const std::string& now = entity.read(vcx).text();
                // When `render` writes a draft into the input, the text already equals the field.
                // Without this test the program's own update would be reported back as an edit by
                // the user.
                if (now != locked->fields().composer)
                    locked->composer_changed(now);
            } else if (event.is_plain_enter()) {
                locked->send_or_steer();
            } else {
                // Other input events change nothing in the control, so they leave before the
                // redraw below.
                return;
            }
            static_cast<gui::App&>(vcx).notify(self.owner);
        }));
    // This subscription also passes the window, which the handler needs to move the focus to the
    // message input.
    composer.subscriptions.push_back(cx.subscribe_in<InputEvent>(*composer.url, window,
        [](ComposerView& self, gui::Entity<InputState> entity, const InputEvent& event, gui::Window& w,
            gui::Context<ComposerView>& vcx) {
            auto locked = self.control.lock();
            if (!locked)
                return;
            if (event.kind == InputEvent::Kind::Change) {
                const std::string& now = entity.read(vcx).text();
                if (now != locked->fields().image_url)
                    locked->image_url_changed(now);
            } else if (event.is_plain_enter()) {
                // A taken URL sends the writer back to the message.
                if (add_image_url(*locked) && self.text)
                    self.text->read(vcx).focus_handle().focus(w);
            } else {
                return;
            }
            static_cast<gui::App&>(vcx).notify(self.owner);
        }));
}

/// The attached images as chips, each with its remove button.
gui::Div attachment_tray(const std::weak_ptr<control::TaskControl>& control, gui::EntityId owner,
    const state::CodexThreadState& task)
{
    // Local files come before remote images, and both keep the order of the task's lists because
    // the remove buttons work by position.
    gui::Div tray = gui::div()
                        .id("codex-attachment-tray")
                        .aria_label("Codex turn attachments")
                        .flex()
                        .flex_row()
                        .flex_wrap()
                        .gap(px(6));
    for (size_t i = 0; i < task.local_images.size(); ++i) {
        // Only the file name is shown, so "/home/me/cat.png" gives "cat.png". A path that ends in
        // a separator has an empty file name and gets the fallback label.
        std::string name = std::filesystem::path(task.local_images[i]).filename().string();
        if (name.empty())
            name = "Local image";
        // The handler captures the position, not the path, and that position holds only for the
        // list as drawn. The redraw after each removal builds the tray again with new positions.
        gui::Div one = chip(gui::ElementId("codex-local-image", i),
            gui::ElementId("codex-remove-local-image", i), name, "Attached local image " + name,
            composer_act(control, owner, [i](control::TaskControl& t) { t.remove_local_image(i); }));
        tray.child(std::move(one));
    }
    for (size_t i = 0; i < task.remote_images.size(); ++i) {
        // Remote images are numbered from one for the reader, while the handler uses the index
        // from zero: the chip "Remote image 1" removes index 0.
        const std::string n = std::to_string(i + 1);
        tray.child(chip(gui::ElementId("codex-remote-image", i),
            gui::ElementId("codex-remove-remote-image", i), "Remote image " + n, "Attached remote image " + n,
            composer_act(control, owner, [i](control::TaskControl& t) { t.remove_remote_image(i); })));
    }
    return tray;
}

/// The message input; a paste of copied files attaches them instead of typing their names.
gui::Div input_box(const std::shared_ptr<control::TaskControl>& held, gui::EntityId owner,
    const gui::Entity<InputState>& text)
{
    // The key handler runs in the capture phase, so it sees a paste before the text input inside
    // the box does and can keep it from being typed.
    return std::move(gui::div()
                         .id("codex-composer-input-box")
                         .aria_label("Codex task message")
                         .w_full()
                         .min_h(px(40))
                         .capture_key_down([weak = std::weak_ptr(held), owner](
                                               const gui::KeyDownEvent& e, gui::Window&, gui::App& app) {
                             // Copied files become attachments; anything else pastes as text.
                             const gui::Modifiers& m = e.keystroke.modifiers;
                             // Ctrl+V and the platform key with V both count. With Alt or Shift
                             // added the key passes on untouched.
                             if (e.keystroke.key != "v" || !(m.control || m.platform) || m.alt || m.shift)
                                 return;
                             auto locked = weak.lock();
                             std::optional<gui::ClipboardItem> item = app.read_from_clipboard();
                             if (!locked || !item)
                                 return;
                             std::vector<std::string> paths;
                             for (const gui::ClipboardEntry& entry : item->entries)
                                 if (entry.kind == gui::ClipboardEntry::Kind::Paths)
                                     for (const auto& path : entry.paths)
                                         paths.push_back(path.string());
                             // With no copied files the handler leaves without stopping the event,
                             // so the text input performs its usual paste.
                             if (paths.empty())
                                 return;
                             locked->add_local_images(paths);
                             // Stops the input from also handling this paste and typing the files'
                             // names into the message.
                             app.stop_propagation();
                             app.notify(owner);
                         })
                         .child(gui::kit::text_input(text).id("codex-composer-input").appearance(false)));
}

/// + IMAGE, the image URL and ADD URL.
gui::Div image_url_row(const std::weak_ptr<control::TaskControl>& weak, gui::EntityId owner,
    const ComposerFacts& f, const gui::Entity<InputState>& url, gui::FocusHandle composer_focus)
{
    // This row is built only for an authorized task on the local server, so `f.task` is set. Only
    // the state of the runtime is left to decide whether its buttons work.
    const bool images_disabled = !f.ready;
    gui::Div add = ui::chat::button("codex-add-remote-image", "ADD URL", false, false, images_disabled);
    add.w(px(68)).flex_none().whitespace_nowrap();
    if (!images_disabled)
        add.on_click([weak, owner, composer_focus](const gui::ClickEvent&, gui::Window& w, gui::App& app) {
            auto locked = weak.lock();
            if (!locked)
                return;
            // The focus goes back to the message only if the URL was taken; after a refusal it is
            // not moved, so the URL can be corrected.
            if (add_image_url(*locked))
                composer_focus.focus(w);
            app.notify(owner);
        });
    gui::Div attach = ui::chat::button("codex-attach-local-image", "+ IMAGE", false, false, images_disabled);
    attach.w(px(74)).flex_none().whitespace_nowrap();
    // The thread id is copied when the button is drawn and travels with the dialog, so the chosen
    // files keep their task even if another one is selected meanwhile.
    if (!images_disabled)
        attach.on_click([weak, owner, thread = f.task->thread_id](const gui::ClickEvent&, gui::Window&,
                            gui::App& app) { choose_composer_images(weak, owner, thread, app); });
    return std::move(gui::div()
                         .id("codex-image-url-row")
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(6))
                         .child(std::move(attach))
                         .child(gui::div()
                                    .flex_1()
                                    .min_w(px(100))
                                    .aria_label("Remote image URL")
                                    .child(gui::kit::text_input(url).id("codex-image-url")))
                         .child(std::move(add)));
}

/// SEND, or while a turn runs STEER and STOP.
gui::AnyElement send_controls(
    const std::weak_ptr<control::TaskControl>& weak, gui::EntityId owner, const ComposerFacts& f)
{
    using ui::chat::PrimaryActionState;
    if (!f.running) {
        // The label explains a disabled button. Refused images are named as the cause even if text
        // is present; every other cause, such as an empty message or a missing task, shares the
        // general hint.
        std::string label = f.can_send ? "Send to Codex"
            : f.images_accepted        ? "Select a ready task and enter text or attach an image"
                                       : "Choose a Codex model that advertises image input";
        gui::Div send = ui::chat::primary_action_button("codex-send", "activity/chat-send.svg", label,
            f.can_send ? PrimaryActionState::Ready : PrimaryActionState::Disabled);
        if (f.can_send)
            send.on_click(composer_act(weak, owner, [](control::TaskControl& t) { t.send_or_steer(); }));
        return send;
    }
    gui::Div row = gui::div().flex().flex_row().items_center().gap(px(6));
    // Steering appears only when there is something that may be sent; with an empty draft the row
    // holds just the stop button.
    if (f.can_send)
        row.child(
            ui::chat::primary_action_button("codex-steer", "activity/chat-send.svg",
                "Steer the active Codex turn", PrimaryActionState::Ready)
                .on_click(composer_act(weak, owner, [](control::TaskControl& t) { t.send_or_steer(); })));
    // The button is drawn for everyone while a turn runs, but without write authority it is
    // disabled, explains why and gets no handler.
    gui::Div stop = ui::chat::primary_action_button(gui::ElementId("codex-stop"), "activity/chat-stop.svg",
        std::string(f.authorized ? "Stop the active Codex turn"
                                 : "Only the controller lease holder may interrupt this turn"),
        f.authorized ? PrimaryActionState::Stop : PrimaryActionState::Disabled);
    if (f.authorized)
        stop.on_click(composer_act(weak, owner, [](control::TaskControl& t) { t.interrupt_active_turn(); }));
    row.child(std::move(stop));
    return row;
}

/// The model and effort chips, the emoji trigger and the send controls.
gui::Div composer_footer(control::TaskControl& c, const std::weak_ptr<control::TaskControl>& weak,
    gui::EntityId owner, const std::shared_ptr<ComposerEmoji>& emoji, const ComposerFacts& f)
{
    const state::CodexThreadState* task = f.task;
    const bool no_models = c.servers()->models.empty();
    // Model and effort stay fixed during a turn and for a task without write authority. An empty
    // model list disables this button too, as there is nothing to cycle through.
    const bool model_disabled = f.running || !f.authorized || no_models;
    // The task's own model wins over the choice kept in the control, and the fixed text appears
    // when neither is set. The effort label below follows the same order.
    std::string model_label = task && task->model ? *task->model
        : c.model_choice()                        ? *c.model_choice()
                                                  : std::string("SERVER MODEL");
    gui::Div model = ui::chat::button("codex-model-cycle", model_label, false, false, model_disabled);
    model.max_w(px(190)).flex_none().whitespace_nowrap();
    if (!model_disabled)
        model.on_click(composer_act(weak, owner, [](control::TaskControl& t) { t.cycle_model(); }));
    // The effort button depends on the selected model's record: if it lists no supported efforts,
    // cycling is off.
    const bool effort_disabled = f.running || !f.authorized
        || control::TaskControl::supported_efforts(c.selected_model_record()).empty();
    std::string effort_label = composer_upper(task && task->reasoning_effort ? *task->reasoning_effort
            : c.effort_choice()                                              ? *c.effort_choice()
                                                                             : std::string("default effort"));
    gui::Div effort = ui::chat::button("codex-effort-cycle", effort_label, false, false, effort_disabled);
    effort.w(px(112)).flex_none().whitespace_nowrap();
    if (!effort_disabled)
        effort.on_click(composer_act(weak, owner, [](control::TaskControl& t) { t.cycle_effort(); }));

    // Authority implies a task, so the handler below may copy its thread id. The `toggle` callback
    // is set by the host of the stage and may be absent.
    const bool emoji_ready = f.authorized && emoji && emoji->toggle;
    gui::Div emoji_button = ui::chat::quiet_icon_button_with_hover(gui::ElementId("codex-emoji-trigger"),
        "activity/chat-reaction.svg",
        std::string(
            emoji_ready ? "Open offline emoji picker" : "Emoji are available for a writable Codex composer"),
        !emoji_ready, palette::RAISED, palette::ACCENT_BRIGHT);
    // The server and thread of this frame are fixed in the handler, so the picker opens for the
    // task whose button was pressed. They are compared with the selection again when an emoji is
    // inserted.
    if (emoji_ready)
        emoji_button.on_click([weak, emoji = emoji, server = c.servers().selected, thread = task->thread_id](
                                  const gui::ClickEvent&, gui::Window&, gui::App& app) {
            if (weak.lock())
                emoji->toggle(server, thread, app);
        });
    // The empty stretching child takes up the free width and pushes the send controls to the far
    // end of the row.
    return std::move(gui::div()
                         .id("codex-composer-footer")
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(8))
                         .child(std::move(model))
                         .child(std::move(effort))
                         .child(std::move(emoji_button))
                         .child(gui::div().flex_1())
                         .child(send_controls(weak, owner, f)));
}

/// Over the whole box, shown only while files are dragged over it; dropped files attach as chosen ones.
gui::Div with_image_drop(gui::Div box, gui::Window& window, const std::shared_ptr<gui::Bounds>& box_bounds,
    const std::weak_ptr<control::TaskControl>& weak, gui::EntityId owner)
{
    // The test uses the bounds recorded when the box was last laid out, since this frame's layout
    // does not exist yet. The measuring layer below writes the new ones into the shared bounds for
    // the next render.
    const bool dragged = gui::is_dragged_over(window, *box_bounds);
    box.child(gui::measure_layer(
        [bounds = box_bounds](gui::Bounds laid_out, gui::Window&, gui::App&) { *bounds = laid_out; }));
    // The overlay is part of every frame and only its visibility changes. It is added after the
    // box's other content and placed absolutely, so it covers that content without moving it.
    box.child(gui::div()
                  .id("codex-image-drop-target")
                  .absolute()
                  .inset_0()
                  .flex()
                  .items_center()
                  .justify_center()
                  .border_1()
                  .border_color(rgb(palette::ACCENT))
                  .rounded(px(16))
                  .bg(rgb(palette::SURFACE))
                  .text_sm()
                  .text_color(rgb(palette::ACCENT_BRIGHT))
                  .visible(dragged)
                  .child(std::string("Drop local images to attach")));
    // The handler sits on the box itself and not on the overlay. Dropped paths are attached at
    // once, so no thread id has to be carried along as with the file dialog.
    return gui::on_drop_paths(
        std::move(box), [weak, owner](const gui::ExternalPaths& dropped, gui::Window&, gui::App& app) {
            auto locked = weak.lock();
            if (!locked)
                return;
            std::vector<std::string> paths;
            for (const auto& path : dropped.paths)
                paths.push_back(path.string());
            locked->add_local_images(paths);
            app.notify(owner);
        });
}

/// A line of the composer's notices.
gui::Div composer_notice(gui::ElementId id, uint32_t colour, bool small, std::string text)
{
    // The small size is for side remarks about images and remote use; the lines that stand in
    // place of the input use the larger one.
    gui::Div line = gui::div().id(std::move(id));
    if (small)
        line.text_xs();
    else
        line.text_sm();
    return std::move(line.text_color(rgb(colour)).child(std::move(text)));
}

} // namespace

gui::AnyElement ComposerView::render(gui::Window& window, gui::Context<ComposerView>& cx)
{
    // The locked pointer keeps the control alive for the whole render. If it is already gone, an
    // empty element is drawn.
    auto held = control.lock();
    if (!held)
        return gui::div();
    control::TaskControl& c = *held;
    const state::CodexViewState& view = *c.servers();

    // Made once, in the first frame, because the inputs need a window. Everything below may then
    // rely on both `text` and `url`.
    if (!text)
        make_inputs(*this, c, window, cx);
    // Control owns the drafts: a send, a task switch or a restored draft shows up here.
    auto keep = [&](gui::Entity<InputState>& entity, const std::string& wanted) {
        // Typed text has normally reached the control through the change event already, so the
        // texts agree and the input is left alone. Rewriting it on every frame would interfere
        // with the writer's cursor and selection.
        if (entity.read(cx).text() == wanted)
            return;
        entity.update(cx,
            [&](InputState& input, gui::Context<InputState>& icx) { input.set_text(wanted, window, icx); });
    };
    keep(*text, c.fields().composer);
    keep(*url, c.fields().image_url);
    // The row limit follows the width it has (the window's, or the canvas card's), and takes effect only
    // while the composer is empty, so the area never changes its maximum under the writer's hands.
    c.fields().composer_rows = control::composer_rows_for_width(
        room_width ? room_width(window) : double(window.viewport_size().width));
    // The stored limit follows the width on every frame, but the input gets it only with an empty
    // draft. If it drops from 8 to 5 in the middle of a message, the input keeps 8 until the draft
    // has been sent or cleared.
    if (text->read(cx).max_rows() != int(c.fields().composer_rows) && c.fields().composer.empty())
        text->update(cx, [&](InputState& input, gui::Context<InputState>&) {
            input.set_rows(1, int(c.fields().composer_rows));
        });

    // Stays null both when no thread is active and when the active id has no entry in `threads`;
    // the box then asks the user to select a task.
    const state::CodexThreadState* task = nullptr;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id); found != view.threads.end())
            task = &found->second;
    // A mirror leaves before the facts are worked out. The drafts were already brought up to date
    // above, so the inputs are current when the task becomes editable.
    if (task && view.active_is_mirror())
        return mirror_bar(held, owner, *task);
    const ComposerFacts f = composer_facts(c, task);
    const bool focused = text->read(cx).focus_handle().is_focused(window);

    gui::Div box = gui::div()
                       .id("codex-composer")
                       .relative()
                       .flex()
                       .flex_col()
                       .gap(px(8))
                       .p_x(px(12))
                       .p_y(px(8))
                       .border_1()
                       .border_color(rgb(focused ? palette::ACCENT_DIM : palette::RULE))
                       .rounded(px(16))
                       .bg(rgb(palette::SURFACE));
    if (f.has_images)
        box.child(attachment_tray(control, owner, *task));
    if (!f.images_accepted)
        box.child(composer_notice("codex-image-model-warning", palette::WARNING, true,
            "The selected model does not advertise image input. Choose another model or remove the images."));
    if (!f.local)
        box.child(composer_notice("codex-remote-text-only-notice", palette::TEXT_MUTED, true,
            "REMOTE \u00b7 text-only control. Local files, image URLs, drag/drop, and controller-local "
            "open-file "
            "actions are disabled."));
    // Exactly one of three things appears here: the lease notice for a task without authority, the
    // input for an authorized one, or the status line when there is no task.
    if (task && !f.authorized)
        box.child(composer_notice("codex-controller-lease-required", palette::WARNING, false,
            "Read-only until this ORVILAN peer holds the cooperative controller lease."));
    if (f.authorized)
        box.child(input_box(held, owner, *text));
    if (!task)
        box.child(composer_notice("codex-composer-empty-status", palette::TEXT_SECONDARY, false,
            "Select or create a Codex task to enable this composer."));
    const std::weak_ptr<control::TaskControl> weak = held;
    // Adding images by URL, by file dialog or by dropping is offered only on the local server,
    // which matches the notice shown for remote ones.
    if (f.local && f.authorized)
        box.child(image_url_row(weak, owner, f, *url, text->read(cx).focus_handle()));
    box.child(composer_footer(c, weak, owner, emoji, f));
    // The drop layer goes on last, when all rows are in the box, so its measured bounds and its
    // overlay take in the whole composer.
    if (f.local && f.authorized)
        box = with_image_drop(std::move(box), window, box_bounds, weak, owner);

    return gui::div()
        .id("codex-composer-shell")
        .relative()
        .bg(rgb(palette::STAGE))
        .p_x(px(12))
        .pb(px(8))
        .child(std::move(box));
}

} // namespace codex::view
