// The replay of file edits: one edit as a timed film of display rows (removed rows marked and cleared,
// added rows typed by a machine or with a repeatable human rhythm), and the player that decides which edit
// plays when, live or as a replay, on a virtual clock its owner advances. UI thread of the owner; no clock
// of its own, so the same events and frame times give the same pictures on every run.
#pragma once

#include "agents/live_diff/transcript.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace live_diff::animator {

/// Durations and instants of the player's clock (an instant is the time since the player was made).
using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::nanoseconds;

enum class RowKind : uint8_t { Context, Removed, Added, Gap };

struct Row {
    std::optional<uint32_t> old_line;
    std::optional<uint32_t> new_line;
    /// Tabs expanded to four spaces.
    std::string text;
    /// Characters (Unicode scalar values) of `text`.
    size_t chars = 0;
    RowKind kind = RowKind::Context;
    bool operator==(const Row&) const = default;
};

/// The display rows of an edit: hunks in order, a Gap row ("⋯ line N") before every hunk but the first.
std::vector<Row> rows_of(const transcript::FileEdit& edit);

/// Timing of machine typing and of replay gaps; every owner uses these defaults.
struct EditStyle {
    Duration removal = std::chrono::milliseconds(250);
    Duration pause = std::chrono::milliseconds(200);
    Duration hold = std::chrono::milliseconds(600);
    Duration max_typing = std::chrono::seconds(4);
    Duration max_gap = std::chrono::seconds(2);
    Duration after_prompt = std::chrono::milliseconds(750);
    /// Characters per second.
    float rate = 600.0f;
};

/// Pulse starts machine typing (removed rows pulse), Strike human typing (removed rows struck one by one).
enum class EditPhase : uint8_t { Pulse, Strike, Pause, Typing, Hold, Done };

/// Human typing of one edit: one entry per key event.
struct KeySchedule {
    /// Since the typing phase began, non-decreasing.
    std::vector<Duration> times;
    /// Characters of the added text typed after the event (indentation, letters and each row's newline).
    std::vector<size_t> typed;
    /// A wrong key shown after the typed characters.
    std::vector<std::optional<char>> keys;
    Duration total { 0 };

    /// `rows`' added text typed with the rhythm drawn from `seed`, compressed to at most `max`.
    static KeySchedule human(const std::vector<Row>& rows, uint64_t seed, Duration max);
    /// Appends the event at `at_ms` milliseconds.
    void push(size_t typed_count, std::optional<char> key, double at_ms);
};

/// The seed of an edit's human typing: its path and stamp time, nothing else.
uint64_t typing_seed(const transcript::FileEdit& edit);

/// wyrand: the generator of human typing.
class Wyrand {
public:
    explicit Wyrand(uint64_t seed)
        : m_state(seed)
    {
    }
    uint64_t next();
    /// In [0, 1).
    double unit();

private:
    uint64_t m_state;
};

struct VisibleRow {
    /// Index into the animation's rows.
    size_t row = 0;
    /// Characters of the row's text shown.
    size_t shown = 0;
    /// Highlight of a removed row.
    float flash = 0;
    float opacity = 1;
    std::optional<char> typo;
    bool struck = false;
    bool operator==(const VisibleRow&) const = default;
};

struct Frame {
    /// Index into `rows` of the row that holds the caret, at its `shown` column.
    std::optional<size_t> caret;
    std::vector<VisibleRow> rows;
    /// Since the last key event of human typing; zero otherwise. Owners blink the caret by it.
    Duration since_key { 0 };
    EditPhase phase = EditPhase::Done;
};

/// One edit's replay, fixed when built; frames are a function of the instant asked about.
class EditAnimation {
public:
    /// `speed` is a catch-up factor that divides every duration; below 1 and NaN count as 1.
    static EditAnimation with_style(transcript::Shared<transcript::FileEdit> edit, const EditStyle& style,
        Instant start, bool human, float speed);

    EditPhase phase_at(Instant now) const;
    Instant finish_at() const { return start + removal + pause + typing + hold; }
    Frame frame(Instant now) const;
    /// Ends the film at `now`: it shows the final text from then on.
    void finish(Instant now);

    Instant start { 0 };
    Duration removal { 0 };
    Duration pause { 0 };
    Duration typing { 0 };
    Duration hold { 0 };
    transcript::Shared<transcript::FileEdit> edit;
    std::shared_ptr<const std::vector<Row>> rows;
    size_t row_count = 0;
    std::shared_ptr<const KeySchedule> keys;
    /// Characters per second of machine typing; 0 for human typing.
    float rate = 0;
    EditPhase first_phase = EditPhase::Pulse;

private:
    explicit EditAnimation(transcript::Shared<transcript::FileEdit> edit_record)
        : edit(std::move(edit_record))
    {
    }
    void frame_before_typing(EditPhase phase, Duration elapsed, Frame& out) const;
    void frame_typing_on(EditPhase phase, Duration elapsed, Frame& out) const;
};

struct FileStat {
    /// Exactly as the edit gives it.
    std::string path;
    /// The working folder of the file's first edit.
    std::optional<std::string> cwd;
    size_t added = 0;
    size_t removed = 0;
    size_t edits = 0;
    /// The statistics' edit count just after this file's latest edit.
    size_t last_edit = 0;
    bool operator==(const FileStat&) const = default;
};

/// Counts of the released prompts and edits.
struct Stats {
    std::optional<int64_t> first_time;
    std::optional<int64_t> last_time;
    /// In order of each file's first edit.
    std::vector<FileStat> files;
    /// Of the latest main-session event that named one.
    std::optional<std::string> branch;
    std::optional<std::string> cwd;
    size_t edits = 0;
    size_t added = 0;
    size_t removed = 0;

    void record(const transcript::SessionEvent& event);
    /// Most recently edited first.
    std::vector<const FileStat*> files_by_recent() const;

private:
    std::unordered_map<std::string, size_t> m_file_index;
};

/// The speed steps of the owners' menu.
inline constexpr float SPEED_STEPS[] = { 0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 5.0f, 10.0f, 20.0f };
inline constexpr size_t DEFAULT_SPEED_INDEX = 3;

/// The playback engine of one view. Live mode: every event counts when pushed and edits play one after
/// another, faster as they pile up. Replay mode: events come back with the session's own gaps (capped),
/// each edit played before the next event. The owner advances `now`.
class Player {
public:
    void push(std::vector<transcript::SessionEvent> events);
    void update();
    /// Releases the first `n` events at once (n ≤ the number of events).
    void seek(size_t n);
    void reset(std::vector<transcript::SessionEvent> events);
    void step_forward();
    /// Replay mode: plays the previous edit again.
    void step_back();
    void release_into_totals(const transcript::SessionEvent& event);
    std::vector<transcript::Shared<transcript::FileEdit>> upcoming_edits(size_t n) const;

    /// One frame of the owner: unless paused, `real` times the speed step onto the clock; then `update`.
    void advance(Duration real);
    /// Starts over with the same events after a change of mode or of what is shown: a replay from its
    /// beginning, or live with everything counted and the last edit shown finished.
    void restart();
    /// `restart` with the events replaced.
    void restart_with(std::vector<transcript::SessionEvent> events);
    float speed() const { return SPEED_STEPS[speed_index]; }

    std::optional<int64_t> last_time;
    Stats stats;
    std::vector<transcript::SessionEvent> events;
    std::deque<transcript::Shared<transcript::FileEdit>> queue;
    std::optional<std::string> last_prompt;
    std::optional<std::string> title;
    EditStyle style;
    Instant now { 0 };
    Instant last_release { 0 };
    std::optional<Instant> pending_due;
    std::optional<EditAnimation> current;
    size_t speed_index = DEFAULT_SPEED_INDEX;
    size_t position = 0;
    bool replay = false;
    bool paused = false;
    bool awaiting_edit = false;
    bool human = false;
};

} // namespace live_diff::animator
