// The direct readers against the general decoder: a record they give is the record the general decoder
// gives, and they give it for the lines agents write, or busy sessions would quietly go the slow way.
#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_direct.hpp"
#include "agents/live_diff/transcript_direct_stream.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "agents/live_diff/transcript_view.hpp"
#include "platform/testing/fixtures.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace live_diff::transcript {
namespace {

// Which shapes the direct readers decided for one line.
struct DirectDecided {
    bool assistant = false;
    bool result = false;
    bool general = false;
    /// The forward pass decided the assistant and the tool-result shapes itself.
    bool pass_assistant = false;
    bool pass_result = false;
    /// The assistant shape read from the parsed document, the pass taken by another record.
    bool document_assistant = false;
    /// Any of the rarer shapes: system, launch, queued, plan step, attachment and pull-request lines.
    bool other = false;
};

// Enough of a line to tell it apart in a failure.
std::string_view head(std::string_view line)
{
    return line.substr(0, 300);
}

template <typename Record>
bool direct_agrees(std::string_view line, const std::optional<Record>& direct, const Result<Record>& general)
{
    if (!direct)
        return false;
    EXPECT_TRUE(general.has_value()) << "the direct reader decided a line the general one refuses: "
                                     << head(line);
    if (general) {
        EXPECT_TRUE(*direct == *general) << "the readers disagree on: " << head(line);
    }
    return true;
}

// The forward pass read alone, over the line where it may be read past its end, as a long line is.
template <typename Record, typename Pass>
bool pass_agrees(std::string_view line, Pass pass, const Result<Record>& general, Arena& arena)
{
    const std::string padded = std::string(line) + std::string(64, ' ');
    return direct_agrees(
        line, pass(trim_white_space(std::string_view(padded).substr(0, line.size())), arena), general);
}

DirectDecided check_direct(std::string_view line)
{
    Arena arena;
    // Every shape is read from one parse of the line.
    direct::Line fast(line, false);
    DirectDecided decided {
        .assistant = direct_agrees(line, fast.assistant_record(arena), decode_assistant_record(line, arena)),
        .result = direct_agrees(line, fast.tool_result_record(arena), decode_tool_result_record(line, arena)),
        .general = direct_agrees(line, fast.record(arena), decode_record(line, arena)),
    };
    decided.other |= direct_agrees(line, fast.system_record(arena), decode_system_record(line, arena));
    decided.other |= direct_agrees(line, fast.launch_record(arena), decode_launch_record(line, arena));
    decided.other |= direct_agrees(line, fast.queued_record(arena), decode_queued_record(line, arena));
    decided.other |= direct_agrees(line, fast.result_record(arena), decode_result_record(line, arena));
    decided.other
        |= direct_agrees(line, fast.attachment_record(arena), decode_attachment_record(line, arena));
    decided.other |= direct_agrees(line, fast.pr_link(arena), decode_pr_link(line, arena));
    decided.pass_assistant
        = pass_agrees(line, direct::stream::assistant_record, decode_assistant_record(line, arena), arena);
    decided.pass_result = pass_agrees(
        line, direct::stream::tool_result_record, decode_tool_result_record(line, arena), arena);
    // A line takes the pass for its first record and reads the others from the document.
    direct::Line result_first(line, false);
    direct_agrees(line, result_first.tool_result_record(arena), decode_tool_result_record(line, arena));
    decided.document_assistant
        = direct_agrees(line, result_first.assistant_record(arena), decode_assistant_record(line, arena));
    direct_agrees(line, result_first.record(arena), decode_record(line, arena));
    return decided;
}

std::vector<std::string> transcript_lines(const std::filesystem::path& folder)
{
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".jsonl")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
    }
    return lines;
}

TEST(DirectRecords, DecideRealLinesAsTheGeneralDecoderDoes)
{
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/claude-code");
    const std::vector<std::string> lines = transcript_lines(folder);
    ASSERT_GT(lines.size(), 500u);
    size_t assistant_lines = 0;
    for (const std::string& line : lines) {
        const DirectDecided decided = check_direct(line);
        // A line cut short is refused by both, or left to the general decoder.
        for (const size_t cut : { line.size() / 3, line.size() / 2, line.size() - 1 })
            check_direct(std::string_view(line).substr(0, cut));
        if (line.size() > direct::MAX_LINE_BYTES)
            continue;
        // Every line the general decoder reads is well-formed here, so the direct readers take each one.
        Arena arena;
        EXPECT_EQ(decided.assistant, decode_assistant_record(line, arena).has_value())
            << line.size() << head(line);
        EXPECT_EQ(decided.result, decode_tool_result_record(line, arena).has_value())
            << line.size() << head(line);
        EXPECT_EQ(decided.general, decode_record(line, arena).has_value()) << line.size() << head(line);
        EXPECT_EQ(decided.pass_assistant, decided.assistant) << line.size() << head(line);
        EXPECT_EQ(decided.pass_result, decided.result) << line.size() << head(line);
        EXPECT_EQ(decided.document_assistant, decided.assistant) << line.size() << head(line);
        assistant_lines += decided.assistant;
    }
    EXPECT_GT(assistant_lines, 300u);
}

// Real lines of up to 4 KB with one to three bytes changed, inserted or removed each.
std::vector<std::string> damaged_lines(std::vector<std::string> lines, int count)
{
    std::erase_if(lines, [](const std::string& line) { return line.size() > 4096; });
    // Bytes that change what JSON means: quotes, escapes, brackets, separators, the starts of numbers and
    // literals, a control byte.
    constexpr std::string_view SIGNIFICANT = "\"\\{}[],:0-.eEnu \x01";
    std::mt19937 random(45);
    std::vector<std::string> damaged;
    for (int round = 0; round < count && !lines.empty(); ++round) {
        std::string line = lines[random() % lines.size()];
        for (int change = 1 + int(random() % 3); change > 0 && !line.empty(); --change) {
            const size_t at = random() % line.size();
            switch (random() % 3) {
            case 0:
                line[at] = SIGNIFICANT[random() % SIGNIFICANT.size()];
                break;
            case 1:
                line.erase(at, 1);
                break;
            default:
                line.insert(at, 1, SIGNIFICANT[random() % SIGNIFICANT.size()]);
                break;
            }
        }
        damaged.push_back(std::move(line));
    }
    return damaged;
}

TEST(DirectRecords, DecideDamagedLinesAsTheGeneralDecoderDoes)
{
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/claude-code");
    const std::vector<std::string> lines = damaged_lines(transcript_lines(folder), 6000);
    ASSERT_EQ(lines.size(), 6000u);
    size_t decided = 0;
    for (const std::string& line : lines) {
        const DirectDecided what = check_direct(line);
        decided += what.assistant || what.result || what.general;
    }
    // Many changes land in text and leave the line readable.
    EXPECT_GT(decided, 1000u);
}

// Sets the kernel of the forward pass for a scope.
class KernelScope {
public:
    explicit KernelScope(direct::stream::Kernel kernel) { EXPECT_TRUE(direct::stream::use_kernel(kernel)); }
    ~KernelScope() { direct::stream::use_kernel(m_kernel); }

private:
    direct::stream::Kernel m_kernel = direct::stream::kernel();
};

// One kernel's reading of a line, next to the other's: each keeps its own parser, so the strings of both
// records stay valid until that kernel reads again.
template <typename Read> auto on_kernel(direct::stream::Kernel kernel, Read read)
{
    const KernelScope scope(kernel);
    return read();
}

TEST(DirectRecords, ReadAlikeOnEveryKernel)
{
    using direct::stream::Kernel;
    {
        const KernelScope probe(direct::stream::kernel());
        if (!direct::stream::use_kernel(Kernel::haswell))
            GTEST_SKIP() << "only the generic kernel runs here";
    }
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/claude-code");
    std::vector<std::string> lines = transcript_lines(folder);
    ASSERT_GT(lines.size(), 500u);
    for (std::string& line : damaged_lines(lines, 3000))
        lines.push_back(std::move(line));
    for (const std::string& whole : lines) {
        for (const size_t cut :
            { whole.size(), whole.size() / 2, whole.size() - std::min<size_t>(whole.size(), 1) }) {
            const std::string_view line = std::string_view(whole).substr(0, cut);
            const std::string padded = std::string(line) + std::string(64, ' ');
            const std::string_view text = trim_white_space(std::string_view(padded).substr(0, line.size()));
            Arena arena;
            const auto assistant = [&] { return direct::stream::assistant_record(text, arena); };
            EXPECT_TRUE(on_kernel(Kernel::generic, assistant) == on_kernel(Kernel::haswell, assistant))
                << head(line);
            const auto result = [&] { return direct::stream::tool_result_record(text, arena); };
            EXPECT_TRUE(on_kernel(Kernel::generic, result) == on_kernel(Kernel::haswell, result))
                << head(line);
            const auto events = [&] {
                std::vector<SessionEvent> out;
                parse_events(line, Origin::Main, out);
                return out;
            };
            EXPECT_TRUE(on_kernel(Kernel::generic, events) == on_kernel(Kernel::haswell, events))
                << head(line);
        }
    }
}

std::string line_with_message(std::string_view message, std::string_view more = "")
{
    return R"({"type":"assistant","cwd":"/w","timestamp":"2026-01-14T19:20:03.219Z",)" + std::string(more)
        + R"("message":)" + std::string(message) + "}";
}

std::string line_with_call(std::string_view input)
{
    return line_with_message(R"({"id":"m","content":[{"type":"tool_use","id":"t","name":"Bash","input":)"
        + std::string(input) + "}]}");
}

std::string line_with_result(std::string_view block, std::string_view more = "")
{
    return R"({"type":"user","timestamp":"2026-01-14T19:20:03.219Z",)" + std::string(more)
        + R"("message":{"role":"user","content":[)" + std::string(block) + "]}}";
}

std::string nested(size_t depth, std::string_view inside = "")
{
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(DirectRecords, AgreeOnTheEdgesOfTheDecodingRules)
{
    enum class Shape { Assistant, DocumentAssistant, Result, General };
    struct Case {
        std::string_view name;
        std::string line;
        Shape shape;
        /// The direct reader of that shape decides it rather than leave it to the general decoder.
        bool decided;
    };
    const std::string empty = R"({"content":[]})";
    const Case cases[] = {
        { "an ordinary call", line_with_call(R"({"command":"ls","description":"List"})"), Shape::Assistant,
            true },
        { "escaped keys", R"({"t\u0079pe":"assistant","message":{"\u0069d":"m","content":[]}})",
            Shape::Assistant, true },
        { "unlisted keys repeated", line_with_message(R"({"x":1,"x":2,"content":[]})", R"("y":[],"y":{},)"),
            Shape::Assistant, true },
        { "a listed key twice", line_with_message(R"({"id":"a","id":"b","content":[]})"), Shape::Assistant,
            false },
        { "the envelope twice", line_with_message(empty, R"("cwd":"/a","cwd":null,)"), Shape::Assistant,
            false },
        { "null where a string is due", line_with_message(R"({"content":[{"type":null}]})"), Shape::Assistant,
            false },
        { "null optional texts", line_with_message(R"({"id":null,"model":null,"content":[]})"),
            Shape::Assistant, true },
        // Texts without an escape are read where they lie; these must still come out unescaped.
        { "escapes in texts",
            line_with_call(R"({"command":"echo \"a\\b\" \u00e9\n","description":"ends in \\"})"),
            Shape::Assistant, true },
        { "escapes in the envelope", line_with_message(empty, R"("gitBranch":"a\/b\\c",)"), Shape::Assistant,
            true },
        { "an escaped result id", line_with_result(R"({"tool_use_id":"t\u0031","content":"ok"})"),
            Shape::Result, true },
        { "a string for the content", line_with_message(R"({"content":"hi"})"), Shape::Assistant, false },
        { "no message", R"({"type":"assistant","cwd":"/w"})", Shape::Assistant, false },
        { "negative zero tokens", line_with_message(R"({"content":[],"usage":{"output_tokens":-0}})"),
            Shape::Assistant, true },
        { "a fraction for tokens", line_with_message(R"({"content":[],"usage":{"output_tokens":1.0}})"),
            Shape::Assistant, false },
        { "tokens past 64 bits",
            line_with_message(R"({"content":[],"usage":{"output_tokens":18446744073709551616}})"),
            Shape::Assistant, false },
        { "the largest token count",
            line_with_message(R"({"content":[],"usage":{"input_tokens":18446744073709551615}})"),
            Shape::Assistant, true },
        { "thinking details of null",
            line_with_message(R"({"content":[],"usage":{"output_tokens_details":null}})"), Shape::Assistant,
            true },
        { "lenient arguments",
            line_with_call(R"({"command":7,"description":null,"run_in_background":"true"})"),
            Shape::Assistant, true },
        { "an argument holding an object", line_with_call(R"({"command":{"a":1}})"), Shape::Assistant,
            false },
        { "arguments as an array", line_with_call("[1,2]"), Shape::Assistant, false },
        { "arguments as a string", line_with_call(R"("ls")"), Shape::Assistant, true },
        { "todos kept whole", line_with_call(R"({"todos":[{"a":1,"a":-0,"b":[2.5,"x",true,null]}]})"),
            Shape::Assistant, true },
        { "todos past the direct reader's depth", line_with_call(R"({"todos":)" + nested(121) + "}"),
            Shape::Assistant, false },
        { "todos past the general decoder's depth", line_with_call(R"({"todos":)" + nested(123) + "}"),
            Shape::Assistant, false },
        { "deep under an unlisted key", line_with_message(empty, R"("x":)" + nested(300) + ","),
            Shape::Assistant, true },
        // The forward pass passes over these as the general decoder does; the document parser refuses them.
        { "deeper than the document parser goes", line_with_message(empty, R"("x":)" + nested(1100) + ","),
            Shape::Assistant, true },
        { "deeper than the document parser goes, from the document",
            line_with_message(empty, R"("x":)" + nested(1100) + ","), Shape::DocumentAssistant, false },
        { "an unread value the parser refuses", line_with_message(empty, R"("x":[01],"y":"\q",)"),
            Shape::Assistant, true },
        { "an unread value the parser refuses, from the document",
            line_with_message(empty, R"("x":[01],"y":"\q",)"), Shape::DocumentAssistant, false },
        { "text after the record", line_with_message(empty) + " x", Shape::Assistant, false },
        { "white space around", "\u00a0 " + line_with_message(empty) + "\r\n", Shape::Assistant, true },
        { "a successful result",
            line_with_result(R"({"tool_use_id":"t","type":"tool_result","content":"ok"})"), Shape::Result,
            true },
        { "a failed result",
            line_with_result(
                R"({"tool_use_id":"t","content":"no","is_error":true})", R"("toolUseResult":"Error: no",)"),
            Shape::General, true },
        { "is_error of null", line_with_result(R"({"tool_use_id":"t","is_error":null})"), Shape::Result,
            false },
        { "a result without a message", R"({"type":"user","toolUseResult":{"stdout":""}})", Shape::Result,
            false },
        { "an edit's result",
            line_with_result(R"({"tool_use_id":"t","content":"done"})",
                R"("toolUseResult":{"filePath":"a.py","oldString":"x","structuredPatch":[{"oldStart":1,)"
                R"("lines":["-a","+b"]}],"filePath":"b.py","originalFile":"x"},)"),
            Shape::General, true },
        { "a prompt", R"({"type":"user","isMeta":false,"message":{"role":"user","content":"fix it"}})",
            Shape::General, true },
        { "a custom title", R"({"type":"custom-title","customTitle":" Mine ","isCompactSummary":false})",
            Shape::General, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DirectDecided decided = check_direct(c.line);
        const bool shape_decided = c.shape == Shape::Assistant ? decided.assistant
            : c.shape == Shape::DocumentAssistant              ? decided.document_assistant
            : c.shape == Shape::Result                         ? decided.result
                                                               : decided.general;
        EXPECT_EQ(shape_decided, c.decided);
    }
}

// A line said to be UTF-8 by its parse is read without a check of its own; any other is checked before its
// events are kept, so a line that no parse took is never said to be one.
TEST(DirectRecords, SayALineIsUtf8OnlyWhenAParseTookItWhole)
{
    const std::string assistant = R"({"type":"assistant","timestamp":"2026-01-14T00:00:12.923Z","message":)"
                                  R"({"id":"m","content":[{"type":"text","text":"caf)";
    const std::string result
        = R"({"type":"user","message":{"content":[{"tool_use_id":"t","type":"tool_result",)"
          R"("content":"caf)";
    struct Case {
        std::string_view name;
        std::string line;
        bool validated;
    };
    const Case cases[] = {
        { "an assistant message", assistant + "\xc3\xa9\"}]}}", true },
        { "a tool result", result + "\xc3\xa9\"}]}}", true },
        { "an edit's result, read from the document",
            result + R"(done"}]},"toolUseResult":{"filePath":"a.py","structuredPatch":[]}})", true },
        { "a character cut short", assistant + "\xc3\"}]}}", false },
        { "a byte that starts no character", result + "\xff\"}]}}", false },
        { "a line set aside unread", R"({"type":"summary","summary":"x"})", false },
        { "a line no parser takes", assistant + "\"}]", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view::Batch batch;
        EXPECT_EQ(parse_events(c.line, Origin::Main, batch), c.validated);
    }
}

} // namespace
} // namespace live_diff::transcript
