// MYRDcode's session database, read-only: where it is, the path that stands for a MYRDcode session, every
// query the system runs on it, and its rows as plain records. A connection belongs to the thread that
// opened it; nothing here keeps state between calls.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/plan_view/model.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace plan_view::myrd {

using live_diff::transcript::SharedText;

/// The most characters of a branch name a session's note keeps.
inline constexpr size_t BRANCH_CHARS = 120;
using live_diff::transcript::TokenUsage;

/// ORVILAN_MYRD_HOME when set and not empty, else ".myrdcode" in USERPROFILE (when set) or HOME.
std::optional<std::filesystem::path> myrd_home();
/// home/cli/db/db.sqlite
std::filesystem::path database(const std::filesystem::path& home);
/// home/cli/db/sessions/{id}: stands for the session wherever sessions are identified by path; nothing is
/// read there.
std::filesystem::path session_path(const std::filesystem::path& home, std::string_view id);
/// The id of a session path: a last component starting "sess_" under ".../db/sessions".
std::optional<std::string> session_id(const std::filesystem::path& path);
/// directory/.myrd/plans
std::filesystem::path plans_folder(const std::filesystem::path& directory);
/// directory/.myrd/plans/plan-{id}.md
std::filesystem::path plan_path(const std::filesystem::path& directory, std::string_view id);

/// An open read-only connection; closes when dropped. Never shared between threads.
class Connection {
public:
    explicit Connection(sqlite3* handle);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return m_handle; }

private:
    sqlite3* m_handle;
};

/// Opens the home's database read-only and query-only, with a busy time-out of 200 ms. Never creates it.
Result<Connection> open(const std::filesystem::path& home);

/// One result row, valid while the query that produced it runs.
class Row {
public:
    explicit Row(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }
    sqlite3_stmt* statement() const { return m_statement; }

private:
    sqlite3_stmt* m_statement;
};

/// The column as text (invalid UTF-8 replaced); none for anything that is not text.
std::optional<std::string> text(const Row& row, int index);

struct MyrdSession {
    SharedText id;
    std::optional<SharedText> parent_id;
    /// The working folder.
    std::optional<SharedText> directory;
    /// Cleaned, at most 300 characters plus "…"; none when blank.
    std::optional<SharedText> title;
    bool subagent_child = false;
    /// Milliseconds since the Unix epoch.
    int64_t created = 0;
    int64_t updated = 0;
    bool archived = false;

    bool operator==(const MyrdSession&) const = default;
};

struct MessageRow {
    std::string id;
    int64_t created = 0;
    int64_t updated = 0;
    bool user_prompt = false;
    bool assistant = false;
    std::optional<std::string> model;
    std::optional<TokenUsage> usage;
    /// Not blank; as written.
    std::optional<std::string> branch;
};

struct PartRow {
    std::string id;
    std::string message_id;
    std::string session_id;
    int64_t created = 0;
    int64_t updated = 0;
    std::optional<std::string> part_type;
    std::optional<std::string> tool;
    std::optional<std::string> call_id;
    std::optional<std::string> status;
    std::optional<int64_t> tool_started;
    std::optional<int64_t> tool_ended;
    std::optional<int64_t> text_started;
    std::optional<std::string> text;
    std::optional<std::string> command;
    std::optional<std::string> description;
    std::optional<std::string> file_path;
    std::optional<std::string> pattern;
    std::optional<std::string> url;
    std::optional<std::string> query;
    /// JSON text.
    std::optional<std::string> todos;
    std::optional<std::string> reason;
    bool run_in_background = false;
    std::optional<TokenUsage> usage;
};

Result<MyrdSession> session_from(const Row& row);
Result<MessageRow> message_from(const Row& row);
Result<PartRow> part_from(const Row& row);
/// The usage of the five token counts from column `start`; none unless context or output is above 0.
std::optional<TokenUsage> usage_from(const Row& row, int start);

Result<std::optional<MyrdSession>> session_row(Connection& connection, std::string_view id);
/// Sessions updated at or after `since` (ms), newest first, at most `limit`; archived and child sessions
/// included.
Result<std::vector<MyrdSession>> sessions_since(Connection& connection, int64_t since, uint64_t limit);
/// The newest top-level session that is not archived.
Result<std::optional<MyrdSession>> newest_session(Connection& connection);
/// The newest branch the session's messages recorded, cleaned; none on any failure.
std::optional<SharedText> session_branch(Connection& connection, std::string_view id);
Result<std::vector<std::string>> child_ids(Connection& connection, std::string_view id);
/// Messages and parts of these sessions updated at or after `mark` (ms).
Result<std::vector<MessageRow>> messages_since(
    Connection& connection, std::span<const std::string> session_ids, int64_t mark);
Result<std::vector<PartRow>> parts_since(
    Connection& connection, std::span<const std::string> session_ids, int64_t mark);

model::SessionInfo session_info(const MyrdSession& session, std::optional<SharedText> branch);

} // namespace plan_view::myrd
