/*
 * Reads a Markdown plan and extracts its phases with number, title, body, branch names and pull
 * request numbers. The parse function walks the lines once and collects candidates from headings,
 * bold lines and numbered lists; winners then keeps the one group of the same kind and level that
 * best describes the plan. Each kept candidate is given the lines up to the next one or to a
 * closing heading, and branch_hints and numbers_after search that text. Candidates must stay in
 * document order throughout, since the section bounds depend on it.
 */
#include "plan_view/phases.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>

namespace plan_view::phases {

using live_diff::transcript::decode_char;
using live_diff::transcript::shared_text;
using live_diff::transcript::split_white_space;
using live_diff::transcript::trim_start_white_space;
using live_diff::transcript::trim_white_space;

namespace {

constexpr size_t TITLE_CHARS = 160;
constexpr size_t BODY_CHARS = 6000;
// Phases past this number are dropped from the end of the plan.
constexpr size_t MAX_PHASES = 64;
// Headings use their depth, 1 to 6, as level. Bold lines and list items continue that scale, so
// they must stay above 6 for headings to win over them in winners.
constexpr uint8_t LEVEL_BOLD = 7;
constexpr uint8_t LEVEL_ITEM = 8;

struct Kind {
    std::string_view keyword;
    std::string_view word;
};
// The position is the kind number stored in candidates and used in SECTION_WORDS, so reordering
// the table changes both. Keywords must be lowercase, because only the text is lowered for the
// comparison.
constexpr std::array<Kind, 8> KINDS { Kind { "phase", "Phase" }, Kind { "milestone", "Milestone" },
    Kind { "stage", "Stage" }, Kind { "part", "Part" }, Kind { "sprint", "Sprint" },
    Kind { "iteration", "Iteration" }, Kind { "pr", "PR" }, Kind { "step", "Step" } };

struct SectionWord {
    std::string_view word;
    uint8_t kind;
};
// Headings that announce a numbered list of phases, with the kind its items get. Items under
// "Roadmap" become phases, kind 0.
constexpr std::array<SectionWord, 6> SECTION_WORDS { SectionWord { "phases", 0 },
    SectionWord { "roadmap", 0 }, SectionWord { "milestones", 1 }, SectionWord { "stages", 2 },
    SectionWord { "sprints", 4 }, SectionWord { "iterations", 5 } };

// Compared exactly with the part before the first slash, so that a path such as "src/app.cpp" is
// not taken for a branch.
constexpr std::array<std::string_view, 16> BRANCH_PREFIXES { "ci", "fix", "feat", "docs", "perf", "test",
    "chore", "build", "spike", "codex", "bugfix", "hotfix", "claude", "feature", "release", "refactor" };

// A possible phase before the choice between groups. The line is a zero-based index, detail is
// filled by list items alone, and text keeps the source wording for the search for branches and
// pull requests.
struct Candidate {
    std::string number;
    std::string title;
    std::string text;
    std::string detail;
    uint8_t kind = 0;
    size_t line = 0;
    uint8_t level = 0;
};

// Plain range checks do not depend on the locale, and bytes of multi-byte characters fail them.
bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool any_alnum(char32_t c)
{
    if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC))
        return true;
    const int8_t type = u_charType(UChar32(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The white-space character at the start of `text`, as its byte length; 0 when there is none.
size_t white_space_at(std::string_view text)
{
    // The decoder needs at least one byte to read.
    if (text.empty())
        return 0;
    size_t index = 0;
    const char32_t c = decode_char(text, index);
    return u_isUWhiteSpace(UChar32(c)) ? index : 0;
}

std::string_view skip_white_space(std::string_view text)
{
    return trim_start_white_space(text);
}

// The lines are views into text, which must outlive them. Both "\n" and "\r\n" endings are
// removed, blank lines are kept, and a final line break adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Decides whether what follows a keyword is a phase number: "12", "2.1", "B", "M3" or "IV".
// Ordinary words fail, so a heading like "Phase out the old API" is not a phase.
bool valid_token(std::string_view token)
{
    if (token.empty() || token.size() > 6)
        return false;
    if (std::all_of(token.begin(), token.end(), is_ascii_digit))
        return true;
    // A dot needs something on both sides; "2." and ".1" are refused.
    if (const size_t dot = token.find('.'); dot != std::string_view::npos)
        return dot > 0 && dot + 1 < token.size();
    if (token.size() == 1 && is_ascii_letter(token[0]))
        return true;
    // One or two letters followed by one to three digits, such as "M3" or "AB12".
    size_t letters = 0;
    while (letters < token.size() && is_ascii_letter(token[letters]))
        ++letters;
    const size_t digits = token.size() - letters;
    if (letters >= 1 && letters <= 2 && digits >= 1 && digits <= 3
        && std::all_of(token.begin() + std::ptrdiff_t(letters), token.end(), is_ascii_digit))
        return true;
    // Roman numerals must be capitals made of I, V and X; the order of the letters is not checked.
    return token.size() >= 2 && token.size() <= 4
        && std::all_of(token.begin(), token.end(), [](char c) { return c == 'I' || c == 'V' || c == 'X'; });
}

// The heading text of a Markdown heading line and its depth.
std::optional<std::pair<std::string_view, uint8_t>> heading_of(std::string_view line)
{
    size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ')
        ++spaces;
    // In Markdown, four or more spaces of indent make a code block, not a heading.
    if (spaces > 3)
        return std::nullopt;
    size_t hashes = 0;
    while (spaces + hashes < line.size() && line[spaces + hashes] == '#')
        ++hashes;
    if (hashes < 1 || hashes > 6)
        return std::nullopt;
    std::string_view rest = line.substr(spaces + hashes);
    // White space must follow the hashes, so "#12" at the start of a line is not a heading. Hashes
    // with nothing after them count as an empty heading.
    if (!rest.empty() && white_space_at(rest) == 0)
        return std::nullopt;
    rest = trim_white_space(rest);
    // Closing hashes are decoration: "## Phase 1 ##" gives "Phase 1".
    while (rest.ends_with('#'))
        rest.remove_suffix(1);
    return std::pair(trim_white_space(rest), uint8_t(hashes));
}

// Looks for a whole section word anywhere in the heading and takes the first hit, so "Delivery
// phases" gives kind 0 while "phased" does not match.
std::optional<uint8_t> section_kind_of(std::string_view heading)
{
    std::string words = plain(heading);
    std::transform(words.begin(), words.end(), words.begin(), ascii_lower);
    size_t start = 0;
    while (start < words.size()) {
        size_t end = start;
        while (end < words.size() && is_ascii_alnum(words[end]))
            ++end;
        const std::string_view word = std::string_view(words).substr(start, end - start);
        for (const SectionWord& section : SECTION_WORDS) {
            if (word == section.word)
                return section.kind;
        }
        // Steps over one separator. Several in a row produce empty words, which match nothing.
        start = end + 1;
    }
    return std::nullopt;
}

// Turns an item like "1. Parser: reads the plan" into a candidate with the title "Parser" and the
// detail "reads the plan". Returns nothing when the line is no numbered item or leaves no title.
std::optional<Candidate> list_item(std::string_view line, uint8_t kind, size_t index)
{
    size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ')
        ++spaces;
    if (spaces > 3)
        return std::nullopt;
    size_t digits = 0;
    while (spaces + digits < line.size() && is_ascii_digit(line[spaces + digits]))
        ++digits;
    if (digits < 1 || digits > 3 || spaces + digits >= line.size())
        return std::nullopt;
    const char marker = line[spaces + digits];
    if (marker != '.' && marker != ')')
        return std::nullopt;
    const std::string_view after = line.substr(spaces + digits + 1);
    // White space after the marker is required, so a line starting with "2.1" is no item.
    if (white_space_at(after) == 0)
        return std::nullopt;
    const std::string_view item = trim_white_space(after);
    std::string title;
    std::string detail;
    size_t close;
    // A bold start is taken as the title: "**Parser:** reads" gives "Parser" and "reads". A colon
    // or dot inside the bold part is cut off as well.
    if (item.starts_with("**") && (close = item.find("**", 2)) != std::string_view::npos) {
        title = plain(item.substr(2, close - 2));
        while (!title.empty() && (title.back() == ':' || title.back() == '.'))
            title.pop_back();
        title = std::string(trim_white_space(title));
        detail = std::string(after_separator(item.substr(close + 2)));
    } else {
        bool split = false;
        // Separators are tried in this order, not by their position in the text. "Cache: warm —
        // cold" is split at the dash, with "Cache: warm" as the title.
        for (std::string_view separator : { " \u2014 ", " \u2013 ", ": ", " - " }) {
            const size_t at = item.find(separator);
            // A separator with nothing before it would leave an empty title, so the next one is
            // tried.
            if (at == std::string_view::npos || trim_white_space(item.substr(0, at)).empty())
                continue;
            title = plain(item.substr(0, at));
            detail = std::string(trim_white_space(item.substr(at + separator.size())));
            split = true;
            break;
        }
        if (!split)
            title = plain(item);
    }
    if (title.empty())
        return std::nullopt;
    std::string_view number = line.substr(spaces, digits);
    // Leading zeros go, so "01" and "1" are the same phase, but one digit remains: "00" becomes
    // "0".
    while (number.size() > 1 && number.front() == '0')
        number.remove_prefix(1);
    return Candidate { .number = std::string(number),
        .title = clip(title, TITLE_CHARS),
        .text = std::string(item),
        .detail = std::move(detail),
        .kind = kind,
        .line = index,
        .level = LEVEL_ITEM };
}

struct Heading {
    size_t line;
    uint8_t depth;
};

// Plans often mix levels, such as steps inside phases, and only one group can form the list.
// Candidates are counted by kind and level, and those outside the best group are removed without
// changing the order of the rest.
std::vector<Candidate> winners(std::vector<Candidate> candidates)
{
    std::map<std::pair<uint8_t, uint8_t>, size_t> groups;
    for (const Candidate& candidate : candidates)
        ++groups[{ candidate.kind, candidate.level }];
    std::optional<std::pair<uint8_t, uint8_t>> best;
    size_t best_count = 0;
    for (const auto& [key, count] : groups) {
        // A single heading of its kind does not make a list of phases.
        if (count < 2)
            continue;
        const auto [kind, level] = key;
        // The shallowest level wins, then the larger group, then the lower kind number. Two "##
        // Phase" headings therefore beat five "### Step" headings.
        const bool better = !best || level < best->second || (level == best->second && count > best_count)
            || (level == best->second && count == best_count && kind < best->first);
        if (better) {
            best = key;
            best_count = count;
        }
    }
    if (!best)
        return {};
    std::erase_if(candidates, [&](const Candidate& candidate) {
        return candidate.kind != best->first || candidate.level != best->second;
    });
    return candidates;
}

} // namespace

std::string_view kind_word(uint8_t kind)
{
    return kind < KINDS.size() ? KINDS[kind].word : std::string_view();
}

// Drops backticks and asterisks and joins the words with single spaces. Underscores stay, as they
// can be part of a name.
std::string plain(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c != '`' && c != '*')
            kept.push_back(c);
    }
    std::string result;
    for (std::string_view word : split_white_space(kept)) {
        if (!result.empty())
            result.push_back(' ');
        result.append(word);
    }
    return result;
}

// Trimming comes first, so outer white space does not use up the limit.
std::string clip(std::string_view text, size_t max_chars)
{
    return live_diff::transcript::clip_chars(trim_white_space(text), max_chars);
}

// Removes at most one mark: ": Login" gives "Login", but ": - Login" keeps its dash.
std::string_view after_separator(std::string_view text)
{
    text = skip_white_space(text);
    for (std::string_view mark : { ":", "\u2014", "\u2013", "-", ".", ")" }) {
        if (text.starts_with(mark)) {
            text.remove_prefix(mark.size());
            break;
        }
    }
    return skip_white_space(text);
}

// Splits text like "Phase 2: Login" into the number "2", the kind and the title "Login". The title
// can be empty; without a known keyword or a valid number there is no result.
std::optional<std::tuple<std::string, uint8_t, std::string>> phase_heading(std::string_view text)
{
    text = trim_white_space(text);
    while (!text.empty() && (text.front() == '*' || text.front() == '_' || text.front() == '`'))
        text.remove_prefix(1);
    text = skip_white_space(text);
    std::optional<uint8_t> kind;
    for (size_t i = 0; i < KINDS.size(); ++i) {
        const std::string_view keyword = KINDS[i].keyword;
        // Something must follow the keyword, so the text has to be longer than it.
        if (text.size() <= keyword.size())
            continue;
        bool same = true;
        for (size_t j = 0; j < keyword.size() && same; ++j)
            same = ascii_lower(text[j]) == keyword[j];
        // The white space check tells "PR 4" from "Product 4" and also refuses "Phases 1".
        if (same && white_space_at(text.substr(keyword.size())) > 0) {
            kind = uint8_t(i);
            text.remove_prefix(keyword.size());
            break;
        }
    }
    if (!kind)
        return std::nullopt;
    text = skip_white_space(text);
    // Accepts the form "PR #12" with the number "12".
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    size_t end = 0;
    while (end < text.size() && is_ascii_alnum(text[end]))
        ++end;
    const bool all_digits = std::all_of(text.begin(), text.begin() + std::ptrdiff_t(end), is_ascii_digit);
    // The number takes in a dot only between digits. "Phase 2.1 Login" gives "2.1", while in
    // "Phase 2. Login" the dot is left for after_separator to remove.
    if (end > 0 && all_digits && end + 1 < text.size() && text[end] == '.' && is_ascii_digit(text[end + 1])) {
        end += 1;
        while (end < text.size() && is_ascii_digit(text[end]))
            ++end;
    }
    const std::string_view token = text.substr(0, end);
    if (!valid_token(token))
        return std::nullopt;
    return std::tuple(std::string(token), *kind, clip(plain(after_separator(text.substr(end))), TITLE_CHARS));
}

// Splits the text at backticks and keeps code spans that look like branch names. The list is added
// to, not cleared, so parse can call this for the title text and the section in turn without
// repeats.
void branch_hints(std::string_view text, std::vector<SharedText>& list)
{
    size_t piece_index = 0;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t tick = text.find('`', start);
        const std::string_view piece
            = text.substr(start, tick == std::string_view::npos ? text.npos : tick - start);
        // Pieces are numbered from 0, and the odd ones follow an opening backtick. In "Work on
        // `feat/login` now", piece 1 is "feat/login".
        if (piece_index % 2 == 1) {
            const size_t slash = piece.find('/');
            const bool known_prefix = slash != std::string_view::npos
                && std::find(BRANCH_PREFIXES.begin(), BRANCH_PREFIXES.end(), piece.substr(0, slash))
                    != BRANCH_PREFIXES.end();
            const bool clean = std::all_of(piece.begin(), piece.end(),
                [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_'; });
            // Something must follow the slash, so a bare "feat/" is not a branch.
            if (known_prefix && slash + 1 < piece.size() && piece.size() <= 120 && clean
                && std::none_of(
                    list.begin(), list.end(), [&](const SharedText& hint) { return *hint == piece; }))
                list.push_back(shared_text(std::string(piece)));
        }
        if (tick == std::string_view::npos)
            break;
        start = tick + 1;
        ++piece_index;
    }
}

// Collects the numbers that directly follow the needle, such as 12 in "/pull/12", and adds each to
// the list once.
void numbers_after(std::string_view text, std::string_view needle, std::vector<uint32_t>& list)
{
    size_t from = 0;
    while (true) {
        const size_t at = text.find(needle, from);
        if (at == std::string_view::npos)
            return;
        size_t end = at + needle.size();
        while (end < text.size() && is_ascii_digit(text[end]))
            ++end;
        // Set before the checks, so that a rejected match still moves the search forward.
        from = end;
        const std::string_view digits = text.substr(at + needle.size(), end - at - needle.size());
        if (needle == "#" && at > 0) {
            // Step back to the start of the character before "#".
            size_t before = at - 1;
            while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80)
                --before;
            size_t index = before;
            const char32_t previous = decode_char(text, index);
            // A "#" after "&" starts an HTML entity such as "&#39;", and one after a letter or
            // digit is part of a longer word. Neither is taken as a pull request number.
            if (previous == U'&' || any_alnum(previous))
                continue;
        }
        // Seven digits give at most 9,999,999, which fits uint32_t and keeps stoul from throwing.
        if (digits.empty() || digits.size() > 7)
            continue;
        const uint32_t value = uint32_t(std::stoul(std::string(digits)));
        if (value != 0 && std::find(list.begin(), list.end(), value) == list.end())
            list.push_back(value);
    }
}

// Collects candidates line by line, chooses the winning group and then builds the phases. Fewer
// than two distinct phases give an empty document.
PhaseDoc parse(std::string_view text)
{
    const std::vector<std::string_view> lines = split_lines(text);
    bool in_fence = false;
    bool in_section = false;
    uint8_t section_kind = 0;
    std::vector<Heading> headings;
    std::vector<Candidate> candidates;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        const std::string_view stripped = skip_white_space(line);
        // Lines inside a code fence are skipped, so a "# Phase 1" comment in a shell example is
        // not read as a heading.
        if (stripped.size() >= 3 && (stripped.starts_with("```") || stripped.starts_with("~~~"))) {
            in_fence = !in_fence;
            continue;
        }
        if (in_fence)
            continue;
        if (auto heading = heading_of(line)) {
            headings.push_back(Heading { index, heading->second });
            // Checked before the section words, because a phase heading may contain one: "Phase 1:
            // Roadmap" is a phase and opens no list section.
            if (auto phase = phase_heading(heading->first)) {
                auto& [number, kind, title] = *phase;
                candidates.push_back(Candidate { .number = std::move(number),
                    .title = std::move(title),
                    .text = std::string(heading->first),
                    .detail = {},
                    .kind = kind,
                    .line = index,
                    .level = heading->second });
                in_section = false;
            } else if (std::optional<uint8_t> kind = section_kind_of(heading->first)) {
                in_section = true;
                section_kind = *kind;
            } else {
                // Any other heading closes the section, so numbered lists further down do not
                // become phases.
                in_section = false;
            }
            continue;
        }
        if (stripped.starts_with("**")) {
            const size_t close = stripped.find("**", 2);
            if (close != std::string_view::npos) {
                const std::string_view inner = trim_white_space(stripped.substr(2, close - 2));
                if (!inner.empty()) {
                    // Taking out the bold marks turns "**Phase 1:** Login" into "Phase 1: Login",
                    // which phase_heading can split.
                    std::string rebuilt = std::string(inner) + " "
                        + std::string(trim_white_space(stripped.substr(close + 2)));
                    if (auto phase = phase_heading(rebuilt)) {
                        auto& [number, kind, title] = *phase;
                        candidates.push_back(Candidate { .number = std::move(number),
                            .title = std::move(title),
                            .text = std::move(rebuilt),
                            .detail = {},
                            .kind = kind,
                            .line = index,
                            .level = LEVEL_BOLD });
                        continue;
                    }
                }
            }
        }
        // Numbered items count only below a section heading; elsewhere they are ordinary lists.
        if (in_section) {
            if (std::optional<Candidate> item = list_item(line, section_kind, index))
                candidates.push_back(std::move(*item));
        }
    }

    const std::vector<Candidate> kept = winners(std::move(candidates));
    if (kept.empty())
        return {};
    // The kept candidates share one kind and level, so the first one speaks for all.
    const uint8_t level = kept.front().level;
    const std::string_view word = KINDS[kept.front().kind].word;
    PhaseDoc doc;
    for (size_t i = 0; i < kept.size() && doc.phases.size() < MAX_PHASES; ++i) {
        const Candidate& candidate = kept[i];
        size_t end = i + 1 < kept.size() ? kept[i + 1].line : lines.size();
        for (const Heading& heading : headings) {
            if (heading.line > candidate.line && heading.depth <= level) {
                end = std::min(end, heading.line);
                break;
            }
        }
        // The first phase with a number is kept. A repeat is dropped together with its text, as it
        // has already ended the section of the phase before it.
        if (std::any_of(doc.phases.begin(), doc.phases.end(),
                [&](const Phase& phase) { return *phase.number == candidate.number; }))
            continue;
        std::string section;
        // For a list item, the words after its title open the body.
        if (!candidate.detail.empty())
            section.append(candidate.detail).push_back('\n');
        for (size_t line = candidate.line + 1; line < end; ++line)
            section.append(lines[line]).push_back('\n');
        // The body is clipped, but the searches below read the whole section. The stored line
        // counts from 1.
        Phase phase { .number = shared_text(candidate.number),
            .label = shared_text(std::string(word) + " " + candidate.number),
            .title = shared_text(candidate.title),
            .body = shared_text(clip(section, BODY_CHARS)),
            .line = uint32_t(candidate.line + 1),
            .branch_hints = {},
            .pulls = {} };
        if (candidate.title.empty())
            phase.title = phase.label;
        branch_hints(candidate.text, phase.branch_hints);
        branch_hints(section, phase.branch_hints);
        // A "#12" counts only in the phase's own heading or item text. In the section below, a
        // full "/pull/" link is needed, so a passing "#12" there does not claim the pull request.
        numbers_after(candidate.text, "#", phase.pulls);
        numbers_after(candidate.text, "/pull/", phase.pulls);
        numbers_after(section, "/pull/", phase.pulls);
        doc.phases.push_back(std::move(phase));
    }
    // Counted again because dropped repeats may have left a single phase of a group of two.
    if (doc.phases.size() < 2)
        return {};
    doc.word = word;
    return doc;
}

} // namespace plan_view::phases
