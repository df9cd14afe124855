// The agent notification sounds: which agent events earn a cue, each event at most once, played one at a
// time on "orvilan-notification-sound" by the desktop's player program from a cache of WAV files.
#pragma once

#include "platform/channel.hpp"
#include "platform/thread.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace notification_sound {

enum class SoundKind : uint8_t { Completion, InputRequest };

struct NotificationKey {
    SoundKind kind = SoundKind::Completion;
    std::string source;
    std::string conversation_id;
    std::string event_id;

    bool operator==(const NotificationKey&) const = default;
};
using AgentNotificationEvent = NotificationKey;

struct NotificationKeyHash {
    size_t operator()(const NotificationKey& key) const;
};

/// The events already announced, oldest first; forgets the oldest past 512.
class NotificationLedger {
public:
    static constexpr size_t CAPACITY = 512;
    bool contains(const NotificationKey& key) const { return m_set.contains(key); }
    void add(const NotificationKey& key);
    void remove(const NotificationKey& key);
    size_t size() const { return m_order.size(); }

private:
    std::deque<NotificationKey> m_order;
    std::unordered_set<NotificationKey, NotificationKeyHash> m_set;
};

/// The embedded cue of a kind: a mono 16-bit 44.1 kHz WAV file.
std::string_view cue(SoundKind kind);

/// Where cues are cached and what plays them.
struct PlayerSetup {
    /// The player program (absolute); none means sounds are a quiet no-op.
    std::optional<std::filesystem::path> program;
    std::optional<std::filesystem::path> cache_folder;
};
/// The first of pw-play, paplay and aplay on PATH, and "sounds" in the data folder (else a private
/// per-user folder), both found once per process.
const PlayerSetup& default_player_setup();

/// Plays one cue at a time; `stop` from another thread cuts it short.
class Player {
public:
    explicit Player(PlayerSetup setup);
    ~Player();
    /// Returns when the cue ended or was stopped; every failure is silent.
    void play(std::string_view wav);
    void stop();
    /// The cached file of a cue, written first when missing or wrong; none on failure.
    std::optional<std::filesystem::path> cached_file(std::string_view wav) const;

private:
    struct Slot;
    PlayerSetup m_setup;
    std::shared_ptr<Slot> m_slot;
};

class NotificationSoundRuntime {
public:
    /// `disabled_by_env` defaults to whether ORVILAN_DISABLE_SOUND is set, to any value.
    NotificationSoundRuntime(bool completion_enabled, bool input_request_enabled,
        PlayerSetup setup = default_player_setup(), std::optional<bool> disabled_by_env = std::nullopt);
    ~NotificationSoundRuntime();
    NotificationSoundRuntime(const NotificationSoundRuntime&) = delete;
    NotificationSoundRuntime& operator=(const NotificationSoundRuntime&) = delete;

    /// True when a cue was queued for this event.
    bool notify(const AgentNotificationEvent& event);
    /// False (and nothing changes, the saved preference included) while disabled by the environment;
    /// otherwise the caller saves the new preference.
    bool set_kind_enabled(SoundKind kind, bool enabled);
    bool kind_enabled(SoundKind kind) const;
    bool disabled_by_env() const { return m_disabled_by_env; }

    /// The worker's view, shared with it.
    struct Shared;

private:
    struct Command {
        bool shutdown = false;
        SoundKind kind = SoundKind::Completion;
        uint64_t generation = 0;
    };
    std::optional<platform::Sender<Command>> m_commands;
    std::shared_ptr<Shared> m_shared;
    platform::NamedThread m_worker;
    std::mutex m_ledger_lock;
    NotificationLedger m_ledger;
    bool m_disabled_by_env = false;
};

/// Where the features that watch agents report the events that may earn a cue. The application offers one
/// through its registry while its sound runtime lives; without one, agent events stay quiet.
struct AgentEventSink {
    /// True when a cue was queued.
    using Event = AgentNotificationEvent;
    std::function<bool(const Event& event)> notify;
};

inline constexpr std::string_view DISABLED_SENTENCE
    = "Sounds are disabled for this process by ORVILAN_DISABLE_SOUND. Saved preferences are preserved.";

} // namespace notification_sound
