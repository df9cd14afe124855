// The Codex composer's own keys, drops and growth in the task stage over task control: Escape drops the
// three armed confirmations and is passed on when none is armed, files dropped through the window
// system attach to the active task, and the row limit follows the window's width while the composer is
// empty.
#include "codex/control/room_link.hpp"
#include "codex/tests/control/control_support.hpp"
#include "codex/view/composer.hpp"
#include "codex/view/stage.hpp"

#include "gui/platform/drops.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace {

using namespace codex;

// The root view of the test window. Each render passes the same control and StageMemory to
// view::task_body, so what the composer keeps in the memory outlives the frame although the
// elements are built anew.
struct ComposerHolder : gui::Render<ComposerHolder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<ComposerHolder>& cx) override
    {
        // The tests change the state behind control's back, so every frame projects as control would.
        memory->stale = true;
        return gui::div().size_full().flex().flex_col().child(view::task_body(control, memory, id, cx));
    }
};

// Joins a control rig, a test app and one window that shows the task stage. Members are destroyed
// in reverse order, so the window and the app go before the rig, whose control the holder only
// borrows.
struct Composer {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::shared_ptr<view::StageMemory> memory;

    explicit Composer(gui::test::TestOptions options = {}, gui::Size size = { 1000, 700 })
        : app(options)
    {
        // The builder copies h.memory out before h is returned, so the tests read the very
        // StageMemory that the holder renders with. The copy is of the shared pointer only, which
        // still points at the same memory after h is moved.
        window = app.open_window(size, [&](gui::Window&, gui::App& a) {
            return a.new_entity<ComposerHolder>([&](gui::Context<ComposerHolder>& cx) {
                ComposerHolder h;
                // The empty deleter leaves the rig as the only owner: when the holder drops its
                // pointer, control is not deleted a second time.
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                // The id is taken while the entity is still being built; render passes it on to
                // task_body.
                h.id = cx.weak_entity().entity_id();
                memory = h.memory;
                return h;
            });
        });
        draw();
    }
    // Draws, lets the queued work run, then draws again, so that the elements the probes find
    // already show what that work changed.
    void draw()
    {
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    // A missing element is recorded as a failure with its id, and an empty probe stands in for it,
    // so the calling test goes on instead of reading an empty optional.
    gui::test::ElementProbe get(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    // Aims at the center of the element as it was last drawn. A test that has just changed the
    // state must call draw() first, or the click goes by the old layout.
    void click(std::string_view id)
    {
        window->click(get(id).center());
        draw();
    }
    // Needs an active task, since the pointer is read without a check. The tests that call it run
    // control_task first.
    state::CodexThreadState& task() { return *rig.control->servers()->active_thread_mut(); }
    /// The row limit the composer's text area grows to now.
    int applied_rows()
    {
        // The limit is read from the text area itself and not from control's composer_rows,
        // because the two may differ: with a draft present the field can say 12 while the area
        // still stops at 8.
        const view::ComposerView& composer = memory->composer->read(app.app());
        return composer.text->read(app.app()).max_rows();
    }
};

TEST(CodexComposerKeys, EscapeDropsWhatIsArmedAndOtherwiseLeavesTheKeyToTheComposer)
{
    // `arm` brings about the state under test and `armed` tells whether it stands. `armed` is
    // asked twice, before the key and after it, and `dropped` says whether the second answer must
    // be no.
    struct Case {
        const char* what;
        const char* key;
        std::function<void(Composer&)> arm;
        std::function<bool(Composer&)> armed;
        bool dropped;
    };
    // The first and the third row arm the same session grant, once by the button and once through
    // answer_fixed. The last row presses Escape with Shift held and expects the grant to stay
    // armed, so the modifier counts.
    const std::vector<Case> cases {
        { "a session grant", "escape", [](Composer& c) { c.click("codex-approval-choice-i-7-1"); },
            [](Composer& c) { return c.get("codex-approval-choice-i-7-1").text() == "CONFIRM SESSION"; },
            true },
        { "a detach of a working task", "escape",
            [](Composer& c) {
                // The turn id marks the task as working before the detach is asked for. The armed
                // check then expects detach_task to have left a confirmation waiting.
                c.task().current_turn_id = "turn-1";
                c.rig.control->detach_task("t1");
            },
            [](Composer& c) { return c.rig.control->detach_confirmation().has_value(); }, true },
        { "a session grant, with Shift held", "shift-escape",
            [](Composer& c) {
                // The first answer of this kind sends nothing. It leaves the request focused,
                // which is what the row reads as armed.
                c.rig.control->answer_fixed(
                    "t1", protocol::RequestId::integer(7), protocol::ApprovalDecision::AcceptForSession);
            },
            [](Composer& c) { return c.rig.control->focused_request().has_value(); }, false },
    };
    for (const Case& one : cases) {
        // A fresh fixture for each row, so that no armed state, draft or sent command carries over
        // from the row before.
        Composer c;
        c.rig.control_task("t1");
        // The request has to exist before the redraw, since the button's id is made with the
        // request's: integer 7 is found as codex-approval-choice-i-7-1.
        c.task().pending_requests.emplace(protocol::RequestId::integer(7),
            protocol::CodexApprovalRequest { protocol::CodexApprovalRequest::Command {
                .id = protocol::RequestId::integer(7), .thread_id = "t1", .command = "make" } });
        c.draw();
        one.arm(c);
        c.draw();
        // Without this stop, a row whose arming had no effect would pass later as one that the key
        // had dropped.
        ASSERT_TRUE(one.armed(c)) << one.what;
        // The draft is typed after the arming, so the key arrives with the focus in a text area
        // that holds text. Neither the click nor the typing may disarm: the Shift row still
        // expects its grant afterwards.
        c.click("codex-composer-input");
        c.window->type("draft");
        // Counted just before the key, so that projections caused by arming and typing do not pass
        // for the one that must follow the drop.
        int syncs = c.rig.host.transcript_syncs;
        c.window->key(one.key);
        c.draw();
        EXPECT_EQ(one.armed(c), !one.dropped) << one.what;
        EXPECT_EQ(c.rig.control->fields().composer, "draft") << one.what;
        // No row may send a command to the server, neither an answer to request 7 nor the draft.
        EXPECT_TRUE(c.rig.local->sent.empty()) << one.what;
        // `what` is a plain character pointer; the std::string on the right makes this compare the
        // letters and not the addresses. Whoever renames the first row must rename it here too, or
        // the check is skipped in silence.
        if (one.dropped && one.what == std::string("a session grant")) {
            EXPECT_GT(c.rig.host.transcript_syncs, syncs) << "the card is projected again";
        }
    }

    // With nothing armed the key is not taken here.
    Composer c;
    c.rig.control_task("t1");
    c.draw();
    // The handler is called directly and not through the window, because its return value is what
    // tells whether the key was taken.
    EXPECT_FALSE(view::handle_codex_key_down(*c.rig.control, *gui::Keystroke::parse("escape")));
    c.rig.control->answer_fixed(
        "t1", protocol::RequestId::integer(1), protocol::ApprovalDecision::AcceptForSession);
    EXPECT_FALSE(c.rig.control->focused_request()) << "no such request: nothing was armed";
}

// Taking control needs two clicks, and the first only changes the label. Escape must undo that
// first step completely: the click after it has to arm again and not count as the second click.
TEST(CodexComposerKeys, EscapeTurnsConfirmControlBackIntoTakeControl)
{
    Composer c;
    auto& view = *c.rig.control->servers();
    // The mirror is set up straight in the view state, with no room behind it: the thread entry,
    // then the mirroring, then the active id. The refusal test below goes through mirror_task
    // instead.
    view.thread_mut("m1").title = "Stored";
    view.begin_mirror("m1");
    view.active_thread_id = "m1";
    c.draw();
    c.click("codex-take-control-composer");
    EXPECT_EQ(c.get("codex-take-control-composer").text(), "CONFIRM CONTROL");
    // The text area was never clicked in this test, so Escape works here without the focus being
    // in a draft.
    c.window->key("escape");
    c.draw();
    EXPECT_EQ(c.get("codex-take-control-composer").text(), "TAKE CONTROL");
    c.click("codex-take-control-composer");
    EXPECT_EQ(c.get("codex-take-control-composer").text(), "CONFIRM CONTROL")
        << "a new first click arms again";
}

// A room that hands over what a test queues and keeps what it is sent.
struct QueuedRoom final : control::RoomPort {
    using Cmd = collaboration::runtime::CollaborationCommand;
    using Ev = collaboration::runtime::CollaborationEvent;
    // Accepts every command, so a command counts as sent once it stands in `sent`. No answer comes
    // of it unless the test queues one.
    bool try_send(Cmd command) override
    {
        sent.push_back(std::move(command));
        return true;
    }
    // Hands over one event per call in the order queued. An empty result means that nothing is
    // waiting, not that the room is over; that is an event of its own, RoomEnded.
    std::optional<Ev> try_receive() override
    {
        if (events.empty())
            return std::nullopt;
        Ev event = std::move(events.front());
        events.pop_front();
        return event;
    }
    std::vector<Cmd> sent;
    std::deque<Ev> events;
};

// Each row runs the whole course: another peer holds the lease, two clicks ask for it, the room
// denies it, the bar shows the reason, and one of three endings takes the reason away again.
TEST(CodexComposerTakeControl, ARefusalSaysWhyInTheMirrorBarUntilThatLeaseOrTheRoomEnds)
{
    using Ev = QueuedRoom::Ev;
    using collaboration::protocol::LeaseState;
    // The same text goes into the denial and is expected in the bar, so the room's reason must
    // appear word for word.
    const std::string refused = "Another ORVILAN peer holds this task lease; continue mirroring or fork";
    const control::LeaseKey m1 { server::CodexServerId::local(), "m1" };
    // Now in Unix milliseconds plus 600,000, which is ten minutes ahead, so the lease does not run
    // out by the clock while the test runs.
    const uint64_t later = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                                        .count())
        + 600'000;
    struct Case {
        const char* name;
        Ev ending;
    };
    // The first two endings name the same lease key as the denial. RoomEnded names no task and
    // must clear the sentence all the same.
    const std::vector<Case> cases {
        { "the holder detaches the task", Ev { Ev::LeaseUpdated { m1, LeaseState::free(), 3 } } },
        { "the holder's lease runs out", Ev { Ev::LeaseUpdated { m1, LeaseState::expired(), 3 } } },
        { "the host ends the room", Ev { Ev::RoomEnded {} } },
    };
    for (const Case& one : cases) {
        // Narrow, so that the sentence needs two lines.
        Composer c({}, { 420, 700 });
        auto port = std::make_unique<QueuedRoom>();
        // The raw pointer is taken before the port moves into the link. It stays good for as long
        // as the link owns the port, which covers the rest of the loop body.
        QueuedRoom* room = port.get();
        control::RoomLink link(std::move(port), std::nullopt);
        link.attach(c.rig.control.get());
        // The room opens with m1 leased to the peer p2, so this side can only mirror the task.
        room->events.push_back(
            Ev { Ev::Joined { "room-1", "me", 1, {}, { { "me", "Me", true }, { "p2", "Other", true } },
                { { m1, LeaseState::held("p2", "Other", later) } } } });
        // Queued events take effect when consume() is called, and appear on screen after a draw.
        // Every push below is followed by both, in that order.
        link.consume();
        c.rig.control->servers()->thread_mut("m1").title = "Stored";
        c.rig.control->mirror_task("m1");
        c.draw();
        EXPECT_FALSE(c.has("codex-take-control-refused")) << one.name;

        c.click("codex-take-control-composer");
        c.click("codex-take-control-composer");
        // Two clicks give exactly one command: the first click arms and the second asks. The count
        // also shows that joining and mirroring sent nothing.
        ASSERT_EQ(room->sent.size(), 1u) << one.name;
        ASSERT_TRUE(std::holds_alternative<QueuedRoom::Cmd::AcquireLease>(room->sent[0].value));
        room->events.push_back(Ev { Ev::LeaseDenied { m1, refused } });
        link.consume();
        c.draw();
        ASSERT_TRUE(c.has("codex-take-control-refused")) << one.name;
        EXPECT_EQ(c.get("codex-take-control-refused").text(), refused);
        EXPECT_GT(c.get("codex-take-control-refused").bounds().size.height, 24.0f) << "wrapped, not cut off";
        // The denial also puts the button back to its first step, so another attempt again needs
        // two clicks.
        EXPECT_EQ(c.get("codex-take-control-composer").text(), "TAKE CONTROL");
        EXPECT_TRUE(c.has("codex-mirror-control-bar")) << "still read-only";

        room->events.push_back(one.ending);
        link.consume();
        c.draw();
        EXPECT_FALSE(c.has("codex-take-control-refused")) << one.name;
        // The ending removes the sentence only. The task stays a mirror, even when the room itself
        // is gone.
        EXPECT_TRUE(c.has("codex-mirror-control-bar")) << one.name;
        // The link is destroyed before the fixture, so control is taken off it while both still
        // exist.
        link.attach(nullptr);
    }
}

// Real Qt drag and drop events are sent to the native window, so the drop takes the path of the
// window system and not that of the test window's own input calls.
TEST(CodexComposerDrop, FilesDroppedFromOutsideAttachToTheActiveTask)
{
    platform::TempFolder folder;
    // The space in the name matters: a file URL writes it as %20, and the attachment must come out
    // as the plain path again.
    const std::filesystem::path image = folder.path() / "shot one.png";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the drag begins.
    std::ofstream(image) << "png";

    Composer c(gui::test::TestOptions { .qt_windows = true });
    c.rig.control_task("t1");
    c.draw();
    QWindow* native = c.window->native_window();
    ASSERT_TRUE(native);
    EXPECT_FALSE(c.has("codex-image-drop-target")) << "hidden until files are dragged over the composer";

    // One point serves all three events. It is taken while the composer is laid out.
    const gui::Point at = c.get("codex-composer").center();
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(image.string())) });
    // The events keep a pointer to `data`, which must therefore outlive them. The enter event
    // takes whole pixels, hence the casts; the drop events take fractions.
    QDragEnterEvent enter(
        QPoint(int(at.x), int(at.y)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once and returns after the handlers have run, so the outcome can be
    // read without waiting for the event loop.
    QCoreApplication::sendEvent(native, &enter);
    c.draw();
    ASSERT_TRUE(c.has("codex-image-drop-target"));
    EXPECT_EQ(c.get("codex-image-drop-target").text(), "Drop local images to attach");

    QDropEvent drop(QPointF(at.x, at.y), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &drop);
    c.draw();
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(c.task().local_images, std::vector<std::string> { image.string() });
    EXPECT_FALSE(c.has("codex-image-drop-target")) << "the drop ends the drag";

    // A peer without the task's lease has no drop target: the window refuses the files.
    c.rig.join_room();
    c.draw();
    // A new event with an accept flag of its own, since the first one is already accepted. The
    // file is the same, so the count below would rise to two if it were attached again.
    QDropEvent refused(QPointF(at.x, at.y), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_EQ(c.task().local_images.size(), 1u);
}

// Window widths of 720, 800 and 1000 give 8, 10 and 12 rows. The width sets control's number at
// once, but the text area takes it over only when there is no draft.
TEST(CodexComposerGrowth, TheRowLimitFollowsTheWidthOnlyWhileTheComposerIsEmpty)
{
    Composer c({}, { 720, 700 });
    c.rig.control_task("t1");
    c.draw();
    EXPECT_EQ(c.applied_rows(), 8);
    c.click("codex-composer-input");
    c.window->type("long thoughts");
    c.window->window().resize({ 1000, 700 });
    c.draw();
    EXPECT_EQ(c.rig.control->fields().composer_rows, 12u) << "the new limit is known";
    EXPECT_EQ(c.applied_rows(), 8) << "but the area does not change its maximum while the user types";
    // Emptying the draft is enough to let the waiting limit through: the area goes from 8 to 12
    // with no further resize.
    c.rig.control->composer_changed("");
    c.draw();
    EXPECT_EQ(c.applied_rows(), 12);
    // With the composer empty the limit also falls at once, from 12 to 10.
    c.window->window().resize({ 800, 700 });
    c.draw();
    EXPECT_EQ(c.applied_rows(), 10);
}

// A picked emoji comes with the server and the task it was picked for. Both must match the task
// now shown, and that task must be writable; otherwise the draft stays as it is.
TEST(CodexComposerEmoji, APickedEmojiGoesToTheCaretOfItsOwnWritableTaskOnly)
{
    const server::CodexServerId local = server::CodexServerId::local();
    Composer c;
    c.rig.control_task("t1");
    c.rig.control_task("t2");
    // Both tasks are under control and t1 is shown, so the refusal for t2 can only come from its
    // not being the selected one.
    c.rig.control->select_task("t1");
    c.draw();
    c.click("codex-composer-input");
    c.window->type("ab");
    // Moves the caret between the two letters, so that an insertion at the caret and one at the
    // end give different texts.
    c.window->key("left");
    c.draw();
    // Redraws after a refusal too, so that the draft checked next is the settled one in either
    // case.
    auto insert = [&](const server::CodexServerId& server, const std::string& thread) {
        bool done = view::insert_composer_emoji(*c.memory->composer, *c.rig.control, server, thread,
            "\U0001F642", c.window->window(), c.app.app());
        c.draw();
        return done;
    };
    EXPECT_FALSE(insert(local, "t2")) << "picked for another task";
    EXPECT_FALSE(insert(server::CodexServerId::remote("team"), "t1")) << "picked on another server";
    EXPECT_EQ(c.rig.control->fields().composer, "ab");
    EXPECT_TRUE(insert(local, "t1"));
    EXPECT_EQ(c.rig.control->fields().composer, "a\U0001F642b") << "at the caret";
    // The emoji takes four bytes in UTF-8. The letter must land behind all of it, which shows that
    // the caret moved past the whole character.
    c.window->type("c");
    c.draw();
    EXPECT_EQ(c.rig.control->fields().composer, "a\U0001F642cb") << "the composer keeps the focus";

    c.rig.join_room(); // the lease is not held: the task became read-only
    c.draw();
    // The same arguments succeeded a moment ago; only the lost lease makes the difference.
    EXPECT_FALSE(insert(local, "t1"));
    EXPECT_EQ(c.rig.control->fields().composer, "a\U0001F642cb");
}

TEST(CodexComposerEmoji, TheEmojiButtonOpensThePickerForItsTaskWhileItIsWritable)
{
    Composer c;
    std::vector<std::string> opened;
    // A recorder takes the place of the real toggle, so no picker opens and each call leaves one
    // line with server and task.
    c.memory->emoji->toggle = [&](const server::CodexServerId& server, const std::string& thread, gui::App&) {
        opened.push_back(server.display() + " " + thread);
    };
    c.draw();
    EXPECT_EQ(c.get("codex-emoji-trigger").label(), "Emoji are available for a writable Codex composer");
    // The button is drawn without a task as well, so the click does land on it; it must simply not
    // call the toggle.
    c.click("codex-emoji-trigger");
    EXPECT_TRUE(opened.empty()) << "no task";

    c.rig.control_task("t1");
    c.draw();
    EXPECT_EQ(c.get("codex-emoji-trigger").label(), "Open offline emoji picker");
    c.click("codex-emoji-trigger");
    // One entry in all: the click made without a task added nothing, and the second passed on the
    // active server and task.
    EXPECT_EQ(opened, std::vector<std::string> { "LOCAL t1" });
}

} // namespace
