// The memory view: the agent chips, the sidebar with its two pages, search and file tree, the main pane
// (About you, What loads here, or one file in the reader) and the status line. Its host ticks it once a
// frame while it moves and ten times a second otherwise; the tick pumps the hubs and rebuilds the rows only
// when what they show changed. UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "memory_view/hub.hpp"
#include "memory_view/sessions.hpp"
#include "memory_view/window/model.hpp"
#include "platform/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gui::kit {
class InputState;
}

namespace registry {
class Registry;
}

namespace memory_view::window {

struct AboutContent;

/// Where a body gets its data and how it reaches the plan window.
struct BodyServices {
    /// The UI thread's memory hub; outlives the body.
    hub::MemoryHub* memory = nullptr;
    /// Searched for the session that wrote a file; none: no session is known.
    std::shared_ptr<sessions::Sessions> sessions;
    /// Shows the plan window on the peeked session; none: it cannot open yet.
    std::function<Result<void>(gui::Window&, gui::App&, bool standalone)> show_plan;
};

inline constexpr std::string_view SEARCH_PLACEHOLDER = "Search every agent's memory";
inline constexpr std::chrono::milliseconds VIEW_FADE { 160 };
inline constexpr std::chrono::seconds NOTICE_FOR { 4 };

/// The plan feature's sessions in `registry`, unless `services` has its own, given to the memory hub as the
/// source of its project roots.
void find_sessions(BodyServices& services, const registry::Registry& registry);

class MemoryBody : public gui::Render<MemoryBody> {
public:
    MemoryBody(BodyServices services, bool standalone, bool takes_focus_requests, gui::Instant now);

    /// Pumps the hubs, takes a file another window asked for, advances the groups and rebuilds the rows
    /// when their inputs changed; redraws only when something shown moved. True while something moves
    /// (a group opening, the view fading in, a fresh file's pulse): the next tick is due within a frame.
    bool tick(gui::Context<MemoryBody>& cx);
    /// False, changing nothing, when `view` is the current view.
    bool set_view(View view, gui::Instant now);
    /// Holds the hubs' leases while live; a body that is not live (a canvas card out of view) holds none.
    void set_live(bool live);
    void row_click(size_t row, gui::Context<MemoryBody>& cx);
    /// Peeks at the session that wrote a file in the plan window, or says why it cannot.
    void open_session(std::string_view session_id, gui::Window& window, gui::Context<MemoryBody>& cx);
    void set_notice(std::string text, gui::Instant now) { notice = std::pair(std::move(text), now); }

    gui::AnyElement render(gui::Window& window, gui::Context<MemoryBody>& cx) override;

    const View& view() const { return m_view; }
    const std::vector<Row>& rows() const { return *m_rows; }
    const scan::SharedIndex& index() const;
    AgentFilter filter = AgentFilter::all();
    std::optional<std::pair<std::string, gui::Instant>> notice;
    bool reduced_motion = false;
    bool standalone = false;

    struct BuiltFor {
        uint64_t generation = 0;
        std::string search;
        AgentFilter filter;
        std::optional<std::filesystem::path> file;
        bool operator==(const BuiltFor& other) const
        {
            bool same_file
                = file.has_value() == other.file.has_value() && (!file || file->compare(*other.file) == 0);
            return generation == other.generation && search == other.search && filter == other.filter
                && same_file;
        }
    };

private:
    gui::Div render_controls(const MemoryIndex& index, gui::Context<MemoryBody>& cx);
    gui::Div render_sidebar(gui::Context<MemoryBody>& cx);
    gui::Div render_status(const scan::SharedIndex& held, gui::Instant now);
    gui::AnyElement render_main(const scan::SharedIndex& index, gui::Context<MemoryBody>& cx);
    gui::Div render_about_you(const scan::SharedIndex& index, gui::Context<MemoryBody>& cx);
    gui::Div render_loads_here(const MemoryIndex& index, gui::Context<MemoryBody>& cx);
    gui::Div render_file(const MemoryIndex& index, const MemoryFile& file, gui::Context<MemoryBody>& cx);
    /// The view's fade-in, 0 to 1 over 160 ms after it changed.
    float fade(gui::Instant now) const;
    float seconds(gui::Instant now) const;
    std::optional<Age> fresh(const std::filesystem::path& path, gui::Instant now) const;

    BodyServices m_services;
    std::optional<hub::Lease> m_memory_lease;
    std::optional<platform::Lease> m_plan_lease;
    Expansions m_expansions;
    std::shared_ptr<const std::vector<Row>> m_rows = std::make_shared<const std::vector<Row>>();
    std::optional<BuiltFor> m_built_for;
    gui::Instant m_rows_built_at {};
    View m_view;
    gui::Instant m_view_shown_at;
    gui::Instant m_started_at;
    gui::Instant m_last_tick;
    gui::Instant m_last_notify;
    std::optional<gui::Entity<gui::kit::InputState>> m_search;
    gui::UniformListScrollHandle m_tree_scroll;
    gui::ListState m_about_list { 0, gui::ListAlignment::Top, 200 };
    /// The About-you rows, and the index they were built and measured for.
    std::shared_ptr<const AboutContent> m_about;
    /// The status line's counts, and the index they were counted for.
    std::pair<scan::SharedIndex, std::string> m_status_counts;
    bool m_takes_focus_requests = true;
};

} // namespace memory_view::window
