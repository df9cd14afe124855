// The action block under a completed Codex reply and its local reactions: when it shows, what each
// button asks of the chat's services (clicked through Qt's own events), the fork rule, the share plan,
// the chips and which replies keep their reactions.
#include "codex/view/reactions.hpp"
#include "codex/view/tests/view_support.hpp"
#include "wire/compact_id.hpp"

#include "collaboration/protocol.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>

namespace codex::test {
namespace {

using K = state::CodexItemKind;
const std::string THUMBS = "\U0001F44D";
const std::string PARTY = "\U0001F389";

// Clicks through the native window instead of the stage's own click. The position comes from the
// last drawn frame, so the element must be on screen before the call; the closing draw lets a test
// read the result at once.
void qt_click(RowStage& s, std::string_view id)
{
    QWindow* native = s.window->native_window();
    ASSERT_TRUE(native);
    gui::Point at = s.get(id).center();
    QPointF point(at.x, at.y);
    // The held buttons follow Qt's rule of giving the state after the event: the press lists the
    // left button as down and the release no longer does, though both name it as their cause.
    for (auto [type, held] : { std::pair(QEvent::MouseMove, Qt::MouseButtons(Qt::NoButton)),
             std::pair(QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)),
             std::pair(QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)) }) {
        QMouseEvent event(type, point, native->mapToGlobal(point), Qt::LeftButton, held, Qt::NoModifier);
        // sendEvent runs the handlers before it returns and does not take ownership, so the event
        // can live on the stack and the press is handled before the release is built.
        QCoreApplication::sendEvent(native, &event);
    }
    s.draw();
}

// Gives the lookup text for a base name and a row index. The index is the item's place in the
// task, counting rows that have no block: a reply after one user message is 1, not 0.
std::string button(std::string_view name, size_t index)
{
    return gui::ElementId(gui::SharedString(std::string(name)), index).text();
}

TEST(CodexActionBar, OnlyCompletedRepliesWithTextGetTheBlock)
{
    struct Case {
        K kind;
        std::string text;
        bool completed;
        bool block;
    };
    // The second row is refused because it is unfinished and the third because it holds only
    // whitespace. The remaining refused rows are completed and have text, so their kind alone
    // rules them out.
    const Case cases[] = {
        { K::AgentMessage, "Done.", true, true },
        { K::AgentMessage, "Still typ", false, false },
        { K::AgentMessage, " \n\t", true, false },
        { K::AgentCommentary, "Looking around", true, false },
        { K::Reasoning, "Hmm", true, false },
        { K::UserMessage, "please", true, false },
        { K::Error, "careful", true, false },
    };
    RowStage s;
    s.rig.control_task("t1");
    for (size_t i = 0; i < std::size(cases); ++i)
        s.add(cases[i].kind, cases[i].text, "i" + std::to_string(i), "turn-1", cases[i].completed);
    s.draw();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(s.has(button("codex-agent-message-action-block", i)), cases[i].block) << i;
    EXPECT_EQ(s.get(button("codex-agent-message-actions", 0)).label(), "Codex response actions");

    // A reply that completes gets its block on the next frame.
    s.task().items[1].completed = true;
    // Row 1 was turned away for its flag alone, as "Still typ" is not blank. Lookups read the last
    // frame, so the block cannot be found before this draw.
    s.draw();
    EXPECT_TRUE(s.has(button("codex-agent-message-action-block", 1)));
}

// Clicks six buttons on one reply and reads what the services recorded. The fork comes last and is
// checked apart, because it goes to the runtime as a command and not to the services.
TEST(CodexActionBar, EachButtonCarriesTheReplysKeysThroughQtClicks)
{
    RowStage s(true);
    s.rig.control_task("t1");
    s.task().model = "gpt-5";
    s.add(K::UserMessage, "fix it", "u", "0123456789abcdef");
    state::CodexTimelineItem& reply = s.add(K::AgentMessage, "Fixed the build.", "m1", "0123456789abcdef");
    reply.status = "completed";
    s.draw();

    const std::string message = "codex:LOCAL:t1:0123456789abcdef:m1";
    for (std::string_view name :
        { "codex-copy-agent-message", "codex-speech-agent-message", "codex-react-agent-message",
            "codex-share-agent-message", "codex-export-agent-message", "codex-details-agent-message" })
        qt_click(s, button(name, 1));
    // The calls stand in click order, one per button, so a click that landed on a neighbour or
    // fired twice would show. The export title cuts the 16-character turn id to 12 and adds an
    // ellipsis; the message keys keep it whole.
    EXPECT_EQ(s.services->calls,
        (std::vector<std::string> { "copy " + message, "speech " + message, "picker t1/0123456789abcdef/m1",
            "share", "export Codex response 0123456789ab\u2026", "details" }));
    EXPECT_EQ(s.services->copied_text, "Fixed the build.");
    ASSERT_TRUE(s.services->shared);
    EXPECT_EQ(s.services->shared->notice, std::string(view::SHARE_JOIN_ROOM_TEXT)) << "not in a room";
    EXPECT_FALSE(s.services->shared->preview);
    ASSERT_TRUE(s.services->details);
    EXPECT_EQ(s.services->details->server, "LOCAL");
    EXPECT_EQ(s.services->details->turn_id, "0123456789abcdef");
    EXPECT_EQ(s.services->details->item_id, "m1");
    EXPECT_EQ(s.services->details->model, "gpt-5");
    // No effort was set on the task, and the details pass that on as no value instead of a
    // default.
    EXPECT_EQ(s.services->details->effort, std::nullopt);
    EXPECT_EQ(s.services->details->status, "completed");

    qt_click(s, button("codex-fork-agent-message", 1));
    // Stopping here on a wrong list is what lets sent[0] and the pointer from get_if be used below
    // without another check.
    ASSERT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "ForkThread" });
    auto* fork = std::get_if<runtime::CodexRuntimeCommand::ForkThread>(&s.rig.local->sent[0].value);
    EXPECT_EQ(fork->thread_id, "t1");
    EXPECT_EQ(fork->last_turn_id, "0123456789abcdef");
}

TEST(CodexActionBar, CopiedReadingAndPickerStatesShowOnTheirReplyOnly)
{
    RowStage s;
    s.rig.control_task("t1");
    s.add(K::AgentMessage, "first", "a");
    s.add(K::AgentMessage, "second", "b");
    // Both replies share server, task and turn, so just the item id at the end of the key tells
    // them apart. Comparing less than the whole key would mark both.
    s.response->copied_key = "codex:LOCAL:t1:turn-1:a";
    s.response->speaking_key = "codex:LOCAL:t1:turn-1:b";
    s.response->picker_target
        = emoji::CodexReactionKey { server::CodexServerId::local(), "t1", "turn-1", "b" };
    s.draw();
    EXPECT_EQ(s.get(button("codex-copy-agent-message", 0)).label(), "Copied");
    EXPECT_EQ(s.get(button("codex-copy-agent-message", 1)).label(), "Copy Codex response");
    EXPECT_EQ(s.get(button("codex-speech-agent-message", 0)).label(), "Read Codex response aloud");
    EXPECT_EQ(s.get(button("codex-speech-agent-message", 1)).label(), "Stop reading");

    s.response->copied_key.reset();
    s.draw();
    EXPECT_EQ(s.get(button("codex-copy-agent-message", 0)).label(), "Copy Codex response");
}

TEST(CodexActionBar, AForkThatMayNotBeAskedDoesNothing)
{
    struct Case {
        std::string_view why;
        bool remote;
        state::RuntimeState runtime;
        size_t controlled;
        bool in_room;
        bool forks;
    };
    // The first row is the allowed one. Each later row changes one thing about it: the runtime
    // state, the number of controlled tasks, or the server.
    const Case cases[] = {
        { "local and ready", false, state::RuntimeState::Ready, 1, false, true },
        { "not ready", false, state::RuntimeState::Recovering, 1, false, false },
        { "eight tasks", false, state::RuntimeState::Ready, 8, false, false },
        { "remote outside a room", true, state::RuntimeState::Ready, 1, false, false },
    };
    for (const Case& c : cases) {
        RowStage s(false, c.remote);
        if (c.remote)
            s.rig.control->select_server(server::CodexServerId::remote("team"));
        // Starts at 1 because t1, controlled below, counts as well: 1 adds no other task, and 8
        // adds other-1 to other-7 for eight in total.
        for (size_t i = 1; i < c.controlled; ++i)
            s.rig.control_task("other-" + std::to_string(i));
        s.rig.control_task("t1");
        s.add(K::AgentMessage, "done", "m");
        s.rig.control->servers()->runtime_state = c.runtime;
        s.response->in_room = c.in_room;
        FakePort* port = c.remote ? s.rig.remote : s.rig.local;
        ASSERT_TRUE(port);
        // Setup may already have sent commands through this port, so the test compares the counts
        // around the click and not the total.
        size_t before = port->sent.size();
        s.draw();
        s.click(button("codex-fork-agent-message", 0));
        EXPECT_EQ(port->sent.size() - before, c.forks ? 1u : 0u) << c.why;
        EXPECT_EQ(view::fork_allowed(*s.rig.control, c.in_room), c.forks) << c.why;
    }
}

TEST(CodexActionBar, SharingStagesABoundedTextOnlyInARoom)
{
    const collaboration::protocol::SharedCodexAttribution who { server::CodexServerId::local(), "t1", "m" };
    // Outside a room the plan opens the popup with a notice and no preview. The refusal at the end
    // of this test also carries a notice but keeps the popup shut, so open_popup cannot be
    // inferred from the notice.
    view::SharePlan outside = view::plan_share("hello", who, false);
    EXPECT_EQ(outside.notice, std::string(view::SHARE_JOIN_ROOM_TEXT));
    EXPECT_TRUE(outside.open_popup);
    EXPECT_FALSE(outside.preview);

    view::SharePlan plain = view::plan_share("  hello room \n", who, true);
    ASSERT_TRUE(plain.preview);
    EXPECT_EQ(plain.preview->text, "hello room");
    EXPECT_EQ(plain.preview->attribution, who);
    EXPECT_TRUE(plain.open_popup);
    EXPECT_FALSE(plain.notice);

    // The text is 4 + 5000 + 4 = 5008 bytes. The plan fills the limit exactly and keeps both ends,
    // so the cut falls among the x's.
    std::string long_text = "HEAD" + std::string(5000, 'x') + "TAIL";
    view::SharePlan bounded = view::plan_share(long_text, who, true);
    ASSERT_TRUE(bounded.preview);
    EXPECT_EQ(bounded.preview->text.size(), view::SHARE_BYTE_LIMIT);
    EXPECT_EQ(bounded.preview->text.substr(0, 4), "HEAD");
    EXPECT_EQ(bounded.preview->text.substr(bounded.preview->text.size() - 4), "TAIL");

    // The length is given because a string built from the literal alone would stop at the NUL and
    // hold just "a". These three bytes are fewer than the ten accepted above, so it is the NUL,
    // not the size, that gets them refused.
    view::SharePlan refused = view::plan_share(std::string("a\0b", 3), who, true);
    EXPECT_EQ(refused.notice, std::string(view::SHARE_TOO_LARGE_TEXT));
    EXPECT_FALSE(refused.preview);
    EXPECT_FALSE(refused.open_popup);
}

TEST(CodexActionBar, CompactIdsCountCharactersNotBytes)
{
    // Twelve characters stay whole and a thirteenth brings the cut: 13 letters become 12 and an
    // ellipsis. Each accented letter takes two bytes in UTF-8, so twelve of them are 24 bytes; a
    // limit of 12 bytes would cut them after the sixth.
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "abcdefghijkl", "abcdefghijkl" },
        { "abcdefghijklm", "abcdefghijkl\u2026" },
        { "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" },
        { "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x",
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026" },
    };
    for (const auto& [id, shown] : cases)
        EXPECT_EQ(app::compact_codex_id(id), shown) << id;
}

TEST(CodexActionBar, TheDetailsRowsSayUnavailableAndBoundTheTokenUsage)
{
    // An unset field still gets its row, so the positions stay fixed. The checks by index below
    // rely on that: 4 is the model, 5 the effort, 6 the status, 7 the authoritative flag and 8 the
    // token usage.
    view::ResponseDetails bare { "REMOTE:box", "t1", "turn-1", "m1", std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt };
    using Rows = std::vector<std::pair<std::string, std::string>>;
    const std::string none = "Unavailable (not reported)";
    EXPECT_EQ(view::response_detail_rows(bare),
        (Rows { { "SERVER", "REMOTE:box" }, { "THREAD", "t1" }, { "TURN", "turn-1" }, { "ITEM", "m1" },
            { "CURRENT TASK MODEL", none }, { "CURRENT TASK EFFORT", none }, { "STATUS", none },
            { "AUTHORITATIVE", "false" }, { "TASK TOKEN USAGE", none } }));

    // Written compactly; past 2048 bytes its head and tail stay around the cut.
    view::ResponseDetails full = bare;
    full.model = "gpt-5";
    full.effort = "high";
    full.status = "completed";
    full.authoritative = true;
    full.token_usage = platform::json::parse(R"({ "total": { "totalTokens": 12 } })").value();
    Rows rows = view::response_detail_rows(full);
    EXPECT_EQ(rows[4].second, "gpt-5");
    EXPECT_EQ(rows[5].second, "high");
    EXPECT_EQ(rows[6].second, "completed");
    EXPECT_EQ(rows[7].second, "true");
    EXPECT_EQ(rows[8].second, R"({"total":{"totalTokens":12}})");

    // Written out, this is 9 bytes before the a's, 3000 of them and 13 after, 3022 in all and so
    // over 2048. The cut falls inside the run of a's, which leaves both ends readable.
    full.token_usage
        = platform::json::parse("{\"head\":\"" + std::string(3000, 'a') + "\",\"tail\":\"z\"}").value();
    const std::string usage = view::response_detail_rows(full)[8].second;
    EXPECT_LE(usage.size(), 2048u);
    EXPECT_TRUE(usage.starts_with("{\"head\":\"aaa")) << usage.substr(0, 20);
    EXPECT_TRUE(usage.ends_with(",\"tail\":\"z\"}")) << usage.substr(usage.size() - 20);
    EXPECT_EQ(usage, state::bounded_head_tail(*platform::json::write(*full.token_usage), 2048));
}

TEST(CodexReactions, ChipsShowInOrderAndAClickRemovesOne)
{
    RowStage s;
    s.rig.control_task("t1");
    s.add(K::AgentMessage, "done", "m");
    const emoji::CodexReactionKey key { server::CodexServerId::local(), "t1", "turn-1", "m" };
    s.draw();
    EXPECT_FALSE(s.has(button("codex-message-reactions", 0))) << "no reactions, no row";

    ASSERT_TRUE(s.services->reactions.toggle(key, THUMBS));
    ASSERT_TRUE(s.services->reactions.toggle(key, PARTY));
    s.draw();
    EXPECT_EQ(s.get(button("codex-message-reactions", 0)).label(), "Local-only emoji reactions");
    // The first number in a chip's id is the reply's row, the second the chip's position. Removing
    // the first chip moves the next one to 0, so the two clicks below use the same id and remove
    // different emoji.
    EXPECT_EQ(s.get("codex-message-reaction-0-0").text(), THUMBS);
    EXPECT_EQ(s.get("codex-message-reaction-0-1").label(), "Remove " + PARTY + " reaction (local only)");

    s.click("codex-message-reaction-0-0");
    EXPECT_EQ(s.services->calls.back(), "react " + THUMBS);
    EXPECT_EQ(s.services->reactions.reactions(key), std::vector<std::string> { PARTY });
    EXPECT_EQ(s.get("codex-message-reaction-0-0").text(), PARTY);
    s.click("codex-message-reaction-0-0");
    EXPECT_FALSE(s.has(button("codex-message-reactions", 0))) << "the last chip takes the row with it";
}

TEST(CodexReactions, OnlyAFreshPickFadesIn)
{
    // The pulse carries its age as a value, so neither case has to wait: at 100 ms the chip is
    // under half opacity, at 200 ms it is not.
    for (auto [age_ms, fades] : { std::pair(100, true), std::pair(200, false) }) {
        RowStage s;
        s.rig.control_task("t1");
        s.add(K::AgentMessage, "done", "m");
        const emoji::CodexReactionKey key { server::CodexServerId::local(), "t1", "turn-1", "m" };
        s.services->reactions.toggle(key, THUMBS);
        s.response->pulse = view::ReactionPulse { key, THUMBS, std::chrono::milliseconds(age_ms) };
        s.window->draw();
        EXPECT_EQ(s.get("codex-message-reaction-0-0").style().opacity < 0.5f, fades) << age_ms;
    }
}

TEST(CodexReactions, RepliesKeepTheirReactionsAcrossARuntimeRestartWhileAServerKnowsThem)
{
    ControlRig rig(true);
    rig.control_task("t1");
    auto reply = [](std::string id, bool completed, std::string text) {
        state::CodexTimelineItem item;
        item.id = std::move(id);
        item.turn_id = "turn-1";
        item.kind = K::AgentMessage;
        item.completed = completed;
        item.text = std::move(text);
        return item;
    };
    // Of these three, just "done" may keep reactions: "streaming" is not completed and "blank"
    // holds only spaces. The same conditions decide whether a reply gets the action block.
    rig.control->servers()->active_thread_mut()->items
        = { reply("done", true, "ok"), reply("streaming", false, "o"), reply("blank", true, "  ") };
    rig.control->servers().remote->second.thread_mut("r1").items = { reply("remote", true, "fine") };

    const auto local = server::CodexServerId::local();
    const auto remote = server::CodexServerId::remote("team");
    const emoji::CodexReactionKey done { local, "t1", "turn-1", "done" };
    const emoji::CodexReactionKey far { remote, "r1", "turn-1", "remote" };
    // The set spans the local and the remote server. If it held one server's replies alone,
    // pruning would drop the reactions on the other's.
    EXPECT_EQ(
        view::reaction_targets(rig.control->servers()), (std::set<emoji::CodexReactionKey> { done, far }));

    emoji::CodexReactionStore store;
    ASSERT_TRUE(store.toggle(done, THUMBS));
    ASSERT_TRUE(store.toggle(far, THUMBS));
    ASSERT_TRUE(store.toggle({ local, "t1", "turn-1", "streaming" }, PARTY)) << "the store takes any key";
    view::prune_reactions(store, rig.control->servers());
    EXPECT_EQ(store.entries().size(), 2u) << "a reply still streaming keeps none";

    // The owned runtime restarts: the shown task is read again from stored history, so for a while it
    // shows no items at all. Its reactions wait for it.
    std::vector<runtime::CodexRuntimeEvent> restart;
    restart.push_back({ 2,
        runtime::CodexRuntimeEvent::State { state::RuntimeState::Recovering, "Recovering", std::nullopt } });
    rig.deliver_all(std::move(restart));
    state::CodexViewState& view = *rig.control->servers();
    ASSERT_TRUE(view.mirror);
    EXPECT_TRUE(view.active_thread_mut()->items.empty());
    view::prune_reactions(store, rig.control->servers());
    EXPECT_EQ(store.reactions(done), std::vector<std::string> { THUMBS });

    // History is back with the reply: kept. A history without it: gone.
    view.active_thread_mut()->items = { reply("done", true, "ok") };
    // This status makes the item list count as the real history. The empty list during recovery
    // spared the reaction; the equally empty list after the clear below drops it.
    view.mirror->status = state::CodexMirrorStatus::Mirroring;
    view::prune_reactions(store, rig.control->servers());
    EXPECT_EQ(store.reactions(done), std::vector<std::string> { THUMBS });
    view.active_thread_mut()->items.clear();
    view::prune_reactions(store, rig.control->servers());
    EXPECT_TRUE(store.reactions(done).empty());
    EXPECT_EQ(store.reactions(far), std::vector<std::string> { THUMBS }) << "the other server's reply stays";
}

} // namespace
} // namespace codex::test
