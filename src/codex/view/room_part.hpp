// The human room in the main window: the link to the room's runtime (made with the first frame, never
// during a measurement run; drained every 50 ms and on every frame), the popup over the lower left of the
// viewport and the rail's collaboration button. Codex task control takes the room's lease rule from the
// same link. Offered to the main window as one of its parts. UI thread only.
#pragma once

#include "codex/control/room_link.hpp"
#include "gui/core/app.hpp"
#include "gui/element/list.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/input.hpp"
#include "registry/main_window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace codex::view {

/// The room's state on the UI thread: the link, the popup's fields and focus, the log's rows.
class Room {
public:
    Room(registry::MainWindow& window, gui::Context<Room>& cx);

    /// Makes the link on the first call (none during a measurement run) and starts its poller.
    void initialize(gui::Context<Room>& cx);
    /// The popup's display handle, public endpoint, invite and composer fields, once the link runs.
    void make_inputs(gui::Window& window, gui::Context<Room>& cx);
    /// Takes in what the room's runtime reported; draws again when something changed.
    void consume(gui::Context<Room>& cx);
    void open_popup(gui::Window& window, gui::Context<Room>& cx);
    void toggle_popup(gui::Window& window, gui::Context<Room>& cx);
    void collapse_popup(gui::Window& window, gui::Context<Room>& cx);
    /// Enter, Return or Space without a modifier on the rail button toggles the popup.
    bool rail_key(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<Room>& cx);
    /// The popup over the lower left of the viewport, while it is open.
    std::optional<gui::AnyElement> overlay(float width, float height, gui::Context<Room>& cx);
    /// The rail's button: lit while in a room, its badge the unread messages.
    gui::Div rail_control(gui::Context<Room>& cx);
    bool available() const { return link && link->has_runtime(); }
    /// Draws the room's state again, and the window around it.
    void changed(gui::Context<Room>& cx);

    registry::MainWindow& main;
    std::shared_ptr<control::RoomLink> link;
    /// How the room's supervisor starts; none: the real one (tests give a fake before the first frame).
    std::function<std::unique_ptr<control::RoomPort>()> port;
    /// Codex task control, when it exists, which takes the room's lease rule.
    std::function<control::TaskControl*()> task_control;
    struct Inputs {
        gui::Entity<gui::kit::InputState> handle, endpoint, invite, composer;
    };
    std::optional<Inputs> inputs;
    gui::FocusHandle rail_focus, panel_focus;
    /// The room log's rows: only those in view are built. `log_rows` and `log_last` say what the list holds
    /// (count, newest message's sequence), so that each frame adds only the new messages.
    gui::ListState log { 0, gui::ListAlignment::Top, 200 };
    size_t log_rows = 0;
    uint64_t log_last = 0;
    void sync_log();
    /// Stops the poller; the link itself ends with the runtime's shutdown.
    void stop_polling() { polling = false, ++poll_generation; }

private:
    void show_panel(gui::Window& window);
    std::vector<gui::Subscription> m_subscriptions;
    uint64_t poll_generation = 0;
    bool polling = false;
};

/// The room as a part of the main window.
class RoomPart final : public registry::MainPart {
public:
    RoomPart(registry::MainWindow& window, gui::App& app);

    void frame(gui::Window& window, gui::App& app) override;
    std::optional<gui::AnyElement> overlay(gui::Window& window, gui::App& app) override;
    std::vector<std::pair<registry::Order, gui::AnyElement>> rail_items(
        gui::Window& window, gui::App& app) override;
    bool chrome_fingerprint(platform::SipHasher13& hash, gui::Window& window, gui::App& app) override;
    void overlay_opening(app::TopLevelOverlay opening, gui::Window& window, gui::App& app) override;
    void quitting(gui::App& app) override;

    /// The room's state; tests and the window's other parts read and drive it here.
    const gui::Entity<Room>& room() const { return m_room; }
    /// The link; null before the first frame and during a measurement run.
    std::shared_ptr<control::RoomLink> link(const gui::App& app) const;
    void open_popup(gui::Window& window, gui::App& app);

private:
    gui::Entity<Room> m_room;
};

/// The room's part among the main window's parts; null when none was offered.
RoomPart* room_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts);

/// The part's key among the main window's parts.
inline constexpr std::string_view ROOM_PART = "collaboration";

} // namespace codex::view
