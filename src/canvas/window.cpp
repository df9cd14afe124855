/*
 * Moves the canvas view into and out of its own window and describes that window to the window
 * host. make_focus takes the handed-over view or creates one, take_shown passes it to the window's
 * root, and the record then keeps only a weak handle. take_from_window goes the other way.
 */
#include "canvas/window.hpp"

namespace canvas::window {

namespace {

constexpr std::string_view WITHOUT_LAYOUT[] = { "canvas.layout" };

} // namespace

const window_host::Kind KIND {
    .key = "canvas",
    .place = { .file = PLACE_FILE, .least_size = MIN_SIZE },
    .title = WINDOW_TITLE,
    .keys_at_once = true,
    .keeps_place_as_it_moves = false,
    .tour = &TOUR,
    .tour_without = WITHOUT_LAYOUT,
    .make_record = window_host::shared_record<shared_handle>,
    .body = window_host::body<CanvasRuntime, CanvasWindow>,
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
        // A custom view_options is given the data folder as an argument; the profile's options are
        // not, so it is filled in afterwards.
        view::ViewOptions options = view_options ? view_options(standalone, data_root)
                                                 : view::CanvasView::profile_options(standalone);
        if (!view_options)
            options.data_root = data_root;
        m_shown = view::CanvasView::create(app, options);
    }
    view = m_shown->downgrade();
    return m_shown->read(app).focus_handle;
}

void CanvasRuntime::closing(gui::Window&, gui::App& app)
{
    if (view)
        (void)view->update(app, [](view::CanvasView& v, view::Cx& vcx) { v.save_now(vcx.now()); });
}

std::optional<gui::Entity<view::CanvasView>> take_from_window(const RuntimeHandle& runtime, gui::App& app)
{
    if (!runtime->open)
        return std::nullopt;
    // Upgraded to a strong handle before the window closes, since closing can release the window's
    // own hold on the view and leave nothing to upgrade.
    std::optional<gui::Entity<view::CanvasView>> taken
        = runtime->view ? runtime->view->upgrade() : std::nullopt;
    // The window goes as the main window closes it: the view saved, the place kept.
    window_host::close_from_main(*runtime, app);
    if (taken)
        taken->update(app, [](view::CanvasView& v, view::Cx& vcx) { v.rehome(vcx); });
    return taken;
}

} // namespace canvas::window
