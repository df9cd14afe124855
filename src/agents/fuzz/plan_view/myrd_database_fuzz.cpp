// Any bytes as MYRDcode's session database: whatever SQLite makes of a corrupt or foreign file, every query
// the plan views run on it and the session tail that turns its rows into events.
#include "agents/plan_view/myrd.hpp"
#include "agents/plan_view/myrd_tail.hpp"

#include "platform/fuzz/scratch.hpp"
#include "platform/fuzz/seeds.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace myrd = plan_view::myrd;

namespace {

// The path is built once, on the first call. The write of the input, the open and the tail all ask
// here, so they work on the same folder.
const std::filesystem::path& home()
{
    static const std::filesystem::path folder = platform::fuzz::scratch() / "home";
    return folder;
}

// A small database of MYRDcode's tables: a session with a child, messages and parts of each kind.
std::vector<std::string> seeds()
{
    // The seed is made in a file of its own, beside the home folder and not in it, so it never
    // stands where the queries look for their database.
    const std::filesystem::path file = platform::fuzz::scratch() / "seed.sqlite";
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        std::abort();
    // The page size is set while the database is still empty, so the first table is already
    // written in pages of 512 bytes, the smallest SQLite takes, and the seed stays small. VACUUM
    // comes last, to pack the finished file.
    const char* statements[] = {
        "PRAGMA page_size = 512",
        "CREATE TABLE session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, title TEXT, task_type "
        "TEXT, "
        "time_created INTEGER, time_updated INTEGER, time_archived INTEGER)",
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated "
        "INTEGER, data TEXT)",
        "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, "
        "time_updated INTEGER, sequence INTEGER, data TEXT)",
        "INSERT INTO session VALUES ('sess_1', NULL, '/repo', 'Fix the build', NULL, 10, 100, NULL)",
        "INSERT INTO session VALUES ('sess_kid', 'sess_1', '/repo', 'Child', 'subagent_child', 30, 90, NULL)",
        "INSERT INTO session VALUES ('sess_old', NULL, '/old', 'Old', NULL, 1, 2, 3)",
        R"(INSERT INTO message VALUES ('u1', 'sess_1', 10, 10, '{"role":"user","semantics":{"kind":"user_prompt"},"contextSnapshot":{"envInfo":{"gitBranch":"feat"}}}'))",
        R"(INSERT INTO message VALUES ('a1', 'sess_1', 20, 20, '{"role":"assistant","modelID":"m","tokens":{"input":5,"output":1,"reasoning":2,"cache":{"read":3,"write":4}}}'))",
        R"(INSERT INTO message VALUES ('k1', 'sess_kid', 30, 30, '{"role":"assistant","tokens":{"input":1}}'))",
        R"(INSERT INTO part VALUES ('p1', 'u1', 'sess_1', 11, 11, 0, '{"type":"text","text":"Please fix it"}'))",
        R"(INSERT INTO part VALUES ('p2', 'a1', 'sess_1', 21, 21, 1, '{"type":"reasoning","text":"Thinking","time":{"start":19}}'))",
        R"(INSERT INTO part VALUES ('p3', 'a1', 'sess_1', 22, 24, 2, '{"type":"tool","tool":"Bash","callID":"c3","state":{"status":"completed","input":{"command":"make test","description":"Run tests"},"time":{"start":23,"end":24}}}'))",
        R"(INSERT INTO part VALUES ('p4', 'a1', 'sess_1', 25, 25, 3, '{"type":"tool","tool":"TodoWrite","callID":"c4","state":{"status":"running","input":{"todos":[{"content":"Read","status":"completed"},{"content":"Fix","status":"in_progress"}]}}}'))",
        R"(INSERT INTO part VALUES ('p5', 'k1', 'sess_kid', 31, 31, 0, '{"type":"tool","tool":"ExitPlanMode","callID":"c5","state":{"status":"running"}}'))",
        R"(INSERT INTO part VALUES ('p6', 'a1', 'sess_1', 26, 26, 4, '{"type":"step-finish","reason":"stop","tokens":{"input":7,"output":3}}'))",
        "VACUUM",
    };
    // A statement that fails ends the process: a seed without some table or row would quietly
    // leave the queries on it with nothing to read.
    for (const char* statement : statements) {
        if (sqlite3_exec(db, statement, nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
    }
    // The connection is closed before the file is read back, so the bytes are those of a finished
    // database that nobody holds open.
    sqlite3_close(db);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return { bytes };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The builder is passed as a function and not called here, so it is up to seed_mode whether
    // the seed database gets made.
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input must be in place before open, which is given just the folder and finds the file in
    // it.
    platform::fuzz::put(myrd::database(home()), std::string_view(reinterpret_cast<const char*>(data), size));

    // Declared outside the block below, because the tail needs the first id after the connection
    // is gone. The strings are copies, so they outlive the rows they came from.
    std::vector<std::string> ids;
    {
        // The connection lives in this block alone. It is closed before the tail is built, which
        // starts from the folder and an id.
        Result<myrd::Connection> connection = myrd::open(home());
        // A file that can't be opened ends the run here, without the tail.
        if (!connection)
            return 0;
        // A failed query is passed over and not taken as an error. The ids then stay empty, and
        // the two queries by list further down still run, with an empty list.
        if (auto sessions = myrd::sessions_since(*connection, 0, 8)) {
            for (const myrd::MyrdSession& session : *sessions) {
                ids.push_back(*session.id);
                (void)myrd::session_info(session, myrd::session_branch(*connection, *session.id));
            }
        }
        (void)myrd::newest_session(*connection);
        // Rows and children are asked for by ids the same file gave, so these lookups get past the
        // search for the key more often than with made-up ids.
        for (const std::string& id : ids) {
            (void)myrd::session_row(*connection, id);
            (void)myrd::child_ids(*connection, id);
        }
        (void)myrd::messages_since(*connection, ids, 0);
        (void)myrd::parts_since(*connection, ids, 0);
    }
    // The tail of the first session, as the plan view follows it: its identity, then its events.
    if (!ids.empty()) {
        // The second read_new meets a tail that has already read the file, which has not changed
        // in between.
        myrd::MyrdTail tail(home(), ids.front());
        (void)tail.info();
        (void)tail.read_new();
        (void)tail.read_new();
    }
    // No result is compared with anything: an input counts as a failure only when it crashes,
    // hangs or trips a sanitizer.
    return 0;
}
