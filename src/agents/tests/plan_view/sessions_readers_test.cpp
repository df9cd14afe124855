// What the scanner takes from each kind of file.
#include "agents/plan_view/sessions_readers.hpp"
#include "agents/tests/plan_view/support.hpp"

#include <gtest/gtest.h>

namespace plan_view::sessions {
namespace {

namespace fs = std::filesystem;

using live_diff::test::chars;

TEST(TitleText, OneLineOfAtMost90Characters)
{
    EXPECT_EQ(*title_text("  Fix\tthe \n  login   bug  "), "Fix the login bug");
    // 90 characters pass whole; at 91 the text is cut to 90 and the ellipsis is added on top.
    EXPECT_EQ(*title_text(chars(90, 'a')), chars(90, 'a'));
    EXPECT_EQ(*title_text(chars(91, 'a')), chars(90, 'a', "\u2026"));
    std::string wide;
    for (int index = 0; index < 95; ++index)
        wide += "\u00e9";
    // Each of these characters takes two bytes, so 90 of them are the first 180 bytes.
    EXPECT_EQ(*title_text(wide), wide.substr(0, 180) + "\u2026") << "characters, not bytes";
    EXPECT_EQ(*title_text(" \n\t "), "");
    EXPECT_EQ(*title_text("deploy with token=abcdef123456"), "deploy with token=\u2022\u2022\u2022\u2022");
}

TEST(TailLabels, EachLabelFromTheNewestLineThatGivesIt)
{
    // The lines try several ways to be passed over: the blank custom title leaves New title in
    // place, a customTitle on a user line is not a title record, and neither invalid UTF-8 nor a
    // last line cut off in mid-record stops the search. The slug stands only on the oldest usable
    // record, so the search goes on for each label until it is found.
    const std::string text = "first line is cut\n"
                             R"({"type":"custom-title","customTitle":"Old title","slug":"early-slug"})"
                             "\n"
                             R"({"type":"user","cwd":"/work/app ","gitBranch":"feature"})"
                             "\n"
                             R"({"type":"custom-title","customTitle":"New title"})"
                             "\n"
                             R"({"type":"custom-title","customTitle":"   "})"
                             "\n"
                             R"({"type":"user","customTitle":"Not a title line","gitBranch":"HEAD"})"
                             "\n"
                             "\xff\xfe not UTF-8 \"cwd\"\n"
                             R"({"type":"assistant","cwd":"/half-wri)";
    // True says that the text starts in the middle of the file, so its first line may be half a
    // record and is dropped.
    const TailLabels labels = tail_labels(text, true);
    EXPECT_EQ(labels.custom_title, "New title");
    EXPECT_EQ(labels.cwd, "/work/app ") << "values keep their spaces";
    EXPECT_EQ(labels.branch, "feature") << "HEAD is passed over";
    EXPECT_EQ(labels.slug, "early-slug");
}

TEST(TailLabels, TheFirstLineCountsOnlyWhenTheTailStartsTheFile)
{
    const std::string line = R"({"cwd":"/a","gitBranch":"head"})";
    EXPECT_EQ(tail_labels(line, true), TailLabels {}) << "one long line and no newline";
    // Past the newline there is only an empty line, so nothing is left to read labels from.
    EXPECT_EQ(tail_labels(line + "\n", true), TailLabels {});
    const TailLabels labels = tail_labels(line, false);
    EXPECT_EQ(labels.cwd, "/a");
    EXPECT_EQ(labels.branch, "head") << "only HEAD in capitals means a detached head";
}

TEST(MetaLine, WhatTheFirstRecordSays)
{
    struct Case {
        std::string name;
        std::string line;
        std::optional<CodexMeta> expected;
    };
    // nullopt means the line is no usable metadata record; an empty CodexMeta means that it is one
    // but says nothing. The type must match exactly and the payload must be an object. A null
    // branch or git counts as absent, but a number as id refuses the whole line. The members are
    // id, cwd, branch and parent, in that order. A blank cwd or fork id counts as absent, a
    // non-blank cwd keeps its spaces, and a trailing carriage return does no harm.
    const Case cases[] = {
        { "blank cwd", R"({"type":"session_meta","payload":{"id":"t1","cwd":"  "}})",
            CodexMeta { "t1", {}, {}, {} } },
        { "empty payload", R"({"type":"session_meta","payload":{}})", CodexMeta {} },
        { "null payload", R"({"type":"session_meta","payload":null})", std::nullopt },
        { "no payload", R"({"type":"session_meta"})", std::nullopt },
        { "another record", R"({"type":"compacted","payload":{"id":"t1"}})", std::nullopt },
        { "no type", R"({"payload":{"id":"t1"}})", std::nullopt },
        { "capital S", R"({"type":"Session_meta","payload":{"id":"t1"}})", std::nullopt },
        { "id of another type", R"({"type":"session_meta","payload":{"id":5}})", std::nullopt },
        { "null branch", R"({"type":"session_meta","payload":{"git":{"branch":null}}})", CodexMeta {} },
        { "null git", R"({"type":"session_meta","payload":{"git":null,"cwd":" /w "}})",
            CodexMeta { {}, " /w ", {}, {} } },
        { "blank fork falls back",
            R"({"type":"session_meta","payload":{"forked_from_id":"  ","parent_thread_id":"p2"}})",
            CodexMeta { {}, {}, {}, "p2" } },
        { "fork first",
            R"({"type":"session_meta","payload":{"forked_from_id":"f1","parent_thread_id":"p2"}})",
            CodexMeta { {}, {}, {}, "f1" } },
        { "branch",
            R"({"type":"session_meta","payload":{"git":{"branch":"main","commit_hash":"x"}}})"
            "\r",
            CodexMeta { {}, {}, "main", {} } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_meta_line(c.line), c.expected);
    }
}

TEST(RolloutFirstLine, PlainOrCompressedWithinItsBound)
{
    platform::TempFolder folder;
    const std::string meta = R"({"type":"session_meta","payload":{"id":"t1","cwd":"/w"}})";
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;
        std::optional<std::string> expected;
    };
    // The bound is 262144 bytes, 256 KiB, counted after decompression: a longer line is cut there,
    // not refused. Only the newline is taken off, so a carriage return stays and is left to
    // parse_meta_line. An empty first line gives nullopt even though metadata follows it, and so
    // does plain text named zst.
    const Case cases[] = {
        { "plain", "a.jsonl", meta + "\r\n{\"next\":1}\n", meta + "\r" },
        { "compressed", "b.jsonl.zst", test::zstd_frame(meta + "\n{\"next\":1}\n"), meta },
        { "compressed, capital extension", "c.jsonl.ZST", test::zstd_frame(meta), meta },
        { "plain text named zst", "d.jsonl.zst", meta + "\n", std::nullopt },
        { "empty", "e.jsonl", "", std::nullopt },
        { "empty first line", "f.jsonl", "\n" + meta, std::nullopt },
        { "long line", "g.jsonl", chars(300000, 'x', "\n"), chars(262144, 'x') },
        { "long compressed line", "h.jsonl.zst", test::zstd_frame(chars(300000, 'x', "\n")),
            chars(262144, 'x') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write(folder.path() / c.file, c.bytes);
        EXPECT_EQ(rollout_first_line(folder.path() / c.file), c.expected);
    }
    EXPECT_EQ(rollout_first_line(folder.path() / "missing.jsonl"), std::nullopt);
    // Text that is not JSON, such as this run of x, passes the line reader and is turned down by
    // the parser. The file is the one the loop above wrote.
    EXPECT_EQ(parse_meta_line(*rollout_first_line(folder.path() / "g.jsonl")), std::nullopt);
}

TEST(CodexSessionIndex, TheNewestNamedEntryOfEachThread)
{
    // Later lines win: a goes from One to Two, and the blank name after that does not erase it. A
    // broken line, an empty line, a missing id or a null name is skipped by itself, so c is still
    // read, even without a newline at the end.
    const std::string text = R"({"id":"a","thread_name":"One"})"
                             "\n"
                             R"({"id":"a","thread_name":"Two"})"
                             "\r\n"
                             R"({"id":"a","thread_name":" "})"
                             "\n"
                             "{broken\n"
                             "\n"
                             R"({"thread_name":"no id"})"
                             "\n"
                             R"({"id":"b","thread_name":null})"
                             "\n"
                             R"({"id":"c","thread_name":" Spaced ","updated_at":"x"})";
    const std::map<std::string, std::string> expected { { "a", "Two" }, { "c", " Spaced " } };
    EXPECT_EQ(parse_session_index(text), expected);
    EXPECT_TRUE(parse_session_index("").empty());
}

TEST(CodexDayDirs, NumbersOnly)
{
    platform::TempFolder folder;
    // A name must be a decimal number that fits 32 bits, with at most one plus sign, and leading
    // zeros are allowed: 4294967295 is the last one taken and 4294967296 is out.
    for (const char* name :
        { "2025", "007", "+12", "4294967295", "4294967296", "++1", "1a", "-1", "", "x" }) {
        // The empty name would stand for the parent folder itself, which already exists, so
        // nothing is made for it.
        if (*name)
            fs::create_directory(folder.path() / name);
    }
    // Entries are judged by name and not by kind, so a caller may get a path that is no folder.
    test::write(folder.path() / "31", "a file counts too");
    std::map<uint32_t, std::string> found;
    for (const auto& [number, path] : codex_day_dirs(folder.path()))
        found[number] = path.filename().string();
    const std::map<uint32_t, std::string> expected { { 7, "007" }, { 12, "+12" }, { 31, "31" },
        { 2025, "2025" }, { 4294967295u, "4294967295" } };
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(codex_day_dirs(folder.path() / "missing").empty());
}

TEST(DesktopSession, TheFileOfOneDesktopSession)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<DesktopSession> expected;
    };
    const auto only = [](std::string cli) {
        // The fields by position are session id, cli id, title, cwd, origin, branch, parent and
        // archived. Without a sessionId the first is an empty string, not a missing value.
        return DesktopSession { "", std::move(cli), {}, {}, {}, {}, {}, false };
    };
    const auto with_parent = [](std::optional<std::string> parent) {
        DesktopSession session { "", "c1", {}, {}, {}, {}, std::move(parent), false };
        return session;
    };
    // A non-empty cliSessionId is required, and one space is enough. An archive flag given as text
    // or a repeated title refuses the whole file, while an unknown key such as model is ignored
    // and a null isArchived means false. For the parent, spawnedFrom.sessionId goes before
    // forkedFromSessionId; the fork is used when the spawn id is missing, but an empty spawn id
    // ends the search with no parent.
    const Case cases[] = {
        { "only the cli id", R"({"cliSessionId":"c1"})", only("c1") },
        { "no cli id", R"({"sessionId":"s1"})", std::nullopt },
        { "null cli id", R"({"cliSessionId":null})", std::nullopt },
        { "empty cli id", R"({"cliSessionId":""})", std::nullopt },
        { "a space is an id", R"({"cliSessionId":" "})", only(" ") },
        { "everything",
            R"({"sessionId":"s1","cliSessionId":"c1","title":" My title ","cwd":"/w","originCwd":"/o","branch":"b",)"
            R"("isArchived":true,"model":{"any":[1]}})",
            DesktopSession { "s1", "c1", " My title ", "/w", "/o", "b", {}, true } },
        { "blank title", R"({"cliSessionId":"c1","title":"   ","isArchived":null})", only("c1") },
        { "archive flag as text", R"({"cliSessionId":"c1","isArchived":"true"})", std::nullopt },
        { "title twice", R"({"cliSessionId":"c1","title":"a","title":"b"})", std::nullopt },
        { "spawned first",
            R"({"cliSessionId":"c1","spawnedFrom":{"sessionId":"s1"},"forkedFromSessionId":"f1"})",
            with_parent("s1") },
        { "empty spawn object", R"({"cliSessionId":"c1","spawnedFrom":{},"forkedFromSessionId":"f1"})",
            with_parent("f1") },
        { "null spawn", R"({"cliSessionId":"c1","spawnedFrom":null,"forkedFromSessionId":"f1"})",
            with_parent("f1") },
        { "empty spawn id has no fallback",
            R"({"cliSessionId":"c1","spawnedFrom":{"sessionId":""},"forkedFromSessionId":"f1"})",
            with_parent({}) },
        { "empty fork", R"({"cliSessionId":"c1","forkedFromSessionId":""})", with_parent({}) },
        { "not an object", R"(["cliSessionId"])", std::nullopt },
        { "cut short", R"({"cliSessionId":"c1")", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_desktop_session(c.bytes), c.expected);
    }
}

TEST(Worktrees, NormalisedFoldersToTheirRepositories)
{
    using Map = std::map<std::string, std::string>;
    // The key is normalised so that a cwd can be looked up in it; the repository keeps its
    // spelling, since it becomes the project's root.
    EXPECT_EQ(parse_worktrees(R"({"worktrees":{"w1":{"path":"/Src/App/Trees/Fix/","baseRepo":"/Src/App"}}})"),
        (Map { { "/src/app/trees/fix", "/Src/App" } }));
    EXPECT_EQ(parse_worktrees(R"({"worktrees":{"w":{"path":"C:\\Work\\Tree\\","baseRepo":"C:\\Work"}}})"),
        (Map { { "c:/work/tree", "C:\\Work" } }));
    // An entry without a baseRepo is left out by itself and the others stay.
    EXPECT_EQ(parse_worktrees(R"({"worktrees":{"a":{"path":"/a"},"b":{"path":"/b","baseRepo":null},)"
                              R"("c":{"path":"/c","baseRepo":"/r"}}})"),
        (Map { { "/c", "/r" } }));
    // This differs from the desktop session files, where a repeated title refuses the whole file.
    EXPECT_EQ(
        parse_worktrees(
            R"({"worktrees":{"w":{"path":"/old","baseRepo":"/r"},"w":{"path":"/new","baseRepo":"/r"}}})"),
        (Map { { "/new", "/r" } }))
        << "a later member of the same name replaces the earlier";
    for (const std::string_view bytes :
        { "{}", R"({"worktrees":[]})", R"({"worktrees":null})", "not json" }) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(parse_worktrees(bytes).empty());
    }
}

} // namespace
} // namespace plan_view::sessions
