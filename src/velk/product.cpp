/*
 * Holds the panel's display names and the state changes behind its status, error and credential
 * texts. A new state starts with the same message in both lines that a runtime failure later
 * restores, and credential results are kept per provider for the selected provider's label to look
 * up.
 */
#include "velk/product.hpp"

#include "platform/json/writer.hpp"

#include <array>

namespace velk::product {

std::string_view label(VelkHarnessPanel panel)
{
    // Indexed by the enum's value, so the names must follow its order; a missing entry would
    // compile and show as empty.
    static constexpr std::array<std::string_view, HARNESS_PANEL_COUNT> LABELS
        = { "Overview", "Goal", "Skills", "Subagents", "Provider", "Diagnostics" };
    return LABELS[size_t(panel)];
}

std::string_view label(InspectorSection section)
{
    static constexpr std::array<std::string_view, INSPECTOR_SECTION_COUNT> LABELS = { "Summary", "Payload",
        "Result", "Schema", "Timing", "Request", "System Prompt", "Tools", "Options", "Usage", "Diff" };
    return LABELS[size_t(section)];
}

VelkProductState::VelkProductState(settings::VelkSettingsV1 settings)
    : settings(std::move(settings))
    , status_text(NOT_IN_BUILD)
    , error_text(std::string(NOT_IN_BUILD))
{
}

void VelkProductState::runtime_failed(std::string)
{
    // The reason is not shown: without a runtime every failure reads the same.
    runtime_state = state::VelkRuntimeState::Failed;
    error_text = std::string(NOT_IN_BUILD);
    status_text = std::string(NOT_IN_BUILD);
}

void VelkProductState::complete_credential_change(
    std::string provider, credentials::VelkCredentialStatus status)
{
    // A later result for the same provider replaces the earlier one.
    credential_statuses.insert_or_assign(std::move(provider), status);
    status_text = std::string(CREDENTIAL_REFRESHED);
}

std::string_view VelkProductState::selected_credential_label() const
{
    // No selection and a provider without a recorded status read the same.
    if (!selected_provider_id)
        return "UNAVAILABLE";
    auto it = credential_statuses.find(*selected_provider_id);
    return it == credential_statuses.end() ? std::string_view("UNAVAILABLE") : credentials::label(it->second);
}

std::string bounded_inspector_text(std::optional<platform::json::Value> value)
{
    // An absent value and one that cannot be written both give an empty string.
    if (!value)
        return {};
    Result<std::string> text = platform::json::write(*value);
    return text ? std::move(*text) : std::string();
}

} // namespace velk::product
