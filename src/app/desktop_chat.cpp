// The main window's Chat mode: the chat view from the chat library, made when the mode first shows, and
// what the window answers it (the mode, measurement runs, the Conversation Brain, CLOSE). The view
// lives in its own library; this file only hosts and wires it.
#include "app/desktop_app.hpp"

#include "chat/app/brain_desk.hpp"
#include "chat/app/test_seam.hpp"
#include "chat_view/view.hpp"
#include "codex/control/control.hpp"
#include "codex/view/stage.hpp"
#include "gui/platform/window.hpp"

#include <cstdlib>

namespace app {

using Cx = gui::Context<DesktopApp>;

struct DesktopApp::ChatStageHost final : chat_view::StageHost {
    ChatStageHost(DesktopApp& owner, gui::WindowId window, Cx& cx)
        : owner(owner)
        , window(window)
        , weak(cx.weak_entity())
        , app(cx)
    {
    }

    bool chat_mode() const override { return owner.mode == DesktopMode::Chat; }
    bool chat_on_canvas() const override { return false; }
    bool measurement_run_active() const override { return owner.measurement; }
    void close_chat() override
    {
        app.defer([weak = weak, id = window](gui::App& a) {
            gui::Window* w = a.window(id);
            if (w)
                (void)weak.update(
                    a, [&](DesktopApp& self, Cx& cx) { self.set_mode(DesktopMode::Brain, *w, cx); });
        });
    }
    void persist_chat_source(ChatSource source) override { owner.chat_source = source; }
    void select_brain_conversation(ChatSource, std::string_view) override { }
    void schedule_draft_analysis(std::string_view conversation_id, std::string_view draft) override
    {
        if (BrainDesk* desk = owner.brain_desk())
            desk->schedule_draft_analysis(
                conversation_brain::NativeKey { std::string(conversation_id) }, draft);
    }
    void brain_response_ended(std::string_view) override { }
    void focus_window() override
    {
        if (gui::Window* w = app.window(window))
            owner.focus_handle.focus(*w);
    }

    bool navigation_transition_running() const override
    {
        return owner.navigation_transition.started_at.has_value();
    }
    uint64_t navigation_transition_generation() const override
    {
        return owner.navigation_transition.generation;
    }
    std::optional<gui::AnyElement> codex_task_body(gui::EntityId view, gui::App& a) override
    {
        if (!owner.codex_control)
            return std::nullopt;
        if (!owner.codex_stage_memory) {
            owner.codex_stage_memory = std::make_shared<codex::view::StageMemory>();
            // The composer's emoji button opens the chat view's picker for that task's composer.
            owner.codex_stage_memory->emoji->toggle
                = [weak = weak](
                      const codex::server::CodexServerId& server, const std::string& thread, gui::App& app) {
                      (void)weak.update(app, [&](DesktopApp& self, Cx&) {
                          if (self.chat_view)
                              self.chat_view->update(
                                  app, [&](chat_view::ChatView& chat, gui::Context<chat_view::ChatView>&) {
                                      chat.desk().toggle_emoji_picker(
                                          emoji::target::CodexComposer { server, thread });
                                  });
                      });
                  };
        }
        return codex::view::task_body(owner.codex_control, owner.codex_stage_memory, view, a);
    }

    // The shown task's composer, when it may be written to.
    bool codex_composer_available(const emoji::target::CodexComposer& target) const override
    {
        const auto& control = owner.codex_control;
        if (!control || !owner.codex_stage_memory || !owner.codex_stage_memory->composer)
            return false;
        const codex::state::CodexViewState& view = *control->servers();
        return control->servers().selected == target.server_id && view.active_thread_id == target.thread_id
            && !view.active_is_mirror() && control->write_authorized(target.server_id, target.thread_id);
    }
    bool codex_composer_writable() const override
    {
        const auto& control = owner.codex_control;
        if (!control)
            return false;
        const codex::state::CodexViewState& view = *control->servers();
        return view.active_thread_id
            && codex_composer_available({ control->servers().selected, *view.active_thread_id });
    }
    bool insert_codex_composer_emoji(
        const emoji::target::CodexComposer& target, std::string_view emoji) override
    {
        gui::Window* w = app.window(window);
        if (!w || !owner.codex_control || !owner.codex_stage_memory || !owner.codex_stage_memory->composer)
            return false;
        return codex::view::insert_composer_emoji(*owner.codex_stage_memory->composer, *owner.codex_control,
            target.server_id, target.thread_id, emoji, *w, app);
    }

    DesktopApp& owner;
    gui::WindowId window;
    gui::WeakEntity<DesktopApp> weak;
    gui::App app;
};

ChatSource DesktopApp::active_chat_source(const gui::App& app) const
{
    return chat_view ? chat_view->read(app).desk().chat_source : chat_source;
}

gui::AnyElement DesktopApp::chat_stage(gui::Window& window, Cx& cx)
{
    if (!chat_view) {
        chat_stage_host = std::make_shared<ChatStageHost>(*this, window.id(), cx);
        chat_view = cx.new_entity<chat_view::ChatView>([&](gui::Context<chat_view::ChatView>& vcx) {
            chat_view::ChatViewOptions options;
            options.host = chat_stage_host.get();
            options.source = chat_source;
            options.initialize = !measurement;
            options.velk_settings_location = data_root.has_value();
            return chat_view::ChatView(options, window, vcx);
        });
        // The window checks fill the chat through its test seam: ORVILAN_CHAT_SEED=400 gives 400 messages.
        if (const char* seed = std::getenv("ORVILAN_CHAT_SEED"); seed && !measurement) {
            size_t count = size_t(std::strtoul(seed, nullptr, 10));
            chat_view->update(cx, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
                seed_native_chat(view.desk(), { count });
                vcx.notify();
            });
        }
    }
    // Codex starts when its source first shows, and its events reach the state before every frame.
    const bool codex_shown = active_chat_source(cx) == ChatSource::Codex && !measurement;
    if (codex_shown && !codex_was_shown)
        initialize_codex(window, cx);
    codex_was_shown = codex_shown;
    if (codex_shown && codex_control)
        codex_control->consume_events();
    // The render pass's bookmark step: the held navigation bookmark follows the visible transcript.
    chat_view->update(cx, [](chat_view::ChatView& view, gui::Context<chat_view::ChatView>&) {
        view.keep_navigation_bookmark();
    });
    return gui::AnyElement(*chat_view);
}

} // namespace app
