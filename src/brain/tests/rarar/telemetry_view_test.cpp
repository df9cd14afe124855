#include "brain/rarar/telemetry_view.hpp"

#include "agents/tests/rarar/events.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

namespace rarar::telemetry {
namespace {

struct CardsHost : gui::Render<CardsHost> {
    TelemetryCards cards;
    std::shared_ptr<const TelemetryAccess> access;

    gui::AnyElement render(gui::Window&, gui::Context<CardsHost>& cx) override
    {
        if (!access)
            access = std::make_shared<const TelemetryAccess>(
                [weak = cx.weak_entity()](gui::App& app, const std::function<void(TelemetryCards&)>& change) {
                    (void)weak.update(app, [&](CardsHost& host, gui::Context<CardsHost>& hcx) {
                        change(host.cards);
                        hcx.notify();
                    });
                });
        gui::Div column = gui::div().size_full().flex().flex_col();
        for (gui::Div& card : render_cards(cards, access))
            column.child(std::move(card));
        return column;
    }
};

TEST(TelemetryCardsView, FiveCardsThatFoldUnderTheirHeaders)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    std::optional<gui::Entity<CardsHost>> host;
    auto window = app.open_window({ 300, 1400 }, [&](gui::Window&, gui::App& cx) {
        host = cx.new_entity<CardsHost>([](gui::Context<CardsHost>&) { return CardsHost(); });
        return *host;
    });
    agent::AgentBrain brain;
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
    EXPECT_EQ(window.find("brain-telemetry-fold-0")->text(), "Context \u25be 25%");
    EXPECT_NE(window.find_text("25% used"), std::nullopt);
    EXPECT_NE(window.find_text("50.0k / 200.0k"), std::nullopt);
    EXPECT_EQ(window.find("brain-telemetry-fold-3")->text(), "Regions \u25be quiet") << "no glow handed in";
    EXPECT_NE(window.find_text("Read"), std::nullopt) << "the Tools card";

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

} // namespace
} // namespace rarar::telemetry
