#include "canvas/window.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/root.hpp"
#include "shell/build_info.hpp"
#include "window_host/onboarding_view/window_tour.hpp"
#include "window_host/titlebar.hpp"

namespace palette = gui::kit::palette;

namespace canvas::window {

using gui::px;
using gui::rgb;

namespace {

constexpr std::string_view WITHOUT_LAYOUT[] = { "canvas.layout" };

} // namespace

const window_host::Kind KIND {
    .key = "canvas",
    .flag = "--canvas",
    .place = { .file = PLACE_FILE, .least_size = MIN_SIZE },
    .title = WINDOW_TITLE,
    .tour = &TOUR,
    .tour_without = WITHOUT_LAYOUT,
    .make_record = window_host::shared_record<shared_handle>,
};

RuntimeHandle shared_handle()
{
    thread_local RuntimeHandle shared = std::make_shared<CanvasRuntime>();
    return shared;
}

gui::FocusHandle CanvasRuntime::make_focus(gui::App& app)
{
    if (handover) {
        m_shown = std::exchange(handover, std::nullopt);
        m_shown->update(app, [](view::CanvasView& v, view::Cx& vcx) { v.rehome(vcx); });
    } else {
        view::ViewOptions options
            = view_options ? view_options(standalone) : view::CanvasView::profile_options(standalone);
        if (!view_options)
            options.data_root = data_root;
        m_shown = view::CanvasView::create(app, options);
    }
    view = m_shown->downgrade();
    return m_shown->read(app).focus_handle;
}

gui::Entity<gui::kit::Root> CanvasRuntime::make_root(gui::Window& window, gui::App& app)
{
    gui::Entity<view::CanvasView> shown = *std::exchange(m_shown, std::nullopt);
    // Keys go to the canvas at once.
    window.focus(*focus);
    auto root_view
        = app.new_entity<CanvasWindow>([&](gui::Context<CanvasWindow>&) { return CanvasWindow(shown); });
    return window_host::carry(root_view, *this, window, app);
}

void CanvasRuntime::closing(gui::Window&, gui::App& app)
{
    if (view)
        (void)view->update(app, [](view::CanvasView& v, view::Cx& vcx) { v.save_now(vcx.now()); });
}

gui::AnyElement CanvasWindow::render(gui::Window&, gui::Context<CanvasWindow>& cx)
{
    return gui::AnyElement(
        gui::div()
            .id("canvas-window")
            .size_full()
            .flex()
            .flex_col()
            .bg(rgb(palette::WINDOW))
            .text_color(rgb(palette::TEXT))
            // A running tour has the keys before the canvas does.
            .capture_key_down(cx.listener([](CanvasWindow& self, const gui::KeyDownEvent& event, gui::Window&,
                                              gui::Context<CanvasWindow>& wcx) {
                if (self.tour && onboarding::layer::offer_key(*self.tour, event, wcx))
                    wcx.stop_propagation();
            }))
            .child(window_host::titlebar("ORVILAN · CANVAS",
                gui::SharedString(build_info::DesktopBuildInfo::current().dev_label()), std::nullopt,
                std::nullopt,
                tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour)) : std::nullopt))
            .child(gui::div().id("canvas-body").flex_1().min_h_0().relative().child(canvas))
            .child(tour ? onboarding::layer::mounted(*tour) : gui::empty()));
}

std::optional<gui::Entity<view::CanvasView>> take_from_window(const RuntimeHandle& runtime, gui::App& app)
{
    if (!runtime->open)
        return std::nullopt;
    std::optional<gui::WeakEntity<view::CanvasView>> weak = runtime->view;
    std::optional<gui::Entity<view::CanvasView>> taken;
    if (weak)
        taken = weak->upgrade();
    // The window goes as the main window closes it: the view saved, the place kept.
    window_host::close_from_main(*runtime, app);
    if (taken)
        taken->update(app, [](view::CanvasView& v, view::Cx& vcx) { v.rehome(vcx); });
    return taken;
}

} // namespace canvas::window
