// The Codex chat source's task control in the running window: made on demand, polled every 40 ms,
// answered here for repaints and the Chat mode's facts, and asked before the application quits. The
// control model lives in the Codex library; this file only hosts and wires it.
#include "app/desktop_app.hpp"

#include "chat/app/brain_desk.hpp"
#include "chat/conversation_brain/analysis.hpp"
#include "chat/notification_sound.hpp"
#include "codex/control/control.hpp"
#include "codex/control/room_link.hpp"
#include "codex/settings.hpp"
#include "codex/view/sidebar.hpp"
#include "codex/view/stage.hpp"
#include "codex/view/task_control_part.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/dialogs.hpp"
#include "registry/registry.hpp"

#include <chrono>

namespace app {

using Cx = gui::Context<DesktopApp>;

struct DesktopApp::CodexControlHost final : codex::control::ControlHost {
    CodexControlHost(DesktopApp& owner, Cx& cx)
        : owner(owner)
        , weak(cx.weak_entity())
        , app(cx)
    {
    }

    // The task stage lives in the chat view's entity: it redraws with the window.
    void repaint() override
    {
        app.defer([weak = weak](gui::App& a) {
            (void)weak.update(a, [&](DesktopApp& self, Cx& cx) {
                cx.notify();
                if (self.chat_view)
                    a.notify(self.chat_view->entity_id());
            });
        });
    }
    // The transcript list lives in the stage's memory, made when the Codex stage first shows; until
    // then there is nothing to project into, and the first stage frame projects (the memory starts stale).
    void sync_transcript() override
    {
        if (owner.codex().control && owner.codex().stage_memory && !owner.codex().stage_memory->stale)
            codex::view::sync_transcript(*owner.codex().control, *owner.codex().stage_memory, app);
    }
    void transcript_jump_to_end() override
    {
        if (owner.codex().stage_memory)
            owner.codex().stage_memory->transcript->jump_to_end();
    }
    void transcript_jump_to(const std::string& row_key) override
    {
        if (owner.codex().stage_memory)
            owner.codex().stage_memory->transcript->jump_to_key(row_key);
    }
    bool transcript_at_end() override
    {
        return !owner.codex().stage_memory || owner.codex().stage_memory->transcript->at_end();
    }
    bool codex_chat_on_screen() override
    {
        return owner.mode == DesktopMode::Chat && owner.active_chat_source(app) == ChatSource::Codex;
    }
    bool measuring() override { return owner.measurement; }
    void copy_text(const std::string& text) override
    {
        app.write_to_clipboard(gui::ClipboardItem::text(text));
    }
    void open_collaboration_popup() override
    {
        app.defer([weak = weak](gui::App& a) {
            std::optional<gui::WindowId> id = a.active_window();
            gui::Window* window = id ? a.window(*id) : nullptr;
            if (window)
                (void)weak.update(
                    a, [window](DesktopApp& self, Cx& cx) { self.open_collaboration_popup(*window, cx); });
        });
    }
    bool semantic_inference_enabled() override
    {
        BrainDesk* desk = owner.brain_desk();
        return !desk || desk->settings.semantic_inference_enabled;
    }
    // What Codex does reaches the Conversation Brain card under the task's key.
    void observe(const codex::control::ConversationCue& cue) override
    {
        BrainDesk* desk = owner.brain_desk();
        if (!desk)
            return;
        std::optional<conversation_brain::TextSignals> signals;
        if (cue.analyse)
            signals = conversation_brain::analyze_visible_text(cue.text);
        desk->runtime.enqueue({ brain_event_kind(cue.kind),
            conversation_brain::CodexKey { cue.server_id, cue.thread_id }, std::move(signals) });
    }
    // A turn that ends or a task that waits for the user may earn a cue, from whoever plays them.
    void chime(const codex::control::NotificationCue& cue) override
    {
        using notification_sound::SoundKind;
        const notification_sound::AgentNotificationEvent event {
            cue.kind == codex::control::ChimeKind::Completion ? SoundKind::Completion
                                                              : SoundKind::InputRequest,
            cue.source, cue.thread_id, cue.key
        };
        for (const notification_sound::AgentEventSink* sink :
            registry::of(app).all<notification_sound::AgentEventSink>())
            sink->notify(event);
    }
    void human_message(const codex::server::CodexServerId& server, const std::string& thread,
        const std::string& text) override
    {
        BrainDesk* desk = owner.brain_desk();
        if (!desk)
            return;
        desk->runtime.enqueue(
            { conversation_brain::EventKind::HumanSent, conversation_brain::CodexKey { server, thread },
                desk->conversation_semantic(desk->settings.semantic_inference_enabled, text) });
    }

    static conversation_brain::EventKind brain_event_kind(codex::control::CueKind kind)
    {
        using conversation_brain::EventKind;
        switch (kind) {
        case codex::control::CueKind::ResponseStarted:
            return EventKind::AiWorking;
        case codex::control::CueKind::ResponseText:
            return EventKind::AiReplied;
        case codex::control::CueKind::ResponseActivity:
            return EventKind::AiUsingTool;
        case codex::control::CueKind::AwaitingHuman:
            return EventKind::AiWaiting;
        case codex::control::CueKind::ResponseCompleted:
            return EventKind::AiFinished;
        case codex::control::CueKind::ResponseStopped:
            return EventKind::AiStopped;
        case codex::control::CueKind::ResponseFailed:
            break;
        }
        return EventKind::AiFailed;
    }

    DesktopApp& owner;
    gui::WeakEntity<DesktopApp> weak;
    gui::App app;
};

namespace {

// The saved Codex choices, or the defaults when there is no data folder or the file cannot be used; then
// the sentence that says why they were ignored.
std::pair<codex::settings::CodexClientSettings, std::optional<std::string>> loaded_codex_settings(
    const std::optional<codex::settings::CodexSettingsStore>& store)
{
    if (store) {
        auto loaded = store->load();
        if (!loaded)
            return { codex::settings::CodexClientSettings::starting(),
                "Codex settings were ignored: " + loaded.error().text() };
        if (*loaded)
            return { std::move(**loaded), std::nullopt };
    }
    return { codex::settings::CodexClientSettings::starting(), std::nullopt };
}

} // namespace

void DesktopApp::initialize_codex(gui::Window& window, Cx& cx)
{
    if (measurement)
        return;
    if (!codex().control) {
        std::optional<codex::settings::CodexSettingsStore> store;
        if (data_root)
            store.emplace(*data_root / std::string(codex::settings::FILE_NAME));
        auto [settings, ignored] = loaded_codex_settings(store);
        codex().host = std::make_shared<CodexControlHost>(*this, cx);
        codex().control = std::make_shared<codex::control::TaskControl>(std::move(settings), std::move(store),
            codex().runtimes ? *codex().runtimes : codex::control::real_runtimes(), *codex().host);
        if (ignored)
            codex().control->note_settings_ignored(*ignored);
        if (std::shared_ptr<codex::control::RoomLink> room = room_link(cx))
            room->attach(codex().control.get());
    }
    codex().control->initialize(double(window.viewport_size().width));
    if (!measurement)
        codex().start_polling(cx);
}

gui::AnyElement DesktopApp::codex_sidebar(gui::Window& window, Cx& cx)
{
    if (!codex().sidebar_host) {
        codex().sidebar_host = std::make_shared<codex::view::SidebarHost>();
        codex().sidebar_host->changed = [weak = cx.weak_entity()](gui::App& a) {
            (void)weak.update(a, [&](DesktopApp& self, Cx& scx) {
                scx.notify();
                if (self.chat_view)
                    a.notify(self.chat_view->entity_id());
            });
        };
    }
    // The search and REMOTE CWD fields come with Codex; the sidebar leaves their blocks out until then.
    if (!codex().sidebar_host->fields)
        codex().sidebar_host->fields
            = codex::view::make_sidebar_fields(codex().control, cx.weak_entity().entity_id(), window, cx);
    return codex::view::task_sidebar(
        codex().control, codex().sidebar_host, cx.weak_entity().entity_id(), window, cx);
}

} // namespace app
