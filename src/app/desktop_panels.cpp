// The left launcher and status panel and the right telemetry panel of the main window.
#include "app/desktop_app.hpp"
#include "app/desktop_state.hpp"
#include "discovery/discovery_view/anchor_span.hpp"

#include "brain/worker/worker.hpp"
#include "chrome/numbers.hpp"
#include "gui/core/executor.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "shell/keys.hpp"
#include "tasks/procs.hpp"
#include "ui/components.hpp"
#include "ui/motion.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"

#include <cmath>

namespace palette = gui::kit::palette;

namespace app {

using gui::px;
using gui::rgb;
using Cx = gui::Context<DesktopApp>;
using ui::numbers::fixed;
using ui::numbers::join;

namespace {

// The pause between two readings, not a fixed rate: the loop in sample_process waits this long
// after a reading has been handled.
constexpr std::chrono::seconds PROCESS_SAMPLE_INTERVAL { 2 };
// The CPU share is over the last 10 s, read every 2 s: over 2 s alone the figure of an idle process
// flickers in its last digit, and each flicker is a frame.
constexpr std::chrono::seconds PROCESS_CPU_SPAN { 10 };
// A megabyte here is 1024 × 1024 bytes, so 52,428,800 bytes print as "50.0 MB".
constexpr double BYTES_PER_MEGABYTE = 1024.0 * 1024.0;

// A reading less than one unit of the last digit away from the figure on screen keeps that figure. An idle
// process's share still wavers about a rounding edge with the machine's load, and each turn of the digit
// was a frame of the whole window whose own cost moved the share again (and, with the runtime log open, a
// summary line and a frame of the log). The figure stays within one unit of the reading.
std::optional<double> steady_cpu(const std::optional<double>& reading, const std::optional<double>& shown)
{
    // With nothing on screen the first reading is taken as it is, and a missing reading clears the
    // figure instead of keeping an old one.
    if (!reading || !shown)
        return reading;
    // Compares with the figure as printed, not with the stored value. With 0.374 stored the screen
    // says 0.37: a reading of 0.378 is 0.008 away and keeps it, while 0.381 is 0.011 away and
    // replaces it. Small steps therefore cannot add up to a drift unseen.
    const double figure = std::round(*shown * 100.0) / 100.0;
    return std::abs(*reading - figure) < 0.01 ? shown : reading;
}

// The two decimals must agree with the rounding and the 0.01 limit in steady_cpu.
// take_process_load also compares this text to decide whether a frame is due.
std::string process_cpu_text(const std::optional<double>& cpu)
{
    return cpu ? fixed(*cpu, 2) + "%" : "n/a";
}

// One decimal, so a change in memory calls for a redraw only when this printed digit turns.
std::string process_rss_text(const std::optional<double>& megabytes)
{
    return megabytes ? fixed(*megabytes, 1) + " MB" : "n/a";
}

// What a status row shows: the word and its colour in the row itself, the sentence in its tooltip.
// The pointers refer to string literals, so the struct can be copied and returned freely.
struct StatusWord {
    const char* word;
    uint32_t color;
    const char* sentence;
};

// The activity counts only in the Active state, where it separates AMBIENT from ACTIVE. Error
// breaks out of the switch to the last return, so a value outside the listed states reads as ERROR
// too.
StatusWord brain_status(state::AppState state, uint8_t activity)
{
    switch (state) {
    case state::AppState::Booting:
        return { "STARTING", palette::WARNING, "The local Brain worker is starting." };
    case state::AppState::Ready:
        return { "READY", palette::TEXT_SECONDARY, "The local Brain worker is ready." };
    case state::AppState::Active:
        if (activity == worker::ACTIVITY_AMBIENT)
            return { "AMBIENT", palette::ACCENT,
                "Subtle local Brain activity is propagating without a selected preset." };
        return { "ACTIVE", palette::ACCENT, "A local stimulus preset is propagating." };
    case state::AppState::Paused:
        return { "PAUSED", palette::WARNING, "Local Brain signal propagation is paused." };
    case state::AppState::Idle:
        return { "IDLE", palette::TEXT_SECONDARY, "The local Brain worker is idle." };
    case state::AppState::Error:
        break;
    }
    return { "ERROR", palette::DANGER, "The local Brain worker reported an error." };
}

// Unavailable and Offline show the same word and colour; only the tooltip's sentence tells them
// apart. A value outside the list ends as Offline.
StatusWord backend_status_word(BackendStatus status)
{
    switch (status) {
    case BackendStatus::Unavailable:
        return { "OFFLINE", palette::DANGER, "Online services are not in this build." };
    case BackendStatus::Checking:
        return { "CHECKING", palette::WARNING, "Checking." };
    case BackendStatus::Online:
        return { "ONLINE", palette::ACCENT, "Online." };
    case BackendStatus::Offline:
        break;
    }
    return { "OFFLINE", palette::DANGER, "Offline." };
}

// The dot keeps its width, while the label may shrink and is cut off when the panel is too narrow
// for it. The id is the caller's, and the two rows of the left panel use different ones.
gui::Div status_row(const char* id, std::string label, uint32_t color, const char* sentence)
{
    return gui::div()
        .id(element_id(id))
        .w_full()
        .h(px(28))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(6))
        .p_x(px(7))
        .rounded(px(2))
        .bg(rgb(palette::RAISED))
        .text_xs()
        .text_color(rgb(color))
        .tooltip(gui::kit::tooltip(shared(sentence)))
        .child(gui::div().flex_none().child("●"))
        .child(gui::div().flex_1().min_w_0().truncate().child(std::move(label)));
}

} // namespace

// Uppercases byte by byte, with the unsigned char cast that std::toupper needs. It stands outside
// the unnamed namespace and so has external linkage, unlike the helpers above.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The index picks from three tables in parallel: icons, flash keys and PRESET_KEYS. They must keep
// the same order, and the index must lie in 0 to 4, as nothing here checks it. It is also the
// button's control number for the keyboard.
gui::Div DesktopApp::preset_button(size_t index, Cx& cx)
{
    static constexpr const char* ICONS[] = { "activity/plan-eye.svg", "activity/stimulus-ear.svg",
        "activity/stimulus-language.svg", "activity/velk-goal.svg", "activity/plan-globe.svg" };
    static constexpr std::string_view FLASH_KEYS[]
        = { "preset-visual", "preset-auditory", "preset-language", "preset-attention", "preset-global" };
    return ui::components::icon_button(gui::ElementId("preset", index), FLASH_KEYS[index],
        shared(ICONS[index]), upper(PRESET_KEYS[index]), index == stage().selected_preset,
        stage().focused_control == index, !stage().controls_enabled())
        .on_mouse_up(gui::MouseButton::Left,
            cx.listener([index](DesktopApp& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                // A click first makes this the focused control, so keyboard navigation goes on
                // from the button last clicked.
                self.stage().focused_control = index;
                self.stage().trigger_preset(index, vcx);
                vcx.notify();
            }));
}

// Builds the launcher column from top to bottom. Each direct child goes through add, which counts
// it, and the rows of the keyboard controls are noted in launcher_rows. reveal_focused_control
// later uses these numbers to find a row's bounds, so a child put into the panel without add would
// shift every row after it.
gui::AnyElement DesktopApp::left_panel(gui::Window&, Cx& cx)
{
    // When it is taller than the window it scrolls; otherwise it lies as it always did.
    gui::Div panel = gui::div()
                         .id("launcher-panel")
                         .h_full()
                         .min_h_0()
                         .flex()
                         .flex_col()
                         .gap(px(8))
                         .overflow_y_scroll()
                         .overflow_x_hidden()
                         .track_scroll(m->launcher_scroll);
    size_t rows = 0; // the panel's children so far, to find a control's row
    // Returns the child's index before counting on. Outside a measurement the two titles are 0 and
    // 1, the status block 2, the model picker 3 and the section label 4, so the presets take 5 to
    // 9 and launcher_rows[0] holds 5.
    auto add = [&](gui::AnyElement row) {
        panel.child(std::move(row));
        return rows++;
    };
    // Emptied on each build, so that a control not built this time, such as the model picker
    // during a measurement, keeps no row number from an earlier one.
    m->launcher_rows.fill(std::nullopt);
    add(gui::div().text_size(px(18)).text_color(rgb(palette::TEXT)).child("STIMULUS"));
    add(gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child("LOCAL SIGNAL ROUTING"));
    // A measurement shows one fixed line in place of the two live status rows and leaves out the
    // model picker, which moves each later row up by one.
    if (m->measurement) {
        add(gui::div()
                .relative()
                .mt(px(4))
                .p_y(px(4))
                .p_x(px(7))
                .rounded(px(2))
                .bg(rgb(palette::RAISED))
                .text_xs()
                .text_color(rgb(palette::DANGER))
                .child("● OFFLINE / NO NETWORK"));
    } else {
        StatusWord brain = brain_status(stage().app_state, stage().activity);
        StatusWord backend = backend_status_word(m->backend_status);
        add(onboarding::anchors::tour_anchor(
            gui::div()
                .relative()
                .mt(px(4))
                .flex()
                .flex_col()
                .gap(px(4))
                .child(status_row(
                    "brain-local-status", std::string("BRAIN / ") + brain.word, brain.color, brain.sentence))
                .child(status_row("backend-connectivity-status", std::string("BACKEND / ") + backend.word,
                    backend.color, backend.sentence)),
            "workbench.status"));
    }
    // The slots follow the control numbers, not the order on screen: the picker is control 7
    // although it stands above presets 0 to 4.
    if (!m->measurement)
        m->launcher_rows[7] = add(stage().stage_model_picker());
    add(ui::components::section_label("STIMULUS PRESETS"));
    // The presets stand in the panel's column itself, at its gap, each a row of its own.
    const AnchorSpan presets("workbench.presets");
    // The two flags mark the first and last button of the span, so one tour anchor covers all five
    // without a wrapper that would change the column's gaps.
    for (size_t i = 0; i < 5; ++i)
        m->launcher_rows[i] = add(presets.mark(preset_button(i, cx), i == 0, i == 4));
    add(ui::components::rule());
    // Read once for both reset buttons, which are disabled together.
    bool enabled = stage().controls_enabled();
    // Control 5. The number appears in the slot, in the focus test and in the click handler, and
    // the three must stay the same.
    m->launcher_rows[5]
        = add(ui::components::icon_button("reset-simulation", "reset-simulation",
            "activity/chat-regenerate.svg", "RESET SIMULATION", false, stage().focused_control == 5, !enabled)
                  .on_mouse_up(gui::MouseButton::Left,
                      cx.listener([](DesktopApp& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                          self.stage().focused_control = 5;
                          self.stage().reset_simulation_internal(vcx);
                      })));
    // Control 6, tied together in the same three places as control 5 above.
    m->launcher_rows[6]
        = add(ui::components::icon_button("reset-camera", "reset-camera", "activity/stimulus-camera.svg",
            "RESET CAMERA", false, stage().focused_control == 6, !enabled)
                  .on_mouse_up(gui::MouseButton::Left,
                      cx.listener([](DesktopApp& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                          self.stage().focused_control = 6;
                          self.stage().reset_camera_click(vcx);
                      })));

    // One button that opens a detached window. The id serves both as element id and as flash key,
    // and shortcut says whether the tooltip names a key chord.
    struct Launcher {
        DetachedWindow window;
        const char* id;
        const char* icon;
        const char* label;
        const char* accessible;
        const char* tooltip;
        bool shortcut;
    };
    // The order here is the order on screen.
    static constexpr Launcher LAUNCHERS[] = {
        { DetachedWindow::RuntimeLog, "open-runtime-log", "activity/plan-terminal.svg", "RUNTIME LOG",
            "Open runtime log", "Open runtime log (Ctrl+Shift+L)", true },
        { DetachedWindow::LiveDiff, "open-live-diff", "activity/stimulus-code.svg", "IDE", "Open IDE",
            "Follow Claude Code edits as animated diffs (Ctrl+Shift+D)", true },
        { DetachedWindow::Brain, "open-brain", "activity/mode-brain.svg", "BRAIN", "Open brain",
            "The atlas brain, lit by what Claude Code is doing (Ctrl+Shift+B)", true },
        { DetachedWindow::Git, "open-git", "activity/plan-git-branch.svg", "GIT", "Open git",
            "Branches, worktrees and commits the agent is working on (Ctrl+Shift+G)", true },
        { DetachedWindow::Plan, "open-plan", "activity/plan-list-checks.svg", "PLAN", "Open plan",
            "The agent's plan, progress, tool calls and plan files (Ctrl+Shift+P)", true },
        { DetachedWindow::Memory, "open-memory", "activity/stimulus-database.svg", "MEMORY", "Open memory",
            "What every agent remembers about you and will follow (Ctrl+Shift+M)", true },
        { DetachedWindow::Canvas, "open-canvas", "activity/canvas-board.svg", "CANVAS", "Open canvas",
            "The edgeless canvas in a window of its own", false },
    };
    // The windows that have a runtime are gathered first, because the anchor must know which
    // button is the first and which the last. The pointers stay valid since the table is static.
    std::vector<const Launcher*> shown;
    for (const Launcher& launcher : LAUNCHERS)
        if (runtime_of(launcher.window))
            shown.push_back(&launcher);
    const AnchorSpan launchers("workbench.open");
    for (const Launcher* entry : shown) {
        const Launcher& launcher = *entry;
        // Not null here, as the loop above kept only windows with a runtime.
        WindowRuntime runtime = runtime_of(launcher.window);
        // Only tooltips that name a chord go through keys::label; the canvas entry has none and is
        // used as written.
        gui::SharedString tooltip
            = launcher.shortcut ? keys::label(shared(launcher.tooltip)) : shared(launcher.tooltip);
        gui::Div button = ui::components::icon_button(element_id(launcher.id), launcher.id,
            shared(launcher.icon), shared(launcher.label), runtime->open, false, false);
        button.aria_label(shared(launcher.accessible)).tooltip(gui::kit::tooltip(tooltip));
        DetachedWindow which = launcher.window;
        button.on_mouse_up(gui::MouseButton::Left,
            cx.listener([which](DesktopApp& self, const gui::MouseUpEvent&, gui::Window& w, Cx& vcx) {
                // The canvas has its own way of opening, the same one as its title-bar button; the
                // other windows go through toggle_window.
                if (which == DetachedWindow::Canvas)
                    self.open_canvas_window(w, vcx);
                else
                    self.toggle_window(which, w, vcx);
            }));
        if (runtime->open)
            button.child(ui::components::open_dot());
        // front and back are reached only inside the loop, so an empty list does no harm.
        add(launchers.mark(std::move(button), entry == shown.front(), entry == shown.back()));
    }
    // The automatic top margin pushes these last two lines to the bottom of the panel when there
    // is height to spare.
    add(gui::div()
            .mt_auto()
            .text_xs()
            .text_color(rgb(palette::TEXT_MUTED))
            .child("1,811 NEURONS / 2,312 AXONS"));
    add(gui::div().text_xs().text_color(rgb(palette::TEXT_FAINT)).child("CPU PROJECTION / LOW LOD"));
    return ui::workbench::navigation_panel(std::move(panel), 224);
}

// Scrolls the launcher just far enough to show the focused control, using the row numbers that
// left_panel noted. It does nothing for a control without a row.
void DesktopApp::reveal_focused_control()
{
    // The size test guards the array, since focused_control may hold a number that has no slot.
    std::optional<size_t> row = stage().focused_control < m->launcher_rows.size()
        ? m->launcher_rows[stage().focused_control]
        : std::nullopt;
    std::optional<gui::Bounds> shown = row ? m->launcher_scroll.bounds_for_child(*row) : std::nullopt;
    gui::Bounds view = m->launcher_scroll.bounds();
    // Without bounds for the row, or with a view of no height, there is nothing to measure against
    // and the scroll stays.
    if (!shown || view.size.height <= 0)
        return;
    // The least scroll that shows the whole row.
    float offset = m->launcher_scroll.offset().y;
    // Turns window coordinates into positions in the scrolled content. With a view from 100 to
    // 500, an offset of 50 and a row from 480 to 520, top is 430 and bottom 470.
    float top = shown->top() - view.top() + offset, bottom = shown->bottom() - view.top() + offset;
    // In the example above, 470 lies past 50 + 400, so the offset becomes 70 and the row's end
    // meets the view's. A row above the view is aligned by its top instead, and one that fits
    // entirely leaves the offset alone.
    if (top < offset)
        offset = top;
    else if (bottom > offset + view.size.height)
        offset = bottom - view.size.height;
    m->launcher_scroll.set_offset({ m->launcher_scroll.offset().x, offset });
}

// Called on each build of the right panel, but starts at most one sampling loop. process_sampling
// is the lock: it is set here before the loop is spawned and cleared by take_process_load when the
// loop must end, after which a later build may start a new one.
void DesktopApp::sample_process(gui::Window& window, Cx& cx)
{
    // Set before the early return, so that a loop already running learns that the panel was built
    // again.
    m->process_panel_shown = true;
    if (!m->process_system || m->process_sampling || m->measurement)
        return;
    m->process_sampling = true;
    // One meter serves the whole loop, since a share over PROCESS_CPU_SPAN needs earlier readings.
    // It is shared because the background job holds it as well as the loop.
    auto meter = std::make_shared<tasks::procs::ProcessMeter>(
        m->process_system, m->process_system->own_pid(), PROCESS_CPU_SPAN);
    cx.spawn_in(window,
          [meter](gui::WeakEntity<DesktopApp> weak, gui::AsyncWindowContext& async) -> gui::Task<> {
              while (true) {
                  std::optional<platform::time::Instant> now;
                  // The locked app lives only inside this if and is released before the first
                  // await. No app means the loop ends.
                  if (std::optional<gui::App> app = async.lock())
                      now.emplace(platform::time::Clock::time_point(app->now()));
                  if (!now)
                      co_return;
                  // /proc is read on the background pool: the UI thread never waits on it. The job is made
                  // before it is awaited: g++ 12 destroys a capturing lambda made inside a co_await twice.
                  gui::Task<std::optional<tasks::procs::ProcessLoad>> reading
                      = async.background_executor().spawn([meter, now = *now] { return meter->read(now); });
                  // The loop is suspended here until the background read is done, and only then
                  // goes back to the app object.
                  std::optional<tasks::procs::ProcessLoad> load = co_await reading;
                  // The update fails when its target is gone, and take_process_load returns false
                  // when sampling should stop. Either ends the loop below.
                  Result<bool> again = weak.update_in(async, [&](DesktopApp& self, gui::Window& w, Cx& vcx) {
                      return self.take_process_load(load, w, vcx);
                  });
                  if (!again || !*again)
                      co_return;
                  // Reached only when sampling goes on, so no timer is left waiting after the loop
                  // has ended.
                  co_await async.timer(PROCESS_SAMPLE_INTERVAL);
              }
          })
        .detach();
}

// Stores a reading, asks for a frame only where one is needed, and tells the loop in
// sample_process whether to go on. The returned value and process_sampling are the same, so the
// flag is cleared exactly when the loop is told to stop.
bool DesktopApp::take_process_load(
    const std::optional<tasks::procs::ProcessLoad>& load, gui::Window& window, Cx& cx)
{
    std::optional<double> cpu;
    std::optional<double> megabytes;
    // A failed read or a missing share leaves cpu empty, and the row then shows "n/a".
    if (load && load->cpu)
        cpu = steady_cpu(*load->cpu, m->process_cpu);
    // Zero memory counts as no reading, so the row says "n/a" and not "0.0 MB".
    if (load && load->memory > 0)
        megabytes = double(load->memory) / BYTES_PER_MEGABYTE;
    // Compares the printed texts, not the numbers, so a change that cannot be seen costs no frame.
    // This must come before the fields are overwritten below.
    const bool changed = process_cpu_text(cpu) != process_cpu_text(m->process_cpu)
        || process_rss_text(megabytes) != process_rss_text(m->process_rss_mb);
    // Holds what steady_cpu chose, perhaps the earlier value, so the next reading is again
    // measured against the figure on screen.
    m->process_cpu = cpu;
    m->process_rss_mb = megabytes;
    const bool exposed = window.is_exposed() && !window.is_minimized();
    // A window that cannot be seen draws nothing and so never builds the rows again: the sampling stops
    // until a frame drawn with the rows starts it anew. A hidden window is left dirty, so that its first
    // frame once shown does.
    if (exposed ? changed : m->process_panel_shown)
        cx.notify();
    // Goes on only while the panel is shown in a window that can be seen. In a hidden window with
    // the panel shown, the notify above is thus asked for once and the loop then ends.
    m->process_sampling = m->process_panel_shown && exposed;
    return m->process_sampling;
}

// Builds the telemetry column from the stage's latest worker frame and the stored process figures.
// Building it is also what starts the process sampling, so without this panel no loop is begun.
gui::AnyElement DesktopApp::right_panel(bool narrow, gui::Window& window, Cx& cx)
{
    using ui::components::load_bar;
    using ui::components::metric_row;
    using ui::components::section_label;
    sample_process(window, cx);
    // Null before there is a frame; each use below then falls back to zero, so the rows stay in
    // place.
    const worker::FrameState* frame = stage().latest_frame.get();
    // Takes a pointer to a member so that each counter row needs only a field name: a frame with
    // fired at 12 gives "12", no frame gives "0".
    auto count
        = [&](uint64_t worker::FrameState::*field) { return std::to_string(frame ? frame->*field : 0); };
    uint64_t active = frame ? frame->active_signals : 0;
    // The column is new on each build, but the scroll handle belongs to the stage, which keeps the
    // position from one build to the next.
    gui::Div column = gui::div()
                          .id("telemetry-scroll")
                          .flex_1()
                          .h_full()
                          .flex()
                          .flex_col()
                          .gap(px(9))
                          .overflow_y_scroll()
                          .overflow_x_hidden()
                          .track_scroll(stage().telemetry_scroll);
    // The remainder keeps the preset index within the five names, whatever selected_preset holds.
    column.child(section_label("SELECTED PRESET"))
        .child(gui::div()
                   .text_size(px(18))
                   .text_color(rgb(palette::ACCENT_BRIGHT))
                   .child(upper(PRESET_KEYS[stage().selected_preset % 5])))
        .child(gui::div().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child("PHASE  INTERACTIVE"))
        .child(ui::components::rule())
        .child(section_label("REGION LOAD"));
    static constexpr const char* REGIONS[] = { "VISUAL", "AUDITORY", "LANGUAGE", "ATTENTION" };
    // The names are matched to region_loads by position, so the table must keep the order of that
    // array.
    for (size_t i = 0; i < 4; ++i)
        column.child(load_bar(shared(REGIONS[i]), frame ? frame->region_loads[i] : 0.0f));
    column.child(section_label("SIGNAL TELEMETRY"))
        .child(metric_row("ACTIVE", join(active, " / 2048")))
        .child(metric_row("FIRED", count(&worker::FrameState::fired)))
        .child(metric_row("RELEASED", count(&worker::FrameState::released)))
        .child(metric_row("VELOCITY", fixed(frame ? frame->velocity : 0.0f, 2) + " u/s"))
        .child(metric_row("PULSE", join(frame ? frame->pulse_ms : 0, " ms")))
        .child(section_label("WORKER CADENCE"))
        .child(metric_row("WORKER FPS", fixed(stage().worker_fps, 1)))
        .child(metric_row("WORKER FRAME", fixed(stage().worker_frame_ms, 1) + " ms"))
        .child(section_label("LIVE PROCESS"))
        .child(metric_row("CPU", process_cpu_text(m->process_cpu)))
        .child(metric_row("RSS", process_rss_text(m->process_rss_mb)));
    // The extra telemetry view is added only in Brain mode, and only when there is one.
    if (m->mode == DesktopMode::Brain && m->telemetry_panel_view)
        column.child(*m->telemetry_panel_view);
    static constexpr const char* ACTIVITY[] = { "IDLE", "AMBIENT", "STIMULUS" };
    // The activity is capped at 2 before the lookup: 0, 1 and 2 have names of their own, and a 7
    // would read as STIMULUS instead of running past the table.
    column.child(section_label("WORKER STATE"))
        .child(metric_row("ACTIVITY", shared(ACTIVITY[std::min<size_t>(stage().activity, 2)])))
        .child(metric_row("SEQUENCE", count(&worker::FrameState::frame_sequence)))
        .child(metric_row("GENERATION", count(&worker::FrameState::generation)))
        .child(metric_row("TICK", count(&worker::FrameState::tick)))
        .child(metric_row("PUBLISHED", count(&worker::FrameState::published_frames)))
        .child(metric_row("DROPPED", count(&worker::FrameState::dropped_frames)))
        .child(section_label("FIXTURE"))
        .child(metric_row("NEURONS", "1811"))
        .child(metric_row("AXONS", "2312"))
        .child(metric_row("SIGNALS", join(active, " / 4096")));
    // The anchor wraps the finished panel, so the tour's mark covers the whole of it in both the
    // narrow and the wide form.
    return onboarding::anchors::tour_anchor(
        ui::workbench::responsive_panel(narrow, std::move(column), false), "workbench.telemetry");
}

} // namespace app
