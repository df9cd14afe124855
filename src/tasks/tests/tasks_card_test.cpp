/*
 * Checks the card that shows one subject's tasks, first as plain state and then drawn in a test
 * window. Each tick hands over the subject, a generation number, the whole event log and the time;
 * the card remembers how many events it has consumed and feeds only the rest to its board. The
 * fake process system keeps real processes out of it.
 */
#include "tasks/rarar/tasks_card.hpp"

#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace rarar::tasks_card {
namespace {

using namespace std::chrono_literals;
using namespace tasks::testing;
using platform::time::Instant;

lanes::LaneKey card_key(const std::string& path)
{
    return lanes::LaneKey { lanes::LaneKey::Claude { path } };
}

TEST(TasksCard, FollowsItsSubjectsLogIncrementally)
{
    TasksCardBody card(std::make_shared<FakeSystem>());
    const Instant t0 = Instant::now();
    std::vector<live_diff::transcript::SessionEvent> log { start_event("b1"), start_event("b2") };
    EXPECT_TRUE(card.tick(card_key("/a.jsonl"), hud::HudWho {}, 1, log, true, t0)) << "a new subject";
    EXPECT_EQ(card.consumed, 2u);
    log.push_back(start_event("b3"));
    card.tick(card_key("/a.jsonl"), hud::HudWho {}, 1, log, true, t0 + 600ms);
    EXPECT_EQ(card.tasks.board.listed().running.size(), 3u) << "only the new event was added";
    EXPECT_EQ(card.running_count, 3u);
    EXPECT_EQ(card.status(), "3 RUNNING");

    // A new generation, a shorter log or another subject starts over from the log's first event.
    log.pop_back();
    // The log now has 2 events while 3 were consumed, so the card clears its board and reads b1
    // and b2 afresh. Otherwise b3 would stay listed.
    card.tick(card_key("/a.jsonl"), hud::HudWho {}, 1, log, true, t0 + 1200ms);
    EXPECT_EQ(card.consumed, 2u);
    EXPECT_EQ(card.tasks.board.listed().running.size(), 2u);
    card.tick(lanes::LaneKey { lanes::LaneKey::Myrd { live_diff::transcript::shared_text("s") } },
        hud::HudWho {}, 1, {}, true, t0 + 1800ms);
    EXPECT_TRUE(card.tasks.board.listed().running.empty());

    // A notice stands in for the count for 4 s.
    card.tasks_notice("COMMAND COPIED");
    EXPECT_EQ(card.status(), "COMMAND COPIED");
    // The notice is dated back to t0, so the tick at t0 + 4s falls exactly on the limit and must
    // already clear it.
    card.notice->second = t0;
    EXPECT_TRUE(card.tick(std::nullopt, hud::HudWho {}, 1, {}, true, t0 + 4s));
    EXPECT_FALSE(card.notice);
    EXPECT_FALSE(card.tick(std::nullopt, hud::HudWho {}, 1, {}, true, t0 + 5s)) << "nothing changed";
}

TEST(TasksCard, DrawsTheIdentityLineOverTheTasks)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    // Filled by the window's builder and kept, so that the test can tick the same card that the
    // window draws.
    std::optional<gui::Entity<TasksCardBody>> body;
    auto window = app.open_window({ 320, 400 }, [&](gui::Window&, gui::App& cx) {
        body = cx.new_entity<TasksCardBody>(
            [](gui::Context<TasksCardBody>&) { return TasksCardBody(std::make_shared<FakeSystem>()); });
        return *body;
    });
    body->update(app.app(), [](TasksCardBody& card, auto&) {
        card.tick(std::nullopt, hud::HudWho { .lanes = 2, .agent = hud::AgentKind::Codex }, 0, {}, true,
            Instant::now());
    });
    window.draw();
    EXPECT_TRUE(window.find("brain-tasks-empty"));
    EXPECT_NE(window.find_text("CODEX"), std::nullopt);
}

} // namespace
} // namespace rarar::tasks_card
