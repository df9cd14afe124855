// What the paint evidence of a run hands to the probe reports: the Active phase's paint measurements and
// the run's last recorded error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace benchmark {

struct PaintSnapshot {
    std::vector<double> active_frame_intervals_ms;
    std::vector<double> active_render_snapshot_ms;
    std::vector<double> active_render_draw_ms;
    std::vector<double> active_static_build_ms;
    uint64_t active_render_cache_hits = 0;
    uint64_t active_render_cache_misses = 0;
    std::vector<uint64_t> painted_signal_quads_samples;
    std::optional<std::string> last_error;
};

} // namespace benchmark
