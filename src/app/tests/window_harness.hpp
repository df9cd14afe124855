// The main window on a headless test app, as the window tests want it: the kit and the keys installed,
// reduced motion, the window recording its elements, exposed and drawn once.
#pragma once

#include "app/actions.hpp"
#include "app/desktop_app.hpp"
#include "app/run_app.hpp"
#include "app/window_host.hpp"
#include "brain/mode/stage.hpp"
#include "brain/render/telemetry.hpp"
#include "canvas/panels/mode.hpp"
#include "chat/view/brain_part.hpp"
#include "chat/view/mode.hpp"
#include "chat/view/view.hpp"
#include "chrome/workbench.hpp"
#include "codex/control/control.hpp"
#include "codex/view/task_control_part.hpp"
#include "discovery/discovery_view/discovery_part.hpp"
#include "live_diff/code_highlighter.hpp"
#include "measurement/runs/run.hpp"

#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "ui/activity.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace app::window_test {

struct OpenedWindow {
    gui::test::TestWindow window;
    gui::Entity<DesktopApp> view;
};

inline std::optional<OpenedWindow> open_test_main_window(
    gui::test::TestApp& app, DesktopInputs inputs, gui::Size size)
{
    app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
    app.app().set_reduced_motion(true);
    live_diff::code::init_kit(app.app());
    EXPECT_TRUE(install_key_map(app.app(), false));
    auto handle = open_main_window(app.app(), std::move(inputs), { { 0, 0 }, size });
    EXPECT_TRUE(handle);
    if (!handle)
        return std::nullopt;
    OpenedWindow opened { gui::test::TestWindow(app, handle->window), handle->view };
    opened.window.window().set_viewport(size, 1);
    opened.window.window().set_recording(true);
    opened.window.set_exposed(true);
    opened.window.draw();
    return opened;
}

/// A Codex runtime the test feeds: no App Server starts.
struct QuietCodexRuntime final : codex::control::RuntimePort {
    Queued send(codex::runtime::CodexRuntimeCommand command) override
    {
        sent.push_back(std::string(command.variant_name()));
        return Queued::Sent;
    }
    void drain(std::vector<codex::runtime::CodexRuntimeEvent>& into) override
    {
        into.insert(
            into.end(), std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end()));
        queued.clear();
    }
    std::vector<std::string> sent;
    std::vector<codex::runtime::CodexRuntimeEvent> queued;
};

/// One key press and release through the Qt window, as the window system would send them; nothing drawn.
inline void send_key(gui::test::TestWindow& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
    const QString& typed = {})
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, typed);
    QCoreApplication::sendEvent(window.native_window(), &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, typed);
    QCoreApplication::sendEvent(window.native_window(), &up);
}

inline void press(gui::test::TestWindow& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
    const QString& typed = {})
{
    send_key(window, key, modifiers, typed);
    window.draw();
}

/// The window records as start-up makes them, without neighbours; without git, none of the windows that
/// come with it (plan, memory, canvas).
inline void add_window_records(DesktopInputs& inputs, const WindowServices& services, bool with_git = true)
{
    inputs.windows = make_window_records(services, false, std::span(ALL_WINDOWS).first(with_git ? 7 : 3));
}

/// The main window and the probes most window tests use; a test file extends it with its own.
/// The codex feature's task control part among the window's parts.
inline codex::view::TaskControlPart& task_control(const DesktopApp& window)
{
    return *codex::view::task_control_part(window.main_parts());
}

/// The chat feature's Conversation Brain part among the window's parts.
inline chat_view::BrainPart& conversation_brain(const DesktopApp& window)
{
    return *chat_view::brain_part(window.main_parts());
}

struct WindowFixture {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<DesktopApp>> view;
    /// The stand-in the window made once the Codex source has shown.
    QuietCodexRuntime* codex = nullptr;

    explicit WindowFixture(gui::test::TestOptions options)
        : app(options)
    {
    }
    // The Codex factory captures `this`.
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    /// Opens the window; a fresh runtime log and render telemetry unless `inputs` brings its own.
    void open(DesktopInputs inputs, gui::Size size)
    {
        if (!inputs.runtime_log)
            inputs.runtime_log = runtime_log::RuntimeLogStore::create();
        if (!inputs.render_telemetry)
            inputs.render_telemetry = std::make_shared<render::RenderTelemetryStore>();
        if (auto opened = open_test_main_window(app, std::move(inputs), size)) {
            window.emplace(opened->window);
            view = opened->view;
        }
    }
    /// Codex runtimes become stand-ins the test feeds.
    void stand_in_codex()
    {
        if (!view)
            return;
        codex::view::TaskControlPart* part = codex::view::task_control_part(state().main_parts());
        if (!part)
            return;
        part->runtimes = std::make_shared<codex::control::RuntimeFactory>(
            codex::control::RuntimeFactory { .local = [this](codex::settings::CodexClientSettings) {
                auto made = std::make_unique<QuietCodexRuntime>();
                codex = made.get();
                return std::unique_ptr<codex::control::RuntimePort>(std::move(made));
            } });
    }

    /// The application object, to arrange and check state between events.
    DesktopApp& state() { return const_cast<DesktopApp&>(view->read(app.app())); }
    /// The canvas feature's Canvas mode, as the window carries it.
    canvas::panels::CanvasMode& canvas()
    {
        return *canvas::panels::canvas_mode(state().mode_view(DesktopMode::Canvas));
    }
    /// The chat feature's Chat mode, as the window carries it.
    chat_view::ChatMode& chat() { return *chat_view::chat_mode(state().mode_view(DesktopMode::Chat)); }
    /// The Brain mode's stage, through the brain feature's part (the window's own without the offer).
    brain_mode::Stage& stage()
    {
        brain_mode::StagePart* part = brain_mode::stage_part(state().main_parts());
        return part ? part->stage() : state().stage();
    }
    /// The discovery feature's part of the window: the palette, attention, find, the settings dialog, tours.
    discovery_view::Discovery& discovery()
    {
        return discovery_view::discovery_part(state().main_parts())->discovery();
    }
    /// Runs `f` on the discovery controller, acting on this window.
    template <class F> void with_desk(F&& f)
    {
        discovery().with_desk(window->window(), app.app(), std::forward<F>(f));
    }
    /// The attention queue as the title bar counts it.
    std::vector<desktop_discovery::AttentionItem> attention_items()
    {
        return discovery().attention_items(window->window(), app.app());
    }
    /// Runs `f` on the application object.
    template <class F> auto with(F&& f)
    {
        return view->update(app.app(),
            [&](DesktopApp& self, gui::Context<DesktopApp>& cx) { return f(self, window->window(), cx); });
    }

    void enter_mode(DesktopMode mode)
    {
        with([mode](DesktopApp& self, gui::Window& window, auto& cx) {
            self.set_mode(mode, window, cx);
            return 0;
        });
        window->draw();
    }

    /// Chat mode with `source` in front.
    void chat_mode(ChatSource source)
    {
        enter_mode(DesktopMode::Chat);
        chat().view()->update(app.app(), [&](chat_view::ChatView& chat, auto& vcx) {
            chat.desk().set_chat_source(source);
            vcx.notify();
        });
        window->draw();
    }

    bool has(std::string_view id) { return window->find(id).has_value(); }
    std::string text(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->text() : std::string("<absent>");
    }
    std::string label(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->label() : std::string("<absent>");
    }
    gui::Bounds bounds(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? probe->bounds() : gui::Bounds {};
    }
    bool focused(const gui::FocusHandle& handle) { return handle.is_focused(window->window()); }

    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        window->draw();
    }
    bool key(std::string_view keystroke)
    {
        bool handled = window->key(keystroke);
        window->draw();
        return handled;
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& typed = {})
    {
        window_test::press(*window, key, modifiers, typed);
    }
    /// The frames the window draws in ten seconds once inactive, after the blink already due then.
    uint64_t frames_while_inactive()
    {
        window->window().set_active(false);
        app.advance(std::chrono::seconds(1));
        const uint64_t frames = window->frames_drawn();
        app.advance(std::chrono::seconds(10));
        return window->frames_drawn() - frames;
    }
    /// Lower-case letters and spaces typed through Qt, one key each.
    void type_through_qt(std::string_view letters)
    {
        for (char c : letters)
            press(c == ' ' ? Qt::Key_Space : Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
    }
};

} // namespace app::window_test
