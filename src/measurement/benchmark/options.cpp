/*
 * Turns the arguments of a measurement run into checked BenchmarkOptions and writes the run's
 * files. Parsing starts from environment defaults, lets each option overwrite its own field, and
 * checks that mode, profile and report fit together only after the last argument, so options may
 * come in any order. The helper that reads an option's value takes it off the front of a shared
 * span, which is how the parse loop gets past it. The writers create the parent folder first and
 * stop there if that fails.
 */
#include "measurement/benchmark/options.hpp"

#include "platform/files.hpp"
#include "platform/system_error.hpp"

#include <cstdlib>
#include <set>
#include <system_error>

namespace benchmark {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view UNKNOWN = "unknown";

// An unset variable and one that is not valid UTF-8 both give "unknown", so a bad value does not
// fail the parse.
std::string text_from_environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || !platform::files::is_valid_utf8(value))
        return std::string(UNKNOWN);
    return value;
}

// Text that is not a number counts as unset here, while the same text after --binary-size-bytes is
// an error.
std::optional<uint64_t> size_from_environment()
{
    const char* value = std::getenv("ORVILAN_BINARY_SIZE_BYTES");
    if (value == nullptr)
        return std::nullopt;
    auto size = parse_unsigned(value);
    return size ? std::optional<uint64_t>(*size) : std::nullopt;
}

struct Seen {
    bool benchmark { false };
    bool timing_probe { false };
    bool memory_probe { false };

    // Counts the flags that are set: 0 means no mode was given, 2 or 3 means a conflict.
    int modes() const { return int(benchmark) + int(timing_probe) + int(memory_probe); }
};

// `rest` is taken by reference because an option with a value removes that value from it; the mode
// flags leave it alone.
Result<void> read_option(const std::string& argument, std::span<const std::string>& rest,
    BenchmarkOptions& options, Seen& seen, bool& has_report)
{
    if (argument == "--benchmark")
        seen.benchmark = true;
    else if (argument == "--timing-probe")
        seen.timing_probe = true;
    else if (argument == "--memory-probe")
        seen.memory_probe = true;
    else if (argument == "--report") {
        options.report = ORVILAN_TRY(next_argument_value(rest, argument));
        // Noted apart from the path, so check_combination asks whether the option was given, not
        // what the path holds.
        has_report = true;
    } else if (argument == "--ready-file")
        options.ready_file = ORVILAN_TRY(next_argument_value(rest, argument));
    else if (argument == "--git-commit")
        options.git_commit = ORVILAN_TRY(next_argument_value(rest, argument));
    else if (argument == "--binary-sha256")
        options.binary_sha256 = ORVILAN_TRY(next_argument_value(rest, argument));
    else if (argument == "--binary-size-bytes") {
        std::string value = ORVILAN_TRY(next_argument_value(rest, argument));
        options.binary_size_bytes
            = ORVILAN_TRY(parse_unsigned(value).context("--binary-size-bytes must be an integer"));
    } else if (argument == "--profile") {
        std::string value = ORVILAN_TRY(next_argument_value(rest, argument));
        options.profile = memory::parse_profile(value);
        if (!options.profile)
            return Error("--profile must be one of: short, soak");
    } else
        return Error("unknown benchmark argument: " + argument);
    return {};
}

// The mode count is settled first, so the later checks can rely on exactly one flag being set.
// Only the first fault found is reported.
Result<BenchmarkKind> check_combination(const Seen& seen, const BenchmarkOptions& options, bool has_report)
{
    if (seen.modes() == 0)
        return Error("--benchmark, --timing-probe, or --memory-probe is required");
    if (seen.modes() > 1)
        return Error("--benchmark, --timing-probe, and --memory-probe are mutually exclusive");
    if (seen.memory_probe && !options.profile)
        return Error("--memory-probe requires --profile short|soak");
    if (!seen.memory_probe && options.profile)
        return Error("--profile is only valid with --memory-probe");
    if (!has_report)
        return Error("--report is required in benchmark mode");
    if (seen.timing_probe)
        return BenchmarkKind::TimingProbe;
    return seen.memory_probe ? BenchmarkKind::MemoryProbe : BenchmarkKind::Benchmark;
}

Result<void> create_parent(
    const fs::path& path, std::string_view folder_context = "create benchmark directory")
{
    fs::path parent = path.parent_path();
    // A bare name such as report.json has an empty parent, so there is no folder to create.
    if (parent.empty())
        return {};
    std::error_code error;
    // With an error code the call reports a failure here instead of throwing; a folder that
    // already exists is not a failure.
    fs::create_directories(parent, error);
    if (error)
        return Error(platform::system_error_text(error.value()))
            .context(std::string(folder_context) + " " + parent.string());
    return {};
}

Result<void> write_whole(const fs::path& path, std::string_view bytes, std::string context)
{
    auto failure = platform::files::try_write_in_place(path, bytes);
    if (failure)
        return Error(platform::system_error_text(failure->error)).context(std::move(context));
    return {};
}

} // namespace

Result<BenchmarkOptions> BenchmarkOptions::parse(std::span<const std::string> arguments)
{
    BenchmarkOptions options {
        .git_commit = text_from_environment("ORVILAN_GIT_COMMIT"),
        .binary_sha256 = text_from_environment("ORVILAN_BINARY_SHA256"),
        .binary_size_bytes = size_from_environment(),
    };
    Seen seen;
    bool has_report = false;
    std::set<std::string> seen_arguments;
    std::span<const std::string> rest = arguments;
    while (!rest.empty()) {
        // The reference outlives the step below, since it points into the caller's arguments and
        // not into the span.
        const std::string& argument = rest.front();
        rest = rest.subspan(1);
        // Only option names reach this set, because read_option takes the values: "--report x
        // --ready-file x" passes, a second --report does not.
        if (!seen_arguments.insert(argument).second)
            return Error("duplicate benchmark argument: " + argument);
        ORVILAN_TRY(read_option(argument, rest, options, seen, has_report));
    }
    options.kind = ORVILAN_TRY(check_combination(seen, options, has_report));
    return options;
}

Result<std::string> next_argument_value(std::span<const std::string>& rest, std::string_view option)
{
    if (rest.empty())
        return Error(std::string(option) + " needs a value");
    const std::string& value = rest.front();
    // Without this, "--report --benchmark" would take the mode flag as the path. A value with a
    // single dash, such as "-x", is accepted.
    if (value.size() >= 2 && value.starts_with("--"))
        return Error(std::string(option) + " needs a value; found option " + value);
    rest = rest.subspan(1);
    return value;
}

Result<uint64_t> parse_unsigned(std::string_view text)
{
    if (text.empty())
        return Error("cannot parse integer from empty string");
    // One sign is dropped at most: "+42" gives 42, while "+" and "++42" are refused.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (digits.empty())
        return Error("invalid digit found in string");
    uint64_t value = 0;
    constexpr uint64_t MAX = ~uint64_t(0);
    for (char digit : digits) {
        if (digit < '0' || digit > '9')
            return Error("invalid digit found in string");
        uint64_t next = uint64_t(digit - '0');
        // Tested before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit
        // of 5 gives exactly the maximum and passes; with 6 the bound drops to 1844674407370955160
        // and the number is refused.
        if (value > (MAX - next) / 10)
            return Error("number too large to fit in target type");
        value = value * 10 + next;
    }
    return value;
}

Result<void> write_ready(const fs::path& path)
{
    ORVILAN_TRY(create_parent(path));
    return write_whole(path, READY_TEXT, "write renderer readiness file " + path.string());
}

Result<void> write_report_file(const fs::path& path, std::string_view json_text)
{
    ORVILAN_TRY(create_parent(path));
    return write_whole(path, json_text, "write report " + path.string());
}

Result<void> write_file(
    const fs::path& path, std::string_view bytes, std::string_view folder_context, std::string write_context)
{
    ORVILAN_TRY(create_parent(path, folder_context));
    return write_whole(path, bytes, std::move(write_context));
}

} // namespace benchmark
