/*
 * Makes task control when the Codex source first shows, drains its events from a timer loop, and
 * carries its callbacks to the window, the stage, the room and the Conversation Brain. The host is
 * made before the control, which takes a reference to it; the room link, the chat link and the
 * loop follow in that order. The loop and the quit callbacks hold weak pointers, so they do not
 * keep the control alive between calls. At quitting, the question comes first while work runs, and
 * the agreed quit stops the loop before it shuts the control down.
 */
#include "codex/view/task_control_part.hpp"

#include "chat/app/brain_desk.hpp"
#include "chat/app/chat_desk.hpp"
#include "chat/conversation_brain/analysis.hpp"
#include "chat/notification_sound.hpp"
#include "codex/control/control.hpp"
#include "codex/control/room_link.hpp"
#include "codex/settings.hpp"
#include "codex/view/context_panel.hpp"
#include "codex/view/room_part.hpp"
#include "codex/view/sidebar.hpp"
#include "codex/view/stage.hpp"
#include "gui/core/app.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "registry/chat_sources.hpp"
#include "registry/registry.hpp"

#include <chrono>

namespace codex::view {

// Kept apart from the part and shared, so a loop that wakes after the part is gone finds an
// expired pointer and ends.
struct TaskControlPart::Poll {
    // True from the start of a loop until that loop finds the control no longer polling, or until
    // quitting.
    bool on = false;
    // Goes up at each start and at quitting. A loop holds the number it started with and ends once
    // the two differ.
    uint64_t generation = 0;
};

/// The window's answers to task control: repaints, the stage's transcript, the room, the Conversation
/// Brain that hears what Codex does.
struct TaskControlPart::Host final : control::ControlHost {
    Host(TaskControlPart& part, gui::App app)
        : part(part)
        , app(app)
    {
    }

    // The task stage lives in the chat view's entity: it redraws with the window.
    void repaint() override
    {
        // Both ids are taken now and captured as plain values, with 0 for none, so the deferred
        // call does not reach back into the part or the chat.
        gui::EntityId main = part.m_window ? part.m_window->entity() : 0;
        std::shared_ptr<const ChatLink> held = chat.lock();
        gui::EntityId stage = held && held->host ? held->host->stage_entity() : 0;
        app.defer([main, stage](gui::App& a) {
            if (main)
                a.notify(main);
            if (stage)
                a.notify(stage);
        });
    }
    // The transcript list lives in the stage's memory, made when the Codex stage first shows; until
    // then there is nothing to project into, and the first stage frame projects (the memory starts stale).
    void sync_transcript() override
    {
        // The view:: prefix reaches the free function; the bare name would find this method.
        if (part.control && part.stage_memory && !part.stage_memory->stale)
            view::sync_transcript(*part.control, *part.stage_memory, app);
    }
    void transcript_jump_to_end() override
    {
        // Without a stage memory there is no list to move, and the request is dropped, not kept
        // for later.
        if (part.stage_memory)
            part.stage_memory->transcript->jump_to_end();
    }
    void transcript_jump_to(const std::string& row_key) override
    {
        if (part.stage_memory)
            part.stage_memory->transcript->jump_to_key(row_key);
    }
    bool transcript_at_end() override
    {
        // A stage that has not been made yet counts as being at the end.
        return !part.stage_memory || part.stage_memory->transcript->at_end();
    }
    bool codex_chat_on_screen() override
    {
        std::shared_ptr<const ChatLink> held = chat.lock();
        // The Chat mode, or the canvas's chat card in the Canvas mode.
        return part.m_window && held && held->chat && held->chat->chat_desk().chat_visible()
            && held->chat->chat_desk().chat_source == app::ChatSource::Codex;
    }
    bool measuring() override { return part.m_window && part.m_window->measurement(); }
    void copy_text(const std::string& text) override
    {
        app.write_to_clipboard(gui::ClipboardItem::text(text));
    }
    void open_collaboration_popup() override
    {
        registry::MainWindow* window = part.m_window;
        if (!window)
            return;
        // The active window and the room part are looked up when the deferred call runs, not when
        // it is queued. Without either, no popup opens.
        app.defer([window](gui::App& a) {
            std::optional<gui::WindowId> id = a.active_window();
            gui::Window* shown = id ? a.window(*id) : nullptr;
            if (auto* room = dynamic_cast<RoomPart*>(window->part(ROOM_PART)); room && shown)
                room->open_popup(*shown, a);
        });
    }
    // Null when the chat link has gone, when it has no chat, or when the chat has no desk; each
    // caller has its own answer for that.
    app::BrainDesk* brain_desk() const
    {
        std::shared_ptr<const ChatLink> held = chat.lock();
        return held && held->chat ? held->chat->brain_desk() : nullptr;
    }
    bool semantic_inference_enabled() override
    {
        app::BrainDesk* desk = brain_desk();
        // Without a desk there is no setting to read, and inference counts as enabled.
        return !desk || desk->settings.semantic_inference_enabled;
    }
    // What Codex does reaches the Conversation Brain card under the task's key.
    void observe(const control::ConversationCue& cue) override
    {
        app::BrainDesk* desk = brain_desk();
        if (!desk)
            return;
        // Signals stay unset unless the cue asks for analysis. The event carries these signals and
        // not the cue's text.
        std::optional<conversation_brain::TextSignals> signals;
        if (cue.analyse)
            signals = conversation_brain::analyze_visible_text(cue.text);
        desk->runtime.enqueue({ brain_event_kind(cue.kind),
            conversation_brain::CodexKey { cue.server_id, cue.thread_id }, std::move(signals) });
    }
    // A turn that ends or a task that waits for the user may earn a cue, from whoever plays them.
    void chime(const control::NotificationCue& cue) override
    {
        using notification_sound::SoundKind;
        // Only a completion gets the completion sound; any other chime kind is passed on as an
        // input request.
        const notification_sound::AgentNotificationEvent event {
            cue.kind == control::ChimeKind::Completion ? SoundKind::Completion : SoundKind::InputRequest,
            cue.source, cue.thread_id, cue.key
        };
        for (const notification_sound::AgentEventSink* sink :
            registry::of(app).all<notification_sound::AgentEventSink>())
            sink->notify(event);
    }
    void human_message(
        const server::CodexServerId& server, const std::string& thread, const std::string& text) override
    {
        app::BrainDesk* desk = brain_desk();
        if (!desk)
            return;
        // The event is queued whether inference is on or off; the switch goes to
        // conversation_semantic together with the text.
        desk->runtime.enqueue(
            { conversation_brain::EventKind::HumanSent, conversation_brain::CodexKey { server, thread },
                desk->conversation_semantic(desk->settings.semantic_inference_enabled, text) });
    }

    static conversation_brain::EventKind brain_event_kind(control::CueKind kind)
    {
        using conversation_brain::EventKind;
        // There is no default label, so a compiler that checks enum switches can point out a new
        // kind. ResponseFailed breaks out to the final return, which also covers a value outside
        // the enum.
        switch (kind) {
        case control::CueKind::ResponseStarted:
            return EventKind::AiWorking;
        case control::CueKind::ResponseText:
            return EventKind::AiReplied;
        case control::CueKind::ResponseActivity:
            return EventKind::AiUsingTool;
        case control::CueKind::AwaitingHuman:
            return EventKind::AiWaiting;
        case control::CueKind::ResponseCompleted:
            return EventKind::AiFinished;
        case control::CueKind::ResponseStopped:
            return EventKind::AiStopped;
        case control::CueKind::ResponseFailed:
            break;
        }
        return EventKind::AiFailed;
    }

    // The part holds this host through its `host` member, so a plain reference leads back without
    // an ownership cycle.
    TaskControlPart& part;
    gui::App app;
    // Weak because the chat's Codex source keeps the link. Once that source goes, lock() gives
    // null and the methods above act as if there were no chat.
    std::weak_ptr<const ChatLink> chat;
};

namespace {

// The saved Codex choices, or the defaults when there is no data folder or the file cannot be used.
// The saved Codex choices, or the defaults when there is no data folder or the file cannot be used; then
// the sentence that says why they were ignored.
std::pair<settings::CodexClientSettings, std::optional<std::string>> loaded_settings(
    const std::optional<settings::CodexSettingsStore>& store)
{
    if (store) {
        // The result has two layers: an error gives the defaults with a sentence, a success that
        // holds nothing gives the defaults silently, and a success with settings hands those over.
        auto loaded = store->load();
        if (!loaded)
            return { settings::CodexClientSettings::starting(),
                "Codex settings were ignored: " + loaded.error().text() };
        if (*loaded)
            return { std::move(**loaded), std::nullopt };
    }
    return { settings::CodexClientSettings::starting(), std::nullopt };
}

} // namespace

TaskControlPart::TaskControlPart(registry::MainWindow* window)
    : m_poll(std::make_shared<Poll>())
    , m_window(window)
{
}

void TaskControlPart::initialize(std::weak_ptr<const ChatLink> chat, gui::Window& window, gui::App& app)
{
    // Leaves before anything is made, so a measurement run has no control, no host and no loop.
    if (!m_window || m_window->measurement())
        return;
    // Only the first call makes the control. Later calls keep it, replace the chat link,
    // initialize it again and restart the loop if it had stopped.
    if (!control) {
        std::optional<settings::CodexSettingsStore> store;
        // Without a data folder the store stays empty, which gives the default settings.
        if (std::optional<std::filesystem::path> root = m_window->data_root())
            store.emplace(*root / std::string(settings::FILE_NAME));
        // The settings must be read before the store is moved into the control below.
        auto [loaded, ignored] = loaded_settings(store);
        auto made = std::make_shared<Host>(*this, app);
        // Kept in the member because the control receives only a reference to the host.
        host = made;
        control = std::make_shared<control::TaskControl>(
            std::move(loaded), std::move(store), runtimes ? *runtimes : control::real_runtimes(), *made);
        if (ignored)
            control->note_settings_ignored(*ignored);
        // The link takes the raw control pointer, so this has to follow the control's creation. A
        // window without a room part, or a room without a link, skips it.
        if (auto* room = dynamic_cast<RoomPart*>(m_window->part(ROOM_PART)))
            if (std::shared_ptr<control::RoomLink> link = room->link(app))
                link->attach(control.get());
    }
    // The member has the base type, so the cast is needed to reach the link. It is set before
    // control->initialize, so callbacks made from there can already find the chat.
    if (auto* made = dynamic_cast<Host*>(host.get()))
        made->chat = std::move(chat);
    control->initialize(double(window.viewport_size().width));
    start_polling(app);
}
TaskControlPart::~TaskControlPart() = default;

bool TaskControlPart::polling() const
{
    return m_poll->on;
}

void TaskControlPart::start_polling(gui::App& app)
{
    // A running loop makes this call do nothing, so it can be repeated without adding a second
    // drain.
    if (m_poll->on || !control || !control->polling())
        return;
    m_poll->on = true;
    uint64_t generation = ++m_poll->generation;
    // The detached task captures weak pointers and its own number, and locks the pointers only
    // inside an update. Neither the part nor the control is held through the 40 ms wait.
    app.spawn([poll = std::weak_ptr(m_poll), weak = std::weak_ptr(control), generation](
                  gui::AsyncApp async) -> gui::Task<> {
           for (;;) {
               co_await async.background_executor().timer(std::chrono::milliseconds(40));
               // Starts false on each round, so an update that does not run its callback also ends
               // the loop.
               bool keep = false;
               (void)async.update([&](gui::App&) {
                   std::shared_ptr<Poll> held = poll.lock();
                   std::shared_ptr<control::TaskControl> alive = weak.lock();
                   // All conditions are checked again after each wait, as the control may have
                   // gone or quitting may have come meanwhile. For example, a loop started as 1
                   // ends once the generation is 2.
                   keep = held && alive && held->on && held->generation == generation && alive->polling();
                   if (keep)
                       alive->consume_events();
                   else if (held && held->generation == generation)
                       held->on = false;
               });
               if (!keep)
                   co_return;
           }
       })
        .detach();
}

std::optional<registry::QuitQuestion> TaskControlPart::quit_question(gui::App&)
{
    // A control that has already shut down has nothing left to interrupt, so quitting goes on
    // without a question.
    if (control && control->shutdown_done())
        return std::nullopt;
    // A given active_work replaces the control's answer entirely. Without it, a missing control
    // counts as not working.
    bool working = active_work ? active_work() : control && control->has_active_work();
    if (!working)
        return std::nullopt;
    registry::QuitQuestion question;
    question.title = "Codex is still working";
    question.detail
        = "Exit will interrupt local and remote turns held by this ORVILAN peer, release cooperative "
          "leases, close both sockets, end or leave human collaboration, and stop only the owned App "
          "Server. Unreachable REMOTE work may continue.";
    question.quit_answer = "INTERRUPT AND EXIT";
    question.stay_answer = "CANCEL";
    // The callbacks may be called after the control has gone; they then do nothing.
    std::weak_ptr<control::TaskControl> weak = control;
    question.asked = [weak] {
        if (auto held = weak.lock())
            (void)held->request_quit();
    };
    question.answered = [weak](bool quit) {
        if (auto held = weak.lock())
            held->answer_quit_prompt(quit);
    };
    return question;
}

void TaskControlPart::quitting(gui::App&)
{
    // The flag and the number change before the shutdown, so a loop that wakes afterwards, say as
    // 3 when the number is now 4, ends without draining events.
    m_poll->on = false;
    ++m_poll->generation;
    // The control is shut down but not released, so quit_question can still ask it whether the
    // shutdown is done.
    if (control)
        control->shutdown();
}

// Goes by type and not by key, and returns the first match. The pointer is borrowed: the list
// keeps ownership.
TaskControlPart* task_control_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts)
{
    for (const auto& part : parts)
        if (auto* found = dynamic_cast<TaskControlPart*>(part.get()))
            return found;
    return nullptr;
}

} // namespace codex::view
