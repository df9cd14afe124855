// What the row and action-bar tests share: the task stage in a headless window over task control on fake
// runtimes, with chat services that record what the rows ask of them.
#pragma once

#include "codex/tests/control/control_support.hpp"
#include "codex/view/stage.hpp"

#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace codex::test {

// Calls are logged in arrival order in one list, so a test can check their sequence across
// different kinds of request; arguments too bulky for the log are kept in fields that the next
// call of that kind overwrites.
struct RecordingServices final : view::ResponseServices {
    void copy_message(const std::string& key, const std::string& text) override
    {
        calls.push_back("copy " + key);
        copied_text = text;
    }
    void toggle_speech(const std::string& key, const std::string&) override
    {
        calls.push_back("speech " + key);
    }
    void toggle_reaction_picker(const emoji::CodexReactionKey& key) override
    {
        calls.push_back("picker " + key.thread_id + "/" + key.turn_id + "/" + key.item_id);
    }
    // Unlike the other requests, this one takes effect: it changes the store that the rows are
    // drawn from and returns the store's own answer, so the next draw shows the result.
    bool toggle_reaction(const emoji::CodexReactionKey& key, const std::string& emoji) override
    {
        calls.push_back("react " + emoji);
        return reactions.toggle(key, emoji);
    }
    void share(const view::SharePlan& plan) override
    {
        calls.push_back("share");
        shared = plan;
    }
    void export_markdown(const std::string& title, const std::string&) override
    {
        calls.push_back("export " + title);
    }
    void show_details(const view::ResponseDetails& shown) override
    {
        calls.push_back("details");
        details = shown;
    }

    std::vector<std::string> calls;
    std::string copied_text;
    emoji::CodexReactionStore reactions;
    // Empty until the first share, which lets a test tell no request from a plan with blank
    // fields.
    std::optional<view::SharePlan> shared;
    std::optional<view::ResponseDetails> details;
};

struct StageHolder : gui::Render<StageHolder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    /// What the services show this frame (the store is the services' own).
    std::shared_ptr<view::ResponseState> state = std::make_shared<view::ResponseState>();
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<StageHolder>& cx) override
    {
        view::ResponseContext response { services, *state };
        // The rows read the store through this pointer, so it is good only while `services` lives.
        response.state.reactions = &services->reactions;
        // These tests change the state behind control's back, so every frame projects as control would.
        memory->stale = true;
        return gui::div().size_full().flex().flex_col().child(
            view::task_body(control, memory, id, cx, std::move(response)));
    }
};

/// The stage over a Ready LOCAL server; `qt` opens a real offscreen Qt window for Qt's own events.
struct RowStage {
    explicit RowStage(bool qt = false, bool with_remote = false)
        : rig(with_remote)
        , app(gui::test::TestOptions { .qt_windows = qt })
    {
        window = app.open_window({ 1100, 2400 }, [&](gui::Window&, gui::App& a) {
            return a.new_entity<StageHolder>([&](gui::Context<StageHolder>& cx) {
                StageHolder h;
                // The rig owns the control, so this pointer gets a deleter that does nothing; an
                // ordinary one would delete the control a second time.
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.id = cx.weak_entity().entity_id();
                // Taken before the holder is returned, so the stage and the entity share the same
                // objects and a test can inspect or alter what the next frame uses.
                services = h.services;
                memory = h.memory;
                response = h.state;
                return h;
            });
        });
        draw();
    }
    void draw()
    {
        // Work queued by the first frame runs before the second, so probes taken afterwards see
        // its effects.
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    gui::test::ElementProbe get(std::string_view id)
    {
        auto probe = window->find(id);
        // A missing id fails the test without stopping it: the caller gets an empty probe, and
        // click() goes on to click at that probe's centre.
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    void click(std::string_view id)
    {
        window->click(get(id).center());
        draw();
    }
    // Needs an active thread, as the pointer is followed unchecked; add() and item_key() depend on
    // it too.
    state::CodexThreadState& task() { return *rig.control->servers()->active_thread_mut(); }
    // Nothing is drawn until draw() is called. Edits through the returned reference change the
    // task's own item; do not keep it across another add, which may move the items.
    state::CodexTimelineItem& add(state::CodexItemKind kind, std::string text, std::string id,
        std::string turn = "turn-1", bool completed = true)
    {
        state::CodexTimelineItem item;
        item.id = std::move(id);
        item.turn_id = std::move(turn);
        item.kind = kind;
        item.text = std::move(text);
        item.completed = completed;
        task().items.push_back(std::move(item));
        return task().items.back();
    }
    void zoz(bool on)
    {
        rig.control->settings_mut().ui.chat_presentation
            = on ? settings::ChatPresentationMode::Zoz : settings::ChatPresentationMode::Orvilan;
    }
    /// "{server}:{thread}:{turn}:{item}" of an item of the shown task.
    std::string item_key(const std::string& item, const std::string& turn = "turn-1")
    {
        // `turn` has to be the one the item was added with; both methods default to "turn-1".
        return control::item_ui_key(rig.control->servers().selected, task().thread_id, turn, item);
    }

    // Declared before the app and the window so that it is destroyed after them: the entity's
    // control pointer does not keep the control alive.
    ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::shared_ptr<RecordingServices> services;
    std::shared_ptr<view::StageMemory> memory;
    std::shared_ptr<view::ResponseState> response;
};

} // namespace codex::test
