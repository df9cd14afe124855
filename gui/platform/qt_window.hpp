// The Qt side of windows: QRasterWindow per window and the host that runs timers on Qt's loop.
#pragma once

#include "gui/core/app_detail.hpp"
#include "gui/platform/window_detail.hpp"

#include <QObject>
#include <QTimer>

class QInputMethodEvent;
class QKeyEvent;

namespace gui::detail {

/// Timers on a single precise QTimer armed for the earliest deadline; the UI queue wakes the loop.
class QtHost final : public QObject, public Host {
public:
    QtHost();
    void bind(AppState& state);
    void arm_timer(std::optional<Instant> deadline) override;
    void quit() override;
    std::unique_ptr<PlatformWindow> create_window(Window& window) override;
    std::vector<DisplayInfo> displays() const override;
    std::optional<DisplayId> primary_display() const override;
    /// How often the timer has woken the loop.
    uint64_t wakeups() const { return m_wakeups; }

private:
    AppState* m_state = nullptr;
    QTimer m_timer;
    uint64_t m_wakeups = 0;
};

std::unique_ptr<PlatformWindow> create_qt_window(Window& window);
/// QGuiApplication's screens, as displays.
std::vector<DisplayInfo> qt_displays();
std::optional<DisplayId> qt_primary_display();
/// Translates a Qt key-less mouse state into ours.
Modifiers modifiers_from_qt(int qt_modifiers);
/// A key press or release as ours, or a modifier change for a modifier key; none for keys without a name.
std::optional<PlatformInput> key_event_from_qt(const QKeyEvent& event);
InputMethodEvent input_method_event_from_qt(const QInputMethodEvent& event);

} // namespace gui::detail
