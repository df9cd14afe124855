/*
 * Resolves a line height to pixels: factor 1.5 at size 10 gives 15.
 */
#include "gui/text/text_style.hpp"

namespace gui {

float TextStyle::line_height_px() const
{
    if (auto* pixels = std::get_if<Pixels>(&line_height))
        return pixels->v;
    return std::get<float>(line_height) * font_size;
}

} // namespace gui
