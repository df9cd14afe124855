#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include "agents/tests/live_diff/test_files.hpp"

#include <gtest/gtest.h>

#include <random>

namespace live_diff::transcript {
namespace {

std::string repeat(std::string_view piece, size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

constexpr int64_t DAY_MS = 86'400'000;
constexpr int64_t NEW_YEAR_2024 = 19723 * DAY_MS;

TEST(ParseTimestamp, AcceptsRfc3339AndNothingLooser)
{
    struct Case {
        std::string_view text;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        { "2024-01-01T00:00:00Z", NEW_YEAR_2024 },
        { "2024-01-01 00:00:00Z", NEW_YEAR_2024 },
        { "2024-01-01t00:00:00z", NEW_YEAR_2024 },
        { "2024-01-01T00:00:00.5Z", NEW_YEAR_2024 + 500 },
        { "2024-01-01T00:00:00.12Z", NEW_YEAR_2024 + 120 },
        { "2024-01-01T00:00:00.123456789Z", NEW_YEAR_2024 + 123 },
        { "2024-01-01T05:30:00+05:30", NEW_YEAR_2024 },
        { "2023-12-31T16:00:00-08:00", NEW_YEAR_2024 },
        { "2024-01-01T00:00:60Z", NEW_YEAR_2024 + 60'000 },
        { "2024-02-31T00:00:00Z", NEW_YEAR_2024 + 61 * DAY_MS }, // the 2nd of March
        { "1969-12-31T23:59:59.999Z", -1 },
        { "2024-01-01T00:00:00", std::nullopt },
        { "2024-01-01T00:00:00+0530", std::nullopt },
        { "2024-01-01T00:00:00.Z", std::nullopt },
        { "2024-1-01T00:00:00Z", std::nullopt },
        { "2024-13-01T00:00:00Z", std::nullopt },
        { "2024-01-01T24:00:00Z", std::nullopt },
        { "2024-01-01T00:00:61Z", std::nullopt },
        { "2024-01-01X00:00:00Z", std::nullopt },
        { "2024-01-01T00:00:00ZZ", std::nullopt },
        { "", std::nullopt },
    };
    // Each case read right after every other: the date and hour of the time before are kept for the next.
    for (const Case& before : cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.text << " after " << before.text);
            (void)parse_timestamp_ms(before.text);
            EXPECT_EQ(parse_timestamp_ms(c.text), c.expected);
        }
    }
}

TEST(DaysFromCivil, CountsFromTheUnixEpoch)
{
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
}

TEST(CommandText, TrimsMasksAndCutsAtTwoKilobytes)
{
    EXPECT_EQ(command_text("  ls -la \n"), "ls -la");
    EXPECT_EQ(command_text("export TOKEN=abc123"), "export TOKEN=" + std::string(MASK));
    const std::string exact(2048, 'a');
    EXPECT_EQ(command_text(exact), exact);
    EXPECT_EQ(command_text(std::string(2049, 'a')), test::chars(2045, 'a', "\u2026"));
    // Byte 2045 falls inside "é": the cut moves back to the start of that character.
    const std::string accented = test::chars(2044, 'a', "\u00e9") + std::string(10, 'b');
    EXPECT_EQ(command_text(accented), test::chars(2044, 'a', "\u2026"));
}

TEST(SanitizePrompt, LeavesOutMachineryAndMasksCredentials)
{
    struct Case {
        std::string_view name;
        std::string text;
        std::string expected; // empty: not a prompt to show
    };
    const Case cases[] = {
        { "plain", "  fix the\n\tbuild  ", "fix the build" },
        { "only a reminder", "<system-reminder>be nice</system-reminder>", "" },
        { "reminder inside", "fix <system-reminder>x</system-reminder>this", "fix this" },
        { "selection in the IDE",
            "<ide_selection>The user selected the lines 5 to 5 from /w/a.py:\nx\n</ide_selection>\nWhy?",
            "Why?" },
        { "file open in the IDE", "<ide_opened_file>The user opened /w/README.md</ide_opened_file>Add this",
            "Add this" },
        { "only the IDE's context", "<ide_opened_file>The user opened /w/README.md</ide_opened_file>", "" },
        { "slash command", "  <command-name>/clear</command-name>", "" },
        { "continued session", "This session is being continued from before", "" },
        { "interruption", "[Request interrupted by user]", "" },
        { "unclosed paste", "look at <pasted_content id=1>secret stuff", "look at [pasted]" },
        { "closed paste", "a<pasted_content>x</pasted_content>b", "a [pasted] b" },
        { "image", "[Image: source: /tmp/shot.png] what is this?", "[image] what is this?" },
        { "no letters", " ?! … ", "" },
        { "pasted key", "use ghp_abcdefghijklmnop1234 here", "use " + std::string(MASK) + " here" },
        { "only a key", "sk-ant-abcdefghijklmnopqrstuvwxyz", "" },
        { "200 characters", std::string(200, 'x'), std::string(200, 'x') },
        { "250 characters", std::string(250, 'x'), test::chars(200, 'x', "\u2026") },
        { "letters of other scripts", "\u0436\u0443\u043a", "\u0436\u0443\u043a" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_prompt(c.text).value_or(""), c.expected);
    }
}

TEST(ScrubCredentials, MasksCredentialWordsOnly)
{
    const std::string mask(MASK);
    struct Case {
        std::string_view name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        { "token prefix, 15 characters", "ghp_" + std::string(11, 'a'), "ghp_" + std::string(11, 'a') },
        { "token prefix, 16 characters", "ghp_" + std::string(12, 'a'), mask },
        { "token prefix in capitals", "AKIAIOSFODNN7EXAMPLE", mask },
        { "assignment", "TOKEN=abc and password=hunter2", "TOKEN=" + mask + " and password=" + mask },
        { "bare prefix", "token=", "token=" },
        { "colon is no assignment", "password: hunter2", "password: hunter2" },
        { "random value", "x " + repeat("a1", 20), "x " + mask },
        { "long word with a dot", repeat("a1", 10) + "." + repeat("b2", 10),
            repeat("a1", 10) + "." + repeat("b2", 10) },
        { "long word of letters", std::string(40, 'q'), std::string(40, 'q') },
        { "web token", "eyJhbGciOi.eyJzdWIiOi.abcdefgh", mask },
        { "web token, short middle", "eyJhbGciOi.eyJzdWI.abcdefgh", "eyJhbGciOi.eyJzdWI.abcdefgh" },
        { "accent ends the word", "ghp_" + test::chars(12, 'a', "\u00e9"), mask + "\u00e9" },
        { "accent keeps it short", "ghp_" + test::chars(11, 'a', "\u00e9x"),
            "ghp_" + test::chars(11, 'a', "\u00e9x") },
        { "quotes around", "\"sk_live_0123456789abcdef\",", "\"" + mask + "\"," },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scrub_credentials(c.text), c.expected);
    }
}

TEST(ScrubCredentials, FindsWordsWhereverTheyFallInTheText)
{
    // Words are looked for many bytes at a time: credentials and near misses at every place around those
    // blocks' edges, after short words and before the end.
    const std::string mask(MASK);
    for (size_t place = 0; place < 80; ++place) {
        std::string lead;
        while (lead.size() < place)
            lead += lead.size() % 7 == 6 ? ' ' : 'w';
        lead.resize(place);
        if (!lead.empty())
            lead.back() = ' ';
        SCOPED_TRACE(place);
        EXPECT_EQ(scrub_credentials(lead + "token=x"), lead + "token=" + mask);
        EXPECT_EQ(scrub_credentials(lead + "token=x, ok"), lead + "token=" + mask + ", ok");
        EXPECT_EQ(scrub_credentials(lead + "sk-" + repeat("ab", 8) + "\n"), lead + mask + "\n");
        EXPECT_EQ(scrub_credentials(lead + "tokens x"), lead + "tokens x");
        EXPECT_EQ(scrub_credentials(lead + "xoxb_" + repeat("ab", 8)), lead + "xoxb_" + repeat("ab", 8));
    }
}

TEST(ExitCodeIn, ReadsTheNumberAfterExitCode)
{
    struct Case {
        std::string_view text;
        std::optional<int32_t> expected;
    };
    const Case cases[] = {
        { "Command failed with exit code 127", 127 },
        { "exit code -1 (killed)", -1 },
        { "exit code 0", 0 },
        { "exited with exit code", std::nullopt },
        { "exit code12", std::nullopt },
        { "exit code x", std::nullopt },
        { "exit code -", std::nullopt },
        { "exit code 99999999999", std::nullopt },
        { "exit code 1-2", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exit_code_in(c.text), c.expected);
    }
}

TEST(ProjectLabel, NamesTheFolderOrTheWorktree)
{
    struct Case {
        std::string_view cwd;
        std::string_view expected;
    };
    const Case cases[] = {
        { "/work/app", "app" },
        { "/work/app/", "app" },
        { "/work/app/.claude/worktrees/fix-login", "app / fix-login" },
        { "C:\\work\\app", "app" },
        { "///", "///" },
        { "", "" },
        { "/work/.claude/worktrees/x/y", "y" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cwd);
        EXPECT_EQ(sessions::project_label(c.cwd), c.expected);
    }
}

TEST(ToolKind, MapsToolNames)
{
    struct Case {
        std::string_view name;
        ActivityKind expected;
    };
    const Case cases[] = {
        { "TodoWrite", ActivityKind::Planning },
        { "mcp__plans__update_plan", ActivityKind::Planning },
        { "__update_plan", ActivityKind::Planning },
        { "Read", ActivityKind::Reading },
        { "read", ActivityKind::UsingTools },
        { "WebSearch", ActivityKind::Researching },
        { "NotebookEdit", ActivityKind::Editing },
        { "Monitor", ActivityKind::Running },
        { "SendMessage", ActivityKind::Delegating },
        { "mcp__agents__start_session_now", ActivityKind::Delegating },
        { "Skill", ActivityKind::UsingTools },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tool_kind(c.name), c.expected);
    }
    EXPECT_EQ(label(ActivityKind::UsingTools), "USING TOOLS");
    EXPECT_EQ(label(ActivityKind::Compacting), "COMPACTING");
}

TEST(Fnv1a64, MatchesTheReferenceValues)
{
    EXPECT_EQ(fnv1a64(""), 14695981039346656037ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(DisplayPath, ShowsPathsRelativeToTheFolder)
{
    struct Case {
        std::string_view path;
        std::optional<std::string_view> folder;
        std::string_view expected;
    };
    const Case cases[] = {
        { "/work/app/src/main.rs", "/work/app", "src/main.rs" },
        { "/Work/App/src/x.rs", "/work/app/", "src/x.rs" },
        { "C:\\Work\\app\\src\\x.rs", "c:/work/app", "src/x.rs" },
        { "/usr/local/lib/thing/file.txt", "/work/app", "\u2026/lib/thing/file.txt" },
        { "C:\\Users\\me\\proj\\a.txt", std::nullopt, "\u2026/me/proj/a.txt" },
        { "/a/b/c", std::nullopt, "/a/b/c" },
        { "/work/app", "/work/app", "/work/app" },
        { "/etc/a", "/", "/etc/a" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(display_path(c.path, c.folder), c.expected);
    }
}

TEST(IsInside, ComparesWholeFolderNames)
{
    EXPECT_TRUE(is_inside("/work/app/x", "/work/app"));
    EXPECT_TRUE(is_inside("\\Work\\App\\x", "/work/app/"));
    EXPECT_FALSE(is_inside("/work/app", "/work/app"));
    EXPECT_FALSE(is_inside("/work/app2/x", "/work/app"));
    EXPECT_FALSE(is_inside("/etc/x", "/"));
    EXPECT_FALSE(is_inside("/etc/x", ""));
}

TEST(ThoughtSnippet, CondensesLinesAndMarksCutThoughts)
{
    auto snippet = [](const std::string& text) -> std::optional<std::string> {
        const std::optional<SharedText> shared = thought_snippet(text);
        return shared ? std::optional(**shared) : std::nullopt;
    };
    EXPECT_EQ(snippet("a  b\r\n\n   \n  c "), "a b\nc");
    EXPECT_EQ(snippet(" \n\t\n"), std::nullopt);
    EXPECT_EQ(snippet(std::string(1600, 'w')), std::string(1600, 'w'));
    EXPECT_EQ(snippet(std::string(1601, 'w')), test::chars(1600, 'w', "\u2026"));
    // A thought of 2000 characters was cut by the reader, however short it condenses.
    EXPECT_EQ(snippet("word" + std::string(1996, ' ')), "word\u2026");
    EXPECT_EQ(snippet("word" + std::string(1995, ' ')), "word");
    EXPECT_EQ(snippet("key sk-abcdefghijklmnopqrstu"), "key " + std::string(MASK));
}

TEST(TaskText, CollapsesMasksAndCuts)
{
    EXPECT_EQ(task_text("  run\n the   tests "), "run the tests");
    EXPECT_EQ(task_text(std::string(201, 'z')), test::chars(200, 'z', "\u2026"));
    EXPECT_EQ(task_text("with xoxb-123456789012-abcdef"), "with " + std::string(MASK));
}

TEST(TaskText, JoinsTheWordsOfAnyWhiteSpaceBySingleSpaces)
{
    // Words of every kind (runs longer than a 16-byte step, other characters, broken sequences, control
    // bytes that are no space) between every kind of white space; none forms a credential.
    std::mt19937 random(29);
    const std::string_view pieces[] = { " ", "  ", "\t", "\n", "\r\n", "\u00a0", "\u3000", "word", "x",
        "~!~!~!~!~!~!~!~!~!", "caf\u00e9", "\u2192", "\xC3", "\xE2\x86", "\x01", "\x7f" };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t count = random() % 40; count > 0; --count)
            text += pieces[random() % std::size(pieces)];
        std::string joined;
        for (const std::string_view word : split_white_space(text))
            joined += (joined.empty() ? "" : " ") + std::string(word);
        SCOPED_TRACE(text);
        EXPECT_EQ(collapse_white_space(text), joined);
        EXPECT_EQ(clean_text(text, 100'000), joined);
    }
}

TEST(StripBetween, ReplacesEverySpanAndDropsAnUnclosedTail)
{
    EXPECT_EQ(strip_between("a<x>1</x>b<x>2</x>c", "<x>", "</x>", "_"), "a_b_c");
    EXPECT_EQ(strip_between("a<x>1", "<x>", "</x>", "_"), "a_");
    EXPECT_EQ(strip_between("plain", "<x>", "</x>", "_"), "plain");
}

TEST(LossyUtf8, ReplacesEachBrokenSequenceOnce)
{
    EXPECT_EQ(lossy_utf8("ok \u00e9"), "ok \u00e9");
    EXPECT_EQ(lossy_utf8("a\xff"
                         "b"),
        "a\uFFFDb");
    // The longest broken prefix of a three-byte character counts once.
    EXPECT_EQ(lossy_utf8("a\xe2\x82"
                         "b"),
        "a\uFFFDb");
    EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD"); // a surrogate is no character
}

TEST(SplitWhiteSpace, SplitsAtUnicodeWhiteSpace)
{
    EXPECT_EQ(
        split_white_space("\u00a0a\u3000b\t\n c \u0085"), (std::vector<std::string_view> { "a", "b", "c" }));
    EXPECT_EQ(split_white_space(" \u2003 "), std::vector<std::string_view> {});
    EXPECT_EQ(trim_white_space("\u2003 x y\u0085"), "x y");
}

TEST(TrimWhiteSpace, TrimsEachEndWhateverItsFirstOrLastByte)
{
    // An end with visible ASCII is kept as it is; one with white space, ASCII or not, or with a broken
    // sequence is decoded.
    struct Case {
        std::string_view text;
        std::string_view trimmed;
        std::string_view start_trimmed;
    };
    const Case cases[] = {
        { "{}", "{}", "{}" },
        { "x", "x", "x" },
        { "\x01a\x7f", "\x01a\x7f", "\x01a\x7f" },
        { " {}\n", "{}", "{}\n" },
        { "\t\r\x0b\x0cx\x0c", "x", "x\x0c" },
        { "\u00a0x\u3000", "x", "x\u3000" },
        { "x\u2003", "x", "x\u2003" },
        { "\u2003x", "x", "x" },
        { "\xc3x\xc3", "\xc3x\xc3", "\xc3x\xc3" },
        { "\xc2\xa0", "", "" },
        { " \xe3\x80", "\xe3\x80", "\xe3\x80" },
        { "   ", "", "" },
        { "", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(trim_white_space(c.text), c.trimmed);
        EXPECT_EQ(trim_start_white_space(c.text), c.start_trimmed);
    }
}

TEST(DecodeChar, ReadsOneCharacterOrOneReplacement)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
        std::u32string characters;
    };
    const Case cases[] = {
        { "ASCII and a two-byte letter", "a\u00fc", U"a\u00fc" },
        { "four bytes", "\U0001F600", U"\U0001F600" },
        { "cut four-byte sequence", "\xf0\x9f\x98", U"\uFFFD" },
        { "overlong", "\xc0\x80", U"\uFFFD\uFFFD" },
        { "past U+10FFFF", "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u32string characters;
        for (size_t index = 0; index < c.bytes.size();)
            characters += decode_char(c.bytes, index);
        EXPECT_EQ(characters, c.characters);
    }
}

} // namespace
} // namespace live_diff::transcript
