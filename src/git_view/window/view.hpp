// The git window's view: the followed session's repository with its side list of worktrees, branches,
// remotes and stashes, the commit list with its lane graph, the selected commit's details and the agent's
// git activity. It keeps a lease on the git hub and, on every frame of its frame clock, pumps the hub,
// follows the selected commit's details and rebuilds its model when the hub changed (at most every
// 500 ms, and every 30 s so that ages move on). UI thread only.
#pragma once

#include "git_view/hub.hpp"
#include "git_view/window/kind.hpp"
#include "git_view/window/model.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "window_host/onboarding_view/layer.hpp"
#include "window_host/pace.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_view::window {

inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_GIT";
inline constexpr std::chrono::milliseconds REBUILD_GAP { 500 };
inline constexpr std::chrono::seconds MODEL_LIFETIME { 30 };
inline constexpr std::chrono::seconds NOTICE_LIFETIME { 4 };
inline constexpr std::string_view REREADING_NOTICE = "RE-READING THE REPOSITORY";
inline constexpr float SIDE_ROW_HEIGHT = 38;

/// The side list's sections, in their order.
enum class SideSection : uint8_t { Worktrees, Branches, Remotes, Stashes };
inline constexpr size_t SIDE_SECTIONS = 4;

/// A section header (`row` none) or row `row` of a section.
struct SideItem {
    SideSection section;
    std::optional<size_t> row;
    bool operator==(const SideItem&) const = default;
};

/// Headers always; a section's rows unless it is collapsed.
std::vector<SideItem> side_items(const GitViewModel& model, const std::array<bool, SIDE_SECTIONS>& collapsed);
/// "WORKTREES", "BRANCHES", "REMOTES", "STASHES".
std::string_view section_title(SideSection section);
const std::vector<SideRow>& section_rows(const GitViewModel& model, SideSection section);

/// A commit row's ref badge: lime "✓ {}" in bold for the checked-out branch, blue for another branch,
/// grey for a remote-tracking branch, amber "◆ {}" for a tag; 28 to 160 px wide, cut with an ellipsis.
gui::Div ref_badge(const SharedString& label, Badge badge);
/// A small bordered chip in `colour` (24-bit RGB), with the given id.
gui::Div tinted_chip(std::string_view id, SharedString text, uint32_t colour);

/// Whether two detail states say the same (the same kind, text or commit info).
bool same_detail(const hub::DetailState& a, const hub::DetailState& b);

class GitWindow : public gui::Render<GitWindow> {
public:
    GitWindow(RuntimeHandle runtime, gui::Window& window, gui::Context<GitWindow>& cx);

    /// Runs `tick` for as long as the view lives: once a frame while the writing chip pulses, every
    /// 100 ms otherwise.
    void start_refresh(gui::Context<GitWindow>& cx);
    /// One refresh: pumps the hub, follows the selected commit's detail, rebuilds the model when due and
    /// asks for a frame only when something shown changed (or moves: the writing chip).
    window_host::Pace tick(gui::Context<GitWindow>& cx);
    /// Asks the hub to read the repository again; the status line says so for 4 s.
    void reread(gui::Instant now);
    /// Escape: saves the place, forgets the window and closes it; the last window of a stand-alone run
    /// quits the application.
    void close(gui::Window& window, gui::App& app);

    void select(std::optional<SharedString> id);
    /// One row down (+1) or up (-1), within the rows; the first row when nothing loaded is selected.
    void move_selection(int delta);
    /// Selects HEAD, centred in the list when it is among the loaded rows.
    void focus_head();
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<GitWindow>& cx);
    /// INSPECT (I): the element inspector picks in this window, or the inspection that picks here ends.
    void toggle_inspector(gui::Window& window, gui::Context<GitWindow>& cx);

    gui::AnyElement render(gui::Window& window, gui::Context<GitWindow>& cx) override;

    /// The row of `id` among the loaded commits.
    std::optional<size_t> row_of(const SharedString& id) const;

    /// What is drawn; shared with the lists' row builders of the frames that draw it.
    std::shared_ptr<const GitViewModel> model = std::make_shared<const GitViewModel>();
    /// The snapshot the model was built from; none when the hub has none or reports a failure.
    std::shared_ptr<const repo::RepoSnapshot> snapshot;
    /// The hub's last failure, taken at each rebuild.
    std::optional<std::string> failure;
    /// Shown in the status line for 4 s from the instant it was set.
    std::optional<std::pair<std::string, gui::Instant>> notice;
    std::optional<hub::DetailState> detail;
    std::optional<SharedString> selected;
    std::optional<uint64_t> built_from; ///< none: rebuild at the next chance
    std::optional<gui::Instant> built_at;
    std::optional<gui::Instant> last_build;
    gui::Instant opened_at;
    std::array<bool, SIDE_SECTIONS> collapsed { false, false, true, false };
    bool writing = false;
    bool standalone = false;

    gui::FocusHandle focus;
    RuntimeHandle runtime;
    hub::Lease lease;
    gui::UniformListScrollHandle commit_scroll;
    gui::UniformListScrollHandle side_scroll;
    gui::ScrollHandle controls_scroll;
    /// The git tour, drawn over the window.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;

private:
    window_host::Ticks<GitWindow> m_ticks { [](GitWindow& self, gui::Context<GitWindow>& cx) {
        return self.tick(cx);
    } };
    /// Whether what is drawn changed.
    bool rebuild(hub::GitHub& hub, gui::Instant now);
    bool is_open_window(const gui::Window& window) const;
    gui::AnyElement render_controls(gui::Window& window, gui::Context<GitWindow>& cx);
    gui::AnyElement render_activity(gui::Instant now);
    gui::AnyElement render_side_list(gui::Context<GitWindow>& cx);
    gui::AnyElement render_centre(gui::Context<GitWindow>& cx);
    std::optional<gui::AnyElement> render_detail() const;
};

} // namespace git_view::window
