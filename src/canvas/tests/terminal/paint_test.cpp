#include "canvas/terminal/paint.hpp"

#include <gtest/gtest.h>

namespace canvas::terminal::paint {
namespace {

TEST(Palette, DefaultColours)
{
    const std::pair<int, uint32_t> cases[] = {
        { 0, 0x1B1E24 }, { 1, 0xE26D76 }, { 15, 0xF3F5F9 }, // named
        { 16, 0x000000 }, { 21, 0x0000FF }, { 196, 0xFF0000 }, { 231, 0xFFFFFF }, // cube
        { 232, 0x080808 }, { 255, 0xEEEEEE }, // grey ramp
        { 256, 0xD2D6DE }, { 257, 0x0B0D11 }, { 258, 0xE8EBF1 }, // foreground, background, cursor
        { 259, 0x15181D }, { 266, 0x797D87 }, // dim black and dim white
        { 267, 0xFFFFFF }, { 268, 0x8F9399 }, // bright and dim foreground
        { -1, 0xD2D6DE }, { 269, 0xD2D6DE }, // anything else
    };
    for (auto [index, rgb] : cases) {
        SCOPED_TRACE(index);
        EXPECT_EQ(default_color(index), rgb);
    }
}

} // namespace
} // namespace canvas::terminal::paint
