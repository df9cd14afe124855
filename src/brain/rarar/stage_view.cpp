/*
 * Places the brain canvas in its window in two steps: measuring layers write the visible and full
 * bounds into shared cells, and BrainShell::render reads them to position the stage under the
 * window's view. BrainStage::render supplies the canvas, from a fixed input or from a shared one
 * read at paint time.
 */
#include "brain/rarar/stage_view.hpp"

#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"

namespace palette = gui::kit::palette;

namespace rarar::stage_view {

gui::Div measure_clip(ClipCell clip)
{
    return gui::measure_layer([clip](gui::Bounds bounds, gui::Window&, gui::App&) {
        clip->write([&](std::optional<gui::Bounds>& measured) { measured = bounds; });
    });
}

gui::Div measure_canvas(ClipCell clip, PlacementCell placement)
{
    return gui::measure_layer([clip, placement](gui::Bounds bounds, gui::Window&, gui::App&) {
        // The clip has to be measured first to count; before that the whole canvas is taken as
        // visible.
        gui::Bounds visible = clip->read(
            [&](const std::optional<gui::Bounds>& measured) { return measured.value_or(bounds); });
        placement->write([&](StagePlacement& place) { place = { true, visible, bounds }; });
    });
}

namespace {
// One switch for all shells in the process.
bool skipping_covered = true;
} // namespace

void skip_covered(bool on)
{
    skipping_covered = on;
}

gui::AnyElement BrainStage::render(gui::Window&, gui::Context<BrainStage>&)
{
    if (live) {
        if (!*live)
            return gui::div();
        render::KeptScene reading = kept;
        // The function shares ownership of the input and copies it on each call. The input must
        // still hold a value then, as only this render checks for one.
        reading.live = [shown = live](render::FrameInput& input) { input = **shown; };
        return render::rarar_canvas(scene, painted, meter, {}, std::move(reading));
    }
    if (!input)
        return gui::div();
    return render::rarar_canvas(scene, painted, meter, *input);
}

gui::AnyElement BrainShell::render(gui::Window& window_ref, gui::Context<BrainShell>& cx)
{
    auto root = gui::div().relative().size_full().bg(
        gui::rgba(glass ? palette::tint(render::BACKGROUND, 0xa0) : palette::opaque(render::BACKGROUND)));
    StagePlacement place = placement->read([](const StagePlacement& p) { return p; });
    // Under glass the stage shows through the panels, so it is drawn whole.
    if (covered && !glass && skipping_covered) {
        // What the panels hide would be painted only to be painted over.
        const auto [left, right] = covered(cx);
        const float width = place.clip.size.width - left - right;
        // A clip 1000 wide with 200 covered on the left and 300 on the right becomes 500 wide,
        // starting 200 further right. If the panels cover it all, the clip stays as measured.
        if (width > 0) {
            place.clip.origin.x += left;
            place.clip.size.width = width;
        }
    }
    if (place.shown && stage) {
        // The canvas is offset against the clip, so narrowing the clip does not move the picture:
        // a canvas at 100 in a clip at 300 lies at -200.
        root.child(gui::div()
                       .absolute()
                       .left(gui::px(place.clip.origin.x))
                       .top(gui::px(place.clip.origin.y))
                       .w(gui::px(place.clip.size.width))
                       .h(gui::px(place.clip.size.height))
                       .overflow_hidden()
                       .child(gui::div()
                                  .absolute()
                                  .left(gui::px(place.canvas.origin.x - place.clip.origin.x))
                                  .top(gui::px(place.canvas.origin.y - place.clip.origin.y))
                                  .w(gui::px(place.canvas.size.width))
                                  .h(gui::px(place.canvas.size.height))
                                  .child(*stage)));
    }
    // Added after the stage, so that it lies over it.
    if (window)
        root.child(
            gui::div().absolute().left(gui::px(0)).top(gui::px(0)).size_full().child(window(window_ref, cx)));
    return root;
}

} // namespace rarar::stage_view
