// The Codex task stage in a headless window over task control on fake runtimes: its states, the
// activity switch, the composer's gate and approval cards answered by pointer and by keyboard.
#include "codex/tests/control/control_support.hpp"
#include "codex/tests/test_json.hpp"
#include "codex/view/stage.hpp"

#include "gui/test/test_app.hpp"

#include "gui/platform/clipboard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

using namespace codex;

// Root entity of the test window. It keeps no state of its own between frames: each render hands
// the control, the memory and the entity id to view::task_body, so what a test finds in the window
// comes from those objects as they are at drawing time.
struct StageHolder : gui::Render<StageHolder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<StageHolder>& cx) override
    {
        return gui::div().size_full().flex().flex_col().child(view::task_body(control, memory, id, cx));
    }
};

// Fixture that joins a control rig on fake runtimes to one headless window. Tests change the rig's
// state by hand or act on the window, call draw(), then look up elements by id. The member order
// matters: members are destroyed in reverse, so the window and the app go before the rig whose
// control they point into.
struct CodexStage {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    // The same object is given to the holder in the constructor, so the rows that draw() projects
    // into it are the ones the window renders.
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();

    CodexStage()
    {
        window = app.open_window({ 1000, 700 }, [&](gui::Window&, gui::App& a) {
            return a.new_entity<StageHolder>([&](gui::Context<StageHolder>& cx) {
                StageHolder h;
                // The shared pointer gets an empty deleter because the rig keeps ownership of the
                // control. A normal deleter would free it a second time when the holder goes away.
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                // The id is that of the entity being built, so it can be taken only here, inside
                // the new_entity callback.
                h.id = cx.weak_entity().entity_id();
                // Replaces the memory the holder made for itself. Without this line draw() would
                // project the rows into an object that the window never reads.
                h.memory = memory;
                return h;
            });
        });
        draw();
    }
    /// The test changes the state by hand, so it projects the rows as task control's host would.
    void draw()
    {
        // The projection comes before the frame, otherwise the frame would show the rows of the
        // previous state. The second frame follows the queued work, so changes made by that work
        // are visible to the checks too.
        view::sync_transcript(*rig.control, *memory, app.app());
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    // A missing element records a failure that names the id and yields an empty probe, so the test
    // runs on instead of dereferencing an empty optional. Use has() where absence is the expected
    // result.
    gui::test::ElementProbe get(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    // Clicks the centre of the element as last laid out, then draws, so callers can check the
    // result at once. An element that depends on a change made by hand needs a draw() before the
    // click.
    void click(std::string_view id)
    {
        window->click(get(id).center());
        draw();
    }
    // Dereferences the active task without a check, so a test must first make one active, for
    // instance with rig.control_task("t1").
    state::CodexThreadState& task() { return *rig.control->servers()->active_thread_mut(); }
    // Queues a command approval under an integer id. The requests differ in nothing but that id,
    // which reappears in the element ids of the card's buttons: request 7 gives
    // "codex-approval-choice-i-7-0" and so on.
    void add_request(int64_t id)
    {
        auto rid = protocol::RequestId::integer(id);
        task().pending_requests.emplace(rid,
            protocol::CodexApprovalRequest { protocol::CodexApprovalRequest::Command { .id = rid,
                .thread_id = "t1",
                .turn_id = "turn",
                .item_id = "c",
                .command = "rm -rf build" } });
    }
    // Picks the approval answers out of everything sent to the local runtime, in sending order and
    // as debug text such as "Integer(7)". Other commands are skipped, so they cannot disturb a
    // comparison.
    std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (const auto& command : rig.local->sent)
            if (auto* answer = std::get_if<runtime::CodexRuntimeCommand::AnswerServerRequest>(&command.value))
                out.push_back(answer->request_id.debug_text());
        return out;
    }
};

TEST(CodexStage, WithoutATaskTheStageSaysSoAndRefusesToSend)
{
    CodexStage s;
    EXPECT_EQ(s.get("codex-task-title").text(), "No active task");
    EXPECT_TRUE(s.window->find_text("NO ACTIVE CODEX TASK"));
    EXPECT_EQ(s.get("codex-composer-empty-status").text(),
        "Select or create a Codex task to enable this composer.");
    EXPECT_FALSE(s.has("codex-composer-input"));
    // With text in the composer, the refusal below can't be put down to an empty message; what is
    // missing is the task.
    s.rig.control->fields().composer = "hello";
    s.draw();
    s.click("codex-send");
    EXPECT_TRUE(s.rig.local->sent.empty());
    EXPECT_FALSE(s.has("codex-runtime-status")) << "the runtime is ready";
}

TEST(CodexStage, TaskRowsFollowTheActivitySwitchAndSendGoesThroughControl)
{
    CodexStage s;
    // Must come before the first task() call, which needs an active task.
    s.rig.control_task("t1");
    s.task().title = "Fix the build";
    state::CodexTimelineItem user;
    user.id = "u";
    user.turn_id = "turn";
    user.kind = state::CodexItemKind::UserMessage;
    user.text = "why is it red";
    user.completed = true;
    s.task().items.push_back(user);
    state::CodexTimelineItem command;
    command.id = "c";
    command.turn_id = "turn";
    command.kind = state::CodexItemKind::CommandExecution;
    command.text = "ninja -C build";
    command.completed = true;
    s.task().items.push_back(command);
    // Set explicitly so that the test starts from hidden activity whatever the default is. The
    // user message and the command are both in the task, but the command's text must not be drawn.
    s.rig.control->settings_mut().ui.show_developer_activity = false;
    s.draw();
    EXPECT_EQ(s.get("codex-task-title").text(), "Fix the build");
    EXPECT_EQ(s.get("codex-developer-activity-toggle").text(), "SHOW ACTIVITY");
    EXPECT_FALSE(s.window->find_text("ninja -C build"));

    s.click("codex-developer-activity-toggle");
    EXPECT_TRUE(s.rig.control->settings().ui.show_developer_activity);
    EXPECT_EQ(s.get("codex-developer-activity-toggle").text(), "HIDE ACTIVITY");
    EXPECT_TRUE(s.window->find_text("COMMAND"));
    // Activity rows are keyed by server, task, turn and item id together. The summary, toggle and
    // copy elements below share this one key with different prefixes.
    const std::string key = control::item_ui_key(server::CodexServerId::local(), "t1", "turn", "c");
    EXPECT_TRUE(s.has("codex-activity-summary-" + key)) << "activity rows start closed";
    EXPECT_FALSE(s.has("codex-timeline-copy-" + key));
    s.click("codex-activity-toggle-" + key);
    EXPECT_EQ(s.get("codex-timeline-copy-" + key).text(), "ninja -C build");

    // Written straight into the control's fields rather than typed, so this covers the send button
    // without the input element.
    s.rig.control->fields().composer = "try again";
    s.draw();
    s.click("codex-send");
    // The list holds everything sent since the stage was made, so it also shows that switching
    // activity and opening a row send no command to the runtime.
    EXPECT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "StartTurn" });
}

TEST(CodexStage, TheComposerSaysWhatItIsFor)
{
    CodexStage s;
    s.rig.control_task("t1");
    s.draw();
    ASSERT_TRUE(s.has("codex-composer-input"));
    EXPECT_EQ(s.get("codex-composer-input").label(), "Message Codex about the active task\u2026");
}

TEST(CodexStage, ApprovalCardsAnswerByPointerAndByKeyboard)
{
    CodexStage s;
    s.rig.control_task("t1");
    // Both requests are pending at once, so answering one has to leave the other open.
    s.add_request(7);
    s.add_request(8);
    s.draw();
    EXPECT_TRUE(s.window->find_text("Command: rm -rf build"));

    // Pointer: DECLINE on the first card.
    s.click("codex-approval-choice-i-7-2");
    // The button's id ends with the request id and the position of the choice, so "i-7-2" is the
    // third choice of request 7.
    EXPECT_EQ(s.answers(), std::vector<std::string> { "Integer(7)" });
    EXPECT_TRUE(s.window->find_text("Response queued. Awaiting App Server confirmation."));

    // Keyboard: focus the second card, Y accepts it; a held key or a modifier does nothing.
    s.click(gui::ElementId("codex-approval", 1).text());
    // Neither press may answer: the first carries a modifier, and the second is marked as a repeat
    // by its true argument. The count stays at the one answer given by pointer.
    s.window->key("ctrl-y");
    s.window->key("y", true);
    s.draw();
    EXPECT_EQ(s.answers().size(), 1u);
    s.window->key("y");
    s.draw();
    EXPECT_EQ(s.answers(), (std::vector<std::string> { "Integer(7)", "Integer(8)" }));
}

// In the transcript list a focused card shows its ring, keeps the focus when A arms it and the rows are
// projected again, so that the second A grants it; each button names its key.
TEST(CodexStage, TheSecondAOnAFocusedCardGrantsTheSession)
{
    CodexStage s;
    s.rig.control_task("t1");
    s.add_request(7);
    s.draw();
    const std::string card = gui::ElementId("codex-approval", 0).text();
    // The unfocused border colour is taken before the click, so the check below proves that focus
    // changes it and not merely that it has the accent colour.
    const gui::Color rest = s.get(card).border_color();
    // A click on the middle of the card gives it focus without choosing an answer; the keys below
    // reach the card through that focus.
    s.click(card);
    EXPECT_NE(s.get(card).border_color(), rest) << "the focused card shows its ring";
    EXPECT_EQ(s.get(card).border_color(), gui::rgb(gui::kit::palette::ACCENT));
    // Pairs a choice button with the shortcut it has to announce. The views point at string
    // literals, so they stay valid through the loop.
    struct Key {
        std::string_view button;
        std::string_view keys;
    };
    for (Key k : { Key { "codex-approval-choice-i-7-0", "y" }, Key { "codex-approval-choice-i-7-1", "a" },
             Key { "codex-approval-choice-i-7-2", "n" }, Key { "codex-approval-choice-i-7-3", "escape" } })
        EXPECT_EQ(s.get(k.button).keyshortcuts(), k.keys) << k.button;

    // The first press arms the session grant and sends nothing. The armed state shows in the
    // confirmation text and in the button's new label.
    s.window->key("a");
    s.draw();
    EXPECT_TRUE(s.answers().empty());
    EXPECT_EQ(s.get("codex-session-confirmation-i-7").text(),
        "Session-wide permission requires a second explicit activation.");
    EXPECT_EQ(s.get("codex-approval-choice-i-7-1").text(), "CONFIRM SESSION");
    // The draw above projected the rows again. If that rebuilt the card without its focus, the
    // second press would not reach it and the grant could not be completed by keyboard.
    EXPECT_EQ(s.get(card).border_color(), gui::rgb(gui::kit::palette::ACCENT)) << "still focused";
    s.window->key("a");
    s.draw();
    EXPECT_EQ(s.answers(), std::vector<std::string> { "Integer(7)" });
}

TEST(CodexStage, AMirrorShowsItsStripAndIsReadOnly)
{
    CodexStage s;
    auto& view = *s.rig.control->servers();
    // Asking for an unknown id creates the task, which is then marked as a mirror and made active.
    // All of this happens on the view state, without a runtime event.
    view.thread_mut("m1").title = "Stored task";
    view.begin_mirror("m1");
    view.active_thread_id = "m1";
    // Text is waiting, so the missing send button comes from the mirror and not from an empty
    // composer.
    s.rig.control->fields().composer = "hello";
    s.draw();
    ASSERT_TRUE(s.has("codex-mirror-strip"));
    EXPECT_NE(s.get("codex-mirror-strip").text().find("READ-ONLY"), std::string::npos);
    EXPECT_FALSE(s.has("codex-send")) << "the mirror bar replaces the composer";
    EXPECT_FALSE(s.has("codex-composer-input"));
    EXPECT_TRUE(s.has("codex-mirror-control-bar"));

    // The runtime going down says so over the rows.
    view.runtime_state = state::RuntimeState::Failed;
    // The status line joins the state's name and this text with a colon, giving "Failed: Codex
    // stopped".
    view.status_text = "Codex stopped";
    s.draw();
    EXPECT_EQ(s.get("codex-runtime-status").text(), "Failed: Codex stopped");
}

} // namespace

namespace {

// Guards against a stage that keeps asking for frames while idle. It runs with a pending approval
// card on show and counts frames over five seconds of the app's advanced time, before and after
// one change.
TEST(CodexStage, NoFrameIsDrawnWhileNothingChanges)
{
    CodexStage s;
    s.rig.control_task("t1");
    s.add_request(3);
    s.draw();
    // One second lets the work started by the first draws settle before the count is taken;
    // otherwise a late frame from them would look like idle drawing.
    s.app.advance(std::chrono::seconds(1));
    uint64_t frames = s.window->frames_drawn();
    s.app.advance(std::chrono::seconds(5));
    EXPECT_EQ(s.window->frames_drawn(), frames);
    s.click("codex-developer-activity-toggle");
    // Again a second to settle, so that frames belonging to the click are counted before the
    // second idle stretch begins.
    s.app.advance(std::chrono::seconds(1));
    EXPECT_GT(s.window->frames_drawn(), frames) << "a change draws";
    uint64_t after = s.window->frames_drawn();
    s.app.advance(std::chrono::seconds(5));
    EXPECT_EQ(s.window->frames_drawn(), after);
}

} // namespace

namespace {

using codex::test::json_value;

// Copies the diagnostic texts in the order they are stored. Tests compare the whole list when
// exactly one message is expected, or its back() when earlier ones may be present.
std::vector<std::string> composer_diagnostics(const state::CodexViewState& view)
{
    std::vector<std::string> lines;
    for (const auto& entry : view.diagnostics.entries())
        lines.push_back(entry.text);
    return lines;
}

// Joins the text inputs of a StartTurn command. Other kinds of input, such as images, are skipped,
// and any other command gives an empty string.
std::string started_text(const runtime::CodexRuntimeCommand& command)
{
    std::string out;
    if (auto* start = std::get_if<runtime::CodexRuntimeCommand::StartTurn>(&command.value))
        for (const auto& input : start->input)
            if (auto* text = std::get_if<protocol::CodexInput::Text>(&input.value))
                out += text->text;
    return out;
}

TEST(CodexComposer, TypingFillsTheDraftShiftEnterBreaksAndEnterSends)
{
    CodexStage s;
    s.rig.control_task("t1");
    s.draw();
    s.click("codex-composer-input");
    // The spaces stay in the input after the refused Enter, which is why the draft checked further
    // down begins with three of them.
    s.window->type("   ");
    s.window->key("enter");
    s.draw();
    EXPECT_TRUE(s.rig.local->sent.empty()) << "white space alone is not sent";

    s.window->type("why");
    s.window->key("shift-enter");
    s.window->type("red");
    s.draw();
    // Composer and draft keep the text exactly as typed, leading spaces and line break included.
    // Trimming happens on sending: "   why\nred" goes out as "why\nred".
    EXPECT_EQ(s.rig.control->fields().composer, "   why\nred");
    EXPECT_EQ(s.task().draft, "   why\nred") << "the task keeps its draft";
    EXPECT_TRUE(s.rig.local->sent.empty()) << "Shift+Enter only breaks the line";

    s.window->key("enter");
    s.draw();
    // An ASSERT, because the next line reads sent[0] and must not run on an empty list.
    ASSERT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "StartTurn" });
    EXPECT_EQ(started_text(s.rig.local->sent[0]), "why\nred");
    EXPECT_EQ(s.rig.control->fields().composer, "");
    // Typed without another click, so the input must still have the focus after sending. Had it
    // kept its old text, the composer would now hold more than "next".
    s.window->type("next");
    s.draw();
    EXPECT_EQ(s.rig.control->fields().composer, "next") << "the input was emptied by the send";
}

// Walks through the reasons that block sending, with a new stage for each so that no task, image
// or room carries over. The reason is read from the send button's label or from a notice beside
// it.
TEST(CodexComposer, RefusalsSayWhySendingIsNotPossible)
{
    const std::string waiting = "Select a ready task and enter text or attach an image";
    {
        CodexStage s; // no task
        EXPECT_EQ(s.get("codex-send").label(), waiting);
        EXPECT_FALSE(s.has("codex-composer-input"));
    }
    {
        CodexStage s; // a task but nothing written
        s.rig.control_task("t1");
        s.draw();
        EXPECT_EQ(s.get("codex-send").label(), waiting);
        s.click("codex-send");
        EXPECT_TRUE(s.rig.local->sent.empty());
    }
    {
        CodexStage s; // images for a model that takes no images
        s.rig.control_task("t1");
        // The task names no model, so the catalog's default applies, and this entry lists no image
        // input.
        s.rig.control->servers()->models.push_back(json_value(R"({"id": "plain", "isDefault": true})"));
        // An attached image counts as content even without text, so the model is the one thing
        // left to refuse.
        s.task().remote_images = { "https://example.test/a.png" };
        s.draw();
        EXPECT_EQ(s.get("codex-send").label(), "Choose a Codex model that advertises image input");
        EXPECT_EQ(s.get("codex-image-model-warning").text(),
            "The selected model does not advertise image input. Choose another model or remove the images.");
        s.click("codex-send");
        EXPECT_TRUE(s.rig.local->sent.empty());
    }
    {
        CodexStage s; // in a room without the task's lease
        s.rig.control_task("t1");
        // Joining comes after the task is made, and no lease is taken, so the task turns
        // read-only: both the message input and the image field disappear.
        s.rig.join_room();
        s.draw();
        EXPECT_EQ(s.get("codex-controller-lease-required").text(),
            "Read-only until this ORVILAN peer holds the cooperative controller lease.");
        EXPECT_FALSE(s.has("codex-composer-input"));
        EXPECT_FALSE(s.has("codex-image-url"));
    }
}

TEST(CodexComposer, ModelAndEffortChipsCycleTheCatalogUntilATurnRuns)
{
    CodexStage s;
    // Model "a" lists two efforts, while the default "b" lists none. That lets the test tell an
    // effort chip with nothing to cycle from one that has choices.
    s.rig.control->servers()->models = {
        json_value(
            R"({"id": "a", "supportedReasoningEfforts": [{"reasoningEffort": "low"}, {"reasoningEffort": "high"}]})"),
        json_value(R"({"id": "b", "isDefault": true})")
    };
    s.rig.control_task("t1");
    s.draw();
    EXPECT_EQ(s.get("codex-model-cycle").text(), "SERVER MODEL");
    EXPECT_EQ(s.get("codex-effort-cycle").text(), "DEFAULT EFFORT");
    s.click("codex-effort-cycle"); // the default model "b" lists no effort
    EXPECT_EQ(s.task().reasoning_effort, std::nullopt);

    // The task had no model of its own, so the first step picks the first catalog entry, although
    // "b" is the default.
    s.click("codex-model-cycle");
    EXPECT_EQ(s.get("codex-model-cycle").text(), "a");
    std::vector<std::string> efforts;
    // Three clicks make a full round for two efforts: low, high, then back to no choice, shown as
    // "DEFAULT EFFORT".
    for (int step = 0; step < 3; ++step) {
        s.click("codex-effort-cycle");
        efforts.push_back(s.get("codex-effort-cycle").text());
    }
    EXPECT_EQ(efforts, (std::vector<std::string> { "LOW", "HIGH", "DEFAULT EFFORT" }));
    s.click("codex-model-cycle");
    EXPECT_EQ(s.task().model, "b");

    // Setting a turn id by hand is enough to mark the task as running. The click below must then
    // leave the model at "b".
    s.task().current_turn_id = "turn-1";
    s.draw();
    s.click("codex-model-cycle");
    EXPECT_EQ(s.task().model, "b") << "the model stays while a turn runs";
}

TEST(CodexComposer, ImageUrlsAreCheckedAttachedOnceAndRemovable)
{
    const std::string scheme = "Remote images require an http or https URL";
    struct Case {
        std::string typed;
        std::optional<std::string> attached;
    };
    // The scheme is compared as written, so the upper-case "HTTPS" is refused like "ftp".
    // Surrounding spaces are cut off before the check, and an empty field gets the same message as
    // a wrong scheme.
    for (const Case& c : { Case { "ftp://example.test/a.png", std::nullopt },
             Case { "HTTPS://example.test/a.png", std::nullopt }, Case { "", std::nullopt },
             Case { "  http://example.test/a.png  ", "http://example.test/a.png" } }) {
        // A new stage for each case keeps the diagnostics to the single message that this case
        // causes.
        CodexStage s;
        s.rig.control_task("t1");
        s.draw();
        s.click("codex-image-url");
        s.window->type(c.typed);
        s.click("codex-add-remote-image");
        if (c.attached) {
            EXPECT_EQ(s.task().remote_images, std::vector<std::string> { *c.attached });
            EXPECT_EQ(s.rig.control->fields().image_url, "");
            EXPECT_EQ(
                s.get(gui::ElementId("codex-remote-image", 0).text()).label(), "Attached remote image 1");
        } else {
            EXPECT_TRUE(s.task().remote_images.empty()) << c.typed;
            EXPECT_EQ(composer_diagnostics(*s.rig.control->servers()), std::vector<std::string> { scheme });
            EXPECT_EQ(s.rig.control->fields().image_url, c.typed) << "the field keeps its text";
        }
    }

    CodexStage s;
    s.rig.control_task("t1");
    s.draw();
    // Enter in the field adds the URL just as the button does. The second round finds the URL
    // attached already, yet still clears the field.
    for (int twice = 0; twice < 2; ++twice) {
        s.click("codex-image-url");
        s.window->type("https://example.test/same.png");
        s.window->key("enter");
        s.draw();
    }
    EXPECT_EQ(s.task().remote_images.size(), 1u) << "an equal URL is not added twice";
    EXPECT_EQ(s.rig.control->fields().image_url, "") << "but the field is emptied";

    // Five local and three remote images make eight together, the most that one turn takes; the
    // limit counts both kinds.
    s.task().local_images = { "/a.png", "/b.png", "/c.png", "/d.png", "/e.png" };
    s.task().remote_images = { "https://x/1", "https://x/2", "https://x/3" };
    s.draw();
    s.click("codex-image-url");
    // This URL is already attached, but the message is the one about the limit: the count is
    // checked before duplicates are looked for.
    s.window->type("https://x/1");
    s.click("codex-add-remote-image");
    EXPECT_EQ(s.task().remote_images.size(), 3u);
    EXPECT_EQ(composer_diagnostics(*s.rig.control->servers()).back(),
        "At most eight images may be attached to one turn");
    // Position 0 means that the chip's text starts with the bare file name, not with "/e.png".
    EXPECT_EQ(s.get(gui::ElementId("codex-local-image", 4).text()).text().find("e.png"), 0u);

    // The numbers are positions in the two separate lists. Removing local 0 moves "/b.png" to the
    // front, and removing remote 2 drops the last of three.
    s.click(gui::ElementId("codex-remove-local-image", 0).text());
    s.click(gui::ElementId("codex-remove-remote-image", 2).text());
    EXPECT_EQ(s.task().local_images.front(), "/b.png");
    EXPECT_EQ(s.task().remote_images.size(), 2u);
}

TEST(CodexComposer, PastedOrChosenFilesAttachAndPastedTextIsTyped)
{
    // The process id in the name keeps test runs that happen at the same time from sharing, or
    // deleting, each other's file.
    const std::filesystem::path image = std::filesystem::temp_directory_path()
        / ("orvilan-composer-paste-" + std::to_string(::getpid()) + ".png");
    {
        // The file has to exist, because missing paths are ignored. Its three bytes are no real
        // image, so attaching does not depend on decoding the content.
        std::ofstream(image) << "png";
    }
    CodexStage s;
    s.rig.control_task("t1");
    s.draw();
    s.click("codex-composer-input");
    s.app.app().write_to_clipboard(gui::ClipboardItem::paths({ image }));
    s.window->key("ctrl-v");
    s.draw();
    EXPECT_EQ(s.task().local_images, std::vector<std::string> { image.string() });
    EXPECT_EQ(s.rig.control->fields().composer, "") << "the file's name is not pasted as text";
    EXPECT_EQ(s.get(gui::ElementId("codex-local-image", 0).text()).label(),
        "Attached local image " + image.filename().string());

    s.app.app().write_to_clipboard(gui::ClipboardItem::text("plain words"));
    // The dialog's files join the same task; a canceled dialog changes nothing.
    s.app.dialogs().answer_next_paths({ image, image.string() + ".missing.png" });
    s.click("codex-attach-local-image");
    // Dialog replies are set up before the click that opens the dialog: the first click gets the
    // two paths, the second gets a cancel.
    s.app.dialogs().cancel_next();
    s.click("codex-attach-local-image");
    ASSERT_EQ(s.app.dialogs().path_prompts.size(), 2u);
    EXPECT_EQ(s.app.dialogs().path_prompts[0].prompt, "Attach local images to the active Codex task");
    // The chosen image was already attached by the paste, so it is not added again, and the path
    // that does not exist is dropped with a diagnostic.
    EXPECT_EQ(s.task().local_images, std::vector<std::string> { image.string() }) << "one entry per file";
    EXPECT_EQ(composer_diagnostics(*s.rig.control->servers()).back(),
        "Ignored a missing or unsupported local image");
    // Attaching by button involved other elements, so the input is focused again before the paste.
    s.click("codex-composer-input");

    s.window->key("ctrl-v");
    s.draw();
    EXPECT_EQ(s.rig.control->fields().composer, "plain words");
    EXPECT_EQ(s.task().local_images.size(), 1u);
    std::filesystem::remove(image);
}

TEST(CodexComposer, TheMirrorBarCopiesTheVisibleTranscriptAndArmsTheTakeOver)
{
    CodexStage s;
    auto& view = *s.rig.control->servers();
    view.thread_mut("m1");
    view.begin_mirror("m1"); // a mirror starts empty: its items follow
    view.active_thread_id = "m1";
    // Fetched after begin_mirror, so the items added below go into the mirrored task in its
    // emptied state.
    auto& task = view.thread_mut("m1");
    auto item = [&](const char* id, state::CodexItemKind kind, const char* text) {
        state::CodexTimelineItem one;
        one.id = id;
        one.turn_id = "turn";
        one.kind = kind;
        one.text = text;
        one.completed = true;
        task.items.push_back(one);
    };
    item("u", state::CodexItemKind::UserMessage, "why red");
    item("c", state::CodexItemKind::CommandExecution, "ninja");
    item("a", state::CodexItemKind::AgentMessage, "a typo");
    s.rig.control->settings_mut().ui.show_developer_activity = false;
    s.draw();
    // Returns a marker when the clipboard has no entry, so that a copy which wrote an empty text
    // can be told from one that wrote nothing.
    auto copied = [&] {
        auto clip = s.app.app().read_from_clipboard();
        return clip && !clip->entries.empty() ? clip->entries[0].text : std::string("(nothing)");
    };
    // Entries are a heading, a line break and the text, with a blank line between entries. The
    // command is left out because activity is hidden.
    EXPECT_EQ(view::visible_transcript(*s.rig.control), "USER\nwhy red\n\nCODEX\na typo");
    s.click("codex-mirror-copy");
    EXPECT_EQ(copied(), "USER\nwhy red\n\nCODEX\na typo");
    // No draw() follows this change: the copy button has to read the setting when clicked, not
    // when it was last drawn.
    s.rig.control->settings_mut().ui.show_developer_activity = true;
    s.click("codex-mirror-copy");
    EXPECT_EQ(copied(), "USER\nwhy red\n\nCOMMAND\nninja\n\nCODEX\na typo");
    // The later item goes first so that the positions hold. With the front item erased first, two
    // items would remain and begin() + 2 would be the end, which must not be erased. What is left
    // is the command alone.
    task.items.erase(task.items.begin() + 2);
    task.items.erase(task.items.begin());
    s.rig.control->settings_mut().ui.show_developer_activity = false;
    s.draw();
    s.click("codex-mirror-copy");
    EXPECT_EQ(copied(), "") << "only activity, hidden: an empty text is written all the same";

    EXPECT_EQ(s.get("codex-take-control-composer").text(), "TAKE CONTROL");
    // The first click merely arms the take-over and changes the label. Stopping the mirror next
    // ends it without a confirmation, and the bar goes with it.
    s.click("codex-take-control-composer");
    EXPECT_EQ(s.get("codex-take-control-composer").text(), "CONFIRM CONTROL");
    s.click("codex-stop-mirror-composer");
    EXPECT_FALSE(s.rig.control->servers()->mirror);
    EXPECT_FALSE(s.has("codex-mirror-control-bar"));
}

TEST(CodexComposer, AMessageStartsATurnWhoseAnswerStreamsIn)
{
    CodexStage s;
    s.rig.control_task("t1");
    s.draw();
    s.click("codex-composer-input");
    s.window->type("say hello");
    s.window->key("enter");
    s.draw();
    ASSERT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "StartTurn" });
    EXPECT_TRUE(s.window->find_text("say hello")) << "the message waits in the transcript";

    using Event = protocol::NormalizedEvent;
    // Wraps a protocol event in the form the runtime delivers, so the test drives control along
    // the path for runtime events instead of changing the state by hand.
    auto normalized = [](Event e) { return runtime::CodexRuntimeEvent::Normalized { std::move(e) }; };
    // The order follows a real turn: the turn starts, then its message item with empty text, then
    // the pieces addressed to that turn and item.
    s.rig.deliver(normalized(
        { Event::TurnStarted { "t1", json_value(R"({"id": "turn-1", "status": "inProgress"})") } }));
    s.rig.deliver(normalized({ Event::ItemStarted {
        "t1", "turn-1", json_value(R"({"id": "m1", "type": "agentMessage", "text": ""})") } }));
    s.draw();
    ASSERT_TRUE(s.has("codex-stop")) << "a running turn shows its stop control";
    EXPECT_FALSE(s.has("codex-send"));
    // The pieces break inside words, so they must be joined exactly as they come: "Hel", "lo the"
    // and "re" give "Hello there". A frame after each piece draws the partial text as well.
    for (std::string part : { "Hel", "lo the", "re" }) {
        s.rig.deliver(normalized({ Event::ItemDelta {
            protocol::DeltaKind::AgentMessage, "t1", "turn-1", "m1", std::nullopt, part } }));
        s.draw();
    }
    EXPECT_TRUE(s.window->find_text("Hello there"));

    // Once the server has the message, writing while the turn runs steers it; stop interrupts it.
    s.rig.deliver(normalized({ Event::ItemCompleted { "t1", "turn-1",
        json_value(
            R"({"id": "u1", "type": "userMessage", "content": [{"type": "text", "text": "say hello"}]})") } }));
    s.click("codex-composer-input");
    s.window->type("shorter");
    s.draw();
    // With a turn running, the written text goes out as SteerTurn rather than as a second
    // StartTurn. Stop comes last because it interrupts the turn that steering needs.
    s.click("codex-steer");
    s.click("codex-stop");
    EXPECT_EQ(test::command_names(s.rig.local->sent),
        (std::vector<std::string> { "StartTurn", "SteerTurn", "InterruptTurn" }));
}

} // namespace
