// One frame of the main window: the frame cycle, then the element tree (stage, sidebar, context panel,
// title bar and rail in the workbench shell), then the root's focus, key context, overlays and handlers.
#include "app/actions.hpp"
#include "app/desktop_app.hpp"
#include "app/desktop_state.hpp"

#include "brain/worker/worker.hpp"
#include "chrome/numbers.hpp"
#include "discovery/discovery_view/discovery_part.hpp"
#include "gui/element/elements.hpp"
#include "gui/element/kept.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/popover.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "shell/build_info.hpp"
#include "shell/keys.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"

#include <bit>
#include <cmath>

namespace palette = gui::kit::palette;

namespace app {

using gui::px;
using gui::rgb;
using NavigationDensity = desktop_ui_settings::NavigationDensity;
using runtime_log::RuntimeLogCategory;
using runtime_log::RuntimeLogLevel;
using Cx = gui::Context<DesktopApp>;
using ui::numbers::fixed;
using ui::numbers::join;

namespace {

// This equals the float machine epsilon, 2 to the power of -23. Render compares the sidebar and
// rail widths with it, so a width that folding has brought down to rounding noise counts as gone
// and the column isn't built.
constexpr float EPSILON = 1.1920929e-7f;
// Render passes these to gui::kept to tell the title bar and the rail apart, so the two values
// must differ from each other and stay the same from frame to frame.
constexpr uint64_t TITLEBAR_KEY = 0x6d61696e2d626172ull, RAIL_KEY = 0x6d61696e2d726169ull;

/// The progress rule of the frame's small animations: linear in real time, 0.15 s up, 0.11 s down.
bool step_progress(float& value, std::optional<std::chrono::nanoseconds>& tick, float target,
    std::chrono::nanoseconds now, bool reduced_motion)
{
    // Both ways of being finished land here: reduced motion jumps to the target, and a value
    // already there stays. Clearing the tick matters because the next animation would otherwise
    // count the idle time since the last one as elapsed and leap ahead on its first frame.
    if (reduced_motion || value == target) {
        value = target;
        tick.reset();
        return false;
    }
    // With no earlier tick the elapsed time is zero, so the first frame of an animation only
    // records its start and the value moves from the second frame on. The caller must therefore
    // ask for another frame whenever this returns true.
    float d = tick ? float((now - *tick).count()) / 1e9f : 0.0f;
    // The target must be exactly 0 or 1, since anything but 1 takes the downward branch towards 0.
    // After 30 ms a rising value gains 0.03 / 0.15 = 0.2, so 0.9 would reach 1.1 and is clamped to
    // 1. The clamp gives the exact target, which is what makes the equality test below reliable. A
    // target that flips midway continues from the current value.
    value = target == 1.0f ? std::min(value + d / 0.15f, 1.0f) : std::max(value - d / 0.11f, 0.0f);
    if (value == target) {
        tick.reset();
        return false;
    }
    tick = now;
    return true;
}

float ease_cubic(float p)
{
    // An ease-out curve: fast at first, slow near the end. Progress 0.5 leaves a rest of 0.5,
    // whose cube is 0.125, so the result is 0.875. The clamp keeps results within 0 to 1 for any
    // finite input.
    float rest = 1.0f - std::clamp(p, 0.0f, 1.0f);
    return 1.0f - rest * rest * rest;
}

/// A card of the overview holding one fixed figure.
gui::AnyElement overview_card(const char* title, const char* label, const char* value, const char* caption)
{
    return ui::chat::card(shared(title), ui::chat::metric(shared(label), shared(value), shared(caption)));
}

/// A row of title-bar controls announced as a toolbar.
gui::Div toolbar(const char* id, const char* label)
{
    return gui::div()
        .id(element_id(id))
        .bg(rgb(palette::CHROME))
        .role(gui::Role::Toolbar)
        .aria_label(shared(label))
        .h_full()
        .flex_none()
        .flex()
        .flex_row()
        .items_center()
        .gap(px(2));
}

/// The Dashboard (or, with `virality`, the Virality) stage: fixed figures only.
gui::AnyElement overview_stage(bool virality)
{
    // Fixed figures: the overview describes the stage, it does not read the simulation.
    return gui::div()
        .id(element_id("overview-stage"))
        .flex_1()
        .h_full()
        .min_h_0()
        .flex()
        .flex_col()
        .p(px(22))
        .gap(px(16))
        .child(gui::div()
                   .text_size(px(18))
                   .text_color(rgb(palette::TEXT))
                   .child(std::string(
                       virality ? "VIRALITY STUDY / EXPERIMENT QUEUE" : "DASHBOARD / WORKBENCH OVERVIEW")))
        .child(gui::div()
                   .text_size(px(12))
                   .text_color(rgb(palette::TEXT_MUTED))
                   .child(std::string(
                       "Native shell surface \u00b7 renderer contracts remain active in the Brain tab")))
        .child(gui::div()
                   .flex()
                   .flex_row()
                   .gap(px(12))
                   .child(overview_card("WORKLOAD", "NEURONS", "1,811", "fixed fixture"))
                   .child(overview_card("CONNECTIVITY", "AXONS", "2,312", "fixed fixture"))
                   .child(overview_card("SIGNALS", "SLOTS", "4,096", "active budget")))
        .child(ui::chat::card("NEXT SURFACE",
            gui::div()
                .text_size(px(14))
                .text_color(rgb(palette::TEXT_SECONDARY))
                .child("Use CHAT to query the live brain context through the verified ORVILAN Worker "
                       "boundary.")));
}

gui::AnyElement placeholder_module(WorkbenchView view, bool narrow)
{
    // The table is indexed by the numeric value of WorkbenchView, so its rows must stay in the
    // order of that enum and a new view needs a row here. The Dashboard row has no description
    // because render asks for a placeholder only for the other views; it is there to keep the
    // later indexes aligned.
    struct Module {
        const char* icon;
        const char* title;
        const char* description;
    };
    static constexpr Module MODULES[] = {
        { "activity/dashboard.svg", "DASHBOARD", "" },
        { "activity/prompts.svg", "PROMPTS",
            "Prompt authoring is currently available only in the browser workbench." },
        { "activity/observability.svg", "OBSERVABILITY",
            "Trace ingestion and project observability are currently available only in the browser "
            "workbench." },
        { "activity/arcade.svg", "ARCADE",
            "Arcade research is currently available only in the browser workbench." },
        { "activity/runs.svg", "RESEARCH RUNS",
            "Research Runs is currently available only in the browser workbench." },
        { "activity/journals.svg", "JOURNALS",
            "Research Journals are currently available only in the browser workbench." },
    };
    // There is no range check, so the view must be one that the table covers.
    const Module& m = MODULES[size_t(view)];
    gui::Div body = gui::div()
                        .id("workbench-placeholder")
                        .h_full()
                        .flex()
                        .flex_col()
                        .gap(px(8))
                        .child(gui::div()
                                   .flex()
                                   .flex_row()
                                   .items_center()
                                   .gap(px(10))
                                   .child(ui::activity::icon(shared(m.icon), palette::TEXT))
                                   .child(gui::div()
                                              .text_size(px(18))
                                              .text_color(rgb(palette::TEXT))
                                              .child(std::string(m.title))))
                        .child(ui::components::section_label("NATIVE WORKBENCH MODULE"))
                        .child(gui::div()
                                   .p_x(px(7))
                                   .p_y(px(5))
                                   .rounded(px(2))
                                   .bg(rgb(palette::RAISED))
                                   .text_xs()
                                   .text_color(rgb(palette::ACCENT))
                                   .child("NATIVE MODULE NOT YET PORTED"))
                        .child(ui::components::rule())
                        .child(gui::div()
                                   .text_sm()
                                   .text_color(rgb(palette::TEXT_SECONDARY))
                                   .child(std::string(m.description)))
                        .child(gui::div()
                                   .mt_auto()
                                   .text_xs()
                                   .text_color(rgb(palette::TEXT_MUTED))
                                   .child("BRAIN RENDERER REMAINS ACTIVE"));
    return ui::workbench::responsive_panel(narrow, std::move(body), false);
}

} // namespace

std::vector<std::pair<std::string_view, const ui::chrome::TitlebarTooltipState*>>
DesktopApp::tooltip_entries() const
{
    // The list pairs an element id with the address of its live tooltip state, the window's own
    // five first and then the ones the parts registered. The ids here are the same strings that
    // the title-bar controls are built with, so a renamed control must be renamed in both places.
    std::vector<std::pair<std::string_view, const ui::chrome::TitlebarTooltipState*>> entries {
        { "desktop-version-badge", &m->tooltips.version }, { "titlebar-system-status", &m->tooltips.status },
        { "titlebar-navigation-density", &m->tooltips.density },
        { "titlebar-layout-switch", &m->tooltips.layout_switch },
        { "titlebar-canvas-window", &m->tooltips.canvas_window }
    };
    // Binding by reference is essential: the returned pointer, and the string view made from the
    // id, must refer to the entries stored in part_tooltips and not to loop copies. For the same
    // reason the result is for immediate use, as removing an entry leaves its pointer and view
    // dangling.
    for (const auto& [id, state] : m->part_tooltips)
        entries.emplace_back(id, &state);
    return entries;
}

// --- The frame cycle -------------------------------------------------------------------------------------

void DesktopApp::frame_cycle(gui::Window& window, Cx& cx)
{
    // One clock reading serves the whole cycle, so the picker and the canvas fold advance by the
    // same moment. The cycle runs before render builds anything, which means the progress values
    // that the builders read already belong to this frame.
    auto now = cx.now();
    bool reduced = cx.reduced_motion();

    // The render summary, at most once a second.
    if (!m->last_render_summary || now - *m->last_render_summary >= std::chrono::seconds(1)) {
        // The time is stored before the telemetry check, so a window without telemetry also passes
        // this test just once a second. The interval is measured from the last summary and the
        // check happens during a render, so an idle window writes no summaries.
        m->last_render_summary = now;
        if (m->render_telemetry) {
            auto snapshot = m->render_telemetry->snapshot();
            std::string line = join("summary worker_fps=", fixed(stage().worker_fps, 1),
                " worker_frame_ms=", fixed(stage().worker_frame_ms, 2));
            // Until a first paint has been recorded there are no paint figures to report. The line
            // then holds just the worker's rate and frame time and goes to the Worker category;
            // with a paint it is extended and goes to Render.
            if (!snapshot.last) {
                record(RuntimeLogLevel::Debug, RuntimeLogCategory::Worker, line);
            } else {
                const auto& s = *snapshot.last;
                record(RuntimeLogLevel::Debug, RuntimeLogCategory::Render,
                    join(line, " paint_fps=", fixed(snapshot.fps, 1), " paint_frame_ms=",
                        snapshot.frame_ms ? fixed(*snapshot.frame_ms, 2) : std::string("n/a"),
                        " snapshot_ms=", fixed(s.snapshot_ms, 2), " draw_ms=", fixed(s.draw_ms, 2),
                        " cache=", s.cache_hit ? "HIT" : "MISS", " view=", s.view_width, "x", s.view_height,
                        " dpr=", fixed(s.scale, 2), " neurons=", s.projected_neurons,
                        " axons=", s.projected_axons, " painted_signals=", s.painted_signal_quads,
                        " target=", s.target.text()));
            }
        }
    }

    // A density change under reduced motion ends at once.
    if (!m->measurement && reduced && m->navigation_transition.started_at) {
        // The new generation also enters the title bar's fingerprint, so a kept title bar is
        // rebuilt for the finished state. This happens before render asks the transition for its
        // presentation, so the current frame already draws what complete() leaves.
        ++m->navigation_transition.generation;
        m->navigation_transition.transition_frame_scheduled = false;
        m->navigation_transition.complete();
    }

    // Measurement mode leaves these animations alone: no progress value moves and no frame is
    // requested on their account.
    if (!m->measurement) {
        bool picker_moving = step_progress(stage().picker_progress, stage().picker_progress_tick,
            stage().picker_open ? 1.0f : 0.0f, now, reduced);
        if (picker_moving) {
            // A step changes the value just for the frame being drawn. Without this request
            // nothing here would bring the next frame, and the picker would stop partway.
            window.request_animation_frame();
        } else {
            // Button flashes are looked at when the picker is still, because a moving picker has
            // already requested the frame they need. One active flash is enough, so the search
            // stops at the first. A new flashing button must have its key in this list, or its
            // flash depends on something else to redraw the window.
            static constexpr std::string_view FLASH_KEYS[]
                = { "preset-visual", "preset-auditory", "preset-language", "preset-attention",
                      "preset-global", "reset-simulation", "reset-camera", "open-runtime-log",
                      "open-live-diff", "open-brain", "open-git", "open-plan", "open-memory", "open-canvas" };
            for (std::string_view key : FLASH_KEYS)
                if (ui::motion::flash(key) > 0) {
                    window.request_animation_frame();
                    break;
                }
        }
        // This progress is the share of the way into Canvas mode, 0 for the column layout and 1
        // for the canvas. Render uses it to fold the sidebar and fade the stage, and the title bar
        // for its layout glyph and the button that opens the canvas window.
        if (step_progress(m->canvas_collapse_progress, m->canvas_collapse_tick,
                m->mode == DesktopMode::Canvas ? 1.0f : 0.0f, now, reduced))
            window.request_animation_frame();
    }

    if (m->navigation_transition.started_at && !m->navigation_transition.transition_frame_scheduled) {
        // The flag goes up before the callback is scheduled and keeps later renders from
        // scheduling a second one while the first is pending. Without it each frame of a
        // transition would add another callback.
        m->navigation_transition.transition_frame_scheduled = true;
        schedule_navigation_transition_frame(window, cx);
        window.request_animation_frame();
    }
}

// --- The element tree -----------------------------------------------------------------------------------

gui::AnyElement DesktopApp::render(gui::Window& window, Cx& cx)
{
    // The order is fixed by what later steps read: progress values first, then the parts' own
    // frame work, then the layout and the glass flag, and after those the builders. The finished
    // shell goes to attach_root last, so overlays become children after the shell's own content.
    frame_cycle(window, cx);
    each_part(cx, [&](registry::MainPart& part) { part.frame(window, cx); });
    // The flag is rebuilt with the tree. Cleared here, it stays false in a frame that doesn't
    // build the telemetry panel, for instance when another view or mode takes its place.
    m->process_panel_shown = false; // until the telemetry panel is built below

    ui::workbench::NavigationPresentation presentation;
    bool narrow = false;
    if (m->measurement) {
        // Assigning through the base class replaces just the layout part of the presentation and
        // leaves its other fields at their defaults. Measurement thus gets the Full layout
        // whatever density the user chose, with no transition or canvas fold mixed in, and stays
        // in the wide arrangement because narrow remains false.
        static_cast<ui::workbench::NavigationLayout&>(presentation)
            = ui::workbench::layout_of(NavigationDensity::Full);
    } else {
        presentation = m->navigation_transition.presentation(cx.now());
        // The fold is applied on top of the density transition, so both can run at once. At
        // progress 0.2 the eased value is 0.488, and a sidebar 200 px wide is drawn 102.4 px wide
        // with its opacity scaled by 0.512. The rail isn't touched and keeps its width in Canvas
        // mode.
        float k = ease_cubic(m->canvas_collapse_progress);
        if (k > 0) {
            presentation.sidebar_width *= 1 - k;
            presentation.sidebar_opacity *= 1 - k;
        }
        // The test takes the density and the window width, not the folded sidebar width, so
        // entering Canvas mode can't flip the arrangement halfway through the animation.
        narrow = ui::workbench::is_narrow(window.viewport_size().width, presentation.density);
    }
    float k = ease_cubic(m->canvas_collapse_progress);

    // Where glass is in effect the SIMULATION brain is painted behind the whole workbench; the builders
    // read the flag for their see-through fills.
    bool backdrop
        = ui::glass::is_active() && !m->measurement && m->mode == DesktopMode::Brain && !stage_covered();
    // The flag must be set in every frame, also when it is false, and before any builder runs. It
    // is shared state outside this class, so a value left from an earlier frame would give panels
    // the wrong fill. It is part of the chrome fingerprints too, which makes the kept title bar
    // and rail follow it.
    ui::glass::set_backdrop(backdrop);
    std::optional<gui::AnyElement> backdrop_element;
    if (backdrop)
        backdrop_element = stage().brain_backdrop(stage().brain_canvas(cx),
            brain_mode::backdrop_bounds(window.viewport_size(), presentation, narrow));

    // 1-3. The stage in its container, faded while the sidebar folds for Canvas mode. A mode a feature
    // offers draws its own stage, footer and side columns; the window's stand in where it has none.
    registry::ModeView* shown_view = mode_view(m->mode);
    // The window's own telemetry line and stage are used just when the mode has no view. A view
    // that returns no footer therefore gets none, and the telemetry line doesn't fill in for it.
    std::optional<gui::AnyElement> stage_body, footer;
    if (shown_view) {
        with_lent(cx, [&] {
            stage_body = shown_view->stage(window, cx);
            footer = shown_view->footer(window, cx);
        });
    } else {
        // The telemetry line, if there is one, is handed to stage_footer, which returns the footer
        // actually shown. An absent line is passed on as empty.
        if (m->telemetry_line_view)
            footer = gui::AnyElement(*m->telemetry_line_view);
        stage_body = stage_content(window, cx), footer = stage().stage_footer(std::move(footer));
    }
    gui::Div stage_frame = ui::workbench::stage(std::move(*stage_body), std::move(footer), std::nullopt);
    // The layer writes the stage's bounds to a place shared with the stage object, because the
    // size is known only after layout. Code that reads the area while the tree is being built sees
    // the bounds of an earlier frame.
    stage_frame.child(gui::measure_layer(
        [area = stage().stage_area()](gui::Bounds bounds, gui::Window&, gui::App&) { *area = bounds; }));
    // The incoming stage fades in whichever way the mode changes. Entering Canvas starts at k = 0,
    // so the canvas goes from 0 to 1; leaving starts at k = 1, so the returning stage also begins
    // at 0. At progress 0.5 the canvas has opacity 0.875, while a stage coming back has 0.125.
    // Outside a fold the result is 1 and no opacity is set.
    float stage_opacity = m->mode == DesktopMode::Canvas ? k : 1 - k;
    if (stage_opacity < 1)
        stage_frame.opacity(stage_opacity);

    // 4. The sidebar: while the sidebar folds for Canvas mode, the one of the mode before.
    std::optional<gui::AnyElement> sidebar;
    if (presentation.sidebar_width > EPSILON) {
        // Mode changes at the click, but the sidebar needs time to fold. Building it for the
        // earlier mode keeps its content in place while it narrows, instead of swapping it on the
        // first frame.
        DesktopMode effective = m->mode == DesktopMode::Canvas ? m->mode_before_canvas : m->mode;
        std::optional<gui::AnyElement> offered;
        // A view may decline by returning nothing, and then the window's left panel is used, just
        // as for a mode without a view.
        if (registry::ModeView* view = mode_view(effective))
            with_lent(cx, [&] { offered = view->sidebar(window, cx); });
        sidebar
            = offered ? ui::workbench::navigation_panel(std::move(*offered), 224) : left_panel(window, cx);
    }

    // 5. The right-hand panel.
    gui::AnyElement context_panel = gui::div();
    // Feature panels are asked for only in the Dashboard view, since the other views put a
    // placeholder in this column.
    std::optional<gui::AnyElement> offered_panel;
    if (m->workbench_view == WorkbenchView::Dashboard && shown_view)
        with_lent(cx, [&] { offered_panel = shown_view->context_panel(narrow, window, cx); });
    // The first match wins. A workbench view other than Dashboard shows its placeholder in every
    // mode, Canvas included. After that Canvas leaves the column empty, even if its view offered a
    // panel, then comes the offered panel, and the window's right panel is the fallback.
    if (m->workbench_view != WorkbenchView::Dashboard)
        context_panel = placeholder_module(m->workbench_view, narrow);
    else if (m->mode == DesktopMode::Canvas)
        context_panel = gui::div();
    else if (offered_panel)
        context_panel = ui::workbench::responsive_panel(narrow, std::move(*offered_panel), false);
    else
        context_panel = right_panel(narrow, window, cx);

    // 7-8. The title bar and the rail, kept while what they show holds: in Canvas mode nearly every frame
    // is the canvas's alone.
    bool maximized = window.window_bounds().state == gui::WindowBounds::State::Maximized;
    // This is the negation of the condition under which titlebar_controls builds the canvas window
    // button. Once the button is gone it can't report that the pointer or focus left, so its
    // tooltip state is cleared here and its claim on the shared coordinator released. Change both
    // conditions together, or a tooltip could stay claimed by a button that isn't there.
    if (!(runtime_of(DetachedWindow::Git)
            && (m->mode == DesktopMode::Canvas || m->canvas_collapse_progress > 0))) {
        auto& runtime = m->tooltips.canvas_window.runtime();
        runtime.focused = runtime.hovered = runtime.dismissed = false;
        m->tooltip_coordinator.release("titlebar-canvas-window");
    }
    // The fingerprints are taken after the presentation, the glass flag and the tooltip reset are
    // settled, since they must describe exactly what the builders below would draw.
    std::optional<std::pair<uint64_t, uint64_t>> fingerprints = chrome_fingerprints(presentation, window, cx);
    auto build_titlebar = [&] {
        return ui::chrome::titlebar(m->measurement, titlebar_controls(presentation, window, cx),
            ui::chrome::caption_controls(maximized));
    };
    gui::AnyElement titlebar = gui::div();
    // An empty result means that some part can't describe its share of the chrome, so both bars
    // are built afresh in that frame. Otherwise the builder is handed over as a callable together
    // with the fingerprint, and the wrapper is given the bar's size here because it is the wrapper
    // that takes part in the shell's layout.
    if (fingerprints) {
        gui::Kept kept = gui::kept(window, TITLEBAR_KEY, fingerprints->first, build_titlebar);
        titlebar = gui::AnyElement(std::move(kept.w_full().h(px(34)).flex_none()));
    } else {
        titlebar = gui::AnyElement(build_titlebar());
    }
    std::optional<gui::AnyElement> rail;
    if (presentation.rail_width > EPSILON) {
        if (fingerprints) {
            gui::Kept kept = gui::kept(
                window, RAIL_KEY, fingerprints->second, [&] { return activity_rail(window, cx); });
            rail = gui::AnyElement(std::move(kept.h_full().flex_shrink_0()));
        } else {
            rail = activity_rail(window, cx);
        }
    }

    gui::Div root = ui::workbench::shell(narrow, presentation, std::move(titlebar),
        { std::move(rail), std::move(sidebar) }, std::move(stage_frame), std::move(context_panel),
        std::move(backdrop_element));
    return attach_root(std::move(root), narrow, window, cx);
}

gui::AnyElement DesktopApp::stage_content(gui::Window& window, Cx& cx)
{
    // Reached only for modes without a feature view, since render takes the view's stage first.
    switch (m->mode) {
    case DesktopMode::Dashboard:
        return overview_stage(false);
    case DesktopMode::Virality:
        return overview_stage(true);
    case DesktopMode::Brain: {
        // A cover can take two forms. While it covers, its content is the entire stage and the
        // simulation stage isn't built; otherwise it contributes tabs that go above the
        // simulation. With no cover at all the head is an empty element, so the simulation stage
        // has the same shape in both cases.
        registry::StageCover* cover = stage_cover();
        bool covered = cover && cover->covers();
        gui::AnyElement head = gui::div();
        with_lent(cx, [&] {
            if (cover)
                head = covered ? cover->cover(window, cx) : cover->tabs(window, cx);
        });
        return covered ? std::move(head) : stage().simulation_stage(std::move(head), cx);
    }
    case DesktopMode::Chat:
    case DesktopMode::Canvas:
        break; // the chat's and the canvas's features'
    }
    return gui::div();
}

std::optional<std::pair<uint64_t, uint64_t>> DesktopApp::chrome_fingerprints(
    const ui::workbench::NavigationPresentation& presentation, gui::Window& window, Cx& cx)
{
    // Both hashes must take in whatever their bar shows. A value that is drawn but not written
    // here leaves an outdated bar on screen until something else changes, while an extra value
    // costs no more than needless rebuilds. When a control gains a new input, add it below.
    platform::SipHasher13 parts;
    bool known = true;
    // The call stands before the && on purpose, so a part is still asked after an earlier one has
    // answered false. Written the other way round, the first false would skip the remaining parts.
    each_part(
        cx, [&](registry::MainPart& part) { known = part.chrome_fingerprint(parts, window, cx) && known; });
    if (!known)
        return std::nullopt;
    // Floats are hashed by their exact bits, without rounding, so the smallest step of an
    // animation gives a new fingerprint. The value 1.0 is written as 0x3F800000.
    auto bits = [](float value) { return uint64_t(std::bit_cast<uint32_t>(value)); };
    // Copying the hasher forks it: what has been written so far counts for both bars, and later
    // writes go to one copy. The same is done again below to split the title bar from the rail.
    platform::SipHasher13 shared = parts;
    auto glass = ui::glass::prefs();
    // Small values are packed into one byte at separate bit positions. Measurement takes bit 0 and
    // the mode starts at bit 1, so mode value 2 outside measurement gives 4. A field that grows
    // past its room would overlap its neighbour and let two different states hash alike.
    shared.write_u8(uint8_t(m->measurement) | uint8_t(m->mode) << 1);
    // The marker 0xFF stands for having no glass preferences, so that case is written as well
    // instead of leaving a gap in the sequence.
    shared.write_u8(glass
            ? uint8_t(glass->glass) | uint8_t(glass->forced_off) << 1 | uint8_t(glass->material) << 2
            : 0xFF);
    shared.write_u8(uint8_t(ui::glass::backdrop()) | uint8_t(ui::glass::is_active()) << 1);

    platform::SipHasher13 titlebar = shared;
    // These are the animated inputs of the title bar. While one of them moves the bar is rebuilt
    // frame by frame, and once they rest the kept one can be used again.
    for (float value : { presentation.rail_width, presentation.sidebar_width, presentation.rail_opacity,
             presentation.sidebar_opacity, presentation.workspace_inset, presentation.full_glyph,
             presentation.sidebar_only_glyph, presentation.focus_glyph, m->canvas_collapse_progress })
        titlebar.write_u64(bits(value));
    titlebar.write_u64(presentation.generation);
    // The density being presented and the one chosen are both written, because during a transition
    // they needn't agree: the glyph follows the presentation, the label and tooltip follow the
    // choice.
    titlebar.write_u8(uint8_t(presentation.density) | uint8_t(presentation.settled) << 2
        | uint8_t(m->navigation_density) << 3);
    // Each bit decides what is drawn: whether the layout switch exists, whether the two popovers
    // are open, and which form the caption controls take for a maximized window.
    titlebar.write_u8(uint8_t(bool(runtime_of(DetachedWindow::Git))) | uint8_t(m->system_status_open) << 1
        | uint8_t(m->desktop_version_open) << 2
        | uint8_t(window.window_bounds().state == gui::WindowBounds::State::Maximized) << 3);
    // The status control prints the active preset, so it belongs here. The all-ones value marks
    // ambient activity and can't collide with a preset, whose index after the modulo is 0 to 4.
    // The same modulo is used when the label is made.
    titlebar.write_u64(
        stage().activity == worker::ACTIVITY_AMBIENT ? ~uint64_t(0) : stage().selected_preset % 5);

    platform::SipHasher13 rail = shared;
    // The rail highlights the view, the mode and the settings item. The mode is already in the
    // shared part, which leaves these two.
    rail.write_u8(uint8_t(m->workbench_view));
    rail.write_u8(uint8_t(discovery().settings_shown()));
    return std::pair { titlebar.finish(), rail.finish() };
}

// --- The activity rail ----------------------------------------------------------------------------------

gui::AnyElement DesktopApp::activity_rail(gui::Window& main_window, Cx& cx)
{
    struct Item {
        const char* id;
        const char* icon;
        const char* label;
    };
    // Position is meaning in both tables: an index is cast to WorkbenchView or DesktopMode when an
    // item is activated and compared with the current value to find the selected one. The rows
    // must follow the enums, and VIEW_COUNT and MODE_COUNT mustn't exceed the number of rows.
    static constexpr Item VIEWS[] = {
        { "activity-dashboard", "activity/dashboard.svg", "Workbench dashboard" },
        { "activity-prompts", "activity/prompts.svg", "Prompts" },
        { "activity-observability", "activity/observability.svg", "Observability" },
        { "activity-arcade", "activity/arcade.svg", "Arcade" },
        { "activity-runs", "activity/runs.svg", "Research Runs" },
        { "activity-journals", "activity/journals.svg", "Journals" },
    };
    static constexpr Item MODES[] = {
        { "activity-mode-dashboard", "activity/mode-dashboard.svg", "Dashboard mode" },
        { "activity-mode-virality", "activity/mode-virality.svg", "Virality mode" },
        { "activity-mode-brain", "activity/mode-brain.svg", "Brain mode" },
        { "activity-mode-chat", "activity/mode-chat.svg", "Chat mode" },
        { "activity-mode-canvas", "activity/canvas-board.svg", "Canvas mode" },
    };
    std::vector<gui::AnyElement> views, modes, globals;
    for (size_t i = 0; i < VIEW_COUNT; ++i) {
        bool selected = size_t(m->workbench_view) == i;
        // The group has a single tab stop, the selected item; the others get -1 and are reached by
        // the selection actions or the pointer. In measurement mode no item is a stop.
        int tab = selected && !m->measurement ? 0 : -1;
        gui::FocusHandle focus = m->workbench_view_focus[i];
        focus.tab_index(tab).tab_stop(!m->measurement && tab == 0);
        gui::Div item = ui::activity::item(element_id(VIEWS[i].id), shared(VIEWS[i].icon),
            shared(VIEWS[i].label), selected, tab, m->measurement, true);
        item.track_focus(focus)
            .on_click(cx.listener([i](DesktopApp& self, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                self.select_workbench_view(WorkbenchView(i), vcx);
            }))
            .on_key_down(
                cx.listener([i](DesktopApp& self, const gui::KeyDownEvent& event, gui::Window& window,
                                Cx& vcx) { self.activity_key_down(i, event, window, vcx); }));
        // One generic lambda serves both directions. Its action parameter is auto, so it fits
        // SelectNext as well as SelectPrevious, and the step is captured by value for each pass.
        for (int delta : { 1, -1 }) {
            auto handler
                = cx.listener([i, delta](DesktopApp& self, const auto&, gui::Window& window, Cx& vcx) {
                      if (self.m->measurement)
                          return;
                      // The count is added before the modulo so that stepping back from the first
                      // item can't go below zero in unsigned arithmetic. With six views, i = 0 and
                      // delta = -1 give (0 + 6 + 5) % 6 = 5, the last view; i = 5 and delta = 1
                      // give (5 + 6 + 7) % 6 = 0.
                      size_t next = (i + VIEW_COUNT + size_t(delta + int(VIEW_COUNT))) % VIEW_COUNT;
                      self.m->workbench_view = WorkbenchView(next);
                      // Focus has to move along with the selection, because after the redraw the
                      // item left behind is no longer a tab stop.
                      self.m->workbench_view_focus[next].focus(window);
                      vcx.notify();
                  });
            if (delta > 0)
                item.on_action<SelectNext>(std::move(handler));
            else
                item.on_action<SelectPrevious>(std::move(handler));
        }
        views.push_back(std::move(item));
    }
    for (size_t i = 0; i < MODE_COUNT; ++i) {
        // The modes form a second group with a tab stop of its own, so Tab can reach the selected
        // view and the selected mode separately.
        bool selected = size_t(m->mode) == i;
        int tab = selected && !m->measurement ? 0 : -1;
        gui::FocusHandle focus = m->mode_focus[i];
        focus.tab_index(tab).tab_stop(!m->measurement && tab == 0);
        gui::Div item = ui::activity::item(element_id(MODES[i].id), shared(MODES[i].icon),
            shared(MODES[i].label), selected, tab, m->measurement, true);
        item.track_focus(focus)
            .tooltip(gui::kit::tooltip(shared(MODES[i].label)))
            .on_click(
                cx.listener([i](DesktopApp& self, const gui::ClickEvent&, gui::Window& window, Cx& vcx) {
                    if (!self.m->measurement)
                        self.set_mode(DesktopMode(i), window, vcx);
                }))
            .on_key_down(
                cx.listener([i](DesktopApp& self, const gui::KeyDownEvent& event, gui::Window& window,
                                Cx& vcx) { self.mode_key_down(i, event, window, vcx); }));
        modes.push_back(std::move(item));
    }
    // The parts' items: a negative place before the settings item, the others after it.
    std::vector<std::pair<registry::Order, gui::AnyElement>> items;
    each_part(cx, [&](registry::MainPart& part) {
        for (auto& item : part.rail_items(main_window, cx))
            items.push_back(std::move(item));
    });
    // The sort is stable, so items with equal places stay in the order in which the parts supplied
    // them and the rail doesn't reshuffle between builds.
    std::stable_sort(
        items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Finding the split this way relies on the sort above. Places 3, -1 and 0 become -1, 0, 3, and
    // the rail shows -1, then settings, then 0 and 3. If no place is zero or more, the split is
    // the end and settings comes last.
    auto after = std::find_if(items.begin(), items.end(), [](const auto& item) { return item.first >= 0; });
    for (auto item = items.begin(); item != after; ++item)
        globals.push_back(std::move(item->second));
    {
        // Settings is a button on its own and not one choice of a group, so outside measurement it
        // is a tab stop whether or not it is selected.
        bool selected = discovery().settings_shown();
        gui::FocusHandle focus = m->settings_focus;
        focus.tab_index(m->measurement ? -1 : 0).tab_stop(!m->measurement);
        gui::Div item = ui::activity::item("activity-settings", "activity/settings.svg", "Settings", selected,
            m->measurement ? -1 : 0, m->measurement, false);
        item.track_focus(focus).on_click(
            cx.listener([](DesktopApp& self, const gui::ClickEvent&, gui::Window& window, Cx& vcx) {
                if (self.m->measurement)
                    return;
                self.with_discovery(vcx, [&](discovery_view::Discovery& d) {
                    // The dialog's state is read at the click and not taken from the highlight
                    // drawn earlier, so the item toggles correctly even if the dialog was closed
                    // some other way in between.
                    d.settings_modal.shown() ? d.close_settings(window, vcx) : d.open_settings(window, vcx);
                });
            }));
        globals.push_back(std::move(item));
    }
    for (auto item = after; item != items.end(); ++item)
        globals.push_back(std::move(item->second));
    return ui::workbench::activity_rail(std::move(views), std::move(modes), std::move(globals));
}

// --- The title-bar controls -----------------------------------------------------------------------------

std::optional<gui::AnyElement> DesktopApp::titlebar_controls(
    const ui::workbench::NavigationPresentation& presentation, gui::Window& window, Cx& cx)
{
    // Measurement gets a title bar without these controls, so their popovers, tooltips and tab
    // stops don't exist there.
    if (m->measurement)
        return std::nullopt;
    using ui::chrome::TitlebarActionState;
    using ui::chrome::TitlebarTooltip;
    // Every tooltip built here is tied to the same coordinator, which is also where render
    // releases the canvas window button's claim.
    auto context = [this](const ui::chrome::TitlebarTooltipState& state) {
        return ui::chrome::TitlebarTooltipContext { state, m->tooltip_coordinator };
    };
    static constexpr const char* DENSITY_NAMES[] = { "Full", "Sidebar only", "Focus" };
    size_t density = size_t(m->navigation_density);
    bool canvas = m->mode == DesktopMode::Canvas;
    // The tooltip names the effect of the next press, not the present state. Sidebar-only is the
    // one density whose text depends on the mode: in Canvas it offers to restore navigation
    // instead of going on to Focus.
    std::string density_tooltip = m->navigation_density == NavigationDensity::Full ? "Hide activity rail"
        : m->navigation_density == NavigationDensity::SidebarOnly
        ? (canvas ? "Restore navigation" : "Enter Focus mode")
        : "Restore navigation";

    gui::Div strip = toolbar("titlebar-left-controls", "Desktop navigation and discovery");
    strip.key_context("ORVILAN_TITLEBAR").pl(px(4));
    strip.child(ui::chrome::titlebar_action("titlebar-navigation-density",
        ui::chrome::navigation_density_glyph(presentation),
        join("Navigation density: ", DENSITY_NAMES[density], ". Activate for ",
            DENSITY_NAMES[(density + 1) % 3]),
        TitlebarActionState {}, m->titlebar_focus.density,
        TitlebarTooltip { density_tooltip, std::string(keys::label("Ctrl+B")) }, context(m->tooltips.density))
                    .on_click(cx.listener([](DesktopApp& self, const gui::ClickEvent&, gui::Window& w,
                                              Cx& vcx) { self.cycle_navigation_density(w, vcx); })));
    // The parts' controls (discovery's search, attention and help), in the order of their places.
    std::vector<std::pair<registry::Order, gui::AnyElement>> offered;
    each_part(cx, [&](registry::MainPart& part) {
        for (auto& control : part.titlebar_controls(window, cx))
            offered.push_back(std::move(control));
    });
    // As on the rail, equal places keep the order of the parts. All of these controls come after
    // the density button and before the layout switch.
    std::stable_sort(
        offered.begin(), offered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [_, control] : offered)
        strip.child(std::move(control));
    float e = ease_cubic(m->canvas_collapse_progress);
    // The canvas layout depends on the Git window's runtime, so without it neither the switch nor
    // the button for a separate window is offered.
    if (runtime_of(DetachedWindow::Git)) {
        gui::Div layout
            = ui::chrome::titlebar_action("titlebar-layout-switch", ui::chrome::layout_switch_glyph(e),
                canvas ? "Canvas layout. Switch to Columns" : "Columns layout. Switch to Canvas",
                TitlebarActionState {}, m->titlebar_focus.layout_switch,
                TitlebarTooltip { canvas ? "Switch to Columns" : "Switch to Canvas",
                    std::string(keys::label("Ctrl+Shift+K")) },
                context(m->tooltips.layout_switch));
        layout.w(px(54)).on_click(
            cx.listener([](DesktopApp& self, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
                // The runtime is checked again because the handler runs later than the build and
                // the runtime may have gone by then. Leaving Canvas returns to the mode it was
                // entered from, not to a fixed one.
                if (self.runtime_of(DetachedWindow::Git))
                    self.set_mode(self.m->mode == DesktopMode::Canvas ? self.m->mode_before_canvas
                                                                      : DesktopMode::Canvas,
                        w, vcx);
            }));
        strip.child(onboarding::anchors::tour_anchor(std::move(layout), "canvas.layout"));
    }
    // The progress test keeps the button in the tree after Canvas mode is left, until the fold has
    // run back, so it can fade out. Its opacity uses the same eased value as the layout glyph, for
    // example 0.488 at progress 0.2. Render's tooltip reset must use the same condition.
    if (runtime_of(DetachedWindow::Git) && (canvas || m->canvas_collapse_progress > 0)) {
        gui::Div open = ui::chrome::titlebar_action("titlebar-canvas-window",
            ui::activity::compact_icon_sized("activity/plan-external-link.svg", palette::TEXT_SECONDARY, 16),
            "Open the canvas in its own window", TitlebarActionState {}, m->titlebar_focus.canvas_window,
            TitlebarTooltip { "Open in its own window", std::nullopt }, context(m->tooltips.canvas_window));
        open.opacity(e).on_click(cx.listener([](DesktopApp& self, const gui::ClickEvent&, gui::Window& w,
                                                 Cx& vcx) { self.open_canvas_window(w, vcx); }));
        strip.child(std::move(open));
    }
    const auto& build = build_info::DesktopBuildInfo::current();
    std::string dev = build.dev_label();
    strip.child(toolbar("titlebar-utility-controls", "Desktop utilities")
                    .child(desktop_status_control(window, cx))
                    .child(desktop_version_control(window, cx))
                    .child(gui::div()
                               .id("titlebar-dev-build")
                               .role(gui::Role::Status)
                               .aria_label("Development build " + dev)
                               .flex_none()
                               .h(px(20))
                               .p_x(px(8))
                               .flex()
                               .flex_row()
                               .items_center()
                               .rounded(px(4))
                               .border_1()
                               .border_color(rgb(palette::ACCENT_DIM))
                               .text_color(rgb(palette::ACCENT))
                               .text_size(px(11))
                               .font_family("Menlo")
                               .child(dev)));
    // Tab inside the title bar walks its buttons, never the launcher's control rows.
    strip.on_action<FocusNext>([](const FocusNext&, gui::Window& w, gui::App&) { w.focus_next(); });
    // Having handlers of its own on the strip is what makes focus movement here differ from the
    // root's, which goes through focus_step.
    strip.on_action<FocusPrevious>([](const FocusPrevious&, gui::Window& w, gui::App&) { w.focus_prev(); });
    return gui::AnyElement(std::move(strip));
}

namespace {

gui::Div close_button(const char* id, const char* label, gui::FocusHandle focus)
{
    return gui::div()
        .id(element_id(id))
        .role(gui::Role::Button)
        .aria_label(shared(label))
        .track_focus(focus)
        .size(px(32))
        .flex_none()
        .flex()
        .items_center()
        .justify_center()
        .rounded(px(2))
        .border_1()
        .border_color(gui::Color {})
        .cursor_pointer()
        .text_color(rgb(palette::TEXT_SECONDARY))
        .hover([](gui::Style& s) { s.bg(rgb(palette::RAISED)).text_color(rgb(palette::ACCENT_BRIGHT)); })
        .child(ui::activity::compact_icon_sized("activity/chat-close.svg", palette::TEXT_SECONDARY, 16));
}

gui::Div popover_panel(const char* id, const char* label, float width, gui::FocusHandle focus)
{
    // The panel can be given focus as a whole but isn't a stop in the Tab order, so tabbing goes
    // to the controls inside it. The callers pass separate handles for the trigger, the panel and
    // the close button.
    focus.tab_index(0).tab_stop(false);
    return gui::div()
        .id(element_id(id))
        .role(gui::Role::Dialog)
        .aria_label(shared(label))
        .track_focus(focus)
        .mt(px(8))
        .w(px(width))
        .p(px(12))
        .flex()
        .flex_col()
        .gap(px(10))
        .rounded(px(8))
        .border_1()
        .border_color(rgb(palette::BORDER))
        .bg(rgb(palette::SURFACE))
        .shadow_lg()
        .occlude();
}

/// A title-bar button that opens a utility popover, with the popover.
struct UtilityControl {
    // The ids and the icon are plain pointers and are captured into callbacks that outlast the
    // call, so they must be string literals or live as long. The labels are owned strings because
    // the version control composes them at run time.
    const char* popover_id;
    const char* trigger_id;
    const char* icon;
    std::string open_label, closed_label;
    ui::chrome::TitlebarTooltip tooltip;
};

gui::AnyElement utility_control(UtilityControl c, bool open, ui::chrome::TitlebarTooltipContext context,
    gui::FocusHandle trigger_focus, std::function<void(bool, gui::Window&, gui::App&)> on_change,
    std::function<gui::AnyElement(gui::Window&, gui::App&)> content)
{
    // The app owns the open state and passes it in each time; the popover reports a wish to change
    // through on_change. If that callback didn't store the new value, the next build would put the
    // popover back as it was.
    return gui::kit::popover(element_id(c.popover_id))
        .open(open)
        .anchor(gui::Corner::TopLeft)
        .on_open_change(std::move(on_change))
        .trigger([c, context, trigger_focus, open](bool kit_open) -> gui::AnyElement {
            // Either source counts as open, the popover's own state or the app's flag, so the
            // trigger's colour, label and pressed look agree with the panel even when one of them
            // changes a moment earlier.
            bool shown = kit_open || open;
            return ui::chrome::titlebar_action(c.trigger_id,
                ui::activity::compact_icon_sized(
                    shared(c.icon), shown ? palette::ACCENT_BRIGHT : palette::TEXT_SECONDARY, 16),
                shown ? c.open_label : c.closed_label, ui::chrome::TitlebarActionState { {}, shown, shown },
                trigger_focus, c.tooltip, context);
        })
        .content(std::move(content));
}

gui::Div popover_header(gui::AnyElement title, gui::Div close)
{
    return gui::div()
        .flex()
        .flex_row()
        .items_center()
        .gap(px(10))
        .child(std::move(title))
        .child(std::move(close));
}

} // namespace

gui::AnyElement DesktopApp::desktop_status_control(gui::Window&, Cx& cx)
{
    bool open = m->system_status_open;
    bool ambient = stage().activity == worker::ACTIVITY_AMBIENT;
    // The preset index is taken modulo 5 to stay within the five keys. The text is made once,
    // outside the content callback, and serves as both the visible line and the accessible label.
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    std::string activity_label = ambient ? "ACTIVITY / AMBIENT" : "PRESET / " + [&] {
        std::string key(PRESET_KEYS[stage().selected_preset % 5]);
        for (char& c : key)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return key;
    }();
    ui::chrome::TitlebarTooltipContext context { m->tooltips.status, m->tooltip_coordinator };
    gui::FocusHandle trigger_focus = m->titlebar_focus.status_trigger,
                     panel_focus = m->titlebar_focus.status_panel,
                     close_focus = m->titlebar_focus.status_close;
    // The callbacks are stored in the element tree and can outlive this call, so they hold a weak
    // handle and not the app itself. A strong one could keep the app alive through its own
    // interface. The result of update is dropped because there is nothing left to do if the app is
    // gone.
    auto weak = cx.weak_entity();
    return utility_control(
        { "desktop-status-popover", "titlebar-system-status", "activity/observability.svg",
            "Close system status", "Open system status",
            { "System status", std::string(keys::label("Enter Space")) } },
        open, context, trigger_focus,
        [weak](bool value, gui::Window& w, gui::App& app) {
            (void)weak.update(
                app, [&](DesktopApp& self, Cx& vcx) { self.set_system_status_open(value, w, vcx); });
        },
        [weak, panel_focus, close_focus, activity_label, ambient](
            gui::Window&, gui::App&) -> gui::AnyElement {
            // The content works from values copied when the control was built, so it doesn't
            // follow the simulation by itself. It stays current because the activity and the
            // preset are part of the title bar's fingerprint and a change rebuilds the whole
            // control.
            gui::Div preset = gui::div()
                                  .id("desktop-preset-status")
                                  .role(gui::Role::Status)
                                  .aria_label("Desktop " + activity_label)
                                  .flex()
                                  .flex_row()
                                  .items_center()
                                  .min_w_0()
                                  .truncate()
                                  .text_xs()
                                  .text_color(rgb(palette::TEXT_SECONDARY));
            // The ambient case is put together from two pieces so that the word alone gets the
            // accent colour. The preset case is a single text, and the accessible label is the
            // full text either way.
            if (ambient)
                preset.child("ACTIVITY / ")
                    .child(gui::div().flex_none().text_color(rgb(palette::ACCENT)).child("AMBIENT"));
            else
                preset.child(activity_label);
            return popover_panel("desktop-status-panel", "System status", 280, panel_focus)
                .child(popover_header(
                    gui::div().flex_1().text_sm().text_color(rgb(palette::TEXT)).child("SYSTEM STATUS"),
                    close_button("desktop-status-close", "Close system status", close_focus)
                        .on_click([weak](const gui::ClickEvent&, gui::Window& w, gui::App& app) {
                            (void)weak.update(app, [&](DesktopApp& self, Cx& vcx) {
                                // Closing goes through the same setter as the popover's own open
                                // and close requests, so there is one place where the flag
                                // changes, whichever way the panel is dismissed.
                                self.set_system_status_open(false, w, vcx);
                            });
                        })))
                .child(ui::components::rule())
                .child(gui::div()
                           .id("desktop-runtime-status")
                           .role(gui::Role::Status)
                           .aria_label("ORVILAN desktop")
                           .flex()
                           .flex_row()
                           .items_center()
                           .text_xs()
                           .text_color(rgb(palette::ACCENT))
                           .child("ORVILAN"))
                .child(std::move(preset));
        });
}

gui::AnyElement DesktopApp::desktop_version_control(gui::Window&, Cx& cx)
{
    bool open = m->desktop_version_open;
    const auto& build = build_info::DesktopBuildInfo::current();
    // The prefixed form is for the badge, labels and heading, while the PRODUCT row shows the
    // plain version. The fields are copied into strings so that the content callback owns what it
    // prints.
    std::string version = "v" + std::string(build.product_version);
    std::string product(build.product_version), package(build.library_version), commit(build.commit);
    ui::chrome::TitlebarTooltipContext context { m->tooltips.version, m->tooltip_coordinator };
    gui::FocusHandle trigger_focus = m->titlebar_focus.version_trigger,
                     panel_focus = m->titlebar_focus.version_panel,
                     close_focus = m->titlebar_focus.version_close;
    auto weak = cx.weak_entity();
    return utility_control(
        { "desktop-version-popover", "desktop-version-badge", "activity/chat-details.svg",
            join("Close ORVILAN ", version, " build details"),
            join("Open ORVILAN ", version, " build details"),
            { join("View ORVILAN ", version, " build details"), std::string(keys::label("Enter Space")) } },
        open, context, trigger_focus,
        [weak](bool value, gui::Window& w, gui::App& app) {
            (void)weak.update(
                app, [&](DesktopApp& self, Cx& vcx) { self.set_desktop_version_open(value, w, vcx); });
        },
        [weak, panel_focus, close_focus, version, product, package, commit](
            gui::Window&, gui::App&) -> gui::AnyElement {
            return popover_panel("desktop-version-panel", "ORVILAN build details", 304, panel_focus)
                .child(popover_header(
                    gui::div()
                        .flex_1()
                        .min_w_0()
                        .flex()
                        .flex_col()
                        .gap(px(2))
                        .child(gui::div().text_sm().text_color(rgb(palette::TEXT)).child("ORVILAN DESKTOP"))
                        .child(gui::div().text_xs().text_color(rgb(palette::ACCENT_BRIGHT)).child(version)),
                    close_button("desktop-version-close", "Close build details", close_focus)
                        .on_click([weak](const gui::ClickEvent&, gui::Window& w, gui::App& app) {
                            (void)weak.update(app, [&](DesktopApp& self, Cx& vcx) {
                                // The version panel has its own flag and setter, separate from
                                // those of the status panel, and follows the same route from the
                                // button and the popover.
                                self.set_desktop_version_open(false, w, vcx);
                            });
                        })))
                .child(ui::components::rule())
                .child(ui::components::metric_row_whole_label("PRODUCT", product))
                .child(ui::components::metric_row_whole_label("DESKTOP LIBRARY", package))
                .child(ui::components::metric_row_whole_label("BUILD COMMIT", commit));
        });
}

// --- The root --------------------------------------------------------------------------------------------

gui::Div DesktopApp::attach_root(gui::Div root, bool narrow, gui::Window& window, Cx& cx)
{
    // The context decides which key bindings apply, so it is settled completely before it is set
    // on the root. A mode with a view supplies its own; the Canvas branch is for the case where
    // that mode has none.
    std::string context = "ORVILAN";
    if (registry::ModeView* view = mode_view(m->mode))
        context = view->key_context(cx);
    else if (m->mode == DesktopMode::Canvas)
        context = "ORVILAN_CANVAS_LAYOUT";
    // A part that takes keys of its own from the whole window (the inspector picking here) names it; the
    // mode's own contexts stay beside it.
    std::string rest
        = context.starts_with("ORVILAN ") ? context.substr(std::string_view("ORVILAN").size()) : "";
    // A part's word replaces the leading ORVILAN and keeps what follows. For example, ORVILAN CHAT
    // leaves a rest of " CHAT" with its space, and a part answering PICK gives PICK CHAT. A
    // context that doesn't begin with ORVILAN and a space leaves no rest and is replaced whole. If
    // several parts answer, the last one wins, because each starts again from the same rest.
    each_part(cx, [&](registry::MainPart& part) {
        if (auto word = part.root_context(window))
            context = *word + rest;
    });
    root.id("orvilan-root").track_focus(m->focus_handle).key_context(gui::SharedString(std::move(context)));
    each_part(cx, [&](registry::MainPart& part) { part.root(root, window, cx); });
    // This comes after the parts, so it adds to a root that already carries their handlers.
    if (m->stage_alone)
        m->stage_alone->root(root, window, cx);

    bool positioned = false;
    auto mount = [&](gui::AnyElement overlay) {
        // Overlays are placed against the root, which therefore has to be a positioned element,
        // but just when there is an overlay to hold. The flag is shared by all the groups below,
        // so the change is made once however many are mounted.
        if (!positioned) {
            root.relative();
            positioned = true;
        }
        root.child(std::move(overlay));
    };
    // The discovery overlays keep their layers: find, the palette and attention under the other parts'
    // overlays, the settings dialog over them, the tours over everything.
    with_discovery(cx, [&](discovery_view::Discovery& d) {
        // The order of the mount calls is the stacking order, later ones on top. Discovery is
        // entered twice because the parts' overlays must land between its lower and upper layers;
        // merging the two calls would put the settings dialog and the tours underneath them.
        if (auto bar = d.find_bar(narrow, window, cx))
            mount(std::move(*bar));
        if (auto palette = d.palette(window, cx))
            mount(std::move(*palette));
        if (auto panel = d.attention_panel(window, cx))
            mount(std::move(*panel));
    });
    each_part(cx, [&](registry::MainPart& part) {
        if (auto overlay = part.overlay(window, cx))
            mount(std::move(*overlay));
    });
    with_discovery(cx, [&](discovery_view::Discovery& d) {
        if (auto dialog = d.settings_dialog(window, cx))
            mount(std::move(*dialog));
        if (auto tours = d.tour_overlay())
            mount(std::move(*tours));
    });
    root.capture_key_down(cx.listener([](DesktopApp& self, const gui::KeyDownEvent& event, gui::Window& w,
                                          Cx& vcx) { self.capture_key_down(event, w, vcx); }));
    // The action type appears in no ordinary argument, so it can't be deduced and is given
    // explicitly through operator() in the calls below. The window is captured by value, since the
    // handler outlives this function.
    auto toggle = [&]<class A>(DetachedWindow which) {
        root.on_action<A>(cx.listener([which](DesktopApp& self, const A&, gui::Window& w, Cx& vcx) {
            self.toggle_window(which, w, vcx);
        }));
    };
    toggle.template operator()<ToggleRuntimeLog>(DetachedWindow::RuntimeLog);
    toggle.template operator()<ToggleLiveDiff>(DetachedWindow::LiveDiff);
    toggle.template operator()<ToggleBrain>(DetachedWindow::Brain);
    toggle.template operator()<ToggleGit>(DetachedWindow::Git);
    toggle.template operator()<TogglePlan>(DetachedWindow::Plan);
    toggle.template operator()<ToggleMemory>(DetachedWindow::Memory);
    root.on_action<ToggleCanvas>(
        cx.listener([](DesktopApp& self, const ToggleCanvas&, gui::Window& w, Cx& vcx) {
            // The shortcut follows the same rule as the title bar's layout switch: it does nothing
            // without the Git runtime, and toggling back restores the earlier mode.
            if (self.runtime_of(DetachedWindow::Git))
                self.set_mode(
                    self.m->mode == DesktopMode::Canvas ? self.m->mode_before_canvas : DesktopMode::Canvas, w,
                    vcx);
        }));
    // The root's handlers cover focus outside the title bar, with 1 and -1 as the direction so
    // that one function serves both keys.
    root.on_action<FocusNext>(cx.listener(
        [](DesktopApp& self, const FocusNext&, gui::Window& w, Cx& vcx) { self.focus_step(1, w, vcx); }));
    root.on_action<FocusPrevious>(cx.listener([](DesktopApp& self, const FocusPrevious&, gui::Window& w,
                                                  Cx& vcx) { self.focus_step(-1, w, vcx); }));
    // These step the selection for the window as a whole. The rail's view items carry handlers of
    // their own for the same two actions, tied to the item's index.
    root.on_action<SelectPrevious>(cx.listener(
        [](DesktopApp& self, const SelectPrevious&, gui::Window&, Cx& vcx) { self.select_step(-1, vcx); }));
    root.on_action<SelectNext>(cx.listener(
        [](DesktopApp& self, const SelectNext&, gui::Window&, Cx& vcx) { self.select_step(1, vcx); }));
    root.on_action<Quit>(
        cx.listener([](DesktopApp& self, const Quit&, gui::Window& w, Cx& vcx) { self.quit(w, vcx); }));
    return root;
}

} // namespace app
