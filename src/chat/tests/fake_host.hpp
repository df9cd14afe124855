// A host that records what the chat commands asked of the application.
#pragma once

#include "chat/app/chat_desk.hpp"
#include "chat/app/native_transcript.hpp"

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace chat_testing {

// Stands in for the application behind app::ChatHost. Tests set some fields as the answers its
// queries return, and read others as a record of what was requested. Apart from focus, the
// transcript projection and a few flags, requests do not feed back into the answers, so a test has
// to change those fields itself.
struct FakeHost : app::ChatHost {
    bool visible = true;
    bool measuring = false;
    double height = 800.0;
    int repaints = 0;
    int read_aloud_stops = 0;
    int composer_focuses = 0;
    // One log shared by several methods, so a test can check their order against each other.
    // Transcript view requests go to view_calls instead, and the order between the two logs is not
    // kept.
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> drafts;
    std::vector<std::string> logs;
    std::vector<app::ChatSource> persisted;
    std::vector<std::string> ended;
    // Holds the last text copied out. Reading the clipboard returns clipboard_offer instead, so
    // copied text does not come back by itself.
    std::string clipboard;
    std::vector<std::pair<std::string, uint64_t>> expiries;
    std::vector<uint64_t> pollers;
    // Both record and answer: focus() writes it and focused() reads it. A test may also assign it
    // directly to pretend the user was somewhere, which leaves composer_focuses unchanged.
    app::FocusSpot focus_spot;
    bool on_canvas = false;
    double width = 1000.0;
    std::vector<uint64_t> applied_rows;
    // The selection that composer_caret() reports. It is not moved by place_composer_caret(),
    // which writes placed_caret.
    app::ComposerCaret caret;
    app::ClipboardOffer clipboard_offer;
    std::vector<size_t> model_rows;
    std::vector<size_t> emoji_rows;
    bool codex_marks = false;
    std::vector<app::ChatImageBatch> batches;
    app::TranscriptScroll transcript;
    int tail_jumps = 0;
    std::vector<std::filesystem::path> codex_paths;

    void repaint() override { ++repaints; }
    bool chat_visible() const override { return visible; }
    bool measurement_run_active() const override { return measuring; }
    double viewport_height() const override { return height; }
    void invalidate_find_for_scope_change() override { calls.push_back("invalidate-find"); }
    void stop_read_aloud() override { ++read_aloud_stops; }
    void close_response_details() override { calls.push_back("close-details"); }
    void focus(app::FocusSpot spot) override
    {
        focus_spot = spot;
        if (spot.place == app::ChatFocus::Composer)
            ++composer_focuses;
        if (spot.place == app::ChatFocus::RecentSelector)
            calls.push_back("focus-recent");
    }
    app::FocusSpot focused() const override { return focus_spot; }
    bool chat_on_canvas() const override { return on_canvas; }
    double viewport_width() const override { return width; }
    void apply_composer_rows(uint64_t rows) override { applied_rows.push_back(rows); }
    app::ComposerCaret composer_caret() const override { return caret; }
    app::ClipboardOffer read_clipboard() override { return clipboard_offer; }
    void scroll_model_picker_to_row(size_t row) override { model_rows.push_back(row); }
    void scroll_emoji_grid_to_row(size_t row) override { emoji_rows.push_back(row); }
    void choose_chat_images() override { calls.push_back("choose-images"); }
    // One-shot: returns whether marks were set and clears them, so a second call gives false until
    // a test sets the flag again.
    bool clear_codex_marks() override { return std::exchange(codex_marks, false); }
    // Derived from focus_spot, so it cannot disagree with focused().
    bool codex_composer_focused() const override { return focus_spot.place == app::ChatFocus::CodexComposer; }
    void decode_chat_images(app::ChatImageBatch batch) override { batches.push_back(std::move(batch)); }
    app::TranscriptScroll native_transcript_scroll() const override { return transcript; }
    void jump_native_transcript_to_end() override { ++tail_jumps; }
    void add_codex_local_image_paths(std::vector<std::filesystem::path> paths) override
    {
        // Replaces the earlier paths, so only the last request is kept, unlike the image batches,
        // which accumulate.
        codex_paths = std::move(paths);
    }
    void schedule_draft_analysis(std::string_view id, std::string_view draft) override
    {
        // Copies both views into owned strings, because the caller's text may be gone by the time
        // a test looks.
        drafts.emplace_back(id, draft);
    }
    void leave_source(app::ChatSource source) override
    {
        // The source's persisted name becomes part of the entry, so changing that name changes the
        // strings that tests compare with.
        calls.push_back("leave-" + std::string(app::persisted_name(source)));
    }
    void enter_source(app::ChatSource source) override
    {
        calls.push_back("enter-" + std::string(app::persisted_name(source)));
    }
    void persist_chat_source(app::ChatSource source) override { persisted.push_back(source); }
    // Records only that a selection happened; the source and the conversation id are dropped.
    void select_brain_conversation(app::ChatSource, std::string_view) override
    {
        calls.push_back("brain-select");
    }
    void brain_response_ended(std::string_view id) override { ended.emplace_back(id); }
    void start_chat_poller(uint64_t generation) override { pollers.push_back(generation); }
    // The level is discarded, so tests can check the message but not its severity.
    void log(runtime_log::RuntimeLogLevel, std::string_view message) override { logs.emplace_back(message); }
    void copy_text(std::string_view text) override { clipboard = text; }
    void schedule_copied_expiry(std::string_view key, uint64_t stamp) override
    {
        expiries.emplace_back(key, stamp);
    }
    // Stays empty until the caret is first placed, which tells "never placed" apart from position
    // 0.
    std::optional<size_t> placed_caret;
    void place_composer_caret(size_t at) override { placed_caret = at; }

    // The native transcript view: it shows what it was last handed.
    app::NativeRowContext row_context;
    std::optional<ui::native_chat_transcript::NativeTranscriptProjection> shown;
    std::vector<ui::native_chat_transcript::NativeTranscriptCheckpoint> checkpoints;
    int reconciles = 0;
    bool restore_timing_bookmark_on_prune = false;
    std::set<std::string> live_disclosures;
    int timing_bookmark_restores = 0;
    app::NativeRowContext native_row_context() const override { return row_context; }
    bool native_transcript_matches(
        const ui::native_chat_transcript::NativeTranscriptProjection& projection) const override
    {
        // Before the first reconcile shown is empty, and an empty optional never equals a
        // projection, so the answer is false. Afterwards only an equal projection matches.
        return shown == projection;
    }
    void reconcile_native_transcript(ui::native_chat_transcript::NativeTranscriptProjection projection,
        std::vector<ui::native_chat_transcript::NativeTranscriptCheckpoint> list) override
    {
        shown = std::move(projection);
        checkpoints = std::move(list);
        // Counts each handover, even of an equal projection, so a test can tell whether a needless
        // reconcile was skipped.
        ++reconciles;
    }
    // Keeps the set of live ids for inspection and removes nothing; the answer is whatever the
    // test put in restore_timing_bookmark_on_prune.
    bool prune_timing_disclosures(std::string_view, const std::set<std::string>& live) override
    {
        live_disclosures = live;
        return restore_timing_bookmark_on_prune;
    }
    void restore_timing_layout_bookmark() override { ++timing_bookmark_restores; }

    // The three transcript views.
    bool in_chat_mode = true;
    // This and the other arrays of three are indexed by the numeric value of ChatSource, without a
    // bounds check. The values must stay within 0 to 2; another source would need larger arrays.
    std::array<bool, 3> auto_scrolling {};
    std::array<bool, 3> bookmarks {};
    /// The view takes a fresh layout bookmark whenever asked (`bookmarks` says which it holds).
    std::array<bool, 3> capturable {};
    std::vector<std::string> view_calls;
    std::optional<app::FindSurface> surface;
    bool transition_running = false;
    uint64_t transition_generation = 0;
    std::vector<uint64_t> restore_frames;
    std::array<bool, 3> turn_timers {};
    static std::string view_name(app::ChatSource view) { return std::string(app::persisted_name(view)); }
    bool chat_mode() const override { return in_chat_mode; }
    // Ignores the two coordinates and returns the flag set for that view, so no real scrolling is
    // worked out.
    bool update_transcript_auto_scroll(app::ChatSource view, double, double) override
    {
        view_calls.push_back("pointer-" + view_name(view));
        return auto_scrolling[size_t(view)];
    }
    bool cancel_transcript_auto_scroll(app::ChatSource view) override
    {
        view_calls.push_back("cancel-" + view_name(view));
        // Reports whether the view was scrolling and stops it, so cancelling twice gives true and
        // then false.
        return std::exchange(auto_scrolling[size_t(view)], false);
    }
    std::optional<app::FindSurface> active_find_surface() const override { return surface; }
    bool capture_transcript_bookmark(app::ChatSource view) override
    {
        view_calls.push_back("capture-" + view_name(view));
        if (capturable[size_t(view)])
            bookmarks[size_t(view)] = true;
        // Without capturable the flag is left alone, so a bookmark held from before still gives
        // true and a view with none gives false.
        return bookmarks[size_t(view)];
    }
    bool drop_transcript_bookmark(app::ChatSource view) override
    {
        view_calls.push_back("drop-" + view_name(view));
        // Returns whether there was a bookmark to drop; a second drop gives false.
        return std::exchange(bookmarks[size_t(view)], false);
    }
    void restore_transcript_bookmark(app::ChatSource view) override
    {
        // Only logged: the bookmark flag stays set, so a later drop still finds it.
        view_calls.push_back("restore-" + view_name(view));
    }
    bool navigation_transition_running() const override { return transition_running; }
    uint64_t navigation_transition_generation() const override { return transition_generation; }
    // Stores the token and runs nothing; a test has to deliver the frame itself.
    void request_navigation_restore_frame(uint64_t token) override { restore_frames.push_back(token); }
    bool turn_timer_running(app::ChatSource source) const override { return turn_timers[size_t(source)]; }

    // Codex targets.
    bool codex_targets_available = true;
    bool codex_writable = true;
    std::string codex_composer_text;
    std::string codex_notice;
    // One switch for Codex targets of either kind; the target passed in is not looked at.
    bool codex_emoji_target_available(const emoji::EmojiPickerTarget&) const override
    {
        return codex_targets_available;
    }
    bool codex_composer_writable() const override { return codex_writable; }
    bool insert_codex_composer_emoji(const emoji::target::CodexComposer&, std::string_view emoji) override
    {
        // Appends to the end, with no caret or selection, and reports success even when
        // codex_targets_available is false.
        codex_composer_text += emoji;
        return true;
    }
    // Keeps only the latest notice, so a test has to check it before the next action overwrites
    // it.
    void set_codex_notice(std::string_view notice) override { codex_notice = notice; }
};

} // namespace chat_testing
