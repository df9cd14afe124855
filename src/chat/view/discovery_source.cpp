/*
 * Answers questions about the native chat for the palette, the attention center and find, and
 * carries their commands back to it. Nothing of the chat is held here: a call goes from the main
 * window to its Chat mode, then as far as it needs to the mode's view and that view's desk. Where
 * a step is absent, a read gives an empty or default answer. Commands on the desk build the view
 * first through prepare, run inside an update of the view and end with a notify, so that the
 * change is drawn.
 */
#include "chat/view/discovery_source.hpp"

#include "chat/app/chat_desk.hpp"
#include "chat/view/mode.hpp"
#include "chat/view/state.hpp"
#include "discovery/desktop_discovery/text.hpp"
#include "registry/main_window.hpp"

namespace chat_view {

namespace {

using app::ChatDesk;
using app::ChatSource;
using app::StageSource;
namespace dd = desktop_discovery;

// The switch has no default, so a compiler that warns of unhandled enumerators can point at a
// source added later. The return below it serves a value that matches no case.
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

class Source final : public app::ChatDiscovery {
public:
    explicit Source(registry::MainWindow& window)
        : m_window(window)
    {
    }

    void prepare(gui::Window& window, gui::App& app) override
    {
        if (ChatMode* chat = mode())
            chat->ensure_view(window, app);
    }
    void palette(app::PaletteSnapshot& snapshot, const gui::App& app) const override
    {
        // Without a desk or its chat state the list stays as the caller left it. With one, emplace
        // makes the list present even when the store is empty, so "no chat" and "no conversations"
        // stay apart.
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
    void attention(app::AttentionSnapshot& snapshot, const gui::App& app) const override
    {
        const ChatDesk* chat = desk(app);
        if (!chat || !chat->chat)
            return;
        // Filled aside and moved in whole at the end, so the snapshot's native part is touched
        // only when there is a chat to describe.
        app::AttentionSnapshot::NativeChat native;
        native.active_id = chat->chat->store.active_id;
        for (const auto& conversation : chat->chat->store.conversations)
            native.conversations.push_back({ conversation.id, conversation.title,
                conversation.messages.size(), conversation.updated_at_ms });
        // The chat keeps no retryable flag with its failures, so they raise no item.
        snapshot.native = std::move(native);
    }
    void fingerprint(platform::SipHasher13& hash, const app::AttentionTracking& tracking,
        const gui::App& app) const override
    {
        const ChatDesk* chat = desk(app);
        // The presence bytes keep three states apart: no desk hashes 0, a desk without chat state
        // hashes 1 then 0, and a chat hashes 1, 1 and then its contents.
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
            // These fields must keep step with what attention() copies. One that is read there but
            // not hashed here could change without the fingerprint showing it.
            hash.write_text(conversation.id);
            hash.write_u64(conversation.messages.size());
            hash.write_u64(conversation.updated_at_ms);
            if (tracking.native_unread.contains(conversation.id))
                hash.write_text(conversation.title);
        }
    }
    StageSource shown_source(const gui::App& app) const override
    {
        const ChatMode* chat = mode();
        return chat ? stage_source_of(chat->source(app)) : StageSource::Native;
    }
    bool on_canvas(const gui::App&) const override
    {
        const ChatMode* chat = mode();
        return chat && chat->on_canvas();
    }
    registry::ChatSourceView* source_view(StageSource source, const gui::App& app) const override
    {
        // The mode makes its view on demand, in ensure_view, so a mode without a view is an
        // ordinary case and gives null.
        const ChatMode* chat = mode();
        if (!chat || !chat->view())
            return nullptr;
        return chat->view()->read(app).source_view(chat_source_of(source));
    }
    void set_source(StageSource source, gui::Window&, gui::App& app) override
    {
        // Codex starts with the frame that shows its source.
        if (ChatMode* chat = mode())
            chat->set_source(chat_source_of(source), app);
    }
    void focus_composer(gui::Window& window, gui::App& app) override
    {
        if (ChatMode* chat = mode())
            chat->give_composer_focus(window, app);
    }
    void select_conversation(std::string_view id, gui::Window& window, gui::App& app) override
    {
        with_desk(window, app, [&](ChatDesk& chat) { chat.select_native_chat(id); });
    }
    void new_chat(gui::Window& window, gui::App& app) override
    {
        with_desk(window, app, [](ChatDesk& chat) { chat.new_chat(); });
    }
    void retry(gui::Window& window, gui::App& app) override
    {
        with_desk(window, app, [](ChatDesk& chat) { chat.retry_chat(); });
    }
    void settings_opening(gui::App& app) override
    {
        // Uses a view that exists and builds none: without a view there is no popover or menu to
        // close.
        const auto* view = shown_view();
        if (!view)
            return;
        view->update(app, [](ChatView& chat, gui::Context<ChatView>& vcx) {
            ChatDesk& desk = chat.desk();
            desk.close_chat_composer_popovers();
            desk.saved_prompt_sign_in = false;
            chat.state->presentation_menu_open = false;
            desk.close_response_details();
            vcx.notify();
        });
    }
    std::optional<std::string> find_scope(const gui::App& app) const override
    {
        const ChatDesk* chat = desk(app);
        if (!chat || !chat->chat)
            return std::nullopt;
        // The scope is the active conversation's id, so it changes when another conversation
        // becomes active.
        return chat->chat->store.active_id;
    }
    std::vector<dd::FindTextRow> find_rows(const gui::App& app) const override
    {
        std::vector<dd::FindTextRow> rows;
        const ChatDesk* chat = desk(app);
        if (!chat || !chat->chat)
            return rows;
        // Messages of blank text give no row. The key carries the message's id rather than its
        // position: id "m7" gives "native:message:m7", which still names that message after others
        // are added or removed.
        for (const auto& message : chat->chat->messages)
            if (dd::has_non_space(message.text))
                rows.push_back({ "native:message:" + message.id, message.text });
        return rows;
    }
    void jump_to_key(std::string_view key, gui::App& app) override
    {
        // Without a view the jump is dropped. A redraw is asked for only when the transcript
        // reports that the key led somewhere.
        if (const auto* view = shown_view())
            view->update(app, [&](ChatView& chat, gui::Context<ChatView>& vcx) {
                if (chat.jump_transcript_to_key(key))
                    vcx.notify();
            });
    }
    void redraw(gui::App& app) override
    {
        if (const auto* view = shown_view())
            app.notify(view->entity_id());
    }

private:
    ChatMode* mode() const { return chat_mode(m_window.mode_view(app::DesktopMode::Chat)); }
    // The pointer leads into what the mode holds. Use it within the call and do not keep it.
    const gui::Entity<ChatView>* shown_view() const
    {
        const ChatMode* chat = mode();
        return chat && chat->view() ? &*chat->view() : nullptr;
    }
    const ChatDesk* desk(const gui::App& app) const
    {
        const auto* view = shown_view();
        return view ? &view->read(app).desk() : nullptr;
    }
    // prepare comes first, so that a command also works on a chat that has not been shown yet. If
    // there is still no view after it, f does not run and the command has no effect.
    template <class F> void with_desk(gui::Window& window, gui::App& app, F&& f)
    {
        prepare(window, app);
        if (const auto* view = shown_view())
            view->update(app, [&](ChatView& chat, gui::Context<ChatView>& vcx) {
                f(chat.desk());
                vcx.notify();
            });
    }

    // Held by reference while this object is shared through a shared_ptr, so the window must
    // outlive the last holder.
    registry::MainWindow& m_window;
};

} // namespace

std::shared_ptr<app::ChatDiscovery> discovery_source(registry::MainWindow& window)
{
    return std::make_shared<Source>(window);
}

} // namespace chat_view
