// The colours a terminal card paints with.
#pragma once

#include <cstdint>

namespace canvas::terminal::paint {

/// Index of the default foreground in the palette; background, cursor, the dim colours and the
/// bright and dim foregrounds follow it.
inline constexpr int FOREGROUND = 256;
inline constexpr int BACKGROUND = 257;
inline constexpr int CURSOR = 258;

/// The palette colour (0xRRGGBB) of an index as the emulator counts them: 0-15 the named colours,
/// 16-231 the colour cube, 232-255 the grey ramp, then the special colours; any other index gives
/// the foreground.
uint32_t default_color(int index);

} // namespace canvas::terminal::paint
