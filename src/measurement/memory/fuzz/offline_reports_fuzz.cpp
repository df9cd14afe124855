// Any bytes as the files the offline report commands read: the first byte picks the renderer gate report
// ("--validate-report", "--finalize-report") or the memory probe's native report
// ("--finalize-memory-probe-report"); the rest is that report, then after the first NUL byte the wrapper's
// samples file (missing when there is no NUL).
#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/offline.hpp"
#include "measurement/benchmark/tests/gate_fixtures.hpp"
#include "measurement/memory/probe_report.hpp"
#include "measurement/memory/tests/native_fixtures.hpp"
#include "platform/json/writer.hpp"

#include "platform/fuzz/scratch.hpp"
#include "platform/fuzz/seeds.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string compact(const platform::json::Value& value)
{
    auto text = platform::json::write(value, platform::json::Layout::Compact);
    if (!text)
        std::abort();
    return *text;
}

std::vector<std::string> seeds()
{
    const std::string nul(1, '\0');
    std::vector<std::string> made;
    auto report = metrics::GateReport::from_measurements(benchmark::testing::passing_measurements());
    auto report_text = report.to_json_text();
    metrics::WrapperSampling sampling = benchmark::testing::passing_sampling();
    // The whole run's samples pass the 64 KiB inputs are cut at: a few of them keep the shape.
    sampling.samples.resize(20);
    if (report_text) {
        made.push_back('\0' + *report_text + nul + compact(metrics::json_record::to_json(sampling)));
        made.push_back('\0' + *report_text);
    }
    auto native = memory::testing::good_short_report().to_json_text();
    auto memory_sampling = compact(metrics::json_record::to_json(memory::testing::good_wrapper_sampling()));
    if (native) {
        made.push_back('\1' + *native + nul + memory_sampling);
        made.push_back('\1' + nul + memory_sampling);
    }
    return made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool gate = (data[0] & 1) == 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = rest.find('\0');
    static const fs::path report = platform::fuzz::scratch() / "report.json";
    static const fs::path samples = platform::fuzz::scratch() / "samples.json";
    static const fs::path output = platform::fuzz::scratch() / "memory-probe.json";
    platform::fuzz::put(report, rest.substr(0, cut));
    std::error_code error;
    if (cut == std::string_view::npos)
        fs::remove(samples, error);
    else
        platform::fuzz::put(samples, rest.substr(cut + 1));

    if (gate) {
        if (benchmark::validate_report_file(report)) {
            // A report that finalises is rewritten: it must still be one.
            if (auto code = benchmark::finalize_report(report, samples);
                code && !benchmark::validate_report_file(report))
                std::abort();
        }
    } else {
        fs::remove(output, error);
        (void)memory::finalize_memory_probe_report(report, samples, output);
    }
    return 0;
}
