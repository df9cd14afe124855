// The git card: the followed session's repository in a few lines (repository and branch, the upstream
// difference, the HEAD commit, the working-tree changes, the worktrees, the agent's newest git command,
// an operation in progress) beside a small graph of the twelve newest commits. The brain window keeps a
// model and places its facts in its HUD; the canvas mounts `GitCardBody`, which holds its own model and a
// lease on the git hub while the card is live. UI thread only.
#pragma once

#include "git_view/hub.hpp"
#include "git_view/repo.hpp"
#include "gui/core/app.hpp"
#include "gui/core/geometry.hpp"
#include "gui/element/div.hpp"
#include "platform/shared_string.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class Window;
}

namespace rarar::git_card {

using platform::SharedString;

inline constexpr std::chrono::seconds REBUILD_GAP { 1 };
inline constexpr std::chrono::seconds MODEL_LIFETIME { 30 };
inline constexpr float MINI_GRAPH_WIDTH = 52;
inline constexpr float MINI_GRAPH_HEIGHT = 72;

/// A text and the colour (24-bit RGB) it is drawn in.
struct Fact {
    SharedString text;
    uint32_t colour { 0 };
    bool operator==(const Fact&) const = default;
};

class GitCardModel {
public:
    /// Pumps the UI thread's hub, then rebuilds when due; true when what the card shows changed (the caller
    /// repaints).
    bool refresh(gui::Instant now);
    /// The same over `hub`, ages counted to `now_seconds` (wall clock, seconds since the epoch).
    bool refresh(gui::Instant now, git_view::hub::GitHub& hub, int64_t now_seconds);

    std::optional<uint64_t> built_from; ///< the hub's generation at the last rebuild
    std::optional<gui::Instant> built_at;
    SharedString title;
    std::optional<SharedString> upstream; ///< "↑{} ↓{}" of the checked-out branch
    SharedString head_commit;
    SharedString changes;
    SharedString worktree_count;
    std::optional<Fact> state; ///< an operation in progress, or git writing
    std::optional<Fact> last_command;
    /// What the texts were made from; the mini graph is painted from it.
    std::shared_ptr<const git_view::repo::RepoSnapshot> snapshot;
};

/// The card's body, for the host to place in a column: the title row, then (with a snapshot) the graph
/// and facts, then the state badge when there is one.
std::vector<gui::AnyElement> facts(const GitCardModel& model);
/// One line of small monospace text, cut with an ellipsis.
gui::Div fact(SharedString text, uint32_t colour);
/// The twelve newest rows of the snapshot's graph in a 52 × 72 box: 6 px per lane and row, lanes from the
/// ninth column and rows from the twelfth pressed onto the right and bottom edges.
void paint_mini_graph(const git_view::repo::RepoSnapshot& snapshot, gui::Bounds bounds, gui::Window& window);

/// The canvas's git card view. A click opens the git window.
class GitCardBody : public gui::Render<GitCardBody> {
public:
    explicit GitCardBody(bool standalone);

    /// Takes a lease on the hub while live, gives it back when not.
    void set_live(bool live);
    /// The canvas's panel tick: refreshes the model while live and repaints when it changed.
    void tick(gui::Context<GitCardBody>& cx);
    /// Opens (or focuses) the git window; a failure stays under the card until the next click.
    void open_git_window(gui::Window& window, gui::Context<GitCardBody>& cx);
    gui::AnyElement render(gui::Window& window, gui::Context<GitCardBody>& cx) override;

    GitCardModel model;
    std::optional<git_view::hub::Lease> lease;
    std::optional<std::string> error;
    bool standalone = false;
};

} // namespace rarar::git_card
