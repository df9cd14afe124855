/*
 * Reads and writes the companion's two switches, hidden and large, as a small versioned JSON file.
 * Reading goes from path through load_from to parse; changes go through set to the one cache per
 * thread.
 */
#include "companion/avatar/prefs.hpp"

#include "companion/prefs_detail.hpp"
#include "platform/json/reader.hpp"

#include <cstdint>

namespace avatar::prefs {

namespace json = platform::json;

std::optional<std::filesystem::path> path()
{
    return companion_prefs::detail::data_file("ide-companion.json");
}

std::optional<Loaded> parse(std::string_view text)
{
    uint8_t version = 0;
    Loaded loaded;
    auto read = json::read_object(text,
        json::Fields()
            .field("version", version)
            .optional("hidden", loaded.prefs.hidden)
            .optional("large", loaded.prefs.large));
    // Text that cannot be read as an object gives nothing at all, rather than preferences half
    // filled in.
    if (!read)
        return std::nullopt;
    // A file of a later version is still read, but marked read-only; version 2 sets this, version
    // 1 does not.
    loaded.read_only = version > 1;
    return loaded;
}

Loaded load_from(const std::optional<std::filesystem::path>& file)
{
    return companion_prefs::detail::load_with(file, parse);
}

Loaded load()
{
    return load_from(path());
}

std::string serialise(const CompanionPrefs& prefs)
{
    return companion_prefs::detail::file_text(
        json::Object { { "version", 1 }, { "hidden", prefs.hidden }, { "large", prefs.large } });
}

Cache& cache()
{
    // One per UI thread, made on first use: the file is read at most once a run.
    thread_local Cache prefs(path());
    return prefs;
}

void set(bool hidden, bool large)
{
    cache().set({ hidden, large });
}

} // namespace avatar::prefs
