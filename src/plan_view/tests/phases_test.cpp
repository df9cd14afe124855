/*
 * Checks how plan text becomes a list of phases with number, title, body, pull numbers and branch
 * hints. Phases may come from headings, bold lines or a numbered list under a fitting section
 * heading; when several kinds compete, one is chosen and the others are ignored. The later tests
 * call the smaller text helpers directly for edge cases that are hard to see through a whole
 * parse.
 */
#include "plan_view/phases.hpp"

#include "agents/tests/live_diff/test_files.hpp"

#include <gtest/gtest.h>

namespace plan_view::phases {
namespace {

std::vector<std::string> numbers(const PhaseDoc& doc)
{
    std::vector<std::string> result;
    for (const Phase& phase : doc.phases)
        result.push_back(*phase.number);
    return result;
}

TEST(PlanPhases, HeadingsMakePhases)
{
    PhaseDoc doc = parse("# Plan\n\n## Phase 1: Setup\nwork\n## Phase 2: Build\nmore\n");
    ASSERT_EQ(doc.phases.size(), 2u);
    EXPECT_EQ(doc.word, "Phase");
    EXPECT_EQ(*doc.phases[0].label, "Phase 1");
    EXPECT_EQ(*doc.phases[0].title, "Setup");
    EXPECT_EQ(*doc.phases[0].body, "work");
    EXPECT_EQ(doc.phases[0].line, 3u);
    EXPECT_EQ(*doc.phases[1].title, "Build");
    // A single phase is not a plan: at least two are needed, and below that the word is left empty
    // too.
    EXPECT_TRUE(parse("## Phase 1: Setup\nwork\n").phases.empty());
    EXPECT_EQ(parse("## Phase 1: Setup\n").word, "");
}

TEST(PlanPhases, NumberedListUnderASectionHeading)
{
    PhaseDoc doc = parse("## Phases\n1. Design — sketch the API\n2. Build: write it\n");
    ASSERT_EQ(doc.phases.size(), 2u);
    EXPECT_EQ(*doc.phases[0].title, "Design");
    EXPECT_TRUE(doc.phases[0].body->starts_with("sketch the API"));
    EXPECT_EQ(*doc.phases[1].title, "Build");
    EXPECT_EQ(*doc.phases[1].label, "Phase 2");
    // The same list under "Notes" gives nothing, so the section heading is what turns list items
    // into phases.
    EXPECT_TRUE(parse("## Notes\n1. Design — sketch the API\n2. Build: write it\n").phases.empty());
    // Leading zeros are removed and both "." and ")" end a number, so "01." and "002)" become 1
    // and 2. The plural section name gives the singular word.
    PhaseDoc milestones = parse("## Milestones\n01. **Alpha:** first\n002) Beta\n");
    EXPECT_EQ(milestones.word, "Milestone");
    EXPECT_EQ(numbers(milestones), (std::vector<std::string> { "1", "2" }));
    EXPECT_EQ(*milestones.phases[0].title, "Alpha");
}

TEST(PlanPhases, DuplicatesFencesAndLimits)
{
    // The repeat is dropped, which leaves one phase and so falls below the minimum of two.
    EXPECT_TRUE(parse("## Phase 1: a\n## Phase 1: again\n").phases.empty());
    EXPECT_EQ(
        numbers(parse("## Phase 1\n## Phase 2\n## Phase 2\n")), (std::vector<std::string> { "1", "2" }));
    EXPECT_EQ(parse("## Phase 1\n```\n## Phase 2\n```\n## Phase 3\n").phases.size(), 2u);
    // A fence that is never closed hides everything to the end, leaving only phase 1.
    EXPECT_TRUE(parse("## Phase 1\n~~~\n## Phase 2\n## Phase 3\n").phases.empty());

    std::string many;
    for (int i = 1; i <= 65; ++i)
        many += "## Phase " + std::to_string(i) + "\n";
    EXPECT_EQ(parse(many).phases.size(), 64u);

    const std::string long_title(200, 'x');
    PhaseDoc clipped = parse("## Phase 1: " + long_title + "\n" + std::string(7000, 'y') + "\n## Phase 2\n");
    // The limits are 160 characters for a title and 6000 for a body, with an ellipsis added after
    // the cut.
    EXPECT_EQ(*clipped.phases[0].title, live_diff::test::chars(160, 'x', "\u2026"));
    EXPECT_EQ(*clipped.phases[0].body, live_diff::test::chars(6000, 'y', "\u2026"));
    EXPECT_EQ(*clipped.phases[1].title, "Phase 2");
}

TEST(PlanPhases, CompetingKindsAndLevels)
{
    const std::string bold
        = "**Phase 1:** a\n**Phase 2:** b\n**Phase 3:** c\n**Phase 4:** d\n**Phase 5:** e\n";
    // Two real headings beat five bold lines: the kind is chosen before the count.
    EXPECT_EQ(parse(bold + "## Phase 6\n## Phase 7\n").phases.size(), 2u);
    EXPECT_EQ(parse(bold).phases.size(), 5u);
    EXPECT_EQ(
        parse("## Milestone 1\n## Milestone 2\n## Milestone 3\n## Phase 1\n## Phase 2\n").word, "Milestone");
    // With equal counts "Phase" wins although "Milestone" comes first in the text; above, three
    // against two decided it by number.
    EXPECT_EQ(parse("## Milestone 1\n## Milestone 2\n## Phase 1\n## Phase 2\n").word, "Phase");
    // Shallower headings win over deeper ones.
    EXPECT_EQ(parse("### Stage 1\n### Stage 2\n### Stage 3\n## Step 1\n## Step 2\n").word, "Step");
}

TEST(PlanPhases, NumberTokens)
{
    struct Case {
        const char* heading;
        std::optional<std::string> number;
    };
    // Roman numerals and letters count only as capitals, seven digits are too many, and a third
    // number part is cut off, so "2.1.3" becomes "2.1". The word must match whole and in the
    // singular.
    const Case cases[] = {
        { "Phase IV", "IV" },
        { "Phase iv", std::nullopt },
        { "Phase 1a", std::nullopt },
        { "Phase 1234567", std::nullopt },
        { "Phase Alpha", std::nullopt },
        { "Phase M12", "M12" },
        { "Step 2.1", "2.1" },
        { "Step 2.1.3: deep", "2.1" },
        { "PR #12", "12" },
        { "Phase B", "B" },
        { "Phases 1", std::nullopt },
        { "Partial 1", std::nullopt },
        { "**_Sprint 4_**: ship", "4" },
    };
    for (const Case& c : cases) {
        auto found = phase_heading(c.heading);
        EXPECT_EQ(found ? std::optional(std::get<0>(*found)) : std::nullopt, c.number) << c.heading;
    }
    EXPECT_EQ(std::get<2>(*phase_heading("Phase 3 — Ship `the` **parser**")), "Ship the parser");
}

TEST(PlanPhases, PullNumbersAndBranchHints)
{
    // In the body a bare "#56" is not taken, but a pull link is. Among the hints only the first
    // fits: the others fail on the capital, the unknown prefix, the empty name and the space. In
    // the last heading the mark must not follow a letter or "&", and zero and eight-digit numbers
    // are refused, so only 7 remains.
    PhaseDoc doc = parse("## Phase 1: Login #12 see /pull/34\nalso #56 and https://x/pull/78\n"
                         "uses `feat/login-form` and `Feat/login`, `wip/x`, `feat/`, `fix/a b`\n"
                         "## Phase 2: x#5 #0 #12345678 &#9 (#7)\n");
    ASSERT_EQ(doc.phases.size(), 2u);
    EXPECT_EQ(doc.phases[0].pulls, (std::vector<uint32_t> { 12, 34, 78 }));
    ASSERT_EQ(doc.phases[0].branch_hints.size(), 1u);
    EXPECT_EQ(*doc.phases[0].branch_hints[0], "feat/login-form");
    EXPECT_EQ(doc.phases[1].pulls, (std::vector<uint32_t> { 7 }));

    std::vector<uint32_t> list;
    // Letters outside ASCII also block a mark that touches them, so 3 and 4 are skipped. The
    // number may end with the text.
    numbers_after("é#3 ش#4 (#5", "#", list);
    EXPECT_EQ(list, (std::vector<uint32_t> { 5 }));
    std::vector<SharedText> hints;
    // A missing closing backtick still gives a hint, which then runs to the end of the text.
    branch_hints("open `release/1.2", hints);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(*hints[0], "release/1.2");
}

TEST(PlanPhases, TextHelpers)
{
    EXPECT_EQ(plain("  **bold**  `code`\n next "), "bold code next");
    // Spaces are trimmed before counting, and a text of exactly the limit gets no ellipsis.
    EXPECT_EQ(clip("  abcdef ", 3), "abc\u2026");
    EXPECT_EQ(clip("abc", 3), "abc");
    EXPECT_EQ(after_separator("  — rest"), "rest");
    // Only one separator is removed, so a second one stays part of the text.
    EXPECT_EQ(after_separator(": : x"), ": x");
}

} // namespace
} // namespace plan_view::phases
