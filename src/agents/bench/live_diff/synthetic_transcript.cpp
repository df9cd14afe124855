/*
 * Makes random agent transcripts, one JSON record per line, for benchmarks to read. A generator
 * seeded once builds the records as strings and keeps what later ones depend on: the id of the
 * last tool call, a clock and whose turn it is. Two routes lead through it: one draws records by a
 * requested mix, the other alternates calls and results and steers their length toward an average.
 * The functions after it collect the lines in memory or write them to an open file. An added
 * random draw shifts what follows for the same seed.
 */
#include "agents/bench/live_diff/synthetic_transcript.hpp"

#include <algorithm>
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

// The methods return pieces of JSON joined by plain concatenation. Nothing escapes or validates
// them, so inserted text must already be JSON string content, and each piece must keep its own
// convention about leading commas, trailing commas and closing braces.
class Generator {
public:
    // `input_counted` matters only for the Bare key set; the other usage objects name their input
    // tokens in either case.
    explicit Generator(uint64_t seed, bool input_counted = false)
        : m_random(seed)
        , m_input_counted(input_counted)
    {
    }

    // Both ends are included and `low` must not exceed `high`. Nearly all variation comes from
    // here, and the numbers a seed gives may differ between standard libraries, which are free in
    // how they implement the distribution.
    size_t between(size_t low, size_t high)
    {
        return std::uniform_int_distribution<size_t>(low, high)(m_random);
    }

    // JSON string content of about `bytes` bytes, in lines of prose or code.
    std::string text(size_t bytes)
    {
        std::string out;
        // Words are added whole, so the text can pass `bytes` by up to 15: the longest word has 10
        // bytes and the longest separator 6. The reserve covers that. Zero bytes gives an empty
        // string without a random draw.
        out.reserve(bytes + 32);
        size_t line = 0;
        while (out.size() < bytes) {
            out += WORDS[between(0, WORDS.size() - 1)];
            line += 1;
            // The limit is drawn anew after each word, so a line ends after 7 to 15 words. The
            // break is the two characters of a JSON escape, not a real line feed, which would
            // split the record in two.
            if (line > between(6, 14)) {
                out += between(0, 3) == 0 ? "\\n    " : "\\n";
                line = 0;
            } else {
                out += ' ';
            }
        }
        return out;
    }

    // Random letters and digits after the prefix, so a repeated id is very unlikely but not
    // excluded. The prefix does not count toward `length`.
    std::string id(std::string_view prefix, size_t length)
    {
        static constexpr std::string_view ALPHABET
            = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string out(prefix);
        for (size_t index = 0; index < length; ++index)
            out += ALPHABET[between(0, ALPHABET.size() - 1)];
        return out;
    }

    std::string uuid()
    {
        static constexpr std::string_view HEX = "0123456789abcdef";
        std::string out;
        // The five groups give the usual 36 characters with dashes. Each digit is freely random,
        // with no version or variant bits set.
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
        // The clock moves on by 0 to 9 seconds for each stamp, so records follow one another in
        // time to the second; the milliseconds are drawn separately. At 3,725 seconds the time
        // reads 01:02:05.
        m_seconds += between(0, 9);
        char text[40];
        std::snprintf(text, sizeof text, "2026-01-14T%02zu:%02zu:%02zu.%03zuZ", (m_seconds / 3600) % 24,
            (m_seconds / 60) % 60, m_seconds % 60, between(0, 999));
        return text;
    }

    // Opens a record and ends with a comma, so a member must follow and the caller must close the
    // object, for example through tail() or tail_with().
    std::string head()
    {
        return R"({"parentUuid":")" + uuid()
            + R"(","isSidechain":false,"userType":"external","cwd":"/home/dev/work/project","sessionId":"0b7e6c1a-52d4-4c1e-9a55-2f0e1f3c9d11","version":"2.1.17","gitBranch":"main",)";
    }

    // Closes a record begun by head(). It has no leading comma, so the member before it must bring
    // one.
    std::string tail() { return R"("uuid":")" + uuid() + R"(","timestamp":")" + timestamp() + R"("})"; }

    std::string usage()
    {
        // The same number is written as the total of cache creation and as its five-minute share,
        // with zero for the hour, so the breakdown adds up.
        const size_t created = between(0, 5000);
        return R"("usage":{"input_tokens":)" + std::to_string(between(1, 40))
            + R"(,"cache_creation_input_tokens":)" + std::to_string(created)
            + R"(,"cache_read_input_tokens":)" + std::to_string(between(1000, 90000))
            + R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(created)
            + R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" + std::to_string(between(1, 2000))
            + R"(,"service_tier":"standard"})";
    }

    // `blocks` is the inside of the content array: one or more complete JSON objects separated by
    // commas, without the brackets.
    std::string assistant(std::string_view blocks, std::string_view stop_reason)
    {
        return head() + R"("message":{"model":"claude-sonnet-4-5-20250929","id":")" + id("msg_", 24)
            + R"(","type":"message","role":"assistant","content":[)" + std::string(blocks)
            + R"(],"stop_reason":")" + std::string(stop_reason) + R"(","stop_sequence":null,)" + usage()
            + R"(},"requestId":")" + id("req_", 24) + R"(","type":"assistant",)" + tail();
    }

    std::string bash_call()
    {
        // The id is stored before the line is built, so that a result made later by this generator
        // names this call.
        m_last_call = id("toolu_", 24);
        return assistant(R"({"type":"tool_use","id":")" + m_last_call
                + R"(","name":"Bash","input":{"command":"ls -la","description":"List the files"}})",
            "tool_use");
    }

    std::string tool_use()
    {
        // Remembered so that the results, progress and hook records that follow can refer to the
        // call.
        const std::string call = id("toolu_", 24);
        m_last_call = call;
        std::string input;
        // Six equally likely values for five tools: Bash has two of them and so comes up twice as
        // often as each of the others.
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
        if (between(0, 3) == 0)
            blocks = R"({"type":"text","text":")" + text(between(40, 300)) + R"("},)";
        // The block stops inside the opening quote of the name, so each case below begins with the
        // rest of the name and then closes both the input and the block.
        blocks += R"({"type":"tool_use","id":")" + call + R"(","name":")";
        const size_t tool = between(0, 4);
        // busy_result() reads this on the next turn, since the result of an edit has a different
        // shape from the others.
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
        // The flag starts false and is flipped before use, so the first record is a call and each
        // result follows the call it answers.
        m_call_next = !m_call_next;
        return m_call_next ? busy_call() : busy_result();
    }

    std::string todo(size_t bytes = 60)
    {
        static constexpr std::array<std::string_view, 3> STATUSES = { "completed", "in_progress", "pending" };
        // The active form gets two thirds of the content's length: 60 bytes of content go with 40
        // here. With the keys and the status a default entry comes to roughly 160 bytes.
        return R"({"content":")" + text(bytes) + R"(","status":")" + std::string(STATUSES[between(0, 2)])
            + R"(","activeForm":")" + text(bytes * 2 / 3) + R"("})";
    }

    std::string thinking()
    {
        // The signature is one unbroken run of random letters and digits, unlike the text, which
        // repeats words from a small list.
        return assistant(R"({"type":"thinking","thinking":")" + text(between(200, 3000))
                + R"(","signature":")" + id("", between(400, 1600)) + R"("})",
            "tool_use");
    }

    std::string reply()
    {
        return assistant(R"({"type":"text","text":")" + text(between(100, 1500)) + R"("})", "end_turn");
    }

    // The output is written twice in the record, so the line is more than twice as long as the
    // size drawn here.
    std::string tool_result() { return tool_result_of(text(between(200, 5000))); }

    // Most results of a busy session are short, a few are whole files.
    std::string busy_result()
    {
        if (m_last_edit)
            return edit_result();
        // Six in ten results have up to about 600 bytes, three up to 3,000 and one up to 20,000.
        // The few long ones carry most of the bytes.
        const size_t roll = between(0, 9);
        const size_t bytes = roll < 6 ? between(50, 600)
            : roll < 9                ? between(600, 3000)
                                      : between(3000, 20000);
        return tool_result_of(text(bytes));
    }

    std::string tool_result_of(const std::string& output)
    {
        // The structured result takes the shape of a command or of a file read by an even draw,
        // whatever tool the last call named. The same output appears in the message content, so
        // both copies agree.
        std::string result = between(0, 1) == 0
            ? R"({"stdout":")" + output + R"(","stderr":"","interrupted":false,"isImage":false})"
            : R"({"type":"text","file":{"filePath":"/home/dev/work/project/src/module/file.py","content":")"
                + output + R"(","numLines":120,"startLine":1,"totalLines":120}})";
        return head() + R"("type":"user","message":{"role":"user","content":[{"tool_use_id":")" + m_last_call
            + R"(","type":"tool_result","content":")" + output + R"(","is_error":false}]},)"
            + tail_with(result);
    }

    // Ends a record like tail(), with one more member. The argument goes in unquoted and must be a
    // complete JSON value.
    std::string tail_with(const std::string& tool_use_result)
    {
        return R"("uuid":")" + uuid() + R"(","timestamp":")" + timestamp() + R"(","toolUseResult":)"
            + tool_use_result + "}";
    }

    std::string edit_result()
    {
        std::string lines;
        // Each patch line is a JSON string whose first character is the diff marker: a space, a
        // plus or a minus. The comma goes before every line but the first, so none trails at the
        // end of the array.
        for (size_t index = 0, count = between(4, 40); index < count; ++index) {
            if (index)
                lines += ',';
            lines += '"';
            lines += " +-"[between(0, 2)];
            lines += text(between(10, 70));
            lines += '"';
        }
        // The original file, with 2,000 to 40,000 bytes, usually makes up most of the line, while
        // the message content stays one fixed sentence.
        const std::string result = R"({"filePath":"/home/dev/work/project/src/app.py","oldString":")"
            + text(300) + R"(","newString":")" + text(300) + R"(","originalFile":")"
            + text(between(2000, 40000))
            + R"(","structuredPatch":[{"oldStart":12,"oldLines":9,"newStart":12,"newLines":11,"lines":[)"
            + lines + R"(]}],"userModified":false,"replaceAll":false})";
        return head() + R"("type":"user","message":{"role":"user","content":[{"tool_use_id":")" + m_last_call
            + R"(","type":"tool_result","content":"The file /home/dev/work/project/src/app.py has been updated."}]},)"
            + tail_with(result);
    }

    // The content is a plain string here, whereas tool results use an array of blocks, so a reader
    // meets both forms.
    std::string prompt()
    {
        return head() + R"("type":"user","message":{"role":"user","content":")" + text(between(40, 600))
            + R"("},)" + tail();
    }

    // Built without head() and tail(), because this kind of record has no envelope: it carries no
    // uuid, parent or working directory.
    std::string queue_operation()
    {
        return R"({"type":"queue-operation","operation":"enqueue","timestamp":")" + timestamp()
            + R"(","content":")" + text(between(40, 300))
            + R"(","sessionId":"0b7e6c1a-52d4-4c1e-9a55-2f0e1f3c9d11"})";
    }

    std::string skipped()
    {
        // Records that carry no user or assistant message. Progress takes two of the seven values;
        // the snapshot, summary and last prompt have their own outer shape instead of the common
        // head.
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
        // The limits are cumulative percentages: 25 plain results, 5 edit results, 30 calls, 12
        // thinking, 12 replies, 3 prompts, 1 queue operation and 12 of the other kinds. Each
        // record is drawn independently, so several results may name the same call, and one drawn
        // before any call names the initial placeholder id.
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

    // The envelope keys of tool calls and results as different Claude Code versions write them.
    enum class Keys {
        /// Only what the reader uses and a record id: shorter than any real record, for the shortest lines.
        Bare,
        /// Versions 1.0 to 2.0: the envelope before the message.
        Classic,
        /// Versions 2.1 and later: the envelope after the message, callers, stop details, usage iterations.
        Current,
    };

    std::string usage_of(Keys keys)
    {
        // This test must come before the plain Bare one, which would otherwise catch both cases
        // and drop the input tokens.
        if (keys == Keys::Bare && m_input_counted)
            return R"("usage":{"input_tokens":)" + std::to_string(between(1, 40)) + R"(,"output_tokens":)"
                + std::to_string(between(1, 900)) + "}";
        if (keys == Keys::Bare)
            return R"("usage":{"output_tokens":)" + std::to_string(between(1, 900)) + "}";
        if (keys == Keys::Classic)
            return usage();
        // Both numbers are drawn once and reused, so the totals, the hourly share and the single
        // iteration agree with each other.
        const std::string created = std::to_string(between(0, 40000));
        const std::string output = std::to_string(between(1, 900));
        return R"("usage":{"input_tokens":6,"cache_creation_input_tokens":)" + created
            + R"(,"cache_read_input_tokens":0,"output_tokens":)" + output
            + R"(,"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":)"
            + created
            + R"(,"ephemeral_5m_input_tokens":0},"inference_geo":"","iterations":[{"input_tokens":6,"output_tokens":)"
            + output + R"(,"cache_read_input_tokens":0,"cache_creation_input_tokens":)" + created
            + R"(,"type":"message"}],"speed":"standard"})";
    }

    // Starts with a comma and closes the record, the reverse of tail(): the member before it must
    // not end with a comma.
    std::string current_tail()
    {
        return R"(,"userType":"external","entrypoint":"cli","cwd":"/home/dev/work/project","sessionId":"0b7e6c1a-52d4-4c1e-9a55-2f0e1f3c9d11","version":"2.1.114","gitBranch":"main"})";
    }

    // An assistant line holding `blocks`: a tool call, sometimes after a text block.
    std::string busy_assistant(Keys keys, const std::string& blocks)
    {
        // The Bare line closes its message and record itself, with two braces after the usage. The
        // other two sets share the message below and differ in what surrounds it.
        if (keys == Keys::Bare)
            return R"({"type":"assistant","cwd":"/home/dev","timestamp":")" + timestamp()
                + R"(","message":{"id":")" + id("msg_", 24) + R"(","content":[)" + blocks
                + R"(],"stop_reason":"tool_use",)" + usage_of(keys) + "}}";
        const std::string message = R"("message":{"model":")"
            + std::string(keys == Keys::Classic ? "claude-sonnet-4-5-20250929" : "claude-opus-4-7")
            + R"(","id":")" + id("msg_", 24) + R"(","type":"message","role":"assistant","content":[)" + blocks
            + R"(],"stop_reason":"tool_use","stop_sequence":null,)"
            + (keys == Keys::Current ? R"("stop_details":null,)" : "") + usage_of(keys) + R"(},"requestId":")"
            + id("req_", 24) + R"(","type":"assistant","uuid":")" + uuid() + R"(","timestamp":")"
            + timestamp() + '"';
        if (keys == Keys::Classic)
            return head() + message + "}";
        return R"({"parentUuid":")" + uuid() + R"(","isSidechain":false,)" + message + current_tail();
    }

    // A user line with one tool result: `content` is the result's text as the model reads it, `result` the
    // record's structured `toolUseResult`.
    std::string busy_user(Keys keys, const std::string& content, const std::string& result, bool error)
    {
        // A Bare record names the error flag only when it is true, which saves bytes; the other
        // sets write it in both cases. `content` gets its quotes here, while `result` must be a
        // complete JSON value with its own.
        if (keys == Keys::Bare)
            return R"({"type":"user","cwd":"/home/dev","timestamp":")" + timestamp()
                + R"(","message":{"content":[{"tool_use_id":")" + m_last_call
                + R"(","type":"tool_result","content":")" + content + '"'
                + (error ? R"(,"is_error":true)" : "") + R"(}]},"toolUseResult":)" + result + "}";
        const std::string message = R"("message":{"role":"user","content":[{"tool_use_id":")" + m_last_call
            + R"(","type":"tool_result","content":")" + content + R"(","is_error":)"
            + (error ? "true" : "false") + "}]}";
        const std::string tail
            = R"(,"uuid":")" + uuid() + R"(","timestamp":")" + timestamp() + R"(","toolUseResult":)" + result;
        if (keys == Keys::Classic)
            return head() + R"("type":"user",)" + message + tail + "}";
        return R"({"parentUuid":")" + uuid() + R"(","isSidechain":false,"promptId":")" + uuid()
            + R"(","type":"user",)" + message + tail + R"(,"sourceToolAssistantUUID":")" + uuid() + '"'
            + current_tail();
    }

    enum class Tool { Bash, Read, Grep, Glob, Edit, TodoWrite };

    Tool busy_tool()
    {
        const size_t roll = between(0, 99);
        return roll < 35 ? Tool::Bash
            : roll < 60  ? Tool::Read
            : roll < 70  ? Tool::Grep
            : roll < 78  ? Tool::Glob
            : roll < 90  ? Tool::Edit
                         : Tool::TodoWrite;
    }

    // The call of `tool` with about `payload` bytes of arguments and text. Commands stay as long as agents
    // write them, edits carry their strings and a few todos their list; the rest goes to a text block before
    // the call.
    std::string busy_call_of(Keys keys, Tool tool, size_t payload, bool with_text)
    {
        const bool bare = keys == Keys::Bare;
        const std::string path = bare ? "/home/dev/a.py" : "/home/dev/work/project/src/app.py";
        std::string call = R"({"type":"tool_use","id":")" + m_last_call + R"(","name":")";
        // Counts how much of the payload the arguments have taken up, so that the remainder can go
        // to a text block.
        size_t used = 0;
        switch (tool) {
        case Tool::Bash:
            // With a payload of 1,000 and a command length of 200, the command takes 200 bytes and
            // the text block 760, after 40 set aside for the block itself.
            used = std::min(payload, m_command_bytes);
            call += R"(Bash","input":{"command":")" + text(used)
                + (bare ? R"("})" : R"(","description":")" + text(28) + R"("})");
            break;
        case Tool::Read:
            call += R"(Read","input":{"file_path":")" + path + R"("})";
            break;
        case Tool::Grep:
            call += R"(Grep","input":{"pattern":"def \\w+\\(|parse_args")"
                + std::string(
                    bare ? "" : R"(,"path":"/home/dev/work/project/src","output_mode":"content","-n":true)")
                + "}";
            break;
        case Tool::Glob:
            call += R"(Glob","input":{"pattern":"**/*.py"})";
            break;
        case Tool::Edit:
            used = payload;
            call += R"(Edit","input":{"file_path":")" + path + R"(","old_string":")" + text(payload / 2)
                + R"(","new_string":")" + text(payload / 2) + R"("})";
            break;
        case Tool::TodoWrite: {
            std::string todos = bare ? todo(payload / 2 + 10) : todo() + "," + todo();
            used = bare ? payload : 0;
            for (size_t count = 2; !bare && count < 12 && used + 170 < payload; ++count, used += 170)
                todos += "," + todo();
            call += R"(TodoWrite","input":{"todos":[)" + todos + R"(]})";
            break;
        }
        }
        // The input is closed by now but the call is not, so the caller member can still be added
        // before the last brace.
        if (keys == Keys::Current)
            call += R"(,"caller":{"type":"direct"})";
        call += "}";
        // A text block is left out only when none was asked for and the remainder would not exceed
        // the 40 bytes set aside for it. Adding 40 to `used`, rather than subtracting, keeps the
        // unsigned numbers from wrapping.
        if (!with_text && used + 40 >= payload)
            return busy_assistant(keys, call);
        return busy_assistant(keys,
            R"({"type":"text","text":")" + text(payload > used + 40 ? payload - used - 40 : 20) + R"("},)"
                + call);
    }

    // The result of `tool` with about `payload` bytes of output.
    std::string busy_result_of(Keys keys, Tool tool, size_t payload, bool error)
    {
        const bool bare = keys == Keys::Bare;
        const std::string path = bare ? "/home/dev/a.py" : "/home/dev/work/project/src/app.py";
        // A failure looks the same for all tools: the structured result is a JSON string instead
        // of the tool's object. The output gets half the payload because it is written twice.
        if (error) {
            const std::string output = "Exit code 1\\n" + text(payload / 2);
            return busy_user(keys, output, "\"Error: " + output + "\"", true);
        }
        switch (tool) {
        case Tool::Bash: {
            const std::string output = text(payload / 2);
            return busy_user(keys, output,
                R"({"stdout":")" + output + R"(","stderr":"")"
                    + (bare ? "}" : R"(,"interrupted":false,"isImage":false})"),
                false);
        }
        case Tool::Read: {
            const std::string output = text(payload / 2);
            return busy_user(keys, output,
                R"({"type":"text","file":{"filePath":")" + path + R"(","content":")" + output
                    + (bare ? R"("}})" : R"(","numLines":42,"startLine":1,"totalLines":42}})"),
                false);
        }
        case Tool::Grep: {
            const std::string output = text(payload / 2);
            return busy_user(keys, output,
                R"({"mode":"content","content":")" + output
                    + (bare ? R"("})" : R"(","numFiles":0,"filenames":[],"numLines":11})"),
                false);
        }
        case Tool::Glob: {
            std::string names;
            std::string listed;
            // Half the payload, since each name goes both into the JSON array and into the
            // listing. The second condition yields one file even at payload 0, so the array is
            // never empty.
            while (listed.size() < payload / 2 || names.empty()) {
                const std::string name
                    = (bare ? "/home/dev/" : "/home/dev/work/project/src/") + id("", between(4, 12)) + ".py";
                names += (names.empty() ? "\"" : ",\"") + name + '"';
                listed += (listed.empty() ? "" : "\\n") + name;
            }
            return busy_user(keys, listed,
                R"({"filenames":[)" + names
                    + (bare ? "]}" : R"(],"durationMs":19,"numFiles":3,"truncated":false})"),
                false);
        }
        case Tool::Edit: {
            std::string lines;
            // The shares add up to the payload: for 1,200 bytes, 400 go to patch lines, 200 to the
            // message, 100 each to the old and new strings and 400 to the original file. The 3
            // added per line are its quotes and comma. At least one line is written, even at
            // payload 0.
            for (size_t written = 0; written < payload / 3 || lines.empty();) {
                const std::string line = std::string(1, " +-"[between(0, 2)]) + text(between(10, 60));
                lines += (lines.empty() ? "\"" : ",\"") + line + '"';
                written += line.size() + 3;
            }
            return busy_user(keys,
                "The file " + path
                    + (bare ? " has been updated."
                            : " has been updated. Here's the result of running `cat -n` on a snippet of the "
                              "edited file:\\n")
                    + text(payload / 6),
                R"({"filePath":")" + path + R"(","oldString":")" + text(payload / 12) + R"(","newString":")"
                    + text(payload / 12) + R"(","originalFile":")" + text(payload / 3)
                    + R"(","structuredPatch":[{"oldStart":12,"oldLines":4,"newStart":12,"newLines":5,"lines":[)"
                    + lines + (bare ? "]}]}" : R"(]}],"userModified":false,"replaceAll":false})"),
                false);
        }
        case Tool::TodoWrite:
            if (bare)
                return busy_user(keys, "Todos have been modified successfully.",
                    R"({"oldTodos":[],"newTodos":[)" + todo(payload / 2 + 10) + "]}", false);
            return busy_user(keys,
                "Todos have been modified successfully. Ensure that you continue to use the todo list to "
                "track your progress. Please proceed with the current tasks if applicable",
                R"({"oldTodos":[)" + todo() + R"(],"newTodos":[)" + todo() + "," + todo() + "]}", false);
        }
        // Each of the six tools returns inside the switch, so only a value outside the enumeration
        // gets here.
        return {};
    }

    // The next line of a busy run aiming at lines of `target` bytes on average: a call, then its result. Each
    // line takes the key set of a real version when its line fits the length wanted of it.
    std::string busy_line(size_t target, size_t written, size_t lines)
    {
        // Lines whose shape has no free text miss the length wanted; the next ones make up for it.
        const double owed = double(target) * double(lines + 1) - double(written);
        // Varies the length between 30 and 170 percent of the target and adds a quarter of the
        // shortfall. With a target of 1,000 and 9,200 bytes after 10 lines, 1,800 are owed; a draw
        // of 100 percent gives 1,000 + 800 / 4 = 1,200. After long lines the correction is
        // negative, hence the floating point and the clamp before the conversion to an unsigned
        // size.
        const auto wanted = size_t(
            std::clamp(double(target) * double(between(30, 170)) / 100.0 + (owed - double(target)) / 4, 0.0,
                8.0 * double(target)));
        m_call_next = !m_call_next;
        // These choices are made once per call and kept in members, because the line is built more
        // than once below and the result on the next turn needs the same id and tool.
        if (m_call_next) {
            m_last_call = id("toolu_", 24);
            m_busy_tool = busy_tool();
            m_with_text = between(0, 4) == 0;
            m_command_bytes = between(0, 9) == 0 ? between(300, 3000) : between(20, 300);
        }
        // About one result in thirty fails. For a call the draw is not made at all.
        const bool error = !m_call_next && between(0, 29) == 0;
        auto line = [&](Keys keys, size_t payload) {
            return m_call_next ? busy_call_of(keys, m_busy_tool, payload, m_with_text)
                               : busy_result_of(keys, m_busy_tool, payload, error);
        };
        // The set is chosen per line, so a call and its result may differ in it. Current has the
        // longest envelope and is considered only for targets of at least 1,500 bytes.
        Keys keys = target >= 1500 && between(0, 1) == 0 ? Keys::Current : Keys::Classic;
        // Builds a trial line with no payload just to measure its fixed part. The trial is thrown
        // away but still advances the random engine and the clock, so leaving it out would change
        // the rest of the run.
        size_t base = line(keys, 0).size();
        // The envelope alone is too long, so the shortest key set replaces it and is measured
        // again.
        if (base > wanted) {
            keys = Keys::Bare;
            base = line(keys, 0).size();
        }
        // If the base is 900 and 1,200 are wanted, the payload is 300. When even the Bare line is
        // too long the payload is 0, as the subtraction would wrap. Lengths are approximate, since
        // the final line draws new random values.
        return line(keys, wanted > base ? wanted - base : 0);
    }

private:
    // Chosen with a call and read again for its result, so that both have the shape of the same
    // tool.
    Tool m_busy_tool = Tool::Bash;
    bool m_with_text = false;
    // Upper limit for the command of a Bash call; a smaller payload shortens it further.
    size_t m_command_bytes = 0;
    std::mt19937_64 m_random;
    // Every usage names its input tokens, which the peer usage tools require of a record they count.
    bool m_input_counted = false;
    // Seconds since the start of the fixed day, shared by all stamps of this generator.
    size_t m_seconds = 0;
    // Names the call that results refer to. The initial value serves results drawn before the
    // first call.
    std::string m_last_call = "toolu_first";
    // Tells whether the record being built is a call. event_heavy() and busy_line() both flip it,
    // so one generator should follow only one of the two.
    bool m_call_next = false;
    // Set by busy_call() alone; the calls of tool_use() and busy_line() leave it as it was.
    bool m_last_edit = false;
};

} // namespace

Transcript synthetic_transcript(size_t megabytes, Mix mix, uint64_t seed)
{
    Generator generator(seed);
    Transcript transcript;
    const size_t bytes = megabytes * 1024 * 1024;
    transcript.text.reserve(bytes + 64 * 1024);
    // Ends are kept as offsets because appending may move the buffer, which would leave pointers
    // taken during the loop dangling.
    std::vector<size_t> ends;
    while (transcript.text.size() < bytes) {
        transcript.text += generator.next(mix);
        ends.push_back(transcript.text.size());
        transcript.text += '\n';
    }
    // The text is complete, so pointers into it can be taken now. A first line of 300 bytes ends
    // at 300 and the next starts at 301, which keeps the line feed out of both.
    size_t start = 0;
    for (const size_t end : ends) {
        transcript.lines.emplace_back(transcript.text.data() + start, end - start);
        start = end + 1;
    }
    return transcript;
}

// Like synthetic_transcript(), but with alternating calls and results whose lines average about
// `line_bytes`. Whole lines are added until the size is reached, so the text may end somewhat
// beyond it.
Transcript busy_transcript(size_t megabytes, size_t line_bytes, uint64_t seed)
{
    Generator generator(seed);
    Transcript transcript;
    const size_t bytes = megabytes * 1024 * 1024;
    transcript.text.reserve(bytes + 64 * 1024);
    std::vector<size_t> ends;
    while (transcript.text.size() < bytes) {
        // One line feed follows each finished line, so subtracting the number of lines gives the
        // bytes of the records alone, which is what the average is measured on.
        transcript.text += generator.busy_line(line_bytes, transcript.text.size() - ends.size(), ends.size());
        ends.push_back(transcript.text.size());
        transcript.text += '\n';
    }
    size_t start = 0;
    for (const size_t end : ends) {
        transcript.lines.emplace_back(transcript.text.data() + start, end - start);
        start = end + 1;
    }
    return transcript;
}

// Holds one line at a time, so memory does not grow with the size asked for. In the same build it
// writes the same bytes that synthetic_transcript() collects for equal arguments. `out` stays open
// for the caller.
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

// Runs for a number of lines rather than a size, and has each usage name its input tokens.
void write_busy_transcript(std::FILE* out, size_t lines, size_t line_bytes, uint64_t seed)
{
    Generator generator(seed, true);
    size_t written = 0;
    for (size_t index = 0; index < lines; ++index) {
        std::string line = generator.busy_line(line_bytes, written, index);
        // Counted before the line feed is added, so that the average covers the records alone, as
        // in busy_transcript().
        written += line.size();
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
    }
}

// The index is the seed: the same index repeats its line, while different ones give different ids.
// No line feed is added.
std::string bash_call_line(size_t index)
{
    Generator generator(index);
    return generator.bash_call();
}

} // namespace live_diff::bench
