/*
 * Pins what the panel's actions do to a plain state value and which texts they return. Each test
 * builds its own state and then changes it step by step, so later expectations rest on the earlier
 * calls in the same test. No window, worker or queue takes part.
 */
#include "velk/actions.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velk;
using product::VelkHarnessPanel;

// Default settings mean the Chat view and the Duration mode, which the view and mode test relies
// on.
product::VelkProductState fresh()
{
    return product::VelkProductState { settings::VelkSettingsV1 {} };
}

// Left from the first tab and right from the last wrap round. Keys match in any case, with or
// without the "arrow" prefix, while a held modifier or an unknown key gives no tab.
TEST(VelkActions, TabKeysWrapAndIgnoreCaseAndModifiers)
{
    struct Case {
        VelkHarnessPanel from;
        std::string_view key;
        bool modifier;
        std::optional<VelkHarnessPanel> to;
    };
    const Case cases[] = {
        { VelkHarnessPanel::Overview, "left", false, VelkHarnessPanel::Diagnostics },
        { VelkHarnessPanel::Overview, "ArrowLeft", false, VelkHarnessPanel::Diagnostics },
        { VelkHarnessPanel::Diagnostics, "arrowright", false, VelkHarnessPanel::Overview },
        { VelkHarnessPanel::Goal, "Right", false, VelkHarnessPanel::Skills },
        { VelkHarnessPanel::Provider, "Home", false, VelkHarnessPanel::Overview },
        { VelkHarnessPanel::Goal, "END", false, VelkHarnessPanel::Diagnostics },
        { VelkHarnessPanel::Goal, "right", true, std::nullopt },
        { VelkHarnessPanel::Goal, "a", false, std::nullopt },
        { VelkHarnessPanel::Goal, "", false, std::nullopt },
    };
    for (const Case& c : cases) {
        // Names the key in a failure message, since all cases share one expectation.
        SCOPED_TRACE(std::string(c.key));
        EXPECT_EQ(actions::tab_for_key(c.from, c.key, c.modifier), c.to);
    }
}

// A blank query still reports the missing runtime in `error_text`, but leaves the notice beside
// the search field unset.
TEST(VelkActions, SearchSetsTheNoticeOnlyForARealQuery)
{
    auto s = fresh();
    s.error_text.reset();
    actions::search_sessions(s, " \t ");
    EXPECT_EQ(s.error_text, "VELK is not in this build.");
    EXPECT_FALSE(s.session_search_notice);
    actions::search_sessions(s, " fix ");
    EXPECT_EQ(s.session_search_notice, "VELK is not in this build.");
    // Typing the same text keeps the notice; a different one clears it.
    actions::search_text_changed(s, "fix");
    // Put back by hand, so the next check does not depend on what the call above did to it; that
    // call has made "fix" the stored text.
    s.session_search_notice = "VELK is not in this build.";
    actions::search_text_changed(s, "fix");
    EXPECT_TRUE(s.session_search_notice);
    actions::search_text_changed(s, "fixe");
    EXPECT_FALSE(s.session_search_notice);
    EXPECT_EQ(s.session_search_query, "fixe");
}

// Choosing the current view returns false and leaves the error alone, whereas choosing the current
// mode still writes the error text. The "earlier" marker shows which calls wrote.
TEST(VelkActions, ViewSwitchOnlyActsOnAnotherViewButModeAlwaysReports)
{
    auto s = fresh();
    s.error_text = "earlier";
    EXPECT_FALSE(actions::set_active_view(s, settings::VelkActiveView::Chat));
    EXPECT_EQ(s.error_text, "earlier");
    EXPECT_TRUE(actions::set_active_view(s, settings::VelkActiveView::Trajectory));
    EXPECT_EQ(s.settings.active_view, settings::VelkActiveView::Trajectory);
    EXPECT_EQ(s.error_text, "VELK is not in this build.");
    s.error_text = "earlier";
    actions::set_trajectory_mode(s, settings::VelkTrajectoryMode::Duration);
    EXPECT_EQ(s.error_text, "VELK is not in this build.");
    actions::set_trajectory_mode(s, settings::VelkTrajectoryMode::Calls);
    EXPECT_EQ(s.settings.trajectory_mode, settings::VelkTrajectoryMode::Calls);
}

// The flag says whether a settings location exists. The ids are copied either way the active ones
// stand: with no active workspace, "old" is cleared and not kept. Only a missing location replaces
// the error text.
TEST(VelkActions, PersistingCopiesTheActiveIdsAndNamesAMissingLocation)
{
    auto s = fresh();
    s.settings.last_workspace_id = "old";
    s.active_session_id = "s1";
    s.error_text = "earlier";
    actions::persist_settings(s, true);
    EXPECT_FALSE(s.settings.last_workspace_id) << "an older value is not kept";
    EXPECT_EQ(s.settings.last_session_id, "s1");
    EXPECT_EQ(s.error_text, "earlier");
    actions::persist_settings(s, false);
    EXPECT_EQ(s.error_text, "Windows application-data directory is unavailable for VELK settings");
}

// A title that is empty or made of white space, including the wide space U+3000, falls back to the
// id. A real title is returned with its outer spaces, so trimming serves only the test for
// blankness.
TEST(VelkActions, SessionRowLabels)
{
    using product::VelkSessionSummary;
    EXPECT_EQ(actions::session_label({ .id = "s1" }), "s1");
    EXPECT_EQ(actions::session_label({ .id = "s1", .title = "" }), "s1");
    EXPECT_EQ(actions::session_label({ .id = "s1", .title = " \u3000\n" }), "s1");
    EXPECT_EQ(actions::session_label({ .id = "s1", .title = "  Fix it " }), "  Fix it ");
    EXPECT_EQ(actions::session_accessible_label({ .id = "s1", .running = true }), "Running VELK session s1");
    EXPECT_EQ(actions::session_accessible_label({ .id = "s1" }), "Recorded VELK session s1");
    EXPECT_EQ(actions::runtime_label(state::VelkRuntimeState::NotStarted), "NOTSTARTED");
    // No-break and em spaces are trimmed at the ends, and the inner space stays.
    EXPECT_EQ(actions::trim("\u00a0 a b\u2003"), "a b");
}

// The unconfirmed workspace write is reported ahead of missing text. Once it is confirmed, a
// missing session gives the same "Enter a message" as missing text does, even though text is
// there.
TEST(VelkActions, SendNeedsReadyRuntimeSessionWorkspaceWriteAndText)
{
    auto s = fresh();
    EXPECT_EQ(actions::send_label(s, true), "Waiting for the safe workspace-write reset");
    s.runtime_state = state::VelkRuntimeState::Ready;
    s.active_session_id = "s1";
    EXPECT_EQ(actions::send_label(s, true), "Waiting for the safe workspace-write reset");
    s.workspace_write_confirmed = true;
    EXPECT_EQ(actions::send_label(s, false), "Enter a message");
    EXPECT_EQ(actions::send_label(s, true), "Send message to VELK");
    s.active_session_id.reset();
    EXPECT_EQ(actions::send_label(s, true), "Enter a message");
}

// The metric needs both ids, so a provider alone still reads as unavailable. Attachments depend on
// the first entry whose provider and model both match: "p / x" is passed over, and of the two "p /
// m" entries the earlier one wins.
TEST(VelkActions, ModelAndAttachmentLines)
{
    auto s = fresh();
    EXPECT_EQ(actions::model_line(s), "Select a VELK model in Provider settings");
    EXPECT_EQ(actions::model_metric(s), "Unavailable from source");
    s.selected_provider_id = "p";
    EXPECT_EQ(actions::model_metric(s), "Unavailable from source");
    s.selected_model_id = "m";
    EXPECT_EQ(actions::model_line(s), "p / m");
    EXPECT_EQ(actions::model_metric(s), "p / m");
    EXPECT_EQ(actions::attachment_line(s), "ATTACHMENTS NOT ADVERTISED") << "no models";
    s.models.push_back({ .provider_id = "p", .model_id = "x", .attachments_advertised = true });
    EXPECT_EQ(actions::attachment_line(s), "ATTACHMENTS NOT ADVERTISED") << "no matching entry";
    s.models.push_back({ .provider_id = "p", .model_id = "m", .attachments_advertised = true });
    s.models.push_back({ .provider_id = "p", .model_id = "m", .attachments_advertised = false });
    EXPECT_EQ(actions::attachment_line(s), "ATTACHMENTS ADVERTISED") << "the first match decides";
}

// A missing provider is reported before the credential itself is looked at. Provider ids are
// trimmed first, then refused when nothing is left or when a tab or line break remains inside.
TEST(VelkActions, CredentialChecks)
{
    auto s = fresh();
    EXPECT_EQ(actions::save_refusal(s, "secret"), "Select a VELK provider first");
    s.selected_provider_id = "p";
    EXPECT_EQ(actions::save_refusal(s, ""), "Enter a provider credential");
    EXPECT_EQ(actions::save_refusal(s, "   "), std::nullopt) << "spaces are not refused as empty";

    EXPECT_EQ(*actions::provider_id("  anthropic "), "anthropic");
    for (std::string_view bad : { "", "   ", "a\tb", "line\nbreak" })
        EXPECT_FALSE(actions::provider_id(bad)) << bad;
    // The limit is inclusive: 128 characters pass and 129 do not.
    EXPECT_TRUE(actions::provider_id(std::string(128, 'p')));
    EXPECT_FALSE(actions::provider_id(std::string(129, 'p')));
}

} // namespace
