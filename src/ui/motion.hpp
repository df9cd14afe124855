// Shared motion of the windows: the press flash of a button, the animated opening and closing of
// tree rows, and the process's reduced-motion preference. UI thread only.
#pragma once

#include "platform/time.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gui {
class App;
}

namespace ui::motion {

inline constexpr std::chrono::milliseconds FLASH_DURATION { 300 };

/// Records a press of the element named `key`, a text that lives as long as the program (a
/// literal). Drops presses that are 300 ms old or older.
void press(std::string_view key, platform::time::Instant now = platform::time::Instant::now());

/// 1 at the press, falling steeply (ease-out cubic) to 0 at 300 ms; 0 when never pressed.
float flash(std::string_view key, platform::time::Instant now = platform::time::Instant::now());

/// Drops every recorded press: a new run of views on this thread starts without an earlier one's
/// flashes (they live on the real clock, which a harness-driven view barely moves).
void forget_presses();

/// Whether a change of a row jumps to its end state (reduced motion) or animates there.
enum class Change : uint8_t { Animated, Instant };

inline constexpr float OPEN_SECONDS = 0.18f;
inline constexpr float CLOSE_SECONDS = 0.14f;

/// The open state and animation progress of tree rows, by key. A key without an entry is in the
/// default state the caller gives with each query. Entries are never removed: the set lives as
/// long as the view that owns it.
template <typename Key> class Expansions {
public:
    void set(const Key& key, bool open, Change change)
    {
        bool instant = change == Change::Instant;
        if (Entry* entry = find(key)) {
            entry->open = open;
            if (instant)
                entry->t = open ? 1.0f : 0.0f;
            return;
        }
        // A row shown in its default state animates from the other end.
        float target = open ? 1.0f : 0.0f;
        m_entries.push_back({ key, open, instant ? target : 1.0f - target });
    }

    void toggle(const Key& key, bool default_open, Change change)
    {
        const Entry* entry = find(key);
        set(key, !(entry ? entry->open : default_open), change);
    }

    /// The eased openness from 0 to 1.
    float progress(const Key& key, bool default_open) const
    {
        const Entry* entry = find(key);
        if (!entry)
            return default_open ? 1.0f : 0.0f;
        float x = 1.0f - std::clamp(entry->t, 0.0f, 1.0f);
        return 1.0f - x * x * x;
    }

    /// Moves every row one frame of `dt` seconds towards its state; true while any still moves.
    bool advance(float dt)
    {
        bool moving = false;
        for (Entry& entry : m_entries) {
            if (entry.open)
                entry.t = std::min(entry.t + dt / OPEN_SECONDS, 1.0f);
            else
                entry.t = std::max(entry.t - dt / CLOSE_SECONDS, 0.0f);
            moving |= entry.open ? entry.t < 1.0f : entry.t > 0.0f;
        }
        return moving;
    }

private:
    struct Entry {
        Key key;
        bool open;
        float t; // linear progress; only `progress` eases it
    };

    Entry* find(const Key& key)
    {
        auto found
            = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.key == key; });
        return found == m_entries.end() ? nullptr : &*found;
    }
    const Entry* find(const Key& key) const { return const_cast<Expansions*>(this)->find(key); }

    std::vector<Entry> m_entries;
};

/// The reduced-motion preference of the component kit.
enum class ReducedMotion : uint8_t { FollowSystem, Always, Never };

/// ORVILAN_REDUCE_MOTION: exactly "1" reduces, exactly "0" gives full motion, anything else
/// follows the system.
ReducedMotion reduced_motion_from_environment();

/// Whether a preference reduces motion here: Linux has no system setting, so following the
/// system means full motion.
bool reduces_motion(ReducedMotion preference);

/// Sets the application's reduced motion from ORVILAN_REDUCE_MOTION.
void follow_system(gui::App& app);

} // namespace ui::motion
