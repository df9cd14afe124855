// The state behind an input, shared by its editing operations (input.cpp) and its elements
// (input_element.cpp). Never included from outside the kit.
#pragma once

#include "gui/input/input_handler.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/input_layout.hpp"
#include "gui/kit/text_edit.hpp"
#include "gui/paint/primitives.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace gui::detail {
class AppState;
}

namespace gui::kit {

enum class Motion { Left, Right, WordLeft, WordRight, LineStart, LineEnd, Start, End, Up, Down };
enum class Erase { Backward, Forward, WordBackward, WordForward };

struct InputState::Impl {
    TextEdit edit;
    FocusHandle focus;
    std::shared_ptr<InputHandler> handler;
    std::vector<Subscription> subscriptions;
    std::weak_ptr<gui::detail::AppState> app;
    bool multi_line = false;
    int min_rows = 1;
    int max_rows = 1;
    SharedString placeholder;
    bool masked = false;
    bool submit_on_enter = false;
    bool select_all_on_focus = false;
    EditorStyle style;
    Instant last_input {};
    std::optional<float> goal_x; // kept across vertical moves
    enum class Unit { Grapheme, Word, All } drag_unit = Unit::Grapheme;
    ByteRange drag_origin; // the word a double press selected
    bool selecting = false; // a left press drags the selection until its release
    std::string display; // masked: one bullet per character

    // View state the frame phases keep (the layout is a cache of the text).
    mutable InputLayout layout;
    mutable Point scroll; // x for a single line, y for several
    mutable bool scroll_pending = false;
    mutable Bounds text_box; // last frame, in the element's local coordinates
    mutable Transform transform; // local to window
    mutable uint64_t blink_timer = 0;
    mutable Instant blink_deadline {};

    explicit Impl(FocusHandle focus);
    ~Impl();

    // What the layout shows: the text, or its bullets.
    std::string_view shown() const
    {
        return masked ? std::string_view(display) : std::string_view(edit.text());
    }
    size_t to_shown(size_t offset) const;
    size_t from_shown(size_t offset) const;
    TextStyle text_style() const;
    /// The height of the text area: rows of a line each.
    float viewport_height() const;

    /// Brings the layout (and the bullets of a masked text) in line with an edit.
    void relayout(const TextChange& change);
    void changed(const TextChange& change, Context<InputState>& cx, bool emit = true);
    void moved(Context<InputState>& cx);
    /// Replaces `range`, else the composition, else the selection.
    void type(
        std::string_view text, EditKind kind, Context<InputState>& cx, std::optional<ByteRange> range = {});
    void move(Motion motion, bool extend, Context<InputState>& cx);
    void erase(Erase erase, Context<InputState>& cx);
    void enter(Window& window, Context<InputState>& cx);
    void copy(App& app) const;
    void cut(Context<InputState>& cx);
    void paste(Context<InputState>& cx);
    void undo(Context<InputState>& cx);
    void redo(Context<InputState>& cx);
    void select_all(Context<InputState>& cx);
    /// A press at `point` in text coordinates (scroll included).
    void press(Point point, int clicks, bool extend, Context<InputState>& cx);
    void drag(Point point, Context<InputState>& cx);
};

/// Runs `function(InputState&, Window&, Context<InputState>&)` on the input if it still exists.
template <class F>
void with_input(const WeakEntity<InputState>& input, Window& window, App& app, F&& function)
{
    if (auto entity = input.upgrade())
        entity->update(app, [&](InputState& state, Context<InputState>& cx) { function(state, window, cx); });
}

/// The key-bound commands, each an action and what it does to the input.
struct InputCommand {
    AnyAction action;
    void (*run)(InputState::Impl& input, Window& window, Context<InputState>& cx);
};
std::span<const InputCommand> input_commands();

} // namespace gui::kit
