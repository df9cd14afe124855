#include "memory_view/window/window.hpp"

#include "discovery/onboarding_view/window_tour.hpp"
#include "gui/core/executor.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"
#include "live_diff/window/titlebar.hpp"
#include "plan_view/hub.hpp"
#include "shell/build_info.hpp"
#include "shell/frame_clock.hpp"
#include "ui/glass.hpp"

#include <cctype>

namespace memory_view::window {

namespace place = live_diff::window;
using gui::px;
using gui::rgb;
using WindowCx = gui::Context<MemoryWindow>;

namespace {

constexpr uint32_t MEMORY_WINDOW_FILL = 0x0b0d12;
constexpr gui::Size MEMORY_MIN_SIZE { 480, 480 };

bool is_escape_key(const gui::Keystroke& keystroke)
{
    std::string lower = keystroke.key;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower == "escape";
}

bool save_memory_place(const gui::Window& window, const gui::App& app, const MemoryRuntime& runtime)
{
    return place::save_window_geometry(window, app, PLACE_FILE, runtime.data_root);
}

/// Quits a stand-alone run whose last window is going.
void quit_when_last(const MemoryRuntime& runtime, gui::App& app)
{
    if (runtime.standalone && app.windows().size() <= 1)
        app.defer([](gui::App& later) { later.quit(); });
}

} // namespace

MemoryHandle new_runtime(std::optional<std::filesystem::path> data_root)
{
    auto runtime = std::make_shared<MemoryRuntime>();
    runtime->data_root = std::move(data_root);
    runtime->services.memory = &hub::shared();
    runtime->services.plans = plan_view::hub::shared();
    return runtime;
}

MemoryWindow::MemoryWindow(MemoryHandle runtime, gui::FocusHandle focus, gui::Entity<MemoryBody> body)
    : m_runtime(std::move(runtime))
    , m_focus(std::move(focus))
    , m_body(std::move(body))
{
}

void MemoryWindow::start_refresh(WindowCx& cx)
{
    // Paced by the application's timer at the frame clock's rate, so that a test's clock drives it too.
    cx.spawn([](gui::WeakEntity<MemoryWindow> weak, gui::AsyncApp async) -> gui::Task<> {
          for (;;) {
              co_await async.background_executor().timer(frame_clock::FRAME);
              auto alive = weak.update(async, [](MemoryWindow& self, WindowCx& vcx) {
                  self.m_body.update(
                      vcx, [](MemoryBody& body, gui::Context<MemoryBody>& bcx) { body.tick(bcx); });
              });
              if (!alive)
                  co_return; // the window closed
          }
      }).detach();
}

void MemoryWindow::key_down(const gui::KeyDownEvent& event, gui::Window& window, WindowCx& cx)
{
    if (tour && onboarding::layer::offer_key(*tour, event, cx)) {
        cx.stop_propagation();
        return;
    }
    const gui::Keystroke& keystroke = event.keystroke;
    const gui::Modifiers& held = keystroke.modifiers;
    if (held.control || held.alt || held.platform || !is_escape_key(keystroke))
        return;
    cx.stop_propagation();
    const bool reading = m_body.read(cx).view().file() != nullptr;
    if (reading) {
        m_body.update(cx, [](MemoryBody& body, gui::Context<MemoryBody>& bcx) {
            body.set_view(View { View::AboutYou {} }, bcx.now());
            bcx.notify();
        });
        return;
    }
    save_memory_place(window, cx, *m_runtime);
    close_from_detached(*m_runtime);
    quit_when_last(*m_runtime, cx);
    window.remove_window();
}

gui::AnyElement MemoryWindow::render(gui::Window&, WindowCx& cx)
{
    const size_t files = m_runtime->services.memory ? m_runtime->services.memory->index()->files.size() : 0;
    return gui::div()
        .id("memory-window")
        .size_full()
        .flex()
        .flex_col()
        .bg(rgb(MEMORY_WINDOW_FILL))
        .text_color(rgb(0xebebee))
        .track_focus(m_focus)
        .key_context(gui::SharedString(KEY_CONTEXT))
        .capture_key_down(cx.listener(&MemoryWindow::key_down))
        .child(place::titlebar("ORVILAN · MEMORY",
            gui::SharedString(build_info::DesktopBuildInfo::current().dev_label()),
            gui::SharedString("What your agents remember · " + counted(files, "file", "files")), std::nullopt,
            tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour)) : std::nullopt))
        .child(gui::div().flex_1().flex_basis(px(0)).min_h_0().w_full().child(m_body))
        .child(tour ? onboarding::layer::mounted(*tour) : gui::empty());
}

gui::WindowOptions window_options(const place::Placement& placement)
{
    gui::WindowOptions options;
    options.title = std::string(WINDOW_TITLE);
    options.bounds.state = gui::WindowBounds::State::Windowed;
    options.bounds.restore = placement.bounds;
    options.display = placement.display;
    options.min_size = MEMORY_MIN_SIZE;
    return options;
}

Result<gui::WindowId> open_detached_window(
    const MemoryHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred)
{
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    place::Placement placement = place::restored_placement(app, preferred, PLACE_FILE, runtime->data_root);
    auto opened = app.open_window<gui::kit::Root>(
        window_options(placement), [&](gui::Window& window, gui::App& cx) {
            gui::FocusHandle focus = cx.focus_handle();
            runtime->open = true;
            runtime->window = window.id();
            runtime->focus = focus;
            window.on_should_close([runtime](gui::Window& closing, gui::App& a) {
                save_memory_place(closing, a, *runtime);
                close_from_detached(*runtime);
                quit_when_last(*runtime, a);
                return true;
            });
            auto body = cx.new_entity<MemoryBody>([&](gui::Context<MemoryBody>& bcx) {
                return MemoryBody(runtime->services, runtime->standalone, true, bcx.now());
            });
            runtime->body = body.downgrade();
            auto view = cx.new_entity<MemoryWindow>(
                [&](gui::Context<MemoryWindow>&) { return MemoryWindow(runtime, focus, body); });
            view.update(cx, [&](MemoryWindow& self, WindowCx& vcx) {
                self.bounds_observer = place::keep_place(window, std::string(PLACE_FILE), runtime->data_root);
                self.tour = onboarding::layer::TourLayer::make(vcx, onboarding::tour::TourId::Memory);
                self.start_refresh(vcx);
            });
            auto root = gui::kit::Root::wrap(view, window, cx);
            root.update(
                cx, [](gui::kit::Root& kit_root, auto&) { kit_root.set_background(gui::TRANSPARENT_BLACK); });
            return root;
        });
    if (!opened)
        return std::move(opened).error();
    runtime->window = opened->id();
    return opened->id();
}

void focus_detached_window(const MemoryRuntime& runtime, gui::App& app)
{
    if (!runtime.window || !runtime.focus)
        return;
    gui::Window* window = app.window(*runtime.window);
    if (!window)
        return;
    window->activate_window();
    window->focus(*runtime.focus);
}

void close_from_detached(MemoryRuntime& runtime)
{
    runtime.open = false;
    runtime.window.reset();
    runtime.focus.reset();
    runtime.body.reset();
}

void close_from_main(MemoryRuntime& runtime, gui::App& app)
{
    std::optional<gui::WindowId> closing = runtime.window;
    close_from_detached(runtime);
    if (!closing)
        return;
    if (gui::Window* window = app.window(*closing)) {
        save_memory_place(*window, app, runtime);
        window->remove_window();
    }
}

Result<void> show(const MemoryHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred,
    std::optional<std::filesystem::path> file)
{
    if (file && runtime->services.memory)
        runtime->services.memory->set_pending_focus(std::move(*file));
    if (runtime->open) {
        focus_detached_window(*runtime, app);
        return {};
    }
    ORVILAN_TRY(open_detached_window(runtime, app, preferred));
    focus_detached_window(*runtime, app);
    return {};
}

} // namespace memory_view::window
