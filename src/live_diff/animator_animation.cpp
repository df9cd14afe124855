// One edit's film: its rows, its phase durations and the frame at any instant.
#include "live_diff/animator.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "live_diff/highlight.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace live_diff::animator {

using transcript::LineKind;

namespace {

// Counts decoded characters, not bytes. ASCII bytes take the short path; for others the loop
// relies on decode_char moving index past the whole sequence.
size_t char_count(std::string_view text)
{
    size_t count = 0;
    size_t index = 0;
    while (index < text.size()) {
        if (uint8_t(text[index]) < 0x80)
            ++index;
        else
            transcript::decode_char(text, index);
        ++count;
    }
    return count;
}

Row make_row(
    std::optional<uint32_t> old_line, std::optional<uint32_t> new_line, std::string_view text, RowKind kind)
{
    std::string expanded = highlight::expand_tabs(text);
    // Counted after tab expansion, so that chars uses the same units as the columns shown while
    // typing.
    size_t chars = char_count(expanded);
    return { old_line, new_line, std::move(expanded), chars, kind };
}

float seconds(Duration duration)
{
    return float(double(duration.count()) / 1e9);
}

// Catch-up speed divides every duration.
Duration scaled(Duration duration, float speed)
{
    return Duration(std::llround(double(duration.count()) * (1.0 / double(speed))));
}

// Assumes an amount of zero or more; a negative one could overflow the bound in the test.
int64_t saturating_sub(int64_t value, int64_t amount)
{
    if (value < std::numeric_limits<int64_t>::min() + amount)
        return std::numeric_limits<int64_t>::min();
    return value - amount;
}

} // namespace

// Each kind advances just the counters of the sides it exists on. A hunk starting at old 10 and
// new 10 with a context, a removed and an added line gives 10/10, 11/none and none/11.
std::vector<Row> rows_of(const transcript::FileEdit& edit)
{
    std::vector<Row> rows;
    for (size_t h = 0; h < edit.hunks.size(); ++h) {
        const transcript::Hunk& hunk = edit.hunks[h];
        if (h > 0)
            rows.push_back(make_row(
                std::nullopt, std::nullopt, "⋯ line " + std::to_string(hunk.new_start), RowKind::Gap));
        uint32_t old_line = hunk.old_start;
        uint32_t new_line = hunk.new_start;
        for (const transcript::DiffLine& line : hunk.lines) {
            switch (line.kind) {
            case LineKind::Context:
                rows.push_back(make_row(old_line++, new_line++, line.text, RowKind::Context));
                break;
            case LineKind::Removed:
                rows.push_back(make_row(old_line++, std::nullopt, line.text, RowKind::Removed));
                break;
            case LineKind::Added:
                rows.push_back(make_row(std::nullopt, new_line++, line.text, RowKind::Added));
                break;
            }
        }
    }
    return rows;
}

EditAnimation EditAnimation::with_style(transcript::Shared<transcript::FileEdit> edit, const EditStyle& style,
    Instant start, bool human, float speed)
{
    EditAnimation animation(std::move(edit));
    animation.start = start;
    auto rows = std::make_shared<const std::vector<Row>>(rows_of(*animation.edit));
    // Speeds below 1 are raised to 1, so catching up can shorten the film but not stretch it.
    const float s = speed > 1.0f ? speed : 1.0f; // NaN fails the comparison too
    size_t removed = 0;
    size_t added_chars = 0;
    for (const Row& row : *rows) {
        if (row.kind == RowKind::Removed)
            ++removed;
        else if (row.kind == RowKind::Added)
            added_chars += row.chars + 1;
    }

    if (!human) {
        const float chars = float(added_chars);
        // The floor of 1 ms keeps the division below away from zero. With the default style at
        // speed 1, 2400 characters take 4 s at 600 per second; 4800 raise the rate to 1200 so that
        // they still fit in 4 s.
        const float limit = std::max(seconds(style.max_typing) / s, 0.001f);
        animation.rate = std::max(s * style.rate, chars / limit);
        animation.typing = added_chars == 0
            ? Duration(0)
            : Duration(std::llround(double(chars) / double(animation.rate) * 1e9));
        if (removed > 0) {
            animation.removal = scaled(style.removal, s);
            animation.pause = scaled(style.pause, s);
        }
        animation.first_phase = EditPhase::Pulse;
    } else {
        // The 30 s cap applies before the speed does, so a schedule of 30 s plays in 15 s at speed
        // 2. The seed comes from the edit, which makes a replay repeat the same rhythm.
        KeySchedule keys = KeySchedule::human(*rows, typing_seed(*animation.edit), std::chrono::seconds(30));
        for (Duration& time : keys.times)
            time = scaled(time, s);
        keys.total = scaled(keys.total, s);
        if (removed > 0) {
            // Striking takes 90 ms a row up to 1.5 s: 16 rows take 1440 ms, and 17 or more take
            // the full 1500 ms.
            Duration strike = std::min<Duration>(
                std::chrono::milliseconds(90) * int64_t(removed), std::chrono::milliseconds(1500));
            animation.removal = scaled(strike, s);
            animation.pause = scaled(std::chrono::milliseconds(220), s);
        }
        animation.typing = keys.total;
        animation.keys = std::make_shared<const KeySchedule>(std::move(keys));
        animation.rate = 0;
        animation.first_phase = EditPhase::Strike;
    }
    animation.hold = scaled(style.hold, s);
    animation.row_count = rows->size();
    animation.rows = std::move(rows);
    return animation;
}

EditPhase EditAnimation::phase_at(Instant now) const
{
    // An instant before the start counts as the start. The phases are half-open, so one of zero
    // length is skipped: without removed rows the film begins with typing, and without added text
    // as well it begins with the hold.
    Duration elapsed = std::max(now - start, Duration(0));
    if (elapsed < removal)
        return first_phase;
    if (elapsed < removal + pause)
        return EditPhase::Pause;
    if (elapsed < removal + pause + typing)
        return EditPhase::Typing;
    if (elapsed < removal + pause + typing + hold)
        return EditPhase::Hold;
    return EditPhase::Done;
}

void EditAnimation::finish(Instant now)
{
    // With every duration zero, phase_at answers Done for any instant and finish_at becomes now.
    start = now;
    removal = pause = typing = hold = Duration(0);
}

Frame EditAnimation::frame(Instant now) const
{
    Frame out;
    out.phase = phase_at(now);
    Duration elapsed = std::max(now - start, Duration(0));
    out.rows.reserve(row_count);
    if (out.phase == EditPhase::Pulse || out.phase == EditPhase::Strike || out.phase == EditPhase::Pause)
        frame_before_typing(out.phase, elapsed, out);
    else
        frame_typing_on(out.phase, elapsed, out);
    return out;
}

void EditAnimation::frame_before_typing(EditPhase phase, Duration elapsed, Frame& out) const
{
    float flash = 0;
    float opacity = 1;
    if (phase == EditPhase::Pulse) {
        float r = removal > Duration(0) ? std::min(seconds(elapsed) / seconds(removal), 1.0f) : 1.0f;
        // Two cosine waves under a falling envelope, above a floor of 0.5: the flash is 1 at r =
        // 0, 0.5 at r = 0.25, 0.75 at r = 0.5 and 0.5 at r = 1. The pause holds that last value
        // while the rows fade out, so there is no jump.
        flash = (1.0f - r) * ((std::cos(4.0f * std::numbers::pi_v<float> * r) * 0.5f + 0.5f) * 0.5f) + 0.5f;
    } else if (phase == EditPhase::Pause && first_phase == EditPhase::Pulse) {
        float q = pause > Duration(0) ? std::min(seconds(elapsed - removal) / seconds(pause), 1.0f) : 1.0f;
        flash = 0.5f;
        opacity = 1.0f - q;
    }

    size_t removed = size_t(std::count_if(
        rows->begin(), rows->end(), [](const Row& row) { return row.kind == RowKind::Removed; }));
    size_t struck = 0;
    if (first_phase == EditPhase::Strike) {
        struck = removed;
        if (phase == EditPhase::Strike) {
            float progress = std::min(seconds(elapsed) / seconds(removal), 1.0f);
            // The added 1 strikes the first row at once. With 4 rows over 360 ms, the second
            // follows at 90 ms. The removal is above zero here, since phase_at returns Strike only
            // while elapsed is below it.
            struck = std::min(removed, size_t(std::floor(progress * float(removed))) + 1);
        }
    }

    size_t removed_seen = 0;
    for (size_t i = 0; i < rows->size(); ++i) {
        const Row& row = (*rows)[i];
        if (row.kind == RowKind::Added)
            continue;
        VisibleRow visible { .row = i, .shown = row.chars };
        if (row.kind == RowKind::Removed) {
            visible.flash = flash;
            visible.opacity = opacity;
            visible.struck = removed_seen++ < struck;
        }
        out.rows.push_back(visible);
    }
}

void EditAnimation::frame_typing_on(EditPhase phase, Duration elapsed, Frame& out) const
{
    // Characters still to be shown. Outside the typing phase it stays at the maximum, so hold and
    // done show the full text.
    int64_t budget = std::numeric_limits<int64_t>::max();
    std::optional<char> typo;
    if (phase == EditPhase::Typing) {
        Duration typed_for = std::max(elapsed - (removal + pause), Duration(0));
        if (keys) {
            // Finds the last key event at or before this moment; of several at the same time, the
            // last counts. Before the first event nothing is typed, and the caret waits in an
            // empty row.
            auto after = std::upper_bound(keys->times.begin(), keys->times.end(), typed_for);
            if (after == keys->times.begin()) {
                budget = 0;
                out.since_key = typed_for;
            } else {
                size_t entry = size_t(after - keys->times.begin()) - 1;
                budget = int64_t(keys->typed[entry]);
                typo = keys->keys[entry];
                out.since_key = typed_for - keys->times[entry];
            }
        } else {
            // The small addition keeps a product that rounding left just under a whole number from
            // losing a character.
            budget = int64_t(std::floor(double(typed_for.count()) * double(rate) / 1e9 + 0.000001));
        }
    }

    std::optional<size_t> caret;
    for (size_t i = 0; i < rows->size(); ++i) {
        const Row& row = (*rows)[i];
        // A negative budget means the newline before this row is not typed yet. After a row of 3
        // characters, a budget of 3 leaves -1 and hides the next added row; a budget of 4 leaves 0
        // and shows it empty, with the caret.
        if (row.kind == RowKind::Removed || (row.kind == RowKind::Added && budget < 0))
            continue;
        VisibleRow visible { .row = i, .shown = row.chars };
        if (row.kind == RowKind::Added) {
            visible.shown = std::min(size_t(budget), row.chars);
            budget = saturating_sub(budget, int64_t(row.chars) + 1);
            if (phase == EditPhase::Typing)
                caret = out.rows.size();
        }
        out.rows.push_back(visible);
    }
    if (caret) {
        out.rows[*caret].typo = typo;
        out.caret = caret;
    }
}

} // namespace live_diff::animator
