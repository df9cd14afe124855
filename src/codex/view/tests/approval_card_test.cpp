// Approval cards in the Codex task stage over task control on fake runtimes: each kind of request
// answered by pointer and by keyboard, the session grant's second activation, forms this client cannot
// fill, and the locks of an answer in flight and of a missing controller lease.
#include "codex/tests/control/control_support.hpp"
#include "codex/tests/test_json.hpp"
#include "codex/view/approval_card.hpp"
#include "codex/view/stage.hpp"

#include "gui/input/keymap.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

namespace {

using namespace codex;
using codex::test::compact;
using codex::test::json_value;
using Request = protocol::CodexApprovalRequest;

// Tab moves the focus, as the main window's key map has it.
struct NextFocus : gui::Action<NextFocus> {
    static constexpr std::string_view NAME = "test::NextFocus";
};

// The root view of the test window. Render builds the element tree anew each frame, so the control
// and the memory are kept here and passed in again. NextFocus is handled on the outermost element,
// so Tab works from whatever inside has the focus.
struct CardHolder : gui::Render<CardHolder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<CardHolder>& cx) override
    {
        // The tests change the state behind control's back, so every frame projects as control would.
        memory->stale = true;
        return gui::div()
            .size_full()
            .flex()
            .flex_col()
            .on_action<NextFocus>(
                [](const NextFocus&, gui::Window& window, gui::App&) { window.focus_next(); })
            .child(view::task_body(control, memory, id, cx));
    }
};

// A window on the stage over a rig with one controlled task. C++ destroys members in reverse
// order, so the window goes first and the rig last. The holder's control points into the rig
// without owning it, and another order could leave it dangling.
struct Cards {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;

    Cards()
    {
        EXPECT_TRUE(app.app().bind_keys({ gui::KeyBinding::make<NextFocus>("tab") }));
        rig.control_task("t1");
        window = app.open_window({ 1000, 900 }, [&](gui::Window&, gui::App& a) {
            return a.new_entity<CardHolder>([&](gui::Context<CardHolder>& cx) {
                CardHolder h;
                // The rig keeps ownership: the deleter does nothing, so dropping this shared
                // pointer does not destroy the control a second time.
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.id = cx.weak_entity().entity_id();
                return h;
            });
        });
        draw();
    }
    // Draws twice: the first frame takes in the changed state, run_until_idle lets queued work
    // finish, and the second frame shows what that work changed. Lookups then read the second
    // frame.
    void draw()
    {
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    void add(Request request)
    {
        state::CodexThreadState& task = *rig.control->servers()->active_thread_mut();
        // Read before the request is moved from, because the id is also the map key. A request
        // with an id already pending replaces the earlier one.
        protocol::RequestId id = request.id();
        task.pending_requests.insert_or_assign(id, std::move(request));
        draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    // An absent element is recorded as a failure and yields an empty probe, so the test carries on
    // without reading an empty optional. Where absence is a valid outcome, has or look fits
    // better.
    gui::test::ElementProbe get(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    void click(std::string_view id)
    {
        window->click(get(id).center());
        draw();
    }
    void key(std::string_view keystroke)
    {
        window->key(keystroke);
        draw();
    }
    /// The answers sent, as "request id → compact result".
    std::vector<std::string> answers()
    {
        // Commands of other kinds sent through the same port are passed over. The list is
        // cumulative and in sending order, so later checks in a test repeat the earlier answers.
        std::vector<std::string> out;
        for (const auto& command : rig.local->sent)
            if (auto* answer = std::get_if<runtime::CodexRuntimeCommand::AnswerServerRequest>(&command.value))
                out.push_back(answer->request_id.debug_text() + " " + compact(answer->result));
        return out;
    }
    /// How a button looks: "absent", "disabled", "chosen" (highlighted), "focused" (keyboard focus) or
    /// "ready".
    std::string look(std::string_view id)
    {
        auto probe = window->find(id);
        if (!probe)
            return "absent";
        // The border is the one signal read, so a button in two states reports one of them: an
        // option both chosen and focused reads "focused" until the focus moves on. A border in
        // none of the three colours counts as "ready".
        const gui::Color border = probe->style().border_color;
        if (border == gui::rgb(0x232327))
            return "disabled";
        if (border == gui::rgb(0x5f7000))
            return "chosen";
        if (border == gui::rgb(0xc8f000))
            return "focused";
        return "ready";
    }
    std::vector<std::string> looks(std::string_view prefix, std::vector<std::string> suffixes)
    {
        std::vector<std::string> out;
        for (const std::string& suffix : suffixes)
            out.push_back(look(std::string(prefix) + suffix));
        return out;
    }
};

Request command_request(protocol::RequestId id)
{
    return { Request::Command {
        .id = id, .thread_id = "t1", .turn_id = "turn", .item_id = "c", .command = "make" } };
}

Request permission_request(int64_t id)
{
    return { Request::Permissions { .id = protocol::RequestId::integer(id),
        .thread_id = "t1",
        .cwd = "/w",
        .permissions = json_value(R"({"network": {"enabled": true}})") } };
}

// The questions stay raw JSON, so a test can pass ones the card must turn down, such as a numeric
// id or an empty option list.
Request questions(int64_t id, std::vector<platform::json::Value> asked)
{
    return { Request::UserInput {
        .id = protocol::RequestId::integer(id), .thread_id = "t1", .questions = std::move(asked) } };
}

TEST(CodexApprovalCard, ACommandAsksTwiceForTheSessionAndNamesItsButtonsByRequest)
{
    // The prefix keeps the number 42 and a text id "42" apart, as i-42 and s-42. A long text id is
    // shortened: the sixteen letters a to p become a to l and an ellipsis.
    EXPECT_EQ(view::request_element_key(protocol::RequestId::integer(42)), "i-42");
    EXPECT_EQ(view::request_element_key(protocol::RequestId::string("req-short")), "s-req-short");
    EXPECT_EQ(
        view::request_element_key(protocol::RequestId::string("abcdefghijklmnop")), "s-abcdefghijkl\u2026");

    Cards c;
    c.add(command_request(protocol::RequestId::integer(42)));
    EXPECT_TRUE(c.window->find_text("COMMAND APPROVAL"));
    EXPECT_TRUE(c.window->find_text("Command: make"));
    // A card is found by its position in the stage, its buttons by their request's key. Adding a
    // request can therefore shift card numbers, while button ids stay as they are.
    EXPECT_EQ(c.get(gui::ElementId("codex-approval", 0).text()).label(),
        "Codex approval required: COMMAND APPROVAL");
    std::vector<std::string> labels;
    // The button numbers follow the labels: 0 accepts once, 1 accepts for the session, 2 declines
    // and 3 cancels.
    for (int n = 0; n < 4; ++n)
        labels.push_back(c.get("codex-approval-choice-i-42-" + std::to_string(n)).text());
    EXPECT_EQ(labels, (std::vector<std::string> { "ACCEPT ONCE", "ACCEPT SESSION", "DECLINE", "CANCEL" }));

    c.click("codex-approval-choice-i-42-1");
    EXPECT_TRUE(c.answers().empty()) << "the first activation only arms";
    EXPECT_EQ(c.get("codex-approval-choice-i-42-1").text(), "CONFIRM SESSION");
    EXPECT_EQ(c.look("codex-approval-choice-i-42-1"), "chosen");
    EXPECT_EQ(c.get("codex-session-confirmation-i-42").text(),
        "Session-wide permission requires a second explicit activation.");
    c.click("codex-approval-choice-i-42-1");
    EXPECT_EQ(c.answers(), std::vector<std::string> { "Integer(42) {\"decision\":\"acceptForSession\"}" });
    EXPECT_EQ(c.get("codex-request-pending-resolution-i-42").text(),
        "Response queued. Awaiting App Server confirmation.");
    // Sending an answer does not take the request out of the task, so the card stays and must
    // itself hold back a second answer. The pointer and the N key are both tried below.
    EXPECT_EQ(c.looks("codex-approval-choice-i-42-", { "0", "1", "2", "3" }),
        (std::vector<std::string>(4, "disabled")))
        << "an answer in flight locks the card";
    c.click("codex-approval-choice-i-42-2");
    c.key("n");
    EXPECT_EQ(c.answers().size(), 1u);

    // A text id; keys on the focused card: A arms, A again sends, Escape on another card cancels it. Cards
    // are ordered by their request id's JSON text, so these two come before 42.
    c.add(command_request(protocol::RequestId::string("req-b")));
    c.add(command_request(protocol::RequestId::string("req-c")));
    // In JSON text both string ids begin with a quote, which sorts before the digit 4, so req-b is
    // card 0, req-c card 1 and 42 card 2. The click gives the card the keyboard focus.
    c.click(gui::ElementId("codex-approval", 0).text());
    c.key("a");
    // Still just the answer to 42: the A key goes through the same arming as the session button,
    // so a single keystroke cannot grant the session.
    EXPECT_EQ(c.answers().size(), 1u);
    EXPECT_TRUE(c.has("codex-session-confirmation-s-req-b"));
    c.key("a");
    c.click(gui::ElementId("codex-approval", 1).text());
    c.key("escape");
    EXPECT_EQ(c.answers(),
        (std::vector<std::string> { "Integer(42) {\"decision\":\"acceptForSession\"}",
            "String(\"req-b\") {\"decision\":\"acceptForSession\"}",
            "String(\"req-c\") {\"decision\":\"cancel\"}" }));
}

TEST(CodexApprovalCard, AFileChangeShowsItsProposedChangesWhenTheItemIsLoaded)
{
    Cards c;
    auto file = [](const char* id, const char* item) {
        return Request { Request::FileChange { .id = protocol::RequestId::string(id),
            .thread_id = "t1",
            .turn_id = "turn",
            .item_id = item,
            .reason = "fix" } };
    };
    state::CodexTimelineItem change;
    change.id = "f1";
    change.turn_id = "turn";
    change.kind = state::CodexItemKind::FileChange;
    change.text = "src/a.cpp +1 -1";
    // The item must be in the task before the cards are drawn. The request carries only the item's
    // id and a reason; the text of the change comes from the item.
    c.rig.control->servers()->active_thread_mut()->items.push_back(change);
    c.add(file("loaded", "f1"));
    c.add(file("missing", "f2"));
    EXPECT_TRUE(c.window->find_text("Reason: fix\nProposed changes:\nsrc/a.cpp +1 -1"));
    EXPECT_EQ(
        c.window->find_text("Proposed changes:")->text, "Reason: fix\nProposed changes:\nsrc/a.cpp +1 -1")
        << "the item that is not loaded shows the summary alone";
    // A card whose item is not loaded can still be answered, and accepting once takes a single
    // click with no arming.
    c.click("codex-approval-choice-s-missing-0");
    EXPECT_EQ(c.answers(), std::vector<std::string> { "String(\"missing\") {\"decision\":\"accept\"}" });
}

TEST(CodexApprovalCard, PermissionsGrantForTheTurnOrTheSessionAndADeclineGrantsNothing)
{
    Cards c;
    c.add(permission_request(1));
    c.add(permission_request(2));
    EXPECT_TRUE(
        c.window->find_text("Working directory: /w\nRequested subset: {\"network\":{\"enabled\":true}}"));
    EXPECT_EQ(c.get("codex-permission-choice-i-1-0").text(), "GRANT TURN");

    // Arming one request's session grant and then another's moves the mark; nothing is sent.
    c.click("codex-permission-choice-i-1-1");
    EXPECT_EQ(c.get("codex-permission-choice-i-1-1").text(), "CONFIRM SESSION");
    // The armed mark is shared by the cards, not kept per card. Arming request 2 puts request 1
    // back to its first step, so a session grant needs both activations on the same request
    // without another armed in between.
    c.click("codex-permission-choice-i-2-1");
    EXPECT_EQ(c.get("codex-permission-choice-i-1-1").text(), "GRANT SESSION");
    EXPECT_EQ(c.get("codex-permission-choice-i-2-1").text(), "CONFIRM SESSION");
    EXPECT_TRUE(c.answers().empty());
    c.click("codex-permission-choice-i-2-1");

    // The keyboard: the focused card's N declines.
    c.click(gui::ElementId("codex-approval", 0).text());
    c.key("n");
    // Request 2 was answered first, so it leads the list. A decline has no decision word here: it
    // goes out as an empty permissions object with turn scope.
    EXPECT_EQ(c.answers(),
        (std::vector<std::string> {
            "Integer(2) {\"permissions\":{\"network\":{\"enabled\":true}},\"scope\":\"session\"}",
            "Integer(1) {\"permissions\":{},\"scope\":\"turn\"}" }));

    // A fresh stage, because both requests above already have answers in flight. Y grants for the
    // turn at once, without arming.
    Cards turn;
    turn.add(permission_request(3));
    turn.click(gui::ElementId("codex-approval", 0).text());
    turn.key("y");
    EXPECT_EQ(turn.answers(),
        std::vector<std::string> {
            "Integer(3) {\"permissions\":{\"network\":{\"enabled\":true}},\"scope\":\"turn\"}" });
}

TEST(CodexApprovalCard, AnMcpFormIsShownButCannotBeAccepted)
{
    auto elicitation = [](int64_t id, const char* mode) {
        return Request { Request::McpElicitation { .id = protocol::RequestId::integer(id),
            .thread_id = "t1",
            .server_name = "docs",
            .mode = mode,
            .message = "Sign the form",
            .details = json_value(R"({"requestedSchema": {"type": "object"}})") } };
    };
    Cards c;
    c.add(elicitation(5, "form"));
    c.add(elicitation(6, "Form"));
    // Button 0 is the accept. The form card leaves it out, and the other two keep their numbers
    // instead of moving up.
    EXPECT_EQ(c.looks("codex-mcp-choice-i-5-", { "0", "1", "2" }),
        (std::vector<std::string> { "absent", "ready", "ready" }));
    EXPECT_EQ(c.get("codex-mcp-form-unsupported-i-5").text(),
        "Form-mode MCP input is shown for scope review but cannot be accepted until its typed fields are "
        "represented. "
        "Decline or cancel safely.");
    // The mode is compared with its letter case, so "Form" is treated as some other mode and keeps
    // the accept button.
    EXPECT_EQ(c.looks("codex-mcp-choice-i-6-", { "0", "1", "2" }), (std::vector<std::string>(3, "ready")))
        << "Form is not form mode";
    EXPECT_FALSE(c.has("codex-mcp-form-unsupported-i-6"));

    c.click(gui::ElementId("codex-approval", 0).text());
    c.key("y");
    EXPECT_TRUE(c.answers().empty()) << "no key accepts a form either";
    c.key("n");
    c.click("codex-mcp-choice-i-6-0");
    EXPECT_EQ(c.answers(),
        (std::vector<std::string> {
            "Integer(5) {\"action\":\"decline\"}", "Integer(6) {\"action\":\"accept\"}" }));
}

TEST(CodexApprovalCard, QuestionsAreAnsweredOneOptionEachByPointerAndKeys)
{
    Cards c;
    c.add(questions(9,
        { json_value(
              R"({"id": "lang", "question": "Which language?", "options": [{"label": "C++"}, {"label": "Rust"}]})"),
            json_value(
                R"({"id": "tests", "question": "Add tests?", "options": [{"description": "no label"}, {"label": "Yes"}]})") }));
    // The numbers after the request key are the question and the option, counted in the request's
    // own lists. The unlabelled option 0 of question 1 gets no button, yet "Yes" keeps number 1.
    const std::vector<std::string> parts { "choice-i-9-0-0", "choice-i-9-0-1", "choice-i-9-1-0",
        "choice-i-9-1-1", "submit-i-9", "decline-i-9" };
    // Submit starts locked and opens once both questions have a chosen option; declining needs no
    // choice.
    EXPECT_EQ(c.looks("codex-user-input-", parts),
        (std::vector<std::string> { "ready", "ready", "absent", "ready", "disabled", "ready" }))
        << "an option without a label has no button";

    c.click("codex-user-input-choice-i-9-0-0");
    c.click("codex-user-input-choice-i-9-0-1");
    EXPECT_EQ(c.looks("codex-user-input-", parts),
        (std::vector<std::string> { "ready", "chosen", "absent", "ready", "disabled", "ready" }))
        << "one option per question: the highlight moves, and the second question is still open";

    // Keys: Tab from the chosen option reaches the next one, Space chooses it, Tab and Enter submit.
    c.key("tab");
    c.key("space");
    // Option 1-1 is now both chosen and focused, and its border shows the focus. That Space took
    // effect is seen in submit going from disabled to ready; the next Tab moves the focus away and
    // uncovers the "chosen" border.
    EXPECT_EQ(c.looks("codex-user-input-", parts),
        (std::vector<std::string> { "ready", "chosen", "absent", "focused", "ready", "ready" }));
    c.key("tab");
    EXPECT_EQ(c.look("codex-user-input-choice-i-9-1-1"), "chosen");
    EXPECT_EQ(c.look("codex-user-input-submit-i-9"), "focused");
    c.key("enter");
    // Answers are filed under the question's string id and carry the option's label, in a list
    // even for a single choice. C++, chosen first, has been replaced by Rust.
    EXPECT_EQ(c.answers(),
        std::vector<std::string> {
            "Integer(9) "
            "{\"answers\":{\"lang\":{\"answers\":[\"Rust\"]},\"tests\":{\"answers\":[\"Yes\"]}}}" });
    EXPECT_EQ(c.look("codex-user-input-decline-i-9"), "disabled")
        << "in flight, even DECLINE / NO ANSWER is locked";
}

TEST(CodexApprovalCard, QuestionsItCannotRepresentOfferOnlyADeclineWithoutAnswers)
{
    const std::string unsupported = "This secret, free-form, or custom-answer prompt cannot be represented "
                                    "safely in the compact client. "
                                    "Decline without supplying an answer.";
    struct Case {
        const char* what;
        std::vector<platform::json::Value> asked;
    };
    // The secret, free-form and numeric-id cases each have a well-formed option, so the flag or
    // the id alone rules them out. The first two cases offer nothing to choose from.
    const std::vector<Case> cases {
        { "no questions", {} },
        { "empty options", { json_value(R"({"id": "a", "question": "?", "options": []})") } },
        { "a secret", { json_value(R"({"id": "a", "isSecret": true, "options": [{"label": "x"}]})") } },
        { "free-form", { json_value(R"({"id": "a", "isOther": true, "options": [{"label": "x"}]})") } },
        { "no string id", { json_value(R"({"id": 3, "options": [{"label": "x"}]})") } },
    };
    for (const Case& one : cases) {
        Cards c;
        c.add(questions(4, one.asked));
        // The choices and submit are left out altogether, not drawn disabled, so no partial answer
        // can be put together. Declining is what remains.
        EXPECT_EQ(c.looks("codex-user-input-", { "choice-i-4-0-0", "submit-i-4", "decline-i-4" }),
            (std::vector<std::string> { "absent", "absent", "ready" }))
            << one.what;
        EXPECT_EQ(c.get("codex-user-input-unsupported-i-4").text(), unsupported) << one.what;
    }

    // Declining sends no answers, even ones chosen before.
    Cards c;
    c.add(questions(8, { json_value(R"({"id": "a", "question": "?", "options": [{"label": "x"}]})") }));
    c.click("codex-user-input-choice-i-8-0-0");
    c.click("codex-user-input-decline-i-8");
    // The chosen "x" is dropped. A decline has the same shape as an answer, with an empty object
    // in place of the questions.
    EXPECT_EQ(c.answers(), std::vector<std::string> { "Integer(8) {\"answers\":{}}" });
}

TEST(CodexApprovalCard, APeerWithoutTheLeaseSeesTheCardButCannotAnswer)
{
    Cards c;
    c.rig.join_room(); // in a room, without the task's lease
    c.add(command_request(protocol::RequestId::integer(1)));
    c.add(questions(2, { json_value(R"({"id": "a", "question": "?", "options": [{"label": "x"}]})") }));
    EXPECT_EQ(c.get("codex-request-controller-required-i-1").text(),
        "Only the current cooperative controller lease holder may answer this request.");
    // Declining is locked as well: it takes the lease to answer at all, not just to grant
    // something.
    EXPECT_EQ(
        c.looks("codex-", { "approval-choice-i-1-0", "user-input-choice-i-2-0-0", "user-input-decline-i-2" }),
        (std::vector<std::string>(3, "disabled")));
    c.click("codex-approval-choice-i-1-0");
    c.click("codex-user-input-choice-i-2-0-0");
    c.click(gui::ElementId("codex-approval", 0).text());
    c.key("y");
    EXPECT_TRUE(c.answers().empty());
    // No value here means that the click on the option did not even record a choice locally, so
    // none is left waiting for a later submit.
    EXPECT_FALSE(c.rig.control->user_input_answers(protocol::RequestId::integer(2)));
}

} // namespace
