// A snapshot of what a terminal card shows: the visible rows reduced to background runs, text spans
// of one style and the box and block characters drawn as rectangles, with the cursor. Taken under the
// session's lock, then painted any number of times without it.
#pragma once

#include "canvas/terminal/grid.hpp"
#include "canvas/terminal/view.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace canvas::terminal::paint {

/// Bits of `Span::style`.
namespace style {
inline constexpr uint32_t BOLD = 1u << 0;
inline constexpr uint32_t ITALIC = 1u << 8;
inline constexpr uint32_t UNDERLINE = 1u << 16;
inline constexpr uint32_t STRIKE = 1u << 24;
} // namespace style

inline constexpr uint32_t SELECTION_RGB = 0x274472;
inline constexpr uint32_t CURSOR_RGB = 0xE8EBF1;
inline constexpr uint32_t UNDER_CURSOR_RGB = 0x0B0D11;

struct Run {
    int column { 0 };
    int width { 0 };
    uint32_t color { 0 };
    bool operator==(const Run&) const = default;
};

struct Span {
    int column { 0 };
    /// UTF-8, combining marks included.
    std::string text;
    uint32_t color { 0 };
    uint32_t style { 0 };
    /// One double-width character.
    bool wide { false };
    /// Keeps the font's own advances (a character with combining marks).
    bool natural { false };
    bool operator==(const Span&) const = default;
};

struct Drawn {
    int column { 0 };
    uint32_t color { 0 };
    char32_t character { 0 };
    bool operator==(const Drawn&) const = default;
};

struct Row {
    std::vector<Run> backgrounds;
    std::vector<Span> spans;
    std::vector<Drawn> drawn;
};

enum class CursorLook : uint8_t { Block = 0, Beam = 1, Underline = 2, Hollow = 3 };
/// Values of `Shot::cursor_state`.
inline constexpr uint8_t CURSOR_NARROW = 0;
inline constexpr uint8_t CURSOR_WIDE = 1;
inline constexpr uint8_t NO_CURSOR = 2;

struct Shot {
    std::vector<Row> rows;
    int cursor_column { 0 };
    int cursor_row { 0 };
    CursorLook cursor_look { CursorLook::Block };
    uint8_t cursor_state { NO_CURSOR };
    int columns { 0 };
    int display_offset { 0 };
    int scrollback { 0 };
    /// What the screen is filled with where no run is drawn: the default background (0x0B0D11 in the
    /// palette), or the default foreground under reverse video (DECSCNM).
    uint32_t background { 0x0B0D11 };
};

/// The RGB of a cell's colour: a literal one as it is, a palette entry as the program set it, else
/// the default palette's; `fallback` (256 or 257) stands for the default colour.
uint32_t resolved(grid::Color color, const grid::Grid& grid, int fallback);

/// The visible rows of `grid` as `view` scrolls them, with its selection; `focused` says the card has
/// the keyboard, `blink_on` that the cursor's blink is in its visible phase.
Shot shot(const grid::Grid& grid, const view::View& view, bool focused, bool blink_on);

} // namespace canvas::terminal::paint
