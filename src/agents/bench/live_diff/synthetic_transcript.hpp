// Seeded transcripts shaped like Claude Code's, for benchmarks: the same bytes on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace live_diff::bench {

enum class Mix {
    /// Records in the proportions of real sessions: tool results and edits carry most bytes, then
    /// assistant messages, with a few prompts, attachments, queue operations and progress lines.
    Realistic,
    /// Only records that no view uses (progress, snapshots, hook attachments, summaries), which the
    /// pre-screen sets aside without reading their JSON.
    Skipped,
    /// A busy session: every line an assistant tool call (Bash, Edit, Read, Task, TodoWrite, with usage
    /// and sometimes a text block before the call) or the user line with its result.
    EventHeavy,
};

struct Transcript {
    /// Lines, each ending with a line feed.
    std::string text;
    /// Views of `text`, one per line, without their line feeds.
    std::vector<std::string_view> lines;
};

/// About `megabytes` of records.
Transcript synthetic_transcript(size_t megabytes, Mix mix, uint64_t seed);

/// About `megabytes` of the tool calls and results of a long agent run (Bash, Read, Grep, Glob, Edit and
/// TodoWrite, a few failing), in the key sets of the Claude Code versions seen in real transcripts, whose
/// lines average about `line_bytes`. Below 500 bytes the records keep only the keys the reader uses: no real
/// record is that short.
Transcript busy_transcript(size_t megabytes, size_t line_bytes, uint64_t seed);

/// Writes about `megabytes` of records to `out` line by line, without holding them all.
void write_synthetic_transcript(std::FILE* out, size_t megabytes, Mix mix, uint64_t seed);

/// Writes `lines` lines like those of `busy_transcript` to `out`, one at a time, each usage with its input
/// tokens (which usage tools require of a record they count).
void write_busy_transcript(std::FILE* out, size_t lines, size_t line_bytes, uint64_t seed);

/// One assistant record with a Bash call, for latency runs.
std::string bash_call_line(size_t index);

} // namespace live_diff::bench
