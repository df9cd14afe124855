/*
 * Reads a text in one pass into lower-case words and counts of "!" and "?", then counts the words
 * found in each cue list. The levels are those counts, scaled by the text's length and raised by a
 * fixed base, so a text without cues still shows a little activity. The language and the
 * confidence come last, from the same counts.
 */
#include "chat/conversation_brain/analysis.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace conversation_brain {

namespace {

constexpr size_t CHARACTER_LIMIT = 4000;

enum List : size_t {
    ENGLISH,
    MALAY,
    POSITIVE,
    NEGATIVE,
    URGENT,
    EXPLAIN,
    MEMORY,
    PERSONAL,
    VISUAL,
    AUDITORY,
    ACTION,
    LISTS
};

// One row per enumerator of List, in the same order. Entries must be lower-case and free of spaces
// and punctuation, since they are compared with whole tokens. A word may stand in several rows and
// then counts in each, as "why" does for ENGLISH and EXPLAIN.
const std::array<std::vector<std::string_view>, LISTS> CUES = { {
    { "i", "the", "and", "can", "why", "how", "for", "you", "help", "this", "that", "with", "please" },
    { "dan", "ini", "itu", "nak", "untuk", "boleh", "tidak", "yang", "saya", "anda", "awak", "dengan",
        "tolong", "kenapa", "bagaimana" },
    { "good", "love", "baik", "suka", "great", "thank", "happy", "bagus", "kasih", "thanks", "terima",
        "gembira" },
    { "hard", "stuck", "error", "buntu", "risau", "susah", "ralat", "gagal", "failed", "keliru", "worried",
        "confused" },
    { "now", "quick", "cepat", "urgent", "segera", "sekarang", "immediately" },
    { "why", "how", "steps", "kenapa", "explain", "compare", "langkah", "bagaimana", "terangkan",
        "bandingkan" },
    { "ingat", "before", "dahulu", "history", "sebelum", "sejarah", "remember", "previous" },
    { "i", "we", "you", "feel", "saya", "anda", "awak", "kita", "rasa", "think", "fikir" },
    { "see", "look", "image", "color", "lihat", "warna", "papar", "gambar", "picture" },
    { "say", "hear", "sound", "voice", "bunyi", "suara", "cakap", "listen", "dengar" },
    { "do", "fix", "make", "give", "buat", "beri", "bina", "build", "baiki" },
} };

float capped(float value)
{
    return std::min(value, 1.0F);
}

} // namespace

TextSignals analyze_visible_text(std::string_view text)
{
    // The first 4000 scalar values, fully lower-cased.
    icu::UnicodeString whole
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Moves by code points, so the cut cannot split a surrogate pair, and stops at the end of a
    // shorter text.
    int32_t cut = whole.moveIndex32(0, static_cast<int32_t>(CHARACTER_LIMIT));
    // The root locale keeps the result independent of the user's settings; Turkish rules, for one,
    // would not turn "I" into the "i" of the cue lists.
    icu::UnicodeString lowered = icu::UnicodeString(whole, 0, cut).toLower(icu::Locale::getRoot());

    std::vector<std::string> tokens;
    std::string token;
    size_t exclamations = 0;
    size_t questions = 0;
    for (int32_t at = 0; at < lowered.length();) {
        UChar32 c = lowered.char32At(at);
        at += U16_LENGTH(c);
        if (u_isalnum(c)) {
            icu::UnicodeString(c).toUTF8String(token);
            continue;
        }
        exclamations += c == '!';
        questions += c == '?';
        if (!token.empty())
            tokens.push_back(std::move(token));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // appended.
        token.clear();
    }
    if (!token.empty())
        tokens.push_back(std::move(token));
    // A text such as "?!" ends here with the defaults, its marks unused. Past this point n is at
    // least 1.
    if (tokens.empty())
        return TextSignals {};

    std::array<float, LISTS> count {};
    for (const std::string& word : tokens)
        for (size_t list = 0; list < LISTS; ++list)
            if (std::ranges::find(CUES[list], std::string_view(word)) != CUES[list].end())
                count[list] += 1.0F;

    float n = static_cast<float>(tokens.size());
    // The root lets long texts thin out their cues slowly, and the floor of 4 keeps r at 2 or
    // more, so one cue adds at most 0.5 to a level divided by r.
    float r = std::sqrt(std::max(n, 4.0F));
    float e = static_cast<float>(exclamations);
    float q = static_cast<float>(questions);
    TextSignals signals;
    // Rises with the first words and falls again in long texts: one word gives 0.75, four give 1
    // and a hundred give 0.65.
    signals.language = capped(std::min(n, 4.0F) / r + 0.25F);
    signals.attention = capped((count[URGENT] + count[EXPLAIN]) / r + 0.12F);
    signals.memory = capped(count[MEMORY] / r + 0.08F);
    signals.social = capped((count[POSITIVE] + count[NEGATIVE] + count[PERSONAL]) / r + 0.10F);
    signals.visual = capped(count[VISUAL] / r + 0.06F);
    signals.auditory = capped(count[AUDITORY] / r + 0.06F);
    // With at least 2 as the divisor's base, one negative cue alone gives a valence of 0.25 and
    // two give 0; without feeling words it stays at 0.5.
    float feeling = std::max(count[POSITIVE] + count[NEGATIVE], 2.0F);
    signals.valence = std::clamp((count[POSITIVE] - count[NEGATIVE]) / (2.0F * feeling) + 0.5F, 0.0F, 1.0F);
    signals.arousal = capped((count[URGENT] + e + q) / r + 0.24F);
    signals.action = capped(count[ACTION] / (2.0F * r) + 0.45F);
    float languages = count[ENGLISH] + count[MALAY];
    // Without an English or Malay cue the other cues are not trusted: "urgent error" gets 0.2,
    // below the 0.45 that infer_guidance asks for.
    if (languages == 0) {
        signals.confidence = 0.2F;
    } else {
        float cues = languages;
        for (List list : { POSITIVE, NEGATIVE, URGENT, EXPLAIN, MEMORY, PERSONAL, VISUAL, AUDITORY, ACTION })
            cues += count[list];
        // "please explain this error" has four words and four cues, so 4 / 6 + 0.35 is capped at
        // 0.96. One cue in twenty words gives about 0.38.
        signals.confidence = std::min(0.96F, cues / (1.5F * n) + 0.35F);
    }
    bool english = count[ENGLISH] > 0;
    bool malay = count[MALAY] > 0;
    signals.detected_language = english && malay ? TextLanguage::Mixed
        : english                                ? TextLanguage::English
        : malay                                  ? TextLanguage::Malay
                                                 : TextLanguage::Undetected;
    return signals;
}

} // namespace conversation_brain
