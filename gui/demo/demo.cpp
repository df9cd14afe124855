/*
 * Builds a sample window with a title bar, a scrolling list of rows, a side panel with a drawn
 * chart, and a status line. Each render composes a new element tree from the view's few fields, so
 * the selection, click count and scroll position live in the view and not in the elements. A click
 * on a row changes those fields and notifies the context, and the next render shows the result in
 * the row's background and the status text. The run function opens the window from the
 * application's start callback and quits if that fails.
 */
#include "gui/demo/demo.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/application.hpp"

#include <QPainter>

#include <array>
#include <cstdio>

#include <cmath>
#include <string>

namespace palette = gui::kit::palette;

namespace gui::demo {

namespace {
const Color BACKGROUND = rgb(0x1e1f22);
const Color PANEL = rgb(0x2b2d31);
const Color TEXT = rgb(0xe6e6e6);
const Color MUTED = rgb(0x9a9ca3);
const Color ACCENT = rgb(0x5b8def);
const Color BORDER = rgb(0x3f4147);
const Color STAR = rgb(0xf5c542);
const Color CLOSE_HOVER = rgb(0xc42b1c);
const Color ROW_HOVER = rgb(0x35373c);
const Color FOLDER_ICON = rgb(0xe0b050);
const Color FILE_ICON = rgb(0x6cc070);
const Color GRADIENT_TOP = rgb(0x30343c);
const Color CHIP_GREEN = rgb(0x3a5a40);
const Color CHIP_RED = rgb(0x5a3a40);
const Color CHIP_BLUE = rgb(0x40405a);

constexpr const char PARAGRAPH[]
    = "This window is drawn by the element layer: a tree of boxes rebuilt every frame, laid out by the flex "
      "engine, shaped by the text system and painted with QPainter. Hover the rows, click one to select it, "
      "and scroll the list; nothing is drawn while you do nothing.";
} // namespace

DemoView::DemoView(size_t rows)
    : m_rows(rows)
{
}

// The bar is one flex row: the star and the close button have their own widths and the drag area
// grows over what is left. The close button is a sibling of the drag area and not a child, so the
// area marked for dragging does not cover it.
AnyElement DemoView::title_bar(Window&, Context<DemoView>& cx)
{
    auto weak = cx.weak_entity();
    return div()
        .id("title-bar")
        .flex()
        .flex_row()
        .items_center()
        .h(px(34))
        .pl(px(12))
        .bg(rgb(palette::CHROME))
        .border_b(px(1))
        .border_color(BORDER)
        .child(svg().path("icons/star.svg").size(px(16)).text_color(STAR))
        .child(div()
                   .id("title-drag")
                   .flex_1()
                   .min_w(px(48))
                   .h_full()
                   .flex()
                   .items_center()
                   .pl(px(8))
                   .window_control_area(WindowControlArea::Drag)
                   .text_sm()
                   .text_color(TEXT)
                   .child("ORVILAN element demo"))
        .child(div()
                   .id("close-button")
                   .flex()
                   .items_center()
                   .justify_center()
                   .w(px(46))
                   .h_full()
                   .text_color(MUTED)
                   .cursor_pointer()
                   .hover([](Style& s) { s.bg(CLOSE_HOVER).text_color(WHITE); })
                   .on_click([](const ClickEvent&, Window& window, App&) { window.remove_window(); })
                   .child("✕"));
}

// Everything shown is derived from the index: indices 0, 3, 6 and so on get the folder icon, and
// the figure in the chip is the index times 7, modulo 100, so index 15 shows 5 %. The label counts
// from one, while ids and the selection count from zero.
AnyElement DemoView::row(size_t index, Context<DemoView>& cx)
{
    // An empty optional equals no index, so no row is highlighted until the first click.
    bool selected = m_selected == index;
    // Picked by index modulo 4. The last entry is long on purpose: it makes every fourth row show
    // the ellipsis. Changing the number of names means changing the modulo below too.
    static const char* const names[] = { "src/main.cpp", "gui/core/app.cpp", "gui/element/div.cpp",
        "a/very/long/path/that/does/not/fit/into/the/row/and/must/end/with/an/ellipsis.txt" };
    // The index in the id tells the rows apart, while the group name is the same for all of them.
    // The chip's group_hover refers to that name, so the two strings must stay equal for the chip
    // to react to its row.
    return div()
        .id(ElementId("demo-row", index))
        .group("demo-row")
        .flex()
        .flex_row()
        .items_center()
        .gap(px(8))
        .h(px(28))
        .p_x(px(10))
        .rounded(px(4))
        .when(selected, [](Div d) { return d.bg(ACCENT.alpha(0.35f)); })
        .hover([](Style& s) { s.bg(ROW_HOVER); })
        .cursor_pointer()
        .on_click(
            cx.listener([index](DemoView& view, const ClickEvent&, Window&, Context<DemoView>& view_cx) {
                // Runs on a later click, after row() has returned, so the index is captured by
                // value and the view comes in as an argument instead of a captured pointer.
                view.m_selected = index;
                // Counts every click, including repeated ones on the row that is already selected.
                ++view.m_clicks;
                // The highlight and the status text are computed only in render, so changing the
                // fields without this would leave the old picture on screen.
                view_cx.notify();
            }))
        .child(svg()
                   .path(index % 3 == 0 ? "icons/folder.svg" : "icons/circle.svg")
                   .size(px(16))
                   .flex_none()
                   .text_color(index % 3 == 0 ? FOLDER_ICON : FILE_ICON))
        .child(
            div().flex_none().w(px(72)).text_sm().text_color(TEXT).child("Row " + std::to_string(index + 1)))
        .child(div().flex_1().min_w_0().truncate().text_sm().text_color(MUTED).child(
            std::string_view(names[index % 4])))
        .child(div()
                   .flex_none()
                   .p_x(px(6))
                   .p_y(px(1))
                   .rounded(px(8))
                   .border_1()
                   .border_color(BORDER)
                   .text_xs()
                   .text_color(MUTED)
                   .group_hover("demo-row", [](Style& s) { s.border_color(ACCENT).text_color(TEXT); })
                   .child(std::to_string((index * 7) % 100) + " %"));
}

// The panel keeps its 300 pixels because of flex_none, so the list takes up any change in the
// window's width. The chart is prepared first but added last, below the text samples and chips.
AnyElement DemoView::side_panel(Context<DemoView>&)
{
    // The first closure's result reaches the second as `box`. Here it is simply the canvas bounds,
    // passed on unchanged.
    auto chart = canvas([](Bounds bounds, Window&, App&) { return bounds; },
        [](Bounds, Bounds& box, Window& window, App&) {
            // The background is painted first so that the curve and the discs lie over it.
            window.paint_quad(fill(box, linear_gradient(180, stop(GRADIENT_TOP, 0), stop(BACKGROUND, 100)))
                                  .corners(Corners<float>::all(6)));
            PathBuilder line;
            // Forty segments need 41 points, so the loop includes 40. The curve keeps 8 pixels
            // clear at each side: in a box 216 wide the points are 200 / 40 = 5 pixels apart.
            for (int step = 0; step <= 40; ++step) {
                float x = box.left() + 8 + (box.size.width - 16) * float(step) / 40;
                // The swing is a third of the height to each side of the centre, so at a height of
                // 140 the curve stays about 23 pixels away from the top and bottom. The angle runs
                // from 0 to 10 radians, a little over one and a half waves.
                float y = box.center().y + std::sin(float(step) / 4) * (box.size.height / 3);
                // The first point has to start the path; the others extend it.
                step == 0 ? line.move_to({ x, y }) : line.line_to({ x, y });
            }
            Stroke stroke;
            stroke.width = 2;
            stroke.color = ACCENT;
            stroke.join = LineJoin::Round;
            window.paint_stroke(std::move(line).build(), stroke);
            Disc discs[12];
            // Twelve discs have eleven gaps, hence the division by 11: in a box 244 wide the
            // centres are 220 / 11 = 20 pixels apart. Their sizes repeat as 2.5, 3.5 and 4.5.
            for (int index = 0; index < 12; ++index)
                discs[index]
                    = { { box.left() + 12 + float(index) * (box.size.width - 24) / 11, box.bottom() - 10 },
                          2.5f + float(index % 3), STAR.alpha(0.8f) };
            window.paint_discs(discs);
        });
    return div()
        .id("side-panel")
        .flex()
        .flex_col()
        .gap(px(12))
        .w(px(300))
        .flex_none()
        .p(px(16))
        .bg(PANEL)
        .border_l(px(1))
        .border_color(BORDER)
        .child(div().text_lg().font_weight(FontWeight::SEMIBOLD).text_color(TEXT).child("Wrapped text"))
        .child(div().id("paragraph").text_sm().text_color(MUTED).line_height(1.5f).child(PARAGRAPH))
        .child(div()
                   .id("truncated")
                   .text_sm()
                   .text_color(TEXT)
                   .truncate()
                   .child("A single line that is far too long for the panel and ends in an ellipsis"))
        .child(div().id("chips").flex().flex_row().flex_wrap().gap(px(6)).children(std::array<AnyElement, 4> {
            div()
                .p_x(px(8))
                .p_y(px(2))
                .rounded_full()
                .bg(CHIP_GREEN)
                .text_xs()
                .text_color(TEXT)
                .child("flex"),
            div().p_x(px(8)).p_y(px(2)).rounded_full().bg(CHIP_RED).text_xs().text_color(TEXT).child("text"),
            div()
                .p_x(px(8))
                .p_y(px(2))
                .rounded_full()
                .border_1()
                .border_dashed()
                .border_color(MUTED)
                .text_xs()
                .text_color(TEXT)
                .child("dashed"),
            div()
                .p_x(px(8))
                .p_y(px(2))
                .rounded_full()
                .bg(CHIP_BLUE)
                .shadow_md()
                .text_xs()
                .text_color(TEXT)
                .child("shadow"),
        }))
        .child(chart.h(px(140)).w_full());
}

// Control starts here on each render, and the helpers only return elements to be placed in the
// tree.
AnyElement DemoView::render(Window& window, Context<DemoView>& cx)
{
    // All rows are built, including those scrolled out of view, so the cost of a render grows with
    // the row count.
    std::vector<AnyElement> rows;
    rows.reserve(m_rows);
    for (size_t index = 0; index < m_rows; ++index)
        rows.push_back(row(index, cx));
    // The title bar and status line have set heights and the middle takes the rest. Its min_h_0
    // lets it become shorter than its content; otherwise a long list could push the status line
    // out of the window. The scroll handle is a member because the list element itself is replaced
    // on every render.
    return div()
        .id("root")
        .size_full()
        .flex()
        .flex_col()
        .bg(BACKGROUND)
        .text_color(TEXT)
        .child(title_bar(window, cx))
        .child(div()
                   .flex()
                   .flex_row()
                   .flex_1()
                   .min_h_0()
                   .child(div()
                              .id("list")
                              .flex_1()
                              .min_w_0()
                              .flex()
                              .flex_col()
                              .p(px(8))
                              .gap(px(2))
                              .overflow_y_scroll()
                              .track_scroll(m_scroll)
                              .children(rows))
                   .child(side_panel(cx)))
        .child(div()
                   .id("status")
                   .flex()
                   .items_center()
                   .h(px(24))
                   .p_x(px(10))
                   .bg(rgb(palette::CHROME))
                   .text_xs()
                   .text_color(MUTED)
                   .child(m_selected ? "Selected row " + std::to_string(*m_selected + 1) + ", "
                               + std::to_string(m_clicks) + " clicks"
                                     : std::string("Nothing selected")));
}

// The view is created inside the window's build callback with its default of 40 rows. A failure to
// open comes back in the Result, so the caller must check it before using the handle.
Result<WindowHandle<DemoView>> open_demo_window(App& app)
{
    WindowOptions options;
    options.title = "ORVILAN element demo";
    options.bounds.restore = { { 100, 100 }, { 960, 640 } };
    options.min_size = Size { 480, 320 };
    return app.open_window<DemoView>(options, [](Window&, App& cx) {
        return cx.new_entity<DemoView>([](Context<DemoView>&) { return DemoView(); });
    });
}

int run_demo(int argc, char** argv)
{
    return Application::run(argc, argv, [](App& app) {
        auto window = open_demo_window(app);
        if (!window) {
            std::fprintf(stderr, "orvilan-desktop: %s\n", window.error().text().c_str());
            // Without a window the user has nothing to close, so the run is ended here.
            app.quit();
        }
    });
}

} // namespace gui::demo
