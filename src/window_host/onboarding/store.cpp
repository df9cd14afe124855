/*
 * Loads, merges and saves the tour progress as JSON. `parse_checked` turns text into a record,
 * `read_file_checked` adds the failures of the file itself, and `Store` builds on both: it loads
 * at first use, then each `update` changes memory, reads the file again, merges and writes. An
 * absent file gives writable defaults, whereas one from a newer program makes the store read-only.
 * The free functions act on one store per thread; the fresh-profile answer is held apart from it,
 * once per process.
 */
#include "window_host/onboarding/store.hpp"

#include "platform/files.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/settings_file.hpp"
#include "shell/app_paths.hpp"
#include "shell/desktop_ui_settings.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace onboarding::store {
namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

// A value that does not fit 16 bits, such as 70000, fails the whole record, not just its own tour.
Result<void> read_tours(json::Reader reader, std::map<std::string, uint16_t>& tours)
{
    tours.clear();
    return reader.object(json::Fields().others([&](std::string_view key, json::Reader value) -> Result<void> {
        uint16_t seen = 0;
        ORVILAN_TRY(value.read(seen));
        tours[std::string(key)] = seen;
        return {};
    }));
}

// Accepts two layouts: an array read by position and an object read by name. Both may leave values
// out, which then keep their defaults: `[1, true]` gives version 1 and welcome true, with no tours
// and the other flags false.
Result<Progress> read_record(std::string_view text)
{
    Progress progress;
    auto tours = [&](json::Reader reader) { return read_tours(reader, progress.tours); };
    ORVILAN_TRY(json::read(text, [&](json::Reader root) -> Result<void> {
        if (root.kind() == json::Kind::Array) {
            size_t index = 0;
            return root.elements([&](json::Reader element) -> Result<void> {
                switch (index++) {
                case 0:
                    return element.read(progress.version);
                case 1:
                    return element.read(progress.welcome);
                case 2:
                    return element.read(progress.announced);
                case 3:
                    return tours(element);
                case 4:
                    return element.read(progress.quiet);
                default:
                    return element.error("onboarding progress holds more than five values");
                }
            });
        }
        return root.object(json::Fields()
                               .optional("version", progress.version)
                               .optional("welcome", progress.welcome)
                               .optional("announced", progress.announced)
                               .optional("tours", tours)
                               .optional("quiet", progress.quiet));
    }));
    return progress;
}

// Keeps an unusable file beside the new one instead of writing over it unseen; one copy, the latest.
void set_aside(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return;
    // Appends to the whole name, giving "onboarding.json.invalid".
    fs::path aside = file;
    aside += SET_ASIDE_SUFFIX;
    fs::rename(file, aside, error);
}

struct FileRead {
    std::optional<Parsed> parsed;
    /// The file exists but cannot be used.
    bool unusable = false;
};

// Tells four cases apart: absent (nothing parsed, usable), unreadable or not UTF-8 (nothing
// parsed, unusable), text that is no valid record (defaults, unusable) and a good record. The
// third carries defaults because `read_file` passes `parsed` on and owes its callers what `parse`
// would give; `unusable` is what tells `update` to set the file aside.
FileRead read_file_checked(const fs::path& file)
{
    platform::settings_file::FileRules rules { .path = file, .byte_limit = BYTE_LIMIT };
    auto text = platform::settings_file::read(rules);
    if (!text)
        return { std::nullopt, true };
    if (!*text)
        return {};
    if (!platform::files::is_valid_utf8(**text))
        return { std::nullopt, true };
    auto parsed = parse_checked(**text);
    if (!parsed)
        return { Parsed {}, true };
    return { std::move(*parsed), false };
}

std::once_flag s_fresh_once;
bool s_fresh = true;

} // namespace

uint16_t Progress::seen(std::string_view tour_key) const
{
    // A newer program's file: whatever tours this program has, the user has seen them all.
    if (version > CURRENT_VERSION)
        return SEEN_ALL;
    auto found = tours.find(std::string(tour_key));
    return found == tours.end() ? 0 : found->second;
}

// Progress only grows here, so the order in which processes merge does not matter for the flags
// and tours. A key missing on this side starts at 0 and takes the other's version; 2 here and 3
// there give 3.
void Progress::merge(const Progress& other)
{
    welcome = welcome || other.welcome;
    announced = announced || other.announced;
    for (const auto& [key, seen] : other.tours) {
        uint16_t& mine = tours[key];
        mine = std::max(mine, seen);
    }
}

Result<Parsed> parse_checked(std::string_view text)
{
    Progress progress = ORVILAN_TRY(read_record(text).context("onboarding progress is invalid"));
    if (progress.version <= CURRENT_VERSION)
        return Parsed { std::move(progress), false };
    // A version 2 record, for example, gets both flags set in memory, whatever the file says, to
    // match `Progress::seen`, which reports its tours as seen. Versions 0 and 1 are taken as they
    // are and stay writable.
    progress.welcome = true;
    progress.announced = true;
    return Parsed { std::move(progress), true };
}

Parsed parse(std::string_view text)
{
    auto parsed = parse_checked(text);
    return parsed ? std::move(*parsed) : Parsed {};
}

// The fallback `{}` still reads back as a record, since every member is optional.
std::string serialise(const Progress& progress)
{
    json::Object tours;
    for (const auto& [key, seen] : progress.tours)
        tours.push_back(key, int64_t(seen));
    json::Object root;
    root.push_back("version", int64_t(progress.version));
    root.push_back("welcome", progress.welcome);
    root.push_back("announced", progress.announced);
    root.push_back("tours", std::move(tours));
    root.push_back("quiet", progress.quiet);
    auto text = json::write(json::Value(std::move(root)), json::Layout::Pretty);
    // Only a tour key that is not UTF-8 fails, and keys come from the catalogue or a valid file.
    return text ? std::move(*text) : std::string("{}");
}

// None when the local data folder is unknown, which leaves the UI store read-only.
std::optional<fs::path> path()
{
    auto local = app_paths::local_app_data();
    if (!local)
        return std::nullopt;
    return *local / app_paths::DATA_FOLDER_NAME / FILE_NAME;
}

std::optional<Parsed> read_file(const fs::path& file)
{
    return read_file_checked(file).parsed;
}

bool read_fresh(const std::optional<fs::path>& data_root)
{
    if (!data_root)
        return true;
    std::error_code error;
    auto status = fs::status(*data_root / desktop_ui_settings::FILE_NAME, error);
    return error || !fs::exists(status);
}

// Later calls do not look again, so a settings file created during the run cannot turn a fresh
// profile into a used one.
void note_profile()
{
    std::call_once(s_fresh_once, [] { s_fresh = read_fresh(app_paths::data_root()); });
}

bool fresh()
{
    note_profile();
    return s_fresh;
}

Store::Store(std::optional<fs::path> file, bool disabled)
    : m_file(std::move(file))
    , m_disabled(disabled)
{
}

// Must run before `m_loaded` is dereferenced; the file is read for it once, and later changes on
// disk are seen only by `update`.
void Store::ensure_loaded()
{
    if (m_loaded)
        return;
    if (m_disabled || !m_file) {
        m_loaded = Loaded { Progress {}, true };
        return;
    }
    FileRead read = read_file_checked(*m_file);
    // An unusable file also starts from writable defaults. It stays where it is until the next
    // `update` sets it aside.
    if (!read.parsed || read.unusable) {
        m_loaded = Loaded { Progress {}, false };
        return;
    }
    m_loaded = Loaded { std::move(read.parsed->progress), read.parsed->read_only };
}

const Progress& Store::progress()
{
    ensure_loaded();
    return m_loaded->progress;
}

bool Store::read_only()
{
    ensure_loaded();
    return m_loaded->read_only;
}

// The change runs exactly once, on the record in memory, even when nothing may be written.
void Store::update(const std::function<void(Progress&)>& change)
{
    ensure_loaded();
    change(m_loaded->progress);
    if (m_loaded->read_only || !m_file)
        return;
    // The merge goes into a copy, so what other processes finished reaches the file but not this
    // process's memory. With one tour at 2 here and at 1 on disk beside another at 3, the file
    // gets 2 and 3 while memory still knows only the first. `quiet` is written as this process
    // holds it.
    Progress copy = m_loaded->progress;
    FileRead on_disk = read_file_checked(*m_file);
    if (on_disk.parsed && on_disk.parsed->read_only)
        return; // a newer program wrote it meanwhile
    if (on_disk.unusable)
        set_aside(*m_file);
    else if (on_disk.parsed)
        copy.merge(on_disk.parsed->progress);
    // A record that began as defaults has version 0 and `merge` leaves the version alone, so it is
    // stamped here.
    copy.version = CURRENT_VERSION;
    platform::settings_file::FileRules rules { .path = *m_file, .byte_limit = BYTE_LIMIT };
    // Silent by design: the change stays in memory for this process.
    (void)platform::settings_file::write(rules, serialise(copy));
}

Store& ui_store()
{
    // The variable disables by being set, whatever its value, and is read once, when the thread
    // first asks for its store.
    thread_local Store store(path(), std::getenv(std::string(DISABLE_VARIABLE).c_str()) != nullptr);
    return store;
}

// Returns a copy; the reference from `Store::progress` would show later updates.
Progress progress()
{
    return ui_store().progress();
}

void update(const std::function<void(Progress&)>& change)
{
    ui_store().update(change);
}

void mark_announced(Progress& progress)
{
    progress.announced = true;
}

void mark_finished(Progress& progress, std::string_view tour_key, uint16_t version, bool welcome_tour)
{
    uint16_t& seen = progress.tours[std::string(tour_key)];
    // Finishing an older version never lowers the mark: 3 after 5 leaves 5, and `SEEN_ALL` stays.
    seen = std::max(seen, version);
    if (welcome_tour)
        progress.welcome = true;
}

} // namespace onboarding::store
