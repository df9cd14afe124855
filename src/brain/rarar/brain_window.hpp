// The detached brain window: an atlas brain lit by every live agent session at once, with the agent HUD,
// the lane strip, the recent-activity sidebar, the telemetry and tasks side panel, the plan panel's place,
// the controls and the model picker. One view entity per window; its refresh task ticks it once per frame
// while anything moves and ten times a second while nothing does, and it draws only when something shown
// changed. UI thread only.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "agents/rarar/lanes_hub.hpp"
#include "brain/rarar/cell.hpp"
#include "brain/rarar/hud.hpp"
#include "brain/rarar/hud_view.hpp"
#include "brain/rarar/hud_widgets.hpp"
#include "brain/rarar/lane_strip.hpp"
#include "brain/rarar/lanes_set.hpp"
#include "brain/rarar/models.hpp"
#include "brain/rarar/perf.hpp"
#include "brain/rarar/settings.hpp"
#include "brain/rarar/stage.hpp"
#include "brain/rarar/stage_view.hpp"
#include "brain/rarar/telemetry.hpp"
#include "brain/rarar/telemetry_view.hpp"
#include "gui/core/app.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "platform/result.hpp"
#include "registry/panels.hpp"
#include "window_host/host.hpp"
#include "window_host/onboarding_view/layer.hpp"
#include "window_host/pace.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plan_view::hub {
class PlanHub;
}

namespace rarar::window {

using lanes::AgentKind;
using lanes::LaneKey;
using platform::time::Instant;

inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_BRAIN";
inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Brain";
inline constexpr std::string_view PLACE_FILE = "brain-window.json";
using window_host::FRAME;
using window_host::IDLE_PERIOD;
inline constexpr size_t MAX_STIMULI = 48;
inline constexpr size_t MAX_RECENT = 100;
inline constexpr float RECENT_WIDTH = 260;
inline constexpr float PANEL_WIDTH = 300;
/// Below this width only one right-hand panel stays open.
inline constexpr float NARROW_WIDTH = 1200;

/// A notice replaces the status line for this long.
inline constexpr std::chrono::seconds NOTICE_TIME { 4 };

/// The element layer's clock as an instant: what every time of the window is measured on.
Instant clock_now(const gui::App& app);
/// Claude Code D97757, Codex 8FB8FF, MYRDcode 4FD6C8.
uint32_t agent_colour(AgentKind agent);
/// 1 − (1 − t)³ over t clamped to 0..1: every slide of the window.
float ease(float t);

class BrainWindow;

/// What a window reads: the thread's hubs by default; tests give their own.
struct BrainSources {
    std::shared_ptr<live_diff::hub::SessionHub> session_hub;
    std::shared_ptr<lanes_hub::LanesHub> lanes_hub;
    /// Names sessions as the plan views know them and peeks at a focused lane; none leaves both out.
    std::shared_ptr<plan_view::hub::PlanHub> plan_hub;
    /// The model cache unless a test gives its own.
    std::function<Result<models::SharedModel>(models::BrainModelId)> load_model = &models::load;

    /// The UI thread's session, lanes and plan hubs and the model cache.
    static BrainSources thread_hubs();
};

/// The kind: "--brain" ("--studio" with the live diff window beside it), the brain tour, INSPECT under
/// "BRAIN".
extern const window_host::Kind KIND;
/// Its tour: the stage, the camera buttons, the lanes, the HUD and the panel.
extern const onboarding::tour::Tour TOUR;

/// The application's record of its brain window, shared by whoever opens it and the window's own close
/// handler.
struct BrainRuntime : window_host::Record {
    explicit BrainRuntime(std::optional<std::filesystem::path> data_root = std::nullopt)
        : window_host::Record(KIND, std::move(data_root))
    {
    }
    /// Loads the saved model (the first one when it cannot be built).
    Result<void> prepare(gui::App& app) override;
    /// The kind's body: the view over the model `prepare` loaded.
    static gui::Entity<gui::kit::Root> body(window_host::Record& record, gui::Window& window, gui::App& app);
    /// The cable overlay, when the cable preferences have it on.
    void opened(gui::App& app) override;
    /// The cable overlay goes with it, and the inspector's pick callback of its canvas.
    void closing(gui::Window& window, gui::App& app) override;
    void forget() override { view.reset(); }

    std::optional<gui::WeakEntity<BrainWindow>> view;
    /// What the window reads; none: the thread's hubs.
    std::optional<BrainSources> sources;
    /// Opens or brings forward another detached window by its key ("git", "memory"); none without
    /// neighbours.
    std::function<Result<void>(std::string_view key, gui::App&)> show_window;
    /// The live diff window, which the cable links to this one; none while the application has none.
    std::optional<window_host::Neighbour> live_diff;

private:
    std::optional<models::SharedModel> m_model;
    std::optional<settings::BrainSettingsStore> m_store;
};
using RuntimeHandle = std::shared_ptr<BrainRuntime>;

/// The saved brain settings' model, or the first model when it cannot be built (said on standard error);
/// the first model's error when neither can.
Result<models::SharedModel> startup_model(const std::optional<settings::BrainSettingsStore>& store,
    const std::function<Result<models::SharedModel>(models::BrainModelId)>& load);

/// Opens the cable overlay between the live diff window and this brain window.
Result<void> open_cable(const std::shared_ptr<BrainRuntime>& runtime, gui::App& app);

/// The window's view on its stage, in the shell its window shows; the record keeps the view.
gui::Entity<stage_view::BrainShell> make_view(const RuntimeHandle& runtime, models::SharedModel model,
    std::optional<settings::BrainSettingsStore> store, gui::App& app);

using window_host::Pace;

class BrainWindow : public gui::Render<BrainWindow> {
public:
    BrainWindow(models::SharedModel model, std::optional<settings::BrainSettingsStore> settings_store,
        gui::FocusHandle focus, bool standalone, BrainSources sources);

    // --- Lifecycle and commands
    /// Ticks once per frame while anything moves, then every 100 ms, for as long as the view lives.
    void start_refresh(gui::Context<BrainWindow>& cx);
    /// Brings the ticks back to frame pace at once (after input that starts an animation).
    void wake(gui::Context<BrainWindow>& cx);
    void switch_model(models::BrainModelId id);
    void focus_changed();
    void toggle_lane_focus(std::optional<LaneKey> key);
    /// Closes the cable overlay when it is open and opens it otherwise, and remembers which.
    void toggle_cable(gui::App& app);
    /// INSPECT (I): picks in this window, or ends the inspection that picks here.
    void toggle_inspector(gui::Window& window, gui::Context<BrainWindow>& cx);
    /// Whether the element inspector picks in this window.
    bool inspecting(const gui::Window& window, gui::App& app) const;
    void show_git(gui::App& app);

    // --- The frame step
    /// The key the stage's canvas repaints alone under (gui::Window::refresh_canvas).
    static constexpr uint64_t STAGE_CANVAS = 0x4252'4149'4e53'5447; // "BRAINSTG"
    /// The key the status line's texts repaint under: they read what they show as they paint.
    static constexpr uint64_t STATUS_CANVAS = 0x4252'4149'4e53'5453; // "BRAINSTS"
    /// The key the recent tab's count repaints under, over the stage.
    static constexpr uint64_t RECENT_TAB_CANVAS = 0x4252'4149'4e52'5442; // "BRAINRTB"
    /// One tick at `now`; says whether the next one is due within a frame.
    Pace tick(gui::Context<BrainWindow>& cx, Instant now);
    /// The followed lane: the focused one while it is live, else the primary one.
    size_t followed_lane() const;
    /// (glow, tint) of one region, over the focused lane or the brightest live lane.
    std::pair<float, uint32_t> region_glow(agent::Region region) const;
    /// How far the opaque side panels, once slid in, cover the stage from its left and right edges.
    std::pair<float, float> covered_sides() const;
    /// A digest of everything the window draws outside the stage's part of it, but for the telemetry
    /// tab's cards (`telemetry_signature`).
    uint64_t panel_signature() const;
    /// A digest of what the side panel's telemetry tab alone shows; 0 while the tab is hidden.
    uint64_t telemetry_signature() const;
    /// Digests of what the agents card and the recent tab show of the lanes (0 while hidden), and whether
    /// the status line calls the followed agent live: a batch of session events rebuilds only the parts
    /// whose pixels it changes.
    uint64_t agents_card_signature() const;
    uint64_t recent_tab_signature() const;
    /// What the recent tab repaints alone: its count, plus one, and its dot's colour; 0 while the tab is
    /// hidden. The count repaints alone while its text keeps its width.
    uint64_t recent_tab_shown() const;
    bool followed_live() const;
    /// A digest of the numbers the panels ease, which redraw them on every other tick only.
    uint64_t panel_easing() const;
    /// A digest of what is drawn over the stage (the agent card, the context on the telemetry tab): the
    /// stage's repaint redraws it. The numbers they ease (`over_stage_easing`) redraw them on every other
    /// tick only, as the panels' do.
    uint64_t over_stage_signature() const;
    uint64_t over_stage_easing() const;
    /// The context fill as the telemetry tab over the stage shows it; 0 while the tab is hidden.
    uint64_t tab_fill_shown() const;
    bool telemetry_shown() const;
    /// A digest of what the stage draws besides its signals: the camera and the regions' glows.
    uint64_t stage_signature() const;
    uint64_t camera_signature() const;
    /// Whether the notice still replaces the status line.
    bool notice_shown() const;
    /// The recent-activity rows: all lanes merged (with their agents) or the current lane alone.
    bool recent_all() const;
    size_t recent_count() const;

    // --- Input
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<BrainWindow>& cx);
    void mouse_down(const gui::MouseDownEvent& event, gui::Window& window, gui::Context<BrainWindow>& cx);
    void mouse_up(const gui::MouseUpEvent& event, gui::Window& window, gui::Context<BrainWindow>& cx);
    void mouse_move(const gui::MouseMoveEvent& event, gui::Window& window, gui::Context<BrainWindow>& cx);
    void scroll(const gui::ScrollWheelEvent& event, gui::Window& window, gui::Context<BrainWindow>& cx);
    /// Whether a window point lies over the recent sidebar, a right-hand panel or the HUD column.
    bool over_panels(gui::Point point) const;

    gui::AnyElement render(gui::Window& window, gui::Context<BrainWindow>& cx) override;

    // --- State (the views read it; the handlers change it)
    stage::RararStage stage;
    std::optional<gui::Entity<stage_view::BrainStage>> stage_view;
    stage_view::PlacementCell placement = cell::make_shared<stage_view::StagePlacement>();
    stage_view::ClipCell clip = cell::make_shared<std::optional<gui::Bounds>>();
    render::PaintedCell drawn_count = cell::make_shared<size_t>(size_t(0));
    render::MeterCell perf = cell::make_shared<perf::PerfMeter>();

    lanes::Lanes lanes;
    uint64_t lane_generation = 0;
    std::optional<live_diff::sessions::SessionSummary> followed_session;
    telemetry::TelemetryCards telemetry;
    hud::HudCard hud;
    hud::HudScrolls hud_scrolls;
    std::vector<std::pair<AgentKind, agent::TimelineEntry>> recent;
    std::optional<std::pair<uint64_t, std::optional<LaneKey>>> recent_mark;
    std::optional<gui::Entity<lane_strip::LaneStrip>> lane_strip;
    /// The brain tour, drawn over the window.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;
    std::optional<settings::BrainSettingsStore> settings;

    std::optional<std::pair<std::string, Instant>> notice;
    Instant opened_at;
    Instant last_tick;
    /// The time of the last tick or input, on the element layer's clock.
    Instant current_time;

    bool picker_open = false;
    float picker_reveal = 0;
    std::optional<Instant> picker_moving_since;
    std::optional<Instant> picker_closed_at;
    gui::FocusHandle focus_handle;
    bool recent_open = false;
    float recent_slide = 0;
    bool side_open = true;
    float side_slide = 0;
    bool tasks_tab = false;
    bool plan_open = true;
    float plan_slide = 0;
    /// The plan feature's panel, made on the first tick; null when this build has none.
    std::unique_ptr<registry::Panel> plan_panel;
    bool panels_asked = false;
    std::optional<registry::PanelSubject> plan_subject;
    /// The git feature's card for the HUD, made with the plan panel; null when this build has none.
    std::unique_ptr<registry::Panel> git_panel;
    /// The tasks feature's panel, the side panel's TASKS tab, made with the plan panel; null when this
    /// build has none.
    std::unique_ptr<registry::Panel> hosted_tasks;
    /// The narrow-window rule's memory.
    bool side_was_open = false;
    bool plan_was_open = false;
    bool close_side_first = false;
    bool colour_by_agent = false;
    bool orbit = false;
    bool hide_controls = false;
    bool compact_git = false;
    bool standalone = false;
    float viewport_width = 1200;
    float viewport_height = 800;

    float fov = 36, yaw = 145, pitch = -12, distance = 3.3f, zoom = 1.0f;
    bool dragging = false;
    gui::Point last_pointer;
    std::optional<uint32_t> hover;
    size_t stimuli_applied = 0;
    float context_fill = 0;
    /// Where the HUD column lay at the last paint.
    cell::Shared<std::optional<gui::Bounds>> hud_column = cell::make_shared<std::optional<gui::Bounds>>();
    /// The times of the recent rows whose ages the last built frame showed.
    hud::ShownAges recent_ages = std::make_shared<std::vector<int64_t>>();
    /// Where the status line lay at the last paint.
    cell::Shared<std::optional<gui::Bounds>> status_line = cell::make_shared<std::optional<gui::Bounds>>();
    /// Where the recent tab lay at the last paint.
    cell::Shared<std::optional<gui::Bounds>> recent_tab = cell::make_shared<std::optional<gui::Bounds>>();
    /// Where the side panel lay at the last paint.
    cell::Shared<std::optional<gui::Bounds>> side_panel = cell::make_shared<std::optional<gui::Bounds>>();

    gui::ScrollHandle controls_scroll;
    gui::UniformListScrollHandle recent_scroll;
    gui::ScrollHandle telemetry_scroll;
    std::weak_ptr<BrainRuntime> runtime;

private:
    void apply_stimuli(size_t lane, const std::vector<agent::Stimulus>& stimuli);
    void take_session_events(Instant now);
    void take_lane_reports(Instant now);
    void refresh_recent();
    void refresh_lane_strip(gui::Context<BrainWindow>& cx, Instant now);
    /// What the stage view draws next: camera, region glows, signals and the highlighted point.
    /// What the stage draws now, its dots in `dots`, whose room it keeps.
    render::FrameInput frame_input(std::vector<render::SignalDot> dots = {}) const;
    bool stage_moving() const;
    /// What a tick repaints short of the whole window.
    struct Parts {
        /// The stage's visible part; `stage_in_place`: the camera held since its last paint, so only
        /// where that paint drew what may change and where the signals go.
        bool stage = false;
        bool stage_in_place = false;
        /// What lies over the stage changed: the frame builds the window's tree for the stage's part.
        bool build = false;
        /// The agent card's eased numbers, its reveals, the lane strip's spinners and the telemetry's bars,
        /// each repainted from the last build with what this tick hands them.
        bool card_eased = false;
        bool card_reveals = false;
        bool spinners = false;
        bool panel_bars = false;
        /// The status line's count follows the signals drawn: its texts repaint alone.
        bool status = false;
        /// What the telemetry tab shows changed: the side panel is built with the stage's part.
        bool telemetry = false;
        /// The recent tab's count turned: its text repaints with the stage's part.
        bool recent_count = false;
    };
    /// Asks the window for those parts alone; false when something over the stage (the model menu, a
    /// tour, an inspection) or a part no frame placed yet needs the whole window.
    bool refresh_parts(gui::Context<BrainWindow>& cx, const Parts& parts);
    void cycle_model();

    std::shared_ptr<const hud::HudAccess> hud_access(gui::Context<BrainWindow>& cx);
    std::shared_ptr<const telemetry::TelemetryAccess> telemetry_access(gui::Context<BrainWindow>& cx);

    // The frame's pieces.
    void narrow_rule(float width);
    gui::Div render_controls(gui::Window& window, gui::Context<BrainWindow>& cx);
    gui::Div render_stage(gui::Window& window, gui::Context<BrainWindow>& cx);
    gui::Div render_hud_column(gui::Window& window, gui::Context<BrainWindow>& cx);
    std::optional<gui::Div> render_parcel_card();
    gui::Div render_recent_tab(gui::Context<BrainWindow>& cx);
    gui::Div render_recent_sidebar(gui::Context<BrainWindow>& cx);
    std::vector<gui::Div> render_edge_tabs(gui::Context<BrainWindow>& cx);
    gui::Div render_side_panel(gui::Window& window, gui::Context<BrainWindow>& cx);
    gui::Div render_plan_panel(gui::Window& window, gui::Context<BrainWindow>& cx);
    /// What the plan panel is about: the session of `lane`; none for a lane without one.
    std::optional<registry::PanelSubject> shown_subject(const lanes::Lane& lane) const;
    /// Makes the hosted panels on the first tick and ticks them: the plan panel, told the shown session,
    /// repaints itself (true while it moves); the git card, and the tasks panel's tab count and stop
    /// confirmation, are drawn by this window (true when either changed).
    std::pair<bool, bool> tick_panels(const lanes::Lane& shown, gui::Context<BrainWindow>& cx);
    std::optional<gui::Div> agents_card(gui::Context<BrainWindow>& cx);
    /// The newest row the recent tab shows the colour of; none without rows.
    const agent::TimelineEntry* latest_recent() const;
    gui::Div render_status(gui::Context<BrainWindow>& cx);
    /// What the status line shows now: the notice, else the model's facts and the signals counted.
    std::string status_shown() const;
    /// Hands the status line its newest texts to repaint alone; false when its meter would need another
    /// width than the last build laid out.
    bool status_repaints_alone(gui::App& app);
    bool recent_count_repaints_alone(gui::App& app);

    BrainSources m_sources;
    std::shared_ptr<live_diff::hub::SubscriberQueue> m_session_feed;
    std::optional<lanes_hub::LaneFeed> m_lane_feed;
    std::shared_ptr<const hud::HudAccess> m_hud_access;
    std::shared_ptr<const telemetry::TelemetryAccess> m_telemetry_access;
    std::optional<uint64_t> m_tick_signature;
    std::optional<uint64_t> m_tick_telemetry;
    std::optional<uint64_t> m_stage_signature;
    std::optional<uint64_t> m_stage_camera;
    /// Each region's (glow, tint) as this tick found it after the lanes moved: the telemetry, the stage's
    /// digest and its input read them, each over every lane otherwise.
    agent::Glows m_tick_glows {};
    std::optional<uint64_t> m_over_stage_signature;
    /// The panels' eased numbers as the last whole repaint drew them, and those over the stage as the
    /// last repaint that built the window drew them.
    std::optional<uint64_t> m_drawn_easing;
    std::optional<uint64_t> m_drawn_over_easing;
    /// The card's reveals as last handed over, and the tab's fill as last built.
    std::optional<uint64_t> m_drawn_reveals;
    uint64_t m_drawn_tab_fill = 0;
    /// When the tick last repainted the status line, and the signal count and frame meter it shows: a
    /// frame built at another moment shows the same, as a partial frame keeps them.
    std::optional<Instant> m_status_at;
    size_t m_status_signals = 0;
    std::optional<std::string> m_status_meter;
    /// What the status line's texts read as they paint, and the meter as the last build laid it out.
    std::shared_ptr<gui::SharedString> m_status_text = std::make_shared<gui::SharedString>();
    std::shared_ptr<gui::SharedString> m_status_meter_text = std::make_shared<gui::SharedString>();
    std::string m_status_laid_meter;
    /// What the recent tab's count and dot read as they paint, the count as the last build laid it out,
    /// and both as last drawn (`recent_tab_shown`).
    std::shared_ptr<gui::SharedString> m_recent_count_text = std::make_shared<gui::SharedString>();
    std::shared_ptr<uint32_t> m_recent_dot = std::make_shared<uint32_t>();
    std::string m_recent_laid_count;
    uint64_t m_drawn_recent_tab = 0;
    /// Whether a build hands the card and the bars the newest eased numbers: not after a tick that
    /// repaints neither, as a build it falls back to might leave them unpainted.
    bool m_build_publishes = true;
    bool m_parity = false;
    bool m_strip_changed = false;
    bool m_strip_spun = false;
    window_host::Ticks<BrainWindow> m_ticks { [](BrainWindow& self, gui::Context<BrainWindow>& cx) {
        return self.tick(cx, clock_now(cx));
    } };
    bool m_fast_ticks_due = true;
    bool m_strip_animating = false;
    /// The lane key and agent the plan panel's subject was last made of, and `m_sessions_followed` then.
    std::optional<std::pair<std::optional<LaneKey>, AgentKind>> m_subject_made;
    uint64_t m_subject_session = 0;
    uint64_t m_sessions_followed = 0; // followed sessions taken from the session hub
    /// The lane strip's list before last, in whose room each tick builds the next.
    std::vector<lane_strip::LaneChip> m_chip_room;
};

/// The recent-activity row of one entry; `agent` 0 Claude Code, 1 Codex, 2 MYRDcode, else no mark.
gui::Div recent_row(
    const agent::TimelineEntry& entry, int64_t now_ms, uint8_t agent, const hud::ShownAges& shown = nullptr);
/// The activity kinds of `rows` by count, most first, ties in the order they first appear.
std::vector<std::pair<agent::ActivityKind, size_t>> activity_mix(
    const std::vector<const agent::TimelineEntry*>& rows);
/// The status line's statistics of a model and the followed agent's state.
std::string status_text(bool live, const models::BrainModel& model, size_t signals);

} // namespace rarar::window
