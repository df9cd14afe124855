// The memory view's colours and the small builders its sources share. Stateless.
#pragma once

#include "gui/core/color.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "memory_view/effective.hpp"
#include "memory_view/window/model.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace memory_view::window {

/// What the About-you page shows of one index, in the order of its rows; kept until the index changes.
struct AboutContent {
    enum class Kind : uint8_t { Heading, Section, NoneYet, Card, Profile, Note };
    struct Item {
        Kind kind;
        size_t at = 0; ///< the section, card file or profile
    };
    scan::SharedIndex index;
    effective::AboutYou about;
    std::vector<Item> items;
    std::vector<const MemoryFile*> cards;
    std::string subtitle;
};

} // namespace memory_view::window

namespace memory_view::window::detail {

inline constexpr float SMALL = 12;
inline constexpr float LABEL = 14;
inline constexpr float ROW_HEIGHT = 28;

/// A tinted mark of the asset source.
gui::Svg mark(std::string_view path, uint32_t tint, float size);
/// One line of text at `size` px in `colour`.
gui::Div line(gui::SharedString text, float size, uint32_t colour);
/// The pulsing dot under a minute, the still one after; none for no change within the hour.
std::optional<gui::Div> fresh_dot(std::optional<Age> fresh, bool reduced_motion, float size, float seconds);

/// One 28 px row of the tree.
gui::Div tree_row(size_t index, const Row& row, bool reduced_motion, float seconds);
/// A page's heading: mark, title and the line under it.
gui::Div heading(std::string_view mark_path, gui::SharedString title, gui::SharedString subtitle);
/// A section's title line with its count.
gui::Div section(std::string_view mark_path, uint32_t tint, gui::SharedString title, size_t count);
/// The fill of a card: the glass wash while glass is on, else `solid`.
gui::Color card_fill(uint32_t solid);

} // namespace memory_view::window::detail
