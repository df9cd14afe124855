// The native transcript's sync and the reading-position operations over the three transcript views.
#include "chat/app/chat_desk.hpp"
#include "chat/app/native_transcript.hpp"

#include <string_view>
#include <unordered_set>

namespace app {

void ChatDesk::sync_native_chat_transcript()
{
    // Every frame of the stage runs this: the ids are borrowed, and gathered only when a timing may go.
    if (!response_timings.empty()) {
        // The views point into the ids of chat->messages, so the set must not outlive this block
        // or a change to the messages. Without a chat it stays empty, and every timing is erased.
        std::unordered_set<std::string_view> message_ids;
        if (chat) {
            message_ids.reserve(chat->messages.size());
            for (const chat::ChatMessage& message : chat->messages)
                message_ids.insert(message.id);
        }
        std::erase_if(
            response_timings, [&](const auto& entry) { return !message_ids.contains(entry.first); });
    }

    // Only noted here and acted on at the end, so the layout bookmark is restored against the
    // reconciled rows.
    bool restore_bookmark = chat && m_host.prune_timing_disclosures("native-", native_disclosure_keys(*this));

    auto projection = project_native_transcript(*this, m_host.native_row_context());
    if (!m_host.native_transcript_matches(projection)) {
        // Checkpoints cost a pass over every message, so only a changed projection builds them.
        bool setup_only = !chat || chat->ui_status == ChatUiStatus::NeedsSetup;
        auto checkpoints = setup_only ? std::vector<ui::native_chat_transcript::NativeTranscriptCheckpoint> {}
                                      : native_transcript_checkpoints(chat->messages);
        m_host.reconcile_native_transcript(std::move(projection), std::move(checkpoints));
    }
    if (restore_bookmark)
        m_host.restore_timing_layout_bookmark();
}

bool ChatDesk::update_visible_transcript_auto_scroll(double x, double y)
{
    if (!m_host.chat_mode())
        return false;
    // False when the host reports no change, which also spares the repaint.
    if (!m_host.update_transcript_auto_scroll(chat_source, x, y))
        return false;
    m_host.repaint();
    return true;
}

bool ChatDesk::cancel_visible_transcript_auto_scroll()
{
    return m_host.chat_mode() && m_host.cancel_transcript_auto_scroll(chat_source);
}

std::optional<NavigationBookmark> ChatDesk::capture_navigation_transcript_bookmark()
{
    std::optional<FindSurface> surface = m_host.active_find_surface();
    // The surface is checked first, so the host captures nothing when there is no scope to store
    // with the bookmark.
    if (!surface || !m_host.capture_transcript_bookmark(chat_source))
        return std::nullopt;
    return NavigationBookmark { chat_source, surface->scope };
}

void ChatDesk::discard_navigation_transcript_bookmarks()
{
    bool held = false;
    for (ChatSource view : { ChatSource::Native, ChatSource::Codex, ChatSource::Velk })
        held = m_host.drop_transcript_bookmark(view) || held;
    if (held)
        m_host.repaint();
}

void ChatDesk::schedule_navigation_bookmark_restore()
{
    // The scheduled flag allows one outstanding frame at a time; navigation_restore_frame() clears
    // it. During a transition nothing is requested, and a later call picks up the pending restore.
    if (m_host.navigation_transition_running() || !navigation_restore_pending || navigation_restore_scheduled)
        return;
    navigation_restore_scheduled = true;
    m_host.request_navigation_restore_frame(*navigation_restore_pending);
}

void ChatDesk::keep_navigation_bookmark()
{
    std::optional<NavigationBookmark> visible;
    if (std::optional<FindSurface> surface = m_host.active_find_surface())
        visible = NavigationBookmark { chat_source, surface->scope };
    // A change of source or scope makes the stored bookmark and any pending restore obsolete. Two
    // empty values compare equal, so having no surface twice running changes nothing.
    if (visible != navigation_bookmark) {
        navigation_restore_pending.reset();
        // Must precede the capture below, or it would drop the bookmark just taken.
        discard_navigation_transcript_bookmarks();
        navigation_bookmark = m_host.navigation_transition_running()
            ? capture_navigation_transcript_bookmark()
            : std::nullopt;
    }
    // Runs even when nothing changed, because a restore may have been waiting for the transition
    // to end.
    schedule_navigation_bookmark_restore();
}

void ChatDesk::navigation_restore_frame(uint64_t token)
{
    // Cleared even for a stale token, so the newer restore can get its own frame. If 7 is pending
    // and the frame for 6 arrives, 7 stays pending until the next schedule call.
    navigation_restore_scheduled = false;
    if (!navigation_restore_pending)
        return;
    // A newer transition owns the pending restore: this frame's token is stale.
    if (token == m_host.navigation_transition_generation() && *navigation_restore_pending == token) {
        navigation_restore_pending.reset();
        restore_navigation_transcript_bookmark();
    }
    m_host.repaint();
}

void ChatDesk::restore_navigation_transcript_bookmark()
{
    // Taken out before the checks, so a bookmark gets one attempt and is gone even if the view no
    // longer matches.
    std::optional<NavigationBookmark> bookmark = std::exchange(navigation_bookmark, std::nullopt);
    if (!bookmark)
        return;
    std::optional<FindSurface> surface = m_host.active_find_surface();
    // Both source and scope must match, or one conversation's reading position would be applied to
    // another.
    if (surface && bookmark->source == chat_source && surface->scope == bookmark->scope)
        m_host.restore_transcript_bookmark(bookmark->source);
}

bool ChatDesk::focus_native_after_transcript_jump()
{
    if (!composer)
        return false;
    m_host.focus({ ChatFocus::Composer });
    return true;
}

bool ChatDesk::visible_response_timer_running() const
{
    if (!m_host.chat_visible())
        return false;
    if (chat_source != ChatSource::Native)
        return m_host.turn_timer_running(chat_source);
    // The native view reads the streaming response directly, and one without a timing counts as
    // not running. The other sources ask the host.
    return streaming_response && streaming_response->timing
        && streaming_response->timing->state == response_timing::TimingState::Running;
}

void ChatDesk::close_response_details()
{
    response_details_message_id.reset();
    codex_response_details.reset();
    // The spot saved on opening wins. Otherwise focus falls back to the composer of the current
    // source, and stays put if there is none.
    if (more_menu_return_focus)
        m_host.focus(*std::exchange(more_menu_return_focus, std::nullopt));
    else if (chat_source == ChatSource::Codex)
        m_host.focus({ ChatFocus::CodexComposer });
    else if (composer)
        m_host.focus({ ChatFocus::Composer });
    m_host.repaint();
}

void ChatDesk::open_codex_response_details(CodexResponseDetails details)
{
    // The Codex stage's own controls are not chat focus spots: with none known, closing goes to the
    // Codex composer.
    if (!response_details_open()) {
        FocusSpot focused = m_host.focused();
        more_menu_return_focus = focused == FocusSpot {} ? std::nullopt : std::optional(focused);
    }
    // The two kinds of details exclude each other, so the message's are cleared before the Codex
    // ones are stored.
    response_details_message_id.reset();
    codex_response_details = std::move(details);
    // Runs after the details are stored: the reset forgets the return focus unless
    // response_details_open() holds.
    reset_chat_more_menu_state();
    m_host.focus({ ChatFocus::ResponseDetails });
    m_host.repaint();
}

} // namespace app
