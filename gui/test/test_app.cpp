/*
 * Drives the GUI inside a test process, with a clock the test moves by hand and scripted answers
 * for dialogs. The constructor hands a host, a clock and the dialogs to the app's state, and keeps
 * plain pointers to the last two so the test can steer them. Windows come from the host: Qt ones
 * if asked for, otherwise objects that hold a place and a list of requests. Input helpers build
 * events and dispatch them straight to the window, while probes read the records the window holds
 * of its elements and texts. Time passes in `advance`; the `run_until` calls wait in real time and
 * leave the test clock alone.
 */
#include "gui/test/test_app.hpp"

#include "gui/core/app_detail.hpp"
#include "gui/platform/qt_window.hpp"
#include "gui/platform/window_detail.hpp"
#include "platform/thread.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QString>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

namespace gui::test {

namespace {

/// The display a window of `bounds` is on: the one it overlaps most.
std::optional<DisplayId> display_under(const std::vector<DisplayInfo>& displays, Bounds bounds)
{
    std::optional<DisplayId> best;
    float best_area = 0;
    for (const DisplayInfo& display : displays) {
        Bounds common = display.bounds.intersect(bounds);
        float area = common.size.width * common.size.height;
        // On a tie the earlier display stays: a window 100 by 100 at x 1870 over two 1920-wide
        // displays side by side covers 5000 on each, and the first is returned.
        if (area > best_area) {
            best_area = area;
            best = display.id;
        }
    }
    return best;
}

// Plays the platform's part for a `Window` without a real one. Size lives in the `Window` itself
// and only the origin is kept here; what a window system would have to carry out is noted in
// `requests` in call order, and the state stays windowed whatever was requested.
class HeadlessWindow final : public detail::PlatformWindow {
public:
    HeadlessWindow(Window& window, const std::vector<DisplayInfo>& displays)
        : m_window(window)
        , m_displays(displays)
        , m_origin(window.options().bounds.restore.origin)
    {
    }
    // The frame is drawn before the call returns; there is no later tick to wait for.
    void request_frame(App& app, std::optional<Bounds> area) override { m_window.draw(app, area); }
    void set_cursor(CursorStyle) override { }
    void set_title(std::string_view) override { }
    void activate() override
    {
        requests.push_back("activate");
        m_window.set_active(true);
    }
    void minimize() override { requests.push_back("minimize"); }
    void restore() override { requests.push_back("restore"); }
    void toggle_maximize() override { requests.push_back("toggle maximize"); }
    void toggle_fullscreen() override { requests.push_back("toggle fullscreen"); }
    void resize(Size size) override { m_window.set_viewport(size, m_window.scale_factor()); }
    void start_move() override { requests.push_back("move"); }
    void start_resize(ResizeEdge) override { requests.push_back("resize"); }
    void close() override { requests.push_back("close"); }
    Bounds bounds() const override { return { m_origin, m_window.viewport_size() }; }
    WindowBounds::State state() const override { return WindowBounds::State::Windowed; }
    std::optional<DisplayId> display() const override { return display_under(m_displays, bounds()); }
    // As the window system would: the window moves, then its bounds observers hear of it.
    void set_bounds(Bounds bounds, std::optional<DisplayId>) override
    {
        // The origin is stored first, so `bounds` already gives the new place to whatever the
        // calls below run. The display argument is ignored: `display` works it out from the
        // bounds.
        m_origin = bounds.origin;
        if (bounds.size != m_window.viewport_size())
            m_window.set_viewport(bounds.size, m_window.scale_factor());
        else
            m_window.notify_moved();
    }
    void set_kind(const WindowOptions&) override { requests.push_back("kind"); }

    std::vector<std::string> requests;

private:
    Window& m_window;
    // Refers to the host's own list, so displays set later count for windows already open. The
    // host must outlive the window.
    const std::vector<DisplayInfo>& m_displays;
    Point m_origin;
};

class TestHost final : public detail::Host {
public:
    // Nothing needs waking: `TestApp::advance` asks the state for its next deadline and fires the
    // timers itself.
    void arm_timer(std::optional<Instant>) override { }
    void quit() override { }
    std::unique_ptr<detail::PlatformWindow> create_window(Window& window) override
    {
        if (qt_windows)
            return detail::create_qt_window(window);
        return std::make_unique<HeadlessWindow>(window, screens);
    }
    std::vector<DisplayInfo> displays() const override
    {
        return qt_windows ? detail::qt_displays() : screens;
    }
    std::optional<DisplayId> primary_display() const override
    {
        return qt_windows ? detail::qt_primary_display() : primary;
    }
    bool qt_windows = false;
    std::vector<DisplayInfo> screens { test_display("test", { { 0, 0 }, { 1920, 1080 } }) };
    // Must be the id of a display in `screens`; both come from the same name.
    std::optional<DisplayId> primary = display_id_for_name("test");
};

QGuiApplication& ensure_qt()
{
    if (auto* existing = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return *existing;
    // The final 0 keeps a platform already set in the environment. This has to come before the
    // application is constructed, which is when Qt picks its platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt keeps references to `argc` and `argv` for as long as the application lives, so they are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "orvilan-gui-test";
    static char* argv[] = { name, nullptr };
    static QGuiApplication* application = new QGuiApplication(argc, argv); // one per process
    return *application;
}

} // namespace

DisplayInfo test_display(std::string name, Bounds bounds, std::optional<Bounds> visible)
{
    DisplayInfo display;
    // The id is taken while `name` still holds its text; the next line moves it away.
    display.id = display_id_for_name(name);
    display.name = std::move(name);
    display.bounds = bounds;
    display.visible_bounds = visible.value_or(bounds);
    return display;
}

// Members are destroyed from the bottom up, so the app and the state go before the host that the
// state was given. `dialogs` and `clock` only point at objects whose ownership the constructor
// passes on.
struct TestApp::Impl {
    TestOptions options;
    ScriptedDialogs* dialogs = nullptr;
    TestHost host;
    ManualClock* clock = nullptr;
    std::shared_ptr<detail::AppState> state;
    std::optional<App> app;
};

TestApp::TestApp(TestOptions options)
    : m_impl(std::make_unique<Impl>())
{
    ensure_qt();
    m_impl->options = options;
    // Set before the state exists, so the host gives one kind of window and display from the first
    // question on.
    m_impl->host.qt_windows = options.qt_windows;
    auto clock = std::make_unique<ManualClock>();
    // The pointer is taken before the move below empties `clock`; the dialogs are handled the same
    // way.
    m_impl->clock = clock.get();
    m_impl->state = std::make_shared<detail::AppState>(std::move(clock), m_impl->host);
    m_impl->app.emplace(m_impl->state->app());
    auto dialogs = std::make_unique<ScriptedDialogs>();
    m_impl->dialogs = dialogs.get();
    m_impl->app->set_dialogs(std::move(dialogs));
}

ScriptedDialogs& TestApp::dialogs()
{
    return *m_impl->dialogs;
}

void ScriptedDialogs::answer_next_paths(std::vector<std::filesystem::path> paths)
{
    m_answers.push_back({ Answer::Kind::Paths, std::move(paths), {} });
}

void ScriptedDialogs::cancel_next()
{
    m_answers.push_back({ Answer::Kind::Cancel, {}, {} });
}

void ScriptedDialogs::fail_next(std::string error)
{
    m_answers.push_back({ Answer::Kind::Fail, {}, std::move(error) });
}

// Open and save prompts draw on one queue, oldest answer first. With one answer queued and two
// prompts made, the second prompt counts as cancelled.
ScriptedDialogs::Answer ScriptedDialogs::take()
{
    if (m_answers.empty())
        return { Answer::Kind::Cancel, {}, {} };
    Answer answer = std::move(m_answers.front());
    m_answers.erase(m_answers.begin());
    return answer;
}

void ScriptedDialogs::prompt_for_paths(PathPromptOptions options, UniqueFn<void(PathsAnswer)> done)
{
    // The prompt is recorded before `done` runs, and `done` runs before this returns, so a
    // callback can already look at `path_prompts`.
    path_prompts.push_back(std::move(options));
    Answer answer = take();
    if (answer.kind == Answer::Kind::Fail)
        return done(PathsAnswer(Error(answer.error)));
    // Cancelling is a success that holds an empty optional, distinct from both an error and an
    // empty list of paths.
    if (answer.kind == Answer::Kind::Cancel)
        return done(PathsAnswer(std::optional<std::vector<std::filesystem::path>>()));
    done(PathsAnswer(std::optional(std::move(answer.paths))));
}

void ScriptedDialogs::prompt_for_new_path(
    std::filesystem::path directory, std::string name, UniqueFn<void(NewPathAnswer)> done)
{
    save_prompts.emplace_back(std::move(directory), std::move(name));
    Answer answer = take();
    if (answer.kind == Answer::Kind::Fail)
        return done(NewPathAnswer(Error(answer.error)));
    // A save prompt needs exactly one path: an empty answer counts as cancelled, and of several
    // the first is used.
    if (answer.kind == Answer::Kind::Cancel || answer.paths.empty())
        return done(NewPathAnswer(std::optional<std::filesystem::path>()));
    done(NewPathAnswer(std::optional(answer.paths.front())));
}

Result<void> ScriptedDialogs::open_url(const std::string& url)
{
    // Nothing is opened; the request is noted and reported as done. The two methods below work
    // alike.
    opened_urls.push_back(url);
    return {};
}

Result<void> ScriptedDialogs::open_with_system(const std::filesystem::path& path)
{
    opened_paths.push_back(path);
    return {};
}

Result<void> ScriptedDialogs::reveal_path(const std::filesystem::path& path)
{
    revealed_paths.push_back(path);
    return {};
}

void TestApp::set_displays(std::vector<DisplayInfo> displays, std::optional<DisplayId> primary)
{
    // Changes what the host answers when next asked. `primary` is not checked against the list,
    // and with Qt windows neither value is read.
    m_impl->host.screens = std::move(displays);
    m_impl->host.primary = primary;
}

TestApp::~TestApp()
{
    // The app is dropped before the state it came from, and both while the host is still alive.
    m_impl->app.reset();
    m_impl->state.reset();
}

App& TestApp::app()
{
    return *m_impl->app;
}

Instant TestApp::now() const
{
    return m_impl->clock->now();
}

WindowOptions TestApp::window_options(Size size) const
{
    WindowOptions options;
    options.title = "test";
    options.bounds.restore = { {}, size };
    return options;
}

void TestApp::advance(std::chrono::nanoseconds delta)
{
    auto& state = *m_impl->state;
    Instant target = m_impl->clock->now() + delta;
    // Work already queued runs at the old time, so a timer it starts can still fall within this
    // span.
    state.drain_queue();
    for (;;) {
        // Asked anew on each pass. Advancing 100 ms with timers at 30 and 80 stops the clock at
        // 30, 80 and 100; a timer started at 30 for 40 ms later fires at 70, in between. One due
        // exactly at the target fires too.
        auto deadline = state.next_deadline();
        if (!deadline || *deadline > target)
            break;
        // An overdue timer fires at the present time, since setting the clock to its deadline
        // would turn time back.
        if (*deadline > m_impl->clock->now())
            m_impl->clock->set(*deadline);
        state.fire_due_timers();
        state.drain_queue();
    }
    m_impl->clock->set(target);
    state.drain_queue();
}

void TestApp::run_until_idle(std::chrono::milliseconds limit)
{
    auto& state = *m_impl->state;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The pool first: a job posts its result before it counts as done, so once none is left, what
        // they posted is in the queue.
        bool jobs_left = !state.pool->idle();
        // The queue is drained in either case, as `drain_queue` stands first. If anything ran,
        // another pass follows, because that work may have queued more or started jobs.
        if (state.drain_queue() == 0 && !jobs_left)
            return;
        // The limit is real time, and reaching it ends the wait without telling the caller.
        if (std::chrono::steady_clock::now() >= end)
            return;
        // Waits in short slices, so results posted by finished jobs run while others are still
        // busy.
        if (jobs_left)
            state.pool->wait_idle(std::chrono::milliseconds(1));
    }
}

bool TestApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto& state = *m_impl->state;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Draining and asking come before the limit is checked, so even a limit of zero gives one
        // full try.
        state.drain_queue();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Window& TestWindow::window() const
{
    Window* window = m_app->app().window(m_id);
    assert(window && "the test window was closed");
    return *window;
}

void TestWindow::draw()
{
    Window& target = window();
    // Drawing exposes the window, which also undoes an earlier `set_exposed(false)`.
    if (!target.is_exposed())
        target.set_exposed(true);
    target.draw(m_app->app());
}

std::optional<ElementProbe> TestWindow::probe(size_t index) const
{
    // `index` is not checked; it must come from the current records, as in the two find methods.
    const ElementRecord& record = window().element_records()[index];
    ElementProbe probe(record);
    probe.m_hovered = record.hitbox && window().is_hitbox_hovered(*record.hitbox);
    // The record holds only the texts outside its inner elements with ids; a test reads what it shows.
    probe.m_text.clear();
    for (const TextRecord& text : window().text_records()) {
        // An element's subtree is the run of records from `index` up to, but without,
        // `subtree_end`: for 3 and 6, the texts of elements 3, 4 and 5 are joined. Texts that
        // belong to no element are left out.
        if (!text.element || *text.element < index || *text.element >= record.subtree_end)
            continue;
        // The separator depends on the text that follows: a line of an input starts on a new line,
        // other text after a space.
        if (!probe.m_text.empty())
            probe.m_text += text.input_line ? '\n' : ' ';
        probe.m_text += text.text;
    }
    return probe;
}

std::optional<ElementProbe> TestWindow::find(std::string_view id) const
{
    const std::vector<ElementRecord>& records = window().element_records();
    // If an id occurs more than once, the first record wins; `find_global` compares the global id
    // instead.
    for (size_t index = 0; index < records.size(); ++index)
        if (records[index].id == id)
            return probe(index);
    return std::nullopt;
}

std::optional<ElementProbe> TestWindow::find_global(std::string_view global_id) const
{
    const std::vector<ElementRecord>& records = window().element_records();
    for (size_t index = 0; index < records.size(); ++index)
        if (records[index].global_id == global_id)
            return probe(index);
    return std::nullopt;
}

std::optional<TextRecord> TestWindow::find_text(std::string_view text) const
{
    for (const TextRecord& record : window().text_records())
        if (record.text.find(text) != std::string::npos)
            return record;
    return std::nullopt;
}

void TestWindow::mouse_move(Point point, Modifiers modifiers)
{
    Window& target = window();
    // The move carries the button the window holds as pressed, so a drag needs no argument of its
    // own.
    target.dispatch_event(MouseMoveEvent { point, target.impl().pressed_button, modifiers }, m_app->app());
}

void TestWindow::mouse_down(Point point, MouseButton button, Modifiers modifiers)
{
    window().dispatch_event(MouseDownEvent { button, point, modifiers, 1, false }, m_app->app());
}

void TestWindow::mouse_up(Point point, MouseButton button, Modifiers modifiers)
{
    window().dispatch_event(MouseUpEvent { button, point, modifiers, 1 }, m_app->app());
}

void TestWindow::click(Point point, MouseButton button, Modifiers modifiers)
{
    // The pointer arrives before the press, as it would with a real mouse, so the window has seen
    // a move to this point first.
    mouse_move(point, modifiers);
    mouse_down(point, button, modifiers);
    mouse_up(point, button, modifiers);
}

void TestWindow::scroll(Point point, ScrollDelta delta, Modifiers modifiers)
{
    window().dispatch_event(ScrollWheelEvent { point, delta, modifiers, TouchPhase::Moved }, m_app->app());
}

void TestWindow::mouse_exit()
{
    window().dispatch_event(MouseExitEvent {}, m_app->app());
}

namespace {
Keystroke parsed(std::string_view text)
{
    auto keystroke = Keystroke::parse(text);
    // A keystroke that doesn't parse is a mistake in the test, so the process stops with the
    // reason instead of sending nothing.
    if (!keystroke) {
        std::fprintf(stderr, "test keystroke: %s\n", keystroke.error().text().c_str());
        std::abort();
    }
    return std::move(*keystroke);
}

/// The key a US keyboard presses for `character`, and whether with shift.
Keystroke typed_keystroke(char32_t character)
{
    Keystroke keystroke;
    std::string text = QString::fromUcs4(&character, 1).toStdString();
    keystroke.key_char = text;
    if (character == ' ') {
        keystroke.key = "space";
    } else if (character < 0x80 && us_unshifted_key(char(character))) {
        keystroke.key = std::string(1, *us_unshifted_key(char(character)));
        keystroke.modifiers.shift = true;
    } else {
        // A letter with a lower case form counts as shifted: "É" becomes key "é" with shift, while
        // "é" stays as it is without.
        char32_t lower = QChar::toLower(character);
        keystroke.modifiers.shift = lower != character;
        keystroke.key = QString::fromUcs4(&lower, 1).toStdString();
    }
    return keystroke;
}
} // namespace

bool TestWindow::key(std::string_view keystroke, bool held)
{
    window().dispatch_event(KeyDownEvent { parsed(keystroke), held }, m_app->app());
    // Read right after the dispatch, before another event can replace the answer.
    return window().impl().key_handled;
}

void TestWindow::key_up(std::string_view keystroke)
{
    window().dispatch_event(KeyUpEvent { parsed(keystroke) }, m_app->app());
}

void TestWindow::modifiers_changed(Modifiers modifiers)
{
    window().dispatch_event(ModifiersChangedEvent { modifiers }, m_app->app());
}

void TestWindow::type(std::string_view text)
{
    // Decoded to whole code points, so a character outside the basic plane is one key press and
    // not two surrogate halves.
    for (uint character : QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4()) {
        if (character == '\n')
            key("enter");
        else
            window().dispatch_event(KeyDownEvent { typed_keystroke(char32_t(character)) }, m_app->app());
    }
}

void TestWindow::ime_preedit(std::string_view text, std::optional<size_t> cursor)
{
    window().dispatch_event(
        InputMethodEvent { .preedit = std::string(text), .preedit_cursor = cursor }, m_app->app());
}

void TestWindow::ime_commit(std::string_view text)
{
    window().dispatch_event(InputMethodEvent { .commit = std::string(text) }, m_app->app());
}

void TestWindow::ime_cancel()
{
    // An event with neither preedit nor commit text ends a composition without inserting anything.
    window().dispatch_event(InputMethodEvent {}, m_app->app());
}

uint64_t TestWindow::frames_drawn() const
{
    return window().frames_drawn();
}

QImage TestWindow::render_image(float scale)
{
    Window& target = window();
    Size size = target.viewport_size();
    // Rounded up so a partly covered last pixel is kept: 101 wide at scale 1.5 is 151.5, giving
    // 152.
    QImage image(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
        QImage::Format_ARGB32_Premultiplied);
    // `sample` reads this ratio back to turn window points into pixels.
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    target.draw_into(painter, scale, m_app->app());
    painter.end();
    return image;
}

std::vector<std::string> TestWindow::take_system_requests()
{
    auto* headless = dynamic_cast<HeadlessWindow*>(window().platform());
    if (!headless)
        return {};
    // Takes the list and leaves an empty one, so each call returns what was requested since the
    // last.
    return std::exchange(headless->requests, {});
}

QWindow* TestWindow::native_window() const
{
    return window().platform() ? window().platform()->native() : nullptr;
}

void TestWindow::set_exposed(bool exposed)
{
    window().set_exposed(exposed);
}

QColor sample(const QImage& image, Point point)
{
    float scale = float(image.devicePixelRatio());
    int x0 = int(std::floor(point.x * scale)), y0 = int(std::floor(point.y * scale));
    // Averages the block of pixels that one point covers: at scale 2, point (10, 4) reads pixels
    // 20 to 21 across and 8 to 9 down. Scales below 2 read a single pixel.
    int n = std::max(1, int(scale));
    int r = 0, g = 0, b = 0;
    for (int dy = 0; dy < n; ++dy)
        for (int dx = 0; dx < n; ++dx) {
            QColor c = image.pixelColor(x0 + dx, y0 + dy);
            r += c.red(), g += c.green(), b += c.blue();
        }
    // Whole-number division rounds down: two of four pixels at 255 and two at 0 give 127. Alpha is
    // left out, so the colour is opaque.
    return QColor(r / (n * n), g / (n * n), b / (n * n));
}

} // namespace gui::test
