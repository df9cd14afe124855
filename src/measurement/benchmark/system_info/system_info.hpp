// What machine and process a measurement ran on: the host description, read from the environment and
// judged against the certification floor host, and the process memory record of a memory checkpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_info {

struct SystemInfo {
    static constexpr std::string_view RECORD_NAME = "SystemInfo";
    std::optional<std::string> os_name;
    std::optional<std::string> os_version;
    std::optional<std::string> os_build;
    std::string architecture;
    std::optional<std::string> cpu_model;
    std::optional<uint64_t> physical_cores;
    uint64_t logical_threads = 1;
    std::optional<uint64_t> ram_mb;
    std::optional<std::string> gpu_model;
    std::optional<std::string> gpu_driver;
    std::optional<bool> integrated_gpu;
    std::optional<bool> dx11_capable;
    std::optional<std::string> power_scheme;
    std::optional<bool> ac_power;
    std::optional<uint32_t> dpi_percent;
    std::optional<uint32_t> display_width;
    std::optional<uint32_t> display_height;
    std::optional<uint32_t> refresh_rate_hz;
    uint32_t benchmark_window_width = 1280;
    uint32_t benchmark_window_height = 720;
    std::optional<float> observed_scale_factor;
    std::optional<std::string> storage_media;
    std::optional<std::string> windows_sdk;
    std::optional<std::string> msvc_version;
    std::optional<std::string> cmake_version;
    std::optional<std::string> fxc_path;
    bool certifiable_floor_device = false;
    std::vector<std::string> classification_reasons;

    /// The host as the ORVILAN_* variables describe it, classified. Cannot fail.
    static SystemInfo collect();
    /// Recomputes `certifiable_floor_device` and `classification_reasons` from the other members.
    void classify();

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("os_name", self.os_name);
        visit("os_version", self.os_version);
        visit("os_build", self.os_build);
        visit("architecture", self.architecture);
        visit("cpu_model", self.cpu_model);
        visit("physical_cores", self.physical_cores);
        visit("logical_threads", self.logical_threads);
        visit("ram_mb", self.ram_mb);
        visit("gpu_model", self.gpu_model);
        visit("gpu_driver", self.gpu_driver);
        visit("integrated_gpu", self.integrated_gpu);
        visit("dx11_capable", self.dx11_capable);
        visit("power_scheme", self.power_scheme);
        visit("ac_power", self.ac_power);
        visit("dpi_percent", self.dpi_percent);
        visit("display_width", self.display_width);
        visit("display_height", self.display_height);
        visit("refresh_rate_hz", self.refresh_rate_hz);
        visit("benchmark_window_width", self.benchmark_window_width);
        visit("benchmark_window_height", self.benchmark_window_height);
        visit("observed_scale_factor", self.observed_scale_factor);
        visit("storage_media", self.storage_media);
        visit("windows_sdk", self.windows_sdk);
        visit("msvc_version", self.msvc_version);
        visit("cmake_version", self.cmake_version);
        visit("fxc_path", self.fxc_path);
        visit("certifiable_floor_device", self.certifiable_floor_device);
        visit("classification_reasons", self.classification_reasons);
    }
    bool operator==(const SystemInfo&) const = default;
};

/// The architecture this program was built for: "x86_64", "aarch64", or the compiler's own name.
std::string_view build_architecture();

/// One variable as an unsigned number: an optional "+" and decimal digits only, within the width.
std::optional<uint64_t> env_usize(const char* name);
std::optional<uint32_t> env_u32(const char* name);
/// "1", "true", "yes" or "0", "false", "no", in any ASCII case.
std::optional<bool> env_bool(const char* name);
/// The value when set, valid UTF-8 and not blank; kept with its white space.
std::optional<std::string> env_text(const char* name);

/// The process memory counters of a checkpoint. This operating system offers none of them.
struct ProcessMemorySnapshot {
    static constexpr std::string_view RECORD_NAME = "ProcessMemorySnapshot";
    std::optional<uint64_t> working_set_bytes;
    std::optional<uint64_t> peak_working_set_bytes;
    std::optional<uint64_t> private_usage_bytes;
    std::optional<uint64_t> pagefile_usage_bytes;
    std::optional<uint64_t> peak_pagefile_usage_bytes;
    std::optional<uint64_t> committed_virtual_bytes;
    std::optional<uint64_t> resident_page_count;
    std::optional<uint64_t> resident_private_bytes;
    std::optional<uint64_t> resident_shared_bytes;
    bool classification_complete = false;
    std::optional<std::string> unavailable_reason;

    static ProcessMemorySnapshot capture();
    /// All nine counters present and the resident memory fully classified.
    bool is_complete() const;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("working_set_bytes", self.working_set_bytes);
        visit("peak_working_set_bytes", self.peak_working_set_bytes);
        visit("private_usage_bytes", self.private_usage_bytes);
        visit("pagefile_usage_bytes", self.pagefile_usage_bytes);
        visit("peak_pagefile_usage_bytes", self.peak_pagefile_usage_bytes);
        visit("committed_virtual_bytes", self.committed_virtual_bytes);
        visit("resident_page_count", self.resident_page_count);
        visit("resident_private_bytes", self.resident_private_bytes);
        visit("resident_shared_bytes", self.resident_shared_bytes);
        visit("classification_complete", self.classification_complete);
        visit("unavailable_reason", self.unavailable_reason);
    }
    bool operator==(const ProcessMemorySnapshot&) const = default;
};

inline constexpr std::string_view PROCESS_MEMORY_UNAVAILABLE
    = "PROCESS_MEMORY_COUNTERS_EX is unavailable on this operating system";

} // namespace system_info
