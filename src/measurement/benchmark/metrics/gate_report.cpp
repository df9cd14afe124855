/*
 * Converts the gate status to and from its text, builds the report of a run that couldn't take
 * place, and moves whole reports to and from JSON. The JSON paths go through json_record, and the
 * status is written and read by json_of and read_enum, which share the names in json_name. Merging
 * the wrapper's samples first fills the summary fields and then judges the report again, so status
 * and failures match the new figures.
 */
#include "measurement/benchmark/metrics/gate_report.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"

namespace metrics {

std::string_view json_name(GateStatus status)
{
    switch (status) {
    case GateStatus::Pass:
        return "PASS";
    case GateStatus::Fail:
        return "FAIL";
    case GateStatus::Unverified:
        return "UNVERIFIED";
    }
    // Reached only by a value outside the enumeration; it is reported as unverified, never as a
    // pass.
    return "UNVERIFIED";
}

std::string_view display_name(GateStatus status)
{
    switch (status) {
    case GateStatus::Pass:
        return "Pass";
    case GateStatus::Fail:
        return "Fail";
    case GateStatus::Unverified:
        return "Unverified";
    }
    return "Unverified";
}

platform::json::Value json_of(GateStatus status)
{
    return platform::json::Value(json_name(status));
}

Result<void> read_enum(platform::json::Reader reader, GateStatus& out)
{
    auto text = ORVILAN_TRY(reader.string());
    // Matches against json_name, so reading accepts exactly what writing produces, case included.
    // `out` stays untouched when nothing matches.
    for (GateStatus status : { GateStatus::Pass, GateStatus::Fail, GateStatus::Unverified }) {
        if (text == json_name(status)) {
            out = status;
            return {};
        }
    }
    return reader.error(
        "unknown variant " + quoted(text) + ", expected one of \"PASS\", \"FAIL\", \"UNVERIFIED\"");
}

GateReport GateReport::runtime_error(std::string message, system_info::SystemInfo system,
    std::string git_commit, std::string binary_sha256, std::optional<uint64_t> binary_size_bytes,
    std::string obj_sha256)
{
    GateReport report;
    // These values are set by hand and evaluate() is not called: it would replace both the message
    // and exit code 4.
    report.status = GateStatus::Fail;
    report.exit_code = 4;
    report.failures.push_back(std::move(message));
    report.git_commit = std::move(git_commit);
    report.binary_sha256 = std::move(binary_sha256);
    report.obj_sha256 = std::move(obj_sha256);
    report.system = std::move(system);
    report.fixture.counts = fixture::FixtureCounts { 0, 0, 0, 4096, 0 };
    // 1048576 bytes make one MB here, so 62914560 bytes give 60, the gate's limit. An unknown size
    // stays absent.
    if (binary_size_bytes)
        report.performance.binary_size_mb = double(*binary_size_bytes) / 1048576.0;
    return report;
}

Result<std::string> GateReport::to_json_text() const
{
    return platform::json::write(json_record::to_json(*this), platform::json::Layout::Pretty);
}

Result<GateReport> GateReport::parse(std::string_view text)
{
    return json_record::parse<GateReport>(text);
}

void GateReport::attach_wrapper_sampling(WrapperSampling sampling)
{
    performance.startup_ms = sampling.wrapper_ready_ms;
    performance.peak_active_rss_mb = sampling.peak_active_rss_mb;
    performance.normalized_idle_cpu_percent = sampling.normalized_idle_cpu_percent;
    performance.offline_network_blocked = sampling.network_blocked;
    performance.node_absent = sampling.node_absent;
    // The move comes after the copies above, which still read `sampling`; evaluate() comes last
    // because it judges the fields just filled.
    wrapper_sampling = std::move(sampling);
    evaluate();
}

} // namespace metrics
