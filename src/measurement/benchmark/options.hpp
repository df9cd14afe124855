// The command line of a measurement run, the READY file it writes for an outside sampler, and
// the rule by which its report files are written.
#pragma once

#include "measurement/memory/profile.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace benchmark {

enum class BenchmarkKind : uint8_t { Benchmark, TimingProbe, MemoryProbe };

struct BenchmarkOptions {
    BenchmarkKind kind { BenchmarkKind::Benchmark };
    std::filesystem::path report;
    std::optional<std::filesystem::path> ready_file;
    std::string git_commit; ///< "unknown" unless given or set in ORVILAN_GIT_COMMIT
    std::string binary_sha256; ///< "unknown" unless given or set in ORVILAN_BINARY_SHA256
    std::optional<uint64_t> binary_size_bytes;
    std::optional<memory::MemoryProbeProfile> profile; ///< exactly for MemoryProbe

    /// The arguments after the program name, the mode flag included. Defaults come from the
    /// process environment.
    static Result<BenchmarkOptions> parse(std::span<const std::string> arguments);

    bool operator==(const BenchmarkOptions&) const = default;
};

/// Takes the value of `option` from the front of `rest`: refused when nothing is left or when the
/// next argument is itself an option ("--" and more).
Result<std::string> next_argument_value(std::span<const std::string>& rest, std::string_view option);

/// An unsigned 64-bit decimal number: an optional "+", then digits only.
Result<uint64_t> parse_unsigned(std::string_view text);

inline constexpr std::string_view READY_TEXT = "READY\n";

/// Writes "READY\n" to `path`, creating its folder first.
Result<void> write_ready(const std::filesystem::path& path);

/// Writes a serialised report in one write (created or truncated; no temporary file), creating
/// its folder first.
Result<void> write_report_file(const std::filesystem::path& path, std::string_view json_text);

/// Writes `bytes` in one write, creating the folder first. A failure names its step: `folder_context`
/// and the folder ("create benchmark directory /r"), or `write_context`, above the system's reason.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
    std::string_view folder_context, std::string write_context);

} // namespace benchmark
