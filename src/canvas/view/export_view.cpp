// The view's pictures: the export panel, one export at a time, and the jobs that draw, encode and
// write them on the background executor while the canvas goes on.
#include "canvas/view/canvas_view.hpp"

#include "canvas/view/inspector_row.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/clipboard.hpp"
#include "platform/files.hpp"
#include "ui/floating_panel.hpp"
#include "ui/plan_view/widgets.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace canvas::view {

namespace {

namespace palette = gui::kit::palette;
namespace widgets = plan_view::widgets;
using gui::px;
using gui::rgb;
using gui::rgba;

// Takes the string by value, so a literal can be passed as it is and a built label can be moved
// in.
gui::SharedString kept(std::string text)
{
    return gui::SharedString(std::move(text));
}

/// What the task that owns a job gives back.
struct Drawn {
    // Set when both drawing and encoding succeeded; the callers test this to tell success from
    // failure.
    std::optional<exports::Png> png;
    // The words to show when `png` is empty; left empty on success.
    std::string failure;
};

// Draws the pixels, then encodes them, and stops at the first step that fails with that step's own
// words. Both callers run it inside a background task, so it reads nothing but the job.
Drawn draw_png(const exports::Job& job)
{
    auto pixmap = job.drawn();
    if (!pixmap)
        return { std::nullopt, pixmap.error().text() };
    auto png = exports::encoded(*pixmap);
    if (!png)
        return { std::nullopt, png.error().text() };
    return { std::move(*png), {} };
}

// Builds the whole content in memory before it touches `path`, so a picture that cannot be drawn
// or encoded leaves what is at `path` alone. Failures come back as a Said, which export_done later
// shows to the user.
exports::Said write_picture(const exports::Job& job, const std::filesystem::path& path, bool svg)
{
    std::string bytes;
    if (svg) {
        // An empty result means there was no document to make, and is told in the same words
        // begin_export uses for an empty pick.
        auto document = job.svg();
        if (!document)
            return exports::Said::failed("There is nothing to export");
        bytes = std::move(document->first);
    } else {
        Drawn drawn = draw_png(job);
        if (!drawn.png)
            return exports::Said::failed(std::move(drawn.failure));
        // Copied into a string so that the PNG and the SVG share the one write below.
        bytes.assign(drawn.png->bytes.begin(), drawn.png->bytes.end());
    }
    // A returned value here means failure: its error code is turned into words by strerror.
    if (auto failure = platform::files::try_write_atomic(path, bytes))
        return exports::Said::failed(
            std::string("The file could not be written: ") + std::strerror(failure->error));
    return exports::Said::saved(path);
}

// Writes the picture in the background, then hands the outcome to export_done, which ends the
// export begun by begin_export. The view is held weakly while the file is written, and the task is
// detached, so nothing waits on it.
void save_picture(std::filesystem::path path, bool svg, std::shared_ptr<const exports::Job> job, Cx& cx)
{
    cx.spawn([path = std::move(path), svg, job = std::move(job)](
                 gui::WeakEntity<CanvasView> weak, gui::AsyncApp async) -> gui::Task<> {
          // The worker captures copies of the path and of the shared pointer, so the job stays
          // alive for as long as the drawing needs it.
          auto writing = async.background_executor().spawn(
              [path, svg, job]() { return write_picture(*job, path, svg); });
          exports::Said said = co_await std::move(writing);
          (void)weak.update(
              async, [&](CanvasView& view, Cx& vcx) { view.export_done(std::move(said), vcx); });
      }).detach();
}

/// A preset of the panel's rows: a 30 × 22 chip whose label is also its tooltip.
gui::Div chip(gui::ElementId id, std::string label, bool selected, gui::Div drawing)
{
    // The click handler is left to the caller. The label is copied for aria_label first and moved
    // into the tooltip later in the chain; swapping these two would leave the first one with a
    // moved-from string.
    gui::Div chip = gui::div();
    chip.id(std::move(id))
        .role(gui::Role::Button)
        .aria_label(kept(label))
        .aria_selected(selected)
        .w(px(30))
        .h(px(22))
        .flex_none()
        .flex()
        .items_center()
        .justify_center()
        .rounded(px(5))
        .cursor_pointer()
        .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
        .tooltip(gui::kit::tooltip(kept(std::move(label))))
        .child(std::move(drawing));
    // A chip has a border and a fill of its own just while it is selected.
    if (selected)
        chip.bg(rgba(0xc8f0001f)).border_1().border_color(rgba(0xc8f00066));
    return chip;
}

/// A round 18 px swatch of a colour, or of nothing ("none" drawn in it).
gui::Div swatch(const char* id, std::optional<uint32_t> colour, const char* label, bool selected)
{
    // The border is there in both states and changes its colour alone, so selecting a swatch does
    // not change its box. The caller adds the click.
    gui::Div swatch = gui::div();
    swatch.id(std::string(id))
        .role(gui::Role::Button)
        .aria_label(kept(label))
        .aria_selected(selected)
        .w(px(18))
        .h(px(18))
        .flex_none()
        .flex()
        .items_center()
        .justify_center()
        .rounded_full()
        .cursor_pointer()
        .border_1()
        .border_color(selected ? rgb(palette::ACCENT) : rgba(palette::TRANSPARENT))
        .hover([](gui::Style& s) { s.bg(rgba(palette::STROKE)); })
        .tooltip(gui::kit::tooltip(kept(label)));
    // Tests whether a colour was given, not its value: 0x000000 would still draw a filled dot, and
    // nullopt draws the icon.
    if (colour)
        swatch.child(gui::div()
                         .w(px(12))
                         .h(px(12))
                         .rounded_full()
                         .border_1()
                         .border_color(rgba(0xffffff2e))
                         .bg(rgb(*colour)));
    else
        swatch.child(widgets::icon("activity/canvas-none.svg", 0xA4A4AA, 13.0f));
    return swatch;
}

gui::Div presets(float gap)
{
    return std::move(gui::div().flex().flex_row().items_center().gap(px(gap)));
}

/// One of the three export buttons: live only when the view can export.
gui::Div action(const char* id, const char* icon, const char* label, const char* tooltip, bool live)
{
    // `live` changes the look alone; render_export attaches the click handlers under the same
    // condition. The screen reader gets the longer tooltip text, since a label such as "PNG" does
    // not say what the button does.
    gui::Div button = gui::div();
    button.id(std::string(id))
        .role(gui::Role::Button)
        .aria_label(kept(tooltip))
        .flex_1()
        .min_w_0()
        .h(px(26))
        .flex()
        .flex_row()
        .items_center()
        .justify_center()
        .gap(px(5))
        .rounded(px(5))
        .border_1()
        .border_color(rgba(palette::HAIRLINE))
        .tooltip(gui::kit::tooltip(kept(tooltip)))
        .child(widgets::icon(kept(icon), 0xA4A4AA, 13.0f))
        .child(gui::div().text_xs().text_color(rgb(0xEBEBEE)).child(kept(label)));
    if (live)
        button.cursor_pointer().hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); });
    else
        button.opacity(0.35f);
    return button;
}

/// The status row's icon and words.
gui::Div status_line(gui::Svg icon, std::string words, uint32_t colour)
{
    // The words take the free width and may shrink below their own length, so a long failure ends
    // in an ellipsis on one line. That leaves room for a child added after them, such as the
    // button that shows a saved file.
    return std::move(gui::div()
                         .id("canvas-export-status")
                         .h(px(24))
                         .p_x(px(2))
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(6))
                         .child(std::move(icon))
                         .child(gui::div()
                                    .id("canvas-export-words")
                                    .flex_1()
                                    .min_w_0()
                                    .text_xs()
                                    .text_color(rgb(colour))
                                    .whitespace_nowrap()
                                    .overflow_hidden()
                                    .text_ellipsis()
                                    .child(kept(std::move(words)))));
}

} // namespace

// Opening closes the access panel and clears the last outcome. Closing does not stop a running
// export: its outcome is then told by export_done through say.
void CanvasView::toggle_export(Cx& cx)
{
    exporting.open = !exporting.open;
    if (exporting.open) {
        access_open = false;
        // Without this, the panel would open on the words of an earlier export.
        exporting.said.reset();
        if (!exporting.warmed) {
            // Set before the work is submitted, so later openings do not load the fonts again,
            // even while the first load is still running.
            exporting.warmed = true;
            warm_fonts(exporting.font ? exports::family(*exporting.font) : std::string(), cx);
        }
    }
    cx.notify();
}

// Runs exports::fonts for its effect and drops the result. The family is moved into the task,
// which may outlast this call.
void CanvasView::warm_fonts(std::string family, Cx& cx)
{
    // The first picture would otherwise wait for every font of the system to load.
    cx.background_executor().submit([family = std::move(family)] { (void)exports::fonts(family); });
}

// Makes a job that stands apart from the live view, so it can be drawn on another thread while the
// user goes on editing. Everything that needs the view or the text system has to be gathered here.
exports::Job CanvasView::job_of(
    double scale, const gui::Font& font, std::vector<NodeId> ids, core::exports::Shot shot, Cx& cx)
{
    exports::Job job;
    job.shot = std::move(shot);
    job.look = exports::look_for(font);
    job.family = exports::family(font);
    job.ids = std::move(ids);
    // A clone, so edits made after the click do not reach the picture.
    job.scene = std::make_shared<const core::scene::Scene>(editor.scene.clone());
    // Comes after the scene, ids and look are set, because it reads all three from the job; the
    // `ids` parameter has already been moved from by now.
    job.host = exports::Prepared::fill(cx.text_system(), font, *job.scene, job.ids, job.look);
    job.scale = scale;
    return job;
}

// The gate both export_file and copy_picture pass through. A returned job means `busy` is set, and
// every path from there has to reach export_done, or the buttons stay dim and later exports are
// refused. Nullopt means the caller has nothing more to do.
std::optional<exports::Job> CanvasView::begin_export(exports::Kind kind, Cx& cx)
{
    // Refused without a word, so the state of the export that is running stays as it is.
    if (exporting.busy)
        return std::nullopt;
    std::vector<NodeId> ids = core::exports::picked(editor.scene);
    if (ids.empty()) {
        // The remembered ids are emptied before the failure is recorded, so export_picks compares
        // against this empty pick and not against that of an earlier export.
        exporting.ids.clear();
        m_export_picks.reset();
        export_done(exports::Said::failed("There is nothing to export"), cx);
        return std::nullopt;
    }
    core::exports::Shot shot;
    // The background is set just when the dark is asked for; otherwise the shot keeps its default.
    if (exporting.behind)
        shot.background = exports::CANVAS_DARK;
    shot.padding = exports::PADDING;
    exports::Job job = job_of(
        double(exporting.scale), exporting.font.value_or(gui::Font {}), std::move(ids), std::move(shot), cx);
    // Set after the job is built and before it is returned, so a second click during the drawing
    // finds the view busy.
    exporting.busy = kind;
    exporting.said.reset();
    // Read back from the job, since the local `ids` was moved into it. export_picks uses them to
    // decide whether the outcome still belongs to what is picked.
    exporting.ids = job.ids;
    // The cached answer was for the old ids, and its key does not cover them, so it has to be
    // dropped by hand.
    m_export_picks.reset();
    cx.notify();
    return job;
}

// Takes the job first and asks for the path afterwards: the picture shows the canvas as it was at
// the click, however long the dialog stays open. `busy` stays set during the dialog too.
void CanvasView::export_file(bool svg, Cx& cx)
{
    auto started = begin_export(svg ? exports::Kind::Svg : exports::Kind::Png, cx);
    if (!started)
        return;
    // Shared and const, so the dialog's coroutine and the background writer can both hold the one
    // job.
    auto job = std::make_shared<const exports::Job>(std::move(*started));
    std::string name = exports::file_stem(shell.name) + (svg ? ".svg" : ".png");
    // With a fixed directory no dialog is shown, and the file goes there under the canvas's name.
    if (export_dir) {
        save_picture(*export_dir / name, svg, std::move(job), cx);
        return;
    }
    std::filesystem::path folder;
    // Passing an error code makes is_directory report a failure as false instead of throwing.
    std::error_code code;
    // The dialog starts in the folder of the last save if that still exists. Next comes HOME, or
    // its Pictures folder when there is one: with HOME=/home/me and no /home/me/Pictures it starts
    // in /home/me. With HOME unset or empty, a Pictures folder under the working directory is
    // tried, and failing that the path stays empty.
    if (exporting.folder && std::filesystem::is_directory(*exporting.folder, code)) {
        folder = *exporting.folder;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::filesystem::path(home);
        if (std::filesystem::is_directory(folder / "Pictures", code))
            folder /= "Pictures";
    } else if (std::filesystem::is_directory("Pictures", code)) {
        folder = "Pictures";
    }
    cx.spawn([folder, name, svg, job](gui::WeakEntity<CanvasView> weak, gui::AsyncApp async) -> gui::Task<> {
          // An empty `asked` means the app could not be reached; the export then ends without
          // words.
          auto asked = async.update([&](gui::App& app) { return app.prompt_for_new_path(folder, name); });
          if (!asked) {
              (void)weak.update(
                  async, [&](CanvasView& view, Cx& vcx) { view.export_done(std::nullopt, vcx); });
              co_return;
          }
          // Two layers: the outer one holds an error of the dialog, the inner one is empty when
          // the user cancelled.
          auto chosen = co_await std::move(*asked);
          (void)weak.update(async, [&](CanvasView& view, Cx& vcx) {
              // A dialog that failed is reported, a cancelled one ends quietly, and a chosen path
              // goes on to save_picture, which calls export_done itself once the file is written.
              if (!chosen)
                  view.export_done(
                      exports::Said::failed("The file could not be chosen: " + chosen.error().text()), vcx);
              else if (!*chosen)
                  view.export_done(std::nullopt, vcx);
              else
                  save_picture(exports::target(**chosen, svg), svg, job, vcx);
          });
      }).detach();
}

// Draws in the background and comes back to the view for the clipboard, which is written through
// the view's context.
void CanvasView::copy_picture(Cx& cx)
{
    auto started = begin_export(exports::Kind::Copy, cx);
    if (!started)
        return;
    auto job = std::make_shared<const exports::Job>(std::move(*started));
    cx.spawn([job](gui::WeakEntity<CanvasView> weak, gui::AsyncApp async) -> gui::Task<> {
          auto drawing = async.background_executor().spawn([job]() { return draw_png(*job); });
          Drawn drawn = co_await std::move(drawing);
          (void)weak.update(async, [&](CanvasView& view, Cx& vcx) {
              // The clipboard keeps what it held when the drawing fails.
              if (!drawn.png) {
                  view.export_done(exports::Said::failed(std::move(drawn.failure)), vcx);
                  return;
              }
              // Both sizes are taken before the bytes are moved into the clipboard item, and are
              // what the outcome reports.
              int width = drawn.png->width, height = drawn.png->height;
              vcx.write_to_clipboard(gui::ClipboardItem::png(std::move(drawn.png->bytes)));
              view.export_done(exports::Said::copied(width, height), vcx);
          });
      }).detach();
}

// Ends an export, whatever came of it. Nullopt stands for one that was given up, as by cancelling
// the dialog: it frees the buttons and leaves no message.
void CanvasView::export_done(std::optional<exports::Said> said, Cx& cx)
{
    exporting.busy.reset();
    if (!said) {
        cx.notify();
        return;
    }
    // Remembered for the next dialog. A path without a parent, such as "a.png", clears the folder,
    // so the next dialog falls back to HOME.
    if (said->outcome == exports::Said::Outcome::Saved)
        exporting.folder
            = said->path.has_parent_path() ? std::optional(said->path.parent_path()) : std::nullopt;
    // With the panel hidden its status row cannot be seen, so the outcome is said elsewhere. It is
    // read here before the move into `exporting.said` below.
    if (exporting.shown <= 0.0f) {
        auto [text, good] = said->words();
        say(std::move(text), good, cx);
    }
    exporting.said = std::move(said);
    cx.notify();
}

// Tells whether the last outcome still fits what would be exported now. The answer is kept with
// the members value it was worked out for, so frames where that value is unchanged do not ask the
// measure again.
bool CanvasView::export_picks()
{
    uint64_t members = m_export_measure.members();
    if (!m_export_picks || m_export_picks->first != members)
        m_export_picks = { members, m_export_measure.picks(exporting.ids) };
    return m_export_picks->second;
}

// Builds the panel anew for each render, or nothing once it is fully hidden. `shown` runs up to 1
// and drives both the fade and the slide at the end, so a closing panel is still built until it
// reaches 0.
std::optional<gui::Div> CanvasView::render_export(Cx& cx)
{
    float shown = exporting.shown;
    if (shown <= 0.0f)
        return std::nullopt;
    // Not measured while a drag moves things on every frame: the size is told again once it ends.
    if (m_export_measure.members() == 0 || editor.gesture.is_idle()) {
        core::exports::Look look;
        look.font = "Helvetica Neue, sans-serif";
        m_export_measure.update(editor.scene, look);
    }
    const std::optional<core::geom::Rect>& measured = m_export_measure.bounds();
    // Measured bounds are missing when there is nothing to export, so this covers both a running
    // export and an empty canvas.
    bool can = !exporting.busy && measured;

    gui::Div header = gui::div();
    header.h(px(22))
        .p_x(px(2))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(6))
        .child(widgets::icon("activity/canvas-export.svg", 0xA4A4AA, 14.0f))
        .child(gui::div().flex_1().text_xs().text_color(rgb(0xEBEBEE)).child("Export"));
    if (measured) {
        exports::Pixels size = exports::pixels_of(measured->w, measured->h, double(exporting.scale));
        // The scale that comes back can be lower than the one asked for. By the limits in the
        // tooltip, 6000 × 4000 at scale 2 would be 12000 × 8000, or 96 million pixels, above the
        // 48 million allowed, so the size turns amber.
        bool smaller = size.scale < double(exporting.scale);
        header.child(
            gui::div()
                .id("canvas-export-size")
                .text_xs()
                .text_color(rgb(smaller ? 0xF0B35C : 0x69696F))
                .tooltip(gui::kit::tooltip(kept(smaller ? "Smaller than asked: a PNG is at most 16,384 "
                                                          "pixels a side and 48 million in all"
                                                        : "The size of the PNG")))
                .child(kept(std::to_string(size.width) + " \u00d7 " + std::to_string(size.height) + " px")));
    }

    gui::Div scales = presets(4.0f);
    for (uint8_t n = 1; n <= 3; ++n) {
        bool selected = n == exporting.scale;
        // For n = 2 this reads "A PNG 2 times that size, for sharper pictures"; "that size" leans
        // on the words of the first chip.
        std::string label = n == 1 ? std::string("A PNG the size the canvas is at 100%")
                                   : "A PNG " + std::to_string(n) + " times that size, for sharper pictures";
        scales.child(
            chip(gui::ElementId("canvas-export-scale", n), std::move(label), selected,
                gui::div()
                    .text_xs()
                    .text_color(rgb(selected ? 0xC8F000 : 0xA4A4AA))
                    .child(kept(std::to_string(n) + "\u00d7")))
                .on_click(cx.listener([n](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                    // `n` is captured by value, so each chip keeps its own number after the loop
                    // has moved on. The check repeats the loop's range: the scale stays within 1
                    // to 3.
                    if (n < 1 || n > 3)
                        return;
                    view.exporting.scale = n;
                    vcx.notify();
                })));
    }

    // Makes the handler for one swatch. The flag is copied into it, because the handler runs long
    // after this render has returned.
    auto behind_click = [&](bool behind) {
        return cx.listener([behind](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.exporting.behind = behind;
            vcx.notify();
        });
    };
    // The two swatches show one flag from opposite sides, so exactly one of them is selected.
    gui::Div behind = presets(3.0f);
    behind.child(swatch(
        "canvas-export-behind-canvas", 0x0B0D12, "The canvas's own dark behind the picture", exporting.behind)
                     .on_click(behind_click(true)));
    behind.child(swatch("canvas-export-behind-clear", std::nullopt,
        "Nothing behind the picture: it is clear there", !exporting.behind)
                     .on_click(behind_click(false)));

    gui::Div png = action("canvas-export-png", "activity/chat-download.svg", "PNG",
        "Save a PNG file: pixels, at the size above", can);
    gui::Div svg = action("canvas-export-svg", "activity/chat-download.svg", "SVG",
        "Save an SVG file: shapes and text, sharp at any size", can);
    gui::Div copy = action("canvas-export-copy", "activity/chat-copy.svg", "Copy",
        "Copy as a PNG, to paste elsewhere (Ctrl+Shift+C)", can);
    // A dim button gets no handler at all. begin_export checks `busy` again, which covers a click
    // that lands before the panel is rendered anew.
    if (can) {
        png.on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.export_file(false, vcx);
        }));
        svg.on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.export_file(true, vcx);
        }));
        copy.on_click(cx.listener(
            [](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) { view.copy_picture(vcx); }));
    }

    gui::Div status = gui::div();
    // The first case that holds takes the single status row: a running export, then the last
    // outcome, then an empty canvas, then the selection, then everything.
    if (exporting.busy) {
        // The angle is worked out from the clock at each render and is told whether motion is
        // reduced.
        float angle = widgets::spinner_angle(cx.reduced_motion(), float(clock(cx.now())));
        status = status_line(widgets::icon("activity/plan-loader.svg", 0xA4A4AA, 13.0f)
                                 .with_transformation(gui::Transformation::rotate(angle)),
            "Making the picture\u2026", 0xA4A4AA);
    } else if (exporting.said && export_picks()) {
        // Reached just while export_picks agrees: once something else is picked, the row goes back
        // to saying what would be exported.
        auto [words, good] = exporting.said->words();
        status = good
            ? status_line(widgets::icon("activity/chat-check.svg", 0xC8F000, 13.0f), words, 0xA4A4AA)
            : status_line(widgets::icon("activity/canvas-warning.svg", 0xFF6B6B, 13.0f), words, 0xFF6B6B);
        if (exporting.said->outcome == exports::Said::Outcome::Saved) {
            // A copy for the handler, since `exporting.said` may be cleared or replaced before the
            // click.
            std::filesystem::path file = exporting.said->path;
            status.child(widgets::icon_button(
                "canvas-export-reveal", "activity/plan-folder-open.svg", "Show the file in its folder", false)
                             .on_click([file](const gui::ClickEvent&, gui::Window&, gui::App& app) {
                                 (void)app.reveal_path(file);
                             }));
        }
    } else if (!measured) {
        status = status_line(widgets::icon("activity/canvas-none.svg", 0x69696F, 13.0f),
            "Nothing on the canvas yet", 0x69696F);
    } else if (size_t n = editor.scene.selection().size(); n > 0) {
        // `n` is the number of selected nodes, so a selected group counts by its members and not
        // as one.
        status = status_line(widgets::icon("activity/canvas-select.svg", 0x69696F, 13.0f),
            "What is selected (" + std::to_string(n) + ")", 0x69696F);
    } else {
        status = status_line(widgets::icon("activity/canvas-select-all.svg", 0x69696F, 13.0f),
            "Everything on the canvas", 0x69696F);
    }

    gui::Div panel = ui::floating_panel::panel("canvas-export", true, spot_of(spots, &Spots::exporter));
    panel.flex()
        .flex_col()
        .w(px(236))
        .p(px(8))
        .gap(px(2))
        .child(std::move(header))
        .child(inspector_row("canvas-export-scale-row", "activity/canvas-image.svg", "How large a PNG is",
            gui::div().child(std::move(scales))))
        .child(inspector_row("canvas-export-behind-row", "activity/canvas-fill.svg",
            "What lies behind the picture", gui::div().child(std::move(behind))))
        .child(gui::div().h(px(1)).flex_none().mt(px(4)).mb(px(4)).bg(rgba(palette::HAIRLINE)))
        .child(gui::div()
                   .flex()
                   .flex_row()
                   .gap(px(6))
                   .child(std::move(png))
                   .child(std::move(svg))
                   .child(std::move(copy)))
        .child(std::move(status));
    // Slides down 8 px while fading in: at shown = 0.5 the top is 54 - 4 = 50 px, at 1 it rests at
    // 54 px. The full-width row centres the panel.
    return std::move(gui::div()
                         .absolute()
                         .top(px(54.0f - 8.0f * (1.0f - shown)))
                         .left(px(0))
                         .w_full()
                         .flex()
                         .flex_row()
                         .justify_center()
                         .opacity(shown)
                         .child(std::move(panel)));
}

} // namespace canvas::view
