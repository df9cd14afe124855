// Virtual lists: the uniform list (one row height, only the visible rows built) and the list of rows of
// any height over a `ListState` the view owns.
#pragma once

#include "gui/element/div.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

namespace gui {

/// Half-open index range.
struct Range {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const Range&) const = default;
    size_t size() const { return end > start ? end - start : 0; }
    bool empty() const { return end <= start; }
    bool contains(size_t index) const { return index >= start && index < end; }
};

enum class ScrollStrategy { Top, Center, Bottom, Nearest };

/// The scroll position of a uniform list; shared, copies refer to the same position.
class UniformListScrollHandle {
public:
    UniformListScrollHandle();
    /// Applied at the next frame, when the row height and the viewport are known.
    void scroll_to_item(size_t index, ScrollStrategy strategy = ScrollStrategy::Nearest);
    void scroll_to_top();
    float offset() const { return m_state->offset; }
    /// Clamped to [0, max_offset] at the next frame.
    void set_offset(float offset);
    float max_offset() const { return m_state->max_offset; }
    /// The rows' viewport in window coordinates, as last painted.
    Bounds viewport() const { return m_state->viewport; }

    struct State {
        float offset = 0;
        float max_offset = 0;
        Bounds viewport;
        float item_height = 0; // the last measured row height
        std::optional<std::pair<size_t, ScrollStrategy>> pending;
    };
    State& state() const { return *m_state; }
    const std::shared_ptr<State>& shared_state() const { return m_state; }
    bool operator==(const UniformListScrollHandle& other) const { return m_state == other.m_state; }

private:
    std::shared_ptr<State> m_state;
};

/// Builds the elements of rows [start, end): one element per index; an empty one skips its row.
using RangeFn = UniqueFn<std::vector<AnyElement>(Range, Window&, App&)>;

namespace detail {
class UniformListElement;
class ListElement;
} // namespace detail

/// Rows of one height (the first visible row laid out at the list's width); only the rows in view are
/// built. The wheel scrolls it and stops when it moved.
class UniformList : public Styled<UniformList> {
public:
    UniformList(ElementId id, size_t count, RangeFn render, std::source_location location);
    StyleData& style();
    Element* into_element() const;
    UniformList& track_scroll(UniformListScrollHandle handle);
    /// Its rows paint from a canvas kept under `key` (see `Window::keep_canvas`): after
    /// `Window::refresh_canvas(key, area)` the frame builds no tree, and the rows in view are built
    /// again (the builder must then read what they show as it runs), laid out and painted over the last
    /// built frame. For rows whose count, height and place stay: the list's layout and scroll are the last
    /// built frame's, and the rows promise no opaque cover to what lies under them.
    UniformList& repaint_rows_alone(uint64_t key);

private:
    detail::UniformListElement* m_element;
};
UniformList uniform_list(ElementId id, size_t count, RangeFn render,
    std::source_location location = std::source_location::current());

enum class ListAlignment { Top, Bottom };

struct ListOffset {
    size_t item_ix = 0;
    float offset_in_item = 0;
    bool operator==(const ListOffset&) const = default;
};

/// What a row's focus handle tells the list: a row holding focus is built even out of view, so its
/// handle stays in the frame.
struct ListItemFocus {
    virtual ~ListItemFocus() = default;
    virtual bool contains_focused(const Window& window, const App& app) const = 0;
};

/// The rows of a variable-height list: their measured heights (laid out at the list's width; rows not
/// measured count at the measured average), the logical top row and whether the list follows its tail.
/// The logical top (row and pixels of it above the viewport) is the source of truth, so rows spliced in
/// above keep the reader's row in place. Shared: copies refer to the same list. UI thread only.
class ListState {
public:
    ListState(size_t count, ListAlignment alignment, float overdraw_px);

    size_t item_count() const;
    /// Forgets every row and measurement.
    void reset(size_t count);
    /// Measures these rows again when next shown; until then their old heights stand.
    void remeasure(Range range);
    /// Replaces rows `old` with `new_count` unmeasured rows; the other rows keep their measurements.
    void splice(Range old, size_t new_count);
    /// As `splice`, each new row with its focus handle (any type with `contains_focused(Window, App)`).
    template <class H> void splice_focusable(Range old, std::vector<std::optional<H>> handles);

    /// Following anchors the list at its end and keeps it there as rows are added or grow; pausing leaves
    /// it where it is. Scrolling by a negative amount or to a row before the end pauses it.
    void set_follow_tail(bool follow);
    bool is_following_tail() const;
    /// A row at or past the count anchors at the end (the offset is ignored).
    void scroll_to(ListOffset offset);
    void scroll_by(float pixels);
    void scroll_to_end();
    /// The top row and the pixels of it above the viewport; the row count when anchored at the end.
    ListOffset logical_scroll_top() const;

    /// Window coordinates of a row laid out in the last frame.
    std::optional<Bounds> bounds_for_item(size_t index) const;
    Bounds viewport_bounds() const;
    Point scroll_px_offset_for_scrollbar() const;
    Point max_offset_for_scrollbar() const;
    void set_offset_from_scrollbar(Point offset);
    /// While dragging, the content height stays as it was when the drag started, so the thumb does not
    /// jump as rows get measured.
    void scrollbar_drag_started();
    void scrollbar_drag_ended();

    struct State;
    State& state() const { return *m_state; }
    bool operator==(const ListState& other) const { return m_state == other.m_state; }

private:
    void splice_with(Range old, std::vector<std::shared_ptr<const ListItemFocus>> focus);
    std::shared_ptr<State> m_state;
};

template <class H> void ListState::splice_focusable(Range old, std::vector<std::optional<H>> handles)
{
    struct Focus final : ListItemFocus {
        explicit Focus(H handle_in)
            : handle(std::move(handle_in))
        {
        }
        bool contains_focused(const Window& window, const App& app) const override
        {
            return handle.contains_focused(window, app);
        }
        H handle;
    };
    std::vector<std::shared_ptr<const ListItemFocus>> focus;
    focus.reserve(handles.size());
    for (auto& handle : handles)
        focus.push_back(handle ? std::make_shared<const Focus>(std::move(*handle)) : nullptr);
    splice_with(old, std::move(focus));
}

/// Builds row `index` of a `ListState` list.
using ItemFn = UniqueFn<AnyElement(size_t, Window&, App&)>;

/// Rows of any height over a `ListState`: only the rows in view and within the overdraw beyond it are
/// built. The wheel scrolls it unless `scroll_wheel(false)` leaves the wheel to the view.
class List : public Styled<List> {
public:
    List(ListState state, ItemFn render, std::source_location location);
    StyleData& style();
    Element* into_element() const;
    List& id(ElementId id);
    List& scroll_wheel(bool handled);

private:
    detail::ListElement* m_element;
};
List list(ListState state, ItemFn render, std::source_location location = std::source_location::current());

} // namespace gui
