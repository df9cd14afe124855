// The main window's Chat mode: the chat view from the chat library, made when the mode first shows, and
// what the window answers it (the mode, measurement runs, the Conversation Brain, CLOSE). The view
// lives in its own library; this file only hosts and wires it.
#include "app/desktop_app.hpp"

#include "chat/app/brain_desk.hpp"
#include "chat/app/test_seam.hpp"
#include "chat/view/view.hpp"
#include "codex/control/control.hpp"
#include "codex/view/reactions.hpp"
#include "codex/view/stage.hpp"
#include "discovery/discovery_view/discovery_part.hpp"
#include "gui/platform/window.hpp"
#include "platform/files.hpp"

#include <cstdlib>

namespace app {

using Cx = gui::Context<DesktopApp>;

// Hosts the chat view in the main window. The stage function makes this host and the view on first
// use; afterwards the view calls back through the host for the window's mode, find, Codex tasks
// and focus. Plain questions are answered from the window's state at once, while closing the chat
// or toggling find is deferred until the running update ends. Codex replies act through a services
// object that goes back to the chat view's desk. Each stage frame then runs in a fixed order:
// Codex start, its events, pruning of reactions, pending composer focus, and the navigation
// bookmark.
struct DesktopApp::ChatStageHost final : chat_view::StageHost {
    ChatStageHost(DesktopApp& owner, gui::WindowId window, Cx& cx)
        : owner(owner)
        , window(window)
        , weak(cx.weak_entity())
        , app(cx)
    {
    }

    bool chat_mode() const override { return owner.mode == DesktopMode::Chat; }
    bool chat_on_canvas() const override { return owner.mode == DesktopMode::Canvas && owner.chat_on_canvas; }
    bool measurement_run_active() const override { return owner.measurement; }
    void close_chat() override
    {
        // Deferred, so the mode changes after the current update and not in the middle of it. By
        // then the window or the app entity may be gone, which is why the window is looked up
        // again by id and the entity is reached through a weak handle.
        app.defer([weak = weak, id = window](gui::App& a) {
            gui::Window* w = a.window(id);
            if (w)
                (void)weak.update(
                    a, [&](DesktopApp& self, Cx& cx) { self.set_mode(DesktopMode::Brain, *w, cx); });
        });
    }
    void persist_chat_source(ChatSource source) override
    {
        // A scroll still pending in the Codex transcript is dropped when the source really
        // changes; storing the same source again leaves it alone. The comparison needs the old
        // value, so it has to come before the assignment. The stage memory is null until a Codex
        // task body has first been asked for.
        if (source != owner.chat_source && owner.codex().stage_memory)
            owner.codex().stage_memory->transcript->cancel_pending_scroll();
        owner.chat_source = source;
    }
    void select_brain_conversation(ChatSource, std::string_view) override { }
    void schedule_draft_analysis(std::string_view conversation_id, std::string_view draft) override
    {
        // Without a desk the draft is simply not analysed.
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

    bool find_open_on(ChatSource source) const override
    {
        using desktop_discovery::FindSurface;
        // Find counts as open only when its desk exists and names a surface; the surface is then
        // matched to the source asked about. With VelkTrajectory open, for example, the answer is
        // true for Velk and false for Native and Codex.
        const app::DiscoveryDesk* desk = owner.discovery().desk();
        if (!desk || !desk->find.surface)
            return false;
        FindSurface open = *desk->find.surface;
        switch (source) {
        case ChatSource::Native:
            return open == FindSurface::Orvilan;
        case ChatSource::Codex:
            return open == FindSurface::Codex;
        case ChatSource::Velk:
            // Velk has two searchable surfaces, and either one counts as its find being open.
            return open == FindSurface::VelkChat || open == FindSurface::VelkTrajectory;
        }
        // Reached only by a source value that has no case above.
        return false;
    }
    void toggle_find() override
    {
        app.defer([weak = weak, id = window](gui::App& a) {
            gui::Window* w = a.window(id);
            if (!w)
                return;
            (void)weak.update(a, [&](DesktopApp& self, Cx& cx) {
                // Goes through with_discovery, which lends this context to the parts for the
                // length of the call.
                self.with_discovery(cx, [&](discovery_view::Discovery& d) { d.toggle_find_in_chat(*w, cx); });
            });
        });
    }
    gui::AnyElement decorate_find_row(std::string_view key, gui::AnyElement row) override
    {
        return owner.discovery().decorate_find_row(key, std::move(row));
    }
    bool navigation_transition_running() const override
    {
        // A start time is present exactly as long as a transition counts as running.
        return owner.navigation_transition.started_at.has_value();
    }
    uint64_t navigation_transition_generation() const override
    {
        return owner.navigation_transition.generation;
    }
    std::optional<gui::AnyElement> codex_task_body(
        gui::EntityId view, gui::App& a, const ChatDesk& desk) override
    {
        // Without Codex control there is nothing to draw a task from, so the caller gets no body.
        // Past this check the control may be dereferenced, which reply_state relies on.
        if (!owner.codex().control)
            return std::nullopt;
        // Made once, at the first task body, and kept by the Codex part so that the composer and
        // transcript state outlive single frames. Its two callbacks are wired here, before
        // task_body receives it.
        if (!owner.codex().stage_memory) {
            owner.codex().stage_memory = std::make_shared<codex::view::StageMemory>();
            owner.codex().stage_memory->decorate_row
                = [weak = weak, self = &owner](std::string_view key, gui::AnyElement row, gui::App&) {
                      // Rows are built while the window may be in its own update, so it is read directly
                      // once it is known to be alive.
                      return weak.upgrade() ? self->discovery().decorate_find_row(key, std::move(row))
                                            : std::move(row);
                  };
            // The composer's emoji button opens the chat view's picker for that task's composer.
            owner.codex().stage_memory->emoji->toggle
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
        // One services object is shared by all later frames, whereas the reply state passed beside
        // it is built anew on each call.
        if (!replies)
            replies = std::make_shared<CodexReplies>(owner, app, weak);
        return codex::view::task_body(
            owner.codex().control, owner.codex().stage_memory, view, a, { replies, reply_state(desk) });
    }

    // A Codex reply the picker was opened for may still be reacted on while it shows in the selected
    // server's active task as a completed reply.
    bool codex_emoji_target_available(const emoji::EmojiPickerTarget& target) const override
    {
        // Null when the picker was opened for another kind of target, which this check does not
        // answer for.
        const auto* reply = std::get_if<emoji::target::CodexMessage>(&target);
        if (!reply || !owner.codex().control)
            return false;
        const codex::state::CodexServerStates& servers = owner.codex().control->servers();
        // All three must hold. If the picker was opened on a reply in thread T and the user moves
        // to thread U on the same server, the second test fails and the target is no longer
        // available.
        return servers.selected == reply->key.server_id && servers->active_thread_id == reply->key.thread_id
            && codex::view::reaction_targets(servers).contains(reply->key);
    }

    // Gathers what the desk knows about replies for one drawing of the task body. The Codex
    // control must exist, since the last step dereferences it; codex_task_body checks that first.
    codex::view::ResponseState reply_state(const ChatDesk& desk) const
    {
        codex::view::ResponseState state;
        // The copied mark lasts two seconds: it is still set 1.9 s after copying and gone at 2.0
        // s.
        if (desk.copied_message() && desk.copied_at()
            && desk.copied_at()->elapsed() < std::chrono::seconds(2))
            state.copied_key = desk.copied_message()->first;
        state.speaking_key = desk.speaking_message_id;
        // Points into the desk and does not copy, so the state must not outlive it.
        state.reactions = &desk.codex_reactions;
        // The desk's target counts only while the picker is open and only if it is a Codex reply.
        if (desk.emoji_picker.open && desk.emoji_picker.target)
            if (const auto* reply = std::get_if<emoji::target::CodexMessage>(&*desk.emoji_picker.target))
                state.picker_target = reply->key;
        // The pulse carries the reaction's age at this moment, not its start time, so it has to be
        // rebuilt for each frame.
        if (desk.last_reaction)
            if (const auto* reply = std::get_if<emoji::target::CodexMessage>(&desk.last_reaction->target))
                state.pulse = codex::view::ReactionPulse { reply->key, desk.last_reaction->emoji,
                    desk.last_reaction->at.elapsed() };
        state.in_room = owner.codex().control->in_room();
        return state;
    }

    // The chat's services as the Codex replies' actions use them; each acts on the chat view's desk.
    struct CodexReplies final : codex::view::ResponseServices {
        CodexReplies(DesktopApp& owner, gui::App app, gui::WeakEntity<DesktopApp> weak)
            : owner(owner)
            , app(app)
            , weak(std::move(weak))
        {
        }
        // Runs f on the chat view's desk inside an update of the view and then asks for a repaint.
        // The call is finished on return, so f may capture locals by reference. Without a chat
        // view f does not run at all.
        template <class F> void on_desk(F f)
        {
            if (owner.chat_view)
                owner.chat_view->update(
                    app, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
                        f(view.desk());
                        vcx.notify();
                    });
        }
        void copy_message(const std::string& key, const std::string& text) override
        {
            on_desk([&](ChatDesk& desk) { desk.copy_native_message(key, text); });
        }
        // No voice on this platform, as in the native chat.
        void toggle_speech(const std::string&, const std::string&) override { }
        void toggle_reaction_picker(const emoji::CodexReactionKey& key) override
        {
            on_desk([&](ChatDesk& desk) { desk.toggle_emoji_picker(emoji::target::CodexMessage { key }); });
        }
        bool toggle_reaction(const emoji::CodexReactionKey& key, const std::string& emoji) override
        {
            // Stays false when there is no chat view to run the toggle on.
            bool changed = false;
            on_desk([&](ChatDesk& desk) { changed = desk.toggle_codex_reaction(key, emoji); });
            return changed;
        }
        void share(const codex::view::SharePlan& plan) override
        {
            std::shared_ptr<codex::control::RoomLink> room = owner.room_link(app);
            if (!room)
                return;
            // The notice and the preview are written only when the plan carries them; otherwise
            // the room keeps what it had.
            if (plan.notice)
                room->state().last_error = *plan.notice;
            if (plan.preview)
                room->share_preview = *plan.preview;
            // The popup needs a room with a runtime and stays shut during a measurement.
            if (plan.open_popup && !owner.measurement && room->has_runtime())
                app.defer([weak = weak](gui::App& a) {
                    // The window is the one active when the deferred call runs; if none is active
                    // by then, no popup opens.
                    std::optional<gui::WindowId> id = a.active_window();
                    if (gui::Window* window = id ? a.window(*id) : nullptr)
                        (void)weak.update(a, [window](DesktopApp& self, Cx& cx) {
                            self.open_collaboration_popup(*window, cx);
                        });
                });
        }
        // The reply goes to a Markdown file the user names; the outcome shows in the header.
        void export_markdown(const std::string& title, const std::string& text) override
        {
            // Stays empty when HOME is unset or blank, and the prompt then gets no starting
            // folder.
            std::filesystem::path folder;
            if (const char* home = std::getenv("HOME"); home && *home)
                folder = home;
            auto prompt = app.prompt_for_new_path(folder, markdown_file_stem(title) + ".md");
            // The export text is built now and moved into the task, so the file holds the reply as
            // it was when the export was asked for, however long the dialog stays open.
            app.spawn([weak = weak, prompt = std::move(prompt), content = markdown_export_text(title, text)](
                          gui::AsyncApp async) mutable -> gui::Task<> {
                   auto chosen = co_await std::move(prompt);
                   // The dialog has three outcomes: an error, which is reported below; success
                   // without a path, meaning the user cancelled, which ends here without a
                   // message; and a path, which is written.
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
                   (void)weak.update(async, [&](DesktopApp& self, Cx& cx) {
                       // The chat view is tested again because the dialog and the write came in
                       // between.
                       if (self.chat_view)
                           self.chat_view->update(
                               cx, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
                                   view.set_codex_action_status(status);
                                   vcx.notify();
                               });
                   });
               })
                .detach();
        }
        void show_details(const codex::view::ResponseDetails&) override { }

        DesktopApp& owner;
        gui::App app;
        gui::WeakEntity<DesktopApp> weak;
    };
    std::shared_ptr<CodexReplies> replies;

    // The shown task's composer, when it may be written to.
    bool codex_composer_available(const emoji::target::CodexComposer& target) const override
    {
        // The composer lives in the stage memory, so control, memory and composer must all be
        // there before the ids are compared.
        const auto& control = owner.codex().control;
        if (!control || !owner.codex().stage_memory || !owner.codex().stage_memory->composer)
            return false;
        const codex::state::CodexViewState& view = *control->servers();
        // The target must be the selected server's active thread, that thread must not be a
        // mirror, and this peer must be authorized to write to it.
        return control->servers().selected == target.server_id && view.active_thread_id == target.thread_id
            && !view.active_is_mirror() && control->write_authorized(target.server_id, target.thread_id);
    }
    bool codex_composer_writable() const override
    {
        const auto& control = owner.codex().control;
        if (!control)
            return false;
        const codex::state::CodexViewState& view = *control->servers();
        // Asks the same question about whichever task is shown now. The thread id is tested first
        // because the call dereferences it.
        return view.active_thread_id
            && codex_composer_available({ control->servers().selected, *view.active_thread_id });
    }
    bool insert_codex_composer_emoji(
        const emoji::target::CodexComposer& target, std::string_view emoji) override
    {
        // Window, control, memory and composer are all dereferenced below; if one is missing,
        // nothing is inserted and the caller gets false.
        gui::Window* w = app.window(window);
        if (!w || !owner.codex().control || !owner.codex().stage_memory
            || !owner.codex().stage_memory->composer)
            return false;
        return codex::view::insert_composer_emoji(*owner.codex().stage_memory->composer,
            *owner.codex().control, target.server_id, target.thread_id, emoji, *w, app);
    }

    DesktopApp& owner;
    gui::WindowId window;
    gui::WeakEntity<DesktopApp> weak;
    gui::App app;
};

ChatSource DesktopApp::active_chat_source(const gui::App& app) const
{
    // Once the view exists its desk decides the source; until then the window's stored value,
    // which also seeds the new view, stands in.
    return chat_view ? chat_view->read(app).desk().chat_source : chat_source;
}

// Moves keyboard focus to the shown source's composer and tells whether it could. False means
// there is no field to take it at the moment, which the callers treat as a reason to try again on
// a later frame.
bool DesktopApp::focus_chat_composer(gui::Window& window, Cx& cx)
{
    if (!chat_view)
        return false;
    switch (active_chat_source(cx)) {
    case ChatSource::Native: {
        auto composer = chat_view->read(cx).composer_input();
        if (!composer)
            return false;
        composer->read(cx).focus_handle().focus(window);
        return true;
    }
    case ChatSource::Codex: {
        // Its field shows only for a task this peer may write to.
        if (!codex().control || !codex().stage_memory || !codex().stage_memory->composer)
            return false;
        const codex::state::CodexViewState& shown = *codex().control->servers();
        if (!shown.active_thread_id || shown.active_is_mirror()
            || !codex().control->write_authorized(
                codex().control->servers().selected, *shown.active_thread_id))
            return false;
        const auto& text = codex().stage_memory->composer->read(cx).text;
        if (!text)
            return false;
        text->read(cx).focus_handle().focus(window);
        return true;
    }
    case ChatSource::Velk: {
        // Velk's view finds and focuses its own composer; without such a view the answer is false.
        registry::ChatSourceView* velk = chat_view->read(cx).source_view(ChatSource::Velk);
        return velk && velk->focus_composer(window, cx);
    }
    }
    return false;
}

void DesktopApp::give_chat_composer_focus(gui::Window& window, Cx& cx)
{
    // Zero means nothing is pending. On failure two stage frames may still try: the first failing
    // one lowers the count from 2 to 1 and requests another frame, the second lowers it to 0 and
    // gives up.
    chat_focus_frames = focus_chat_composer(window, cx) ? 0 : 2;
}

gui::AnyElement DesktopApp::chat_stage(gui::Window& window, Cx& cx)
{
    if (!chat_view) {
        // The host comes first because the view's options take a raw pointer to it; the window's
        // shared pointer keeps it alive.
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
            // Text that does not start with a number parses as 0.
            size_t count = size_t(std::strtoul(seed, nullptr, 10));
            chat_view->update(cx, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
                seed_native_chat(view.desk(), { count });
                vcx.notify();
            });
        }
    }
    // Codex starts when its source first shows, and its events reach the state before every frame.
    const bool codex_shown = active_chat_source(cx) == ChatSource::Codex && !measurement;
    // Runs on the change from hidden to shown, not on every frame, so returning to the Codex
    // source calls it again. The flag must be updated after this test, or the change would never
    // be seen.
    if (codex_shown && !codex().was_shown)
        initialize_codex(window, cx);
    codex().was_shown = codex_shown;
    if (codex_shown && codex().control) {
        // Events come before pruning, so reactions are checked against the newest server state.
        codex().control->consume_events();
        // Local reactions stay only on replies a server still knows.
        chat_view->update(cx, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>&) {
            codex::view::prune_reactions(view.desk().codex_reactions, codex().control->servers());
        });
    }
    // A composer made by the frame after the Chat mode was chosen takes the focus the choice gave it.
    if (chat_focus_frames > 0) {
        // In another mode the pending focus is dropped, so the composer does not take the keyboard
        // later.
        if (mode != DesktopMode::Chat || focus_chat_composer(window, cx))
            chat_focus_frames = 0;
        else if (--chat_focus_frames > 0)
            window.refresh();
    }
    // The render pass's bookmark step: the held navigation bookmark follows the visible transcript.
    chat_view->update(cx, [](chat_view::ChatView& view, gui::Context<chat_view::ChatView>&) {
        view.keep_navigation_bookmark();
    });
    return gui::AnyElement(*chat_view);
}

} // namespace app
