// What the panel's controls do to its state. The runtime is not in this build, so most actions only
// gather their inputs and leave "VELK is not in this build." in the error line; the exceptions (view and
// mode switches, tab keys, settings, credential checks) are here so they can be tested without a window.
#pragma once

#include "velk/product.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velk::actions {

inline constexpr std::string_view NO_SETTINGS_LOCATION
    = "Windows application-data directory is unavailable for VELK settings";
inline constexpr std::string_view SELECT_PROVIDER_FIRST = "Select a VELK provider first";
inline constexpr std::string_view ENTER_CREDENTIAL = "Enter a provider credential";
inline constexpr std::string_view WORKER_DID_NOT_START = "Could not start the credential worker";

/// Without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

/// The runtime would have been asked: the error line says it is absent.
void report(product::VelkProductState& state);
/// The session search: a non-blank query also gets the notice.
void search_sessions(product::VelkProductState& state, std::string_view query);
/// The search input's text changed: a different text clears the last search's notice.
void search_text_changed(product::VelkProductState& state, std::string_view text);
/// False, and nothing changes, when `view` is already shown.
bool set_active_view(product::VelkProductState& state, settings::VelkActiveView view);
void set_trajectory_mode(product::VelkProductState& state, settings::VelkTrajectoryMode mode);
/// Copies the active ids into the settings; without a settings location the error line says so.
void persist_settings(product::VelkProductState& state, bool have_settings_location);

/// The tab a key moves to from `tab` (Left/Right wrap, Home, End; any case); none for other keys or
/// while a modifier is held.
std::optional<product::VelkHarnessPanel> tab_for_key(
    product::VelkHarnessPanel tab, std::string_view key, bool modifier_held);

/// A session row's label: the title unless absent or blank, else the id.
std::string session_label(const product::VelkSessionSummary& session);
/// "Running VELK session s1" or "Recorded VELK session s1".
std::string session_accessible_label(const product::VelkSessionSummary& session);
/// "READY", "FAILED", …
std::string runtime_label(state::VelkRuntimeState state);

/// The runtime is Ready, a session is active and workspace-write is confirmed.
bool accepting_prompts(const product::VelkProductState& state);
/// The Send button's label for a composer that `has_text` (non-blank).
std::string_view send_label(const product::VelkProductState& state, bool has_text);
/// "{provider} / {model}", or the request to pick one.
std::string model_line(const product::VelkProductState& state);
std::string_view attachment_line(const product::VelkProductState& state);
/// The Overview's MODEL metric: "{provider} / {model}" or "Unavailable from source".
std::string model_metric(const product::VelkProductState& state);

/// Why SAVE CREDENTIAL cannot start a worker, or nothing when it can. An empty credential is refused;
/// one of spaces is not.
std::optional<std::string_view> save_refusal(
    const product::VelkProductState& state, std::string_view credential);

/// A provider id typed into the Provider tab: trimmed, 1 to 128 bytes, no control characters.
Result<std::string> provider_id(std::string_view text);
/// Selects the provider whose credential SAVE and DELETE act on.
void select_provider(product::VelkProductState& state, std::string provider);

} // namespace velk::actions
