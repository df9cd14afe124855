// What the tests of this folder share: a private environment, files written as the agents write them
// (plain, zstd-compressed, a MYRDcode database), and a tracker that records what it is told.
#pragma once

#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/model.hpp"
#include "agents/tests/live_diff/test_files.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;

namespace plan_view::test {

using live_diff::test::append;
using live_diff::test::set_age;
using live_diff::test::set_modified;
using live_diff::test::write;
using live_diff::transcript::SharedText;

/// Writes the file beside its place and renames it there, so that a reader never sees it half written;
/// `age` sets its modification time that far before now first.
void put(const std::filesystem::path& path, std::string_view bytes,
    std::optional<std::chrono::seconds> age = std::nullopt);

/// Calls `take()` every 10 ms until it gives a value or `limit` has passed, and returns what it gave last.
template <typename Take>
auto wait_for(Take take, std::chrono::milliseconds limit = std::chrono::milliseconds(6000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto value = take();
        if (value || std::chrono::steady_clock::now() > deadline)
            return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

using platform::testing::ScopedEnv;

/// A home of its own: HOME, CODEX_HOME and ORVILAN_MYRD_HOME in a fresh folder, the rest of what the readers
/// look at unset, so that nothing of the machine's own agents leaks in.
class FakeHome {
public:
    FakeHome();

    const std::filesystem::path& path() const { return m_folder.path(); }
    std::filesystem::path claude_projects() const { return path() / ".claude" / "projects"; }
    std::filesystem::path codex() const { return path() / "codex"; }
    std::filesystem::path myrd() const { return path() / "myrd"; }
    /// The Claude desktop app's folders, where `roaming_app_data` leads on Linux.
    std::filesystem::path config() const { return path() / ".config"; }

private:
    platform::TempFolder m_folder;
    ScopedEnv m_env;
};

/// One zstd frame holding `text`.
std::string zstd_frame(std::string_view text, int level = 3);

/// A Codex rollout name of the given day whose id is `id` (36 characters with four hyphens).
std::string rollout_name(std::string_view id);

/// A MYRDcode database with the tables and columns the readers query.
class MyrdDatabase {
public:
    explicit MyrdDatabase(const std::filesystem::path& home);
    ~MyrdDatabase();
    MyrdDatabase(const MyrdDatabase&) = delete;
    MyrdDatabase& operator=(const MyrdDatabase&) = delete;

    /// Runs SQL, failing the test when it fails.
    void exec(const std::string& sql);
    void add_session(std::string_view id, int64_t updated, std::string_view extra_columns = "",
        std::string_view extra_values = "");
    void add_message(std::string_view id, std::string_view session, int64_t created, std::string_view data);
    void add_part(std::string_view id, std::string_view message, std::string_view session, int64_t created,
        int64_t updated, std::string_view data);

private:
    ::sqlite3* m_db = nullptr;
};

/// SQL text literal.
std::string sql_text(std::string_view text);

/// A record in one line: "tool(call,name,detail,time)", "ended(call,ok,time)", … with "-" for what is absent.
std::string describe(const codex::CodexRecord& record);
std::vector<std::string> describe(const std::vector<codex::CodexRecord>& records);

/// An event in one line: "activity(KIND,tool,id,time)", "prompt(text,time)", "done(id,time)", … with
/// "sub" after the time of an event of a subagent or child session.
std::string describe(const live_diff::transcript::SessionEvent& event);
std::vector<std::string> describe(const std::vector<live_diff::transcript::SessionEvent>& events);

/// Records every call in a readable form and keeps the fields the observers read back.
class RecordingTracker : public model::TrackerOps {
public:
    std::vector<std::string> calls;
    model::SessionInfo session;
    model::TurnState turn_state = model::TurnState::Quiet;
    bool questions_open = false;
    uint64_t revision = 0;

    void reset(model::SessionInfo info) override;
    void prompt(std::optional<SharedText> text, Time time) override;
    void evidence(Time time, bool subagent) override;
    void activity(Time time, bool turn_over) override;
    void tool_started(
        SharedText id, SharedText name, std::optional<SharedText> detail, Time time, bool subagent) override;
    void tool_ended(const SharedText& id, Time time, bool failed) override;
    void tool_completed(SharedText id, SharedText name, std::optional<SharedText> detail, int64_t started,
        int64_t ended, bool failed, bool subagent) override;
    void tool_detail(const SharedText& id, SharedText detail) override;
    void task_started(SharedText id, Time time) override;
    void checkpoint(model::CheckpointKind kind, std::optional<SharedText> text, Time time) override;
    void exit_plan(std::optional<SharedText> tool_id, Time time) override;
    void wrap_up(
        uint64_t order, SharedText text, std::optional<SharedText> extra, bool blocked, Time time) override;
    void pull_request(uint32_t number, Time time) override;
    void step_report(const SharedText& key, uint64_t order, Time time, std::optional<uint32_t> step,
        uint32_t total) override;
    void plan_op(uint64_t order, Time time, model::PlanOp change) override;
    void set_document(model::PlanDocument document) override;
    const model::SessionInfo& info() const override { return session; }
    model::SessionInfo& info() override { return session; }
    model::TurnState turn() const override { return turn_state; }
    void set_turn(model::TurnState turn) override;
    void set_wrapped(bool wrapped) override;
    void bump_revision() override;
    bool has_questions() const override { return questions_open; }
    void clear_questions() override;
    void clear_proposals() override;
    void end_open_tools(int64_t time) override;
    void add_plan_tool(SharedText id) override;
    void remove_task(const SharedText& id) override;
};

} // namespace plan_view::test
