// The main window's link to the human room: it owns the room's client state and the supervisor's two
// channels, drains what the room says and keeps Codex task control consistent with the room's controller
// leases, and carries the popup's actions (chat, host, join, share, leave, open and close). It draws
// nothing and never waits: every command is try-sent. UI thread only.
#pragma once

#include "codex/control/control.hpp"
#include "collaboration/runtime.hpp"
#include "collaboration/settings.hpp"
#include "collaboration/state.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace codex::control {

/// The supervisor's channels as the link sees them; a fake in tests.
class RoomPort {
public:
    virtual ~RoomPort() = default;
    virtual bool try_send(collaboration::runtime::CollaborationCommand command) = 0;
    virtual std::optional<collaboration::runtime::CollaborationEvent> try_receive() = 0;
};

/// The real supervisor behind a port.
std::unique_ptr<RoomPort> spawn_room_runtime();

enum class PopupOrigin : uint8_t { Toggled = 0, Opened = 1, Closed = 2 };

/// A completed Codex agent message waiting to be shared into the room.
struct SharePreview {
    std::string text;
    collaboration::protocol::SharedCodexAttribution attribution;
};

/// Where focus goes when the popup collapses.
enum class CollapseFocus : uint8_t { RailButton, ActiveStage };

inline constexpr std::string_view INVALID_HANDLE_TEXT = "Enter a valid display handle";
inline constexpr std::string_view INVALID_ENDPOINT_TEXT
    = "Enter the trusted public WSS endpoint that proxies this ORVILAN host";
inline constexpr std::string_view INVALID_INVITE_TEXT = "the ORVILAN invitation is invalid or unsupported";
inline constexpr std::string_view SHARE_OUTSIDE_ROOM_TEXT = "Join a human collaboration room before sharing";
inline constexpr std::string_view SHARE_BUSY_TEXT = "The collaboration queue is busy; try sharing again";

class RoomLink {
public:
    struct Clocks {
        std::function<uint64_t()> wall_ms;
        std::function<std::chrono::steady_clock::time_point()> monotonic;
    };

    /// Without a port (a measurement run) nothing opens and nothing is sent. A store that is given is
    /// read now: saved settings that were refused leave their reason as the room's last error.
    RoomLink(std::unique_ptr<RoomPort> port,
        std::optional<collaboration::settings::CollaborationSettingsStore> store, Clocks clocks = {});
    RoomLink(const RoomLink&) = delete;
    RoomLink& operator=(const RoomLink&) = delete;

    bool has_runtime() const { return m_port != nullptr; }
    /// Task control reads the room and sends its lease commands through this link; none detaches.
    void attach(TaskControl* control);

    /// Drains the room's events and applies them; true when the window must be redrawn.
    bool consume();

    /// Every command leaves here; a `ReleaseLease` refused while in a room is retried on each `consume`.
    bool send_command(collaboration::runtime::CollaborationCommand command);
    void release_lease(const collaboration::protocol::LeaseKey& key);

    // The popup's actions. Each returns true when the window must be redrawn.
    bool send_message();
    /// The composer's text changed: the room hears whether this peer is typing.
    void composer_changed(std::string text);
    bool host_room();
    bool join_room();
    bool share();
    bool cancel_share();
    /// The invite text for the clipboard, or none with the error in `last_error`.
    std::optional<std::string> invite_text();
    bool leave_or_end();
    bool open_popup(PopupOrigin origin = PopupOrigin::Opened);
    bool toggle_popup();
    /// Where focus goes, or none when the popup was not open. `full_density`: the rail is shown.
    std::optional<CollapseFocus> collapse_popup(bool full_density);
    /// The handle input's trimmed text when it is a valid handle.
    std::optional<std::string> handle() const;

    collaboration::state::CollaborationState& state() { return m_state; }
    const collaboration::state::CollaborationState& state() const { return m_state; }
    const collaboration::settings::CollaborationSettings& settings() const { return m_settings; }
    const std::optional<std::string>& pending_text() const { return m_pending_text; }
    const std::set<collaboration::protocol::LeaseKey>& pending_releases() const { return m_pending_releases; }
    PopupOrigin popup_origin() const { return m_origin; }
    /// Set when a message arrived while the popup is open; the reader clears it.
    bool take_scroll_to_end() { return std::exchange(m_scroll_to_end, false); }

    // The popup's inputs, as the view edits them.
    std::string composer;
    std::string handle_input;
    std::string endpoint_input;
    std::string invite_input;
    std::optional<SharePreview> share_preview;

    /// The name the room knows a task's server by, and back. The owned server, once published with a
    /// controller grant, is what members reach as REMOTE under the grant's profile id: the room must see
    /// one lease for a task on it, whoever asks.
    collaboration::protocol::LeaseKey to_room(collaboration::protocol::LeaseKey key) const;
    collaboration::protocol::LeaseKey from_room(collaboration::protocol::LeaseKey key) const;

private:
    std::optional<std::string> published_local_id() const;
    bool port_send(collaboration::runtime::CollaborationCommand command);
    void persist_settings();
    void apply_lease_update(const collaboration::protocol::LeaseKey& key,
        const collaboration::protocol::LeaseState& lease, bool held_before);
    void membership_ended();
    void acquire_leases_for_controlled_tasks();

    std::unique_ptr<RoomPort> m_port;
    std::optional<collaboration::settings::CollaborationSettingsStore> m_store;
    collaboration::settings::CollaborationSettings m_settings;
    Clocks m_clocks;
    TaskControl* m_control = nullptr;
    collaboration::state::CollaborationState m_state;
    std::optional<std::string> m_pending_text;
    std::set<collaboration::protocol::LeaseKey> m_pending_releases;
    PopupOrigin m_origin = PopupOrigin::Closed;
    bool m_scroll_to_end = false;
};

} // namespace codex::control
