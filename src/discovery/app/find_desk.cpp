/*
 * Drives the find bar over the chat in view, from opening through typing and stepping to closing.
 * An edit searches the host's local rows at once and, for a mirrored Codex chat, also arms a
 * delayed search of the mirror. The per-frame sync merges the mirror's matches into the same find
 * state. A generation number links the steps, so that a delayed search armed for an older state
 * does nothing. A set surface means the bar is open; the sync clears it once the host shows
 * another surface or scope.
 */
#include "discovery/app/discovery_desk.hpp"

#include "discovery/desktop_discovery/text.hpp"

namespace app {
namespace dd = desktop_discovery;

namespace {

// Nothing here cancels an earlier timer; the generation check in the callback sorts out the stale
// ones.
constexpr auto FIND_SEARCH_DELAY = std::chrono::milliseconds(180);
constexpr std::string_view SEARCH_UNAVAILABLE
    = "Codex occurrence search is unavailable; loaded matches remain usable";

} // namespace

void DiscoveryDesk::open_find_in_chat()
{
    initialize_desktop_discovery();
    auto surface = m_host.active_find_surface();
    if (!surface)
        return;
    // Taken before the other overlays close, because closing one can drop the focus it had saved,
    // as close_global_search does.
    std::optional<FocusRef> restore = discovery_restore_focus();
    close_conflicting_top_level_overlays(TopLevelOverlay::FindInChat);
    find_restore_focus = restore;
    find.open(surface->first, std::move(surface->second));
    if (fields.contains(DiscoveryField::Find)) {
        if (m_host.field_text(DiscoveryField::Find) != find.query)
            m_host.set_field_text(DiscoveryField::Find, find.query);
        m_host.focus_field(DiscoveryField::Find);
    }
    m_host.repaint();
}

void DiscoveryDesk::close_find_in_chat(bool restore_focus)
{
    if (!find.surface)
        return;
    find.surface.reset();
    find.remote_loading = false;
    find.notice.reset();
    find.pending_request.reset();
    find.advance_pending = false;
    // The saved focus is emptied even when it is not restored, so a later close cannot return to
    // an outdated target.
    auto restore = std::exchange(find_restore_focus, std::nullopt);
    if (restore_focus && restore)
        m_host.focus(*restore);
    m_host.repaint();
}

void DiscoveryDesk::invalidate_find_for_scope_change()
{
    // Unlike close_find_in_chat, this neither moves the focus nor repaints, as the user has
    // already gone elsewhere.
    find.invalidate();
    find.surface.reset();
    find_restore_focus.reset();
}

void DiscoveryDesk::update_find_query()
{
    if (!find.surface)
        return;
    dd::FindSurface surface = *find.surface;
    std::string query
        = fields.contains(DiscoveryField::Find) ? m_host.field_text(DiscoveryField::Find) : std::string();
    // Runs before the timer is armed below, so that the generation handed to the timer is the one
    // in force after this edit.
    find.set_local_query(query, m_host.local_find_rows(surface));
    if (surface == dd::FindSurface::Codex) {
        CodexMirror mirror = m_host.codex_mirror();
        if (!mirror.mirrored) {
            find.remote_loading = false;
        } else {
            if (m_host.codex_mirror_search_field() != query)
                m_host.set_codex_mirror_search_field(query);
            // Only a query with visible text reaches the mirror search; a blank one ends that
            // search and skips the jump.
            if (dd::has_non_space(query)) {
                find.remote_loading = true;
                schedule_find_search(find.generation);
                jump_to_active_find_match();
                m_host.repaint();
                return;
            }
            m_host.end_codex_mirror_search();
            m_host.repaint();
            return;
        }
    }
    jump_to_active_find_match();
    m_host.repaint();
}

void DiscoveryDesk::schedule_find_search(uint64_t generation)
{
    m_host.schedule(FIND_SEARCH_DELAY, [generation](DiscoveryDesk& desk) {
        auto& state = desk.find;
        if (state.surface != dd::FindSurface::Codex || state.generation != generation
            || !dd::has_non_space(state.query))
            return;
        std::optional<uint64_t> request = desk.m_host.search_codex_mirror();
        // The generation is compared again because the call above may have changed the state. A
        // request that is outdated by then is neither stored nor reported as unavailable.
        if (request && state.generation == generation) {
            state.pending_request = request;
            state.remote_loading = true;
        } else if (!request) {
            state.remote_loading = false;
            state.notice = std::string(SEARCH_UNAVAILABLE);
        }
        desk.m_host.repaint();
    });
}

void DiscoveryDesk::retry_find_search()
{
    // Searches without the delay. If no request comes back, the loading flag and the notice stay
    // as they were.
    uint64_t generation = find.generation;
    std::optional<uint64_t> request = m_host.search_codex_mirror();
    if (request && find.generation == generation) {
        find.pending_request = request;
        find.remote_loading = true;
        m_host.repaint();
    }
}

void DiscoveryDesk::advance_find(bool forward)
{
    if (!find.active)
        return;
    size_t current = *find.active;
    size_t count = find.matches.size();
    if (forward) {
        // With 3 matches and the last one active, 2 + 1 >= 3 returns here while results still
        // load, instead of wrapping to 0 too early.
        if (find.surface == dd::FindSurface::Codex && find.remote_loading && current + 1 >= count)
            return;
        if (current + 1 < count) {
            find.active = current + 1;
            jump_to_active_find_match();
        } else if (find.remote_has_more) {
            // The active index stays on the last match; the flag records that a step forward is
            // still owed.
            find.advance_pending = true;
            m_host.load_more_codex_mirror();
        } else {
            find.active = 0;
            jump_to_active_find_match();
        }
    } else {
        // Going back from 0 wraps to the last match only when no more remote results are due;
        // otherwise it stays at 0 and jumps there again.
        if (current > 0)
            find.active = current - 1;
        else if (!find.remote_has_more && count > 0)
            find.active = count - 1;
        jump_to_active_find_match();
    }
    m_host.repaint();
}

void DiscoveryDesk::jump_to_active_find_match()
{
    if (!find.surface || !find.active)
        return;
    size_t current = *find.active;
    if (find.surface == dd::FindSurface::Codex) {
        CodexMirror mirror = m_host.codex_mirror();
        std::string trimmed(dd::trim_unicode(find.query));
        if (trimmed == mirror.query && current < mirror.occurrence_items.size()) {
            if (!mirror.server_ready)
                return;
            // The first occurrence of the same item stands for the hit.
            size_t first = current;
            // For items a, b, b and active index 2, the loop stops at 1, the first b.
            for (size_t i = 0; i < mirror.occurrence_items.size(); ++i) {
                if (mirror.occurrence_items[i] == mirror.occurrence_items[current]) {
                    first = i;
                    break;
                }
            }
            m_host.show_codex_mirror_occurrence(first);
            m_host.repaint();
            return;
        }
    }
    if (current < find.matches.size())
        m_host.jump_to_key(*find.surface, find.matches[current].key);
}

void DiscoveryDesk::sync_find_each_frame()
{
    if (find.surface == dd::FindSurface::Codex) {
        std::string trimmed(dd::trim_unicode(find.query));
        CodexMirror mirror = m_host.codex_mirror();
        // The order matters: matches are replaced only after query and scope agree, and loading
        // state and error are copied only if the replacement was accepted.
        if (!trimmed.empty() && mirror.query == trimmed && find.scope == mirror.scope
            && find.replace_remote_matches(find.generation, mirror.request, mirror.matches, mirror.more)) {
            find.remote_loading = mirror.loading;
            find.notice = mirror.error;
        }
    }
    if (!find.surface)
        return;
    auto surface = m_host.active_find_surface();
    if (!surface || surface->first != *find.surface || surface->second != find.scope)
        invalidate_find_for_scope_change();
}

} // namespace app
