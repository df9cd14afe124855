/*
 * Feeds hand-built text to the parsers for git's machine-readable output and compares the values
 * they return. nul_join puts records together in the field order a parser expects, so a test can
 * place a NUL, an empty field or a missing field exactly where it wants. Well-formed records show
 * where each field goes, and damaged ones show whether a parser refuses its input or passes over
 * the bad part and goes on. No test here runs git or reads a file; they share only the constant
 * ids and nul_join.
 */
#include "git_view/parse.hpp"

#include <gtest/gtest.h>

namespace git_view::parse {
namespace {

using namespace std::string_literals;

// Full object ids have 40 hex digits (SHA-1) or 64 (SHA-256). The letters stay within a to f, so
// each of these constants reads as a valid id.
const std::string A(40, 'a');
const std::string B(40, 'b');
const std::string C(40, 'c');
const std::string LONG_ID(64, 'e');

// Puts one separator between neighbours and none at either end, so n pieces give exactly n fields.
// A NUL inside a piece survives as long as the piece was built with the s suffix.
std::string nul_join(std::initializer_list<std::string> pieces, char separator = '\0')
{
    std::string text;
    for (const std::string& piece : pieces) {
        // The address tells the first piece from the rest even while text is still empty. For {
        // "", A } a test of text.empty() alone would lose the separator before A, and every later
        // field would move up by one.
        if (!text.empty() || &piece != pieces.begin())
            text.push_back(separator);
        text += piece;
    }
    return text;
}

TEST(ParseShared, SplitsFieldsAndReadsNumbers)
{
    // The s suffix keeps the bytes after the first NUL, where a plain literal turned into a string
    // would end.
    const std::string text = "a\0b\0c\0d"s;
    auto three = fields(3, text);
    ASSERT_TRUE(three);
    // The last field takes all that is left, separators included, which lets a subject or message
    // hold a NUL.
    EXPECT_EQ(*three, (std::vector<std::string_view> { "a", "b", "c\0d"s }));
    // Too few pieces is a failure; the missing one is not filled in as empty.
    EXPECT_FALSE(fields(3, "a\0b"s));
    EXPECT_TRUE(fields(3, "\0\0"s)); // empty pieces count

    // Only whole words of 40 or 64 hex digits are taken. The last word has the right length, 39
    // digits and a g, but is not hex.
    EXPECT_EQ(oids("  " + A + " nope\t" + LONG_ID + " " + A.substr(1) + "g "), (std::vector { A, LONG_ID }));

    struct Case {
        std::string_view text;
        int64_t seconds;
    };
    // Text that is not one whole number reads as 0, so a caller cannot tell a failure from a real
    // 0. Blanks around the number and a single sign are accepted. A number too large for int64_t
    // gives 0, while the lowest value of the type is still read.
    const Case cases[] = { { " 1700000000\n", 1700000000 }, { "+12", 12 }, { "-12", -12 }, { "", 0 },
        { "-", 0 }, { "+", 0 }, { "+-3", 0 }, { "12a", 0 }, { "99999999999999999999", 0 },
        { "-9223372036854775808", INT64_MIN } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unix_time(c.text), c.seconds);
    }
    // A carriage return goes with its line feed, an empty line in the middle is kept, and a final
    // line feed starts no further line.
    EXPECT_EQ(lines("a\r\nb\n\nc"), (std::vector<std::string_view> { "a", "b", "", "c" }));
    EXPECT_EQ(lines("a\n"), (std::vector<std::string_view> { "a" }));
}

TEST(ParseRefs, ReadsForEachRefLines)
{
    // The nine fields are the ref, its object, the peeled object, the HEAD mark, upstream,
    // tracking text, worktree path, time and subject. The subject stands last, so the NUL in it
    // cannot shift another field.
    auto branch = git_ref(nul_join({ "refs/heads/feature/ünï", A, "", "*", "refs/remotes/origin/feature/ünï",
        "ahead 2, behind 3", "/work/tree", "1700000100", "subject\0with nul"s }));
    ASSERT_TRUE(branch);
    EXPECT_EQ(*branch,
        (GitRef { .full_name = "refs/heads/feature/ünï",
            .name = "feature/ünï",
            .target = A,
            .subject = "subject\0with nul"s,
            .upstream = "origin/feature/ünï",
            .worktree_path = "/work/tree",
            .time = 1700000100,
            .ahead = 2,
            .behind = 3,
            .is_head = true,
            .gone = false,
            .kind = RefKind::Branch }));

    // The third field wins over the second when it is filled. A space in the HEAD field is not the
    // mark, and empty upstream and time fields become nullopt and 0.
    auto tag = git_ref(nul_join({ "refs/tags/v1.0", A, B, " ", "", "", "", "", "release" }));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->target, B); // the peeled commit, not the tag object
    EXPECT_EQ(tag->kind, RefKind::Tag);
    EXPECT_FALSE(tag->is_head);
    EXPECT_EQ(tag->upstream, std::nullopt);
    EXPECT_EQ(tag->time, 0);

    // A ref that is no branch, remote or tag keeps its full name as the short one. Its tracking
    // text is still read, so gone is set although the upstream field is empty.
    auto other = git_ref(nul_join({ "refs/notes/x", A, "", "", "", "gone", "", "", "" }));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind, RefKind::Other);
    EXPECT_EQ(other->name, "refs/notes/x");
    EXPECT_TRUE(other->gone);

    // The HEAD of a remote is an alias for one of its branches and gives no ref. An empty name, an
    // id of 39 digits and a missing field fail the record as well.
    EXPECT_FALSE(git_ref(nul_join({ "refs/remotes/origin/HEAD", A, "", "", "", "", "", "", "" })));
    EXPECT_FALSE(git_ref(nul_join({ "", A, "", "", "", "", "", "", "" })));
    EXPECT_FALSE(git_ref(nul_join({ "refs/heads/x", A.substr(1), "", "", "", "", "", "", "" })));
    EXPECT_FALSE(git_ref(nul_join({ "refs/heads/x", A, "", "", "", "", "", "" }))); // eight fields
}

TEST(ParseRefs, ReadsTrackingTexts)
{
    struct Case {
        std::string_view text;
        Track track;
    };
    // The brackets are optional. Each part is read by itself: a number that cannot be read leaves
    // 0, and a repeated part overwrites the earlier one, so "ahead 1, ahead 4" gives 4.
    const Case cases[] = {
        { "ahead 2, behind 3", { 2, 3, false } },
        { "[ahead 2, behind 3]", { 2, 3, false } },
        { "gone", { 0, 0, true } },
        { "[gone]", { 0, 0, true } },
        { "", { 0, 0, false } },
        { "ahead x", { 0, 0, false } },
        { "behind +7", { 0, 7, false } },
        { "ahead 1, ahead 4", { 4, 0, false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_track(c.text), c.track);
    }
}

TEST(ParseLog, ReadsCommitsAndDecorations)
{
    // Junk and doubled spaces in the parents field are passed over, and the two ids keep their
    // order. The decorations field lists two names but gives three entries, because "HEAD ->
    // refs/heads/main" yields both HEAD and the branch.
    auto commit
        = log_commit(nul_join({ A, B + "  junk " + C + " ", "HEAD -> refs/heads/main, tag: refs/tags/v1",
            "Ada", "ada@example.com", "1700000000", "1700000060", "a subject\0with nul"s }));
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->parents, (std::vector { B, C }));
    EXPECT_EQ(commit->author_name, "Ada");
    EXPECT_EQ(commit->author_time, 1700000000);
    EXPECT_EQ(commit->commit_time, 1700000060);
    EXPECT_EQ(commit->subject, "a subject\0with nul"s);
    EXPECT_EQ(commit->decorations.size(), 3u);

    EXPECT_TRUE(log_commit(nul_join({ LONG_ID, "", "", "", "", "", "", "" })));
    // Lengths of 39 and 41, then 40 with a letter outside hex. A bad id of the commit itself
    // rejects the record, whereas a bad parent is just left out.
    for (const std::string& bad : { A.substr(1), A + "a", std::string(39, 'a') + "g" })
        EXPECT_FALSE(log_commit(nul_join({ bad, "", "", "", "", "", "", "" }))) << bad;
    EXPECT_FALSE(log_commit(nul_join({ A, "", "", "", "", "", "" }))); // seven fields

    // The second mention of main and the remote's HEAD add nothing. HEAD's own entry has the
    // branch as its full name, so it differs from the entry for main in name and kind only, and
    // both must stay.
    EXPECT_EQ(parse_decorations("HEAD -> refs/heads/main, tag: refs/tags/v1, refs/remotes/origin/main, "
                                "refs/remotes/origin/HEAD, refs/heads/main, refs/stash"),
        (std::vector<Decoration> {
            { "HEAD", "refs/heads/main", DecorationKind::Head },
            { "main", "refs/heads/main", DecorationKind::Branch },
            { "v1", "refs/tags/v1", DecorationKind::Tag },
            { "origin/main", "refs/remotes/origin/main", DecorationKind::Remote },
            { "refs/stash", "refs/stash", DecorationKind::Other },
        }));
    // A detached HEAD comes without an arrow, so there is no branch to put in the second field.
    EXPECT_EQ(
        parse_decorations("HEAD"), (std::vector<Decoration> { { "HEAD", "HEAD", DecorationKind::Head } }));
    // The short form "v2" is completed to refs/tags/v2, which makes it a duplicate of the last
    // part. The blank part between the commas is skipped.
    EXPECT_EQ(parse_decorations("tag: v2 , , tag: refs/tags/v2"),
        (std::vector<Decoration> { { "v2", "refs/tags/v2", DecorationKind::Tag } }));
    EXPECT_EQ(parse_decorations(""), std::vector<Decoration> {});
}

TEST(ParseStashes, ReadsRecordsSeparatedByNulOrLineFeed)
{
    // Fields are split by this byte, which leaves NUL and line feed free to end a record. The five
    // fields are id, parents, time, selector and subject.
    const char unit = '\x1f';
    std::string first = nul_join({ A, B + " " + C, "1700000000", "stash@{0}", "WIP on main: x" }, unit);
    std::string second = nul_join({ B, B, "17", "stash@{1}", "" }, unit);
    std::string short_record = nul_join({ C, "", "1", "stash@{2}" }, unit);
    std::string bad_id = nul_join({ "xyz", "", "1", "stash@{3}", "s" }, unit);
    // The third record has no subject field and the fourth no valid id, so two of the four remain.
    // An empty subject, as in the second, is accepted; a missing one is not.
    auto stashes = parse_stashes(first + '\0' + second + "\r\n" + short_record + '\0' + bad_id + '\0');
    ASSERT_EQ(stashes.size(), 2u);
    EXPECT_EQ(stashes[0],
        (Stash { .oid = A,
            .parents = { B, C },
            .selector = "stash@{0}",
            .subject = "WIP on main: x",
            .time = 1700000000 }));
    EXPECT_EQ(stashes[1].subject, "");
    EXPECT_EQ(stashes[1].time, 17);
}

TEST(ParseReflog, ReadsEntriesAndTheNewestTail)
{
    // A tab parts the identity, time and zone from the text. What stands before the colon becomes
    // the action, and the double space inside the message is kept.
    auto commit
        = reflog_entry(A + " " + B + " Ada Tester <ada@example.com> 1700000000 +0000\tcommit: add  it");
    ASSERT_TRUE(commit);
    EXPECT_EQ(*commit,
        (ReflogEntry { .old_oid = A,
            .new_oid = B,
            .who = "Ada Tester",
            .action = "commit",
            .message = "add  it",
            .time = 1700000000 }));

    // A line that ends after the zone is still an entry. A negative time lies before 1970 and is
    // valid.
    auto no_tab = reflog_entry(A + " " + B + " Ada <a> -5 +0000");
    ASSERT_TRUE(no_tab);
    EXPECT_EQ(no_tab->action, "");
    EXPECT_EQ(no_tab->message, "");
    EXPECT_EQ(no_tab->time, -5);

    // Without a colon no part of the text can be taken as the action, so all of it is the message.
    auto no_colon = reflog_entry(A + " " + B + " Ada <a> 1 +0000\tjust words");
    ASSERT_TRUE(no_colon);
    EXPECT_EQ(no_colon->action, "");
    EXPECT_EQ(no_colon->message, "just words");

    // A name may hold angle brackets itself; the last pair encloses the address.
    auto angled = reflog_entry(A + " " + B + " A <b> <c@d> 9 +0000\tcheckout: moving from a to b");
    ASSERT_TRUE(angled);
    EXPECT_EQ(angled->who, "A <b>");
    EXPECT_EQ(angled->message, "moving from a to b");

    // In turn these lack a numeric time, the angle brackets, the second id, and everything after
    // the ids. unix_time would give 0 for "soon", but here an unreadable time refuses the entry.
    EXPECT_FALSE(reflog_entry(A + " " + B + " Ada <a> soon +0000\tx"));
    EXPECT_FALSE(reflog_entry(A + " " + B + " Ada a 1 +0000\tx"));
    EXPECT_FALSE(reflog_entry(A + " Ada <a> 1 +0000\tx"));
    EXPECT_FALSE(reflog_entry(A + " " + B));

    std::string file;
    // The times rise from 1 to 100, so a time tells which line an entry came from. Ten garbage
    // lines are mixed in, which makes 110 lines.
    for (int index = 1; index <= 100; ++index) {
        file += A + " " + B + " Ada <a> " + std::to_string(index) + " +0000\tcommit: " + std::to_string(index)
            + "\n";
        if (index % 10 == 0)
            file += "garbage line\n";
    }
    // The limit counts entries that parse, not lines: the last 60 lines hold six garbage ones and
    // would give only 54 entries. The result stays oldest first, from 41 to 100.
    auto tail = reflog_tail(file, 60);
    ASSERT_EQ(tail.size(), 60u);
    EXPECT_EQ(tail.front().time, 41);
    EXPECT_EQ(tail.back().time, 100);
}

TEST(ParsePaths, ReadsRevParseAndResolvesPaths)
{
    // The first three lines with text are the root, the git folder and the common folder; the
    // empty line and "extra" are ignored. A relative path starts from the second argument: two
    // steps up from /work/repo/a/b is /work/repo.
    auto paths = parse_rev_parse("/work/repo\n\n/work/repo/.git\n../../.git\nextra\n", "/work/repo/a/b");
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (RepoPaths { "/work/repo", "/work/repo/.git", "/work/repo/.git" }));
    EXPECT_FALSE(parse_rev_parse("/work/repo\n/work/repo/.git\n", "/work/repo"));

    struct Case {
        std::string_view base, path, joined;
    };
    // Only the text is worked on, so Windows paths give the same result on each platform. An
    // absolute path replaces the base, and D:/x counts as one while D:x does not. Steps above the
    // root stay at the root: /a with ../.. gives /.
    const Case cases[] = {
        { "/work/repo", ".git", "/work/repo/.git" },
        { "/work/repo/", "./.git/", "/work/repo/.git" },
        { "/work/repo", "../.git", "/work/.git" },
        { "/work/repo", "/abs/.git", "/abs/.git" },
        { "C:\\work\\repo", ".git", "C:\\work\\repo\\.git" },
        { "C:\\work/repo", "..\\.git", "C:\\work/.git" },
        { "/", ".", "/" },
        { "/a", "../..", "/" },
        { "", "rel", "rel" },
        { "/work", "D:/x", "D:/x" },
        { "/work", "D:x", "/work/D:x" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.path));
        EXPECT_EQ(resolve(c.base, c.path), c.joined);
    }
}

TEST(ParseWorktrees, ReadsPorcelainRecords)
{
    // Git writes an id of all zeros where there is no commit, and the parser turns it into an
    // empty head.
    std::string zero(40, '0');
    // A NUL ends each attribute and an empty attribute ends the record. The junk before the first
    // worktree is passed over, and the last of the five records is dropped because its path is
    // empty.
    std::string listing = "junk before\0worktree /work/main\0HEAD "s + A + "\0branch refs/heads/main\0\0"s
        + "worktree /work/linked dir\0HEAD "s + B
        + "\0detached\0locked reason here\0prunable gitdir file points "s
        + "nowhere\0\0worktree /work/bare\0bare\0\0worktree /work/zero\0HEAD "s + zero
        + "\0branch refs/heads/x\0\0"s + "worktree \0HEAD "s + A + "\0\0"s;
    auto worktrees = parse_worktrees(listing);
    ASSERT_EQ(worktrees.size(), 4u);
    EXPECT_EQ(
        worktrees[0], (Worktree { .path = "/work/main", .head = A, .branch = "main", .is_main = true }));
    // The words after "locked" and "prunable" are reasons; they set the flags but are not kept.
    EXPECT_EQ(worktrees[1],
        (Worktree { .path = "/work/linked dir",
            .head = B,
            .branch = std::nullopt,
            .detached = true,
            .locked = true,
            .prunable = true }));
    EXPECT_TRUE(worktrees[2].bare);
    EXPECT_EQ(worktrees[3].head, std::nullopt);

    // The same records are read with line feeds in place of NULs, and the last one counts although
    // no empty line closes it.
    std::string lines
        = "worktree /work/main\r\nHEAD " + A + "\nbranch refs/heads/main\n\nworktree /work/b\ndetached\n";
    auto by_line = parse_worktrees(lines);
    ASSERT_EQ(by_line.size(), 2u);
    EXPECT_EQ(by_line[0].branch, "main");
    EXPECT_TRUE(by_line[1].detached);
    EXPECT_FALSE(by_line[1].is_main);
}

TEST(ParseStatus, ReadsPorcelainV2)
{
    // A literal is closed before each record that begins with a digit, because "\01" would be read
    // as one octal escape instead of a NUL and a 1.
    std::string output = "# branch.oid "s + A + "\0# branch.head main\0# branch.upstream origin/main\0"s
        + "# branch.ab +2 -3\0# stash 1\0"s + "1 M. N... 100644 100644 100644 " + A + " " + B
        + " staged.txt\0"s + "1 .M N... 100644 100644 100644 " + A + " " + A + " dir/with space.txt\0"s
        + "1 MM N... 100644 100644 100644 " + A + " " + B + " both\0"s + "2 R. N... 100644 100644 100644 " + A
        + " " + A + " R100 new name.txt\0old \"name\".txt\0"s + "u UU N... 100644 100644 100644 100644 " + A
        + " " + B + " " + C + " conflict.txt\0"s + "? untracked \xEF\xBF\xBD.txt\0! ignored.log\0? \0"s
        + "1 XYZ N... 100644 100644 100644 " + A + " " + B + " bad-state\0"s + "1 M. N... 100644\0x\0"s;
    Status status = parse_status(output);
    EXPECT_EQ(status.oid, A);
    EXPECT_EQ(status.head, "main");
    EXPECT_EQ(status.upstream, "origin/main");
    EXPECT_EQ(status.ahead, 2u);
    EXPECT_EQ(status.behind, 3u);
    // The two state letters are counted apart: M., MM and R. make three staged, .M and MM make two
    // unstaged. The unmerged record counts as conflicted only, and the ignored one adds to none of
    // these.
    EXPECT_EQ(status.staged, 3u);
    EXPECT_EQ(status.unstaged, 2u);
    EXPECT_EQ(status.untracked, 1u);
    EXPECT_EQ(status.conflicted, 1u);
    // The record with an empty path, the three-letter state, the record cut short and the lone x
    // give no entry.
    ASSERT_EQ(status.entries.size(), 7u);
    EXPECT_EQ(status.entries[1].path, "dir/with space.txt");
    // The new path comes first and the old one follows as a record of its own. Quotes are plain
    // characters in NUL-separated output, so nothing is unescaped.
    EXPECT_EQ(status.entries[3],
        (StatusEntry { .path = "new name.txt",
            .orig_path = "old \"name\".txt",
            .x = U'R',
            .y = U'.',
            .kind = StatusEntryKind::RenameOrCopy }));
    EXPECT_EQ(status.entries[4].kind, StatusEntryKind::Unmerged);
    EXPECT_EQ(status.entries[5].path, "untracked \xEF\xBF\xBD.txt");
    EXPECT_EQ(status.entries[6],
        (StatusEntry { "ignored.log", std::nullopt, U'!', U'!', StatusEntryKind::Ignored }));

    // "(initial)" means no commit yet and "(detached)" no branch, and neither number can be read,
    // so each field stays at its default.
    Status fresh = parse_status("# branch.oid (initial)\0# branch.head (detached)\0# branch.ab +x -\0"s);
    EXPECT_EQ(fresh, Status {});

    // A rename whose source record is missing, or empty, is dropped; the source is never a record.
    Status cut = parse_status("2 R. N... 100644 100644 100644 " + A + " " + A + " R50 new\0"s);
    EXPECT_TRUE(cut.entries.empty());
    Status consumed = parse_status("2 R. N... 100644 100644 100644 " + A + " " + A + " R50 new\0? x\0"s);
    ASSERT_EQ(consumed.entries.size(), 1u);
    EXPECT_EQ(consumed.untracked, 0u);
}

TEST(ParseStatus, CountsEveryRecordButKeepsTwoThousand)
{
    std::string output;
    for (int index = 0; index < 2500; ++index)
        output += "? file" + std::to_string(index) + '\0';
    // entries.size() is no total: the list stops at its cap while the counters go on, so a caller
    // that shows a number must use the counters.
    Status status = parse_status(output);
    EXPECT_EQ(status.untracked, 2500u);
    EXPECT_EQ(status.entries.size(), 2000u);
}

TEST(ParseCommitDetail, ReadsShowAndNameStatus)
{
    // Blank space is cut from both ends of the message, here a line feed and two spaces in front
    // and three line feeds behind. The empty line and the NUL inside it stay.
    auto detail = parse_show(nul_join({ A, B + " " + C, "Ada", "ada@example.com", "1700000000", "Bob",
        "1700000060", "\n  Subject line\n\nBody\0with nul\n\n\n"s }));
    ASSERT_TRUE(detail);
    EXPECT_EQ(*detail,
        (CommitDetail { .oid = A,
            .parents = { B, C },
            .author_name = "Ada",
            .author_email = "ada@example.com",
            .committer_name = "Bob",
            .message = "Subject line\n\nBody\0with nul"s,
            .author_time = 1700000000,
            .commit_time = 1700000060 }));
    EXPECT_FALSE(parse_show(nul_join({ "HEAD", "", "", "", "", "", "", "" })));
    EXPECT_FALSE(parse_show(nul_join({ A, "", "", "", "", "", "" })));

    // A status takes one path, or two for R and C, the old one first. A piece that is no status is
    // skipped alone and reading goes on at the very next piece, so after damage a path can be
    // taken for a status, or a status for a path, as happens to the T.
    auto files = parse_name_status("M\0a.txt\0\0R100\0old name\0new name\0R1000\0C75\0src\0dst\0A\0\0"s
                                   "T\0link\0Q\0D\0gone\0C300\0x\0y\0M"s);
    EXPECT_EQ(files,
        (std::vector<ChangedFile> {
            { "a.txt", std::nullopt, 'M', std::nullopt }, { "new name", "old name", 'R', 100 },
            { "dst", "src", 'C', 75 }, // "R1000" has four digits and is passed over
            { "T", std::nullopt, 'A', std::nullopt }, // the empty piece after "A" is passed over
            { "gone", std::nullopt, 'D', std::nullopt }, // "link" and "Q" are no statuses
            { "y", "x", 'C', std::nullopt }, // a score above 255 is none
        })); // the last "M" has no path
}

} // namespace
} // namespace git_view::parse
