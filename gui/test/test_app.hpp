// The headless harness: windows drawn into images, a manual clock, input through the real dispatch.
#pragma once

#include "gui/core/app.hpp"
#include "gui/element/element.hpp"
#include "gui/input/events.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/platform/window.hpp"

#include <QColor>
#include <QImage>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWindow;

namespace gui::test {

class TestWindow;

/// One element with an id as the last frame recorded it.
class ElementProbe {
public:
    explicit ElementProbe(ElementRecord record)
        : m_record(std::move(record))
        , m_text(m_record.text)
    {
    }
    Bounds bounds() const { return m_record.bounds; }
    Point center() const { return m_record.bounds.center(); }
    const ElementRecord& style() const { return m_record; }
    /// Every text shown inside it, also inside the elements with ids within it, in painting order.
    const std::string& text() const { return m_text; }
    const std::string& global_id() const { return m_record.global_id; }
    int role() const { return m_record.role; }
    const std::string& label() const { return m_record.label; }
    const std::string& description() const { return m_record.description; }
    const std::string& keyshortcuts() const { return m_record.keyshortcuts; }
    Color border_color() const { return m_record.border_color; }
    bool is_hovered() const { return m_hovered; }

private:
    friend class TestWindow;
    ElementRecord m_record;
    std::string m_text;
    bool m_hovered = false;
};

/// The platform dialogs and openers of a test app: answers queued by the test, requests recorded.
class ScriptedDialogs final : public PlatformDialogs {
public:
    /// The next path prompt (or save dialog, with its first path) answers these paths.
    void answer_next_paths(std::vector<std::filesystem::path> paths);
    /// The next prompt is canceled by the user.
    void cancel_next();
    /// The next prompt cannot be shown.
    void fail_next(std::string error);

    std::vector<PathPromptOptions> path_prompts; // every path prompt asked, in order
    std::vector<std::pair<std::filesystem::path, std::string>> save_prompts; // (folder, name)
    std::vector<std::string> opened_urls;
    std::vector<std::filesystem::path> opened_paths;
    std::vector<std::filesystem::path> revealed_paths;

    void prompt_for_paths(PathPromptOptions options, UniqueFn<void(PathsAnswer)> done) override;
    void prompt_for_new_path(
        std::filesystem::path directory, std::string name, UniqueFn<void(NewPathAnswer)> done) override;
    Result<void> open_url(const std::string& url) override;
    Result<void> open_with_system(const std::filesystem::path& path) override;
    Result<void> reveal_path(const std::filesystem::path& path) override;

private:
    struct Answer {
        enum class Kind { Paths, Cancel, Fail } kind;
        std::vector<std::filesystem::path> paths;
        std::string error;
    };
    /// An unscripted prompt counts as canceled.
    Answer take();
    std::vector<Answer> m_answers;
};

struct TestOptions {
    /// Real (offscreen) Qt windows, for tests that send Qt events; frames are still drawn by `draw()`.
    bool qt_windows = false;
};

class TestApp {
public:
    explicit TestApp(TestOptions options = {});
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    App& app();
    ScriptedDialogs& dialogs();
    /// The displays headless windows live on (one 1920 × 1080 display "test" unless set); windows made
    /// with `qt_windows` see Qt's screens instead. A headless window is on the display it overlaps most.
    void set_displays(std::vector<DisplayInfo> displays, std::optional<DisplayId> primary);
    /// Opens an exposed window of `size` with the view that `build` returns.
    template <class F> TestWindow open_window(Size size, F&& build);
    /// Moves the clock by `delta`, firing due timers in deadline order (frames among them) and running
    /// posted work and effects after each.
    void advance(std::chrono::nanoseconds delta);
    /// Runs posted work until none is queued and no job of the background executor is queued or
    /// running, waiting up to `limit` for those jobs. Threads of the app's own (workers, processes) are
    /// not waited for: use `run_until`.
    void run_until_idle(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
    /// Runs posted work until `done()` holds, waiting up to `limit` for it; returns whether it held.
    bool run_until(
        const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
    Instant now() const;

    struct Impl;

private:
    WindowOptions window_options(Size size) const;
    std::unique_ptr<Impl> m_impl;
};

class TestWindow {
public:
    TestWindow(TestApp& app, WindowId id)
        : m_app(&app)
        , m_id(id)
    {
    }
    Window& window() const;
    WindowId id() const { return m_id; }
    /// One frame now, whether or not it is due.
    void draw();
    std::optional<ElementProbe> find(std::string_view id) const;
    std::optional<ElementProbe> find_global(std::string_view global_id) const;
    /// The first text leaf whose text contains `text`.
    std::optional<TextRecord> find_text(std::string_view text) const;

    /// With the button that `mouse_down` pressed and `mouse_up` has not released yet, as a drag is.
    void mouse_move(Point point, Modifiers modifiers = {});
    void mouse_down(Point point, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    void mouse_up(Point point, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    void click(Point point, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    void scroll(Point point, ScrollDelta delta, Modifiers modifiers = {});
    void mouse_exit();
    /// A key press as parsed ("cmd-shift-e"); returns whether something handled it. A malformed keystroke
    /// aborts the test with its error.
    bool key(std::string_view keystroke, bool held = false);
    void key_up(std::string_view keystroke);
    void modifiers_changed(Modifiers modifiers);
    /// One key press per character, as a US keyboard types them ("\n" presses Enter).
    void type(std::string_view text);
    /// Composition from an input method; the cursor counts UTF-16 units into `text`.
    void ime_preedit(std::string_view text, std::optional<size_t> cursor = std::nullopt);
    void ime_commit(std::string_view text);
    /// The input method dropped its composition.
    void ime_cancel();

    uint64_t frames_drawn() const;
    /// Renders the current state at `scale` device pixels per logical pixel.
    QImage render_image(float scale);
    void set_exposed(bool exposed);
    /// What the window asked of the window system since the last call ("move", "toggle maximize",
    /// "resize", "minimize", "activate", "close"); headless windows only.
    std::vector<std::string> take_system_requests();
    /// The Qt window when the app was made with `qt_windows`.
    QWindow* native_window() const;

private:
    std::optional<ElementProbe> probe(size_t index) const;
    TestApp* m_app;
    WindowId m_id;
};

/// A display named `name` (its id made from the name), its work area `visible` or the whole of it.
DisplayInfo test_display(std::string name, Bounds bounds, std::optional<Bounds> visible = std::nullopt);

/// The colour at logical `point` of a rendered image, averaged over that logical pixel's device pixels.
QColor sample(const QImage& image, Point point);

template <class F> TestWindow TestApp::open_window(Size size, F&& build)
{
    auto handle = app().open_window<typename std::invoke_result_t<F&, Window&, App&>::ValueType>(
        window_options(size), std::forward<F>(build));
    assert(handle && "opening a test window");
    TestWindow window(*this, handle->id());
    window.window().set_recording(true);
    window.set_exposed(true);
    return window;
}

} // namespace gui::test
