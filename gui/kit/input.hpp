// The kit's text inputs: a single-line field and a multi-line area that grows from 1 to N rows.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/color.hpp"
#include "gui/core/text_range.hpp"
#include "gui/element/div.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/palette.hpp"
#include "gui/text/text_style.hpp"

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace gui::kit {

struct InputEvent {
    enum class Kind { Change, PressEnter, Focus, Blur };
    Kind kind = Kind::Change;
    bool secondary = false; // Enter with the secondary modifier (Ctrl)
    bool shift = false;
    bool is_plain_enter() const { return kind == Kind::PressEnter && !secondary && !shift; }
};

/// How the text is drawn: face, size, line height and colours.
struct EditorStyle {
    Font font;
    float font_size = 14;
    float line_height = 20;
    TextAlign align = TextAlign::Left;
    Color text = rgb(palette::TEXT);
    Color placeholder = rgb(palette::TEXT_MUTED);
    Color caret = rgb(palette::ACCENT);
    Color selection = rgba(palette::tint(palette::ACCENT, 0x47));
    Color composition = rgb(palette::TEXT); // the input method's underline
    bool operator==(const EditorStyle&) const = default;
};

/// The editable text, its caret and selection, undo, and focus. Edits emit `Change` (also `set_text`);
/// Enter emits `PressEnter` with its modifiers: a single line never breaks; a multi-line input breaks
/// on Enter, or with `submit_on_enter` only on Shift+Enter and Ctrl+Enter. Offsets are UTF-8 bytes.
class InputState : public Render<InputState>, public EventEmitter<InputEvent> {
public:
    static InputState single_line(Window& window, Context<InputState>& cx);
    /// Grows from 1 to 4 rows unless `auto_grow` says otherwise.
    static InputState multi_line(Window& window, Context<InputState>& cx);
    InputState(InputState&&) noexcept;
    InputState& operator=(InputState&&) noexcept;
    ~InputState() override;

    InputState& placeholder(SharedString text) &;
    InputState&& placeholder(SharedString text) && { return std::move(placeholder(std::move(text))); }
    InputState& auto_grow(int min_rows, int max_rows) &;
    InputState&& auto_grow(int min_rows, int max_rows) && { return std::move(auto_grow(min_rows, max_rows)); }
    /// Shows one bullet per character and refuses to copy or cut.
    InputState& masked(bool on) &;
    InputState&& masked(bool on) && { return std::move(masked(on)); }
    InputState& submit_on_enter(bool on) &;
    InputState&& submit_on_enter(bool on) && { return std::move(submit_on_enter(on)); }
    InputState& select_all_on_focus(bool on) &;
    InputState&& select_all_on_focus(bool on) && { return std::move(select_all_on_focus(on)); }

    const std::string& text() const;
    /// Replaces the whole text (caret at its end, undo history cleared) and emits `Change`.
    void set_text(std::string text, Window& window, Context<InputState>& cx);
    size_t cursor() const;
    ByteRange selection() const;
    /// The input method's composing text, if any.
    std::optional<ByteRange> marked_range() const;
    void select_all(Window& window, Context<InputState>& cx);
    void move_to_end(Window& window, Context<InputState>& cx);
    /// As if typed over the selection (one undo step); emits `Change`.
    void replace_selection(std::string_view text, Window& window, Context<InputState>& cx);
    /// Changes the row range at once; the height follows on the next frame.
    void set_rows(int min_rows, int max_rows);
    int max_rows() const;
    void set_editor_style(EditorStyle style);
    const EditorStyle& editor_style() const;
    /// Brings the caret into view on the next frame.
    void scroll_to_cursor();
    /// The caret shows solid again for a while, as after typing.
    void restart_blink();
    /// Whether the caret is drawn now (focused, and solid or in the shown half of its blink).
    bool caret_shown(const Window& window, const App& app) const;
    const FocusHandle& focus_handle() const;

    AnyElement render(Window& window, Context<InputState>& cx) override;

    struct Impl;
    Impl& impl() { return *m_impl; }
    const Impl& impl() const { return *m_impl; }

private:
    InputState(Window& window, Context<InputState>& cx, bool multi_line);
    std::unique_ptr<Impl> m_impl;
};

/// The element of an input: the field's box (border, background, padding unless `appearance(false)`),
/// the text, caret and selection, and its keys and pointer handling.
class TextInput : public Styled<TextInput> {
public:
    TextInput(const Entity<InputState>& state, std::source_location location);
    StyleData& style();
    Element* into_element() const { return m_element; }
    TextInput& id(ElementId id);
    /// Off: no border, background, padding or corners; the text alone.
    TextInput& appearance(bool on);

private:
    Element* m_element;
};
TextInput text_input(
    const Entity<InputState>& state, std::source_location location = std::source_location::current());

/// Installs the inputs' key bindings in the context "TextInput" (once per application; inputs do it
/// when they are made).
void bind_input_keys(App& app);

} // namespace gui::kit
