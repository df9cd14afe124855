// The terminal face's glyphs, one character at a time: each (character, face) is shaped once and its
// glyphs kept, so a frame of changed cells places cached glyphs on the grid instead of shaping text. A
// card's screen is kept as pixels between frames, and a character that keeps to its cell is drawn once per
// colour and ground, then copied.
#pragma once

#include "canvas/terminal/card/screen_paint.hpp"

#include <memory>

namespace canvas::terminal::paint {

/// One per card, on the UI thread only.
class CellGlyphs {
public:
    CellGlyphs();
    ~CellGlyphs();
    CellGlyphs(const CellGlyphs&) = delete;
    CellGlyphs& operator=(const CellGlyphs&) = delete;

    /// Paints the text of every span of `shot` that sits on the grid (spans that keep the font's own
    /// advances are left to the caller), with the top-left of cell (0, 0) at `origin`.
    void paint_grid_text(
        const Shot& shot, gui::Point origin, CellSize cell, gui::Window& window, gui::App& app);
    /// Paints the background runs, box and block characters and text on the grid as `paint` does, from the
    /// pixels it kept of the last frame: only the rows not shown then are drawn. False, painting nothing:
    /// the screen cannot be kept at this scale or position, or holds what only the window draws.
    bool paint_kept(const Shot& shot, gui::Point origin, CellSize cell, gui::Window& window, gui::App& app);
    /// Off: every frame is drawn whole on the window.
    void keep_screen(bool keep);
    /// Rows the last kept frame drew rather than copied.
    size_t rows_drawn() const;
    /// Characters and faces shaped so far.
    size_t cached() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace canvas::terminal::paint
