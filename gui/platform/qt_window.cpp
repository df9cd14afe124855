/*
 * Connects gui windows to Qt: Qt events become gui events, and gui requests become calls on a
 * native window. QtWindow receives the events, paints frames and remembers the normal geometry;
 * QtPlatformWindow owns it and carries out what the gui window asks for. QtHost drives the
 * application's timers and task queue from Qt's event loop, and must be bound to the application
 * state before a deadline is armed. A handler can destroy the gui window, so the native window is
 * detached first and, when one of its events is still running, deleted later.
 */
#include "gui/platform/qt_window.hpp"

#include "gui/platform/accessibility.hpp"
#include "gui/platform/drops.hpp"

#include <QAccessible>
#include <QCoreApplication>
#include <QCursor>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSurfaceFormat>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <vector>

namespace gui::detail {

// Takes the plain integer of Qt's modifier flags; the bits are independent, so control and shift
// held together set both fields. Qt's Meta becomes the platform modifier.
Modifiers modifiers_from_qt(int qt_modifiers)
{
    Modifiers modifiers;
    modifiers.control = qt_modifiers & Qt::ControlModifier;
    modifiers.alt = qt_modifiers & Qt::AltModifier;
    modifiers.shift = qt_modifiers & Qt::ShiftModifier;
    modifiers.platform = qt_modifiers & Qt::MetaModifier;
    return modifiers;
}

namespace {

// Buttons beyond these five give none, and the press and release handlers then swallow the event.
std::optional<MouseButton> button_from_qt(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return MouseButton::Left;
    case Qt::RightButton:
        return MouseButton::Right;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    case Qt::BackButton:
        return MouseButton::Back;
    case Qt::ForwardButton:
        return MouseButton::Forward;
    default:
        return std::nullopt;
    }
}

// The return after the switch covers a value outside the enumerators; with no default label, the
// compiler can still warn about a style added later and not mapped.
Qt::CursorShape cursor_shape(CursorStyle style)
{
    switch (style) {
    case CursorStyle::Arrow:
        return Qt::ArrowCursor;
    case CursorStyle::PointingHand:
        return Qt::PointingHandCursor;
    case CursorStyle::IBeam:
        return Qt::IBeamCursor;
    case CursorStyle::OpenHand:
        return Qt::OpenHandCursor;
    case CursorStyle::ClosedHand:
        return Qt::ClosedHandCursor;
    case CursorStyle::Crosshair:
        return Qt::CrossCursor;
    case CursorStyle::ResizeLeftRight:
        return Qt::SizeHorCursor;
    case CursorStyle::ResizeUpDown:
        return Qt::SizeVerCursor;
    case CursorStyle::ResizeUpLeftDownRight:
        return Qt::SizeFDiagCursor;
    case CursorStyle::ResizeUpRightDownLeft:
        return Qt::SizeBDiagCursor;
    case CursorStyle::OperationNotAllowed:
        return Qt::ForbiddenCursor;
    case CursorStyle::None:
        return Qt::BlankCursor;
    }
    return Qt::ArrowCursor;
}

// A corner is the union of two edges, which is how Qt's system resize expects it.
Qt::Edges qt_edges(ResizeEdge edge)
{
    switch (edge) {
    case ResizeEdge::Top:
        return Qt::TopEdge;
    case ResizeEdge::TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case ResizeEdge::Right:
        return Qt::RightEdge;
    case ResizeEdge::BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    case ResizeEdge::Bottom:
        return Qt::BottomEdge;
    case ResizeEdge::BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case ResizeEdge::Left:
        return Qt::LeftEdge;
    case ResizeEdge::TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    }
    return Qt::TopEdge;
}

/// The resize edge under `point` of a frameless, resizable window of `size`.
std::optional<ResizeEdge> resize_edge(Point point, Size size)
{
    // Left and top zones cover coordinates below RESIZE_ZONE, right and bottom zones start at size
    // minus RESIZE_ZONE. If the zone were 5 in a window 100 wide, x from 0 up to but not including
    // 5 would be left and x from 95 on would be right.
    bool left = point.x < RESIZE_ZONE, right = point.x >= size.width - RESIZE_ZONE;
    bool top = point.y < RESIZE_ZONE, bottom = point.y >= size.height - RESIZE_ZONE;
    // Corners are tested before single edges; in the other order a corner point would match its
    // top or bottom edge and never resize diagonally.
    if (top && left)
        return ResizeEdge::TopLeft;
    if (top && right)
        return ResizeEdge::TopRight;
    if (bottom && left)
        return ResizeEdge::BottomLeft;
    if (bottom && right)
        return ResizeEdge::BottomRight;
    if (top)
        return ResizeEdge::Top;
    if (bottom)
        return ResizeEdge::Bottom;
    if (left)
        return ResizeEdge::Left;
    if (right)
        return ResizeEdge::Right;
    return std::nullopt;
}

// Opposite edges and opposite corners share one cursor, since they stretch the window along the
// same line.
CursorStyle resize_cursor(ResizeEdge edge)
{
    switch (edge) {
    case ResizeEdge::Top:
    case ResizeEdge::Bottom:
        return CursorStyle::ResizeUpDown;
    case ResizeEdge::Left:
    case ResizeEdge::Right:
        return CursorStyle::ResizeLeftRight;
    case ResizeEdge::TopLeft:
    case ResizeEdge::BottomRight:
        return CursorStyle::ResizeUpLeftDownRight;
    case ResizeEdge::TopRight:
    case ResizeEdge::BottomLeft:
        return CursorStyle::ResizeUpRightDownLeft;
    }
    return CursorStyle::Arrow;
}

// A pop-up is frameless whatever the title bar option says, and it refuses focus, so opening one
// leaves keyboard input where it was.
Qt::WindowFlags window_flags(const WindowOptions& options)
{
    Qt::WindowFlags flags = Qt::Window;
    if (!options.system_titlebar || options.kind == WindowKind::PopUp)
        flags |= Qt::FramelessWindowHint;
    if (options.kind == WindowKind::Floating)
        flags |= Qt::WindowStaysOnTopHint;
    if (options.kind == WindowKind::PopUp)
        flags |= Qt::Tool | Qt::WindowDoesNotAcceptFocus;
    return flags;
}

QRect qt_rect(const Bounds& bounds)
{
    return QRect(int(std::lround(bounds.origin.x)), int(std::lround(bounds.origin.y)),
        int(std::lround(bounds.size.width)), int(std::lround(bounds.size.height)));
}

Bounds bounds_from_qt(const QRect& rect)
{
    return { { float(rect.x()), float(rect.y()) }, { float(rect.width()), float(rect.height()) } };
}

// Ids are derived from screen names, so the id of each connected screen is computed and compared.
// Null means that no connected screen matches, for example after a monitor was unplugged; callers
// then leave the window's screen alone.
QScreen* screen_with_id(DisplayId id)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (display_id_for_name(screen->name().toStdString()) == id)
            return screen;
    return nullptr;
}

// The native window itself. It holds a plain pointer to the gui window, which becomes null on
// detach; from then on events go to Qt's default handling alone.
class QtWindow final : public QRasterWindow {
public:
    explicit QtWindow(gui::Window& window)
        : m_window(&window)
    {
        const WindowOptions& options = window.options();
        if (options.background == WindowBackground::Transparent) {
            // The alpha channel has to be requested before the native window exists, because Qt
            // fixes the surface format at creation.
            QSurfaceFormat format = requestedFormat();
            format.setAlphaBufferSize(8);
            setFormat(format);
        }
        apply_kind(options);
        setTitle(QString::fromStdString(options.title));
        if (options.display)
            if (QScreen* screen = screen_with_id(*options.display))
                setScreen(screen);
        // The restore bounds are applied even for a window that will open maximised or full
        // screen; that state is set afterwards, when the window is shown.
        m_restore = qt_rect(options.bounds.restore);
        setGeometry(m_restore);
        if (options.min_size)
            setMinimumSize(QSize(int(options.min_size->width), int(options.min_size->height)));
        enable_accessibility(*this, window);
    }

    /// Qt's application object lists a window for assistive technology only when it names its root.
    QAccessibleInterface* accessibleRoot() const override
    {
        return QAccessible::queryAccessibleInterface(const_cast<QtWindow*>(this));
    }

    /// The gui window is going away: later Qt events find nothing to deliver to.
    void detach()
    {
        m_window = nullptr;
        disable_accessibility(*this);
    }
    /// Whether one of this window's event handlers is running.
    bool in_event() const { return m_event_depth > 0; }

    // Replaces all window flags at once. It serves both construction and a later change of kind.
    void apply_kind(const WindowOptions& options)
    {
        setFlags(window_flags(options));
        // Read by the xcb plugin when the window is shown: no focus is taken from the active window.
        setProperty("_q_showWithoutActivating", !options.focus || options.kind == WindowKind::PopUp);
    }
    /// Where the window returns to from maximised or full screen.
    QRect restore_geometry() const
    {
        // In the normal state the live geometry is the answer. Once a state change has been
        // requested or has happened, the remembered rectangle is used, since the live one may
        // already be the maximised size.
        return windowState() == Qt::WindowNoState && !m_leaving_normal ? geometry() : m_restore;
    }
    /// We are about to leave the normal state: the window system's moves and resizes that come before
    /// it reports the new state are not the normal bounds.
    void leaving_normal_state()
    {
        // Going from maximised to full screen keeps the older rectangle, because the current
        // geometry is not a normal one.
        if (windowState() == Qt::WindowNoState)
            m_restore = geometry();
        m_leaving_normal = true;
    }
    // Sets the bounds to restore first, then leaves any special state before applying the
    // geometry, so that the rectangle is applied to a normal window.
    void place(const QRect& rect)
    {
        m_restore = rect;
        m_leaving_normal = false;
        if (windowState() != Qt::WindowNoState)
            showNormal();
        setGeometry(rect);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!m_window)
            return;
        App app = m_window->impl().app.app();
        // Size and scale are refreshed before the frame runs, so layout and painting agree with
        // the surface Qt is about to show.
        m_window->set_viewport({ float(width()), float(height()) }, float(devicePixelRatio()));
        // What Qt asks for: the areas we asked for and whatever the window system exposed.
        QRect asked = event->region().boundingRect();
        // None means the whole window. The bounding rectangle joins separate dirty spots: in a 100
        // by 100 window, 10 by 10 spots at the top left and bottom right corners already span
        // everything, so the full window is painted.
        std::optional<Bounds> area;
        if (!asked.contains(QRect(0, 0, width(), height())))
            area = Bounds { { float(asked.x()), float(asked.y()) },
                { float(asked.width()), float(asked.height()) } };
        QPainter painter(this);
        run_frame(*m_window, painter, float(devicePixelRatio()), app, true, area);
        // Runs after the frame, so assistive technology is told about what was just painted.
        accessibility_frame(*this, *m_window);
    }
    void exposeEvent(QExposeEvent* event) override
    {
        if (m_window)
            m_window->set_exposed(isExposed());
        QRasterWindow::exposeEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        // Recorded before the gui window hears of the change, so code that reacts to it already
        // reads the new normal bounds.
        remember_normal_geometry();
        if (m_window)
            m_window->set_viewport({ float(width()), float(height()) }, float(devicePixelRatio()));
        QRasterWindow::resizeEvent(event);
    }
    void moveEvent(QMoveEvent* event) override
    {
        remember_normal_geometry();
        if (m_window)
            m_window->notify_moved();
        QRasterWindow::moveEvent(event);
    }
    bool event(QEvent* event) override
    {
        if (!m_window)
            return QRasterWindow::event(event);
        // The depth is a counter and not a flag because a handler can run a nested event loop,
        // which enters here again. The window must not be deleted until the outermost handler has
        // returned.
        ++m_event_depth;
        bool handled = handle(event);
        --m_event_depth;
        return handled;
    }

private:
    // Cases that return bypass Qt's default handling, while cases that break continue to it.
    // Dispatching can detach the gui window, so nothing after a dispatch may use m_window without
    // testing it again.
    bool handle(QEvent* event)
    {
        App app = m_window->impl().app.app();
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return mouse_press(static_cast<QMouseEvent*>(event), app);
        case QEvent::MouseButtonRelease:
            return mouse_release(static_cast<QMouseEvent*>(event), app);
        case QEvent::MouseMove:
            return mouse_move(static_cast<QMouseEvent*>(event), app);
        case QEvent::Wheel:
            return wheel(static_cast<QWheelEvent*>(event), app);
        case QEvent::NativeGesture:
            return gesture(static_cast<QNativeGestureEvent*>(event), app);
        case QEvent::Leave:
            // Qt's leave event has no position of its own here, so the last known pointer position
            // and modifiers are sent.
            m_window->dispatch_event(
                MouseExitEvent { m_window->mouse_position(), m_window->modifiers() }, app);
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return key(static_cast<QKeyEvent*>(event), app);
        case QEvent::InputMethod:
            m_window->dispatch_event(
                input_method_event_from_qt(*static_cast<QInputMethodEvent*>(event)), app);
            return true;
        case QEvent::InputMethodQuery:
            return input_method_query(static_cast<QInputMethodQueryEvent*>(event), app);
        case QEvent::DragEnter:
        case QEvent::DragMove:
            // A drag-enter event derives from the drag-move event in Qt, so one cast serves both.
            return drag_move(static_cast<QDragMoveEvent*>(event), app);
        case QEvent::DragLeave:
            drag_left(*m_window);
            return true;
        case QEvent::Drop:
            return drop(static_cast<QDropEvent*>(event), app);
        case QEvent::Close:
            // Ignored so that Qt does not close the window itself; the gui window decides through
            // request_close.
            event->ignore();
            m_window->request_close(app);
            return true;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            m_window->set_active(event->type() == QEvent::FocusIn);
            break;
        case QEvent::WindowStateChange:
            m_window->impl().minimized = windowState() & Qt::WindowMinimized;
            // The requested state has now arrived. The flag is cleared before the geometry is
            // remembered, or a return to the normal state would not be recorded.
            m_leaving_normal = false;
            remember_normal_geometry();
            m_window->notify_moved();
            m_window->refresh(); // what the window shows may follow its state (a restore button)
            break;
        default:
            break;
        }
        return QRasterWindow::event(event);
    }
    /// The local files a drag from outside carries; none when it carries no file.
    static std::vector<std::filesystem::path> dragged_paths(const QMimeData* data)
    {
        // Web links and other non-local URLs are skipped, so a drag that holds only those counts
        // as carrying no file.
        std::vector<std::filesystem::path> paths;
        if (data && data->hasUrls())
            for (const QUrl& url : data->urls())
                if (url.isLocalFile())
                    paths.emplace_back(url.toLocalFile().toStdString());
        return paths;
    }
    bool drag_move(QDragMoveEvent* event, App& app)
    {
        auto paths = dragged_paths(event->mimeData());
        QPointF at = event->position();
        // A drag without local files never reaches the gui window, so views show no drag-over look
        // for it.
        bool taken = !paths.empty()
            && drag_paths_over(*m_window, { float(at.x()), float(at.y()) }, std::move(paths), app);
        // Accepted over the window as a whole, so the drag keeps reporting moves to a taker further on.
        if (event->type() == QEvent::DragEnter || taken)
            event->acceptProposedAction();
        else
            event->ignore();
        return true;
    }
    bool drop(QDropEvent* event, App& app)
    {
        QPointF at = event->position();
        // Called even with no paths, because drop_paths also ends the drag state; Qt sends no
        // leave event after a drop.
        if (drop_paths(*m_window, { float(at.x()), float(at.y()) }, dragged_paths(event->mimeData()), app))
            event->acceptProposedAction();
        else
            event->ignore();
        return true;
    }
    bool key(QKeyEvent* event, App& app)
    {
        // Auto-repeat sends a release before each repeated press; the key stays down.
        if (event->type() == QEvent::KeyRelease && event->isAutoRepeat())
            return true;
        // A key without a name yields no input, yet the event still counts as handled.
        if (auto input = key_event_from_qt(*event))
            m_window->dispatch_event(*input, app);
        return true;
    }
    // Tells the input method whether text can be entered and where the caret is, which places its
    // candidate window. Other queries get no value.
    bool input_method_query(QInputMethodQueryEvent* query, App& app)
    {
        InputHandler* input = focused_input_handler(*m_window, app);
        if (query->queries() & Qt::ImEnabled)
            query->setValue(Qt::ImEnabled, input != nullptr);
        if (input && (query->queries() & Qt::ImCursorRectangle)) {
            auto selected = input->selected_text_range(*m_window, app);
            // The caret is asked for as an empty range at the selection's end: a selection from 3
            // to 7 queries 7 to 7. Without a selection or bounds, no rectangle is reported.
            auto caret = selected ? input->bounds_for_range({ selected->end, selected->end }, *m_window, app)
                                  : std::nullopt;
            if (caret)
                query->setValue(Qt::ImCursorRectangle,
                    QRectF(caret->origin.x, caret->origin.y, caret->size.width, caret->size.height));
        }
        query->accept();
        return true;
    }
    Point position(const QMouseEvent* event) const
    {
        QPointF p = event->position();
        return { float(p.x()), float(p.y()) };
    }
    std::optional<ResizeEdge> frameless_resize_edge(Point point) const
    {
        const WindowOptions& options = m_window->options();
        // With a system title bar the window system provides the resize borders, and a maximised
        // or full-screen window has no edge to drag.
        if (options.system_titlebar || !options.resizable || windowState() != Qt::WindowNoState)
            return std::nullopt;
        return resize_edge(point, m_window->viewport_size());
    }
    bool mouse_press(QMouseEvent* event, App& app)
    {
        auto button = button_from_qt(event->button());
        if (!button)
            return true;
        Point point = position(event);
        if (*button == MouseButton::Left) {
            // A left press in the resize zone is handed to the window system and is not
            // dispatched, so elements under the edge never see it.
            if (auto edge = frameless_resize_edge(point)) {
                startSystemResize(qt_edges(*edge));
                return true;
            }
        }
        MouseDownEvent down { *button, point, modifiers_from_qt(int(event->modifiers())), 1, false };
        m_window->dispatch_event(down, app);
        return true;
    }
    bool mouse_release(QMouseEvent* event, App& app)
    {
        auto button = button_from_qt(event->button());
        if (!button)
            return true;
        m_window->dispatch_event(
            MouseUpEvent { *button, position(event), modifiers_from_qt(int(event->modifiers())), 1 }, app);
        return true;
    }
    bool mouse_move(QMouseEvent* event, App& app)
    {
        Point point = position(event);
        MouseMoveEvent move { point, std::nullopt, modifiers_from_qt(int(event->modifiers())) };
        // One held button is reported, in the order left, right, middle: with right and middle
        // both down, the move carries right.
        for (Qt::MouseButton held : { Qt::LeftButton, Qt::RightButton, Qt::MiddleButton })
            if (!move.pressed_button && (event->buttons() & held))
                move.pressed_button = button_from_qt(held);
        m_window->dispatch_event(move, app);
        // The move's handler may have closed the window, which detaches this one; the cursor code
        // below needs m_window.
        if (!m_window)
            return true;
        // The cursor is chosen after the dispatch, so it reflects what the move changed; a resize
        // edge overrides the element's cursor.
        auto edge = frameless_resize_edge(point);
        if (edge)
            setCursor(cursor_shape(resize_cursor(*edge)));
        else
            setCursor(cursor_shape(m_window->current_cursor().value_or(CursorStyle::Arrow)));
        return true;
    }
    bool gesture(QNativeGestureEvent* event, App& app)
    {
        PinchEvent pinch;
        QPointF p = event->position();
        pinch.position = { float(p.x()), float(p.y()) };
        pinch.modifiers = modifiers_from_qt(int(event->modifiers()));
        // Begin and end set the phase, and a zoom step carries its value as the magnification.
        // Other native gestures, such as rotation, are reported as unhandled.
        switch (event->gestureType()) {
        case Qt::BeginNativeGesture:
            pinch.phase = TouchPhase::Started;
            break;
        case Qt::EndNativeGesture:
            pinch.phase = TouchPhase::Ended;
            break;
        case Qt::ZoomNativeGesture:
            pinch.magnification = float(event->value());
            break;
        default:
            return false;
        }
        m_window->dispatch_event(pinch, app);
        return true;
    }
    bool wheel(QWheelEvent* event, App& app)
    {
        ScrollWheelEvent wheel_event;
        QPointF p = event->position();
        wheel_event.position = { float(p.x()), float(p.y()) };
        wheel_event.modifiers = modifiers_from_qt(int(event->modifiers()));
        // Touchpads and similar devices can give exact pixels, which are preferred. Otherwise
        // angle units become lines: 120 gives 1 line, and 60 from a finer wheel gives half a line.
        if (!event->pixelDelta().isNull()) {
            wheel_event.delta = pixels(float(event->pixelDelta().x()), float(event->pixelDelta().y()));
        } else {
            // One notch is 120 units and one line; views that want more lines per notch scale it.
            wheel_event.delta
                = lines(float(event->angleDelta().x()) / 120.0f, float(event->angleDelta().y()) / 120.0f);
        }
        switch (event->phase()) {
        case Qt::ScrollBegin:
            wheel_event.touch_phase = TouchPhase::Started;
            break;
        case Qt::ScrollEnd:
            wheel_event.touch_phase = TouchPhase::Ended;
            break;
        // Covers scroll updates and momentum, and also plain mouse wheels, which report no phase.
        default:
            wheel_event.touch_phase = TouchPhase::Moved;
            break;
        }
        m_window->dispatch_event(wheel_event, app);
        return true;
    }

    // Keeps the last geometry of the normal state. Changes seen while a move to another state is
    // pending are ignored, as they may already belong to that state.
    void remember_normal_geometry()
    {
        if (windowState() == Qt::WindowNoState && !m_leaving_normal)
            m_restore = geometry();
    }

    gui::Window* m_window;
    int m_event_depth = 0;
    // The normal geometry in Qt's window coordinates, returned while the window is maximised, full
    // screen or on its way there.
    QRect m_restore;
    bool m_leaving_normal = false;
};

// Evaluated once, on the first call, so the Qt application must exist by then. The prefix test
// also matches variants such as wayland-egl.
bool waits_for_compositor()
{
    static const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return wayland;
}

class QtPlatformWindow final : public PlatformWindow {
public:
    explicit QtPlatformWindow(Window& window)
        : m_window(std::make_unique<QtWindow>(window))
    {
        if (window.options().show)
            show_in(window.options().bounds.state);
        // Gives the gui window a size and scale straight away, even when it is not shown yet and
        // no resize event has come.
        window.set_viewport(
            { float(m_window->width()), float(m_window->height()) }, float(m_window->devicePixelRatio()));
    }
    ~QtPlatformWindow() override
    {
        // Detached before anything else, so the events caused by hiding find no gui window.
        m_window->detach();
        if (!m_window->in_event())
            return;
        // Deleting a QWindow inside its own event handler leaves Qt running on freed memory.
        m_window->hide();
        // Ownership passes to Qt, which deletes the window once control is back in the event loop.
        m_window.release()->deleteLater();
    }
    // update() marks the whole window dirty; requestUpdate() alone would paint an empty region. Our pacing
    // already waited for the frame, so the update goes out at once: Qt's own request comes after its idle
    // timer (5 ms on X11 unless the application sets it), and then finds nothing dirty. Wayland's request
    // waits for the compositor's frame callback, which is the pacing it wants.
    void request_frame(App&, std::optional<Bounds> area) override
    {
        if (area) {
            // Rounded outwards so that partly covered pixels are repainted: left 10.4 and right
            // 20.2 give x 10 and width 11, which covers pixels 10 to 20.
            int x0 = int(std::floor(area->left())), y0 = int(std::floor(area->top()));
            m_window->update(
                QRect(x0, y0, int(std::ceil(area->right())) - x0, int(std::ceil(area->bottom())) - y0));
        } else {
            m_window->update();
        }
        // A window that is not exposed is only marked dirty; it gets painted when the window
        // system exposes it.
        if (m_window->isExposed() && !waits_for_compositor())
            QCoreApplication::postEvent(m_window.get(), new QEvent(QEvent::UpdateRequest));
    }
    void set_cursor(CursorStyle style) override { m_window->setCursor(cursor_shape(style)); }
    void set_title(std::string_view title) override
    {
        m_window->setTitle(QString::fromUtf8(title.data(), qsizetype(title.size())));
    }
    void activate() override
    {
        // Undoes only what restore withheld. A pop-up's own no-focus flag stays, and the test
        // further down then skips the activation request.
        if (std::exchange(m_focus_withheld, false))
            m_window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        // Clears just the minimised bit, so a window that was maximised before comes back
        // maximised.
        if (m_window->windowState() & Qt::WindowMinimized)
            m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
        m_window->show();
        m_window->raise();
        if (!(m_window->flags() & Qt::WindowDoesNotAcceptFocus))
            m_window->requestActivate();
    }
    void minimize() override { m_window->showMinimized(); }
    void restore() override
    {
        // An X11 window manager focuses a window it maps again; one that takes no focus it leaves alone
        // until `activate` gives the focus back.
        if (!(m_window->flags() & Qt::WindowDoesNotAcceptFocus)) {
            // Set before the window is shown again, since the window manager decides about focus
            // when it maps the window. A second restore finds the flag set and leaves the note for
            // activate intact.
            m_window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
            m_focus_withheld = true;
        }
        if (m_window->windowState() & Qt::WindowMinimized)
            m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
        m_window->show();
    }
    void toggle_maximize() override
    {
        if (m_window->windowState() & Qt::WindowMaximized) {
            m_window->showNormal();
        } else {
            // Must precede the request: resizes can arrive before the new state is reported and
            // would otherwise overwrite the normal bounds.
            m_window->leaving_normal_state();
            m_window->showMaximized();
        }
    }
    void toggle_fullscreen() override
    {
        if (m_window->windowState() & Qt::WindowFullScreen) {
            m_window->showNormal();
        } else {
            m_window->leaving_normal_state();
            m_window->showFullScreen();
        }
    }
    // The bounds to save for the next start, as opposed to bounds, which gives the current
    // rectangle even when maximised.
    Bounds restore_bounds() const override { return bounds_from_qt(m_window->restore_geometry()); }
    std::optional<DisplayId> display() const override
    {
        QScreen* screen = m_window->screen();
        if (!screen)
            return std::nullopt;
        return display_id_for_name(screen->name().toStdString());
    }
    void set_bounds(Bounds bounds, std::optional<DisplayId> display) override
    {
        // The screen is chosen before placing; an unknown display id leaves the current screen in
        // place.
        if (display)
            if (QScreen* screen = screen_with_id(*display))
                m_window->setScreen(screen);
        m_window->place(qt_rect(bounds));
    }
    void set_kind(const WindowOptions& options) override
    {
        bool shown = m_window->isVisible();
        m_window->apply_kind(options);
        // Changing the flags of a shown window hides it.
        if (shown)
            m_window->show();
    }
    void resize(Size size) override { m_window->resize(int(size.width), int(size.height)); }
    void start_move() override { m_window->startSystemMove(); }
    void start_resize(ResizeEdge edge) override { m_window->startSystemResize(qt_edges(edge)); }
    // Only hides; the native window is deleted when this object is destroyed.
    void close() override { m_window->hide(); }
    Bounds bounds() const override { return bounds_from_qt(m_window->geometry()); }
    WindowBounds::State state() const override
    {
        if (m_window->windowState() & Qt::WindowFullScreen)
            return WindowBounds::State::Fullscreen;
        if (m_window->windowState() & Qt::WindowMaximized)
            return WindowBounds::State::Maximized;
        return WindowBounds::State::Windowed;
    }
    QWindow* native() const override { return m_window.get(); }
    void input_method_changed() override
    {
        // Qt's input method serves the focused window alone. The update makes it query again,
        // which ends in QtWindow's input_method_query.
        if (QGuiApplication::focusWindow() == m_window.get())
            QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
    }

private:
    void show_in(WindowBounds::State state)
    {
        switch (state) {
        case WindowBounds::State::Windowed:
            m_window->show();
            break;
        case WindowBounds::State::Maximized:
            m_window->leaving_normal_state();
            m_window->showMaximized();
            break;
        case WindowBounds::State::Fullscreen:
            m_window->leaving_normal_state();
            m_window->showFullScreen();
            break;
        }
    }

    // Owned here, except that the destructor hands it to Qt when an event handler is still
    // running.
    std::unique_ptr<QtWindow> m_window;
    bool m_focus_withheld = false; // `restore` took the focus flag away for the next `activate`
};

} // namespace

std::unique_ptr<PlatformWindow> create_qt_window(Window& window)
{
    return std::make_unique<QtPlatformWindow>(window);
}

QtHost::QtHost()
{
    // Fires once per arming, so an idle application has no periodic wake-ups.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    // The host is the connection's context object, so the callback is gone once the host is
    // destroyed.
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_wakeups;
        if (m_state)
            m_state->fire_due_timers();
    });
}

// The state is kept as a plain pointer and must outlive its use here. The waker posts a queued
// call, so the queue is drained from the host's event loop and not inside the code that woke it.
void QtHost::bind(AppState& state)
{
    m_state = &state;
    state.queue->set_waker([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_state)
                    m_state->drain_queue();
            },
            Qt::QueuedConnection);
    });
}

void QtHost::arm_timer(std::optional<Instant> deadline)
{
    if (!deadline) {
        m_timer.stop(); // nothing waits: no wake-ups
        return;
    }
    // An overdue deadline gives a wait of 0 and fires on the next pass of the event loop.
    auto wait = std::max<int64_t>(0, (*deadline - m_state->clock->now()).count());
    // Division by a million turns the clock's count into the milliseconds QTimer takes. Rounding
    // up avoids waking before the deadline with nothing due: 1,200,000 becomes 1.2 and then 2.
    m_timer.start(int(std::ceil(double(wait) / 1e6)));
}

void QtHost::quit()
{
    QCoreApplication::quit();
}

std::unique_ptr<PlatformWindow> QtHost::create_window(Window& window)
{
    return create_qt_window(window);
}

std::vector<DisplayInfo> qt_displays()
{
    std::vector<DisplayInfo> displays;
    for (QScreen* screen : QGuiApplication::screens()) {
        DisplayInfo display;
        display.name = screen->name().toStdString();
        // Derived from the name in the same way as in screen_with_id, so an id listed here can be
        // used to place a window.
        display.id = display_id_for_name(display.name);
        display.bounds = bounds_from_qt(screen->geometry());
        // The part of the screen left over by panels and taskbars, as far as the window system
        // reports them.
        display.visible_bounds = bounds_from_qt(screen->availableGeometry());
        display.scale_factor = float(screen->devicePixelRatio());
        displays.push_back(std::move(display));
    }
    return displays;
}

// None when Qt knows no screen at all, which can happen while monitors are disconnected.
std::optional<DisplayId> qt_primary_display()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return display_id_for_name(screen->name().toStdString());
}

std::vector<DisplayInfo> QtHost::displays() const
{
    return qt_displays();
}

std::optional<DisplayId> QtHost::primary_display() const
{
    return qt_primary_display();
}

} // namespace gui::detail
