// The Conversation Brain's three switches and "conversation-brain-settings.json", written in place.
#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace conversation_brain {

inline constexpr std::string_view SETTINGS_FILE_NAME = "conversation-brain-settings.json";

struct ConversationBrainSettingsV1 {
    uint8_t version = 1;
    bool semantic_inference_enabled = true;
    bool empathy_mode_enabled = false;
    bool card_collapsed = false;

    /// Version 1, and no empathy without semantic inference.
    Result<void> validate() const;
    bool operator==(const ConversationBrainSettingsV1&) const = default;
};

/// The file's text: one member per line, two-space indent, no final newline.
std::string encode(const ConversationBrainSettingsV1& settings);
/// The object form, or an array of the four values in order.
Result<ConversationBrainSettingsV1> decode(std::string_view text);

class ConversationBrainSettingsStore {
public:
    static constexpr size_t BYTE_LIMIT = 4096;
    explicit ConversationBrainSettingsStore(std::filesystem::path path);
    /// In the data folder; none without one.
    static std::optional<ConversationBrainSettingsStore> in_data_folder();

    const std::filesystem::path& path() const { return m_path; }
    /// None when the file does not exist.
    Result<std::optional<ConversationBrainSettingsV1>> load() const;
    Result<void> save(const ConversationBrainSettingsV1& settings) const;

private:
    std::filesystem::path m_path;
};

} // namespace conversation_brain
