/*
 * Tests the card that replays agents' edits, from the notes it takes to the pixels it draws. Notes
 * go in through take, which either queues them behind the running edit or rebuilds the whole
 * replay by time; tick then passes the card its size and the current time. The first tests read
 * the card's state directly, the middle one checks its layout arithmetic, and the last ones host
 * it in a test window with a clock moved by hand, so nothing depends on real time.
 */
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "live_diff/card.hpp"

#include <gtest/gtest.h>

namespace live_diff::card {
namespace {

using transcript::FileEdit;

transcript::Shared<FileEdit> card_edit(std::string path, std::optional<int64_t> time_ms, size_t added = 2)
{
    FileEdit edit;
    edit.path = std::move(path);
    edit.stamp.time_ms = time_ms;
    transcript::Hunk hunk { 1, 1, {} };
    for (size_t line = 0; line < added; ++line)
        hunk.lines.push_back({ transcript::LineKind::Added, "line " + std::to_string(line) });
    edit.hunks.push_back(std::move(hunk));
    return transcript::Shared<FileEdit>::make(std::move(edit));
}

// The agent's id is "agent-1" whatever the name or kind, so notes with different names still share
// an id.
EditNote card_note(uint64_t seq, std::string path, std::optional<int64_t> time_ms, bool live = true,
    AgentKind agent = AgentKind::ClaudeCode, std::string name = "main")
{
    return { "agent-1", std::move(name), card_edit(std::move(path), time_ms), seq, live, agent };
}

// Lists the paths in the order of the player's events, played or not. The result of get is used
// unchecked, so each event must be an edit.
std::vector<std::string> played_paths(const IdeCardBody& card)
{
    std::vector<std::string> paths;
    for (const transcript::SessionEvent& event : card.player.events)
        paths.push_back(event.get<transcript::SessionEvent::Edit>()->edit->path);
    return paths;
}

TEST(IdeCardTake, OnlyNotesPastTheLargestNumberCount)
{
    // The largest number is raised note by note, not once per batch: 2 is taken first, so 1 is
    // dropped although both arrive in the same call, and 3 is taken.
    IdeCardBody card(gui::Instant {});
    card.take(
        std::vector { card_note(2, "a.ts", 10), card_note(1, "b.ts", 5), card_note(3, "c.ts", 20) }, true);
    EXPECT_EQ(card.max_seq, 3u);
    EXPECT_EQ(played_paths(card), (std::vector<std::string> { "a.ts", "c.ts" })) << "seq 1 came after seq 2";
    EXPECT_TRUE(card.dirty);

    card.dirty = false;
    card.take(std::vector { card_note(3, "c.ts", 20) }, true);
    EXPECT_FALSE(card.dirty) << "nothing new, nothing marked";
    EXPECT_EQ(card.kept.size(), 2u);
}

TEST(IdeCardTake, LiveNotesQueueAndACatchUpRebuildsByTime)
{
    IdeCardBody card(gui::Instant {});
    card.take(std::vector { card_note(1, "a.ts", 30) }, true);
    // Kept as a raw pointer for its identity only: the same object must still be playing after the
    // next live note arrives.
    const transcript::FileEdit* playing = card.player.current->edit.pointer().get();
    card.take(std::vector { card_note(2, "b.ts", 10) }, true);
    EXPECT_EQ(card.player.current->edit.pointer().get(), playing) << "the running edit is not interrupted";
    EXPECT_EQ(card.player.queue.size(), 1u);

    // One history note among live ones: everything kept is played again by time, from its end.
    card.take(std::vector { card_note(3, "c.ts", 20), card_note(4, "d.ts", std::nullopt, false),
                  card_note(5, "e.ts", 20) },
        true);
    EXPECT_EQ(played_paths(card), (std::vector<std::string> { "d.ts", "b.ts", "c.ts", "e.ts", "a.ts" }))
        << "untimed first, equal times in hand-over order";
    // Five events and position 5 mean that the replay stands behind the last one, with nothing
    // left to play.
    EXPECT_EQ(card.player.position, 5u);
    EXPECT_TRUE(card.player.queue.empty());
    EXPECT_FALSE(card.follow);

    // A card not drawn live rebuilds as well.
    card.take(std::vector { card_note(6, "f.ts", 40) }, false);
    EXPECT_EQ(card.player.position, 6u);
}

TEST(IdeCardTake, KeepsTheNewestThousandAndTheLatestEditorOfAFile)
{
    IdeCardBody card(gui::Instant {});
    std::vector<EditNote> notes;
    for (uint64_t seq = 1; seq <= 1001; ++seq)
        notes.push_back(card_note(seq, "f" + std::to_string(seq) + ".ts", int64_t(seq)));
    // This is the 1002nd note, so a limit of 1000 drops f1 and f2 and leaves f3 in front. It edits
    // f5.ts a second time, and editors holds one entry for each path, so the later agent replaces
    // the earlier one.
    notes.push_back(card_note(1002, "f5.ts", 2000, true, AgentKind::Codex, "codex"));
    card.take(notes, false);
    EXPECT_EQ(card.kept.size(), KEPT_LIMIT);
    EXPECT_EQ(card.kept.front().edit->path, "f3.ts");
    EXPECT_EQ(card.editors.at("f5.ts").first, AgentKind::Codex);
    EXPECT_EQ(card.editors.at("f5.ts").second, "codex");
}

TEST(IdeCardGeometry, FileCountsGutterCaretAndSameFile)
{
    IdeCardBody card(gui::Instant {});
    for (uint64_t seq = 1; seq <= 250; ++seq)
        card.take(std::vector { card_note(seq, "f" + std::to_string(seq) + ".ts", int64_t(seq)) }, false);
    struct Case {
        gui::Size size;
        size_t count;
    };
    // Below a width of 720 the count follows the width, 4 at 719 and 2 at 400, and drops to 0 when
    // the height is under 150. From 720 on the height of 100 no longer matters, and 200 of the 250
    // files are counted.
    const Case cases[] = { { { 719, 149 }, 0 }, { { 719, 150 }, 4 }, { { 400, 200 }, 2 }, { { 400, 140 }, 0 },
        { { 10, 300 }, 1 }, { { 720, 100 }, 200 } };
    for (const Case& c : cases) {
        card.size = c.size;
        EXPECT_EQ(card.file_count(), c.count) << c.size.width << "x" << c.size.height;
    }

    // The widths fit 14 plus 7.44 for each digit: four digits give 14 + 29.76 = 43.76, and no rows
    // count as one digit, 21.44.
    std::vector<animator::Row> rows = { { 1233, 1234, "x", 1, animator::RowKind::Context } };
    EXPECT_FLOAT_EQ(gutter(rows), 43.76f);
    EXPECT_FLOAT_EQ(gutter({}), 21.44f);
    // Column 40 would lie at about 338.6, far outside a width of 15, so x is held at 8.
    gui::Point narrow = caret_spot(0, 40, 0, 28, 21.44f, 0, 15, 100);
    EXPECT_FLOAT_EQ(narrow.x, 8);
    gui::Point spot = caret_spot(2, 3, 200, 28, 21.44f, 0, 900, 400);
    // Two gutters, a 14.4 gap and three characters of 7.032 follow the left edge at 200, which
    // makes 278.376. Rows are 19 high and the spot is the middle of row 2, hence 2.5 rows: y is
    // 81.5.
    EXPECT_FLOAT_EQ(spot.x, 200 + 2 * 21.44f + 14.4f + 3 * 12 * 0.586f);
    EXPECT_FLOAT_EQ(spot.y, 28 + 6 + 2.5f * 19);

    // Case is ignored, but a shared tail is not enough: "repo/src/main.rs" is not "src/main.rs".
    // Only a leading "…" lets the rest match the end of a longer path, and a "…" with nothing
    // after it matches no file.
    const std::tuple<const char*, const char*, bool> paths[] = {
        { "SRC/Main.rs", "src/main.rs", true },
        { "/repo//src\\main.rs", "src/main.rs", false },
        { "repo/src/main.rs", "src\\main.rs", false },
        { "…/src/main.rs", "/home/dev/repo/src/main.rs", true },
        { "a/b", "c/b", false },
        { "…", "main.rs", false },
        { "src/main.rs", "src/main.rs", true },
    };
    for (auto [a, b, same] : paths)
        EXPECT_EQ(same_file(a, b), same) << a << " / " << b;
}

// A window root that draws just the card. The test keeps its own handle to the same entity, so it
// can change the card from outside and look at the result in the window.
struct CardView : gui::Render<CardView> {
    explicit CardView(gui::Entity<IdeCardBody> shown)
        : body(std::move(shown))
    {
    }
    gui::Entity<IdeCardBody> body;
    gui::AnyElement render(gui::Window&, gui::Context<CardView>&) override { return gui::AnyElement(body); }
};

TEST(IdeCardView, EmptyThenPlayingAndQuietWhenIdle)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    auto body = app.app().new_entity<IdeCardBody>([&](auto&) { return IdeCardBody(app.now()); });
    auto window = app.open_window({ 719, 300 }, [&](gui::Window&, gui::App& cx) {
        return cx.new_entity<CardView>([&](auto&) { return CardView(body); });
    });
    // The host's canvas tick, then whatever frame is due.
    auto tick = [&](std::chrono::nanoseconds step) {
        // The card reads the clock before it moves on, so a step given to one tick is first seen
        // by the card in the next.
        body.update(app.app(), [&](IdeCardBody& card, IdeCardBody::Cx& cx) {
            card.tick({ 719, 300 }, app.now(), cx);
        });
        app.advance(step);
    };
    tick(std::chrono::milliseconds(16));
    EXPECT_TRUE(window.find_text("The files agents edit show here."));

    std::vector<EditNote> notes;
    for (uint64_t seq = 1; seq <= 6; ++seq)
        notes.push_back(card_note(seq, "/repo/src/f" + std::to_string(seq) + ".ts", int64_t(seq), true,
            seq % 2 ? AgentKind::ClaudeCode : AgentKind::Codex));
    body.update(app.app(), [&](IdeCardBody& card, IdeCardBody::Cx&) { card.take(notes, true); });
    tick(std::chrono::milliseconds(16));
    auto header = window.find("ide-card-header");
    ASSERT_TRUE(header);
    // Six notes arrived at once: the first plays and the other five wait.
    EXPECT_NE(header->text().find("5 waiting"), std::string::npos) << header->text();
    EXPECT_NE(header->text().find(":1"), std::string::npos) << "the first hunk's line";
    // A width of 719 is one short of the layout with files beside the rows, so chips must be there
    // and the file list must not.
    EXPECT_TRUE(window.find("ide-card-chip-0"));
    EXPECT_FALSE(window.find("ide-card-files"));

    // 1000 ticks of 16 ms are 16 seconds on the test clock, enough for all six edits to play out.
    for (int frame = 0; frame < 1000; ++frame)
        tick(std::chrono::milliseconds(16));
    EXPECT_FALSE(body.read(app.app()).busy);
    EXPECT_EQ(window.find("ide-card-more")->text(), "+2") << "six files, four chips";
    // The host goes on ticking an idle card, so tick itself must not ask for a new frame when
    // nothing has changed.
    uint64_t frames = window.frames_drawn();
    for (int frame = 0; frame < 60; ++frame)
        tick(std::chrono::milliseconds(16));
    EXPECT_EQ(window.frames_drawn(), frames) << "an idle card draws nothing";
}

// The host puts the pointer of the agent whose edit plays on the card's caret: the spot lies on the row the
// card draws with the caret, in a narrow card (chips over the rows) and a wide one (files beside them), with
// the rows scrolled to follow the caret down a long edit.
TEST(IdeCardView, TheCaretSpotLiesOnTheDrawnCaretRowWhileTheEditPlays)
{
    for (const gui::Size size : { gui::Size { 719, 300 }, gui::Size { 900, 400 } }) {
        gui::test::TestApp app;
        gui::kit::init(app.app(), gui::kit::Theme {});
        auto body = app.app().new_entity<IdeCardBody>([&](auto&) { return IdeCardBody(app.now()); });
        auto window = app.open_window(size, [&](gui::Window&, gui::App& cx) {
            return cx.new_entity<CardView>([&](auto&) { return CardView(body); });
        });
        auto tick = [&] {
            body.update(
                app.app(), [&](IdeCardBody& card, IdeCardBody::Cx& cx) { card.tick(size, app.now(), cx); });
            app.advance(std::chrono::milliseconds(16));
        };
        tick();
        EXPECT_FALSE(body.read(app.app()).caret()) << "nothing plays";
        // Typed lines in the middle of a long stretch of context.
        FileEdit long_edit;
        long_edit.path = "/repo/src/parser.ts";
        long_edit.stamp.time_ms = 1;
        transcript::Hunk hunk { 1, 1, {} };
        for (size_t line = 0; line < 70; ++line)
            hunk.lines.push_back(
                { line >= 40 && line < 44 ? transcript::LineKind::Added : transcript::LineKind::Context,
                    "line " + std::to_string(line) });
        long_edit.hunks.push_back(std::move(hunk));
        // The path is copied here because the next line moves long_edit away. The two-line edit
        // that card_note makes is replaced.
        EditNote note = card_note(1, long_edit.path, 1);
        note.edit = transcript::Shared<FileEdit>::make(std::move(long_edit));
        body.update(
            app.app(), [&](IdeCardBody& card, IdeCardBody::Cx&) { card.take(std::vector { note }, true); });
        std::optional<size_t> caret_row;
        // Stops at the first frame that has a caret, so the edit is still being typed during the
        // checks below; 400 ticks only bound the wait.
        for (int frame = 0; frame < 400 && !caret_row; ++frame) {
            tick();
            const IdeCardBody& card = body.read(app.app());
            if (card.player.current)
                caret_row = card.player.current->frame(card.player.now).caret;
        }
        ASSERT_TRUE(caret_row && *caret_row >= 40) << "the edit's typing began";
        ASSERT_GT(body.read(app.app()).rows_scroll.offset(), 0) << "the rows follow the caret";
        // The reader scrolls a little further down: the spot moves up with the drawn row.
        body.update(app.app(), [](IdeCardBody& card, IdeCardBody::Cx& cx) {
            card.rows_scroll.set_offset(card.rows_scroll.offset() + 60);
            cx.notify();
        });
        // Draws without a tick, so the caret stays on caret_row while the row's bounds and the
        // caret's spot both come from the new scroll offset.
        window.draw();
        std::optional<IdeCaret> caret = body.read(app.app()).caret();
        ASSERT_TRUE(caret);
        EXPECT_EQ(caret->who, "agent-1");
        EXPECT_EQ(caret->file, "/repo/src/parser.ts");
        auto row = window.find(gui::ElementId("live-diff-row", *caret_row).text());
        ASSERT_TRUE(row) << "the caret row is drawn";
        EXPECT_TRUE(row->bounds().contains({ float(caret->x), float(caret->y) }))
            << size.width << ": (" << caret->x << ", " << caret->y << ") outside the caret row at y "
            << row->bounds().origin.y;

        for (int frame = 0; frame < 1000; ++frame)
            tick();
        EXPECT_FALSE(body.read(app.app()).caret()) << "the edit has played";
    }
}

} // namespace
} // namespace live_diff::card
