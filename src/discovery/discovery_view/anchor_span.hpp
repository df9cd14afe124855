// The main window's tour targets made of several controls.
#pragma once

#include "gui/element/div.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace app {

/// One tour target made of several sibling controls (the presets, the window launchers): each marked
/// control widens the span, and the last one records it under `anchor`. The controls keep their own
/// places in the layout.
class AnchorSpan {
public:
    explicit AnchorSpan(std::string_view anchor);
    /// `element` marked as a part of the span; `last` records the span as drawn in this frame.
    gui::Div mark(gui::Div element, bool first, bool last) const;

private:
    std::string_view m_anchor;
    std::shared_ptr<std::optional<gui::Bounds>> m_span;
};

} // namespace app
