// The inputs' editing: typing, moves, deletion, Enter, the clipboard, undo, the input method and the
// key bindings that reach them.
#include "gui/kit/input.hpp"

#include "gui/core/app_detail.hpp"
#include "gui/kit/input_actions.hpp"
#include "gui/kit/input_detail.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "gui/text/utf.hpp"

#include <algorithm>
#include <cmath>

namespace gui::kit {

namespace {

// Three bytes in UTF-8. to_shown and from_shown multiply and divide by this size, so the masked
// display must hold nothing but whole bullets.
constexpr std::string_view BULLET = "\u2022";
constexpr auto SOLID_AFTER_INPUT = std::chrono::milliseconds(500);
constexpr auto BLINK_HALF_PERIOD = std::chrono::milliseconds(530);

/// A line's breaks become spaces.
std::string one_line(std::string_view text)
{
    // A CR LF pair gives one space because its CR is skipped: "a\r\nb\rc" becomes "a b c". The
    // result is never longer than the input, so the reserved space is enough.
    std::string line;
    line.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            continue;
        line.push_back(text[at] == '\n' || text[at] == '\r' ? ' ' : text[at]);
    }
    return line;
}

/// The text-input client the window hands typed text and input-method composition to.
class EditorHandler final : public InputHandler {
public:
    // The input owns this handler through a shared_ptr, so the way back has to be weak, or the two
    // would keep each other alive.
    explicit EditorHandler(WeakEntity<InputState> input)
        : m_input(std::move(input))
    {
    }
    // The window counts in UTF-16 units, the editor in bytes, so ranges are converted at this
    // boundary. After "aé" the caret is at byte 3 but at unit 2.
    std::optional<Utf16Range> selected_text_range(Window&, App& app) override
    {
        return read<std::optional<Utf16Range>>(app, [](InputState::Impl& input) {
            return std::optional(to_utf16_range(input.edit.text(), input.edit.selection()));
        });
    }
    std::optional<Utf16Range> marked_text_range(Window&, App& app) override
    {
        return read<std::optional<Utf16Range>>(app, [](InputState::Impl& input) -> std::optional<Utf16Range> {
            if (auto marked = input.edit.marked())
                return to_utf16_range(input.edit.text(), *marked);
            return std::nullopt;
        });
    }
    std::optional<std::string> text_for_range(Utf16Range range, Window&, App& app) override
    {
        return read<std::optional<std::string>>(
            app, [&](InputState::Impl& input) -> std::optional<std::string> {
                if (input.masked)
                    return std::nullopt; // the input method has no business with a password
                ByteRange bytes = to_byte_range(input.edit.text(), range);
                return input.edit.text().substr(bytes.start, bytes.length());
            });
    }
    void replace_text_in_range(
        std::optional<Utf16Range> range, std::string_view text, Window& window, App& app) override
    {
        // Without a range, target stays empty and type() chooses: the composition if there is one,
        // else the selection.
        with_input(m_input, window, app, [&](InputState& state, Window&, Context<InputState>& cx) {
            auto& input = state.impl();
            std::optional<ByteRange> target;
            if (range)
                target = to_byte_range(input.edit.text(), *range);
            input.type(text, EditKind::Typing, cx, target);
        });
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
        std::optional<Utf16Range> selected, Window& window, App& app) override
    {
        with_input(m_input, window, app, [&](InputState& state, Window&, Context<InputState>& cx) {
            auto& input = state.impl();
            const std::string& current = input.edit.text();
            // Each new stage of a composition replaces the one before it, since the marked range
            // is preferred to the selection.
            ByteRange target = range ? to_byte_range(current, *range)
                                     : input.edit.marked().value_or(input.edit.selection());
            // Counted within the incoming text, not within the field, hence the conversion against
            // text.
            std::optional<ByteRange> within;
            if (selected)
                within = to_byte_range(text, *selected);
            std::string composing = input.multi_line ? std::string(text) : one_line(text);
            // Composition is no edit yet: Change waits for the commit.
            input.changed(input.edit.mark(target, composing, within), cx, false);
        });
    }
    void unmark_text(Window& window, App& app) override
    {
        with_input(m_input, window, app, [&](InputState& state, Window&, Context<InputState>& cx) {
            auto& input = state.impl();
            if (!input.edit.marked())
                return;
            // The composed text is already in the buffer, so only the mark goes. The Change held
            // back while composing is sent now; without a mark the early return keeps a needless
            // one from being sent.
            input.edit.unmark(cx.now());
            cx.emit(InputEvent { InputEvent::Kind::Change });
            cx.notify();
        });
    }
    std::optional<Bounds> bounds_for_range(Utf16Range range, Window&, App& app) override
    {
        return read<std::optional<Bounds>>(app, [&](InputState::Impl& input) -> std::optional<Bounds> {
            // The layout knows only the shown text, which is bullets when masked, so both ends
            // pass through to_shown before they are measured.
            ByteRange bytes = to_byte_range(input.edit.text(), range);
            Bounds start = input.layout.caret_bounds(input.to_shown(bytes.start));
            Bounds end = input.layout.caret_bounds(input.to_shown(bytes.end));
            // A range that runs over several rows has no single width; it is reported as its
            // starting caret, widened to one pixel below.
            float width = end.origin.y == start.origin.y ? end.origin.x - start.origin.x : 0;
            // From layout coordinates to the text box's place, less what has been scrolled away;
            // the transform comes last.
            Point local = input.text_box.origin + start.origin - input.scroll;
            return input.transform.apply(Bounds { local, { std::max(width, 1.0f), start.size.height } });
        });
    }

private:
    template <class R, class F> R read(App& app, F&& function)
    {
        // The input may be gone by the time the window asks. The caller then gets an empty R,
        // which for the optionals used here means no answer.
        auto entity = m_input.upgrade();
        if (!entity)
            return R {};
        return entity->update(
            app, [&](InputState& state, Context<InputState>&) { return function(state.impl()); });
    }
    WeakEntity<InputState> m_input;
};

// Turns a member function and fixed arguments into a plain function of the table's signature:
// run<MOVE, Motion::Left, false> calls input.move(Motion::Left, false, cx). The window is dropped,
// which is why Enter has a lambda of its own.
template <auto Member, auto... Args> void run(InputState::Impl& input, Window&, Context<InputState>& cx)
{
    (input.*Member)(Args..., cx);
}

constexpr auto MOVE = &InputState::Impl::move;
constexpr auto ERASE = &InputState::Impl::erase;

// An action needs a row here to have an effect and an entry in input_bindings to have a key. The
// select actions are the same moves with extend set to true.
const InputCommand COMMANDS[] = {
    { AnyAction::of<MoveLeft>(), run<MOVE, Motion::Left, false> },
    { AnyAction::of<MoveRight>(), run<MOVE, Motion::Right, false> },
    { AnyAction::of<MoveUp>(), run<MOVE, Motion::Up, false> },
    { AnyAction::of<MoveDown>(), run<MOVE, Motion::Down, false> },
    { AnyAction::of<SelectLeft>(), run<MOVE, Motion::Left, true> },
    { AnyAction::of<SelectRight>(), run<MOVE, Motion::Right, true> },
    { AnyAction::of<SelectUp>(), run<MOVE, Motion::Up, true> },
    { AnyAction::of<SelectDown>(), run<MOVE, Motion::Down, true> },
    { AnyAction::of<MoveWordLeft>(), run<MOVE, Motion::WordLeft, false> },
    { AnyAction::of<MoveWordRight>(), run<MOVE, Motion::WordRight, false> },
    { AnyAction::of<SelectWordLeft>(), run<MOVE, Motion::WordLeft, true> },
    { AnyAction::of<SelectWordRight>(), run<MOVE, Motion::WordRight, true> },
    { AnyAction::of<MoveToLineStart>(), run<MOVE, Motion::LineStart, false> },
    { AnyAction::of<MoveToLineEnd>(), run<MOVE, Motion::LineEnd, false> },
    { AnyAction::of<SelectToLineStart>(), run<MOVE, Motion::LineStart, true> },
    { AnyAction::of<SelectToLineEnd>(), run<MOVE, Motion::LineEnd, true> },
    { AnyAction::of<MoveToStart>(), run<MOVE, Motion::Start, false> },
    { AnyAction::of<MoveToEnd>(), run<MOVE, Motion::End, false> },
    { AnyAction::of<SelectToStart>(), run<MOVE, Motion::Start, true> },
    { AnyAction::of<SelectToEnd>(), run<MOVE, Motion::End, true> },
    { AnyAction::of<Backspace>(), run<ERASE, Erase::Backward> },
    { AnyAction::of<Delete>(), run<ERASE, Erase::Forward> },
    { AnyAction::of<DeleteWordLeft>(), run<ERASE, Erase::WordBackward> },
    { AnyAction::of<DeleteWordRight>(), run<ERASE, Erase::WordForward> },
    { AnyAction::of<SelectAll>(), run<&InputState::Impl::select_all> },
    { AnyAction::of<Copy>(),
        [](InputState::Impl& input, Window&, Context<InputState>& cx) { input.copy(cx); } },
    { AnyAction::of<Cut>(), run<&InputState::Impl::cut> },
    { AnyAction::of<Paste>(), run<&InputState::Impl::paste> },
    { AnyAction::of<Undo>(), run<&InputState::Impl::undo> },
    { AnyAction::of<Redo>(), run<&InputState::Impl::redo> },
    { AnyAction::of<Enter>(),
        [](InputState::Impl& input, Window& window, Context<InputState>& cx) { input.enter(window, cx); } },
};

constexpr std::string_view INPUT = "TextInput";
// Only the vertical moves use this narrower context, so a single-line input leaves the up and down
// keys to whatever surrounds it.
constexpr std::string_view MULTI_LINE = "TextInput && MultiLine";

template <class A> KeyBinding binding(std::string_view keystroke, std::string_view context = INPUT)
{
    return KeyBinding::make<A>(keystroke, context);
}

std::vector<KeyBinding> input_bindings()
{
    std::vector<KeyBinding> bindings {
        binding<MoveLeft>("left"),
        binding<MoveRight>("right"),
        binding<SelectLeft>("shift-left"),
        binding<SelectRight>("shift-right"),
        binding<MoveUp>("up", MULTI_LINE),
        binding<MoveDown>("down", MULTI_LINE),
        binding<SelectUp>("shift-up", MULTI_LINE),
        binding<SelectDown>("shift-down", MULTI_LINE),
        binding<MoveWordLeft>("ctrl-left"),
        binding<MoveWordRight>("ctrl-right"),
        binding<SelectWordLeft>("ctrl-shift-left"),
        binding<SelectWordRight>("ctrl-shift-right"),
        binding<MoveToLineStart>("home"),
        binding<MoveToLineEnd>("end"),
        binding<SelectToLineStart>("shift-home"),
        binding<SelectToLineEnd>("shift-end"),
        binding<MoveToStart>("ctrl-home"),
        binding<MoveToEnd>("ctrl-end"),
        binding<SelectToStart>("ctrl-shift-home"),
        binding<SelectToEnd>("ctrl-shift-end"),
        binding<Backspace>("backspace"),
        binding<Backspace>("shift-backspace"),
        binding<Delete>("delete"),
        binding<DeleteWordLeft>("ctrl-backspace"),
        binding<DeleteWordRight>("ctrl-delete"),
        binding<SelectAll>("ctrl-a"),
        binding<Copy>("ctrl-c"),
        binding<Cut>("ctrl-x"),
        binding<Paste>("ctrl-v"),
        binding<Undo>("ctrl-z"),
        binding<Redo>("ctrl-shift-z"),
        binding<Redo>("ctrl-y"),
    };
    // Enter with every combination of modifiers: the input reads them from the key.
    for (std::string_view prefix :
        { "", "shift-", "ctrl-", "ctrl-shift-", "alt-", "alt-shift-", "ctrl-alt-", "ctrl-alt-shift-" })
        bindings.push_back(binding<Enter>(std::string(prefix) + "enter"));
    return bindings;
}

// An empty global whose presence in the app says that the keys are bound. Every InputState
// constructor calls bind_input_keys, and this keeps the bindings from being added again.
struct InputKeysBound { };

} // namespace

std::span<const InputCommand> input_commands()
{
    return COMMANDS;
}

void bind_input_keys(App& app)
{
    if (app.has_global<InputKeysBound>())
        return;
    app.set_global(InputKeysBound {});
    auto bound = app.bind_keys(input_bindings());
    // Where NDEBUG removes the assert, the cast below keeps bound from counting as an unused
    // variable.
    assert(bound && "the inputs' own bindings parse");
    (void)bound;
}

InputState::Impl::~Impl()
{
    // The app is held weakly, so an input that outlives it skips the cancelling instead of
    // touching a dead timer list.
    if (auto state = app.lock(); state && blink_timer)
        state->cancel_timer(blink_timer);
}

size_t InputState::Impl::to_shown(size_t offset) const
{
    if (!masked)
        return offset;
    // One bullet for each grapheme that starts before offset: in a masked "aé", byte 3 follows two
    // graphemes and maps to 6. The walk starts at the beginning, so it costs more the further the
    // offset lies.
    size_t characters = 0;
    for (size_t at = 0; at < offset; at = edit.next_grapheme(at))
        ++characters;
    return characters * BULLET.size();
}

size_t InputState::Impl::from_shown(size_t offset) const
{
    if (!masked)
        return offset;
    // The reverse of to_shown. Division rounds down, so shown offset 4 lies in the second bullet
    // and gives the start of the second grapheme. The size check stops the walk at the end of the
    // text.
    size_t at = 0;
    for (size_t characters = offset / BULLET.size(); characters > 0 && at < edit.text().size(); --characters)
        at = edit.next_grapheme(at);
    return at;
}

TextStyle InputState::Impl::text_style() const
{
    TextStyle text;
    text.font = style.font;
    text.font_size = style.font_size;
    text.line_height = Pixels { style.line_height };
    text.color = style.text;
    text.align = style.align;
    text.white_space = multi_line ? WhiteSpace::Normal : WhiteSpace::Nowrap;
    return text;
}

float InputState::Impl::viewport_height() const
{
    if (!multi_line)
        return style.line_height;
    // An empty layout still counts as one row. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp requires. With rows from 1 to 4 and a line height of
    // 20, six visual lines give a height of 80.
    int rows
        = std::clamp(int(std::max<size_t>(1, layout.visual_lines())), min_rows, std::max(min_rows, max_rows));
    return float(rows) * style.line_height;
}

void InputState::Impl::relayout(const TextChange& change)
{
    // Call this after the edit, since it reads the new text. Plain text is patched in place;
    // masked text is rebuilt whole, because change counts bytes of the real text and not of the
    // bullets.
    if (!masked) {
        layout.splice(edit.text(), change);
        return;
    }
    display.clear();
    for (size_t at = 0; at < edit.text().size(); at = edit.next_grapheme(at))
        display += BULLET;
    layout.reset(display);
}

void InputState::Impl::changed(const TextChange& change, Context<InputState>& cx, bool emit)
{
    // The common end of each edit. The layout is brought up to date before anyone is told, so a
    // listener never measures old text. The remembered column is dropped because the text under it
    // has moved.
    relayout(change);
    goal_x.reset();
    moved(cx);
    if (emit)
        cx.emit(InputEvent { InputEvent::Kind::Change });
}

void InputState::Impl::moved(Context<InputState>& cx)
{
    // The common end of caret moves as well as edits: the caret shows solid again, a scroll to it
    // is asked for and the view is redrawn. No Change is sent from here.
    last_input = cx.now();
    scroll_pending = true;
    cx.notify();
}

void InputState::Impl::type(
    std::string_view text, EditKind kind, Context<InputState>& cx, std::optional<ByteRange> range)
{
    // An explicit range comes first, then a running composition, then the selection. With only a
    // caret the selection is empty, and the text is inserted there.
    ByteRange target = range.value_or(edit.marked().value_or(edit.selection()));
    // Declared outside the if because the view passed to replace() points into it.
    std::string line;
    if (!multi_line)
        line = one_line(text);
    changed(edit.replace(target, multi_line ? text : std::string_view(line), kind, cx.now()), cx);
}

void InputState::Impl::move(Motion motion, bool extend, Context<InputState>& cx)
{
    size_t head = edit.head();
    ByteRange selection = edit.selection();
    // Left and Right without Shift drop a selection by going to its edge, not one step past the
    // caret: with 2 to 5 selected, Left lands on 2 and Right on 5.
    bool collapse = !extend && !selection.empty();
    std::optional<float> goal = motion == Motion::Up || motion == Motion::Down ? goal_x : std::nullopt;
    size_t target = head;
    switch (motion) {
    case Motion::Left:
        target = collapse ? selection.start : edit.previous_grapheme(head);
        break;
    case Motion::Right:
        target = collapse ? selection.end : edit.next_grapheme(head);
        break;
    case Motion::WordLeft:
        // A masked input counts as one word, so that word moves don't give away where the breaks
        // in a password lie.
        target = masked ? 0 : edit.previous_word_start(head);
        break;
    case Motion::WordRight:
        target = masked ? edit.text().size() : edit.next_word_end(head);
        break;
    case Motion::LineStart:
        // These are the ends of the visual row, so in a wrapped paragraph Home stops at the wrap
        // and not at the last line break.
        target = multi_line ? from_shown(layout.visual_line(to_shown(head)).start) : 0;
        break;
    case Motion::LineEnd:
        target = multi_line ? from_shown(layout.visual_line(to_shown(head)).end) : edit.text().size();
        break;
    case Motion::Start:
        target = 0;
        break;
    case Motion::End:
        target = edit.text().size();
        break;
    case Motion::Up:
    case Motion::Down: {
        // The column aimed for survives a run of vertical moves. Starting at x 120 and passing a
        // row only 40 wide, the caret returns to 120 on the next row that is long enough.
        float x = goal.value_or(layout.caret_bounds(to_shown(head)).origin.x);
        auto next = motion == Motion::Up ? layout.offset_above(to_shown(head), x)
                                         : layout.offset_below(to_shown(head), x);
        // With no row above or below, the caret goes to the very start or end of the text.
        target = next ? from_shown(*next) : motion == Motion::Up ? 0 : edit.text().size();
        goal = x;
        break;
    }
    }
    edit.move_to(target, extend);
    moved(cx);
    // Stores x after a vertical move and clears it after any other, since goal was left empty for
    // those.
    goal_x = goal;
}

void InputState::Impl::erase(Erase kind, Context<InputState>& cx)
{
    // A selection is deleted whatever the kind; kind matters only for a bare caret. cut() relies
    // on this.
    ByteRange range = edit.selection();
    size_t head = edit.head();
    if (range.empty()) {
        switch (kind) {
        case Erase::Backward:
            range = { edit.previous_grapheme(head), head };
            break;
        case Erase::Forward:
            range = { head, edit.next_grapheme(head) };
            break;
        case Erase::WordBackward:
            range = { masked ? 0 : edit.previous_word_start(head), head };
            break;
        case Erase::WordForward:
            range = { head, masked ? edit.text().size() : edit.next_word_end(head) };
            break;
        }
    }
    // Nothing lies on that side of the caret, as with Delete at the end of the text, so no Change
    // is sent.
    if (range.empty())
        return;
    changed(edit.replace(range, "", EditKind::Other, cx.now()), cx);
}

void InputState::Impl::enter(Window& window, Context<InputState>& cx)
{
    Modifiers held = window.modifiers();
    // In a multi-line input with submit_on_enter, a plain Enter adds no line break but one with
    // Shift does. A single-line input never adds one. The break goes in first, so whoever hears
    // PressEnter finds it in the text already.
    InputEvent press { InputEvent::Kind::PressEnter, held.secondary(), held.shift };
    if (multi_line && !(submit_on_enter && press.is_plain_enter()))
        type("\n", EditKind::Typing, cx);
    cx.emit(press);
}

void InputState::Impl::copy(App& app) const
{
    ByteRange selection = edit.selection();
    // A masked text never reaches the clipboard.
    if (masked || selection.empty())
        return;
    app.write_to_clipboard(ClipboardItem::text(edit.text().substr(selection.start, selection.length())));
}

void InputState::Impl::cut(Context<InputState>& cx)
{
    // The check can't be left to copy(): erase() would still run, and with an empty selection it
    // would delete the grapheme before the caret.
    if (masked || edit.selection().empty())
        return;
    copy(cx);
    erase(Erase::Backward, cx);
}

void InputState::Impl::paste(Context<InputState>& cx)
{
    auto item = cx.read_from_clipboard();
    const ClipboardEntry* text = item ? item->find(ClipboardEntry::Kind::Text) : nullptr;
    // Empty or missing text is ignored, as typing it would delete the selection. Line breaks are
    // handled by type().
    if (text && !text->text.empty())
        type(text->text, EditKind::Other, cx);
}

void InputState::Impl::undo(Context<InputState>& cx)
{
    // The editor returns the change it made, or nothing when there is no step left. Passing it to
    // changed() updates the layout and sends Change as for any other edit.
    if (auto change = edit.undo())
        changed(*change, cx);
}

void InputState::Impl::redo(Context<InputState>& cx)
{
    if (auto change = edit.redo())
        changed(*change, cx);
}

void InputState::Impl::select_all(Context<InputState>& cx)
{
    edit.select(0, edit.text().size());
    moved(cx);
}

void InputState::Impl::press(Point point, int clicks, bool extend, Context<InputState>& cx)
{
    size_t offset = from_shown(layout.offset_at(point));
    goal_x.reset();
    selecting = true;
    // The third click takes everything. So does the second on a masked input, where selecting one
    // word would show its length.
    if (clicks >= 3 || (clicks == 2 && masked)) {
        drag_unit = Unit::All;
        edit.select(0, edit.text().size());
    } else if (clicks == 2) {
        drag_unit = Unit::Word;
        // The word first hit is kept, so that drag() can hold on to it in either direction.
        drag_origin = edit.word_at(offset);
        edit.select(drag_origin.start, drag_origin.end);
    } else {
        drag_unit = Unit::Grapheme;
        edit.move_to(offset, extend);
    }
    moved(cx);
}

void InputState::Impl::drag(Point point, Context<InputState>& cx)
{
    size_t offset = from_shown(layout.offset_at(point));
    switch (drag_unit) {
    case Unit::Grapheme:
        edit.move_to(offset, true);
        break;
    case Unit::Word: {
        ByteRange word = edit.word_at(offset);
        // The first word stays selected whichever way the pointer goes. From a word at 6 to 11,
        // dragging back into 0 to 5 selects from 11 to 0, and dragging on into 12 to 17 selects
        // from 6 to 17.
        if (offset < drag_origin.start)
            edit.select(drag_origin.end, word.start);
        else
            edit.select(drag_origin.start, std::max(word.end, drag_origin.end));
        break;
    }
    case Unit::All:
        // Everything is selected already, so there is nothing to extend or redraw.
        return;
    }
    moved(cx);
}

InputState::Impl::Impl(FocusHandle focus_in)
    : focus(std::move(focus_in))
{
}

InputState::InputState(Window& window, Context<InputState>& cx, bool multi_line)
    : m_impl(std::make_unique<Impl>(cx.focus_handle()))
{
    bind_input_keys(cx);
    Impl& impl = *m_impl;
    impl.multi_line = multi_line;
    impl.max_rows = multi_line ? 4 : 1;
    impl.app = cx.state().weak_from_this();
    impl.handler = std::make_shared<EditorHandler>(cx.weak_entity());
    impl.last_input = cx.now();
    // Gives the layout an empty text to start from, since the first edit is spliced into what it
    // holds.
    impl.layout.reset("");
    // The theme's values are copied once, here; set_editor_style replaces them all.
    const Theme& colours = theme(cx);
    impl.style.font = colours.ui_font;
    impl.style.text = impl.style.composition = colours.foreground;
    impl.style.placeholder = colours.muted;
    impl.style.caret = colours.accent;
    impl.style.selection = colours.accent.alpha(0.28f);
    impl.subscriptions.push_back(
        cx.on_focus(impl.focus, window, [](InputState& self, Window&, Context<InputState>& focus_cx) {
            // Selecting comes before the event, so a Focus listener already sees the selection.
            if (self.m_impl->select_all_on_focus)
                self.m_impl->select_all(focus_cx);
            self.m_impl->last_input = focus_cx.now();
            focus_cx.emit(InputEvent { InputEvent::Kind::Focus });
            focus_cx.notify();
        }));
    // The caret blinks only in an active window, and shows solid in an inactive one.
    impl.subscriptions.push_back(cx.observe_window_activation(
        window, [](InputState&, Window&, Context<InputState>& activation_cx) { activation_cx.notify(); }));
    impl.subscriptions.push_back(
        cx.on_blur(impl.focus, window, [](InputState& self, Window&, Context<InputState>& blur_cx) {
            Impl& input = *self.m_impl;
            // Ends a running mouse selection together with the focus.
            input.selecting = false;
            // A composition is settled first, so listeners get its Change before the Blur.
            if (input.edit.marked()) {
                input.edit.unmark(blur_cx.now()); // the composition stays as typed
                blur_cx.emit(InputEvent { InputEvent::Kind::Change });
            }
            blur_cx.emit(InputEvent { InputEvent::Kind::Blur });
            blur_cx.notify();
        }));
}

InputState InputState::single_line(Window& window, Context<InputState>& cx)
{
    return InputState(window, cx, false);
}

InputState InputState::multi_line(Window& window, Context<InputState>& cx)
{
    return InputState(window, cx, true);
}

// Defaulted here, where Impl is a complete type, as destroying or replacing what a unique_ptr
// holds requires.
InputState::InputState(InputState&&) noexcept = default;
InputState& InputState::operator=(InputState&&) noexcept = default;
InputState::~InputState() = default;

// The & keeps this overload from temporaries, for which the returned reference would dangle. Like
// the setters below, it has no context and asks for no redraw; a caller changing a visible input
// has to do that.
InputState& InputState::placeholder(SharedString text) &
{
    m_impl->placeholder = std::move(text);
    return *this;
}
InputState& InputState::auto_grow(int min_rows, int max_rows) &
{
    set_rows(min_rows, max_rows);
    return *this;
}
InputState& InputState::masked(bool on) &
{
    // The flag goes first because relayout() reads it. Going back to plain text, the layout still
    // holds bullets, so it is reset to the real text before a change covering all of it is spliced
    // in.
    m_impl->masked = on;
    m_impl->layout.reset(m_impl->edit.text());
    m_impl->relayout({ 0, m_impl->edit.text().size(), m_impl->edit.text().size() });
    return *this;
}
InputState& InputState::submit_on_enter(bool on) &
{
    m_impl->submit_on_enter = on;
    return *this;
}
InputState& InputState::select_all_on_focus(bool on) &
{
    m_impl->select_all_on_focus = on;
    return *this;
}

const std::string& InputState::text() const
{
    return m_impl->edit.text();
}

void InputState::set_text(std::string text, Window&, Context<InputState>& cx)
{
    // Sends Change just as typing does, so a Change listener that calls this without a condition
    // would trigger itself again.
    m_impl->changed(m_impl->edit.reset(std::move(text)), cx);
}

size_t InputState::cursor() const
{
    // A byte offset into the real text, also when the input is masked.
    return m_impl->edit.head();
}

ByteRange InputState::selection() const
{
    return m_impl->edit.selection();
}

std::optional<ByteRange> InputState::marked_range() const
{
    return m_impl->edit.marked();
}

void InputState::select_all(Window&, Context<InputState>& cx)
{
    m_impl->select_all(cx);
}

void InputState::move_to_end(Window&, Context<InputState>& cx)
{
    m_impl->edit.move_to(m_impl->edit.text().size(), false);
    m_impl->moved(cx);
}

void InputState::replace_selection(std::string_view text, Window&, Context<InputState>& cx)
{
    // During a composition it is the composed text that gets replaced, since type() prefers that
    // to the selection.
    m_impl->type(text, EditKind::Other, cx);
}

void InputState::set_rows(int min_rows, int max_rows)
{
    // Keeps 1 <= min_rows <= max_rows: (0, 0) becomes 1 and 1, (5, 2) becomes 5 and 5. The visible
    // height may change with it, hence the new scroll request.
    m_impl->min_rows = std::max(1, min_rows);
    m_impl->max_rows = std::max(m_impl->min_rows, max_rows);
    m_impl->scroll_pending = true;
}

int InputState::max_rows() const
{
    return m_impl->max_rows;
}

void InputState::set_editor_style(EditorStyle style)
{
    m_impl->style = std::move(style);
}

const EditorStyle& InputState::editor_style() const
{
    return m_impl->style;
}

void InputState::scroll_to_cursor()
{
    m_impl->scroll_pending = true;
}

void InputState::restart_blink()
{
    // Needs no context, so the clock is reached through the weak app; once that is gone, nothing
    // happens.
    if (auto state = m_impl->app.lock())
        m_impl->last_input = state->clock->now();
}

bool InputState::caret_shown(const Window& window, const App& app) const
{
    if (!m_impl->focus.is_focused(window))
        return false;
    Instant since = app.now() - m_impl->last_input;
    if (!window.is_window_active() || since < SOLID_AFTER_INPUT)
        return true;
    // Whole half periods since the solid phase ended: even is hidden, odd is shown. At 600 ms the
    // quotient is 0 and the caret is hidden; at 1100 ms it is 1 and the caret is back, until 1560
    // ms.
    return ((since - SOLID_AFTER_INPUT) / BLINK_HALF_PERIOD) % 2 == 1;
}

const FocusHandle& InputState::focus_handle() const
{
    return m_impl->focus;
}

AnyElement InputState::render(Window&, Context<InputState>& cx)
{
    return text_input(cx.entity());
}

} // namespace gui::kit
