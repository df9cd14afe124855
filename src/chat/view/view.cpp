// The chat view's state and the desk's host: focus places, the composer input kept equal to the desk's
// text, the transcript list's hand-over and reading position, and the chat's key handler on the stage.
#include "chat/view/state.hpp"

#include "chat/emoji/catalog.hpp"
#include "chat/image_decoder.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/platform/window.hpp"
#include "registry/registry.hpp"
#include "ui/activity.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace chat_view {

namespace {

// Makes the focus handles of one message's action bar in the order of the `ActionFocus` indices.
// The first is not a tab stop and the other eight are, so Tab visits those eight; a new index
// needs an entry here at the same position.
std::array<gui::FocusHandle, ActionFocus::Count> action_handles(gui::App& app)
{
    auto make = [&](bool stop) {
        gui::FocusHandle handle = app.focus_handle();
        handle.tab_index(0).tab_stop(stop);
        return handle;
    };
    return { make(false), make(true), make(true), make(true), make(true), make(true), make(true), make(true),
        make(true) };
}

// One handle per catalog group and one more, so a catalog of nine groups gives ten and a missing
// catalog gives one. The count is fixed when the state is built, so the catalog's assets have to
// be set before that.
std::vector<gui::FocusHandle> emoji_tab_handles(gui::App& app)
{
    const emoji::EmojiCatalog* catalog = emoji::usable_catalog();
    size_t count = 1 + (catalog ? catalog->groups.size() : 0);
    std::vector<gui::FocusHandle> handles;
    for (size_t i = 0; i < count; ++i)
        handles.push_back(app.focus_handle());
    return handles;
}

std::string view_lower(std::string_view text)
{
    std::string out(text);
    // Works byte by byte, which is enough for key names. The cast matters: `tolower` is undefined
    // for negative values, which a plain `char` can hold for bytes above 127.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// --- The transcript list ----------------------------------------------------------------------------------

std::vector<ui::transcript::TranscriptRowIdentity> NativeTranscript::identities() const
{
    // Reduces the rows to key, revision and content hash, which is what the scroll code needs to
    // follow a row from one set to the next. The result follows the current `rows`, so it has to
    // be taken anew after they are replaced.
    std::vector<ui::transcript::TranscriptRowIdentity> out;
    out.reserve(rows->size());
    for (const nct::NativeTranscriptRow& row : *rows)
        out.push_back({ row.key, row.revision, row.content_hash });
    return out;
}

bool NativeTranscript::matches(const nct::NativeTranscriptProjection& projection) const
{
    return scroll.scope() == projection.conversation_id && *rows == projection.rows;
}

// Takes over a new projection and tells whether anything changed, so the caller repaints only
// then. Scroll position and rail are brought over first, while the old rows are still there to
// compare with; the stored rows are replaced at the end.
bool NativeTranscript::reconcile(gui::App& app, nct::NativeTranscriptProjection projection,
    std::vector<nct::NativeTranscriptCheckpoint> checkpoints)
{
    ui::transcript::RowFocus focus;
    focus.reserve(projection.rows.size());
    std::vector<ui::transcript::TranscriptRowIdentity> next;
    next.reserve(projection.rows.size());
    for (const nct::NativeTranscriptRow& row : projection.rows) {
        // Handles are kept by row key and used again, so a row that stays in the transcript keeps
        // its focus even when its index changes.
        auto it = row_focus.find(row.key);
        if (it == row_focus.end())
            it = row_focus.emplace(row.key, app.focus_handle()).first;
        focus.push_back(it->second);
        next.push_back({ row.key, row.revision, row.content_hash });
    }
    // Must be read before `rows` is replaced below, because the scroll code finds the reading
    // position by comparing the old rows with the new.
    std::vector<ui::transcript::TranscriptRowIdentity> old = identities();
    bool moved = scroll.reconcile(projection.conversation_id, old, next, std::move(focus));

    std::vector<ui::transcript::TranscriptCheckpoint> list;
    list.reserve(checkpoints.size());
    for (const nct::NativeTranscriptCheckpoint& checkpoint : checkpoints)
        list.push_back(
            ui::transcript::TranscriptCheckpoint::with_response(checkpoint.key, checkpoint.user_text,
                checkpoint.response_text ? std::optional<std::string_view>(*checkpoint.response_text)
                                         : std::nullopt));
    bool rail_changed = rail_state.reconcile(next, std::move(list));
    rail.reconcile(projection.conversation_id, rail_state.shared(), std::nullopt);
    // Whether the rail is interactive affects the measured rows, so a flip discards all their
    // heights even if no message changed.
    bool interactive = rail.interactive();
    bool interactivity_changed = interactive != rail_interactive;
    if (interactivity_changed) {
        rail_interactive = interactive;
        if (!next.empty()) {
            // A copied `ListState` still refers to the same list, so measuring through the copy
            // reaches the one on screen.
            gui::ListState shared_list = scroll.list();
            shared_list.remeasure({ 0, next.size() });
        }
    }
    // Compared before `projection.rows` is moved away at the end. The conversation counts as well:
    // two empty conversations have equal rows but are not the same transcript.
    bool rows_changed = *rows != projection.rows || conversation_id != projection.conversation_id;
    if (!interactivity_changed && !moved && !rail_changed && !rows_changed)
        return false;
    // Drops the handles of rows that are gone, so the map does not grow with each conversation
    // shown. The test reads `projection.rows`, so this has to stay above the move.
    std::erase_if(row_focus, [&](const auto& entry) {
        return std::none_of(projection.rows.begin(), projection.rows.end(),
            [&](const nct::NativeTranscriptRow& row) { return row.key == entry.first; });
    });
    conversation_id = projection.conversation_id;
    // A new vector takes the place of the old one instead of changing it, so a holder of the old
    // pointer keeps a consistent set of rows.
    rows = std::make_shared<const std::vector<nct::NativeTranscriptRow>>(std::move(projection.rows));
    return true;
}

// Records where the transcript lies and passes its size to the rail. The result is true only if
// the rail became interactive or stopped being so; a plain move or resize returns false although
// the bounds were stored.
bool NativeTranscript::set_viewport(gui::Bounds bounds)
{
    if (bounds.origin.x == viewport.origin.x && bounds.origin.y == viewport.origin.y
        && bounds.size.width == viewport.size.width && bounds.size.height == viewport.size.height)
        return false;
    viewport = bounds;
    rail.set_viewport(bounds.size);
    bool interactive = rail.interactive();
    if (interactive == rail_interactive)
        return false;
    rail_interactive = interactive;
    // The heights were measured for the other rail state and have to be taken again; an empty list
    // has none.
    if (!rows->empty()) {
        gui::ListState list = scroll.list();
        list.remeasure({ 0, rows->size() });
    }
    return true;
}

void NativeTranscript::jump_to_end()
{
    // Motion still running would carry the list away from the end again after the jump.
    scroll.stop_all_motion();
    gui::ListState list = scroll.list();
    list.set_follow_tail(true);
    list.scroll_to_end();
    auto ids = identities();
    // Stored last, so the remembered position is the end and a later reconcile does not go back to
    // the place held before the jump.
    scroll.remember_current_position(ids);
}

// --- The state and the desk's host ------------------------------------------------------------------------

ChatView::State::State(ChatViewOptions options, gui::Window& window, Cx& cx)
    : app(cx)
    , weak(cx.weak_entity())
    , window_id(window.id())
    , stage_host(options.host)
    , main_window_lent(options.main_window)
    , desk(*this, options.source)
    , stage_focus(cx.focus_handle())
    , tools_trigger(cx.focus_handle())
    , tools_menu(cx.focus_handle())
    , model_trigger(cx.focus_handle())
    , recent_selector(cx.focus_handle())
    , presentation_trigger(cx.focus_handle())
    , emoji_popup(cx.focus_handle())
    , emoji_grid(cx.focus_handle())
    , details_focus(cx.focus_handle())
    , source_tabs { cx.focus_handle(), cx.focus_handle(), cx.focus_handle() }
    , tools_rows { cx.focus_handle(), cx.focus_handle() }
    , emoji_tabs(emoji_tab_handles(cx))
    , skin_tones { cx.focus_handle(), cx.focus_handle(), cx.focus_handle(), cx.focus_handle(),
        cx.focus_handle(), cx.focus_handle() }
    , transcript { .focus = cx.focus_handle() }
{
    // Makes the details sheet itself reachable with Tab.
    details_focus.tab_index(0).tab_stop(true);
}

void ChatView::State::request_repaint()
{
    // Any number of requests before the deferred call runs become a single notification. Deferring
    // also lets desk code ask for a repaint while the view is already being updated.
    if (repaint_pending)
        return;
    repaint_pending = true;
    app.defer([weak = weak](gui::App& a) {
        (void)weak.update(a, [](ChatView& view, Cx& cx) {
            // Cleared before the notification, so a request made from then on schedules a new one
            // and is not swallowed. If the view is gone the weak update does nothing.
            view.state->repaint_pending = false;
            cx.notify();
        });
    });
}

// Translates the desk's names for focus places into handles. The result is empty for inputs that
// have not been made yet, for an index past the end of its list, and for the places of the other
// sources, so callers must be ready for none.
std::optional<gui::FocusHandle> ChatView::State::handle_of(app::FocusSpot spot) const
{
    auto input = [&](const std::optional<gui::Entity<gui::kit::InputState>>& entity)
        -> std::optional<gui::FocusHandle> {
        if (!entity)
            return std::nullopt;
        return entity->read(app).focus_handle();
    };
    using app::ChatFocus;
    switch (spot.place) {
    case ChatFocus::Composer:
        return input(composer);
    case ChatFocus::ToolsTrigger:
        return tools_trigger;
    case ChatFocus::ToolsMenu:
        return tools_menu;
    case ChatFocus::ModelTrigger:
        return model_trigger;
    case ChatFocus::ModelSearch:
        return input(model_search);
    case ChatFocus::RecentSelector:
        return recent_selector;
    case ChatFocus::SavedPromptSearch:
        return input(saved_search);
    case ChatFocus::RenameInput:
        return input(rename);
    case ChatFocus::EmojiSearch:
        return input(emoji_search);
    case ChatFocus::EmojiGrid:
        return emoji_grid;
    case ChatFocus::EmojiTab:
        // The index comes from the desk, while the number of tabs was fixed by the catalog at
        // construction, so it is checked first.
        if (spot.index < emoji_tabs.size())
            return emoji_tabs[spot.index];
        return std::nullopt;
    case ChatFocus::Window:
        return stage_focus;
    case ChatFocus::Other:
        if (spot.index < other_focus.size())
            return other_focus[spot.index];
        return std::nullopt;
    case ChatFocus::ResponseDetails:
        return details_focus;
    case ChatFocus::CodexComposer:
    case ChatFocus::VelkComposer:
    case ChatFocus::CodexTranscript:
        return std::nullopt;
    }
    return std::nullopt;
}

app::FocusSpot ChatView::State::focused() const
{
    gui::Window* w = window();
    if (!w)
        return {};
    using app::ChatFocus;
    // Tries the places one after another and reports the first whose handle has the focus. `Other`
    // and `ResponseDetails` are not in the list, so focus there comes back as the default spot.
    for (ChatFocus place :
        { ChatFocus::Composer, ChatFocus::ToolsTrigger, ChatFocus::ToolsMenu, ChatFocus::ModelTrigger,
            ChatFocus::ModelSearch, ChatFocus::RecentSelector, ChatFocus::SavedPromptSearch,
            ChatFocus::RenameInput, ChatFocus::EmojiSearch, ChatFocus::EmojiGrid, ChatFocus::Window }) {
        std::optional<gui::FocusHandle> handle = handle_of({ place, 0 });
        if (handle && handle->is_focused(*w))
            return { place, 0 };
    }
    for (size_t i = 0; i < emoji_tabs.size(); ++i)
        if (emoji_tabs[i].is_focused(*w))
            return { ChatFocus::EmojiTab, i };
    // A focused row counts as the menu itself. `walk_tools_menu` relies on this: after the first
    // arrow key the focus is on a row, and the next arrow must still be taken for the menu.
    for (const gui::FocusHandle& row : tools_rows)
        if (row.is_focused(*w))
            return { ChatFocus::ToolsMenu, 0 };
    return {};
}

void ChatView::State::focus(app::FocusSpot spot)
{
    gui::Window* w = window();
    if (!w)
        return;
    // With a host the surrounding window takes the focus; `stage_focus` is used only when the view
    // stands alone.
    if (spot.place == app::ChatFocus::Window && stage_host) {
        stage_host->focus_window();
        return;
    }
    if (std::optional<gui::FocusHandle> handle = handle_of(spot))
        handle->focus(*w);
    // Restarting the blink shows the caret at once, not in whatever phase the blinking had
    // reached.
    if (spot.place == app::ChatFocus::Composer && composer)
        composer->update(app,
            [](gui::kit::InputState& input, gui::Context<gui::kit::InputState>&) { input.restart_blink(); });
}

bool ChatView::State::chat_visible() const
{
    // Without a host the chat has the window to itself, so it counts as visible and as being in
    // chat mode, but not as lying on a canvas.
    return !stage_host || stage_host->chat_mode() || stage_host->chat_on_canvas();
}

bool ChatView::State::chat_mode() const
{
    return !stage_host || stage_host->chat_mode();
}

bool ChatView::State::chat_on_canvas() const
{
    return stage_host && stage_host->chat_on_canvas();
}

bool ChatView::State::measurement_run_active() const
{
    return stage_host && stage_host->measurement_run_active();
}

double ChatView::State::viewport_height() const
{
    gui::Window* w = window();
    // Callers get 0 once the window has gone, so they must not divide by the result.
    return w ? w->viewport_size().height : 0.0;
}

double ChatView::State::viewport_width() const
{
    gui::Window* w = window();
    return w ? w->viewport_size().width : 0.0;
}

void ChatView::State::close_response_details()
{
    if (desk.response_details_open())
        desk.close_response_details();
}

void ChatView::State::schedule_draft_analysis(std::string_view conversation_id, std::string_view draft)
{
    if (stage_host)
        stage_host->schedule_draft_analysis(conversation_id, draft);
}

void ChatView::State::apply_composer_rows(uint64_t rows)
{
    // Recorded even when there is no composer yet, so the field holds the last number asked for
    // and not necessarily one an input has received.
    applied_rows = rows;
    if (composer)
        composer->update(app, [rows](gui::kit::InputState& input, gui::Context<gui::kit::InputState>&) {
            input.set_rows(1, int(rows));
        });
}

app::ComposerCaret ChatView::State::composer_caret() const
{
    if (!composer)
        return {};
    gui::ByteRange selection = composer->read(app).selection();
    size_t cursor = composer->read(app).cursor();
    // The anchor is the end of the selection the cursor is not on. For a selection from 2 to 7
    // with the cursor at 2 it is 7; with the cursor at 7 it is 2. For an empty selection both are
    // the same.
    size_t anchor = selection.start == cursor ? selection.end : selection.start;
    return { anchor, cursor };
}

app::ClipboardOffer ChatView::State::read_clipboard()
{
    app::ClipboardOffer offer;
    std::optional<gui::ClipboardItem> item = app.read_from_clipboard();
    if (!item)
        return offer;
    // Paths from several entries are joined, but only the first image is kept. Text is merely
    // flagged as present; its content is not copied into the offer.
    for (const gui::ClipboardEntry& entry : item->entries) {
        if (entry.kind == gui::ClipboardEntry::Kind::Paths)
            offer.files.insert(offer.files.end(), entry.paths.begin(), entry.paths.end());
        else if (entry.kind == gui::ClipboardEntry::Kind::Image && !offer.image)
            offer.image = app::ClipboardImage { std::string(entry.png.begin(), entry.png.end()), "png" };
        else if (entry.kind == gui::ClipboardEntry::Kind::Text)
            offer.text = true;
    }
    return offer;
}

void ChatView::State::scroll_model_picker_to_row(size_t row)
{
    model_scroll.scroll_to_child(row);
}

void ChatView::State::scroll_emoji_grid_to_row(size_t row)
{
    if (row == 0)
        emoji_scroll.scroll_to_top();
    else
        emoji_scroll.scroll_to_item(row);
}

// Opens the file dialog and returns at once. The answer arrives in a task that holds the view
// weakly, so closing the chat while the dialog is up drops the chosen files instead of reaching a
// dead view.
void ChatView::State::choose_chat_images()
{
    gui::PathPromptOptions options;
    options.files = true;
    options.multiple = true;
    options.prompt = "Attach PNG, JPEG, or WebP images";
    auto task = app.prompt_for_paths(std::move(options));
    app.spawn([weak = weak, task = std::move(task)](gui::AsyncApp cx) mutable -> gui::Task<> {
           auto answer = co_await std::move(task);
           // Two separate ways to end without files: the prompt gave no answer, or the answer
           // holds no paths.
           if (!answer || !*answer)
               co_return;
           std::vector<std::filesystem::path> paths = std::move(**answer);
           (void)cx.update([&](gui::App& a) {
               (void)weak.update(a, [&](ChatView& view, Cx&) {
                   std::vector<app::ChatImageSource> sources(paths.begin(), paths.end());
                   // The desk takes the files in on the UI thread and hands back a batch only if
                   // there is something to decode; that batch then goes to the background.
                   if (auto batch = view.state->desk.queue_chat_image_sources(std::move(sources)))
                       view.state->decode_chat_images(std::move(*batch));
                   view.state->request_repaint();
               });
           });
       })
        .detach();
}

void ChatView::State::decode_chat_images(app::ChatImageBatch batch)
{
    // Off the UI thread; the batch takes the process-wide decode lock itself (taking it here as well
    // left the worker waiting on itself, and the chips processing for ever).
    auto task = app.background_spawn([batch = std::move(batch)]() {
        // The conversation id travels with the results, because the user may have switched to
        // another chat by the time they are applied.
        return std::make_pair(batch.conversation_id, app::decode_chat_image_batch(batch));
    });
    app.spawn([weak = weak, task = std::move(task)](gui::AsyncApp cx) mutable -> gui::Task<> {
           auto results = co_await std::move(task);
           (void)cx.update([&](gui::App& a) {
               (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
                   // Back on the UI thread, the only place where this code changes the desk; the
                   // worker had just the batch.
                   view.state->desk.apply_chat_image_results(results.first, results.second);
                   vcx.notify();
               });
           });
       })
        .detach();
}

app::TranscriptScroll ChatView::State::native_transcript_scroll() const
{
    // The list reports its offset as zero or below when scrolled down, and the desk wants the
    // distance from the top, hence the minus sign: -120 becomes 120.
    const gui::ListState& list = transcript.scroll.list();
    return { transcript.rows->size(), list.is_following_tail(), -list.scroll_px_offset_for_scrollbar().y,
        list.max_offset_for_scrollbar().y };
}

void ChatView::State::jump_native_transcript_to_end()
{
    transcript.jump_to_end();
    request_repaint();
}

void ChatView::State::persist_chat_source(app::ChatSource source)
{
    if (stage_host)
        stage_host->persist_chat_source(source);
}

void ChatView::State::select_brain_conversation(app::ChatSource source, std::string_view id)
{
    if (stage_host)
        stage_host->select_brain_conversation(source, id);
}

void ChatView::State::brain_response_ended(std::string_view id)
{
    if (stage_host)
        stage_host->brain_response_ended(id);
}

void ChatView::State::start_chat_poller(uint64_t generation)
{
    // The chat client's events would come through here; this build has no client, so the poller drains
    // an empty state while the generation lasts and sleeps between looks.
    app.spawn([weak = weak, generation](gui::AsyncApp cx) -> gui::Task<> {
           for (;;) {
               // Waits before the first look as well, so a newly started poller reads nothing for
               // 250 ms.
               co_await cx.timer(std::chrono::milliseconds(250));
               auto more = cx.update([&](gui::App& a) {
                   auto r = weak.update(a, [&](ChatView& view, Cx&) {
                       app::ChatDesk& desk = view.state->desk;
                       // A poller is bound to the generation it was started with. Once the desk
                       // has moved on to another, or has cleared the running flag, this one ends
                       // without touching the events.
                       if (generation != desk.chat_poll_generation || !desk.chat_poller_running)
                           return false;
                       if (desk.chat && desk.chat->client)
                           desk.consume_chat_events();
                       // Checked again after the events were consumed, because handling them may
                       // have dropped the client. Without a client the loop ends at its first
                       // look.
                       return bool(desk.chat && desk.chat->client);
                   });
                   // An empty result means the view has gone, which ends the loop just like a
                   // plain false.
                   return r && *r;
               });
               if (!more || !*more) {
                   (void)cx.update([&](gui::App& a) {
                       (void)weak.update(a, [&](ChatView& view, Cx&) {
                           // Only the poller of the current generation may clear the flag. An
                           // older one ending late would otherwise report its successor as
                           // stopped.
                           if (generation == view.state->desk.chat_poll_generation)
                               view.state->desk.chat_poller_running = false;
                       });
                   });
                   co_return;
               }
           }
       })
        .detach();
}

void ChatView::State::copy_text(std::string_view text)
{
    app.write_to_clipboard(gui::ClipboardItem::text(std::string(text)));
}

void ChatView::State::schedule_copied_expiry(std::string_view key, uint64_t stamp)
{
    // The key is copied because the timer fires two seconds after the caller's text may have gone.
    // The stamp goes with it so that the desk can tell this copy from a later one under the same
    // key.
    app.schedule_timer(
        app.now() + std::chrono::seconds(2), [weak = weak, key = std::string(key), stamp](gui::App& a) {
            (void)weak.update(a, [&](ChatView& view, Cx& cx) {
                view.state->desk.expire_copied(key, stamp);
                cx.notify();
            });
        });
}

app::NativeRowContext ChatView::State::native_row_context() const
{
    app::NativeRowContext context;
    context.presentation = presentation;
    context.action_bar_focus = focused_actions_message;
    context.now = platform::time::Instant::now();
    // The callback captures `this`, so the context is for use while the state lives and must not
    // be stored beyond it.
    context.disclosure_revision = [this](std::string_view key) -> uint64_t {
        auto it = timing_disclosures.find(key);
        if (it == timing_disclosures.end())
            return 0;
        // Folds the toggle count and the progress in thousandths into one number, so a row's
        // revision changes while its disclosure moves. Revision 2 at half way gives 2 * 1000003 +
        // 500 = 2000506. With progress from 0 to 1 the second part is at most 1000, so two
        // revisions cannot meet.
        return it->second.revision * 1000003u
            + uint64_t(std::lround(it->second.progress_at(platform::time::Instant::now()) * 1000.0f));
    };
    return context;
}

bool ChatView::State::native_transcript_matches(const nct::NativeTranscriptProjection& projection) const
{
    return transcript.matches(projection);
}

void ChatView::State::reconcile_native_transcript(
    nct::NativeTranscriptProjection projection, std::vector<nct::NativeTranscriptCheckpoint> checkpoints)
{
    // Repaints only on a real change; asking each time would keep an idle view drawing.
    if (transcript.reconcile(app, std::move(projection), std::move(checkpoints)))
        request_repaint();
}

bool ChatView::State::prune_timing_disclosures(std::string_view prefix, const std::set<std::string>& live)
{
    bool restore = app::prune_timing_disclosures(timing_disclosures, timing_focus, prefix, live,
        [](const response_timing::DisclosureAnimationState& state) { return state.animating; });
    // A restore is due only if the pruning calls for one and a disclosure toggle is still holding
    // a bookmark. The caller carries it out through `restore_timing_layout_bookmark`.
    return restore && timing_bookmark_source.has_value();
}

void ChatView::State::restore_timing_layout_bookmark()
{
    // Clears the source while testing it, so the bookmark taken for a toggle is restored once,
    // however many paths arrive here.
    if (std::exchange(timing_bookmark_source, std::nullopt))
        restore_transcript_bookmark(app::ChatSource::Native);
}

bool ChatView::State::update_transcript_auto_scroll(app::ChatSource view, double x, double y)
{
    // The result tells whether the pointer was used: false for the other sources and while
    // auto-scroll is off, so the event can go elsewhere.
    if (view != app::ChatSource::Native
        || transcript.scroll.auto_scroll().phase == ui::transcript::AutoScrollPhase::Off)
        return false;
    transcript.scroll.update_auto_scroll_pointer({ float(x), float(y) });
    return true;
}

bool ChatView::State::cancel_transcript_auto_scroll(app::ChatSource view)
{
    if (view != app::ChatSource::Native
        || transcript.scroll.auto_scroll().phase == ui::transcript::AutoScrollPhase::Off)
        return false;
    transcript.scroll.stop_all_motion();
    // Stores the place where the motion ended; otherwise a later reconcile would work from the
    // position remembered before the auto-scroll.
    transcript.scroll.remember_current_position(transcript.identities());
    request_repaint();
    return true;
}

std::optional<app::FindSurface> ChatView::State::active_find_surface() const
{
    // Searching from here covers the native transcript alone, named by the conversation its rows
    // came from.
    if (desk.chat_source != app::ChatSource::Native)
        return std::nullopt;
    return app::FindSurface { transcript.conversation_id };
}

bool ChatView::State::capture_transcript_bookmark(app::ChatSource view)
{
    if (view != app::ChatSource::Native)
        return false;
    // A new capture overwrites the one held, and a failed one clears it. There is a single slot,
    // shared by toggles and navigation.
    transcript.layout_bookmark = transcript.scroll.capture_layout_bookmark(transcript.identities());
    return transcript.layout_bookmark.has_value();
}

bool ChatView::State::drop_transcript_bookmark(app::ChatSource view)
{
    if (view != app::ChatSource::Native)
        return false;
    return std::exchange(transcript.layout_bookmark, std::nullopt).has_value();
}

void ChatView::State::restore_transcript_bookmark(app::ChatSource view)
{
    if (view != app::ChatSource::Native)
        return;
    // Empties the slot before trying, so a bookmark is used up even if its row no longer exists
    // and cannot pull the list back later.
    std::optional<ui::transcript::TranscriptLayoutBookmark> held
        = std::exchange(transcript.layout_bookmark, std::nullopt);
    if (held && transcript.scroll.restore_layout_bookmark(transcript.identities(), *held))
        request_repaint();
}

bool ChatView::State::navigation_transition_running() const
{
    return stage_host && stage_host->navigation_transition_running();
}

uint64_t ChatView::State::navigation_transition_generation() const
{
    // Without a host there are no transitions, and the generation reads 0.
    return stage_host ? stage_host->navigation_transition_generation() : 0;
}

void ChatView::State::request_navigation_restore_frame(uint64_t token)
{
    gui::Window* w = window();
    if (!w)
        return;
    w->on_next_frame([weak = weak, token](gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
            view.state->desk.navigation_restore_frame(token);
            vcx.notify();
        });
    });
    // The callback above runs with the next frame, but an idle window draws none. This asks for
    // one, so the restore does not wait for some unrelated change.
    w->request_animation_frame();
}

// --- Inputs and records -----------------------------------------------------------------------------------

void ChatView::State::make_inputs(gui::Window& window, Cx& cx)
{
    using gui::kit::InputState;
    // Makes a one-line input with its placeholder; the search fields and the rename field differ
    // in nothing else here.
    auto single = [&](const char* placeholder) {
        return cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
            return InputState::single_line(window, icx)
                .placeholder(gui::SharedString(std::string(placeholder)));
        });
    };
    composer = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
        return InputState::multi_line(window, icx)
            .placeholder("Chat message")
            .submit_on_enter(true)
            .auto_grow(1, int(desk.composer_max_rows));
    });
    model_search = single("Search full verified model catalog");
    saved_search = single("Search saved prompts");
    emoji_search = single("Search emoji in English or Malay");
    rename = single("Saved prompt title");

    // Carries typing from the composer to the desk; `sync_composer` carries the other direction.
    // The subscriptions are kept in a list because they end when their handles are dropped.
    subscriptions.push_back(cx.subscribe<gui::kit::InputEvent>(*composer,
        [](ChatView& view, gui::Entity<InputState> entity, const gui::kit::InputEvent& event, Cx& vcx) {
            State& s = *view.state;
            if (event.kind == gui::kit::InputEvent::Kind::Change) {
                const std::string& text = entity.read(vcx).text();
                // Breaks the loop between the two directions: text that the desk itself put into
                // the input comes back as a change equal to what the desk has, and must not count
                // as typing.
                if (!s.desk.composer || *s.desk.composer == text)
                    return;
                *s.desk.composer = text;
                if (s.desk.chat)
                    s.schedule_draft_analysis(s.desk.chat->store.active().id, text);
                // Follows the stored text, because the number of rows is worked out from what the
                // desk now holds.
                s.desk.update_chat_composer_growth();
                vcx.notify();
            } else if (event.is_plain_enter()) {
                // Enter with no modifier sends; Enter with a modifier falls through here and is
                // left to the input.
                s.desk.send_chat();
                vcx.notify();
            }
        }));
    // Copies the text of an input into one desk field on each change and then runs `after` for
    // what depends on it. The member pointer lets one subscription serve all four fields.
    auto mirror = [&](gui::Entity<InputState>& entity, std::string app::ChatDesk::*field, auto after) {
        subscriptions.push_back(cx.subscribe<gui::kit::InputEvent>(entity,
            [field, after](
                ChatView& view, gui::Entity<InputState> e, const gui::kit::InputEvent& event, Cx& vcx) {
                if (event.kind != gui::kit::InputEvent::Kind::Change)
                    return;
                State& s = *view.state;
                s.desk.*field = e.read(vcx).text();
                after(s);
                vcx.notify();
            }));
    };
    mirror(*model_search, &app::ChatDesk::model_search, [](State& s) {
        if (s.desk.chat)
            s.desk.chat->model_query = s.desk.model_search;
        // Another query gives another list, in which the old highlight could point past the end,
        // so it goes back to the first row.
        s.desk.model_highlight = 0;
    });
    mirror(*saved_search, &app::ChatDesk::saved_prompt_search, [](State& s) {
        if (s.desk.chat)
            s.desk.chat->saved_prompt_query = s.desk.saved_prompt_search;
    });
    mirror(*emoji_search, &app::ChatDesk::emoji_search, [](State& s) {
        s.desk.emoji_picker.query = s.desk.emoji_search;
        // The selection and the scroll position belong to the previous results, so both go back to
        // the start together.
        s.desk.emoji_picker.focused = 0;
        s.emoji_scroll.scroll_to_top();
    });
    mirror(*rename, &app::ChatDesk::saved_prompt_rename_text, [](State&) {});
}

void ChatView::State::sync_composer(gui::Window& window)
{
    using gui::kit::InputState;
    // Writes the desk's text into an input only if the two differ. Setting equal text on each
    // frame would move the caret to the end while the user is typing in the middle.
    auto keep = [&](std::optional<gui::Entity<InputState>>& entity, const std::string& text) {
        if (!entity || entity->read(app).text() == text)
            return;
        entity->update(app,
            [&](InputState& input, gui::Context<InputState>& icx) { input.set_text(text, window, icx); });
    };
    // The desk may have no composer text at all, in which case the input is left as it is.
    if (desk.composer)
        keep(composer, *desk.composer);
    keep(emoji_search, desk.emoji_picker.query);
    keep(rename, desk.saved_prompt_rename_text);
    if (pending_caret && composer) {
        // The desk places the caret at the end of a replaced text, which `set_text` already did.
        pending_caret.reset();
    }
}

// Finds or makes the focus record of one message's action bar. The group handle's two
// subscriptions keep `focused_actions_message` naming the message whose actions hold the focus.
ActionFocus& ChatView::State::action_focus_for(const std::string& message_id, Cx& cx)
{
    auto it = action_focus.find(message_id);
    if (it != action_focus.end())
        return it->second;
    ActionFocus entry { action_handles(app), {} };
    gui::Window* w = window();
    // Without a window the handles are still made, but nothing is subscribed, and the record stays
    // like that until it is pruned.
    if (w) {
        entry.subscriptions.push_back(cx.on_focus_in(
            entry.handles[ActionFocus::Group], *w, [id = message_id](ChatView& view, gui::Window&, Cx& vcx) {
                if (view.state->focused_actions_message == id)
                    return;
                view.state->focused_actions_message = id;
                vcx.notify();
            }));
        entry.subscriptions.push_back(cx.on_focus_out(
            entry.handles[ActionFocus::Group], *w, [id = message_id](ChatView& view, gui::Window&, Cx& vcx) {
                // When the focus goes from one message to another, the new one may already have
                // registered itself. The check keeps a late focus-out from wiping the newer id.
                if (view.state->focused_actions_message != id)
                    return;
                view.state->focused_actions_message.reset();
                vcx.notify();
            }));
    }
    return action_focus.emplace(message_id, std::move(entry)).first->second;
}

// Forgets what is kept per message once the message has gone. Without a chat the set of ids stays
// empty, so all these records go.
void ChatView::State::prune_message_records()
{
    std::set<std::string, std::less<>> ids;
    if (desk.chat)
        for (const chat::ChatMessage& message : desk.chat->messages)
            ids.insert(message.id);
    std::erase_if(desk.more_button_bounds, [&](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(action_focus, [&](const auto& entry) { return !ids.contains(entry.first); });
    if (focused_actions_message && !ids.contains(*focused_actions_message))
        focused_actions_message.reset();
    // The menu belongs to a message that no longer exists. Closing it would leave the focus on an
    // element that is no longer drawn, so it goes to the composer.
    if (desk.more_menu_message_id && !ids.contains(*desk.more_menu_message_id)) {
        desk.reset_chat_more_menu_state();
        if (composer)
            focus({ app::ChatFocus::Composer });
        request_repaint();
    }
}

bool ChatView::State::busy() const
{
    // Busy means a turn is under way or an earlier message is being edited in the composer; either
    // alone is enough.
    return (desk.chat && desk.chat->in_flight_turn_id) || desk.composer_edit.has_value();
}

gui::FocusHandle ChatView::State::timing_focus_for(const std::string& key)
{
    auto it = timing_focus.find(key);
    if (it == timing_focus.end())
        it = timing_focus.emplace(key, app.focus_handle()).first;
    return it->second;
}

// Opens or closes one timing disclosure while keeping the text being read in place: bookmark
// first, then toggle, then sync the rows, and restore when the movement is over.
void ChatView::State::toggle_timing_disclosure(const std::string& key)
{
    // Only the first toggle of a run takes a bookmark. A second one during the animation would
    // otherwise record a place already shifted by the first.
    if (!timing_bookmark_source && capture_transcript_bookmark(app::ChatSource::Native))
        timing_bookmark_source = app::ChatSource::Native;
    auto it = timing_disclosures.find(key);
    if (it == timing_disclosures.end())
        it = timing_disclosures.emplace(key, response_timing::DisclosureAnimationState {}).first;
    it->second.toggle(platform::time::Instant::now(), app.reduced_motion());
    // Comes after the toggle, since the new rows take their revision from the disclosure's state.
    desk.sync_native_chat_transcript();
    bool animating = std::any_of(timing_disclosures.begin(), timing_disclosures.end(),
        [](const auto& entry) { return entry.second.animating; });
    // With nothing animating, the rows have their final height now and the place can be restored
    // here. Otherwise the bookmark stays held until the movement ends.
    if (!animating)
        restore_timing_layout_bookmark();
    request_repaint();
}

float stage_width(const ChatView::State& s, gui::Window& window)
{
    float recorded = float(s.desk.chat_stage_bounds.width);
    // The recorded bounds are 0 until the stage has been laid out once; the window's width stands
    // in for that first frame.
    return recorded > 0 ? recorded : window.viewport_size().width;
}

float stage_height(const ChatView::State& s, gui::Window& window)
{
    float recorded = float(s.desk.chat_stage_bounds.height);
    return recorded > 0 ? recorded : window.viewport_size().height;
}

// --- The view ---------------------------------------------------------------------------------------------

void use_bundled_emoji_catalog()
{
    emoji::set_catalog_assets([](std::string_view path) -> std::optional<std::string_view> {
        // `assets` is local while the returned view points at the bytes it loaded, so this holds
        // only as long as those bytes do not belong to the local object.
        ui::activity::ActivityAssets assets;
        auto bytes = assets.load(path);
        if (!bytes)
            return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    });
}

ChatView::ChatView(ChatViewOptions options, gui::Window& window, Cx& cx)
{
    // Has to precede the state: its emoji tab handles are counted from the catalog, and without
    // the assets there would be a single tab.
    use_bundled_emoji_catalog();
    state = std::make_unique<State>(options, window, cx);
    registry::ChatSourceOptions source_options;
    source_options.measurement_run = options.host && options.host->measurement_run_active();
    source_options.have_settings_location = options.velk_settings_location;
    // The sources keep a pointer to the state. It lives on the heap behind a `unique_ptr`, so the
    // address stays valid when the view is moved into its entity.
    source_options.host = state.get();
    // The other sources are found by key and not linked in. A source nobody offers leaves its slot
    // untouched, so code that asks for a source view has to check for null.
    for (app::ChatSource which : { app::ChatSource::Codex, app::ChatSource::Velk })
        if (const auto* offer = registry::of(cx).find<registry::ChatSourceOffer>(
                [key = source_key(which)](const registry::ChatSourceOffer& o) { return o.key == key; }))
            state->sources[size_t(which)] = offer->make(source_options, cx);
    // When this is skipped the view can still be drawn, but it has no chat and no inputs until
    // `initialize` is called.
    if (options.initialize) {
        initialize(window, cx);
        state->show_source(options.source);
    }
}

std::string_view source_key(app::ChatSource source)
{
    switch (source) {
    case app::ChatSource::Codex:
        return "codex";
    case app::ChatSource::Velk:
        return "velk";
    // The native chat is drawn by this view itself and has no offer to look up, so its key is
    // empty.
    case app::ChatSource::Native:
        break;
    }
    return {};
}

void ChatView::State::show_source(app::ChatSource which)
{
    gui::Window* shown = window();
    // Does nothing for a source without a view of its own or when the window has gone, so callers
    // may pass any source.
    if (registry::ChatSourceView* view = source(which); view && shown)
        view->shown(*shown, app);
}

void ChatView::enter(gui::Window&, Cx&)
{
    state->show_source(state->desk.chat_source);
}

registry::ChatSourceView* ChatView::source_view(app::ChatSource source) const
{
    return state->source(source);
}

ChatView::ChatView(ChatView&&) noexcept = default;
ChatView::~ChatView() = default;

void ChatView::initialize(gui::Window& window, Cx& cx)
{
    // Safe to call again: a second run would replace the inputs and add a second set of
    // subscriptions.
    if (state->desk.chat)
        return;
    state->desk.initialize_chat();
    state->make_inputs(window, cx);
    cx.notify();
}

void ChatView::focus_composer(gui::Window& window)
{
    if (state->composer)
        state->composer->read(state->app).focus_handle().focus(window);
}

void ChatView::set_codex_action_status(std::string status)
{
    state->set_codex_notice(status);
}

// Puts away what should not outlast the visit: reading aloud, popovers, menus and detail sheets.
// The chat, the composer text and the reading position stay for the next `enter`.
void ChatView::leave(Cx& cx)
{
    if (state->desk.speaking_message_id) {
        state->stop_read_aloud();
        // The desk's mark goes with the sound; otherwise the message would still show as being
        // read when the chat returns.
        state->desk.speaking_message_id.reset();
    }
    // The other source is told before the view notifies, so it can stop its own work for the
    // hidden panel.
    if (registry::ChatSourceView* shown = state->source(state->desk.chat_source))
        shown->hidden(cx);
    state->desk.close_chat_composer_popovers();
    state->desk.close_chat_more_menu();
    state->desk.response_details_message_id.reset();
    state->desk.codex_response_details.reset();
    state->presentation_menu_open = false;
    cx.notify();
}

app::ChatDesk& ChatView::desk()
{
    return state->desk;
}

const app::ChatDesk& ChatView::desk() const
{
    return state->desk;
}

Presentation ChatView::presentation() const
{
    return state->presentation;
}

void ChatView::set_presentation(Presentation presentation, Cx& cx)
{
    state->presentation = presentation;
    cx.notify();
}

std::optional<gui::Entity<gui::kit::InputState>> ChatView::composer_input() const
{
    return state->composer;
}

app::TranscriptScroll ChatView::transcript_scroll() const
{
    return state->native_transcript_scroll();
}

float ChatView::transcript_offset() const
{
    return state->transcript.scroll.list().scroll_px_offset_for_scrollbar().y;
}

float ChatView::transcript_max_offset() const
{
    return state->transcript.scroll.list().max_offset_for_scrollbar().y;
}

bool ChatView::transcript_following_tail() const
{
    return state->transcript.scroll.list().is_following_tail();
}

bool ChatView::jump_transcript_to_key(std::string_view key)
{
    auto ids = state->transcript.identities();
    return state->transcript.scroll.jump_to_key(ids, key);
}

bool ChatView::capture_transcript_bookmark()
{
    return state->capture_transcript_bookmark(app::ChatSource::Native);
}

bool ChatView::restore_transcript_bookmark()
{
    // Read before the call, because restoring empties the slot. The result therefore says that a
    // bookmark was held, not that its row was found again.
    bool held = state->transcript.layout_bookmark.has_value();
    state->restore_transcript_bookmark(app::ChatSource::Native);
    return held;
}

void ChatView::begin_navigation_transition(uint64_t generation)
{
    app::ChatDesk& desk = state->desk;
    // Bookmarks left from an earlier transition go first, or the capture below could be mixed up
    // with a place from before.
    desk.discard_navigation_transcript_bookmarks();
    desk.navigation_bookmark = desk.capture_navigation_transcript_bookmark();
    // The pending generation ties the restore to this transition. With nothing captured it is
    // cleared, so no later frame tries to restore.
    if (desk.navigation_bookmark)
        desk.navigation_restore_pending = generation;
    else
        desk.navigation_restore_pending.reset();
}

void ChatView::end_navigation_transition(uint64_t generation)
{
    // Marks the restore with the generation that is ending, which may differ from the one it began
    // with. Without a bookmark there is nothing to restore, and the pending value is left alone.
    if (state->desk.navigation_bookmark)
        state->desk.navigation_restore_pending = generation;
}

void ChatView::keep_navigation_bookmark()
{
    state->desk.keep_navigation_bookmark();
}

namespace {

/// Up and Down over the open tools menu's enabled rows, wrapping; from the menu itself they land on the
/// first or the last row. Whether the key was one of them.
bool walk_tools_menu(ChatView::State& s, gui::Window& w, std::string_view key)
{
    bool down = key == "down", up = key == "up";
    if ((!down && !up) || !s.desk.tools_menu || s.focused().place != app::ChatFocus::ToolsMenu)
        return false;
    std::vector<gui::FocusHandle> enabled;
    // Disabled rows are left out before counting, so the arrows pass over them. `item.tool` serves
    // as the index into `tools_rows`, so the two must keep the same order.
    for (const app::ToolsMenuItem& item : s.desk.tools_menu->items)
        if (!item.disabled)
            enabled.push_back(s.tools_rows[size_t(item.tool)]);
    size_t n = enabled.size();
    // With no row to go to, the key still counts as taken, so it does not reach the composer
    // behind the open menu.
    if (n == 0)
        return true;
    // `n` stands for no row focused, which is the case while the focus is on the menu itself.
    size_t at = n;
    for (size_t i = 0; i < n; ++i)
        if (enabled[i].is_focused(w))
            at = i;
    // With three rows, Down from 2 gives (2 + 1) % 3 = 0 and Up from 0 gives (0 + 3 - 1) % 3 = 2.
    // Adding `n` before subtracting keeps the unsigned value from wrapping below zero.
    size_t to = at == n ? (down ? 0 : n - 1) : (down ? (at + 1) % n : (at + n - 1) % n);
    enabled[to].focus(w);
    return true;
}

} // namespace

gui::AnyElement ChatView::render(gui::Window& window, Cx& cx)
{
    State& s = *state;
    // Runs before any element is built, so the inputs are drawn with the text the desk holds in
    // this frame.
    s.sync_composer(window);
    s.desk.take_restored_composer_text();

    gui::Div root = gui::div()
                        .id("chat-view")
                        .key_context(gui::SharedString(std::string(KEY_CONTEXT)))
                        .track_focus(s.stage_focus)
                        .size_full()
                        .min_w_0()
                        .min_h_0()
                        .flex()
                        .flex_col();
    // Listens in the capture phase, so the stage sees a key before the focused input does and can
    // keep Escape or the arrows for an open picker.
    root.capture_key_down(
        cx.listener([](ChatView& view, const gui::KeyDownEvent& event, gui::Window& w, Cx& vcx) {
            State& st = *view.state;
            const gui::Keystroke& k = event.keystroke;
            app::ChatDesk::ChatKey key;
            key.key = view_lower(k.key);
            key.control = k.modifiers.control;
            key.alt = k.modifiers.alt;
            key.shift = k.modifiers.shift;
            key.command = k.modifiers.platform;
            app::ChatFocus place = st.focused().place;
            // Places where a printable key is text. In the others, such as the emoji grid, the
            // same key is left for the desk to read as a command.
            bool in_text = place == app::ChatFocus::Composer || place == app::ChatFocus::ModelSearch
                || place == app::ChatFocus::SavedPromptSearch || place == app::ChatFocus::RenameInput
                || place == app::ChatFocus::EmojiSearch;
            // Control and the platform key mark a shortcut. Alt does not, since some keyboard
            // layouts use it to type characters. Enter and Escape are excluded by name because
            // they may carry a character and yet act as commands.
            key.for_text = in_text && k.key_char && !k.key_char->empty() && !k.modifiers.control
                && !k.modifiers.platform && key.key != "enter" && key.key != "escape";
            bool plain = !key.control && !key.alt && !key.shift && !key.command;
            // The tools menu gets the first look, at keys without modifiers only; the rest goes to
            // the desk. A key that neither takes passes on to the focused input unchanged.
            if ((plain && walk_tools_menu(st, w, key.key)) || st.desk.handle_chat_key_down(key)) {
                // Both calls are needed: the first holds back the default action for the key, the
                // second keeps it from the elements further in.
                w.prevent_default();
                vcx.stop_propagation();
                vcx.notify();
            }
        }));
    return root.child(native_stage(s, window, cx));
}

} // namespace chat_view
