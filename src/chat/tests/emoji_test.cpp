/*
 * Checks the emoji catalogue, the reaction lists built on it and the picker's own memory. The
 * catalogue tests read the bundled data through bundled(), while the parser rules run on small
 * JSON texts assembled by document() and entry(). Reaction and picker tests rest on the same
 * catalogue, since text that it does not know is refused or dropped. Many expected values are tied
 * to the bundled release and have to change together with that data.
 */
#include "chat/emoji/catalog.hpp"
#include "chat/emoji/reactions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Records a non-fatal failure carrying the parse error and falls back to an empty catalogue,
// because gtest's fatal assertions cannot be used in a function that returns a value. The fallback
// is static so that the returned reference stays valid.
const emoji::EmojiCatalog& bundled()
{
    const emoji::EmojiCatalog* catalog = emoji::usable_catalog();
    if (!catalog)
        ADD_FAILURE() << std::get<std::string>(emoji::catalog());
    static const emoji::EmojiCatalog empty;
    return catalog ? *catalog : empty;
}

// Compares results by label, so a mismatch prints readable names instead of pointers.
std::vector<std::string> labels(const std::vector<const emoji::EmojiCatalogEntry*>& found)
{
    std::vector<std::string> out;
    for (const auto* entry : found)
        out.push_back(entry->l);
    return out;
}

const std::string HEART = "\u2764";
// The same heart followed by the emoji presentation selector U+FE0F, so the two strings differ in
// bytes but should count as one emoji.
const std::string HEART_EMOJI = "\u2764\uFE0F";
const std::string WAVE = "\U0001F44B";
const std::string WAVE_MEDIUM = "\U0001F44B\U0001F3FD";
const std::string THUMBS = "\U0001F44D";

TEST(EmojiCatalog, BundledReleaseCounts)
{
    const emoji::EmojiCatalog& catalog = bundled();
    EXPECT_EQ(catalog.entries.size(), 1932u);
    // One search text for each entry; the two lists must stay the same length.
    EXPECT_EQ(catalog.search_texts.size(), 1932u);
    EXPECT_EQ(catalog.groups,
        (std::vector<std::string> { "flags", "smileys-emotion", "people-body", "animals-nature", "food-drink",
            "travel-places", "activities", "objects", "symbols" }));
    // An empty query with a group lists the whole group, and SIZE_MAX keeps the limit from cutting
    // it short.
    EXPECT_EQ(catalog.search("", "flags", SIZE_MAX).size(), 296u);
    EXPECT_EQ(catalog.search("", "people-body", SIZE_MAX).size(), 386u);
    auto with_selector = std::ranges::count_if(
        catalog.entries, [](const auto& entry) { return entry.u.find("\uFE0F") != std::string::npos; });
    EXPECT_EQ(with_selector, 517);
    size_t longest = 0;
    for (const auto& entry : catalog.entries) {
        longest = std::max(longest, entry.u.size());
        EXPECT_TRUE(entry.s.size() == 0 || entry.s.size() == 5 || entry.s.size() == 25) << entry.l;
    }
    // Bytes of UTF-8, not characters. It stays well under the 65 bytes at which DocumentRules
    // expects an entry to be dropped.
    EXPECT_EQ(longest, 28u);
    // Compares addresses: both calls must return the same object, not equal copies.
    EXPECT_EQ(&emoji::catalog(), &emoji::catalog()) << "parsed once";
}

TEST(EmojiCatalog, SearchSpansWordsLanguagesAndCase)
{
    const emoji::EmojiCatalog& catalog = bundled();
    // Label of the best hit, or an empty string when nothing matches.
    auto first = [&](std::string_view query) {
        auto found = catalog.search(query, std::nullopt, 1);
        return found.empty() ? std::string() : found.front()->l;
    };
    // Surrounding blanks are trimmed, and the Malay wording is searched along with the English.
    EXPECT_EQ(first("  lambai  "), "waving hand");
    EXPECT_EQ(first("waving ha"), "waving hand");
    EXPECT_EQ(first("GRINNING"), first("grinning"));
    EXPECT_EQ(first("muka tersengih"), "grinning face");
    EXPECT_EQ(first(WAVE), "") << "the emoji itself is not searched";
    // A query of blanks counts as empty, so results come in catalogue order from the first entry.
    EXPECT_EQ(
        labels(catalog.search("   ", std::nullopt, 2)), labels({ &catalog.entries[0], &catalog.entries[1] }));
    EXPECT_EQ(catalog.entries[0].l, "regional indicator A");
    // Unlike the query, the group id is case-sensitive.
    EXPECT_TRUE(catalog.search("", "Flags", 10).empty());
    EXPECT_TRUE(catalog.search("", "no-such-group", 10).empty());
    EXPECT_TRUE(catalog.search("face", std::nullopt, 0).empty());

    const emoji::EmojiCatalogEntry* wave = catalog.find(WAVE);
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(wave->s.size(), 5u);
    EXPECT_EQ(wave->s[2], WAVE_MEDIUM);
    // A toned variant resolves to its base entry, so looking one up yields the same pointer as the
    // plain wave.
    EXPECT_EQ(catalog.find(WAVE_MEDIUM), wave);
}

// Joins raw JSON without escaping: the header is a list of members without braces or a trailing
// comma, and the entries are already separated by commas.
std::string document(std::string header, std::string entries)
{
    return "{" + header + R"(, "entries": [)" + entries + "]}";
}

constexpr std::string_view HEADER = R"("version": "16.0.2", "locale": "en+ms", "source": "emojibase-data")";

// The values are pasted in unescaped, so they must be valid inside a JSON string, and extra has to
// bring its own leading comma.
std::string entry(std::string u, std::string l = "label", std::string m = "label ms", std::string extra = "")
{
    return R"({"u": ")" + u + R"(", "l": ")" + l + R"(", "m": ")" + m
        + R"(", "k": ["kw"], "q": [], "g": "g1", "s": [])" + extra + "}";
}

TEST(EmojiCatalog, DocumentRules)
{
    const std::string metadata = "Bundled emoji catalog metadata does not match the pinned release";
    struct Case {
        std::string text;
        std::string error; ///< empty when the document parses
        size_t entries = 0;
    };
    // Flaws in values drop single entries, while a broken structure fails the whole document. In
    // the fourth case four entries go in and one comes out: the repeated "a", the 65-byte sequence
    // and the blank "m" are dropped. A missing "s" or a repeated "version" key makes the document
    // invalid, but an unknown key such as "z" is accepted.
    const Case cases[] = {
        { document(std::string(HEADER), entry("a") + "," + entry("b", "B", "B", R"(, "z": 1)")), "", 2 },
        { document(R"("version": "16.0.1", "locale": "en+ms", "source": "emojibase-data")", entry("a")),
            metadata },
        { document(std::string(HEADER), ""), metadata },
        { document(std::string(HEADER),
              entry("a") + "," + entry("a", "second") + "," + entry(std::string(65, 'x')) + ","
                  + entry("c", "c", "  ")),
            "", 1 },
        { document(std::string(HEADER), entry("", "l")), "Bundled emoji catalog contains no usable entries" },
        { document(std::string(HEADER), R"({"u": "a", "l": "l", "m": "m", "k": [], "q": [], "g": "g"})"),
            "Bundled emoji catalog is invalid: " },
        { "{", "Bundled emoji catalog is invalid: " },
        { R"({"version": "16.0.2", "version": "16.0.2", "locale": "en+ms", "source": "emojibase-data", "entries": []})",
            "Bundled emoji catalog is invalid: " },
    };
    for (const Case& test : cases) {
        auto parsed = emoji::parse_catalog(test.text);
        if (test.error.empty()) {
            const auto* catalog = std::get_if<emoji::EmojiCatalog>(&parsed);
            // The streamed std::get is evaluated only when the assertion fails, when the variant
            // does hold the error string.
            ASSERT_NE(catalog, nullptr) << std::get<std::string>(parsed);
            EXPECT_EQ(catalog->entries.size(), test.entries) << test.text;
            // With a repeated sequence the first entry wins, so the label is "label" and not
            // "second".
            EXPECT_EQ(catalog->entries[0].l, "label");
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << test.text;
            // Compared as a prefix, because the parser may append details after the colon.
            EXPECT_TRUE(std::get<std::string>(parsed).starts_with(test.error))
                << std::get<std::string>(parsed);
        }
    }
}

TEST(EmojiReactions, SequencesMatchWithoutPresentationSelectors)
{
    EXPECT_TRUE(emoji::emoji_sequences_match(HEART, HEART_EMOJI));
    EXPECT_TRUE(emoji::emoji_sequences_match(HEART + "\uFE0E", HEART_EMOJI));
    // Only presentation selectors are ignored; a skin tone makes a different reaction.
    EXPECT_FALSE(emoji::emoji_sequences_match(THUMBS, THUMBS + "\U0001F3FB"));
}

TEST(EmojiReactions, ToggleNormaliseAndLimit)
{
    std::vector<std::string> list;
    EXPECT_TRUE(emoji::toggle_reaction(list, THUMBS));
    // True means the toggle was accepted, not that the emoji is now present: this second call
    // removes it.
    EXPECT_TRUE(emoji::toggle_reaction(list, THUMBS));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(emoji::toggle_reaction(list, "hello")) << "not an emoji of the catalogue";

    list = { HEART_EMOJI };
    EXPECT_TRUE(emoji::toggle_reaction(list, HEART));
    EXPECT_TRUE(list.empty()) << "the bare heart switches off the emoji-style one";

    for (const char* e :
        { "\U0001F600", "\U0001F602", "\U0001F44D", "\U0001F389", "\U0001F914", "\U0001F440" })
        ASSERT_TRUE(emoji::toggle_reaction(list, e));
    // The list already holds six, so a new emoji is refused and the list stays as it was.
    EXPECT_FALSE(emoji::toggle_reaction(list, WAVE));
    EXPECT_EQ(list.size(), 6u);

    // The bare heart repeats the first one and is dropped, as is the unknown text. The toned wave
    // stays as written, because variants belong to the catalogue too.
    list = { HEART_EMOJI, HEART, "not emoji", WAVE_MEDIUM };
    emoji::normalize_reactions(list);
    EXPECT_EQ(list, (std::vector<std::string> { HEART_EMOJI, WAVE_MEDIUM }));
}

TEST(EmojiPicker, QuickReactionsRecentAndTones)
{
    // In the catalogue's own presentation: its thumbs up carries U+FE0F.
    const std::vector<std::string> defaults
        = { HEART_EMOJI, "\U0001F602", "\U0001F44D\uFE0F", "\U0001F389", "\U0001F914", "\U0001F440" };
    emoji::EmojiPickerState picker;
    EXPECT_EQ(picker.quick_reactions(), defaults);

    picker.skin_tone = 2;
    // Remembered without a tone; the preferred tone is applied when the quick list is built.
    picker.remember(WAVE);
    auto quick = picker.quick_reactions();
    ASSERT_EQ(quick.size(), 6u);
    EXPECT_EQ(quick[0], WAVE_MEDIUM);
    // The defaults follow the preferred tone too where they have one.
    EXPECT_EQ(std::vector(quick.begin() + 1, quick.end()),
        (std::vector<std::string> {
            HEART_EMOJI, "\U0001F602", "\U0001F44D\U0001F3FD", "\U0001F389", "\U0001F914" }));

    picker.skin_tone.reset();
    picker.recent = { WAVE_MEDIUM };
    EXPECT_EQ(picker.quick_reactions()[0], WAVE) << "untoned when no tone is preferred";

    picker.recent.clear();
    const emoji::EmojiCatalog& catalog = bundled();
    // Remembers entries 100 to 124, one more than the 24 kept, so entry 100 falls out and 124 is
    // at the front.
    for (size_t i = 0; i < 25; ++i)
        picker.remember(catalog.entries[100 + i].u);
    EXPECT_EQ(picker.recent.size(), 24u);
    EXPECT_EQ(picker.recent.front(), catalog.entries[124].u);
    // Entry 110 is already in the list, so it moves to the front without adding to the size.
    picker.remember(catalog.entries[110].u);
    EXPECT_EQ(picker.recent.size(), 24u);
    EXPECT_EQ(picker.recent.front(), catalog.entries[110].u);
}

TEST(EmojiPicker, CodexStoreEvictsTheLeastRecentlyTouched)
{
    emoji::CodexReactionStore store;
    auto key = [](size_t n) {
        return emoji::CodexReactionKey { codex::server::CodexServerId::local(), "thread", "turn",
            std::to_string(n) };
    };
    // Fills the store to its limit of 500 replies, with reply 0 the oldest.
    for (size_t n = 0; n < 500; ++n)
        ASSERT_TRUE(store.toggle(key(n), THUMBS));
    ASSERT_TRUE(store.toggle(key(0), WAVE)) << "touching reply 0 makes it the newest";
    // With 0 just touched, reply 1 is now the oldest, so adding reply 500 evicts it.
    ASSERT_TRUE(store.toggle(key(500), THUMBS));
    EXPECT_EQ(store.entries().size(), 500u);
    EXPECT_TRUE(store.reactions(key(1)).empty());
    EXPECT_EQ(store.reactions(key(0)).size(), 2u);
    // A refused emoji must neither create an entry for its reply nor evict another.
    EXPECT_FALSE(store.toggle(key(9999), "x"));
    EXPECT_EQ(store.entries().size(), 500u);

    emoji::CodexReactionKey remote { codex::server::CodexServerId::remote("p"), "t", "u", "i" };
    // The store is full again, so this evicts reply 2; reply 0 survives for the retain check
    // below.
    ASSERT_TRUE(store.toggle(remote, THUMBS));
    store.forget_remote("p");
    EXPECT_TRUE(store.reactions(remote).empty());
    store.retain_targets({ key(0) });
    EXPECT_EQ(store.entries().size(), 1u);
    // An empty list means that nothing is kept, not that there is no filter.
    store.retain_targets({});
    EXPECT_TRUE(store.entries().empty());
}

} // namespace
