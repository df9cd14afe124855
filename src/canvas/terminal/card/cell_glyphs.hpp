// The terminal face's glyphs, one character at a time: each (character, face) is shaped once and its
// glyphs kept, so a frame of changed cells places cached glyphs on the grid instead of shaping text.
#pragma once

#include "canvas/terminal/card/screen_paint.hpp"

#include <memory>

namespace canvas::terminal::paint {

/// Shared by the cards of one application, on the UI thread only.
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
    /// Characters and faces shaped so far.
    size_t cached() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace canvas::terminal::paint
