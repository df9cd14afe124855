/*
 * Reads an agent's sessions, messages and message parts from its SQLite database, strictly
 * read-only, and turns the rows into plain structs. A caller finds the home folder, gets a
 * Connection from `open` and passes it to the row functions; these put a shared column list into
 * their SQL and run it through `query`, which hands each row to a mapper such as `part_from`.
 * Mappers read columns by position, so a column list and its mapper must change together.
 * `session_info` then shapes a session row for the plan tracker.
 */
#include "agents/plan_view/myrd.hpp"

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/disk.hpp"
#include "agents/plan_view/read_detail.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <variant>

namespace plan_view::myrd {

namespace fs = std::filesystem;
namespace transcript = live_diff::transcript;

using transcript::shared_text;

namespace {

// NOMUTEX drops SQLite's lock per connection, so two threads must not use one connection at the
// same time. Without the create flag, a missing database is an error instead of a new empty file.
constexpr int READ_ONLY_NO_MUTEX = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
// How long a statement waits on a lock held by another program before it gives up with a busy
// error, which fails the whole query.
constexpr int BUSY_TIMEOUT_MS = 200;
constexpr size_t TITLE_CHARS = 300;

// `session_from` reads these as columns 0 to 7. The title is cut in SQL so that a huge one is not
// copied out; `note` then gets the limit TITLE_CHARS.
constexpr std::string_view SESSION_COLUMNS
    = "id, parent_id, directory, substr(title, 1, 400), task_type, time_created, time_updated, time_archived";

// Read by `message_from` as columns 0 to 11, the five token counts being 6 to 10. A JSON path that
// is absent gives NULL, but a `data` value that is not well-formed JSON is an SQL error and fails
// the query.
constexpr std::string_view MESSAGE_COLUMNS
    = "id, time_created, time_updated, "
      "json_extract(data, '$.role'), "
      "json_extract(data, '$.semantics.kind'), "
      "substr(coalesce(json_extract(data, '$.modelID'), "
      "json_extract(data, '$.model.modelID')), 1, 120), "
      "json_extract(data, '$.tokens.input'), "
      "json_extract(data, '$.tokens.output'), "
      "json_extract(data, '$.tokens.reasoning'), "
      "json_extract(data, '$.tokens.cache.read'), "
      "json_extract(data, '$.tokens.cache.write'), "
      "substr(json_extract(data, '$.contextSnapshot.envInfo.gitBranch'), 1, 200)";

// Read by `part_from` as columns 0 to 26, the token counts being 22 to 26. Long texts are cut to a
// prefix, but the to-do list is taken whole or, above 65536 characters, as NULL, because JSON cut
// in the middle would no longer parse.
constexpr std::string_view PART_COLUMNS
    = "id, message_id, session_id, time_created, time_updated, "
      "json_extract(data, '$.type'), "
      "substr(json_extract(data, '$.tool'), 1, 200), "
      "substr(json_extract(data, '$.callID'), 1, 200), "
      "json_extract(data, '$.state.status'), "
      "json_extract(data, '$.state.time.start'), "
      "json_extract(data, '$.state.time.end'), "
      "json_extract(data, '$.time.start'), "
      "substr(json_extract(data, '$.text'), 1, 4000), "
      "substr(json_extract(data, '$.state.input.command'), 1, 4096), "
      "substr(json_extract(data, '$.state.input.description'), 1, 1000), "
      "substr(json_extract(data, '$.state.input.file_path'), 1, 1000), "
      "substr(json_extract(data, '$.state.input.pattern'), 1, 1000), "
      "substr(json_extract(data, '$.state.input.url'), 1, 2000), "
      "substr(json_extract(data, '$.state.input.query'), 1, 1000), "
      "CASE WHEN length(json_extract(data, '$.state.input.todos')) <= 65536 "
      "THEN json_extract(data, '$.state.input.todos') END, "
      "json_extract(data, '$.reason'), "
      "json_extract(data, '$.state.input.run_in_background'), "
      "json_extract(data, '$.tokens.input'), "
      "json_extract(data, '$.tokens.output'), "
      "json_extract(data, '$.tokens.reasoning'), "
      "json_extract(data, '$.tokens.cache.read'), "
      "json_extract(data, '$.tokens.cache.write')";

// SQLite keeps just the message of the latest call on a handle, so this must run before anything
// else uses the connection.
Error sqlite_error(sqlite3* handle)
{
    return Error(sqlite3_errmsg(handle));
}

// The readers below ask for the stored type before they fetch a value, because SQLite's column
// getters convert silently and the type is undefined after a conversion. An index outside the row
// counts as NULL, where SQLite itself would leave the result undefined.
int type_of(const Row& row, int index)
{
    if (index < 0 || index >= sqlite3_column_count(row.statement()))
        return SQLITE_NULL;
    return sqlite3_column_type(row.statement(), index);
}

// A finite real truncated toward zero, held at the 64-bit limits.
std::optional<int64_t> truncated(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // As a double this literal rounds up to 2^63, one more than int64_t holds, so `>=` catches the
    // first value whose cast would be undefined.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

// Text is not parsed: a column holding '12' gives none, just like NULL.
std::optional<int64_t> optional_number(const Row& row, int index)
{
    switch (type_of(row, index)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(row.statement(), index);
    case SQLITE_FLOAT:
        return truncated(sqlite3_column_double(row.statement(), index));
    default:
        return std::nullopt;
    }
}

// For columns where absence need not be told apart from zero: a missing time reads as 0, the Unix
// epoch.
int64_t number(const Row& row, int index)
{
    return optional_number(row, index).value_or(0);
}

// Reals are handled apart from integers because going through int64_t would cap them at 2^63 - 1.
// The sign is tested after truncation, so -0.5 counts as 0 while -1.5 gives none.
std::optional<uint64_t> count(const Row& row, int index)
{
    if (type_of(row, index) == SQLITE_FLOAT) {
        const double value = sqlite3_column_double(row.statement(), index);
        if (!std::isfinite(value) || std::trunc(value) < 0)
            return std::nullopt;
        if (value >= 18446744073709551615.0)
            return std::numeric_limits<uint64_t>::max();
        return uint64_t(value);
    }
    const std::optional<int64_t> value = optional_number(row, index);
    if (!value || *value < 0)
        return std::nullopt;
    return uint64_t(*value);
}

// SQLite's JSON functions return true as the integer 1 and false as 0, so a JSON boolean works
// here; an absent value is false.
bool flag(const Row& row, int index)
{
    const std::optional<int64_t> value = optional_number(row, index);
    return value && *value != 0;
}

// Empty text passes; NULL or a number is an error, which through `query` fails the whole result
// and not just this row.
Result<std::string> required_text(const Row& row, int index)
{
    std::optional<std::string> value = text(row, index);
    if (!value)
        return Error("column " + std::to_string(index) + " is not text");
    return std::move(*value);
}

std::optional<SharedText> shared(std::optional<std::string> value)
{
    if (!value)
        return std::nullopt;
    return shared_text(std::move(*value));
}

using Parameter = std::variant<std::string_view, int64_t>;

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Runs one statement with its parameters bound in order, mapping every row; any failure fails it all.
template <typename T, typename Map>
Result<std::vector<T>> query(
    Connection& connection, const std::string& sql, std::span<const Parameter> parameters, Map map)
{
    sqlite3* handle = connection.handle();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        return sqlite_error(handle);
    // Owns the statement from here on, so that each return below finalizes it. After a failed
    // prepare there is nothing to finalize, as SQLite leaves the pointer null.
    const std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(raw);
    for (size_t index = 0; index < parameters.size(); ++index) {
        // SQLite numbers parameters from 1: element 0 of the span fills ?1.
        const int slot = int(index) + 1;
        int bound = SQLITE_OK;
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view need not
        // outlive it.
        if (const auto* text = std::get_if<std::string_view>(&parameters[index]))
            bound = sqlite3_bind_text(raw, slot, text->data(), int(text->size()), SQLITE_TRANSIENT);
        else
            bound = sqlite3_bind_int64(raw, slot, std::get<int64_t>(parameters[index]));
        if (bound != SQLITE_OK)
            return sqlite_error(handle);
    }
    std::vector<T> rows;
    while (true) {
        const int stepped = sqlite3_step(raw);
        if (stepped == SQLITE_DONE)
            return rows;
        // This includes a busy database after the timeout; rows already gathered are dropped, so a
        // caller never takes a partial list for a complete one.
        if (stepped != SQLITE_ROW)
            return sqlite_error(handle);
        // A row's column memory is valid until the next step, so a mapper must copy out what it
        // keeps.
        rows.push_back(ORVILAN_TRY(map(Row(raw))));
    }
}

std::optional<MyrdSession> first(std::vector<MyrdSession>&& rows)
{
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// Gives "?, ?, ?" for 3. For 0 the text is empty and the SQL reads IN (), which SQLite accepts and
// which matches nothing. More ids than SQLite allows variables make the prepare fail.
std::string placeholders(size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += index == 0 ? "?" : ", ?";
    return text;
}

// The order matches the SQL: n ids fill ?1 to ?n and the mark is ?n+1. The parameters are views
// into `ids`, which must stay alive and unchanged until the query has bound them.
std::vector<Parameter> ids_then_mark(std::span<const std::string> ids, int64_t mark)
{
    std::vector<Parameter> parameters(ids.begin(), ids.end());
    parameters.emplace_back(mark);
    return parameters;
}

} // namespace

std::optional<fs::path> myrd_home()
{
    return read_detail::agent_home("ORVILAN_MYRD_HOME", ".myrdcode");
}

fs::path database(const fs::path& home)
{
    return home / "cli" / "db" / "db.sqlite";
}

fs::path session_path(const fs::path& home, std::string_view id)
{
    return home / "cli" / "db" / "sessions" / fs::path(std::string(id));
}

// Undoes `session_path` for ids that start with "sess_": ".../db/sessions/sess_1" gives "sess_1".
// Just the last three components are compared and the disk is not touched. A trailing separator
// leaves an empty file name and so gives none.
std::optional<std::string> session_id(const fs::path& path)
{
    const std::string name = path.filename().native();
    const fs::path folder = path.parent_path();
    if (name.size() < 5 || !name.starts_with("sess_") || folder.filename() != "sessions"
        || folder.parent_path().filename() != "db")
        return std::nullopt;
    // Invalid UTF-8 would be altered by the conversion, so such a name is refused rather than
    // passed on as a different id.
    if (transcript::lossy_utf8(name) != name)
        return std::nullopt;
    return name;
}

fs::path plans_folder(const fs::path& directory)
{
    return directory / ".myrd" / "plans";
}

// For "/src/app" and "sess_1" this is "/src/app/.myrd/plans/plan-sess_1.md"; whether the file
// exists is not checked.
fs::path plan_path(const fs::path& directory, std::string_view id)
{
    return plans_folder(directory) / ("plan-" + std::string(id) + ".md");
}

// Takes ownership of the handle, which may be null.
Connection::Connection(sqlite3* handle)
    : m_handle(handle)
{
}

// The source is left with null, which SQLite's close ignores, so the handle is closed once.
Connection::Connection(Connection&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    // Without this test a self-move would close the handle and then keep the closed pointer.
    if (this != &other) {
        sqlite3_close_v2(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

Connection::~Connection()
{
    sqlite3_close_v2(m_handle);
}

Result<Connection> open(const fs::path& home)
{
    const std::string path = database(home).native();
    // `c_str()` would end at the NUL, and a different, shorter path would be opened.
    if (path.find('\0') != std::string::npos)
        return Error("the database path holds a NUL byte");
    // SQLite opens without O_NONBLOCK: a named pipe in the database's place would hold the thread.
    struct stat status { };
    // `stat` follows symbolic links, so a link to a regular file is accepted. When `stat` itself
    // fails, the open below is left to report the error.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return Error("the database is not a regular file");
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &handle, READ_ONLY_NO_MUTEX, nullptr);
    // Wrapped before the result is checked, because SQLite usually hands back a handle even when
    // opening fails, and that one must be closed too.
    Connection connection(handle);
    // The handle is null when SQLite could not allocate it; then the result code is the sole
    // source of a message.
    if (opened != SQLITE_OK)
        return Error(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(opened));
    if (sqlite3_busy_timeout(handle, BUSY_TIMEOUT_MS) != SQLITE_OK)
        return sqlite_error(handle);
    // Read-only twice over: even a statement that tried to write would be refused.
    if (sqlite3_exec(handle, "PRAGMA query_only = true", nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqlite_error(handle);
    return connection;
}

std::optional<std::string> text(const Row& row, int index)
{
    // Without this test SQLite would render a number as text; here a numeric column gives none.
    if (type_of(row, index) != SQLITE_TEXT)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row.statement(), index));
    const int length = sqlite3_column_bytes(row.statement(), index);
    // For a text column a null pointer means the fetch failed, as when memory runs out; it reads
    // as empty text, not as none.
    if (!bytes)
        return std::string();
    return transcript::lossy_utf8(std::string_view(bytes, size_t(length)));
}

// The id is the sole required column. Other texts become none and missing times 0, so an
// incomplete row still yields a session.
Result<MyrdSession> session_from(const Row& row)
{
    MyrdSession session { shared_text(ORVILAN_TRY(required_text(row, 0))) };
    session.parent_id = shared(text(row, 1));
    session.directory = shared(text(row, 2));
    if (std::optional<std::string> title = text(row, 3))
        session.title = live_diff::plan_records::note(*title, TITLE_CHARS);
    session.subagent_child = text(row, 4) == "subagent_child";
    session.created = number(row, 5);
    session.updated = number(row, 6);
    // Any number marks the session archived, even 0.
    session.archived = optional_number(row, 7).has_value();
    return session;
}

// Reads five columns from `start` in the order input, output, reasoning, cache read, cache write.
// The total adds the cached tokens to the input: 100 input, 2000 read and 50 written give 2150.
// Missing counts are 0, and when total and output are both 0 the result is none, even if reasoning
// is not.
std::optional<TokenUsage> usage_from(const Row& row, int start)
{
    const uint64_t input = count(row, start).value_or(0);
    const uint64_t output = count(row, start + 1).value_or(0);
    const uint64_t reasoning = count(row, start + 2).value_or(0);
    const uint64_t cache_read = count(row, start + 3).value_or(0);
    const uint64_t cache_write = count(row, start + 4).value_or(0);
    TokenUsage usage;
    usage.input_total = input + cache_read + cache_write;
    usage.output = output;
    usage.thinking = reasoning;
    usage.input = input;
    usage.cache_creation = cache_write;
    usage.cache_read = cache_read;
    if (usage.input_total == 0 && usage.output == 0)
        return std::nullopt;
    return usage;
}

Result<MessageRow> message_from(const Row& row)
{
    MessageRow message;
    message.id = ORVILAN_TRY(required_text(row, 0));
    message.created = number(row, 1);
    message.updated = number(row, 2);
    const std::optional<std::string> role = text(row, 3);
    // The role alone is not enough: a user message of another kind, or of none, is not taken for a
    // prompt.
    message.user_prompt = role == "user" && text(row, 4) == "user_prompt";
    message.assistant = role == "assistant";
    message.model = text(row, 5);
    if (message.model && message.model->empty())
        message.model.reset();
    message.usage = usage_from(row, 6);
    message.branch = text(row, 11);
    // A branch of nothing but white space counts as absent; any other is kept untrimmed.
    if (message.branch && transcript::trim_white_space(*message.branch).empty())
        message.branch.reset();
    return message;
}

// The three ids must be text, or the query fails. The tool and text times stay optional, unlike
// `created` and `updated`, so that an absent time is not mistaken for 0.
Result<PartRow> part_from(const Row& row)
{
    PartRow part;
    part.id = ORVILAN_TRY(required_text(row, 0));
    part.message_id = ORVILAN_TRY(required_text(row, 1));
    part.session_id = ORVILAN_TRY(required_text(row, 2));
    part.created = number(row, 3);
    part.updated = number(row, 4);
    part.part_type = text(row, 5);
    part.tool = text(row, 6);
    part.call_id = text(row, 7);
    part.status = text(row, 8);
    part.tool_started = optional_number(row, 9);
    part.tool_ended = optional_number(row, 10);
    part.text_started = optional_number(row, 11);
    part.text = text(row, 12);
    part.command = text(row, 13);
    part.description = text(row, 14);
    part.file_path = text(row, 15);
    part.pattern = text(row, 16);
    part.url = text(row, 17);
    part.query = text(row, 18);
    part.todos = text(row, 19);
    part.reason = text(row, 20);
    part.run_in_background = flag(row, 21);
    part.usage = usage_from(row, 22);
    return part;
}

// An unknown id is a success holding none; an error means that the database could not be read.
// Archived and child sessions are found as well.
Result<std::optional<MyrdSession>> session_row(Connection& connection, std::string_view id)
{
    const std::string sql = "SELECT " + std::string(SESSION_COLUMNS) + " FROM session WHERE id = ?1";
    const Parameter parameters[] = { id };
    return first(ORVILAN_TRY(query<MyrdSession>(connection, sql, parameters, session_from)));
}

// Newest first, with `since` itself included. Child and archived sessions are in the list, unlike
// in `newest_session`.
Result<std::vector<MyrdSession>> sessions_since(Connection& connection, int64_t since, uint64_t limit)
{
    const std::string sql = "SELECT " + std::string(SESSION_COLUMNS)
        + " FROM session WHERE time_updated >= ?1 ORDER BY time_updated DESC LIMIT ?2";
    // A limit above the int64_t maximum would turn negative in the cast, and SQLite takes a
    // negative LIMIT as no limit at all.
    const Parameter parameters[]
        = { since, int64_t(std::min<uint64_t>(limit, uint64_t(std::numeric_limits<int64_t>::max()))) };
    return query<MyrdSession>(connection, sql, parameters, session_from);
}

Result<std::optional<MyrdSession>> newest_session(Connection& connection)
{
    const std::string sql = "SELECT " + std::string(SESSION_COLUMNS)
        + " FROM session WHERE parent_id IS NULL AND time_archived IS NULL ORDER BY time_updated DESC LIMIT "
          "1";
    return first(ORVILAN_TRY(query<MyrdSession>(connection, sql, {}, session_from)));
}

// The LIKE test passes over messages that never mention the key. Just the newest match is read: if
// its branch is null the answer is none, not an older message's branch. A failed query also gives
// none, so a caller can't tell the two apart.
std::optional<SharedText> session_branch(Connection& connection, std::string_view id)
{
    const std::string sql
        = "SELECT substr(json_extract(data, '$.contextSnapshot.envInfo.gitBranch'), 1, 200) "
          "FROM message WHERE session_id = ?1 AND data LIKE '%\"gitBranch\"%' "
          "ORDER BY time_created DESC LIMIT 1";
    const Parameter parameters[] = { id };
    Result<std::vector<std::optional<std::string>>> rows = query<std::optional<std::string>>(connection, sql,
        parameters, [](const Row& row) -> Result<std::optional<std::string>> { return text(row, 0); });
    if (!rows || rows->empty() || !rows->front())
        return std::nullopt;
    return live_diff::plan_records::note(*rows->front(), BRANCH_CHARS);
}

// Direct children in no set order; deeper descendants need a further call for each child.
Result<std::vector<std::string>> child_ids(Connection& connection, std::string_view id)
{
    const Parameter parameters[] = { id };
    return query<std::string>(connection, "SELECT id FROM session WHERE parent_id = ?1", parameters,
        [](const Row& row) { return required_text(row, 0); });
}

// The mark is inclusive, so that a row written in the same millisecond as the last one seen is not
// missed. Rows at the mark therefore come again, and a caller must recognise them by id.
Result<std::vector<MessageRow>> messages_since(
    Connection& connection, std::span<const std::string> session_ids, int64_t mark)
{
    const std::string sql = "SELECT " + std::string(MESSAGE_COLUMNS) + " FROM message WHERE session_id IN ("
        + placeholders(session_ids.size()) + ") AND time_updated >= ?"
        + std::to_string(session_ids.size() + 1) + " ORDER BY time_updated, id";
    return query<MessageRow>(connection, sql, ids_then_mark(session_ids, mark), message_from);
}

// Selected by update time but ordered by creation, so an old part that changed comes before newer
// ones. The last row need not have the latest `updated`: a new mark has to come from the maximum
// over the rows.
Result<std::vector<PartRow>> parts_since(
    Connection& connection, std::span<const std::string> session_ids, int64_t mark)
{
    const std::string sql = "SELECT " + std::string(PART_COLUMNS) + " FROM part WHERE session_id IN ("
        + placeholders(session_ids.size()) + ") AND time_updated >= ?"
        + std::to_string(session_ids.size() + 1) + " ORDER BY time_created, sequence, id";
    return query<PartRow>(connection, sql, ids_then_mark(session_ids, mark), part_from);
}

// The branch is passed in because session rows have none; `session_branch` reads it from the
// messages. For the directory "/src/app/" the project is "app" and `cwd` keeps the text as stored;
// for "/" the project stays unset.
model::SessionInfo session_info(const MyrdSession& session, std::optional<SharedText> branch)
{
    model::SessionInfo info;
    info.started = session.created;
    info.id = session.id;
    info.title = session.title;
    if (session.directory) {
        if (std::optional<std::string> label = disk::last_component(**session.directory))
            info.project = shared_text(std::move(*label));
    }
    info.branch = std::move(branch);
    info.cwd = session.directory;
    return info;
}

} // namespace plan_view::myrd
