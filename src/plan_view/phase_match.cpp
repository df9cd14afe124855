/*
 * Ties sessions, pull requests and branches to the phases of a plan, then derives how far each
 * phase has come. The free assign builds one Matcher from the plan and asks it about items that
 * the plan does not list by pull number or branch name. Linking sweeps then carry a found phase to
 * items still unmatched. The resulting Assignment goes to progress, which works out status, merge
 * time and active time. Items and phases are referred to by index, so both calls need the same
 * document and the same spans in the same order.
 */
#include "plan_view/phase_match.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

namespace plan_view::phase_match {

using live_diff::transcript::decode_char;

namespace {

constexpr float SIMILAR_AT_LEAST = 0.6f;
// Least distance between the best score and the next one: 0.8 against 0.7 is refused, 0.8 against
// 0.6 is accepted.
constexpr float CLEAR_LEAD = 0.15f;
// Counted in characters, not bytes; mentions further into a body are not looked for.
constexpr size_t BODY_CHARS = 1200;

constexpr std::array<std::string_view, 44> STOP_WORDS { "the", "and", "for", "with", "from", "into", "in",
    "on", "of", "to", "as", "an", "or", "by", "at", "is", "it", "its", "own", "pr", "phase", "part", "step",
    "stage", "milestone", "sprint", "feat", "feature", "fix", "chore", "docs", "refactor", "desktop",
    "claude", "codex", "orvilan", "new", "add", "use", "via", "plus", "that", "this", "then" };

// Letters and numbers of every script count, so "é" belongs to a word, while "-", "_" and "/" end
// one.
bool is_alnum(char32_t c)
{
    if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC))
        return true;
    const int8_t type = u_charType(UChar32(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The root locale keeps the result independent of the user's language; Turkish rules, for one,
// would lowercase "I" differently and break comparisons. Lowercasing can change the byte length,
// so offsets into the result do not fit the original text.
std::string lowercase(std::string_view text)
{
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

bool contains(const std::vector<std::string>& list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Whether the phase lists the pull request number / names the branch.
std::optional<size_t> phase_listing(const phases::PhaseDoc& doc, uint32_t number)
{
    // Phases are tried in document order, so the first one wins when two list the same number.
    for (size_t i = 0; i < doc.phases.size(); ++i) {
        const std::vector<uint32_t>& pulls = doc.phases[i].pulls;
        if (std::find(pulls.begin(), pulls.end(), number) != pulls.end())
            return i;
    }
    return std::nullopt;
}

// The comparison is exact and case-sensitive, and the earliest phase with the hint wins.
std::optional<size_t> phase_naming(const phases::PhaseDoc& doc, std::string_view branch)
{
    for (size_t i = 0; i < doc.phases.size(); ++i) {
        for (const auto& hint : doc.phases[i].branch_hints) {
            if (*hint == branch)
                return i;
        }
    }
    return std::nullopt;
}

// Two independent ties count: the session lists the pull request's number, or it worked on the
// branch the pull request is made from. A pull request without a head branch can be tied by number
// alone.
bool session_links_pull(const SessionFacts& session, const PullFacts& pull)
{
    if (std::find(session.pulls.begin(), session.pulls.end(), pull.number) != session.pulls.end())
        return true;
    return pull.head_branch && contains(session.branches, *pull.head_branch);
}

} // namespace

std::string_view match_text(MatchKind kind)
{
    switch (kind) {
    case MatchKind::Named:
        return "It names this phase.";
    case MatchKind::Similar:
        return "Matched by its title, not by name.";
    case MatchKind::Linked:
        return "Linked from a session or branch of this phase.";
    }
    // Reached when the value is none of the enumerators; the caller then gets an empty text.
    return {};
}

std::string_view status_label(PhaseStatus status)
{
    // Indexed by the enum's numeric value, so the order must follow PhaseStatus, and a new status
    // needs its label at the same position.
    static constexpr std::array<std::string_view, 5> LABELS { "Not started", "In progress",
        "Pull request open", "Merged", "Shipped" };
    return LABELS[size_t(status)];
}

// Splits at characters that are neither letter nor number and keeps words in order of first use.
// "Phase 2: Login screens" gives "login" and "screen": "phase" is a stop word and "2" is too
// short.
std::vector<std::string> words(std::string_view text)
{
    const std::string lowered = lowercase(text);
    std::vector<std::string> result;
    std::string run;
    // Characters are counted apart from bytes, so a lone "é", two bytes long, is still dropped as
    // a single character.
    size_t run_chars = 0;
    auto finish = [&] {
        if (run_chars >= 2) {
            // The plural cut comes before the stop word and duplicate checks, so "phases" is
            // dropped as "phase" and "screen screens" yields one word. Words of up to three bytes
            // and those in "ss", such as "ios" and "class", stay whole.
            if (run.size() > 3 && run.ends_with('s') && !run.ends_with("ss"))
                run.pop_back();
            if (std::find(STOP_WORDS.begin(), STOP_WORDS.end(), run) == STOP_WORDS.end()
                && !contains(result, run))
                result.push_back(run);
        }
        run.clear();
        run_chars = 0;
    };
    size_t index = 0;
    while (index < lowered.size()) {
        const size_t start = index;
        // decode_char moves index past the character, so start to index spans its bytes.
        const char32_t c = decode_char(lowered, index);
        if (is_alnum(c)) {
            run.append(lowered, start, index - start);
            ++run_chars;
        } else {
            finish();
        }
    }
    // A word that reaches the end of the text has no separator after it to close it.
    finish();
    return result;
}

// Depth counting handles nesting: "Sync (v1 (beta)) engine" keeps "Sync" and "engine". A stray ")"
// is dropped without effect, and an unclosed "(" drops the rest of the text. Working on bytes
// cannot split a character, since no byte of a multi-byte UTF-8 character equals a parenthesis.
std::string without_brackets(std::string_view text)
{
    std::string kept;
    size_t depth = 0;
    for (char c : text) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0)
                --depth;
        } else if (depth == 0) {
            kept.push_back(c);
        }
    }
    return kept;
}

// Fills m_numbers and m_title_words in step, one entry per phase, so that a position in either is
// the phase index that the other methods return.
Matcher::Matcher(const phases::PhaseDoc& doc)
    : m_kind_word(lowercase(doc.word))
{
    for (const phases::Phase& phase : doc.phases) {
        m_numbers.push_back(lowercase(*phase.number));
        m_title_words.push_back(words(without_brackets(*phase.title)));
    }
    for (const std::vector<std::string>& title : m_title_words) {
        for (const std::string& word : title) {
            // A word shared by several titles gets its weight at the first title and is skipped at
            // the later ones.
            if (std::any_of(m_weights.begin(), m_weights.end(),
                    [&](const auto& entry) { return entry.first == word; }))
                continue;
            // The weight is one over the number of titles with the word: in four titles it counts
            // 0.25, in one title 1. The word comes from one of these titles, so the count is at
            // least 1 and the division is defined.
            const auto users = std::count_if(m_title_words.begin(), m_title_words.end(),
                [&](const auto& other) { return contains(other, word); });
            m_weights.emplace_back(word, 1.0f / float(users));
        }
    }
}

float Matcher::weight(const std::string& word) const
{
    for (const auto& [known, weight] : m_weights) {
        if (known == word)
            return weight;
    }
    // A word found in no title weighs as much as one unique to a title. It adds to the weight of
    // the text and so lowers the share of the text that a phase can cover.
    return 1.0f;
}

// Pools the words of the texts and measures the weight each title shares with them, against the
// title's weight and against the text's; the larger ratio counts. With all weights 1, the title
// "Login screen" and the text "login screen polish button" give 2/2 and 2/4, so the score is 1.
std::vector<std::pair<float, bool>> Matcher::scores(std::span<const std::string> texts) const
{
    std::vector<std::string> united;
    for (const std::string& text : texts) {
        for (std::string& word : words(text)) {
            if (!contains(united, word))
                united.push_back(std::move(word));
        }
    }
    float text_weight = 0.0f;
    for (const std::string& word : united)
        text_weight += weight(word);
    std::vector<std::pair<float, bool>> result;
    for (const std::vector<std::string>& title : m_title_words) {
        float shared = 0.0f;
        float whole = 0.0f;
        size_t common = 0;
        for (const std::string& word : title) {
            whole += weight(word);
            if (contains(united, word)) {
                shared += weight(word);
                ++common;
            }
        }
        // The flag marks a match as strong when two words are shared, or one for a title of a
        // single word. One shared word out of several can score high but stays weak.
        if (common > 0 && whole > 0.0f && text_weight > 0.0f)
            result.emplace_back(
                std::max(shared / whole, shared / text_weight), common >= std::min<size_t>(title.size(), 2));
        else
            result.emplace_back(0.0f, false);
    }
    return result;
}

// Picks the best strong phase and gives it back only if it reaches the minimum score and leads
// clearly. Two phases tied for best leave a lead of 0, so neither is returned.
std::optional<std::pair<size_t, float>> Matcher::similar(std::span<const std::string> texts) const
{
    const std::vector<std::pair<float, bool>> all = scores(texts);
    std::optional<size_t> best;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].second && (!best || all[i].first >= all[*best].first))
            best = i;
    }
    if (!best)
        return std::nullopt;
    // Weak phases compete here as well: a strong 0.65 next to a weak 0.55 leads by about 0.1 and
    // is refused.
    float runner_up = 0.0f;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i != *best)
            runner_up = std::max(runner_up, all[i].first);
    }
    const float score = all[*best].first;
    if (score >= SIMILAR_AT_LEAST && score - runner_up >= CLEAR_LEAD)
        return std::pair(*best, score);
    return std::nullopt;
}

// Finds the plan's kind word, then separators, then a phase number, as in "phase 2", "Phase #2" or
// "phase-2". Numbers that no phase has are passed over, so a result is a valid phase index.
std::vector<size_t> Matcher::mentions(std::string_view text) const
{
    std::vector<size_t> found;
    // An empty word would be found at the same position again and again, and the search would not
    // end.
    if (m_kind_word.empty())
        return found;
    const std::string lowered = lowercase(text);
    const std::string_view view = lowered;
    size_t from = 0;
    while (true) {
        const size_t at = view.find(m_kind_word, from);
        if (at == std::string_view::npos)
            break;
        // Advanced before the checks below, so that each continue resumes after this occurrence.
        from = at + m_kind_word.size();
        // A letter or digit directly before means the word is the tail of another one, as in
        // "multiphase 2". The loop steps back over UTF-8 continuation bytes so that a whole
        // character is decoded.
        if (at > 0) {
            size_t before = at - 1;
            while (before > 0 && (static_cast<unsigned char>(view[before]) & 0xC0) == 0x80)
                --before;
            if (is_alnum(decode_char(view, before)))
                continue;
        }
        size_t index = at + m_kind_word.size();
        size_t separators = 0;
        while (index < view.size()) {
            if (view[index] == ' ' || view[index] == '#' || view[index] == '-' || view[index] == ':'
                || view[index] == '_') {
                // These separators are one byte long; the no-break space below takes two in UTF-8.
                ++index;
            } else if (view.substr(index).starts_with("\u00a0")) {
                index += 2;
            } else {
                break;
            }
            ++separators;
        }
        // At least one separator is required, which rules out "phase2" and also "phases 2", where
        // an "s" follows.
        if (separators == 0)
            continue;
        const size_t token_start = index;
        // The whole run is taken, so "phase 2b" asks for the number "2b" and not for "2".
        while (index < view.size()) {
            size_t next = index;
            if (!is_alnum(decode_char(view, next)))
                break;
            index = next;
        }
        std::string token(view.substr(token_start, index - token_start));
        // A dot followed by digits may belong to the number. "phase 2.1" means 2.1 if the plan has
        // such a phase; otherwise the token stays "2". A dot that ends a sentence has no digit
        // after it and is left alone.
        if (index + 1 < view.size() && view[index] == '.' && view[index + 1] >= '0'
            && view[index + 1] <= '9') {
            size_t end = index + 1;
            while (end < view.size() && view[end] >= '0' && view[end] <= '9')
                ++end;
            std::string longer(view.substr(token_start, end - token_start));
            if (contains(m_numbers, longer))
                token = std::move(longer);
        }
        if (token.empty())
            continue;
        // Both sides are lowercase here, so "Phase IV" finds the number "IV".
        auto number = std::find(m_numbers.begin(), m_numbers.end(), token);
        if (number != m_numbers.end())
            found.push_back(size_t(number - m_numbers.begin()));
    }
    return found;
}

// Tries the strongest evidence first: a phase named in the texts, then one named in the body of a
// trusted item, then likeness to a title. The cutoff affects the last step alone, so a named phase
// holds for an item of any age.
Match Matcher::assign(const ItemFacts& facts, std::optional<int64_t> cutoff) const
{
    const std::vector<std::pair<float, bool>> all = scores(facts.texts);
    for (const std::string& text : facts.texts) {
        for (size_t phase : mentions(text)) {
            // From an item that is not trusted, a mention counts only if its texts also share a
            // title word with that phase. Otherwise the next mention is tried.
            if (facts.trusted || all[phase].first > 0.0f)
                return std::pair(phase, MatchKind::Named);
        }
    }
    if (facts.trusted && facts.body) {
        const std::string body
            = facts.body->substr(0, live_diff::transcript::char_prefix_bytes(*facts.body, BODY_CHARS));
        std::vector<size_t> named = mentions(body);
        // Sorting comes first because unique removes only neighbouring repeats; a phase mentioned
        // five times then counts as one.
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        if (named.size() == 1)
            return std::pair(named.front(), MatchKind::Named);
        if (named.size() > 1) {
            std::optional<size_t> best;
            for (size_t phase : named) {
                // With several phases named in the body, the title and branch names decide. On
                // equal scores the later phase wins.
                if (all[phase].first > 0.0f && (!best || all[phase].first >= all[*best].first))
                    best = phase;
            }
            if (best)
                return std::pair(*best, MatchKind::Named);
            // The texts share nothing with the named phases, so the body's own words are scored
            // instead. Here a clear lead is needed: 0.7 against 0.5 settles it, while 0.5 against
            // 0.4 falls through to the title match.
            const std::vector<std::string> alone { body };
            const std::vector<std::pair<float, bool>> body_scores = scores(alone);
            std::stable_sort(named.begin(), named.end(),
                [&](size_t a, size_t b) { return body_scores[a].first > body_scores[b].first; });
            if (body_scores[named[0]].first - body_scores[named[1]].first >= CLEAR_LEAD)
                return std::pair(named[0], MatchKind::Named);
        }
    }
    // An item older than the plan cannot be matched by its title.
    if (cutoff && (!facts.time_ms || *facts.time_ms < *cutoff))
        return std::nullopt;
    // With a cutoff set, an item without a time has already been turned away above, just like one
    // that is too old.
    if (auto found = similar(facts.texts))
        return std::pair(found->first, MatchKind::Similar);
    return std::nullopt;
}

// Works in two stages: each item is first matched on its own evidence, then the sweeps fill gaps
// through links. The result has one entry per input item at the same index, empty where no phase
// was found.
Assignment assign(const phases::PhaseDoc& doc, std::span<const SessionFacts> sessions,
    std::span<const PullFacts> pulls, std::span<const BranchFacts> branches, std::optional<int64_t> cutoff)
{
    const Matcher matcher(doc);
    Assignment result { std::vector<Match>(sessions.size()), std::vector<Match>(pulls.size()),
        std::vector<Match>(branches.size()) };
    for (size_t i = 0; i < pulls.size(); ++i) {
        const PullFacts& pull = pulls[i];
        // A listed number takes precedence over a branch hint, and either one skips the matcher
        // and its cutoff.
        std::optional<size_t> listed = phase_listing(doc, pull.number);
        if (!listed && pull.head_branch)
            listed = phase_naming(doc, *pull.head_branch);
        if (listed) {
            result.pulls[i] = std::pair(*listed, MatchKind::Named);
            continue;
        }
        ItemFacts facts { .time_ms = pull.created_ms ? pull.created_ms : pull.merged_ms,
            .texts = { pull.title },
            .body = std::nullopt,
            .trusted = false };
        if (pull.head_branch)
            facts.texts.push_back(*pull.head_branch);
        Match match = matcher.assign(facts, cutoff);
        // Title and branch together gave nothing, so the branch is tried alone, and its phase is
        // taken unless the title clearly points elsewhere. Take phases "Login form" and "Sync
        // queue": branch "feat/login-form" with title "Tidy sync queue" scores 1 for both, and as
        // each text alone picks a different phase, the pull request stays unmatched.
        if (!match && pull.head_branch) {
            facts.texts = { *pull.head_branch };
            Match by_branch = matcher.assign(facts, cutoff);
            const std::vector<std::string> title { pull.title };
            const auto by_title = matcher.similar(title);
            if (by_branch && (!by_title || by_title->first == by_branch->first))
                match = by_branch;
        }
        result.pulls[i] = match;
    }
    for (size_t i = 0; i < branches.size(); ++i) {
        if (std::optional<size_t> named = phase_naming(doc, branches[i].name)) {
            result.branches[i] = std::pair(*named, MatchKind::Named);
            continue;
        }
        result.branches[i] = matcher.assign(ItemFacts { .time_ms = branches[i].committed_ms,
                                                .texts = { branches[i].name },
                                                .body = std::nullopt,
                                                .trusted = false },
            cutoff);
    }
    for (size_t i = 0; i < sessions.size(); ++i) {
        const SessionFacts& session = sessions[i];
        // Planning sessions stay unmatched, and the sweeps below skip them too, so they pass no
        // phase on.
        if (session.planning)
            continue;
        ItemFacts facts { .time_ms = session.time_ms,
            .texts = { session.title },
            .body = session.body,
            .trusted = session.family };
        // Branch names go after the title, so a phase mentioned in the title is considered first.
        facts.texts.insert(facts.texts.end(), session.branches.begin(), session.branches.end());
        result.sessions[i] = matcher.assign(facts, cutoff);
    }

    // Links can chain: a pull request gives its phase to a session, which gives it to a branch,
    // which gives it to another pull request. Sweeps only fill empty entries and never replace a
    // match; after three, what is still unreached stays unmatched.
    for (int sweep = 0; sweep < 3; ++sweep) {
        bool changed = false;
        for (size_t s = 0; s < sessions.size(); ++s) {
            const SessionFacts& session = sessions[s];
            if (session.planning)
                continue;
            if (!result.sessions[s]) {
                // Pull requests are asked before branches, and the first matched one in input
                // order decides.
                for (size_t p = 0; p < pulls.size() && !result.sessions[s]; ++p) {
                    if (result.pulls[p] && session_links_pull(session, pulls[p]))
                        result.sessions[s] = std::pair(result.pulls[p]->first, MatchKind::Linked);
                }
                for (size_t b = 0; b < branches.size() && !result.sessions[s]; ++b) {
                    if (result.branches[b] && contains(session.branches, branches[b].name))
                        result.sessions[s] = std::pair(result.branches[b]->first, MatchKind::Linked);
                }
                changed = changed || result.sessions[s].has_value();
                // A session linked just now passes its phase on in the next sweep, not in this
                // one.
                continue;
            }
            const size_t phase = result.sessions[s]->first;
            for (size_t p = 0; p < pulls.size(); ++p) {
                if (!result.pulls[p] && session_links_pull(session, pulls[p])) {
                    result.pulls[p] = std::pair(phase, MatchKind::Linked);
                    changed = true;
                }
            }
            for (size_t b = 0; b < branches.size(); ++b) {
                if (!result.branches[b] && contains(session.branches, branches[b].name)) {
                    result.branches[b] = std::pair(phase, MatchKind::Linked);
                    changed = true;
                }
            }
        }
        // A pull request and its head branch share a phase, whichever of the two had it. If both
        // are already matched, differing phases are left as they are.
        for (size_t p = 0; p < pulls.size(); ++p) {
            if (!pulls[p].head_branch)
                continue;
            auto branch = std::find_if(branches.begin(), branches.end(),
                [&](const BranchFacts& candidate) { return candidate.name == *pulls[p].head_branch; });
            if (branch == branches.end())
                continue;
            const size_t b = size_t(branch - branches.begin());
            if (result.pulls[p] && !result.branches[b]) {
                result.branches[b] = std::pair(result.pulls[p]->first, MatchKind::Linked);
                changed = true;
            } else if (result.branches[b] && !result.pulls[p]) {
                result.pulls[p] = std::pair(result.branches[b]->first, MatchKind::Linked);
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    return result;
}

// Builds one entry per phase in document order: first the items assigned to it, then the status
// from those items, then the time. Planning time is shared out last because it needs the merge
// times of all phases.
std::vector<PhaseProgress> progress(const phases::PhaseDoc& doc, std::span<const SessionFacts> sessions,
    std::span<const PullFacts> pulls, std::span<const BranchFacts> branches, const Assignment& assignment,
    std::optional<int64_t> cutoff, const PlanningActive& planning_active)
{
    std::vector<PhaseProgress> result(doc.phases.size());
    for (size_t phase = 0; phase < doc.phases.size(); ++phase) {
        PhaseProgress& entry = result[phase];
        auto assigned = [phase](const Match& match) { return match && match->first == phase; };
        for (size_t s = 0; s < sessions.size(); ++s) {
            if (assigned(assignment.sessions[s]))
                entry.sessions.push_back(s);
        }
        bool open = false;
        bool any_merged = false;
        // Starts true and is narrowed by each merged pull request; it is read only once any_merged
        // is set.
        bool all_released = true;
        std::optional<int64_t> latest_merge;
        for (size_t p = 0; p < pulls.size(); ++p) {
            // Pull requests closed without a merge are neither listed nor counted towards the
            // status.
            if (!assigned(assignment.pulls[p]) || pulls[p].state == PullState::Closed)
                continue;
            entry.pulls.push_back(p);
            if (pulls[p].state == PullState::Open) {
                open = true;
            } else {
                any_merged = true;
                all_released = all_released && pulls[p].released;
                if (pulls[p].merged_ms)
                    latest_merge = std::max(latest_merge.value_or(*pulls[p].merged_ms), *pulls[p].merged_ms);
            }
        }
        for (size_t b = 0; b < branches.size(); ++b) {
            if (!assigned(assignment.branches[b]))
                continue;
            const BranchFacts& branch = branches[b];
            const bool heads_a_pull = std::any_of(entry.pulls.begin(), entry.pulls.end(),
                [&](size_t p) { return pulls[p].head_branch == branch.name; });
            // A linked branch sitting exactly on another holds no work of its own.
            const bool empty_link
                = branch.stacked == 0u && assignment.branches[b]->second == MatchKind::Linked;
            if (heads_a_pull || empty_link)
                continue;
            // Last committed no later than the phase's latest merge, the branch counts as
            // finished. Without a commit time or without a merge to compare with, it stays listed.
            if (branch.committed_ms && latest_merge && *branch.committed_ms <= *latest_merge)
                continue;
            entry.branches.push_back(b);
        }
        // The order is the rule: an open pull request outranks a live branch, which outranks a
        // merge. A phase with merged work and a newer branch is therefore in progress and gets no
        // merge time.
        if (open) {
            entry.status = PhaseStatus::PullOpen;
        } else if (!entry.branches.empty()) {
            entry.status = PhaseStatus::InProgress;
        } else if (any_merged) {
            // A single merged pull request that is not released keeps the phase at Merged.
            entry.status = all_released ? PhaseStatus::Shipped : PhaseStatus::Merged;
            entry.merged_ms = latest_merge;
        } else if (!entry.sessions.empty()) {
            entry.status = PhaseStatus::InProgress;
        }
        uint64_t timed = 0;
        int64_t total = 0;
        for (size_t s : entry.sessions) {
            if (sessions[s].active_ms) {
                total += *sessions[s].active_ms;
                ++timed;
            }
        }
        // Sessions without a time are left out of the sum and the count: 10, unknown and 5 give 15
        // from 2 sessions. With none timed, active_ms stays unset and does not become 0.
        if (timed > 0) {
            entry.active_ms = total;
            entry.time_basis = TimeBasis { TimeBasis::Kind::Sessions, timed };
        }
    }
    if (!cutoff || !planning_active)
        return result;
    // A phase the planning session itself carried to a merge gets its time since the previous such merge.
    std::vector<std::pair<int64_t, size_t>> merges;
    for (size_t phase = 0; phase < result.size(); ++phase) {
        const PhaseProgress& entry = result[phase];
        if (entry.sessions.empty() && entry.merged_ms
            && (entry.status == PhaseStatus::Merged || entry.status == PhaseStatus::Shipped))
            merges.emplace_back(*entry.merged_ms, phase);
    }
    // Ordered by merge time, then by phase index, so that each span below starts where the
    // previous one ended.
    std::sort(merges.begin(), merges.end());
    int64_t start = *cutoff;
    for (const auto& [time, phase] : merges) {
        // A merge at or before the start leaves no span to measure. Of two phases merged at the
        // same instant, only the first can get time.
        if (time <= start)
            continue;
        // With a cutoff of 100 and merges at 300 and 500, the spans are 100 to 300 and 300 to 500,
        // so no time is counted twice.
        const int64_t active = planning_active(start, time);
        if (active >= 1) {
            result[phase].active_ms = active;
            result[phase].time_basis = TimeBasis { TimeBasis::Kind::Planning, 0 };
        }
        // Moves on even when no activity was found, so an idle span is not added to the next
        // phase.
        start = time;
    }
    return result;
}

} // namespace plan_view::phase_match
