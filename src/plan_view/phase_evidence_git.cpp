/*
 * Reads a repository through git runs that only ask questions, and parses their text into merges,
 * branches, commits and file changes. read_git gathers the general facts: the main line, its
 * merged pull requests and the unmerged local branches. The change functions each settle on a
 * range and two end points and hand them to change_between, which lists the commits and measures
 * the diff. Formats separate fields with 0x1F or a tab and records with 0x1E or a line break, and
 * the parsers must match them. The functions keep no state between calls; a record that can't be
 * read is skipped, while a failed run usually gives an error or no answer.
 */
#include "plan_view/phase_evidence_git.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

namespace plan_view::phase_evidence {

using live_diff::transcript::shared_text;
using live_diff::transcript::trim_white_space;

namespace {

// The subcommands git() lets through. Only the first argument is compared with this list, so the
// options that follow are up to the caller.
constexpr std::array<std::string_view, 10> READS { "log", "tag", "diff", "remote", "rev-list", "cat-file",
    "rev-parse", "merge-base", "symbolic-ref", "for-each-ref" };
constexpr std::string_view GITHUB_HOST = "github.com";
// order_files keeps this many files; totals and counts still cover the rest.
constexpr size_t LISTED_FILES = 8;

// Gives one part more than there are separators, so text that ends in a separator has an empty
// last part and empty text gives one empty part. The parts are views into text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::string_view trim(std::string_view text)
{
    return trim_white_space(text);
}

// git log ends each record with a line break after the 0x1E, so every piece but the first starts
// with one.
std::string_view without_leading_breaks(std::string_view text)
{
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    return text;
}

// Takes either letter case and any length above zero, so shortened hashes pass too.
bool is_hex(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// A slash is not allowed, which is how github_url turns down addresses with more than two path
// parts.
bool owner_or_repository(std::string_view part)
{
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'
            || c == '.' || c == '_';
    });
}

// Reads one log record (hash, time, subject, body) and recognises a merged pull request by its
// subject. Ordinary commits match neither form below and give nothing.
std::optional<MergeCommit> merge_of(std::string_view piece)
{
    piece = without_leading_breaks(piece);
    const std::vector<std::string_view> fields = split(piece, '\x1f');
    if (fields.size() < 3)
        return std::nullopt;
    const std::string_view sha = trim(fields[0]);
    const std::optional<int64_t> ms = parse_seconds_as_ms(trim(fields[1]));
    if (sha.empty() || !ms)
        return std::nullopt;
    const std::string_view subject = trim(fields[2]);
    const std::string_view body = fields.size() > 3 ? fields[3] : std::string_view();
    MergeCommit merge { .sha = std::string(sha), .title = {}, .branch = {}, .merged_ms = *ms, .number = 0 };
    constexpr std::string_view GITHUB_MERGE = "Merge pull request #";
    // For "Merge pull request #57 from acme/feature/login" the number is 57, and the branch is
    // what follows the first slash, "feature/login", because branch names may hold slashes
    // themselves. The prefix is 20 characters long, so rest starts at the digits.
    if (subject.size() >= 20 && subject.starts_with(GITHUB_MERGE)) {
        std::string_view rest = subject.substr(GITHUB_MERGE.size());
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        const std::optional<uint64_t> number
            = digits > 0 ? parse_unsigned(rest.substr(0, digits)) : std::nullopt;
        // A subject with this prefix but no usable number is dropped here and not tried as a
        // squash merge.
        if (!number || *number > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        merge.number = uint32_t(*number);
        rest = trim(rest.substr(digits));
        if (rest.starts_with("from ")) {
            const std::string_view source = trim(rest.substr(5));
            if (const size_t slash = source.find('/'); slash != std::string_view::npos)
                merge.branch = std::string(source.substr(slash + 1));
        }
        merge.title = std::string(subject);
        // GitHub's subject names only the number and the branch; the pull request's title is the
        // first line of the body that isn't blank. Without one the subject stays as the title.
        for (std::string_view line : split(body, '\n')) {
            if (!trim(line).empty()) {
                merge.title = std::string(trim(line));
                break;
            }
        }
        return merge;
    }
    // A squash merge: "Add login (#57)".
    const size_t open = subject.rfind("(#");
    if (open == std::string_view::npos || !subject.ends_with(')'))
        return std::nullopt;
    // In "Add login (#57)" the bracket is at 10 and the length is 15, so this takes 15 - 10 - 3 =
    // 2 characters from 12, "57", and the title is "Add login". The last "(#" counts, so a number
    // quoted earlier in the subject stays in the title. The length can't wrap, since the closing
    // bracket comes after "(#".
    const std::string_view inside = subject.substr(open + 2, subject.size() - open - 3);
    const std::optional<uint64_t> number = parse_unsigned(inside);
    if (!number || *number > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    merge.number = uint32_t(*number);
    merge.title = std::string(trim(subject.substr(0, open)));
    return merge;
}

} // namespace

// Accepts one optional sign and then digits only. Blanks, an empty text, a lone sign and values
// outside 64 bits give nothing.
std::optional<int64_t> parse_signed(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Accumulated as a negative number, which reaches one further than a positive one.
    int64_t value = 0;
    for (char c : text) {
        const int64_t digit = c - '0';
        // Checked before the multiplication, because signed overflow is undefined. Division rounds
        // toward zero, so the bound is exact: after -922337203685477580 a digit 8 still fits and
        // gives the minimum, while a 9 is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so it is valid with a minus sign only.
    if (value == std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return -value;
}

// Takes an optional plus but no minus. The "-" that numstat prints for a binary file therefore
// gives nothing, which parse_numstat turns into 0.
std::optional<uint64_t> parse_unsigned(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // The same check ahead of the multiplication as in parse_signed: after 1844674407370955161
        // a digit 5 gives the largest value and a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The range is checked first because the product by 1000 could overflow. An out-of-range time
// counts as unreadable, and the parsers then drop its record.
std::optional<int64_t> parse_seconds_as_ms(std::string_view text)
{
    const std::optional<int64_t> seconds = parse_signed(text);
    constexpr int64_t LIMIT = std::numeric_limits<int64_t>::max() / 1000;
    if (!seconds || *seconds > LIMIT || *seconds < -LIMIT)
        return std::nullopt;
    return *seconds * 1000;
}

GitResult<std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& arguments)
{
    if (arguments.empty() || std::find(READS.begin(), READS.end(), arguments.front()) == READS.end())
        return GitError::failed("not a read");
    return git_view::cli::run(folder, arguments);
}

// Goes back one day (86,400 seconds) from the given time and stops at zero. 200,000,000 ms are
// 200,000 s and give 113,600; anything under a day gives 0 instead of a negative number.
std::string since_argument(int64_t since_ms)
{
    return "--since=" + std::to_string(std::max<int64_t>(since_ms / 1000, 86'400) - 86'400);
}

// Finds the main line first, because the later runs are all measured against it. A failed main log
// or branch listing fails the whole reading, whereas a missing origin address just leaves github
// empty.
GitResult<GitFacts> read_git(const std::filesystem::path& folder, std::optional<int64_t> since)
{
    // The path itself isn't used. The run tells whether folder lies in a work tree at all, and its
    // error is more useful than those of the later runs.
    GitResult<std::string> top = git(folder, { "rev-parse", "--show-toplevel" });
    if (!top)
        return top.error();
    GitFacts facts;
    // One listing answers what the remote's default branch is, which main line candidates exist and where
    // the local branches point, instead of a git run per question.
    constexpr std::string_view REMOTE_HEAD = "refs/remotes/origin/HEAD";
    // The third field is empty for a ref that isn't symbolic, but its tab is still printed, so
    // each line has three fields.
    GitResult<std::string> refs = git(folder,
        { "for-each-ref", "--format=%(refname)%09%(objectname)%09%(symref:short)", std::string(REMOTE_HEAD),
            "refs/remotes/origin/main", "refs/remotes/origin/master", "refs/heads" });
    // These views, head and the results of hash_of all point into the text in refs, which must
    // stay unchanged until the last of them has been used.
    std::vector<std::pair<std::string_view, std::string_view>> listed;
    std::string_view head;
    if (refs) {
        for (std::string_view line : split(*refs, '\n')) {
            const std::vector<std::string_view> fields = split(line, '\t');
            if (fields.size() < 3)
                continue;
            if (fields[0] == REMOTE_HEAD)
                head = trim(fields[2]);
            listed.emplace_back(fields[0], trim(fields[1]));
        }
    }
    auto hash_of = [&](std::string_view ref) -> std::optional<std::string_view> {
        for (const auto& [name, hash] : listed) {
            if (name == ref)
                return hash;
        }
        return std::nullopt;
    };
    // The remote's own default branch wins over the guesses below, whatever it is called:
    // "origin/trunk" gives the branch "trunk". Seven characters are the prefix, so a length of 8
    // makes sure a name follows.
    if (head.size() >= 8 && head.starts_with("origin/")) {
        facts.main_ref = std::string(head);
        facts.main_branch = std::string(head.substr(7));
    } else {
        // Tried in order, remote before local and main before master. For the local pair main_ref
        // and main_branch are equal, which the local_main step below uses to tell that there is no
        // remote main line.
        static constexpr std::array<std::array<std::string_view, 3>, 4> CANDIDATES { {
            { "refs/remotes/origin/main", "origin/main", "main" },
            { "refs/remotes/origin/master", "origin/master", "master" },
            { "refs/heads/main", "main", "main" },
            { "refs/heads/master", "master", "master" },
        } };
        for (const auto& [ref, main_ref, main_branch] : CANDIDATES) {
            if (hash_of(ref)) {
                facts.main_ref = std::string(main_ref);
                facts.main_branch = std::string(main_branch);
                break;
            }
        }
        // A failed ref listing ends here as well, since it leaves no candidate to find.
        if (facts.main_ref.empty())
            return GitError::failed("no main or master branch");
    }
    if (GitResult<std::string> url = git(folder, { "remote", "get-url", "origin" }))
        facts.github = github_url(*url);
    // Records the local main branch when the remote one doesn't contain it, that is, when it holds
    // commits of its own. merge-base --is-ancestor answers through its exit code, so a run that
    // fails for another reason also counts as "not contained".
    if (facts.main_ref != facts.main_branch) {
        const std::string_view hash = hash_of("refs/heads/" + facts.main_branch).value_or(std::string_view());
        if (!hash.empty()
            && !git(folder, { "merge-base", "--is-ancestor", std::string(hash), facts.main_ref }))
            facts.local_main = std::string(hash);
    }
    // Following first parents keeps to the main line itself, so commits inside merged branches
    // aren't seen. The limit of 600 counts these commits before parse_merges picks out the pull
    // requests. The body comes last because it can run over several lines, which is why records
    // end in 0x1E and not at a line break.
    std::vector<std::string> log { "log", "--first-parent", "-n", "600",
        "--format=%H%x1f%ct%x1f%s%x1f%b%x1e" };
    if (since)
        log.push_back(since_argument(*since));
    log.push_back(facts.main_ref);
    GitResult<std::string> merges = git(folder, log);
    if (!merges)
        return merges.error();
    facts.merges = parse_merges(*merges);
    // Leaves out branches the main line already contains and lists the latest commits first, so
    // the limit of 300 drops the oldest ones.
    GitResult<std::string> branches = git(folder,
        { "for-each-ref", "--sort=-committerdate", "--count=300",
            "--format=%(refname:short)%09%(objectname)%09%(committerdate:unix)",
            "--no-merged=" + facts.main_ref, "refs/heads" });
    if (!branches)
        return branches.error();
    facts.branches = parse_branches(*branches);
    return facts;
}

std::vector<MergeCommit> parse_merges(std::string_view text)
{
    std::vector<MergeCommit> merges;
    for (std::string_view piece : split(text, '\x1e')) {
        if (std::optional<MergeCommit> merge = merge_of(piece))
            merges.push_back(std::move(*merge));
    }
    return merges;
}

// A line with fewer than three fields, an empty name or hash, or an unreadable time is skipped,
// and the others are kept in git's order.
std::vector<BranchHead> parse_branches(std::string_view text)
{
    std::vector<BranchHead> branches;
    for (std::string_view line : split(text, '\n')) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::vector<std::string_view> fields = split(line, '\t');
        if (fields.size() < 3)
            continue;
        const std::string_view name = trim(fields[0]);
        const std::string_view sha = trim(fields[1]);
        const std::optional<int64_t> ms = parse_seconds_as_ms(trim(fields[2]));
        if (name.empty() || sha.empty() || !ms)
            continue;
        branches.push_back(BranchHead { std::string(name), std::string(sha), *ms });
    }
    return branches;
}

// Turns the https, scp-like and ssh forms of a GitHub remote into the repository's web page,
// without a trailing slash. Other hosts and other spellings give nothing.
std::optional<std::string> github_url(std::string_view url)
{
    url = trim(url);
    const std::string https = "https://" + std::string(GITHUB_HOST) + "/";
    const std::string scp = "git@" + std::string(GITHUB_HOST) + ":";
    const std::string ssh = "ssh://git@" + std::string(GITHUB_HOST) + "/";
    std::string_view rest;
    if (url.starts_with(https))
        rest = url.substr(https.size());
    else if (url.starts_with(scp))
        rest = url.substr(scp.size());
    else if (url.starts_with(ssh))
        rest = url.substr(ssh.size());
    else
        return std::nullopt;
    // Slashes go before the suffix, so "acme/app.git/" also ends up as owner "acme" and repository
    // "app".
    while (rest.ends_with('/'))
        rest.remove_suffix(1);
    if (rest.ends_with(".git"))
        rest.remove_suffix(4);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view owner = rest.substr(0, slash);
    const std::string_view repository = rest.substr(slash + 1);
    if (!owner_or_repository(owner) || !owner_or_repository(repository))
        return std::nullopt;
    return "https://" + std::string(GITHUB_HOST) + "/" + std::string(owner) + "/" + std::string(repository);
}

// Reads hash, time and subject in the order list_range asks for. A record that can't be read is
// left out without a sign, so list_range counts the records on its own.
std::vector<CommitLine> parse_commits(std::string_view text)
{
    std::vector<CommitLine> commits;
    for (std::string_view piece : split(text, '\x1e')) {
        const std::vector<std::string_view> fields = split(without_leading_breaks(piece), '\x1f');
        if (fields.size() < 3)
            continue;
        const std::string_view sha = trim(fields[0]);
        const std::optional<int64_t> ms = parse_seconds_as_ms(trim(fields[1]));
        if (sha.empty() || !ms)
            continue;
        commits.push_back(
            CommitLine { shared_text(std::string(sha)), shared_text(std::string(trim(fields[2]))), *ms });
    }
    return commits;
}

// Puts the files with the most changed lines first and orders equal ones by path, so the result
// doesn't depend on the order of the input. It then cuts the list, so callers must take counts and
// totals beforehand.
void order_files(std::vector<PathChange>& files)
{
    std::stable_sort(files.begin(), files.end(), [](const PathChange& a, const PathChange& b) {
        const uint64_t a_lines = a.additions + a.deletions;
        const uint64_t b_lines = b.additions + b.deletions;
        if (a_lines != b_lines)
            return a_lines > b_lines;
        return *a.path < *b.path;
    });
    if (files.size() > LISTED_FILES)
        files.erase(files.begin() + LISTED_FILES, files.end());
}

// Replaces the totals and files of change but leaves its commits alone, which lets change_between
// fill the two halves one after the other.
void parse_numstat(std::string_view text, CodeChange& change)
{
    change.additions = 0;
    change.deletions = 0;
    change.file_count = 0;
    std::vector<PathChange> files;
    for (std::string_view line : split(text, '\n')) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const size_t first = line.find('\t');
        if (first == std::string_view::npos)
            continue;
        const size_t second = line.find('\t', first + 1);
        if (second == std::string_view::npos)
            continue;
        // Everything after the second tab is the path. In "12", tab, "3", tab, "src/a.cpp" the
        // tabs are at 2 and 4, so the deleted count is the 4 - 2 - 1 = 1 character between them. A
        // binary file adds no lines but still counts as a file.
        const std::string_view path = trim(line.substr(second + 1));
        if (path.empty())
            continue;
        // Git prints "-" for files without lines.
        const uint64_t added = parse_unsigned(trim(line.substr(0, first))).value_or(0);
        const uint64_t deleted = parse_unsigned(trim(line.substr(first + 1, second - first - 1))).value_or(0);
        change.additions += added;
        change.deletions += deleted;
        ++change.file_count;
        files.push_back(PathChange { shared_text(std::string(path)), added, deleted });
    }
    order_files(files);
    change.files = std::move(files);
}

// Lists the newest commits of a range and finds how many there are, with a second git run only
// when the log can't settle that.
std::optional<CodeChange> list_range(const std::filesystem::path& folder, const std::string& range)
{
    GitResult<std::string> log = git(folder, { "log", "-n", "40", "--format=%h%x1f%ct%x1f%s%x1e", range });
    if (!log)
        return std::nullopt;
    CodeChange change;
    change.commits = parse_commits(*log);
    // Counts the records in the raw text, including any parse_commits gave up on. Three commits
    // split into four pieces, the last holding just a line break, so records is 3. A difference
    // from the parsed commits shows that one was unreadable.
    const std::vector<std::string_view> pieces = split(*log, '\x1e');
    const size_t records = size_t(std::count_if(pieces.begin(), pieces.end(),
        [](std::string_view record) { return !without_leading_breaks(record).empty(); }));
    if (change.commits.size() > LISTED_COMMITS)
        change.commits.erase(change.commits.begin() + LISTED_COMMITS, change.commits.end());
    // A log that stopped short of its limit, every record read, has listed the whole range.
    if (records < LISTED_COMMITS && records == change.commits.size()) {
        change.commit_count = records;
        return change;
    }
    // The list may have stopped at a limit or lost a record, so git counts the range itself. If
    // that fails, the number of listed commits stands in, which may be too low.
    GitResult<std::string> count = git(folder, { "rev-list", "--count", range });
    std::optional<uint64_t> counted = count ? parse_unsigned(trim(*count)) : std::nullopt;
    change.commit_count = counted.value_or(change.commits.size());
    return change;
}

// range picks the commits to list, while from and to are the two trees to compare; they are passed
// separately because change_of_merge needs a range that doesn't end at to. If either half fails
// there is no answer, so no half-filled change gets out.
std::optional<CodeChange> change_between(const std::filesystem::path& folder, const std::string& range,
    const std::string& from, const std::string& to)
{
    std::optional<CodeChange> listed = list_range(folder, range);
    if (!listed)
        return std::nullopt;
    CodeChange change = std::move(*listed);
    GitResult<std::string> diff = git(folder, { "diff", "--numstat", from, to });
    if (!diff)
        return std::nullopt;
    parse_numstat(*diff, change);
    return change;
}

std::optional<CodeChange> change_past(
    const std::filesystem::path& folder, const std::string& from, const std::string& to)
{
    // Equal ends mean an empty change, answered without starting git.
    if (from == to)
        return CodeChange {};
    return change_between(folder, from + ".." + to, from, to);
}

std::optional<CodeChange> change_of_merge(const std::filesystem::path& folder, const std::string& sha)
{
    // The hash may come from gh: only a hash ever becomes an argument.
    if (!is_hex(sha))
        return std::nullopt;
    GitResult<std::string> parents = git(folder, { "log", "-n", "1", "--format=%P", sha });
    if (!parents)
        return std::nullopt;
    // With one parent, as after a squash merge, the range holds the commit itself. With two, it
    // runs to the second parent, so the branch's own commits are listed and the merge commit
    // isn't. The diff goes from the first parent to the merge in both cases, which is what the
    // main line gained. The first commit of a repository has no "^1", so its log fails and gives
    // nothing.
    const size_t count = live_diff::transcript::split_white_space(*parents).size();
    const std::string range = count <= 1 ? sha + "^1.." + sha : sha + "^1.." + sha + "^2";
    return change_between(folder, range, sha + "^1", sha);
}

std::optional<CodeChange> change_of_branch(
    const std::filesystem::path& folder, const std::string& base, const std::string& tip)
{
    // Measures from the fork point and not from the head of base; otherwise work added to base
    // since then would show up as removed by the branch. Histories that share no commit make this
    // run fail, which gives no answer.
    GitResult<std::string> merge_base = git(folder, { "merge-base", base, tip });
    if (!merge_base)
        return std::nullopt;
    const std::string fork(trim(*merge_base));
    if (fork.empty())
        return std::nullopt;
    return change_between(folder, fork + ".." + tip, fork, tip);
}

// Finds the candidate that tip builds on most closely: its name, its head and the number of
// commits tip has beyond it. Nothing is returned when tip contains none of the candidates.
std::optional<std::tuple<std::string, std::string, uint64_t>> stacked_on(
    const std::filesystem::path& folder, const std::string& tip, const std::vector<BranchTip>& candidates)
{
    // A candidate at the very same commit can't be beaten, so it is returned at distance 0 before
    // any git run.
    for (const auto& [name, head] : candidates) {
        if (head == tip)
            return std::tuple(name, head, uint64_t(0));
    }
    // One listing tells which local branch heads `tip` contains, instead of one ancestry run per candidate;
    // a candidate that is no local branch head is asked on its own.
    std::optional<std::set<std::string>> contained;
    std::set<std::string> heads;
    GitResult<std::string> merged
        = git(folder, { "for-each-ref", "--merged=" + tip, "--format=%(objectname)", "refs/heads" });
    GitResult<std::string> all = git(folder, { "for-each-ref", "--format=%(objectname)", "refs/heads" });
    // Both listings are needed: a head missing from the merged one is either not contained or no
    // local branch at all, and the full listing tells the two apart. If either run fails,
    // contained stays empty and each candidate is asked on its own.
    if (merged && all) {
        contained.emplace();
        for (std::string_view line : split(*merged, '\n')) {
            if (!trim(line).empty())
                contained->insert(std::string(trim(line)));
        }
        for (std::string_view line : split(*all, '\n')) {
            if (!trim(line).empty())
                heads.insert(std::string(trim(line)));
        }
    }
    auto is_ancestor = [&](const std::string& head) {
        if (contained && heads.contains(head))
            return contained->contains(head);
        return bool(git(folder, { "merge-base", "--is-ancestor", head, tip }));
    };
    std::optional<std::tuple<std::string, std::string, uint64_t>> best;
    for (const auto& [name, head] : candidates) {
        if (!is_ancestor(head))
            continue;
        // Counts the commits of tip that head lacks, so the smallest number marks the nearest
        // base. With distances 5, 2 and 2 the second candidate wins, since a tie keeps the earlier
        // one. A candidate whose count fails is passed over.
        GitResult<std::string> count = git(folder, { "rev-list", "--count", head + ".." + tip });
        const std::optional<uint64_t> distance = count ? parse_unsigned(trim(*count)) : std::nullopt;
        if (distance && (!best || *distance < std::get<2>(*best)))
            best = std::tuple(name, head, *distance);
    }
    return best;
}

} // namespace plan_view::phase_evidence
