// Any bytes as a settings file: the desktop UI settings (every version, migrated) and the brain settings.
// A file that decodes must save and decode back to the same record.
#include "brain/rarar/settings.hpp"
#include "shell/desktop_ui_settings.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto desktop = desktop_ui_settings::decode(text)) {
        auto written = desktop_ui_settings::encode(*desktop);
        // An over-long postponed release id may not fit the file's byte limit: refused, never wrong.
        if (written) {
            auto again = desktop_ui_settings::decode(*written);
            if (!again || !(*again == *desktop))
                std::abort();
        }
    }
    if (auto brain = rarar::settings::from_json(text)) {
        auto written = rarar::settings::to_json(*brain);
        if (!written)
            std::abort();
        auto again = rarar::settings::from_json(*written);
        if (!again || !(*again == *brain))
            std::abort();
    }
    return 0;
}
