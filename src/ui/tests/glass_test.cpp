/*
 * Checks that a saved glass choice is kept and reported while glass itself stays off, and that
 * fills, backdrops and root backgrounds behave accordingly. Preferences and the backdrop flag
 * belong to a thread, so cases that depend on a fresh state start a new one. Where a settings file
 * matters, it is written before the thread's first ensure_initialized call, because that call
 * fixes the answer. The window cases drive a test app whose clock is moved by hand.
 */
#include "ui/glass.hpp"

#include "gui/core/arena.hpp"
#include "gui/kit/root.hpp"
#include "gui/test/test_app.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace ui::glass {
namespace {

using desktop_ui_settings::WindowMaterial;

// Each case runs on a fresh thread: the preferences belong to the thread that reads them.
template <typename Body> void on_fresh_thread(Body body)
{
    // Joining before returning lets a body capture the caller's locals by reference.
    std::thread(body).join();
}

// Points XDG_DATA_HOME at a temporary folder for one test. The variable belongs to the whole
// process, so it has to be put back or later tests would inherit this folder's path.
class GlassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* saved = std::getenv("XDG_DATA_HOME");
        // Copied before setenv runs, which may invalidate the text behind getenv's pointer. An
        // empty optional means the variable was unset.
        m_previous = saved ? std::optional<std::string>(saved) : std::nullopt;
        ::setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
        std::filesystem::create_directories(m_settings.parent_path());
    }
    void TearDown() override
    {
        if (m_previous)
            ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    void write_settings(std::string_view text)
    {
        // A failed ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling
        // test runs on.
        ASSERT_TRUE(platform::files::write_in_place(m_settings, text));
    }

    platform::TempFolder m_folder;
    // Must stay declared after m_folder, since members are initialised in declaration order.
    std::filesystem::path m_settings = m_folder.path() / "ORVILAN-preview" / "desktop-ui-settings.json";
    std::optional<std::string> m_previous;
};

TEST_F(GlassTest, GlassIsNeverActiveButTheChoiceIsKept)
{
    write_settings(R"({"version": 4, "navigation_density": "full", "completion_sound_enabled": true, )"
                   R"("input_request_sound_enabled": true, "glass_ui": true, "window_material": "acrylic"})");
    ::setenv("ORVILAN_BENCHMARK_GLASS", "1", 1);
    on_fresh_thread([&] {
        EXPECT_FALSE(prefs());
        EXPECT_FALSE(is_active());
        // The file's glass and acrylic values come through, yet forced_off is true even for a
        // Measurement run with the benchmark variable set to 1.
        const GlassPrefs& first = ensure_initialized(RunKind::Measurement);
        EXPECT_EQ(
            first, (GlassPrefs { .glass = true, .forced_off = true, .material = WindowMaterial::Acrylic }));
        EXPECT_FALSE(is_active());

        // Read once per thread: a changed file is not seen again.
        write_settings(R"({"version": 1, "navigation_density": "full"})");
        // The second file names no material, so Acrylic comes from the first read; a different
        // RunKind does not cause another.
        EXPECT_EQ(ensure_initialized(RunKind::Normal).material, WindowMaterial::Acrylic);
    });
    ::unsetenv("ORVILAN_BENCHMARK_GLASS");
}

TEST_F(GlassTest, AFileThatCannotBeUsedGivesTheDefaults)
{
    write_settings("not json");
    on_fresh_thread([] {
        EXPECT_EQ(ensure_initialized(RunKind::Normal),
            (GlassPrefs { .glass = true, .forced_off = true, .material = WindowMaterial::Solid }));
    });
}

TEST(SurfaceFill, WashesOnlyTheKitGreysInsideAScope)
{
    struct Case {
        uint32_t solid;
        uint32_t in_scope;
    };
    // Outside a scope a colour only gains full alpha: 0x121214 becomes 0x121214ff. Inside, it
    // turns into a wash, here white at alpha 0x08. The last row is a grey that has no wash and
    // stays opaque.
    const Case cases[] = {
        { 0x0a0a0b, 0x00000000 },
        { 0x121214, 0xffffff08 },
        { 0x17171a, 0xffffff12 },
        { 0x1d1d21, 0xffffff1a },
        { 0x232327, 0xffffff14 },
        { 0x34343a, 0x50505066 },
        { 0x202020, 0x202020ff },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.solid);
        EXPECT_EQ(scope_depth(), 0u);
        EXPECT_EQ(surface_fill(c.solid).to_rgba8(), (c.solid << 8) | 0xff);
        {
            // Scopes are counted, so two give depth 2. Both end at the closing brace, which
            // returns the depth to 0 for the next row.
            GlassScope outer;
            GlassScope inner;
            EXPECT_EQ(scope_depth(), 2u);
            EXPECT_EQ(surface_fill(c.solid).to_rgba8(), c.in_scope);
        }
        EXPECT_EQ(scope_depth(), 0u);
    }
}

TEST(Backdrop, IsPerThreadAndOffByDefault)
{
    EXPECT_FALSE(backdrop());
    set_backdrop(true);
    on_fresh_thread([] { EXPECT_FALSE(backdrop()); });
    EXPECT_TRUE(backdrop());
    // Later tests may share this thread, so the flag is put back.
    set_backdrop(false);
}

TEST(Backdrop, OnlyAMaterialThatIsNotForcedOffShowsThrough)
{
    struct Case {
        bool glass, forced_off;
        WindowMaterial material;
        Backdrop backdrop;
    };
    // forced_off beats the material, as the last row shows. The glass flag does not gate the
    // result: the first row has it false and still gets Mica.
    const Case cases[] = {
        { false, false, WindowMaterial::Mica, Backdrop::Mica },
        { true, false, WindowMaterial::Acrylic, Backdrop::Blurred },
        { true, false, WindowMaterial::Solid, Backdrop::Opaque },
        { true, true, WindowMaterial::Mica, Backdrop::Opaque },
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_backdrop({ .glass = c.glass, .forced_off = c.forced_off, .material = c.material }),
            c.backdrop);
}

// Paints no background, so a sampled pixel shows what lies behind it.
struct Blank : gui::Render<Blank> {
    gui::AnyElement render(gui::Window&, gui::Context<Blank>&) override { return gui::div().size_full(); }
};

TEST(GlassSet, KeepsTheChoiceForcedOffAndRedrawsEveryWindow)
{
    gui::test::TestApp app;
    auto window = app.open_window({ 100, 100 },
        [](gui::Window&, gui::App& cx) { return cx.new_entity<Blank>([](auto&) { return Blank(); }); });
    window.draw();
    // Lets frames still due after opening finish, so that the one extra frame counted below comes
    // from set.
    app.advance(std::chrono::seconds(1));
    uint64_t drawn = window.frames_drawn();
    on_fresh_thread([&] {
        EXPECT_EQ(saved_choice(), std::pair(false, WindowMaterial::Solid));
        set(true, WindowMaterial::Acrylic, app.app());
        EXPECT_EQ(
            prefs(), (GlassPrefs { .glass = true, .forced_off = true, .material = WindowMaterial::Acrylic }));
        EXPECT_FALSE(is_active());
        EXPECT_EQ(saved_choice(), std::pair(true, WindowMaterial::Acrylic));
    });
    app.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(window.frames_drawn(), drawn + 1);
}

TEST(GlassClearRoot, DropsTheKitRootsBackgroundAndSkipsAGoneWindow)
{
    gui::test::TestApp app;
    auto window = app.open_window({ 40, 40 }, [](gui::Window& target, gui::App& cx) {
        return gui::kit::Root::wrap(cx.new_entity<Blank>([](auto&) { return Blank(); }), target, cx);
    });
    window.draw();
    // Reading the root's own colour first shows that the later white is the effect of clear_root.
    EXPECT_EQ(window.render_image(1).pixelColor(20, 20), QColor(0x0a, 0x0a, 0x0b));
    clear_root(window.id(), app.app());
    clear_root(gui::WindowId { window.id().value + 100 }, app.app());
    app.advance(std::chrono::milliseconds(50));
    // Nothing paints now: the framework's white base shows.
    EXPECT_EQ(window.render_image(1).pixelColor(20, 20), QColor(Qt::white));
}

TEST(GlassSurfaces, StaySolidWhileGlassIsOff)
{
    gui::FrameArena arena;
    gui::ArenaScope scope(arena);
    FrostSpec spec { .corner_radii = gui::Corners<float>::all(10), .tint = 0x141414d1, .edge = 1 };
    gui::Div panel = gui::div().bg(gui::rgb(0x17171a));
    // Each helper takes the panel by move and hands it back. With glass off, the background must
    // survive and neither a child nor the "row" group may be added.
    panel = frosted(std::move(panel), spec);
    panel = frosted_hover(std::move(panel), spec, "row");
    panel = see_through_clear(std::move(panel));
    EXPECT_TRUE(panel.style().background.has_value());
    EXPECT_TRUE(panel.element().children.empty());
    EXPECT_FALSE(panel.element().group);
}

} // namespace
} // namespace ui::glass
