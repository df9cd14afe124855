// The panel's life: its state and inputs, the 40 ms poller that brings the workers' reports to the UI
// thread, and the actions of its controls that need more than the state (inputs, dialogs, workers).
#include "velk/view/state.hpp"

#include "gui/kit/root.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/platform/window.hpp"
#include "platform/encoding.hpp"
#include "velk/actions.hpp"

#include <chrono>
#include <cstdlib>

namespace velk::view {

// Keeps the panel's state in one heap object and applies changes to it from three directions:
// control actions that run at once, dialog answers that return through coroutines, and worker
// reports that wait in queues until a repeating timer drains them. An action usually changes the
// product state, rebuilds the transcript from it, and notifies so that a frame is drawn. The
// detached coroutines hold a weak handle, so they neither keep the panel alive nor reach it once
// it is gone. Setup makes the inputs before polling and the runtime start, and a second setup
// keeps the inputs and the poller that exist.
VelkPanel::State::State(PanelOptions options, PanelCx& cx)
    : app(cx)
    , weak(cx.weak_entity())
    , options(std::move(options))
    , product(settings::VelkSettingsV1 {})
    , fork_focus(cx.focus_handle())
    , export_focus(cx.focus_handle())
    , follow_tail_focus(cx.focus_handle())
    , inspector_focus(cx.focus_handle())
    , retry_focus(cx.focus_handle())
    , list(cx.focus_handle())
{
    // Tab handles are made once and kept, so focus on a tab survives the rebuilding of elements.
    // Valid indices run from 0 to HARNESS_PANEL_COUNT - 1.
    for (size_t i = 0; i < product::HARNESS_PANEL_COUNT; ++i)
        tab_focus.push_back(cx.focus_handle());
    // The parameter has the same name and was moved from in the initializer list, so `this->` is
    // needed to read the member that now holds the value. An empty name leaves the store's own
    // default.
    if (!this->options.credential_service.empty())
        store.service = this->options.credential_service;
    // Comes last because it reads `product` and fills `list` and `transcript`; from here on the
    // first frame has rows that match the default product state.
    sync_transcript();
}

VelkPanel::VelkPanel(PanelOptions options, PanelCx& cx)
    : state(std::make_unique<State>(std::move(options), cx))
{
}
// The moves and the destructor are defined here because the header only declares State, and
// unique_ptr needs the complete type to destroy it. A moved-from panel has a null `state`, so its
// other methods must not be called.
VelkPanel::VelkPanel(VelkPanel&&) noexcept = default;
VelkPanel& VelkPanel::operator=(VelkPanel&&) noexcept = default;
VelkPanel::~VelkPanel() = default;

product::VelkProductState& VelkPanel::product()
{
    return state->product;
}
const product::VelkProductState& VelkPanel::product() const
{
    return state->product;
}

bool VelkPanel::focus_composer(gui::Window& window)
{
    return state->focus_after_jump(window);
}

void VelkPanel::cancel_scroll()
{
    state->list.cancel_pending_scroll();
}

void VelkPanel::sync_transcript()
{
    state->sync_transcript();
}

// Looks among the identities the list holds now. After a product change, sync_transcript has to
// run first, or a row that has just appeared may not be found.
bool VelkPanel::jump_to_key(std::string_view key)
{
    return state->list.scroll.jump_to_key(state->list.identities(), key);
}

void VelkPanel::initialize(gui::Window& window, PanelCx& cx)
{
    State& s = *state;
    // A measurement run leaves before an input exists. That is why the actions below test their
    // input handles instead of assuming them.
    if (s.options.measurement_run)
        return;
    s.make_inputs(window, cx);
    // An unset or empty variable means no seed. The `!s.seed` test keeps the receiver of an
    // earlier call, and if following the path fails, `seed` stays empty and startup carries on.
    if (const char* path = std::getenv(seed::VARIABLE); path && *path && !s.seed)
        if (Result<platform::Receiver<seed::Batch>> followed = seed::follow(path))
            s.seed = std::move(*followed);
    // The flag keeps repeated initialization from starting another timer loop.
    if (!s.polling)
        s.start_polling();
    start_runtime(cx);
    // The stored credentials are listed once the store answers; nothing else reads them.
    if (Result<void> listed = credentials::start_list(s.store, s.queues.credentials.sender); !listed)
        s.product.error_text = std::string(actions::WORKER_DID_NOT_START);
    s.sync_transcript();
}

// The measurement test is repeated here because this method is public and can be called without
// initialize.
void VelkPanel::start_runtime(PanelCx& cx)
{
    if (state->options.measurement_run)
        return;
    runtime::start(state->product, state->queues);
    state->sync_transcript();
    cx.notify();
}

// An input that was never created reads as an empty string, so a caller that must tell "absent"
// from "empty" tests the handle itself, as save_credential does.
std::string VelkPanel::State::text(const Input& input) const
{
    return input ? input->read(app).text() : std::string();
}

// The write runs inside the input's own update, which supplies the context that its set_text
// needs. Without an input the value is dropped.
void VelkPanel::State::set_text(const Input& input, std::string value, gui::Window& window)
{
    if (input)
        input->update(app, [&](gui::kit::InputState& field, gui::Context<gui::kit::InputState>& icx) {
            field.set_text(std::move(value), window, icx);
        });
}

void VelkPanel::State::focus(const Input& input, gui::Window& window)
{
    if (input)
        input->read(app).focus_handle().focus(window);
}

void VelkPanel::State::sync_transcript()
{
    // The new projection stays in a local until the list has reconciled against its rows and
    // checkpoints. Moving it into `transcript` any earlier would leave the list comparing against
    // moved-from data.
    projection::VelkTranscriptProjection next = projection::project(product);
    // Set before reconcile, so the list already has the current follow-tail choice when it takes
    // in the new rows.
    list.set_follow_tail(product.follow_tail);
    (void)list.reconcile(app, next.scope_key, product.settings.active_view, next.rows, next.checkpoints);
    transcript = std::move(next);
}

bool VelkPanel::State::focus_after_jump(gui::Window& window)
{
    if (!composer || product.settings.active_view != settings::VelkActiveView::Chat)
        return false;
    focus(composer, window);
    return true;
}

void VelkPanel::State::move_trajectory_selection(int)
{
    // Moving the selected record needs the runtime's records; this build has none.
}

void VelkPanel::State::start_polling()
{
    polling = true;
    // Each loop keeps the token it was started with, and a new start retires older loops. If loop
    // 1 is running and the counter goes to 2, loop 1 finds 1 != 2 at its next tick and ends, while
    // loop 2 carries on.
    uint64_t token = ++polling_token;
    app.spawn([weak = weak, token](gui::AsyncApp cx) -> gui::Task<> {
           for (;;) {
               // The wait comes before the first step, so a report is picked up 40 ms after the
               // start at the earliest.
               co_await cx.timer(std::chrono::milliseconds(40));
               auto more = cx.update([&](gui::App& a) {
                   auto step = weak.update(a, [&](VelkPanel& panel, PanelCx& pcx) {
                       bool keep = panel.state->poll_step(token);
                       // The flag is cleared before notifying, so however many reports one tick
                       // brought, they cost a single notification.
                       if (keep && panel.state->repaint_due) {
                           panel.state->repaint_due = false;
                           pcx.notify();
                       }
                       return keep;
                   });
                   // An empty `step` means the panel no longer exists; a false one means poll_step
                   // refused to go on. Both become false here.
                   return step && *step;
               });
               // Ends the loop if the application could not be updated or the step said stop. This
               // is how the detached task finishes after the panel is destroyed.
               if (!more || !*more)
                   co_return;
           }
       })
        .detach();
}

bool VelkPanel::State::poll_step(uint64_t token)
{
    if (token != polling_token || !polling)
        return false;
    // Nothing arrived: no redraw, so an idle panel costs one wake-up per tick.
    bool received = runtime::poll(product, queues);
    // Drains every batch that is waiting, in arrival order, so a burst is applied within one tick
    // and followed by one rebuild.
    while (seed) {
        platform::Received<seed::Batch> batch = seed->try_recv();
        if (!batch)
            break;
        seed::apply(product, std::move(*batch));
        // `seeded` stays set after this tick. A later tick that brings only a runtime report
        // therefore still applies an empty batch after it.
        seeded = received = true;
    }
    // The runtime's absence is reported all the same; the seeded session stays shown.
    if (received && seeded)
        seed::apply(product, {});
    if (received) {
        sync_transcript();
        repaint_due = true;
    }
    return true;
}

void VelkPanel::State::make_inputs(gui::Window& window, PanelCx& cx)
{
    using gui::kit::InputEvent;
    using gui::kit::InputState;
    // Returns true only when it created the input. Callers subscribe on true, so a repeated call
    // keeps the typed text and adds no second handler that would send twice.
    auto single = [&](Input& slot, const char* placeholder, bool masked = false) {
        if (slot)
            return false;
        slot = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
            return InputState::single_line(window, icx).placeholder(text_of(placeholder)).masked(masked);
        });
        return true;
    };
    // Same contract as `single`, for a field that submits on Enter and grows from 1 line up to
    // `rows`: 8 for the composer, 5 for the follow-up.
    auto multi = [&](Input& slot, const char* placeholder, int rows) {
        if (slot)
            return false;
        slot = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
            return InputState::multi_line(window, icx)
                .placeholder(text_of(placeholder))
                .submit_on_enter(true)
                .auto_grow(1, rows);
        });
        return true;
    };
    using Handler = void (*)(State&, gui::Entity<InputState>, const InputEvent&, PanelCx&);
    auto subscribe = [&](Input& slot, Handler handler) {
        // The subscription is stored with the state so that it lasts. Handlers are plain function
        // pointers, so their lambdas cannot capture; they get the state afresh from the panel at
        // each event.
        subscriptions.push_back(cx.subscribe<InputEvent>(*slot,
            [handler](VelkPanel& panel, gui::Entity<InputState> input, const InputEvent& event,
                PanelCx& pcx) { handler(*panel.state, std::move(input), event, pcx); }));
    };

    if (multi(composer, "Message the active VELK session\u2026", 8))
        subscribe(composer, [](State& s, gui::Entity<InputState>, const InputEvent& event, PanelCx& pcx) {
            // A change only needs a redraw, since the text lives in the input. Enter sends, while
            // Shift+Enter is left out so that it does not.
            if (event.kind == InputEvent::Kind::Change) {
                pcx.notify();
            } else if (event.kind == InputEvent::Kind::PressEnter && !event.shift) {
                s.send_prompt();
                pcx.notify();
            }
        });
    single(workspace_path, "Absolute workspace directory");
    single(workspace_title, "Workspace title (optional)");
    if (single(session_search, "Search recorded VELK sessions"))
        subscribe(session_search,
            [](State& s, gui::Entity<InputState> input, const InputEvent& event, PanelCx& pcx) {
                if (event.kind == InputEvent::Kind::Change) {
                    // Edits are passed on as they happen, but the transcript is rebuilt only on
                    // Enter, in the branch below.
                    actions::search_text_changed(s.product, input.read(pcx).text());
                } else if (event.kind == InputEvent::Kind::PressEnter) {
                    actions::search_sessions(s.product, s.text(s.session_search));
                    s.sync_transcript();
                    pcx.notify();
                }
            });
    single(session_rename, "Rename active session");
    if (single(trajectory_search, "Search recorded agent activity"))
        subscribe(
            trajectory_search, [](State& s, gui::Entity<InputState>, const InputEvent& event, PanelCx& pcx) {
                if (event.kind == InputEvent::Kind::Change) {
                    s.sync_transcript();
                    pcx.notify();
                }
            });
    single(full_access, "Type FULL ACCESS");
    single(goal, "Goal summary");
    single(credential, "Provider credential", true);
    if (multi(followup, "Follow up with selected subagent\u2026", 5))
        subscribe(followup, [](State& s, gui::Entity<InputState>, const InputEvent& event, PanelCx& pcx) {
            if (event.kind == InputEvent::Kind::PressEnter && !event.shift) {
                s.send_followup();
                pcx.notify();
            }
        });
    if (single(provider, "Provider id"))
        subscribe(provider, [](State& s, gui::Entity<InputState>, const InputEvent& event, PanelCx& pcx) {
            if (event.kind == InputEvent::Kind::PressEnter) {
                s.use_provider();
                pcx.notify();
            }
        });
}

void VelkPanel::State::send_prompt()
{
    if (!composer)
        return;
    (void)text(composer); // gathered for the runtime, which is absent; the composer keeps it
    actions::report(product);
    sync_transcript();
}

void VelkPanel::State::send_followup()
{
    if (!selected_subagent || !followup)
        return;
    (void)text(followup);
    actions::report(product);
    sync_transcript();
}

void VelkPanel::State::choose_workspace(gui::Window& asking)
{
    gui::PathPromptOptions ask;
    ask.files = false;
    ask.directories = true;
    ask.multiple = false;
    ask.prompt = "Choose a VELK workspace";
    auto answer = app.prompt_for_paths(std::move(ask));
    // The coroutine keeps the window's id, not the reference, because the window can close while
    // the dialog is open. The id is looked up again once an answer is there.
    app.spawn([answer = std::move(answer), weak = weak, window_id = asking.id()](
                  gui::AsyncApp cx) mutable -> gui::Task<void> {
           gui::PathsAnswer chosen = co_await std::move(answer);
           std::optional<std::filesystem::path> first;
           // Tested from the outside in: the answer itself, then the choice inside it, then at
           // least one path. A failed or dismissed prompt leaves `first` empty and the inputs
           // untouched.
           if (chosen && *chosen && !(*chosen)->empty())
               first = (*chosen)->front();
           if (!first)
               co_return;
           (void)cx.update([&](gui::App& a) {
               (void)weak.update(a, [&](VelkPanel& panel, PanelCx& pcx) {
                   State& s = *panel.state;
                   gui::Window* window = a.window(window_id);
                   if (!s.workspace_path || !window)
                       return;
                   // A path that is not valid text shows U+FFFD in place of its bad bytes.
                   std::u8string bytes = first->u8string();
                   s.set_text(s.workspace_path,
                       platform::encoding::utf8_lossy(std::string(bytes.begin(), bytes.end())), *window);
                   (void)actions::trim(s.text(s.workspace_path));
                   (void)actions::trim(s.text(s.workspace_title));
                   actions::report(s.product);
                   s.sync_transcript();
                   pcx.notify();
               });
           });
       })
        .detach();
}

void VelkPanel::State::archive_session(gui::Window& window)
{
    auto answer = gui::kit::prompt(window, app, gui::kit::PromptLevel::Warning, "Archive VELK session?",
        "Archive hides the session from ORVILAN but never deletes its canonical VELK log.",
        { "ARCHIVE", "CANCEL" });
    // `mutable` lets the captured answer really be moved into the await; in a const closure it
    // could not be moved from.
    app.spawn([answer = std::move(answer), weak = weak](gui::AsyncApp cx) mutable -> gui::Task<void> {
           size_t chosen = co_await std::move(answer);
           // The result is the index in the label list, so 0 is ARCHIVE and 1 is CANCEL.
           // Reordering the labels would reverse the meaning.
           if (chosen != 0)
               co_return;
           (void)cx.update([&](gui::App& a) {
               (void)weak.update(a, [&](VelkPanel& panel, PanelCx& pcx) {
                   actions::report(panel.state->product);
                   panel.state->sync_transcript();
                   pcx.notify();
               });
           });
       })
        .detach();
}

void VelkPanel::State::set_view(settings::VelkActiveView view)
{
    // The transcript is rebuilt only when the action reports true, whereas set_mode rebuilds it
    // after every call.
    if (actions::set_active_view(product, view))
        sync_transcript();
}

void VelkPanel::State::set_mode(settings::VelkTrajectoryMode mode)
{
    actions::set_trajectory_mode(product, mode);
    sync_transcript();
}

void VelkPanel::State::save_credential(gui::Window& window)
{
    if (!product.selected_provider_id) {
        product.error_text = std::string(actions::SELECT_PROVIDER_FIRST);
        return;
    }
    std::string provider = *product.selected_provider_id;
    if (!credential)
        return;
    std::string secret = text(credential);
    // The refusal is checked while the field still holds its text, so a refused value stays there
    // to be corrected.
    if (auto refusal = actions::save_refusal(product, secret)) {
        product.error_text = std::string(*refusal);
        return;
    }
    // The secret leaves the screen before the worker starts.
    set_text(credential, std::string(), window);
    Result<void> started
        = credentials::start_write(store, std::move(provider), std::move(secret), queues.credentials.sender);
    // A moved-from string has an unspecified value, so the local one is wiped whether or not the
    // worker started.
    credentials::wipe(secret);
    if (!started)
        product.error_text = std::string(actions::WORKER_DID_NOT_START);
}

void VelkPanel::State::delete_credential(gui::Window& window)
{
    if (!product.selected_provider_id)
        return;
    auto answer
        = gui::kit::prompt(window, app, gui::kit::PromptLevel::Warning, "Delete VELK provider credential?",
            "This removes only the selected provider value from Windows Credential Manager. Sessions are not "
            "deleted.",
            { "DELETE CREDENTIAL", "CANCEL" });
    // Provider, store and sender are copied when the question is asked. Selecting another provider
    // while the dialog is open therefore does not change which credential is deleted.
    app.spawn(
           [answer = std::move(answer), provider = *product.selected_provider_id, kept_store = store,
               events = queues.credentials.sender, weak = weak](gui::AsyncApp cx) mutable -> gui::Task<void> {
               size_t chosen = co_await std::move(answer);
               if (chosen != 0)
                   co_return;
               // Needs only the captured copies, so it runs outside a panel update. A successful
               // start ends here with the sender handed to the worker; only a failed start goes
               // back to the panel for its error text.
               if (credentials::start_delete(kept_store, std::move(provider), std::move(events)))
                   co_return;
               (void)cx.update([&](gui::App& a) {
                   (void)weak.update(a, [&](VelkPanel& panel, PanelCx& pcx) {
                       panel.state->product.error_text = std::string(actions::WORKER_DID_NOT_START);
                       pcx.notify();
                   });
               });
           })
        .detach();
}

void VelkPanel::State::use_provider()
{
    // An id that is refused shows its error and leaves the current selection as it was.
    Result<std::string> id = actions::provider_id(text(provider));
    if (!id) {
        product.error_text = id.error().text();
        return;
    }
    actions::select_provider(product, std::move(*id));
}

void VelkPanel::State::restart()
{
    // Closed before the measurement test, so the Full Access confirmation goes away even when no
    // runtime is started.
    full_access_open = false;
    if (options.measurement_run)
        return;
    runtime::start(product, queues);
    sync_transcript();
}

gui::Div small_line(std::string_view value, uint32_t tint)
{
    // Copies the view into a string because callers pass concatenated temporaries, which die at
    // the end of their statement while the element lives on.
    return gui::div().text_xs().text_color(gui::rgb(tint)).child(std::string(value));
}

} // namespace velk::view
