/*
 * Checks text search over transcript rows and the state behind the find bar, without a desk or a
 * host. The search tests compare each hit's position in the original text, in bytes and in UTF-16
 * units, because matching ignores case and lower-casing can change lengths. The state tests then
 * follow a query from opening through local matches to pages of server matches. A server page
 * counts when it carries both the current generation and the pending request.
 */
#include "discovery/desktop_discovery/find.hpp"

#include <gtest/gtest.h>

namespace {

using desktop_discovery::find_in_rows;
using desktop_discovery::FindInChatState;
using desktop_discovery::FindMatch;
using desktop_discovery::FindSurface;
using desktop_discovery::FindTextRow;

using Range = std::pair<size_t, size_t>;

// The fixed key lets the table below check that each match names its row.
std::vector<FindTextRow> one_row(std::string text)
{
    return { FindTextRow { "row", std::move(text) } };
}

TEST(FindInRows, MapsHitsBackToTheUnfoldedText)
{
    // Both ranges are half-open and refer to the text as given, not to its lower-cased form.
    struct Case {
        std::string text;
        std::string query;
        std::vector<Range> bytes;
        std::vector<Range> units;
    };
    const Case cases[] = {
        { "ABC abc", " b ", { { 1, 2 }, { 5, 6 } }, { { 1, 2 }, { 5, 6 } } },
        { "aaaa", "aa", { { 0, 2 }, { 2, 4 } }, { { 0, 2 }, { 2, 4 } } },
        { "\u00C9t\u00E9", "\u00E9", { { 0, 2 }, { 3, 5 } }, { { 0, 1 }, { 2, 3 } } },
        { "\u00E9", "e", {}, {} },
        { "STRASSE", "stra\u00DFe", {}, {} },
        { "\u0130x", "x", { { 2, 3 } }, { { 1, 2 } } },
        { "\u0130x", "i", {}, {} },
        { "\u0130x", "\u0130", { { 0, 2 } }, { { 0, 1 } } },
        // A hit that ends inside İ's mapping leaves İ out; one that begins inside it takes İ in.
        { "a\u0130", "ai", { { 0, 1 } }, { { 0, 1 } } },
        { "\u0130b", "\u0307b", { { 0, 3 } }, { { 0, 2 } } },
        { "\U0001F600a", "a", { { 4, 5 } }, { { 2, 3 } } },
        { "\U0001F600a\U0001F600a", "A", { { 4, 5 }, { 9, 10 } }, { { 2, 3 }, { 5, 6 } } },
        { "text", " \t", {}, {} },
    };
    for (const Case& c : cases) {
        auto matches = find_in_rows(one_row(c.text), c.query, 2000);
        // Has to stop the test on a mismatch, as the loop below indexes the expected ranges by
        // match number.
        ASSERT_EQ(matches.size(), c.bytes.size()) << c.text << " / " << c.query;
        for (size_t i = 0; i < matches.size(); ++i) {
            EXPECT_EQ(matches[i].byte_range, c.bytes[i]) << c.text << " / " << c.query;
            EXPECT_EQ(matches[i].utf16_range, c.units[i]) << c.text << " / " << c.query;
            EXPECT_EQ(matches[i].key, "row");
        }
    }
}

TEST(FindInRows, KeepsRowOrderExcerptsAndTheLimit)
{
    std::vector<FindTextRow> rows { { "one", "x\n\nfoo  bar foo" }, { "two", "nothing" },
        { "three", "FOO" } };
    auto matches = find_in_rows(rows, "foo", 2000);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].key, "one");
    // The excerpt folds runs of spaces and line breaks into one space, while ranges still count
    // them: the second "foo" starts at byte 12 of the raw text.
    EXPECT_EQ(matches[0].excerpt, "x foo bar foo");
    EXPECT_EQ(matches[1].byte_range, (Range { 12, 15 }));
    EXPECT_EQ(matches[2].key, "three");
    EXPECT_TRUE(find_in_rows(rows, "foo", 0).empty());

    std::string many;
    for (int i = 0; i < 1500; ++i)
        many += "ab ";
    std::vector<FindTextRow> big { { "a", many }, { "b", many } };
    // The limit spans all rows. Row "a" gives 1500 hits and "b" the remaining 500; the last is
    // number 499 in its row, and at three bytes a step it starts at 1497.
    auto capped = find_in_rows(big, "ab", 2000);
    ASSERT_EQ(capped.size(), 2000u);
    EXPECT_EQ(capped[1499].key, "a");
    EXPECT_EQ(capped[1500].key, "b");
    EXPECT_EQ(capped[1500].byte_range, (Range { 0, 2 }));
    EXPECT_EQ(capped[1999].byte_range, (Range { 1497, 1499 }));
}

// The start offset lets tests build distinct matches under one key.
FindMatch match(std::string key, size_t start)
{
    return FindMatch { std::move(key), "excerpt", { start, start + 1 }, { start, start + 1 } };
}

TEST(FindInChatState, OpenKeepsTheQueryOnlyForTheSameTranscript)
{
    FindInChatState state;
    state.open(FindSurface::Orvilan, "c1");
    state.set_local_query("b", one_row("abc"));
    EXPECT_EQ(state.count_label(), "1 / 1");

    state.open(FindSurface::Orvilan, "c1");
    EXPECT_EQ(state.query, "b");
    EXPECT_EQ(state.matches.size(), 1u);

    // Another transcript must raise the generation, so that answers to a search in the old one are
    // refused.
    uint64_t before = state.generation;
    state.open(FindSurface::Orvilan, "c2");
    EXPECT_TRUE(state.query.empty());
    EXPECT_TRUE(state.matches.empty());
    EXPECT_GT(state.generation, before);

    // A blank query matches nothing, and then there is no current match at all rather than index
    // 0.
    state.set_local_query("   ", one_row("abc"));
    EXPECT_FALSE(state.active.has_value());
    EXPECT_EQ(state.count_label(), "0 / 0");

    state.set_local_query("b", one_row("abc"));
    // The id is still "c2", but a missing surface marks the bar as closed, so opening starts
    // afresh.
    state.surface.reset(); // the bar closed
    state.open(FindSurface::Orvilan, "c2");
    EXPECT_TRUE(state.query.empty());
}

TEST(FindInChatState, RemoteMatchesNeedTheCurrentGenerationAndRequest)
{
    FindInChatState state;
    state.open(FindSurface::Codex, "LOCAL:t");
    state.set_local_query("q", {});
    std::vector<FindMatch> page { match("a", 0), match("b", 0) };

    // Each refusal breaks one condition: no request pending, an older generation, then a wrong
    // request id. A refused page leaves the matches untouched.
    EXPECT_FALSE(state.replace_remote_matches(state.generation, 7, page, false)) << "nothing pending";
    state.pending_request = 7;
    EXPECT_FALSE(state.replace_remote_matches(state.generation - 1, 7, page, false));
    EXPECT_FALSE(state.replace_remote_matches(state.generation, 8, page, false));
    EXPECT_TRUE(state.matches.empty());

    EXPECT_TRUE(state.replace_remote_matches(state.generation, 7, page, true));
    EXPECT_EQ(state.active, 0u);
    EXPECT_EQ(state.pending_request, 7u) << "later pages answer the same request";
    EXPECT_EQ(state.count_label(), "1 / 2+");

    // The current match keeps its place at its new index.
    state.active = 1;
    // Each page replaces the whole list. "b" was current at index 1 and is found again at index 2,
    // so the user's place does not jump.
    EXPECT_TRUE(state.replace_remote_matches(
        state.generation, 7, { match("z", 0), match("a", 0), match("b", 0) }, true));
    EXPECT_EQ(state.active, 2u);

    // Gone from the list: the first becomes current.
    EXPECT_TRUE(state.replace_remote_matches(state.generation, 7, { match("y", 0), match("x", 0) }, true));
    // "b" is in neither entry of the new list, so there is no place to keep.
    EXPECT_EQ(state.active, 0u);

    // Past the last match with pages pending: the next page's first new match becomes current.
    state.active = 1;
    state.advance_pending = true;
    // The old list had two entries, so the first new match is "w" at index 2. Moving there
    // completes the waiting step and clears the flag; with no more pages the label loses its plus
    // sign.
    EXPECT_TRUE(state.replace_remote_matches(
        state.generation, 7, { match("y", 0), match("x", 0), match("w", 0), match("v", 0) }, false));
    EXPECT_EQ(state.active, 2u);
    EXPECT_FALSE(state.advance_pending);
    EXPECT_EQ(state.count_label(), "3 / 4");

    // A page that brings nothing new keeps the flag while more pages exist.
    state.advance_pending = true;
    // Passing the state's own list back acts out a page without news. The step waits on while
    // another page may come, and is dropped with the last page, since nothing could complete it.
    EXPECT_TRUE(state.replace_remote_matches(state.generation, 7, state.matches, true));
    EXPECT_TRUE(state.advance_pending);
    EXPECT_TRUE(state.replace_remote_matches(state.generation, 7, state.matches, false));
    EXPECT_FALSE(state.advance_pending);
}

TEST(FindInChatState, CountLabel)
{
    FindInChatState state;
    EXPECT_EQ(state.count_label(), "0 / 0");
    for (size_t i = 0; i < 5; ++i)
        state.matches.push_back(match("k", i));
    // The label shows the zero-based index plus one, and a missing index is treated as 0.
    EXPECT_EQ(state.count_label(), "1 / 5") << "no current match counts as the first";
    state.active = 0;
    EXPECT_EQ(state.count_label(), "1 / 5");
    state.active = 2;
    state.remote_has_more = true;
    // The plus sign depends on remote_has_more alone here; no request is pending.
    EXPECT_EQ(state.count_label(), "3 / 5+");
}

TEST(FindSurface, IdsAndTitles)
{
    // Compared as literal texts, so a change to an id or title has to be made here too.
    EXPECT_EQ(desktop_discovery::surface_id(FindSurface::VelkTrajectory), "velk-trajectory");
    EXPECT_EQ(desktop_discovery::surface_title(FindSurface::Orvilan), "Find in ORVILAN chat");
    EXPECT_EQ(desktop_discovery::surface_title(FindSurface::VelkChat), "Find in VELK chat");
}

} // namespace
