/*
 * Two virtual scrolling lists that build rows around the viewport. The uniform list gives every
 * row one height, so it finds the visible range by division. The general list measures rows as it
 * builds them and counts the others at the average. In both, layout adds a spacer as tall as the
 * estimated content, and prepaint, once the box's size is known, settles the scroll position,
 * renders and places rows, then prepaints the container. Scroll state is held by shared pointer,
 * so handles, wheel handlers and elements act on the same position, and calls between frames take
 * visible effect at the next prepaint.
 */
#include "gui/element/list.hpp"

#include "gui/element/elements.hpp"
#include "gui/element/rows_detail.hpp"
#include "gui/platform/window_detail.hpp"

#include <algorithm>
#include <cmath>

namespace gui {

// Row heights and scroll position behind a ListState. measured_sum and measured_count must always
// match the items flagged as measured, so heights change through set_height and forget.
struct ListState::State {
    struct Item {
        float height = 0;
        bool measured = false;
        // May be null. When set, it lets prepaint ask whether focus is inside the row without
        // building it.
        std::shared_ptr<const ListItemFocus> focus;
    };
    std::vector<Item> items;
    ListAlignment alignment = ListAlignment::Top;
    float overdraw = 0;
    // A row and the pixels of it hidden above the viewport, so changes to rows further up do not
    // move what is shown.
    ListOffset top; // item_ix == items.size(): anchored at the end
    bool following = false;
    double measured_sum = 0;
    size_t measured_count = 0;
    float width = -1; // the width the rows were measured at
    float viewport_height = 0;
    Bounds viewport; // window coordinates
    std::vector<std::pair<size_t, Bounds>> laid_out; // window coordinates, last frame
    // While set, it stands in for the total height in scrollbar arithmetic.
    std::optional<float> drag_content_height;

    // An empty list counts as being at its end.
    bool at_end() const { return top.item_ix >= items.size(); }
    // Rows of 20 and 40 pixels give 30 for each row not yet measured; with nothing measured the
    // answer is 0.
    float average() const { return measured_count ? float(measured_sum / double(measured_count)) : 0.0f; }
    float height(size_t index) const { return items[index].measured ? items[index].height : average(); }
    // Measuring a row again first takes its old height out of the sum, so no row is counted twice.
    void set_height(size_t index, float value)
    {
        Item& item = items[index];
        if (item.measured)
            measured_sum -= item.height;
        else
            ++measured_count;
        item.height = value;
        item.measured = true;
        measured_sum += value;
    }
    void forget(size_t index)
    {
        if (items[index].measured) {
            measured_sum -= items[index].height;
            --measured_count;
            items[index].measured = false;
        }
    }
    float total_height() const
    {
        // Three measured rows adding up to 90, plus seven unmeasured ones at the average of 30,
        // make 300.
        double total = measured_sum + double(items.size() - measured_count) * average();
        return float(std::max(0.0, total));
    }
    float content_height() const { return drag_content_height.value_or(total_height()); }
    // Walks every row before the offset, so its cost grows with the distance from the start.
    float offset_of(ListOffset offset) const
    {
        double pixels = 0;
        for (size_t index = 0; index < std::min(offset.item_ix, items.size()); ++index)
            pixels += height(index);
        return float(pixels) + offset.offset_in_item;
    }
    /// The top row for a pixel offset from the start, by the heights known now.
    ListOffset at_pixel(float pixels) const
    {
        // With rows of 30, pixel 70 passes two rows and gives row 2 with 10 pixels hidden. A
        // position at or past the total gives the end anchor.
        pixels = std::max(0.0f, pixels);
        for (size_t index = 0; index < items.size(); ++index) {
            float row = height(index);
            if (pixels < row)
                return { index, pixels };
            pixels -= row;
        }
        return { items.size(), 0 };
    }
    /// The concrete top row an end anchor stands for, with the last viewport height.
    ListOffset resolved_top() const
    {
        if (!at_end())
            return top;
        // Walks up from the last row until the viewport is filled. With a height of 100 and rows
        // of 30, three rows leave 10 pixels, so the fourth from the end is the top row with 20
        // pixels hidden. If all rows fit, the start is returned.
        float remaining = viewport_height;
        for (size_t index = items.size(); index > 0; --index) {
            float row = height(index - 1);
            if (row >= remaining)
                return { index - 1, row - remaining };
            remaining -= row;
        }
        return {};
    }
};

UniformListScrollHandle::UniformListScrollHandle()
    : m_state(std::make_shared<State>())
{
}

// Recorded here and worked out in the next prepaint, when row height and viewport are known. A
// later request replaces an earlier one.
void UniformListScrollHandle::scroll_to_item(size_t index, ScrollStrategy strategy)
{
    m_state->pending = std::pair(index, strategy);
}

void UniformListScrollHandle::scroll_to_top()
{
    // A pending request would otherwise override this offset in the next prepaint.
    m_state->pending.reset();
    m_state->offset = 0;
}

void UniformListScrollHandle::set_offset(float offset)
{
    m_state->pending.reset();
    // The upper bound depends on the layout, so it is applied in prepaint.
    m_state->offset = std::max(0.0f, offset);
}

ListState::ListState(size_t count, ListAlignment alignment, float overdraw_px)
    : m_state(std::make_shared<State>())
{
    m_state->items.resize(count);
    m_state->alignment = alignment;
    m_state->overdraw = std::max(0.0f, overdraw_px);
}

size_t ListState::item_count() const
{
    return m_state->items.size();
}

// Forgets all heights and focus entries. A following list stays anchored at its end, and any other
// returns to its start.
void ListState::reset(size_t count)
{
    State& state = *m_state;
    state.items.assign(count, {});
    state.measured_sum = 0;
    state.measured_count = 0;
    state.top = state.following ? ListOffset { count, 0 } : ListOffset {};
}

void ListState::remeasure(Range range)
{
    // Rows in view are laid out every frame anyway; the others count at the average until shown.
    State& state = *m_state;
    // The scroll position is kept, so a forgotten row above the top does not move the rows on
    // screen.
    for (size_t index = range.start; index < std::min(range.end, state.items.size()); ++index)
        state.forget(index);
}

void ListState::splice(Range old, size_t new_count)
{
    // New rows get null focus entries, so they are not kept built for focus while out of view.
    splice_with(old, std::vector<std::shared_ptr<const ListItemFocus>>(new_count));
}

// Replaces the rows in `old` with one unmeasured row per focus entry and keeps the view on the
// same row where it can.
void ListState::splice_with(Range old, std::vector<std::shared_ptr<const ListItemFocus>> focus)
{
    State& state = *m_state;
    size_t count = state.items.size();
    // The end is clamped first and the start against it, so a range past the end becomes an empty
    // one there, which appends.
    old.end = std::min(old.end, count);
    old.start = std::min(old.start, old.end);
    if (!state.following && state.at_end())
        state.top = state.resolved_top(); // a paused list stays on the rows it shows
    bool was_at_end = state.at_end();
    // Done before the erase, so the running sum and count lose the heights of the removed rows.
    for (size_t index = old.start; index < old.end; ++index)
        state.forget(index);
    std::vector<State::Item> inserted(focus.size());
    for (size_t index = 0; index < focus.size(); ++index)
        inserted[index].focus = std::move(focus[index]);
    state.items.erase(state.items.begin() + ptrdiff_t(old.start), state.items.begin() + ptrdiff_t(old.end));
    state.items.insert(state.items.begin() + ptrdiff_t(old.start), inserted.begin(), inserted.end());
    // An end anchor moves to the new end. A top row after the range shifts by the change in count:
    // top 10 with rows 2 to 4 replaced by one becomes 10 - 3 + 1 = 8. A top row inside the range
    // moves to the first replacement, and one before it stays.
    if (was_at_end)
        state.top = { state.items.size(), 0 };
    else if (state.top.item_ix >= old.end)
        state.top.item_ix = state.top.item_ix - old.size() + inserted.size();
    else if (state.top.item_ix >= old.start)
        state.top = { old.start, 0 };
}

void ListState::set_follow_tail(bool follow)
{
    State& state = *m_state;
    if (follow) {
        state.following = true;
        state.top = { state.items.size(), 0 };
        return;
    }
    // Replaces the end anchor with the row it stands for, so the view stays put when rows are
    // added.
    if (state.following && state.at_end())
        state.top = state.resolved_top();
    state.following = false;
}

bool ListState::is_following_tail() const
{
    return m_state->following;
}

// An index at or past the count means the end anchor and leaves following as it was; a real row
// turns following off.
void ListState::scroll_to(ListOffset offset)
{
    State& state = *m_state;
    if (offset.item_ix >= state.items.size()) {
        state.top = { state.items.size(), 0 };
        return;
    }
    state.following = false;
    state.top = { offset.item_ix, std::max(0.0f, offset.offset_in_item) };
}

void ListState::scroll_by(float pixels)
{
    State& state = *m_state;
    if (pixels == 0 || !std::isfinite(pixels))
        return;
    // Moving up is what stops following. Moving down from the end anchor has nowhere to go.
    if (pixels < 0)
        state.following = false;
    else if (state.at_end())
        return; // already at the end
    ListOffset top = state.resolved_top();
    // Walk from the top row, so a far list costs the rows passed, not the rows before.
    float offset = top.offset_in_item + pixels;
    size_t index = top.item_ix;
    // Moving up takes in the height of each earlier row: from 5 pixels into a row, a move of -20
    // gives -15, and a previous row of 30 turns that into 15 pixels within it.
    while (offset < 0 && index > 0) {
        --index;
        offset += state.height(index);
    }
    // A row of zero height stops the walk. Unmeasured rows count as zero while no row has a
    // height, and the walk would otherwise run through them to the end.
    while (index < state.items.size() && offset >= state.height(index) && state.height(index) > 0) {
        offset -= state.height(index);
        ++index;
    }
    if (offset < 0 || index >= state.items.size()) {
        // Past an end: the layout pulls a list scrolled beyond its last row back up.
        state.top = offset < 0 ? ListOffset {} : state.at_pixel(state.total_height());
        // The position just below the last row is used instead of the end anchor, so a wheel
        // movement alone does not attach the list to its end.
        if (state.top.item_ix >= state.items.size() && !state.items.empty())
            state.top = { state.items.size() - 1, state.height(state.items.size() - 1) };
        return;
    }
    state.top = { index, offset };
}

void ListState::scroll_to_end()
{
    // Leaves following alone. If the list is not following, the next prepaint turns this anchor
    // into a concrete row.
    m_state->top = { m_state->items.size(), 0 };
}

ListOffset ListState::logical_scroll_top() const
{
    // The index equals the item count while the list is anchored at its end, so check it before
    // using it as a row.
    return m_state->top;
}

std::optional<Bounds> ListState::bounds_for_item(size_t index) const
{
    // Covers rows placed by the last prepaint, overdraw and focused rows included. Others have no
    // bounds.
    for (const auto& [item, bounds] : m_state->laid_out)
        if (item == index)
            return bounds;
    return std::nullopt;
}

Bounds ListState::viewport_bounds() const
{
    return m_state->viewport;
}

Point ListState::scroll_px_offset_for_scrollbar() const
{
    const State& state = *m_state;
    float max = std::max(0.0f, state.content_height() - state.viewport_height);
    // The limit is never negative, which clamp needs. The anchor is resolved first, so a list at
    // its end reports the position it shows.
    return { 0, std::clamp(state.offset_of(state.resolved_top()), 0.0f, max) };
}

Point ListState::max_offset_for_scrollbar() const
{
    const State& state = *m_state;
    return { 0, std::max(0.0f, state.content_height() - state.viewport_height) };
}

void ListState::set_offset_from_scrollbar(Point offset)
{
    State& state = *m_state;
    float max = std::max(0.0f, state.content_height() - state.viewport_height);
    float y = std::clamp(offset.y, 0.0f, max);
    // Reaching the bottom selects the end anchor, which holds even if the heights so far were
    // estimates. A list that fits has a limit of 0 and goes on to the ordinary path.
    if (y >= max && max > 0) {
        state.top = { state.items.size(), 0 };
        return;
    }
    state.following = false;
    state.top = state.at_pixel(y);
}

void ListState::scrollbar_drag_started()
{
    // Rows measured during a drag change the total. Freezing it keeps the scrollbar's range steady
    // under the pointer.
    m_state->drag_content_height = m_state->total_height();
}

void ListState::scrollbar_drag_ended()
{
    m_state->drag_content_height.reset();
}

namespace detail {

class UniformListElement;

/// The rows of a uniform list that repaint alone: a replay that asked for them builds the rows in view
/// again, in an arena and a layout tree of their own, since the last built frame's stay as they were.
class ListRowsCanvas final : public CanvasBase {
public:
    ListRowsCanvas(UniformListElement& list_in, uint64_t key_in, std::source_location location_in)
        : CanvasBase(location_in)
        , list(list_in)
        , key(key_in)
    {
    }
    ~ListRowsCanvas() override;
    ListRowsCanvas(const ListRowsCanvas&) = delete;
    ListRowsCanvas& operator=(const ListRowsCanvas&) = delete;
    void run_prepaint(Bounds, Window& window, App& app) override;
    void run_paint(Bounds, Window& window, App& app) override;

    struct Rebuilt {
        FrameArena arena { 16 * 1024 };
        layout::LayoutTree tree;
    };
    // The element lives in the same frame arena. A replay calls its render function again through
    // this reference.
    UniformListElement& list;
    uint64_t key;
    std::vector<std::pair<AnyElement, Point>> rows; // and where each is prepainted
    std::unique_ptr<Rebuilt> rebuilt; // the rows' own, once a replay built them
};

// A list whose rows share one height, taken from the rows it builds. Setters on the handle must
// run before request_layout, which reads them.
class UniformListElement final : public Element {
public:
    bool paints_as_placed() const override { return true; }
    UniformListElement(ElementId id, size_t count_in, RangeFn render_in, std::source_location location)
        : container(location)
        , count(count_in)
        , render(std::move(render_in))
        , site(location)
    {
        // The id must be set here, since request_layout reads it without a check when no handle is
        // given.
        container.id(std::move(id)).overflow_hidden();
    }

    layout::NodeId request_layout(Window& window, App& app) override
    {
        auto& impl = window.impl();
        if (handle) {
            state = handle->shared_state();
        } else {
            // Apart from the container's own state under the same id.
            uint64_t key = child_id_hash(impl.id_hashes.back(), *container.element().id) ^ 0x5ca1ab1eull;
            // Element state is looked up by key each frame, so the offset survives although this
            // element does not.
            auto& kept = impl.element_state<std::shared_ptr<UniformListScrollHandle::State>>(key);
            if (!kept)
                kept = std::make_shared<UniformListScrollHandle::State>();
            state = kept;
        }
        // The content height of an auto-sized list, from the last measured row.
        container.child(div().w(px(0)).h(px(float(count) * state->item_height)).flex_shrink_0());
        if (rows_key) {
            // Filled in by prepaint and run as a child of the container, so these rows go through
            // the canvas instead of being placed in the box.
            rows_canvas = current_arena().make<ListRowsCanvas>(*this, *rows_key, site);
            Canvas over(rows_canvas);
            over.absolute().inset_0();
            container.child(over);
        }
        // Captures the shared state rather than this element, which lives for one frame.
        container.on_scroll_wheel([state = state](const ScrollWheelEvent& event, Window& target, App& cx) {
            float before = state->offset;
            float delta = event.delta.pixel_delta(SCROLL_LINE_HEIGHT).y;
            state->pending.reset();
            state->offset = std::clamp(before - delta, 0.0f, state->max_offset);
            // At either end the offset does not change and the event goes on, so an outer scroll
            // area can take it.
            if (state->offset != before) {
                cx.stop_propagation();
                target.refresh();
            }
        });
        node = container.element().request_layout(window, app);
        return node;
    }

    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        DivElement& box = container.element();
        ListGeometry geo = geometry(box, parent_origin, window);
        RowLayout rows { window, app, box, geo.content.width };
        float height = state->item_height;
        // Without a height the visible range cannot be computed, so sample rows are rendered
        // first.
        if (count > 0 && height <= 0)
            height = measure_from(0, rows);
        std::vector<AnyElement> built;
        Range range = visible(height, geo);
        if (!range.empty()) {
            built = render(range, window, app);
            float measured = first_height(built, rows);
            // The remembered height was off, so the range is worked out and rendered again with
            // the new one. The tolerance keeps rounding noise from causing a second render.
            if (measured > 0 && std::abs(measured - height) > 0.01f) {
                height = measured;
                range = visible(height, geo);
                built = render(range, window, app);
                for (AnyElement& element : built)
                    rows.lay_out(element);
            }
        }
        state->item_height = height;
        box.rows_overflow = false;
        if (rows_canvas) {
            rows_canvas->rows.clear();
            shown = range;
            shown_width = geo.content.width;
        }
        // The render function may return fewer rows than asked for, so the shorter length bounds
        // the loop.
        for (size_t index = 0; index < std::min(built.size(), range.size()); ++index) {
            // With rows of 20 and an offset of 50, row 2 is the first and sits at 40 - 50 = -10.
            float y = float(range.start + index) * height - state->offset;
            if (rows_canvas)
                rows_canvas->rows.emplace_back(
                    built[index], geo.border_box.origin + geo.content_offset + Point { 0, y });
            else
                rows.place(built[index], geo.content_offset + Point { 0, y });
            box.rows_overflow = box.rows_overflow || y < 0 || y + height > geo.content.height;
        }
        state->viewport = window.transform().apply(
            { geo.border_box.origin + geo.content_offset, { geo.content.width, geo.content.height } });
        // Comes after the rows are handed over, because this call prepaints the box's children,
        // the rows canvas among them.
        box.prepaint(parent_origin, window, app);
        bounds = box.bounds;
    }

    void paint(Window& window, App& app) override { container.element().paint(window, app); }

    Div container;
    size_t count;
    RangeFn render;
    std::optional<UniformListScrollHandle> handle;
    std::shared_ptr<UniformListScrollHandle::State> state;
    std::optional<uint64_t> rows_key;
    ListRowsCanvas* rows_canvas = nullptr;
    Range shown; // the rows the last prepaint placed, at this width
    float shown_width = 0;
    std::source_location site;

private:
    /// The height of the first row from `start` that has one, looking at a few rows at most.
    float measure_from(size_t start, const RowLayout& rows)
    {
        // Tries one row at a time, since the first ones may have no height. After eight such rows
        // it gives up and returns 0.
        for (size_t index = start; index < std::min(count, start + 8); ++index) {
            auto one = render({ index, index + 1 }, rows.window, rows.app);
            if (float height = first_height(one, rows); height > 0)
                return height;
        }
        return 0;
    }
    /// Lays out every built row; returns the first non-zero height.
    static float first_height(std::vector<AnyElement>& built, const RowLayout& rows)
    {
        float first = 0;
        // Does not stop at the first height found, because every row needs a layout before it is
        // placed.
        for (AnyElement& element : built) {
            float height = rows.lay_out(element);
            if (first <= 0)
                first = height;
        }
        return first;
    }
    /// Applies a pending scroll and clamps the offset; returns the rows in view.
    Range visible(float height, const ListGeometry& geo)
    {
        float content = float(count) * height + geo.padding_height;
        state->max_offset = std::max(0.0f, content - geo.viewport_height);
        if (state->pending && height > 0) {
            auto [index, strategy] = *state->pending;
            // The index is clamped to the last row, and an empty list uses 0 instead of wrapping
            // below zero.
            float top = float(std::min(index, count ? count - 1 : 0)) * height;
            float view = geo.content.height;
            float offset = state->offset;
            // For row 10 of height 20 in a view of 100, the row's top is 200: Top gives 200,
            // Center 200 - 40 = 160, Bottom 200 + 20 - 100 = 120. Nearest keeps the offset if the
            // row is already fully in view.
            switch (strategy) {
            case ScrollStrategy::Top:
                offset = top;
                break;
            case ScrollStrategy::Center:
                offset = top - (view - height) / 2;
                break;
            case ScrollStrategy::Bottom:
                offset = top + height - view;
                break;
            case ScrollStrategy::Nearest:
                if (top < offset)
                    offset = top;
                else if (top + height > offset + view)
                    offset = top + height - view;
                break;
            }
            state->offset = offset;
        }
        state->pending.reset();
        state->offset = std::clamp(state->offset, 0.0f, state->max_offset);
        // With no height known, one row is still asked for, so there is something to measure.
        if (count == 0 || height <= 0)
            return { 0, std::min<size_t>(count, 1) };
        // An offset of 50 with rows of 20 and a view of 100 gives floor(2.5) = 2 and ceil(7.5) =
        // 8, so rows 2 to 7. A row cut off at either edge is included.
        auto first = size_t(std::max(0.0f, std::floor(state->offset / height)));
        auto last = size_t(std::max(0.0f, std::ceil((state->offset + geo.content.height) / height)));
        first = std::min(first, count);
        return { first, std::min(std::max(last, first + 1), count) };
    }
};

namespace {

// Arenas and trees of rows built again, emptied for the next: typing builds a few rows every frame.
std::vector<std::unique_ptr<ListRowsCanvas::Rebuilt>>& spare_rebuilt()
{
    // One pool serves all lists in the process.
    static std::vector<std::unique_ptr<ListRowsCanvas::Rebuilt>> spares;
    return spares;
}

void release(std::unique_ptr<ListRowsCanvas::Rebuilt> rebuilt)
{
    if (!rebuilt)
        return;
    // Emptied before pooling, so elements in this arena must no longer be in use. Beyond two
    // spares the storage is freed.
    rebuilt->arena.reset();
    rebuilt->tree.clear();
    if (spare_rebuilt().size() < 2)
        spare_rebuilt().push_back(std::move(rebuilt));
}

} // namespace

ListRowsCanvas::~ListRowsCanvas()
{
    release(std::move(rebuilt));
}

void ListRowsCanvas::run_prepaint(Bounds, Window& window, App& app)
{
    auto& impl = window.impl();
    // Covers would hold only while the rows show what they showed when the frame was built.
    const float outer_opacity = std::exchange(impl.prepaint_opacity, 0.0f);
    // While a frame is being built the rows are already laid out in its tree and need no more than
    // a prepaint.
    if (!impl.replaying) {
        for (auto& [row, at] : rows)
            row->prepaint(at, window, app);
        impl.prepaint_opacity = outer_opacity;
        return;
    }
    std::unique_ptr<Rebuilt> next;
    if (spare_rebuilt().empty()) {
        next = std::make_unique<Rebuilt>();
    } else {
        next = std::move(spare_rebuilt().back());
        spare_rebuilt().pop_back();
    }
    std::vector<std::pair<AnyElement, Point>> placed;
    // Rows are laid out into the window's current tree, so the spare one takes its place and the
    // built frame's nodes stay untouched.
    std::swap(impl.tree, next->tree);
    {
        ArenaScope scope(next->arena);
        DivElement& box = list.container.element();
        RowLayout layout { window, app, box, list.shown_width };
        // Uses the range and width of the last full prepaint. Positions are taken from the old
        // rows too, so a replay changes what rows show but not where they sit.
        std::vector<AnyElement> built = list.render(list.shown, window, app);
        for (size_t index = 0; index < std::min(built.size(), rows.size()); ++index) {
            layout.lay_out(built[index]);
            built[index]->prepaint(rows[index].second, window, app);
            placed.emplace_back(built[index], rows[index].second);
        }
    }
    std::swap(impl.tree, next->tree);
    impl.prepaint_opacity = outer_opacity;
    // The row list must let go of the old elements before the arena holding them is emptied on the
    // next line.
    rows = std::move(placed);
    release(std::exchange(rebuilt, std::move(next)));
}

void ListRowsCanvas::run_paint(Bounds, Window& window, App& app)
{
    auto& impl = window.impl();
    // Rebuilt rows have their nodes in their own tree, so it must be in place while they paint.
    if (rebuilt)
        std::swap(impl.tree, rebuilt->tree);
    for (auto& [row, at] : rows)
        if (impl.current_mask_intersects(row->bounds))
            row->paint(window, app);
    if (rebuilt)
        std::swap(impl.tree, rebuilt->tree);
    window.keep_canvas(key, false);
}

// A list whose rows each have their own height. Rows are measured in prepaint, so the spacer added
// during layout rests on the heights known before that.
class ListElement final : public Element {
public:
    bool paints_as_placed() const override { return true; }
    ListElement(ListState list_state, ItemFn render_in, std::source_location location)
        : container(location)
        , list(std::move(list_state))
        , render(std::move(render_in))
    {
        container.overflow_hidden();
    }

    layout::NodeId request_layout(Window& window, App& app) override
    {
        auto& state = list.state();
        container.child(div().w(px(0)).h(px(state.total_height())).flex_shrink_0());
        if (wheel) {
            container.on_scroll_wheel(
                [list = list](const ScrollWheelEvent& event, Window& target, App& cx) mutable {
                    Point before = list.scroll_px_offset_for_scrollbar();
                    bool was_at_end = list.logical_scroll_top().item_ix >= list.item_count();
                    list.scroll_by(-event.delta.pixel_delta(SCROLL_LINE_HEIGHT).y);
                    bool at_end = list.logical_scroll_top().item_ix >= list.item_count();
                    // The anchor is compared as well as the offset, because leaving or reaching
                    // the end anchor can leave the pixel offset unchanged.
                    if (list.scroll_px_offset_for_scrollbar() != before || was_at_end != at_end) {
                        cx.stop_propagation();
                        target.refresh();
                    }
                });
        }
        node = container.element().request_layout(window, app);
        return node;
    }

    void prepaint(Point parent_origin, Window& window, App& app) override;
    void paint(Window& window, App& app) override { container.element().paint(window, app); }

    Div container;
    ListState list;
    ItemFn render;
    bool wheel = true;

private:
    struct Built {
        size_t index;
        AnyElement element;
    };
    AnyElement build(size_t index, const RowLayout& rows, std::vector<Built>& built);
};

// Renders and measures a row at most once per prepaint; the passes below may ask for the same row
// several times. Afterwards the row's height is a measured one.
AnyElement ListElement::build(size_t index, const RowLayout& rows, std::vector<Built>& built)
{
    for (const Built& entry : built)
        if (entry.index == index)
            return entry.element;
    auto& state = list.state();
    AnyElement element = render(index, rows.window, rows.app);
    state.set_height(index, rows.lay_out(element));
    built.push_back({ index, element });
    return element;
}

void ListElement::prepaint(Point parent_origin, Window& window, App& app)
{
    auto& state = list.state();
    DivElement& box = container.element();
    ListGeometry geo = geometry(box, parent_origin, window);
    RowLayout rows { window, app, box, geo.content.width };
    // Text wraps differently at another width, so all heights measured at the old one are dropped.
    if (geo.content.width != state.width) {
        for (size_t row = 0; row < state.items.size(); ++row)
            state.forget(row);
        state.width = geo.content.width;
    }
    state.viewport_height = geo.content.height;
    const size_t count = state.items.size();
    const float view = geo.content.height;
    std::vector<Built> built;
    state.laid_out.clear();

    // The top row: resolved from the end when anchored there, pulled up when scrolled past the end.
    size_t top = 0;
    float offset = 0;
    if (count > 0 && state.at_end()) {
        float covered = 0;
        size_t index = count;
        // Builds upwards from the last row, so the heights used are real ones. Four rows of 30
        // cover 120 of a view of 100, which leaves an offset of 20.
        while (index > 0 && covered < view) {
            --index;
            build(index, rows, built);
            covered += state.height(index);
        }
        top = index;
        offset = std::max(0.0f, covered - view);
        // A following list keeps its end anchor. Otherwise the concrete row is stored, so rows
        // added later do not move the view.
        if (!state.following)
            state.top = { top, offset };
    } else if (count > 0) {
        top = state.top.item_ix;
        offset = std::max(0.0f, state.top.offset_in_item);
        build(top, rows, built);
        // Estimated heights may have put the offset beyond the real row, so it is carried into the
        // rows below.
        while (offset >= state.height(top) && top + 1 < count) {
            offset -= state.height(top);
            build(++top, rows, built);
        }
        float covered = state.height(top) - offset;
        for (size_t index = top + 1; index < count && covered < view; ++index) {
            build(index, rows, built);
            covered += state.height(index);
        }
        // Space left under the last row is taken back from above. With a view of 100, rows of 30
        // and the last row scrolled fully out, 100 pixels are missing: three rows give 90 and the
        // next gives 10, leaving an offset of 20. At the very start the loop stops, even if space
        // remains.
        float missing = view - covered;
        while (missing > 0 && (offset > 0 || top > 0)) {
            if (offset <= 0) {
                build(--top, rows, built);
                offset = state.height(top);
            }
            float take = std::min(offset, missing);
            offset -= take;
            missing -= take;
        }
        state.top = { top, offset };
    }

    // Rows in view, then the overdraw below and above it.
    float y = -offset;
    size_t index = top;
    for (; index < count && y < view + state.overdraw; ++index) {
        build(index, rows, built);
        y += state.height(index);
    }
    float content_bottom = y;
    float above = -offset;
    // Starts from the hidden part of the top row, which counts towards the overdraw above.
    for (size_t row = top; row > 0 && above > -state.overdraw;) {
        --row;
        build(row, rows, built);
        above -= state.height(row);
    }
    // A focused row out of view stays built, so its focus handle stays in the frame.
    for (size_t row = 0; row < count; ++row) {
        const auto& focus = state.items[row].focus;
        if (focus && focus->contains_focused(window, app))
            build(row, rows, built);
    }

    float shift = 0;
    // A short list rests on the bottom edge: two rows of 30 in a view of 100 move down by 40.
    if (state.alignment == ListAlignment::Bottom && top == 0 && offset == 0 && content_bottom < view)
        shift = view - content_bottom;
    // Rows were built outwards from the top row, so they are put back in list order before being
    // placed.
    std::sort(built.begin(), built.end(), [](const Built& a, const Built& b) { return a.index < b.index; });
    // Positions run from the top row both ways; rows not adjacent (a focused row far away) sit by estimate.
    float top_y = -offset + shift;
    // The layout's content height came from the heights known before these rows were measured: it cannot
    // tell whether they spill out of the box.
    box.rows_overflow = false;
    for (const Built& entry : built) {
        float row_y = top_y;
        if (entry.index >= top)
            for (size_t row = top; row < entry.index; ++row)
                row_y += state.height(row);
        else
            for (size_t row = entry.index; row < top; ++row)
                row_y -= state.height(row);
        Point row_offset = geo.content_offset + Point { 0, row_y };
        rows.place(entry.element, row_offset);
        Bounds row_bounds { geo.border_box.origin + row_offset,
            { geo.content.width, state.height(entry.index) } };
        box.rows_overflow = box.rows_overflow || row_y < 0 || row_y + row_bounds.size.height > view;
        state.laid_out.emplace_back(entry.index, window.transform().apply(row_bounds));
    }
    state.viewport = window.transform().apply({ geo.border_box.origin + geo.content_offset, geo.content });
    // Runs last, once the rows are placed and the overflow flag is set, since both belong to the
    // box it prepaints.
    box.prepaint(parent_origin, window, app);
    bounds = box.bounds;
}

} // namespace detail

UniformList::UniformList(ElementId id, size_t count, RangeFn render, std::source_location location)
    : m_element(
        current_arena().make<detail::UniformListElement>(std::move(id), count, std::move(render), location))
{
}
StyleData& UniformList::style()
{
    return m_element->container.style();
}
Element* UniformList::into_element() const
{
    return m_element;
}
UniformList& UniformList::track_scroll(UniformListScrollHandle handle)
{
    // The handle replaces the state kept under the list's id, so its holder can scroll the list.
    m_element->handle = std::move(handle);
    return *this;
}
UniformList& UniformList::repaint_rows_alone(uint64_t key)
{
    m_element->rows_key = key;
    return *this;
}
UniformList uniform_list(ElementId id, size_t count, RangeFn render, std::source_location location)
{
    return UniformList(std::move(id), count, std::move(render), location);
}

List::List(ListState state, ItemFn render, std::source_location location)
    : m_element(current_arena().make<detail::ListElement>(std::move(state), std::move(render), location))
{
}
StyleData& List::style()
{
    return m_element->container.style();
}
Element* List::into_element() const
{
    return m_element;
}
List& List::id(ElementId id)
{
    m_element->container.id(std::move(id));
    return *this;
}
List& List::scroll_wheel(bool handled)
{
    // When false, request_layout installs no wheel handler and the event is left to others.
    m_element->wheel = handled;
    return *this;
}
List list(ListState state, ItemFn render, std::source_location location)
{
    return List(std::move(state), std::move(render), location);
}

} // namespace gui
