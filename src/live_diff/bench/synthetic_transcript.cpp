/*
 * Builds made-up session logs as text, one JSON record per line, from a seeded random generator. A
 * Mix picks the record builder, and most builders join an opening from head(), a body of their own
 * and a closing from tail() or tail_with(). The builders share one random stream, one clock and
 * the id of the latest tool call, so each record depends on those drawn before it and an added or
 * removed draw changes the text that follows. synthetic_transcript() keeps the text in memory with
 * its line bounds, while write_synthetic_transcript() sends the same records to a stream.
 */
#include "synthetic_transcript.hpp"

#include <array>
#include <cstdio>
#include <random>

namespace live_diff::bench {

namespace {

// Words of prose and code as agents write them; the escaped ones are JSON string content already.
constexpr std::array<std::string_view, 64> WORDS = { "the", "file", "function", "return", "value", "const",
    "auto", "int", "if", "else", "for", "while", "self", "def", "import", "from", "class", "struct", "test",
    "error", "result", "string", "path", "config", "update", "read", "write", "check", "build", "run", "now",
    "we", "need", "to", "add", "a", "new", "step", "plan", "this", "that", "with", "and", "or", "not", "None",
    "true", "false", "0", "1", "42", "{", "}", "(x)", "[i]", "=>", "::", "->", "\\\"quoted\\\"", "\\\\n",
    "caf\u00e9", "\u2192", "user_id", "TODO:" };

// Holds the state that ties records together. Strings from text() go into JSON unescaped, which
// works because the word list is already escaped.
class Generator {
public:
    // The seed fixes the sequence of draws, but the standard leaves the distribution's algorithm
    // to the library, so another standard library may give other text for the same seed.
    explicit Generator(uint64_t seed)
        : m_random(seed)
    {
    }

    // Both ends are included, so an index needs size() - 1 as its high end. low must not exceed
    // high, as the distribution is undefined otherwise.
    size_t between(size_t low, size_t high)
    {
        return std::uniform_int_distribution<size_t>(low, high)(m_random);
    }

    // JSON string content of about `bytes` bytes, in lines of prose or code.
    std::string text(size_t bytes)
    {
        std::string out;
        // The loop stops at the first word that reaches the size. The longest word and separator
        // take 10 and 6 bytes, so the overshoot is at most 15 bytes and fits the 32 spare ones.
        out.reserve(bytes + 32);
        size_t line = 0;
        while (out.size() < bytes) {
            out += WORDS[between(0, WORDS.size() - 1)];
            line += 1;
            // The limit is drawn anew after each word, so a line ends after 7 words at the
            // earliest and 15 at the latest.
            if (line > between(6, 14)) {
                // This is a backslash and an n, the JSON escape, not a real newline, which would
                // split the record over two lines. One break in four also indents the next line.
                out += between(0, 3) == 0 ? "\\n    " : "\\n";
                line = 0;
            } else {
                out += ' ';
            }
        }
        return out;
    }

    std::string id(std::string_view prefix, size_t length)
    {
        static constexpr std::string_view ALPHABET
            = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string out(prefix);
        for (size_t index = 0; index < length; ++index)
            out += ALPHABET[between(0, ALPHABET.size() - 1)];
        return out;
    }

    // Groups of 8, 4, 4, 4 and 12 digits make 36 characters with the dashes. Every digit is
    // random, those for version and variant included.
    std::string uuid()
    {
        static constexpr std::string_view HEX = "0123456789abcdef";
        std::string out;
        for (const size_t group : { 8, 4, 4, 4, 12 }) {
            if (!out.empty())
                out += '-';
            for (size_t index = 0; index < group; ++index)
                out += HEX[between(0, 15)];
        }
        return out;
    }

    std::string timestamp()
    {
        // The clock moves on by 0 to 9 seconds per stamp. The milliseconds are drawn separately,
        // so two stamps within one second may run backwards.
        m_seconds += between(0, 9);
        char text[40];
        // Hours wrap at 24 while the date stays fixed: 3,725 seconds print as 01:02:05, and 86,400
        // as 00:00:00 of the same day.
        std::snprintf(text, sizeof text, "2026-01-14T%02zu:%02zu:%02zu.%03zuZ", (m_seconds / 3600) % 24,
            (m_seconds / 60) % 60, m_seconds % 60, between(0, 999));
        return text;
    }

    // Leaves the object open after a comma, so the caller must go on with a field and close the
    // record itself.
    std::string head()
    {
        return R"({"parentUuid":")" + uuid()
            + R"(","isSidechain":false,"userType":"external","cwd":"/home/dev/work/project","sessionId":"0b7e6c1a-52d4-4c1e-9a55-2f0e1f3c9d11","version":"2.1.17","gitBranch":"main",)";
    }

    // Closes the object that head() opened. It adds no comma in front, so the text before it must
    // end with one.
    std::string tail() { return R"("uuid":")" + uuid() + R"(","timestamp":")" + timestamp() + R"("})"; }

    std::string usage()
    {
        // Drawn once because the figure appears twice, as the total and as its five-minute part,
        // and the two have to agree.
        const size_t created = between(0, 5000);
        return R"("usage":{"input_tokens":)" + std::to_string(between(1, 40))
            + R"(,"cache_creation_input_tokens":)" + std::to_string(created)
            + R"(,"cache_read_input_tokens":)" + std::to_string(between(1000, 90000))
            + R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(created)
            + R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" + std::to_string(between(1, 2000))
            + R"(,"service_tier":"standard"})";
    }

    // blocks holds finished content blocks separated by commas, without the enclosing brackets and
    // without a trailing comma.
    std::string assistant(std::string_view blocks, std::string_view stop_reason)
    {
        return head() + R"("message":{"model":"claude-sonnet-4-5-20250929","id":")" + id("msg_", 24)
            + R"(","type":"message","role":"assistant","content":[)" + std::string(blocks)
            + R"(],"stop_reason":")" + std::string(stop_reason) + R"(","stop_sequence":null,)" + usage()
            + R"(},"requestId":")" + id("req_", 24) + R"(","type":"assistant",)" + tail();
    }

    // The command is fixed, so only ids, stamp and token counts differ from one such record to the
    // next.
    std::string bash_call()
    {
        m_last_call = id("toolu_", 24);
        return assistant(R"({"type":"tool_use","id":")" + m_last_call
                + R"(","name":"Bash","input":{"command":"ls -la","description":"List the files"}})",
            "tool_use");
    }

    std::string tool_use()
    {
        const std::string call = id("toolu_", 24);
        // Remembered so that a later result or progress record can name this call.
        m_last_call = call;
        std::string input;
        // Two of the six values lead to Bash, so it makes up a third of the calls and each other
        // tool a sixth.
        switch (between(0, 5)) {
        case 0:
        case 1:
            return assistant(R"({"type":"tool_use","id":")" + call + R"(","name":"Bash","input":{"command":")"
                    + text(between(20, 200)) + R"(","description":")" + text(30) + R"("}})",
                "tool_use");
        case 2:
            return assistant(R"({"type":"tool_use","id":")" + call
                    + R"(","name":"Read","input":{"file_path":"/home/dev/work/project/src/module/file.py"}})",
                "tool_use");
        case 3:
            return assistant(R"({"type":"tool_use","id":")" + call
                    + R"(","name":"Edit","input":{"file_path":"/home/dev/work/project/src/app.py","old_string":")"
                    + text(between(50, 800)) + R"(","new_string":")" + text(between(50, 800)) + R"("}})",
                "tool_use");
        case 4:
            // The doubled backslashes are JSON escapes inside a raw string, so a parser reads the
            // pattern as def \w+\(.
            return assistant(R"({"type":"tool_use","id":")" + call
                    + R"(","name":"Grep","input":{"pattern":"def \\w+\\(","path":"/home/dev/work/project"}})",
                "tool_use");
        default:
            return assistant(R"({"type":"tool_use","id":")" + call
                    + R"(","name":"TodoWrite","input":{"todos":[)" + todo() + "," + todo() + "," + todo()
                    + R"(]}})",
                "tool_use");
        }
    }

    // A tool call as a busy session makes them, sometimes after a line of text.
    std::string busy_call()
    {
        const std::string call = id("toolu_", 24);
        m_last_call = call;
        std::string blocks;
        // One call in four gets a text block first. The block ends with a comma because the tool
        // block follows in the same array.
        if (between(0, 3) == 0)
            blocks = R"({"type":"text","text":")" + text(between(40, 300)) + R"("},)";
        // Stops inside the quotes of the name, so each case below must begin with the tool's name
        // and its closing quote, and must close both input and block.
        blocks += R"({"type":"tool_use","id":")" + call + R"(","name":")";
        const size_t tool = between(0, 4);
        // busy_result() reads this to answer an edit with a patch record. tool_use() leaves it
        // alone, so it only follows calls made here.
        m_last_edit = tool == 1;
        switch (tool) {
        case 0:
            blocks += R"(Bash","input":{"command":")" + text(between(20, 200)) + R"(","description":")"
                + text(30) + R"("}})";
            break;
        case 1:
            blocks += R"(Edit","input":{"file_path":"/home/dev/work/project/src/app.py","old_string":")"
                + text(between(50, 600)) + R"(","new_string":")" + text(between(50, 600)) + R"("}})";
            break;
        case 2:
            blocks += R"(Read","input":{"file_path":"/home/dev/work/project/src/module/file.py"}})";
            break;
        case 3:
            blocks += R"(Task","input":{"description":")" + text(30) + R"(","prompt":")"
                + text(between(200, 1200)) + R"(","subagent_type":"general-purpose"}})";
            break;
        default:
            blocks += R"(TodoWrite","input":{"todos":[)" + todo() + "," + todo() + "," + todo() + R"(]}})";
            break;
        }
        return assistant(blocks, "tool_use");
    }

    std::string event_heavy()
    {
        // Flipped before use and false at the start, so the first record is a call and each result
        // comes right after the call it answers.
        m_call_next = !m_call_next;
        return m_call_next ? busy_call() : busy_result();
    }

    std::string todo()
    {
        static constexpr std::array<std::string_view, 3> STATUSES = { "completed", "in_progress", "pending" };
        return R"({"content":")" + text(60) + R"(","status":")" + std::string(STATUSES[between(0, 2)])
            + R"(","activeForm":")" + text(40) + R"("})";
    }

    std::string thinking()
    {
        // The signature is only random letters and digits of a plausible length, made by id() with
        // an empty prefix.
        return assistant(R"({"type":"thinking","thinking":")" + text(between(200, 3000))
                + R"(","signature":")" + id("", between(400, 1600)) + R"("})",
            "tool_use");
    }

    std::string reply()
    {
        return assistant(R"({"type":"text","text":")" + text(between(100, 1500)) + R"("})", "end_turn");
    }

    std::string tool_result() { return tool_result_of(text(between(200, 5000))); }

    // Most results of a busy session are short, a few are whole files.
    std::string busy_result()
    {
        if (m_last_edit)
            return edit_result();
        // Six rolls in ten give 50 to 600 bytes, three give 600 to 3,000 and one gives 3,000 to
        // 20,000.
        const size_t roll = between(0, 9);
        const size_t bytes = roll < 6 ? between(50, 600)
            : roll < 9                ? between(600, 3000)
                                      : between(3000, 20000);
        return tool_result_of(text(bytes));
    }

    std::string tool_result_of(const std::string& output)
    {
        // The output is written twice, here and in the message content, so a record is a little
        // over double its size. An even draw picks the shape, whichever tool was called.
        std::string result = between(0, 1) == 0
            ? R"({"stdout":")" + output + R"(","stderr":"","interrupted":false,"isImage":false})"
            : R"({"type":"text","file":{"filePath":"/home/dev/work/project/src/module/file.py","content":")"
                + output + R"(","numLines":120,"startLine":1,"totalLines":120}})";
        return head() + R"("type":"user","message":{"role":"user","content":[{"tool_use_id":")" + m_last_call
            + R"(","type":"tool_result","content":")" + output + R"(","is_error":false}]},)"
            + tail_with(result);
    }

    // Takes the place of tail() for results. The argument must be a complete JSON value, as it is
    // inserted unquoted before the closing brace.
    std::string tail_with(const std::string& tool_use_result)
    {
        return R"("uuid":")" + uuid() + R"(","timestamp":")" + timestamp() + R"(","toolUseResult":)"
            + tool_use_result + "}";
    }

    std::string edit_result()
    {
        std::string lines;
        // The count is drawn once in the loop's initialiser; drawn in the condition, it would
        // change on every pass.
        for (size_t index = 0, count = between(4, 40); index < count; ++index) {
            if (index)
                lines += ',';
            lines += '"';
            // Marks the line as context, added or removed. Index 2 is the last one allowed, since
            // index 3 is the literal's terminating null.
            lines += " +-"[between(0, 2)];
            lines += text(between(10, 70));
            lines += '"';
        }
        // originalFile, at 2,000 to 40,000 bytes, makes up most of the record. The line counts in
        // the patch header are fixed and don't follow the number of lines drawn.
        const std::string result = R"({"filePath":"/home/dev/work/project/src/app.py","oldString":")"
            + text(300) + R"(","newString":")" + text(300) + R"(","originalFile":")"
            + text(between(2000, 40000))
            + R"(","structuredPatch":[{"oldStart":12,"oldLines":9,"newStart":12,"newLines":11,"lines":[)"
            + lines + R"(]}],"userModified":false,"replaceAll":false})";
        return head() + R"("type":"user","message":{"role":"user","content":[{"tool_use_id":")" + m_last_call
            + R"(","type":"tool_result","content":"The file /home/dev/work/project/src/app.py has been updated."}]},)"
            + tail_with(result);
    }

    std::string prompt()
    {
        // Here the content is a plain string, whereas results carry an array of blocks.
        return head() + R"("type":"user","message":{"role":"user","content":")" + text(between(40, 600))
            + R"("},)" + tail();
    }

    std::string queue_operation()
    {
        return R"({"type":"queue-operation","operation":"enqueue","timestamp":")" + timestamp()
            + R"(","content":")" + text(between(40, 300))
            + R"(","sessionId":"0b7e6c1a-52d4-4c1e-9a55-2f0e1f3c9d11"})";
    }

    // Makes records whose top-level type is neither user nor assistant. Progress takes two of the
    // seven values, and summary and last-prompt carry no timestamp.
    std::string skipped()
    {
        switch (between(0, 6)) {
        case 0:
        case 1:
            return head() + R"("type":"progress","data":{"type":"bash_progress","output":")"
                + text(between(100, 3000)) + R"(","fullOutput":")" + text(between(100, 3000))
                + R"(","elapsedTimeSeconds":3,"totalLines":42},"toolUseID":"bash-progress-0","parentToolUseID":")"
                + m_last_call + R"(",)" + tail();
        case 2:
            return R"({"type":"file-history-snapshot","messageId":")" + uuid()
                + R"(","snapshot":{"messageId":")" + uuid()
                + R"(","trackedFileBackups":{"/home/dev/work/project/src/app.py":{"backupFileName":"3f2a9c@v2","version":2,"backupTime":")"
                + timestamp() + R"("}},"timestamp":")" + timestamp() + R"("},"isSnapshotUpdate":false})";
        case 3:
            return head()
                + R"("attachment":{"type":"hook_success","hookName":"PostToolUse:Edit","toolUseID":")"
                + m_last_call + R"(","hookEvent":"PostToolUse","content":"","stdout":")"
                + text(between(50, 1500)) + R"(","stderr":"","exitCode":0},"type":"attachment",)" + tail();
        case 4:
            return head() + R"("type":"system","subtype":"turn_duration","durationMs":)"
                + std::to_string(between(1000, 900000)) + R"(,"isMeta":false,)" + tail();
        case 5:
            return R"({"type":"summary","summary":")" + text(between(30, 120)) + R"(","leafUuid":")" + uuid()
                + R"("})";
        default:
            return R"({"type":"last-prompt","lastPrompt":")" + text(between(30, 400))
                + R"(","sessionId":"0b7e6c1a-52d4-4c1e-9a55-2f0e1f3c9d11"})";
        }
    }

    std::string realistic()
    {
        // The limits below are cumulative over 0 to 99: 25% results, 5% edit results, 30% calls,
        // 12% thinking, 12% replies, 3% prompts, 1% queue operations and 12% skipped kinds. Calls
        // and results are drawn independently, so several results may name the same call.
        const size_t roll = between(0, 99);
        if (roll < 25)
            return tool_result();
        if (roll < 30)
            return edit_result();
        if (roll < 60)
            return tool_use();
        if (roll < 72)
            return thinking();
        if (roll < 84)
            return reply();
        if (roll < 87)
            return prompt();
        if (roll < 88)
            return queue_operation();
        return skipped();
    }

    std::string next(Mix mix)
    {
        switch (mix) {
        case Mix::Realistic:
            return realistic();
        case Mix::Skipped:
            return skipped();
        default:
            return event_heavy();
        }
    }

private:
    std::mt19937_64 m_random;
    size_t m_seconds = 0;
    // Stands in until the first call is made, since a result or progress record may be drawn
    // before it.
    std::string m_last_call = "toolu_first";
    bool m_call_next = false;
    bool m_last_edit = false;
};

} // namespace

Transcript synthetic_transcript(size_t megabytes, Mix mix, uint64_t seed)
{
    Generator generator(seed);
    Transcript transcript;
    const size_t bytes = megabytes * 1024 * 1024;
    // The loop ends with the first record past the size. The largest kind, an edit result, stays
    // below about 46,000 bytes, so the last record fits the spare 64 KiB.
    transcript.text.reserve(bytes + 64 * 1024);
    // Offsets stay right even if the growing string moves its buffer, so the lines are entered
    // only after the text is complete.
    std::vector<size_t> ends;
    while (transcript.text.size() < bytes) {
        transcript.text += generator.next(mix);
        ends.push_back(transcript.text.size());
        transcript.text += '\n';
    }
    size_t start = 0;
    // An end is the position of the newline, which the line leaves out. With ends 10 and 25 the
    // lines start at 0 and 11 and are 10 and 14 bytes long.
    for (const size_t end : ends) {
        transcript.lines.emplace_back(transcript.text.data() + start, end - start);
        start = end + 1;
    }
    return transcript;
}

// Gives the same bytes as synthetic_transcript() for equal arguments, but holds one record at a
// time. The stream stays open for the caller.
void write_synthetic_transcript(std::FILE* out, size_t megabytes, Mix mix, uint64_t seed)
{
    Generator generator(seed);
    const size_t bytes = megabytes * 1024 * 1024;
    for (size_t written = 0; written < bytes;) {
        std::string line = generator.next(mix);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
        written += line.size();
    }
}

std::string bash_call_line(size_t index)
{
    // The index is the seed, so a given index yields the same line on each call, with no newline
    // at its end.
    Generator generator(index);
    return generator.bash_call();
}

} // namespace live_diff::bench
