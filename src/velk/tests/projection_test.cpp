/*
 * Checks how project turns a panel state into transcript rows: which keys appear and in what
 * order, which become checkpoints, what the scope key reads and which revisions change. States
 * come from ready_with, which wraps records made by record in a Ready runtime with session "s1";
 * keys then reduces a projection to its row keys. Revisions are compared with one another or with
 * 0, never with a literal hash. Timings are given by hand, and only in the last test.
 */
#include "velk/projection.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velk;
using projection::RowKind;
using state::VelkRecordClass;

// The session id matches the active session set by ready_with, and the time follows the cursor
// (cursor 5 gives 1005). Turn and payload stay unset; a test that needs them fills them in
// afterwards.
state::VelkTrajectoryRecord record(
    uint64_t cursor, VelkRecordClass type, std::string kind = "assistant/message")
{
    state::VelkTrajectoryRecord r;
    r.cursor = cursor;
    r.record_class = type;
    r.source_kind = std::move(kind);
    r.session_id = "s1";
    r.source_time = 1000 + cursor;
    return r;
}

// The constructor leaves the runtime Failed, which would reduce every projection to the runtime
// card, so Ready has to be set here. The 10 fills retained_bytes and is not computed from the
// records.
product::VelkProductState ready_with(std::vector<state::VelkTrajectoryRecord> records)
{
    product::VelkProductState s { settings::VelkSettingsV1 {} };
    s.runtime_state = state::VelkRuntimeState::Ready;
    s.active_session_id = "s1";
    s.projection = state::VelkProjectionSnapshot { std::move(records), 10 };
    return s;
}

std::vector<std::string> keys(const projection::VelkTranscriptProjection& p)
{
    std::vector<std::string> out;
    for (const auto& row : p.rows)
        out.push_back(row.key);
    return out;
}

TEST(VelkProjection, AnyRuntimeStateButReadyGivesOnlyTheRuntimeCard)
{
    for (auto runtime : { state::VelkRuntimeState::Starting, state::VelkRuntimeState::Failed,
             state::VelkRuntimeState::Stopping, state::VelkRuntimeState::NotStarted }) {
        // The session and user record would give a row, a checkpoint and a scope key under Ready,
        // so their absence below is due to the runtime state alone.
        auto s = ready_with({ record(1, VelkRecordClass::User) });
        s.runtime_state = runtime;
        auto p = projection::project(s);
        ASSERT_EQ(p.rows.size(), 1u);
        EXPECT_EQ(p.rows[0].key, "velk:runtime");
        EXPECT_EQ(p.rows[0].kind, RowKind::Runtime);
        EXPECT_FALSE(p.scope_key);
        EXPECT_TRUE(p.checkpoints.empty());
    }
}

TEST(VelkProjection, TheRuntimeCardsRevisionFollowsWhatItShows)
{
    product::VelkProductState s { settings::VelkSettingsV1 {} };
    uint64_t base = projection::runtime_revision(s);
    s.error_text.reset();
    uint64_t without_error = projection::runtime_revision(s);
    EXPECT_NE(base, without_error);
    // Absent and empty must hash differently: a hash over the text bytes alone would give both the
    // same revision, and the card would not be redrawn.
    s.error_text = "";
    EXPECT_NE(projection::runtime_revision(s), without_error) << "an empty error is still shown";
    // Putting the old text back brings the old revision back, so it depends on the current values
    // and not on how many changes were made.
    s.error_text = "VELK is not in this build.";
    EXPECT_EQ(projection::runtime_revision(s), base);
    s.runtime_state = state::VelkRuntimeState::Starting;
    EXPECT_NE(projection::runtime_revision(s), base);
}

TEST(VelkProjection, EmptyRowsForNoSessionHiddenClassesAndTheTrajectoryView)
{
    auto s = ready_with({ record(1, VelkRecordClass::System), record(2, VelkRecordClass::Context),
        record(3, VelkRecordClass::Compaction) });
    auto p = projection::project(s);
    EXPECT_EQ(keys(p), std::vector<std::string> { "velk:s1:empty" });
    EXPECT_EQ(p.scope_key, "velk:s1:chat");
    EXPECT_EQ(p.rows[0].revision, 0u);

    // A user record is shown in the Chat view, so from here the empty row is due to the view and
    // no longer to hidden classes. The row key stays the same while the scope key changes.
    s.projection->records.push_back(record(4, VelkRecordClass::User));
    s.settings.active_view = settings::VelkActiveView::Trajectory;
    p = projection::project(s);
    EXPECT_EQ(keys(p), std::vector<std::string> { "velk:s1:empty" });
    EXPECT_EQ(p.scope_key, "velk:s1:trajectory");

    // The projection still holds its records; without an active session they are passed over, and
    // the row key loses its session part.
    s.active_session_id.reset();
    p = projection::project(s);
    EXPECT_EQ(keys(p), std::vector<std::string> { "velk:empty" });
    EXPECT_EQ(p.rows[0].revision, 0u);
    EXPECT_FALSE(p.scope_key);
}

TEST(VelkProjection, RecordsKeepTheirOrderAndUserMessagesBecomeCheckpoints)
{
    auto s = ready_with({ record(5, VelkRecordClass::User, "user/message"),
        record(6, VelkRecordClass::System), record(7, VelkRecordClass::Assistant),
        record(8, VelkRecordClass::Tool, "tool/call"), record(9, VelkRecordClass::Error, "runtime/error") });
    auto p = projection::project(s);
    EXPECT_EQ(keys(p),
        (std::vector<std::string> {
            "velk:s1:cursor:5", "velk:s1:cursor:7", "velk:s1:cursor:8", "velk:s1:cursor:9" }));
    // A checkpoint is the row's own key, so it can be matched against the rows directly.
    EXPECT_EQ(p.checkpoints, std::vector<std::string> { "velk:s1:cursor:5" });
    // Cursor 6 is a System record and gets no row, so index 1 holds cursor 7: row indexes and
    // record indexes differ.
    EXPECT_EQ(p.rows[1].cursor, 7u);
    EXPECT_FALSE(p.rows[1].timed_message) << "no timing covers anything in this build";
}

TEST(VelkProjection, FoldSelectAndApprovalChangeOnlyThatRecordsRevision)
{
    auto s = ready_with({ record(1, VelkRecordClass::User), record(2, VelkRecordClass::Assistant) });
    auto before = projection::project(s);
    using Change = void (*)(product::VelkProductState&);
    // Each change touches only cursor 2, which is row 1; row 0 is the control. Lambdas without
    // captures convert to plain function pointers, so they fit in one array.
    const std::pair<const char*, Change> changes[] = {
        { "fold", [](product::VelkProductState& st) { st.folded_records.insert(2); } },
        { "select", [](product::VelkProductState& st) { st.selected_record = 2; } },
        { "approval",
            [](product::VelkProductState& st) {
                // The approval is tied to its record by record_cursor, not by the map key "a1".
                st.approvals["a1"]
                    = { .id = "a1", .operation = "write", .scope = "repo", .record_cursor = 2 };
            } },
        { "payload", [](product::VelkProductState& st) { st.projection->records[1].payload = "changed"; } },
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        auto s2 = s;
        change(s2);
        auto after = projection::project(s2);
        // Hashing the whole set of folded cursors, for example, would change this row too; only
        // what concerns the row's own record may count.
        EXPECT_EQ(after.rows[0].revision, before.rows[0].revision);
        EXPECT_NE(after.rows[1].revision, before.rows[1].revision);
    }
    EXPECT_EQ(projection::project(s), before) << "an unchanged state projects the same rows";
}

TEST(VelkProjection, ChildSessionIdComesFromOneMemberOnly)
{
    using platform::json::Object;
    using platform::json::Value;
    struct Case {
        const char* name;
        Object payload;
        std::optional<std::string> want;
    };
    // The second name is tried only when the first member is missing, so the number 7 ends the
    // search and "c3" is not used. Length limits are inclusive: 256 bytes pass, while 0 and 300
    // give none.
    const Case cases[] = {
        { "snake case", Object { { "child_session_id", Value("c1") } }, "c1" },
        { "camel case", Object { { "childSessionId", Value("c2") } }, "c2" },
        { "a number hides the camel case member",
            Object { { "child_session_id", Value(7) }, { "childSessionId", Value("c3") } }, std::nullopt },
        { "empty", Object { { "child_session_id", Value("") } }, std::nullopt },
        { "256 bytes", Object { { "childSessionId", Value(std::string(256, 'c')) } }, std::string(256, 'c') },
        { "300 bytes", Object { { "childSessionId", Value(std::string(300, 'c')) } }, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(projection::child_session_id(Value(c.payload)), c.want);
    }
    EXPECT_EQ(projection::child_session_id(Value("not an object")), std::nullopt);
}

} // namespace

namespace {

TEST(VelkProjection, TurnTimingsArePlacedOnceAndCoverTheirRecords)
{
    // A timing finds its place by turn, which record leaves unset, so it is added here.
    auto at_turn = [](uint64_t cursor, uint64_t turn, std::string kind) {
        state::VelkTrajectoryRecord r = record(cursor, VelkRecordClass::Assistant, std::move(kind));
        r.turn = turn;
        return r;
    };
    auto s = ready_with({ record(1, VelkRecordClass::User, "user/message"), at_turn(2, 1, "assistant/chunk"),
        at_turn(3, 1, "assistant/message"), at_turn(4, 1, "tool/call"), at_turn(5, 2, "assistant/chunk") });
    // The first timing is anchored at 3, and record 3 belongs to turn 1 and is shown, so its row
    // lands directly before cursor 3. Record 2 is a covered chunk and disappears.
    std::vector<projection::TurnTiming> timings = {
        { .turn = 1, .anchor_cursor = 3, .covered_cursors = { 2, 3 } },
        { .turn = 7, .anchor_cursor = 1 }, // no record of its turn: after every record
        { .turn = 1, .anchor_cursor = 2 }, // the same turn again: placed once
    };
    auto p = projection::project(s, timings);
    EXPECT_EQ(keys(p),
        (std::vector<std::string> { "velk:s1:cursor:1", "timing:velk-s1-1", "velk:s1:cursor:3",
            "velk:s1:cursor:4", "velk:s1:cursor:5", "timing:velk-s1-7" }))
        << "a covered chunk has no row; an uncovered one keeps its row";
    EXPECT_TRUE(p.rows[2].timed_message) << "a covered assistant message is timed";
    // Cursor 4 shares turn 1 but is not in covered_cursors: coverage goes by cursor, not by turn.
    EXPECT_FALSE(p.rows[3].timed_message);
    EXPECT_EQ(p.rows[1].kind, RowKind::TurnTiming);
    EXPECT_EQ(p.rows[1].turn, 1u);

    s.settings.active_view = settings::VelkActiveView::Trajectory;
    EXPECT_EQ(keys(projection::project(s, timings)), std::vector<std::string> { "velk:s1:empty" })
        << "the Trajectory view shows no timing";
}

} // namespace
