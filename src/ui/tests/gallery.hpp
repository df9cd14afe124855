// Every component of the kit in its states, for the tests, the screenshot and the frame benchmark.
#pragma once

#include "gui/core/app.hpp"
#include "gui/element/element.hpp"

namespace ui::gallery {

struct Gallery : gui::Render<Gallery> {
    bool reduce_motion = true;
    float time = 0;
    gui::AnyElement render(gui::Window& window, gui::Context<Gallery>& cx) override;
};

inline constexpr gui::Size SIZE { 1000, 760 };

} // namespace ui::gallery
