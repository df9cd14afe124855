/*
 * Exercises the app core headlessly: entities and their effects, release callbacks, windows,
 * globals, coroutine tasks, timers and the display check. Most tests build a TestApp, change state
 * through `update` and compare a log of callbacks with the exact order expected. Time stands still
 * until a test calls `advance`, which fires due timers and runs posted work, so deadlines can be
 * checked to the millisecond. Work on other threads needs `run_until_idle` instead. The small
 * structs serve as entity states, and handles are kept in `std::optional` where a test has to drop
 * the last one at a chosen moment.
 */
#include "gui/core/app_detail.hpp"
#include "gui/core/executor.hpp"
#include "gui/element/div.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/qt_window.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gui;
using namespace std::chrono_literals;

struct Counter {
    int value = 0;
};
struct Changed {
    int value;
};
// The base names the event type, which is what lets `cx.emit(Changed {...})` and
// `subscribe<Changed>` be used with this entity.
struct Emitter : EventEmitter<Changed> {
    int value = 0;
};
// The subscriptions live in the state they call back into, so they last as long as the entity
// unless a test clears or detaches them.
struct Listener {
    std::vector<std::string> log;
    std::vector<Subscription> subscriptions;
};

struct Label : Render<Label> {
    std::string text = "label";
    AnyElement render(Window&, Context<Label>&) override
    {
        return div().id("label").child(SharedString(text));
    }
};

TEST(Entities, EffectsRunInOrderAfterTheOutermostUpdate)
{
    test::TestApp test;
    App& app = test.app();
    auto emitter = app.new_entity<Emitter>([](Context<Emitter>&) { return Emitter {}; });
    auto listener = app.new_entity<Listener>([&](Context<Listener>& cx) {
        Listener state;
        state.subscriptions.push_back(
            cx.observe(emitter, [](Listener& self, Entity<Emitter> e, Context<Listener>& lcx) {
                self.log.push_back("observed " + std::to_string(e.read(lcx).value));
            }));
        state.subscriptions.push_back(cx.subscribe<Changed>(
            emitter, [](Listener& self, Entity<Emitter>, const Changed& event, Context<Listener>&) {
                self.log.push_back("event " + std::to_string(event.value));
            }));
        return state;
    });
    // The three effects are queued in call order and run when this outermost update returns, which
    // is why the log reads observed, event, deferred. The observer reads the value at delivery, so
    // it sees the 1 written here.
    emitter.update(app, [&](Emitter& state, Context<Emitter>& cx) {
        state.value = 1;
        cx.notify();
        cx.emit(Changed { 1 });
        cx.defer([&](App& later) {
            listener.update(
                later, [](Listener& self, Context<Listener>&) { self.log.push_back("deferred"); });
        });
        // Nothing ran yet: callbacks never run inside the update that caused them.
        EXPECT_TRUE(listener.read(cx).log.empty());
    });
    EXPECT_EQ(listener.read(app).log, (std::vector<std::string> { "observed 1", "event 1", "deferred" }));

    // Dropping the subscriptions stops delivery.
    listener.update(app, [](Listener& self, Context<Listener>&) { self.subscriptions.clear(); });
    emitter.update(app, [](Emitter&, Context<Emitter>& cx) {
        cx.notify();
        cx.emit(Changed { 2 });
    });
    // Three entries remain from the first update; neither the second notify nor `Changed { 2 }`
    // may add one.
    EXPECT_EQ(listener.read(app).log.size(), 3u);
}

TEST(Entities, WeakUpdatesReportWhyTheTargetIsGone)
{
    test::TestApp test;
    App& app = test.app();
    std::optional<Entity<Counter>> counter
        = app.new_entity<Counter>([](Context<Counter>&) { return Counter { 7 }; });
    WeakEntity<Counter> weak = counter->downgrade();
    auto read = weak.update(app, [](Counter& c, Context<Counter>&) { return c.value; });
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 7);
    // The counter was never rendered, so no window is associated with it. The entity itself is
    // alive, and the error therefore differs from the one for a released entity.
    auto no_window = weak.update_in_window(app, [](Counter&, Window&, Context<Counter>&) {});
    ASSERT_FALSE(no_window);
    EXPECT_EQ(no_window.error().text(), "entity has no current window");
    // This was the only strong handle; the weak one does not keep the state alive, so the next
    // update fails instead of running its callback.
    counter.reset();
    auto released = weak.update(app, [](Counter& c, Context<Counter>&) { return c.value; });
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().text(), "entity released");

    auto window = test.open_window({ 200, 100 },
        [](Window&, App& cx) { return cx.new_entity<Label>([](Context<Label>&) { return Label {}; }); });
    window.draw();
    auto handle_result = app.window(window.id());
    ASSERT_NE(handle_result, nullptr);
    AsyncApp async = app.to_async();
    auto found = async.update_window(window.id(), [](Window& w, App&) { return w.viewport_size().width; });
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, 200);
    window.window().remove_window();
    // Lets the removal and its effects run to the end before the id is looked up again.
    test.advance(1ms);
    auto gone = async.update_window(window.id(), [](Window&, App&) {});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "window not found");
    // `async` outlives the running app here: an update through it after `quit` must come back as
    // an error and leave its callback uncalled.
    app.quit();
    auto quitting = async.update([](App&) {});
    ASSERT_FALSE(quitting);
    EXPECT_EQ(quitting.error().text(), "app is quitting");
}

// Logs its destruction; moves hand the duty on, so only the stored state logs.
struct DropLog {
    std::vector<std::string>* log = nullptr;
    int value = 0;
    DropLog(std::vector<std::string>* log_in, int value_in)
        : log(log_in)
        , value(value_in)
    {
    }
    // Nulling the source's pointer is what keeps temporaries silent. Without it, each move on the
    // way into the entity's storage would add a "destroyed" line.
    DropLog(DropLog&& other) noexcept
        : log(std::exchange(other.log, nullptr))
        , value(other.value)
    {
    }
    ~DropLog()
    {
        if (log)
            log->push_back("destroyed");
    }
};

TEST(Entities, ReleaseCallbacksRunOnceWhenTheLastHandleGoesBeforeTheState)
{
    test::TestApp test;
    App& app = test.app();
    std::vector<std::string> log;
    WeakEntity<DropLog> weak;
    std::optional<Entity<DropLog>> first = app.new_entity<DropLog>([&](Context<DropLog>& cx) {
        weak = cx.weak_entity();
        // Registered while the entity is still being built, before its state exists. The callback
        // gets the state as it is at release, so it logs 5, set by the later update, and not the 1
        // passed to the constructor.
        cx.on_release([&](DropLog& state, App& later) {
              // The state is whole, but the entity can no longer be reached.
              log.push_back("first " + std::to_string(state.value));
              auto reached = weak.update(later, [](DropLog&, Context<DropLog>&) {});
              log.push_back(reached ? "reachable" : reached.error().text());
          }).detach();
        return DropLog(&log, 1);
    });
    // Declared outside the update because a subscription that is destroyed cancels its callback;
    // this one has to survive until the release.
    Subscription kept;
    first->update(app, [&](DropLog& state, Context<DropLog>& cx) {
        state.value = 5;
        kept = cx.on_release([&](DropLog&, App&) { log.push_back("second"); });
        // Goes out of scope at the end of this lambda, long before the release, so "cancelled"
        // must never reach the log.
        Subscription dropped = cx.on_release([&](DropLog&, App&) { log.push_back("cancelled"); });
    });
    // Copying the handle adds a second strong reference, so resetting `first` alone must release
    // nothing.
    std::optional<Entity<DropLog>> second = *first;
    first.reset();
    EXPECT_TRUE(log.empty()) << "another strong handle still holds it";
    // No update is in progress, so the release runs within this call and the log can be checked
    // without advancing the clock. Callbacks run in registration order, and the state is destroyed
    // after the last of them.
    second.reset();
    EXPECT_EQ(log, (std::vector<std::string> { "first 5", "entity released", "second", "destroyed" }));
}

struct Owner {
    std::optional<Entity<DropLog>> child;
    std::vector<std::string> log;
};

TEST(Entities, ReleaseInsideAnUpdateRunsAfterIt)
{
    test::TestApp test;
    App& app = test.app();
    std::vector<std::string> dropped;
    auto owner = app.new_entity<Owner>([](Context<Owner>&) { return Owner {}; });
    auto child = app.new_entity<DropLog>([&](Context<DropLog>& cx) {
        // The child holds its owner weakly because the owner will hold the child strongly; two
        // strong handles would keep each other alive.
        cx.on_release([weak_owner = owner.downgrade()](DropLog& state, App& later) {
              // Updating the entity whose update dropped us is fine: that update has ended.
              auto done = weak_owner.update(later, [&](Owner& o, Context<Owner>&) {
                  o.log.push_back("child " + std::to_string(state.value) + " released");
              });
              EXPECT_TRUE(done);
          }).detach();
        return DropLog(&dropped, 3);
    });
    // Moving the handle leaves the owner with the only strong reference to the child, so the reset
    // in the next update is the one that releases it.
    owner.update(app, [&](Owner& o, Context<Owner>&) { o.child = std::move(child); });
    owner.update(app, [&](Owner& o, Context<Owner>&) {
        // Drops the last handle while the owner is being updated. The release has to wait, since
        // its callback updates the same owner, and "update ended" must therefore be logged first.
        o.child.reset();
        EXPECT_TRUE(o.log.empty()) << "a release never runs inside the update that caused it";
        EXPECT_TRUE(dropped.empty());
        o.log.push_back("update ended");
    });
    EXPECT_EQ(owner.read(app).log, (std::vector<std::string> { "update ended", "child 3 released" }));
    EXPECT_EQ(dropped, (std::vector<std::string> { "destroyed" }));
}

TEST(Windows, CloseHandlerCanRefuse)
{
    test::TestApp test;
    auto window = test.open_window({ 200, 100 },
        [](Window&, App& cx) { return cx.new_entity<Label>([](Context<Label>&) { return Label {}; }); });
    int asked = 0;
    bool allow = false;
    // The answer is read from `allow` on each request, so one handler can refuse the first close
    // and accept the second.
    window.window().on_should_close([&](Window&, App&) {
        ++asked;
        return allow;
    });
    std::vector<WindowId> closed;
    // Kept in a variable because dropping the subscription would stop the notification before the
    // window closes.
    auto subscription = test.app().on_window_closed([&](WindowId id, App&) { closed.push_back(id); });
    EXPECT_FALSE(window.window().request_close(test.app()));
    test.advance(1ms);
    EXPECT_NE(test.app().window(window.id()), nullptr);
    allow = true;
    EXPECT_TRUE(window.window().request_close(test.app()));
    test.advance(1ms);
    EXPECT_EQ(test.app().window(window.id()), nullptr);
    // One call for each of the two requests: carrying out the accepted close does not ask the
    // handler again.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(closed, (std::vector<WindowId> { window.id() }));
}

TEST(Entities, WindowScopedObserversAndSubscriptions)
{
    test::TestApp test;
    App& app = test.app();
    auto window = test.open_window({ 200, 100 },
        [](Window&, App& cx) { return cx.new_entity<Label>([](Context<Label>&) { return Label {}; }); });
    auto emitter = app.new_entity<Emitter>([](Context<Emitter>&) { return Emitter {}; });
    auto token = std::make_shared<int>(0); // held by every callback below
    // Builds a listener with three window-scoped callbacks, each holding a copy of `token`. The
    // use count is thus 1 plus the number of callbacks still alive: 4 with one full set, 1 once
    // all have been destroyed.
    auto watch = [&](Context<Listener>& cx) {
        Listener state;
        Window& w = window.window();
        state.subscriptions.push_back(
            cx.observe_window_bounds(w, [token](Listener& self, Window& in, Context<Listener>&) {
                self.log.push_back("bounds " + std::to_string(int(in.viewport_size().width)));
            }));
        state.subscriptions.push_back(
            cx.observe_window_activation(w, [token](Listener& self, Window& in, Context<Listener>&) {
                self.log.push_back(in.is_window_active() ? "active" : "inactive");
            }));
        // The window's id is captured so the callback can check that the window it is handed is
        // the one it subscribed in.
        state.subscriptions.push_back(cx.subscribe_in<Changed>(emitter, w,
            [token, id = w.id()](
                Listener& self, Entity<Emitter>, const Changed& event, Window& in, Context<Listener>&) {
                self.log.push_back(
                    "event " + std::to_string(event.value) + (in.id() == id ? " in window" : " elsewhere"));
            }));
        return state;
    };
    // Triggers each kind of callback once: one bounds change, two activation changes and one
    // event. A listener with all its subscriptions logs four lines, in this order.
    auto stir = [&](float width, int value) {
        window.window().resize({ width, 100 });
        window.window().activate_window();
        window.window().set_active(false);
        emitter.update(app, [&](Emitter&, Context<Emitter>& cx) { cx.emit(Changed { value }); });
    };

    std::optional<Entity<Listener>> listener = app.new_entity<Listener>(watch);
    stir(300, 1);
    EXPECT_EQ(listener->read(app).log,
        (std::vector<std::string> { "bounds 300", "active", "inactive", "event 1 in window" }));

    // A change made inside the observer's own update reaches it after that update, not inside it.
    listener->update(app, [&](Listener& self, Context<Listener>&) {
        // The log still holds its four earlier entries right after the resize; "bounds 320" is
        // added once this update has ended.
        window.window().resize({ 320, 100 });
        EXPECT_EQ(self.log.size(), 4u);
    });
    EXPECT_EQ(listener->read(app).log.back(), "bounds 320");

    // Dropped subscriptions end at once.
    listener->update(app, [](Listener& self, Context<Listener>&) {
        self.subscriptions.clear();
        self.log.clear();
    });
    stir(340, 2);
    EXPECT_TRUE(listener->read(app).log.empty());
    EXPECT_EQ(token.use_count(), 1);

    // Detached ones are not called once the entity is released, and let go of their callbacks.
    listener = app.new_entity<Listener>(watch);
    listener->update(app, [](Listener& self, Context<Listener>&) {
        for (auto& subscription : self.subscriptions)
            std::move(subscription).detach();
    });
    EXPECT_EQ(token.use_count(), 4);
    listener.reset();
    // The listener's log went with it, so the token count is the only evidence left. It is read
    // after another round of changes, by which time the detached callbacks must have been
    // destroyed.
    stir(360, 3);
    EXPECT_EQ(token.use_count(), 1);

    // A window-scoped subscription ends with its window.
    listener = app.new_entity<Listener>(watch);
    window.window().remove_window();
    test.advance(1ms);
    ASSERT_EQ(app.window(window.id()), nullptr);
    // The emitter is still alive and so is the listener, so only the closed window can be what
    // stops this event.
    emitter.update(app, [&](Emitter&, Context<Emitter>& cx) { cx.emit(Changed { 4 }); });
    EXPECT_TRUE(listener->read(app).log.empty());
    // The listener still stores its subscription objects, yet the callbacks behind them must be
    // gone.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(Entities, ViewRenderedInAWindowIsItsCurrentWindow)
{
    test::TestApp test;
    std::optional<Entity<Label>> label;
    auto window = test.open_window({ 200, 100 }, [&](Window&, App& cx) {
        label = cx.new_entity<Label>([](Context<Label>&) { return Label {}; });
        return *label;
    });
    // The entity needs a frame in which the window renders it before `update_in_window` can find
    // that window by the entity alone.
    window.draw();
    auto width = label->downgrade().update_in_window(
        test.app(), [](Label&, Window& w, Context<Label>&) { return w.viewport_size().width; });
    ASSERT_TRUE(width);
    EXPECT_EQ(*width, 200);
}

TEST(Globals, SetReadAndReplace)
{
    test::TestApp test;
    App& app = test.app();
    EXPECT_FALSE(app.has_global<Counter>());
    app.set_global(Counter { 3 });
    ASSERT_TRUE(app.has_global<Counter>());
    // `global` gives a reference to the stored value, so 3 becomes 4 in place; the later
    // `set_global` replaces the whole value, giving 9.
    app.global<Counter>().value += 1;
    EXPECT_EQ(app.global<Counter>().value, 4);
    app.set_global(Counter { 9 });
    EXPECT_EQ(app.global<Counter>().value, 9);
}

// Holding the task in the state ties the polling loop to the entity: when the state is destroyed,
// so is the task, which cancels it.
struct Poller {
    int generation = 0;
    int polls = 0;
    Task<> task;
};

TEST(Tasks, CoroutinesResumeOnTheClockAndEndWithTheirEntity)
{
    test::TestApp test;
    App& app = test.app();
    std::optional<Entity<Poller>> poller = app.new_entity<Poller>([](Context<Poller>&) { return Poller {}; });
    int steps_after_release = 0;
    poller->update(app, [&](Poller& state, Context<Poller>& cx) {
        // Each loop remembers the generation it was started with. Raising the entity's number
        // later tells an older loop that it has been superseded.
        int generation = ++state.generation;
        state.task
            = cx.spawn([generation, &steps_after_release](WeakEntity<Poller> self, AsyncApp async) -> Task<> {
                  for (;;) {
                      co_await async.background_executor().timer(40ms);
                      auto more = self.update(async, [&](Poller& p, Context<Poller>&) {
                          if (generation != p.generation)
                              return false;
                          ++p.polls;
                          return true;
                      });
                      // Two layers of result: an empty `more` means the entity is gone, while a
                      // `false` inside it means the entity lives but the generation has moved on.
                      // Only the first counts as a step after release.
                      if (!more) {
                          ++steps_after_release;
                          co_return;
                      }
                      if (!*more)
                          co_return;
                  }
              });
    });
    test.advance(39ms);
    EXPECT_EQ(poller->read(app).polls, 0);
    test.advance(1ms);
    EXPECT_EQ(poller->read(app).polls, 1);
    // The clock goes from 40 ms to 240 ms, and wake-ups at 80, 120, 160, 200 and 240 add five
    // polls to the first. This holds only if the clock stands at each deadline while its timer
    // fires, since the loop sets the next timer from there.
    test.advance(200ms);
    EXPECT_EQ(poller->read(app).polls, 6);

    // A new generation makes the loop end by itself; detaching lets the old task finish.
    poller->update(app, [](Poller& p, Context<Poller>&) {
        ++p.generation;
        std::move(p.task).detach();
    });
    // The old loop wakes at 280 ms, finds its generation outdated and returns without counting, so
    // the polls stay at 6.
    test.advance(100ms);
    EXPECT_EQ(poller->read(app).polls, 6);
    EXPECT_EQ(steps_after_release, 0);
}

TEST(Tasks, WindowTasksFailOnceTheirWindowCloses)
{
    test::TestApp test;
    App& app = test.app();
    // The test keeps its own strong handle to the view, so the task's failure after the close
    // comes from the window and not from a released entity.
    std::optional<Entity<Label>> label;
    auto window = test.open_window({ 200, 100 }, [&](Window&, App& cx) {
        label = cx.new_entity<Label>([](Context<Label>&) { return Label {}; });
        return *label;
    });
    std::vector<std::string> log;
    Task<> task = label->update(app, [&](Label&, Context<Label>& cx) {
        return cx.spawn_in(
            window.window(), [&log](WeakEntity<Label> self, AsyncWindowContext& async) -> Task<> {
                for (;;) {
                    co_await async.timer(10ms);
                    auto width = self.update_in(async, [](Label& view, Window& w, Context<Label>&) {
                        view.text = "resized";
                        return w.viewport_size().width;
                    });
                    auto height = async.update([](Window& w, App&) { return w.viewport_size().height; });
                    if (!width || !height) {
                        // After the close both calls fail; one line is logged, with the entity
                        // update's error taken first, and the loop ends.
                        log.push_back(width ? height.error().text() : width.error().text());
                        co_return;
                    }
                    log.push_back(std::to_string(int(*width)) + "x" + std::to_string(int(*height)));
                }
            });
    });
    test.advance(10ms);
    EXPECT_EQ(log, (std::vector<std::string> { "200x100" }));
    EXPECT_EQ(label->read(app).text, "resized");
    window.window().remove_window();
    // The second timer fires at 20 ms, after the window is gone: the coroutine is still resumed
    // and learns of the close from its failed calls.
    test.advance(10ms);
    EXPECT_EQ(log, (std::vector<std::string> { "200x100", "window not found" }));
    test.advance(50ms);
    EXPECT_EQ(log.size(), 2u) << "the task ended";
    EXPECT_TRUE(task.is_ready());
}

TEST(Tasks, DroppingATaskCancelsItsTimer)
{
    test::TestApp test;
    int resumed = 0;
    {
        // Destroyed at the end of this block with the clock at 5 ms, halfway to its timer, so the
        // coroutine must not resume when the clock passes 10 ms.
        Task<> task = test.app().spawn([&resumed](AsyncApp async) -> Task<> {
            co_await async.timer(10ms);
            ++resumed;
        });
        test.advance(5ms);
    }
    test.advance(50ms);
    EXPECT_EQ(resumed, 0);

    Task<int> inner_result = test.app().spawn([](AsyncApp async) -> Task<int> {
        co_await async.timer(10ms);
        co_return 41;
    });
    // `mutable` is needed because the captured task is moved from when awaited; in a const closure
    // `std::move` would yield a const task.
    auto outer = test.app().spawn([&resumed, inner = std::move(inner_result)](AsyncApp) mutable -> Task<> {
        // `co_await` binds tighter than `+`, so this adds 1 to the awaited 41.
        resumed = co_await std::move(inner) + 1;
    });
    test.advance(10ms);
    EXPECT_EQ(resumed, 42);
}

TEST(Tasks, DetachedTasksStillWaitingEndWithTheirApplication)
{
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    int resumed = 0;
    {
        test::TestApp test;
        // The only shared pointer is moved into the closure, so `watch` expires exactly when the
        // closure is destroyed along with the waiting task.
        test.app()
            .spawn([held = std::move(held), &resumed](AsyncApp async) -> Task<> {
                co_await async.timer(std::chrono::hours(1));
                ++resumed;
            })
            .detach();
        // A detached task that finishes without waiting, next to the one still pending when the
        // application is torn down.
        test.app().spawn([](AsyncApp) -> Task<> { co_return; }).detach();
        test.advance(10ms);
        EXPECT_FALSE(watch.expired()) << "waiting, so still alive";
    }
    EXPECT_TRUE(watch.expired()) << "the waiting frame went with the application";
    EXPECT_EQ(resumed, 0);
}

TEST(Tasks, BackgroundResultsArriveOnTheUiThread)
{
    test::TestApp test;
    std::thread::id ui = std::this_thread::get_id();
    std::thread::id worker;
    std::thread::id delivered;
    int result = 0;
    auto task = test.app().spawn([&](AsyncApp async) -> Task<> {
        result = co_await async.background_executor().spawn([&] {
            worker = std::this_thread::get_id();
            return 6 * 7;
        });
        delivered = std::this_thread::get_id();
    });
    // The job runs on a real thread, which the manual clock does not govern, so the test waits for
    // the executor instead of advancing time.
    test.run_until_idle();
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, ui);
    EXPECT_EQ(delivered, ui);

    int posted = 0;
    std::thread poster([executor = test.app().foreground_executor(), &posted] {
        executor.post([&posted](App&) { ++posted; });
    });
    // `run_until_idle` does not wait for threads like this one, so joining first guarantees the
    // work is queued. Posting only queues: the counter stays 0 until the UI thread runs it.
    poster.join();
    EXPECT_EQ(posted, 0);
    test.run_until_idle();
    EXPECT_EQ(posted, 1);
}

TEST(Timers, FireInDeadlineOrder)
{
    test::TestApp test;
    App& app = test.app();
    std::vector<int> order;
    Instant start = app.now();
    app.schedule_timer(start + 30ms, [&](App&) { order.push_back(30); });
    app.schedule_timer(start + 10ms, [&](App&) { order.push_back(10); });
    uint64_t cancelled = app.schedule_timer(start + 15ms, [&](App&) { order.push_back(15); });
    // Set from inside a callback, the nested timer is due at 20 + 5 = 25 ms and must still fire
    // within the same 29 ms advance. If the clock jumped to the end before firing, it would be due
    // at 34 ms instead.
    app.schedule_timer(start + 20ms, [&](App& cx) {
        order.push_back(20);
        cx.schedule_timer(cx.now() + 5ms, [&](App&) { order.push_back(25); });
    });
    app.cancel_timer(cancelled);
    test.advance(29ms);
    EXPECT_EQ(order, (std::vector<int> { 10, 20, 25 }));
    test.advance(1ms);
    EXPECT_EQ(order, (std::vector<int> { 10, 20, 25, 30 }));
}

TEST(Timers, CancellingTheEarliestDeadlineReArmsTheQtTimer)
{
    // Qt's loop runs in real time while the manual clock stands still, so a wake-up that finds
    // nothing due is exactly what a stale arming costs.
    detail::QtHost host;
    auto clock = std::make_unique<ManualClock>();
    // Taken before the pointer is moved away; the clock stays at the same address, owned by the
    // state, so the reference remains usable while `state` lives.
    ManualClock& manual = *clock;
    auto state = std::make_shared<detail::AppState>(std::move(clock), host);
    host.bind(*state);
    App app = state->app();
    // Processes Qt events for a span of real time, in slices of at most 5 ms, whatever the manual
    // clock shows.
    auto run_loop = [](std::chrono::milliseconds span) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < span.count())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    int fired = 0;
    uint64_t early = app.schedule_timer(app.now() + 10ms, [&](App&) { ++fired; });
    uint64_t late = app.schedule_timer(app.now() + 150ms, [&](App&) { ++fired; });
    app.cancel_timer(early);
    run_loop(60ms); // past the cancelled deadline: armed for the later one
    EXPECT_EQ(host.wakeups(), 0u);
    app.cancel_timer(late);
    run_loop(150ms); // past the later one too: nothing waits, so nothing wakes
    EXPECT_EQ(host.wakeups(), 0u);

    app.schedule_timer(app.now() + 5ms, [&](App&) { ++fired; });
    // Makes the timer due on the manual clock, so the real wake-up about 5 ms later finds work:
    // one wake-up, one firing, and nothing from the two cancelled timers.
    manual.advance(5ms);
    run_loop(60ms);
    EXPECT_EQ(host.wakeups(), 1u);
    EXPECT_EQ(fired, 1);
}

/// Sets the display variables for one scope and puts the old values back.
struct DisplayEnvironment {
    // The order must match the constructor's `values` array, since both are walked with the same
    // index.
    static constexpr const char* NAMES[] = { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" };
    std::vector<std::optional<std::string>> saved;
    DisplayEnvironment(std::optional<std::string> platform, std::optional<std::string> display,
        std::optional<std::string> wayland)
    {
        const std::optional<std::string> values[] = { platform, display, wayland };
        for (size_t i = 0; i < 3; ++i) {
            const char* old = std::getenv(NAMES[i]);
            // Copied at once, because the pointer from `getenv` may become invalid when the
            // variable is changed just below. An unset variable is saved as none, so it is later
            // removed again and not left as an empty string.
            saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            set(NAMES[i], values[i]);
        }
    }
    ~DisplayEnvironment()
    {
        for (size_t i = 0; i < 3; ++i)
            set(NAMES[i], saved[i]);
    }
    static void set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
};

TEST(Application, CheckDisplayNamesEachDisplayThatCannotBeReached)
{
    struct Case {
        std::optional<std::string> platform, display, wayland;
        std::optional<std::string> error; ///< none: windows can open
    };
    const std::string NO_X = "no X display (DISPLAY is not set)";
    // A semicolon separates platforms to try in turn, and one that works is enough:
    // "xcb;offscreen" passes without a display, while "wayland;xcb" fails with both reasons
    // joined. Whatever follows a colon is an option of the platform, so "xcb:nograb" is checked as
    // xcb.
    const Case cases[] = {
        { "offscreen", std::nullopt, std::nullopt, std::nullopt },
        { "xcb", std::nullopt, std::nullopt, "cannot open a window: " + NO_X },
        { std::nullopt, std::nullopt, std::nullopt, "cannot open a window: " + NO_X },
        { "xcb:nograb", ":65000", std::nullopt, "cannot open a window: could not connect to display :65000" },
        { "wayland;xcb", std::nullopt, std::nullopt,
            "cannot open a window: no Wayland display (WAYLAND_DISPLAY is not set); " + NO_X },
        { "xcb;offscreen", std::nullopt, std::nullopt, std::nullopt },
        { std::nullopt, std::nullopt, "wayland-0", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform.value_or("(unset)"));
        // Lives for one pass of the loop, so the old variables are back before the next case, and
        // also when a failed assertion leaves the test early.
        DisplayEnvironment environment(c.platform, c.display, c.wayland);
        auto checked = Application::check_display();
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), *c.error);
        } else {
            // The streamed message is evaluated only when the check fails, so `error()` is not
            // called on a success.
            EXPECT_TRUE(checked) << checked.error().text();
        }
    }
}

} // namespace
