// The text-input client a focused element registers in paint: typed text, the input method and the caret.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/core/text_range.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace gui {

class App;
class Window;

/// Ranges count UTF-16 units, as input methods do; texts are UTF-8. A range left out means the marked
/// (composing) text when there is one, else the selection.
struct InputHandler {
    virtual ~InputHandler() = default;
    virtual std::optional<Utf16Range> selected_text_range(Window& window, App& app) = 0;
    virtual std::optional<Utf16Range> marked_text_range(Window& window, App& app) = 0;
    virtual std::optional<std::string> text_for_range(Utf16Range range, Window& window, App& app) = 0;
    /// Inserts committed text; the marked text is gone afterwards.
    virtual void replace_text_in_range(
        std::optional<Utf16Range> range, std::string_view text, Window& window, App& app)
        = 0;
    /// Replaces with composing text and marks it; `selected` is relative to the new marked text.
    virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
        std::optional<Utf16Range> selected, Window& window, App& app)
        = 0;
    /// Keeps the marked text as it is, no longer composing.
    virtual void unmark_text(Window& window, App& app) = 0;
    /// Window coordinates of the range, for the input method's candidate window.
    virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Window& window, App& app) = 0;
    virtual bool accepts_text_input(Window&, App&) { return true; }
};

} // namespace gui
