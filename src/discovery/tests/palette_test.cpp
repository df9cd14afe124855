/*
 * Checks the ranking of palette entries on their own, with no desk or host. Entries are built by
 * small helpers, passed to rank_palette with a query and a limit, and compared by id in the order
 * returned. The expected orders show the stages: entries that do not match are dropped unless
 * marked to stay, the rest are sorted by section, match quality, recency and title, and the limit
 * is applied last. The Unicode tests tie this to unicode_lowercase, since query and title must
 * lower alike for a match to be found.
 */
#include "discovery/desktop_discovery/palette.hpp"
#include "discovery/desktop_discovery/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace desktop_discovery;

// Gives each entry the same Route target, which these tests never look at. always_match marks an
// entry that stays whatever the query is, as a remote search hit does.
PaletteEntry entry(std::string id, std::string title, PaletteSection section, uint64_t recency = 0,
    std::optional<std::string> detail = std::nullopt, bool always_match = false)
{
    return PaletteEntry { std::move(id), std::move(title), std::move(detail), palette_target::Route { "x" },
        recency, always_match, section };
}

std::vector<std::string> ids(const std::vector<PaletteEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.id);
    return out;
}

// Listed out of ranked order on purpose, with settings first although its section sorts last.
// chat-new and chat-same share recency 20, so the title has to decide between them.
std::vector<PaletteEntry> sample()
{
    return {
        entry("settings", "Open settings", PaletteSection::Settings, 0, "Ctrl+,"),
        entry("panel:dashboard", "Dashboard", PaletteSection::Panels, 0, "Workbench panel"),
        entry("mode:brain", "Open BRAIN", PaletteSection::Navigation),
        entry("mode:chat", "Open CHAT", PaletteSection::Navigation),
        entry("chat-old", "brain notes", PaletteSection::RecentChats, 10, "ORVILAN chat"),
        entry("chat-new", "Brain dump", PaletteSection::RecentChats, 20, "ORVILAN chat"),
        entry("chat-same", "alpha", PaletteSection::RecentChats, 20, "ORVILAN chat"),
        entry("task-hit", "Unrelated task", PaletteSection::CodexTasks, 5, std::nullopt, true),
        entry("task-miss", "Other task", PaletteSection::CodexTasks, 9),
    };
}

TEST(RankPalette, OrdersBySectionScoreRecencyAndTitle)
{
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // Queries are trimmed and lowered first, so " OPEN brain " equals the title "Open BRAIN".
    // task-hit appears in each row because it always matches, and it stays in its section's place:
    // ahead of the navigation rows even when they match exactly, but behind the chats.
    const Case cases[] = {
        // Empty: every entry; recency breaks ties, then the stored title byte by byte ("Brain" < "alpha").
        { "  \t",
            { "chat-new", "chat-same", "chat-old", "task-miss", "task-hit", "mode:brain", "mode:chat",
                "panel:dashboard", "settings" } },
        // Both chats start with the needle, so the newer one leads; the task stays as a remote hit.
        { "brain", { "chat-new", "chat-old", "task-hit", "mode:brain" } },
        { " OPEN brain ", { "task-hit", "mode:brain" } },
        { "open", { "task-hit", "mode:brain", "mode:chat", "settings" } },
        // Only the detail matches.
        { "workbench", { "task-hit", "panel:dashboard" } },
        // Ids are never searched.
        { "mode:brain", { "task-hit" } },
        { "zzz", { "task-hit" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(rank_palette(sample(), c.query, PALETTE_LIMIT)), c.expected) << c.query;
}

TEST(RankPalette, ExactBeatsPrefixBeatsSubstringWithinASection)
{
    // Recency runs against match quality: the exact title has 1, the prefix 50 and the substring
    // 99. If recency were compared first, the order of these three would be reversed.
    std::vector<PaletteEntry> entries {
        entry("sub", "a brain", PaletteSection::RecentChats, 99),
        entry("prefix", "brainstorm", PaletteSection::RecentChats, 50),
        entry("exact", "BRAIN", PaletteSection::RecentChats, 1),
        entry("detail", "zzz", PaletteSection::RecentChats, 100, "brain detail"),
    };
    EXPECT_EQ(ids(rank_palette(entries, "Brain", 400)),
        (std::vector<std::string> { "exact", "prefix", "detail", "sub" }));
}

TEST(RankPalette, LowersWithFullUnicodeRulesAndCutsAfterSorting)
{
    // The Greek title ends in a capital sigma, which lowers to the final form at the end of a
    // word. The query already has that form, so lowering each letter without its context would
    // miss it.
    std::vector<PaletteEntry> entries { entry(
                                            "greek", "\u039F\u0394\u039F\u03A3", PaletteSection::RecentChats),
        entry("german", "Stra\u00DFe", PaletteSection::RecentChats) };
    EXPECT_EQ(
        ids(rank_palette(entries, "\u03BF\u03B4\u03BF\u03C2", 400)), std::vector<std::string> { "greek" });
    // The sharp s is already lower case and is not expanded to "ss", so "strasse" finds nothing:
    // titles are lowered, not case-folded.
    EXPECT_EQ(ids(rank_palette(entries, "STRASSE", 400)), std::vector<std::string> {});

    std::vector<PaletteEntry> many;
    // 450 chats and one settings row make 451 entries, so a limit of 400 drops 51 from the end of
    // the sorted list.
    for (int i = 0; i < 450; ++i)
        many.push_back(
            entry("chat-" + std::to_string(i), "chat " + std::to_string(i), PaletteSection::RecentChats, 1));
    many.push_back(entry("settings", "Open settings", PaletteSection::Settings));
    auto all = rank_palette(many, "", 400);
    EXPECT_EQ(all.size(), 400u);
    EXPECT_NE(all.back().id, "settings") << "later sections lose entries first";
    // The row that was cut above is found here, because entries are filtered by the query before
    // the limit counts them.
    EXPECT_EQ(ids(rank_palette(many, "settings", 400)), std::vector<std::string> { "settings" });
}

// Titles of two-byte characters are lowered a character at a time; in a text each must lower as the
// whole text lowers, Σ (lowered by its neighbours) included.
TEST(RankPalette, EveryTwoByteCharacterLowersAsInAWholeText)
{
    // U+0080 to U+07FF is exactly the range that UTF-8 encodes in two bytes.
    for (char32_t c = 0x80; c < 0x800; ++c) {
        // The first byte takes the upper bits and the second the lower six: U+00C9 gives 0xC0 | 3
        // and 0x80 | 9, which is C3 89.
        const char one[] = { char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)) };
        // The character is tried at the end of a word and between letters, the two places where a
        // capital sigma lowers differently.
        for (std::string title : { "Ab" + std::string(one, 2), "Ab" + std::string(one, 2) + "Cd" }) {
            std::vector<PaletteEntry> entries { entry("e", title, PaletteSection::RecentChats) };
            // The query is the title lowered as a whole. If ranking lowered the title any other
            // way, the entry would not match and the result would be empty.
            auto ranked = rank_palette(entries, unicode_lowercase(title), 400);
            ASSERT_EQ(ranked.size(), 1u) << "U+" << std::hex << uint32_t(c);
        }
    }
    // An exact match outranks a prefix only when the whole title lowers the same way.
    std::vector<PaletteEntry> entries { entry("prefix", "\u00c9clair review", PaletteSection::RecentChats, 9),
        entry("exact", "\u00c9CLAIR", PaletteSection::RecentChats, 1) };
    EXPECT_EQ(
        ids(rank_palette(entries, "\u00e9clair", 400)), (std::vector<std::string> { "exact", "prefix" }));
}

// The label is the text to show, the key a lower-case hyphenated name; each is checked on samples
// only.
TEST(PaletteSection, LabelsAndKeys)
{
    EXPECT_EQ(section_label(PaletteSection::VelkSessions), "VELK sessions");
    EXPECT_EQ(section_key(PaletteSection::QuickActions), "quick-actions");
    EXPECT_EQ(section_label(PaletteSection::Settings), "Settings");
}

} // namespace
