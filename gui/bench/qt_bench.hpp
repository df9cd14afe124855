// What the benchmarks that draw share: a thread-CPU clock, and (in qt_bench.cpp) a main() that starts
// an offscreen Qt application before running the benchmarks.
#pragma once

namespace gui::bench {

/// This thread's CPU time in milliseconds: other jobs on a shared machine do not count.
double thread_cpu_ms();

} // namespace gui::bench
