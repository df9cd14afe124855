// The modal host of the settings dialog: a 100 ms fade and slide in and out over a dimmed backdrop,
// input swallowed beneath it, and keyboard focus handed back where it was once the modal has closed.
#pragma once

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/input/focus.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ui::settings_modal {

enum class ModalPhase : uint8_t { Closed, Opening, Open, Closing };

inline constexpr std::chrono::milliseconds DURATION { 100 };

struct ModalTransition {
    std::chrono::nanoseconds started_at {}; ///< on the application clock
    float from = 0;
    float value = 0;
    ModalPhase phase = ModalPhase::Closed;

    /// Moves an opening or closing on to `now`.
    void advance(std::chrono::nanoseconds now, bool reduced_motion);
    void retarget(bool open, std::chrono::nanoseconds now, bool reduced_motion);
};

class SettingsModalHost;

class SettingsModalState {
public:
    explicit SettingsModalState(gui::App& app);

    ModalPhase phase() const { return m_transition.phase; }
    float value() const { return m_transition.value; }
    /// Opening or Open.
    bool shown() const { return phase() == ModalPhase::Opening || phase() == ModalPhase::Open; }
    const gui::FocusHandle& focus_handle() const { return m_focus; }
    const std::optional<gui::FocusHandle>& restore_focus() const { return m_restore; }
    uint64_t restore_generation() const { return *m_generation; }

    void open(std::optional<gui::FocusHandle> restore_focus, gui::App& app);
    void close(bool restore, gui::Window& window, gui::App& app);
    void set_restore_focus(std::optional<gui::FocusHandle> handle) { m_restore = std::move(handle); }
    /// Once per frame: advances the transition, hands focus back after a close, asks for frames while moving.
    void tick(gui::Window& window, gui::App& app);
    SettingsModalHost host(
        std::function<void(gui::Window&, gui::App&)> on_close, gui::AnyElement content) const;

private:
    void schedule_restore(gui::Window& window, gui::App& app);

    ModalTransition m_transition;
    gui::FocusHandle m_focus;
    std::optional<gui::FocusHandle> m_restore;
    std::shared_ptr<uint64_t> m_generation;
};

class SettingsModalHost {
public:
    std::function<void(gui::Window&, gui::App&)> on_close;
    gui::AnyElement content;
    gui::FocusHandle focus_handle;
    float progress = 0;
    /// The modal's key context, in which the window's own key bindings may be off.
    std::optional<gui::SharedString> key_context;

    gui::AnyElement render(gui::Window& window, gui::App& app);
};

} // namespace ui::settings_modal
