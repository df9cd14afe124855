/*
 * Checks that a registry keeps offers apart by type and in the order added, and that an
 * application without an installed registry does not see another's offers. The first test builds a
 * registry with make from two small features; the second installs one in the first of two
 * applications and asks both for panels by kind.
 */
#include "registry/registry.hpp"

#include "gui/element/div.hpp"
#include "gui/test/test_app.hpp"
#include "registry/panels.hpp"
#include "registry/windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace registry {
namespace {

struct Greeting {
    std::string text;
};
struct Farewell {
    std::string text;
};

// Adds one offer of each type, so that welcome's later Greeting must join the first and leave the
// Farewell list alone.
void hello(Registry& registry)
{
    registry.add(Greeting { "hello" });
    registry.add(Farewell { "bye" });
}

void welcome(Registry& registry)
{
    registry.add(Greeting { "welcome" });
}

TEST(Registry, KeepsEachKindOfOfferApartInTheOrderTheFeaturesAddedThem)
{
    const Feature features[] = { hello, welcome };
    auto made = make(features);
    std::vector<std::string> greetings;
    for (const Greeting* greeting : made->all<Greeting>())
        greetings.push_back(greeting->text);
    EXPECT_EQ(greetings, (std::vector<std::string> { "hello", "welcome" }));
    ASSERT_EQ(made->all<Farewell>().size(), 1u);
    EXPECT_EQ(made->all<Farewell>()[0]->text, "bye");
    EXPECT_TRUE(made->all<PanelOffer>().empty());
    // The pointer leads into an object the registry owns, so made must outlive it.
    const Greeting* found
        = made->find<Greeting>([](const Greeting& greeting) { return greeting.text.starts_with("w"); });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->text, "welcome");
    EXPECT_EQ(made->find<Greeting>([](const Greeting&) { return false; }), nullptr);
}

// Raises the caller's counter once per construction, which shows how often an offer's make ran.
class CountingPanel final : public Panel {
public:
    explicit CountingPanel(int& made) { ++made; }
    gui::AnyElement element(gui::Window&, gui::App&) override { return gui::AnyElement(gui::div()); }
};

TEST(Registry, EachApplicationAsksItsOwnRegistryForAPanelByKind)
{
    int made = 0;
    auto with_tasks = std::make_shared<Registry>();
    with_tasks->add(
        PanelOffer { .kind = "tasks", .make = [&made](gui::App&, PanelHost) -> std::unique_ptr<Panel> {
                        return std::make_unique<CountingPanel>(made);
                    } });

    gui::test::TestApp first, second;
    install(first.app(), with_tasks);
    EXPECT_NE(make_panel(first.app(), "tasks"), nullptr);
    EXPECT_EQ(make_panel(first.app(), "plan"), nullptr);
    // An application without an installed registry has an empty one, so a view tested alone finds nothing.
    EXPECT_EQ(make_panel(second.app(), "tasks"), nullptr);
    EXPECT_TRUE(window_kinds(of(second.app())).empty());
    // Of the three requests, only "tasks" in the first application built a panel.
    EXPECT_EQ(made, 1);
}

} // namespace
} // namespace registry
