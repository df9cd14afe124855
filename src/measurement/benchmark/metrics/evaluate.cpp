// The gate: limits and evidence rules in their fixed order, and the small measurement functions
// the report builders share.
#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/benchmark/metrics/text_forms.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace metrics {
namespace {

std::string count(uint64_t value)
{
    return std::to_string(value);
}

// Only the ASCII letters a to z change; digits, punctuation and bytes outside ASCII pass through
// untouched, whatever the locale.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return out;
}

// Presence is tested first, so an absent value yields false and is never dereferenced.
bool usable(const std::optional<double>& value)
{
    return value && is_usable(*value);
}

// Both values must be present, since they are dereferenced unchecked; restore_stage_is_valid calls
// usable() on each before it gets here. Equal times count as ordered.
bool non_decreasing(const std::optional<double>& earlier, const std::optional<double>& later)
{
    return *earlier <= *later;
}

} // namespace

bool is_usable(double value)
{
    // The isfinite test rejects NaN and both infinities; the comparison alone would let positive
    // infinity through. Zero is usable.
    return std::isfinite(value) && value >= 0;
}

std::optional<double> active_duration(const PhaseTimings& phases)
{
    if (!phases.active_start_ms || !phases.active_end_ms)
        return std::nullopt;
    // Marks of 5000 and 65000 give 60000. An end mark before the start gives a negative
    // difference, which is reported as absent and not as a length.
    const double duration = *phases.active_end_ms - *phases.active_start_ms;
    if (!is_usable(duration))
        return std::nullopt;
    return duration;
}

std::vector<double> finite_values(const std::vector<double>& samples)
{
    std::vector<double> kept;
    kept.reserve(samples.size());
    for (double sample : samples) {
        if (is_usable(sample))
            kept.push_back(sample);
    }
    return kept;
}

// `p` is a fraction, not a percentage: 0.95 asks for p95. The result is one of the samples, never
// an interpolated value.
std::optional<double> percentile(const std::vector<double>& samples, double p)
{
    // Filtering comes before sorting because a NaN would break the ordering that the sort relies
    // on. Dropped samples don't count towards the rank either.
    std::vector<double> kept = finite_values(samples);
    if (kept.empty())
        return std::nullopt;
    std::stable_sort(kept.begin(), kept.end());
    // The rank is one-based: for samples 40, 10, 30, 20 and p = 0.5 it is ceil(2) = 2, index 1, so
    // the result is 20. With ten samples and p = 0.95, ceil(9.5) = 10 picks the largest.
    const double rank = std::ceil(p * double(kept.size()));
    // Casting NaN, a negative or a too large double to uint64_t is undefined, so these cases are
    // settled before the cast: NaN and ranks up to zero become 0, huge ranks become the maximum.
    const uint64_t whole = (std::isnan(rank) || rank <= 0) ? 0 : rank >= 1.8e19 ? UINT64_MAX : uint64_t(rank);
    // The zero check keeps `whole - 1` from wrapping round, and the clamp maps a `p` above 1 to
    // the largest sample. kept.size() - 1 can't wrap because the empty case has already returned.
    const uint64_t index = std::min<uint64_t>(whole == 0 ? 0 : whole - 1, kept.size() - 1);
    return kept[size_t(index)];
}

// Checks that the record tells one consistent story, from the restore request to a single paint of
// a newer frame. The first broken rule ends the check, and later steps dereference values that
// earlier steps proved present, so the order matters.
bool restore_stage_is_valid(const RestoreStageEvidence& e)
{
    // These six times are listed in the order they must have happened; the loop below compares
    // neighbours, so moving an entry changes the rule.
    const std::array<const std::optional<double>*, 6> times = { &e.request_ms, &e.resume_dispatch_ms,
        &e.resume_command_ms, &e.resumed_event_ms, &e.qualifying_frame_ms, &e.qualifying_paint_ms };
    for (size_t i = 0; i < times.size(); ++i) {
        if (!usable(*times[i]))
            return false;
        if (i > 0 && !non_decreasing(*times[i - 1], *times[i]))
            return false;
    }
    // Presence of all four is settled here because the next two checks, and the resume generation
    // check, dereference them.
    if (!e.frame_floor_generation || !e.frame_floor_sequence || !e.qualifying_frame_generation
        || !e.qualifying_frame_sequence)
        return false;
    // The frame must be strictly newer than the floor within the same generation. With a floor of
    // generation 3, sequence 120, frame 3/121 qualifies, while 3/120 and 4/121 don't.
    if (*e.qualifying_frame_generation != *e.frame_floor_generation
        || !(*e.frame_floor_sequence < *e.qualifying_frame_sequence))
        return false;
    // The frame must carry exactly the resume command as its applied command, which ties the paint
    // to this resume and not to an earlier or later command.
    if (!e.resume_command_sequence || !e.qualifying_frame_applied_command_sequence
        || *e.resume_command_sequence != *e.qualifying_frame_applied_command_sequence)
        return false;
    if (!e.resume_generation || *e.resume_generation != *e.qualifying_frame_generation)
        return false;
    // Simulation time must be identical on both sides of the restore; these are integers, so no
    // tolerance is needed.
    if (!e.simulation_time_before_ms || !e.simulation_time_after_ms
        || *e.simulation_time_before_ms != *e.simulation_time_after_ms)
        return false;
    // Zero is accepted for these durations; absent, negative or non-finite values aren't.
    if (!usable(e.snapshot_ms) || !usable(e.draw_ms) || !usable(e.static_build_ms))
        return false;
    // Activation may be observed at the same moment as the paint or after it, never before. The
    // paint time is known to be present from the loop above.
    if (!e.activation_observed_ms || !std::isfinite(*e.activation_observed_ms)
        || *e.activation_observed_ms < *e.qualifying_paint_ms)
        return false;
    if (!e.cache_hit)
        return false;
    // Comparing an optional with true also rejects an absent value, so visible and non-iconic must
    // have been recorded as true.
    if (e.native_window_visible != true || e.native_window_non_iconic != true || !e.native_window_active)
        return false;
    return e.qualifying_paint_count == 1;
}

// The observations must match the checkpoint list one for one: a missing, extra, repeated or
// reordered checkpoint invalidates the whole run.
bool benchmark_window_is_valid(const std::vector<WindowObservation>& observations)
{
    static constexpr std::array<std::string_view, 7> CHECKPOINTS
        = { "ready", "active_start", "active_end", "pre_minimize", "post_restore", "idle_start", "idle_end" };
    if (observations.size() != CHECKPOINTS.size())
        return false;
    // The size check above guarantees a first element. Its scale becomes the reference for the
    // other checkpoints.
    const float first_scale = observations.front().scale_factor;
    for (size_t i = 0; i < observations.size(); ++i) {
        const WindowObservation& o = observations[i];
        // Exact float comparison works here because 1280 and 720 are represented exactly; a size
        // that is off by a fraction is rejected.
        if (o.checkpoint != CHECKPOINTS[i] || !is_usable(o.elapsed_ms) || o.width != 1280.0f
            || o.height != 720.0f)
            return false;
        // Any positive scale will do as long as it stays the same: 1.25 throughout passes, a
        // change from 1.25 to 1.5 fails.
        if (!std::isfinite(o.scale_factor) || !(o.scale_factor > 0) || o.scale_factor != first_scale)
            return false;
        // Strictly increasing: two checkpoints with the same time are rejected.
        if (i > 0 && !(o.elapsed_ms > observations[i - 1].elapsed_ms))
            return false;
    }
    return true;
}

void require_max(std::vector<std::string>& failures, std::vector<std::string>& unverifiable,
    std::string_view label, std::optional<double> value, std::string_view unit, double limit)
{
    if (!value) {
        unverifiable.push_back(std::string(label) + " evidence is unavailable");
        return;
    }
    // The limit itself passes: with a limit of 40, a value of 40 adds nothing and 41 adds a
    // failure.
    if (*value > limit)
        failures.push_back(std::string(label) + " " + fixed3(*value) + " " + std::string(unit) + " exceeds "
            + fixed3(limit) + " " + std::string(unit));
}

void require_min(std::vector<std::string>& failures, std::vector<std::string>& unverifiable,
    std::string_view label, std::optional<double> value, std::string_view unit, double limit)
{
    if (!value) {
        unverifiable.push_back(std::string(label) + " evidence is unavailable");
        return;
    }
    // The limit itself passes here too: 30 meets a minimum of 30.
    if (*value < limit)
        failures.push_back(std::string(label) + " " + fixed3(*value) + " " + std::string(unit) + " is below "
            + fixed3(limit) + " " + std::string(unit));
}

void GateReport::evaluate()
{
    // Findings collect in locals and replace the members only at the end, so evaluating again
    // never piles up old entries. `f` holds broken limits, `u` holds evidence that couldn't be
    // judged.
    std::vector<std::string> f;
    std::vector<std::string> u;
    const PerformanceSummary& p = performance;

    require_max(f, u, "launch to READY", p.startup_ms, "ms", 2000);
    require_min(f, u, "average FPS", p.average_fps, "fps", 30);
    require_min(f, u, "active phase duration", p.active_phase_duration_ms, "ms", 59500);
    // Both values are needed for the comparison. When the phase duration is absent, two reasons
    // result: one from require_min above and one from the else branch.
    if (p.active_phase_duration_ms && p.active_frame_coverage_ms) {
        // The difference counts in either direction and exactly 250 passes: 60000 against 59750 is
        // accepted, 60000 against 59700 is not.
        if (std::fabs(*p.active_phase_duration_ms - *p.active_frame_coverage_ms) > 250)
            f.push_back("active paint coverage " + fixed3(*p.active_frame_coverage_ms)
                + " ms differs from phase duration " + fixed3(*p.active_phase_duration_ms)
                + " ms by more than 250 ms");
    } else {
        u.emplace_back("active paint coverage evidence is unavailable");
    }
    if (p.active_frame_sample_count < 1000)
        f.push_back("active phase recorded only " + count(p.active_frame_sample_count)
            + " paint intervals; expected at least 1000");
    require_max(f, u, "frame p95", p.frame_p95_ms, "ms", 40);
    require_max(f, u, "frame p99", p.frame_p99_ms, "ms", 66.7);
    require_max(f, u, "frame max stall", p.frame_max_ms, "ms", 250);
    require_max(f, u, "worker step p95", p.worker_step_p95_ms, "ms", 20);
    require_max(f, u, "snapshot copy p95", p.snapshot_copy_p95_ms, "ms", 5);
    require_max(f, u, "dropped snapshots", p.dropped_frame_percent, "%", 5);
    require_max(f, u, "peak active RSS", p.peak_active_rss_mb, "MB", 200);
    // Written out instead of using require_max because this limit is exclusive: exactly 2 already
    // fails.
    if (!p.normalized_idle_cpu_percent)
        u.emplace_back("normalized idle CPU evidence is unavailable");
    else if (*p.normalized_idle_cpu_percent >= 2)
        f.push_back("normalized idle CPU " + fixed3(*p.normalized_idle_cpu_percent) + "% is not below 2%");
    require_max(f, u, "input response p95", p.input_latency_p95_ms, "ms", 100);
    require_max(f, u, "restore paint", p.restore_latency_ms, "ms", 100);
    require_max(f, u, "release EXE", p.binary_size_mb, "MB", 60);

    // The flags and plain counters from here on have no absent state, so they can only fail, never
    // become unverifiable.
    if (!p.restore_no_time_jump)
        f.emplace_back("restore introduced a simulation time jump");
    if (!p.restore_evidence_valid)
        f.emplace_back("restore-stage evidence was incomplete, inconsistent, or did not identify exactly one "
                       "qualifying paint");
    if (p.active_render_cache_hits == 0)
        f.push_back("active render cache recorded " + count(p.active_render_cache_hits) + " hits and "
            + count(p.active_render_cache_misses) + " misses; reuse evidence is required");
    if (p.active_render_cache_misses != 0)
        f.push_back("active render cache rebuilt static geometry " + count(p.active_render_cache_misses)
            + " times; expected zero misses");
    // An equality, not a minimum: more quads than 2048 fail as well as fewer.
    if (p.visible_signal_quads != 2048)
        f.push_back("visible signal workload was " + count(p.visible_signal_quads) + ", expected 2048");
    if (!p.active_running_paints_valid)
        f.push_back(count(p.active_running_paint_count)
            + " active-state paints were recorded; every active-state paint must contain exactly 2048 "
              "visible quads");
    if (!p.active_stimulus_paints_valid)
        f.push_back(count(p.active_stimulus_paint_count)
            + " qualified active stimulus paints were recorded; expected 60 paints with exactly 2048 visible "
              "quads each");
    if (p.signal_fired == 0 || p.signal_released == 0)
        f.emplace_back("signal/firing counters did not produce nonzero evidence");
    if (p.reset_replay_passed != 10)
        f.push_back(count(p.reset_replay_passed) + " of 10 reset/replay cycles passed");
    if (!p.reset_replay_deterministic)
        f.emplace_back("ten reset/replay cycles did not reproduce one deterministic fixed-tick digest");
    if (!p.five_stimuli_observed)
        f.emplace_back("not all five stimulus presets produced acknowledged activity");
    if (!p.interaction_sources_observed)
        f.emplace_back("paint response evidence did not cover stimulus, pause, and camera inputs");
    if (!p.lifecycle_suspend_observed || !p.lifecycle_resume_observed)
        f.emplace_back("minimize lifecycle did not observe both suspension and resume");
    if (!p.benchmark_window_valid)
        f.emplace_back(
            "benchmark viewport evidence did not preserve a 1280x720 client viewport with a valid scale "
            "at every required checkpoint");
    if (!p.scripted_actions_valid)
        f.push_back("scripted " + upper(UI_FRAMEWORK_NAME) + " action ledger recorded "
            + count(p.scripted_action_count)
            + " actions; expected the exact 104-action phase/binding sequence");
    if (p.unexpected_input_count != 0)
        f.push_back("benchmark recorded " + count(p.unexpected_input_count)
            + " unarmed keyboard, pointer, wheel, or control inputs");

    // The idle counters for paints and worker publications come from the raw evidence. Absent
    // means not measured and is kept apart from a measured zero, which is the only passing value.
    if (!raw.idle_paint_invalidations)
        u.emplace_back("idle paint-invalidation evidence is unavailable");
    else if (*raw.idle_paint_invalidations != 0)
        f.push_back("idle phase recorded " + count(*raw.idle_paint_invalidations) + " paint invalidations");
    if (!raw.idle_worker_publications)
        u.emplace_back("idle worker-publication evidence is unavailable");
    else if (*raw.idle_worker_publications != 0)
        f.push_back("idle phase recorded " + count(*raw.idle_worker_publications) + " worker publications");
    if (raw.idle_poll_notifications != 0)
        f.push_back("idle phase recorded " + count(raw.idle_poll_notifications) + " polling notifications");
    if (!p.idle_recurring_invalidations)
        u.emplace_back("idle recurring-work evidence is unavailable");
    else if (*p.idle_recurring_invalidations != 0)
        f.push_back("idle phase recorded " + count(*p.idle_recurring_invalidations)
            + " recurring paint/worker invalidations");

    // The first test asks whether there is an answer, the second what it is: absent is
    // unverifiable, false is a failure.
    if (!p.offline_network_blocked)
        u.emplace_back("network-block evidence is unavailable");
    else if (!*p.offline_network_blocked)
        f.emplace_back("benchmark did not run with process networking blocked");
    if (!p.node_absent)
        u.emplace_back("Node-absence evidence is unavailable");
    else if (!*p.node_absent)
        f.emplace_back("Node remained available to the benchmark process");

    // The device's classification reasons join the unverifiable list only, so an unsuitable
    // machine can't by itself turn the result into a failure.
    if (!system.certifiable_floor_device)
        u.insert(u.end(), system.classification_reasons.begin(), system.classification_reasons.end());
    // std::unique removes only adjacent duplicates, hence the sort. Failures aren't sorted and
    // keep the order of the checks above.
    std::sort(u.begin(), u.end());
    u.erase(std::unique(u.begin(), u.end()), u.end());

    // A failure outranks missing evidence: one entry in `f` gives Fail with exit code 2, however
    // many reasons `u` holds. Code 4 is never set here; it belongs to GateReport::runtime_error.
    if (!f.empty()) {
        status = GateStatus::Fail;
        exit_code = 2;
    } else if (!u.empty()) {
        status = GateStatus::Unverified;
        exit_code = 3;
    } else {
        status = GateStatus::Pass;
        exit_code = 0;
    }
    // The lists are moved last because the choice of status above still reads them.
    failures = std::move(f);
    unverifiable_reasons = std::move(u);
}

} // namespace metrics
