// The kit's inputs through the harness: editing keys, undo, growth, Enter, the input method, the pointer
// and the clipboard.
#include "gui/kit/input.hpp"
#include "gui/kit/input_detail.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"
#include "gui/text/utf.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace gui {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in namespace gui beside
// ByteRange. A failed selection check then prints as 1..3 instead of raw bytes.
void PrintTo(const ByteRange& range, std::ostream* out)
{
    *out << range.start << ".." << range.end;
}
} // namespace gui

namespace {

using namespace gui;
using namespace std::chrono_literals;
using kit::InputEvent;
using kit::InputState;

using Make = std::function<InputState(Window&, Context<InputState>&)>;

// Root view of the test window. It owns the input entity and the subscription that feeds the log,
// so both last as long as the view does.
struct Host : Render<Host> {
    Host(Entity<InputState> input_in, std::shared_ptr<std::vector<std::string>> events_in)
        : input(std::move(input_in))
        , events(std::move(events_in))
    {
    }
    Entity<InputState> input;
    // Shared with the Field that opened the window: the listener appends here and the test reads
    // the same vector.
    std::shared_ptr<std::vector<std::string>> events;
    // Filled in by Field after construction, because subscribing needs the input entity to be in
    // place already.
    Subscription subscription;
    AnyElement render(Window&, Context<Host>&) override
    {
        // The padding and the width put the field between x = 10 and x = 310 of the default 400 px
        // window. The drag test relies on that when it moves the pointer to x = 395, and every
        // lookup of "field" relies on the id.
        return div().id("root").size_full().p(px(10)).child(kit::text_input(input).id("field").w(px(300)));
    }
};

// Turns an event into the short word the expected lists are written in. Enter carries its
// modifiers in a fixed order, secondary before shift, so Ctrl+Shift+Enter gives "enter secondary
// shift".
std::string describe(const InputEvent& event)
{
    switch (event.kind) {
    case InputEvent::Kind::Change:
        return "change";
    case InputEvent::Kind::Focus:
        return "focus";
    case InputEvent::Kind::Blur:
        return "blur";
    // Leaves the switch for the line below, the one place where the modifier flags matter.
    case InputEvent::Kind::PressEnter:
        break;
    }
    return std::string("enter") + (event.secondary ? " secondary" : "") + (event.shift ? " shift" : "");
}

/// A window holding one input, focused, with its events logged.
struct Field {
    // Declared first so that it is destroyed last: the window and the host handle go before the
    // app they belong to.
    test::TestApp app;
    std::optional<test::TestWindow> window;
    std::optional<Entity<Host>> host;
    // Created before the constructor body runs, since the host copies this pointer while the
    // window opens.
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();

    // Builds host and input inside the window callback, then focuses the input and empties the
    // log, so every test starts with a focused field and no events.
    explicit Field(Make make, Size size = { 400, 300 })
    {
        // The callback captures by reference and uses the parameter `make`, so it must run before
        // this constructor returns. `window` is still empty meanwhile, which is why the input is
        // made with `w`.
        window = app.open_window(size, [&](Window& w, App& cx) {
            host = cx.new_entity<Host>([&](Context<Host>& host_cx) {
                // The input is created within the host's own builder, because Host takes it as a
                // constructor argument.
                Host state(host_cx.new_entity<InputState>(
                               [&](Context<InputState>& input_cx) { return make(w, input_cx); }),
                    events);
                // The listener reaches the log through `self` and not through `state`, which is a
                // local about to be returned from this builder.
                state.subscription = host_cx.subscribe<InputEvent>(
                    state.input, [](Host& self, Entity<InputState>, const InputEvent& event, Context<Host>&) {
                        self.events->push_back(describe(event));
                    });
                return state;
            });
            return *host;
        });
        window->draw();
        window->window().focus(state().focus_handle());
        window->draw();
        // Focusing logs a "focus" event of its own; dropping it here keeps it out of the lists
        // that the tests compare.
        events->clear();
    }
    // Looks the input up through the host on each call, so an expectation after a step sees the
    // text and selection which that step left.
    const InputState& state() { return host->read(app.app()).input.read(app.app()); }
    Entity<InputState> entity() { return host->read(app.app()).input; }
    // Runs `function` on the input with the window added, since setters such as set_text need a
    // window as well as the context that the entity's update supplies.
    template <class F> void update(F&& function)
    {
        entity().update(app.app(),
            [&](InputState& input, Context<InputState>& cx) { function(input, window->window(), cx); });
    }
    // Returns the events so far and leaves the shared vector empty but in place, so the host's
    // listener goes on writing to the same one.
    std::vector<std::string> take_events() { return std::exchange(*events, {}); }
    /// Runs "type:text", "key:keystroke", "wait:ms", "preedit:text:cursor", "commit:text", "cancel".
    void run(const std::vector<std::string>& steps)
    {
        // An unknown verb fails the test and also ends the run, because FAIL returns from this
        // function; the steps after it are not played.
        for (const std::string& step : steps) {
            // Split at the first colon only, so typed text may hold colons: "type:a:b" types
            // "a:b". A verb without one, such as "cancel", gets an empty rest.
            size_t colon = step.find(':');
            std::string verb = step.substr(0, colon);
            std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
            if (verb == "type")
                window->type(rest);
            else if (verb == "key")
                window->key(rest);
            else if (verb == "wait")
                app.advance(std::chrono::milliseconds(std::stoi(rest)));
            else if (verb == "commit")
                window->ime_commit(rest);
            else if (verb == "cancel")
                window->ime_cancel();
            else if (verb == "preedit") {
                // The cursor follows the last colon, so the composed text may hold colons too:
                // "にほ:1" gives "にほ" and 1. The number must be there: without a colon, npos + 1
                // wraps to 0 and stoul is handed the whole text. It doesn't count bytes, as 1
                // stands after a three-byte に.
                size_t last = rest.rfind(':');
                window->ime_preedit(rest.substr(0, last), std::stoul(rest.substr(last + 1)));
            } else
                FAIL() << "unknown step " << step;
            // A frame after every step, so the next key or lookup meets a layout of the text as it
            // now stands.
            window->draw();
        }
    }
};

// Grows from one row to four; Enter breaks the line here, unlike in the composer.
Make multi_line
    = [](Window& w, Context<InputState>& cx) { return InputState::multi_line(w, cx).auto_grow(1, 4); };
// The same growth, but plain Enter submits. Steps that need a line break in this input therefore
// press shift-enter.
Make composer = [](Window& w, Context<InputState>& cx) {
    return InputState::multi_line(w, cx).auto_grow(1, 4).submit_on_enter(true).placeholder("Ask…");
};
Make single_line = [](Window& w, Context<InputState>& cx) { return InputState::single_line(w, cx); };

/// Steps into a fresh composer, and the text, selection (the caret when empty) and caret they leave.
struct EditCase {
    const char* name;
    std::vector<std::string> steps;
    std::string text;
    // Byte offsets into the UTF-8 text, start before end whichever way the selection was made.
    ByteRange selection;
    // Tells which end of the selection the caret is on: two shift-lefts after "abc" select 1..3
    // with the caret at 1. Left empty, the caret isn't checked.
    std::optional<size_t> cursor = std::nullopt;
};

// Each case gets a new Field, so no text, selection or undo history leaks from one case into the
// next.
void expect_edits(std::span<const EditCase> cases)
{
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Field field(composer);
        field.run(c.steps);
        EXPECT_EQ(field.state().text(), c.text);
        EXPECT_EQ(field.state().selection(), c.selection);
        if (c.cursor) {
            EXPECT_EQ(field.state().cursor(), *c.cursor);
        }
    }
}

TEST(TextInput, KeysEditTextCaretAndSelection)
{
    // After "a", this emoji and "b" the caret is at byte 10. The first Left goes to 9, and the
    // second must jump all 8 bytes to 1 rather than stop before the skin tone.
    const std::string thumbs = "👍🏽"; // one grapheme, 8 bytes, 4 UTF-16 units
    // Offsets are bytes: "héllo" ends at 6 because é takes two. In "one two  three" word-left goes
    // to 9, then 4, the starts of words, while word-right from 0 goes to 3, then 7, their ends. In
    // "abcd\nab\nabcd" the caret starts at 12, Up stops at 7, the end of the short line, and the
    // next Up returns to column 4, offset 4; a column taken anew from the short line would give 2.
    const EditCase cases[] = {
        { "typing", { "type:héllo" }, "héllo", { 6, 6 }, 6 },
        { "backspace takes a two-byte character", { "type:hé", "key:backspace" }, "h", { 1, 1 }, 1 },
        { "left over a two-byte character", { "type:hé", "key:left" }, "hé", { 1, 1 }, 1 },
        { "an emoji with its skin tone is one step", { "type:a" + thumbs + "b", "key:left", "key:left" },
            "a" + thumbs + "b", { 1, 1 }, 1 },
        { "a letter with a combining mark is one step", { "type:ae\u0301", "key:backspace" }, "a", { 1, 1 },
            1 },
        { "delete forward", { "type:abc", "key:home", "key:delete" }, "bc", { 0, 0 }, 0 },
        { "shift-left selects backwards", { "type:abc", "key:shift-left", "key:shift-left" }, "abc", { 1, 3 },
            1 },
        { "left collapses a selection to its start",
            { "type:abc", "key:shift-left", "key:shift-left", "key:left" }, "abc", { 1, 1 }, 1 },
        { "typing replaces the selection", { "type:abc", "key:ctrl-a", "type:x" }, "x", { 1, 1 }, 1 },
        { "backspace deletes the selection",
            { "type:abcd", "key:shift-left", "key:shift-left", "key:backspace" }, "ab", { 2, 2 }, 2 },
        { "word left", { "type:one two  three", "key:ctrl-left", "key:ctrl-left" }, "one two  three",
            { 4, 4 }, 4 },
        { "word right stops at word ends",
            { "type:one two  three", "key:ctrl-home", "key:ctrl-right", "key:ctrl-right" }, "one two  three",
            { 7, 7 }, 7 },
        { "word selection", { "type:one two", "key:ctrl-shift-left" }, "one two", { 4, 7 }, 4 },
        { "ctrl-backspace deletes a word", { "type:one two", "key:ctrl-backspace" }, "one ", { 4, 4 }, 4 },
        { "home and end of a line", { "type:ab", "key:shift-enter", "type:cd", "key:home" }, "ab\ncd",
            { 3, 3 }, 3 },
        { "end of the first line", { "type:ab", "key:shift-enter", "type:cd", "key:ctrl-home", "key:end" },
            "ab\ncd", { 2, 2 }, 2 },
        { "up keeps the column across a short line",
            { "type:abcd", "key:shift-enter", "type:ab", "key:shift-enter", "type:abcd", "key:up", "key:up" },
            "abcd\nab\nabcd", { 4, 4 }, 4 },
        { "up on the first line goes to its start", { "type:abc", "key:up" }, "abc", { 0, 0 }, 0 },
        { "down on the last line goes to its end", { "type:abc", "key:home", "key:down" }, "abc", { 3, 3 },
            3 },
        { "shift-down selects to the line below",
            { "type:ab", "key:shift-enter", "type:cd", "key:ctrl-home", "key:shift-down" }, "ab\ncd",
            { 0, 3 }, 3 },
        { "select all", { "type:ab", "key:shift-enter", "type:cd", "key:ctrl-a" }, "ab\ncd", { 0, 5 }, 5 },
    };
    expect_edits(cases);
}

TEST(TextInput, UndoGroupsTypingWithinASecond)
{
    // The gap counts from the last typing, not from the start of the burst: two waits of 900 ms
    // add up to 1800 ms, yet one undo clears everything, while a single wait of 1500 ms splits the
    // step. Deletions don't join each other: after two backspaces on "abc" one undo gives back
    // only "b". These cases state no caret.
    const EditCase cases[] = {
        { "one burst is one step", { "type:abc", "key:ctrl-z" }, "", { 0, 0 } },
        { "a pause splits the steps", { "type:abc", "wait:1500", "type:def", "key:ctrl-z" }, "abc",
            { 3, 3 } },
        { "short pauses keep joining",
            { "type:ab", "wait:900", "type:cd", "wait:900", "type:ef", "key:ctrl-z" }, "", { 0, 0 } },
        { "redo with ctrl-shift-z",
            { "type:abc", "wait:1500", "type:def", "key:ctrl-z", "key:ctrl-z", "key:ctrl-shift-z" }, "abc",
            { 3, 3 } },
        { "redo with ctrl-y",
            { "type:abc", "wait:1500", "type:def", "key:ctrl-z", "key:ctrl-z", "key:ctrl-y", "key:ctrl-y" },
            "abcdef", { 6, 6 } },
        { "undo brings back a replaced selection",
            { "type:hello", "wait:1500", "key:ctrl-a", "type:x", "key:ctrl-z" }, "hello", { 0, 5 } },
        { "a deletion is its own step", { "type:abc", "key:backspace", "key:backspace", "key:ctrl-z" }, "ab",
            { 2, 2 } },
        { "typing after a move starts a new step", { "type:abc", "key:left", "type:x", "key:ctrl-z" }, "abc",
            { 2, 2 } },
        { "a new edit drops the redo", { "type:abc", "key:ctrl-z", "type:x", "key:ctrl-y" }, "x", { 1, 1 } },
    };
    expect_edits(cases);

    Field field(composer); // at most 100 steps are kept
    // The wait makes every x a step of its own; without it the whole loop would be one step and
    // the first undo would empty the text.
    for (int step = 0; step < 110; ++step)
        field.run({ "type:x", "wait:1500" });
    // More undos than there are steps, so the last ones find nothing to undo and must leave the
    // text alone.
    for (int step = 0; step < 120; ++step)
        field.window->key("ctrl-z");
    // 110 steps less the 100 kept leaves the ten oldest letters out of undo's reach.
    EXPECT_EQ(field.state().text(), std::string(10, 'x'));
}

TEST(TextInput, GrowsFromOneToItsRowLimitThenScrollsToTheCaret)
{
    Field field(composer);
    // Draws first, because changes made through `update` don't draw by themselves and the bounds
    // would be those of an earlier frame.
    auto height = [&] {
        field.window->draw();
        return field.window->find("field")->bounds().size.height;
    };
    // The rest of the height is 20 px a row, so one row makes 34 px in all.
    const float padding = 12 + 2; // 6 px above and below, 1 px borders
    EXPECT_FLOAT_EQ(height(), 20 + padding);
    field.run({ "type:one", "key:shift-enter", "type:two" });
    EXPECT_FLOAT_EQ(height(), 40 + padding);
    // Brings the text to five lines, one more than the limit, so the height stops at four rows, 80
    // px plus padding.
    field.run(
        { "key:shift-enter", "type:three", "key:shift-enter", "type:four", "key:shift-enter", "type:five" });
    EXPECT_FLOAT_EQ(height(), 80 + padding);
    // The caret's line shows; the first scrolled out.
    auto field_box = field.window->find("field")->bounds();
    // A line that is scrolled out isn't found at all, so finding "five" already shows that it was
    // drawn; the bounds below show that it isn't cut off at the bottom.
    auto five = field.window->find_text("five");
    ASSERT_TRUE(five);
    EXPECT_LE(five->bounds.origin.y + five->bounds.size.height, field_box.origin.y + field_box.size.height);
    EXPECT_FALSE(field.window->find_text("one"));
    // Moving the caret to the top scrolls back, and now the last line is the one left out.
    field.run({ "key:ctrl-home" });
    EXPECT_TRUE(field.window->find_text("one"));
    EXPECT_FALSE(field.window->find_text("five"));

    // A long line wraps and grows the area as lines do.
    field.update([](InputState& input, Window& window, Context<InputState>& cx) {
        // Emptying the text brings the height back to one row, and the new limit of six rows is
        // where the 120 px below comes from.
        input.set_text("", window, cx);
        input.set_rows(1, 6);
    });
    EXPECT_FLOAT_EQ(height(), 20 + padding);
    // The text holds no line break, so any height above one row can only come from wrapping.
    field.run({ "type:" + std::string(60, 'w') + " " + std::string(60, 'w') });
    // Bounds rather than an exact height, since the number of rows depends on how wide the font
    // draws the letters.
    EXPECT_GT(height(), 20 + padding);
    EXPECT_LE(height(), 120 + padding);
}

TEST(TextInput, EnterFlagsByKind)
{
    struct Case {
        const char* name;
        Make make;
        const char* keystroke;
        std::string text;
        std::vector<std::string> events;
    };
    // The Enter event is sent whether or not the key breaks the line, and when it does, "change"
    // comes first. Ctrl is reported as secondary. A single line keeps its text but still passes
    // the modifiers on.
    const Case cases[] = {
        { "composer: plain Enter submits", composer, "enter", "ab", { "enter" } },
        { "composer: Shift+Enter breaks the line", composer, "shift-enter", "ab\n",
            { "change", "enter shift" } },
        { "composer: Ctrl+Enter breaks the line", composer, "ctrl-enter", "ab\n",
            { "change", "enter secondary" } },
        { "text area: Enter breaks the line", multi_line, "enter", "ab\n", { "change", "enter" } },
        { "single line: Enter never breaks", single_line, "shift-enter", "ab", { "enter shift" } },
        { "single line: Ctrl+Shift+Enter", single_line, "ctrl-shift-enter", "ab",
            { "enter secondary shift" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field field(c.make);
        field.run({ "type:ab" });
        // Drops what typing "ab" logged, so only the events of the Enter key are compared.
        field.take_events();
        EXPECT_TRUE(field.window->key(c.keystroke));
        EXPECT_EQ(field.state().text(), c.text);
        EXPECT_EQ(field.take_events(), c.events);
    }
}

/// The input method's view of the text: UTF-16 ranges through the window's text-input client.
struct ImeView {
    std::string text;
    // The range being composed, or nothing when no composition is open.
    std::optional<Utf16Range> marked;
    std::optional<Utf16Range> selected;
    bool operator==(const ImeView&) const = default;
};
// Placed in the same namespace as ImeView, where GoogleTest's lookup finds it.
void PrintTo(const ImeView& view, std::ostream* out)
{
    // A missing range prints as "none", so it can't be taken for an empty one such as 5..5.
    auto range = [](const std::optional<Utf16Range>& r) {
        return r ? std::to_string(r->start) + ".." + std::to_string(r->end) : std::string("none");
    };
    *out << '"' << view.text << "\" marked " << range(view.marked) << " selected " << range(view.selected);
}

TEST(TextInput, InputMethodComposesInUtf16OverEmojiAndCombiningMarks)
{
    const std::string thumbs = "👍🏽"; // 4 UTF-16 units
    const std::string e_acute = "e\u0301"; // 2 units
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::vector<std::string> composition;
        ImeView view;
        std::vector<std::string> events;
    };
    // Ranges count UTF-16 units: the emoji takes 4 and に takes 1, so the composition is 4..5 with
    // the caret at 5, where the byte offset would be 11. In the case between combining marks, Left
    // steps back over one whole é to 2, and the committed y moves the caret to 3. Cancelling logs
    // a "change" even though the text ends as it began.
    const Case cases[] = {
        { "preedit after an emoji", { "type:" + thumbs }, { "preedit:に:1" },
            { thumbs + "に", Utf16Range { 4, 5 }, Utf16Range { 5, 5 } }, {} },
        { "preedit grows, caret inside it", { "type:" + thumbs }, { "preedit:に:1", "preedit:にほ:1" },
            { thumbs + "にほ", Utf16Range { 4, 6 }, Utf16Range { 5, 5 } }, {} },
        { "commit replaces the composition", { "type:" + thumbs },
            { "preedit:に:1", "preedit:にほ:2", "commit:日本" },
            { thumbs + "日本", std::nullopt, Utf16Range { 6, 6 } }, { "change" } },
        { "cancel removes the composition", { "type:" + e_acute }, { "preedit:か:1", "cancel" },
            { e_acute, std::nullopt, Utf16Range { 2, 2 } }, { "change" } },
        { "composition between combining marks", { "type:" + e_acute + e_acute, "key:left" },
            { "preedit:x:1", "commit:y" }, { e_acute + "y" + e_acute, std::nullopt, Utf16Range { 3, 3 } },
            { "change" } },
        { "a commit without composition types", { "type:a" }, { "commit:" + thumbs },
            { "a" + thumbs, std::nullopt, Utf16Range { 5, 5 } }, { "change" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field field(composer);
        field.run(c.setup);
        // The setup's typing logs changes too; they go, so the list holds only what the
        // composition caused.
        field.take_events();
        field.run(c.composition);
        Window& window = field.window->window();
        App& app = field.app.app();
        // Found by focus, which the Field constructor has already given to the input.
        InputHandler* client = detail::focused_input_handler(window, app);
        ASSERT_TRUE(client);
        // The text comes straight from the state, but both ranges come through the client, so the
        // conversion from bytes to UTF-16 is tested as well.
        ImeView view { field.state().text(), client->marked_text_range(window, app),
            client->selected_text_range(window, app) };
        EXPECT_EQ(view, c.view);
        EXPECT_EQ(field.take_events(), c.events); // composing is no edit yet
    }

    // The whole composition is one undo step, back to before it began.
    Field field(composer);
    // The wait keeps "ab" apart from the composition, so the undo must stop at "ab" and not empty
    // the field.
    field.run({ "type:ab", "wait:1500", "preedit:に:1", "preedit:にほ:2", "commit:日本", "key:ctrl-z" });
    EXPECT_EQ(field.state().text(), "ab");
    // A replacement relative to the caret (an input method deleting around it) counts UTF-16 units.
    field.run({ "type:" + thumbs + "c" });
    // Sent as a raw event because the step verbs have no replacement range. The text is "ab", the
    // emoji and "c", with the caret at unit 2 + 4 + 1 = 7. Five back is 2 and four units on is 6,
    // which covers exactly the emoji, so X takes its place.
    field.window->window().dispatch_event(
        InputMethodEvent { .commit = "X", .replacement_start = -5, .replacement_length = 4 },
        field.app.app());
    EXPECT_EQ(field.state().text(), "abXc");
}

TEST(TextInput, PointerPlacesTheCaretAndSelects)
{
    Field field([](Window& w, Context<InputState>& cx) {
        auto input = InputState::multi_line(w, cx);
        kit::EditorStyle style;
        style.font.family = "DejaVu Sans Mono"; // every character as wide
        input.set_editor_style(style);
        return input;
    });
    field.run({ "type:alpha beta gamma" });
    auto line = field.window->find_text("alpha beta gamma");
    ASSERT_TRUE(line);
    Bounds box = line->bounds;
    // The text has 16 characters of equal width, which only holds with the fixed-width font set
    // above.
    float char_width = box.size.width / 16;
    // Turns a character position into a point on the line. A fraction lands inside a character:
    // 2.1 is just past the boundary at 2, and the caret is expected at that nearer boundary.
    auto at = [&](float characters) {
        return Point { box.origin.x + characters * char_width, box.center().y };
    };
    App& app = field.app.app();

    field.window->click(at(2.1f));
    EXPECT_EQ(field.state().selection(), (ByteRange { 2, 2 }));
    // Lets time pass so that the next press counts as a new single click and not as the second of
    // a double one. The later waits of a second do the same.
    field.app.advance(1s);
    // With Shift the press keeps the caret's old place, 2, as the anchor and extends the selection
    // to 7.
    field.window->mouse_down(at(7.2f), MouseButton::Left, { .shift = true });
    field.window->mouse_up(at(7.2f));
    EXPECT_EQ(field.state().selection(), (ByteRange { 2, 7 }));
    field.app.advance(1s);
    // A drag follows the pointer, even out of the field.
    field.window->mouse_down(at(1));
    field.window->draw();
    // The move has to name the left button as held to count as a drag; the anchor stays at 1,
    // where the press was.
    field.window->window().dispatch_event(MouseMoveEvent { at(4), MouseButton::Left, {} }, app);
    EXPECT_EQ(field.state().selection(), (ByteRange { 1, 4 }));
    // x = 395 is well to the right of the field, so the selection runs to the end of the text, 16.
    field.window->window().dispatch_event(
        MouseMoveEvent { { 395, box.center().y }, MouseButton::Left, {} }, app);
    field.window->mouse_up({ 395, box.center().y });
    EXPECT_EQ(field.state().selection(), (ByteRange { 1, 16 }));
    field.app.advance(1s);
    field.window->click(at(8));
    // No time passes between these clicks, so they add up. Position 8 is inside "beta", bytes 6 to
    // 10.
    field.window->click(at(8)); // a double press selects the word
    EXPECT_EQ(field.state().selection(), (ByteRange { 6, 10 }));
    field.window->click(at(8)); // a third the whole text
    EXPECT_EQ(field.state().selection(), (ByteRange { 0, 16 }));
}

TEST(TextInput, ClipboardCopyCutPasteAndMasking)
{
    Field field(single_line);
    App& app = field.app.app();
    // ctrl-shift-left selects "two", and ctrl-end drops the selection before the paste; otherwise
    // the paste would replace "two" with itself.
    field.run({ "type:one two", "key:ctrl-shift-left", "key:ctrl-c", "key:ctrl-end", "key:ctrl-v" });
    EXPECT_EQ(field.state().text(), "one twotwo");
    field.run({ "key:ctrl-a", "key:ctrl-x" });
    EXPECT_EQ(field.state().text(), "");
    EXPECT_EQ(app.read_from_clipboard()->find(ClipboardEntry::Kind::Text)->text, "one twotwo");
    // A single line takes pasted lines joined by spaces.
    app.write_to_clipboard(ClipboardItem::text("a\nb\r\nc"));
    // "\r\n" counts as one break, so there is one space between b and c and not two.
    field.run({ "key:ctrl-v" });
    EXPECT_EQ(field.state().text(), "a b c");

    Field secret(
        [](Window& w, Context<InputState>& cx) { return InputState::single_line(w, cx).masked(true); });
    app.write_to_clipboard(ClipboardItem::text("untouched"));
    secret.run({ "type:pw😀", "key:ctrl-a", "key:ctrl-c", "key:ctrl-x" });
    // Neither copy nor cut acts on a masked field, so the cut leaves the text whole.
    EXPECT_EQ(secret.state().text(), "pw😀");
    EXPECT_EQ(app.read_from_clipboard()->find(ClipboardEntry::Kind::Text)->text, "untouched");
    EXPECT_EQ(secret.window->find("field")->text(), "•••"); // one bullet per character
    // The emoji shows as one bullet but takes four bytes; backspace has to remove all of it.
    secret.run({ "key:end", "key:backspace" });
    EXPECT_EQ(secret.state().text(), "pw");
}

TEST(TextInput, FocusEventsSelectAllOnFocusAndBlurEndsComposition)
{
    Field field([](Window& w, Context<InputState>& cx) {
        return InputState::single_line(w, cx).select_all_on_focus(true);
    });
    // Leaves a composition open on purpose, so that the blur has something to end.
    field.run({ "type:abc", "preedit:x:1" });
    field.take_events();
    Window& window = field.window->window();
    window.blur();
    // Ending the composition is the edit, so "change" comes before "blur".
    EXPECT_EQ(field.take_events(), (std::vector<std::string> { "change", "blur" }));
    EXPECT_EQ(field.state().text(), "abcx"); // the composition stays as typed
    EXPECT_FALSE(field.state().marked_range());
    window.focus(field.state().focus_handle());
    EXPECT_EQ(field.take_events(), (std::vector<std::string> { "focus" }));
    // Covers the x that was being composed, since it is ordinary text by now.
    EXPECT_EQ(field.state().selection(), (ByteRange { 0, 4 }));
    // set_text emits a change too.
    field.update(
        [](InputState& input, Window& w, Context<InputState>& cx) { input.set_text("fresh", w, cx); });
    EXPECT_EQ(field.take_events(), (std::vector<std::string> { "change" }));
    EXPECT_EQ(field.state().cursor(), 5u);
    // An inserted emoji replaces the selection as one step.
    field.run({ "key:shift-left", "key:shift-left" });
    field.update(
        [](InputState& input, Window& w, Context<InputState>& cx) { input.replace_selection("😀", w, cx); });
    EXPECT_EQ(field.state().text(), "fre😀");
    // A single event, although the replacement both removes and inserts.
    EXPECT_EQ(field.take_events(), (std::vector<std::string> { "change" }));
    // One undo takes the emoji out and puts "sh" back together.
    field.run({ "key:ctrl-z" });
    EXPECT_EQ(field.state().text(), "fresh");
}

TEST(TextInput, CaretBlinksOnlyWhileFocusedInAnActiveWindow)
{
    Field field(composer);
    Window& window = field.window->window();
    App& app = field.app.app();
    auto shown = [&] { return field.state().caret_shown(window, app); };
    // The caret blinks only in an active window, so the window is made active before anything is
    // timed.
    window.set_active(true);
    field.run({ "type:a" }); // solid for 500 ms after input, then 530 ms off, 530 ms on
    // All the probe times count from this moment, the last input.
    Instant typed = field.app.now();
    struct Probe {
        int ms;
        bool shown;
    };
    // The caret is on until 500 ms, off until 1030, on until 1560, then off again. The probes at
    // 1000 and 1100 lie on either side of one switch, those at 1500 and 1600 on either side of the
    // next.
    for (Probe probe : { Probe { 400, true }, { 600, false }, { 1000, false }, { 1100, true }, { 1500, true },
             { 1600, false } }) {
        // Advances only by what is left: from 400 to 600 that is 200 ms. The probe times must
        // therefore rise.
        field.app.advance(typed + std::chrono::milliseconds(probe.ms) - field.app.now());
        EXPECT_EQ(shown(), probe.shown) << probe.ms << " ms after typing";
    }
    uint64_t before = field.window->frames_drawn();
    // From 1600 to 3600 ms the caret switches at 2090, 2620 and 3150, hence at least three frames.
    field.app.advance(2s);
    EXPECT_GE(field.window->frames_drawn() - before, 3u); // the blink draws
    // The field alone, not the whole window.
    std::optional<Bounds> blinked = window.last_frame_area();
    std::optional<test::ElementProbe> box = field.window->find("field");
    ASSERT_TRUE(blinked && box);
    EXPECT_GE(blinked->left(), box->bounds().left() - 1);
    EXPECT_GE(blinked->top(), box->bounds().top() - 1);
    EXPECT_LE(blinked->right(), box->bounds().right() + 1);
    EXPECT_LE(blinked->bottom(), box->bounds().bottom() + 1);
    window.set_active(false);
    field.app.advance(20ms); // the window redraws once, the caret solid
    // Counted only after the redraw that deactivating causes, or that frame would look like a
    // blink.
    before = field.window->frames_drawn();
    // Ten seconds would hold some eighteen switches if the blink were still running.
    field.app.advance(10s);
    EXPECT_EQ(field.window->frames_drawn(), before); // nothing at rest
    EXPECT_TRUE(shown()); // solid in an inactive window
    // Without focus there is no caret at all, not even the solid one.
    window.blur();
    EXPECT_FALSE(shown());
}

} // namespace
