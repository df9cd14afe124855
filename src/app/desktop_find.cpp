// Find in chat in the main window: which transcript the chat stage shows and its searchable rows, the
// scroll to a row, the mirrored Codex task's server search, the bar and the row markers. The controller
// and the bar live in the discovery library; this file only answers and wires them.
#include "app/actions.hpp"
#include "app/desktop_app.hpp"

#include "chat/app/chat_desk.hpp"
#include "codex/control/control.hpp"
#include "codex/view/stage.hpp"
#include "discovery/desktop_discovery/text.hpp"
#include "discovery/discovery_view/find_bar.hpp"
#include "gui/platform/window.hpp"
#include "velk/product.hpp"
#include "velk/view/chat_source.hpp"

namespace app {

using Cx = gui::Context<DesktopApp>;
namespace dd = desktop_discovery;

namespace {

// Local rows, mirror matches and jumps to an occurrence build their Codex keys here. The key is
// compared as text, so a change of format has to reach every one of them through this function, or
// a match would no longer lead to its row.
std::string timeline_key(const codex::server::CodexServerId& server, std::string_view thread,
    std::string_view turn, std::string_view item)
{
    return "timeline:" + codex::control::item_ui_key(server, thread, turn, item);
}

} // namespace

void DesktopApp::open_find_in_chat(gui::Window& window, Cx& cx)
{
    if (measurement)
        return;
    with_discovery(window, cx, [](DiscoveryDesk& desk) { desk.open_find_in_chat(); });
}

// The result has two levels of absence. An empty outer optional means there is no transcript to
// search at all, while a surface with an empty scope means the transcript kind is known but no
// conversation is open in it. The scope string identifies the conversation.
std::optional<std::pair<dd::FindSurface, std::optional<std::string>>> DesktopApp::active_find_surface(
    const gui::App& app) const
{
    // The chat on the canvas is not built in this window, so only the Chat mode has a transcript.
    if (mode != DesktopMode::Chat || !chat_view())
        return std::nullopt;
    const chat_view::ChatView& view = chat_view()->read(app);
    const ChatDesk& desk = view.desk();
    switch (desk.chat_source) {
    case ChatSource::Native: {
        std::optional<std::string> scope;
        if (desk.chat)
            scope = desk.chat->store.active_id;
        return std::pair { dd::FindSurface::Orvilan, std::move(scope) };
    }
    case ChatSource::Codex: {
        std::optional<std::string> scope;
        if (codex().control) {
            const auto& servers = codex().control->servers();
            // The server's display text goes in front of the thread id, so the same thread id on
            // two servers with different display text gives two scopes.
            if (servers->active_thread_id)
                scope = servers.selected.display() + ":" + *servers->active_thread_id;
        }
        return std::pair { dd::FindSurface::Codex, std::move(scope) };
    }
    case ChatSource::Velk: {
        const auto* panel = velk::view::panel_of(view.source_view(ChatSource::Velk));
        // Without a panel the view setting can't be read, so neither Velk surface can be chosen
        // and the whole answer is empty, unlike the cases above, which still return their surface
        // without a scope.
        if (!panel)
            return std::nullopt;
        const auto& velk = panel->read(app).product();
        bool trajectory = velk.settings.active_view == velk::settings::VelkActiveView::Trajectory;
        std::optional<std::string> scope;
        // The suffix makes the two views of one session separate scopes: session "s1" gives
        // "s1:trajectory" or "s1:chat", so switching the view counts as a change of transcript.
        if (velk.active_session_id)
            scope = *velk.active_session_id + (trajectory ? ":trajectory" : ":chat");
        return std::pair { trajectory ? dd::FindSurface::VelkTrajectory : dd::FindSurface::VelkChat,
            std::move(scope) };
    }
    }
    return std::nullopt;
}

// Rows come out in stored order, with blank texts left out. An absent chat, control or thread
// gives an empty list, not an error.
std::vector<dd::FindTextRow> DesktopApp::local_find_rows(dd::FindSurface surface, const gui::App& app) const
{
    std::vector<dd::FindTextRow> rows;
    if (surface == dd::FindSurface::Orvilan) {
        if (!chat_view())
            return rows;
        const ChatDesk& desk = chat_view()->read(app).desk();
        if (!desk.chat)
            return rows;
        for (const auto& message : desk.chat->messages)
            if (dd::has_non_space(message.text))
                rows.push_back({ "native:message:" + message.id, message.text });
    } else if (surface == dd::FindSurface::Codex) {
        if (!codex().control)
            return rows;
        const auto& servers = codex().control->servers();
        const codex::state::CodexViewState& view = *servers;
        if (!view.active_thread_id)
            return rows;
        // The active id can name a thread that has no entry in the map, so the lookup is checked
        // before its items are read.
        auto task = view.threads.find(*view.active_thread_id);
        if (task == view.threads.end())
            return rows;
        using Kind = codex::state::CodexItemKind;
        // Only user and agent messages become rows; an item of another kind is passed over even if
        // it has text.
        for (const auto& item : task->second.items)
            if ((item.kind == Kind::UserMessage || item.kind == Kind::AgentMessage)
                && dd::has_non_space(item.text))
                rows.push_back(
                    { timeline_key(servers.selected, task->first, item.turn_id, item.id), item.text });
    }
    // A Velk record offers no searchable text here, so its surfaces have no rows that could match.
    return rows;
}

// Each branch asks for a redraw only when the transcript reports that the jump succeeded. The
// native jump runs inside an update of the chat view, while the Codex transcript is held in the
// stage memory, so there the view has to be notified by its id. Velk surfaces match neither branch
// and nothing happens.
void DesktopApp::jump_to_find_key(dd::FindSurface surface, std::string_view key, gui::App& app)
{
    if (surface == dd::FindSurface::Orvilan && chat_view()) {
        chat_view()->update(app, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
            if (view.jump_transcript_to_key(key))
                vcx.notify();
        });
    } else if (surface == dd::FindSurface::Codex && codex().stage_memory) {
        // The jump is the left operand, so it is made even when there is no chat view; only the
        // notification depends on one.
        if (codex().stage_memory->transcript->jump_to_key(key) && chat_view())
            app.notify(chat_view()->entity_id());
    }
}

// Copies the mirror search state into a value for the find controller. Without a control it
// returns a default-constructed mirror.
CodexMirror DesktopApp::codex_mirror() const
{
    CodexMirror mirror;
    if (!codex().control)
        return mirror;
    const auto& servers = codex().control->servers();
    const codex::state::CodexViewState& view = *servers;
    const codex::state::CodexMirrorSearchState& search = view.mirror_search;
    mirror.mirrored = view.active_is_mirror();
    mirror.server_ready = view.runtime_state == codex::state::RuntimeState::Ready;
    // The mirror's own thread takes precedence; the thread recorded by the search stands in when
    // no mirror is present.
    mirror.scope
        = servers.selected.display() + ":" + (view.mirror ? view.mirror->thread_id : search.thread_id);
    mirror.query = search.query;
    mirror.request = search.generation;
    mirror.more = search.has_more;
    mirror.loading = search.loading;
    mirror.error = search.notice;
    mirror.matches.reserve(search.occurrences.size());
    for (const auto& occurrence : search.occurrences) {
        const auto& range = occurrence.snippet_match_range;
        // The server's range counts UTF-16 units, but the excerpt is a byte string. In "é ab" the
        // "a" is at UTF-16 offset 2 and byte offset 3, because "é" is one unit but two bytes in
        // UTF-8. A range that can't be converted becomes the empty range 0 to 0, and the original
        // is kept beside it.
        auto bytes = dd::utf16_range_to_byte_range(occurrence.snippet, range.start, range.end);
        mirror.matches.push_back(
            { timeline_key(servers.selected, search.thread_id, occurrence.turn_id, occurrence.item_id),
                dd::bounded_single_line(occurrence.snippet, dd::EXCERPT_CHARS),
                bytes.value_or(std::pair<size_t, size_t> { 0, 0 }), { range.start, range.end } });
        // Filled in the same pass as the matches, so one index refers to the same occurrence in
        // both lists and in the search state.
        mirror.occurrence_items.emplace_back(occurrence.turn_id, occurrence.item_id);
    }
    return mirror;
}

void DesktopApp::end_codex_mirror_search(gui::App& app)
{
    if (!codex().control)
        return;
    codex::state::CodexViewState& view = *codex().control->servers();
    // The thread id is taken as a copy before the reset, since it may come from the very search
    // state that is about to be overwritten.
    std::string thread = view.mirror ? view.mirror->thread_id : view.mirror_search.thread_id;
    // A raised request number makes late answers to the old search stale.
    view.mirror_search
        = codex::state::CodexMirrorSearchState::reset(thread, view.mirror_search.generation + 1);
    codex().control->mirror_search_changed(std::string());
    // The sync comes after the reset so that the transcript is brought in line with the new search
    // state and not the old one.
    if (codex().stage_memory)
        codex::view::sync_transcript(*codex().control, *codex().stage_memory, app);
}

// The request number is handed back only if the search was really sent; otherwise the caller gets
// an empty optional and has no answer to wait for.
std::optional<uint64_t> DesktopApp::search_codex_mirror()
{
    if (!codex().control)
        return std::nullopt;
    auto [sent, request] = codex().control->search_mirror();
    return sent ? std::optional<uint64_t>(request) : std::nullopt;
}

void DesktopApp::load_more_codex_mirror()
{
    if (!codex().control)
        return;
    codex::state::CodexViewState& view = *codex().control->servers();
    codex::state::CodexMirrorSearchState& search = view.mirror_search;
    // A further page is requested only while the results still belong to the text in the field.
    // With a query of "foo", a field holding " foo " passes after trimming, but "food" doesn't, as
    // its pages would be added to results for another text.
    if (view.runtime_state != codex::state::RuntimeState::Ready || search.loading || !search.has_more
        || search.query != dd::trim_unicode(codex().control->fields().mirror_search))
        return;
    // Set before sending, so a second call while the page is pending stops at the check above. A
    // failed send has to undo it, or no later call could get past that check.
    search.loading = true;
    codex::runtime::CodexRuntimeCommand command { codex::runtime::CodexRuntimeCommand::LoadMoreMirrorSearch {
        search.generation, search.thread_id } };
    if (!codex().control->send(std::move(command), "load more mirror-search results")) {
        // The state is fetched again after the send instead of relying on the reference taken
        // before it.
        codex::state::CodexMirrorSearchState& now = codex().control->servers()->mirror_search;
        now.loading = false;
        now.notice = "The next mirror-search page was not queued; retry is available";
    }
}

// The index counts in the order of the search occurrences, which is also the order of the matches
// built by codex_mirror; one past the end is ignored. A loaded occurrence is jumped to at once,
// and any other is requested from the runtime.
void DesktopApp::show_codex_mirror_occurrence(size_t index, gui::App& app)
{
    if (!codex().control)
        return;
    const auto& servers = codex().control->servers();
    codex::state::CodexViewState& view = *codex().control->servers();
    if (index >= view.mirror_search.occurrences.size())
        return;
    // The occurrence and thread id are copies, so they stay valid while the search state is
    // changed and the transcript synced below.
    const auto occurrence = view.mirror_search.occurrences[index];
    const std::string thread = view.mirror_search.thread_id;
    if (view.mirror_search_result_is_loaded(occurrence)) {
        // The focused state is dropped and the transcript synced before the jump, because the jump
        // looks up its key in the transcript as it stands at that moment.
        if (view.mirror_search.focused) {
            view.mirror_search.focused.reset();
            if (codex().stage_memory)
                codex::view::sync_transcript(*codex().control, *codex().stage_memory, app);
        }
        jump_to_find_key(dd::FindSurface::Codex,
            timeline_key(servers.selected, thread, occurrence.turn_id, occurrence.item_id), app);
        return;
    }
    view.mirror_search.loading = true;
    codex::runtime::CodexRuntimeCommand command {
        codex::runtime::CodexRuntimeCommand::OpenMirrorSearchOccurrence {
            view.mirror_search.generation, thread, occurrence.turn_id, occurrence.item_id }
    };
    if (!codex().control->send(std::move(command), "open mirror-search occurrence")) {
        codex::state::CodexMirrorSearchState& now = codex().control->servers()->mirror_search;
        now.loading = false;
        // The notice reaches the find bar's side as the error field of codex_mirror.
        now.notice = "Focused match hydration was not queued; retry is available";
    }
}

std::optional<gui::AnyElement> DesktopApp::find_in_chat_bar(
    float width, float top, float right, gui::Window& window, Cx& cx)
{
    if (!discovery || !discovery_fields)
        return std::nullopt;
    std::optional<discovery_view::FindBarModel> model = discovery_view::find_bar_model(discovery->find);
    if (!model)
        return std::nullopt;
    (void)window;
    // Wraps a desk action as a button handler. It holds only a weak handle, so the bar doesn't
    // keep the app object alive, and the result of the update is dropped because a press after the
    // object is gone needs no answer.
    auto act = [weak = cx.weak_entity()](std::function<void(DiscoveryDesk&)> body) {
        return [weak, body = std::move(body)](gui::Window& w, gui::App& a) {
            (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) { self.with_discovery(w, vcx, body); });
        };
    };
    discovery_view::FindBarFrame frame {
        .model = std::move(*model),
        .input = discovery_fields->find,
        .container_width = width,
        .top = top,
        .right = right,
        .key_context = gui::SharedString(std::string(OVERLAY_CONTEXT)),
        .previous = act([](DiscoveryDesk& desk) { desk.advance_find(false); }),
        .next = act([](DiscoveryDesk& desk) { desk.advance_find(true); }),
        .close = act([](DiscoveryDesk& desk) { desk.close_find_in_chat(true); }),
        .retry = act([](DiscoveryDesk& desk) { desk.retry_find_search(); }),
    };
    return discovery_view::find_bar(std::move(frame));
}

std::optional<gui::AnyElement> DesktopApp::find_in_chat_frame(bool narrow, gui::Window& window, Cx& cx)
{
    if (!discovery)
        return std::nullopt;
    // This runs before the mode check, so an open find is still synced after the user leaves Chat
    // mode, when active_find_surface has begun to return nothing. With no surface set, the sync is
    // skipped.
    if (discovery->find.surface)
        with_discovery(window, cx, [](DiscoveryDesk& desk) { desk.sync_find_each_frame(); });
    if (mode != DesktopMode::Chat)
        return std::nullopt;
    return find_in_chat_bar(float(window.viewport_size().width), 44, narrow ? 14 : 302, window, cx);
}

// The key has to be in the form local_find_rows produces for the find state to recognise the row.
// Without a discovery desk the row passes through unchanged.
gui::AnyElement DesktopApp::decorate_find_row(std::string_view key, gui::AnyElement row) const
{
    if (!discovery)
        return row;
    return discovery_view::decorate_find_row(discovery->find, key, std::move(row));
}

} // namespace app
