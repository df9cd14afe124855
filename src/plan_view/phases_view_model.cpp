/*
 * Turns the evidence gathered for a plan's phases into the model that the phases view draws.
 * `build` walks the phases with their evidence by index, and for each one sums the changed lines,
 * makes the pull request chips and calls `coded_lines` for the detail rows. The active times of
 * finished phases are collected first, because both the estimate on each phase not started and the
 * summary's estimate line are computed from them. Sources, notice and noun are then filled from
 * the document-wide state. The input is only read and nothing is kept between calls, so a model
 * has to be built again to show newer evidence.
 */
#include "gui/kit/palette.hpp"
#include "plan_view/phase_eta.hpp"
#include "plan_view/phases_view.hpp"
#include "plan_view/view.hpp"

#include <algorithm>
#include <cctype>

namespace palette = gui::kit::palette;

namespace plan_view::phases_view {

namespace {

using phase_evidence::PhaseEvidence;
using phase_evidence::WorkItem;

/// Stands for a phase already coded among the running ones.
constexpr int64_t CODED_MARKER = 0x1FFFFFFFFFFFFFFF;
// Caps on the detail rows: the commit and file limits apply to each work item, the body limit to
// the whole phase. Commits and files beyond their limit are summed up in a "+ N more" note;
// further body lines are dropped silently.
constexpr size_t LISTED_COMMIT_LINES = 6;
constexpr size_t LISTED_FILE_LINES = 5;
constexpr size_t BODY_LINES = 2;
/// The fewest finished phases that give a median.
constexpr int MEDIAN_SAMPLES = 3;

// Decides what counts as finished for the time samples, the done count and the phases left, so
// those figures change together. An open pull request is not finished.
bool phase_done(PhaseStatus status)
{
    return status == PhaseStatus::Merged || status == PhaseStatus::Shipped;
}

// Works byte by byte on a copy. The cast matters because `std::tolower` is undefined for negative
// values, which a plain `char` can hold for non-ASCII bytes.
std::string phases_lower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// Prefers the median and falls back to the range: with no median, a low of 1,800,000 ms and a high
// of 7,200,000 ms give "~30m – 2h". Without an estimate the text is empty, so the row shows no
// time.
std::string phase_estimate_time(const std::optional<phase_eta::PhaseEstimate>& estimate)
{
    if (!estimate)
        return {};
    if (estimate->median_ms)
        return "~" + span_label(*estimate->median_ms);
    return "~" + span_label(estimate->low_ms) + " – " + span_label(estimate->high_ms);
}

// The caller must have checked that `item.pull` is set, since it is dereferenced here unchecked;
// `build` skips items without one first. The release flag changes the wording only for a merged
// pull request. The return after the switch covers a value outside the enumerators.
std::string_view pull_state_word(const WorkItem& item)
{
    switch (item.pull->state) {
    case PullState::Open:
        return "open";
    case PullState::Merged:
        return item.released ? "merged and in a release" : "merged";
    case PullState::Closed:
        return "closed";
    }
    return "open";
}

std::optional<Text> pull_web_address(const WorkItem& item)
{
    if (!item.pull || !item.pull->url)
        return std::nullopt;
    const std::string& url = **item.pull->url;
    if (url.size() > 7 && url.starts_with("https://"))
        return Text(url);
    return std::nullopt;
}

SourceMark gh_source_mark(const phase_evidence::GhState& gh)
{
    using Kind = phase_evidence::GhState::Kind;
    // Starts from the "git only" look, which the states without a usable gh keep as their label.
    // Asking and Ready replace the label, and each case sets its own hint.
    SourceMark mark { "git only", "", "plan-phases-gh", "activity/plan-globe.svg", palette::TEXT_FAINT };
    switch (gh.kind) {
    case Kind::Asking:
        mark.label = "…";
        mark.hint = "Asking GitHub (gh pr list)…";
        break;
    case Kind::Ready:
        mark.label = "gh";
        mark.hint = "GitHub, through gh: open and merged pull requests.";
        mark.colour = palette::TEXT_SECONDARY;
        break;
    case Kind::NotInstalled:
        mark.hint
            = "gh is not installed: pull requests come from merge commits only, so open ones are not seen.";
        break;
    case Kind::SignedOut:
        mark.hint = "gh is signed out (gh auth login): pull requests come from merge commits only.";
        break;
    case Kind::Failed:
        mark.hint = "gh failed (" + (gh.message ? **gh.message : std::string())
            + "): pull requests come from merge commits only.";
        // A failed call stands out in colour, while a missing or signed-out gh keeps the faint
        // default.
        mark.colour = palette::REMOVED;
        break;
    }
    return mark;
}

// Chooses between three results: all merged, no estimate yet, or an estimate with or without a
// median. Only the last carries a confidence. `samples` must hold the active times of finished
// phases, as `build` collects them.
EtaLine phases_eta_line(const phase_evidence::PhasesState& state, std::span<const int64_t> samples)
{
    const size_t n = state.doc.phases.size();
    size_t merged = 0;
    for (const PhaseEvidence& evidence : state.evidence)
        merged += phase_done(evidence.status) ? 1 : 0;
    // The guard keeps the unsigned subtraction from wrapping if the evidence holds more finished
    // entries than the document has phases.
    const size_t left = n > merged ? n - merged : 0;
    // Requiring at least one phase keeps an empty document from reading "All 0 merged".
    if (n >= 1 && merged >= n) {
        return { "All " + std::to_string(n) + " merged", "Every phase has a merged pull request.",
            "activity/plan-check-circle.svg", palette::FRESH, std::nullopt };
    }
    // Finished phases enter neither `running` nor `not_started`, as no time is left for them. A
    // phase in progress contributes the time already spent, or 0 when none is known. One with an
    // open pull request contributes the marker instead of its time, so that it is treated as
    // coded.
    std::vector<int64_t> running;
    uint64_t not_started = 0;
    for (const PhaseEvidence& evidence : state.evidence) {
        if (evidence.status == PhaseStatus::InProgress)
            running.push_back(evidence.active_ms.value_or(0));
        else if (evidence.status == PhaseStatus::PullOpen)
            running.push_back(CODED_MARKER);
        else if (evidence.status == PhaseStatus::NotStarted)
            ++not_started;
    }
    std::optional<phase_eta::PhaseEstimate> estimate = phase_eta::estimate(samples, running, not_started);
    if (!estimate) {
        return { std::to_string(left) + " left · no estimate yet",
            "An estimate needs one finished phase with a session to take its time from.",
            "activity/chat-clock.svg", palette::TEXT_MUTED, std::nullopt };
    }
    std::string range = span_label(estimate->low_ms) + " – " + span_label(estimate->high_ms);
    std::string basis = "Agent time for the " + plural(left, "phase") + " left, from the active time of "
        + plural(estimate->finished, "finished phase")
        + ". Waiting on you is not counted; a phase with an open pull request counts as coded.";
    EtaLine line { "", "", "activity/velk-goal.svg", palette::ACCENT, estimate->confidence };
    // A median adds a headline figure with the range in brackets, as in "≈ 3h left (2h – 5h)". The
    // confidence is clamped to 2 before it indexes the three words, so a larger value reads
    // "high".
    if (estimate->median_ms) {
        static constexpr std::string_view LEVELS[] = { "low", "med", "high" };
        line.label = "≈ " + span_label(*estimate->median_ms) + " left (" + range + ")";
        line.hint = basis + " The first figure is the median; "
            + std::string(LEVELS[std::min<size_t>(estimate->confidence, 2)]) + " confidence.";
    } else {
        // `MEDIAN_SAMPLES` only feeds this sentence; the branch itself depends on whether
        // `phase_eta` supplied a median. If the rule there changes, this text has to follow.
        line.label = "≈ " + range + " left";
        line.hint = basis + " With fewer than " + std::to_string(MEDIAN_SAMPLES)
            + " finished phases there is only a range: half the shortest to twice the longest, per phase.";
    }
    return line;
}

} // namespace

// The table is indexed by the status's numeric value, so its rows must stay in the order of the
// `PhaseStatus` enumerators. A value beyond the table gets the "Not started" look instead of
// reading past its end.
StatusLook status_look(PhaseStatus status)
{
    static constexpr StatusLook LOOKS[] = {
        { "Not started", "activity/plan-circle.svg", palette::TEXT_FAINT },
        { "In progress", "activity/plan-circle-dot.svg", palette::WORKING },
        { "Pull request open", "activity/plan-git-pull-request.svg", palette::CODEX },
        { "Merged", "activity/plan-git-merge.svg", MERGED },
        { "Shipped", "activity/plan-rocket.svg", palette::FRESH },
    };
    size_t index = size_t(status);
    return LOOKS[index < std::size(LOOKS) ? index : 0];
}

std::string grouped(uint64_t n)
{
    std::string digits = std::to_string(n);
    std::string result;
    result.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come form whole groups of three. For
        // 1234567 that is before index 1 (six left) and index 4 (three left), giving "1,234,567";
        // the test on `i` prevents a leading comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            result += ',';
        result += digits[i];
    }
    return result;
}

// Only appends an "s", so callers must pass words with a regular plural. A phrase works too: 3 and
// "more commit" give "3 more commits". Zero takes the plural, "0 files".
std::string plural(uint64_t n, std::string_view word)
{
    if (n == 1)
        return "1 " + std::string(word);
    return grouped(n) + " " + std::string(word) + "s";
}

std::string span_label(int64_t ms)
{
    // Negative durations are treated as zero and so read "<1m".
    const int64_t positive = std::max<int64_t>(ms, 0);
    // Adding half a minute before the division rounds to the nearest minute: 89,999 ms gives 1 and
    // 90,000 ms gives 2.
    const int64_t m = (positive + 30'000) / 60'000;
    if (positive + 30'000 < 60'000)
        return "<1m";
    // The limit is 59.5 minutes rather than 60, because anything from there on rounds to 60
    // minutes. This way the label goes from "59m" to "1h" and never shows "60m".
    if (ms < 3'570'000)
        return std::to_string(m) + "m";
    // The limit is 599.5 minutes, the point where rounding reaches ten hours, so minutes are shown
    // up to "9h 59m". For 3,900,000 ms, `m` is 65, which splits into 1 and 5 and is padded to "1h
    // 05m".
    if (ms < 35'970'000) {
        int64_t h = m / 60;
        int64_t r = m % 60;
        if (r == 0)
            return std::to_string(h) + "h";
        return std::to_string(h) + "h " + (r < 10 ? "0" : "") + std::to_string(r) + "m";
    }
    // From ten hours on, the rounded minutes are rounded again to whole hours: 629 minutes give
    // "10h" and 630 give "11h".
    return std::to_string((m + 30) / 60) + "h";
}

std::string time_hint(const PhaseEvidence& evidence)
{
    using Kind = phase_match::TimeBasis::Kind;
    // The wording follows the basis of the time, not the time itself. `NoTime` leaves the switch
    // and shares the final sentence with any value outside the enumerators.
    switch (evidence.time_basis.kind) {
    case Kind::NoTime:
        break;
    case Kind::Sessions: {
        uint64_t count = evidence.time_basis.sessions;
        std::string who = count == 1 ? std::string("session") : std::to_string(count) + " sessions";
        return "Active time of the " + who + " that worked on it. Waiting on you is not counted.";
    }
    case Kind::Planning:
        return "The planning session's active time up to this phase's merge. Waiting on you is not counted.";
    }
    return "No session was found for this phase, so no time.";
}

// The order of the result is the order on screen: each work item followed by its commits and
// files, then the sessions, then the quoted body lines. The "Nothing yet" note does not end the
// function, so a phase without evidence still quotes its body.
std::vector<CodedLine> coded_lines(const PhaseEvidence& evidence, std::string_view body, bool checking)
{
    std::vector<CodedLine> lines;
    if (evidence.items.empty() && evidence.sessions.empty()) {
        lines.push_back(
            { CodedLine::Note { "Nothing yet: no session, branch or pull request for this phase." } });
    }
    for (const WorkItem& item : evidence.items) {
        // Null means the item has not been measured from its commits. The pull request's own
        // counts then serve as a fallback, and a measured change takes precedence over them
        // wherever both exist.
        const phase_evidence::CodeChange* change = item.change.get();
        std::vector<std::string> meta;
        if (item.base)
            meta.push_back("on " + **item.base);
        bool counts_known = item.additions && item.deletions;
        // Set when the measured change has no commits; line and file counts are then left out, so
        // the text ends at "no commits yet".
        bool ended = false;
        if (change) {
            if (change->commit_count == 0) {
                meta.push_back("no commits yet");
                ended = true;
            } else {
                meta.push_back(plural(change->commit_count, "commit"));
            }
        }
        if (!ended) {
            if (change)
                meta.push_back("+" + grouped(change->additions) + " −" + grouped(change->deletions));
            else if (counts_known)
                meta.push_back("+" + grouped(*item.additions) + " −" + grouped(*item.deletions));
            if (change)
                meta.push_back(plural(change->file_count, "file"));
            else if (item.changed_files)
                meta.push_back(plural(*item.changed_files, "file"));
        }
        // Joins the parts with a dot between them. Base "main", 3 commits, 120 lines added, 8
        // removed and 4 files give "on main · 3 commits · +120 −8 · 4 files".
        std::string joined;
        for (const std::string& part : meta)
            joined += (joined.empty() ? "" : " · ") + part;

        CodedLine::Work work;
        if (!item.pull) {
            // With neither a pull request nor a branch there is nothing to label the line with, so
            // the item adds no lines at all.
            if (!item.branch)
                continue;
            work.label = Text(**item.branch);
            work.icon = "activity/plan-git-branch.svg";
            work.colour = palette::WORKING;
        } else {
            const phase_evidence::PullInfo& pull = *item.pull;
            // The label falls back from the title to the branch name and then to the number, as in
            // "#12", so it is never empty for want of a title.
            if (!pull.title->empty())
                work.label = Text(*pull.title);
            else if (item.branch)
                work.label = Text(**item.branch);
            else
                work.label = "#" + std::to_string(pull.number);
            switch (pull.state) {
            case PullState::Open:
                work.icon = "activity/plan-git-pull-request.svg";
                work.colour = palette::CODEX;
                break;
            case PullState::Merged:
                work.icon = "activity/plan-git-merge.svg";
                work.colour = MERGED;
                break;
            case PullState::Closed:
                work.icon = "activity/plan-x-circle.svg";
                work.colour = palette::TEXT_MUTED;
                break;
            }
        }
        work.meta = std::move(joined);
        work.inferred = item.basis == phase_match::MatchKind::Similar;
        lines.push_back({ std::move(work) });

        if (change) {
            for (size_t i = 0; i < change->commits.size() && i < LISTED_COMMIT_LINES; ++i)
                lines.push_back({ CodedLine::Commit {
                    Text(*change->commits[i].sha), Text(*change->commits[i].subject) } });
            // The total comes from `commit_count`, not from the length of the list. With 9 commits
            // the note reads "+ 3 more commits"; the condition also keeps the unsigned subtraction
            // above zero.
            if (change->commit_count >= LISTED_COMMIT_LINES + 1)
                lines.push_back({ CodedLine::Note {
                    "+ " + plural(change->commit_count - LISTED_COMMIT_LINES, "more commit") } });
            if (!change->files.empty()) {
                const phase_evidence::PathChange& first = change->files.front();
                uint64_t first_size = first.additions + first.deletions;
                // The first file sets the scale, and a unit of at least 1 avoids dividing by zero
                // when it has no changed lines. If the first file has 100 changed lines, one with
                // 25 gets a share of 0.25. The files are taken in the order given, so a larger
                // later file would exceed 1.
                double unit = first_size < 2 ? 1.0 : double(first_size);
                for (size_t i = 0; i < change->files.size() && i < LISTED_FILE_LINES; ++i) {
                    const phase_evidence::PathChange& file = change->files[i];
                    lines.push_back({ CodedLine::File { Text(*file.path), file.additions, file.deletions,
                        float(double(file.additions + file.deletions) / unit) } });
                }
            }
            if (change->file_count >= LISTED_FILE_LINES + 1)
                lines.push_back({ CodedLine::Note {
                    "+ " + plural(change->file_count - LISTED_FILE_LINES, "more file") } });
        } else if (checking) {
            // Without a measured change, the placeholder is shown while the worker is still
            // checking. Afterwards the note appears only if the pull request gave no line counts
            // either; otherwise the meta text already has them.
            lines.push_back({ CodedLine::Loading {} });
        } else if (!counts_known) {
            lines.push_back({ CodedLine::Note { "Its commits are not in this checkout." } });
        }
    }
    for (const phase_evidence::SessionRef& session : evidence.sessions) {
        lines.push_back({ CodedLine::Session { session.path, Text(*session.title),
            session.active_ms ? Text(view::step_duration(*session.active_ms)) : Text(), session.live,
            session.agent } });
    }

    size_t taken = 0;
    size_t start = 0;
    // `<=` lets an empty body or an empty last line pass through once, which `substr` allows at
    // the end position. Setting `start` one past the line's end then moves it beyond the size and
    // ends the loop.
    while (start <= body.size() && taken < BODY_LINES) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view line = body.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        // Strips heading, list, quote and bold marks from the front; the loop below removes
        // asterisks and backticks further in. "- **Ship** the `parser`" becomes "Ship the parser".
        // A rule such as "---" ends up empty and does not use up one of the quoted lines.
        while (!line.empty() && std::string_view(" #*->").find(line.front()) != std::string_view::npos)
            line.remove_prefix(1);
        if (line.empty())
            continue;
        std::string text;
        for (char c : line) {
            if (c != '*' && c != '`')
                text += c;
        }
        lines.push_back({ CodedLine::Body { std::move(text) } });
        ++taken;
    }
    return lines;
}

PhasesModel build(const phase_evidence::PhasesState& state)
{
    PhasesModel model;
    model.plan = state.path;
    model.checking = state.checking;

    std::vector<int64_t> samples;
    for (const PhaseEvidence& evidence : state.evidence) {
        // Finished phases with no time or a time of zero are left out, as they would pull the
        // estimates down.
        if (phase_done(evidence.status) && evidence.active_ms && *evidence.active_ms > 0)
            samples.push_back(*evidence.active_ms);
    }
    // Estimates a single phase not started with nothing running. The result does not depend on the
    // row, so it is computed once and shared by the rows not started.
    const std::optional<phase_eta::PhaseEstimate> one = phase_eta::estimate(samples, {}, 1);
    const PhaseEvidence empty;

    model.rows.reserve(state.doc.phases.size());
    for (size_t i = 0; i < state.doc.phases.size(); ++i) {
        const phases::Phase& phase = state.doc.phases[i];
        // Evidence is matched to phases by position. A phase beyond the end of the evidence uses
        // the default-constructed `empty`, declared outside the loop so that the reference stays
        // valid.
        const PhaseEvidence& evidence = i < state.evidence.size() ? state.evidence[i] : empty;
        PhaseRow row;
        for (const WorkItem& item : evidence.items) {
            std::optional<std::pair<uint64_t, uint64_t>> part;
            if (item.change) {
                // A measured change without commits adds nothing and does not fall back to the
                // pull request's counts. `row.changes` thus stays unset until some item has a
                // figure, which keeps "unknown" apart from "+0 −0".
                if (item.change->commit_count >= 1)
                    part.emplace(item.change->additions, item.change->deletions);
            } else if (item.additions && item.deletions) {
                part.emplace(*item.additions, *item.deletions);
            }
            if (part) {
                if (!row.changes)
                    row.changes.emplace(0, 0);
                row.changes->first += part->first;
                row.changes->second += part->second;
            }
            // The lines are summed before this check so that branches without a pull request still
            // count towards the row's changes.
            if (!item.pull)
                continue;
            PullChip chip;
            chip.number = item.pull->number;
            chip.state = item.pull->state;
            chip.url = pull_web_address(item);
            chip.hint = "#" + std::to_string(chip.number) + " " + *item.pull->title
                + (item.pull->draft ? " (draft)" : "") + " · " + std::string(pull_state_word(item)) + ". "
                + std::string(phase_match::match_text(item.basis))
                + (chip.url ? " Click to open it in the browser." : "");
            row.pulls.push_back(std::move(chip));
        }
        row.lines = coded_lines(evidence, *phase.body, state.checking);
        row.number = Text(*phase.number);
        row.label = Text(*phase.label);
        row.title = Text(*phase.title);
        row.live = std::any_of(evidence.sessions.begin(), evidence.sessions.end(),
            [](const auto& session) { return session.live; });
        row.status = evidence.status;
        row.estimated = evidence.status == PhaseStatus::NotStarted;
        if (row.estimated) {
            row.time = phase_estimate_time(one);
            if (one)
                row.time_hint = "An estimate from " + plural(one->finished, "finished phase") + ".";
        } else {
            if (evidence.active_ms)
                row.time = view::step_duration(*evidence.active_ms);
            row.time_hint = time_hint(evidence);
        }
        // Reverses the status order to match `counts`, which starts with Shipped: status 4 goes to
        // slot 0 and status 0 to slot 4. The clamp keeps the index from wrapping below zero.
        model.counts[4 - std::min<size_t>(size_t(row.status), 4)] += 1;
        model.done += phase_done(row.status) ? 1 : 0;
        model.rows.push_back(std::move(row));
    }
    model.total = model.rows.size();

    if (state.session) {
        model.sources.push_back({ std::to_string(state.sessions_read),
            "Planning session: " + **state.session + ". " + plural(state.sessions_read, "session")
                + " read for time and pull requests.",
            "plan-phases-sessions", "activity/plan-bot.svg", palette::TEXT_SECONDARY });
    } else {
        model.sources.push_back({ "0", "No session of the last 30 days wrote this plan.",
            "plan-phases-sessions", "activity/plan-bot.svg", palette::TEXT_FAINT });
    }
    using RepoKind = phase_evidence::RepoState::Kind;
    // Only a ready repository adds the git and gh marks, after the session mark. While the state
    // is pending there is neither a mark nor a notice; the other states explain in the notice why
    // git was not read.
    switch (state.repo.kind) {
    case RepoKind::Pending:
        break;
    case RepoKind::NoSession:
        model.notice
            = "No session of the last 30 days wrote this plan, so there is no repository to check its "
              "phases against.";
        break;
    case RepoKind::NotRepository:
        model.notice = (state.repo.folder ? **state.repo.folder : std::string())
            + " is not a git repository, so only sessions are checked.";
        break;
    case RepoKind::GitMissing:
        model.notice = "git was not found, so only sessions are checked.";
        break;
    case RepoKind::Ready: {
        std::string main = state.repo.main ? **state.repo.main : std::string();
        std::string folder = state.repo.folder ? **state.repo.folder : std::string();
        model.sources.push_back({ main,
            "Git: " + folder + ", against " + main + " as this checkout last saw it. Nothing is fetched.",
            "plan-phases-git", "activity/plan-git-branch.svg", palette::TEXT_SECONDARY });
        model.sources.push_back(gh_source_mark(state.gh));
        break;
    }
    }

    // The noun is the lower-case kind with an "s", so "Milestone" gives "milestones". "PR" is an
    // exception to keep its capitals, and a document without phases falls back to "phases".
    std::string word = phases_lower(state.doc.word);
    if (word.empty())
        model.noun = "phases";
    else if (word == "pr")
        model.noun = "PRs";
    else
        model.noun = word + "s";
    model.eta = phases_eta_line(state, samples);
    return model;
}

} // namespace plan_view::phases_view
