// The detached plan window: the live plan of the followed (or peeked) session with its steps, tool calls
// and estimate, the project and session tree of the last 30 days, plan documents and their phases. It
// reads nothing itself: everything comes from the UI thread's plan hub, which its frame-paced tick pumps,
// and from the view models the tick rebuilds on its own schedule. Also here: its record on the UI thread,
// which the window host opens and closes, and its small builders. UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/input.hpp"
#include "plan_view/hub.hpp"
#include "plan_view/phases_view.hpp"
#include "plan_view/tree.hpp"
#include "plan_view/view.hpp"
#include "platform/result.hpp"
#include "window_host/host.hpp"
#include "window_host/onboarding_view/layer.hpp"
#include "window_host/pace.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plan_view::window {

inline constexpr std::string_view PLACE_FILE = "plan-window.json";
inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Plan";
inline constexpr gui::Size MIN_SIZE { 640, 480 };
inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_PLAN";
/// Below this width the detail pane is left out.
inline constexpr float DETAIL_MIN_WIDTH = 900;

class PlanWindow;

/// The kind: "--plan", the plan tour, INSPECT under "PLAN".
extern const window_host::Kind KIND;
/// Its tour: the session tree, the steps and the way back to live.
extern const onboarding::tour::Tour TOUR;

/// The UI thread's record of the plan window: whether it is open, and where it takes keyboard focus.
struct PlanRuntime : window_host::Record {
    explicit PlanRuntime(std::optional<std::filesystem::path> data_root = std::nullopt)
        : window_host::Record(KIND, std::move(data_root))
    {
    }
    void forget() override { view = {}; }

    /// The open window's view.
    gui::WeakEntity<PlanWindow> view;
    /// The hub the window shows; none means the UI thread's own.
    std::shared_ptr<hub::PlanHub> hub;
    /// Milliseconds since the Unix epoch; none means the system's wall clock.
    std::function<int64_t()> wall_clock;

    std::shared_ptr<hub::PlanHub> plan_hub() const;
    int64_t now_ms() const;
};
using RuntimeHandle = std::shared_ptr<PlanRuntime>;

/// The UI thread's record, made on first use with the application's data folder.
RuntimeHandle shared_handle();

/// A tool call as a card of the detail pane.
gui::Div tool_card(const view::ToolRow& row, int64_t longest, bool reduced, float clock, float entrance);
/// A square source pick button; the caller adds its click.
gui::Div pick_button(
    gui::ElementId id, std::string_view icon, uint32_t colour, gui::SharedString tooltip, bool active);
/// The frame of the dashboard's cards.
gui::Div card();
/// One segment per step, weighted by its time.
gui::Div timeline_strip(std::span<const view::StepRow> steps, bool reduce_motion, float clock);
/// The weights of the timeline's segments.
std::vector<int64_t> timeline_weights(std::span<const view::StepRow> steps);

class PlanWindow : public gui::Render<PlanWindow> {
public:
    using Cx = gui::Context<PlanWindow>;
    using Selection = hub::Selection;

    PlanWindow(RuntimeHandle runtime, gui::Window& window, Cx& cx);
    PlanWindow(PlanWindow&&) noexcept = default;
    PlanWindow& operator=(PlanWindow&&) = delete;

    /// Ticks for as long as the view lives, by the window host's rule: once a frame while something
    /// animates or pulses, every 100 ms otherwise, and at once after a frame drawn for input.
    void start_refresh(Cx& cx);
    /// Pumps the hub, rebuilds what is due, advances animations and asks for a frame only when something
    /// visible moved; says whether the next tick is due within a frame.
    window_host::Pace tick(Cx& cx);

    Selection selection() const;
    void select(Selection selection, Cx& cx);
    /// 0..1 for a tool row that entered lately; 1 for one seen long ago, or never.
    float entrance(const gui::SharedString& id) const;
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx);
    void phase_action(const phases_view::PhaseAction& action, gui::Window& window, Cx& cx);
    /// Escape: as the user's close; a stand-alone window that was the last quits.
    void close(gui::Window& window, gui::App& app);
    /// Inspect (I): the element inspector picks in this window, or the inspection that picks here ends.
    void toggle_inspector(gui::Window& window, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx) override;

    // The pieces of the frame.
    gui::Div render_controls(gui::Window& window, Cx& cx);
    gui::Div render_sidebar(Cx& cx);
    gui::Div render_dashboard(Cx& cx);
    /// Entry `item` of the dashboard's list, with the space above it; built only while in view.
    gui::AnyElement dashboard_item(size_t item, Cx& cx);
    gui::Div dashboard_banner(Cx& cx);
    gui::Div dashboard_goal(const view::RunView* run, bool live_view, Cx& cx);
    gui::Div dashboard_step(size_t index, const view::StepRow& step, bool selected, bool live, Cx& cx);
    gui::Div render_detail(Cx& cx);
    gui::Div render_reader(const std::filesystem::path& path, Cx& cx);
    gui::Div reader_frame(gui::SharedString title, std::optional<gui::SharedString> subtitle,
        gui::SharedString body, std::optional<gui::Div> extra);
    gui::Div empty_center(gui::SharedString message);
    gui::Div document_button(gui::SharedString label, Selection selection, Cx& cx);
    gui::Div render_phases(Cx& cx);

    /// The run the dashboard and the keys work on: the chosen run, else the newest; none without runs or
    /// with a chosen run out of range.
    const view::RunView* shown_run() const;
    /// The step the keys move from: the chosen one, else the shown run's active step.
    std::optional<size_t> current_step() const;
    /// Seconds since the window opened.
    float clock() const;
    hub::PlanHub& plan_hub() const { return *m_hub; }

    struct StepFlash {
        size_t step;
        gui::Instant at;
    };

    /// One entry of the dashboard's list, top to bottom.
    struct DashboardItem {
        enum class Kind : uint8_t {
            Banner,
            Goal,
            ChecklistHeading,
            Step,
            Loading,
            NoChecklist,
            CheckpointHeading,
            Checkpoint,
        };
        Kind kind;
        size_t index = 0;
        bool operator==(const DashboardItem&) const = default;
    };

    std::optional<size_t> selected_step;
    std::optional<size_t> shown_step;
    gui::Instant shown_step_since;
    std::optional<size_t> phase_cursor;
    view::PlanViewModel view;
    tree::Expansions expansions;
    std::vector<tree::TreeRow> rows;
    uint64_t rows_revision = UINT64_MAX;
    std::string rows_filter;
    std::vector<uint8_t> step_states;
    std::vector<StepFlash> step_flashes;
    /// The run `step_states` belong to: the peeked session's path and the run's number.
    std::optional<std::pair<std::optional<std::filesystem::path>, size_t>> tracked_run;
    std::unordered_map<gui::SharedString, gui::Instant> entered;
    std::optional<phases_view::PhasesModel> phases;
    std::optional<std::filesystem::path> phase_path;
    gui::Instant phase_path_since;
    std::vector<phases_view::PhaseExpansion> phase_expansions;
    uint64_t phase_count = 0;
    std::optional<std::pair<std::string, gui::Instant>> notice;
    gui::Instant opened_at;
    gui::Instant last_tick;
    window_host::Ticks<PlanWindow> ticks { [](PlanWindow& self, Cx& cx) { return self.tick(cx); } };
    gui::Instant last_repaint;
    std::optional<gui::Instant> built_at;
    uint64_t seen_revision = UINT64_MAX;
    gui::FocusHandle focus;
    gui::Entity<gui::kit::InputState> filter;
    gui::ScrollHandle controls_scroll;
    gui::UniformListScrollHandle tree_scroll;
    /// The dashboard as a list, so a long checklist builds only the steps in view.
    gui::ListState dashboard_list { 0, gui::ListAlignment::Top, 48 };
    std::vector<DashboardItem> dashboard_items;
    /// A step the keys chose, to be brought into view by the next frame.
    std::optional<size_t> reveal_step;
    /// The detail pane's tool calls as a list too: a step can hold hundreds.
    gui::ListState detail_list { 0, gui::ListAlignment::Top, 48 };
    /// Whose calls `detail_list` holds: the run's number and the shown step; another starts at the top.
    std::optional<std::pair<size_t, std::optional<size_t>>> detail_owner;
    RuntimeHandle runtime;
    bool standalone = false;
    bool reduce_motion = false;
    /// The plan tour, drawn over the window.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;
    /// How many times the tick asked for a frame; the tests read it.
    uint64_t repaints = 0;

private:
    bool is_open_window(const gui::Window& window) const;
    /// Whether anything shown changed.
    bool rebuild(gui::Instant now);
    bool rebuild_rows(const std::string& query);
    void toggle_phase(size_t row, gui::Instant now);
    std::optional<std::filesystem::path> followed_path() const;
    void sidebar_click(const tree::TreeRow& row, Cx& cx);
    phases_view::ActionSink action_sink(Cx& cx) const;

    /// A window dropped while it shows a plan's phases leaves the hub on that plan's text.
    struct PhasesHandBack {
        std::shared_ptr<hub::PlanHub> hub;
        PhasesHandBack() = default;
        explicit PhasesHandBack(std::shared_ptr<hub::PlanHub> shown)
            : hub(std::move(shown))
        {
        }
        PhasesHandBack(PhasesHandBack&&) noexcept = default;
        PhasesHandBack& operator=(PhasesHandBack&&) = delete;
        ~PhasesHandBack();
    };

    std::shared_ptr<hub::PlanHub> m_hub;
    std::optional<hub::Lease> m_lease;
    /// The phases state the model was built from.
    const void* m_phases_built = nullptr;
    PhasesHandBack m_hand_back;
};

} // namespace plan_view::window
