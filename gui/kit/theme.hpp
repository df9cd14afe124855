// The kit's theme: colours, fonts and shadows every kit component reads, kept as an application global.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/color.hpp"
#include "gui/element/div.hpp"
#include "gui/kit/palette.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/text/text_style.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gui::kit {

struct Theme {
    Color background = rgb(palette::BACKGROUND);
    Color foreground = rgb(palette::TEXT);
    Color muted = rgb(palette::TEXT_SECONDARY);
    Color border = rgb(palette::BORDER);
    Color popover = rgb(palette::SURFACE);
    Color accent = rgb(palette::ACCENT);
    Font ui_font { "Inter" };
    Font mono_font { "Menlo" };
    float rem_px = 16;
    std::vector<BoxShadow> shadow_sm { { rgba(palette::SHADOW), { 0, 1 }, 2, 0 } };
    std::vector<BoxShadow> shadow_lg { { rgba(palette::SHADOW_DEEP), { 0, 8 }, 24, 0 },
        { rgba(palette::SHADOW_SOFT), { 0, 2 }, 6, 0 } };
    bool dark = true;
    /// Highlight capture names ("keyword", "string", …) to their styles; the longest dotted prefix wins.
    std::map<std::string, HighlightStyle> syntax;
};

/// Sets the theme (kit components read it from every frame on) and installs the kit's key bindings.
void init(App& app, Theme theme);
/// The theme set by `init`, or the default dark theme.
const Theme& theme(App& app);

/// The floating surface of tooltips, menus, toasts and prompts: the popover fill, a border, rounded
/// corners and the large shadow.
Div popover_surface(
    const Theme& theme, Pixels radius, std::source_location location = std::source_location::current());

/// Colours code: (byte range, capture name) pairs for a language's text. The application registers its
/// tree-sitter highlighter; without one, code shows in the plain text colour.
struct CodeHighlighter {
    virtual ~CodeHighlighter() = default;
    virtual std::vector<std::pair<ByteRange, std::string>> highlight(
        std::string_view language, std::string_view text)
        = 0;
};
void set_highlighter(App& app, std::shared_ptr<CodeHighlighter> highlighter);
/// The highlighter now answers what it answered plain before (a language became ready): views that keep
/// highlights ask again, and every window is drawn again.
void code_highlights_changed(App& app);
/// Counts those changes: highlights kept while it stays the same are still the highlighter's answer.
uint64_t code_highlight_generation(App& app);
/// The registered highlighter's spans as the theme's styles; empty without a highlighter.
std::vector<HighlightRun> highlight_code(App& app, std::string_view language, std::string_view text);

} // namespace gui::kit
