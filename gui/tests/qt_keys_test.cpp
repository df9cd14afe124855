// Real QKeyEvents and QInputMethodEvents sent to an offscreen window reach what the harness's synthetic
// ones reach; the clipboard round-trips under the offscreen platform.
#include "gui/element/elements.hpp"
#include "gui/kit/input.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace gui;
using Log = std::shared_ptr<std::vector<std::string>>;

// Writes the keystroke's name followed by the character it types in quotes, or a dash if it types
// none: "shift-a 'A'", but "ctrl-a -".
std::string describe(const Keystroke& keystroke)
{
    return keystroke.unparse() + (keystroke.key_char ? " '" + *keystroke.key_char + "'" : " -");
}

/// A focused element that logs every key event it hears.
struct KeyLogger : Render<KeyLogger> {
    KeyLogger(Log log_in, FocusHandle focus_in)
        : log(std::move(log_in))
        , focus(std::move(focus_in))
    {
    }
    Log log;
    FocusHandle focus;
    // Key presses and releases are heard by the element itself, changes of the modifiers by a
    // listener on the window. The canvas is there only to register that listener while painting.
    AnyElement render(Window&, Context<KeyLogger>&) override
    {
        return div()
            .id("logger")
            .size_full()
            .track_focus(focus)
            .on_key_down([log = log](const KeyDownEvent& event, Window&, App&) {
                log->push_back(std::string(event.is_held ? "held " : "down ") + describe(event.keystroke));
            })
            .on_key_up([log = log](const KeyUpEvent& event, Window&, App&) {
                log->push_back("up " + describe(event.keystroke));
            })
            .child(canvas([](Bounds, Window&, App&) { return 0; },
                [log = log](Bounds, int&, Window& window, App&) {
                    // Logging in the bubble phase alone gives one line per change; with no
                    // modifier left the line is just "modifiers".
                    window.on_key_event<ModifiersChangedEvent>([log](const ModifiersChangedEvent& event,
                                                                   DispatchPhase phase, Window&, App&) {
                        if (phase == DispatchPhase::Bubble)
                            log->push_back(std::string("modifiers") + (event.modifiers.shift ? " shift" : "")
                                + (event.modifiers.control ? " ctrl" : ""));
                    });
                }));
    }
};

// Keeps the logger in a real window and shares its log with the test. `log` is declared before
// `window`, so it exists when the view is built.
struct QtKeys {
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    Log log = std::make_shared<std::vector<std::string>>();
    std::optional<test::TestWindow> window;
    QtKeys()
    {
        window = app.open_window({ 200, 100 }, [&](Window&, App& cx) {
            return cx.new_entity<KeyLogger>(
                [&](Context<KeyLogger>& kcx) { return KeyLogger(log, kcx.focus_handle()); });
        });
        window->draw(); // nothing focused: keys reach the outermost element
    }
    // Empties the shared vector in place and returns what it held. The view's pointer stays good,
    // and each check sees only the lines since the last one.
    std::vector<std::string> take() { return std::exchange(*log, {}); }
};

// Each row sends a real QKeyEvent and then, where there is one, the harness's keystroke for it.
// Both are held against the same expected log, so neither side can drift along with the other.
TEST(QtKeys, RealKeyEventsMatchTheHarness)
{
    QtKeys keys;
    struct Case {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool repeat;
        std::string harness; // the synthetic keystroke; "" for none
        std::vector<std::string> log;
    };
    // The rows pin the translation from Qt's keys. Shifted symbols are named by their unshifted
    // key on a US layout, so "!" is shift-1; Backtab becomes shift-tab, and the keypad's Enter is
    // plain enter. Control characters such as "\x01" or "\r" do not count as typed text. For the
    // Shift key itself the event carries the modifiers from before the change, while the log must
    // show those after it: a press with none gives "modifiers shift", a release with Shift gives
    // "modifiers".
    const Case cases[] = {
        { QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", false, "a", { "down a 'a'" } },
        { QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A", false, "shift-a", { "down shift-a 'A'" } },
        { QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "\x01", false, "ctrl-a", { "down ctrl-a -" } },
        { QEvent::KeyPress, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, "\x05", false, "cmd-shift-e",
            { "down ctrl-shift-e -" } },
        { QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, "!", false, "shift-1",
            { "down shift-1 '!'" } },
        { QEvent::KeyPress, Qt::Key_Question, Qt::ShiftModifier, "?", false, "shift-/",
            { "down shift-/ '?'" } },
        { QEvent::KeyPress, Qt::Key_BraceLeft, Qt::ShiftModifier, "{", false, "shift-[",
            { "down shift-[ '{'" } },
        { QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier, "", false, "alt-f4", { "down alt-f4 -" } },
        { QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", false, "space", { "down space ' '" } },
        { QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", false, "enter", { "down enter -" } },
        { QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, "\r", false, "enter", { "down enter -" } },
        { QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier, "", false, "shift-tab",
            { "down shift-tab -" } },
        { QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b", false, "escape", { "down escape -" } },
        { QEvent::KeyPress, Qt::Key_Left, Qt::ControlModifier, "", false, "ctrl-left",
            { "down ctrl-left -" } },
        { QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier, "", false, "pagedown", { "down pagedown -" } },
        { QEvent::KeyPress, Qt::Key_F12, Qt::NoModifier, "", false, "f12", { "down f12 -" } },
        { QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, "é", false, "é", { "down é 'é'" } },
        { QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, "3", true, "3", { "held 3 '3'" } },
        { QEvent::KeyRelease, Qt::Key_3, Qt::NoModifier, "3", false, "3", { "up 3 '3'" } },
        { QEvent::KeyRelease, Qt::Key_3, Qt::NoModifier, "3", true, "",
            {} }, // a repeat's release: still down
        { QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, "", false, "", { "modifiers shift" } },
        { QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, "", false, "", { "modifiers" } },
        { QEvent::KeyPress, Qt::Key_VolumeUp, Qt::NoModifier, "", false, "", {} }, // no name: ignored
    };
    for (const Case& c : cases) {
        // Rows without a harness keystroke are labelled by their key code.
        SCOPED_TRACE(c.harness.empty() ? std::to_string(c.key) : c.harness);
        QKeyEvent event(c.type, c.key, c.modifiers, c.text, c.repeat);
        QCoreApplication::sendEvent(keys.window->native_window(), &event);
        // Taking the log here also clears it, so the harness's turn below starts from an empty
        // one.
        EXPECT_EQ(keys.take(), c.log);
        // Modifier keys, ignored keys and a repeat's release have no synthetic keystroke to
        // compare with.
        if (c.harness.empty())
            continue;
        // `repeat` is passed on so that the held key logs "held" from the harness too.
        if (c.type == QEvent::KeyPress)
            keys.window->key(c.harness, c.repeat);
        else
            keys.window->key_up(c.harness);
        EXPECT_EQ(keys.take(), c.log);
    }
}

struct Composer : Render<Composer> {
    explicit Composer(Entity<kit::InputState> input_in)
        : input(std::move(input_in))
    {
    }
    Entity<kit::InputState> input;
    AnyElement render(Window&, Context<Composer>&) override
    {
        return div().id("root").size_full().child(kit::text_input(input).id("composer").w(px(180)));
    }
};

// The same multi-line input in either kind of window: `qt` picks a real one that takes Qt events,
// or the harness's own. The test feeds both the same steps and compares their states.
struct QtComposer {
    test::TestApp app;
    std::optional<test::TestWindow> window;
    std::optional<Entity<Composer>> view;
    explicit QtComposer(bool qt)
        : app(test::TestOptions { .qt_windows = qt })
    {
        window = app.open_window({ 200, 100 }, [&](Window& w, App& cx) {
            // The composer is made inside the window's callback and kept in `view`, because the
            // test later needs it to reach the input state it owns.
            view = cx.new_entity<Composer>([&](Context<Composer>& ccx) {
                return Composer(ccx.new_entity<kit::InputState>(
                    [&](Context<kit::InputState>& icx) { return kit::InputState::multi_line(w, icx); }));
            });
            return *view;
        });
        window->draw();
        // Focus is set after the first draw, and the second renders the input with it, so the
        // first key already goes to the text field.
        window->window().focus(input().focus_handle());
        window->draw();
    }
    // Goes through the composer to its input state. The reference is to live state, so it is
    // fetched anew for each check.
    const kit::InputState& input() { return view->read(app.app()).input.read(app.app()); }
    void send(QEvent& event) { QCoreApplication::sendEvent(window->native_window(), &event); }
};

TEST(QtKeys, InputMethodEventsComposeLikeTheHarness)
{
    QtComposer real(true);
    QtComposer synthetic(false);
    // Draws both windows, then compares text, selection and marked range. Agreement alone would
    // also hold if both were wrong in the same way, which is why the steps below check some values
    // outright.
    auto compare = [&](const char* step) {
        SCOPED_TRACE(step);
        real.window->draw();
        synthetic.window->draw();
        EXPECT_EQ(real.input().text(), synthetic.input().text());
        EXPECT_EQ(real.input().selection(), synthetic.input().selection());
        EXPECT_EQ(real.input().marked_range(), synthetic.input().marked_range());
    };
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    real.send(key);
    synthetic.window->type("a");
    compare("typed");

    // The cursor attribute puts the caret after the first of the two characters; its length of 1
    // keeps the caret visible.
    QInputMethodEvent preedit("にほ", { QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1) });
    real.send(preedit);
    synthetic.window->ime_preedit("にほ", 1);
    compare("preedit");
    // Ranges count UTF-8 bytes, while Qt counts UTF-16 units. "a" takes one byte and each kana
    // three, so the marked text runs from 1 to 1 + 6 = 7 and the caret stands at 1 + 3 = 4.
    EXPECT_EQ(real.input().marked_range(), (ByteRange { 1, 7 }));
    EXPECT_EQ(real.input().cursor(), 4u);

    // The window answers the input method from the focused input.
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle);
    // The receiver writes its answers into the event, so they are read from `query` once the send
    // returns.
    real.send(query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
    QRectF caret = query.value(Qt::ImCursorRectangle).toRectF();
    auto field = real.window->find("composer")->bounds();
    // The exact caret position depends on the font, so only its center is checked against the
    // field's bounds.
    EXPECT_TRUE(
        QRectF(field.origin.x, field.origin.y, field.size.width, field.size.height).contains(caret.center()));

    // An event without preedit text ends the composition: the committed string takes the place of
    // the marked "にほ", not a place beside it.
    QInputMethodEvent commit;
    commit.setCommitString("日本");
    real.send(commit);
    synthetic.window->ime_commit("日本");
    compare("commit");
    EXPECT_EQ(real.input().text(), "a日本");

    QInputMethodEvent replace;
    // The caret stands after "日本", which is two units but six bytes. Replacing two units back from
    // it removes both characters and leaves "ax"; counted as bytes, the range would end up inside
    // a character.
    replace.setCommitString("x", -2, 2); // UTF-16 units before the caret
    real.send(replace);
    // The harness's side takes the same replacement as an event of the library's own type,
    // dispatched directly to the window.
    synthetic.window->window().dispatch_event(
        InputMethodEvent { .commit = "x", .replacement_start = -2, .replacement_length = 2 },
        synthetic.app.app());
    compare("replacement");
    EXPECT_EQ(real.input().text(), "ax");

    // Without a focused input the window must report input methods as disabled, or the platform
    // would go on composing into nothing.
    real.window->window().blur();
    QInputMethodQueryEvent unfocused(Qt::ImEnabled);
    real.send(unfocused);
    EXPECT_FALSE(unfocused.value(Qt::ImEnabled).toBool());
}

TEST(Clipboard, RoundTripsTextWithMetadataImagesAndPaths)
{
    test::TestApp test;
    App& app = test.app();
    // The line break and the non-ASCII letter check that the text survives encoding; the metadata
    // must come back in the same entry, not as a second one.
    app.write_to_clipboard(ClipboardItem::text("héllo\nworld", R"({"kind":"node","ids":[1,2]})"));
    auto text = app.read_from_clipboard();
    ASSERT_TRUE(text);
    ASSERT_EQ(text->entries.size(), 1u);
    EXPECT_EQ(text->entries[0].text, "héllo\nworld");
    EXPECT_EQ(text->entries[0].metadata_json, R"({"kind":"node","ids":[1,2]})");
    // Other programs see the text as plain text.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "héllo\nworld");

    // Unequal sides would reveal swapped dimensions.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    app.write_to_clipboard(ClipboardItem::png(std::vector<uint8_t>(png.begin(), png.end())));
    auto picture = app.read_from_clipboard();
    ASSERT_TRUE(picture);
    const ClipboardEntry* entry = picture->find(ClipboardEntry::Kind::Image);
    ASSERT_TRUE(entry);
    // An image written alone must not bring a text entry with it.
    EXPECT_FALSE(picture->find(ClipboardEntry::Kind::Text));
    // The picture is decoded and compared by size and color, not byte by byte, so a clipboard that
    // encodes the PNG anew still passes.
    QImage back = QImage::fromData(entry->png.data(), int(entry->png.size()), "PNG");
    EXPECT_EQ(back.size(), QSize(3, 2));
    EXPECT_EQ(back.pixelColor(1, 1), QColor(10, 200, 30));

    // What a file manager offers: file URLs beside their text; entries come text, image, paths.
    auto* files = new QMimeData();
    // The space checks that paths come back unescaped. The web address has no local path and must
    // be left out, so one path remains of two URLs.
    files->setUrls({ QUrl::fromLocalFile("/tmp/a b.png"), QUrl("https://example.com/x") });
    files->setText("/tmp/a b.png");
    // The clipboard takes ownership of `files`, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(files);
    auto offered = app.read_from_clipboard();
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->entries.size(), 2u);
    EXPECT_EQ(offered->entries[0].kind, ClipboardEntry::Kind::Text);
    EXPECT_EQ(offered->entries[1].kind, ClipboardEntry::Kind::Paths);
    EXPECT_EQ(offered->entries[1].paths, (std::vector<std::filesystem::path> { "/tmp/a b.png" }));

    // An empty clipboard reads as no item at all, not as an item without entries.
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(app.read_from_clipboard());
}

} // namespace
