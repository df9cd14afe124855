// The Velk panel's whole state: what the sidebar, the stage, the context panel and the transcript
// draw. A plain value owned by the panel and touched on the UI thread only; workers reach it through
// the panel's two bounded queues. The runtime is absent, so its lists stay empty and its status reads
// "VELK is not in this build.".
#pragma once

#include "platform/json/value.hpp"
#include "velk/credentials.hpp"
#include "velk/settings.hpp"
#include "velk/state.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velk::product {

inline constexpr std::string_view NOT_IN_BUILD = "VELK is not in this build.";
inline constexpr std::string_view UNAVAILABLE = "Unavailable from source";
inline constexpr std::string_view CREDENTIAL_REFRESHED
    = "VELK credential status refreshed without exposing its value";

enum class VelkHarnessPanel : uint8_t { Overview, Goal, Skills, Subagents, Provider, Diagnostics };
inline constexpr size_t HARNESS_PANEL_COUNT = 6;
std::string_view label(VelkHarnessPanel panel);

enum class InspectorSection : uint8_t {
    Summary,
    Payload,
    Result,
    Schema,
    Timing,
    Request,
    SystemPrompt,
    Tools,
    Options,
    Usage,
    Diff,
};
inline constexpr size_t INSPECTOR_SECTION_COUNT = 11;
/// "Summary" … "System Prompt" … "Diff".
std::string_view label(InspectorSection section);

struct VelkWorkspaceSummary {
    std::string id, name, title;
};
struct VelkSessionSummary {
    std::string id;
    std::optional<std::string> subtitle, title;
    uint64_t last_activity = 0;
    bool running = false;
};
struct VelkModelEntry {
    std::string provider_id, provider_name, model_id, model_name;
    std::optional<std::string> variant;
    bool attachments_advertised = false;
};
struct VelkToolEntry {
    std::string name;
};
struct VelkSkillEntry {
    std::string name, description;
};
struct VelkSubagentEntry {
    std::string id, name, status;
};
struct VelkApprovalCard {
    std::string id, operation, scope, risk;
    uint64_t record_cursor = 0;
};
struct VelkSafeDiagnostic {
    std::string message;
    std::string kind;
};
struct VelkDiagnosticRing {
    std::deque<VelkSafeDiagnostic> entries;
};

struct VelkProductState {
    explicit VelkProductState(settings::VelkSettingsV1 settings);

    settings::VelkSettingsV1 settings;
    std::vector<VelkWorkspaceSummary> workspaces;
    std::vector<VelkSessionSummary> sessions;
    std::optional<std::string> active_workspace_id;
    std::optional<std::string> active_session_id;
    std::optional<state::VelkProjectionSnapshot> projection;
    std::vector<VelkModelEntry> models;
    std::optional<std::string> selected_provider_id;
    std::optional<std::string> selected_model_id;
    std::vector<VelkToolEntry> tools;
    std::vector<VelkSkillEntry> skills;
    std::vector<VelkSubagentEntry> subagents;
    std::optional<platform::json::Value> goal;
    std::map<std::string, credentials::VelkCredentialStatus> credential_statuses;
    std::map<std::string, VelkApprovalCard> approvals;
    std::string session_search_query;
    std::optional<std::string> session_search_notice;
    std::unordered_set<uint64_t> folded_records;
    std::string status_text;
    std::optional<std::string> error_text;
    std::optional<std::string> last_failed_prompt;
    VelkDiagnosticRing diagnostics;
    std::optional<uint64_t> selected_record;
    std::optional<uint32_t> runtime_process_id;
    bool follow_tail = true;
    bool workspace_write_confirmed = false;
    bool turn_active = false;
    VelkHarnessPanel harness_panel = VelkHarnessPanel::Overview;
    state::VelkRuntimeState runtime_state = state::VelkRuntimeState::Failed;
    InspectorSection inspector_section = InspectorSection::Summary;
    std::optional<std::string> generation;
    std::optional<platform::json::Value> diagnostics_snapshot;

    /// The bootstrap failed: whatever `reason` says, both lines read "VELK is not in this build.".
    void runtime_failed(std::string reason);
    /// A credential worker's outcome for `provider`.
    void complete_credential_change(std::string provider, credentials::VelkCredentialStatus status);
    /// The label of the selected provider's status; "UNAVAILABLE" without a selection or an entry.
    std::string_view selected_credential_label() const;
};

/// The compact JSON text of `value`; empty when absent.
std::string bounded_inspector_text(std::optional<platform::json::Value> value);

} // namespace velk::product
