// "onboarding.json": which tour versions the user has seen, the first-run welcome and the one-time
// announcement, and whether tours start by themselves. One record in memory on the UI thread, written on
// every tour event and merged with what other processes wrote meanwhile.
#pragma once

#include "platform/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace onboarding::store {

inline constexpr std::string_view FILE_NAME = "onboarding.json";
/// A larger file is ignored as if absent.
inline constexpr size_t BYTE_LIMIT = 16384;
inline constexpr uint8_t CURRENT_VERSION = 1;
/// A tour marked so counts as seen in every version.
inline constexpr uint16_t SEEN_ALL = 65535;
inline constexpr std::string_view DISABLE_VARIABLE = "ORVILAN_DISABLE_ONBOARDING";
/// Where an unusable file is kept before a fresh one replaces it, so that nothing is lost unseen.
inline constexpr std::string_view SET_ASIDE_SUFFIX = ".invalid";

struct Progress {
    uint8_t version = 0;
    /// The welcome tour was finished (completed or skipped).
    bool welcome = false;
    bool announced = false;
    /// Tour key → the highest version finished; an absent key counts as 0, and every tour as seen in every
    /// version (`SEEN_ALL`) when `version` is newer than this program's.
    std::map<std::string, uint16_t> tours;
    /// No tour starts by itself and no announcement shows; the help button still works.
    bool quiet = false;

    uint16_t seen(std::string_view tour_key) const;
    /// Flags become true if either holds them, tours take the larger version; `version` and `quiet` stay.
    void merge(const Progress& other);
    bool operator==(const Progress&) const = default;
};

struct Parsed {
    Progress progress;
    /// Written by a newer program: every tour counts as seen and the file is never written.
    bool read_only = false;
    bool operator==(const Parsed&) const = default;
};

/// The record, or why the text is not one (bad JSON, a wrong type, a value out of range, a member twice).
Result<Parsed> parse_checked(std::string_view text);
/// `parse_checked`, with the defaults (writable) for text that is not a valid record.
Parsed parse(std::string_view text);
/// Pretty JSON, members in file order, tours in byte order, `version` as given.
std::string serialise(const Progress& progress);

/// "{local application data}/ORVILAN-preview/onboarding.json"; creates nothing.
std::optional<std::filesystem::path> path();
/// None when the file is absent, unreadable, too large or not UTF-8; else `parse` of its text.
std::optional<Parsed> read_file(const std::filesystem::path& file);

/// True when the data folder is unknown or "desktop-ui-settings.json" cannot be examined in it.
bool read_fresh(const std::optional<std::filesystem::path>& data_root);
/// Fixes the fresh-profile answer now, before start-up writes any settings file.
void note_profile();
/// The answer of `note_profile`, computed at first use if start-up did not.
bool fresh();

struct Loaded {
    Progress progress;
    bool read_only = false;
};

/// The store's rules and its one record. `file` none or `disabled` make it read-only.
class Store {
public:
    Store(std::optional<std::filesystem::path> file, bool disabled);

    const Progress& progress();
    bool read_only();
    /// Applies the change in memory; then, unless read-only, re-reads the file, merges it in and writes
    /// the union through a temporary file unique to this process. Failures are silent: the change stays
    /// in memory for this process.
    void update(const std::function<void(Progress&)>& change);

private:
    void ensure_loaded();

    std::optional<std::filesystem::path> m_file;
    bool m_disabled = false;
    std::optional<Loaded> m_loaded;
};

/// The UI thread's store over the process environment and the data folder.
Store& ui_store();
Progress progress();
void update(const std::function<void(Progress&)>& change);

/// The two changes the tour layer makes.
void mark_announced(Progress& progress);
void mark_finished(Progress& progress, std::string_view tour_key, uint16_t version, bool welcome_tour);

} // namespace onboarding::store
