/*
 * Describes the host from environment variables and judges that description against a fixed set of
 * floor-device conditions. Text passes through raw_value, the typed parsers turn it into
 * optionals, and collect gathers the results before handing them to classify. A variable that is
 * unset, blank or malformed ends up as an empty optional, which classify reports as missing
 * evidence for the members it examines. The verdict flag is true exactly when the list of reasons
 * is empty. The process memory record is built separately and carries a reason in place of
 * counters.
 */
#include "measurement/benchmark/system_info/system_info.hpp"

#include "measurement/benchmark/metrics/text_forms.hpp"
#include "platform/files.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <sched.h>

namespace system_info {
namespace {

// Common gate for every variable read here, so the typed parsers below never see a null, blank or
// badly encoded value.
std::optional<std::string> raw_value(const char* name)
{
    const char* value = std::getenv(name);
    // The null test has to come first: the short circuit keeps the two text checks from receiving
    // a null pointer.
    if (value == nullptr || !platform::files::is_valid_utf8(value) || metrics::is_blank(value))
        return std::nullopt;
    // Copied out because the buffer getenv returns belongs to the environment and a later change
    // to it may overwrite the text.
    return std::string(value);
}

std::optional<uint64_t> unsigned_up_to(const char* name, uint64_t max)
{
    auto value = raw_value(name);
    if (!value)
        return std::nullopt;
    std::string_view digits = *value;
    // One plus sign is dropped. A second one, a minus sign or surrounding white space fails the
    // digit test in the loop, as raw_value does not trim.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // A lone "+" would otherwise skip the loop and come back as 0.
    if (digits.empty())
        return std::nullopt;
    uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying so the product cannot wrap. With max 4294967295 and number
        // 429496729, a digit of 5 gives a bound of 429496729 and is accepted, while 6 gives
        // 429496728 and is rejected. The subtraction needs max to be at least 9, which both
        // callers satisfy.
        if (number > (max - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

// Works on its own copy, ignores the locale and changes A to Z alone, so the bytes of multi-byte
// UTF-8 characters pass through intact.
std::string lower_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

uint64_t available_processors()
{
    // The affinity mask counts the processors this thread may run on, so a process pinned to 2 of
    // 8 gets 2. The call can fail, for instance when the kernel's mask is larger than this set,
    // and then the library count below is used.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return uint64_t(count);
    }
    const unsigned count = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when it cannot tell; the result is kept at 1 or more.
    return count > 0 ? count : 1;
}

} // namespace

// Chosen by the preprocessor, so it names the build target and not the running machine: a 32-bit
// x86 build reports "x86" even on a 64-bit host, and classify then adds a reason.
std::string_view build_architecture()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv)
    return "riscv64";
#else
    return "unknown";
#endif
}

std::optional<std::string> env_text(const char* name)
{
    return raw_value(name);
}

std::optional<uint64_t> env_usize(const char* name)
{
    return unsigned_up_to(name, std::numeric_limits<uint64_t>::max());
}

std::optional<uint32_t> env_u32(const char* name)
{
    // The limit guarantees that the cast below loses no bits: 4294967296 yields no value instead
    // of wrapping to 0.
    auto value = unsigned_up_to(name, std::numeric_limits<uint32_t>::max());
    return value ? std::optional<uint32_t>(uint32_t(*value)) : std::nullopt;
}

std::optional<bool> env_bool(const char* name)
{
    auto value = raw_value(name);
    if (!value)
        return std::nullopt;
    // No trimming takes place, so " true" matches nothing. Unknown words such as "on" yield no
    // value, which classify treats as missing evidence and not as false.
    const std::string lowered = lower_ascii(*value);
    if (lowered == "1" || lowered == "true" || lowered == "yes")
        return true;
    if (lowered == "0" || lowered == "false" || lowered == "no")
        return false;
    return std::nullopt;
}

SystemInfo SystemInfo::collect()
{
    SystemInfo info;
    info.os_name = env_text("ORVILAN_OS_NAME");
    info.os_version = env_text("ORVILAN_OS_VERSION");
    info.os_build = env_text("ORVILAN_OS_BUILD");
    info.cpu_model = env_text("ORVILAN_CPU_MODEL");
    if (!info.cpu_model)
        info.cpu_model = env_text("PROCESSOR_IDENTIFIER");
    info.physical_cores = env_usize("ORVILAN_PHYSICAL_CORES");
    auto threads = env_usize("ORVILAN_LOGICAL_THREADS");
    // The variable wins over detection: "4" on a 16-processor host records 4.
    info.logical_threads = threads ? *threads : available_processors();
    info.ram_mb = env_usize("ORVILAN_RAM_MB");
    info.gpu_model = env_text("ORVILAN_GPU_MODEL");
    info.gpu_driver = env_text("ORVILAN_GPU_DRIVER");
    info.integrated_gpu = env_bool("ORVILAN_GPU_INTEGRATED");
    info.dx11_capable = env_bool("ORVILAN_DX11_CAPABLE");
    info.power_scheme = env_text("ORVILAN_POWER_SCHEME");
    info.ac_power = env_bool("ORVILAN_AC_POWER");
    info.dpi_percent = env_u32("ORVILAN_DPI_PERCENT");
    info.display_width = env_u32("ORVILAN_DISPLAY_WIDTH");
    info.display_height = env_u32("ORVILAN_DISPLAY_HEIGHT");
    info.refresh_rate_hz = env_u32("ORVILAN_REFRESH_HZ");
    info.storage_media = env_text("ORVILAN_STORAGE_MEDIA");
    info.windows_sdk = env_text("ORVILAN_WINDOWS_SDK");
    info.msvc_version = env_text("ORVILAN_MSVC_VERSION");
    info.cmake_version = env_text("ORVILAN_CMAKE_VERSION");
    info.fxc_path = env_text("ORVILAN_FXC_PATH");
    info.architecture = std::string(build_architecture());
    // Has to come after the assignments it judges. The benchmark window still holds its defaults
    // here and the observed scale is empty, so code that sets them later must call classify again.
    info.classify();
    return info;
}

void SystemInfo::classify()
{
    // Collected in a fresh list that replaces the member at the end, so repeated calls do not pile
    // up reasons.
    std::vector<std::string> reasons;
    // This search is case-sensitive, unlike the storage and power checks: "Windows 11 Pro"
    // matches, "windows 11" does not.
    if (!os_name
        || (os_name->find("Windows 10") == std::string::npos
            && os_name->find("Windows 11") == std::string::npos))
        reasons.emplace_back("OS is not evidenced as Windows 10 or Windows 11");
    if (architecture != "x86_64")
        reasons.push_back("architecture " + architecture + " is not x86_64");
    if (logical_threads != 4)
        reasons.push_back(
            "logical thread count " + std::to_string(logical_threads) + " is not the four-thread floor");
    // Both bounds are inclusive, 7 x 1024 and 9 x 1024, so a host reporting 7900 MB still counts
    // as 8 GB.
    if (!ram_mb)
        reasons.emplace_back("RAM evidence is unavailable");
    else if (*ram_mb < 7168 || *ram_mb > 9216)
        reasons.push_back("RAM " + std::to_string(*ram_mb) + " MB is not an 8 GB floor device");
    // The first test asks whether a value exists, the second reads it; unknown and false get
    // different sentences.
    if (!integrated_gpu)
        reasons.emplace_back("integrated-GPU evidence is unavailable");
    else if (!*integrated_gpu)
        reasons.emplace_back("GPU is not integrated");
    if (!dx11_capable)
        reasons.emplace_back("DX11 capability evidence is unavailable");
    else if (!*dx11_capable)
        reasons.emplace_back("GPU is not evidenced as DX11-capable");
    if (!storage_media)
        reasons.emplace_back("SSD evidence is unavailable");
    else if (lower_ascii(*storage_media).find("ssd") == std::string::npos)
        reasons.push_back("system storage is " + *storage_media + ", not SSD");
    // One missing dimension is enough to stop here, since the next branch dereferences both.
    if (!display_width || !display_height)
        reasons.emplace_back("display resolution evidence is unavailable");
    else if (*display_width != 1366 || *display_height != 768)
        reasons.push_back("display " + std::to_string(*display_width) + "x" + std::to_string(*display_height)
            + " is not the 1366x768 certification floor");
    if (!dpi_percent)
        reasons.emplace_back("display scaling evidence is unavailable");
    else if (*dpi_percent != 100)
        reasons.push_back("display scaling is " + std::to_string(*dpi_percent) + "%, not 100%");
    if (!ac_power)
        reasons.emplace_back("AC-power evidence is unavailable");
    else if (!*ac_power)
        reasons.emplace_back("device is not on AC power");
    if (!power_scheme)
        reasons.emplace_back("power-scheme evidence is unavailable");
    else if (lower_ascii(*power_scheme).find("balanced") == std::string::npos)
        reasons.push_back("power scheme is not Balanced: " + *power_scheme);
    if (benchmark_window_width != 1280 || benchmark_window_height != 720)
        reasons.push_back("benchmark window is " + std::to_string(benchmark_window_width) + "x"
            + std::to_string(benchmark_window_height) + ", not 1280x720");
    if (observed_scale_factor && dpi_percent) {
        const float expected = float(*dpi_percent) / 100.0f;
        const float difference = std::fabs(*observed_scale_factor - expected);
        // Written as a negated comparison so that a NaN scale counts as a disagreement. At 125%
        // the expected scale is 1.25: an observed 1.26 is accepted and 1.30 adds a reason.
        if (!(difference <= 0.02f))
            reasons.push_back("observed " + std::string(metrics::UI_FRAMEWORK_NAME) + " scale "
                + metrics::fixed3(double(*observed_scale_factor)) + " disagrees with "
                + std::to_string(*dpi_percent) + "% display scaling");
    }
    // Read before the move below, after which the local list's contents are unspecified.
    certifiable_floor_device = reasons.empty();
    classification_reasons = std::move(reasons);
}

// Fills in the reason and leaves every counter empty, so is_complete returns false for the result.
ProcessMemorySnapshot ProcessMemorySnapshot::capture()
{
    ProcessMemorySnapshot snapshot;
    snapshot.unavailable_reason = std::string(PROCESS_MEMORY_UNAVAILABLE);
    return snapshot;
}

bool ProcessMemorySnapshot::is_complete() const
{
    // Tests that the counters are present, not their values: a counter of 0 still counts as
    // recorded.
    return working_set_bytes && peak_working_set_bytes && private_usage_bytes && pagefile_usage_bytes
        && peak_pagefile_usage_bytes && committed_virtual_bytes && resident_page_count
        && resident_private_bytes && resident_shared_bytes && classification_complete;
}

} // namespace system_info
