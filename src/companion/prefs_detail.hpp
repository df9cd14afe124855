// The file handling both small preference files share: a 4096-byte limit, defaults on any fault, and
// writes that replace the file whole and report nothing; both go through platform's settings file.
#pragma once

#include "platform/json/value.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace companion_prefs::detail {

inline constexpr size_t PREFS_BYTE_LIMIT = 4096;

/// The file's text when it exists, is at most 4096 bytes and is UTF-8; nothing otherwise.
std::optional<std::string> read_small(const std::filesystem::path& path);
/// Creates the folder and replaces the file; every failure is dropped.
void write_quietly(const std::filesystem::path& path, std::string_view text);
/// A file's record as both files are written: pretty-printed, one member per line.
std::string file_text(const platform::json::Object& record);
/// The data folder's file `name`; none without a local application-data folder.
std::optional<std::filesystem::path> data_file(std::string_view name);

/// What `parse` makes of the file: read-only defaults without one (there is no data folder), the
/// defaults on any fault. `Loaded` holds `prefs` and `read_only`.
template <typename Loaded>
Loaded load_with(
    const std::optional<std::filesystem::path>& file, std::optional<Loaded> (*parse)(std::string_view))
{
    Loaded loaded;
    if (!file) {
        loaded.read_only = true;
        return loaded;
    }
    if (auto text = read_small(*file))
        return parse(*text).value_or(loaded);
    return loaded;
}

/// The UI thread's cache over one preference file: filled by the first reader or writer. `Loaded` holds
/// `prefs` and `read_only`.
template <typename Prefs, typename Loaded> class FileCache {
public:
    using Load = Loaded (*)(const std::optional<std::filesystem::path>&);
    using Serialise = std::string (*)(const Prefs&);

    FileCache(std::optional<std::filesystem::path> file, Load load, Serialise serialise)
        : m_file(std::move(file))
        , m_load(load)
        , m_serialise(serialise)
    {
    }
    const Loaded& get()
    {
        if (!m_cell)
            m_cell = m_load(m_file);
        return *m_cell;
    }
    /// Keeps the values for the run and writes them unless the file is read-only.
    void set(Prefs prefs)
    {
        bool read_only = get().read_only;
        m_cell = Loaded { prefs, read_only };
        if (read_only || !m_file)
            return;
        write_quietly(*m_file, m_serialise(prefs));
    }

private:
    std::optional<std::filesystem::path> m_file;
    Load m_load;
    Serialise m_serialise;
    std::optional<Loaded> m_cell;
};

} // namespace companion_prefs::detail
