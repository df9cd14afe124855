/*
 * Checks the phase card in two layers. First, worker states are turned by build() and
 * coded_lines() into a model of ready-made labels, hints and lines, compared here as text. Then a
 * headless window draws that model, and clicks are checked by the actions they send. The drawing
 * closure reads the fixture's fields on each draw, so a test changes the model and draws again to
 * see the effect.
 */
#include "plan_view/phases_view.hpp"

#include "gui/kit/theme.hpp"
#include "gui/test/scene.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plan_view::phases_view {
namespace {

using phase_evidence::CodeChange;
using phase_evidence::PhaseEvidence;
using phase_evidence::PhasesState;
using phase_evidence::WorkItem;
using test::shared_text;

constexpr int64_t MINUTE = 60'000;

phases::Phase phase(std::string number, std::string title, std::string body = "")
{
    return phases::Phase { .number = shared_text(number),
        .label = shared_text("Phase " + number),
        .title = shared_text(std::move(title)),
        .body = shared_text(std::move(body)) };
}

// Leaves the evidence list empty, so tests can give fewer records than phases. Without phases the
// word is empty as well, as the parser would leave it.
PhasesState state_of(size_t phases, std::string_view word = "Phase")
{
    PhasesState state;
    state.path = "/plans/p.md";
    for (size_t i = 0; i < phases; ++i)
        state.doc.phases.push_back(phase(std::to_string(i + 1), "Title " + std::to_string(i + 1)));
    state.doc.word = phases ? word : std::string_view();
    return state;
}

PhaseEvidence with_status(PhaseStatus status, std::optional<int64_t> active = std::nullopt)
{
    PhaseEvidence evidence;
    evidence.status = status;
    evidence.active_ms = active;
    return evidence;
}

// The change is left unset, meaning not measured, which is a different case from a change with
// zero commits.
WorkItem pull_item(
    uint32_t number, std::string title, phase_evidence::PullState state, std::optional<std::string> url)
{
    WorkItem item;
    item.pull = phase_evidence::PullInfo { url ? std::optional(shared_text(*url)) : std::nullopt,
        shared_text(std::move(title)), number, state, false };
    return item;
}

// File i gets 10 * (i + 1) added lines, so later files are larger than the first. The totals of
// 1234 and 5 are fixed and do not add up from the files, which shows that labels use the stored
// totals.
std::shared_ptr<const CodeChange> change_of(size_t commits, size_t files)
{
    auto change = std::make_shared<CodeChange>();
    for (size_t i = 0; i < commits; ++i)
        change->commits.push_back(
            { shared_text("abc" + std::to_string(i)), shared_text("commit " + std::to_string(i)), 0 });
    for (size_t i = 0; i < files; ++i)
        change->files.push_back({ shared_text("f" + std::to_string(i)), 10 * (i + 1), 0 });
    change->commit_count = commits;
    change->file_count = files;
    change->additions = 1234;
    change->deletions = 5;
    return change;
}

/// "kind: text" for each line.
std::vector<std::string> describe_lines(const std::vector<CodedLine>& lines)
{
    // The bar is written even when there is no meta text, so "work: #42 |" stands for an item
    // without details. A line of none of the tested kinds is reported as loading.
    std::vector<std::string> out;
    for (const CodedLine& line : lines) {
        if (const auto* work = line.get<CodedLine::Work>())
            out.push_back(
                "work: " + work->label.str() + " |" + (work->meta.empty() ? "" : " " + work->meta.str()));
        else if (const auto* commit = line.get<CodedLine::Commit>())
            out.push_back("commit: " + commit->sha.str());
        else if (const auto* file = line.get<CodedLine::File>())
            out.push_back("file: " + file->path.str());
        else if (const auto* session = line.get<CodedLine::Session>())
            out.push_back("session: " + session->label.str() + " " + session->time.str());
        else if (const auto* body = line.get<CodedLine::Body>())
            out.push_back("body: " + body->text.str());
        else if (const auto* note = line.get<CodedLine::Note>())
            out.push_back("note: " + note->text.str());
        else
            out.push_back("loading");
    }
    return out;
}

TEST(PhasesText, SpansPluralsAndGroups)
{
    struct Case {
        std::string got;
        std::string expected;
    };
    // Times round to the nearest minute before they are split into hours: 3'569'999 is just under
    // 59.5 minutes and gives 59m, while 3'570'000 rounds up to 60 and gives 1h. In the same way
    // 35'970'000 is 599.5 minutes and becomes 10h. Negative times fall into the smallest label.
    const Case cases[] = {
        { span_label(29'999), "<1m" },
        { span_label(30'000), "1m" },
        { span_label(3'569'999), "59m" },
        { span_label(3'570'000), "1h" },
        { span_label(3'900'000), "1h 05m" },
        { span_label(35'969'999), "9h 59m" },
        { span_label(35'970'000), "10h" },
        { span_label(-5), "<1m" },
        { plural(1, "finished phase"), "1 finished phase" },
        { plural(2, "finished phase"), "2 finished phases" },
        { plural(0, "session"), "0 sessions" },
        { plural(1234, "file"), "1,234 files" },
        { grouped(999), "999" },
        { grouped(1000), "1,000" },
        { grouped(1234567), "1,234,567" },
        { grouped(0), "0" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(PhasesModel, WithoutPhasesNothingIsEstimated)
{
    PhasesModel model = build(state_of(0));
    EXPECT_TRUE(model.rows.empty());
    EXPECT_EQ(model.total, 0u);
    // The document has no word here, so the noun falls back to "phases".
    EXPECT_EQ(model.noun, "phases");
    EXPECT_EQ(model.eta.label, "0 left · no estimate yet");
    EXPECT_FALSE(model.eta.confidence);
}

TEST(PhasesModel, NounsByTheDocumentsWord)
{
    // Words are put in lower case for the noun, except "PR", which keeps its capitals.
    const std::pair<std::string_view, std::string_view> cases[]
        = { { "PR", "PRs" }, { "Milestone", "milestones" }, { "Step", "steps" } };
    for (const auto& [word, noun] : cases)
        EXPECT_EQ(build(state_of(2, word)).noun, noun);
}

TEST(PhasesModel, RowsCountsAndTheEstimateLine)
{
    PhasesState state = state_of(4);
    // Three records for four phases: the last row has to be built without evidence, and reading
    // past the list would break.
    state.evidence = { with_status(PhaseStatus::Merged, 20 * MINUTE),
        with_status(PhaseStatus::Shipped, 40 * MINUTE), with_status(PhaseStatus::InProgress, 5 * MINUTE) };
    // The basis says three sessions while only one is listed below. The hint is expected to say 3,
    // so it takes its number from the basis and not from the list.
    state.evidence[2].time_basis = { phase_match::TimeBasis::Kind::Sessions, 3 };
    state.evidence[2].sessions.push_back({ 5 * MINUTE, "/c/s.jsonl", shared_text("work"), true });
    PhasesModel model = build(state);
    ASSERT_EQ(model.rows.size(), 4u);
    EXPECT_EQ(model.done, 2u);
    EXPECT_EQ(model.total, 4u);
    // The places follow the status order: not started, in progress, pull open, merged, shipped.
    // Done is the sum of the last two, 1 + 1.
    EXPECT_EQ(model.counts, (std::array<size_t, 5> { 1, 1, 0, 1, 1 }));
    // The row past the evidence list is built from an empty record.
    const PhaseRow& missing = model.rows[3];
    EXPECT_EQ(missing.status, PhaseStatus::NotStarted);
    EXPECT_TRUE(missing.estimated);
    EXPECT_EQ(describe_lines(missing.lines),
        (std::vector<std::string> {
            "note: Nothing yet: no session, branch or pull request for this phase." }));
    // Two finished phases give only a range, per phase: half the shortest to twice the longest.
    EXPECT_EQ(missing.time, "~10m – 1h 20m");
    EXPECT_EQ(missing.time_hint, "An estimate from 2 finished phases.");
    // Measured time is shown with seconds and without "~", which sets it apart from the estimate
    // in the row below.
    EXPECT_EQ(model.rows[2].time, "5m 00s");
    EXPECT_EQ(model.rows[2].time_hint,
        "Active time of the 3 sessions that worked on it. Waiting on you is not counted.");
    EXPECT_TRUE(model.rows[2].live);
    EXPECT_EQ(model.eta.icon, "activity/velk-goal.svg");
    EXPECT_TRUE(model.eta.label.view().starts_with("≈ ")) << model.eta.label.str();
    EXPECT_TRUE(model.eta.hint.view().find("With fewer than 3 finished phases") != std::string_view::npos);

    PhasesState all = state_of(3);
    // No times are given, yet the line is complete: with nothing left there is nothing to
    // estimate. The shipped phase counts as merged in this wording.
    all.evidence = { with_status(PhaseStatus::Merged), with_status(PhaseStatus::Shipped),
        with_status(PhaseStatus::Merged) };
    PhasesModel merged = build(all);
    EXPECT_EQ(merged.eta.label, "All 3 merged");
    EXPECT_EQ(merged.eta.hint, "Every phase has a merged pull request.");
}

TEST(PhasesModel, PullChipsAndTheirSentences)
{
    PhasesState state = state_of(1);
    PhaseEvidence evidence = with_status(PhaseStatus::PullOpen);
    evidence.items.push_back(
        pull_item(12, "Add parser", phase_evidence::PullState::Open, "https://github.com/o/r/pull/12"));
    evidence.items.back().basis = phase_match::MatchKind::Named;
    // Draft is a property of the pull itself, while released and basis belong to the work item
    // around it. All of them end up in the one hint sentence.
    evidence.items.back().pull->draft = true;
    evidence.items.push_back(
        pull_item(13, "Tidy", phase_evidence::PullState::Merged, "http://example.com/13"));
    evidence.items.back().released = true;
    evidence.items.back().basis = phase_match::MatchKind::Similar;
    state.evidence = { evidence };
    PhasesModel model = build(state);
    const std::vector<PullChip>& chips = model.rows[0].pulls;
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].url, "https://github.com/o/r/pull/12");
    EXPECT_EQ(chips[0].hint,
        "#12 Add parser (draft) · open. It names this phase. Click to open it in the browser.");
    EXPECT_FALSE(chips[1].url) << "only a secure address is kept";
    // Without an address the sentence also drops the invitation to click, so the hint never
    // promises something the chip cannot do.
    EXPECT_EQ(chips[1].hint, "#13 Tidy · merged and in a release. Matched by its title, not by name.");
}

TEST(PhasesModel, SourcesAndWhyGitWasNotRead)
{
    PhasesState state = state_of(2);
    state.session = shared_text("Plan the parser");
    // The planning session is known but no session was read, so the label is "0" and the hint
    // still names the session.
    state.sessions_read = 0;
    state.repo = { phase_evidence::RepoState::Kind::Ready, shared_text("/work/app"), std::nullopt,
        shared_text("main") };
    state.gh = { phase_evidence::GhState::Kind::Failed, shared_text("exit status 1") };
    PhasesModel model = build(state);
    ASSERT_EQ(model.sources.size(), 3u);
    EXPECT_EQ(model.sources[0].label, "0");
    EXPECT_EQ(model.sources[0].hint,
        "Planning session: Plan the parser. 0 sessions read for time and pull requests.");
    // The git source is labelled with the base it compares against, not with the folder, which
    // appears only in the hint.
    EXPECT_EQ(model.sources[1].label, "main");
    EXPECT_EQ(model.sources[1].hint,
        "Git: /work/app, against main as this checkout last saw it. Nothing is fetched.");
    // A failed gh does not remove its source: the chip stays and its hint says where pull requests
    // come from instead.
    EXPECT_EQ(model.sources[2].label, "git only");
    EXPECT_EQ(
        model.sources[2].hint, "gh failed (exit status 1): pull requests come from merge commits only.");
    EXPECT_EQ(model.sources[2].colour, 0xf07178u);
    EXPECT_FALSE(model.notice);

    state.session.reset();
    // The failed gh state is still set from above, but outside a repository neither the git nor
    // the gh source is shown. The reason moves to the notice, and one source about the missing
    // session remains.
    state.repo = { phase_evidence::RepoState::Kind::NotRepository, shared_text("/tmp/x"), std::nullopt,
        std::nullopt };
    model = build(state);
    ASSERT_EQ(model.sources.size(), 1u);
    EXPECT_EQ(model.sources[0].hint, "No session of the last 30 days wrote this plan.");
    EXPECT_EQ(model.notice, "/tmp/x is not a git repository, so only sessions are checked.");
}

TEST(PhasesCodedLines, WorkItemsCommitsFilesSessionsAndBody)
{
    PhaseEvidence evidence = with_status(PhaseStatus::InProgress);
    WorkItem nine = pull_item(7, "Big change", phase_evidence::PullState::Merged, std::nullopt);
    // Nine commits and seven files go past both limits, so six commits and five files are listed,
    // followed by notes for the remaining 3 and 2.
    nine.change = change_of(9, 7);
    nine.base = shared_text("develop");
    evidence.items.push_back(nine);
    WorkItem empty_change = pull_item(8, "", phase_evidence::PullState::Open, std::nullopt);
    // A measured change with nothing in it reads "no commits yet". The title is empty too, so the
    // label falls back to the number.
    empty_change.change = change_of(0, 0);
    evidence.items.push_back(empty_change);
    // With no change and no measuring under way, the item gets a note that its commits are not in
    // this checkout.
    evidence.items.push_back(pull_item(42, "", phase_evidence::PullState::Closed, std::nullopt));
    // An item with neither pull nor branch has nothing to be called by, so it adds no line even
    // though it holds three commits.
    WorkItem nameless;
    nameless.change = change_of(3, 1);
    evidence.items.push_back(nameless);
    evidence.sessions.push_back({ 90'000, "/c/s.jsonl", shared_text("build it"), false });
    // The heading, list, bold and code marks are removed, and so is the carriage return. Only the
    // first two lines with text are shown, so "quoted" and "third" do not appear.
    std::string body = "## Goals\n\n- **Ship** the `api`\r\n> quoted\nthird\n";
    EXPECT_EQ(describe_lines(coded_lines(evidence, body, false)),
        (std::vector<std::string> { "work: Big change | on develop · 9 commits · +1,234 −5 · 7 files",
            "commit: abc0", "commit: abc1", "commit: abc2", "commit: abc3", "commit: abc4", "commit: abc5",
            "note: + 3 more commits", "file: f0", "file: f1", "file: f2", "file: f3", "file: f4",
            "note: + 2 more files", "work: #8 | no commits yet", "work: #42 |",
            "note: Its commits are not in this checkout.", "session: build it 1m 30s", "body: Goals",
            "body: Ship the api" }));

    // While the worker still measures, an unmeasured item waits instead of being written off.
    PhaseEvidence unmeasured = with_status(PhaseStatus::PullOpen);
    unmeasured.items.push_back(pull_item(3, "x", phase_evidence::PullState::Open, std::nullopt));
    EXPECT_EQ(describe_lines(coded_lines(unmeasured, "", true)),
        (std::vector<std::string> { "work: x |", "loading" }));
    // The sizes stored on the item itself fill in when there is no measured change. They give line
    // and file counts but no commits, and the item is no longer noted as missing.
    unmeasured.items[0].additions = 4;
    unmeasured.items[0].deletions = 1;
    unmeasured.items[0].changed_files = 1;
    EXPECT_EQ(describe_lines(coded_lines(unmeasured, "", false)),
        (std::vector<std::string> { "work: x | +4 −1 · 1 file" }));

    // File shares are measured against the first file; an empty file still shows a sliver.
    std::vector<CodedLine> files = coded_lines(evidence, "", false);
    EXPECT_FLOAT_EQ(files[8].get<CodedLine::File>()->share, 1.0f);
    EXPECT_FLOAT_EQ(files[9].get<CodedLine::File>()->share, 2.0f);
}

TEST(PhasesCodedLines, ExactlySixCommitsNeedNoNote)
{
    PhaseEvidence evidence = with_status(PhaseStatus::InProgress);
    WorkItem item = pull_item(1, "Six", phase_evidence::PullState::Open, std::nullopt);
    // Six commits and five files sit exactly on both limits. A note here would announce zero more
    // entries.
    item.change = change_of(6, 5);
    evidence.items.push_back(item);
    std::vector<std::string> lines = describe_lines(coded_lines(evidence, "", false));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.starts_with("note"); }),
        0);
}

// The view over a model, drawn headless.
struct PhasesScene : ::testing::Test {
    gui::test::TestApp app;
    std::vector<PhaseAction> actions;
    // Empty until a state has been built; the view then draws its skeleton.
    std::optional<PhasesModel> model;
    PhasesFrame frame;
    std::vector<PhaseExpansion> expansions;
    // Declared last so that it is destroyed first, while the app and the fields read by its
    // drawing closure still exist.
    std::optional<gui::test::TestWindow> window;

    void open()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        // Records each action in place of the real handler, so a test can check both what was sent
        // and that nothing was sent.
        auto sink = std::make_shared<const std::function<void(const PhaseAction&, gui::Window&, gui::App&)>>(
            [this](const PhaseAction& action, gui::Window&, gui::App&) { actions.push_back(action); });
        window.emplace(gui::test::open_scene(app, { 1000, 800 }, [this, sink](gui::Window&, gui::App&) {
            // Copied on each draw so that the current expansions go in without changing the
            // fixture's own frame.
            PhasesFrame shown = frame;
            shown.expansions = expansions;
            return gui::AnyElement(render(model, shown, sink));
        }));
        window->draw();
    }
};

TEST_F(PhasesScene, SkeletonUntilTheFirstModelThenTheCardAndRows)
{
    frame.title = "Parser plan";
    open();
    EXPECT_EQ(window->find("plan-phases-toggle")->text(), "…");
    EXPECT_FALSE(window->find("plan-phases-count"));
    EXPECT_FALSE(window->find("plan-phase-0"));

    PhasesState state = state_of(3);
    state.checking = true;
    // Only the first of three phases has evidence, so the card counts 1 of 3 and the other two
    // rows fall under not started, chip 0.
    state.evidence = { with_status(PhaseStatus::Merged, MINUTE) };
    state.evidence[0].items.push_back(pull_item(5, "Lexer", phase_evidence::PullState::Merged, std::nullopt));
    model = build(state);
    window->draw();
    EXPECT_EQ(window->find("plan-phases-toggle")->text(), "1 of 3");
    EXPECT_TRUE(window->find("plan-phases-status-3")) << "one merged";
    EXPECT_TRUE(window->find("plan-phases-status-0"));
    EXPECT_FALSE(window->find("plan-phases-status-4")) << "no shipped phase, no chip";
    EXPECT_TRUE(window->find("plan-phases-checking"));
    EXPECT_TRUE(window->find("plan-phase-2"));

    // A pull chip without an address is inert, but the row under it does not toggle either.
    window->click(window->find("plan-phase-pr-0")->center());
    EXPECT_TRUE(actions.empty());
    // The status mark has no action of its own, so a click on it toggles its row; the value sent
    // is the row's position, 1 for the second phase.
    window->click(window->find("plan-phase-status-1")->center());
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<PhaseAction::Toggle>(actions[0].value).row, 1u);
    window->click(window->find("plan-phases-refresh")->center());
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PhaseAction::Refresh>(actions[1].value));

    // Changed directly in the model, without a new build, so that nothing but the flag can explain
    // the missing spinner.
    model->checking = false;
    window->draw();
    EXPECT_FALSE(window->find("plan-phases-checking")) << "the spinner shows exactly while checking";
}

TEST_F(PhasesScene, NoPhasesSaysHowToWriteThem)
{
    // Set before the window opens, so the first draw already has a model and shows the message for
    // an empty plan, not the skeleton.
    model = build(state_of(0));
    open();
    EXPECT_FALSE(window->find("plan-phases-count"));
    auto text = window->find_text("This plan lists no phases");
    ASSERT_TRUE(text);
    // Pins the length of the whole message, since the search above only looks for its beginning. A
    // change to the wording has to update this number.
    EXPECT_EQ(text->text.size(), 118u);
}

} // namespace
} // namespace plan_view::phases_view
