// The forward pass built for AVX2 CPUs; transcript_direct_stream.cpp decides at start-up whether it runs.
// The text helpers it calls per line are compiled with it, as the batch build of the generic pass inlines
// them; the object keeps its own copies of them (cmake/own-copies.cmake).
#if defined(__x86_64__)
#define ORVILAN_STREAM_HASWELL
#include "agents/live_diff/transcript_direct_stream.cpp"
#include "agents/live_diff/transcript_text.cpp"
#endif
