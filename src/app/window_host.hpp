// The detached windows as the main window and the command line reach them: one table of window kinds,
// each with its place file, its slot (how the main window opens, focuses and closes it) and its
// stand-alone runner. A window lives in its subsystem's library; its slot in src/app/windows/ only wires
// it in. A window whose entry has no slot yet says that it is not available yet.
#pragma once

#include "gui/core/app.hpp"
#include "platform/result.hpp"
#include "shell/runtime_log/store.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace app {

enum class DetachedWindow : uint8_t { RuntimeLog, LiveDiff, Brain, Git, Plan, Memory, Canvas };

/// "runtime log", "live diff", "brain", ...: the name the toggles' log lines and the sentences use.
std::string_view label(DetachedWindow window);

/// The main window's handle on one kind of detached window.
class DetachedWindowSlot {
public:
    virtual ~DetachedWindowSlot() = default;
    virtual bool is_open() const = 0;
    /// Opens it at its remembered place; `preferred` (the main window's display) helps choose the
    /// display. The error says why it could not open.
    virtual Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) = 0;
    /// Brings the open window to the front with keyboard focus in it; nothing when none is open.
    virtual void focus(gui::App& app) = 0;
    /// The main window is closing: the window keeps its place and goes.
    virtual void close_from_main(gui::App& app) = 0;
    /// The open window, for the windows that link to it (the brain window's cable); none by default.
    virtual std::optional<gui::WindowId> window_id() const { return std::nullopt; }
};

class WindowRecord;

/// What start-up hands every slot.
struct WindowServices {
    std::shared_ptr<runtime_log::RuntimeLogStore> runtime_log;
    std::optional<std::filesystem::path> data_root; ///< none: no window keeps its place
    /// The main window's record of another kind, for a window that opens its neighbours (the live diff
    /// window's BRAIN and OPEN GIT); null when there is none. Asked when needed, so records made later
    /// are found.
    std::function<std::shared_ptr<WindowRecord>(DetachedWindow)> neighbour;
};

struct DetachedWindowKind {
    DetachedWindow window;
    /// Its window-place file in the data folder.
    std::string_view place_file;
    /// Its slot; null until the window is built.
    std::unique_ptr<DetachedWindowSlot> (*make_slot)(const WindowServices& services);
    /// Runs it as the whole application (its command-line flag); null until the window is built.
    Result<int> (*run_alone)();
};

/// Every kind, in the order of `DetachedWindow`.
std::span<const DetachedWindowKind> detached_window_kinds();
const DetachedWindowKind& detached_window_kind(DetachedWindow window);

/// A detached window's record in the main window: its slot, or none for a window not built yet.
class WindowRecord {
public:
    WindowRecord() = default;
    explicit WindowRecord(std::unique_ptr<DetachedWindowSlot> slot)
        : m_slot(std::move(slot))
    {
    }
    bool is_open() const { return m_slot && m_slot->is_open(); }
    DetachedWindowSlot* slot() const { return m_slot.get(); }

private:
    std::unique_ptr<DetachedWindowSlot> m_slot;
};
using WindowRuntime = std::shared_ptr<WindowRecord>;

/// The record of `window`, with the slot its kind makes.
WindowRuntime make_window_record(DetachedWindow window, const WindowServices& services);

/// Opens through the record's slot; "the {label} window is not available yet" without one.
Result<void> open_detached_window(
    DetachedWindow window, WindowRecord& record, gui::App& app, std::optional<gui::DisplayId> preferred);

/// Runs `window` as the whole application; "the {label} window is not available yet" without a runner.
Result<int> run_alone(DetachedWindow window);

} // namespace app
