/*
 * Checks the panel state as a plain value: the state tests build it from default settings, change
 * it through its two mutators or by setting fields, and read fields and labels back. No worker or
 * queue takes part, so credential outcomes and runtime failures are passed in by hand. The tests
 * share no state and can run in any order. Expected sentences are written out as literals, so
 * changing a constant in product.hpp fails here.
 */
#include "velk/product.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velk;

TEST(VelkProduct, AFreshStateIsTheRuntimeAbsentPanel)
{
    product::VelkProductState s { settings::VelkSettingsV1 {} };
    EXPECT_TRUE(s.follow_tail);
    EXPECT_FALSE(s.workspace_write_confirmed);
    EXPECT_FALSE(s.turn_active);
    EXPECT_EQ(s.harness_panel, product::VelkHarnessPanel::Overview);
    EXPECT_EQ(s.inspector_section, product::InspectorSection::Summary);
    EXPECT_EQ(s.settings.active_view, settings::VelkActiveView::Chat);
    EXPECT_FALSE(s.settings.show_inspector);
    EXPECT_EQ(s.settings.trajectory_mode, settings::VelkTrajectoryMode::Duration);
    EXPECT_EQ(s.runtime_state, state::VelkRuntimeState::Failed);
    EXPECT_EQ(s.status_text, "VELK is not in this build.");
    EXPECT_EQ(s.error_text, "VELK is not in this build.");
    EXPECT_EQ(s.selected_credential_label(), "UNAVAILABLE");
}

TEST(VelkProduct, RuntimeFailureShowsTheFixedSentenceWhateverTheReason)
{
    for (std::string reason : { "", "spawn failed: EAGAIN", "VELK is not in this build." }) {
        SCOPED_TRACE(reason);
        product::VelkProductState s { settings::VelkSettingsV1 {} };
        // A fresh state already reads Failed with both sentences set, so all three fields are
        // moved off those values first; otherwise a runtime_failed that did nothing would pass.
        s.runtime_state = state::VelkRuntimeState::Ready;
        s.status_text = "running";
        s.error_text = "Select a VELK provider first";
        s.runtime_failed(reason);
        EXPECT_EQ(s.runtime_state, state::VelkRuntimeState::Failed);
        EXPECT_EQ(s.status_text, "VELK is not in this build.");
        EXPECT_EQ(s.error_text, "VELK is not in this build.");
    }
}

TEST(VelkProduct, CredentialChangesReplaceTheProvidersStatus)
{
    product::VelkProductState s { settings::VelkSettingsV1 {} };
    s.complete_credential_change("anthropic", credentials::VelkCredentialStatus::Present);
    EXPECT_EQ(s.status_text, "VELK credential status refreshed without exposing its value");
    EXPECT_EQ(s.error_text, "VELK is not in this build.") << "the error line keeps its value";
    EXPECT_EQ(s.selected_credential_label(), "UNAVAILABLE") << "no provider is selected";
    s.selected_provider_id = "openai";
    EXPECT_EQ(s.selected_credential_label(), "UNAVAILABLE") << "no entry for the selected provider";
    // The entry was stored before its provider was selected; the label is looked up when asked
    // for, so entry and selection may come in either order.
    s.selected_provider_id = "anthropic";
    EXPECT_EQ(s.selected_credential_label(), "PRESENT");
    s.complete_credential_change("anthropic", credentials::VelkCredentialStatus::Missing);
    EXPECT_EQ(s.selected_credential_label(), "MISSING");
    // Missing overwrites the entry under the same key and does not erase it, so the map still
    // holds one provider.
    EXPECT_EQ(s.credential_statuses.size(), 1u);
}

TEST(VelkProduct, InspectorTextIsCompactJson)
{
    using platform::json::Value;
    EXPECT_EQ(product::bounded_inspector_text(std::nullopt), "");
    EXPECT_EQ(product::bounded_inspector_text(Value(platform::json::Array { Value(1), Value(2) })), "[1,2]");
    platform::json::Object goal;
    // The objective goes in first and must come out first, although "done" sorts before it: the
    // text keeps insertion order.
    goal.insert("objective", Value("ship it"));
    goal.insert("done", Value(false));
    EXPECT_EQ(product::bounded_inspector_text(Value(goal)), R"({"objective":"ship it","done":false})");
}

TEST(VelkProduct, NamesAndLabels)
{
    EXPECT_EQ((state::VelkWorkspaceId { "w1" }.display()), "w1");
    EXPECT_EQ(state::debug_name(state::VelkRuntimeState::Ready), "Ready");
    EXPECT_EQ(state::debug_name(state::VelkRuntimeState::NotStarted), "NotStarted");
    EXPECT_EQ(product::label(product::InspectorSection::SystemPrompt), "System Prompt");
    EXPECT_EQ(product::label(product::VelkHarnessPanel::Diagnostics), "Diagnostics");
    EXPECT_EQ(state::label(state::VelkRecordClass::Compaction), "COMPACTION");
    // This label comes from an array indexed by the enum's value (Locked is 2), so the enumerators
    // and the array must keep the same order.
    EXPECT_EQ(credentials::label(credentials::VelkCredentialStatus::Locked), "LOCKED");
    EXPECT_EQ(settings::label(settings::VelkTrajectoryMode::Calls), "CALLS");
}

} // namespace
