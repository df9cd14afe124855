// Any bytes as a program's output in a terminal card: parsed in four sections at sizes the input picks,
// with a synchronized update's time running out and perhaps a resize between the sections, each section
// written whole, one byte at a time or in pieces the input picks; then every line of the screen and the
// scrollback read. terminal_fuzz.dict beside this file holds the control sequences worth combining.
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

/// How each section reaches the emulator: the reads a program's output arrives in.
enum class Writes : uint8_t {
    Whole,
    Bytewise,
    /// Lengths of 1 to 8 bytes, in turn from the head's last six bytes.
    Pieces,
    /// A write ends after each byte equal to the head's last byte.
    AfterMarker,
};

void feed_section(emulator::Emulator& terminal, std::string_view section, Writes writes, const uint8_t* head,
    emulator::Clock::time_point now)
{
    size_t turn = 0;
    while (!section.empty()) {
        size_t length = section.size();
        if (writes == Writes::Bytewise) {
            length = 1;
        } else if (writes == Writes::Pieces) {
            length = std::min<size_t>(section.size(), 1 + head[2 + turn++ % 6] % 8);
        } else if (writes == Writes::AfterMarker) {
            const size_t marker = section.find(char(head[7]));
            length = marker == std::string_view::npos ? section.size() : marker + 1;
        }
        terminal.feed(section.substr(0, length), now);
        section.remove_prefix(length);
    }
}

} // namespace

// libvterm answers a status request it does not know (DCS $ q) through the format "%.s" with the
// request's length as the argument: glibc reads nothing for a precision of 0, but AddressSanitizer's
// printf check reads the length as a string and stops every run that finds such a request.
extern "C" const char* __asan_default_options()
{
    return "check_printf=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Eight bytes of set-up: the size, with the way of writing in their top bits, then three (cut,
    // resize) pairs; the rest is the output.
    constexpr size_t HEAD = 8;
    if (size < HEAD)
        return 0;
    const auto columns = uint16_t(1 + (data[0] & 0x7F));
    const auto rows = uint16_t(1 + (data[1] & 0x7F) % 60);
    const auto writes = Writes((data[0] >> 7) | ((data[1] >> 7) << 1));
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
        feed_section(terminal, output.substr(from, to - from), writes, data, now);
        from = to;
        if (i == cuts.size())
            break;
        // A resize between the sections, when its byte is odd; a synchronized update's time runs out
        // either way.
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
