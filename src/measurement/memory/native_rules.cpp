// The evidence a native memory-probe report must hold to say OK, and the contract every native report
// keeps whatever its verdict.
#include "measurement/benchmark/metrics/text_forms.hpp"
#include "measurement/memory/native_report.hpp"
#include "platform/quote.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace memory {
namespace {

// Joins the labels into one bracketed text, each passed through quoted(), so that a recorded and
// an expected list can be compared by eye in a failure message. An empty list gives "[]".
std::string label_list(const std::vector<std::string>& labels)
{
    std::string out = "[";
    for (size_t i = 0; i < labels.size(); ++i)
        out += (i ? ", " : "") + quoted(labels[i]);
    return out + "]";
}

std::string count(uint64_t value)
{
    return std::to_string(value);
}

// Compares the labels first, so a missing, extra, repeated or misplaced observation, or an empty
// list, is refused before the loop looks at sizes and times.
bool viewport_is_exact(const std::vector<metrics::WindowObservation>& viewport)
{
    std::vector<std::string> labels;
    for (const auto& observation : viewport)
        labels.push_back(observation.checkpoint);
    if (labels != expected_viewport_labels())
        return false;
    for (size_t i = 0; i < viewport.size(); ++i) {
        // Exact comparison works here because 1280, 720 and 1 have exact float forms. A NaN
        // differs from every number, so it fails as well.
        const metrics::WindowObservation& o = viewport[i];
        if (!metrics::is_usable(o.elapsed_ms) || o.width != 1280.0f || o.height != 720.0f
            || o.scale_factor != 1.0f)
            return false;
        // Times must strictly rise: 500 ms followed by 500 ms fails. The negated form also refuses
        // a NaN, which a plain "<=" test would let pass.
        if (i > 0 && !(o.elapsed_ms > viewport[i - 1].elapsed_ms))
            return false;
    }
    return true;
}

} // namespace

// Builds the one label sequence that evidence_failures() accepts. It compares whole vectors, so
// the order here is part of the rule, and code that records checkpoints has to follow it label by
// label.
std::vector<std::string> expected_checkpoint_labels(MemoryProbeProfile profile)
{
    std::vector<std::string> labels = { "process_start", "fixture_loaded", "application_created",
        std::string(metrics::UI_FRAMEWORK_NAME) + "_initialized", "window_opened", "ready", "active_start" };
    // One label for every full ten seconds, the end included: 60 active seconds give active_t10 to
    // active_t60, 65 would give the same six, and fewer than 10 give none.
    for (uint64_t n = 10; n <= constants_of(profile).active_seconds; n += 10)
        labels.push_back("active_t" + std::to_string(n));
    labels.emplace_back("active_end");
    for (int n = 1; n <= 5; ++n) {
        labels.push_back("restore_" + std::to_string(n) + "_before");
        labels.push_back("restore_" + std::to_string(n) + "_after");
    }
    labels.emplace_back("final");
    return labels;
}

// Always nine labels, whatever the profile: three around the Active phase, one for each of five
// restore cycles, and "final". The checkpoint list has a before and an after label for each cycle
// instead.
std::vector<std::string> expected_viewport_labels()
{
    std::vector<std::string> labels = { "ready", "active_start", "active_end" };
    for (int n = 1; n <= 5; ++n)
        labels.push_back("restore_" + std::to_string(n));
    labels.emplace_back("final");
    return labels;
}

// Recomputes the failures from the measured fields and collects them all instead of stopping at
// the first. It does not read the recorded failures, the status or the exit code. The wording
// matters: validate_contract() compares these texts with the recorded ones when the exit code is
// 2, so a reworded message no longer matches reports that hold the former text.
std::vector<std::string> MemoryProbeNativeReport::evidence_failures() const
{
    std::vector<std::string> f;
    const ProfileConstants c = constants_of(profile);

    // The optional is tested before it is read. The isfinite test is needed because NaN compares
    // false with everything and would slip past the "<" test.
    if (!active_duration_ms || !std::isfinite(*active_duration_ms)
        || *active_duration_ms < c.minimum_active_duration_ms)
        f.push_back("memory probe Active duration was " + metrics::optional_number(active_duration_ms)
            + " ms; expected at least " + metrics::fixed(c.minimum_active_duration_ms, 0) + " ms");
    // The gap may go either way and 250 itself passes: a phase of 60000 ms accepts coverage of
    // 59750 ms but not 59749 ms. A missing duration fails both here and in the test above.
    if (!active_duration_ms || !timing.active_frame_coverage_ms
        || !(std::fabs(*active_duration_ms - *timing.active_frame_coverage_ms) <= 250))
        f.emplace_back("memory probe Active paint coverage differed from its phase by more than 250 ms");
    if (timing.active_frame_sample_count < c.minimum_active_frames)
        f.push_back("memory probe recorded " + count(timing.active_frame_sample_count)
            + " Active frame intervals; expected at least " + count(c.minimum_active_frames));
    // A p95 of exactly 40 ms passes. A missing or non-finite value counts as a failure, not as
    // nothing to judge.
    if (!timing.active_frame_p95_ms || !std::isfinite(*timing.active_frame_p95_ms)
        || *timing.active_frame_p95_ms > 40)
        f.push_back("memory probe Active frame p95 was "
            + metrics::optional_number(timing.active_frame_p95_ms) + " ms; expected at most 40 ms");
    // Zero misses alone would also hold if the cache had never been asked, so at least one hit is
    // demanded beside it.
    if (timing.active_render_cache_hits == 0)
        f.emplace_back("memory probe did not reuse the static render cache");
    if (timing.active_render_cache_misses != 0)
        f.push_back("memory probe rebuilt static geometry " + count(timing.active_render_cache_misses)
            + " times during Active; expected zero");
    if (workload.active_published_snapshots < c.minimum_active_frames)
        f.push_back("memory probe recorded " + count(workload.active_published_snapshots)
            + " Active worker publications; expected at least " + count(c.minimum_active_frames));
    if (workload.scripted_action_count != c.scripted_actions)
        f.push_back("memory probe recorded " + count(workload.scripted_action_count)
            + " scripted actions; expected " + count(c.scripted_actions));
    if (workload.unexpected_input_count != 0)
        f.push_back("memory probe recorded " + count(workload.unexpected_input_count) + " unexpected inputs");
    // The message lists labels only, so when a size, scale or time was at fault the observed and
    // expected lists can read the same.
    if (!viewport_is_exact(viewport)) {
        std::vector<std::string> observed;
        for (const auto& observation : viewport)
            observed.push_back(observation.checkpoint);
        f.push_back("memory probe viewport evidence was " + label_list(observed)
            + "; expected exact 1280x720@1 checkpoints " + label_list(expected_viewport_labels())
            + " in chronological order");
    }
    if (workload.active_signal_quad_count != ACTIVE_SIGNAL_QUADS)
        f.push_back("memory probe Active signal-quad count was " + count(workload.active_signal_quad_count)
            + "; expected 2048");
    // any_of gives false on an empty range, so without the empty() test a run that sampled no
    // frame would pass.
    const auto& quads = workload.active_signal_quad_samples;
    if (quads.empty()
        || std::any_of(quads.begin(), quads.end(), [](uint64_t q) { return q != ACTIVE_SIGNAL_QUADS; }))
        f.emplace_back("memory probe did not paint exactly 2048 signal quads on every Active frame");
    // These literals describe one fixture and have to change together: projected axons equal
    // fixture axons (2312), and static neuron quads equal fixture neurons (1811). Any mismatch
    // gives the same single message.
    const MemoryGeometryEvidence& g = geometry;
    if (g.fixture_source_vertices != 14481 || g.fixture_neurons != 1811 || g.fixture_axons != 2312
        || g.fixture_signal_pool != 4096 || g.active_signal_quads != 2048 || g.projected_axons != 2312
        || g.static_axon_path_count != 4 || g.static_neuron_quad_count != 1811)
        f.emplace_back("memory probe geometry counts differ from the canonical fixture");
    if (g.static_path_curve_count < 1 || g.static_path_curve_count > 24000)
        f.push_back("memory probe static path curve count was " + count(g.static_path_curve_count)
            + "; expected 1..=24000");
    // Each projected axon needs at least one segment on average: for 2312 axons, 2000 quadratic
    // and 312 line segments pass, and one fewer fails. The builtin returns true when the sum does
    // not fit 64 bits, so a wrapped total is never compared.
    uint64_t segments = 0;
    if (__builtin_add_overflow(g.quadratic_segments, g.line_segments, &segments)
        || segments < g.projected_axons)
        f.emplace_back("memory probe segment ledger does not cover every projected axon");
    // The fit error may equal 0.25. The isfinite test catches negative infinity, which the "<="
    // test would accept, while the negated comparisons refuse NaN.
    if (!std::isfinite(g.max_fit_error_px) || !(g.max_fit_error_px <= 0.25f)
        || !(std::fabs(g.fit_tolerance_px - 0.25f) <= FLT_EPSILON))
        f.emplace_back("memory probe axon fitting contract changed");
    // A wrong count does not end the checks. The two loops below each walk their own vector, so
    // unequal lengths cannot cause a read past the end.
    if (restore.latencies_ms.size() != RESTORE_CYCLES || restore.stages.size() != RESTORE_CYCLES)
        f.push_back("memory probe recorded " + count(restore.latencies_ms.size()) + " restore latencies and "
            + count(restore.stages.size()) + " stages; expected 5 of each");
    // DBL_EPSILON is smaller than the gap between neighbouring doubles near 100, so in effect only
    // exactly 100.0 passes.
    if (!std::isfinite(restore.latency_limit_ms)
        || !(std::fabs(restore.latency_limit_ms - 100.0) <= DBL_EPSILON))
        f.emplace_back("memory probe restore-latency limit changed from 100 ms");
    for (size_t i = 0; i < restore.latencies_ms.size(); ++i) {
        const double latency = restore.latencies_ms[i];
        if (!std::isfinite(latency) || latency < 0 || latency > 100)
            f.push_back("memory probe restore cycle " + std::to_string(i + 1) + " measured "
                + metrics::number_form(latency) + " ms; expected 0..=100 ms");
    }
    for (size_t i = 0; i < restore.stages.size(); ++i) {
        if (!metrics::restore_stage_is_valid(restore.stages[i]))
            f.push_back("memory probe restore cycle " + std::to_string(i + 1)
                + " lacks one complete qualified paint stage");
    }
    std::vector<std::string> recorded;
    for (const MemoryCheckpoint& checkpoint : checkpoints)
        recorded.push_back(checkpoint.label);
    const std::vector<std::string> expected = expected_checkpoint_labels(profile);
    if (recorded != expected)
        f.push_back("memory probe checkpoint ledger was " + label_list(recorded) + "; expected "
            + label_list(expected));
    for (size_t i = 0; i < checkpoints.size(); ++i) {
        const MemoryCheckpoint& checkpoint = checkpoints[i];
        const std::string label = quoted(checkpoint.label);
        // Equal times are allowed here, unlike in the viewport list. Only a step back from the
        // previous checkpoint counts as regressing.
        if (!metrics::is_usable(checkpoint.elapsed_ms)
            || (i > 0 && checkpoint.elapsed_ms < checkpoints[i - 1].elapsed_ms))
            f.push_back("memory checkpoint " + label + " has an invalid or regressing timestamp");
        const system_info::ProcessMemorySnapshot& memory = checkpoint.process_memory;
        // Complete evidence and an unavailable reason exclude each other, so a complete snapshot
        // that still carries a reason fails too.
        if (memory.is_complete()) {
            if (memory.unavailable_reason)
                f.push_back(
                    "memory checkpoint " + label + " reports an unavailable reason with complete evidence");
        } else {
            f.push_back("memory checkpoint " + label
                + " has incomplete process evidence: " + metrics::optional_text(memory.unavailable_reason));
        }
        if (!checkpoint.allocations.is_consistent())
            f.push_back("memory checkpoint " + label + " has inconsistent known-allocation capacities");
    }
    return f;
}

// Returns the first breach it finds. The fixed facts come first, then the exit code decides how
// failures and evidence must agree: 0 needs both empty, 2 needs them equal as sets, and 4 needs at
// least one recorded reason.
Result<void> MemoryProbeNativeReport::validate_contract() const
{
    if (report_version != NATIVE_REPORT_VERSION)
        return Error("unsupported native memory report version " + quoted(report_version) + "; expected "
            + quoted(NATIVE_REPORT_VERSION));
    if (!non_certifying || feeds_renderer_gate)
        return Error("native memory probe must be non-certifying and must not feed the renderer gate");
    if (exit_code != 0 && exit_code != 2 && exit_code != 4)
        return Error("unsupported native memory probe exit code " + std::to_string(exit_code));
    // Both sides must be true or both false, so Ok with code 2 is refused, and so is any other
    // status with code 0.
    if ((status == MemoryProbeStatus::Ok) != (exit_code == 0))
        return Error("native memory probe status " + std::string(display_name(status))
            + " is inconsistent with exit code " + std::to_string(exit_code));
    if (checkpoints.size() > MemoryCollector::MAXIMUM)
        return Error("native memory probe recorded " + std::to_string(checkpoints.size())
            + " checkpoints; maximum is " + std::to_string(MemoryCollector::MAXIMUM));
    // The report carries its own copy of the requirements. They must equal the profile's
    // constants, because evidence_failures() judges by the constants and not by the copy.
    const ProfileConstants c = constants_of(profile);
    if (workload.active_seconds_required != c.active_seconds
        || workload.minimum_active_samples != c.minimum_active_samples
        || workload.active_sample_interval_ms != SAMPLE_INTERVAL_MS)
        return Error("native memory probe workload contract does not match its profile");
    if (restore.cycles_required != RESTORE_CYCLES)
        return Error("native memory probe restore contract does not match its profile");
    if (process_id == 0)
        return Error("native memory probe process id was zero");
    // Runs before the exit-code branches, so a blank text cannot serve as the reason that codes 2
    // and 4 demand.
    for (const std::string& failure : failures) {
        if (metrics::is_blank(failure))
            return Error("native memory probe contains an empty failure reason");
    }
    if (exit_code == 0) {
        if (!failures.empty())
            return Error("native memory probe reported OK with failures");
        const std::vector<std::string> evidence = evidence_failures();
        if (!evidence.empty()) {
            std::string joined;
            for (const std::string& text : evidence)
                joined += (joined.empty() ? "" : "; ") + text;
            return Error("native memory probe reported OK with invalid evidence: " + joined);
        }
    } else if (exit_code == 2) {
        // Both lists go through sorted_unique, so order and repeats do not count: B, A, B matches
        // A, B. The empty case is refused separately, since two empty lists would be equal.
        const std::vector<std::string> recorded = metrics::sorted_unique(failures);
        if (recorded.empty() || recorded != metrics::sorted_unique(evidence_failures()))
            return Error("native threshold failures do not match recomputed evidence failures");
    } else if (failures.empty()) {
        // Only exit code 4 gets here. The evidence is not recomputed for it, so a run that broke
        // off early needs nothing but a stated reason.
        return Error("native runtime failure omitted its failure reason");
    }
    return {};
}

} // namespace memory
