// The headless harness itself: what its probes read, what its pointer sends and how long it waits.
#include "gui/tests/scene_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gui;
using namespace std::chrono_literals;
using test::Harness;
using test::Log;

TEST(Harness, AMoveWhileAButtonIsDownCarriesThatButton)
{
    auto seen = std::make_shared<std::vector<std::optional<MouseButton>>>();
    Harness h([seen](Log) {
        return div().id("pad").size_full().on_mouse_move(
            [seen](const MouseMoveEvent& event, Window&, App&) { seen->push_back(event.pressed_button); });
    });
    h.window->mouse_move({ 10, 10 });
    h.window->mouse_down({ 10, 10 });
    h.window->mouse_move({ 40, 30 });
    h.window->mouse_move({ 80, 60 });
    h.window->mouse_up({ 80, 60 });
    h.window->mouse_move({ 90, 70 });
    h.window->mouse_down({ 90, 70 }, MouseButton::Right);
    h.window->mouse_move({ 95, 75 });
    h.window->mouse_up({ 95, 75 }, MouseButton::Right);
    EXPECT_EQ(*seen,
        (std::vector<std::optional<MouseButton>> {
            std::nullopt, MouseButton::Left, MouseButton::Left, std::nullopt, MouseButton::Right }));
}

TEST(Harness, AProbeReadsTheTextOfTheElementsWithIdsInsideIt)
{
    Harness h([](Log) {
        return div()
            .id("card")
            .size_full()
            .child("Reviewer")
            .child(div().id("badge").child("3").child(div().id("dot").child("new")))
            .child("waiting")
            .child(div().id("badge").child("4"));
    });
    // In painting order, each text once; an element with no id of its own inside holds nothing apart.
    EXPECT_EQ(h.window->find("card")->text(), "Reviewer 3 new waiting 4");
    EXPECT_EQ(h.window->find("badge")->text(), "3 new"); // the first of two with the same id
    EXPECT_EQ(h.window->find("dot")->text(), "new");
    // The record keeps only its own texts, as the accessibility tree names elements by them.
    EXPECT_EQ(h.window->find("card")->style().text, "Reviewer waiting");
}

TEST(Harness, RunUntilIdleWaitsForEveryBackgroundJobHoweverLongItTakes)
{
    test::TestApp app;
    std::vector<int> delivered;
    // Longer than any quiet spell a guess would wait out, and a second job started by the first's result.
    auto task = app.app().spawn([&](AsyncApp async) -> Task<> {
        int first = co_await async.background_executor().spawn([] {
            std::this_thread::sleep_for(300ms);
            return 1;
        });
        delivered.push_back(first);
        int second = co_await async.background_executor().spawn([] {
            std::this_thread::sleep_for(150ms);
            return 2;
        });
        delivered.push_back(second);
    });
    app.run_until_idle();
    EXPECT_EQ(delivered, (std::vector<int> { 1, 2 }));
}

TEST(Harness, RunUntilIdleGivesUpAtItsLimitAndRunUntilAtItsCondition)
{
    test::TestApp app;
    std::atomic<bool> release { false };
    app.app().background_executor().submit([&release] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    auto started = std::chrono::steady_clock::now();
    app.run_until_idle(50ms); // a job that never ends does not hold the test
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    release = true;

    // Work from a thread of the test's own is not the pool's: run_until waits for what it says.
    int posted = 0;
    std::thread poster([executor = app.app().foreground_executor(), &posted] {
        std::this_thread::sleep_for(20ms);
        executor.post([&posted](App&) { ++posted; });
    });
    EXPECT_TRUE(app.run_until([&] { return posted == 1; }));
    poster.join();
    EXPECT_FALSE(app.run_until([] { return false; }, 10ms));
}

} // namespace
