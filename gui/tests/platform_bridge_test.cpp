/*
 * Drives drag-and-drop and accessibility through a test window and checks what the application and
 * Qt see. A test opens a scene from a builder closure, draws it, looks elements up by id, sends
 * input or Qt events, and reads the result. State that has to outlive one build sits behind shared
 * pointers, held by the closure and the test body alike. After a change the order is refresh where
 * no input caused it, then draw, then read, because the exported accessibility tree follows the
 * drawn frame.
 */
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/input.hpp"
#include "gui/platform/accessibility.hpp"
#include "gui/platform/drops.hpp"
#include "gui/test/scene.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;
using Paths = std::vector<std::filesystem::path>;

struct DropScene {
    // Shared because the drop handlers made in build() keep their own copy of the pointer and run
    // long after build() has returned. The test reads the same vector through the scene.
    std::shared_ptr<std::vector<std::string>> heard = std::make_shared<std::vector<std::string>>();

    AnyElement build() const
    {
        // Makes a handler tagged with the name of its element. Both captures are by value, since
        // the handler outlives this call and the local lambda.
        auto log = [heard = heard](std::string who) {
            return [heard, who](const ExternalPaths& dropped, Window&, App&) {
                // One entry per path, so a drop of two files on one element shows up as two lines
                // in order.
                for (const auto& path : dropped.paths)
                    heard->push_back(who + " " + path.string());
            };
        };
        // The panel covers 300 by 200 and the inner box covers x 20 to 120 and y 20 to 70 inside
        // it. A point over the inner box is therefore over two takers at once, which is what makes
        // the choice of the topmost one observable.
        Div panel = div().id("panel").w(px(300)).h(px(200)).relative();
        Div inner = div().id("inner").absolute().top(px(20)).left(px(20)).w(px(100)).h(px(50));
        panel.child(on_drop_paths(std::move(inner), log("inner")));
        // The "elsewhere" box is a sibling of the panel with no drop handler on it or on the root,
        // giving a spot where nothing takes files.
        return div()
            .id("root")
            .size_full()
            .child(on_drop_paths(std::move(panel), log("panel")))
            .child(div().id("elsewhere").w(px(100)).h(px(40)));
    }
};

// Calls the drop functions directly, without Qt events, and checks both their return values and
// which handler heard the paths.
TEST(Drops, TheTopmostTakerUnderThePointerGetsThePaths)
{
    test::TestApp app;
    // Declared before the window because the builder captures it by reference, so it has to be
    // destroyed after the window.
    DropScene scene;
    auto window = test::open_scene(app, { 400, 400 }, [&](Window&, App&) { return scene.build(); });
    window.draw();
    Window& w = window.window();
    Point inner = window.find("inner")->center();
    // Measured from the panel's own origin: 250 is past the inner box's right edge at 120 and 150
    // is below its bottom at 70, yet both are within 300 by 200. The point hits the panel alone.
    Point panel = window.find("panel")->bounds().origin + Point { 250, 150 };
    Point elsewhere = window.find("elsewhere")->center();

    // The result says whether something under the pointer would take the paths. Hovering also
    // records the position, which the next two checks read back.
    EXPECT_TRUE(drag_paths_over(w, inner, { "/tmp/a.png" }, app.app()));
    EXPECT_EQ(drag_position(w), inner);
    EXPECT_TRUE(is_dragged_over(w, window.find("inner")->bounds()));
    EXPECT_FALSE(drag_paths_over(w, elsewhere, { "/tmp/a.png" }, app.app())) << "nothing takes it there";
    // Ends the drag without a drop, so the position is empty afterwards and the drops below start
    // with no hover before them.
    drag_left(w);
    EXPECT_FALSE(drag_position(w));

    EXPECT_TRUE(drop_paths(w, inner, { "/tmp/a.png", "/tmp/b.jpg" }, app.app()));
    EXPECT_TRUE(drop_paths(w, panel, { "/tmp/c.png" }, app.app()));
    EXPECT_FALSE(drop_paths(w, elsewhere, { "/tmp/d.png" }, app.app()));
    EXPECT_FALSE(drop_paths(w, inner, {}, app.app())) << "a drop without files is nobody's";
    // Comparing the whole log proves three things: the panel did not also hear the drop on its
    // inner box, the order of files is kept, and the two refused drops reached no handler.
    EXPECT_EQ(*scene.heard,
        (std::vector<std::string> { "inner /tmp/a.png", "inner /tmp/b.jpg", "panel /tmp/c.png" }));
    EXPECT_FALSE(drag_position(w)) << "the drop ends the drag";
}

// The same scene, this time fed by real Qt events sent to the native window, which is why the app
// is created with qt_windows on.
TEST(Drops, QtDragEventsFromOutsideReachTheTaker)
{
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    DropScene scene;
    auto window = test::open_scene(app, { 400, 400 }, [&](Window&, App&) { return scene.build(); });
    window.draw();
    QWindow* native = window.native_window();
    ASSERT_TRUE(native);
    Point inner = window.find("inner")->center();
    QPointF at(inner.x, inner.y);
    // Qt's drag events keep a pointer to the mime data and do not own it, so it has to outlive
    // both events below.
    QMimeData data;
    // One local file with a space in its name and one remote address. The expected log holds a
    // single plain path, so the remote entry is dropped without spoiling the rest.
    data.setUrls({ QUrl::fromLocalFile("/tmp/shot one.png"), QUrl("https://example.invalid/remote.png") });

    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the accepted flag can be read on the next line without
    // running the event loop.
    QCoreApplication::sendEvent(native, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(drag_position(window.window()));
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(*scene.heard, (std::vector<std::string> { "inner /tmp/shot one.png" })) << "local files only";

    // Sent to the point that accepted files a moment ago, so the refusal can come from the payload
    // alone.
    QMimeData text;
    text.setText("no files");
    QDropEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// Walks the exported tree from the window down. The root and "quiet" have neither role nor label
// and get no node, so the toolbar becomes a direct child of the window. "gone" has both but is
// hidden, and is left out too.
TEST(Accessibility, TheWindowExportsItsElementsWithRolesNamesAndStates)
{
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    detail::install_accessibility();
    auto window = test::open_scene(app, { 400, 300 }, [](Window&, App&) {
        return AnyElement(
            div()
                .id("root")
                .size_full()
                .child(
                    div()
                        .id("toolbar")
                        .role(Role::Toolbar)
                        .aria_label("Tools")
                        .child(div()
                                   .id("send")
                                   .role(Role::Button)
                                   .aria_label("Send message")
                                   .aria_disabled(true)
                                   .w(px(40))
                                   .h(px(20)))
                        .child(div().id("mode").role(Role::Tab).aria_selected(true).w(px(40)).h(px(20)).child(
                            "Chat")))
                .child(div().id("quiet").w(px(10)).h(px(10)))
                .child(div().id("gone").role(Role::Button).aria_label("Hidden").aria_hidden(true)));
    });
    // A frame has to be drawn before the tree is queried, as the nodes come from the elements in
    // it.
    window.draw();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.native_window());
    ASSERT_TRUE(root);
    EXPECT_EQ(window.native_window()->accessibleRoot(), root) << "the application lists the window by it";
    EXPECT_EQ(root->role(), QAccessible::Window);
    ASSERT_EQ(root->childCount(), 1) << "only elements with a role or a label, and none hidden";
    QAccessibleInterface* toolbar = root->child(0);
    EXPECT_EQ(toolbar->role(), QAccessible::ToolBar);
    EXPECT_EQ(toolbar->text(QAccessible::Name), "Tools");
    // Parent links skip the unexported root element in the same way child links do.
    EXPECT_EQ(toolbar->parent(), root);
    ASSERT_EQ(toolbar->childCount(), 2);
    QAccessibleInterface* send = toolbar->child(0);
    EXPECT_EQ(send->role(), QAccessible::Button);
    EXPECT_EQ(send->text(QAccessible::Name), "Send message");
    EXPECT_TRUE(send->state().disabled);
    QAccessibleInterface* mode = toolbar->child(1);
    EXPECT_EQ(mode->role(), QAccessible::PageTab);
    EXPECT_EQ(mode->text(QAccessible::Name), "Chat") << "without a label, the text inside";
    EXPECT_TRUE(mode->state().selected);
    EXPECT_EQ(toolbar->indexOfChild(mode), 1);
    EXPECT_EQ(toolbar->child(0), send) << "one interface per element, frame after frame";
    // Forces a rebuild of the scene. Assistive technology holds on to interfaces between calls, so
    // the pointer from the first frame has to stay the one handed out after the second.
    window.window().refresh();
    window.draw();
    EXPECT_EQ(toolbar->child(0), send);
    EXPECT_FALSE(mode->state().focusable) << "no focus handle";
}

// A focusable element reports that it can take focus and, once clicked, that it has it.
TEST(Accessibility, TheFocusedElementSaysSo)
{
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    detail::install_accessibility();
    auto window = test::open_scene(app, { 400, 300 }, [](Window&, App&) {
        return AnyElement(div().id("root").size_full().child(
            div().id("field").role(Role::TextInput).aria_label("Search").focusable().w(px(100)).h(px(20))));
    });
    window.draw();
    window.click(window.find("field")->center());
    // The click changes focus after the first frame, so a second one is drawn before the state is
    // read.
    window.draw();
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(window.native_window())->child(0);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_TRUE(field->state().focusable);
    EXPECT_TRUE(field->state().focused);
}

/// The changes the bridge would tell assistive technology, as "event element".
std::vector<std::string> changes_of(test::TestWindow& window)
{
    // Each call reports what differs from the call before and moves that baseline on. The first
    // call on a window therefore returns nothing, and a test makes it once before the change it
    // wants to see. Event types not handled below leave no entry.
    std::vector<std::string> told;
    for (const auto& event : detail::accessibility_changes(*window.native_window())) {
        QAccessibleInterface* element = event->accessibleInterface();
        // The name is read now, after the change, so a button going from "Play" to "Pause" is told
        // as "name Pause". An event without an interface gets "?" instead.
        std::string name = element ? element->text(QAccessible::Name).toStdString() : "?";
        // The type is checked before each cast because it decides the event's class. "disabled"
        // means that the disabled flag changed, in either direction: enabling an element again
        // would print the same word.
        if (event->type() == QAccessible::NameChanged)
            told.push_back("name " + name);
        else if (event->type() == QAccessible::StateChanged)
            told.push_back(
                (static_cast<QAccessibleStateChangeEvent&>(*event).changedStates().disabled ? "disabled "
                                                                                            : "state ")
                + name);
        else if (event->type() == QAccessible::TextUpdated)
            told.push_back(
                "text " + static_cast<QAccessibleTextUpdateEvent&>(*event).textInserted().toStdString());
        else if (event->type() == QAccessible::TextSelectionChanged) {
            // Text, selection and caret entries carry values and no element name, so they are
            // clear when a single field has changed. A cleared selection reads "selection 0 0".
            auto& selection = static_cast<QAccessibleTextSelectionEvent&>(*event);
            told.push_back("selection " + std::to_string(selection.selectionStart()) + " "
                + std::to_string(selection.selectionEnd()));
        } else if (event->type() == QAccessible::TextCaretMoved)
            told.push_back(
                "caret " + std::to_string(static_cast<QAccessibleTextCursorEvent&>(*event).cursorPosition()));
    }
    // Kept in the order the bridge gave them; callers compare whole vectors, so a change in that
    // order fails a test.
    return told;
}

// Follows a press from Qt's action interface to the element's mouse handler, then the resulting
// label change back out as an event.
TEST(Accessibility, APressReachesTheClickAndNameAndStateChangesAreTold)
{
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    detail::install_accessibility();
    // The closure copies these three pointers and reads the flags anew on each build, so a change
    // made by the handler or the test shows after the next draw.
    auto presses = std::make_shared<int>(0);
    auto playing = std::make_shared<bool>(false);
    auto locked = std::make_shared<bool>(false);
    auto window = test::open_scene(app, { 400, 300 }, [=](Window&, App&) {
        return AnyElement(div()
                              .id("root")
                              .size_full()
                              .child(div()
                                         .id("play")
                                         .role(Role::Button)
                                         .aria_label(SharedString::from_static(*playing ? "Pause" : "Play"))
                                         .aria_disabled(*locked)
                                         .w(px(40))
                                         .h(px(20))
                                         .on_mouse_up(MouseButton::Left,
                                             [=](const MouseUpEvent&, Window&, App&) {
                                                 // The press is delivered as a left mouse-up, the one
                                                 // handler this button has. It counts the press and
                                                 // flips the label for the next build.
                                                 ++*presses;
                                                 *playing = !*playing;
                                             }))
                              .child(div().id("note").aria_label("Ready").w(px(40)).h(px(20))));
    });
    window.draw();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.native_window());
    ASSERT_TRUE(root);
    ASSERT_EQ(root->childCount(), 2);
    QAccessibleInterface* play = root->child(0);
    // Kept across the later frames on purpose: the same pointer has to reflect the button once it
    // is disabled.
    QAccessibleActionInterface* actions = play->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->actionNames(), QStringList { QAccessibleActionInterface::pressAction() });
    // The label-only note still has an action interface; it is the list of actions that is empty.
    ASSERT_TRUE(root->child(1)->actionInterface());
    EXPECT_TRUE(root->child(1)->actionInterface()->actionNames().isEmpty()) << "text is not pressed";

    EXPECT_TRUE(changes_of(window).empty()) << "the first look only notes them";

    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(*presses, 0) << "the press waits for the bus call to return";
    // Runs the queued press. Without it the count would stay at 0 and the label would not change.
    QCoreApplication::processEvents();
    EXPECT_EQ(*presses, 1);
    // The handler changed plain shared data and not the window, so the rebuild is asked for
    // explicitly.
    window.window().refresh();
    window.draw();
    EXPECT_EQ(changes_of(window), std::vector<std::string> { "name Pause" });

    // A disabled element says so, and offers no press.
    *locked = true;
    window.window().refresh();
    window.draw();
    EXPECT_EQ(changes_of(window), std::vector<std::string> { "disabled Pause" });
    EXPECT_TRUE(actions->actionNames().isEmpty());
    // A client may still call the action on an interface it already holds. Events are processed
    // again before the count is checked, since a queued press would otherwise go unnoticed.
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(*presses, 1);

    // Nothing changed, nothing told.
    window.window().refresh();
    window.draw();
    EXPECT_TRUE(changes_of(window).empty());
}

// Every run of text the window shows is read by assistive technology: as static text under the element
// that holds it, unless that element tells it already (a control's caption, the name of a line of text).
TEST(Accessibility, EveryTextRunShowsAsStaticTextUnderTheElementThatHoldsIt)
{
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    detail::install_accessibility();
    auto count = std::make_shared<int>(3);
    // Seven children cover the cases: a plain text holder, a labelled list with unnamed rows, a
    // button and a status line that own their text, a label equal to its text, hidden content
    // nested one level down, and blanks.
    auto window = test::open_scene(app, { 400, 300 }, [count](Window&, App&) {
        return AnyElement(
            div()
                .id("root")
                .size_full()
                .flex()
                .flex_col()
                .child(div().id("heading").child(
                    SharedString("RECENT ACTIVITY \u00b7 " + std::to_string(*count))))
                .child(div()
                           .id("log")
                           .role(Role::List)
                           .aria_label("Runtime log")
                           .child(div().child("first line"))
                           .child(div().child("second line")))
                .child(div().id("send").role(Role::Button).aria_label("Send message").child("SEND"))
                .child(div().id("state").role(Role::Status).child("Ready"))
                .child(div().id("steps").aria_label("1/4").child("1/4"))
                .child(div().id("ornament").aria_hidden(true).child(div().id("inner").child("decoration")))
                .child(div().child("   ")));
    });
    window.draw();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.native_window());
    ASSERT_TRUE(root);
    // Turns a node into its role number and name. Expected values are built from Qt's enum in the
    // same way, so no number is written out by hand.
    auto describe = [](QAccessibleInterface* node) {
        return std::to_string(int(node->role())) + " " + node->text(QAccessible::Name).toStdString();
    };
    std::vector<std::string> top;
    for (int index = 0; index < root->childCount(); ++index)
        top.push_back(describe(root->child(index)));
    const std::string text = std::to_string(int(QAccessible::StaticText)) + " ";
    // Five of the seven children remain. The heading has no role or label, so its text stands
    // directly under the window, and the indexes used below follow this list: 1 is the list, 2 the
    // button, 3 the status line, 4 the steps.
    EXPECT_EQ(top,
        (std::vector<std::string> { text + "RECENT ACTIVITY \u00b7 3",
            std::to_string(int(QAccessible::List)) + " Runtime log",
            std::to_string(int(QAccessible::Button)) + " Send message",
            std::to_string(int(QAccessible::StatusBar)) + " Ready", text + "1/4" }))
        << "in the order painted; nothing for what is hidden or blank";
    QAccessibleInterface* log = root->child(1);
    ASSERT_EQ(log->childCount(), 2);
    EXPECT_EQ(describe(log->child(0)), text + "first line");
    EXPECT_EQ(describe(log->child(1)), text + "second line");
    // The rows' own divs have no role or label and are skipped, so the text belongs to the list
    // itself.
    EXPECT_EQ(log->child(1)->parent(), log);
    EXPECT_EQ(root->child(2)->childCount(), 0) << "the button's caption is its own";
    EXPECT_EQ(root->child(3)->childCount(), 0) << "the status line is named by its text";
    EXPECT_EQ(root->child(4)->childCount(), 0) << "a text equal to its element's label says nothing more";
    // Static text has a place on screen like other nodes.
    EXPECT_FALSE(root->child(0)->rect().isEmpty());
    EXPECT_TRUE(root->child(0)->actionInterface()->actionNames().isEmpty()) << "text is not pressed";
    EXPECT_TRUE(root->child(0)->state().readOnly);

    // A text that changes is the same node with a new name.
    EXPECT_TRUE(changes_of(window).empty());
    *count = 4;
    // The shared counter is changed from outside the window, so the new text appears only after a
    // refresh and a draw.
    window.window().refresh();
    window.draw();
    EXPECT_EQ(changes_of(window), std::vector<std::string> { "name RECENT ACTIVITY \u00b7 4" });
}

// A text input offers Qt's text interface: its whole value, the caret and the selection, as a screen
// reader reads them; a masked field shows its bullets, never what was typed.
TEST(Accessibility, ATextInputOffersItsValueCaretAndSelection)
{
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    detail::install_accessibility();
    // The input states need the window and the app to be created, so they start empty and are
    // filled by the first build.
    struct Fields {
        std::optional<Entity<kit::InputState>> message, secret;
    };
    auto fields = std::make_shared<Fields>();
    auto window = test::open_scene(app, { 400, 300 }, [fields](Window& w, App& a) {
        // The builder runs again for later frames. Creating the states once keeps the typed value,
        // caret and selection; the two are made together, so checking one is enough.
        if (!fields->message) {
            fields->message = a.new_entity<kit::InputState>([&](Context<kit::InputState>& cx) {
                return kit::InputState::single_line(w, cx).placeholder("Message");
            });
            fields->secret = a.new_entity<kit::InputState>([&](Context<kit::InputState>& cx) {
                return kit::InputState::single_line(w, cx).placeholder("Password").masked(true);
            });
        }
        return AnyElement(div()
                              .id("root")
                              .size_full()
                              .flex()
                              .flex_col()
                              .child(kit::text_input(*fields->message).id("message").w(px(300)))
                              .child(kit::text_input(*fields->secret).id("secret").w(px(300))));
    });
    window.draw();
    window.click(window.find("message")->center());
    window.type("h\u00e9llo");
    // Typing leaves the caret at 5, and two steps left with shift move it to 3 while the other end
    // stays at 5.
    window.key("shift-left");
    window.key("shift-left");
    window.draw();

    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.native_window());
    ASSERT_TRUE(root);
    ASSERT_EQ(root->childCount(), 2) << "the fields' own lines are their values, not static text";
    QAccessibleInterface* field = root->child(0);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    // Neither input is given a label, so the placeholder serves as the name even once a value has
    // been typed.
    EXPECT_EQ(field->text(QAccessible::Name), "Message");
    EXPECT_EQ(field->text(QAccessible::Value), QString::fromUtf8("h\u00e9llo"));
    QAccessibleTextInterface* text = field->textInterface();
    ASSERT_TRUE(text);
    // The accented letter takes two bytes in UTF-8 but one unit in a QString, so the count is 5
    // and not 6. Offsets for the caret and selection use the same units.
    EXPECT_EQ(text->characterCount(), 5) << "counted as Qt counts, not in UTF-8 bytes";
    EXPECT_EQ(text->text(0, 5), QString::fromUtf8("h\u00e9llo"));
    // The start is included and the end is not, so 1 to 2 is exactly the accented letter.
    EXPECT_EQ(text->text(1, 2), QString::fromUtf8("\u00e9"));
    EXPECT_EQ(text->cursorPosition(), 3);
    ASSERT_EQ(text->selectionCount(), 1);
    // Starting at -1 makes the comparison fail if the call leaves them unwritten.
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    // Reported from low to high although the selection was made backwards, with the caret at its
    // lower end.
    EXPECT_EQ(std::pair(start, end), std::pair(3, 5));
    EXPECT_FALSE(root->child(1)->textInterface() == nullptr);

    // Typing over the selection is told as a new value, no selection and the caret moved.
    EXPECT_TRUE(changes_of(window).empty());
    // The selection covers "lo", so the first key replaces it and the second appends, giving five
    // characters with the caret at 5. Two keystrokes before one draw are told as one text change,
    // carrying the whole new value.
    window.type("p!");
    window.draw();
    EXPECT_EQ(
        changes_of(window), (std::vector<std::string> { "text h\u00e9lp!", "selection 0 0", "caret 5" }));
    EXPECT_EQ(text->selectionCount(), 0);

    window.click(window.find("secret")->center());
    window.type("hunter2");
    window.draw();
    // The node is fetched by position again: the inputs keep their order as focus moves to the
    // second one.
    QAccessibleInterface* secret = root->child(1);
    // Seven characters typed, seven bullets: the length shows and the characters do not.
    EXPECT_EQ(
        secret->text(QAccessible::Value), QString::fromUtf8("\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));
    // A ranged read has to go through the same masking as the value, since a client can ask for
    // the text either way.
    EXPECT_EQ(secret->textInterface()->text(0, 7), secret->text(QAccessible::Value));
}

} // namespace
