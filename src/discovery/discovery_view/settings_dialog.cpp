#include "discovery/discovery_view/settings_dialog.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/switch.hpp"
#include "gui/platform/window.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace palette = gui::kit::palette;

namespace discovery_view {

using desktop_ui_settings::NavigationDensity;
using desktop_ui_settings::WindowMaterial;
using gui::px;
using gui::rgb;
using gui::rgba;

// Named apart from the other overlays' helpers, which share a unity file with these.
namespace settings_parts {
namespace {

constexpr float TITLE_BAR = 34;
constexpr float MARGIN = 16;
constexpr float MAX_WIDTH = 960;
constexpr float MAX_HEIGHT = 820;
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

gui::Div result_row(const SettingsFrame& frame, app::SettingsRow row, gui::Color hover)
{
    std::string title(app::settings_title(row));
    auto action = std::make_shared<Handler>([select = frame.select, row](gui::Window& window, gui::App& app) {
        if (select)
            select(row, window, app);
    });
    gui::Div item = gui::div()
                        .id(gui::ElementId(
                            gui::SharedString("settings-search-result"), app::settings_page_position(row)))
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
        const auto& m = event.keystroke.modifiers;
        if (m.control || m.alt || m.platform || m.shift
            || !desktop_discovery::activation_key(event.keystroke.key))
            return;
        app.stop_propagation();
        (*action)(window, app);
    });
    return item;
}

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

    gui::Div list = gui::div()
                        .id("settings-navigation-list")
                        .flex_1()
                        .min_h_0()
                        .overflow_y_scroll()
                        .flex()
                        .flex_col()
                        .gap(px(4));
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
        for (app::SettingsRow row : frame.results)
            list.child(result_row(frame, row, hover));
    }
    return nav.child(std::move(list));
}

/// The frame every row shares: flashed rows take the dark lime border.
gui::Div row_frame(const SettingsFrame& frame, app::SettingsRow row)
{
    bool flashed = frame.highlight == row;
    gui::Div frame_div = gui::div()
                             .id(gui::ElementId(std::string(app::settings_row_element_id(row))))
                             .flex_none()
                             .w_full()
                             .p(px(14))
                             .rounded(px(8))
                             .border_1();
    if (flashed)
        frame_div.border_color(rgb(palette::ACCENT_DIM))
            .bg(fill(frame.glass_active, palette::RAISED, palette::WASH_STRONG));
    else
        frame_div.border_color(rgb(palette::RULE))
            .bg(fill(frame.glass_active, palette::CHROME, palette::GLASS_FILL));
    return frame_div;
}

gui::Div title(std::string text)
{
    return gui::div().text_sm().text_color(rgb(palette::TEXT)).child(std::move(text));
}

gui::Div description(std::string text)
{
    return gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(std::move(text));
}

gui::Div switch_row(const SettingsFrame& frame, app::SettingsRow row, std::string heading, std::string detail,
    gui::ElementId switch_id, bool on, bool disabled, std::string label,
    const std::function<void(bool, gui::Window&, gui::App&)>& change)
{
    auto toggle
        = gui::kit::switch_(std::move(switch_id), on)
              .aria_label(gui::SharedString(std::move(label)))
              .on_change([change](bool value, const gui::ClickEvent&, gui::Window& window, gui::App& app) {
                  if (change)
                      change(value, window, app);
              });
    toggle.disabled(disabled);
    return row_frame(frame, row)
        .min_h(px(76))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(16))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .flex()
                   .flex_col()
                   .gap(px(4))
                   .child(title(std::move(heading)))
                   .child(description(std::move(detail))))
        .child(std::move(toggle));
}

gui::Div choice_button(const SettingsFrame& frame, std::string_view group, size_t index,
    std::string_view label, bool selected, bool available, std::shared_ptr<Handler> choose)
{
    gui::Div button = gui::div()
                          .id(gui::ElementId(gui::SharedString(std::string(group)), index))
                          .role(gui::Role::Button)
                          .aria_label(gui::SharedString(std::string(label)))
                          .aria_selected(selected)
                          .flex_none()
                          .h(px(32))
                          .p_x(px(10))
                          .flex()
                          .flex_row()
                          .items_center()
                          .justify_center()
                          .rounded(px(6))
                          .border_1()
                          .text_xs()
                          .child(std::string(label));
    if (selected)
        button.border_color(rgb(palette::ACCENT_DIM))
            .bg(fill(frame.glass_active, palette::RAISED, palette::WASH_STRONG));
    else
        button.border_color(rgb(palette::BORDER))
            .bg(fill(frame.glass_active, palette::SURFACE, palette::WASH));
    button.text_color(rgb(!available ? palette::TEXT_MUTED
            : selected               ? palette::TEXT
                                     : palette::TEXT_SECONDARY));
    if (!available)
        return button.aria_disabled(true);
    button.focusable(0, true).cursor_pointer().on_click(
        [choose](const gui::ClickEvent&, gui::Window& window, gui::App& app) { (*choose)(window, app); });
    on_activation(button, choose);
    return button;
}

gui::Div choice_row(const SettingsFrame& frame, app::SettingsRow row, std::string heading, std::string detail,
    gui::Div buttons)
{
    return row_frame(frame, row)
        .min_h(px(100))
        .flex()
        .flex_col()
        .gap(px(10))
        .child(title(std::move(heading)))
        .child(description(std::move(detail)))
        .child(std::move(buttons));
}

gui::Div choices()
{
    return gui::div().flex().flex_row().flex_wrap().gap(px(8));
}

gui::Div version_row(const SettingsFrame& frame)
{
    return row_frame(frame, app::SettingsRow::Version)
        .min_h(px(88))
        .flex()
        .flex_col()
        .gap(px(6))
        .child(title("ORVILAN"))
        .child(gui::div()
                   .text_xs()
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .child(settings_product_line(frame.build)))
        .child(gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child("Build " + frame.build.commit))
        .child(gui::div()
                   .id("settings-update-section")
                   .mt(px(6))
                   .pt(px(8))
                   .border_t_1()
                   .border_color(rgb(palette::RULE))
                   .flex()
                   .flex_col()
                   .gap(px(6))
                   .child(gui::div().text_xs().text_color(rgb(palette::ACCENT)).child(frame.build.badge))
                   .child(gui::div()
                              .text_xs()
                              .text_color(rgb(palette::TEXT_MUTED))
                              .child("Updates are not in this build.")));
}

gui::Div density_row(const SettingsFrame& frame)
{
    static constexpr std::array<std::pair<NavigationDensity, std::string_view>, 3> VALUES = { {
        { NavigationDensity::Full, "Full" },
        { NavigationDensity::SidebarOnly, "Sidebar only" },
        { NavigationDensity::Focus, "Focus" },
    } };
    gui::Div buttons = choices();
    for (size_t i = 0; i < VALUES.size(); ++i) {
        auto [value, label] = VALUES[i];
        auto choose
            = std::make_shared<Handler>([set = frame.set_density, value](gui::Window& w, gui::App& a) {
                  if (set)
                      set(value, w, a);
              });
        buttons.child(choice_button(frame, "settings-navigation-density-option", i, label,
            frame.preferences.density == value, true, std::move(choose)));
    }
    return choice_row(frame, app::SettingsRow::NavigationDensity, "Navigation density",
        "Choose the shell regions that remain visible around the workspace.", std::move(buttons));
}

gui::Div material_row(const SettingsFrame& frame)
{
    static constexpr std::array<std::pair<WindowMaterial, std::string_view>, 3> VALUES = { {
        { WindowMaterial::Solid, "Solid" },
        { WindowMaterial::Mica, "Mica" },
        { WindowMaterial::Acrylic, "Acrylic" },
    } };
    bool transparency = frame.preferences.transparency_available;
    gui::Div buttons = choices();
    for (size_t i = 0; i < VALUES.size(); ++i) {
        auto [value, label] = VALUES[i];
        auto choose
            = std::make_shared<Handler>([set = frame.set_material, value](gui::Window& w, gui::App& a) {
                  if (set)
                      set(value, w, a);
              });
        bool available = value == WindowMaterial::Solid || transparency;
        buttons.child(choice_button(frame, "settings-window-material-option", i, label,
            frame.preferences.material == value, available, std::move(choose)));
    }
    return choice_row(frame, app::SettingsRow::WindowMaterial, "Window material",
        transparency
            ? "Let the desktop show through ORVILAN's windows. Mica and Acrylic need Windows 11 22H2 or "
              "later, go flat while a window is in the background, turn text antialiasing grayscale "
              "(no ClearType), and cost some GPU time."
            : "Unavailable: turn on Windows Settings > Personalization > Colors > Transparency effects "
              "first.",
        std::move(buttons));
}

gui::Div page(const SettingsFrame& frame, gui::Color hover)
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

    const SettingsPreferences& prefs = frame.preferences;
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
    scroll.child(version_row(frame));
    scroll.child(switch_row(frame, app::SettingsRow::CompletionSound, "Completion sound",
        "Chime after a live top-level agent response completes successfully.", "settings-sound-completion",
        prefs.completion_sound, frame.sounds_disabled, "Play a sound when an agent response completes",
        frame.set_completion_sound));
    scroll.child(switch_row(frame, app::SettingsRow::InputRequestSound, "Input request sound",
        "Chime once for a new actionable approval, user-input request, or elicitation.",
        "settings-sound-input-request", prefs.input_request_sound, frame.sounds_disabled,
        "Play a sound when an agent needs input", frame.set_input_request_sound));
    scroll.child(density_row(frame));
    scroll.child(switch_row(frame, app::SettingsRow::FrostedGlass, "Frosted glass",
        prefs.glass_forced_off
            ? "Turned off for this run (ORVILAN_DISABLE_GLASS or a benchmark)."
            : "Menus, HUD cards and sidebars blur what is behind them. Off draws them solid.",
        "settings-glass-ui", prefs.glass, prefs.glass_forced_off,
        "Frost floating panels with a live blur of what is behind them", frame.set_glass));
    scroll.child(material_row(frame));
    // The wheel goes no further than the page once its scroll container (which sees it first) had it;
    // a listener on the container itself would run before its own scrolling and stop that too.
    page.on_scroll_wheel(
        [](const gui::ScrollWheelEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); });
    return page.child(std::move(scroll));
}

} // namespace
} // namespace settings_parts

using namespace settings_parts;

SettingsLayout settings_layout(gui::Size content)
{
    SettingsLayout layout;
    layout.width = std::min(std::max(float(content.width) - 2 * MARGIN, 1.0f), MAX_WIDTH);
    layout.height = std::min(std::max(float(content.height) - TITLE_BAR - 2 * MARGIN, 1.0f), MAX_HEIGHT);
    layout.narrow = layout.width < NARROW_BELOW;
    return layout;
}

std::string settings_product_line(const SettingsBuild& build)
{
    return "Product v" + build.product_version + " \u00b7 v" + build.library_version;
}

gui::Div settings_dialog(const SettingsFrame& frame)
{
    SettingsLayout layout = settings_layout(frame.content);
    // Shared widgets built inside pick their translucent fills while a glass scope is open.
    std::optional<ui::glass::GlassScope> scope;
    if (frame.glass_active)
        scope.emplace();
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
    if (layout.narrow)
        dialog.flex_col();
    else
        dialog.flex_row();
    dialog = ui::glass::frosted(
        std::move(dialog), { { 14, 14, 14, 14 }, palette::tint(palette::CHROME, 0x99), 1 });
    dialog.child(navigation(frame, layout, hover));
    dialog.child(page(frame, hover));
    return dialog;
}

} // namespace discovery_view
