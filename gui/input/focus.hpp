// Focus handles: what a view gives an element to make it focusable, and asks whether it has focus.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace gui {

class App;
class Window;

using FocusId = uint64_t;

/// What focus listeners hear: the handle gained or lost focus, or focus entered or left its element's
/// subtree (the element itself included).
enum class FocusEvent : uint8_t { Focus, Blur, FocusIn, FocusOut };

namespace detail {
struct FocusCell {
    FocusId id = 0;
    int tab_index = 0;
    bool tab_stop = true;
};
} // namespace detail

class WeakFocusHandle;

/// Shared by copies; made by `App::focus_handle()` and put on an element with `track_focus`. A window
/// has at most one focused handle. Tab order is HTML's: positive indices ascending, then 0 in paint
/// order; negative indices and `tab_stop(false)` are skipped by Tab but focus on a press.
class FocusHandle {
public:
    explicit FocusHandle(std::shared_ptr<detail::FocusCell> cell)
        : m_cell(std::move(cell))
    {
    }
    FocusId id() const { return m_cell->id; }
    FocusHandle& tab_index(int index);
    FocusHandle& tab_stop(bool stop);
    int tab_order_index() const { return m_cell->tab_index; }
    bool is_tab_stop() const { return m_cell->tab_stop && m_cell->tab_index >= 0; }

    void focus(Window& window) const;
    bool is_focused(const Window& window) const;
    /// This handle's element or one inside it has focus (as last painted).
    bool contains_focused(const Window& window, const App& app) const;
    /// This handle's element has focus or sits inside the focused one (as last painted).
    bool within_focused(const Window& window, const App& app) const;
    WeakFocusHandle downgrade() const;
    bool operator==(const FocusHandle& other) const { return id() == other.id(); }

private:
    friend class WeakFocusHandle;
    std::shared_ptr<detail::FocusCell> m_cell;
};

class WeakFocusHandle {
public:
    WeakFocusHandle() = default;
    explicit WeakFocusHandle(const FocusHandle& handle)
        : m_cell(handle.m_cell)
    {
    }
    std::optional<FocusHandle> upgrade() const;

private:
    std::weak_ptr<detail::FocusCell> m_cell;
};

} // namespace gui
