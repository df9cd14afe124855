// A brain window opened the way the main window opens it, on a headless app with a data folder of its
// own, tiny models and hubs whose news the test publishes by hand.
#pragma once

#include "agents/tests/rarar/events.hpp"
#include "brain/rarar/brain_kind.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "tiny_models.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace rarar::window::testing {

using namespace std::chrono_literals;
namespace transcript = live_diff::transcript;
using lanes::LaneKey;
using lanes::LaneReport;
using live_diff::tailer::TailEvent;

inline LaneKey claude_key(const std::string& path)
{
    return LaneKey { LaneKey::Claude { path } };
}
inline LaneKey codex_key(const std::string& path)
{
    return LaneKey { LaneKey::Codex { path } };
}
inline LaneKey myrd_key(const std::string& id)
{
    return LaneKey { LaneKey::Myrd { transcript::shared_text(id) } };
}

/// HOME is taken away while the hubs start, so that no real session is read.
class NoHome {
public:
    NoHome()
    {
        if (const char* home = std::getenv("HOME"))
            m_home = home;
        ::unsetenv("HOME");
    }
    ~NoHome()
    {
        if (m_home)
            ::setenv("HOME", m_home->c_str(), 1);
    }

private:
    std::optional<std::string> m_home;
};

struct BrainHarness {
    gui::test::TestApp app;
    platform::TempFolder folder;
    NoHome no_home;
    std::shared_ptr<live_diff::hub::SessionHub> session_hub
        = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
    std::shared_ptr<lanes_hub::LanesHub> lanes_hub = std::make_shared<lanes_hub::LanesHub>(
        []() -> Result<lanes::LanesWorker> { return Error("no thread"); });
    RuntimeHandle runtime;
    std::optional<gui::test::TestWindow> window;
    /// Models that fail to load.
    std::vector<models::BrainModelId> broken;
    bool with_data = true;

    BrainHarness() { gui::kit::init(app.app(), gui::kit::Theme {}); }
    std::filesystem::path data_root() const { return folder.path() / "ORVILAN-preview"; }

    BrainSources sources()
    {
        BrainSources made;
        made.session_hub = session_hub;
        made.lanes_hub = lanes_hub;
        made.load_model = [this](models::BrainModelId id) -> Result<models::SharedModel> {
            if (std::find(broken.begin(), broken.end(), id) != broken.end())
                return Error("no geometry");
            return tiny::line(id);
        };
        return made;
    }

    /// Opens the window at `size` and lets its first ticks run.
    void open(gui::Size size = { 1800, 1000 }, bool standalone = false)
    {
        runtime = new_runtime(with_data ? std::optional(data_root()) : std::nullopt);
        runtime->standalone = standalone;
        runtime->sources = sources();
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        ASSERT_TRUE(opened) << (opened ? "" : opened.error().text());
        window.emplace(app, *opened);
        window->window().set_recording(true);
        window->set_exposed(true);
        window->window().resize(size);
        settle();
    }
    gui::Window& win() { return window->window(); }
    const BrainWindow& view() { return runtime->view->upgrade()->read(app.app()); }
    /// Changes the window inside an update of it, as its handlers do.
    template <class F> void change(F&& function)
    {
        runtime->view->upgrade()->update(app.app(), [&](BrainWindow& self, gui::Context<BrainWindow>& cx) {
            function(self, cx);
            cx.notify();
            self.wake(cx);
        });
    }
    /// One tick now, whatever the refresh task's pace.
    void tick_now()
    {
        change([](BrainWindow& self, gui::Context<BrainWindow>& cx) { self.tick(cx, clock_now(cx)); });
    }
    /// Runs ticks and frames for `time` of the clock.
    void run(std::chrono::nanoseconds time)
    {
        for (auto left = time; left > 0ns; left -= 16'667'000ns)
            app.advance(std::min<std::chrono::nanoseconds>(left, 16'667'000ns));
    }
    /// Long enough for every slide and fade to end.
    void settle() { run(1500ms); }
    void draw() { window->draw(); }

    void follow(const std::string& path, std::vector<transcript::SessionEvent> events = {})
    {
        live_diff::sessions::SessionSummary summary;
        summary.path = path;
        summary.project = "orvilan";
        summary.title = "Fix the tests";
        session_hub->publish(TailEvent { TailEvent::Following { summary } });
        session_hub->publish(TailEvent { TailEvent::History {} });
        if (!events.empty())
            session_hub->publish(TailEvent { TailEvent::Events { std::move(events) } });
    }
    void born(
        const LaneKey& key, std::vector<transcript::SessionEvent> backlog = {}, std::string title = "Lane")
    {
        lanes::LaneMeta meta;
        meta.title = transcript::shared_text(std::move(title));
        lanes_hub->publish(LaneReport { LaneReport::Born { key, std::move(meta), std::move(backlog) } });
    }
    void events(const LaneKey& key, std::vector<transcript::SessionEvent> events)
    {
        lanes_hub->publish(LaneReport { LaneReport::Events { key, std::move(events) } });
    }
    void gone(const LaneKey& key) { lanes_hub->publish(LaneReport { LaneReport::Gone { key } }); }

    bool key(std::string_view keystroke)
    {
        bool handled = window->key(keystroke);
        draw();
        return handled;
    }
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        draw();
    }
    std::string text_of(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->text() : std::string("<missing ") + std::string(id) + ">";
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
};

/// An activity of `kind` at the wall-clock time now, so that it counts as recent.
inline transcript::SessionEvent now_activity(
    transcript::ActivityKind kind, std::optional<std::string> tool = std::nullopt)
{
    return test::activity(
        { .kind = kind, .at = platform::time::unix_time_ms(), .tool = std::move(tool), .output = 200 });
}

} // namespace rarar::window::testing
