/*
 * Builds input for the plan view tests and renders what comes out as short text lines they can
 * compare. Input takes the form of a folder with matching environment variables, files renamed
 * into place, zstd frames and an SQLite database filled row by row. On the output side, the small
 * formatters in the unnamed namespace feed both the tracker, which appends one line to `calls` per
 * recorded operation, and the `describe` overloads for parsed records and events. Those formatters
 * fix the spelling of absent values, plan items and plan changes, so altering one changes the
 * expected strings of many tests at once.
 */
#include "agents/tests/plan_view/support.hpp"

#include <sqlite3.h>
#include <zstd.h>

#include <cstdlib>

namespace plan_view::test {

namespace {

// Zero is a real time here: 0 prints as "0", and only an absent time prints as "-".
std::string time_text(std::optional<int64_t> time)
{
    return time ? std::to_string(*time) : "-";
}

// The first dereference opens the optional and the second reaches the shared string, so a present
// value must point at a string. A present text that is itself "-" reads the same as an absent one.
std::string text_or_dash(const std::optional<SharedText>& text)
{
    return text ? **text : "-";
}

// Items come out as text:status joined by ";", so "a" with status 0 and "b" with status 2 give
// "a:0;b:2". The status is the enumerator's number, so reordering that enum changes the expected
// strings.
std::string items_text(const std::vector<model::PlanItem>& items)
{
    std::string text;
    for (const model::PlanItem& item : items) {
        // Empty only before the first item, since even an item without text adds ":" and its
        // status.
        if (!text.empty())
            text += ";";
        text += *item.text + ":" + std::to_string(int(item.status));
    }
    return text;
}

// Tries the alternatives one by one and puts their payload in brackets, with "-" for an absent
// title, start or step. A Replace with the single item "a" at status 0 and no title gives
// "replace[a:0|-]".
std::string op_text(const model::PlanOp& change)
{
    if (const auto* replace = std::get_if<model::PlanOp::Replace>(&change.value))
        return "replace[" + items_text(replace->items) + "|" + text_or_dash(replace->title) + "]";
    if (std::holds_alternative<model::PlanOp::Advance>(change.value))
        return "advance";
    if (const auto* complete = std::get_if<model::PlanOp::Complete>(&change.value)) {
        std::string text = "complete[";
        // Each step keeps its trailing comma, so steps 1 and 2 without a start give
        // "complete[1,2,|-]".
        for (uint32_t step : complete->steps)
            text += std::to_string(step) + ",";
        return text + "|" + (complete->start ? std::to_string(*complete->start) : "-") + "]";
    }
    if (const auto* snapshot = std::get_if<model::PlanOp::Snapshot>(&change.value))
        return "snapshot[" + items_text(snapshot->items) + "]";
    if (std::holds_alternative<model::PlanOp::Finish>(change.value))
        return "finish";
    // The last alternative is taken without a test; `std::get` throws if the variant holds
    // something else, so a new kind of change needs its own branch above. No step out of 5 gives
    // "report[-/5]".
    const auto& report = std::get<model::PlanOp::StepReport>(change.value);
    return "report[" + (report.step ? std::to_string(*report.step) : "-") + "/" + std::to_string(report.total)
        + "]";
}

const char* flag(bool subagent)
{
    return subagent ? "sub" : "main";
}

} // namespace

// The paths are read from `m_folder` while `m_env` is being built, which works because the class
// declares `m_folder` first. Swapping the two members would read a folder not yet constructed.
// Destruction runs the other way, so `m_env` goes before the folder.
FakeHome::FakeHome()
    : m_env({
        { "HOME", m_folder.path().string() },
        { "USERPROFILE", std::nullopt },
        { "CODEX_HOME", (m_folder.path() / "codex").string() },
        { "ORVILAN_MYRD_HOME", (m_folder.path() / "myrd").string() },
        { "ORVILAN_CLAUDE_SESSIONS_DIR", std::nullopt },
        { "XDG_CONFIG_HOME", std::nullopt },
    })
{
}

void put(const std::filesystem::path& path, std::string_view bytes, std::optional<std::chrono::seconds> age)
{
    // Staged in the same directory so that the rename stays within one file system. The added
    // suffix also gives the unfinished file a different extension from the final one.
    const std::filesystem::path staged = path.parent_path() / (path.filename().string() + ".staged");
    write(staged, bytes);
    // Set before the rename, which keeps the modification time, so the file never appears under
    // its final name with a fresh time.
    if (age)
        set_age(staged, *age);
    std::filesystem::rename(staged, path);
}

std::string zstd_frame(std::string_view text, int level)
{
    // `ZSTD_compressBound` gives the worst-case size, so the compression cannot run out of room;
    // the surplus is cut off below.
    std::string frame(ZSTD_compressBound(text.size()), '\0');
    const size_t size = ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), level);
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    // On failure `size` is an error code, a huge number when read as a length, so the result
    // becomes empty instead. The expectation above marks the test as failed but does not stop it.
    frame.resize(ZSTD_isError(size) ? 0 : size);
    return frame;
}

// The timestamp is fixed, so names differ only by `id`, and two rollouts in one folder need
// different ids.
std::string rollout_name(std::string_view id)
{
    return "rollout-2026-01-14T10-00-00-" + std::string(id) + ".jsonl";
}

// Doubles each single quote, the one character that would end the literal: it's becomes 'it''s'.
// Backslashes and double quotes pass unchanged, as they have no special meaning inside an SQLite
// string literal.
std::string sql_text(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

// SQLite creates the database file but not its parent folders, so they are made first. The tables
// are created unconditionally, so a second instance over the same home fails its expectations
// while the first one's file is there.
MyrdDatabase::MyrdDatabase(const std::filesystem::path& home)
{
    const std::filesystem::path file = home / "cli" / "db" / "db.sqlite";
    std::filesystem::create_directories(file.parent_path());
    EXPECT_EQ(sqlite3_open(file.c_str(), &m_db), SQLITE_OK);
    exec("CREATE TABLE session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, title TEXT, task_type "
         "TEXT, "
         "time_created INTEGER, time_updated INTEGER, time_archived INTEGER)");
    // `add_message` inserts by position, so a change to these columns or their order must be
    // matched there.
    exec("CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated "
         "INTEGER, "
         "data TEXT)");
    // `add_part` also inserts by position and depends on this column order.
    exec("CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, "
         "time_updated INTEGER, sequence INTEGER, data TEXT)");
}

MyrdDatabase::~MyrdDatabase()
{
    sqlite3_close(m_db);
}

// The expectation is non-fatal, so a failed statement is reported with its SQL and the test goes
// on. Outside an explicit transaction each statement commits by itself, so other connections can
// see the rows once this returns.
void MyrdDatabase::exec(const std::string& sql)
{
    char* message = nullptr;
    const int result = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << sql << ": " << (message ? message : "");
    // SQLite allocates the message, so it must be released with SQLite's own function, which
    // accepts null when there was no error.
    sqlite3_free(message);
}

// Both extras are pasted in as raw SQL and need a leading comma and the same number of entries;
// text values must already be quoted, for instance with `sql_text`. With id s1, time 5, ", title"
// and ", 'Fix'" the statement ends in "time_updated, title) VALUES ('s1', 5, 5, 'Fix')". Columns
// not named stay NULL.
void MyrdDatabase::add_session(
    std::string_view id, int64_t updated, std::string_view extra_columns, std::string_view extra_values)
{
    exec("INSERT INTO session (id, time_created, time_updated" + std::string(extra_columns) + ") VALUES ("
        + sql_text(id) + ", " + std::to_string(updated) + ", " + std::to_string(updated)
        + std::string(extra_values) + ")");
}

// `created` fills both time columns. The id is the primary key, so adding the same one twice fails
// the expectation.
void MyrdDatabase::add_message(
    std::string_view id, std::string_view session, int64_t created, std::string_view data)
{
    exec("INSERT INTO message VALUES (" + sql_text(id) + ", " + sql_text(session) + ", "
        + std::to_string(created) + ", " + std::to_string(created) + ", " + sql_text(data) + ")");
}

// Unlike the other two inserts this one replaces a row with the same id, so a test can rewrite a
// part with new data and a later `updated`. The `sequence` column is always 0.
void MyrdDatabase::add_part(std::string_view id, std::string_view message, std::string_view session,
    int64_t created, int64_t updated, std::string_view data)
{
    exec("INSERT OR REPLACE INTO part VALUES (" + sql_text(id) + ", " + sql_text(message) + ", "
        + sql_text(session) + ", " + std::to_string(created) + ", " + std::to_string(updated) + ", 0, "
        + sql_text(data) + ")");
}

void RecordingTracker::reset(model::SessionInfo info)
{
    // The line is built before `info` is moved away. It shows four fields, while `session` keeps
    // the whole value for `info()`; the turn state, open questions and revision are left as they
    // were.
    calls.push_back("reset(" + text_or_dash(info.id) + "," + text_or_dash(info.project) + ","
        + text_or_dash(info.branch) + "," + text_or_dash(info.cwd) + ")");
    session = std::move(info);
}

void RecordingTracker::prompt(std::optional<SharedText> text, Time time)
{
    calls.push_back("prompt(" + text_or_dash(text) + "," + time_text(time) + ")");
}

void RecordingTracker::evidence(Time time, bool subagent)
{
    calls.push_back("evidence(" + time_text(time) + "," + flag(subagent) + ")");
}

void RecordingTracker::activity(Time time, bool turn_over)
{
    calls.push_back("activity(" + time_text(time) + "," + (turn_over ? "over" : "on") + ")");
}

void RecordingTracker::tool_started(
    SharedText id, SharedText name, std::optional<SharedText> detail, Time time, bool subagent)
{
    calls.push_back("tool_started(" + *id + "," + *name + "," + text_or_dash(detail) + "," + time_text(time)
        + "," + flag(subagent) + ")");
}

void RecordingTracker::tool_ended(const SharedText& id, Time time, bool failed)
{
    calls.push_back("tool_ended(" + *id + "," + time_text(time) + "," + (failed ? "failed" : "ok") + ")");
}

// Start and end are plain numbers here, so neither can appear as "-".
void RecordingTracker::tool_completed(SharedText id, SharedText name, std::optional<SharedText> detail,
    int64_t started, int64_t ended, bool failed, bool subagent)
{
    calls.push_back("tool_completed(" + *id + "," + *name + "," + text_or_dash(detail) + ","
        + std::to_string(started) + "," + std::to_string(ended) + "," + (failed ? "failed" : "ok") + ","
        + flag(subagent) + ")");
}

void RecordingTracker::tool_detail(const SharedText& id, SharedText detail)
{
    calls.push_back("tool_detail(" + *id + "," + *detail + ")");
}

void RecordingTracker::task_started(SharedText id, Time time)
{
    calls.push_back("task_started(" + *id + "," + time_text(time) + ")");
}

// The kind is recorded as its enumerator number, so expected strings depend on the order of that
// enum.
void RecordingTracker::checkpoint(model::CheckpointKind kind, std::optional<SharedText> text, Time time)
{
    calls.push_back(
        "checkpoint(" + std::to_string(int(kind)) + "," + text_or_dash(text) + "," + time_text(time) + ")");
}

void RecordingTracker::exit_plan(std::optional<SharedText> tool_id, Time time)
{
    calls.push_back("exit_plan(" + text_or_dash(tool_id) + "," + time_text(time) + ")");
}

void RecordingTracker::wrap_up(
    uint64_t order, SharedText text, std::optional<SharedText> extra, bool blocked, Time time)
{
    calls.push_back("wrap_up(" + std::to_string(order) + "," + *text + "," + text_or_dash(extra) + ","
        + (blocked ? "blocked" : "free") + "," + time_text(time) + ")");
}

void RecordingTracker::pull_request(uint32_t number, Time time)
{
    calls.push_back("pull_request(" + std::to_string(number) + "," + time_text(time) + ")");
}

void RecordingTracker::step_report(
    const SharedText& key, uint64_t order, Time time, std::optional<uint32_t> step, uint32_t total)
{
    calls.push_back("step_report(" + *key + "," + std::to_string(order) + "," + time_text(time) + ","
        + (step ? std::to_string(*step) : "-") + "," + std::to_string(total) + ")");
}

// The change is nested in the form `op_text` gives it: order 3 at time 100 with an Advance reads
// "plan_op(3,100,advance)".
void RecordingTracker::plan_op(uint64_t order, Time time, model::PlanOp change)
{
    calls.push_back("plan_op(" + std::to_string(order) + "," + time_text(time) + "," + op_text(change) + ")");
}

void RecordingTracker::set_document(model::PlanDocument document)
{
    if (const auto* file = std::get_if<model::PlanDocument::File>(&document.value))
        calls.push_back("set_document(file:" + *file->path + ")");
    else {
        // Anything but a File must be Inline, otherwise `std::get` throws.
        const auto& inline_document = std::get<model::PlanDocument::Inline>(document.value);
        calls.push_back("set_document(inline:" + *inline_document.title + ":" + *inline_document.text + ")");
    }
}

// Besides recording the call it stores the state, so that `turn()` answers with the latest value,
// as a caller reading it back expects.
void RecordingTracker::set_turn(model::TurnState turn)
{
    calls.push_back("set_turn(" + std::to_string(int(turn)) + ")");
    turn_state = turn;
}

void RecordingTracker::set_wrapped(bool wrapped)
{
    // The explicit `std::string` is needed because both operands would otherwise be character
    // pointers, which cannot be added.
    calls.push_back(std::string("set_wrapped(") + (wrapped ? "yes" : "no") + ")");
}

void RecordingTracker::bump_revision()
{
    calls.push_back("bump");
    ++revision;
}

// Only lowers the flag; nothing in this class raises it, so a test that wants `has_questions()` to
// be true sets the public field itself.
void RecordingTracker::clear_questions()
{
    calls.push_back("clear_questions");
    questions_open = false;
}

void RecordingTracker::clear_proposals()
{
    calls.push_back("clear_proposals");
}

void RecordingTracker::end_open_tools(int64_t time)
{
    calls.push_back("end_open_tools(" + std::to_string(time) + ")");
}

void RecordingTracker::add_plan_tool(SharedText id)
{
    calls.push_back("add_plan_tool(" + *id + ")");
}

void RecordingTracker::remove_task(const SharedText& id)
{
    calls.push_back("remove_task(" + *id + ")");
}

// Tests the record kinds in turn, and the first match gives the line. Texts are written out as
// they are, without escaping, so a comma inside one looks like a field separator.
std::string describe(const codex::CodexRecord& record)
{
    using codex::CodexRecord;
    if (const auto* meta = record.get<CodexRecord::SessionMeta>())
        return "meta(" + *meta->id + "," + text_or_dash(meta->cwd) + "," + text_or_dash(meta->branch) + ")";
    if (const auto* prompt = record.get<CodexRecord::Prompt>())
        return "prompt(" + text_or_dash(prompt->text) + "," + time_text(prompt->time) + ")";
    if (const auto* started = record.get<CodexRecord::TurnStarted>())
        return "turn_started(" + time_text(started->time) + ")";
    if (const auto* complete = record.get<CodexRecord::TurnComplete>())
        return "turn_complete(" + time_text(complete->time) + ")";
    if (const auto* update = record.get<CodexRecord::PlanUpdate>())
        return "plan(" + std::to_string(update->source) + "," + items_text(update->items) + ","
            + time_text(update->time) + ")";
    if (const auto* tool = record.get<CodexRecord::ToolStarted>())
        return "tool(" + *tool->call_id + "," + *tool->name + "," + text_or_dash(tool->detail) + ","
            + time_text(tool->time) + ")";
    if (const auto* ended = record.get<CodexRecord::ToolEnded>())
        return "ended(" + *ended->call_id + "," + (ended->failed ? "failed" : "ok") + ","
            + time_text(ended->time) + ")";
    if (const auto* done = record.get<CodexRecord::ToolCompleted>())
        return "completed(" + *done->id + "," + *done->name + "," + text_or_dash(done->detail) + ","
            + std::to_string(done->start) + "," + std::to_string(done->end) + ","
            + (done->failed ? "failed" : "ok") + ")";
    // Gives the length of the text in bytes instead of the text, which keeps long documents to one
    // short line: title "Plan", 120 bytes and time 5 read "document(Plan,120,5)".
    if (const auto* document = record.get<CodexRecord::PlanDocument>())
        return "document(" + *document->title + "," + std::to_string(document->text->size()) + ","
            + time_text(document->time) + ")";
    if (const auto* tokens = record.get<CodexRecord::TokenCount>())
        return "tokens(" + std::to_string(tokens->input) + "," + std::to_string(tokens->cached) + ","
            + std::to_string(tokens->output) + "," + std::to_string(tokens->reasoning) + ","
            + std::to_string(tokens->total) + "," + time_text(tokens->time) + ")";
    // Whatever reaches this point is taken to be Compacted and dereferenced unchecked, so a new
    // record kind needs a branch above.
    return "compacted(" + time_text(record.get<CodexRecord::Compacted>()->time) + ")";
}

// Keeps order and count, so position n in the result describes record n, and an empty input gives
// an empty list.
std::vector<std::string> describe(const std::vector<codex::CodexRecord>& records)
{
    std::vector<std::string> described;
    for (const codex::CodexRecord& record : records)
        described.push_back(describe(record));
    return described;
}

std::string describe(const live_diff::transcript::SessionEvent& event)
{
    using live_diff::transcript::SessionEvent;
    namespace plan_records = live_diff::plan_records;
    // Must come before the stamp is read: a title is rendered without a time, and the stamp below
    // is dereferenced unchecked, so the events that get past here need one.
    if (const auto* title = event.get<SessionEvent::Title>())
        return "title(" + title->title + ")";
    const live_diff::transcript::Stamp& stamp = *event.stamp();
    // Time 100 gives "100", or "100,sub" in a sidechain; the lines below embed this as their time
    // part.
    const std::string when = time_text(stamp.time_ms) + (stamp.sidechain ? ",sub" : "");
    if (const auto* prompt = event.get<SessionEvent::Prompt>())
        return "prompt(" + prompt->text + "," + when + ")";
    if (const auto* activity = event.get<SessionEvent::Activity>()) {
        // The four leading fields always appear; the suffixes below are added only when they
        // apply. An input total of 900 with output 40, at the end of a turn, adds ",usage
        // 900/40,end".
        std::string text = "activity(" + std::string(live_diff::transcript::label(activity->kind)) + ","
            + activity->tool.value_or("-") + "," + text_or_dash(activity->detail.tool_use_id) + "," + when;
        if (activity->usage)
            text += ",usage " + std::to_string(activity->usage->input_total) + "/"
                + std::to_string(activity->usage->output);
        // Only EndTurn leaves a trace, so other stop reasons look the same as none.
        if (activity->detail.stop_reason == live_diff::transcript::StopReason::EndTurn)
            text += ",end";
        if (activity->detail.thought)
            text += ",thought " + **activity->detail.thought;
        return text + ")";
    }
    // ToolDone is the one marker kind told apart; the rest share the "marker" form with only their
    // time.
    if (const auto* marker = event.get<SessionEvent::Marker>()) {
        if (const auto* done = marker->kind.get<live_diff::transcript::MarkerKind::ToolDone>())
            return "done(" + *done->tool_use_id + "," + when + ")";
        return "marker(" + when + ")";
    }
    if (const auto* shell = event.get<SessionEvent::Shell>())
        return "shell(" + *shell->command->command + "," + text_or_dash(shell->command->description) + ","
            + (shell->command->background ? "background" : "foreground") + "," + when + ")";
    if (const auto* plan = event.get<SessionEvent::Plan>()) {
        using Kind = plan_records::PlanRecordKind;
        const Kind& kind = plan->record->kind;
        // Three record kinds show their content and the remaining ones collapse into "other", so a
        // test can tell those apart only by position and time.
        std::string name = kind.is<Kind::ToolDetail>() ? "detail " + *kind.get<Kind::ToolDetail>()->detail
            : kind.is<Kind::TodoList>() ? "todos " + items_text(kind.get<Kind::TodoList>()->items)
            : kind.is<Kind::PlanExit>() ? "exit " + text_or_dash(kind.get<Kind::PlanExit>()->path)
                                        : "other";
        return "plan(" + name + "," + std::to_string(plan->record->position) + "," + when + ")";
    }
    if (event.is<SessionEvent::Edit>())
        return "edit(" + when + ")";
    // This is the fallback as well: an event that matches no branch above is also printed as
    // "task", so a new event kind needs its own branch to be recognisable.
    return "task(" + when + ")";
}

std::vector<std::string> describe(const std::vector<live_diff::transcript::SessionEvent>& events)
{
    std::vector<std::string> described;
    for (const live_diff::transcript::SessionEvent& event : events)
        described.push_back(describe(event));
    return described;
}

} // namespace plan_view::test
