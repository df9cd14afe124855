// Any bytes as a background task's output, read in two chunks cut where the input says: the kept lines,
// cleaned, and what each line tells of progress and of the exit code.
#include "tasks/output.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace output = tasks::output;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = (size_t(data[0]) * bytes.size()) / 255;

    output::OutputRing ring;
    ring.push_bytes(bytes.substr(0, cut));
    (void)ring.take_pushed();
    ring.push_bytes(bytes.substr(cut));
    for (const std::string& line : ring.lines()) {
        (void)output::trailer_code(line);
        (void)output::progress_hint(line);
    }
    (void)ring.exit_code();
    (void)output::strip_ansi(bytes);
    (void)output::clean_line(bytes);
    return 0;
}
