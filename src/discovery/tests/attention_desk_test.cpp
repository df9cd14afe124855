/*
 * Checks how the discovery desk turns a snapshot of chats, servers and runtimes into attention
 * items, and what opening, activating, retrying or dismissing them does. The item tests call
 * `attention_items` repeatedly on one desk, because the desk remembers seen times, unread marks
 * and dismissals between calls, so the order of calls is part of each test. The action tests run
 * against a fake host that records its calls as text, which lets them compare the exact sequence.
 */
#include "fake_discovery_host.hpp"

#include <gtest/gtest.h>

namespace {

using namespace discovery_testing;
namespace dd = desktop_discovery;

// Keeps the order of the items, so comparisons against it check the order as well as the keys.
std::vector<std::string> item_keys(const std::vector<dd::AttentionItem>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.key);
    return out;
}

// "a" is the active chat and all three start at time 10. "c" has no messages, which the unread
// test relies on.
AttentionSnapshot::NativeChat three_chats()
{
    return AttentionSnapshot::NativeChat { "a",
        { { "a", "Alpha", 2, 10 }, { "b", "Beta", 1, 10 }, { "c", "Gamma", 0, 10 } }, std::nullopt };
}

// Walks one desk through the life of an unread mark: a silent first call, marking, clearing by
// viewing, marking again and removal.
TEST(AttentionSources, NativeUnreadFollowsUpdatesOutOfView)
{
    Fixture f;
    AttentionSnapshot s;
    s.native = three_chats();
    EXPECT_TRUE(f.desk.attention_items(s).empty()) << "the first call marks nothing";

    // Both times go from 10 to 20, so the message count is the only thing that separates the two
    // chats.
    s.native->conversations[1].updated = 20; // b, with messages
    s.native->conversations[2].updated = 20; // c, without messages
    auto items = f.desk.attention_items(s);
    ASSERT_EQ(item_keys(items), std::vector<std::string> { "native-chat-unread:b" });
    EXPECT_EQ(items[0].title, "New update \u00B7 Beta");
    EXPECT_EQ(f.desk.tracking.native_seen["c"], 20u) << "recorded though not marked";

    // The time 20 was already recorded for "c", so gaining a message alone does not mark it. The
    // one item left is "b", whose mark persists although its time has not moved since.
    s.native->conversations[2].message_count = 1;
    EXPECT_EQ(f.desk.attention_items(s).size(), 1u) << "c needs a newer time to be marked";

    // Making "b" the active chat clears its mark.
    s.native->active_id = "b";
    EXPECT_TRUE(f.desk.attention_items(s).empty());

    // With "b" out of view again, 30 is newer than the recorded 20 and marks it a second time.
    s.native->active_id = "a";
    s.native->conversations[1].updated = 30;
    EXPECT_EQ(f.desk.attention_items(s).size(), 1u);
    // Removing the conversation must also drop its seen time and its mark, not just hide the item.
    s.native->conversations.erase(s.native->conversations.begin() + 1);
    EXPECT_TRUE(f.desk.attention_items(s).empty());
    EXPECT_FALSE(f.desk.tracking.native_seen.contains("b"));
    EXPECT_FALSE(f.desk.tracking.native_unread.contains("b"));
}

// No active session is set, so none is exempt: the first call records time 1 for both, and time 2
// then marks both.
TEST(AttentionSources, VelkWithoutActiveSessionMarksEveryNewerSession)
{
    Fixture f;
    AttentionSnapshot s;
    s.velk_sessions = { { "s1", 1 }, { "s2", 1 } };
    f.desk.attention_items(s);
    s.velk_sessions = { { "s1", 2 }, { "s2", 2 } };
    EXPECT_EQ(item_keys(f.desk.attention_items(s)),
        (std::vector<std::string> { "velk-unread:s1", "velk-unread:s2" }));
}

// Approvals come before the unread item of the same task, and local items before remote ones. The
// remote state counts only when its profile id equals the snapshot's selected one.
TEST(AttentionSources, CodexItemsPerServer)
{
    Fixture f;
    AttentionSnapshot s;
    s.local.tasks["t1"] = AttentionSnapshot::Task { "t1", "Refactor\nparser",
        { { "7", "COMMAND APPROVAL" }, { "req-b", "FILE CHANGE APPROVAL" } }, 3 };
    s.local.runtime = CodexRuntimePhase::Recovering;
    s.remote_profile_id = "p1";
    s.remote = AttentionSnapshot::CodexServer { "Codex stopped", CodexRuntimePhase::Failed, {}, "p2" };
    auto items = f.desk.attention_items(s);
    EXPECT_EQ(item_keys(items),
        (std::vector<std::string> {
            "codex-approval:LOCAL:t1:7", "codex-approval:LOCAL:t1:req-b", "codex-unread:LOCAL:t1" }))
        << "no failure while recovering; the remote state belongs to another profile";
    EXPECT_EQ(items[0].title, "COMMAND APPROVAL \u00B7 Refactor parser");
    EXPECT_EQ(items[2].title, "3 new update(s) \u00B7 Refactor parser");
    EXPECT_EQ(items[2].target, dd::AttentionTarget(dd::attention_target::CodexTask { "LOCAL", "t1" }));

    // Now that the profiles match, the same failed state adds a fourth item after the three local
    // ones.
    s.remote->profile_id = "p1";
    items = f.desk.attention_items(s);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].key, "codex-runtime:REMOTE:p1:" + dd::opaque_key_fragment("Codex stopped"));
    EXPECT_EQ(items[3].target, dd::AttentionTarget(dd::attention_target::Runtime { "REMOTE:p1" }));
    EXPECT_TRUE(items[3].dismissible);
}

// A Velk runtime that this build carries, and that stopped.
AttentionSnapshot velk_failed()
{
    // The status and the last error differ on purpose, so the expected key shows that the error
    // text is what identifies the failure.
    AttentionSnapshot s;
    s.velk_runtime = VelkRuntimePhase::Failed;
    s.velk_status = "VELK runtime stopped";
    s.velk_last_error = "VELK runtime exited with status 1";
    return s;
}

// A dismissal is tied to the failure's key and is dropped once a call no longer reports that
// failure.
TEST(AttentionSources, DismissalsLastWhileTheFailureIsReported)
{
    Fixture f;
    AttentionSnapshot s = velk_failed();
    s.collaboration_failed = true;
    s.collaboration_last_error = "Room closed";
    s.collaboration_unread = 120;
    const std::string velk_key
        = "velk-runtime:" + dd::opaque_key_fragment("VELK runtime exited with status 1");
    auto items = f.desk.attention_items(s);
    EXPECT_EQ(item_keys(items),
        (std::vector<std::string> { "collaboration-unread",
            "collaboration-failure:" + dd::opaque_key_fragment("Room closed"), velk_key }));
    EXPECT_EQ(items[0].title, "120 new collaboration update(s)");

    f.desk.dismiss_attention_failure(velk_key);
    f.desk.dismiss_attention_failure("collaboration-failure:" + dd::opaque_key_fragment("Room closed"));
    // Of three items two are dismissed, which leaves the unread one. The second call shows that a
    // dismissal is not used up by the first.
    EXPECT_EQ(f.desk.attention_items(s).size(), 1u);
    EXPECT_EQ(f.desk.attention_items(s).size(), 1u) << "the same keys keep coming, so they stay hidden";

    // This call without the failure is what makes the desk forget its dismissal. Afterwards the
    // unread item and the room failure show, while the runtime failure, reported throughout, stays
    // hidden.
    s.collaboration_failed = false;
    f.desk.attention_items(s);
    s.collaboration_failed = true;
    EXPECT_EQ(f.desk.attention_items(s).size(), 2u) << "a failure that went away and came back shows again";
}

// The phases alone would be failures; the absent flag suppresses the runtime item without
// suppressing the approvals.
TEST(AttentionSources, ARuntimeLeftOutOfTheBuildIsNoFailure)
{
    Fixture f;
    for (VelkRuntimePhase phase : { VelkRuntimePhase::Failed, VelkRuntimePhase::Incompatible }) {
        AttentionSnapshot s;
        s.velk_runtime = phase;
        s.velk_runtime_absent = true;
        s.velk_status = "VELK is not in this build.";
        s.velk_last_error = "VELK is not in this build.";
        EXPECT_TRUE(f.desk.attention_items(s).empty());

        // Its sessions and approvals would still be worth a look; only the absence itself is not.
        s.velk_approvals.emplace("k", AttentionSnapshot::VelkApproval { "a1", "s1", "Write", "repo" });
        EXPECT_EQ(item_keys(f.desk.attention_items(s)), std::vector<std::string> { "velk-approval:a1" });
    }
}

// The line break becomes a space. The first 18 characters plus 142 of the x's make 160, after
// which the text is cut and an ellipsis is added.
TEST(AttentionSources, TitlesAreOneBoundedLine)
{
    Fixture f;
    AttentionSnapshot s;
    s.local.runtime = CodexRuntimePhase::Incompatible;
    s.local.status_message = "line one\nline two " + std::string(200, 'x');
    auto items = f.desk.attention_items(s);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, ("line one line two " + std::string(142, 'x')) + "\u2026");
}

TEST(AttentionActions, ActivationGoesToTheItem)
{
    struct Case {
        dd::AttentionTarget to;
        std::vector<std::string> calls;
    };
    // The codex cases cover a controlled task, one that is only mirrored, and a server that
    // refuses selection, where focus moves and no task is opened. The session id of 257 characters
    // gets as far as choosing the source, and no session call follows.
    const Case cases[] = {
        { dd::attention_target::NativeChat { "b" }, { "mode 3", "source 0", "native b" } },
        { dd::attention_target::CodexTask { "LOCAL", "mine" },
            { "mode 3", "source 1", "select server LOCAL", "task mine" } },
        { dd::attention_target::CodexTask { "LOCAL", "other" },
            { "mode 3", "source 1", "select server LOCAL", "mirror other" } },
        { dd::attention_target::CodexTask { "REMOTE:r", "x" },
            { "mode 3", "source 1", "select server REMOTE:r", "focus 1" } },
        { dd::attention_target::VelkSession { std::string(257, 's') }, { "mode 3", "source 2" } },
        { dd::attention_target::Runtime {}, { "panel 2", "focus 1" } },
        { dd::attention_target::Collaboration {}, { "close host overlays 3", "collaboration" } },
    };
    // A new fixture for each case keeps calls and marks from leaking into the next.
    for (const Case& c : cases) {
        Fixture f;
        f.host.controlled_tasks = { "mine" };
        f.host.known_servers.insert("REMOTE:r");
        f.host.refused_servers.insert("REMOTE:r");
        f.desk.tracking.native_unread = { "b" };
        f.desk.open_attention(FocusRef { 9 });
        // Drops whatever opening the panel recorded, so only the calls made by the activation are
        // compared.
        f.host.calls.clear();
        f.desk.activate_attention_item(dd::AttentionItem {
            "k", "t", c.to, false, dd::AttentionKind::Unread, dd::AttentionSource::Native });
        EXPECT_EQ(f.host.calls, c.calls);
        EXPECT_FALSE(f.desk.attention_open);
        // Demands a cleared mark only when the target is a native chat; the other targets pass
        // whatever the marks hold.
        EXPECT_TRUE(f.desk.tracking.native_unread.empty()
            || !std::holds_alternative<dd::attention_target::NativeChat>(c.to));
    }
}

// The server named in the failure must be selected before the restart is sent, because the restart
// call itself names no server.
TEST(AttentionActions, RetryRestartsTheServerThatFailed)
{
    auto failure = [](std::string label) {
        return dd::AttentionItem { "codex-runtime:x", "t", dd::attention_target::Runtime { std::move(label) },
            true, dd::AttentionKind::Failure, dd::AttentionSource::Codex };
    };
    Fixture f;
    f.host.known_servers.insert("REMOTE:p1");
    f.desk.retry_attention_item(failure("REMOTE:p1"));
    EXPECT_EQ(f.host.calls, (std::vector<std::string> { "select server REMOTE:p1", "restart codex" }));

    f.host.calls.clear();
    f.host.refused_servers.insert("REMOTE:p1");
    f.desk.retry_attention_item(failure("REMOTE:p1"));
    EXPECT_EQ(f.host.calls, std::vector<std::string> { "select server REMOTE:p1" })
        << "refused: nothing is sent";

    f.host.calls.clear();
    f.desk.retry_attention_item(failure("REMOTE:gone"));
    EXPECT_TRUE(f.host.calls.empty()) << "a server that no longer exists is not replaced by the selected one";

    // Both retries share one recorded list: the failure turns input off and then starts the
    // runtime, and the unread item must add nothing.
    f.host.calls.clear();
    auto velk = failure("");
    velk.source = dd::AttentionSource::Velk;
    f.desk.retry_attention_item(velk);
    auto unread = velk;
    unread.kind = dd::AttentionKind::Unread;
    f.desk.retry_attention_item(unread);
    EXPECT_EQ(f.host.calls, (std::vector<std::string> { "velk input off", "start velk" }));
}

// Opening moves the focus from 42 to the panel's 9, and closing with true gives it back to 42.
// With an empty list, "down" is still consumed and the panel stays open.
TEST(AttentionPanel, KeysMoveWithinTheListAndActivate)
{
    Fixture f;
    f.host.focused_now = FocusRef { 42 };
    f.desk.open_attention(FocusRef { 9 });
    EXPECT_EQ(f.host.focused_now, (FocusRef { 9 }));
    std::vector<dd::AttentionItem> none;
    EXPECT_TRUE(f.desk.attention_key("down", none));
    EXPECT_TRUE(f.desk.attention_open);

    std::vector<dd::AttentionItem> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(dd::AttentionItem { "k" + std::to_string(i), "t", dd::attention_target::Runtime {},
            false, dd::AttentionKind::Unread, dd::AttentionSource::Native });
    // The selection carries over from key to key and is clamped: "up" at 0 stays at 0 and "down"
    // at 2 stays at 2. Both spellings of the arrow key are accepted.
    const std::pair<const char*, size_t> steps[]
        = { { "up", 0 }, { "ArrowDown", 1 }, { "end", 2 }, { "down", 2 }, { "home", 0 } };
    for (const auto& [key, expected] : steps) {
        EXPECT_TRUE(f.desk.attention_key(key, items));
        EXPECT_EQ(f.desk.attention_selected, expected) << key;
    }
    // An unrelated key is reported as not handled.
    EXPECT_FALSE(f.desk.attention_key("x", items));
    f.desk.close_attention(true);
    EXPECT_EQ(f.host.focused_now, (FocusRef { 42 }));
}

} // namespace
