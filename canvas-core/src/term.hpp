// The pure half of terminal cards: the bytes a program reads for keys, mouse reports, wheel turns and
// pastes (xterm conventions), the grid that fits a card, and the box-drawing and block characters that
// the card draws as exact rectangles so lines join between cells.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvilan_canvas_core::term {

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
};

struct KeyModes {
    /// DECCKM: application cursor keys.
    bool app_cursor = false;
    /// LNM: Enter sends CR LF.
    bool newline = false;
    /// The card runs a coding agent rather than a shell.
    bool agent = false;
};

struct MouseModes {
    bool click = false; // 1000
    bool drag = false; // 1002
    bool motion = false; // 1003
    bool sgr = false; // 1006
    bool utf8 = false; // 1005
};

enum class MouseKind : uint8_t { Press, Release, Move, Wheel };
inline constexpr uint8_t NO_BUTTON = 255;

/// Bytes for a key press (lower-case key names such as "up", "f5", "a"), or none when ordinary text
/// input sends it.
std::optional<std::string> key(
    std::string_view name, std::optional<std::string_view> typed, Modifiers mods, KeyModes modes);
/// A mouse report, or none when the modes do not ask for it or the place cannot be encoded. Button 0
/// left, 1 middle, 2 right, 255 none; for Wheel 1 is up. Column and row count from 0.
std::optional<std::string> mouse(
    MouseKind kind, uint8_t button, uint32_t column, uint32_t row, Modifiers mods, MouseModes modes);
/// Arrow presses standing for a wheel turn when the program takes no mouse reports.
std::string wheel_arrows(uint32_t steps, bool up, bool app_cursor);
/// Pasted text with every control character that could end a bracketed paste removed.
std::string paste(std::string_view text, bool bracketed);

struct Size {
    uint32_t columns = 2;
    uint32_t rows = 1;
    bool operator==(const Size&) const = default;
};
Size cells(double width, double height, double cell_width, double cell_height);

struct Bar {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const Bar&) const = default;
};

struct Bars {
    std::array<Bar, 4> bars {};
    size_t count = 0;
    std::span<const Bar> as_slice() const { return { bars.data(), count }; }
    void push(Bar bar);
};

/// Arm weights 0 none, 1 light, 2 heavy, in the order left, right, up, down.
struct BoxArms {
    std::array<uint8_t, 4> arms {};
    bool rounded = false;
    bool operator==(const BoxArms&) const = default;
};

bool is_drawn(char32_t c);
std::optional<BoxArms> box_arms(char32_t c);
Bars box_bars(BoxArms arms, double cell_width, double cell_height);
/// The rectangles of a block element and the shade they are drawn with.
std::optional<std::pair<Bars, float>> block_bars(char32_t c, double cell_width, double cell_height);
/// One rectangle given in eighths of the cell.
Bars eighths(int x0, int x1, int y0, int y1, double cell_width, double cell_height);

} // namespace orvilan_canvas_core::term
