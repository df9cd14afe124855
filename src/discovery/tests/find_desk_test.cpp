/*
 * Drives find in chat through a real DiscoveryDesk on top of FakeHost. Tests type into the find
 * field, step through matches and move the manual clock, then read the state in desk.find and the
 * side effects in host.calls. Local rows are searched as soon as the text changes. For a mirrored
 * Codex task a server search follows after a pause, and its answer reaches the desk when the test
 * fills host.mirror and runs the per-frame sync.
 */
#include "fake_discovery_host.hpp"

#include <gtest/gtest.h>

namespace {

using namespace discovery_testing;
namespace dd = desktop_discovery;

// These tests tell server matches apart by key, so snippet and ranges are fixed fillers.
dd::FindMatch server_match(std::string key)
{
    return dd::FindMatch { std::move(key), "snippet", { 0, 1 }, { 0, 1 } };
}

// Three rows that each hold "hit" once, and focus on handle 42, the place that closing find should
// return to.
struct FindFixture : Fixture {
    FindFixture()
    {
        host.surface = std::pair { dd::FindSurface::Orvilan, std::optional<std::string>("c1") };
        host.rows = { { "native:message:1", "one hit" }, { "native:message:2", "hit two" },
            { "native:message:3", "three: hit" } };
        host.focused_now = FocusRef { 42 };
    }
};

TEST(FindController, OpensOnlyOnASurfaceAndKeepsItsQueryOnTheSameTranscript)
{
    FindFixture f;
    f.host.surface.reset();
    f.desk.open_find_in_chat();
    EXPECT_FALSE(f.desk.find.surface);

    f.host.surface = std::pair { dd::FindSurface::Orvilan, std::optional<std::string>("c1") };
    f.desk.open_find_in_chat();
    // Opening moves focus to the find field, whose handle is 100.
    EXPECT_EQ(f.host.focused_now, (FocusRef { 100 }));
    f.host.type(DiscoveryField::Find, "hit");
    EXPECT_EQ(f.desk.find.matches.size(), 3u);
    EXPECT_EQ(f.host.calls.back(), "jump native:message:1");

    // Moves from match 0 to match 1, so that the second opening can show it keeps the position as
    // well as the query.
    f.desk.advance_find(true);
    f.host.focused_now = FocusRef { 7 };
    f.desk.open_find_in_chat(); // Ctrl+F again
    f.host.deliver();
    EXPECT_EQ(f.desk.find.active, 1u);
    EXPECT_EQ(f.host.texts[DiscoveryField::Find], "hit");

    // Focus was on 7 at the second opening, yet 42 comes back: reopening an open bar must not
    // overwrite the remembered place. Once closed, the bar starts empty even on the same
    // transcript.
    f.desk.close_find_in_chat(true);
    EXPECT_EQ(f.host.focused_now, (FocusRef { 42 })) << "back to where the user was before find opened";
    f.desk.open_find_in_chat();
    f.host.deliver();
    EXPECT_EQ(f.host.texts[DiscoveryField::Find], "");
    EXPECT_TRUE(f.desk.find.matches.empty());
}

TEST(FindController, StepsWrapAroundBothWays)
{
    FindFixture f;
    f.desk.open_find_in_chat();
    f.host.type(DiscoveryField::Find, "hit");
    // Three matches with index 0 current: back wraps to 2, and forward from there wraps to 0.
    f.desk.advance_find(false);
    EXPECT_EQ(f.desk.find.active, 2u);
    f.desk.advance_find(true);
    EXPECT_EQ(f.desk.find.active, 0u);
    f.desk.field_enter(DiscoveryField::Find, true); // Shift+Enter goes back
    EXPECT_EQ(f.desk.find.active, 2u);
    EXPECT_EQ(f.host.calls.back(), "jump native:message:3");

    // The log is cleared after typing, so what remains to be checked is that a step without
    // matches asks nothing of the host.
    f.host.type(DiscoveryField::Find, "absent");
    f.host.calls.clear();
    f.desk.advance_find(true);
    EXPECT_FALSE(f.desk.find.active);
    EXPECT_TRUE(f.host.calls.empty());
}

TEST(FindController, ScopeChangeClosesWithoutMovingFocus)
{
    FindFixture f;
    f.desk.open_find_in_chat();
    f.host.type(DiscoveryField::Find, "hit");
    f.host.focused_now = FocusRef { 100 };
    // The same surface with another conversation id counts as a change of scope. Focus stays at
    // 100 instead of returning to 42, since the user did not close the bar.
    f.host.surface = std::pair { dd::FindSurface::Orvilan, std::optional<std::string>("c2") };
    f.desk.sync_find_each_frame();
    EXPECT_FALSE(f.desk.find.surface);
    EXPECT_TRUE(f.desk.find.matches.empty());
    EXPECT_EQ(f.host.focused_now, (FocusRef { 100 }));
}

// Starts with find already open on a mirrored task. The host is filled in first because opening
// reads the surface from it, and the mirror scope equals the surface id.
struct MirrorFixture : Fixture {
    MirrorFixture()
    {
        host.surface = std::pair { dd::FindSurface::Codex, std::optional<std::string>("LOCAL:t1") };
        host.rows = { { "timeline:a", "local hit" } };
        host.mirror.mirrored = true;
        host.mirror.server_ready = true;
        host.mirror.scope = "LOCAL:t1";
        host.next_request = 5;
        desk.open_find_in_chat();
    }
    // The server's answer, as the per-frame intake sees it.
    void answer(std::string query, std::vector<dd::FindMatch> matches, bool more, bool loading = false)
    {
        // The request id equals the fixture's next_request, so this answers a search started with
        // that default.
        host.mirror.query = std::move(query);
        host.mirror.request = 5;
        host.mirror.matches = matches;
        // Rebuilt to match the list index by index, one item for each match.
        host.mirror.occurrence_items.clear();
        for (const auto& m : matches)
            host.mirror.occurrence_items.push_back({ m.key, "item" });
        host.mirror.more = more;
        host.mirror.loading = loading;
        desk.sync_find_each_frame();
    }
};

TEST(FindController, MirroredTaskSearchesTheServerOnceTypingStops)
{
    MirrorFixture f;
    // Keystrokes fall 30 ms apart, too close for a search to start between them. "hit" and "hit "
    // log the same trimmed text, so a count of one below also proves that the earlier timer did
    // nothing.
    for (const char* text : { "h", "hi", "hit", "hit " }) {
        f.host.type(DiscoveryField::Find, text);
        f.host.advance(30);
    }
    EXPECT_TRUE(f.desk.find.remote_loading);
    EXPECT_EQ(f.desk.find.matches.size(), 1u) << "local matches show while waiting";
    f.host.advance(180);
    EXPECT_EQ(f.host.count("search mirror hit"), 1u);
    EXPECT_EQ(f.host.count("search mirror h") + f.host.count("search mirror hi"), 0u);
    EXPECT_EQ(f.desk.find.pending_request, 5u);

    // The server's two matches replace the single local one, and the plus sign says more pages
    // exist.
    f.answer("hit", { server_match("timeline:x"), server_match("timeline:y") }, true);
    EXPECT_EQ(f.desk.find.count_label(), "1 / 2+");
    // Server matches are shown by occurrence index, not by a jump to a row key.
    f.desk.advance_find(true);
    EXPECT_EQ(f.host.calls.back(), "occurrence 1");
    // On the last loaded match, forward asks for the next page instead of wrapping. Index 1 stays
    // current and the step is remembered.
    f.desk.advance_find(true);
    EXPECT_EQ(f.host.calls.back(), "load more mirror");
    EXPECT_TRUE(f.desk.find.advance_pending);
    EXPECT_EQ(f.desk.find.active, 1u);

    // The answer carries the whole list so far, not just the new page. Index 2 is the first new
    // match, so the remembered step lands there.
    f.answer(
        "hit", { server_match("timeline:x"), server_match("timeline:y"), server_match("timeline:z") }, false);
    EXPECT_EQ(f.desk.find.active, 2u);
    EXPECT_EQ(f.desk.find.count_label(), "3 / 3");

    // Deleting the query ends the server search.
    f.host.type(DiscoveryField::Find, "");
    EXPECT_EQ(f.host.count("end mirror search"), 1u);
    EXPECT_EQ(f.host.mirror_field, "");
}

TEST(FindController, ServerTroubleLeavesLocalMatchesUsable)
{
    MirrorFixture f;
    // Without a request id the search counts as failed: loading ends and a notice appears, but the
    // local match stays.
    f.host.next_request.reset();
    f.host.type(DiscoveryField::Find, "hit");
    f.host.advance(180);
    EXPECT_FALSE(f.desk.find.remote_loading);
    EXPECT_EQ(f.desk.find.notice, "Codex occurrence search is unavailable; loaded matches remain usable");
    EXPECT_EQ(f.desk.find.matches.size(), 1u);

    f.host.next_request = 9;
    // Retry asks at once; the clock is not moved before the new request is expected.
    f.desk.retry_find_search();
    EXPECT_EQ(f.desk.find.pending_request, 9u);
    EXPECT_TRUE(f.desk.find.remote_loading);

    // While a page loads and the last match is current, forward does nothing at all.
    f.host.calls.clear();
    // Repaints are not in the log, so they are compared separately to prove that nothing happened.
    size_t repaints = f.host.repaints;
    f.desk.advance_find(true);
    EXPECT_TRUE(f.host.calls.empty());
    EXPECT_EQ(f.host.repaints, repaints);
}

TEST(FindController, UnmirroredTaskHasOnlyLocalMatches)
{
    MirrorFixture f;
    // The task is still a Codex surface, but without a mirror there is no server search, however
    // long the clock runs.
    f.host.mirror.mirrored = false;
    f.host.type(DiscoveryField::Find, "hit");
    f.host.advance(500);
    EXPECT_FALSE(f.desk.find.remote_loading);
    EXPECT_FALSE(f.desk.find.notice);
    EXPECT_EQ(f.host.count("search mirror hit"), 0u);
    EXPECT_EQ(f.host.calls.back(), "jump timeline:a");
}

} // namespace
