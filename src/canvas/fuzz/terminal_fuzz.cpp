// Any bytes as a program's output in a terminal card: parsed in pieces at a size the input picks, with a
// synchronized update's time running out and a resize between the pieces, then every line of the screen
// and the scrollback read.
#include "canvas/terminal/emulator.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace emulator = canvas::terminal::emulator;

namespace {

class Quiet final : public emulator::Listener {
public:
    void reply(std::string) override { }
    void title(std::string) override { }
    void title_reset() override { }
    void bell() override { }
    emulator::TextArea text_area() const override { return { 80, 24, 8, 16 }; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const auto columns = uint16_t(1 + data[0] % 160);
    const auto rows = uint16_t(1 + data[1] % 60);
    const size_t cut = size > 4 ? 4 + (size_t(data[2]) * (size - 4)) / 255 : 4;
    const bool resize_between = data[3] & 1;
    const std::string_view output(reinterpret_cast<const char*>(data), size);

    emulator::Emulator terminal(columns, rows, std::make_unique<Quiet>());
    auto now = emulator::Clock::time_point();
    terminal.feed(output.substr(4, cut - 4), now);
    if (resize_between)
        terminal.resize(uint16_t(1 + data[3] % 120), uint16_t(1 + (data[3] >> 1) % 50));
    now += emulator::SYNC_LIMIT * 2;
    (void)terminal.settle(now);
    terminal.feed(output.substr(cut), now);
    now += emulator::SYNC_LIMIT * 2;
    (void)terminal.settle(now);

    const auto& grid = terminal.grid();
    for (int line = -int(std::min<size_t>(grid.scrollback().size(), 64)); line < grid.rows(); ++line)
        (void)grid.line(line);
    return 0;
}
