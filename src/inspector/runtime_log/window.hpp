// The runtime log window's view: a live copy of the application's diagnostics ring, filtered by level and
// category, paused or following the newest entry, cleared and saved from its toolbar. UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "inspector/runtime_log/runtime.hpp"
#include "window_host/pace.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runtime_log {

/// Nothing in the window moves by itself: it ticks at the window host's idle pace.
inline constexpr std::chrono::milliseconds REFRESH_PERIOD = window_host::IDLE_PERIOD;
inline constexpr uint8_t ALL_CATEGORIES = 255;
inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_RUNTIME_LOG";

/// Level filter 0 shows every level, 1 INFO and above, 2 WARN and above, 3 ERROR only; the category
/// filter one category, or every one at `ALL_CATEGORIES`.
bool visible(const RuntimeLogEntry& entry, uint8_t level_filter, uint8_t category_filter);

/// A toolbar button; `active` draws it in the lime colours.
gui::Div log_button(std::string_view id, gui::SharedString label, bool active);

class RuntimeLogWindow : public gui::Render<RuntimeLogWindow> {
public:
    RuntimeLogWindow(RuntimeHandle runtime, gui::Window& window, gui::Context<RuntimeLogWindow>& cx);

    /// Copies the ring every 100 ms for as long as the view lives, by the window host's rule.
    void start_refresh(gui::Context<RuntimeLogWindow>& cx);
    /// One refresh: while not paused, takes the ring when it changed; redraws only then.
    void refresh(gui::Context<RuntimeLogWindow>& cx);

    // The toolbar, the root and the keyboard; each does nothing unless `window` is the open log window.
    void toggle_pause(gui::Window& window, gui::Context<RuntimeLogWindow>& cx);
    void toggle_follow(gui::Window& window, gui::Context<RuntimeLogWindow>& cx);
    void cycle_level_filter(gui::Window& window, gui::Context<RuntimeLogWindow>& cx);
    void cycle_category_filter(gui::Window& window, gui::Context<RuntimeLogWindow>& cx);
    void clear(gui::Window& window, gui::Context<RuntimeLogWindow>& cx);
    /// Writes the whole ring to a new file in the background; the footer tells how it went.
    void save(gui::Window& window, gui::Context<RuntimeLogWindow>& cx);
    void focus(gui::Window& window, gui::Context<RuntimeLogWindow>& cx);
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<RuntimeLogWindow>& cx);

    gui::AnyElement render(gui::Window& window, gui::Context<RuntimeLogWindow>& cx) override;

    /// The entries that pass both filters.
    size_t visible_count() const;

    std::vector<RuntimeLogEntry> entries; ///< the view's copy of the ring, oldest first
    std::optional<std::string> status; ///< shown in the footer in place of the counts
    gui::FocusHandle focus_handle;
    RuntimeHandle runtime;
    std::shared_ptr<RuntimeLogStore> store;
    gui::UniformListScrollHandle scroll;
    bool paused = false;
    bool follow = true;
    uint8_t level_filter = 0;
    uint8_t category_filter = ALL_CATEGORIES;

private:
    /// Whether `window` is the open log window: the guard of every action.
    bool is_open_window(const gui::Window& window) const;
    /// Replaces the copy with `copy`, and the lines drawn from it.
    void take_entries(std::vector<RuntimeLogEntry> copy);
    /// The lines the filters let through, made again after the copy or a filter changed.
    void rebuild_rows();
    void scroll_to_bottom();

    /// The shown lines, shared with the list's row builder of the frames that draw them.
    struct Rows {
        std::vector<gui::SharedString> lines; ///< `format_entry` of each entry of the copy
        std::vector<RuntimeLogLevel> levels;
        std::vector<uint32_t> shown; ///< the entries that pass the filters
    };
    std::shared_ptr<const Rows> m_rows = std::make_shared<const Rows>();
    uint64_t m_seen_revision = 0;
    window_host::Ticks<RuntimeLogWindow> m_ticks { [](RuntimeLogWindow& self,
                                                       gui::Context<RuntimeLogWindow>& cx) {
        self.refresh(cx);
        return window_host::Pace::Idle;
    } };
};

} // namespace runtime_log
