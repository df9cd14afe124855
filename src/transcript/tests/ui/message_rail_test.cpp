/*
 * Exercises transcript checkpoints and the message rail built from them, without drawing anything.
 * The Rail fixture turns a message count into rows and checkpoints, lets the checkpoint state
 * resolve them to row indexes and hands the resulting shared list to the rail. Tests then feed in
 * viewport sizes, reading rows, keys, clicks and hover, and read back marks, focus and outcomes.
 * Focus moves caused by a new size or scope are reported by prepare_frame, so those tests call it
 * before checking where focus goes.
 */
#include "transcript/ui/message_rail.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ui::message_rail;
using ui::transcript::resolve_transcript_checkpoints;
using ui::transcript::TranscriptCheckpoint;
using ui::transcript::TranscriptCheckpointRailState;
using ui::transcript::TranscriptRowIdentity;

/// A transcript of 2n rows whose even rows are user messages "u0", "u1", …
struct Rail {
    std::vector<TranscriptRowIdentity> rows;
    TranscriptCheckpointRailState state;
    MessageRail rail;

    explicit Rail(size_t n, gui::Size viewport = { 900, 400 }, const char* scope = "a")
    {
        rail.set_viewport(viewport);
        set(n, scope);
        rail.prepare_frame(false, false); // settles the first showing
    }
    // Replaces the whole transcript while state and rail live on, so a second call acts as an
    // update under the same scope and as a change of conversation under another.
    void set(size_t n, const char* scope, std::optional<std::string> history = std::nullopt)
    {
        rows.clear();
        std::vector<TranscriptCheckpoint> checkpoints;
        for (size_t i = 0; i < n; ++i) {
            rows.push_back({ "u" + std::to_string(i) });
            rows.push_back({ "a" + std::to_string(i) });
            checkpoints.push_back(TranscriptCheckpoint::with_response(
                "u" + std::to_string(i), "question " + std::to_string(i), "answer"));
        }
        // Must come before the rail's own reconcile, which takes the list that state shares; in
        // the other order the rail would get the previous one.
        state.reconcile(rows, std::move(checkpoints));
        rail.reconcile(std::string(scope), state.shared(), std::move(history));
    }
    // tick is the index of a mark, not of a message. The two agree only while each tick stands for
    // one checkpoint.
    RailOutcome key(size_t tick, const char* name, gui::Modifiers held = {})
    {
        return rail.key_down(tick, gui::Keystroke { held, name, std::nullopt });
    }
};

TEST(TranscriptCheckpoints, PreviewsAndResolution)
{
    // A blank user text falls back to a fixed wording, while a blank response leaves no preview at
    // all.
    auto blank = TranscriptCheckpoint::with_response("k", " \n\t", std::string_view("  \n"));
    EXPECT_EQ(blank.user_preview, "User message");
    EXPECT_FALSE(blank.response_preview);
    auto long_one = TranscriptCheckpoint::with_response("k", std::string(500, 'q'), std::string(300, 'r'));
    // The ellipsis counts towards the limit: 159 + 1 = 160 characters for the user text and 199 +
    // 1 = 200 for the response.
    std::string user(159, 'q');
    std::string response(199, 'r');
    EXPECT_EQ(long_one.user_preview, user.append("\u2026"));
    EXPECT_EQ(long_one.response_preview, response.append("\u2026"));

    std::vector<TranscriptRowIdentity> rows = { { "x" }, { "dup" }, { "y" }, { "dup" } };
    // Results follow the order of the checkpoints, not of the rows: "gone" matches no row and
    // drops out, then "dup" at row 3 comes before "x" at row 0.
    auto resolved = resolve_transcript_checkpoints({ TranscriptCheckpoint::with_response("gone", "a", {}),
                                                       TranscriptCheckpoint::with_response("dup", "b", {}),
                                                       TranscriptCheckpoint::with_response("x", "c", {}) },
        rows);
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[0].checkpoint.key, "dup");
    EXPECT_EQ(resolved[0].row_index, 3u); // the later row
    EXPECT_EQ(resolved[1].row_index, 0u);

    // An unchanged rebuild keeps the shared list, so the rail can skip its work.
    TranscriptCheckpointRailState state;
    EXPECT_TRUE(state.reconcile(rows, { TranscriptCheckpoint::with_response("x", "c", {}) }));
    auto before = state.shared();
    EXPECT_FALSE(state.reconcile(rows, { TranscriptCheckpoint::with_response("x", "c", {}) }));
    EXPECT_EQ(state.shared(), before);
    // Key and row are the same as before; a different preview text alone counts as a change.
    EXPECT_TRUE(state.reconcile(rows, { TranscriptCheckpoint::with_response("x", "changed", {}) }));
}

TEST(MessageRail, TicksAndBuckets)
{
    // Even no height gives one tick, and the count stops growing at 12: 205 px and 2000 px give
    // the same.
    const std::pair<float, size_t> heights[]
        = { { 0, 1 }, { 70, 1 }, { 100, 4 }, { 200, 11 }, { 205, 12 }, { 2000, 12 } };
    for (auto [height, ticks] : heights)
        EXPECT_EQ(tick_count(height), ticks) << height;

    Rail r(30, { 900, 200 });
    std::vector<RailMark> ticks = r.rail.marks(false);
    ASSERT_EQ(ticks.size(), 11u);
    // Tick i starts at i * 30 / 11 rounded down: tick 1 at 2, tick 2 at 5 and tick 4 at 120 / 11 =
    // 10. Tick 1 therefore covers messages 2, 3 and 4.
    const size_t starts[] = { 0, 2, 5, 8, 10, 13, 16, 19, 21, 24, 27 };
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].first_key, "u" + std::to_string(starts[i]));
        // Ordinals count from 1, while the starts count from 0.
        EXPECT_EQ(ticks[i].ordinal, starts[i] + 1);
    }
    EXPECT_EQ(ticks[1].count, 3u);

    // The reading position's checkpoint represents its tick and marks it current.
    EXPECT_TRUE(r.rail.sync_reading_row(7)); // row 7 is after user message 3
    // The return value reports a change, so the same row again gives false.
    EXPECT_FALSE(r.rail.sync_reading_row(7));
    ticks = r.rail.marks(false);
    EXPECT_TRUE(ticks[1].is_current);
    EXPECT_EQ(ticks[1].key, "u3");
    EXPECT_EQ(r.rail.active(ticks), 1u);
    // A keyboard jump: the focused checkpoint wins its tick, even with the reading position elsewhere in it.
    r.key(1, "down"); // from u3 to u4, same bucket
    // The argument decides whether focus may represent the tick: with true it shows u4, with false
    // it falls back to the reading position, u3.
    EXPECT_EQ(r.rail.marks(true)[1].key, "u4");
    EXPECT_EQ(r.rail.marks(false)[1].key, "u3");

    // At the end the reading row is past every row: the last checkpoint is current.
    r.rail.sync_reading_row(r.rows.size());
    EXPECT_EQ(r.rail.current(), 29u);
}

TEST(MessageRail, WhenItShows)
{
    struct Case {
        const char* name;
        size_t checkpoints;
        std::optional<std::string> history;
        float width;
        size_t ticks;
        bool interactive;
    };
    // Ticks and interactivity are separate. One checkpoint draws a tick but offers nothing to jump
    // between, older history makes a lone tick usable, and at a width of 700 the five ticks remain
    // but do not respond.
    const Case cases[] = {
        { "one checkpoint", 1, std::nullopt, 900, 1, false },
        { "two checkpoints", 2, std::nullopt, 900, 2, true },
        { "none, no older history", 0, std::nullopt, 900, 0, false },
        { "none, older history", 0, std::string("load-older"), 900, 1, true },
        { "too narrow", 5, std::nullopt, 700, 5, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built empty and filled by set, because the constructor has no parameter for the history
        // key.
        Rail r(0, { c.width, 400 });
        r.set(c.checkpoints, "a", c.history);
        EXPECT_EQ(r.rail.marks(false).size(), c.ticks);
        EXPECT_EQ(r.rail.interactive(), c.interactive);
        // With no marks there is no key to activate. Otherwise an event must come exactly when the
        // rail is interactive.
        if (!r.rail.marks(false).empty()) {
            EXPECT_EQ(r.rail.activate(0, r.rail.marks(false)[0].key, c.history.has_value()).event.has_value(),
                c.interactive);
        }
    }

    Rail history(0);
    history.set(0, "a", "load-older");
    RailMark tick = history.rail.marks(false).at(0);
    EXPECT_TRUE(tick.is_history);
    EXPECT_EQ(tick.user_preview, "Older user messages");
    RailOutcome out = history.key(0, "enter");
    EXPECT_TRUE(out.consumed);
    ASSERT_TRUE(out.event);
    // The event carries the history key given to set, since no message stands behind this tick.
    EXPECT_EQ(*out.event, (MessageRailEvent { "load-older", "a", true }));
    // A lone history tick has no next message, so the key is left unconsumed.
    EXPECT_FALSE(history.key(0, "down").consumed);

    // Narrowing the transcript drops hover and focus and sends focus back to the list.
    Rail r(5);
    EXPECT_TRUE(r.rail.hover("u2", true));
    r.rail.focus_gained(2, true);
    r.rail.set_viewport({ 700, 400 });
    EXPECT_FALSE(r.rail.hovered_key());
    EXPECT_FALSE(r.rail.focused_mark());
    // set_viewport has already cleared the focus; the request to focus the list comes with the
    // next frame.
    EXPECT_TRUE(r.rail.prepare_frame(true, true).focus_list);
    // Hover is refused while the rail is too narrow to be interactive.
    EXPECT_FALSE(r.rail.hover("u2", true));
}

TEST(MessageRail, KeyboardWalksOneMessageAtATime)
{
    struct Case {
        const char* name;
        const char* start; // the focused checkpoint
        const char* key;
        const char* target;
    };
    // The names cover capitals, lower case and the Arrow prefix. Movement stops at either end and
    // does not wrap round.
    const Case cases[] = {
        { "down", "u2", "Down", "u3" },
        { "down on the last stays", "u4", "ArrowDown", "u4" },
        { "up on the first stays", "u0", "up", "u0" },
        { "home", "u3", "home", "u0" },
        { "end", "u1", "end", "u4" },
        { "enter on the focused one", "u2", "enter", "u2" },
        { "space", "u2", "space", "u2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rail r(5);
        // The keys have a single digit, and five messages at this height get one tick each, so the
        // digit serves as both message and tick index.
        size_t index = size_t(c.start[1] - '0');
        r.rail.focus_gained(index, true);
        ASSERT_EQ(r.rail.focused_key(), c.start);
        RailOutcome out = r.key(index, c.key);
        EXPECT_TRUE(out.consumed);
        // An event is due even when the target is the checkpoint already focused, as with "down"
        // on the last one.
        ASSERT_TRUE(out.event);
        EXPECT_EQ(out.event->key, c.target);
        EXPECT_EQ(out.event->scope, "a");
        EXPECT_EQ(r.rail.focused_key(), c.target);
        EXPECT_EQ(out.focus_tick, size_t(c.target[1] - '0'));
    }

    Rail r(5);
    r.rail.focus_gained(1, true);
    // A held modifier, an unbound key and a tick beyond the last each leave the key unconsumed.
    EXPECT_FALSE(r.key(1, "down", { .shift = true }).consumed);
    EXPECT_FALSE(r.key(1, "x").consumed);
    EXPECT_FALSE(r.key(9, "down").consumed);

    // Escape hides the preview and cancels motion; the next hover shows it again.
    EXPECT_EQ(r.rail.highlighted(true, r.rail.marks(true)), 1u);
    RailOutcome escape = r.key(1, "Escape");
    ASSERT_TRUE(escape.input);
    EXPECT_EQ(escape.input->input, RailInput::Cancel);
    // The marks are still there; only the highlight is suppressed, until the hover below brings it
    // back.
    EXPECT_FALSE(r.rail.highlighted(true, r.rail.marks(true)));
    r.rail.hover("u3", true);
    EXPECT_EQ(r.rail.highlighted(false, r.rail.marks(false)), 3u);
}

TEST(MessageRail, ClicksAndForwardedInput)
{
    Rail r(30, { 900, 200 });
    std::vector<RailMark> drawn = r.rail.marks(false);
    RailOutcome out = r.rail.click(1, drawn[1], false);
    ASSERT_TRUE(out.event);
    // Tick 1 stands for u2 to u4, and with no reading position its first message represents it.
    EXPECT_EQ(out.event->key, "u2");
    EXPECT_EQ(r.rail.focused_mark(), 1u);
    // After this click the focus belongs to the tick alone and is not bound to a checkpoint.
    EXPECT_FALSE(r.rail.focused_key());

    gui::MouseDownEvent middle { gui::MouseButton::Middle, { 40, 90 } };
    auto toggle = r.rail.mouse_down(middle);
    ASSERT_TRUE(toggle);
    // Middle press, right press and wheel come back as input to pass on, not as jump events.
    EXPECT_EQ(toggle->input, RailInput::ToggleAutoScroll);
    EXPECT_EQ(toggle->position, (gui::Point { 40, 90 }));
    EXPECT_EQ(r.rail.mouse_down({ gui::MouseButton::Right })->input, RailInput::Cancel);
    gui::ScrollWheelEvent wheel { { 1, 2 }, gui::lines(0, -2) };
    EXPECT_EQ(r.rail.wheel(wheel).input, RailInput::Scroll);
    EXPECT_EQ(r.rail.wheel(wheel).scope, "a");
}

TEST(MessageRail, RebuildsAndScopes)
{
    Rail r(5);
    r.rail.sync_reading_row(6); // u3
    r.rail.hover("u0", true);
    r.rail.focus_gained(2, true);
    auto shared = r.state.shared();
    EXPECT_FALSE(r.rail.reconcile(std::string("a"), shared, std::nullopt)); // nothing changed

    // Same scope, user message 0 gone: the current checkpoint is found again by key.
    std::vector<TranscriptCheckpoint> fewer;
    // The rows stay as they were, so u1 to u4 keep their row numbers while their places in the
    // list move down by one.
    for (size_t i = 1; i < 5; ++i)
        fewer.push_back(TranscriptCheckpoint::with_response("u" + std::to_string(i), "q", {}));
    ASSERT_TRUE(r.state.reconcile(r.rows, fewer));
    EXPECT_TRUE(r.rail.reconcile(std::string("a"), r.state.shared(), std::nullopt));
    // u3 was at index 3 and is now at index 2; keeping the old index would have pointed at u4.
    EXPECT_EQ(r.rail.current(), 2u);
    EXPECT_EQ(r.rail.focused_key(), "u2");
    EXPECT_FALSE(r.rail.hovered_key()); // its checkpoint is gone
    // The focused checkpoint u2 survived the rebuild, so focus need not go back to the list.
    EXPECT_FALSE(r.rail.prepare_frame(true, true).focus_list);

    // Another conversation: everything resets and focus returns from a tick to the list.
    r.set(5, "b");
    EXPECT_FALSE(r.rail.current());
    EXPECT_FALSE(r.rail.focused_key());
    EXPECT_FALSE(r.rail.focused_mark());
    EXPECT_TRUE(r.rail.prepare_frame(true, true).focus_list);
    // The request is handed out once; a second frame does not ask again.
    EXPECT_FALSE(r.rail.prepare_frame(true, true).focus_list);
}

TEST(MessageRail, FocusFollowsItsCheckpointAcrossBuckets)
{
    Rail r(30, { 900, 400 }); // 12 ticks
    r.rail.focus_gained(11, true);
    // With 12 ticks the last one starts at 11 * 30 / 12 = 27.5, rounded down to 27.
    ASSERT_EQ(r.rail.focused_key(), "u27");
    r.rail.set_viewport({ 900, 100 }); // 4 ticks: u27 now lives in the last one
    auto focus = r.rail.prepare_frame(true, true);
    // Tick 11 no longer exists. The last of four starts at 3 * 30 / 4 = 22 and runs to u29, so
    // focus moves to tick 3 and stays with its checkpoint.
    EXPECT_EQ(focus.focus_tick, 3u);
    EXPECT_EQ(r.rail.focused_mark(), 3u);
    // Focus is lost from the new tick, which is the one that now holds it, and this clears the
    // checkpoint too.
    EXPECT_TRUE(r.rail.focus_lost(3));
    EXPECT_FALSE(r.rail.focused_key());
}

} // namespace
