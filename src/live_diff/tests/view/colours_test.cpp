/*
 * Tests the cache that keeps colourings per edit record, the function that colours one edit, and
 * request(), which joins the two on behalf of a view. The cache tests play the background job by
 * hand: they take an entry's cancel flag and pass it back to store() with an answer. The request
 * tests run real jobs on a headless app and wait under a deadline, so an answer that never comes
 * fails a check instead of hanging. Throughout, a record is known by its pointer and not by the
 * content of its edit.
 */
#include "gui/element/div.hpp"
#include "gui/test/test_app.hpp"
#include "live_diff/colours.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace live_diff::colours {
namespace {

using transcript::FileEdit;

// The path decides the language, and equal arguments give equal edits in separate records, which
// the identity checks below rely on.
EditRecord colour_test_edit(std::string path, bool sensitive = false)
{
    FileEdit edit;
    edit.path = std::move(path);
    edit.sensitive = sensitive;
    edit.hunks.push_back({ 1, 1, { { transcript::LineKind::Added, "const answer = 42;" } } });
    return EditRecord::make(std::move(edit));
}

std::vector<EditRecord> colour_test_edits(size_t count)
{
    std::vector<EditRecord> made;
    for (size_t index = 0; index < count; ++index)
        made.push_back(colour_test_edit("src/f" + std::to_string(index) + ".ts"));
    return made;
}

TEST(ColourCache, AdmitsEachRecordOnceAndEvictsTheOldestUnwanted)
{
    ColourCache cache;
    std::vector<EditRecord> edits = colour_test_edits(14);
    EXPECT_FALSE(cache.admit(edits[0], {}) && cache.admit(edits[0], {}))
        << "a held record is never admitted again";
    // With edits[0] already held, eleven more fill the cache to twelve entries without pushing one
    // out.
    for (size_t index = 1; index < 12; ++index)
        EXPECT_TRUE(cache.admit(edits[index], {}));
    EXPECT_EQ(cache.size(), 12u);

    // At capacity the oldest entry that is not wanted goes; wanted ones stay however old.
    std::vector<EditRecord> wanted = { edits[12], edits[0], edits[1] };
    // Entries were admitted in index order; 0 and 1 are wanted, so edits[2] is the first that may
    // go.
    EXPECT_TRUE(cache.admit(edits[12], wanted));
    EXPECT_EQ(cache.size(), 12u);
    EXPECT_TRUE(cache.holds(edits[0]));
    EXPECT_TRUE(cache.holds(edits[1]));
    EXPECT_FALSE(cache.holds(edits[2]));

    // Two equal edits in two records are two entries.
    EditRecord twin = colour_test_edit("src/f3.ts");
    ASSERT_EQ(*twin, *edits[3]);
    // Only the twin is wanted now, so another entry must make room. edits[3] survives because
    // edits[0] and edits[1] still count as older: being wanted spares an entry but does not renew
    // its age.
    EXPECT_TRUE(cache.admit(twin, std::span(&twin, 1)));
    EXPECT_TRUE(cache.holds(edits[3]) && cache.holds(twin));
}

TEST(ColourCache, AnswersLandOnlyInTheEntryOfTheJobThatMadeThem)
{
    ColourCache cache;
    EditRecord edit = colour_test_edit("a.ts");
    ASSERT_TRUE(cache.admit(edit, {}));
    // The flag is also the job's identity: store() takes its address to tell whose answer it is
    // given. Holding the shared pointer here keeps that address from being reused by the second
    // job's flag.
    std::shared_ptr<const syntax::CancelFlag> first_job = cache.cancel_flag(edit);
    ASSERT_TRUE(first_job);
    EXPECT_EQ(cache.colours_of(edit.pointer().get()), nullptr) << "pending draws plain";

    // Evicted while pending: its job is cancelled and its answer finds no entry.
    for (const EditRecord& other : colour_test_edits(12))
        cache.admit(other, std::span(&other, 1));
    // The edit and eleven others fill the twelve places; the twelfth other pushes it out, since
    // each call wants only the newcomer.
    EXPECT_FALSE(cache.holds(edit));
    EXPECT_TRUE(first_job->cancelled());
    EXPECT_FALSE(cache.store(edit, first_job.get(), nullptr));

    // Admitted again: the old job's late answer must not settle the new entry.
    ASSERT_TRUE(cache.admit(edit, std::span(&edit, 1)));
    std::shared_ptr<const syntax::CancelFlag> second_job = cache.cancel_flag(edit);
    // An entry exists this time, so it is the mismatched flag that refuses the answer and leaves
    // the entry pending for the second job.
    EXPECT_FALSE(cache.store(edit, first_job.get(), nullptr));
    EXPECT_TRUE(cache.pending(edit));
    auto colours = std::make_shared<const highlight::EditHighlights>();
    EXPECT_TRUE(cache.store(edit, second_job.get(), colours));
    EXPECT_EQ(cache.colours_of(edit.pointer().get()), colours.get());

    // An uncolourable answer is remembered: ready, drawn plain, never asked again.
    EditRecord plain = colour_test_edit("notes.unknown-kind");
    cache.admit(plain, std::span(&plain, 1));
    EXPECT_TRUE(cache.store(plain, cache.cancel_flag(plain).get(), nullptr));
    // A null pointer is also what a pending entry gives; pending() tells the two apart, and the
    // refused admit keeps a second job from starting.
    EXPECT_EQ(cache.colours_of(plain.pointer().get()), nullptr);
    EXPECT_FALSE(cache.pending(plain));
    EXPECT_FALSE(cache.admit(plain, std::span(&plain, 1)));
}

TEST(ColourCache, DroppingTheCacheCancelsItsPendingJobs)
{
    // Declared outside the block so that the flag can still be read after the cache is gone, as a
    // job holding its own share would read it.
    std::shared_ptr<const syntax::CancelFlag> job;
    {
        ColourCache cache;
        EditRecord edit = colour_test_edit("a.ts");
        cache.admit(edit, {});
        job = cache.cancel_flag(edit);
        EXPECT_FALSE(job->cancelled());
    }
    EXPECT_TRUE(job->cancelled());
}

TEST(ColourJob, ColoursKnownLanguagesAndNeverASensitiveEdit)
{
    Highlights coloured = colour_edit(*colour_test_edit("src/app.ts"), nullptr);
    ASSERT_TRUE(coloured);
    // An added line has no old number, so its row is found by the new number alone, here 1.
    const highlight::Runs* runs = coloured->for_row(std::nullopt, 1);
    ASSERT_TRUE(runs);
    EXPECT_FALSE(runs->empty());
    // The path is the one coloured above, so the sensitive flag alone makes the difference.
    EXPECT_FALSE(colour_edit(*colour_test_edit("src/app.ts", true), nullptr)) << "sensitive stays plain";
    EXPECT_FALSE(colour_edit(*colour_test_edit("README"), nullptr)) << "no language";
}

// A view that owns a cache, as the window and the card do.
struct ColourTestView : gui::Render<ColourTestView> {
    ColourCache colours;
    gui::AnyElement render(gui::Window&, gui::Context<ColourTestView>&) override
    {
        return gui::div().size_full();
    }
};

TEST(ColourRequest, EachRecordIsColouredOnceOffTheUiThread)
{
    gui::test::TestApp app;
    // Four list items but three records: the two a.ts edits are equal yet separate, while the copy
    // of edits[0] shares its pointer.
    std::vector<EditRecord> edits
        = { colour_test_edit("a.ts"), colour_test_edit("b.ts"), colour_test_edit("a.ts") };
    edits.push_back(edits[0]); // the same record twice starts one job
    auto view = app.app().new_entity<ColourTestView>([](auto&) { return ColourTestView {}; });
    view.update(app.app(), [&](ColourTestView& self, gui::Context<ColourTestView>& cx) {
        request(edits, self, cx, &ColourTestView::colours);
        // Checked inside the same update, so the records must be admitted during the call itself
        // and not when their jobs answer.
        EXPECT_EQ(self.colours.size(), 3u);
        request(edits, self, cx, &ColourTestView::colours);
        EXPECT_EQ(self.colours.size(), 3u) << "asking again starts nothing";
    });
    // A first colouring compiles its language's queries, which may outlast one quiet spell.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This waits for the first record only; the idle run after the loop lets the others settle.
    while (view.read(app.app()).colours.pending(edits[0]) && std::chrono::steady_clock::now() < deadline)
        app.run_until_idle();
    app.run_until_idle();
    const ColourTestView& done = view.read(app.app());
    EXPECT_NE(done.colours.colours_of(edits[0].pointer().get()), nullptr);
    EXPECT_NE(done.colours.colours_of(edits[2].pointer().get()), nullptr);
    EXPECT_FALSE(done.colours.pending(edits[1]));
}

// One that says where colours show: it is told of each answer instead of being repainted whole.
struct PlacedColoursView : gui::Render<PlacedColoursView> {
    ColourCache colours;
    std::vector<const transcript::FileEdit*> told;
    // Asks for no repaint, which is why the frame count below can stay unchanged.
    void coloured(const EditRecord& edit, gui::Context<PlacedColoursView>&)
    {
        told.push_back(edit.pointer().get());
    }
    gui::AnyElement render(gui::Window&, gui::Context<PlacedColoursView>&) override
    {
        return gui::div().size_full();
    }
};

TEST(ColourRequest, AViewThatPlacesItsColoursIsToldOfEachAnswer)
{
    gui::test::TestApp app;
    std::vector<EditRecord> edits = { colour_test_edit("a.ts"), colour_test_edit("b.ts") };
    auto view = app.app().new_entity<PlacedColoursView>([](auto&) { return PlacedColoursView {}; });
    std::optional<gui::test::TestWindow> window
        = app.open_window({ 100, 100 }, [&](gui::Window&, gui::App&) { return view; });
    window->draw();
    const uint64_t frames = window->frames_drawn();
    view.update(app.app(), [&](PlacedColoursView& self, gui::Context<PlacedColoursView>& cx) {
        request(edits, self, cx, &PlacedColoursView::colours);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (view.read(app.app()).told.size() < 2 && std::chrono::steady_clock::now() < deadline)
        app.run_until_idle();
    // Leaves time for a repaint, had one been requested, to be drawn before the frames are
    // counted.
    app.advance(std::chrono::milliseconds(100));
    std::vector<const transcript::FileEdit*> told = view.read(app.app()).told;
    // Jobs may finish in either order, so both lists are sorted; comparing them whole also catches
    // a record told twice.
    std::ranges::sort(told);
    std::vector<const transcript::FileEdit*> asked = { edits[0].pointer().get(), edits[1].pointer().get() };
    std::ranges::sort(asked);
    EXPECT_EQ(told, asked);
    EXPECT_EQ(window->frames_drawn(), frames) << "the view asked for no frame";
}

} // namespace
} // namespace live_diff::colours
