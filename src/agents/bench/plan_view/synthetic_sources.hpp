// Seeded agent files for the benchmarks: Codex rollouts shaped like real ones, and a home with the
// sessions of every agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace plan_view::bench {

/// About `megabytes` of rollout lines in the mix Codex writes: token counts, turn contexts, messages,
/// reasoning, tool calls with their outputs and a few checklist updates and turn markers.
std::string synthetic_rollout(size_t megabytes, uint64_t seed);

/// The same text in zstd frames of 64 KiB of input each.
std::string compressed(const std::string& text);

/// `claude` Claude Code transcripts, `codex` Codex rollouts (every other one compressed) and `myrd`
/// MYRDcode sessions under `home`, all modified within the last day; CODEX_HOME and ORVILAN_MYRD_HOME
/// are meant to point at home/"codex" and home/"myrd".
void write_home(const std::filesystem::path& home, size_t claude, size_t codex, size_t myrd, uint64_t seed);

} // namespace plan_view::bench
