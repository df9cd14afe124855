// The plan panel: the brain window's right-hand side panel and, with the same code, the body of the canvas's
// plan card. LIVE shows the plan of the followed (or peeked) session as a compact dashboard whose steps open
// to their latest tool calls; PROJECTS the project and session tree of the last 30 days; MEMORY what the
// shown agent remembers and loads in its project. The host calls `PlanState::refresh` once per frame; it
// only drains the plan and memory hubs, never waits, and says when the panel must be drawn again.
// UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "memory_view/hub.hpp"
#include "plan_view/hub.hpp"
#include "plan_view/tree.hpp"
#include "plan_view/view.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rarar::plan_panel {

using plan_view::model::AgentKind;

enum class PlanSection : uint8_t { Live = 0, Projects = 1, Memory = 2 };

/// `selected_step` holding this: the user closed the open step, so no step is open.
inline constexpr size_t CLOSED_STEP = SIZE_MAX;

/// The agent whose memory the panel shows, with its project folder.
using ShownAgent = std::pair<AgentKind, std::optional<gui::SharedString>>;

struct PlanState {
    struct Completion {
        size_t step;
        gui::Instant at;
    };

    /// Over the UI thread's hubs.
    static PlanState make(gui::Instant now);
    /// Over the given hubs.
    PlanState(std::shared_ptr<plan_view::hub::PlanHub> plan_hub, memory_view::hub::MemoryHub* memory_hub,
        gui::Instant now);
    PlanState(PlanState&&) noexcept = default;
    PlanState& operator=(PlanState&&) = delete;

    /// One frame: pumps both hubs (and holds their leases while `active`), rebuilds what is due, advances
    /// every animation; true when the host must draw the panel again. `agent` is taken only while active.
    bool refresh(
        gui::Instant now, bool reduce_motion, bool active, std::optional<ShownAgent> agent, float dt);
    /// 0..1 for a tool row that entered lately; 1 for one seen long ago, or never, or with reduced motion.
    float entrance(const gui::SharedString& id) const;
    /// Seconds since the state was made.
    float clock() const;
    /// The step the user sees open: the chosen one, else the shown run's current step.
    std::optional<size_t> open_step() const;

    plan_view::view::PlanViewModel view;
    PlanSection section = PlanSection::Live;
    float fade = 1;
    bool reduce_motion = false;
    bool memory_fresh = false;
    gui::Instant started;
    gui::Instant last_notify;
    gui::Instant last_now;
    std::optional<gui::Instant> last_build;
    uint64_t view_revision = UINT64_MAX;
    uint64_t tree_revision = UINT64_MAX;
    std::optional<plan_view::hub::Lease> plan_lease;
    std::optional<memory_view::hub::Lease> memory_lease;
    plan_view::tree::Expansions expansions;
    std::vector<plan_view::tree::TreeRow> rows;
    std::vector<uint8_t> step_states;
    std::vector<Completion> completions;
    std::vector<float> step_done;
    std::optional<std::pair<std::optional<std::filesystem::path>, size_t>> plan_key;
    std::unordered_map<gui::SharedString, gui::Instant> entered;
    std::optional<ShownAgent> memory_agent;
    /// The memory hub's generation last seen.
    std::optional<uint64_t> memory_index;
    std::optional<size_t> selected_step;
    std::optional<size_t> detail;
    float detail_open = 0;
    std::optional<size_t> closing;
    float closing_progress = 0;
    /// Milliseconds since the Unix epoch; none means the system's wall clock.
    std::function<int64_t()> wall_clock;
    /// The last `refresh` asked for a drawing for the live clock's pace alone: nothing else moved.
    bool paced = false;

    plan_view::hub::PlanHub& plan_hub() const { return *m_plan_hub; }
    memory_view::hub::MemoryHub& memory_hub() const { return *m_memory_hub; }

private:
    int64_t wall_ms() const;
    bool rebuild_view(gui::Instant now);
    std::optional<std::filesystem::path> followed_path() const;
    friend class PlanBody;

    std::shared_ptr<plan_view::hub::PlanHub> m_plan_hub;
    memory_view::hub::MemoryHub* m_memory_hub;
};

/// What the panel asks of the window that hosts it; a canvas card leaves them empty.
struct PanelHost {
    /// Hides the panel (the brain window's plan-panel switch).
    std::function<void(gui::App&)> hide;
    /// Shows a notice in the host window, such as why a window could not open.
    std::function<void(std::string, gui::App&)> notice;
    /// Shows the Memory window, revealing `path` when given.
    std::function<Result<void>(std::optional<std::filesystem::path>, bool, gui::Window&, gui::App&)>
        show_memory;
};

/// What moves with the clock while a session works, each a view of its own in a box that holds all it
/// draws: the state's turning glyph, or the LIVE tab's pulsing dot. Each is a kept canvas that reads the
/// clock as it paints, so a beat that moves them and nothing else repaints the last drawing in their boxes.
class PlanClockMark : public gui::Render<PlanClockMark> {
public:
    /// Where the mark last painted: a beat repaints just that.
    struct Painted {
        std::optional<gui::WindowId> window;
        gui::Bounds reach;
        uint64_t key() const { return uint64_t(reinterpret_cast<uintptr_t>(this)); }
    };

    PlanClockMark(std::shared_ptr<const float> clock_in, bool spinner_in)
        : clock(std::move(clock_in))
        , spinner(spinner_in)
    {
    }
    gui::AnyElement render(gui::Window& window, gui::Context<PlanClockMark>& cx) override;

    /// The panel's clock as its last drawing or beat set it.
    std::shared_ptr<const float> clock;
    bool spinner = true;
    std::shared_ptr<Painted> painted = std::make_shared<Painted>();
};

class PlanBody : public gui::Render<PlanBody> {
public:
    using Cx = gui::Context<PlanBody>;

    PlanBody(PlanState state_in, PanelHost host_in, bool standalone_in)
        : state(std::move(state_in))
        , host(std::move(host_in))
        , standalone(standalone_in)
    {
    }

    gui::AnyElement render(gui::Window& window, Cx& cx) override;
    gui::Div render_live(Cx& cx);
    gui::Div render_projects(Cx& cx);
    gui::Div render_memory(Cx& cx);
    gui::Div render_step(size_t index, const plan_view::view::StepRow& row, Cx& cx);
    /// Selects `selection` (when given) in the plan hub and brings the Plan window up.
    void open_plan_window(std::optional<plan_view::hub::Selection> selection, gui::Window& window, Cx& cx);
    void open_memory_window(std::optional<std::filesystem::path> path, gui::Window& window, Cx& cx);
    /// A tab click; the current section's only redraws.
    void show_section(PlanSection section, Cx& cx);
    void tree_click(const plan_view::tree::TreeRow& row, gui::Window& window, Cx& cx);
    void step_click(size_t index, Cx& cx);
    /// After a `refresh` that asked for a drawing: whether moving the clock's marks is all it asked for,
    /// as the panel last drawn shows them and nothing else that moves with the clock.
    bool marks_alone() const;
    /// Moves the marks to the state's clock and repaints them alone.
    void move_marks(gui::App& app);
    /// A mark (the glyph or the dot) in its box, `size` square, reading the clock at `t`.
    gui::AnyElement clock_mark(bool spinner, float t, Cx& cx);

    PlanState state;
    PanelHost host;
    bool standalone = false;
    gui::UniformListScrollHandle tree_scroll;
    std::shared_ptr<float> mark_clock = std::make_shared<float>(0.0f);
    std::optional<gui::Entity<PlanClockMark>> spinner, working_dot;
    /// The panel last drawn showed the marks with nothing else moving with the clock.
    bool marks_shown_alone = false;
};

/// The scrolling column every section stands in.
gui::Div plan_body(gui::ElementId id);

/// One row of the MEMORY section: its group, a file of the hub's index and an optional subtitle.
struct MemoryRow {
    std::string_view group;
    const memory_view::scan::MemoryFile* file;
    std::optional<std::string> subtitle;
};
/// What the MEMORY section lists for the shown agent, in its order; the files point into `index`.
std::vector<MemoryRow> memory_rows(
    const memory_view::scan::MemoryIndex& index, const std::optional<ShownAgent>& shown);
/// The last part of a project folder written with either slash; trailing slashes do not count.
std::string project_label(std::string_view folder);

} // namespace rarar::plan_panel
