// "brain-settings.json": the atlas model of the brain window and canvas cards, the main window's stage
// brain, and the agent HUD card's state. Read with a size limit, written in place.
#pragma once

#include "brain/rarar/models.hpp"
#include "platform/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rarar::settings {

inline constexpr std::string_view FILE_NAME = "brain-settings.json";
inline constexpr size_t MAX_FILE_BYTES = 4096;

/// The brain the main window's Brain stage draws: the Classic one, or an atlas model.
struct StageBrain {
    std::optional<models::BrainModelId> rarar; // none: Classic

    static StageBrain classic() { return {}; }
    static StageBrain atlas(models::BrainModelId id) { return { id }; }
    bool is_classic() const { return !rarar.has_value(); }
    bool operator==(const StageBrain&) const = default;
};

/// How the agent's thinking text is shown.
enum class ThoughtMode : uint8_t { Show, Mask, Hide };

struct HudSettings {
    bool collapsed = false;
    std::array<bool, 5> open = { true, true, true, false, false }; // NOW, THOUGHT, OUTPUT, OUTLOOK, MOOD
    ThoughtMode thought = ThoughtMode::Show;

    bool operator==(const HudSettings&) const = default;
};

struct BrainSettingsV2 {
    uint8_t version = 2;
    models::BrainModelId model = models::BrainModelId::RararParticle;
    StageBrain workbench;
    HudSettings hud;

    bool operator==(const BrainSettingsV2&) const = default;
};

/// Reads and writes one settings file. Each change is a read-modify-write of the whole record, so changes
/// of different fields by different users in turn are all kept. UI thread.
class BrainSettingsStore {
public:
    explicit BrainSettingsStore(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    /// The store of `data_folder`/brain-settings.json.
    static BrainSettingsStore in_folder(const std::filesystem::path& data_folder);

    /// Never fails: a missing, oversized, unreadable or invalid file gives the defaults, silently.
    BrainSettingsV2 load() const;
    /// Creates the folder when needed and writes the file in place (no temporary file).
    Result<void> save(const BrainSettingsV2& settings) const;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// The file's text for `settings`: version 2, two-space indentation, no final newline.
Result<std::string> to_json(const BrainSettingsV2& settings);
/// The settings a file's text holds, or why it cannot be used.
Result<BrainSettingsV2> from_json(std::string_view text);

} // namespace rarar::settings
