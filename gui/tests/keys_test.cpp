// Keystrokes, context predicates, key bindings and the order a key press takes through a window.
#include "gui/platform/window.hpp"
#include "gui/tests/scene_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace gui;
using test::Harness;
using test::Log;
using test::logger;

TEST(Keystroke, ParsesModifiersKeysAndTypedText)
{
    // `key_char` is the text the press would type. It is empty when control, alt or platform is
    // held, and for keys such as "f24" or "pageup" that type nothing. `canonical` is the spelling
    // `unparse` gives back, which can differ from the input.
    struct Case {
        std::string_view text;
        Modifiers modifiers;
        std::string key;
        std::optional<std::string> key_char;
        std::string canonical;
    };
    // "cmd" and "secondary" both set the control flag, so "cmd-q" comes back as "ctrl-q", while
    // "super" sets the platform flag. A dash in the key's place is the key itself: "ctrl--" is
    // control plus "-". Shift leaves `key` unshifted and changes just the typed text, so "shift-1"
    // has key "1" and text "!".
    const Case cases[] = {
        { "ctrl-shift-e", { .control = true, .shift = true }, "e", std::nullopt, "ctrl-shift-e" },
        { "cmd-q", { .control = true }, "q", std::nullopt, "ctrl-q" },
        { "secondary-r", { .control = true }, "r", std::nullopt, "ctrl-r" },
        { "alt-f4", { .alt = true }, "f4", std::nullopt, "alt-f4" },
        { "shift-m", { .shift = true }, "m", "M", "shift-m" },
        { "shift-1", { .shift = true }, "1", "!", "shift-1" },
        { "shift-/", { .shift = true }, "/", "?", "shift-/" },
        { "space", {}, "space", " ", "space" },
        { "1", {}, "1", "1", "1" },
        { "ctrl--", { .control = true }, "-", std::nullopt, "ctrl--" },
        { "-", {}, "-", "-", "-" },
        { "super-a", { .platform = true }, "a", std::nullopt, "super-a" },
        { "fn-f24", { .function = true }, "f24", std::nullopt, "fn-f24" },
        { "shift-pageup", { .shift = true }, "pageup", std::nullopt, "shift-pageup" },
        { "é", {}, "é", "é", "é" },
        { "shift-é", { .shift = true }, "é", "É", "shift-é" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = Keystroke::parse(c.text);
        // Stops the test on a failed parse, because the lines below dereference `parsed`.
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->key, c.key);
        EXPECT_EQ(parsed->key_char, c.key_char);
        EXPECT_EQ(parsed->unparse(), c.canonical);
        // Round trip: the canonical text must parse to an equal keystroke, so it can stand in for
        // the original spelling. For "cmd-q" this parses "ctrl-q" and compares it with the first
        // result.
        EXPECT_EQ(Keystroke::parse(parsed->unparse()).value(), *parsed);
    }
    EXPECT_EQ(Keystroke::parse("cmd-q").value(), Keystroke::parse("ctrl-q").value());
}

TEST(Keystroke, BadTextIsAnErrorNamingIt)
{
    struct Case {
        std::string_view text;
        std::string error;
    };
    // The rows fix which part of the text is blamed. "ctrl-foo" has a good modifier, so the key
    // "foo" is named; "hyper-a" fails on its modifier. "ctrl-" has no key after the dash and is
    // reported whole as a key name, unlike "ctrl--" in the test above, which is valid. Names are
    // matched strictly: "esc" is refused and the function keys stop before "f25".
    const Case cases[] = {
        { "", "empty keystroke" },
        { "ctrl-foo", "unknown key name \"foo\" in keystroke \"ctrl-foo\"" },
        { "esc", "unknown key name \"esc\" in keystroke \"esc\"" },
        { "f25", "unknown key name \"f25\" in keystroke \"f25\"" },
        { "a b", "unknown key name \"a b\" in keystroke \"a b\"" },
        { "ctrl-", "unknown key name \"ctrl-\" in keystroke \"ctrl-\"" },
        { "hyper-a", "unknown modifier \"hyper\" in keystroke \"hyper-a\"" },
        { "-a", "keystroke \"-a\" has an empty modifier" },
        // Such bindings could never fire: the key arrives as its unshifted name with shift.
        { "ctrl-A", "key \"A\" is upper case: write \"shift-a\" in keystroke \"ctrl-A\"" },
        { "ctrl-!", "key \"!\" is typed with shift: write \"shift-1\" in keystroke \"ctrl-!\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = Keystroke::parse(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().text(), c.error);
    }
}

/// The context entries of a path given as one context text per element, outermost first.
std::vector<ContextEntry> path_of(const std::vector<std::string_view>& contexts)
{
    std::vector<ContextEntry> entries;
    for (size_t depth = 0; depth < contexts.size(); ++depth) {
        std::string_view text = contexts[depth];
        // Splits one element's text at single spaces, giving all its identifiers the same depth:
        // "ORVILAN CHAT CODEX" as the first element becomes three entries of depth 1. Two spaces
        // in a row would add an empty identifier, so the paths here use one.
        for (size_t at = 0; at < text.size();) {
            // `find` returns `npos` after the last space; `min` turns that into the text's length,
            // and `at = end + 1` then ends the loop.
            size_t end = std::min(text.find(' ', at), text.size());
            // Depths start at 1, which leaves rank 0 for a predicate that found none of its plain
            // identifiers on the path.
            entries.push_back({ text.substr(at, end - at), uint32_t(depth + 1) });
            at = end + 1;
        }
    }
    return entries;
}

TEST(ContextPredicate, MatchesAndRanksOverTheWholePath)
{
    constexpr std::string_view STAGE = "ORVILAN && !CHAT && !ORVILAN_TITLEBAR";
    struct Case {
        std::string_view predicate;
        std::vector<std::string_view> path;
        bool matches;
        uint32_t rank;
    };
    // The rank is the depth of the deepest element holding an identifier that is not negated, and
    // it is computed even when the predicate does not match: "A && !A" on "A" is false with rank
    // 1. In the second row CHAT sits at depth 3 but is negated, so ORVILAN's depth 1 counts. A
    // double negation counts as plain, so "!!A" ranks 1. Empty text matches everywhere with rank
    // 0.
    const Case cases[] = {
        { STAGE, { "ORVILAN", "STAGE" }, true, 1 },
        { STAGE, { "ORVILAN", "WORKBENCH", "CHAT" }, false, 1 },
        { STAGE, { "ORVILAN", "ORVILAN_TITLEBAR" }, false, 1 },
        { STAGE, { "ORVILAN CHAT CODEX" }, false, 1 }, // several identifiers on one element
        { STAGE, {}, false, 0 },
        { "ORVILAN_TERMINAL", { "ORVILAN", "ORVILAN_CANVAS", "ORVILAN_TERMINAL" }, true, 3 },
        { "A || B", { "B" }, true, 1 },
        { "A || B", { "C" }, false, 0 },
        { "(A && B) || C", { "A", "X", "B" }, true, 3 },
        { "!(A || B)", { "C" }, true, 0 }, // only negated identifiers: ranks like no context
        { "!!A", { "A", "B" }, true, 1 },
        { "A && !A", { "A" }, false, 1 },
        { "", { "A" }, true, 0 },
        { "  TextInput  ", { "ROOT", "TextInput" }, true, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.predicate) + " on " + std::to_string(c.path.size()) + " elements");
        auto predicate = ContextPredicate::parse(c.predicate);
        ASSERT_TRUE(predicate) << predicate.error().text();
        auto path = path_of(c.path);
        EXPECT_EQ(predicate->matches(path), c.matches);
        EXPECT_EQ(predicate->rank(path), c.rank);
    }
}

TEST(ContextPredicate, MalformedTextIsAnErrorNamingIt)
{
    struct Case {
        std::string_view text;
        std::string error;
    };
    // Columns count from 1. An unclosed parenthesis is reported where it opens, not at the end of
    // the text, and a lone "&" is quoted with the character after it because an operator is two
    // characters long.
    const Case cases[] = {
        { "A &&", "unexpected end in context predicate \"A &&\"" },
        { "&& A", "unexpected \"&&\" at column 1 in context predicate \"&& A\"" },
        { "A B", "unexpected \"B\" at column 3 in context predicate \"A B\"" },
        { "A & B", "unexpected \"& \" at column 3 in context predicate \"A & B\"" },
        { "(A || B", "unclosed \"(\" at column 1 in context predicate \"(A || B\"" },
        { "A)", "unexpected \")\" at column 2 in context predicate \"A)\"" },
        { "!", "unexpected end in context predicate \"!\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = ContextPredicate::parse(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().text(), c.error);
    }
}

struct Alpha : Action<Alpha> {
    // The name that binding errors print for the action, as in "for test::Beta" below.
    static constexpr std::string_view NAME = "test::Alpha";
};
struct Beta : Action<Beta> {
    static constexpr std::string_view NAME = "test::Beta";
};
struct Gamma : Action<Gamma> {
    static constexpr std::string_view NAME = "test::Gamma";
};

TEST(KeyBindings, AMalformedBindingFailsItsWholeBatchAndNamesIt)
{
    Harness h;
    App& app = h.app.app();
    // The first binding is good and the other two are bad. The error names the second, so the
    // first bad binding in list order is the one reported.
    auto batch = app.bind_keys({ KeyBinding::make<Alpha>("a"), KeyBinding::make<Beta>("ctrl-shfit-b"),
        KeyBinding::make<Gamma>("g", "ROOT &&") });
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().text(),
        "key binding \"ctrl-shfit-b\" for test::Beta: unknown modifier \"shfit\" in keystroke "
        "\"ctrl-shfit-b\"");
    // The context error was hidden behind the keystroke error above, so it gets a batch of its
    // own.
    auto context = app.bind_keys({ KeyBinding::make<Gamma>("g", "ROOT &&") });
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().text(),
        "key binding \"g\" for test::Gamma: unexpected end in context predicate \"ROOT &&\"");

    // Nothing here tracks focus, yet the root's handler is expected to receive the action once "a"
    // is bound.
    h.open([](Log log) { return div().id("root").size_full().on_action<Alpha>(logger(log, "alpha")); });
    EXPECT_FALSE(h.window->key("a")); // nothing of the failed batch was bound
    // Bound while the window is already open: the next press must find the new binding without the
    // window being opened again.
    ASSERT_TRUE(app.bind_keys({ KeyBinding::make<Alpha>("a") }));
    EXPECT_TRUE(h.window->key("a"));
    EXPECT_EQ(h.take(), (std::vector<std::string> { "alpha" }));
}

/// root ("ROOT", focusable) > panel ("PANEL") > field ("FIELD", focusable); every element logs its key
/// listeners and the actions it handles.
struct Routing {
    // Must stay the first member: the focus handles below are initialised from it, and members are
    // initialised in the order they are declared.
    Harness h;
    FocusHandle root_focus = h.app.app().focus_handle();
    FocusHandle field_focus = h.app.app().focus_handle();
    // Declared last, so it is destroyed before the harness that holds the app.
    Subscription interceptor;

    Routing()
    {
        App& app = h.app.app();
        // With the field focused the path is ROOT, PANEL, FIELD at depths 1, 2 and 3. Depth goes
        // before binding order: "b" tries Beta at depth 2 first, although Alpha for "b" was bound
        // later. `EXPECT_TRUE` is used because gtest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(app.bind_keys({
            KeyBinding::make<Alpha>("a"),
            KeyBinding::make<Beta>("b", "PANEL"),
            KeyBinding::make<Alpha>("b", "ROOT"), // shallower than Beta's: tried after it
            KeyBinding::make<Gamma>("g", "FIELD"),
            KeyBinding::make<Alpha>("m"),
            KeyBinding::no_action("m", "FIELD"),
            KeyBinding::make<Alpha>("x", "ROOT && !PANEL"),
        }));
        // The copies of `log` held by the handlers write to the same list that `h.take()` reads,
        // so entries from the interceptor, the elements and the global handler form one sequence.
        Log log = h.log;
        interceptor = app.intercept_keystrokes([log](const KeystrokeEvent& event, Window&, App& cx) {
            log->push_back("intercept " + event.keystroke.key);
            // Stopping here ends the key before any element sees it, and the press still counts as
            // handled: "q" logs just "intercept q" and returns true.
            if (event.keystroke.key == "q")
                cx.stop_propagation();
        });
        app.on_action<Gamma>([log](const Gamma&, App&) { log->push_back("global gamma"); });
        // The builder keeps `this` to reach the focus handles, so a `Routing` must stay where it
        // was built; a copied or moved one would leave the builder pointing at the old object.
        h.open([this](Log scene_log) { return tree(scene_log); });
    }

    static auto listeners(Div element, Log log, std::string name)
    {
        return element
            .capture_key_down([log, name](const KeyDownEvent& event, Window&, App& cx) {
                log->push_back("capture " + name);
                // Capture runs from the root inwards, so stopping "s" at the root keeps it from
                // the panel and the field, and from the bubble listeners.
                if (name == "root" && event.keystroke.key == "s")
                    cx.stop_propagation();
            })
            .on_key_down(logger(log, "bubble " + name))
            .on_action<Alpha>(logger(log, "alpha " + name))
            .on_action<Beta>([log, name](const Beta&, Window&, App& cx) {
                log->push_back("beta " + name);
                cx.propagate(); // lets the next binding of "b" be tried
            })
            .on_action<Gamma>([log, name](const Gamma&, Window&, App& cx) {
                log->push_back("gamma " + name);
                cx.propagate();
            });
    }

    AnyElement tree(Log log)
    {
        // Built from the inside out, since each element is handed to its parent as a finished
        // child. The panel has a context but no focus handle, so it is on the path just when the
        // field is focused.
        auto field = listeners(
            div().id("field").key_context("FIELD").track_focus(field_focus).size(px(50)), log, "field");
        auto panel
            = listeners(div().id("panel").key_context("PANEL").size(px(100)), log, "panel").child(field);
        return listeners(
            div().id("root").key_context("ROOT").track_focus(root_focus).size_full(), log, "root")
            .child(panel);
    }
};

TEST(KeyDispatch, InterceptorsCaptureBindingsBubbleInThatOrder)
{
    Routing r;
    struct Case {
        const char* keystroke;
        bool field_focused;
        std::vector<std::string> log;
        bool handled;
    };
    // The capture order with the field focused; with the root focused the path is the root alone,
    // so those rows expect just "capture root".
    const std::vector<std::string> capture_all { "capture root", "capture panel", "capture field" };
    // Joins two lists. Both are taken by value, so `capture_all` can be reused in row after row.
    auto then = [](std::vector<std::string> first, std::vector<std::string> rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // The focus decides what holds. "x" needs ROOT without PANEL, so it fires on the root and
    // bubbles unhandled in the field. "m" is masked at the field but gives Alpha on the root. "b"
    // on the root skips Beta, whose PANEL is not on the path.
    const Case cases[] = {
        { "a", true, then({ "intercept a" }, then(capture_all, { "alpha field" })), true },
        // The deeper binding lets the action pass everywhere; the next binding of the key is tried.
        { "b", true,
            then({ "intercept b" },
                then(capture_all, { "beta field", "beta panel", "beta root", "alpha field" })),
            true },
        // Every element passes it on: the global handler takes it.
        { "g", true,
            then({ "intercept g" },
                then(capture_all, { "gamma field", "gamma panel", "gamma root", "global gamma" })),
            true },
        // Masked in the field: no action, the key bubbles.
        { "m", true,
            then({ "intercept m" }, then(capture_all, { "bubble field", "bubble panel", "bubble root" })),
            false },
        { "x", true,
            then({ "intercept x" }, then(capture_all, { "bubble field", "bubble panel", "bubble root" })),
            false },
        { "z", true,
            then({ "intercept z" }, then(capture_all, { "bubble field", "bubble panel", "bubble root" })),
            false },
        { "q", true, { "intercept q" }, true },
        { "s", true, { "intercept s", "capture root" }, true },
        { "x", false, { "intercept x", "capture root", "alpha root" }, true },
        { "m", false, { "intercept m", "capture root", "alpha root" }, true },
        { "b", false, { "intercept b", "capture root", "alpha root" }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keystroke) + (c.field_focused ? " in the field" : " on the root"));
        r.h.window->window().focus(c.field_focused ? r.field_focus : r.root_focus);
        EXPECT_EQ(r.h.window->key(c.keystroke), c.handled);
        // `take` also empties the log, so each row compares just its own press.
        EXPECT_EQ(r.h.take(), c.log);
    }
}

TEST(KeyDispatch, SyntheticKeystrokesTakeTheSamePathAndReportHandling)
{
    Routing r;
    Window& window = r.h.window->window();
    window.focus(r.field_focus);
    App& app = r.h.app.app();
    EXPECT_TRUE(window.dispatch_keystroke(Keystroke::parse("a").value(), app));
    // Checks the end of the trail and clears the log, so the comparison further down starts with
    // "z".
    EXPECT_EQ(r.h.take().back(), "alpha field");
    EXPECT_FALSE(window.dispatch_keystroke(Keystroke::parse("z").value(), app));
    // An action dispatched directly skips interceptors and key listeners: in the list below it
    // adds just "alpha field" after the entries of "z".
    EXPECT_TRUE(window.dispatch_action(AnyAction::of<Alpha>(), app));
    EXPECT_EQ(r.h.take(),
        (std::vector<std::string> { "intercept z", "capture root", "capture panel", "capture field",
            "bubble field", "bubble panel", "bubble root", "alpha field" }));
    // Only the bindings that hold where the focus is, latest first.
    auto keys = [&](const AnyAction& action) {
        std::vector<std::string> texts;
        for (const KeyBinding& binding : window.bindings_for_action(action, app))
            texts.push_back(binding.keystroke);
        return texts;
    };
    // "x" is absent because PANEL is on the path, and returns once the root has the focus. "m" is
    // listed because its Alpha binding has no context; the field's `no_action` entry does not
    // remove it from this lookup.
    EXPECT_EQ(keys(AnyAction::of<Alpha>()), (std::vector<std::string> { "m", "b", "a" }));
    window.focus(r.root_focus);
    EXPECT_EQ(keys(AnyAction::of<Alpha>()), (std::vector<std::string> { "x", "m", "b", "a" }));
    // Gamma's one binding needs FIELD, which is not on the path while the root has the focus.
    EXPECT_EQ(keys(AnyAction::of<Gamma>()), (std::vector<std::string> {}));
}

/// A terminal-like client: it takes text only while `running`, and keeps no text of its own.
struct Terminal final : InputHandler {
    // Has to be set before the first input arrives, since the text methods write through it.
    Log log;
    bool running = true;
    std::optional<Utf16Range> selected_text_range(Window&, App&) override { return Utf16Range {}; }
    // Stays empty even after marked text arrives, as the client stores none of it.
    std::optional<Utf16Range> marked_text_range(Window&, App&) override { return std::nullopt; }
    std::optional<std::string> text_for_range(Utf16Range, Window&, App&) override { return std::nullopt; }
    void replace_text_in_range(std::optional<Utf16Range>, std::string_view text, Window&, App&) override
    {
        log->push_back("typed " + std::string(text));
    }
    void replace_and_mark_text_in_range(
        std::optional<Utf16Range>, std::string_view text, std::optional<Utf16Range>, Window&, App&) override
    {
        log->push_back("marked " + std::string(text));
    }
    void unmark_text(Window&, App&) override { }
    std::optional<Bounds> bounds_for_range(Utf16Range, Window&, App&) override { return std::nullopt; }
    // Answers from the current value of `running`, so a test can switch typing on and off while
    // the handler stays registered.
    bool accepts_text_input(Window&, App&) override { return running; }
};

TEST(KeyDispatch, AFocusedTextClientTakesTypingAheadOfShallowerBindingsWhileItAcceptsText)
{
    Harness h;
    App& app = h.app.app();
    FocusHandle card = app.focus_handle();
    FocusHandle stage = app.focus_handle();
    // Shared between the window's handler and the test, which flips `running` between presses.
    auto terminal = std::make_shared<Terminal>();
    terminal->log = h.log;
    // "r" is bound at the root, shallower than the card that takes text; "shift-r" is bound at the
    // card's own depth. That difference decides between typing and the binding in the rows below.
    ASSERT_TRUE(app.bind_keys({ KeyBinding::make<Alpha>("r", "ROOT"),
        KeyBinding::make<Alpha>("ctrl-r", "ROOT"), KeyBinding::make<Beta>("shift-r", "CARD") }));
    h.open([&](Log log) {
        return div()
            .id("root")
            .key_context("ROOT")
            .size_full()
            .on_action<Alpha>(logger(log, "alpha"))
            .on_action<Beta>(logger(log, "beta"))
            .child(div().id("stage").track_focus(stage).size(px(20)))
            .child(div().id("card").key_context("CARD").track_focus(card).size(px(20)).child(
                canvas([](Bounds, Window&, App&) { return 0; },
                    [card, terminal](
                        Bounds, int&, Window& window, App&) { window.handle_input(card, terminal); })));
    });
    Window& window = h.window->window();
    struct Case {
        const FocusHandle* focus;
        bool running;
        const char* keystroke;
        std::vector<std::string> log;
    };
    // "space" types a single blank, hence the two blanks in "typed  ". In the last row the
    // terminal is running but its handler is tied to `card`, so with `stage` focused "r" goes to
    // the root's binding.
    const Case cases[] = {
        { &card, true, "r", { "typed r" } },
        { &card, true, "space", { "typed  " } },
        { &card, true, "ctrl-r", { "alpha" } }, // not typing: the binding holds
        { &card, true, "shift-r", { "beta" } }, // a binding as deep as the client beats typing
        { &card, false, "r", { "alpha" } }, // a client that takes no text leaves the key to the bindings
        { &stage, true, "r", { "alpha" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keystroke);
        window.focus(*c.focus);
        terminal->running = c.running;
        h.window->key(c.keystroke);
        EXPECT_EQ(h.take(), c.log);
    }
    // Composition reaches the client as marked text.
    window.focus(card);
    h.window->ime_preedit("ね", 1);
    EXPECT_EQ(h.take(), (std::vector<std::string> { "marked ね" }));
}

TEST(KeyDispatch, ADeferredOverlayKeepsItsParentsContext)
{
    Harness h;
    App& app = h.app.app();
    FocusHandle field = app.focus_handle();
    // Needs both identifiers on one path, so it can match just when the deferred popover is still
    // placed under the panel.
    ASSERT_TRUE(app.bind_keys({ KeyBinding::make<Alpha>("a", "PANEL && POPOVER") }));
    h.open([&](Log log) {
        return div().id("root").size_full().child(
            div()
                .id("panel")
                .key_context("PANEL")
                .size(px(50))
                .on_action<Alpha>(logger(log, "alpha in panel"))
                .child(deferred(div().id("popover").key_context("POPOVER").track_focus(field).size(px(30)))));
    });
    h.window->window().focus(field);
    EXPECT_TRUE(h.window->key("a"));
    // The action also bubbles from the popover to the panel's handler, so the parent link serves
    // handlers as well as contexts.
    EXPECT_EQ(h.take(), (std::vector<std::string> { "alpha in panel" }));
    EXPECT_TRUE(field.within_focused(h.window->window(), app));
}

} // namespace
