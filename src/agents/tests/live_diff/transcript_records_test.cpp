/*
 * Checks the decoders that turn one JSON line of a transcript into typed raw records, and how
 * strict each of them is about missing, null, repeated, mistyped and deeply nested input. Much of
 * this is tables that pair an input with whether it must decode. The general decoder leaves
 * message content and tool results as generic values, and a tool result then goes through a second
 * decoder for patches. Tool input is decoded from a reader, so its tests go through the line
 * reader first. Results are placed in one arena shared by the tests, except for source records,
 * whose decoder takes no arena.
 */
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <gtest/gtest.h>

namespace live_diff::transcript {
namespace {

namespace json = platform::json;

// Where the decoded records of these tests live: as long as the test program.
Arena& memory()
{
    static Arena arena;
    return arena;
}

std::string nested_arrays(size_t depth)
{
    // A depth of 2 gives [[]]. The innermost array is empty, so the number of levels equals the
    // depth exactly, which the limit tests rely on.
    return std::string(depth, '[') + std::string(depth, ']');
}

// The whole assistant line around one message object.
std::string assistant_line(std::string_view message)
{
    // The message is pasted in as it stands and the last brace closes the record, so the argument
    // must be one complete JSON value.
    return R"({"type":"assistant","timestamp":"2026-01-14T19:20:03.219Z","message":)" + std::string(message)
        + "}";
}

TEST(DecodeRecord, ListedKeysAreStrictUnlistedKeysAreSkipped)
{
    struct Case {
        std::string_view name;
        std::string line;
        bool decodes;
    };
    // The depth limit counts from the record itself. The record and its message are two levels, so
    // 125 nested arrays make 127 and decode, while 126 make 128 and fail. The 300 levels under an
    // unlisted key pass, because the limit does not apply to a value that is skipped. Null is
    // accepted for the timestamp and the message but refused for the flag isMeta, and a repeated
    // key is refused when it is a listed one of the record, not inside a kept value.
    const Case cases[] = {
        { "unlisted keys, one repeated", R"({"x":1,"x":[{}],"type":"user","y":{"z":null}})", true },
        { "no type", R"({"isMeta":true})", true },
        { "timestamp of null", R"({"timestamp":null})", true },
        { "isMeta of null", R"({"isMeta":null})", false },
        { "isSidechain twice", R"({"isSidechain":true,"isSidechain":true})", false },
        { "type as a number", R"({"type":3})", false },
        { "string content", R"({"type":"user","message":{"content":"hi"}})", true },
        { "block content", R"({"type":"user","message":{"content":[{"type":"text","text":"hi"}]}})", true },
        { "message of null", R"({"message":null})", true },
        { "message as a string", R"({"message":"hi"})", false },
        { "spaces and a return after", "{\"type\":\"user\"}  \r", true },
        { "text after the record", R"({"type":"user"}x)", false },
        { "array for a record", R"(["user"])", false },
        { "unicode space around", "\u00a0{\"type\":\"user\"}\u2028", true },
        { "127 levels in a kept value", R"({"message":{"content":)" + nested_arrays(125) + "}}", true },
        { "128 levels in a kept value", R"({"message":{"content":)" + nested_arrays(126) + "}}", false },
        { "deep under an unlisted key", R"({"extra":)" + nested_arrays(300) + "}", true },
        { "repeated key in a kept value", R"({"toolUseResult":{"filePath":"a","filePath":"b"}})", true },
        { "cut in the middle", R"({"type":"user","message":{"content":"hi)", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<RawRecord> record = decode_record(c.line, memory());
        EXPECT_EQ(record.has_value(), c.decodes);
    }
}

TEST(DecodeRecord, FillsTheGeneralRecord)
{
    const Result<RawRecord> record = decode_record(
        R"({"type":"user","isMeta":true,"isCompactSummary":true,"isSidechain":true,"timestamp":"2026-01-14T10:00:01.500Z","cwd":"/w",)"
        R"("gitBranch":"","customTitle":"T","message":{"content":"hi"}})",
        memory());
    // The text after the assertion is evaluated when it fails, so the error is not asked for on a
    // record that decoded. The assertion also has to come before the first use of the record's
    // fields.
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(record->type, "user");
    EXPECT_TRUE(record->is_meta);
    EXPECT_TRUE(record->is_compact_summary);
    EXPECT_TRUE(record->envelope.is_sidechain);
    // Milliseconds since 1970 in UTC: the fraction .500 of the timestamp ends up as the last three
    // digits.
    EXPECT_EQ(record->envelope.time_ms, 1768384801500);
    EXPECT_EQ(record->envelope.cwd, "/w");
    // At this stage an empty branch stays an empty string. It becomes no branch when events are
    // made from the record, as the attachment test in transcript_test.cpp shows.
    EXPECT_EQ(record->envelope.git_branch, "");
    EXPECT_EQ(record->custom_title, "T");
    EXPECT_EQ(to_value(*record->message->content), json::Value("hi"));
    // An empty object is a valid general record. Its message is absent, so callers have to test
    // for it before following it.
    EXPECT_FALSE(decode_record("{}", memory())->message);
}

TEST(DecodeAssistantRecord, RefusesBadMessagesAndNumbers)
{
    struct Case {
        std::string_view name;
        std::string line;
        bool decodes;
    };
    // This decoder is stricter than the general one, which accepts a line with no message, a null
    // message or string content. Token counts must be written as plain unsigned integers: 12.0 and
    // 1e3 are whole numbers in value and are still refused. The number in a text block passes
    // because that field is not looked at, while the same mistake in a thought fails the whole
    // line.
    const Case cases[] = {
        { "no message", R"({"type":"assistant"})", false },
        { "message of null", R"({"type":"assistant","message":null})", false },
        { "string content", assistant_line(R"({"content":"hi"})"), false },
        { "content of null", assistant_line(R"({"content":null})"), false },
        { "block type as a number", assistant_line(R"({"content":[{"type":1}]})"), false },
        { "text of a text block is not read", assistant_line(R"({"content":[{"type":"text","text":5}]})"),
            true },
        { "output tokens 12.0", assistant_line(R"({"usage":{"output_tokens":12.0}})"), false },
        { "output tokens -1", assistant_line(R"({"usage":{"output_tokens":-1}})"), false },
        { "output tokens 1e3", assistant_line(R"({"usage":{"output_tokens":1e3}})"), false },
        { "usage of null", assistant_line(R"({"usage":null})"), true },
        { "thinking of null", assistant_line(R"({"content":[{"type":"thinking","thinking":null}]})"), true },
        { "thinking as a number", assistant_line(R"({"content":[{"type":"thinking","thinking":2}]})"),
            false },
        { "bad escape in a thought", assistant_line(R"({"content":[{"type":"thinking","thinking":"\q"}]})"),
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_assistant_record(c.line, memory()).has_value(), c.decodes);
    }
}

TEST(DecodeAssistantRecord, KeepsUsageAndCapsThoughts)
{
    // The two thoughts tell a cap in characters from a cap in bytes. This one has 5000 one-byte
    // characters and is cut to 2000. The other has 2000 characters in 6000 bytes and must come
    // through whole.
    const std::string thought(5000, 't');
    const std::string wide = [] {
        std::string text;
        for (int index = 0; index < 2000; ++index)
            text += "\u20ac"; // three bytes each
        return text;
    }();
    const Result<RawAssistantRecord> record = decode_assistant_record(
        assistant_line(
            R"({"id":"m1","model":"claude","stop_reason":"end_turn","content":[{"type":"thinking","thinking":")"
            + thought + R"("},{"type":"thinking","thinking":")" + wide + R"("}],"usage":{"input_tokens":1,)"
            + R"("cache_creation_input_tokens":2,"cache_read_input_tokens":3,"output_tokens":4}})"),
        memory());
    ASSERT_TRUE(record) << record.error().text();
    const RawAssistantMessage& message = record->message;
    EXPECT_EQ(message.id, "m1");
    EXPECT_EQ(message.content[0].thinking, std::string(2000, 't'));
    // A cap of 2000 bytes would cut this text, and in the middle of a character, since 2000 is not
    // a multiple of three.
    EXPECT_EQ(message.content[1].thinking, wide);
    ASSERT_TRUE(message.usage);
    EXPECT_EQ(message.usage->cache_read_input_tokens, 3u);
    // The details are missing from the input and stay absent. They do not turn into a count of
    // zero.
    EXPECT_FALSE(message.usage->output_tokens_details);
}

TEST(DecodeToolInput, IsLenientAboutTypes)
{
    const std::string long_command(5000, 'c');
    // The copy differs at index 4500, past the 4096 bytes that are kept, so the kept texts of both
    // commands would be equal and the hash alone tells them apart.
    std::string other_command = long_command;
    other_command[4500] = 'd';
    struct Case {
        std::string_view name;
        std::string input;
        // Each case brings its own check, because a wrong type here leads to an empty field and
        // not to a failed decode. The check of the long command captures the local strings by
        // reference, so it must run while they exist.
        std::function<void(const RawToolInput&)> check;
    };
    const Case cases[] = {
        { "array", R"([1,2])", [](const RawToolInput& input) { EXPECT_FALSE(input.command); } },
        { "string", R"("ls")", [](const RawToolInput& input) { EXPECT_FALSE(input.command); } },
        { "number command", R"({"command":5})",
            [](const RawToolInput& input) { EXPECT_FALSE(input.command); } },
        { "array command", R"({"command":["ls"]})",
            [](const RawToolInput& input) { EXPECT_FALSE(input.command); } },
        { "background as text", R"({"run_in_background":"true"})",
            [](const RawToolInput& input) { EXPECT_TRUE(input.run_in_background); } },
        { "background True", R"({"run_in_background":"True"})",
            [](const RawToolInput& input) { EXPECT_FALSE(input.run_in_background); } },
        { "background 1", R"({"run_in_background":1})",
            [](const RawToolInput& input) { EXPECT_FALSE(input.run_in_background); } },
        { "null items", R"({"items":null,"todos":[]})",
            [](const RawToolInput& input) {
                // Null counts as absent, while the empty array on the next key counts as present.
                EXPECT_FALSE(input.items);
                EXPECT_TRUE(input.todos);
            } },
        { "long command", R"({"command":")" + long_command + "\"}",
            [&](const RawToolInput& input) {
                EXPECT_EQ(input.command->text, long_command.substr(0, 4096));
                // The hash covers all 5000 bytes, not the 4096 that are kept as text. It is taken
                // after trimming, as the case with spaces around the command shows.
                EXPECT_EQ(input.command->hash(), fnv1a64(long_command));
                EXPECT_NE(input.command->hash(), fnv1a64(other_command));
            } },
        { "spaces around", R"({"command":"  ls -la\n"})",
            [](const RawToolInput& input) { EXPECT_EQ(input.command->hash(), fnv1a64("ls -la")); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the callback so that the decoded input is still there once read_line
        // has returned.
        RawToolInput decoded;
        const Result<void> read = read_line(c.input, [&decoded](json::Reader root) -> Result<void> {
            decoded = ORVILAN_TRY(decode_tool_input(root, memory()));
            return {};
        });
        // A failure inside the callback comes out as the result of read_line, so this one
        // assertion covers both the reading of the line and the decoding.
        ASSERT_TRUE(read) << read.error().text();
        c.check(decoded);
    }
}

TEST(DecodeToolInput, FailsOnlyOnRepeatsAndDepth)
{
    // Reduces an input to whether it decodes. The decoded value is dropped, since these checks ask
    // for success or failure alone.
    auto decodes = [](const std::string& input) {
        return read_line(input, [](json::Reader root) -> Result<void> {
            ORVILAN_TRY(decode_tool_input(root, memory()));
            return {};
        });
    };
    // Repeating a key that is read is an error, while the repeat of an unknown key on the next
    // line passes.
    EXPECT_FALSE(decodes(R"({"command":"a","command":"b"})"));
    EXPECT_TRUE(decodes(R"({"other":1,"other":2})"));
    // Depth counts even where the input is not an object and gives no fields: the short array in
    // the test above passes, 200 levels do not.
    EXPECT_FALSE(decodes(nested_arrays(200)));
    EXPECT_FALSE(decodes(R"({"command":)" + nested_arrays(200) + "}"));
    // The same 200 levels that fail under the command pass under this key.
    EXPECT_TRUE(decodes(R"({"content":)" + nested_arrays(200) + "}"));
}

TEST(DecodePatchResult, NeedsAPathAndWellFormedHunks)
{
    struct Case {
        std::string_view name;
        std::string_view value;
        bool decodes;
    };
    // Absent and null differ here: a missing structured patch is fine and a null one is refused.
    // The type may be null, but the path must be a string. Line starts must be whole and not
    // negative.
    const Case cases[] = {
        { "no structured patch", R"({"filePath":"a"})", true },
        { "structured patch of null", R"({"filePath":"a","structuredPatch":null})", false },
        { "line as a number", R"({"filePath":"a","structuredPatch":[{"lines":[1]}]})", false },
        { "negative start", R"({"filePath":"a","structuredPatch":[{"oldStart":-1}]})", false },
        { "fraction start", R"({"filePath":"a","structuredPatch":[{"newStart":1.5}]})", false },
        { "no path", R"({"structuredPatch":[]})", false },
        { "null path", R"({"filePath":null})", false },
        { "null type", R"({"filePath":"a","type":null})", true },
        { "plain string", R"("done")", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<json::Value> value = json::parse(c.value);
        ASSERT_TRUE(value);
        // The parsed value is first brought into the arena form that the decoder takes, the same
        // form in which a general record keeps its tool result.
        EXPECT_EQ(decode_patch_result(json_in(*value, memory()), memory()).has_value(), c.decodes);
    }
}

TEST(DecodePatchResult, RepeatedPathKeepsTheLast)
{
    // The general decoder keeps both paths of the tool result, and the patch decoder settles the
    // repeat by taking the later one. The type between them must still be read.
    const Result<RawRecord> record = decode_record(
        R"({"toolUseResult":{"filePath":"first","type":"update","filePath":"second"}})", memory());
    ASSERT_TRUE(record && record->tool_use_result);
    const Result<RawPatchResult> patch = decode_patch_result(*record->tool_use_result, memory());
    ASSERT_TRUE(patch) << patch.error().text();
    EXPECT_EQ(patch->file_path, "second");
    EXPECT_EQ(patch->type, "update");
}

TEST(DecodeToolResultRecord, ReadsIdsAndErrors)
{
    const Result<RawToolResultRecord> record = decode_tool_result_record(
        R"({"message":{"content":[{"type":"tool_result","content":"x"},{"tool_use_id":"t2","is_error":true}]}})",
        memory());
    ASSERT_TRUE(record) << record.error().text();
    // The first block has a type but no id, the second an id but no type. Both decode, so neither
    // key is required.
    EXPECT_FALSE(record->content[0].tool_use_id);
    EXPECT_EQ(record->content[1].tool_use_id, "t2");
    EXPECT_TRUE(record->content[1].is_error);
    // An error flag of null is refused, as isMeta of null is in the general record. The next two
    // lines show that the message and its list of blocks are required here.
    EXPECT_FALSE(decode_tool_result_record(R"({"message":{"content":[{"is_error":null}]}})", memory()));
    EXPECT_FALSE(decode_tool_result_record(R"({"message":{"content":"text"}})", memory()));
    EXPECT_FALSE(decode_tool_result_record(R"({"type":"user"})", memory()));
}

TEST(DecodeSourceRecord, ReadsTheTextsAroundAnEdit)
{
    const Result<RawSourceResult> full
        = decode_source_record(R"({"x":1,"toolUseResult":{"originalFile":"old","content":"new"}})");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->original_file, "old");
    EXPECT_EQ(full->content, json::Value("new"));
    // A null original file reads as none. The content may be something other than a string, here
    // an empty array.
    const Result<RawSourceResult> nulls
        = decode_source_record(R"({"toolUseResult":{"originalFile":null,"content":[]}})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->original_file);
    EXPECT_FALSE(decode_source_record(R"({"type":"user"})"));
    // The byte 0xff cannot occur in valid UTF-8, so the line must be refused and the byte must not
    // be passed on as text.
    EXPECT_FALSE(decode_source_record("{\"toolUseResult\":{\"originalFile\":\"\xff\"}}"));
}

} // namespace
} // namespace live_diff::transcript
