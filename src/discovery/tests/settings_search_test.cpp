/*
 * Checks searching in the settings page, the short highlight on a chosen row, the creation of the
 * discovery text fields and where focus returns when overlays close. Filtering is tested as a
 * plain function from rows and query to row positions. The rest runs on a Fixture, where the
 * fields must be initialised before text is entered and the clock is advanced by hand. Highlight
 * and focus are state that outlives a single call, so several steps below depend on what the
 * earlier ones left behind.
 */
#include "fake_discovery_host.hpp"

#include <gtest/gtest.h>

namespace {

using namespace discovery_testing;

TEST(SettingsSearch, FiltersTitlesInTheAsciiRangeOnly)
{
    const std::vector<SettingsEntry> page = FakeHost().settings_rows;
    // Results are positions in the page, in page order. The query is trimmed and its ASCII letters
    // ignore case; a blank one gives all six rows, and one that matches no title gives none.
    const std::pair<std::string, std::vector<size_t>> cases[] = {
        { "  SOUND ", { 1, 2 } },
        { "orvilan", { 0 } },
        { "glass", { 4 } },
        { "n", { 0, 1, 2, 3, 5 } },
        { "   ", { 0, 1, 2, 3, 4, 5 } },
        { "xyz", {} },
        { "\u00C9", {} },
    };
    for (const auto& [query, rows] : cases)
        EXPECT_EQ(settings_rows_for_query(page, query), rows) << query;
    EXPECT_TRUE(settings_rows_for_query({}, "").empty()) << "a page nobody offered rows to";
}

TEST(SettingsSearch, FlashLastsFromItsOwnSelection)
{
    Fixture f;
    f.desk.initialize_desktop_discovery();
    f.desk.select_settings_result(4);
    f.host.advance(1000);
    f.desk.select_settings_result(5);
    // 1400 ms after the first choice but only 400 ms after the second. The end of the first flash
    // must notice that another row is highlighted now and leave it alone.
    f.host.advance(400);
    EXPECT_EQ(f.desk.settings_highlight, "settings-window-material")
        << "the first flash's end leaves the second";
    // Now 1400 ms have passed since the second choice as well.
    f.host.advance(1000);
    EXPECT_EQ(f.desk.settings_highlight, std::nullopt);

    // The same row twice: the flash ends 1.4 s after the first choice.
    f.desk.select_settings_result(0);
    f.host.advance(1000);
    // Choosing the highlighted row again scrolls to it once more, hence the count of 2, but does
    // not extend the flash.
    f.desk.select_settings_result(0);
    f.host.advance(400);
    EXPECT_EQ(f.desk.settings_highlight, std::nullopt);
    EXPECT_EQ(f.host.count("scroll settings 0"), 2u);

    // Enter picks the first result; any edit clears the flash.
    f.host.texts[DiscoveryField::SettingsSearch] = "sound";
    // "sound" matches rows 1 and 2, and Enter takes row 1.
    f.desk.field_enter(DiscoveryField::SettingsSearch, false);
    EXPECT_EQ(f.desk.settings_highlight, "settings-completion-row");
    // The text is the same as before, yet typing it still counts as an edit.
    f.host.type(DiscoveryField::SettingsSearch, "sound");
    EXPECT_EQ(f.desk.settings_highlight, std::nullopt);
    f.host.texts[DiscoveryField::SettingsSearch] = "xyz";
    f.desk.field_enter(DiscoveryField::SettingsSearch, false);
    EXPECT_EQ(f.desk.settings_highlight, std::nullopt);

    // A position past the page (its rows changed under a stale result) selects nothing.
    f.desk.select_settings_result(6);
    EXPECT_EQ(f.desk.settings_highlight, std::nullopt);
    EXPECT_EQ(f.host.count("scroll settings 6"), 0u);
}

TEST(DiscoveryFields, CreatedOnceAndNeverDuringMeasurement)
{
    Fixture measured;
    measured.host.measurement = true;
    measured.desk.initialize_desktop_discovery();
    // A second call during the run must not create the fields either.
    measured.desk.initialize_desktop_discovery();
    EXPECT_TRUE(measured.host.created.empty());

    Fixture f;
    f.desk.initialize_desktop_discovery();
    // Entered between the two initialisations; a second creation would show in the list of created
    // fields or lose this text.
    f.host.texts[DiscoveryField::GlobalSearch] = "typed";
    f.desk.initialize_desktop_discovery();
    EXPECT_EQ(f.host.created,
        (std::vector<DiscoveryField> {
            DiscoveryField::Find, DiscoveryField::GlobalSearch, DiscoveryField::SettingsSearch }));
    EXPECT_EQ(f.host.texts[DiscoveryField::GlobalSearch], "typed");
    EXPECT_EQ(placeholder(DiscoveryField::Find), "Find in chat\u2026");
}

TEST(DiscoveryFocus, HandBackPassesFromOverlayToOverlay)
{
    Fixture f;
    f.host.surface = std::pair { desktop_discovery::FindSurface::Orvilan, std::optional<std::string>() };
    f.host.focused_now = FocusRef { 42 };
    f.desk.open_find_in_chat();
    f.host.deliver();
    f.open_palette();
    // Opening the palette closes find, and the palette takes over the focus that find was keeping.
    EXPECT_FALSE(f.desk.find.surface);
    f.desk.close_global_search(true);
    EXPECT_EQ(f.host.focused_now, (FocusRef { 42 })) << "where find would have returned, not the find field";

    // With nothing focused there is nothing to return to, so the main window's focus is used.
    f.host.focused_now.reset();
    EXPECT_EQ(f.desk.discovery_restore_focus(), f.host.main);
    // Focus inside an open popover is not kept as the place to return to, so the answer is again
    // the main window.
    f.host.popover_open = true;
    f.host.focused_now = FocusRef { 5 };
    EXPECT_EQ(f.desk.discovery_restore_focus(), f.host.main);

    // Shift+Enter in the palette activates nothing.
    f.open_palette();
    f.desk.field_enter(DiscoveryField::GlobalSearch, true);
    EXPECT_TRUE(f.desk.global_search_open);
}

} // namespace
