// The canvas font measured by the window's text system, for the agents' canvas tools.
#pragma once

#include "canvas/design.hpp"

#include "gui/text/text_style.hpp"

namespace gui {
class TextSystem;
}

namespace canvas::view {

class TextRuler final : public design::Ruler {
public:
    /// Borrows `text_system`, which outlives the canvas views of its application.
    TextRuler(gui::TextSystem& text_system, gui::Font font);

    std::optional<size_t> wrapped_lines(std::string_view text, double size, double width) const override;
    double width(std::string_view line, double size) const override;

private:
    gui::TextSystem& m_text_system;
    gui::Font m_font;
};

} // namespace canvas::view
