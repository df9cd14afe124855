/*
 * Gives the app's discovery features access to the Velk panel: snapshots and a fingerprint for
 * reading, session search, resume and start for acting, and rows and jumps for find. No panel is
 * stored. Each call finds the panel anew through the chat's current source view, so without one
 * the readers leave their output as it was or return an empty result, and the actions do nothing.
 * Changes go through one helper that also notifies the panel.
 */
#include "velk/view/discovery_source.hpp"

#include "discovery/desktop_discovery/text.hpp"

#include "velk/actions.hpp"
#include "velk/product.hpp"
#include "velk/projection.hpp"
#include "velk/runtime.hpp"
#include "velk/view/chat_source.hpp"

namespace velk::view {

namespace {

namespace dd = desktop_discovery;

// The leading byte tells a missing text from an empty one: a missing text writes 0 and nothing
// more, an empty one writes 1 and then its text.
void optional_text(platform::SipHasher13& hash, const std::optional<std::string>& text)
{
    hash.write_u8(text ? 1 : 0);
    if (text)
        hash.write_text(*text);
}

class Source final : public app::VelkDiscovery {
public:
    explicit Source(const app::DiscoverySources& sources)
        : m_sources(sources)
    {
    }

    void palette(app::PaletteSnapshot& snapshot, const gui::App& app) const override
    {
        const auto* velk = state_of(app);
        if (!velk)
            return;
        for (const auto& session : velk->sessions)
            snapshot.velk_sessions.push_back({ session.id, session.subtitle, session.last_activity });
        snapshot.velk_query = velk->session_search_query;
    }
    void attention(app::AttentionSnapshot& snapshot, const gui::App& app) const override
    {
        const auto* velk = state_of(app);
        if (!velk)
            return;
        snapshot.velk_active_session = velk->active_session_id;
        for (const auto& session : velk->sessions)
            snapshot.velk_sessions.push_back({ session.id, session.last_activity });
        // The cards do not name a session here, so each approval is put down to the active one, or
        // to an empty id when there is none.
        for (const auto& [key, card] : velk->approvals)
            snapshot.velk_approvals.emplace(key,
                app::AttentionSnapshot::VelkApproval {
                    card.id, velk->active_session_id.value_or(std::string()), card.operation, card.scope });
        // Converts between two enums by number, so both must list the same phases in the same
        // order. A phase inserted into just one of them would shift the meaning without a compile
        // error.
        snapshot.velk_runtime = app::VelkRuntimePhase(velk->runtime_state);
        snapshot.velk_runtime_absent = !runtime::IN_THIS_BUILD;
        snapshot.velk_status = velk->status_text;
        snapshot.velk_last_error = velk->error_text;
    }
    // Covers the changing values that attention copies. A field added there has to be hashed here
    // too, or a change to it leaves the fingerprint as it was. Session subtitles and the search
    // query, which only other calls hand out, are not included.
    void fingerprint(platform::SipHasher13& hash, const gui::App& app) const override
    {
        const auto* velk = state_of(app);
        hash.write_u8(velk ? 1 : 0);
        if (!velk)
            return;
        optional_text(hash, velk->active_session_id);
        // The count goes in before the items, so the hash marks where this list ends and the next
        // one begins.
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
    void remote_searches(app::RemoteSearches& searches, const gui::App& app) const override
    {
        if (const auto* velk = state_of(app)) {
            searches.velk_query = velk->session_search_query;
            searches.velk_error = velk->session_search_notice;
        }
    }
    void resume_session(std::string_view, gui::App& app) override
    {
        with_panel(app, [](VelkPanel& velk, auto&) { actions::report(velk.product()); });
    }
    void start_runtime(gui::App& app) override
    {
        with_panel(app, [](VelkPanel& velk, auto& pcx) { velk.start_runtime(pcx); });
    }
    std::optional<std::string> session_query(const gui::App& app) const override
    {
        const auto* velk = state_of(app);
        return velk ? std::optional<std::string>(velk->session_search_query) : std::nullopt;
    }
    void set_session_query(std::string_view query, gui::App& app) override
    {
        with_panel(app, [&](VelkPanel& velk, auto&) {
            // Runs before the assignment, so it sees the old query in the state and the new one in
            // its argument. The other way round, both would be the same.
            actions::search_text_changed(velk.product(), query);
            velk.product().session_search_query = std::string(query);
        });
    }
    void search_sessions(gui::App& app) override
    {
        with_panel(app, [](VelkPanel& velk, auto&) {
            actions::search_sessions(velk.product(), velk.product().session_search_query);
        });
    }
    std::optional<app::FindTarget> find_target(const gui::App& app) const override
    {
        const auto* velk = state_of(app);
        if (!velk)
            return std::nullopt;
        bool trajectory = velk->settings.active_view == settings::VelkActiveView::Trajectory;
        std::optional<std::string> scope;
        // For a session "s1" the scope is "s1:chat" or "s1:trajectory", so the two views of one
        // session are kept apart. Without a session the target is still returned, with an empty
        // scope.
        if (velk->active_session_id)
            scope = *velk->active_session_id + (trajectory ? ":trajectory" : ":chat");
        return app::FindTarget { trajectory ? dd::FindSurface::VelkTrajectory : dd::FindSurface::VelkChat,
            std::move(scope) };
    }

    std::vector<dd::FindTextRow> find_rows(dd::FindSurface surface, const gui::App& app) const override
    {
        std::vector<dd::FindTextRow> rows;
        const auto* velk = state_of(app);
        if (!velk || !velk->projection)
            return rows;
        // The trajectory shows no messages, so its rows carry no text and never match.
        bool chat = surface == dd::FindSurface::VelkChat;
        // Keeps the order of the records. Only user and assistant messages become rows; other
        // kinds are passed over.
        for (const state::VelkTrajectoryRecord& record : velk->projection->records) {
            if (record.source_kind != "user/message" && record.source_kind != "assistant/message")
                continue;
            std::string text = chat ? std::string(projection::record_text(record)) : std::string();
            // Blank messages are dropped for the chat alone. The test must not apply to the
            // trajectory, where the text is empty by design and every row would be lost.
            if (chat && !dd::has_non_space(text))
                continue;
            // Session "s1" with cursor 42 gives the key "velk:s1:cursor:42". The session id is
            // part of it because a cursor on its own does not say which session it belongs to.
            rows.push_back({ "velk:" + record.session_id + ":cursor:" + std::to_string(record.cursor),
                std::move(text) });
        }
        return rows;
    }
    void jump_to_key(std::string_view key, gui::App& app) override
    {
        // Stays false when there is no panel, since with_panel then returns without calling the
        // lambda, and no redraw is asked for.
        bool moved = false;
        with_panel(app, [&](VelkPanel& velk, auto&) { moved = velk.jump_to_key(key); });
        // The Velk stage is drawn inside the chat's.
        if (moved && m_sources.chat)
            m_sources.chat->redraw(app);
    }

private:
    // Null when there is no chat, and also when panel_of finds that the view is not a Velk source.
    // The pointer leads into that view, so it is used within the call and not stored.
    const gui::Entity<VelkPanel>* panel(const gui::App& app) const
    {
        return m_sources.chat ? panel_of(m_sources.chat->source_view(app::StageSource::Velk, app)) : nullptr;
    }
    const velk::product::VelkProductState* state_of(const gui::App& app) const
    {
        const auto* entity = panel(app);
        return entity ? &entity->read(app).product() : nullptr;
    }
    // Runs f on the panel if there is one and skips it silently otherwise. The panel is notified
    // after f even if f changed nothing, so callers need not do it themselves.
    template <class F> void with_panel(gui::App& app, F&& f)
    {
        const auto* entity = panel(app);
        if (!entity)
            return;
        entity->update(app, [&](VelkPanel& velk, gui::Context<VelkPanel>& pcx) {
            f(velk, pcx);
            pcx.notify();
        });
    }

    // Held by reference: the sources must outlive this object, and a chat that is set or cleared
    // later is noticed at the next call.
    const app::DiscoverySources& m_sources;
};

} // namespace

std::shared_ptr<app::VelkDiscovery> discovery_source(const app::DiscoverySources& sources)
{
    return std::make_shared<Source>(sources);
}

} // namespace velk::view
