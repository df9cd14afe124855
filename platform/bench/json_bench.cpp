// The strict JSON reader against raw simdjson On-Demand and nlohmann's DOM parse, on agent transcripts; the
// writer on the same transcript as one document.
#include "platform/json/lines.hpp"
#include "platform/json/writer.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstring>
#include <random>

namespace {

namespace json = platform::json;

// Seeded JSONL shaped like Claude Code transcripts: assistant lines with text, thinking and tool_use
// blocks and usage, user lines with prompts or tool results (some with escapes and non-ASCII), and the
// small bookkeeping lines. Everything is appended in statement order, so the bytes depend on the seed
// alone.
class TranscriptGenerator {
public:
    explicit TranscriptGenerator(uint64_t seed)
        : m_random(seed)
    {
    }

    // Appends whole lines until at least `bytes` are held, so the result may run over by part of a
    // line but is not cut inside one.
    std::string lines(size_t bytes)
    {
        while (m_out.size() < bytes) {
            // Of the ten picks, 0 to 4 give an assistant line, 5 to 8 a user line and 9 a
            // bookkeeping line: a 50/40/10 mix.
            const uint64_t pick = m_random() % 10;
            if (pick < 5)
                assistant();
            else if (pick < 9)
                user();
            else
                bookkeeping();
            m_out += '\n';
        }
        // m_out is a member, so without the move the return would copy the whole buffer. It is
        // left moved-from, so a generator serves one call.
        return std::move(m_out);
    }

private:
    // A plain remainder rather than a standard distribution: the C++ standard fixes the output of
    // mt19937_64, while a distribution's results may differ between libraries. `bound` must not be
    // 0.
    uint64_t below(uint64_t bound) { return m_random() % bound; }
    void number(uint64_t bound) { m_out += std::to_string(below(bound)); }
    // Expects a value under 100: 7 is written as 07. A larger one would push the first character
    // past '9'.
    void two_digits(uint64_t value)
    {
        m_out += char('0' + value / 10);
        m_out += char('0' + value % 10);
    }
    void hex(size_t length)
    {
        static constexpr char DIGITS[] = "0123456789abcdef";
        for (size_t index = 0; index < length; ++index)
            m_out += DIGITS[below(16)];
    }
    void uuid()
    {
        // The comma operator runs these left to right, which fixes the order of the random draws.
        // As arguments of a single call they could be drawn in any order.
        hex(8), m_out += '-', hex(4), m_out += '-', hex(4), m_out += '-', hex(4), m_out += '-', hex(12);
    }
    void prose(size_t words)
    {
        // The words go into JSON strings as they stand, so they carry their own escapes: the
        // newline entry puts a backslash and an n in the output, not a raw newline that would
        // split the record. A new word with a bare quote or backslash would break its line.
        static constexpr const char* WORDS[]
            = { "the", "build", "fails", "because", "header", "is", "missing", "let", "me", "check", "file",
                  "config", "tests", "pass", "now", "caf\\u00e9", "\\\"quoted\\\"", "line\\n", "path/to/src",
                  "über", "→", "function", "returns", "value", "error" };
        for (size_t index = 0; index < words; ++index) {
            if (index > 0)
                m_out += ' ';
            m_out += WORDS[below(std::size(WORDS))];
        }
    }
    void stamp()
    {
        // 1 + below(28) keeps the day within 01 to 28, so it exists in any month.
        m_out += "2026-04-", two_digits(1 + below(28)), m_out += 'T', two_digits(below(24)), m_out += ':';
        two_digits(below(60)), m_out += ':', two_digits(below(60)), m_out += '.', number(1000), m_out += 'Z';
    }
    // The record up to its message, which the caller appends, then `close_envelope`.
    void open_envelope(std::string_view type)
    {
        m_out += R"({"parentUuid":")", uuid();
        m_out += R"(","isSidechain":false,"userType":"external","cwd":"/home/dev/work/)", hex(6);
        m_out += R"(","sessionId":")", m_out += SESSION;
        m_out += R"(","version":"2.1.114","gitBranch":"main","type":")", m_out += type;
        m_out += R"(","message":)";
    }
    void close_envelope()
    {
        // These two keys come after the message, so a reader has to get past the whole message to
        // reach them.
        m_out += R"(,"uuid":")", uuid(), m_out += R"(","timestamp":")", stamp(), m_out += "\"}";
    }
    void assistant()
    {
        open_envelope("assistant");
        m_out += R"({"model":"claude-opus-4-7","id":"msg_)", hex(24);
        m_out += R"(","type":"message","role":"assistant","content":[)";
        // About one assistant line in three has a thinking block. Its trailing comma is valid
        // because both branches below append another block.
        if (below(3) == 0) {
            m_out += R"({"type":"thinking","thinking":")", prose(40);
            m_out += R"(","signature":")", hex(200), m_out += "\"},";
        }
        // Half of the lines get a text of 10 to 69 words, the others a tool call, whose final
        // braces close the input and then the block.
        if (below(2) == 0) {
            m_out += R"({"type":"text","text":")", prose(10 + below(60)), m_out += "\"}";
        } else {
            m_out += R"({"type":"tool_use","id":"toolu_)", hex(24);
            m_out += R"(","name":"Bash","input":{"command":"cd /home/dev && )", prose(6);
            m_out += R"(","description":")", prose(5), m_out += "\"}}";
        }
        m_out += R"(],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":)", number(5000);
        m_out += R"(,"cache_creation_input_tokens":)", number(30000);
        m_out += R"(,"cache_read_input_tokens":)", number(90000);
        m_out += R"(,"output_tokens":)", number(3000);
        // The last two braces close usage and the message; the record itself stays open for
        // close_envelope.
        m_out
            += R"(,"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard"}})";
        close_envelope();
    }
    void user()
    {
        open_envelope("user");
        // A third of user lines have a plain string of 8 to 37 words as content, the rest an array
        // with one tool result, so readers meet both shapes.
        if (below(3) == 0) {
            m_out += R"({"role":"user","content":")", prose(8 + below(30)), m_out += "\"}";
        } else {
            m_out += R"({"role":"user","content":[{"tool_use_id":"toolu_)", hex(24);
            m_out += R"(","type":"tool_result","content":")", prose(20 + below(200));
            m_out += R"(","is_error":)", m_out += below(8) == 0 ? "true" : "false", m_out += "}]}";
        }
        close_envelope();
    }
    // There is no message, uuid, timestamp or cwd on this line, so the readers below can ask for
    // those only as optional.
    void bookkeeping()
    {
        m_out += R"({"type":"permission-mode","permissionMode":"default","sessionId":")", m_out += SESSION;
        m_out += "\"}";
    }

    static constexpr std::string_view SESSION = "ef958aa1-0e93-49f0-bb71-150f63befcd1";
    std::mt19937_64 m_random;
    std::string m_out;
};

const std::string& transcript()
{
    // Built on the first call and shared from then on. The benchmarks fetch it ahead of their
    // timed loops, so generating the 4 << 20 = 4,194,304 bytes is not measured.
    static const std::string text = TranscriptGenerator(42).lines(4 << 20);
    return text;
}

// The handful of fields a transcript reader wants from each line.
struct Record {
    std::string type;
    std::string uuid;
    std::string timestamp;
    std::string cwd;
    std::string role;
    // Filled from plain string content as well as from text blocks.
    std::string text;
    std::string tool_name;
    std::string command;
    bool is_error = false;
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
};

Result<void> read_block(json::Reader block, Record& record)
{
    // Thinking blocks have no text key and tool results no name or input, so everything but the
    // type is optional. The type's handler succeeds without looking at the value.
    return block.object(json::Fields()
                            .field("type", [](json::Reader) { return Result<void>(); })
                            .optional("text", record.text)
                            .optional("name", record.tool_name)
                            .optional("is_error", record.is_error)
                            .optional("input", [&record](json::Reader input) {
                                return input.object(json::Fields().optional("command", record.command));
                            }));
}

Result<void> read_message(json::Reader message, Record& record)
{
    return message.object(json::Fields()
                              .field("role", record.role)
                              .optional("content",
                                  [&record](json::Reader content) -> Result<void> {
                                      // The kind decides the path, since prompts hold a string and
                                      // other messages an array of blocks. Whatever is not a
                                      // string goes to `elements`.
                                      if (content.kind() == json::Kind::String)
                                          return content.read(record.text);
                                      return content.elements([&record](json::Reader block) {
                                          return read_block(block, record);
                                      });
                                  })
                              .optional("usage", [&record](json::Reader usage) {
                                  // Only assistant lines have usage. Its cache counters and the
                                  // nested server_tool_use object are left unread.
                                  return usage.object(json::Fields()
                                                          .optional("input_tokens", record.input_tokens)
                                                          .optional("output_tokens", record.output_tokens));
                              }));
}

void strict_reader(benchmark::State& state)
{
    const std::string& text = transcript();
    json::LineReader lines({ .unread = json::Unread::Skipped });
    Record record;
    size_t read = 0;
    for (auto _ : state) {
        const json::LinesRead report = lines.read(text, [&](json::Reader line) {
            return line.object(json::Fields()
                                   .field("type", record.type)
                                   .optional("uuid", record.uuid)
                                   .optional("timestamp", record.timestamp)
                                   .optional("cwd", record.cwd)
                                   .optional("message", [&record](json::Reader message) {
                                       return read_message(message, record);
                                   }));
        });
        read += report.good;
        // One refused line marks the run as failed: the byte count below covers the whole
        // transcript and would overstate a run that dropped part of it.
        if (report.bad != 0)
            state.SkipWithError("a generated line was refused");
        // Makes the compiler treat the record as used, so it cannot drop the work that fills it.
        benchmark::DoNotOptimize(record);
    }
    // Counts the whole transcript, passed-over fields included, so the rates of the parsing
    // benchmarks share one basis.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    benchmark::DoNotOptimize(read);
}
BENCHMARK(strict_reader)->Unit(benchmark::kMillisecond);

// The same reader with every unread value checked, as settings files are read.
void strict_reader_checked(benchmark::State& state)
{
    const std::string& text = transcript();
    // Default options, where strict_reader asks for Skipped. As timestamp and cwd are not
    // requested below, they too are among the unread values.
    json::LineReader lines;
    Record record;
    for (auto _ : state) {
        const json::LinesRead report = lines.read(text, [&](json::Reader line) {
            return line.object(json::Fields()
                                   .field("type", record.type)
                                   .optional("uuid", record.uuid)
                                   .optional("message", [&record](json::Reader message) {
                                       return read_message(message, record);
                                   }));
        });
        benchmark::DoNotOptimize(report.good);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(strict_reader_checked)->Unit(benchmark::kMillisecond);

// Raw simdjson On-Demand: iterate_many over the buffer, visiting every top-level key of every line.
void raw_ondemand_every_key(benchmark::State& state)
{
    // simdjson may read past the end of its input, so the text is copied into a buffer with spare
    // bytes behind it. The copy is made once, outside the timed loop.
    const simdjson::padded_string text(transcript());
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        size_t keys = 0;
        simdjson::ondemand::document_stream stream;
        // `get` returns an error code in which zero means success, so a true condition here is a
        // failure.
        if (parser.iterate_many(text).get(stream))
            state.SkipWithError("iterate_many failed");
        for (auto document : stream) {
            simdjson::ondemand::object object;
            if (document.get_object().get(object))
                continue;
            // The values are not touched; moving on to the next field makes simdjson skip them,
            // nested objects included.
            for (auto field : object) {
                std::string_view key;
                if (!field.unescaped_key().get(key))
                    ++keys;
            }
        }
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(raw_ondemand_every_key)->Unit(benchmark::kMillisecond);

// Raw simdjson On-Demand, one line at a time, visiting every top-level key of every line.
void raw_ondemand_lines_every_key(benchmark::State& state)
{
    const simdjson::padded_string text(transcript());
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        size_t keys = 0;
        const char* cursor = text.data();
        const char* end = text.data() + text.size();
        while (cursor < end) {
            // Splitting at the newline byte works because JSON strings must escape newlines, so a
            // raw one can only stand between records. Without a final newline, the last line would
            // run to `end`.
            const char* newline = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
            const size_t length = size_t((newline ? newline : end) - cursor);
            simdjson::ondemand::document document;
            // The third argument is how many bytes are readable from the cursor, not the line's
            // length: the rest of the text plus the padding. This lets simdjson parse in place and
            // read on into later lines, with no padded copy of each line.
            if (!parser.iterate(cursor, length, size_t(end - cursor) + simdjson::SIMDJSON_PADDING)
                     .get(document)) {
                for (auto field : document.get_object()) {
                    std::string_view key;
                    if (!field.unescaped_key().get(key))
                        ++keys;
                }
            }
            cursor = newline ? newline + 1 : end;
        }
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(raw_ondemand_lines_every_key)->Unit(benchmark::kMillisecond);

// Raw simdjson On-Demand, one line at a time, pulling the same fields as the strict reader by hand.
void raw_ondemand_same_fields(benchmark::State& state)
{
    const simdjson::padded_string text(transcript());
    simdjson::ondemand::parser parser;
    // Lives across lines, so a field missing from one line keeps its earlier value, and the
    // strings can reuse their capacity.
    Record record;
    // The view points into memory the parser reuses for the next line, so the text has to be
    // copied out. A value that is not a string leaves `out` as it was.
    const auto take = [](simdjson::ondemand::value value, std::string& out) {
        std::string_view view;
        if (!value.get_string().get(view))
            out.assign(view);
    };
    for (auto _ : state) {
        const char* cursor = text.data();
        const char* end = text.data() + text.size();
        while (cursor < end) {
            const char* newline = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
            const size_t length = size_t((newline ? newline : end) - cursor);
            simdjson::ondemand::document document;
            if (!parser.iterate(cursor, length, size_t(end - cursor) + simdjson::SIMDJSON_PADDING)
                     .get(document)) {
                for (auto field : document.get_object()) {
                    // `value_unsafe` skips the error check and so relies on the generated lines
                    // being well formed.
                    std::string_view key = field.unescaped_key().value_unsafe();
                    if (key == "type")
                        take(field.value(), record.type);
                    else if (key == "uuid")
                        take(field.value(), record.uuid);
                    else if (key == "timestamp")
                        take(field.value(), record.timestamp);
                    else if (key == "cwd")
                        take(field.value(), record.cwd);
                    else if (key == "message") {
                        // On-Demand moves forward through the text, so the message has to be read
                        // here, before the outer loop asks for the next key.
                        for (auto member : field.value().get_object()) {
                            std::string_view name = member.unescaped_key().value_unsafe();
                            if (name == "role")
                                take(member.value(), record.role);
                            else if (name == "content") {
                                simdjson::ondemand::value content = member.value().value_unsafe();
                                // Asking for the type does not consume the value, so it can still
                                // be read as a string or an array.
                                if (content.type().value_unsafe() == simdjson::ondemand::json_type::string) {
                                    take(content, record.text);
                                    continue;
                                }
                                for (auto block : content.get_array()) {
                                    for (auto part : block.get_object()) {
                                        std::string_view part_key = part.unescaped_key().value_unsafe();
                                        // The block's type is not consulted; whichever of these
                                        // keys appear are taken, and a later block's text replaces
                                        // an earlier one's.
                                        if (part_key == "text")
                                            take(part.value(), record.text);
                                        else if (part_key == "name")
                                            take(part.value(), record.tool_name);
                                        else if (part_key == "is_error")
                                            record.is_error = part.value().get_bool().value_unsafe();
                                        else if (part_key == "input") {
                                            for (auto input : part.value().get_object()) {
                                                if (input.unescaped_key().value_unsafe() == "command")
                                                    take(input.value(), record.command);
                                            }
                                        }
                                    }
                                }
                            } else if (name == "usage") {
                                for (auto count : member.value().get_object()) {
                                    std::string_view count_key = count.unescaped_key().value_unsafe();
                                    if (count_key == "input_tokens")
                                        record.input_tokens = count.value().get_uint64().value_unsafe();
                                    else if (count_key == "output_tokens")
                                        record.output_tokens = count.value().get_uint64().value_unsafe();
                                }
                            }
                        }
                    }
                }
            }
            cursor = newline ? newline + 1 : end;
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(raw_ondemand_same_fields)->Unit(benchmark::kMillisecond);

// nlohmann's DOM parse of every line.
void nlohmann_parse(benchmark::State& state)
{
    const std::string& text = transcript();
    for (auto _ : state) {
        size_t objects = 0;
        const char* cursor = text.data();
        const char* end = text.data() + text.size();
        while (cursor < end) {
            const char* newline = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
            const char* line_end = newline ? newline : end;
            // The null stands for no callback and false turns exceptions off: bad input gives a
            // discarded value, which is not an object and adds 0 to the count. The tree is freed
            // on each pass, so its teardown is timed too.
            const nlohmann::json line = nlohmann::json::parse(cursor, line_end, nullptr, false);
            objects += line.is_object();
            cursor = newline ? newline + 1 : end;
        }
        benchmark::DoNotOptimize(objects);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond);

// The open-shaped parse into json::Value, for protocol frames and documents kept whole.
void value_parse(benchmark::State& state)
{
    const std::string& text = transcript();
    json::LineReader lines({ .unread = json::Unread::Skipped });
    for (auto _ : state) {
        size_t members = 0;
        lines.read(text, [&](json::Reader line) -> Result<void> {
            const json::Value value = ORVILAN_TRY(line.value());
            // Dereferenced without a check, which relies on the generator writing an object on
            // every line.
            members += value.as_object()->size();
            return {};
        });
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(value_parse)->Unit(benchmark::kMillisecond);

} // namespace

// The transcript as one document: an array of its lines' values, about 4 MiB compact.
const json::Value& transcript_document()
{
    // The lambda runs on the first call only. value_write asks for the document before its loop,
    // so parsing does not count towards the write time.
    static const json::Value document = [] {
        json::Array lines;
        json::LineReader reader({ .unread = json::Unread::Skipped });
        reader.read(transcript(), [&](json::Reader line) -> Result<void> {
            lines.push_back(ORVILAN_TRY(line.value()));
            return {};
        });
        return json::Value(std::move(lines));
    }();
    return document;
}

// Writing a multi-megabyte document, compact and pretty.
void value_write(benchmark::State& state)
{
    const json::Value& document = transcript_document();
    const auto layout = state.range(0) == 0 ? json::Layout::Compact : json::Layout::Pretty;
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = json::write(document, layout);
        // The size is known only after a write. Each pass writes the same document, so the last
        // size stands for all of them.
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    // Counts the bytes written, not those of the transcript, so the whitespace of the pretty
    // layout raises its total. Compare the two layouts by time rather than by rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
// Registers two runs, 0 for compact and 1 for pretty.
BENCHMARK(value_write)->ArgName("pretty")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
