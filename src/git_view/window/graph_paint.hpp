// The lane graph of the git window's commit list, painted one 26 px row at a time from the graph the
// snapshot holds: only the segments and curves that touch the row, clipped to it, then the row's node.
// Also the lane colours, which the git card's small graph shares. UI thread, inside a paint callback.
#pragma once

#include "git_view/graph.hpp"
#include "git_view/repo.hpp"
#include "gui/core/color.hpp"
#include "gui/core/geometry.hpp"
#include "gui/kit/palette.hpp"

#include <cstdint>

namespace gui {
class Window;
}

namespace git_view::window {

inline constexpr float COMMIT_ROW_HEIGHT = 26;
inline constexpr float LANE_WIDTH = 14;
inline constexpr float LANE_ORIGIN = 4;
inline constexpr float GRAPH_LINE_WIDTH = 1.6f;
inline constexpr uint32_t OFF_HISTORY_GREY = 0x5c5c63;
/// A commit's hollow dot: the window showing through.
inline constexpr uint32_t NODE_FILL = gui::kit::palette::WINDOW;

/// The ten lane colours, indexed by colour modulo 10; grey for what is not on HEAD's history.
uint32_t lane_rgb(uint8_t colour, bool on_head_history);

/// The graph column's width in the commit list: 14 px per lane of the widest of the first 200 rows,
/// plus 8, within 24 and 224.
float graph_column_width(const graph::CommitGraph& graph);

/// Paints row `row` of the snapshot's graph into `bounds`, the row's graph cell: segments, then curves,
/// then the row's node, all clipped to the cell.
void paint_graph_row(
    const repo::RepoSnapshot& snapshot, uint32_t row, gui::Bounds bounds, gui::Window& window);

} // namespace git_view::window
