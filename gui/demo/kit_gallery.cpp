// The kit's components in one window, for looking at them by hand (under Xvfb, for a screenshot): a
// transcript-shaped list following its tail, a Markdown document, a popover, a switch, a toast, a window
// tooltip and a palette-shaped dialog over a uniform list.
//   orvilan-kit-gallery [--screenshot file.png]
#include "gui/element/elements.hpp"
#include "gui/element/list.hpp"
#include "gui/kit/markdown.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/popover.hpp"
#include "gui/kit/root.hpp"
#include "gui/kit/scrollbar.hpp"
#include "gui/kit/switch.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/application.hpp"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace palette = gui::kit::palette;

namespace {

using namespace gui;

// One short sample of each kind of Markdown block, parsed by the kit at render time. The blank
// lines separate blocks, so removing one can merge two samples.
constexpr const char DOCUMENT[]
    = "# Markdown\n\n"
      "A paragraph with **bold**, *italic*, `code` and a [link](https://example.com).\n\n"
      "## Lists and quotes\n\n- first\n- second\n  1. nested\n- [x] done\n\n"
      "> a quoted remark\n\n| key | value |\n|:--|--:|\n| a | 1 |\n| b | 22 |\n\n"
      "```cpp\nint answer() { return 42; }\n```\n";

// The view behind the window. It owns the messages, the list state that tracks them and the
// switch's value; the other samples are built from constants in render. The number of items in the
// list state must match the number of messages, because the row closure indexes the vector without
// a check.
class Gallery : public Render<Gallery> {
public:
    explicit Gallery(Context<Gallery>&)
    {
        m_transcript.set_follow_tail(true);
        // Lengths vary from 40 to 199 letters so that rows wrap to different heights: index 1
        // gives 40 + 37 = 77, and index 5 gives 40 + 185 % 160 = 65. The minimum of 40 matters,
        // since replace throws when its position lies past the end. Each replace swaps one letter
        // for a space, so the length stays the same and the last word remains very long.
        for (int index = 0; index < 60; ++index)
            m_messages.push_back("Message " + std::to_string(index) + ": "
                + std::string(size_t(40 + (index * 37) % 160), 'w').replace(10, 1, " ").replace(30, 1, " "));
        // Replaces the empty range at the start with 60 new items, which brings the list state
        // from zero to the size of the vector. Messages added later need a matching splice.
        m_transcript.splice({ 0, 0 }, m_messages.size());
    }

    // Lays out a header above three columns: the transcript is 300 wide, the samples 220, and the
    // document between them takes the rest. The palette is added last, as a child of the root and
    // not of a column, so it can be placed against the whole window.
    AnyElement render(Window& window, Context<Gallery>& cx) override
    {
        // The row closure is handed to the list and must not depend on a reference into this view.
        // It shares ownership of a snapshot instead, at the price of copying all messages on each
        // render.
        auto messages = std::make_shared<std::vector<std::string>>(m_messages);
        auto switch_on = m_switch_on;
        return div()
            .size_full()
            .flex_col()
            .child(div()
                       .h(px(34))
                       .flex_none()
                       .pl(px(12))
                       .flex()
                       .items_center()
                       .bg(rgb(palette::CHROME))
                       .child("ORVILAN kit gallery"))
            .child(
                div()
                    .flex_1()
                    .min_h_0()
                    .flex_row()
                    .gap(px(12))
                    .p(px(12))
                    .child(div()
                               .id("transcript")
                               .relative()
                               .w(px(300))
                               .h_full()
                               .border_1()
                               .border_color(rgb(palette::BORDER))
                               .child(list(m_transcript,
                                   [messages](size_t index, Window&, App&) -> AnyElement {
                                       // The index counts from the start of the transcript, the
                                       // same as in the snapshot.
                                       return div().p(px(8)).text_size(px(13)).child((*messages)[index]);
                                   }).size_full())
                               .child(kit::scrollbar(kit::scrollbar_handle(m_transcript), Axis::Vertical)))
                    .child(div().id("reader").flex_1().min_w_0().h_full().overflow_y_scroll().child(
                        kit::markdown("doc", DOCUMENT)))
                    .child(div()
                               .w(px(220))
                               .flex_col()
                               .gap(px(12))
                               .child(kit::popover("status")
                                          .open(true)
                                          .trigger([](bool open) {
                                              // The arrow follows the state passed in by the
                                              // popover. The gallery asks for open(true) on every
                                              // render, so the content can be seen without a
                                              // click.
                                              return AnyElement(
                                                  div()
                                                      .p_x(px(10))
                                                      .p_y(px(4))
                                                      .border_1()
                                                      .border_color(rgb(palette::BORDER))
                                                      .rounded(px(6))
                                                      .child(std::string(open ? "STATUS ▴" : "STATUS ▾")));
                                          })
                                          .content([](Window&, App&) {
                                              // Wrapped in AnyElement explicitly, so the closure's
                                              // return type is the general element and not the
                                              // concrete Div. The trigger above does the same.
                                              return AnyElement(div()
                                                                    .w(px(200))
                                                                    .p(px(10))
                                                                    .bg(rgb(palette::SURFACE))
                                                                    .border_1()
                                                                    .border_color(rgb(palette::BORDER))
                                                                    .rounded(px(8))
                                                                    .text_size(px(13))
                                                                    .child("A popover under its trigger."));
                                          }))
                               .child(div()
                                          .mt(px(90))
                                          .flex_row()
                                          .gap(px(8))
                                          .items_center()
                                          .child(kit::switch_("sound", switch_on)
                                                     .on_change([weak = cx.weak_entity()](bool on,
                                                                    const ClickEvent&, Window&, App& app) {
                                                         (void)weak.update(
                                                             app, [on](Gallery& self, Context<Gallery>& gcx) {
                                                                 // The handler runs after render has returned, so it
                                                                 // reaches the view through a weak handle, which does
                                                                 // not keep the view alive. If the view is gone there
                                                                 // is nothing to update, and the result is dropped on
                                                                 // purpose.
                                                                 self.m_switch_on = on;
                                                                 // The switch is drawn from the value copied at the
                                                                 // start of render, so it needs another render to
                                                                 // show its new position.
                                                                 gcx.notify();
                                                             });
                                                     }))
                                          .child("Sound"))
                               .child(div()
                                          .id("tooltip-anchor")
                                          .mt(px(20))
                                          .p(px(6))
                                          .border_1()
                                          .border_color(rgb(palette::BORDER))
                                          .child("Search")
                                          .child(measure_layer([](Bounds bounds, Window& target, App&) {
                                              // The tooltip is requested from the measured bounds
                                              // and not from a hover, so it appears without a
                                              // pointer. Its anchor is the middle of the bottom
                                              // edge: a box at (900, 300) that is 60 by 30 gives
                                              // (930, 330).
                                              target.request_tooltip({ .anchor
                                                  = { bounds.center().x, bounds.bottom() },
                                                  .build = kit::tooltip("Search and commands", "Ctrl+K") });
                                          })))))
            .child(palette(window));
    }

private:
    // The method has the same name as the namespace alias, yet `palette::BORDER` still finds the
    // namespace, because a name before `::` is looked up only among namespaces, types and
    // templates. A plain call such as `palette(window)` finds the method.
    AnyElement palette(Window& window)
    {
        Size viewport = window.viewport_size();
        // The width is 420 until the viewport gets narrower than 436, and then follows it. At 1180
        // the left edge is 1180 - 420 - 24 = 736, which leaves 24 pixels free on the right.
        float width = std::min(420.0f, viewport.width - 16);
        // The box is positioned absolutely over the columns, so it is deferred and given a
        // priority to come out above them, and it occludes what it covers.
        return deferred(
            div()
                .id("palette")
                .absolute()
                .left(px(viewport.width - width - 24))
                .bottom(px(24))
                .w(px(width))
                .h(px(220))
                .p(px(10))
                .flex_col()
                .gap(px(8))
                .rounded(px(16))
                .border_1()
                .border_color(rgb(palette::BORDER))
                .bg(rgb(palette::SURFACE))
                .shadow_lg()
                .occlude()
                .child(div()
                           .h(px(30))
                           .flex_none()
                           .p_x(px(8))
                           .text_color(rgb(palette::TEXT_MUTED))
                           .child("Search…"))
                .child(uniform_list("palette-rows", 500,
                    [](Range range, Window&, App&) {
                        // Only the rows of the requested range are built, not all 500, so the cost
                        // depends on what fits in the box. The range excludes its end: 3 to 8
                        // yields five elements, the first being "Destination 3".
                        std::vector<AnyElement> rows;
                        // The index is the position in the whole list, not in this batch, so the
                        // highlight stays with the first destination and scrolls away with it.
                        // Every row has the same height of 36, which a uniform list relies on to
                        // place rows it has not built.
                        for (size_t index = range.start; index < range.end; ++index)
                            rows.push_back(
                                div()
                                    .h(px(36))
                                    .p_x(px(12))
                                    .flex()
                                    .items_center()
                                    .rounded(px(8))
                                    .when(index == 0, [](Div d) { return d.bg(rgb(palette::RAISED)); })
                                    .child("Destination " + std::to_string(index)));
                        return rows;
                    })
                           .flex_1()
                           .min_h_0()))
            .priority(250);
    }

    // Starts with zero items, and the constructor adds the real number. It is a member so that the
    // scroll position and tail following outlast the element tree of a single render.
    ListState m_transcript { 0, ListAlignment::Top, 512 };
    std::vector<std::string> m_messages;
    bool m_switch_on = true;
};

} // namespace

// Reads the optional screenshot path, opens the window from the start callback and, if a path was
// given, saves the screen after a delay and quits.
int main(int argc, char** argv)
{
    std::string screenshot;
    // Stops one short of the last argument because the option needs a value after it. A trailing
    // "--screenshot" is therefore ignored, and if the option is repeated the last path wins.
    for (int index = 1; index + 1 < argc; ++index)
        if (std::strcmp(argv[index], "--screenshot") == 0)
            screenshot = argv[index + 1];
    return Application::run(argc, argv, [screenshot](App& app) {
        WindowOptions options;
        options.title = "ORVILAN kit gallery";
        options.bounds.restore = { { 0, 0 }, { 1180, 640 } };
        // The window's view is the kit's Root, with the gallery inside it. The gallery has to be
        // created first because wrap takes it as an argument.
        auto window = app.open_window<kit::Root>(options, [](Window& target, App& cx) {
            auto gallery = cx.new_entity<Gallery>([](Context<Gallery>& gcx) { return Gallery(gcx); });
            return kit::Root::wrap(gallery, target, cx);
        });
        if (!window) {
            std::fprintf(stderr, "orvilan-kit-gallery: %s\n", window.error().text().c_str());
            app.quit();
            // The code below reads the window's id from the result, which holds an error here, so
            // it must not be reached.
            return;
        }
        // The result holds only a handle, so the window itself is looked up by id and may be null.
        // The toast's 60 seconds are far longer than the 1.5 seconds before the screenshot, so it
        // is still showing then.
        if (Window* opened = app.window(window->id()))
            kit::push_notification(*opened, app,
                { "Saved the canvas", "icons/circle.svg", rgb(palette::ACCENT), std::chrono::seconds(60) });
        // Without a path the gallery stays open for use by hand.
        if (screenshot.empty())
            return;
        // The whole X screen, as a person sees it, once the first frames are up.
        QTimer::singleShot(1500, [screenshot, app]() mutable {
            // This runs after the start callback has returned, which is why both the path and the
            // app are captured by value.
            QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            // Qt picks the image format from the file's suffix. An unknown suffix or a folder that
            // cannot be written makes save return false.
            if (!shot.save(QString::fromStdString(screenshot)))
                std::fprintf(stderr, "orvilan-kit-gallery: cannot save %s\n", screenshot.c_str());
            // Reached whether or not the save worked, so a scripted run always ends.
            app.quit();
        });
    });
}
