// The named canvases on disk: one JSON document per name in the data folder's "canvases" folder, read
// within a size limit and replaced whole through a temporary file, so a reader never sees half a file.
#pragma once

#include "orvilan_canvas_core/format.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace canvas::store {

/// Larger files are refused unread.
inline constexpr uint64_t MAX_FILE_BYTES = 16'777'216;
inline constexpr std::string_view DEFAULT_NAME = "default";

/// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_name(std::string_view name);

class Store {
public:
    explicit Store(std::filesystem::path folder)
        : m_folder(std::move(folder))
    {
    }
    /// "canvases" in the data folder; none without one.
    static std::optional<Store> for_profile(const std::optional<std::filesystem::path>& data_root);

    const std::filesystem::path& folder() const { return m_folder; }
    /// "{name}.json" in the folder; none for a name that is not a canvas name.
    std::optional<std::filesystem::path> path(std::string_view name) const;
    /// None when the name has no file yet; the error text otherwise says why it could not be read. The
    /// document takes the name it was loaded under as its id.
    Result<std::optional<orvilan_canvas_core::format::Document>> load(std::string_view name) const;
    /// Writes the document under its id: a temporary file beside the target, then renamed over it.
    Result<void> save(const orvilan_canvas_core::format::Document& document) const;

private:
    std::filesystem::path m_folder;
};

} // namespace canvas::store
