#include "tasks/output.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "wire/diagnostics.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tasks::output {
namespace {

using Lines = std::vector<std::string>;

Lines push_all(std::initializer_list<std::string_view> chunks)
{
    OutputRing ring;
    for (std::string_view chunk : chunks)
        ring.push_bytes(chunk);
    return ring.lines();
}

TEST(OutputRing, AssemblesLinesAcrossChunksAndCarriageReturns)
{
    struct Case {
        std::string_view name;
        std::initializer_list<std::string_view> chunks;
        Lines lines;
    };
    const Case cases[] = {
        { "four-byte character split in two", { "a\xF0\x9F", "\x98\x80z\n" }, { "a\U0001F600z" } },
        { "lone invalid byte", { "a\xFF b\n" }, { "a\uFFFD b" } },
        { "progress bar rewrites", { "50%\r75%\r", "100%\n" }, { "100%" } },
        { "CR LF ends a line", { "a\r\nb\n" }, { "a", "b" } },
        { "CR LF split across chunks", { "a\r", "\nb\n" }, { "a", "b" } },
        { "unterminated line is not stored", { "done\npartial" }, { "done" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(push_all(c.chunks), c.lines);
    }
}

TEST(OutputRing, BoundsLineLengthAndLineCount)
{
    OutputRing ring;
    ring.push_bytes(std::string(20'000, 'x'));
    ring.push_bytes("\n");
    ASSERT_EQ(ring.lines().size(), 1u);
    EXPECT_EQ(ring.lines()[0].size(), MAX_LINE_BYTES);

    OutputRing multi;
    std::string long_line(MAX_LINE_BYTES - 1, 'x');
    long_line.append("\u00e9\u00e9\n");
    multi.push_bytes(long_line);
    EXPECT_EQ(multi.lines()[0].size(), MAX_LINE_BYTES + 1) << "one character may pass the limit";

    OutputRing many;
    for (int i = 1; i <= 201; ++i)
        many.push_bytes("line " + std::to_string(i) + "\n");
    EXPECT_EQ(many.pushed(), 201u);
    Lines lines = many.lines();
    ASSERT_EQ(lines.size(), MAX_LINES);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 201");
    Lines taken = many.take_pushed();
    EXPECT_EQ(taken.size(), MAX_LINES);
    EXPECT_EQ(many.pushed(), 0u);
    many.push_bytes("next\n");
    EXPECT_EQ(many.take_pushed(), Lines { "next" });
}

TEST(OutputRing, TrailerSetsExitCodeWithoutALine)
{
    OutputRing ring;
    ring.push_bytes("work\n[exited with code 3]\n");
    EXPECT_EQ(ring.exit_code(), 3);
    EXPECT_EQ(ring.lines(), Lines { "work" });
}

TEST(OutputRing, KeptLinesAreCleanedAndMasked)
{
    OutputRing ring;
    ring.push_bytes("\x1b[31mred\x1b[0m\tword   \nexport GITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123\n");
    Lines lines = ring.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "red word");
    EXPECT_EQ(lines[1].find("ghp_abcdefghijklmnopqrstuvwxyz0123"), std::string::npos) << lines[1];
}

struct RingState {
    Lines lines;
    uint64_t pushed = 0;
    std::optional<int32_t> exit_code;
    std::string current;
    bool operator==(const RingState&) const = default;
};

RingState ring_state_after(std::string_view text, size_t piece)
{
    OutputRing ring;
    for (size_t at = 0; at < text.size(); at += piece)
        ring.push_bytes(text.substr(at, piece));
    RingState state { .pushed = ring.pushed(), .exit_code = ring.exit_code(), .current = ring.current() };
    state.lines = ring.lines();
    return state;
}

// A large chunk pushes most of its lines out again at once; the ring must end as if fed line by line.
TEST(OutputRing, LargeChunksEndLikeSmallOnes)
{
    std::mt19937 random(7);
    const std::string_view kinds[] = { "plain build line %", "[exited with code 4]", "  [exited with code 9]",
        "50%\r75%\r100%", "caf\u00e9 \xFF", "\u00a0[exited with code 5]", "", "\x1b[32mok\x1b[0m",
        "[exited with code 1] not a trailer" };
    std::string mixed;
    for (int i = 0; i < 3000; ++i) {
        mixed += kinds[random() % std::size(kinds)];
        if (random() % 500 == 0)
            mixed += std::string(MAX_LINE_BYTES + 10, 'w');
        mixed += random() % 50 == 0 ? "\r\n" : "\n";
    }
    mixed += "unfinished \xE2\x82";
    std::string early_trailer = "[exited with code 3]\n";
    for (int i = 0; i < 250; ++i)
        early_trailer += "line " + std::to_string(i) + "\n";
    std::string only_trailers;
    for (int i = 0; i < 400; ++i)
        only_trailers += "[exited with code " + std::to_string(i) + "]\n";

    for (const std::string& text : { mixed, early_trailer, only_trailers }) {
        const RingState whole = ring_state_after(text, text.size());
        EXPECT_EQ(whole, ring_state_after(text, 1));
        EXPECT_EQ(whole, ring_state_after(text, 4093));
    }
    EXPECT_EQ(ring_state_after(early_trailer, early_trailer.size()).exit_code, 3);
}

std::string reference_clean_line(std::string_view text)
{
    std::string line = codex::diagnostics::sanitize_text(
        live_diff::transcript::scrub_credentials(strip_ansi(text)), 2 * MAX_LINE_BYTES);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
    while (!line.empty() && (line.back() == ' ' || (line.back() >= '\t' && line.back() <= '\r')))
        line.pop_back();
    return line;
}

// Clean-looking lines skip the full cleaning: whatever a line holds, the result must be the full one's.
TEST(CleanLine, ShortcutAgreesWithFullCleaning)
{
    const std::string_view pieces[] = { "src/main.cpp:12:", " ", "\t", "note", "Password=hunter2", "passwd=x",
        "SECRET=abc", "token=1", "Authorization:", "bearer abc", "cookie: a=b", "api_key", "ApiKey=z",
        "private_key", "client_secret", "sk-abcdefghijklmnop", "SK_live_abcdefghijkl", "ghp_abcdefghijklmnop",
        "github_pat_abcdefgh1234", "xoxb-123456789012", "glpat-abcdefghijklmn", "AKIAABCDEFGHIJKLMNOP",
        "AIzaSyabcdefghijklmn", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abcdefghijkl",
        "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8", "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6.e7f8", "\x1b[1m", "\x7f",
        "\x01", "caf\u00e9", "tok", "sk", "ey", "=", "-", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6" };
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        const size_t count = random() % 8;
        for (size_t piece = 0; piece < count; ++piece)
            line += pieces[random() % std::size(pieces)];
        ASSERT_EQ(clean_line(line), reference_clean_line(line)) << line;
    }
    const std::string long_line(3 * MAX_LINE_BYTES, 'a');
    EXPECT_EQ(clean_line(long_line), reference_clean_line(long_line)) << "past the sanitiser's bound";
}

TEST(CleanLine, StripsControlSequences)
{
    struct Case {
        std::string_view name, text, cleaned;
    };
    const Case cases[] = {
        { "colours around a word", "\x1b[1;32mok\x1b[0m", "ok" },
        { "window title ended by BEL", "a\x1b]0;title\x07z", "az" },
        { "OSC ended by ESC backslash", "a\x1b]8;;http://x\x1b\\z", "az" },
        { "two-character escape",
            "a\x1b"
            "7z",
            "az" },
        { "ESC at the end", "a\x1b", "a" },
        { "C1 control sequence", "a\u009b2Jz", "az" },
        { "unfinished sequence runs to the end", "a\x1b[12", "a" },
        { "tab becomes a space, trailing space goes", "a\tb \u00a0", "a b" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_line(c.text), c.cleaned);
    }
}

TEST(TrailerCode, ReadsOnlyWellFormedTrailers)
{
    struct Case {
        std::string_view line;
        std::optional<int32_t> code;
    };
    const Case cases[] = {
        { "[exited with code 0]", 0 },
        { "  [exited with code -2]  ", -2 },
        { "[exited with code +7]", 7 },
        { "[exited with code  12 ]", 12 },
        { "[exited with code ]", std::nullopt },
        { "[exited with code x]", std::nullopt },
        { "[exited with code 1.5]", std::nullopt },
        { "[exited with code 99999999999]", std::nullopt },
        { "[exited with code 1] more", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(trailer_code(c.line), c.code);
    }
}

TEST(ProgressHint, FindsFractionsBeforePercentages)
{
    struct Case {
        std::string_view line;
        std::optional<ProgressHint> hint;
    };
    const Case cases[] = {
        { "[3/10] Building", Fraction { 3, 10 } },
        { "[build] 3/10 modules", Fraction { 3, 10 } },
        { "[build] 3/10: done", Fraction { 3, 10 } },
        { "[build] 3/10", Fraction { 3, 10 } },
        { "3/10 done", std::nullopt },
        { "[build] 3/10x", std::nullopt },
        { "[3/10 Building", std::nullopt },
        { "[0/0] nothing", std::nullopt },
        { "[5/4] over", std::nullopt },
        { "[2/4] at 50%", Fraction { 2, 4 } },
        { "[1/4] then [2/4]", Fraction { 2, 4 } },
        { "(12.5%)", Percent { 12.5f } },
        { "50% then 75%", Percent { 75.f } },
        { "abc5%", std::nullopt },
        { "101%", std::nullopt },
        { "100%", Percent { 100.f } },
        { "x.5%", Percent { 5.f } },
        { "1234567%", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(progress_hint(c.line), c.hint);
    }
}

} // namespace
} // namespace tasks::output
