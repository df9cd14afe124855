/*
 * Builds the argument lists for the git commands and turns what those commands print into plain
 * structures; nothing here runs git or keeps state between calls. Each format string fixes a field
 * order that its parser reads back by position, so the two have to change together. Text is cut
 * into views of the caller's buffer, and strings are copied only when a result is built. A
 * malformed record is dropped on its own while the rest of the list is still parsed, whereas the
 * parsers of a single record answer none.
 */
#include "git_view/parse.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace git_view::parse {

using live_diff::transcript::decode_char;
using live_diff::transcript::split_white_space;
using live_diff::transcript::trim_white_space;

namespace {

// Nine NUL-separated fields that `git_ref` reads by index, so a field added or moved here must be
// moved there too. The subject stays last because the last piece takes whatever remains of the
// line.
constexpr std::string_view REF_FORMAT
    = "%(refname)%00%(objectname)%00%(*objectname)%00%(HEAD)%00%(upstream)%00"
      "%(upstream:track,nobracket)%00%(worktreepath)%00%(committerdate:unix)%00"
      "%(contents:subject)";
// Eight fields, read by index in `log_commit`. Log formats spell the NUL byte `%x00`, where
// for-each-ref spells it `%00`.
constexpr std::string_view LOG_FORMAT = "%H%x00%P%x00%D%x00%aN%x00%aE%x00%at%x00%ct%x00%s";
// Fields are split by 0x1f rather than NUL because `stash list -z` already ends each record with
// NUL. `parse_stashes` reads the five fields by index.
constexpr std::string_view STASH_FORMAT = "%H%x1f%P%x1f%ct%x1f%gd%x1f%s";
// The raw message `%B` can span many lines, so it comes last and `parse_show` takes the output as
// one record instead of splitting it into lines.
constexpr std::string_view SHOW_FORMAT = "%H%x00%P%x00%aN%x00%aE%x00%at%x00%cN%x00%ct%x00%B";
constexpr char UNIT_SEPARATOR = '\x1f';

std::string format_argument(std::string_view format)
{
    return "--format=" + std::string(format);
}

// The whole text must be one number that fits the type: "12" gives 12, while "", "12x" and an
// overflowing value give none.
template <typename Number> std::optional<Number> parse_decimal(std::string_view text)
{
    // `from_chars` refuses a leading plus, so one is removed first. The test for a following minus
    // keeps "+-5" from being read as -5.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-')
        text.remove_prefix(1);
    Number value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Missing, malformed and too large counts all become 0, so a caller cannot tell them from a real
// zero.
uint32_t parse_count(std::string_view text)
{
    return parse_decimal<uint32_t>(text).value_or(0);
}

std::optional<std::string> non_empty(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

bool is_remote_head_alias(std::string_view name)
{
    // The two affixes are 13 and 5 characters long, and the minimum of 18 keeps them from sharing
    // a slash: "refs/remotes/origin/HEAD" matches, but "refs/remotes/HEAD", with 17, does not.
    return name.starts_with("refs/remotes/") && name.size() >= 18 && name.ends_with("/HEAD");
}

RefKind ref_kind(std::string_view full_name)
{
    // The full name is needed here; a short name such as "main" would come out as `Other`.
    if (full_name.starts_with("refs/heads/"))
        return RefKind::Branch;
    if (full_name.starts_with("refs/remotes/"))
        return RefKind::Remote;
    if (full_name.starts_with("refs/tags/"))
        return RefKind::Tag;
    return RefKind::Other;
}

DecorationKind decoration_kind(RefKind kind)
{
    switch (kind) {
    case RefKind::Branch:
        return DecorationKind::Branch;
    case RefKind::Remote:
        return DecorationKind::Remote;
    case RefKind::Tag:
        return DecorationKind::Tag;
    case RefKind::Other:
        break;
    }
    return DecorationKind::Other;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator)
{
    // The result has at least one piece: empty text gives one empty piece, and a trailing
    // separator leaves an empty piece at the end. The separator must not be empty, since it would
    // be found at 0 each time and the loop would not end.
    std::vector<std::string_view> parts;
    while (true) {
        size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + separator.size());
    }
}

// At most `count` pieces, the last taking the rest.
std::vector<std::string_view> split_at_most(std::string_view text, char separator, size_t count)
{
    std::vector<std::string_view> parts;
    // One place is held back for the rest: with a count of 3, "a b c d" becomes "a", "b" and "c
    // d". Text with too few separators gives fewer pieces, which callers detect by the size.
    while (parts.size() + 1 < count) {
        size_t at = text.find(separator);
        if (at == std::string_view::npos)
            break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

void add_decoration(std::vector<Decoration>& list, std::optional<Decoration> item)
{
    // Keeps the first of equal decorations and their order. An empty item is ignored, so the
    // result of `decoration` can be passed in unchecked.
    if (item && std::ranges::find(list, *item) == list.end())
        list.push_back(std::move(*item));
}

} // namespace

// ---- command lines ----

std::vector<std::string> refs_arguments()
{
    return { "for-each-ref", format_argument(REF_FORMAT), "refs/heads", "refs/remotes", "refs/tags" };
}

std::vector<std::string> log_arguments(const std::vector<std::string>& extra_tips)
{
    // Full decoration names are required because `ref_kind` goes by the "refs/..." prefix. `HEAD`
    // is listed besides the branches so that commits reachable only from a detached head are
    // loaded as well.
    std::vector<std::string> arguments { "log", "--decorate=full", "--date-order",
        "-n" + std::to_string(LOG_LIMIT), format_argument(LOG_FORMAT), "--branches", "--remotes", "--tags",
        "HEAD" };
    arguments.insert(arguments.end(), extra_tips.begin(), extra_tips.end());
    // Ends the list of revisions, so git does not try to read a tip as a file name. Tips must
    // therefore go in before it.
    arguments.push_back("--");
    return arguments;
}

std::vector<std::string> stash_arguments()
{
    return { "stash", "list", "-z", format_argument(STASH_FORMAT) };
}

std::vector<std::string> rev_parse_arguments()
{
    // Git prints one line per option in this order, and `parse_rev_parse` tells the three paths
    // apart by position alone.
    return { "rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-common-dir" };
}

std::vector<std::string> worktree_arguments()
{
    return { "worktree", "list", "--porcelain", "-z" };
}

std::vector<std::string> status_arguments()
{
    // With `-z` paths arrive unquoted and a rename's old path follows as a separate record, which
    // `parse_status` relies on. `-uall` names each untracked file instead of just its directory.
    return { "status", "--porcelain=v2", "-z", "--branch", "-uall" };
}

std::vector<std::string> show_arguments(const std::string& oid)
{
    return { "show", "-s", format_argument(SHOW_FORMAT), oid, "--" };
}

std::vector<std::string> diff_tree_arguments(
    const std::string& oid, const std::optional<std::string>& first_parent)
{
    // Two trees rather than "--first-parent", which diff-tree does not honour for a single commit.
    if (first_parent)
        return { "diff-tree", "-r", "--no-commit-id", "--name-status", "-z", *first_parent, oid, "--" };
    // Without `--root`, diff-tree prints nothing for a commit that has no parent; with it, the
    // files of a first commit are listed as added.
    return { "diff-tree", "-r", "--root", "--no-commit-id", "--name-status", "-z", oid, "--" };
}

// ---- shared pieces ----

bool is_object_id(std::string_view text)
{
    // Accepts full ids only, 40 hex digits for SHA-1 or 64 for SHA-256. Abbreviated ids fail, but
    // an id of all zeros passes, as reflog lines need for a ref that was just created.
    return (text.size() == 40 || text.size() == 64) && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::optional<std::vector<std::string_view>> fields(size_t count, std::string_view text)
{
    // Separators beyond the expected ones stay inside the last field, so too few fields is the
    // only way to fail. The views point into `text` and must not outlive it.
    std::vector<std::string_view> pieces = split_at_most(text, '\0', count);
    if (pieces.size() < count)
        return std::nullopt;
    return pieces;
}

std::vector<std::string> oids(std::string_view text)
{
    // Keeps git's order, so the first parent stays first. Words that are not full ids are dropped,
    // and a commit without parents gives an empty list.
    std::vector<std::string> ids;
    for (std::string_view word : split_white_space(text)) {
        if (is_object_id(word))
            ids.emplace_back(word);
    }
    return ids;
}

int64_t unix_time(std::string_view text)
{
    // Empty or malformed text gives 0, the same value as the epoch itself.
    return parse_decimal<int64_t>(trim_white_space(text)).value_or(0);
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    // A final newline adds no empty line, but empty lines in between are kept: "a\r\n\nb\n" gives
    // "a", "" and "b".
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        result.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return result;
}

std::string_view short_ref_name(std::string_view name)
{
    // Only the namespace goes and a remote's name stays: "refs/remotes/origin/main" becomes
    // "origin/main". A name outside these three namespaces is returned whole.
    for (std::string_view prefix : { "refs/heads/", "refs/remotes/", "refs/tags/" }) {
        if (name.starts_with(prefix))
            return name.substr(prefix.size());
    }
    return name;
}

// ---- refs, log, stashes, reflog ----

std::optional<GitRef> git_ref(std::string_view line)
{
    auto pieces = fields(9, line);
    if (!pieces)
        return std::nullopt;
    const auto& field = *pieces;
    // A remote's HEAD is just an alias for one of its branches and would show up as a second ref,
    // so it is left out, as in `decoration`.
    if (field[0].empty() || is_remote_head_alias(field[0]) || !is_object_id(field[1]))
        return std::nullopt;
    Track track = parse_track(field[5]);
    // For an annotated tag, field 1 is the id of the tag object and field 2 that of the object it
    // points to, so field 2 is preferred as the target. It is empty for branches and lightweight
    // tags, which fall back to field 1.
    return GitRef { .full_name = std::string(field[0]),
        .name = std::string(short_ref_name(field[0])),
        .target = std::string(is_object_id(field[2]) ? field[2] : field[1]),
        .subject = std::string(field[8]),
        .upstream = field[4].empty() ? std::nullopt : std::optional<std::string>(short_ref_name(field[4])),
        .worktree_path = non_empty(field[6]),
        .time = unix_time(field[7]),
        .ahead = track.ahead,
        .behind = track.behind,
        .is_head = field[3] == "*",
        .gone = track.gone,
        .kind = ref_kind(field[0]) };
}

Track parse_track(std::string_view text)
{
    // Takes the text with or without brackets: "[ahead 2, behind 1]" sets ahead to 2 and behind to
    // 1, and "gone" sets the flag. Unknown parts are ignored, and empty text leaves a default
    // `Track`.
    text = trim_white_space(text);
    while (text.starts_with('['))
        text.remove_prefix(1);
    while (text.ends_with(']'))
        text.remove_suffix(1);
    Track track;
    for (std::string_view part : split(text, ",")) {
        part = trim_white_space(part);
        if (part == "gone")
            track.gone = true;
        else if (part.starts_with("ahead "))
            track.ahead = parse_count(trim_white_space(part.substr(6)));
        else if (part.starts_with("behind "))
            track.behind = parse_count(trim_white_space(part.substr(7)));
    }
    return track;
}

std::optional<LogCommit> log_commit(std::string_view line)
{
    auto pieces = fields(8, line);
    // Beyond a missing field, only a bad commit id rejects the line; bad times become 0 and
    // parents that are not ids are dropped.
    if (!pieces || !is_object_id((*pieces)[0]))
        return std::nullopt;
    const auto& field = *pieces;
    return LogCommit { .oid = std::string(field[0]),
        .parents = oids(field[1]),
        .decorations = parse_decorations(field[2]),
        .author_name = std::string(field[3]),
        .author_email = std::string(field[4]),
        .subject = std::string(field[7]),
        .author_time = unix_time(field[5]),
        .commit_time = unix_time(field[6]) };
}

std::vector<Decoration> parse_decorations(std::string_view text)
{
    std::vector<Decoration> list;
    // A ref name may contain a comma but not a space, so splitting at both together cannot cut a
    // name in two.
    for (std::string_view part : split(text, ", ")) {
        part = trim_white_space(part);
        if (part.empty())
            continue;
        // "HEAD -> refs/heads/main" gives two entries: a `Head` one whose full name is the branch,
        // then the branch itself. A detached "HEAD" has no arrow and gives one entry with "HEAD"
        // as both names.
        size_t arrow = part.find(" -> ");
        std::string_view left
            = arrow == std::string_view::npos ? part : trim_white_space(part.substr(0, arrow));
        std::optional<std::string_view> right;
        if (arrow != std::string_view::npos)
            right = trim_white_space(part.substr(arrow + 4));
        if (left == "HEAD")
            add_decoration(
                list, Decoration { "HEAD", std::string(right.value_or("HEAD")), DecorationKind::Head });
        else
            add_decoration(list, decoration(left));
        if (right)
            add_decoration(list, decoration(*right));
    }
    return list;
}

std::optional<Decoration> decoration(std::string_view text)
{
    if (text.size() > 4 && text.starts_with("tag: ")) {
        std::string_view rest = trim_white_space(text.substr(5));
        // Short and full tag names are brought to the same form, so `add_decoration` can recognise
        // them as duplicates.
        std::string full_name
            = rest.starts_with("refs/tags/") ? std::string(rest) : "refs/tags/" + std::string(rest);
        // Copied before `full_name` is moved below, because `short_ref_name` returns a view into
        // it.
        std::string name(short_ref_name(full_name));
        return Decoration { std::move(name), std::move(full_name), DecorationKind::Tag };
    }
    if (text.empty() || is_remote_head_alias(text))
        return std::nullopt;
    return Decoration { std::string(short_ref_name(text)), std::string(text),
        decoration_kind(ref_kind(text)) };
}

std::vector<Stash> parse_stashes(std::string_view text)
{
    std::vector<Stash> stashes;
    size_t start = 0;
    // Runs one step past the end so that a last record without a terminator is handled too; the
    // size test comes first and keeps `text[index]` in range. NUL and newline both end a record.
    for (size_t index = 0; index <= text.size(); ++index) {
        if (index < text.size() && text[index] != '\0' && text[index] != '\n')
            continue;
        std::string_view piece = text.substr(start, index - start);
        start = index + 1;
        if (piece.ends_with('\r'))
            piece.remove_suffix(1);
        // Stopping at five pieces leaves any further separator in the subject. An incomplete
        // record is skipped without affecting the next, as `start` has already moved on.
        std::vector<std::string_view> field = split_at_most(piece, UNIT_SEPARATOR, 5);
        if (piece.empty() || field.size() < 5 || !is_object_id(field[0]))
            continue;
        stashes.push_back(Stash { .oid = std::string(field[0]),
            .parents = oids(field[1]),
            .selector = std::string(field[3]),
            .subject = std::string(field[4]),
            .time = unix_time(field[2]) });
    }
    return stashes;
}

std::vector<ReflogEntry> reflog_tail(std::string_view text, size_t count)
{
    std::vector<std::string_view> all = lines(text);
    std::vector<ReflogEntry> entries;
    // The newest entries are at the end of a reflog, so the walk goes backwards and stops early.
    // Malformed lines do not use up `count`.
    for (auto line = all.rbegin(); line != all.rend() && entries.size() < count; ++line) {
        if (auto entry = reflog_entry(*line))
            entries.push_back(std::move(*entry));
    }
    // The entries were gathered newest first; this puts them back in file order, oldest first.
    std::ranges::reverse(entries);
    return entries;
}

std::optional<ReflogEntry> reflog_entry(std::string_view line)
{
    // The line reads "old new name <mail> time zone", then a tab and the message. Cutting at the
    // first tab keeps any '<', '>' or space in the message out of the searches below.
    size_t tab = line.find('\t');
    std::string_view head = line.substr(0, tab);
    std::string_view message = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    std::vector<std::string_view> parts = split_at_most(head, ' ', 3);
    if (parts.size() < 3 || !is_object_id(parts[0]) || !is_object_id(parts[1]))
        return std::nullopt;
    std::string_view rest = parts[2];
    // The mail is bounded by the last '>' and the last '<' before it, so an angle bracket within
    // the name does not shift it.
    size_t close = rest.rfind('>');
    if (close == std::string_view::npos)
        return std::nullopt;
    size_t open = rest.substr(0, close).rfind('<');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> after = split_white_space(rest.substr(close + 1));
    // Unlike `unix_time`, a missing or malformed time rejects the whole entry here. The time zone
    // after it is not used.
    std::optional<int64_t> time = after.empty() ? std::nullopt : parse_decimal<int64_t>(after.front());
    if (!time)
        return std::nullopt;
    ReflogEntry entry { .old_oid = std::string(parts[0]),
        .new_oid = std::string(parts[1]),
        .who = std::string(trim_white_space(rest.substr(0, open))),
        .action = {},
        .message = std::string(message),
        .time = *time };
    // Only the first colon splits: "commit (amend): fix: typo" gives the action "commit (amend)"
    // and the message "fix: typo". Without a colon the action stays empty and the message whole.
    if (size_t colon = message.find(':'); colon != std::string_view::npos) {
        entry.action = std::string(trim_white_space(message.substr(0, colon)));
        std::string_view after_colon = message.substr(colon + 1);
        if (after_colon.starts_with(' '))
            after_colon.remove_prefix(1);
        entry.message = std::string(after_colon);
    }
    return entry;
}

// ---- paths and worktrees ----

std::optional<RepoPaths> parse_rev_parse(std::string_view output, std::string_view folder)
{
    std::vector<std::string_view> kept;
    for (std::string_view line : lines(output)) {
        if (!line.empty())
            kept.push_back(line);
    }
    if (kept.size() < 3)
        return std::nullopt;
    // Git may print the common directory relative to the folder it ran in, so `folder` must be
    // that folder. For "/work/repo/src", "../.git" becomes "/work/repo/.git".
    return RepoPaths { std::string(kept[0]), resolve(folder, kept[1]), resolve(folder, kept[2]) };
}

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_absolute(std::string_view path)
{
    if (!path.empty() && is_separator(path[0]))
        return true;
    bool drive = path.size() >= 2
        && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':';
    // "C:" and "C:/x" count as absolute but "C:x" does not. The size test also guards the read of
    // the third character.
    return drive && (path.size() == 2 || is_separator(path[2]));
}

} // namespace

std::string resolve(std::string_view base, std::string_view path)
{
    // An absolute path is returned as it stands, without tidying its separators or "..".
    if (base.empty() || is_absolute(path))
        return std::string(path);
    // Backslashes are used only when the base has them and no forward slash. So "C:\work\repo"
    // with "../.git" gives "C:\work\.git".
    char separator
        = base.find('\\') != std::string_view::npos && base.find('/') == std::string_view::npos ? '\\' : '/';
    std::string result(base);
    // Prevents doubled separators. A base of "/" becomes empty here, and the first piece then puts
    // the slash back.
    while (!result.empty() && is_separator(result.back()))
        result.pop_back();
    size_t start = 0;
    for (size_t index = 0; index <= path.size(); ++index) {
        if (index < path.size() && !is_separator(path[index]))
            continue;
        std::string_view piece = path.substr(start, index - start);
        start = index + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            // Works on the text alone and follows no symbolic links. With no separator left to cut
            // at, as in "C:", the result stays as it is.
            size_t cut = result.find_last_of("/\\");
            if (cut != std::string::npos)
                result.resize(cut);
            continue;
        }
        result.push_back(separator);
        result.append(piece);
    }
    // Climbing from "/a" with ".." leaves nothing, which stands for the root.
    if (result.empty())
        result.push_back(separator);
    return result;
}

std::vector<Worktree> parse_worktrees(std::string_view output)
{
    // Reads output with or without `-z`: a single NUL anywhere means the lines end in NUL,
    // otherwise in newlines. In both forms an empty line closes a record.
    char separator = output.find('\0') != std::string_view::npos ? '\0' : '\n';
    std::vector<Worktree> list;
    std::optional<Worktree> current;
    // Called at an empty line, at the next "worktree" key and at the end, so a record is stored
    // even if its closing line is absent. Repeated calls do nothing, as `current` is then empty.
    auto finish = [&] {
        if (current && !current->path.empty())
            list.push_back(std::move(*current));
        current.reset();
    };
    bool seen_first = false;
    for (std::string_view line : split(output, std::string_view(&separator, 1))) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty()) {
            finish();
            continue;
        }
        size_t space = line.find(' ');
        std::string_view key = line.substr(0, space);
        std::string_view value
            = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "worktree") {
            finish();
            // Git lists the main worktree first. The flag is spent on the first record even if
            // `finish` drops it for an empty path, so a linked worktree is not taken for the main
            // one.
            current = Worktree { .path = std::string(value), .is_main = !seen_first };
            seen_first = true;
            continue;
        }
        if (!current)
            continue;
        if (key == "HEAD") {
            // A worktree whose branch has no commit yet reports an id of all zeros, which names no
            // commit and so becomes none.
            bool usable = is_object_id(value) && value.find_first_not_of('0') != std::string_view::npos;
            current->head = usable ? std::optional<std::string>(value) : std::nullopt;
        } else if (key == "branch") {
            current->branch = non_empty(short_ref_name(value));
        } else if (key == "detached") {
            current->detached = true;
        } else if (key == "bare") {
            current->bare = true;
        } else if (key == "locked") {
            // A reason may follow this key and the next one; it is in `value` and is not kept.
            current->locked = true;
        } else if (key == "prunable") {
            current->prunable = true;
        }
    }
    finish();
    return list;
}

// ---- status ----

namespace {

void apply_header(Status& status, std::string_view header)
{
    size_t space = header.find(' ');
    std::string_view key = header.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
    if (key == "branch.oid") {
        // Git writes "(initial)" before the first commit and "(detached)" when no branch is
        // checked out; both become none instead of passing for an id or a branch name.
        status.oid = value == "(initial)" ? std::nullopt : non_empty(value);
    } else if (key == "branch.head") {
        status.head = value == "(detached)" ? std::nullopt : non_empty(value);
    } else if (key == "branch.upstream") {
        status.upstream = non_empty(value);
    } else if (key == "branch.ab") {
        // "+2 -1" sets ahead to 2 and behind to 1. The signs are removed first because
        // `parse_count` cannot read a negative number into its unsigned type.
        for (std::string_view word : split_white_space(value)) {
            if (word.starts_with('+'))
                status.ahead = parse_count(word.substr(1));
            else if (word.starts_with('-'))
                status.behind = parse_count(word.substr(1));
        }
    }
}

void count_entry(Status& status, StatusEntry entry)
{
    switch (entry.kind) {
    case StatusEntryKind::Untracked:
        ++status.untracked;
        break;
    case StatusEntryKind::Unmerged:
        ++status.conflicted;
        break;
    case StatusEntryKind::Changed:
    case StatusEntryKind::RenameOrCopy:
        // A dot means unchanged on that side: x is the index, y the working tree. A file marked
        // "MM" counts as both staged and unstaged, so the two totals can add up to more than the
        // number of files.
        status.staged += entry.x != U'.' ? 1 : 0;
        status.unstaged += entry.y != U'.' ? 1 : 0;
        break;
    case StatusEntryKind::Ignored:
        break;
    }
    // The limit applies only to the stored entries; the counters above have already run, so the
    // totals stay right for a huge status.
    if (status.entries.size() < STATUS_ENTRY_LIMIT)
        status.entries.push_back(std::move(entry));
}

std::optional<StatusEntry> path_entry(StatusEntryKind kind, std::string_view path, char32_t mark)
{
    if (path.empty())
        return std::nullopt;
    return StatusEntry {
        .path = std::string(path), .orig_path = std::nullopt, .x = mark, .y = mark, .kind = kind
    };
}

} // namespace

Status parse_status(std::string_view output)
{
    Status status;
    // The length is given because a plain "\0" literal would make an empty view, and `split` needs
    // a separator that is not empty.
    std::vector<std::string_view> records = split(output, std::string_view("\0", 1));
    for (size_t index = 0; index < records.size(); ++index) {
        std::string_view record = records[index];
        if (record.starts_with("# ")) {
            apply_header(status, record.substr(2));
            continue;
        }
        // Also skips the empty piece after the final NUL.
        if (record.size() < 2 || record[1] != ' ')
            continue;
        std::string_view rest = record.substr(2);
        std::optional<StatusEntry> entry;
        switch (record[0]) {
        case '1':
            // The number is how many space-separated fields precede the path: 7 for a changed
            // file, 8 for a rename, which adds a score, and 9 for a conflict, which has three
            // stages of modes and ids.
            entry = tracked(StatusEntryKind::Changed, rest, 7);
            break;
        case '2': {
            bool has_source = index + 1 < records.size();
            // The old path is the next record and is consumed even if this entry turns out
            // malformed; otherwise it would be read as a status record of its own.
            std::string_view source = has_source ? records[++index] : std::string_view();
            entry = source.empty() ? std::nullopt : tracked(StatusEntryKind::RenameOrCopy, rest, 8);
            if (entry)
                entry->orig_path = std::string(source);
            break;
        }
        case 'u':
            entry = tracked(StatusEntryKind::Unmerged, rest, 9);
            break;
        case '?':
            entry = path_entry(StatusEntryKind::Untracked, rest, U'?');
            break;
        case '!':
            entry = path_entry(StatusEntryKind::Ignored, rest, U'!');
            break;
        default:
            break;
        }
        if (entry)
            count_entry(status, std::move(*entry));
    }
    return status;
}

std::optional<StatusEntry> tracked(StatusEntryKind kind, std::string_view rest, size_t fixed)
{
    // Asking for one piece more than the fixed fields leaves the spaces in a path alone.
    std::vector<std::string_view> pieces = split_at_most(rest, ' ', fixed + 1);
    if (pieces.size() < fixed + 1 || pieces.back().empty())
        return std::nullopt;
    std::string_view state = pieces[0];
    size_t index = 0;
    char32_t x = state.empty() ? 0 : decode_char(state, index);
    char32_t y = index < state.size() ? decode_char(state, index) : 0;
    // The state must be exactly two characters: ".M" passes, while "M" and ".MM" are refused.
    if (state.empty() || index != state.size() || y == 0)
        return std::nullopt;
    return StatusEntry {
        .path = std::string(pieces.back()), .orig_path = std::nullopt, .x = x, .y = y, .kind = kind
    };
}

// ---- commit details ----

std::optional<CommitDetail> parse_show(std::string_view output)
{
    auto pieces = fields(8, output);
    if (!pieces || !is_object_id((*pieces)[0]))
        return std::nullopt;
    const auto& field = *pieces;
    // The order differs from the log format: the author's time is field 4, ahead of the
    // committer's name in field 5.
    return CommitDetail { .oid = std::string(field[0]),
        .parents = oids(field[1]),
        .author_name = std::string(field[2]),
        .author_email = std::string(field[3]),
        .committer_name = std::string(field[5]),
        .message = std::string(trim_white_space(field[7])),
        .author_time = unix_time(field[4]),
        .commit_time = unix_time(field[6]) };
}

namespace {

constexpr std::string_view STATUS_LETTERS = "ACDMRTUX";

// A letter followed by at most three digits; gives the score (none without digits or above 255).
std::optional<std::optional<uint8_t>> status_piece(std::string_view piece)
{
    if (piece.empty() || STATUS_LETTERS.find(piece[0]) == std::string_view::npos || piece.size() > 4)
        return std::nullopt;
    std::string_view digits = piece.substr(1);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::optional<uint8_t> score;
    // The inner optional is the score and the outer one says whether this is a status at all.
    // "R087" gives 87, while "M" and "R300" are valid statuses without a score.
    if (auto value = parse_decimal<uint32_t>(digits); value && *value <= 255)
        score = uint8_t(*value);
    return score;
}

} // namespace

std::vector<ChangedFile> parse_name_status(std::string_view output)
{
    std::vector<std::string_view> pieces;
    for (std::string_view piece : split(output, std::string_view("\0", 1))) {
        if (!piece.empty())
            pieces.push_back(piece);
    }
    std::vector<ChangedFile> files;
    size_t index = 0;
    while (index < pieces.size()) {
        std::string_view piece = pieces[index++];
        auto score = status_piece(piece);
        // Pieces that are not a status are passed over until one fits. A file called "A" is not
        // mistaken for a status, because a path is consumed together with the status before it.
        if (!score)
            continue;
        char letter = piece[0];
        std::optional<std::string> old_path;
        // Renames and copies carry two paths, the old one first: "R087", "a.c", "b.c" gives the
        // path "b.c" with the old path "a.c".
        if (letter == 'R' || letter == 'C') {
            if (index >= pieces.size())
                break;
            old_path = std::string(pieces[index++]);
        }
        // Output cut off in the middle of a record loses only that record; the files already
        // gathered are still returned.
        if (index >= pieces.size())
            break;
        files.push_back(ChangedFile { .path = std::string(pieces[index++]),
            .old_path = std::move(old_path),
            .status = letter,
            .score = *score });
    }
    return files;
}

} // namespace git_view::parse
