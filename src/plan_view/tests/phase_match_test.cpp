/*
 * Checks how work items are tied to plan phases and what status and time follow from that. Titles
 * are cut into words, a matcher scores them against the phase titles or finds a phase named by
 * word and number, assignment then spreads matches over shared pulls and branches, and progress
 * turns the result into a status for each phase. Phases are given as zero-based positions
 * throughout, so "Phase 2" is usually position 1. Most inputs are built by small helpers with
 * fixed times, which tests override where time matters.
 */
#include "plan_view/phase_match.hpp"

#include <gtest/gtest.h>

namespace plan_view::phase_match {
namespace {

using phases::parse;
using phases::PhaseDoc;

// Parsed once and shared by the tests. The first two titles have "login" in common and the third
// shares nothing with them, which gives a full, a partial and a zero score from one sentence.
const PhaseDoc& login_doc()
{
    static const PhaseDoc doc = parse("## Phase 1: Login form\n## Phase 2: Login API\n## Phase 3: Billing\n");
    return doc;
}

std::vector<std::string> texts(std::initializer_list<const char*> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(PhaseWords, ContentWordsOnly)
{
    // "Phases" and the filler words drop out and the plural "parsers" becomes "parser". Bracketed
    // text still counts here; it goes only when the caller removes it first, as in the next check.
    EXPECT_EQ(words("Phases (old) for the parsers"), (std::vector<std::string> { "old", "parser" }));
    EXPECT_EQ(
        words(without_brackets("Phases (old) for the parsers")), (std::vector<std::string> { "parser" }));
    // Repeats collapse after lower-casing, single letters are dropped, and the double s of "class"
    // is not taken for a plural. The accented capital shows that lower-casing reaches beyond
    // ASCII.
    EXPECT_EQ(words("Class CLASS a ÉCOLES x"), (std::vector<std::string> { "class", "école" }));
    // A stray closing bracket is dropped alone, while a nested pair goes with all its content. The
    // spaces on both sides of the removed part stay, hence two before "f".
    EXPECT_EQ(without_brackets("a) b (c (d) e) f"), "a b  f");
}

TEST(PhaseMatcher, ScoresWeighSharedTitleWords)
{
    const Matcher matcher(login_doc());
    const auto scores = matcher.scores(texts({ "Fix the login form" }));
    EXPECT_FLOAT_EQ(scores[0].first, 1.0f);
    EXPECT_TRUE(scores[0].second);
    // The value agrees with weighing a word by one over the number of titles that hold it: "login"
    // is in two titles and counts 0.5, "api" is in one and counts 1, so the score is 0.5 / 1.5.
    // One hit out of two title words is not strong.
    EXPECT_NEAR(scores[1].first, 1.0f / 3.0f, 1e-6);
    EXPECT_FALSE(scores[1].second);
    EXPECT_EQ(scores[2], std::pair(0.0f, false));
    EXPECT_EQ(matcher.similar(texts({ "Fix the login form" }))->first, 0u);

    // Equal strong scores have no clear winner.
    const Matcher twins(parse("## Phase 1: Alpha beta\n## Phase 2: Alpha beta\n"));
    EXPECT_FALSE(twins.similar(texts({ "alpha beta" })));

    // One title word is strong on its own; three need two.
    const Matcher sizes(parse("## Phase 1: Billing\n## Phase 2: Parser lexer grammar\n"));
    // "billing" covers its whole one-word title, but "grammar" is one word of three and stays
    // weak. With "lexer grammar" two of the three are hit and the same phase becomes strong.
    const auto one = sizes.scores(texts({ "billing and grammar" }));
    EXPECT_TRUE(one[0].second);
    EXPECT_FALSE(one[1].second);
    EXPECT_TRUE(sizes.scores(texts({ "lexer grammar" }))[1].second);
}

TEST(PhaseMatcher, MentionsNameAPhaseByWordAndNumber)
{
    // "2.1" is a phase of its own at position 2, so the longer number has to be tried before "2".
    // The unlisted "2.3" falls back to phase 2, which is why that case expects positions 2 and
    // then 1.
    const Matcher matcher(parse("## Phase 1\n## Phase 2\n## Phase 2.1\n"));
    struct Case {
        const char* text;
        std::vector<size_t> expected;
    };
    // Results keep the order of the text and repeat a phase that is named twice. Case, a hyphen, a
    // colon, "#" and a no-break space are accepted between word and number, but some separator is
    // needed and the word must stand alone.
    const Case cases[] = {
        { "Phase 2", { 1 } },
        { "phase-2 and PHASE #2", { 1, 1 } },
        { "phase: 2", { 1 } },
        { "phase\u00a02", { 1 } },
        { "phase 2.1 then phase 2.3", { 2, 1 } },
        { "phase2", {} },
        { "phases 2", {} },
        { "subphase 2", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(matcher.mentions(c.text), c.expected) << c.text;
    // The word to look for comes from the document, so a plan made of PR headings is matched by
    // "pr-12" and not by "phase".
    const Matcher pulls(parse("## PR 11\n## PR 12\n"));
    EXPECT_EQ(pulls.mentions("see pr-12"), (std::vector<size_t> { 1 }));
}

TEST(PhaseMatcher, AssignNamedSimilarOrNothing)
{
    const Matcher matcher(login_doc());
    // Untrusted mentions need some likeness to the named phase.
    ItemFacts pull {
        .time_ms = 5000, .texts = texts({ "Phase 2: cleanup of billing" }), .body = {}, .trusted = false
    };
    // The title names phase 2, "Login API", but shares no word with it, so the mention is dropped
    // and "billing" leads to the third phase by likeness. Once the item is trusted, the same text
    // counts as naming phase 2.
    EXPECT_EQ(matcher.assign(pull, std::nullopt), Match(std::pair(size_t(2), MatchKind::Similar)));
    pull.trusted = true;
    EXPECT_EQ(matcher.assign(pull, std::nullopt), Match(std::pair(size_t(1), MatchKind::Named)));

    ItemFacts session {
        .time_ms = 5000, .texts = texts({ "untitled" }), .body = "now do phase 3 please", .trusted = true
    };
    // The title says nothing, so the mention in the body decides.
    EXPECT_EQ(matcher.assign(session, std::nullopt), Match(std::pair(size_t(2), MatchKind::Named)));

    ItemFacts old { .time_ms = 1000, .texts = texts({ "Fix the login form" }), .body = {}, .trusted = false };
    // The second argument is an earliest time for matches by likeness: an item from 1000 is too
    // old for 2000, and an item without a time is refused as well. A named phase passes even
    // without a time, and without a limit the undated title matches again.
    EXPECT_EQ(matcher.assign(old, 2000), Match());
    old.time_ms.reset();
    EXPECT_EQ(matcher.assign(old, 2000), Match());
    old.texts = texts({ "phase 1 login" });
    EXPECT_EQ(matcher.assign(old, 2000), Match(std::pair(size_t(0), MatchKind::Named)));
    old.texts = texts({ "Fix the login form" });
    EXPECT_EQ(matcher.assign(old, std::nullopt), Match(std::pair(size_t(0), MatchKind::Similar)));
}

PullFacts pull(uint32_t number, const char* title, std::optional<std::string> head = std::nullopt,
    PullState state = PullState::Open)
{
    return PullFacts { .created_ms = 10'000,
        .merged_ms = {},
        .title = title,
        .head_branch = std::move(head),
        .number = number,
        .state = state,
        .released = false };
}

// The defaults describe an ordinary working session with no measured time. Tests set the planning
// flag or the active time themselves.
SessionFacts session(
    const char* title, std::vector<std::string> branches = {}, std::vector<uint32_t> pulls = {})
{
    return SessionFacts { .time_ms = 10'000,
        .active_ms = {},
        .title = title,
        .branches = std::move(branches),
        .pulls = std::move(pulls),
        .body = {},
        .family = false,
        .planning = false };
}

TEST(PhaseAssignment, ListedPullsAndLinks)
{
    const PhaseDoc doc = parse("## Phase 1: Parser #12\n## Phase 2: Login form\n## Phase 3: Billing\n");
    std::vector<SessionFacts> sessions { session("plan it"),
        session("work on the login form", { "feat/login" }) };
    // The planning session gets the same branch as the working one, so an implementation that
    // linked it by branch would fail here. It belongs to the whole plan and must stay without a
    // phase.
    sessions[0].planning = true;
    sessions[0].branches = { "feat/login" };
    const std::vector<PullFacts> pulls { pull(12, "unrelated words"), pull(30, "misc", "feat/login"),
        pull(31, "closed one", {}, PullState::Closed) };
    const std::vector<BranchFacts> branches { BranchFacts { 20'000, {}, "feat/login" } };
    const Assignment result = assign(doc, sessions, pulls, branches, std::nullopt);
    // The title has no word in common with the phase; the match comes from "#12" written in the
    // phase's own heading.
    EXPECT_EQ(result.pulls[0], Match(std::pair(size_t(0), MatchKind::Named)));
    EXPECT_EQ(result.sessions[0], Match());
    EXPECT_EQ(result.sessions[1], Match(std::pair(size_t(1), MatchKind::Similar)));
    // Neither the title "misc" nor a mention leads anywhere. The second session matches phase 2 by
    // its title, and its branch, which is also this pull's head, carries the phase over.
    EXPECT_EQ(result.pulls[1], Match(std::pair(size_t(1), MatchKind::Linked)));
    EXPECT_EQ(result.branches[0], Match(std::pair(size_t(1), MatchKind::Linked)));
}

TEST(PhaseAssignment, LinkingSweepsReachThroughPullsAndBranches)
{
    const PhaseDoc doc = parse("## Phase 1: Parser\n## Phase 2: Billing\n");
    const std::vector<PullFacts> pulls { pull(7, "misc", "topic/b") };
    const std::vector<BranchFacts> branches { BranchFacts { 20'000, {}, "topic/b" } };
    // The chain runs from session a by pull 7 to its head branch topic/b, and from there to
    // session c. With c placed first, one pass in list order would reach it before the branch has
    // a phase, so links have to be repeated until they reach it. Both orders must give the same
    // result.
    for (bool c_first : { true, false }) {
        SessionFacts a = session("parser work", {}, { 7 });
        SessionFacts c = session("something", { "topic/b" });
        std::vector<SessionFacts> sessions { session("planning") };
        sessions[0].planning = true;
        if (c_first) {
            sessions.push_back(c);
            sessions.push_back(a);
        } else {
            sessions.push_back(a);
            sessions.push_back(c);
        }
        const Assignment result = assign(doc, sessions, pulls, branches, std::nullopt);
        // Position 0 is the planning session, so c sits at 1 or 2.
        const size_t c_index = c_first ? 1 : 2;
        EXPECT_EQ(result.sessions[c_index], Match(std::pair(size_t(0), MatchKind::Linked))) << c_first;
        EXPECT_EQ(result.pulls[0], Match(std::pair(size_t(0), MatchKind::Linked)));
        EXPECT_EQ(result.branches[0], Match(std::pair(size_t(0), MatchKind::Linked)));
    }
}

TEST(PhaseProgress, StatusFromPullsBranchesAndSessions)
{
    const PhaseDoc doc
        = parse("## Phase 1: a\n## Phase 2: b\n## Phase 3: c\n## Phase 4: d\n## Phase 5: e\n## Phase 6: f\n");
    auto named = [](size_t phase) { return Match(std::pair(phase, MatchKind::Named)); };
    std::vector<PullFacts> pulls {
        pull(1, "", {}, PullState::Open), // phase 1: open and merged
        pull(2, "", {}, PullState::Merged),
        pull(3, "", {}, PullState::Merged), // phase 2: merged, one not released
        pull(4, "", {}, PullState::Merged),
        pull(5, "", {}, PullState::Merged), // phase 3: released, old branch
        pull(6, "", {}, PullState::Merged), // phase 4: merged, newer branch
    };
    // Each merge gets its own time, from 50'001 to 50'006, so the expected values show which pull
    // was used.
    for (PullFacts& facts : pulls)
        facts.merged_ms = 50'000 + facts.number;
    pulls[2].released = true;
    pulls[4].released = true;
    const std::vector<BranchFacts> branches { BranchFacts { 40'000, {}, "old" },
        BranchFacts { 60'000, {}, "new" } };
    std::vector<SessionFacts> sessions { session("s") };
    sessions[0].active_ms = 1234;
    // Filled by hand to test progress apart from matching. Each list runs parallel to its facts
    // list: entry i holds the phase of pull, branch or session i.
    Assignment assignment;
    assignment.pulls = { named(0), named(0), named(1), named(1), named(2), named(3) };
    assignment.branches = { named(2), named(3) };
    assignment.sessions = { named(4) };
    const auto result = progress(doc, sessions, pulls, branches, assignment, std::nullopt, {});
    // One open pull outranks a merged one in the same phase.
    EXPECT_EQ(result[0].status, PhaseStatus::PullOpen);
    EXPECT_EQ(result[1].status, PhaseStatus::Merged);
    // The later of the two merges, pulls 3 and 4, gives the time. Only pull 3 is released, so the
    // phase stays at merged and does not count as shipped.
    EXPECT_EQ(result[1].merged_ms, 50'004);
    EXPECT_EQ(result[2].status, PhaseStatus::Shipped);
    // The branch was last touched at 40'000, before the merge at 50'005, so it is left out as
    // finished work.
    EXPECT_TRUE(result[2].branches.empty());
    // Here the branch time of 60'000 is after the merge at 50'006. Work has gone on, so the phase
    // returns to in progress and loses its merge time.
    EXPECT_EQ(result[3].status, PhaseStatus::InProgress);
    EXPECT_FALSE(result[3].merged_ms);
    EXPECT_EQ(result[4].status, PhaseStatus::InProgress);
    EXPECT_EQ(result[4].active_ms, 1234);
    EXPECT_EQ(result[4].time_basis, (TimeBasis { TimeBasis::Kind::Sessions, 1 }));
    EXPECT_EQ(result[5].status, PhaseStatus::NotStarted);
    EXPECT_EQ(result[5].time_basis.kind, TimeBasis::Kind::NoTime);
}

TEST(PhaseProgress, PlanningSessionTimeBetweenMerges)
{
    const PhaseDoc doc = parse("## Phase 1: a\n## Phase 2: b\n## Phase 3: c\n");
    constexpr int64_t HOUR = 3'600'000;
    std::vector<PullFacts> pulls { pull(1, "", {}, PullState::Merged), pull(2, "", {}, PullState::Merged),
        pull(3, "", {}, PullState::Merged) };
    pulls[0].merged_ms = 10 * HOUR;
    pulls[1].merged_ms = 11 * HOUR;
    pulls[2].merged_ms = 12 * HOUR;
    std::vector<SessionFacts> sessions { session("own") };
    sessions[0].active_ms = 5;
    Assignment assignment;
    // The phases merge out of document order: the second at 10 h, the first at 11 h, the third at
    // 12 h. Time has to be split by merge order, or the first phase would get the wrong stretch.
    assignment.pulls = { Match(std::pair(size_t(1), MatchKind::Named)),
        Match(std::pair(size_t(0), MatchKind::Named)), Match(std::pair(size_t(2), MatchKind::Named)) };
    assignment.sessions = { Match(std::pair(size_t(2), MatchKind::Named)) };
    // Dividing by 1000 makes the callback's answer differ from the plain gap, so the test shows
    // that the callback's value is used.
    const PlanningActive span = [](int64_t from, int64_t to) { return (to - from) / 1000; };
    const auto result = progress(doc, sessions, pulls, {}, assignment, 9 * HOUR, span);
    // The first merge is measured from the plan's start, 9 h to 10 h, and the next from the merge
    // before it, 10 h to 11 h. Each stretch of 3'600'000 gives 3'600.
    EXPECT_EQ(result[1].active_ms, HOUR / 1000);
    EXPECT_EQ(result[1].time_basis.kind, TimeBasis::Kind::Planning);
    EXPECT_EQ(result[0].active_ms, HOUR / 1000);
    // A phase with its own sessions keeps their time.
    EXPECT_EQ(result[2].active_ms, 5);
    // Without a start time no planning time is given, not even to this phase, which has an earlier
    // merge to measure from.
    EXPECT_FALSE(progress(doc, sessions, pulls, {}, assignment, std::nullopt, span)[0].active_ms);
}

} // namespace
} // namespace plan_view::phase_match
