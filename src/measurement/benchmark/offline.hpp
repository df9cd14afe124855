// Gate reports after the run: "--validate-report" checks that a file is a well-formed, self-consistent
// report; "--finalize-report" merges the benchmark wrapper's samples into it and judges it again.
#pragma once

#include "measurement/benchmark/metrics/gate_report.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace benchmark {

/// Gate reports are small; anything past this is not one.
inline constexpr size_t REPORT_FILE_LIMIT = 64 * 1024 * 1024;

/// The report read strictly and checked for consistency; its limits are not applied again.
Result<metrics::GateReport> read_validated_report(const std::filesystem::path& report_path);
Result<void> validate_report_file(const std::filesystem::path& report_path);
/// Merges the samples file and rewrites the report; the new exit code (0, 2 or 3). The report file is
/// left as it was unless every check passed.
Result<int32_t> finalize_report(
    const std::filesystem::path& report_path, const std::filesystem::path& samples_path);

/// The value when present, finite and not negative; else "{label} evidence is missing or invalid".
Result<double> required_finite(std::string_view label, std::optional<double> value);
/// The wrapper's boundary, refused unless it is the native one moved by the clock offset, within 5 ms.
Result<double> validate_translated_boundary(std::optional<double> native, std::optional<double> translated,
    std::string_view label, double clock_offset);

} // namespace benchmark
