// The Conversation Brain's one reading of text: counts of English and Malay cue words and of "!" and "?",
// turned into ten levels. Offline and deterministic; nothing of the text is kept.
#pragma once

#include <cstdint>
#include <string_view>

namespace conversation_brain {

enum class TextLanguage : uint8_t { English, Malay, Mixed, Undetected };

struct TextSignals {
    float language = 0;
    float attention = 0;
    float memory = 0;
    float social = 0;
    float visual = 0;
    float auditory = 0;
    float valence = 0.5F;
    float arousal = 0.25F;
    float action = 0.5F;
    float confidence = 0;
    TextLanguage detected_language = TextLanguage::Undetected;

    bool operator==(const TextSignals&) const = default;
};

/// Any text, the empty one included; a text without letters or digits gives the defaults above.
TextSignals analyze_visible_text(std::string_view text);

} // namespace conversation_brain
