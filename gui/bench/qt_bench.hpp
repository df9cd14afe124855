// What the benchmarks that draw share: a thread-CPU clock, and (in qt_bench.cpp) a main() that starts
// an offscreen Qt application before running the benchmarks.
#pragma once

namespace benchmark {
class State;
}

namespace gui::bench {

/// This thread's CPU time in milliseconds: other jobs on a shared machine do not count.
double thread_cpu_ms();

/// While alive, adds up the CPU time of each phase of every frame drawn (build, layout, prepaint,
/// paint); `report` puts their means per frame into the benchmark's counters, in milliseconds.
class FramePhases {
public:
    FramePhases();
    ~FramePhases();
    /// Call right before a frame is drawn.
    void start_frame();
    void report(benchmark::State& state) const;
};

} // namespace gui::bench
