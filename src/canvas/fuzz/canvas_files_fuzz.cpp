// Any bytes as one of the canvas's own files in the data folder: the agents' access
// ("canvas-agents.json"), the canvas preferences ("canvas-settings.json") and the role library
// ("canvas-roles.json"). Whatever a reader takes, its writer must write so that it reads back the same.
#include "canvas/access.hpp"
#include "canvas/settings.hpp"
#include "orvilan_canvas_core/roles.hpp"

#include "platform/fuzz/seeds.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace grants = canvas::access;
namespace roles = orvilan_canvas_core::roles;
using canvas::settings::CanvasSettings;

namespace {

// Written by the files' own writers, so that every member starts out well-formed.
std::vector<std::string> seeds()
{
    std::vector<std::string> made;
    grants::Access open;
    open.enabled = true;
    open.port = 4100;
    open.codex.draw = true;
    open.other.read = false;
    open.blocked = { "ads.example", "[::1]", "tracker.test" };
    made.push_back(grants::to_json(open));
    made.push_back(grants::to_json({}));
    CanvasSettings settings;
    settings.start_in_canvas = true;
    settings.snap_to_grid = true;
    made.push_back(settings.text());
    made.push_back("[true, false, true]");
    made.push_back(roles::Library::starter().to_json());
    roles::Library library;
    if (auto role = roles::Role::create("Scribe", "Keep notes.\nShort ones."))
        library.keep(std::move(*role));
    made.push_back(library.to_json());
    return made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto read = grants::parse(text)) {
        read->token.clear(); // never written: the Secret Service keeps it
        auto again = grants::parse(grants::to_json(*read));
        if (!again || !(*again == *read))
            std::abort();
        // The list in force is the file's cleaned as typed text is; each name it keeps blocks itself.
        std::string joined;
        for (const std::string& host : read->blocked)
            joined += host + " ";
        grants::Access cleaned;
        cleaned.blocked = grants::blocked_from(joined);
        for (const std::string& host : cleaned.blocked)
            if (!cleaned.blocks(host) || grants::blocked_from(host) != std::vector<std::string> { host })
                std::abort();
    }

    CanvasSettings settings = CanvasSettings::parse(text);
    if (!(CanvasSettings::parse(settings.text()) == settings))
        std::abort();

    if (auto library = roles::Library::parse(text)) {
        if (library->roles.size() > roles::MAX_ROLES)
            std::abort();
        auto again = roles::Library::parse(library->to_json());
        if (!again || !(*again == *library))
            std::abort();
    }
    return 0;
}
