// What the discovery overlays read and open of the chat, Codex task control, Velk and the human room in
// the main window: each feature's share of the palette's and attention center's snapshots, find's
// transcripts and rows, the scroll to a row, and the mirrored Codex task's server search.
#include "app/desktop_app.hpp"

#include "chat/app/chat_desk.hpp"
#include "chat/view/state.hpp"
#include "codex/control/control.hpp"
#include "codex/control/room_link.hpp"
#include "codex/view/stage.hpp"
#include "codex/view/summaries.hpp"
#include "discovery/desktop_discovery/text.hpp"
#include "gui/kit/notification.hpp"
#include "gui/platform/window.hpp"
#include "platform/siphash.hpp"
#include "velk/actions.hpp"
#include "velk/product.hpp"
#include "velk/runtime.hpp"
#include "velk/view/chat_source.hpp"

#include <algorithm>

namespace app {

using Cx = gui::Context<DesktopApp>;
namespace dd = desktop_discovery;

namespace {

// The switch has no default label, so a compiler that warns of unhandled enumerators can point
// here when a source is added. The return after it serves values outside the enumeration.
ChatSource chat_source_of(StageSource source)
{
    switch (source) {
    case StageSource::Native:
        return ChatSource::Native;
    case StageSource::Codex:
        return ChatSource::Codex;
    case StageSource::Velk:
        return ChatSource::Velk;
    }
    return ChatSource::Native;
}

// The inverse of chat_source_of: a new source needs a case in both, or set_source followed by
// shown_source would not give back the same source.
StageSource stage_source_of(ChatSource source)
{
    switch (source) {
    case ChatSource::Native:
        return StageSource::Native;
    case ChatSource::Codex:
        return StageSource::Codex;
    case ChatSource::Velk:
        return StageSource::Velk;
    }
    return StageSource::Native;
}

// An id is an integer or a text, and the last line relies on there being no third form. The result
// is compared as text in codex_server's sort, so request 10 comes before request 9: a stable
// order, not a numeric one.
std::string request_id_text(const codex::protocol::RequestId& id)
{
    if (const int64_t* number = id.as_integer())
        return std::to_string(*number);
    return *id.as_string();
}

// Builds the attention center's view of one server, local or remote, from its state. The runtime
// state is cast rather than mapped, so the values of the two types must stay matched. The profile
// id is not set here; attention() adds it for the remote server.
AttentionSnapshot::CodexServer codex_server(const codex::state::CodexViewState& view)
{
    AttentionSnapshot::CodexServer server;
    server.status_message = view.status_text;
    server.runtime = CodexRuntimePhase(view.runtime_state);
    for (const auto& [id, thread] : view.threads) {
        AttentionSnapshot::Task task { id, thread.title, {}, thread.unread_count };
        for (const auto& [request_id, request] : thread.pending_requests)
            task.requests.push_back(
                { request_id_text(request_id), codex::view::approval_copy(request).heading });
        // The requests of one task come in a stable order whatever the hash map's.
        std::sort(task.requests.begin(), task.requests.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
        // The task is moved into the map last, once its requests are gathered and sorted.
        server.tasks.emplace(id, std::move(task));
    }
    return server;
}

std::string codex_not_ready_notice(codex::state::RuntimeState runtime)
{
    return "The Codex task cannot open until Codex is ready (now: "
        + std::string(codex::state::label(runtime)) + ").";
}

PaletteSnapshot::TaskSummary task_summary(const codex::protocol::PersistedThreadSummary& thread)
{
    return { thread.id, thread.name, thread.preview, thread.cwd, thread.recency_at, thread.updated_at };
}

// The one place where keys of Codex rows are made. find_rows, mirror and show_mirror_occurrence
// use it, and jump_to_key looks the same text up in the transcript, so a change of form here must
// also suit the keys the transcript knows. The server is part of the key, which keeps equal thread
// ids on two servers apart.
std::string timeline_key(const codex::server::CodexServerId& server, std::string_view thread,
    std::string_view turn, std::string_view item)
{
    return "timeline:" + codex::control::item_ui_key(server, thread, turn, item);
}

// The leading byte tells a missing text from an empty one: missing writes 0 and stops, empty
// writes 1 and then the empty text. Without it a value that goes from unset to empty could leave
// the hash unchanged.
void optional_text(platform::SipHasher13& hash, const std::optional<std::string>& text)
{
    hash.write_u8(text ? 1 : 0);
    if (text)
        hash.write_text(*text);
}

/// The native chat of the main window's chat view, made by the first overlay that needs it.
struct ChatSourceOfWindow final : ChatDiscovery {
    explicit ChatSourceOfWindow(DesktopApp& owner)
        : owner(owner)
    {
    }
    // Held by reference, so the window must outlive every call made through this source.
    DesktopApp& owner;

    // Null until the chat view has been made. The const readers below take that as having nothing
    // to report and do not make the view themselves. The pointer leads into the view, so it is
    // fetched anew for each call and not kept.
    const ChatDesk* desk(const gui::App& app) const
    {
        return owner.chat_view() ? &owner.chat_view()->read(app).desk() : nullptr;
    }
    // For actions that need the chat even if it was never shown: the view is made first, then f
    // runs on its desk inside the view's update, and the view is marked for redraw. The second
    // look at chat_view() matters because ensure_chat_view does nothing when the window has no
    // chat mode; f is then not called.
    template <class F> void with_chat_desk(gui::Window& window, gui::App& app, F&& f)
    {
        owner.with_self(app, [&](DesktopApp& self, Cx& cx) {
            self.ensure_chat_view(window, cx);
            if (!self.chat_view())
                return;
            self.chat_view()->update(
                cx, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
                    f(view.desk());
                    vcx.notify();
                });
        });
    }

    void prepare(gui::Window& window, gui::App& app) override
    {
        owner.with_self(app, [&](DesktopApp& self, Cx& cx) { self.ensure_chat_view(window, cx); });
    }
    void palette(PaletteSnapshot& snapshot, const gui::App& app) const override
    {
        // There are two levels of absence: no view yet, or a desk whose chat is not there. In both
        // the snapshot's conversations stay unset, while a chat without conversations gives a list
        // that is set but empty, so a reader can tell the cases apart.
        const ChatDesk* chat = desk(app);
        if (!chat || !chat->chat)
            return;
        // Views, not copies: the snapshot is ranked before the store can change.
        snapshot.conversations.emplace();
        snapshot.conversations->reserve(chat->chat->store.conversations.size());
        for (const auto& conversation : chat->chat->store.conversations)
            snapshot.conversations->push_back(
                { conversation.id, conversation.title, conversation.updated_at_ms });
    }
    void attention(AttentionSnapshot& snapshot, const gui::App& app) const override
    {
        const ChatDesk* chat = desk(app);
        if (!chat || !chat->chat)
            return;
        // Filled aside and moved in at the end, so the snapshot's native part is either unset or
        // complete. A conversation gives its message count and not its messages.
        AttentionSnapshot::NativeChat native;
        native.active_id = chat->chat->store.active_id;
        for (const auto& conversation : chat->chat->store.conversations)
            native.conversations.push_back({ conversation.id, conversation.title,
                conversation.messages.size(), conversation.updated_at_ms });
        // The chat keeps no retryable flag with its failures, so they raise no item.
        snapshot.native = std::move(native);
    }
    // Hashes what attention() reads from the chat, so a field added there belongs here too, or its
    // change would leave the hash as it was. The presence bytes separate no desk from a desk
    // without a chat, and the conversation count goes ahead of the entries so that the length of
    // the list is part of the hash.
    void fingerprint(
        platform::SipHasher13& hash, const AttentionTracking& tracking, const gui::App& app) const override
    {
        const ChatDesk* chat = desk(app);
        hash.write_u8(chat ? 1 : 0);
        if (!chat)
            return;
        hash.write_u8(chat->chat ? 1 : 0);
        if (!chat->chat)
            return;
        hash.write_text(chat->chat->store.active_id);
        hash.write_u64(chat->chat->store.conversations.size());
        // A title shows only in an unread conversation's item: the others' titles change nothing.
        for (const auto& conversation : chat->chat->store.conversations) {
            hash.write_text(conversation.id);
            hash.write_u64(conversation.messages.size());
            hash.write_u64(conversation.updated_at_ms);
            if (tracking.native_unread.contains(conversation.id))
                hash.write_text(conversation.title);
        }
    }
    StageSource shown_source(const gui::App& app) const override
    {
        return stage_source_of(owner.active_chat_source(app));
    }
    void set_source(StageSource source, gui::Window&, gui::App& app) override
    {
        owner.with_self(app, [&](DesktopApp& self, Cx& cx) {
            // Codex starts with the frame that shows its source.
            if (chat_view::ChatMode* chat = self.chat())
                chat->set_source(chat_source_of(source), cx);
        });
    }
    void focus_composer(gui::Window& window, gui::App& app) override
    {
        owner.with_self(app, [&](DesktopApp& self, Cx& cx) {
            if (chat_view::ChatMode* chat = self.chat())
                chat->give_composer_focus(window, cx);
        });
    }
    void select_conversation(std::string_view id, gui::Window& window, gui::App& app) override
    {
        with_chat_desk(window, app, [&](ChatDesk& chat) { chat.select_native_chat(id); });
    }
    void new_chat(gui::Window& window, gui::App& app) override
    {
        with_chat_desk(window, app, [](ChatDesk& chat) { chat.new_chat(); });
    }
    void retry(gui::Window& window, gui::App& app) override
    {
        with_chat_desk(window, app, [](ChatDesk& chat) { chat.retry_chat(); });
    }
    // Works on an existing view only: where none was made, nothing can be open. The popovers, the
    // prompt sign-in flag, the presentation menu and the response details are closed in one
    // update, followed by a single redraw.
    void settings_opening(gui::App& app) override
    {
        if (!owner.chat_view())
            return;
        owner.chat_view()->update(app, [](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
            ChatDesk& chat = view.desk();
            chat.close_chat_composer_popovers();
            chat.saved_prompt_sign_in = false;
            view.state->presentation_menu_open = false;
            chat.close_response_details();
            vcx.notify();
        });
    }
    // The active conversation's id is the scope, so a move to another conversation shows as a
    // change of scope. Unset means there is no chat to search.
    std::optional<std::string> find_scope(const gui::App& app) const override
    {
        const ChatDesk* chat = desk(app);
        if (!chat || !chat->chat)
            return std::nullopt;
        return chat->chat->store.active_id;
    }
    // Messages of white space alone give no row, so a row's position is not the message's
    // position; the key ties them together. A message with id m1 gets the key native:message:m1,
    // which comes back through jump_to_key.
    std::vector<dd::FindTextRow> find_rows(const gui::App& app) const override
    {
        std::vector<dd::FindTextRow> rows;
        const ChatDesk* chat = desk(app);
        if (!chat || !chat->chat)
            return rows;
        for (const auto& message : chat->chat->messages)
            if (dd::has_non_space(message.text))
                rows.push_back({ "native:message:" + message.id, message.text });
        return rows;
    }
    void jump_to_key(std::string_view key, gui::App& app) override
    {
        if (!owner.chat_view())
            return;
        owner.chat_view()->update(
            app, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
                // A key the transcript cannot jump to causes no redraw.
                if (view.jump_transcript_to_key(key))
                    vcx.notify();
            });
    }
};

/// The Velk source's panel, inside the chat view.
struct VelkSourceOfWindow final : VelkDiscovery {
    explicit VelkSourceOfWindow(DesktopApp& owner)
        : owner(owner)
    {
    }
    DesktopApp& owner;

    // Null while there is no chat view, and panel_of may find no panel in the view's Velk source
    // either. product() and with_panel test for both through this one pointer.
    const gui::Entity<velk::view::VelkPanel>* panel(const gui::App& app) const
    {
        return owner.chat_view()
            ? velk::view::panel_of(owner.chat_view()->read(app).source_view(ChatSource::Velk))
            : nullptr;
    }
    const velk::product::VelkProductState* product(const gui::App& app) const
    {
        const auto* entity = panel(app);
        return entity ? &entity->read(app).product() : nullptr;
    }
    // Unlike with_chat_desk this makes nothing: without a panel f is not run and the request is
    // dropped. With one, f changes it inside its update and the panel is then redrawn, whether or
    // not f changed something.
    template <class F> void with_panel(gui::App& app, F&& f)
    {
        const auto* entity = panel(app);
        if (!entity)
            return;
        entity->update(app, [&](velk::view::VelkPanel& velk, gui::Context<velk::view::VelkPanel>& pcx) {
            f(velk, pcx);
            pcx.notify();
        });
    }

    void palette(PaletteSnapshot& snapshot, const gui::App& app) const override
    {
        const auto* velk = product(app);
        if (!velk)
            return;
        for (const auto& session : velk->sessions)
            snapshot.velk_sessions.push_back({ session.id, session.subtitle, session.last_activity });
        snapshot.velk_query = velk->session_search_query;
    }
    void attention(AttentionSnapshot& snapshot, const gui::App& app) const override
    {
        const auto* velk = product(app);
        if (!velk)
            return;
        snapshot.velk_active_session = velk->active_session_id;
        for (const auto& session : velk->sessions)
            snapshot.velk_sessions.push_back({ session.id, session.last_activity });
        // An approval is filed under the session active at this moment, or under an empty id when
        // there is none. The map key is carried over beside the card's own id, since the two are
        // separate values.
        for (const auto& [key, card] : velk->approvals)
            snapshot.velk_approvals.emplace(key,
                AttentionSnapshot::VelkApproval {
                    card.id, velk->active_session_id.value_or(std::string()), card.operation, card.scope });
        // A cast and not a mapping: the values of the two types must stay matched, as in
        // codex_server.
        snapshot.velk_runtime = VelkRuntimePhase(velk->runtime_state);
        snapshot.velk_runtime_absent = !velk::runtime::IN_THIS_BUILD;
        snapshot.velk_status = velk->status_text;
        snapshot.velk_last_error = velk->error_text;
    }
    // Follows attention() field by field. Session subtitles are left out because attention() does
    // not read them, and so is the absent-runtime flag, which is fixed when the program is built
    // and cannot change between two hashes.
    void fingerprint(platform::SipHasher13& hash, const gui::App& app) const override
    {
        const auto* velk = product(app);
        hash.write_u8(velk ? 1 : 0);
        if (!velk)
            return;
        optional_text(hash, velk->active_session_id);
        hash.write_u64(velk->sessions.size());
        for (const auto& session : velk->sessions) {
            hash.write_text(session.id);
            hash.write_u64(session.last_activity);
        }
        hash.write_u64(velk->approvals.size());
        for (const auto& [key, card] : velk->approvals) {
            hash.write_text(key);
            hash.write_text(card.id);
            hash.write_text(card.operation);
            hash.write_text(card.scope);
        }
        hash.write_u8(uint8_t(velk->runtime_state));
        hash.write_text(velk->status_text);
        optional_text(hash, velk->error_text);
    }
    void remote_searches(RemoteSearches& searches, const gui::App& app) const override
    {
        if (const auto* velk = product(app)) {
            searches.velk_query = velk->session_search_query;
            searches.velk_error = velk->session_search_notice;
        }
    }
    void resume_session(std::string_view, gui::App& app) override
    {
        with_panel(app, [](velk::view::VelkPanel& velk, auto&) { velk::actions::report(velk.product()); });
    }
    void start_runtime(gui::App& app) override
    {
        with_panel(app, [](velk::view::VelkPanel& velk, auto& pcx) { velk.start_runtime(pcx); });
    }
    // Unset means there is no panel; a panel whose search is blank gives an empty text instead.
    std::optional<std::string> session_query(const gui::App& app) const override
    {
        const auto* velk = product(app);
        return velk ? std::optional<std::string>(velk->session_search_query) : std::nullopt;
    }
    void set_session_query(std::string_view query, gui::App& app) override
    {
        with_panel(app, [&](velk::view::VelkPanel& velk, auto&) {
            // Runs before the assignment below, while the product still holds the former query, so
            // the action can see the old and the new text side by side. Swapping the two lines
            // would take the old one away.
            velk::actions::search_text_changed(velk.product(), query);
            velk.product().session_search_query = std::string(query);
        });
    }
    void search_sessions(gui::App& app) override
    {
        with_panel(app, [](velk::view::VelkPanel& velk, auto&) {
            velk::actions::search_sessions(velk.product(), velk.product().session_search_query);
        });
    }
    std::optional<FindTarget> find_target(const gui::App& app) const override
    {
        const auto* velk = product(app);
        if (!velk)
            return std::nullopt;
        // Chat and trajectory are separate surfaces of one session, so the view's name goes into
        // the scope: session s1 gives s1:chat or s1:trajectory, and switching views changes the
        // scope even though the session stays. Without an active session the surface is still
        // named, but the scope is unset.
        bool trajectory = velk->settings.active_view == velk::settings::VelkActiveView::Trajectory;
        std::optional<std::string> scope;
        if (velk->active_session_id)
            scope = *velk->active_session_id + (trajectory ? ":trajectory" : ":chat");
        return FindTarget { trajectory ? dd::FindSurface::VelkTrajectory : dd::FindSurface::VelkChat,
            std::move(scope) };
    }
};

/// Codex task control of the main window, once the Codex source first showed.
struct CodexSourceOfWindow final : CodexDiscovery {
    explicit CodexSourceOfWindow(DesktopApp& owner)
        : owner(owner)
    {
    }
    DesktopApp& owner;

    // Null until task control exists, which can be later than the making of this source; hence it
    // is asked of the owner at each use and tested before it is followed.
    codex::control::TaskControl* control() const { return owner.codex().control.get(); }

    void palette(PaletteSnapshot& snapshot, const gui::App&) const override
    {
        if (!control())
            return;
        // Dereferencing the servers gives the state of the selected one, so the palette, the
        // searches and find speak of that server alone. The attention methods below name the local
        // and the remote server instead.
        const auto& servers = control()->servers();
        const codex::state::CodexViewState& view = *servers;
        snapshot.codex_server_label = servers.selected.display();
        snapshot.codex_search_query = view.task_search.query;
        for (const auto& result : view.task_search.results)
            snapshot.codex_search_results.push_back(task_summary(result.thread));
        // Controlled tasks come first and stored ones after, each in its own order: controlled a,
        // b and stored c give a, b, c.
        snapshot.codex_task_list = view.controlled_thread_ids;
        snapshot.codex_task_list.insert(
            snapshot.codex_task_list.end(), view.stored_task_ids.begin(), view.stored_task_ids.end());
        for (const auto& [id, summary] : view.stored_tasks)
            snapshot.codex_summaries.emplace(id, task_summary(summary));
        // A blank title is not entered, so a reader finds no title for that thread rather than an
        // empty one.
        for (const auto& [id, thread] : view.threads)
            if (dd::has_non_space(thread.title))
                snapshot.codex_thread_titles.emplace(id, thread.title);
    }
    void attention(AttentionSnapshot& snapshot, const gui::App&) const override
    {
        if (!control())
            return;
        // Both servers are reported whichever is selected, so a request that waits on the other
        // one still shows. The profile id from the settings is set even when there is no remote
        // state; the id inside the remote part comes from the server entry itself, so the two can
        // be compared.
        const auto& servers = control()->servers();
        snapshot.local = codex_server(servers.local);
        if (const auto& remote = control()->settings().remote)
            snapshot.remote_profile_id = remote->profile.id;
        if (servers.remote) {
            snapshot.remote = codex_server(servers.remote->second);
            snapshot.remote->profile_id = servers.remote->first;
        }
    }
    // Covers the local server, the remote profile in the settings and the remote server, as
    // attention() reads them. The byte before the remote server tells its absence from a server
    // with nothing in it.
    void fingerprint(platform::SipHasher13& hash, const gui::App&) const override
    {
        hash.write_u8(control() ? 1 : 0);
        if (!control())
            return;
        auto server = [&](const codex::state::CodexViewState& view) {
            hash.write_text(view.status_text);
            hash.write_u8(uint8_t(view.runtime_state));
            hash.write_u64(view.threads.size());
            for (const auto& [id, thread] : view.threads) {
                hash.write_text(id);
                hash.write_text(thread.title);
                hash.write_u64(thread.unread_count);
                // The requests sit in a hash map: summed, so that their order does not count.
                uint64_t requests = 0;
                // The index of the request's variant is added to its id as one last byte, so an id
                // that returns with another kind of request changes the sum. The sum may wrap
                // around in 64 bits and still comes out the same in any order.
                for (const auto& [request_id, request] : thread.pending_requests)
                    requests
                        += platform::siphash13(request_id_text(request_id) + char(request.value.index()));
                hash.write_u64(thread.pending_requests.size());
                hash.write_u64(requests);
            }
        };
        const auto& servers = control()->servers();
        server(servers.local);
        const auto& remote = control()->settings().remote;
        optional_text(hash, remote ? std::optional<std::string>(remote->profile.id) : std::nullopt);
        hash.write_u8(servers.remote ? 1 : 0);
        if (servers.remote) {
            hash.write_text(servers.remote->first);
            server(servers.remote->second);
        }
    }
    void remote_searches(RemoteSearches& searches, const gui::App&) const override
    {
        if (!control())
            return;
        const auto& view = *control()->servers();
        searches.codex_query = view.task_search.query;
        searches.codex_loading = view.task_search.loading;
        searches.codex_more = view.task_search.has_more;
        searches.codex_error = view.task_search.notice;
    }
    bool label_names_server(std::string_view label) const override
    {
        return control() && control()->parse_server_label(label).has_value();
    }
    // The answer is read back from the control instead of assumed: a label that parses but whose
    // server did not become the selected one gives false, as does a label that names no server.
    bool select_server(std::string_view label) override
    {
        if (!control())
            return false;
        auto id = control()->parse_server_label(label);
        if (!id)
            return false;
        control()->select_server(*id);
        return control()->servers().selected == *id;
    }
    bool task_is_controlled(std::string_view thread) const override
    {
        return control() && control()->servers()->is_controlled(thread);
    }
    void select_task(std::string_view thread) override
    {
        if (control())
            control()->select_task(std::string(thread));
    }
    void mirror_task(std::string_view thread, gui::Window& window, gui::App& app) override
    {
        if (!control())
            return;
        // A mirror opens only on a ready server; say so rather than leave the user at an empty stage.
        auto runtime = control()->servers()->runtime_state;
        if (runtime != codex::state::RuntimeState::Ready) {
            gui::kit::push_notification(
                window, app, { gui::SharedString(codex_not_ready_notice(runtime)), {}, {} });
            return;
        }
        control()->mirror_task(std::string(thread));
    }
    void restart() override
    {
        if (control())
            (void)control()->send({ codex::runtime::CodexRuntimeCommand::Restart {} }, "restart Codex");
    }
    // The text now in the search field, while task_search_query gives the query held in the
    // selected server's search state. They can differ while the user types. Unset means there is
    // no task control, as opposed to an empty field.
    std::optional<std::string> task_search_field() const override
    {
        return control() ? std::optional<std::string>(control()->fields().task_search) : std::nullopt;
    }
    void set_task_search_field(std::string_view text) override
    {
        if (control())
            control()->task_search_changed(std::string(text));
    }
    std::string task_search_query() const override
    {
        return control() ? control()->servers()->task_search.query : std::string();
    }
    void search_tasks() override
    {
        if (control())
            control()->search_tasks();
    }
    void clear_task_search() override
    {
        if (control())
            control()->clear_task_search();
    }
    void load_more_task_search() override
    {
        if (control())
            control()->load_more_task_search();
    }
    // The server's label is part of the scope, so a change of server counts as a change even if
    // the thread id is equal. A server shown as A with thread t1 gives A:t1, the same form that
    // mirror() uses.
    std::optional<std::string> find_scope() const override
    {
        if (!control())
            return std::nullopt;
        const auto& servers = control()->servers();
        if (!servers->active_thread_id)
            return std::nullopt;
        return servers.selected.display() + ":" + *servers->active_thread_id;
    }
    std::vector<dd::FindTextRow> find_rows() const override
    {
        std::vector<dd::FindTextRow> rows;
        if (!control())
            return rows;
        const auto& servers = control()->servers();
        const codex::state::CodexViewState& view = *servers;
        if (!view.active_thread_id)
            return rows;
        // The active id may name a thread that is not among the loaded ones; there is then nothing
        // to search, and no rows are returned.
        auto task = view.threads.find(*view.active_thread_id);
        if (task == view.threads.end())
            return rows;
        using Kind = codex::state::CodexItemKind;
        // Only what the user and the agent wrote can be found; items of other kinds and blank
        // messages are passed over.
        for (const auto& item : task->second.items)
            if ((item.kind == Kind::UserMessage || item.kind == Kind::AgentMessage)
                && dd::has_non_space(item.text))
                rows.push_back(
                    { timeline_key(servers.selected, task->first, item.turn_id, item.id), item.text });
        return rows;
    }
    void jump_to_key(std::string_view key, gui::App& app) override
    {
        // The conditions run in order: the stage's memory must exist before its transcript can be
        // asked, and the redraw follows only a jump that succeeded. It is the chat view that gets
        // the notice, so without one the jump stands but nothing is redrawn here.
        if (owner.codex().stage_memory && owner.codex().stage_memory->transcript->jump_to_key(key)
            && owner.chat_view())
            app.notify(owner.chat_view()->entity_id());
    }
    // Copies the selected server's mirror search into a form the overlay can keep. The scope names
    // the open mirror's thread, or the thread of the search when no mirror is open. The generation
    // serves as the request number, the same one that search_mirror returns and end_mirror_search
    // raises.
    CodexMirror mirror() const override
    {
        CodexMirror mirror;
        if (!control())
            return mirror;
        const auto& servers = control()->servers();
        const codex::state::CodexViewState& view = *servers;
        const codex::state::CodexMirrorSearchState& search = view.mirror_search;
        mirror.mirrored = view.active_is_mirror();
        mirror.server_ready = view.runtime_state == codex::state::RuntimeState::Ready;
        mirror.scope
            = servers.selected.display() + ":" + (view.mirror ? view.mirror->thread_id : search.thread_id);
        mirror.query = search.query;
        mirror.request = search.generation;
        mirror.more = search.has_more;
        mirror.loading = search.loading;
        mirror.error = search.notice;
        mirror.matches.reserve(search.occurrences.size());
        for (const auto& occurrence : search.occurrences) {
            // The server counts the match in UTF-16 units, while the snippet is held in bytes. In
            // "é ok" the match "ok" is units 2 to 4 but bytes 3 to 5, since é takes one unit and
            // two bytes. A range that cannot be converted becomes 0 to 0, an empty one; the units
            // are passed along as they came.
            const auto& range = occurrence.snippet_match_range;
            auto bytes = dd::utf16_range_to_byte_range(occurrence.snippet, range.start, range.end);
            mirror.matches.push_back(
                { timeline_key(servers.selected, search.thread_id, occurrence.turn_id, occurrence.item_id),
                    dd::bounded_single_line(occurrence.snippet, dd::EXCERPT_CHARS),
                    bytes.value_or(std::pair<size_t, size_t> { 0, 0 }), { range.start, range.end } });
            // Added once for each match, so entry i belongs to match i, and i is also the index
            // that show_mirror_occurrence expects.
            mirror.occurrence_items.emplace_back(occurrence.turn_id, occurrence.item_id);
        }
        return mirror;
    }
    std::string mirror_search_field() const override
    {
        return control() ? control()->fields().mirror_search : std::string();
    }
    void set_mirror_search_field(std::string_view text) override
    {
        if (control())
            control()->mirror_search_changed(std::string(text));
    }
    void end_mirror_search(gui::App& app) override
    {
        if (!control())
            return;
        codex::state::CodexViewState& view = *control()->servers();
        // The thread id is copied out before the search state that may hold it is replaced. The
        // new state stays tied to the same thread, with generation 4 becoming 5.
        std::string thread = view.mirror ? view.mirror->thread_id : view.mirror_search.thread_id;
        // A raised request number makes late answers to the old search stale.
        view.mirror_search
            = codex::state::CodexMirrorSearchState::reset(thread, view.mirror_search.generation + 1);
        control()->mirror_search_changed(std::string());
        // Done last, so the transcript is brought in line with the search state after its reset.
        if (owner.codex().stage_memory)
            codex::view::sync_transcript(*control(), *owner.codex().stage_memory, app);
    }
    std::optional<uint64_t> search_mirror() override
    {
        if (!control())
            return std::nullopt;
        // The request number is passed on only if the search was sent; unset tells the caller that
        // no answer will come.
        auto [sent, request] = control()->search_mirror();
        return sent ? std::optional<uint64_t>(request) : std::nullopt;
    }
    void load_more_mirror() override
    {
        if (!control())
            return;
        codex::state::CodexViewState& view = *control()->servers();
        codex::state::CodexMirrorSearchState& search = view.mirror_search;
        // The field must still hold the query that gave the first page: " foo " passes for the
        // query foo because it is trimmed, while food does not, as the next page would add matches
        // for a text the user has left. A search already loading, or one without further pages, is
        // left alone.
        if (view.runtime_state != codex::state::RuntimeState::Ready || search.loading || !search.has_more
            || search.query != dd::trim_unicode(control()->fields().mirror_search))
            return;
        // Set before the send, so that a second call returns at the check above and does not ask
        // for the same page twice. The generation and thread in the command say which search the
        // page belongs to.
        search.loading = true;
        codex::runtime::CodexRuntimeCommand command {
            codex::runtime::CodexRuntimeCommand::LoadMoreMirrorSearch { search.generation, search.thread_id }
        };
        if (!control()->send(std::move(command), "load more mirror-search results")) {
            // The state is fetched again after the send instead of through the earlier reference.
            // Loading has to be cleared here: no answer will arrive to do it, and the check at the
            // top would refuse each retry.
            codex::state::CodexMirrorSearchState& now = control()->servers()->mirror_search;
            now.loading = false;
            now.notice = "The next mirror-search page was not queued; retry is available";
        }
    }
    void show_mirror_occurrence(size_t index, gui::App& app) override
    {
        if (!control())
            return;
        const auto& servers = control()->servers();
        codex::state::CodexViewState& view = *control()->servers();
        // The index comes from a list the overlay was given earlier; a newer search may have fewer
        // matches, and an index past the end is ignored.
        if (index >= view.mirror_search.occurrences.size())
            return;
        // The occurrence and the thread id are copies, since the search state they come from is
        // changed and handed on below while both are still needed.
        const auto occurrence = view.mirror_search.occurrences[index];
        const std::string thread = view.mirror_search.thread_id;
        if (view.mirror_search_result_is_loaded(occurrence)) {
            // A loaded match needs no request. If the search has a focused part, it is dropped and
            // the transcript synced before the jump, so that the key is looked up among the rows
            // as they are without it.
            if (view.mirror_search.focused) {
                view.mirror_search.focused.reset();
                if (owner.codex().stage_memory)
                    codex::view::sync_transcript(*control(), *owner.codex().stage_memory, app);
            }
            jump_to_key(timeline_key(servers.selected, thread, occurrence.turn_id, occurrence.item_id), app);
            return;
        }
        // The match is not loaded, so the runtime is asked to open it and no jump is made here.
        // While the flag is set, load_more_mirror sends nothing; if the send fails it is cleared
        // again, or further pages would stay blocked.
        view.mirror_search.loading = true;
        codex::runtime::CodexRuntimeCommand command {
            codex::runtime::CodexRuntimeCommand::OpenMirrorSearchOccurrence {
                view.mirror_search.generation, thread, occurrence.turn_id, occurrence.item_id }
        };
        if (!control()->send(std::move(command), "open mirror-search occurrence")) {
            codex::state::CodexMirrorSearchState& now = control()->servers()->mirror_search;
            now.loading = false;
            now.notice = "Focused match hydration was not queued; retry is available";
        }
    }
};

/// The human room's link and popup.
struct RoomSourceOfWindow final : RoomDiscovery {
    explicit RoomSourceOfWindow(DesktopApp& owner)
        : owner(owner)
    {
    }
    DesktopApp& owner;

    bool available(const gui::App& app) const override
    {
        // The link is held by a shared pointer for the whole call, so it cannot go away between
        // the test and the read. A link without a runtime counts as no room, whereas popup_open
        // asks for the link alone.
        std::shared_ptr<codex::control::RoomLink> link = owner.room_link(app);
        return link && link->has_runtime();
    }
    bool popup_open(const gui::App& app) const override
    {
        std::shared_ptr<codex::control::RoomLink> link = owner.room_link(app);
        return link && link->state().popup_open;
    }
    void open_popup(gui::Window& window, gui::App& app) override
    {
        owner.with_self(app, [&](DesktopApp& self, Cx& cx) { self.open_collaboration_popup(window, cx); });
    }
    void attention(AttentionSnapshot& snapshot, const gui::App& app) const override
    {
        std::shared_ptr<codex::control::RoomLink> link = owner.room_link(app);
        if (!link || !link->has_runtime())
            return;
        const auto& room = link->state();
        snapshot.collaboration_unread = room.unread;
        // Retrying is the one phase reported as a failure; the last error is passed on in whatever
        // phase the room is.
        snapshot.collaboration_failed = room.phase == collaboration::runtime::CollaborationPhase::Retrying;
        snapshot.collaboration_last_error = room.last_error;
    }
    void fingerprint(platform::SipHasher13& hash, const gui::App& app) const override
    {
        std::shared_ptr<codex::control::RoomLink> link = owner.room_link(app);
        // No link and a link without a runtime both write 0, because attention() leaves the
        // snapshot alone in either case. Below, the phase itself is hashed and not just whether it
        // is Retrying, so a step between two other phases changes the hash as well.
        hash.write_u8(link && link->has_runtime() ? 1 : 0);
        if (!link || !link->has_runtime())
            return;
        const auto& room = link->state();
        hash.write_u64(room.unread);
        hash.write_u8(uint8_t(room.phase));
        optional_text(hash, room.last_error);
    }
};

} // namespace

// The order of the braces follows the members of DiscoverySources: chat, Codex, Velk, room. The
// sources keep nothing but a reference to this window, so two sets read the same state, and a set
// must not be used once the window is gone.
DiscoverySources DesktopApp::discovery_sources()
{
    return { std::make_shared<ChatSourceOfWindow>(*this), std::make_shared<CodexSourceOfWindow>(*this),
        std::make_shared<VelkSourceOfWindow>(*this), std::make_shared<RoomSourceOfWindow>(*this) };
}

// Does nothing when the window has no chat mode, so callers must look at chat_view() again before
// they rely on it.
void DesktopApp::ensure_chat_view(gui::Window& window, Cx& cx)
{
    if (chat_view::ChatMode* chat = this->chat())
        chat->ensure_view(window, cx);
}

} // namespace app
