// The demonstration view: nested rows, icons, wrapped and truncated text, a scroll container, a canvas.
#pragma once

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/platform/window.hpp"

namespace gui::demo {

class DemoView : public Render<DemoView> {
public:
    explicit DemoView(size_t rows = 40);
    AnyElement render(Window& window, Context<DemoView>& cx) override;

    size_t clicks() const { return m_clicks; }
    std::optional<size_t> selected() const { return m_selected; }

private:
    AnyElement title_bar(Window& window, Context<DemoView>& cx);
    AnyElement row(size_t index, Context<DemoView>& cx);
    AnyElement side_panel(Context<DemoView>& cx);

    size_t m_rows;
    size_t m_clicks = 0;
    std::optional<size_t> m_selected;
    ScrollHandle m_scroll;
};

/// Opens the demonstration in a frameless 960×640 window.
Result<WindowHandle<DemoView>> open_demo_window(App& app);
/// Runs an application that shows only the demonstration; returns the exit code.
int run_demo(int argc, char** argv);

} // namespace gui::demo
