// The main window carries the parts a feature offers: a probe part, offered through the registry as a
// feature would, sees the frames, draws its overlay and rail item, takes keys before the window, keeps
// the focus its overlay holds, closes for another overlay and has its say at quitting. The probe's room,
// offered to the discovery overlays, is what they read and open.
#include "app/desktop_app.hpp"
#include "app/tests/window_harness.hpp"
#include "discovery/app/discovery_sources.hpp"
#include "gui/element/elements.hpp"
#include "gui/platform/window_detail.hpp"
#include "registry/registry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace app;

/// What the window asked of the probe, and what the probe answers.
struct Probe {
    int frames = 0;
    bool overlay_open = false;
    bool take_keys = false;
    bool holds_focus = false;
    std::vector<std::string> keys;
    std::vector<TopLevelOverlay> openings;
    std::optional<std::string> question;
    std::vector<bool> answers;
    int asked = 0;
    int quitting = 0;
    uint64_t room_unread = 0;
    int room_opened = 0;
    int rail_builds = 0;
    uint32_t rail_tint = 0x336699;
    bool chrome_known = true;
};

Probe& probe()
{
    static Probe made;
    return made;
}

class ProbePart final : public registry::MainPart {
public:
    explicit ProbePart(registry::MainWindow& window)
        : m_window(window)
    {
    }
    void frame(gui::Window&, gui::App&) override { ++probe().frames; }
    std::optional<gui::AnyElement> overlay(gui::Window&, gui::App&) override
    {
        if (!probe().overlay_open)
            return std::nullopt;
        return gui::AnyElement(gui::div().id("probe-overlay").absolute().size(gui::px(40)).child("PROBE"));
    }
    std::vector<std::pair<registry::Order, gui::AnyElement>> rail_items(gui::Window&, gui::App&) override
    {
        ++probe().rail_builds;
        std::vector<std::pair<registry::Order, gui::AnyElement>> items;
        items.emplace_back(0,
            gui::AnyElement(
                gui::div().id("probe-rail-item").size(gui::px(20)).bg(gui::rgb(probe().rail_tint))));
        return items;
    }
    bool chrome_fingerprint(platform::SipHasher13& hash, gui::Window&, gui::App&) override
    {
        hash.write_u64(probe().rail_tint);
        return probe().chrome_known;
    }
    bool key_down(const gui::KeyDownEvent& event, gui::Window&, gui::App&) override
    {
        if (!probe().take_keys)
            return false;
        probe().keys.push_back(event.keystroke.unparse());
        return true;
    }
    bool holds_focus(const gui::Window&) const override { return probe().holds_focus; }
    void overlay_opening(TopLevelOverlay opening, gui::Window&, gui::App& app) override
    {
        probe().openings.push_back(opening);
        probe().overlay_open = false;
        m_window.notify(app);
    }
    std::optional<registry::QuitQuestion> quit_question(gui::App&) override
    {
        if (!probe().question)
            return std::nullopt;
        registry::QuitQuestion question;
        question.title = *probe().question;
        question.detail = "The probe holds the quit.";
        question.quit_answer = "QUIT ANYWAY";
        question.stay_answer = "STAY";
        question.asked = [] { ++probe().asked; };
        question.answered = [](bool quit) { probe().answers.push_back(quit); };
        return question;
    }
    void quitting(gui::App&) override { ++probe().quitting; }

private:
    registry::MainWindow& m_window;
};

/// The probe feature's human room, as the palette and the attention center reach it.
class ProbeRoom final : public RoomDiscovery {
public:
    bool available(const gui::App&) const override { return true; }
    bool popup_open(const gui::App&) const override { return false; }
    void open_popup(gui::Window&, gui::App&) override { ++probe().room_opened; }
    void attention(AttentionSnapshot& snapshot, const gui::App&) const override
    {
        snapshot.collaboration_unread = probe().room_unread;
    }
    void fingerprint(platform::SipHasher13& hash, const gui::App&) const override
    {
        hash.write_u64(probe().room_unread);
    }
};

void probe_feature(registry::Registry& registry)
{
    registry.add(DiscoverySourceOffer { [](DiscoverySources& sources, registry::MainWindow&, gui::App&) {
        sources.room = std::make_shared<ProbeRoom>();
    } });
    registry.add(registry::MainPartOffer {
        "probe", [](registry::MainWindow& window, gui::App&) -> std::unique_ptr<registry::MainPart> {
            return std::make_unique<ProbePart>(window);
        } });
}

struct PartHarness : window_test::WindowFixture {
    PartHarness()
        : WindowFixture({})
    {
        probe() = {};
        static const registry::Feature FEATURES[] = { probe_feature };
        registry::install(app.app(), registry::make(FEATURES));
        open(DesktopInputs {}, { 1280, 720 });
        window->draw();
    }
};

TEST(MainWindowParts, AnOfferedPartSharesTheFrameTheKeysAndTheOverlays)
{
    PartHarness m;
    EXPECT_GT(probe().frames, 0) << "each frame pumps the part";
    EXPECT_TRUE(m.has("probe-rail-item"));
    EXPECT_FALSE(m.has("probe-overlay"));

    probe().overlay_open = true;
    m.window->draw();
    EXPECT_TRUE(m.has("probe-overlay"));

    // Another overlay opening closes the part's, by the one-overlay rule.
    m.key("ctrl-k");
    EXPECT_TRUE(m.has("global-search-dialog"));
    ASSERT_FALSE(probe().openings.empty());
    EXPECT_EQ(probe().openings.back(), TopLevelOverlay::GlobalSearch);
    EXPECT_FALSE(m.has("probe-overlay"));
    m.key("escape");

    // Keys go to the part first while it takes them; the window never sees them.
    probe().take_keys = true;
    EXPECT_TRUE(m.key("ctrl-k"));
    EXPECT_FALSE(m.has("global-search-dialog"));
    EXPECT_EQ(probe().keys, std::vector<std::string> { "ctrl-k" });
    probe().take_keys = false;

    // While the part's overlay holds the focus, Tab leaves the launcher's focused control where it is.
    const size_t before = m.stage().focused_control;
    probe().holds_focus = true;
    m.key("tab");
    EXPECT_EQ(m.stage().focused_control, before);
    probe().holds_focus = false;
    m.key("tab");
    EXPECT_EQ(m.stage().focused_control, (before + 1) % 8);
}

// The window's own sources stand in only for what no feature offers: the probe's room is the one read.
// Nearly every frame of the Canvas mode is the canvas's: the title bar and the rail stay built while
// what they show holds. Each step's frame must equal one that builds them afresh (the probe saying it
// cannot tell what its item shows), pixel for pixel.
TEST(MainWindowParts, TheTitleBarAndTheRailAreKeptWhileTheyShowTheSameAndLookAsIfBuiltAfresh)
{
    struct Step {
        const char* what;
        std::function<void(PartHarness&)> apply;
        bool builds; // the rail is built again
    };
    auto notify = [](PartHarness& m) {
        (void)m.view->update(m.app.app(), [](DesktopApp&, gui::Context<DesktopApp>& cx) { cx.notify(); });
    };
    const Step steps[] = {
        { "a frame for the stage alone", [&](PartHarness& m) { notify(m); }, false },
        { "the probe's item changes colour",
            [&](PartHarness& m) {
                probe().rail_tint = 0xcc3311;
                notify(m);
            },
            true },
        { "the pointer over a rail item",
            [](PartHarness& m) { m.window->mouse_move(m.bounds("activity-prompts").center()); }, false },
        { "the pointer over the bell",
            [](PartHarness& m) { m.window->mouse_move(m.bounds("titlebar-attention").center()); }, false },
        { "a workbench view chosen", [](PartHarness& m) { m.click("activity-observability"); }, true },
        { "an item waits for attention",
            [&](PartHarness& m) {
                probe().room_unread = 3;
                notify(m);
            },
            true },
        { "the pointer leaves",
            [](PartHarness& m) {
                m.window->mouse_move({ 900, 500 });
            },
            false },
        { "the settings dialog opens", [](PartHarness& m) { m.click("activity-settings"); }, true },
        { "Brain mode chosen", [](PartHarness& m) { m.key("escape"), m.click("activity-mode-brain"); },
            true },
    };
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        PartHarness m;
        gui::Window& window = m.window->window();
        window.set_viewport({ 1280, 720 }, scale);
        m.window->draw();
        const QImage& surface = *window.impl().surface;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const int builds = probe().rail_builds;
            step.apply(m);
            m.window->draw();
            EXPECT_EQ(probe().rail_builds > builds, step.builds);
            const int settled = probe().rail_builds;
            window.refresh();
            m.window->draw();
            EXPECT_EQ(probe().rail_builds, settled) << "a frame that changes nothing in them builds nothing";
            const QImage kept = surface.copy();

            probe().chrome_known = false;
            window.refresh();
            m.window->draw();
            EXPECT_GT(probe().rail_builds, settled);
            EXPECT_TRUE(kept == surface) << "kept frames show what building afresh shows";
            probe().chrome_known = true;
            window.refresh();
            m.window->draw();
        }
    }
}

TEST(MainWindowParts, AnOfferedDiscoverySourceFeedsTheBellAndThePalette)
{
    PartHarness m;
    EXPECT_EQ(m.label("titlebar-attention"), "Attention. No pending items");
    probe().room_unread = 2;
    m.window->draw();
    EXPECT_EQ(m.label("titlebar-attention"), "Attention. 1 pending item(s)")
        << "the kept queue follows the room";

    m.click("titlebar-attention");
    EXPECT_EQ(m.text("attention-panel-open-collaboration-unread"), "2 new collaboration update(s)");
    m.click("attention-panel-open-collaboration-unread");
    EXPECT_EQ(probe().room_opened, 1);
    EXPECT_FALSE(m.discovery().attention_open());

    m.key("ctrl-k");
    m.window->type("collaboration");
    m.window->draw();
    ASSERT_TRUE(m.has("global-search-option-quick-open-collaboration"));
    m.key("enter");
    EXPECT_EQ(probe().room_opened, 2);
}

TEST(MainWindowParts, APartsQuestionHoldsTheQuitUntilItIsAnswered)
{
    PartHarness m;
    probe().question = "The probe is busy";
    EXPECT_FALSE(m.window->window().request_close(m.app.app()));
    m.window->draw();
    EXPECT_TRUE(m.window->find_text("The probe is busy"));
    EXPECT_TRUE(m.window->find_text("QUIT ANYWAY"));
    EXPECT_EQ(probe().asked, 1);
    EXPECT_FALSE(m.window->window().request_close(m.app.app())) << "a second close opens no second prompt";
    EXPECT_EQ(probe().asked, 1);
    EXPECT_EQ(probe().quitting, 0);
    EXPECT_FALSE(m.app.app().is_quitting());

    // Nothing left to ask: the window closes and every part hears of the quit, once.
    probe().question.reset();
    EXPECT_TRUE(m.window->window().request_close(m.app.app()));
    EXPECT_TRUE(m.state().quit_approved());
    EXPECT_EQ(probe().quitting, 1);
}

} // namespace
