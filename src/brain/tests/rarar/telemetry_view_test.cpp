/*
 * Renders the telemetry cards in a test window and checks their texts, folding, kept layouts and
 * pixels. CardsHost owns the TelemetryCards and OpenCards puts it in a themed window. A test
 * changes the cards inside host->update, calls refresh and advance or sets shown numbers directly,
 * and notifies. It then draws before it searches the window, because texts and bounds come from
 * the last frame. Clicks take the way back, through the TelemetryAccess callback into the same
 * cards.
 */
#include "brain/rarar/telemetry_view.hpp"

#include "agents/tests/rarar/events.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

namespace rarar::telemetry {
namespace {

struct CardsHost : gui::Render<CardsHost> {
    TelemetryCards cards;
    std::shared_ptr<const TelemetryAccess> access;

    gui::AnyElement render(gui::Window& window, gui::Context<CardsHost>& cx) override
    {
        // Built on the first render and then reused, so the cards get the same access object frame
        // after frame. The callback holds a weak handle because the host owns the access: a strong
        // one would make the host keep itself alive.
        if (!access)
            access = std::make_shared<const TelemetryAccess>(
                [weak = cx.weak_entity()](gui::App& app, const std::function<void(TelemetryCards&)>& change) {
                    (void)weak.update(app, [&](CardsHost& host, gui::Context<CardsHost>& hcx) {
                        change(host.cards);
                        // Without this a click would change the cards but ask for no new frame.
                        hcx.notify();
                    });
                });
        gui::Div column = gui::div().size_full().flex().flex_col();
        for (gui::Div& card : render_cards(cards, access, window))
            column.child(std::move(card));
        return column;
    }
};

// The theme is set up in the constructor, so it is in place before a window renders anything that
// reads it.
struct ThemedApp : gui::test::TestApp {
    ThemedApp() { gui::kit::init(app(), gui::kit::Theme {}); }
};

// The cards in a window of their own, 300 px wide.
struct OpenCards {
    // The order of these members matters. The window's initializer uses app and assigns host from
    // inside its callback, so both must be constructed before it. If host came after window, its
    // own initialization would run later and lose the entity.
    ThemedApp app;
    std::optional<gui::Entity<CardsHost>> host;
    gui::test::TestWindow window = app.open_window({ 300, 1400 }, [this](gui::Window&, gui::App& cx) {
        host = cx.new_entity<CardsHost>([](gui::Context<CardsHost>&) { return CardsHost(); });
        return *host;
    });
};

TEST(TelemetryCardsView, FiveCardsThatFoldUnderTheirHeaders)
{
    OpenCards opened;
    // Binds by reference to the members in their declared order, so reordering OpenCards would
    // silently change what these names mean.
    auto& [app, host, window] = opened;
    agent::AgentBrain brain;
    // 50'000 context tokens of the 200'000 window give the 25% expected in the header and the
    // body.
    brain.observe(test::activity({ .kind = agent::ActivityKind::Reading,
        .at = 1'700'000'000'000,
        .tool = "Read",
        .output = 100,
        .context = 50'000,
        .model = "claude-opus",
        .cache_read = 40'000 }));
    host->update(app.app(), [&](CardsHost& h, gui::Context<CardsHost>& cx) {
        h.cards.refresh(brain, {});
        h.cards.advance(true, 0.016f);
        cx.notify();
    });
    window.draw();
    for (size_t index = 0; index < CARDS; ++index)
        EXPECT_TRUE(window.find(gui::ElementId("brain-telemetry-card", index).text())) << index;
    // The header reads title, arrow, summary. The arrow is U+25BE while open and U+25B8 once
    // folded.
    EXPECT_EQ(window.find("brain-telemetry-fold-0")->text(), "Context \u25be 25%");
    EXPECT_NE(window.find_text("25% used"), std::nullopt);
    EXPECT_NE(window.find_text("50.0k / 200.0k"), std::nullopt);
    EXPECT_EQ(window.find("brain-telemetry-fold-3")->text(), "Regions \u25be quiet") << "no glow handed in";
    EXPECT_NE(window.find_text("Read"), std::nullopt) << "the Tools card";

    // The click only sets the folded flag. The body goes away after advance has brought the fold
    // to 0, which reduced motion does in a single step, hence the update before the next draw.
    window.click(window.find("brain-telemetry-fold-2")->center());
    EXPECT_TRUE(host->read(app.app()).cards.folded[2]);
    host->update(app.app(), [](CardsHost& h, gui::Context<CardsHost>& cx) {
        h.cards.advance(true, 0.016f);
        cx.notify();
    });
    window.draw();
    EXPECT_EQ(window.find("brain-telemetry-fold-2")->text(), "Tools \u25b8 1 calls");
    EXPECT_EQ(window.find_text("Read"), std::nullopt) << "a folded card builds no body";
}

// The cards' bodies are kept between frames: each shows what changed in its sample, or in the glows the
// Regions card orders by, on the next frame, and only the body whose input changed is laid out again.
TEST(TelemetryCardsView, KeptBodiesFollowWhatTheyShow)
{
    OpenCards opened;
    auto& [app, host, window] = opened;
    agent::AgentBrain brain;
    brain.observe(test::activity({ .kind = agent::ActivityKind::Reading,
        .at = 1'700'000'000'000,
        .tool = "Read",
        .output = 100,
        .context = 50'000 }));
    // Reduced motion settles folds at once but numbers still ease, so the long time step is what
    // brings them to their targets.
    auto refresh = [&](std::array<float, agent::REGION_COUNT> glows) {
        host->update(app.app(), [&](CardsHost& h, gui::Context<CardsHost>& cx) {
            h.cards.refresh(brain, glows);
            h.cards.advance(true, 10.0f); // eased all the way
            cx.notify();
        });
        window.draw();
    };
    refresh({});
    EXPECT_EQ(window.find_text("Grep"), std::nullopt);
    // The brain has context tokens by now, but the Regions card goes by the glows handed to
    // refresh, and those are all zero.
    EXPECT_EQ(window.find_text("CONTEXT FILL"), std::nullopt);
    // Redrawing an unchanged window must leave this counter where it was; a body laid out again
    // would raise it.
    const uint64_t layouts = window.window().impl().subtree_layouts;
    window.window().refresh();
    window.draw();
    EXPECT_EQ(window.window().impl().subtree_layouts, layouts) << "nothing changed: every body kept";

    brain.observe(test::activity({ .kind = agent::ActivityKind::Reading,
        .at = 1'700'000'001'000,
        .tool = "Grep",
        .output = 100,
        .context = 52'000 }));
    refresh({});
    EXPECT_NE(window.find_text("Grep"), std::nullopt) << "the Tools card's rows";
    EXPECT_NE(window.find_text("52.0k / 200.0k"), std::nullopt) << "the Context card's numbers";

    std::array<float, agent::REGION_COUNT> glows {};
    glows[size_t(agent::Region::Memory)] = 1.0f;
    refresh(glows);
    EXPECT_NE(window.find_text("CONTEXT FILL"), std::nullopt) << "the Regions card's lit region";
    // Dark regions are listed too, so a lit one can be compared with "Planning" by height. Both
    // must be found before their bounds are read.
    const auto lit = window.find_text("CONTEXT FILL"), unlit = window.find_text("Planning");
    ASSERT_TRUE(lit && unlit);
    EXPECT_LT(lit->bounds.top(), unlit->bounds.top()) << "the lit region first";
}

// A bar's eased numbers draw other pixels exactly when `draws_anew` says so: swept through fractions of a
// pixel a step, at one and two device pixels a unit, none of its pixel steps is missed and no step within
// a pixel repaints.
TEST(TelemetryCardsView, EasedBarsDrawOtherPixelsExactlyWhenTheyRepaint)
{
    struct Sweep {
        const char* name;
        size_t bar, number;
        float from, step;
    };
    // `bar` is the bar asked about and `number` the shown value that moves. They differ for the
    // second share, which is drawn within the context bar. A share step of 0.0004 is at most 0.12
    // units in a window 300 wide, so a bar needs several steps to cross one pixel.
    const Sweep sweeps[] = {
        { "context bar, first share", SHOWN_SHARES, SHOWN_SHARES, 0.2f, 0.0004f },
        { "context bar, second share", SHOWN_SHARES, SHOWN_SHARES + 1, 0.1f, 0.0004f },
        { "valence meter", SHOWN_VALENCE, SHOWN_VALENCE, 0.4f, 0.001f },
    };
    for (float scale : { 1.0f, 2.0f })
        for (const Sweep& sweep : sweeps) {
            SCOPED_TRACE(std::string(sweep.name) + " at " + std::to_string(scale));
            // A new window for each sweep, so that no painted state carries over from another bar
            // or scale.
            OpenCards opened;
            auto& [app, host, window] = opened;
            QImage last;
            int moves = 0, holds = 0;
            for (int step = 0; step < 60; ++step) {
                bool anew = true;
                host->update(app.app(), [&](CardsHost& h, gui::Context<CardsHost>& cx) {
                    // Set before the swept number, because the first sweep writes this same entry
                    // and must win. For the second share it keeps the first one still.
                    h.cards.shown[SHOWN_SHARES] = 0.2f;
                    h.cards.shown[sweep.number] = sweep.from + float(step) * sweep.step;
                    // Asked after the change and before the frame is rendered, so it is a forecast
                    // that the pixels then confirm or refute.
                    anew = draws_anew(h.cards, sweep.bar);
                    cx.notify();
                });
                const QImage frame = window.render_image(scale);
                // Read after rendering, since painting the bar is what records its area.
                const std::optional<TelemetryLive::Area> at
                    = host->read(app.app()).cards.live->painted[sweep.bar];
                ASSERT_TRUE(at);
                // Crops to the bar plus one unit on each side, so changes elsewhere in the window
                // don't count. Rounding outwards keeps partly covered pixels: at scale 2 an x of
                // 10.3 starts at floor(18.6) = 18.
                const int x0 = int(std::floor((at->x - 1) * scale)),
                          y0 = int(std::floor((at->y - 1) * scale));
                const QImage part
                    = frame.copy(QRect(x0, y0, int(std::ceil((at->x + at->width + 1) * scale)) - x0,
                        int(std::ceil((at->y + at->height + 1) * scale)) - y0));
                // The first frame has nothing to be compared with.
                if (step > 0) {
                    EXPECT_EQ(part != last, anew) << "step " << step;
                    moves += anew;
                    holds += !anew;
                }
                last = part;
            }
            // Both outcomes must occur often enough, or a forecast that never changes could agree
            // with a bar that never moves.
            EXPECT_GE(moves, 3);
            EXPECT_GE(holds, 10);
        }
}

} // namespace
} // namespace rarar::telemetry
