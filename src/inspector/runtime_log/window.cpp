/*
 * Shows the runtime log in a window of its own and handles its buttons and keys. The shared store
 * holds the ring; the view keeps a copy in entries and derives m_rows from it for drawing.
 * Refreshing, resuming and clearing renew the copy, while the filters just rebuild the rows, and a
 * change ends in cx.notify to get a frame. User actions first check that this window is still the
 * one recorded in the runtime. Saving reads the store directly and leaves the file work to a
 * background task.
 */
#include "inspector/runtime_log/window.hpp"

#include "chrome/titlebar.hpp"
#include "gui/core/executor.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/scrollbar.hpp"
#include "gui/platform/window.hpp"
#include "inspector/runtime_log/save.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace palette = gui::kit::palette;

namespace runtime_log {

using gui::px;
using gui::rgb;
using Cx = gui::Context<RuntimeLogWindow>;

namespace {

/// "ORVILAN RUNTIME LOG" with "PAUSED" or "LIVE".
gui::Div runtime_log_titlebar(bool paused, bool maximized)
{
    return ui::chrome::tool_titlebar("runtime-log-title-bar", palette::STAGE, "ORVILAN RUNTIME LOG",
        paused ? "PAUSED" : "LIVE", maximized);
}

// Indexed by level_filter, so the order must follow the RuntimeLogLevel values: entry 2, "LEVEL:
// WARN+", goes with a minimum level of 2.
constexpr std::array<std::string_view, 4> LEVEL_FILTER_LABELS
    = { "LEVEL: ALL", "LEVEL: INFO+", "LEVEL: WARN+", "LEVEL: ERROR" };

uint32_t level_colour(RuntimeLogLevel level)
{
    switch (level) {
    case RuntimeLogLevel::Debug:
        return palette::TEXT_MUTED;
    case RuntimeLogLevel::Info:
        return palette::TEXT;
    case RuntimeLogLevel::Warn:
        return palette::WARNING;
    case RuntimeLogLevel::Error:
        return palette::DANGER;
    }
    return palette::TEXT;
}

struct SaveJob {
    std::vector<std::filesystem::path> candidates;
    std::string text;
};

// Compares without regard to case, so name must be given in lower case. The cast is needed because
// tolower is undefined for negative char values.
bool key_is(const gui::Keystroke& keystroke, char name)
{
    return keystroke.key.size() == 1 && std::tolower(static_cast<unsigned char>(keystroke.key[0])) == name;
}

bool is_escape(const gui::Keystroke& keystroke)
{
    std::string lower = keystroke.key;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower == "escape";
}

/// A toolbar button whose left release calls `action` on the view.
gui::Div toolbar_button(gui::Div button, Cx& cx, void (RuntimeLogWindow::*action)(gui::Window&, Cx&))
{
    return std::move(button.on_mouse_up(gui::MouseButton::Left,
        cx.listener([action](RuntimeLogWindow& self, const gui::MouseUpEvent&, gui::Window& window, Cx& vcx) {
            (self.*action)(window, vcx);
        })));
}

} // namespace

bool visible(const RuntimeLogEntry& entry, uint8_t level_filter, uint8_t category_filter)
{
    // Relies on the levels being numbered from least to most severe. With a filter of 2, Info (1)
    // is hidden while Warn (2) and Error (3) stay.
    if (uint8_t(entry.level) < level_filter)
        return false;
    return category_filter == ALL_CATEGORIES || category_filter == uint8_t(entry.category);
}

gui::Div log_button(std::string_view id, gui::SharedString label, bool active)
{
    return std::move(
        gui::div()
            .id(std::string(id))
            .role(gui::Role::Button)
            .h(px(28))
            .flex_none()
            .p_x(px(8))
            .flex()
            .flex_row()
            .items_center()
            .border_1()
            .rounded(px(2))
            .text_xs()
            .cursor_pointer()
            .text_color(rgb(active ? palette::ACCENT_BRIGHT : palette::TEXT_SECONDARY))
            .border_color(rgb(active ? palette::ACCENT : palette::BORDER))
            .bg(rgb(active ? palette::SURFACE : palette::STAGE))
            .hover([](gui::Style& s) { s.text_color(rgb(palette::ACCENT_BRIGHT)).bg(rgb(palette::RAISED)); })
            .child(std::move(label)));
}

// Members are initialised in the order of their declaration, not of this list. focus_handle has to
// come before runtime, which empties runtime_in, and store after it, as it reads the member. The
// runtime must already hold a focus handle.
RuntimeLogWindow::RuntimeLogWindow(RuntimeHandle runtime_in, gui::Window&, Cx&)
    : focus_handle(*runtime_in->focus)
    , runtime(std::move(runtime_in))
    , store(runtime->store)
{
}

void RuntimeLogWindow::start_refresh(Cx& cx)
{
    m_ticks.start(cx);
}

void RuntimeLogWindow::refresh(Cx& cx)
{
    if (paused || !store)
        return;
    // The revision is read before the snapshot. An entry that lands between the two is then at
    // worst copied again on the next tick; read the other way round, it could count as seen
    // without being in the copy.
    uint64_t revision = store->revision();
    if (revision == m_seen_revision)
        return; // the ring is as the copy was taken
    m_seen_revision = revision;
    std::vector<RuntimeLogEntry> copy = store->snapshot();
    if (copy == entries)
        return;
    take_entries(std::move(copy));
    if (follow)
        scroll_to_bottom();
    cx.notify();
}

void RuntimeLogWindow::take_entries(std::vector<RuntimeLogEntry> copy)
{
    entries = std::move(copy);
    rebuild_rows();
}

// lines and levels have an element for every entry, while shown has just the positions that pass
// the filters. With a debug, an info and a warning entry and the filter at INFO+, shown becomes 1,
// 2.
void RuntimeLogWindow::rebuild_rows()
{
    auto rows = std::make_shared<Rows>();
    rows->lines.reserve(entries.size());
    rows->levels.reserve(entries.size());
    for (size_t index = 0; index < entries.size(); ++index) {
        const RuntimeLogEntry& entry = entries[index];
        rows->lines.emplace_back(format_entry(entry));
        rows->levels.push_back(entry.level);
        if (visible(entry, level_filter, category_filter))
            rows->shown.push_back(uint32_t(index));
    }
    // Puts a new object in place and leaves the old one untouched, because a list builder from an
    // earlier frame may still share it.
    m_rows = std::move(rows);
}

void RuntimeLogWindow::scroll_to_bottom()
{
    // Clamped to the end of the list when the next frame lays it out.
    scroll.set_offset(std::numeric_limits<float>::max());
}

bool RuntimeLogWindow::is_open_window(const gui::Window& window) const
{
    // Compares ids as well as the open flag, so a window whose record was cleared or taken over by
    // another window has its actions ignored.
    return runtime && runtime->open && runtime->window == window.id();
}

void RuntimeLogWindow::toggle_pause(gui::Window& window, Cx& cx)
{
    if (!is_open_window(window))
        return;
    paused = !paused;
    if (!paused && store) {
        m_seen_revision = store->revision();
        take_entries(store->snapshot());
        if (follow)
            scroll_to_bottom();
    }
    cx.notify();
}

void RuntimeLogWindow::toggle_follow(gui::Window& window, Cx& cx)
{
    if (!is_open_window(window))
        return;
    follow = !follow;
    if (follow)
        scroll_to_bottom();
    cx.notify();
}

void RuntimeLogWindow::cycle_level_filter(gui::Window& window, Cx& cx)
{
    if (!is_open_window(window))
        return;
    // Steps 0, 1, 2, 3 and back to 0. The rows are rebuilt from the present copy, so this works
    // during a pause too.
    level_filter = uint8_t((level_filter + 1) % 4);
    rebuild_rows();
    cx.notify();
}

void RuntimeLogWindow::cycle_category_filter(gui::Window& window, Cx& cx)
{
    if (!is_open_window(window))
        return;
    // Tested first because ALL_CATEGORIES lies above the category values, and the next branch
    // would otherwise send it back to itself. Categories are stepped by number, so they must be
    // contiguous and end with Network.
    if (category_filter == ALL_CATEGORIES)
        category_filter = 0;
    else if (category_filter >= uint8_t(RuntimeLogCategory::Network))
        category_filter = ALL_CATEGORIES;
    else
        ++category_filter;
    rebuild_rows();
    cx.notify();
}

void RuntimeLogWindow::clear(gui::Window& window, Cx& cx)
{
    if (!is_open_window(window))
        return;
    if (store) {
        store->clear();
        m_seen_revision = store->revision();
    }
    // The copy is emptied here directly, since refresh does nothing while paused.
    take_entries({});
    status = "CLEARED SESSION BUFFER";
    cx.notify();
}

void RuntimeLogWindow::save(gui::Window& window, Cx& cx)
{
    if (!is_open_window(window))
        return;
    auto fail = [&](const Error& error) {
        status = "SAVE FAILED: " + error.text();
        cx.notify();
    };
    auto millis = unix_millis_now();
    if (!millis)
        return fail(millis.error());
    auto candidates = save_candidates(runtime->environment, *millis);
    if (!candidates)
        return fail(candidates.error());
    // Taken now: entries recorded after the press are not in the file.
    std::string text = store ? store->export_text() : std::string();
    // Names the first candidate, and must read it before the list is moved into the job. The write
    // may end up at a later candidate; the SAVED message gives the path really used.
    status = "SAVING " + candidates->front().string();
    cx.notify();
    // Made before the task: a non-trivial temporary inside a co_await expression is destroyed twice by
    // GCC 12.
    auto job = std::make_shared<const SaveJob>(SaveJob { std::move(*candidates), std::move(text) });
    // Shares ownership of the job and touches nothing of the view, so it can run on another thread
    // and outlive the window.
    auto write = [job] { return write_runtime_log(job->candidates, job->text); };
    cx.spawn([write](gui::WeakEntity<RuntimeLogWindow> weak, gui::AsyncApp async) -> gui::Task<> {
          // File access blocks, so it goes to the background executor; the status is then set
          // through the view's weak handle.
          auto writing = async.background_executor().spawn(write);
          auto written = co_await std::move(writing);
          // A window closed meanwhile drops the outcome; the file is written all the same.
          (void)weak.update(async, [&](RuntimeLogWindow& self, Cx& vcx) {
              self.status = written ? "SAVED " + written->string() : "SAVE FAILED: " + written.error().text();
              vcx.notify();
          });
      }).detach();
}

void RuntimeLogWindow::focus(gui::Window& window, Cx&)
{
    if (!is_open_window(window))
        return;
    window.activate_window();
    window.focus(focus_handle);
}

void RuntimeLogWindow::key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    if (!is_open_window(window))
        return;
    const gui::Keystroke& keystroke = event.keystroke;
    bool close_key = is_escape(keystroke)
        || (key_is(keystroke, 'l') && keystroke.modifiers.secondary() && keystroke.modifiers.shift);
    if (!close_key)
        return;
    window.request_close(cx);
    // The handler is registered for the capture phase, so stopping here keeps the closing key from
    // elements further in. Other keys pass on untouched.
    cx.stop_propagation();
}

size_t RuntimeLogWindow::visible_count() const
{
    return m_rows->shown.size();
}

gui::AnyElement RuntimeLogWindow::render(gui::Window& host_window, Cx& cx)
{
    std::string category_label = category_filter == ALL_CATEGORIES
        ? std::string("CATEGORY: ALL")
        : "CATEGORY: " + std::string(label(RuntimeLogCategory(category_filter)));
    // The pause button names what a press will do, the follow button the present state. The mask
    // in the level label keeps the index within the four labels.
    gui::Div toolbar
        = gui::div()
              .flex()
              .flex_row()
              .items_center()
              .h(px(48))
              .flex_none()
              .p(px(10))
              .gap(px(6))
              .min_w_0()
              .child(toolbar_button(
                  log_button("runtime-log-pause",
                      paused ? gui::SharedString("RESUME") : gui::SharedString("PAUSE"), paused),
                  cx, &RuntimeLogWindow::toggle_pause))
              .child(toolbar_button(
                  log_button("runtime-log-follow",
                      follow ? gui::SharedString("FOLLOWING") : gui::SharedString("FOLLOW"), follow),
                  cx, &RuntimeLogWindow::toggle_follow))
              .child(toolbar_button(log_button("runtime-log-level-filter",
                                        gui::SharedString(LEVEL_FILTER_LABELS[level_filter & 3]), false),
                  cx, &RuntimeLogWindow::cycle_level_filter))
              .child(toolbar_button(log_button("runtime-log-category-filter",
                                        gui::SharedString(std::move(category_label)), false),
                  cx, &RuntimeLogWindow::cycle_category_filter))
              .child(toolbar_button(
                  log_button("runtime-log-clear", "CLEAR", false), cx, &RuntimeLogWindow::clear))
              .child(toolbar_button(
                  log_button("runtime-log-save", "SAVE LOG", false), cx, &RuntimeLogWindow::save));

    std::string footer = status
        ? *status
        : std::to_string(m_rows->shown.size()) + " VISIBLE / " + std::to_string(entries.size()) + " BUFFERED";
    // Each line is 20 high with 2 below it: one row height, so only the rows in view are built.
    auto build_rows = [rows = m_rows](gui::Range range, gui::Window&, gui::App&) {
        // The builder shares ownership of its rows, so the list still has its data if m_rows is
        // replaced before it builds.
        std::vector<gui::AnyElement> built;
        built.reserve(range.size());
        for (size_t row = range.start; row < range.end && row < rows->shown.size(); ++row) {
            // Goes from the position among visible rows to the position in the full copy, which
            // lines and levels use.
            uint32_t index = rows->shown[row];
            built.push_back(gui::div().w_full().h(px(22)).flex_none().child(
                gui::div()
                    .w_full()
                    .min_w_0()
                    .h(px(20))
                    .flex()
                    .items_center()
                    .text_xs()
                    .font_family("Menlo")
                    .truncate()
                    .text_color(rgb(level_colour(rows->levels[index])))
                    .child(rows->lines[index])));
        }
        return built;
    };

    // Toolbar and footer keep their heights and the list takes the rest; min_h_0 lets it shrink
    // below its content and scroll. The count given to the list is the filtered one, from the same
    // rows object the builder holds.
    return gui::div()
        .id("runtime-log-window")
        .size_full()
        .flex()
        .flex_col()
        .bg(rgb(palette::STAGE))
        .text_color(rgb(palette::TEXT))
        .track_focus(focus_handle)
        .key_context(gui::SharedString(KEY_CONTEXT))
        .on_mouse_up(gui::MouseButton::Left,
            cx.listener([](RuntimeLogWindow& self, const gui::MouseUpEvent&, gui::Window& window, Cx& vcx) {
                // A left release in the window brings it to the front and gives it the keyboard,
                // which key_down needs.
                self.focus(window, vcx);
            }))
        .capture_key_down(cx.listener(&RuntimeLogWindow::key_down))
        .child(runtime_log_titlebar(
            paused, host_window.window_bounds().state == gui::WindowBounds::State::Maximized))
        .child(gui::div()
                   .flex_none()
                   .border_b(px(1))
                   .border_color(rgb(palette::RULE))
                   .child(gui::kit::horizontal_scroll_area("runtime-log-toolbar", std::move(toolbar))))
        .child(gui::uniform_list("runtime-log-scroll", m_rows->shown.size(), std::move(build_rows))
                   .track_scroll(scroll)
                   .flex_1()
                   .min_w_0()
                   .min_h_0()
                   .w_full()
                   .pt(px(10))
                   .p_x(px(10))
                   .pb(px(8)))
        .child(gui::div()
                   .id("runtime-log-footer")
                   .w_full()
                   .h(px(26))
                   .flex_none()
                   .flex()
                   .flex_row()
                   .items_center()
                   .p_x(px(10))
                   .border_t(px(1))
                   .border_color(rgb(palette::RULE))
                   .text_xs()
                   .text_color(rgb(palette::TEXT_MUTED))
                   .child(gui::div().min_w_0().truncate().child(std::move(footer))));
}

} // namespace runtime_log
