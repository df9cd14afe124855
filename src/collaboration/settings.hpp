// "collaboration-settings.json": the display handle shown in rooms and whether the popup was left open.
// Nothing of a room is ever written.
#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace collaboration::settings {

struct CollaborationSettings {
    uint8_t version = 1;
    std::string display_handle;
    bool popup_preferred_open = false;

    /// The handle is $USER when that is a valid handle (kept as given), else "ORVILAN user".
    static CollaborationSettings defaults();
    Result<void> validate() const;

    bool operator==(const CollaborationSettings&) const = default;
};

/// The file's text read strictly (the three members and no other); not yet validated.
Result<CollaborationSettings> decode(std::string_view text);
/// The file's text, pretty-printed.
Result<std::string> encode(const CollaborationSettings& settings);

class CollaborationSettingsStore {
public:
    /// The store of the file in `data_root`.
    explicit CollaborationSettingsStore(const std::filesystem::path& data_root);

    const std::filesystem::path& path() const { return m_path; }
    /// Nothing when there is no file.
    Result<std::optional<CollaborationSettings>> load() const;
    /// Written in place: a torn write reads as invalid, and the defaults apply until the next save.
    Result<void> save(const CollaborationSettings& settings) const;

private:
    std::filesystem::path m_path;
};

} // namespace collaboration::settings
