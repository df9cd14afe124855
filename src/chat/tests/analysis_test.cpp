/*
 * Pins the numbers that analyze_visible_text gives for short texts, so a change to its word lists,
 * weights or limits shows up here. Text goes in, a TextSignals of ten levels and a detected
 * language comes out, and no state is kept between calls. The first test covers input with nothing
 * to count, the second compares whole results, and the third isolates one rule per line.
 */
#include "chat/conversation_brain/analysis.hpp"

#include <gtest/gtest.h>

namespace {

using conversation_brain::analyze_visible_text;
using conversation_brain::TextLanguage;
using conversation_brain::TextSignals;

TEST(ConversationAnalysis, NoLettersOrDigitsIsTheEmptyAnalysis)
{
    for (const char* text : { "", "   ", "?!... ---", "\U0001F600\U0001F44D" })
        EXPECT_EQ(analyze_visible_text(text), TextSignals {}) << text;
}

TEST(ConversationAnalysis, LevelsOfKnownTexts)
{
    struct Case {
        const char* text;
        TextSignals expected;
    };
    // Word hits are divided by the square root of the token count, with a divisor of at least 2.
    // One word gives 1 / 2, so "gambar" lifts visual from 0.06 to 0.56; five tokens give 1 /
    // 2.236068.
    const Case cases[] = {
        { "help",
            { 0.75F, 0.12F, 0.08F, 0.10F, 0.06F, 0.06F, 0.5F, 0.24F, 0.45F, 0.96F, TextLanguage::English } },
        { "gambar",
            { 0.75F, 0.12F, 0.08F, 0.10F, 0.56F, 0.06F, 0.5F, 0.24F, 0.45F, 0.2F,
                TextLanguage::Undetected } },
        // "tolong" (Malay), "fix" (action), "now" (urgent), "please" (English), two "!".
        { "Tolong fix this NOW please!!",
            { 1.0F, 0.12F + 1 / 2.236068F, 0.08F, 0.10F, 0.06F, 0.06F, 0.5F, 1.0F,
                0.45F + 1 / (2 * 2.236068F), 0.96F, TextLanguage::Mixed } },
    };
    for (const Case& test : cases) {
        TextSignals got = analyze_visible_text(test.text);
        // Both arrays must list the levels in the same order, because they are compared by index
        // and a failure names only that index.
        const float expected[] = { test.expected.language, test.expected.attention, test.expected.memory,
            test.expected.social, test.expected.visual, test.expected.auditory, test.expected.valence,
            test.expected.arousal, test.expected.action, test.expected.confidence };
        const float actual[] = { got.language, got.attention, got.memory, got.social, got.visual,
            got.auditory, got.valence, got.arousal, got.action, got.confidence };
        for (size_t i = 0; i < std::size(expected); ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-5) << test.text << " level " << i;
        EXPECT_EQ(got.detected_language, test.expected.detected_language) << test.text;
    }
}

TEST(ConversationAnalysis, TokensCaseValenceAndLength)
{
    EXPECT_EQ(analyze_visible_text("THANKS!!"), analyze_visible_text("thanks!!"));
    EXPECT_NEAR(analyze_visible_text("thanks!!").arousal, 1.0F, 1e-6);
    EXPECT_NEAR(analyze_visible_text("good").valence, 0.75F, 1e-6);
    EXPECT_NEAR(analyze_visible_text("good great happy").valence, 1.0F, 1e-6);
    // One positive and one negative word cancel out, which leaves the neutral 0.5.
    EXPECT_NEAR(analyze_visible_text("good stuck").valence, 0.5F, 1e-6);
    EXPECT_NEAR(analyze_visible_text("terima kasih").valence, 1.0F, 1e-6) << "both words are positive";
    // don't splits into "don" and "t"; a hyphenated word into its parts.
    EXPECT_NEAR(analyze_visible_text("don't").language, 1.0F, 1e-6);
    // Three tokens with one action hit: the root of 3 is below 2, so the divisor is 2, and action
    // halves the result to 1/4.
    EXPECT_NEAR(analyze_visible_text("re-do-it").action, 1 / 4.0F + 0.45F, 1e-6);

    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "word ";
    EXPECT_NEAR(analyze_visible_text(hundred).language, 0.65F, 1e-6);
    EXPECT_NEAR(analyze_visible_text("two words").language, 1.0F, 1e-6);

    // Past 4000 characters nothing counts, marks included.
    std::string long_text(3999, 'a');
    // The space is character 4000, so "now" and its marks fall just past the limit and both levels
    // stay at their base.
    long_text += " now!!!???";
    TextSignals cut = analyze_visible_text(long_text);
    EXPECT_NEAR(cut.arousal, 0.24F, 1e-6);
    EXPECT_NEAR(cut.attention, 0.12F, 1e-6);
}

} // namespace
