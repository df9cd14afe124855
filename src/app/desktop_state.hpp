// What the main window keeps of its own, shared by the .cpp files that build and route it; nothing outside
// src/app includes it. UI thread only.
#pragma once

#include "app/desktop_app.hpp"
#include "brain/mode/stage.hpp"
#include "brain/render/telemetry_view.hpp"
#include "chrome/titlebar.hpp"
#include "chrome/workbench.hpp"
#include "codex/view/task_control_part.hpp"
#include "gui/element/scroll_handle.hpp"
#include "measurement/runs/run.hpp"
#include "shell/connectivity.hpp"
#include "shell/desktop_ui_settings.hpp"

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

using BackendStatus = connectivity::BackendStatus;

/// The stimulus presets' keys, in the order of the launcher's buttons.
inline constexpr std::array<std::string_view, 5> PRESET_KEYS
    = { "visual", "auditory", "language", "attention", "global" };

inline constexpr size_t MODE_COUNT = 5;
inline constexpr size_t VIEW_COUNT = 6;

/// The text with its ASCII letters in upper case, as the panels' captions show names.
std::string upper(std::string_view text);
/// Texts from the static tables of the builders.
inline gui::SharedString shared(const char* text)
{
    return gui::SharedString(std::string(text));
}
inline gui::ElementId element_id(const char* text)
{
    return gui::ElementId(std::string(text));
}

struct DesktopApp::State {
    State(DesktopInputs& inputs, gui::App& app);
    ~State();

    DesktopMode mode = DesktopMode::Brain;
    DesktopMode mode_before_canvas = DesktopMode::Brain;
    WorkbenchView workbench_view = WorkbenchView::Dashboard;
    desktop_ui_settings::NavigationDensity navigation_density = desktop_ui_settings::NavigationDensity::Full;
    ui::workbench::NavigationTransitionState navigation_transition;
    std::optional<std::string> desktop_ui_notice;
    bool completion_sound_enabled = true, input_request_sound_enabled = true;
    float canvas_collapse_progress = 0;
    std::optional<std::chrono::nanoseconds> canvas_collapse_tick;
    /// This process: CPU in percent of the whole machine and resident megabytes; none until sampled.
    std::optional<double> process_cpu, process_rss_mb;
    BackendStatus backend_status = BackendStatus::Unavailable;
    bool system_status_open = false, desktop_version_open = false;
    uint64_t utility_popover_generation = 0;
    uint64_t overlay_epoch = 0;
    bool measurement = false;

    gui::FocusHandle focus_handle;
    std::array<gui::FocusHandle, VIEW_COUNT> workbench_view_focus;
    std::array<gui::FocusHandle, MODE_COUNT> mode_focus;
    gui::FocusHandle settings_focus;
    struct TitlebarFocus {
        gui::FocusHandle density, layout_switch, canvas_window, status_trigger, status_panel, status_close,
            version_trigger, version_panel, version_close;
    } titlebar_focus;
    struct TitlebarTooltips {
        ui::chrome::TitlebarTooltipState version, status, density, layout_switch, canvas_window;
    } tooltips;
    /// The tooltips of the parts' title-bar buttons, by element id, under the same rules as the window's.
    std::map<std::string, ui::chrome::TitlebarTooltipState, std::less<>> part_tooltips;
    ui::chrome::TitlebarTooltipCoordinator tooltip_coordinator;
    /// The launcher scrolls when it is taller than the window; the rows of its eight keyboard controls
    /// (presets, the two resets, the model picker), as its last frame laid them out.
    gui::ScrollHandle launcher_scroll;
    std::array<std::optional<size_t>, 8> launcher_rows {};

    std::shared_ptr<render::RenderTelemetryStore> render_telemetry;
    std::shared_ptr<runtime_log::RuntimeLogStore> runtime_log;
    std::optional<gui::Entity<ui::telemetry::RenderTelemetryView>> telemetry_line_view, telemetry_panel_view;
    /// The records of the detached windows; the plan, memory and canvas ones are always made.
    WindowRecords windows;
    std::optional<std::filesystem::path> data_root;
    /// Plays the agents' cues; none during a measurement run.
    std::shared_ptr<notification_sound::NotificationSoundRuntime> notification_sounds;

    /// What the window lends its parts; `current` is the context of the call into them under way.
    std::unique_ptr<PartsWindow> parts_window;
    std::vector<std::unique_ptr<registry::MainPart>> parts;
    std::vector<std::string> part_keys;
    std::vector<std::pair<DesktopMode, std::unique_ptr<registry::ModeView>>> modes;
    discovery_view::Discovery* discovery = nullptr;
    /// The tours' profile from start-up, until the discovery part takes it.
    onboarding::layer::Profile tour_profile;
    std::unique_ptr<codex::view::TaskControlPart> codex_alone
        = std::make_unique<codex::view::TaskControlPart>();
    codex::view::TaskControlPart* codex = codex_alone.get();
    bool quit_approved = false;
    /// A quit question's prompt is open; shared with the task that waits for its answer.
    std::shared_ptr<bool> quit_prompt_open = std::make_shared<bool>(false);

    /// The stage part's stage, or the stage of the part this window keeps when its registry offers none;
    /// the inputs it starts from, handed over when the window is attached.
    brain_mode::Stage* stage = nullptr;
    std::unique_ptr<brain_mode::StagePart> stage_alone;
    brain_mode::StageInputs stage_inputs;
    benchmark::runs::Run* run = nullptr;
    benchmark::runs::RunInputs run_inputs;
    std::shared_ptr<tasks::procs::ProcessSystem> process_system;
    bool process_sampling = false;
    /// The LIVE PROCESS rows are in the frame drawn last.
    bool process_panel_shown = false;
    std::unique_ptr<desktop_ui_settings::DesktopUiSettingsStore> settings_store;
    std::vector<gui::Subscription> subscriptions;
    std::optional<std::chrono::nanoseconds> last_render_summary;
};

} // namespace app
