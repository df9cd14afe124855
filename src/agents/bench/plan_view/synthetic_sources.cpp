/*
 * Generates the input files of the benchmarks from one seeded random source, so the draws follow
 * the same sequence for the same seed. Rollouts are built line by line as JSON text, either as one
 * large string or as many small files, and can be packed into zstd frames. The home writer uses
 * the same line builder for its Codex part, writes Claude transcripts beside it and fills a SQLite
 * database in one transaction. Since all its parts draw from one generator in turn, adding or
 * moving a draw changes everything generated after it.
 */
#include "agents/bench/plan_view/synthetic_sources.hpp"

#include <sqlite3.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace plan_view::bench {

namespace fs = std::filesystem;

namespace {

// Opens a JSON object and ends in a comma, so whatever is appended must add at least one more
// member and the closing brace.
constexpr std::string_view STAMP = R"({"timestamp":"2026-01-14T10:00:00.000Z",)";

class Generator {
public:
    explicit Generator(uint64_t seed)
        : m_random(seed)
    {
    }

    // Both ends are included. The standard leaves the distribution's algorithm open, so equal
    // seeds give equal values only with the same standard library.
    size_t between(size_t low, size_t high)
    {
        return std::uniform_int_distribution<size_t>(low, high)(m_random);
    }

    // JSON string content of about `bytes` bytes.
    std::string text(size_t bytes)
    {
        // The entries are already escaped for JSON: the newline is a backslash and an n, so the
        // text can stand inside a string without ending it or splitting the line.
        static constexpr std::string_view WORDS[]
            = { "the", "file", "src/main.rs", "fn", "return", "value", "cargo", "test", "error:", "let",
                  "mut", "\\n", "\\\"x\\\"", "{", "}", "=>", "caf\u00e9", "42", "ok", "plan" };
        std::string out;
        // The size is checked before a word is added, so the result is never shorter than asked
        // and at most 11 bytes longer, the longest word and its space being 12.
        while (out.size() < bytes) {
            out += WORDS[between(0, std::size(WORDS) - 1)];
            out += ' ';
        }
        return out;
    }

    std::string id()
    {
        static constexpr char HEX[] = "0123456789abcdef";
        std::string out;
        for (size_t index = 0; index < 24; ++index)
            out += HEX[between(0, 15)];
        return out;
    }

private:
    std::mt19937_64 m_random;
};

// Builds one record without its newline. The caller keeps `calls` across the lines of one rollout,
// which is how an output can name the latest command call.
std::string rollout_line(Generator& random, size_t& calls)
{
    // One draw picks the record, and the width of each band below is its share in percent: 40 to
    // 51 makes 12 in 100 lines assistant messages.
    const size_t kind = random.between(0, 99);
    const std::string stamp(STAMP);
    if (kind < 30)
        return stamp
            + R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)"
            + std::to_string(random.between(1000, 90000))
            + R"(,"output_tokens":812}},"rate_limits":{"primary":{"used_percent":13.0,"window_minutes":300}}}})";
    if (kind < 40)
        return stamp
            + R"("type":"turn_context","payload":{"cwd":"/work/app","approval_policy":"on-request","model":"gpt-5","summary":")"
            + random.text(600) + "\"}}";
    if (kind < 52)
        return stamp
            + R"("type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")"
            + random.text(random.between(200, 3000)) + "\"}]}}";
    if (kind < 62)
        return stamp
            + R"("type":"response_item","payload":{"type":"reasoning","summary":[],"encrypted_content":")"
            + std::string(random.between(800, 3000), 'Q') + "\"}}";
    if (kind < 68)
        return stamp + R"("type":"event_msg","payload":{"type":"agent_message","message":")"
            + random.text(300) + "\"}}";
    if (kind < 80) {
        ++calls;
        return stamp
            + R"("type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\": \"cargo test\"}","call_id":"call_)"
            + std::to_string(calls) + "\"}}";
    }
    // The id is that of the latest exec_command. Outputs are drawn independently of calls, so
    // several may share an id, and one drawn before any call names call_0.
    if (kind < 94)
        return stamp + R"("type":"response_item","payload":{"type":"function_call_output","call_id":"call_)"
            + std::to_string(calls) + R"(","output":")" + random.text(random.between(300, 6000)) + "\"}}";
    if (kind < 96)
        return stamp
            + R"("type":"response_item","payload":{"type":"function_call","name":"update_plan","arguments":"{\"plan\":[{\"step\":\"Read\",\"status\":\"completed\"},{\"step\":\"Write\",\"status\":\"in_progress\"}]}","call_id":"call_p"}})";
    if (kind < 98)
        return stamp + R"("type":"event_msg","payload":{"type":"task_started","turn_id":"t"}})";
    return stamp + R"("type":"event_msg","payload":{"type":"task_complete","last_agent_message":")"
        + random.text(200) + "\"}}";
}

void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

void exec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before SQLite's buffer is freed, as the exception outlives it.
        const std::string text = message ? message : "sqlite failed";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

std::string codex_id(size_t index)
{
    char id[48];
    // The index fills the last group as 12 hex digits, so 10 ends in 00000000000a. The id takes 36
    // characters and fits with its terminator.
    std::snprintf(id, sizeof id, "019c8a59-e9dd-71f0-9ae3-%012zx", index);
    return id;
}

} // namespace

std::string synthetic_rollout(size_t megabytes, uint64_t seed)
{
    Generator random(seed);
    // The metadata record comes first, as in the small rollouts of the home; the random lines
    // follow until the size is reached, so the last one may run past it.
    std::string text = std::string(STAMP)
        + R"("type":"session_meta","payload":{"id":"019c8a59-e9dd-71f0-9ae3-4079fe9726a9","cwd":"/work/app","git":{"branch":"main"}}})"
          "\n";
    size_t calls = 0;
    while (text.size() < megabytes * 1024 * 1024) {
        text += rollout_line(random, calls);
        text += '\n';
    }
    return text;
}

std::string compressed(const std::string& text)
{
    constexpr size_t FRAME_INPUT = 64 * 1024;
    std::string out;
    // Sized for the worst case of a full frame, so one buffer serves every piece, including
    // incompressible ones.
    std::string frame(ZSTD_compressBound(FRAME_INPUT), '\0');
    for (size_t start = 0; start < text.size(); start += FRAME_INPUT) {
        // The last frame takes what is left: 150 KiB become pieces of 64, 64 and 22. Frames laid
        // end to end decompress to the whole text, and an empty text gives no frame at all.
        const size_t length = std::min(FRAME_INPUT, text.size() - start);
        const size_t size = ZSTD_compress(frame.data(), frame.size(), text.data() + start, length, 3);
        if (ZSTD_isError(size))
            throw std::runtime_error(ZSTD_getErrorName(size));
        out.append(frame.data(), size);
    }
    return out;
}

void write_home(const fs::path& home, size_t claude, size_t codex, size_t myrd, uint64_t seed)
{
    Generator random(seed);
    const auto now = std::chrono::system_clock::now();
    // Indexes wrap after 20, so 200 sessions of an agent share 20 projects, ten in each.
    const auto project = [&](size_t index) { return "/work/project-" + std::to_string(index % 20); };

    for (size_t index = 0; index < claude; ++index) {
        std::string transcript;
        const std::string cwd = project(index);
        transcript += R"({"type":"user","cwd":")" + cwd
            + R"(","gitBranch":"main","sessionId":"s","message":{"role":"user","content":"Please )"
            + random.text(120) + R"("},"timestamp":"2026-01-14T10:00:00.000Z"})" + "\n";
        for (size_t line = 0; line < 20; ++line) {
            transcript += R"({"type":"assistant","cwd":")" + cwd
                + R"(","gitBranch":"main","slug":"quiet-fox","message":{"role":"assistant","content":[{"type":"text","text":")"
                + random.text(random.between(300, 1500)) + R"("}]},"timestamp":"2026-01-14T10:00:01.000Z"})"
                + "\n";
        }
        // Only even sessions get a title record, so half of the transcripts have none.
        if (index % 2 == 0)
            transcript
                += R"({"type":"custom-title","customTitle":"Session )" + std::to_string(index) + "\"}\n";
        // The folder name is the working directory with its slashes turned into dashes, and must
        // use the same modulus as `project` to agree with the cwd inside.
        write_file(home / ".claude" / "projects" / ("-work-project-" + std::to_string(index % 20))
                / (random.id() + ".jsonl"),
            transcript);
    }

    const std::string sessions = (home / "codex" / "sessions").string();
    // The day is taken in UTC, so the dated folder can differ from the local date around midnight.
    // The time in the file names stays fixed.
    const std::chrono::year_month_day day { std::chrono::floor<std::chrono::days>(now) };
    char folder[32];
    std::snprintf(
        folder, sizeof folder, "%04d/%02u/%02u", int(day.year()), unsigned(day.month()), unsigned(day.day()));
    std::string index_file;
    for (size_t index = 0; index < codex; ++index) {
        const std::string id = codex_id(index);
        // About 4000 bytes of instructions stand before the git branch, so the first line is long
        // and the branch lies near its end.
        std::string rollout = std::string(STAMP) + R"("type":"session_meta","payload":{"id":")" + id
            + R"(","cwd":")" + project(index) + R"(","base_instructions":{"text":")" + random.text(4000)
            + R"("},"git":{"branch":"main"}}})" + "\n";
        size_t calls = 0;
        // The longest record is a little over 6000 bytes, so a rollout ends below 64 KiB and its
        // compressed form is a single frame.
        while (rollout.size() < 40 * 1024)
            rollout += rollout_line(random, calls) + "\n";
        const bool zst = index % 2 == 1;
        const fs::path path = fs::path(sessions) / folder
            / ("rollout-2026-01-14T10-00-00-" + id + (zst ? ".jsonl.zst" : ".jsonl"));
        write_file(path, zst ? compressed(rollout) : rollout);
        index_file += R"({"id":")" + id + R"(","thread_name":"Thread )" + std::to_string(index) + "\"}\n";
    }
    write_file(home / "codex" / "session_index.jsonl", index_file);

    const fs::path database = home / "myrd" / "cli" / "db" / "db.sqlite";
    // SQLite creates the database file but not its folders.
    fs::create_directories(database.parent_path());
    // A database left from an earlier call would make CREATE TABLE fail.
    fs::remove(database);
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    exec(db,
        "CREATE TABLE session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, title TEXT, task_type "
        "TEXT, "
        "time_created INTEGER, time_updated INTEGER, time_archived INTEGER)");
    exec(db,
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated "
        "INTEGER, "
        "data TEXT)");
    exec(db, "CREATE INDEX message_session ON message (session_id, time_created)");
    exec(db, "CREATE INDEX session_updated ON session (time_updated)");
    // One transaction around all inserts; otherwise each of the 2200 that 200 sessions need would
    // be committed to disk on its own.
    exec(db, "BEGIN");
    const int64_t updated
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Session 0 is the newest and each next one is a second older, so number 199 lies 199 seconds
    // back. Values are pasted into the SQL unescaped, which works while none contains a single
    // quote.
    for (size_t index = 0; index < myrd; ++index) {
        const std::string id = "sess_" + std::to_string(index);
        exec(db,
            "INSERT INTO session VALUES ('" + id + "', NULL, '" + project(index) + "', 'Work "
                + std::to_string(index) + "', 'main', " + std::to_string(updated - int64_t(index) * 1000)
                + ", " + std::to_string(updated - int64_t(index) * 1000) + ", NULL)");
        // The session id is part of the message id because that is the primary key of the whole
        // table; the times are just 0 to 9, enough to order messages within a session.
        for (size_t message = 0; message < 10; ++message) {
            exec(db,
                "INSERT INTO message VALUES ('" + id + "-m" + std::to_string(message) + "', '" + id + "', "
                    + std::to_string(message) + ", " + std::to_string(message)
                    + R"(, '{"role":"user","contextSnapshot":{"envInfo":{"gitBranch":"main"}}}'))");
        }
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
}

} // namespace plan_view::bench
