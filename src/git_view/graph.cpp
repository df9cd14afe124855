/*
 * Turns commits into lanes, nodes and merge curves, then answers which lines a range of rows
 * touches. layout lays one row at a time: walk_lanes takes the open lanes through the row,
 * drop_ended removes those that stopped, and join_parents links a merge's further parents. Lanes
 * carries open lanes, free colours and wanted flags from row to row, so rows must be laid in
 * order. finish then runs the remaining lanes to the bottom, cuts the paths into segments and
 * fills the buckets that visible reads through pick.
 */
#include "git_view/graph.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

namespace git_view::graph {

namespace {

constexpr uint8_t COLOUR_COUNT = 10;

// One lane of a layout run: it waits for `commit` and draws into `paths[path]`. Its position is
// where it stands now, not necessarily a point of its path yet.
struct Lane {
    // An index, not a pointer, because paths grows while lanes are open and its elements can move.
    uint32_t path { 0 };
    uint32_t commit { 0 };
    float x { 0 };
    float y { 0 };
    float last { 0 }; ///< y of the last point emitted since the path started; 0 while none
    bool ended { false };

    void emit(std::vector<GraphPath>& paths, float px, float py)
    {
        paths[path].points.push_back({ px, py });
        last = py;
    }

    // Moves to a new position without ending: straight down, then diagonally to the new column.
    void go_to(std::vector<GraphPath>& paths, float to_x, float to_y)
    {
        // In the same column nothing is emitted; the next emitted point draws the straight
        // stretch. Otherwise a lane at y 1.5 going to 2.5 turns at 1.5, while one that a shift has
        // already brought to 2.0 turns at 2.0.
        if (to_x != x) {
            float turn = to_y - 0.5f > y ? to_y - 1.0f : to_y - 0.5f;
            // Comparing with last keeps y from running backwards and skips a point at a height
            // already emitted.
            if (last < turn)
                emit(paths, x, turn);
            if (last < to_y)
                emit(paths, to_x, to_y);
        }
        x = to_x;
        y = to_y;
    }

    // Brings the lane into a commit where it stops.
    void end(std::vector<GraphPath>& paths, float to_x, float to_y)
    {
        // Crosses to the commit in the upper half of the row: ending in row 4, the lane falls
        // straight to 4.0, then runs diagonally to 4.5.
        if (to_x != x && last < to_y - 0.5f)
            emit(paths, x, to_y - 0.5f);
        if (last < to_y)
            emit(paths, to_x, to_y);
        x = to_x;
        y = to_y;
    }

    // Passes a row it neither waits for nor ends at; shifting left, it crosses the whole row.
    void pass(std::vector<GraphPath>& paths, float column, float row_y)
    {
        if (column == x) {
            y = row_y;
            return;
        }
        if (last < row_y - 0.5f)
            emit(paths, x, row_y - 0.5f);
        if (last < row_y + 0.5f)
            emit(paths, column, row_y + 0.5f);
        x = column;
        // A shift ends at the row's bottom edge, so the lane now stands half a row lower than one
        // that passed straight.
        y = row_y + 0.5f;
    }

    // Everything drawn below this point belongs to HEAD's history.
    void split_onto_head(std::vector<GraphPath>& paths)
    {
        // Brings the old path down to the lane's present position, where the new one starts, so
        // that no gap shows between them.
        if (last < y)
            emit(paths, x, y);
        uint8_t colour = paths[path].colour;
        paths.push_back(GraphPath { .points = { { x, y } }, .colour = colour, .on_head_history = true });
        path = uint32_t(paths.size() - 1);
        // The new path's start point does not count as emitted.
        last = 0;
    }
};

// State carried from row to row. The lanes stand in column order, left to right, and wanted needs
// an entry for each parent index, loaded or not.
struct Lanes {
    std::vector<Lane> lanes;
    std::deque<uint8_t> free_colours;
    std::vector<uint8_t> wanted; ///< by row index: some lane waits for it

    uint8_t take_colour()
    {
        // Colours leave at the front and return at the back, so a freed one rests as long as
        // possible. Once ten lanes hold all ten colours the queue is empty and refills: an
        // eleventh lane shares colour 0 with an open one.
        if (free_colours.empty()) {
            for (uint8_t colour = 0; colour < COLOUR_COUNT; ++colour)
                free_colours.push_back(colour);
        }
        uint8_t colour = free_colours.front();
        free_colours.pop_front();
        return colour;
    }

    void give_back(uint8_t colour)
    {
        // A refill also queues colours still in use, so the one returned may already be there.
        if (std::ranges::find(free_colours, colour) == free_colours.end())
            free_colours.push_back(colour);
    }

    // The path starts at x, y; when via is given, the lane already stands there, ready for the
    // next row.
    uint8_t open_lane(std::vector<GraphPath>& paths, uint32_t commit, bool on_head_history,
        std::optional<GraphPoint> via, float x, float y)
    {
        uint8_t colour = take_colour();
        GraphPath path { .points = { { x, y } }, .colour = colour, .on_head_history = on_head_history };
        if (via)
            path.points.push_back(*via);
        paths.push_back(std::move(path));
        GraphPoint at = via.value_or(GraphPoint { x, y });
        lanes.push_back(Lane { .path = uint32_t(paths.size() - 1), .commit = commit, .x = at.x, .y = at.y });
        wanted[commit] = 1;
        return colour;
    }

    // The pointer holds only until open_lane adds to lanes, which may move the elements. If
    // several lanes wait for the commit, the leftmost is given.
    Lane* waiting_for(uint32_t commit)
    {
        if (!wanted[commit])
            return nullptr;
        auto found = std::ranges::find_if(lanes, [&](const Lane& lane) { return lane.commit == commit; });
        return found == lanes.end() ? nullptr : &*found;
    }
};

// What the walk over the lanes found for one commit.
struct Placement {
    std::optional<size_t> lane; ///< the commit's own lane, the first that waited for it
    float x { 0 };
    float column { -0.5f }; ///< the column counter after the walk
    bool on_head_history { false };
};

// The column counter starts at -0.5 so that the first lane gets 0.5. The first lane waiting for
// the commit fixes its x, and later ones end there without taking a column. With four lanes and a
// commit awaited by the second and third, the second gives x 1.5, the third ends at 1.5 and the
// fourth shifts from 3.5 to 2.5.
Placement walk_lanes(
    Lanes& state, std::vector<GraphPath>& paths, uint32_t row, const std::vector<uint32_t>& parents)
{
    const float y = float(row) + 0.5f;
    Placement place;
    for (size_t index = 0; index < state.lanes.size(); ++index) {
        Lane& lane = state.lanes[index];
        if (lane.commit != row) {
            place.column += 1;
            lane.pass(paths, place.column, y);
            continue;
        }
        if (place.lane) {
            // Ended lanes free their column at once: the lanes to their right shift left in this row.
            lane.end(paths, place.x, y);
            lane.ended = true;
            place.on_head_history |= paths[lane.path].on_head_history;
            continue;
        }
        place.column += 1;
        place.x = place.column;
        place.on_head_history = paths[lane.path].on_head_history;
        place.lane = index;
        if (parents.empty()) {
            lane.end(paths, place.x, y);
            lane.ended = true;
        } else {
            // The lane goes on to the first parent with its path and colour, so a first-parent
            // line keeps one colour.
            lane.commit = parents[0];
            lane.go_to(paths, place.x, y);
        }
    }
    return place;
}

// Removes the ended lanes, giving their colours back; answers the new index of `kept`, none
// when it ended too.
std::optional<size_t> drop_ended(
    Lanes& state, const std::vector<GraphPath>& paths, std::optional<size_t> kept)
{
    size_t ended_before = 0;
    for (size_t index = 0; index < state.lanes.size(); ++index) {
        if (!state.lanes[index].ended)
            continue;
        // Colours go back before the erase, while the ended lanes can still name their paths.
        state.give_back(paths[state.lanes[index].path].colour);
        if (kept && index < *kept)
            ++ended_before;
    }
    if (kept && state.lanes[*kept].ended)
        kept.reset();
    else if (kept)
        *kept -= ended_before;
    std::erase_if(state.lanes, [](const Lane& lane) { return lane.ended; });
    return kept;
}

GraphNodeKind node_kind(const GraphInput& input)
{
    // HEAD is tested first, so a merge commit at HEAD is marked as Head.
    if (input.is_head)
        return GraphNodeKind::Head;
    return input.parents.size() > 1 ? GraphNodeKind::Merge : GraphNodeKind::Plain;
}

void add_segments(CommitGraph& graph)
{
    for (const GraphPath& path : graph.paths) {
        for (size_t index = 1; index < path.points.size(); ++index) {
            const GraphPoint& from = path.points[index - 1];
            const GraphPoint& to = path.points[index];
            // A fresh lane can emit its start twice because its last is 0: opened by row 3 with
            // via at 4.0 and shifted in row 4, it emits 4.0 again.
            if (from == to)
                continue;
            graph.segments.push_back({ from, to, path.colour, path.on_head_history });
        }
    }
}

void add_to_buckets(std::vector<std::vector<uint32_t>>& buckets, uint32_t item, float y1, float y2)
{
    float low = std::min(y1, y2);
    float high = std::max(y1, y2);
    // An item on a row's edge touches the rows on both sides: one from 32.0 to 32.5 covers rows 31
    // and 32, and so goes into buckets 0 and 1.
    int64_t first = std::max<int64_t>(int64_t(std::ceil(low)) - 1, 0);
    int64_t last = std::max<int64_t>(int64_t(std::floor(high)), 0);
    if (first > last)
        last = first;
    size_t last_bucket = size_t(last) / BUCKET_ROWS;
    if (buckets.size() <= last_bucket)
        buckets.resize(last_bucket + 1);
    for (size_t bucket = size_t(first) / BUCKET_ROWS; bucket <= last_bucket; ++bucket)
        buckets[bucket].push_back(item);
}

// The merge's further parents: a curve into a lane already waiting for one, else a new lane at the
// right edge that reaches its column at the bottom of the row.
void join_parents(
    CommitGraph& graph, Lanes& state, const GraphInput& input, GraphPoint node, bool on_head, float& column)
{
    auto& paths = graph.paths;
    for (size_t index = 1; index < input.parents.size(); ++index) {
        uint32_t parent = input.parents[index];
        if (Lane* lane = state.waiting_for(parent)) {
            if (on_head && !paths[lane->path].on_head_history) {
                // The column stays and only y moves, so the split falls at the bottom of the row,
                // where the curve meets the lane; the part above stays outside HEAD's history.
                lane->go_to(paths, lane->x, node.y + 0.5f);
                lane->split_onto_head(paths);
            }
            graph.curves.push_back(GraphCurve { .from = node,
                .control = { lane->x, node.y },
                .to = { lane->x, node.y + 0.5f },
                .colour = paths[lane->path].colour,
                .on_head_history = on_head });
            continue;
        }
        column += 1;
        state.open_lane(paths, parent, on_head, GraphPoint { column, node.y + 0.5f }, node.x, node.y);
    }
}

void lay_row(CommitGraph& graph, Lanes& state, const GraphInput& input, uint32_t row)
{
    auto& paths = graph.paths;
    const std::vector<uint32_t>& parents = input.parents;
    const float y = float(row) + 0.5f;
    // Taken before the walk: a lane that shifts left still enters the row at its old column, and
    // the width must cover it. A last lane going from 2.5 to 1.5 gives a width of 3.0, not 2.0.
    const float start_x = state.lanes.empty() ? 0.5f : state.lanes.back().x;
    Placement place = walk_lanes(state, paths, row, parents);
    const bool waited_for = place.lane.has_value();
    // Read before drop_ended, which erases this lane when the commit has no parents.
    uint8_t colour = waited_for ? paths[state.lanes[*place.lane].path].colour : 0;
    std::optional<size_t> own = drop_ended(state, paths, place.lane);
    state.wanted[row] = 0;
    const bool on_head = place.on_head_history || input.on_head_history;

    if (!waited_for) {
        // A branch tip: a new column at the right edge.
        place.column += 1;
        place.x = place.column;
        // A tip without parents opens no lane: it stays a lone node with colour 0.
        if (!parents.empty())
            colour = state.open_lane(paths, parents[0], on_head, std::nullopt, place.x, y);
    } else if (own) {
        // own is empty when the lane ended for lack of parents, so parents[0] exists here.
        // walk_lanes has already pointed the lane at it; its flag is set now.
        state.wanted[parents[0]] = 1;
        Lane& lane = state.lanes[*own];
        if (on_head && !paths[lane.path].on_head_history)
            lane.split_onto_head(paths);
    }
    const GraphPoint node { place.x, y };
    graph.nodes.push_back(GraphNode {
        .x = node.x, .y = node.y, .colour = colour, .kind = node_kind(input), .on_head_history = on_head });
    join_parents(graph, state, input, node, on_head, place.column);
    graph.rows.push_back(GraphRow {
        .width = std::fmax(place.column, start_x) + 0.5f, .colour = colour, .on_head_history = on_head });
}

// Lanes still open wait for parents that were not loaded: they run to the bottom edge.
void finish(CommitGraph& graph, Lanes& state, uint32_t count)
{
    const float bottom = float(count);
    for (size_t index = 0; index < state.lanes.size(); ++index) {
        Lane& lane = state.lanes[index];
        const GraphPath& path = graph.paths[lane.path];
        if (path.points.size() == 1 && std::fabs(path.points[0].y - (bottom - 0.5f)) <= 0.0001f)
            continue; // opened by the last commit: nothing to draw
        lane.end(graph.paths, float(index) + 0.5f, bottom);
    }
    // Segments are cut once the lanes have their last points, and before the buckets, which hold
    // indices into them.
    add_segments(graph);
    for (uint32_t index = 0; index < graph.segments.size(); ++index) {
        const GraphSegment& segment = graph.segments[index];
        add_to_buckets(graph.segment_buckets, index, segment.from.y, segment.to.y);
    }
    for (uint32_t index = 0; index < graph.curves.size(); ++index) {
        const GraphCurve& curve = graph.curves[index];
        add_to_buckets(graph.curve_buckets, index, curve.from.y, curve.to.y);
    }
    for (const GraphRow& row : graph.rows)
        graph.width = std::fmax(graph.width, row.width);
}

// Reads the buckets the rows fall in, then tests each item's own extent, since a bucket is coarser
// than the range. Rows 20 to 40 read buckets 0 and 1, as 39 / 32 is 1. The caller must pass start
// below end, or end - 1 could wrap.
template <typename Item, typename Ends>
std::vector<uint32_t> pick(const std::vector<std::vector<uint32_t>>& buckets, const std::vector<Item>& items,
    uint32_t start, uint32_t end, Ends ends)
{
    std::vector<uint32_t> kept;
    if (buckets.empty())
        return kept;
    size_t first = start / BUCKET_ROWS;
    size_t last = std::min<size_t>((end - 1) / BUCKET_ROWS, buckets.size() - 1);
    const float top = float(start);
    const float bottom = float(end);
    // first exceeds last when start lies past the last bucket; then nothing is picked.
    for (size_t bucket = first; bucket <= last && first <= last; ++bucket) {
        for (uint32_t index : buckets[bucket]) {
            if (index >= items.size())
                continue;
            auto [y1, y2] = ends(items[index]);
            if (std::min(y1, y2) <= bottom && std::max(y1, y2) >= top)
                kept.push_back(index);
        }
    }
    // An item that spans two buckets is listed in both.
    std::ranges::sort(kept);
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

} // namespace

// Commits must come before their parents, because a lane meets only the rows after the one that
// opened it.
CommitGraph layout(const std::vector<GraphInput>& inputs)
{
    CommitGraph graph;
    const uint32_t count = uint32_t(inputs.size());
    // wanted is indexed by parent row, which may lie past the loaded commits: 5 commits with a
    // parent at 7 need 8 entries.
    uint32_t limit = count;
    for (const GraphInput& input : inputs) {
        for (uint32_t parent : input.parents)
            limit = std::max(limit, parent + 1);
    }
    Lanes state;
    state.wanted.assign(limit, 0);
    graph.nodes.reserve(count);
    graph.rows.reserve(count);

    for (uint32_t row = 0; row < count; ++row)
        lay_row(graph, state, inputs[row], row);
    finish(graph, state, count);
    return graph;
}

std::pair<std::vector<uint32_t>, std::vector<uint32_t>> CommitGraph::visible(
    uint32_t start, uint32_t end) const
{
    if (start >= end)
        return {};
    auto segment_ends = [](const GraphSegment& item) { return std::pair(item.from.y, item.to.y); };
    auto curve_ends = [](const GraphCurve& item) { return std::pair(item.from.y, item.to.y); };
    return { pick(segment_buckets, segments, start, end, segment_ends),
        pick(curve_buckets, curves, start, end, curve_ends) };
}

} // namespace git_view::graph
