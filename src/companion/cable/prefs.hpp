// "cable.json": whether the cable overlay between the live diff and brain windows is on. Read at most
// once per run into a cache on the UI thread; the brain window's toggle writes it.
#pragma once

#include "companion/prefs_detail.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cable::prefs {

struct CablePrefs {
    bool enabled = false;
    bool operator==(const CablePrefs&) const = default;
};

struct Loaded {
    CablePrefs prefs;
    /// No data folder, or a file from a newer format: never written this run.
    bool read_only = false;
    bool operator==(const Loaded&) const = default;
};

/// The data folder's "cable.json"; none without a local application-data folder.
std::optional<std::filesystem::path> path();
/// Never fails: any fault gives the defaults.
Loaded load_from(const std::optional<std::filesystem::path>& file);
Loaded load();
/// The parsed record, or nothing when the text is not a valid file.
std::optional<Loaded> parse(std::string_view text);
std::string serialise(const CablePrefs& prefs);

/// The UI thread's cache over one file: filled by the first reader or writer.
class Cache : public companion_prefs::detail::FileCache<CablePrefs, Loaded> {
public:
    explicit Cache(std::optional<std::filesystem::path> file)
        : FileCache(std::move(file), load_from, serialise)
    {
    }
};

/// The UI thread's cache of the real file.
Cache& cache();
void set_enabled(bool enabled);

} // namespace cable::prefs
