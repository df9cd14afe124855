/*
 * Builds the settings dialog in one pass: it measures the layout from the content size, settles
 * the glass colours, then adds a navigation column and a page of rows that the registered features
 * build themselves. Search results are positions in the frame's row list, and choosing one sends
 * that position back through the frame's select callback. The frame is only borrowed during the
 * call, so event handlers copy the callbacks they need out of it. The glass scope has to be open
 * before any row is built, because widgets choose their fills while they are being constructed.
 */
#include "discovery/discovery_view/settings_dialog.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace palette = gui::kit::palette;

namespace discovery_view {

using gui::px;
using gui::rgb;
using gui::rgba;

// Named apart from the other overlays' helpers, which share a unity file with these.
namespace settings_parts {
namespace {

// The title bar is subtracted from the height only, the margin from both sides of each dimension.
constexpr float TITLE_BAR = 34;
constexpr float MARGIN = 16;
constexpr float MAX_WIDTH = 960;
constexpr float MAX_HEIGHT = 820;
// Compared with the dialog's width after margins, not with the window's: content 752 wide gives
// 720 and keeps the columns side by side, while 751 gives 719 and stacks them.
constexpr float NARROW_BELOW = 720;

using Handler = std::function<void(gui::Window&, gui::App&)>;

/// A solid colour, or the white wash that replaces it while glass is in effect.
gui::Color fill(bool glass, uint32_t solid, uint32_t wash)
{
    return glass ? rgba(wash) : rgb(solid);
}

/// Runs `action` on the activation keys when no modifier is held, and keeps the key.
void on_activation(gui::Div& element, std::shared_ptr<Handler> action)
{
    element.on_key_down([action](const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) {
        const auto& m = event.keystroke.modifiers;
        if (m.control || m.alt || m.platform || m.shift
            || !desktop_discovery::activation_key(event.keystroke.key))
            return;
        window.prevent_default();
        app.stop_propagation();
        (*action)(window, app);
    });
}

// Builds one search hit. The position is an index into the frame's rows, not into the results: if
// results holds 4 and 7, the second hit reports 7. It is also part of the element id, which keeps
// hits apart even when titles are equal. The caller checks the range, since the title is read
// straight away.
gui::Div result_row(const SettingsFrame& frame, size_t position, gui::Color hover)
{
    const std::string& title = frame.rows[position].title;
    // Copies the select callback and position, because the frame may be gone by the time the row
    // is pressed. The emptiness test sits inside, so click and key listeners can both run the
    // handler without one.
    auto action
        = std::make_shared<Handler>([select = frame.select, position](gui::Window& window, gui::App& app) {
              if (select)
                  select(position, window, app);
          });
    gui::Div item = gui::div()
                        .id(gui::ElementId(gui::SharedString("settings-search-result"), position))
                        .role(gui::Role::Button)
                        .focusable(0, true)
                        .aria_label(gui::SharedString("Open General setting: " + title))
                        .flex_none()
                        .min_h(px(36))
                        .p_x(px(10))
                        .flex()
                        .flex_row()
                        .items_center()
                        .rounded(px(6))
                        .text_sm()
                        .text_color(rgb(palette::TEXT_SECONDARY))
                        .cursor_pointer()
                        .hover([hover](gui::Style& s) { s.bg(hover).text_color(rgb(palette::TEXT)); })
                        .child(title)
                        .on_click([action](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
                            (*action)(window, app);
                        });
    // A press leaves the focus where it is (in the search field, mostly).
    item.on_mouse_down(gui::MouseButton::Left,
        [](const gui::MouseDownEvent&, gui::Window& window, gui::App&) { window.prevent_default(); });
    // Only the key is kept: the row neither moves focus nor edits the query.
    item.on_key_down([action](const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) {
        // The same key test as the shared helper, written out because that helper also prevents
        // the default action, which this row leaves alone.
        const auto& m = event.keystroke.modifiers;
        if (m.control || m.alt || m.platform || m.shift
            || !desktop_discovery::activation_key(event.keystroke.key))
            return;
        app.stop_propagation();
        (*action)(window, app);
    });
    return item;
}

// Lays out the search field, a label and a list that is either the page entry, a message or the
// hits. The searching flag decides, not the number of results: an empty result list shows the
// message only during a search.
gui::Div navigation(const SettingsFrame& frame, const SettingsLayout& layout, gui::Color hover)
{
    gui::Div nav = gui::div()
                       .id("settings-navigation")
                       .flex_none()
                       .p(px(14))
                       .flex()
                       .flex_col()
                       .gap(px(12))
                       .border_color(rgb(palette::RULE))
                       .bg(fill(frame.glass_active, palette::SURFACE, palette::GLASS_FILL));
    // Stacked, the navigation is a strip 150 high across the full width with its rule below; side
    // by side it is a column 248 wide with its rule on the right. At the smallest unstacked width
    // of 720 that leaves about 472 for the page. The choice must agree with the dialog's flex
    // direction, which is set from the same flag.
    if (layout.narrow)
        nav.w_full().h(px(150)).border_b_1();
    else
        nav.w(px(248)).h_full().border_r_1();

    nav.child(gui::div()
                  .id("settings-search")
                  .flex_none()
                  .w_full()
                  .h(px(36))
                  .child(gui::kit::text_input(frame.search).w_full().h(px(36))));
    nav.child(gui::div()
                  .id("settings-navigation-label")
                  .flex_none()
                  .text_xs()
                  .text_color(rgb(palette::TEXT_MUTED))
                  .child(std::string(frame.searching ? "RESULTS" : "SETTINGS")));

    // Only the list scrolls. With a minimum height of 0 it can become smaller than its content, so
    // the search field and label stay visible even in the strip of 150.
    gui::Div list = gui::div()
                        .id("settings-navigation-list")
                        .flex_1()
                        .min_h_0()
                        .overflow_y_scroll()
                        .flex()
                        .flex_col()
                        .gap(px(4));
    // There is a single page, so its entry is drawn as selected unconditionally.
    if (!frame.searching) {
        list.child(gui::div()
                       .id("settings-page-general-nav")
                       .role(gui::Role::Button)
                       .focusable(0, true)
                       .aria_selected(true)
                       .aria_label("General")
                       .flex_none()
                       .h(px(38))
                       .p_x(px(12))
                       .flex()
                       .flex_row()
                       .items_center()
                       .rounded(px(8))
                       .bg(fill(frame.glass_active, palette::RAISED, palette::WASH))
                       .text_sm()
                       .text_color(rgb(palette::TEXT))
                       .child("General"));
    } else if (frame.results.empty()) {
        list.child(gui::div()
                       .id("settings-no-results")
                       .p_y(px(12))
                       .text_sm()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child("No settings found."));
    } else {
        // Hits keep the order of the results. A position past the end of the rows is skipped, so
        // results computed for a longer row list cannot cause an invalid read.
        for (size_t position : frame.results)
            if (position < frame.rows.size())
                list.child(result_row(frame, position, hover));
    }
    return nav.child(std::move(list));
}

/// The frame every row shares around what its feature built: flashed rows take the dark lime border.
gui::Div row_frame(const SettingsFrame& frame, const registry::SettingsRow& row, gui::Div inside)
{
    inside.id(gui::ElementId(row.id)).flex_none().w_full().p(px(14)).rounded(px(8)).border_1();
    if (frame.highlight == row.id)
        inside.border_color(rgb(palette::ACCENT_DIM))
            .bg(fill(frame.glass_active, palette::RAISED, palette::WASH_STRONG));
    else
        inside.border_color(rgb(palette::RULE))
            .bg(fill(frame.glass_active, palette::CHROME, palette::GLASS_FILL));
    return inside;
}

// Stacks a fixed heading, up to two notices and the scrolling rows. The notices sit outside the
// scroll container, so they stay in view wherever the rows are scrolled to. The window and app are
// needed only for the rows' build functions, which run during this call.
gui::Div page(const SettingsFrame& frame, gui::Color hover, gui::Window& owner, gui::App& cx)
{
    gui::Div page = gui::div().id("settings-page-general").flex_1().min_w_0().min_h_0().flex().flex_col();
    // The page's fill is the dialog's own (transparent under glass): painting it again would only cost,
    // most of all while the modal fades in or out.

    auto close = std::make_shared<Handler>([close = frame.close](gui::Window& window, gui::App& app) {
        if (close)
            close(window, app);
    });
    gui::Div close_button
        = gui::div()
              .id("settings-close")
              .role(gui::Role::Button)
              .focusable(0, true)
              .aria_label("Close settings")
              .flex_none()
              .size(px(30))
              .rounded(px(6))
              .flex()
              .items_center()
              .justify_center()
              .text_color(rgb(palette::TEXT_SECONDARY))
              .cursor_pointer()
              .hover([hover](gui::Style& s) { s.bg(hover).text_color(rgb(palette::TEXT)); })
              .child("\u00d7")
              .on_click([close](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
                  // The click ends at the button, so nothing around it handles the same press
                  // after the dialog has been asked to close.
                  app.stop_propagation();
                  (*close)(window, app);
              });
    on_activation(close_button, close);
    page.child(
        gui::div()
            .flex_none()
            .pl(px(24))
            .pr(px(24))
            .pt(px(22))
            .pb(px(14))
            .flex()
            .flex_row()
            .items_start()
            .gap(px(12))
            .child(gui::div()
                       .flex_1()
                       .min_w_0()
                       .flex()
                       .flex_col()
                       .gap(px(5))
                       .child(gui::div().text_size(px(22)).text_color(rgb(palette::TEXT)).child("General"))
                       .child(gui::div()
                                  .text_sm()
                                  .text_color(rgb(palette::TEXT_MUTED))
                                  .child("Global preferences for the native ORVILAN desktop app.")))
            .child(std::move(close_button)));

    // Independent of the save warning below: both notices can be shown together.
    if (frame.sounds_disabled)
        page.child(
            gui::div()
                .id("settings-sound-disabled")
                .role(gui::Role::Note)
                .flex_none()
                .m_x(px(24))
                .mb(px(8))
                .p(px(10))
                .rounded(px(6))
                .bg(fill(frame.glass_active, palette::SURFACE, palette::GLASS_FILL))
                .text_xs()
                .text_color(rgb(palette::TEXT_MUTED))
                .child("Sounds are disabled for this process by ORVILAN_DISABLE_SOUND. Saved preferences "
                       "are preserved."));
    if (frame.save_warning)
        page.child(gui::div()
                       .id("settings-save-warning")
                       .role(gui::Role::Alert)
                       .flex_none()
                       .m_x(px(24))
                       .mb(px(8))
                       .text_xs()
                       .text_color(rgb(palette::WARNING))
                       .child(*frame.save_warning));

    gui::Div scroll = gui::div()
                          .id("settings-general-scroll")
                          .flex_1()
                          .min_h_0()
                          .overflow_y_scroll()
                          .track_scroll(frame.scroll)
                          .p_x(px(24))
                          .pb(px(24))
                          .flex()
                          .flex_col()
                          .gap(px(10));
    // Without a main object no row is built and the page keeps only its heading and notices. A row
    // with no build function is skipped here, yet its title can still appear among the search
    // hits. Build functions run in registration order of the frame's list, each time the dialog is
    // built.
    if (frame.main)
        for (const registry::SettingsRow& row : frame.rows)
            if (row.build)
                scroll.child(row_frame(frame, row, row.build(*frame.main, owner, cx)));
    // The wheel goes no further than the page once its scroll container (which sees it first) had it;
    // a listener on the container itself would run before its own scrolling and stop that too.
    page.on_scroll_wheel(
        [](const gui::ScrollWheelEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); });
    return page.child(std::move(scroll));
}

} // namespace
} // namespace settings_parts

using namespace settings_parts;

// Subtracts the fixed parts, then limits the result to between 1 and the maximum. Content of 1000
// × 800 gives min(968, 960) = 960 wide and 800 - 34 - 32 = 734 high, not narrow. The lower limit
// keeps both sizes positive when the window is smaller than its margins.
SettingsLayout settings_layout(gui::Size content)
{
    SettingsLayout layout;
    layout.width = std::min(std::max(float(content.width) - 2 * MARGIN, 1.0f), MAX_WIDTH);
    layout.height = std::min(std::max(float(content.height) - TITLE_BAR - 2 * MARGIN, 1.0f), MAX_HEIGHT);
    layout.narrow = layout.width < NARROW_BELOW;
    return layout;
}

// The order matters: layout and glass scope first, then the dialog's own box, and the children
// last, once the frosted wrapper has taken the box and returned it.
gui::Div settings_dialog(const SettingsFrame& frame, gui::Window& window, gui::App& app)
{
    SettingsLayout layout = settings_layout(frame.content);
    // Shared widgets built inside pick their translucent fills while a glass scope is open.
    std::optional<ui::glass::GlassScope> scope;
    // Held in an optional so that the scope exists only with glass on, yet lasts until the
    // function returns. Declared inside the condition, it would close before the navigation and
    // page are built.
    if (frame.glass_active)
        scope.emplace();
    // Computed once and passed down, so search hits and the close button share the same hover
    // fill.
    gui::Color hover = fill(frame.glass_active, palette::RAISED, palette::WASH_STRONG);
    gui::Div dialog
        = gui::div()
              .id("settings-dialog")
              .role(gui::Role::Dialog)
              .aria_label("Settings")
              .w(px(layout.width))
              .h(px(layout.height))
              .flex()
              .overflow_hidden()
              .rounded(px(14))
              .border_1()
              .border_color(frame.glass_active ? rgba(palette::GLASS_BORDER) : rgb(palette::BORDER))
              .bg(rgb(palette::CHROME))
              .shadow_lg();
    // Uses the layout flag that also sizes the navigation: the strip needs a column, the side
    // panel a row.
    if (layout.narrow)
        dialog.flex_col();
    else
        dialog.flex_row();
    dialog = ui::glass::frosted(
        std::move(dialog), { { 14, 14, 14, 14 }, palette::tint(palette::CHROME, 0x99), 1 });
    dialog.child(navigation(frame, layout, hover));
    dialog.child(page(frame, hover, window, app));
    return dialog;
}

} // namespace discovery_view
