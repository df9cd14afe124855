// The layout half of an element's style: what the flex engine reads for one node.
#pragma once

#include "gui/core/geometry.hpp"

#include <cstdint>
#include <optional>

namespace gui::layout {

/// A length as the engine stores it: rems are already pixels, percentages are fractions.
struct Dimension {
    enum class Unit : uint8_t { Auto, Px, Percent };

    float value = 0; // pixels, or a fraction (0.5 for 50 %)
    Unit unit = Unit::Auto;

    constexpr Dimension() = default;
    constexpr Dimension(Auto) { }
    constexpr Dimension(Pixels pixels)
        : value(pixels.v)
        , unit(Unit::Px)
    {
    }
    constexpr Dimension(Rems rems)
        : value(rems.v * REM_SIZE)
        , unit(Unit::Px)
    {
    }
    constexpr Dimension(Percent percent)
        : value(percent.v / 100.0f)
        , unit(Unit::Percent)
    {
    }
    Dimension(const Length& length);

    constexpr bool is_auto() const { return unit == Unit::Auto; }
    bool operator==(const Dimension&) const = default;
};

/// A width and a height that may each be auto or a percentage.
struct DimensionSize {
    Dimension width;
    Dimension height;
    bool operator==(const DimensionSize&) const = default;
};

/// Flex lays out children along a direction; Block stacks them in a column, stretched and never shrunk;
/// None removes the node and its subtree (zero bounds).
enum class Display : uint8_t { Block, Flex, None };
enum class FlexDirection : uint8_t { Row, Column };
enum class FlexWrap : uint8_t { NoWrap, Wrap };
/// Absolute nodes leave the flow and are placed by insets against the parent's padding box.
enum class Position : uint8_t { Relative, Absolute };
enum class Overflow : uint8_t { Visible, Hidden, Scroll };
enum class AlignItems : uint8_t { Start, End, Center, Stretch };
enum class AlignSelf : uint8_t { Auto, Start, End, Center, Stretch };
enum class AlignContent : uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly, Stretch };
enum class JustifyContent : uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };

/// Sizes are border-box. Percentages of sizes, insets and gaps resolve against the parent's content box
/// (its padding box for absolute children); percentages of margins and padding against its width.
struct Style {
    Display display = Display::Block;
    Position position = Position::Relative;
    FlexDirection direction = FlexDirection::Row;
    FlexWrap wrap = FlexWrap::NoWrap;
    AlignItems align_items = AlignItems::Stretch;
    AlignSelf align_self = AlignSelf::Auto;
    AlignContent align_content = AlignContent::Stretch;
    JustifyContent justify_content = JustifyContent::Start;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;

    float flex_grow = 0;
    float flex_shrink = 1;
    Dimension flex_basis; // auto: the main size, else the content

    DimensionSize size;
    DimensionSize min_size; // auto: the automatic minimum (content, or 0 when the main axis clips)
    DimensionSize max_size; // auto: none

    Edges<Dimension> margin = Edges<Dimension>::all(Pixels {}); // auto absorbs free space; may be negative
    Edges<Dimension> padding = Edges<Dimension>::all(Pixels {});
    Edges<float> border; // widths in pixels
    Edges<Dimension> inset; // absolute placement; on in-flow nodes a relative shift
    DimensionSize gap; // width: between columns, height: between rows (auto counts as 0)

    std::optional<float> aspect_ratio; // width / height, used when one side is auto
    bool operator==(const Style&) const = default;
};

} // namespace gui::layout
