// Any bytes as a program's output in a terminal card: parsed in four pieces at a size the input picks, with
// a synchronized update's time running out and perhaps a resize between the pieces, then every line of the
// screen and the scrollback read.
#include "canvas/terminal/emulator.hpp"

#include <algorithm>
#include <array>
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
    // Eight bytes of set-up: the size, then three (cut, resize) pairs; the rest is the output.
    constexpr size_t HEAD = 8;
    if (size < HEAD)
        return 0;
    const auto columns = uint16_t(1 + data[0] % 160);
    const auto rows = uint16_t(1 + data[1] % 60);
    const std::string_view output(reinterpret_cast<const char*>(data) + HEAD, size - HEAD);
    std::array<size_t, 3> cuts {};
    for (size_t i = 0; i < cuts.size(); ++i)
        cuts[i] = (size_t(data[2 + 2 * i]) * output.size()) / 255;
    std::sort(cuts.begin(), cuts.end());

    emulator::Emulator terminal(columns, rows, std::make_unique<Quiet>());
    auto now = emulator::Clock::time_point();
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : output.size();
        terminal.feed(output.substr(from, to - from), now);
        from = to;
        if (i == cuts.size())
            break;
        // A resize between the pieces, when its byte is odd; a synchronized update's time runs out either
        // way.
        if (const uint8_t resize = data[3 + 2 * i]; resize & 1)
            terminal.resize(uint16_t(1 + (resize >> 1) % 120), uint16_t(1 + (resize >> 2) % 50));
        now += emulator::SYNC_LIMIT * 2;
        (void)terminal.settle(now);
    }
    now += emulator::SYNC_LIMIT * 2;
    (void)terminal.settle(now);

    const auto& grid = terminal.grid();
    for (int line = -int(std::min<size_t>(grid.scrollback().size(), 64)); line < grid.rows(); ++line)
        (void)grid.line(line);
    return 0;
}
