// The file-type icon beside an edited file's name: the icon id of its path drawn as a small badge of
// our own (the id's colour and a short mark), so every id of the icon set has a look without artwork.
#pragma once

#include "gui/element/div.hpp"

#include <cstdint>
#include <string_view>

namespace live_diff::window {

struct BadgeLook {
    std::string_view mark;
    uint32_t colour;
};

/// The look of an icon id; the "file" look for ids outside the set.
BadgeLook badge_look(std::string_view icon_id);

/// The icon of `path` (`file_icons::icon_id`), a square of `size` px.
gui::Div file_badge(std::string_view path, float size);

} // namespace live_diff::window
