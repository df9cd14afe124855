/*
 * Shows Codex tasks as one source of the chat, supplying its stage, sidebar, context panel,
 * composer focus and Escape handling. The task control, stage memory and sidebar host live in the
 * window's Codex part, which is looked up again on each call; the source itself keeps a link to
 * its chat and what the last frame showed. `frame` starts Codex, takes in its events and drops
 * outdated details and reactions, and `add_stage` builds the task body from that state. Callbacks
 * and reply actions hold the link weakly and check it before touching the chat.
 */
#include "codex/view/chat_source.hpp"

#include "codex/control/control.hpp"
#include "codex/control/room_link.hpp"
#include "codex/view/composer.hpp"
#include "codex/view/context_panel.hpp"
#include "codex/view/reactions.hpp"
#include "codex/view/room_part.hpp"
#include "codex/view/sidebar.hpp"
#include "codex/view/stage.hpp"
#include "gui/platform/window.hpp"
#include "platform/files.hpp"
#include "registry/main_window.hpp"

#include <cstdlib>

namespace codex::view {

namespace {

// A link without a host has no main window, so callers test one null for both cases.
registry::MainWindow* main_window_of(const ChatLink& link)
{
    return link.host ? link.host->main_window() : nullptr;
}

} // namespace

// The chat's services as the Codex replies' actions use them; each acts on the chat's desk.
struct ChatSource::Replies final : ResponseServices {
    Replies(std::weak_ptr<const ChatLink> link, gui::App app)
        : link(std::move(link))
        , app(app)
    {
    }
    // Runs `f` at once, before returning, so callers may capture locals by reference, then redraws
    // the host's stage. Nothing happens when the link has expired or has no chat. The constructor
    // makes `chat` by casting `host`, so a non-null chat also means a non-null host.
    template <class F> void on_desk(F f)
    {
        std::shared_ptr<const ChatLink> held = link.lock();
        if (!held || !held->chat)
            return;
        f(held->chat->chat_desk());
        app.notify(held->host->stage_entity());
    }
    void copy_message(const std::string& key, const std::string& text) override
    {
        on_desk([&](app::ChatDesk& desk) { desk.copy_native_message(key, text); });
    }
    // No voice on this platform, as in the native chat.
    void toggle_speech(const std::string&, const std::string&) override { }
    void toggle_reaction_picker(const emoji::CodexReactionKey& key) override
    {
        // The picker remembers this key as its target; `emoji_target_available` later decides from
        // it whether the reply can still be reacted to.
        on_desk([&](app::ChatDesk& desk) { desk.toggle_emoji_picker(emoji::target::CodexMessage { key }); });
    }
    bool toggle_reaction(const emoji::CodexReactionKey& key, const std::string& emoji) override
    {
        // Stays false when the link is gone, because `on_desk` then never runs the lambda, and the
        // caller sees no change.
        bool changed = false;
        on_desk([&](app::ChatDesk& desk) { changed = desk.toggle_codex_reaction(key, emoji); });
        return changed;
    }
    void share(const SharePlan& plan) override
    {
        // The room is reached through the window, its room part and that part's link. If one of
        // these is missing, the whole plan is dropped without a notice.
        std::shared_ptr<const ChatLink> held = link.lock();
        registry::MainWindow* window = held ? main_window_of(*held) : nullptr;
        auto* room_view = window ? dynamic_cast<RoomPart*>(window->part(ROOM_PART)) : nullptr;
        std::shared_ptr<control::RoomLink> room = room_view ? room_view->link(app) : nullptr;
        if (!room)
            return;
        if (plan.notice)
            room->state().last_error = *plan.notice;
        if (plan.preview)
            room->share_preview = *plan.preview;
        // The deferred call looks up the room part again and opens the popup in whichever window
        // is active by then. An expired link or no active window means that nothing opens. Windows
        // used for measurement and rooms without a runtime never get this far.
        if (plan.open_popup && !window->measurement() && room->has_runtime())
            app.defer([window, weak = link](gui::App& a) {
                std::optional<gui::WindowId> id = a.active_window();
                gui::Window* shown = id ? a.window(*id) : nullptr;
                if (!shown || weak.expired())
                    return;
                if (auto* found = dynamic_cast<RoomPart*>(window->part(ROOM_PART)))
                    found->open_popup(*shown, a);
            });
    }
    // The reply goes to a Markdown file the user names; the outcome shows in the header.
    void export_markdown(const std::string& title, const std::string& text) override
    {
        // With HOME unset or empty the folder stays empty and the dialog gets no starting place.
        std::filesystem::path folder;
        if (const char* home = std::getenv("HOME"); home && *home)
            folder = home;
        auto prompt = app.prompt_for_new_path(folder, app::markdown_file_stem(title) + ".md");
        // The file's content is built here, before the user answers, so changes to the reply while
        // the dialog is open do not reach the file.
        app.spawn([weak = link, prompt = std::move(prompt), content = app::markdown_export_text(title, text)](
                      gui::AsyncApp async) mutable -> gui::Task<> {
               auto chosen = co_await std::move(prompt);
               // Two layers are tested: a failed prompt has no value and is reported below, while
               // a prompt that succeeded with an empty answer was cancelled and leaves the header
               // as it was.
               if (chosen && !*chosen)
                   co_return;
               std::string status;
               if (!chosen) {
                   status = "Could not export Markdown: " + chosen.error().text();
               } else if (auto written = platform::files::write_atomic(**chosen, content); !written) {
                   status = "Could not export Markdown: " + written.error().text();
               } else {
                   status = "Exported Markdown to " + (*chosen)->string();
               }
               (void)async.update([&](gui::App&) {
                   // The chat may have closed while the dialog was open. The file is still written
                   // then, and only the status line is lost.
                   if (std::shared_ptr<const ChatLink> held = weak.lock(); held && held->chat)
                       held->chat->set_action_status(status);
               });
           })
            .detach();
    }
    void show_details(const ResponseDetails& details) override
    {
        // The server and thread stored with the rows are what `follow_shown_task` compares on
        // later frames to decide whether the details still belong to the shown task.
        on_desk([&](app::ChatDesk& desk) {
            desk.open_codex_response_details(
                { details.server, details.thread_id, response_detail_rows(details) });
        });
    }

    // The stage receives a shared pointer to these services, so they do not own the link and lock
    // it for each action.
    std::weak_ptr<const ChatLink> link;
    gui::App app;
};

ChatSource::ChatSource(const registry::ChatSourceOptions& options, gui::App& app)
    : m_link(
        std::make_shared<ChatLink>(ChatLink { dynamic_cast<app::SharedChat*>(options.host), options.host }))
    , m_app(app)
{
    // The host may be something other than a shared chat, in which case the cast gives null; the
    // source then exists without picker targets and `add_stage` returns false. The chat gets a
    // plain pointer to this object here, which the destructor must take back.
    if (m_link->chat)
        m_link->chat->set_picker_targets(this);
}

ChatSource::~ChatSource()
{
    // Without this the chat would keep a pointer to a destroyed source and ask it about picker
    // targets.
    if (m_link->chat)
        m_link->chat->set_picker_targets(nullptr);
}

TaskControlPart* ChatSource::part() const
{
    // The result is also null when the window has no part under this name or one of another type,
    // so callers test it before use.
    registry::MainWindow* window = main_window_of(*m_link);
    return window ? dynamic_cast<TaskControlPart*>(window->part(TASK_CONTROL_PART)) : nullptr;
}

// Codex starts on the first frame that shows the source (`frame`), once for each showing.
void ChatSource::shown(gui::Window& window, gui::App&)
{
    // The id is kept instead of the window, because `insert_composer_emoji` is called without a
    // window and must look it up later.
    m_window_id = window.id();
}

void ChatSource::hidden(gui::App&)
{
    // The next showing starts the runtime's foreground reads again.
    m_was_shown = false;
    // The flag above is cleared before this lookup, so the next showing counts as new even if the
    // part is absent now.
    TaskControlPart* codex = part();
    if (!codex)
        return;
    // A glide of the Codex transcript must not run on while another stage shows.
    if (codex->stage_memory)
        codex->stage_memory->transcript->cancel_pending_scroll();
    // Off screen the server is read at its background pace.
    if (codex->control && codex->control->has_runtime(codex->control->servers().selected))
        (void)codex->control->send(
            { codex::runtime::CodexRuntimeCommand::SetForeground { false } }, "set Codex background cadence");
}

void ChatSource::frame(bool on_screen, gui::Window& window, gui::App& app)
{
    m_window_id = window.id();
    TaskControlPart* codex = part();
    if (!codex)
        return;
    // Codex starts when its source first shows, and its events reach the state before every frame.
    const bool shown_now = on_screen && !codex->main_window()->measurement();
    // Only the change from not shown to shown initializes Codex. Three shown frames in a row call
    // `initialize` once; a hidden frame between them, or a measuring window, makes the next shown
    // frame call it again.
    if (shown_now && !m_was_shown)
        codex->initialize(m_link, window, app);
    m_was_shown = shown_now;
    if (shown_now && codex->control) {
        // Events go first, so that the comparison of the shown task and the pruning of reactions
        // both work on this frame's state.
        codex->control->consume_events();
        follow_shown_task(*codex->control);
        // Local reactions stay only on replies a server still knows.
        if (m_link->chat)
            prune_reactions(m_link->chat->chat_desk().codex_reactions, codex->control->servers());
    }
}

// What the header and a reply's details say belongs to the task shown then: selecting another task or
// server, or starting a mirror, clears the header's outcome line and drops the details.
void ChatSource::follow_shown_task(const control::TaskControl& control)
{
    if (!m_link->chat)
        return;
    const state::CodexServerStates& servers = control.servers();
    // The three values together identify what is on screen. The same thread counts as a different
    // showing once it turns into a mirror.
    ShownTask shown { servers.selected.display(), servers->active_thread_id, servers->active_is_mirror() };
    // On the first call there is no earlier task, so nothing is cleared. Going from server A,
    // thread 1 to server A, thread 2 clears the outcome line; an unchanged triple leaves it alone.
    if (m_shown_task && *m_shown_task != shown)
        m_link->chat->clear_action_status();
    m_shown_task = shown;
    app::ChatDesk& desk = m_link->chat->chat_desk();
    if (!desk.codex_response_details)
        return;
    // The details stay only while both server and thread match, so having no active thread drops
    // them too. The stored server is compared with the text from `selected.display()` and must
    // have the same form.
    if (desk.codex_response_details->server == shown.server && shown.thread
        && *shown.thread == desk.codex_response_details->thread_id)
        return;
    desk.codex_response_details.reset();
    desk.more_menu_return_focus.reset();
}

namespace {

// Collects what the replies need to draw themselves for one frame: marks for copying, speech, the
// open picker and the latest reaction.
ResponseState reply_state(const app::ChatDesk& desk, const control::TaskControl& control)
{
    ResponseState state;
    // The copied mark lasts less than two seconds: at 1.9 seconds the key is still set, at 2.0 it
    // is not.
    if (desk.copied_message() && desk.copied_at() && desk.copied_at()->elapsed() < std::chrono::seconds(2))
        state.copied_key = desk.copied_message()->first;
    state.speaking_key = desk.speaking_message_id;
    // This points at the desk's own reactions and copies nothing, so the state must not outlive
    // the desk.
    state.reactions = &desk.codex_reactions;
    // The picker can also be open for a composer; `get_if` then gives null and no reply is marked.
    if (desk.emoji_picker.open && desk.emoji_picker.target)
        if (const auto* reply = std::get_if<emoji::target::CodexMessage>(&*desk.emoji_picker.target))
            state.picker_target = reply->key;
    // The age of the reaction is measured here, so each rebuild of the stage passes on a later
    // point of the pulse.
    if (desk.last_reaction)
        if (const auto* reply = std::get_if<emoji::target::CodexMessage>(&desk.last_reaction->target))
            state.pulse
                = ReactionPulse { reply->key, desk.last_reaction->emoji, desk.last_reaction->at.elapsed() };
    state.in_room = control.in_room();
    return state;
}

} // namespace

bool ChatSource::add_stage(gui::Div& stage, gui::Window&, gui::App& app)
{
    // False means nothing was added to the stage. The checks come before any change, so a refused
    // call leaves no half-made memory behind.
    TaskControlPart* codex = part();
    if (!codex || !codex->control || !m_link->chat)
        return false;
    // The memory belongs to the part and is made once, so it lasts across frames and can outlive
    // this source. Its callbacks therefore hold the link weakly; without it a row comes back
    // undecorated and the width falls back to the window's.
    if (!codex->stage_memory) {
        codex->stage_memory = std::make_shared<StageMemory>();
        codex->stage_memory->decorate_row = [weak = std::weak_ptr<const ChatLink>(m_link)](
                                                std::string_view key, gui::AnyElement row, gui::App&) {
            std::shared_ptr<const ChatLink> held = weak.lock();
            return held ? held->host->decorate_row(key, std::move(row)) : std::move(row);
        };
        // On the canvas's chat card the composer's rows follow the card's width.
        codex->stage_memory->room_width = [weak = std::weak_ptr<const ChatLink>(m_link)](
                                              const gui::Window& w) {
            std::shared_ptr<const ChatLink> held = weak.lock();
            const double window = double(w.viewport_size().width);
            if (!held || !held->chat)
                return window;
            const app::ChatDesk& desk = held->chat->chat_desk();
            // A card 640 wide on the canvas gives 640. A width of 0, as before the card has been
            // laid out, gives the window's width instead.
            return desk.chat_on_canvas() && desk.chat_stage_bounds.width > 0.0 ? desk.chat_stage_bounds.width
                                                                               : window;
        };
        // The composer's emoji button opens the chat's picker for that task's composer.
        codex->stage_memory->emoji->toggle = [weak = std::weak_ptr<const ChatLink>(m_link)](
                                                 const server::CodexServerId& server,
                                                 const std::string& thread, gui::App& a) {
            std::shared_ptr<const ChatLink> held = weak.lock();
            if (!held || !held->chat)
                return;
            held->chat->chat_desk().toggle_emoji_picker(emoji::target::CodexComposer { server, thread });
            a.notify(held->host->stage_entity());
        };
    }
    // One services object serves all frames of this source, while the reply state beside it is
    // built anew for each call.
    if (!m_replies)
        m_replies = std::make_shared<Replies>(m_link, app);
    stage.child(task_body(codex->control, codex->stage_memory, m_link->host->stage_entity(), app,
        { m_replies, reply_state(m_link->chat->chat_desk(), *codex->control) }));
    return true;
}

std::optional<gui::AnyElement> ChatSource::sidebar(gui::Window& window, gui::App& app)
{
    TaskControlPart* codex = part();
    if (!codex || !codex->control)
        return std::nullopt;
    registry::MainWindow& main = *codex->main_window();
    if (!codex->sidebar_host) {
        codex->sidebar_host = std::make_shared<SidebarHost>();
        // A change in the sidebar can alter the stage as well as the sidebar, so both entities are
        // redrawn.
        codex->sidebar_host->changed
            = [main = main.entity(), stage = m_link->host->stage_entity()](gui::App& a) {
                  a.notify(main);
                  a.notify(stage);
              };
    }
    // The search and REMOTE CWD fields come with Codex; the sidebar leaves their blocks out until then.
    if (!codex->sidebar_host->fields)
        codex->sidebar_host->fields = make_sidebar_fields(codex->control, main.entity(), window, app);
    return task_sidebar(codex->control, codex->sidebar_host, main.entity(), window, app);
}

std::optional<gui::AnyElement> ChatSource::context_panel(
    std::optional<gui::AnyElement> head, gui::Window& window, gui::App& app)
{
    TaskControlPart* codex = part();
    if (!codex || !codex->control)
        return std::nullopt;
    // The memory stays in the part, so the panel keeps its state from one frame to the next.
    if (!codex->panel_memory)
        codex->panel_memory = std::make_shared<ContextPanelMemory>();
    return view::context_panel(
        codex->control, codex->panel_memory, std::move(head),
        [main = codex->main_window()->entity()](gui::App& a) { a.notify(main); }, window, app);
}

bool ChatSource::focus_composer(gui::Window& window, gui::App& app)
{
    // Its field shows only for a task this peer may write to.
    if (!composer_writable())
        return false;
    // The chain is followed without tests because `composer_writable` has already found the part,
    // the stage memory and the composer. The text input may still be missing, since it is made
    // only in the composer's first render.
    const auto& text = part()->stage_memory->composer->read(app).text;
    if (!text)
        return false;
    text->read(app).focus_handle().focus(window);
    return true;
}

bool ChatSource::key_down(const gui::KeyDownEvent& event, gui::Window&, gui::App&)
{
    // Escape drops the Codex chat's armed confirmations, wherever the focus is in the window.
    TaskControlPart* codex = part();
    return codex && codex->control && handle_codex_key_down(*codex->control, event.keystroke);
}

// A Codex reply the picker was opened for may still be reacted on while it shows in the selected server's
// active task as a completed reply.
bool ChatSource::emoji_target_available(const emoji::EmojiPickerTarget& target) const
{
    // A target of another kind, such as a composer, gives null here and is refused; composers are
    // judged by `composer_available`.
    const auto* reply = std::get_if<emoji::target::CodexMessage>(&target);
    TaskControlPart* codex = part();
    if (!reply || !codex || !codex->control)
        return false;
    const state::CodexServerStates& servers = codex->control->servers();
    return servers.selected == reply->key.server_id && servers->active_thread_id == reply->key.thread_id
        && reaction_targets(servers).contains(reply->key);
}

// The shown task's composer, when it may be written to.
bool ChatSource::composer_available(const emoji::target::CodexComposer& target) const
{
    TaskControlPart* codex = part();
    if (!codex || !codex->control || !codex->stage_memory || !codex->stage_memory->composer)
        return false;
    const control::TaskControl& control = *codex->control;
    const state::CodexViewState& view = *control.servers();
    // An empty active thread never equals the target's id, so having no task open also refuses. A
    // mirror is read-only even where writing is authorized.
    return control.servers().selected == target.server_id && view.active_thread_id == target.thread_id
        && !view.active_is_mirror() && control.write_authorized(target.server_id, target.thread_id);
}

bool ChatSource::composer_writable() const
{
    TaskControlPart* codex = part();
    if (!codex || !codex->control)
        return false;
    const state::CodexViewState& view = *codex->control->servers();
    // The target is made from the selected server and active thread, so those two comparisons hold
    // by construction. What is really tested is the mirror, the write authority and whether a
    // composer exists.
    return view.active_thread_id
        && composer_available({ codex->control->servers().selected, *view.active_thread_id });
}

bool ChatSource::insert_composer_emoji(const emoji::target::CodexComposer& target, std::string_view emoji)
{
    TaskControlPart* codex = part();
    // The id comes from the last `shown` or `frame`; before either has run, or if no window has
    // that id, the insertion is refused. The view function called below checks the target again.
    gui::Window* w = m_window_id ? m_app.window(*m_window_id) : nullptr;
    if (!w || !codex || !codex->control || !codex->stage_memory || !codex->stage_memory->composer)
        return false;
    return view::insert_composer_emoji(*codex->stage_memory->composer, *codex->control, target.server_id,
        target.thread_id, emoji, *w, m_app);
}

} // namespace codex::view
