/*
 * Maps a colour index to RGB without any state: fixed values for the named and special colours,
 * arithmetic for the cube and grey ramp, and a blend for the dim colours.
 */
#include "canvas/terminal/paint.hpp"

#include "canvas/terminal/shot.hpp"
#include "gui/kit/palette.hpp"

#include <array>

namespace palette = gui::kit::palette;

namespace canvas::terminal::paint {
namespace {

constexpr std::array<uint32_t, 16> NAMED {
    0x1B1E24, 0xE26D76, 0x8BC66F, 0xDDB86C, 0x3F82DC, 0xC07ADE, 0x52B7C4, 0xB0B6C2, //
    0x5A6170, 0xF38D95, 0xA7DC8B, 0xF0D18F, 0x86C2FF, 0xD89DF2, 0x7CD4DF, 0xF3F5F9, //
};
constexpr uint32_t FOREGROUND_RGB = 0xD2D6DE;
constexpr uint32_t BACKGROUND_RGB = 0x0B0D11;
constexpr uint32_t DIM_FOREGROUND_RGB = 0x8F9399;

constexpr uint32_t rgb(uint32_t red, uint32_t green, uint32_t blue)
{
    return (red << 16) | (green << 8) | blue;
}

constexpr uint32_t cube_step(int step)
{
    // Steps 1 to 5 give 95, 135, 175, 215 and 255; the jump from 0 is wider, hence the special
    // case.
    return step == 0 ? 0 : uint32_t(55 + 40 * step);
}

// Two thirds of the colour over one third of the background.
constexpr uint32_t dimmed(uint32_t color)
{
    uint32_t result = 0;
    for (int shift : { 16, 8, 0 }) {
        const uint32_t c = (color >> shift) & 0xFF;
        const uint32_t b = (BACKGROUND_RGB >> shift) & 0xFF;
        // Blending each channel apart keeps carries out of its neighbour; 226 over 11 gives 463 /
        // 3, rounded down to 154.
        result |= ((2 * c + b) / 3) << shift;
    }
    return result;
}

} // namespace

uint32_t default_color(int index)
{
    if (index >= 0 && index < 16)
        return NAMED[size_t(index)];
    if (index >= 16 && index < 232) {
        const int cube = index - 16;
        // Blue changes fastest: index 110 is cube 94, steps 2, 3 and 4, so 0x87AFD7.
        return rgb(cube_step(cube / 36), cube_step(cube / 6 % 6), cube_step(cube % 6));
    }
    if (index >= 232 && index < 256) {
        // Runs from 8 to 238, so it holds neither pure black nor white.
        const uint32_t grey = uint32_t(8 + 10 * (index - 232));
        return rgb(grey, grey, grey);
    }
    switch (index) {
    case BACKGROUND:
        return BACKGROUND_RGB;
    case CURSOR:
        return CURSOR_RGB;
    case 267:
        return palette::WHITE;
    case 268:
        return DIM_FOREGROUND_RGB;
    default:
        break;
    }
    // Only the first eight entries of NAMED have dim forms, in the same order.
    if (index >= 259 && index <= 266)
        return dimmed(NAMED[size_t(index - 259)]);
    // FOREGROUND, negative indexes and those above 268 end here.
    return FOREGROUND_RGB;
}

} // namespace canvas::terminal::paint
