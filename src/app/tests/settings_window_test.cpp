// The settings dialog in the main window: its search, the flash of a chosen row, its sizes, reopening,
// and what its rows change and save. Driven through the window's events (Qt's where the test says so).
#include "app/desktop_app.hpp"
#include "app/features.hpp"
#include "app/tests/window_harness.hpp"
#include "chat/notification_sound.hpp"
#include "chrome/window_settings.hpp"
#include "discovery/discovery_view/settings_dialog.hpp"
#include "registry/commands.hpp"
#include "registry/registry.hpp"
#include "shell/build_info.hpp"
#include "ui/glass.hpp"

#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace app::settings_test {
namespace {

using namespace std::chrono_literals;
using desktop_ui_settings::NavigationDensity;
using desktop_ui_settings::WindowMaterial;
using ui::settings_modal::ModalPhase;

struct SettingsWindow : window_test::WindowFixture {
    /// `more`: a feature of the test's own, offering beside the build's features.
    explicit SettingsWindow(gui::Size size = { 1280, 720 },
        std::optional<std::filesystem::path> data_root = {}, bool qt = false,
        registry::Feature more = nullptr)
        : WindowFixture(gui::test::TestOptions { .qt_windows = qt })
    {
        if (more) {
            auto offers = std::make_shared<registry::Registry>(*features());
            more(*offers);
            registry::install(app.app(), std::move(offers));
        }
        DesktopInputs inputs;
        inputs.data_root = std::move(data_root);
        open(std::move(inputs), size);
    }
    std::optional<std::string> flashed() { return discovery().desk()->settings_highlight; }
    void type(std::string_view text)
    {
        window->type(text);
        window->draw();
    }
    void advance(std::chrono::milliseconds delta)
    {
        app.advance(delta);
        window->draw();
    }
    const gui::kit::InputState& field() { return discovery().fields()->settings_search.read(app.app()); }
    std::string query() { return field().text(); }
    bool field_focused() { return field().focus_handle().is_focused(window->window()); }
    /// Ctrl+, from Closed: an empty query with the field focused.
    void open_fresh()
    {
        if (discovery().settings_modal.phase() != ModalPhase::Closed) {
            key("ctrl-,");
            advance(200ms);
        }
        key("ctrl-,");
        ASSERT_TRUE(discovery().settings_modal.shown());
        ASSERT_TRUE(field_focused());
    }
};

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// The page rows' element ids, in page order.
const std::vector<std::string> PAGE_ROWS
    = { "settings-build-information", "settings-completion-row", "settings-input-request-row",
          "settings-navigation-density", "settings-glass-row", "settings-window-material" };

TEST(SettingsDialog, TheQueryFiltersTheNavigationColumn)
{
    struct Case {
        const char* query;
        const char* label;
        std::vector<size_t> results; ///< page positions
        bool no_results = false;
    };
    const Case cases[] = {
        { "", "SETTINGS", {} },
        { "   ", "SETTINGS", {} },
        { "  SOUND ", "RESULTS", { 1, 2 } },
        { "orvilan", "RESULTS", { 0 } },
        { "glass", "RESULTS", { 4 } },
        { "n", "RESULTS", { 0, 1, 2, 3, 5 } },
        { "xyz", "RESULTS", {}, true },
        // Only A to Z fold: no title holds this capital.
        { "\u00c9", "RESULTS", {}, true },
    };
    SettingsWindow w;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("query \"") + c.query + "\"");
        w.open_fresh();
        w.type(c.query);
        EXPECT_EQ(w.text("settings-navigation-label"), c.label);
        bool searching = std::string_view(c.label) == "RESULTS";
        EXPECT_EQ(w.has("settings-page-general-nav"), !searching);
        EXPECT_EQ(w.has("settings-no-results"), c.no_results);
        if (c.no_results) {
            EXPECT_EQ(w.text("settings-no-results"), "No settings found.");
        }
        for (size_t position = 0; position < PAGE_ROWS.size(); ++position) {
            bool listed = std::find(c.results.begin(), c.results.end(), position) != c.results.end();
            EXPECT_EQ(w.has("settings-search-result-" + std::to_string(position)), listed) << position;
        }
        // The results keep page order.
        for (size_t i = 1; i < c.results.size(); ++i)
            EXPECT_LT(w.bounds("settings-search-result-" + std::to_string(c.results[i - 1])).origin.y,
                w.bounds("settings-search-result-" + std::to_string(c.results[i])).origin.y);
        // The page always holds all six rows.
        for (const std::string& row : PAGE_ROWS)
            EXPECT_TRUE(w.has(row)) << row;
    }
    w.open_fresh();
    w.type("sound");
    EXPECT_EQ(w.window->find("settings-search-result-1")->label(), "Open General setting: Completion sound");
}

TEST(SettingsDialog, CtrlCommaTypingAndEnterScrollToTheRowAndFlashIt)
{
    SettingsWindow w({ 1280, 560 }, {}, true);
    ASSERT_NE(w.window->native_window(), nullptr);

    w.press(Qt::Key_Comma, Qt::ControlModifier, ",");
    ASSERT_TRUE(w.discovery().settings_modal.shown());
    ASSERT_TRUE(w.field_focused());
    gui::Bounds page = w.bounds("settings-general-scroll");
    ASSERT_FALSE(w.has("settings-window-material")) << "the last row starts out of view";

    w.type_through_qt("window");
    EXPECT_EQ(w.query(), "window");
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w.flashed(), "settings-window-material");
    w.window->draw();
    gui::Bounds row = w.bounds("settings-window-material");
    EXPECT_GE(row.origin.y, page.origin.y);
    EXPECT_LE(row.origin.y, page.bottom()) << "scrolled into view";
    EXPECT_EQ(w.window->find("settings-window-material")->style().border_color, gui::rgb(0x5f7000));
    EXPECT_EQ(w.window->find("settings-glass-row")->style().border_color, gui::rgb(0x232327));
    EXPECT_TRUE(w.field_focused()) << "selection leaves the focus where it was";
    EXPECT_EQ(w.query(), "window");

    // The wheel over the page scrolls it back to the top.
    w.window->scroll(w.bounds("settings-general-scroll").center(), gui::ScrollDelta { false, { 0, 2000 } });
    w.window->draw();
    EXPECT_EQ(w.discovery().settings_scroll.offset().y, 0);
    EXPECT_TRUE(w.has("settings-build-information"));
    EXPECT_FALSE(w.has("settings-window-material"));

    // The flash ends 1.4 s after it began, and the window draws that.
    w.advance(1399ms);
    EXPECT_EQ(w.flashed(), "settings-window-material");
    w.advance(2ms);
    EXPECT_EQ(w.flashed(), std::nullopt);
    w.window->scroll(w.bounds("settings-general-scroll").center(), gui::ScrollDelta { false, { 0, -2000 } });
    w.window->draw();
    EXPECT_EQ(w.window->find("settings-window-material")->style().border_color, gui::rgb(0x232327));

    // Every edit clears a flash, even one that leaves the list as it was.
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    ASSERT_EQ(w.flashed(), "settings-window-material");
    w.type_through_qt(" ");
    EXPECT_EQ(w.flashed(), std::nullopt);

    // With an empty query Enter picks the first row of the page; with no match it does nothing.
    w.open_fresh();
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w.flashed(), "settings-build-information");
    w.open_fresh();
    w.type_through_qt("xyz");
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w.flashed(), std::nullopt);
}

/// A feature's row between the sounds and the density, and one for a page the dialog does not show.
void offer_test_rows(registry::Registry& offers)
{
    auto row = [](std::string id, std::string title, int order) {
        return registry::SettingsRow { std::move(id), std::move(title), order,
            [](registry::MainWindow&, gui::Window&, gui::App&) {
                return gui::div().min_h(gui::px(300)).child("Louder");
            } };
    };
    offers.add(registry::SettingsPageOffer { registry::GENERAL_SETTINGS, "General", [row](gui::App&) {
                                                return std::vector { row(
                                                    "settings-offered-row", "Offered chime volume", 25) };
                                            } });
    offers.add(registry::SettingsPageOffer { "elsewhere", "Elsewhere",
        [row](gui::App&) { return std::vector { row("settings-elsewhere-row", "Offered elsewhere", 1) }; } });
}

TEST(SettingsDialog, AFeaturesRowIsPlacedByItsOrderFoundAndFlashed)
{
    SettingsWindow w({ 1280, 560 }, {}, true, offer_test_rows);
    ASSERT_NE(w.window->native_window(), nullptr);
    std::vector<std::string> page;
    for (const registry::SettingsRow& row : w.discovery().settings_rows())
        page.push_back(row.id);
    EXPECT_EQ(page,
        (std::vector<std::string> { "settings-build-information", "settings-completion-row",
            "settings-input-request-row", "settings-offered-row", "settings-navigation-density",
            "settings-glass-row", "settings-window-material" }));

    w.press(Qt::Key_Comma, Qt::ControlModifier, ",");
    ASSERT_TRUE(w.field_focused());
    gui::Bounds view = w.bounds("settings-general-scroll");
    ASSERT_FALSE(w.has("settings-navigation-density")) << "the tall offered row pushes it out of view";

    w.type_through_qt("VOLUME");
    ASSERT_TRUE(w.has("settings-search-result-3"));
    EXPECT_EQ(
        w.window->find("settings-search-result-3")->label(), "Open General setting: Offered chime volume");
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w.flashed(), "settings-offered-row");
    w.window->draw();
    gui::Bounds row = w.bounds("settings-offered-row");
    EXPECT_GE(row.origin.y, view.origin.y);
    EXPECT_LE(row.origin.y, view.bottom()) << "scrolled into view";
    EXPECT_EQ(w.window->find("settings-offered-row")->style().border_color, gui::rgb(0x5f7000));
    EXPECT_NE(w.text("settings-offered-row").find("Louder"), std::string::npos);

    // The rows after it moved down one place: the density is found and scrolled to at its new position.
    w.open_fresh();
    w.type_through_qt("dens");
    ASSERT_TRUE(w.has("settings-search-result-4"));
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w.flashed(), "settings-navigation-density");
    w.window->draw();
    EXPECT_TRUE(w.has("settings-navigation-density"));

    // Another page's rows are neither on this page nor found.
    w.open_fresh();
    w.type_through_qt("elsewhere");
    EXPECT_EQ(w.text("settings-no-results"), "No settings found.");
    EXPECT_FALSE(w.has("settings-elsewhere-row"));
}

TEST(SettingsDialog, AFlashLastsFromItsOwnSelection)
{
    SettingsWindow w;
    w.open_fresh();
    w.type("o");
    // A, then B within 1.4 s: B stays until its own 1.4 s have passed.
    w.click("settings-search-result-1");
    EXPECT_EQ(w.flashed(), "settings-completion-row");
    w.advance(1000ms);
    w.click("settings-search-result-5");
    EXPECT_EQ(w.flashed(), "settings-window-material");
    w.advance(1000ms);
    EXPECT_EQ(w.flashed(), "settings-window-material") << "A's end does not end B";
    uint64_t frames = w.window->frames_drawn();
    w.app.advance(401ms);
    EXPECT_EQ(w.flashed(), std::nullopt);
    EXPECT_GT(w.window->frames_drawn(), frames) << "the end of the flash is drawn without other input";

    // The same row twice, 1 s apart: the flash ends 1.4 s after the first.
    w.click("settings-search-result-2");
    w.advance(1000ms);
    w.click("settings-search-result-2");
    w.advance(401ms);
    EXPECT_EQ(w.flashed(), std::nullopt);

    // A click moves neither the focus nor the query.
    EXPECT_TRUE(w.field_focused());
    EXPECT_EQ(w.query(), "o");

    // Closing clears the flash.
    w.click("settings-search-result-3");
    w.click("settings-close");
    EXPECT_EQ(w.flashed(), std::nullopt);
    EXPECT_EQ(w.discovery().settings_modal.phase(), ModalPhase::Closed);
}

TEST(SettingsDialog, TheSizeAndLayoutFollowTheWindow)
{
    struct Case {
        gui::Size window;
        discovery_view::SettingsLayout layout;
    };
    const Case cases[] = {
        { { 700, 720 }, { 668, 654, true } },
        { { 1400, 1000 }, { 960, 820, false } },
        { { 752, 500 }, { 720, 434, false } },
        { { 751, 500 }, { 719, 434, true } },
        { { 20, 50 }, { 1, 1, true } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(discovery_view::settings_layout(c.window), c.layout)
            << c.window.width << "x" << c.window.height;

    {
        SettingsWindow narrow({ 700, 720 });
        narrow.open_fresh();
        gui::Bounds dialog = narrow.bounds("settings-dialog");
        EXPECT_EQ(dialog.size, (gui::Size { 668, 654 }));
        gui::Bounds nav = narrow.bounds("settings-navigation");
        EXPECT_EQ(nav.size, (gui::Size { 668 - 2, 150 })) << "a band above the page, inside the border";
        EXPECT_GE(narrow.bounds("settings-page-general").origin.y, nav.bottom());
    }
    SettingsWindow wide({ 1400, 1000 });
    wide.open_fresh();
    gui::Bounds dialog = wide.bounds("settings-dialog");
    EXPECT_EQ(dialog.size, (gui::Size { 960, 820 }));
    gui::Bounds nav = wide.bounds("settings-navigation");
    EXPECT_EQ(nav.size.width, 248);
    EXPECT_EQ(nav.size.height, 820 - 2);
    EXPECT_GE(wide.bounds("settings-page-general").origin.x, nav.right());
}

TEST(SettingsDialog, OpensFromTheRailAndKeepsTheQueryWhenReopenedWhileClosing)
{
    SettingsWindow w;
    w.app.app().set_reduced_motion(false);
    DesktopApp& s = w.state();
    s.rail_focus(DesktopMode::Brain).focus(w.window->window());
    w.window->draw();

    // The rail's button opens it; its close control closes it.
    w.click("activity-settings");
    EXPECT_TRUE(w.discovery().settings_modal.shown());
    EXPECT_TRUE(w.field_focused());
    w.advance(150ms);
    w.click("settings-close");
    EXPECT_EQ(w.discovery().settings_modal.phase(), ModalPhase::Closing);
    w.advance(150ms);
    EXPECT_EQ(w.discovery().settings_modal.phase(), ModalPhase::Closed);

    s.rail_focus(DesktopMode::Brain).focus(w.window->window());
    w.window->draw();
    w.key("ctrl-,");
    w.advance(150ms);
    w.type("glass");

    // Ctrl+, closes; pressed again while closing, it reopens with the query and the first focus kept.
    w.key("ctrl-,");
    EXPECT_EQ(w.discovery().settings_modal.phase(), ModalPhase::Closing);
    w.key("ctrl-,");
    EXPECT_TRUE(w.discovery().settings_modal.shown());
    EXPECT_EQ(w.query(), "glass");
    EXPECT_TRUE(w.field_focused());
    w.advance(150ms);
    w.key("escape");
    w.advance(150ms);
    w.app.run_until_idle();
    EXPECT_EQ(w.discovery().settings_modal.phase(), ModalPhase::Closed);
    EXPECT_TRUE(s.rail_focus(DesktopMode::Brain).is_focused(w.window->window()));

    // Opened from Closed, the query is empty again.
    w.key("ctrl-,");
    EXPECT_EQ(w.query(), "");
}

TEST(SettingsDialog, TabStaysInsideTheDialog)
{
    SettingsWindow w;
    w.open_fresh();
    const gui::FocusHandle& modal = w.discovery().settings_modal.focus_handle();
    bool left_the_field = false;
    for (const char* key :
        { "tab", "tab", "tab", "tab", "tab", "tab", "tab", "tab", "shift-tab", "shift-tab" }) {
        w.key(key);
        left_the_field |= !w.field_focused();
        EXPECT_TRUE(modal.contains_focused(w.window->window(), w.app.app())) << "after " << key;
    }
    EXPECT_TRUE(left_the_field);
    EXPECT_EQ(w.stage().focused_control, 0u) << "the launcher beneath kept its own focus";

    // A result row reached by Tab takes Enter and Space; a modified key is not its.
    w.open_fresh();
    w.type("dens");
    w.key("tab");
    ASSERT_FALSE(w.field_focused());
    w.key("shift-enter");
    EXPECT_EQ(w.flashed(), std::nullopt);
    w.key("space");
    EXPECT_EQ(w.flashed(), "settings-navigation-density");
    w.advance(1500ms);
    w.key("enter");
    EXPECT_EQ(w.flashed(), "settings-navigation-density");
    EXPECT_EQ(w.query(), "dens");
}

TEST(SettingsDialog, DrawsNothingWhileItRests)
{
    SettingsWindow w;
    w.open_fresh();
    w.window->mouse_exit();
    // The field's caret is all that moves; a window that is not active does not blink it.
    EXPECT_EQ(w.frames_while_inactive(), 0u);
}

TEST(SettingsRows, SwitchesAndChoicesTakeEffectAndAreSaved)
{
    platform::TempFolder data;
    auto file = data.path() / desktop_ui_settings::FILE_NAME;
    SettingsWindow w({ 1280, 900 }, data.path());
    DesktopApp& s = w.state();
    ASSERT_TRUE(s.notification_sounds());
    ASSERT_FALSE(w.discovery().main.sounds_disabled());
    w.open_fresh();
    EXPECT_FALSE(w.has("settings-sound-disabled"));

    // Turning the completion sound off: in force in the runtime at once, and saved.
    w.click("settings-sound-completion");
    EXPECT_FALSE(w.discovery().main.preferences().completion_sound_enabled);
    EXPECT_FALSE(s.notification_sounds()->kind_enabled(notification_sound::SoundKind::Completion));
    EXPECT_TRUE(s.notification_sounds()->kind_enabled(notification_sound::SoundKind::InputRequest));
    std::string saved = read_file(file);
    EXPECT_NE(saved.find("\"completion_sound_enabled\": false"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"input_request_sound_enabled\": true"), std::string::npos) << saved;
    w.click("settings-sound-input-request");
    EXPECT_FALSE(s.notification_sounds()->kind_enabled(notification_sound::SoundKind::InputRequest));
    w.click("settings-sound-completion");
    EXPECT_TRUE(w.discovery().main.preferences().completion_sound_enabled);
    EXPECT_NE(read_file(file).find("\"completion_sound_enabled\": true"), std::string::npos);

    // A density is in force and saved; choosing the one in force saves nothing.
    w.click("settings-navigation-density-option-1");
    EXPECT_EQ(w.discovery().main.density(), NavigationDensity::SidebarOnly);
    EXPECT_NE(read_file(file).find("sidebar_only"), std::string::npos);
    EXPECT_EQ(
        w.window->find("settings-navigation-density-option-1")->style().border_color, gui::rgb(0x5f7000));
    std::filesystem::remove(file);
    w.click("settings-navigation-density-option-1");
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(w.discovery().settings_modal.shown()) << "a choice leaves the dialog open";

    // With the glass preferences unset: the switch is off and Solid is chosen.
    ASSERT_FALSE(ui::glass::prefs());
    EXPECT_EQ(w.window->find("settings-window-material-option-0")->style().border_color, gui::rgb(0x5f7000));
    EXPECT_EQ(w.text("settings-glass-row").find("Turned off for this run"), std::string::npos);

    // A failed save keeps the change and says so on the page; the next good one clears it.
    std::filesystem::create_directory(file);
    w.click("settings-sound-completion");
    EXPECT_FALSE(w.discovery().main.preferences().completion_sound_enabled);
    EXPECT_EQ(w.text("settings-save-warning"), "Could not save; this session still uses your change.");
    std::filesystem::remove(file);
    w.click("settings-sound-completion");
    EXPECT_FALSE(w.has("settings-save-warning"));
}

TEST(SettingsRows, SoundsDisabledForTheProcessLeaveTheFileAlone)
{
    platform::TempFolder data;
    auto file = data.path() / desktop_ui_settings::FILE_NAME;
    {
        std::ofstream out(file);
        out << R"({"version": 4, "navigation_density": "full", "completion_sound_enabled": false,
            "input_request_sound_enabled": true, "glass_ui": false, "window_material": "solid",
            "automatic_updates": true})";
    }
    std::string before = read_file(file);
    ASSERT_EQ(setenv("ORVILAN_DISABLE_SOUND", "", 1), 0);
    SettingsWindow w({ 1280, 900 }, data.path());
    unsetenv("ORVILAN_DISABLE_SOUND");
    ASSERT_TRUE(w.discovery().main.sounds_disabled());
    ASSERT_FALSE(w.discovery().main.preferences().completion_sound_enabled) << "the saved file was read";
    w.open_fresh();
    EXPECT_EQ(w.text("settings-sound-disabled"),
        "Sounds are disabled for this process by ORVILAN_DISABLE_SOUND. Saved preferences are preserved.");
    // Both switches show their saved states and refuse changes.
    for (const char* id : { "settings-sound-completion", "settings-sound-input-request" }) {
        w.click(id);
        EXPECT_FALSE(w.discovery().main.preferences().completion_sound_enabled);
        EXPECT_TRUE(w.discovery().main.preferences().input_request_sound_enabled);
    }
    EXPECT_EQ(read_file(file), before);
}

TEST(SettingsRows, ForcedOffGlassAndTheVersionRow)
{
    platform::TempFolder data;
    auto file = data.path() / desktop_ui_settings::FILE_NAME;
    ui::glass::set_prefs(
        ui::glass::GlassPrefs { .glass = true, .forced_off = true, .material = WindowMaterial::Mica });
    SettingsWindow w({ 1280, 900 }, data.path());
    w.open_fresh();
    EXPECT_NE(
        w.text("settings-glass-row").find("Turned off for this run (ORVILAN_DISABLE_GLASS or a benchmark)."),
        std::string::npos);
    EXPECT_NE(
        w.text("settings-window-material")
            .find("Unavailable: turn on Windows Settings > Personalization > Colors > Transparency effects "
                  "first."),
        std::string::npos);

    // The switch is disabled; Mica keeps its selected frame with dimmed text and cannot be chosen.
    w.click("settings-glass-ui");
    auto mica = w.window->find("settings-window-material-option-1");
    ASSERT_TRUE(mica);
    EXPECT_EQ(mica->style().border_color, gui::rgb(0x5f7000));
    EXPECT_EQ(mica->style().text_color, gui::rgb(0x69696f));
    EXPECT_FALSE(mica->style().cursor) << "no pointing hand";
    w.click("settings-window-material-option-1");
    w.click("settings-window-material-option-0");
    EXPECT_EQ(ui::glass::prefs(),
        (ui::glass::GlassPrefs { .glass = true, .forced_off = true, .material = WindowMaterial::Mica }));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing changed, nothing saved";

    // Another row's save keeps the glass choices as they were.
    w.click("settings-sound-completion");
    std::string saved = read_file(file);
    EXPECT_NE(saved.find("\"glass_ui\": true"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"window_material\": \"mica\""), std::string::npos) << saved;

    // The version row names the versions and the whole commit; the badge is the short form.
    const auto& build = build_info::DesktopBuildInfo::current();
    std::string row = w.text("settings-build-information");
    EXPECT_NE(row.find("Product v" + std::string(build.product_version) + " \u00b7 v"
                  + std::string(build.library_version)),
        std::string::npos)
        << row;
    EXPECT_NE(row.find("Build " + std::string(build.commit)), std::string::npos) << row;
    EXPECT_NE(w.text("settings-update-section").find(build.dev_label()), std::string::npos);
    EXPECT_NE(w.text("settings-update-section").find("Updates are not in this build."), std::string::npos);
    EXPECT_EQ(ui::chrome::settings_product_line({ "0.1.0", "0.1.0", "0123456789ab", "" }),
        "Product v0.1.0 \u00b7 v0.1.0");
}

} // namespace
} // namespace app::settings_test
