/*
 * Turns a finished timing probe into an exit code and the lines to show for it, and words the line
 * for an input seen during a memory probe.
 */
#include "benchmark/probe_finish.hpp"

#include "benchmark/metrics/text_forms.hpp"

namespace benchmark {

ProbeFinish finish_timing_probe(
    const TimingProbeReport& report, const std::filesystem::path& path, std::string_view shown_path)
{
    ProbeFinish finish;
    auto written = write_timing_probe_report(path, report);
    if (written) {
        finish.exit_code = report.exit_code;
    } else {
        // A failed write replaces the report's own exit code, even 0, with 4. The status line
        // below still gives the report's status beside that 4.
        finish.exit_code = 4;
        finish.error_lines.push_back("renderer timing probe report failed: " + written.error().text());
    }
    finish.status_line = "renderer timing probe status=" + std::string(display_name(report.status))
        + " exit=" + std::to_string(finish.exit_code) + " report=" + std::string(shown_path);
    return finish;
}

std::string unexpected_input_line(const metrics::BenchmarkInputObservation& input)
{
    return "renderer memory probe unexpected input: phase=" + input.phase + " action=" + input.action
        + " binding=" + metrics::optional_text(input.binding)
        + " elapsed_ms=" + metrics::fixed(input.elapsed_ms, 4);
}

} // namespace benchmark
