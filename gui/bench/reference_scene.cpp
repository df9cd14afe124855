/*
 * Builds a fixed, repeatable window for timing whole frames. The view makes its row texts once in
 * its constructor, and each render() builds a new element tree from them: a title bar, a scrolling
 * column of rows and two overlays. Only the texts and the scroll handle live on between frames, so
 * a frame's cost is that of building, laying out and painting, not of formatting strings.
 * open_reference_scene() wraps the view in a test window and draws it once before handing it over.
 */
#include "gui/bench/reference_scene.hpp"

#include "gui/element/elements.hpp"

#include <array>
#include <string>
#include <vector>

namespace gui::bench {

namespace {

constexpr size_t ROWS = 300;

struct Row {
    SharedString title, detail, chip;
};

class ReferenceScene : public Render<ReferenceScene> {
public:
    ReferenceScene()
    {
        for (size_t index = 0; index < ROWS; ++index) {
            // The texts depend on the index alone, so every run shows the same ones: row 150 reads
            // "550 lines changed" (5,550 % 1000) and "50 %".
            m_rows.push_back({ SharedString("session " + std::to_string(index)
                                   + " — refactor the transcript parser and its tests"),
                SharedString(std::to_string(index * 37 % 1000) + " lines changed"),
                SharedString(std::to_string(index % 100) + " %") });
        }
    }

    AnyElement render(Window&, Context<ReferenceScene>&) override
    {
        ArenaVector<AnyElement> rows;
        rows.reserve(ROWS);
        // The list takes the height left under the 34 px title bar, 686 px. Its minimum height of
        // 0 lets it stay that small and scroll, although its 300 rows of 24 px add up to 7,200 px.
        Div list = div().id("list").flex_1().min_h_0().flex().flex_col().overflow_y_scroll().track_scroll(
            m_scroll);
        for (size_t index = 0; index < ROWS; ++index)
            list.child(row(index));
        // The overlays are positioned absolutely, so they take no height from the column. The
        // first covers y 40 to 160 and the second y 652 to 700, so they do not overlap.
        return div()
            .id("root")
            .size_full()
            .flex()
            .flex_col()
            .bg(rgb(0x1e1f22))
            .text_color(rgb(0xe6e6e6))
            .text_sm()
            .child(title_bar())
            .child(list)
            .child(deferred(div()
                                .absolute()
                                .top(px(40))
                                .right(px(20))
                                .w(px(240))
                                .h(px(120))
                                .bg(rgb(0x2b2d31))
                                .rounded(px(8))
                                .shadow_lg()
                                .occlude()
                                .child("Overlay one"))
                       .priority(1))
            .child(deferred(div()
                                .absolute()
                                .bottom(px(20))
                                .right(px(20))
                                .w(px(200))
                                .h(px(48))
                                .bg(rgb(0x2b2d31))
                                .rounded(px(8))
                                .border_1()
                                .border_color(rgb(0x3f4147))
                                .child("Overlay two"))
                       .priority(2));
    }

private:
    AnyElement title_bar()
    {
        Div bar = div()
                      .id("title-bar")
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(px(8))
                      .h(px(34))
                      .p_x(px(12))
                      .bg(rgb(0x181818));
        bar.child(svg().path("icons/star.svg").size(px(16)).text_color(rgb(0xf5c542)));
        // Takes the width the icon and the three 46 px captions leave, which keeps the captions at
        // the right edge.
        bar.child(div().flex_1().min_w_0().truncate().child("Reference scene"));
        for (int button = 0; button < 3; ++button)
            bar.child(div().id(ElementId("caption", uint64_t(button))).w(px(46)).h_full().hover([](Style& s) {
                s.bg(rgb(0x35373c));
            }));
        return bar;
    }

    // flex_none() keeps each row at 24 px; otherwise the column could shrink the rows to fit
    // instead of overflowing. In the row only the title flexes, so a narrow window truncates it
    // before the detail or the chip.
    AnyElement row(size_t index)
    {
        const Row& data = m_rows[index];
        return div()
            .id(ElementId("row", index))
            .flex()
            .flex_row()
            .items_center()
            .gap(px(8))
            .h(px(24))
            .flex_none()
            .p_x(px(10))
            .hover([](Style& s) { s.bg(rgb(0x35373c)); })
            .child(svg()
                       .path(index % 2 ? "icons/folder.svg" : "icons/circle.svg")
                       .size(px(16))
                       .flex_none()
                       .text_color(rgb(0x6cc070)))
            .child(div().flex_1().min_w_0().truncate().child(data.title))
            .child(div().flex_none().text_color(rgb(0x9a9ca3)).child(data.detail))
            .child(div()
                       .flex_none()
                       .p_x(px(6))
                       .rounded(px(8))
                       .border_1()
                       .border_color(rgb(0x3f4147))
                       .text_xs()
                       .child(data.chip));
    }

    std::vector<Row> m_rows;
    // A member because render() makes a new list element each time and attaches this same handle
    // to it.
    ScrollHandle m_scroll;
};

} // namespace

test::TestWindow open_reference_scene(test::TestApp& app)
{
    auto window = app.open_window({ 1280, 720 }, [](Window&, App& cx) {
        return cx.new_entity<ReferenceScene>([](Context<ReferenceScene>&) { return ReferenceScene(); });
    });
    window.window().set_recording(false);
    // The first draw happens here, so callers do not time it as one of their frames.
    window.draw();
    return window;
}

} // namespace gui::bench
