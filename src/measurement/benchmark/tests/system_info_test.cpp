/*
 * Checks how a host description is collected from environment variables and judged against one
 * fixed floor machine. collect reads the variables and classifies the result; the tests then often
 * set the architecture to x86_64 and classify again, so that the outcome does not depend on the
 * build. Each rule that is not met, or has no usable evidence, adds a sentence to
 * classification_reasons, and a host with no reasons qualifies. The fixture guards the
 * environment, which the whole process shares. The remaining tests cover the process memory
 * counters and the JSON form.
 */
#include "measurement/benchmark/system_info/system_info.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include <sched.h>

namespace system_info {
namespace {

// A variable that collect reads but that is absent from this list would let the real host's value
// into the tests. PROCESSOR_IDENTIFIER is here because it stands in for a blank CPU model.
constexpr const char* HOST_VARIABLES[] = { "ORVILAN_OS_NAME", "ORVILAN_OS_VERSION", "ORVILAN_OS_BUILD",
    "ORVILAN_CPU_MODEL", "ORVILAN_PHYSICAL_CORES", "ORVILAN_LOGICAL_THREADS", "ORVILAN_RAM_MB",
    "ORVILAN_GPU_MODEL", "ORVILAN_GPU_DRIVER", "ORVILAN_GPU_INTEGRATED", "ORVILAN_DX11_CAPABLE",
    "ORVILAN_POWER_SCHEME", "ORVILAN_AC_POWER", "ORVILAN_DPI_PERCENT", "ORVILAN_DISPLAY_WIDTH",
    "ORVILAN_DISPLAY_HEIGHT", "ORVILAN_REFRESH_HZ", "ORVILAN_STORAGE_MEDIA", "ORVILAN_WINDOWS_SDK",
    "ORVILAN_MSVC_VERSION", "ORVILAN_CMAKE_VERSION", "ORVILAN_FXC_PATH", "PROCESSOR_IDENTIFIER" };

// The host variables cleared for each test and put back after it.
class HostDescription : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : HOST_VARIABLES) {
            // Saved before it is cleared; a variable that does not exist gets no entry and stays
            // unset after the test.
            if (const char* value = std::getenv(name))
                m_saved[name] = value;
            ::unsetenv(name);
        }
    }
    void TearDown() override
    {
        // Everything is cleared before the saved values return, so what a test has set does not
        // outlive it.
        for (const char* name : HOST_VARIABLES)
            ::unsetenv(name);
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
    // Sets values that satisfy each rule except the one on architecture, which comes from the
    // build. Calling it again undoes a change to one of these variables, but leaves others, such
    // as the CPU model, as they are.
    static void set_floor_host()
    {
        set("ORVILAN_OS_NAME", "Microsoft Windows 11 Pro");
        set("ORVILAN_LOGICAL_THREADS", "4");
        set("ORVILAN_RAM_MB", "8192");
        set("ORVILAN_GPU_INTEGRATED", "true");
        set("ORVILAN_DX11_CAPABLE", "true");
        set("ORVILAN_STORAGE_MEDIA", "SSD (NVMe)");
        set("ORVILAN_DISPLAY_WIDTH", "1366");
        set("ORVILAN_DISPLAY_HEIGHT", "768");
        set("ORVILAN_DPI_PERCENT", "100");
        set("ORVILAN_AC_POWER", "yes");
        set("ORVILAN_POWER_SCHEME", "Balanced");
    }

    std::map<std::string, std::string> m_saved;
};

// Counts the processors this process may run on, not those in the machine: pinned to 2 of 8, it
// gives 2. collect must arrive at the same number when no thread count is set.
uint64_t processors()
{
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    return uint64_t(CPU_COUNT(&set));
}

TEST_F(HostDescription, WithNothingSetEveryFloorRuleGivesItsReason)
{
    SystemInfo info = SystemInfo::collect();
    EXPECT_EQ(info.architecture, build_architecture());
    EXPECT_EQ(info.logical_threads, processors());
    EXPECT_EQ(info.benchmark_window_width, 1280u);
    EXPECT_EQ(info.benchmark_window_height, 720u);
    // Any one of these having a value would make the whole expression true, so a single check
    // covers four fields.
    EXPECT_FALSE(info.os_name || info.ram_mb || info.cpu_model || info.observed_scale_factor);
    EXPECT_FALSE(info.certifiable_floor_device);
    // The expected list is built in the order of the rules, because comparing vectors checks order
    // as well as content.
    std::vector<std::string> reasons = { "OS is not evidenced as Windows 10 or Windows 11" };
    // Architecture and thread count are known even with nothing set, so their reasons depend on
    // the machine running the test. Four processors on x86-64 leave nine reasons; eight on another
    // architecture give eleven.
    if (info.architecture != "x86_64")
        reasons.push_back("architecture " + info.architecture + " is not x86_64");
    if (processors() != 4)
        reasons.push_back(
            "logical thread count " + std::to_string(processors()) + " is not the four-thread floor");
    for (const char* reason : { "RAM evidence is unavailable", "integrated-GPU evidence is unavailable",
             "DX11 capability evidence is unavailable", "SSD evidence is unavailable",
             "display resolution evidence is unavailable", "display scaling evidence is unavailable",
             "AC-power evidence is unavailable", "power-scheme evidence is unavailable" })
        reasons.emplace_back(reason);
    EXPECT_EQ(info.classification_reasons, reasons);
}

TEST_F(HostDescription, TheFloorHostLeavesOnlyTheBuildsArchitecture)
{
    set_floor_host();
    SystemInfo info = SystemInfo::collect();
    if (build_architecture() == "x86_64") {
        EXPECT_TRUE(info.certifiable_floor_device);
        EXPECT_TRUE(info.classification_reasons.empty());
    } else {
        EXPECT_EQ(info.classification_reasons,
            std::vector<std::string> {
                "architecture " + std::string(build_architecture()) + " is not x86_64" });
    }
    info.architecture = "x86_64";
    // Called twice on purpose. classify has to start from an empty list: otherwise the reason from
    // collect would remain on another architecture, and repeated calls could pile up entries.
    info.classify();
    info.classify();
    EXPECT_TRUE(info.certifiable_floor_device);
    EXPECT_TRUE(info.classification_reasons.empty());
}

TEST_F(HostDescription, EachVariableIsReadByItsKind)
{
    struct Case {
        const char* variable;
        const char* value;
        const char* reason; // the one reason left once the rest is the floor host on x86-64
    };
    // A value that cannot be read counts as missing evidence, while one that is read but wrong is
    // named in the reason. So "8192MB" is unavailable and 7167 is refused by number; 7168 and 9216
    // both pass. A thread count of 0 is judged as 0 and not replaced by the real count. 4294967296
    // is 2^32, too large for 32 bits. Letter case matters for the Windows name but not for yes and
    // no, the storage or the power scheme.
    const Case cases[] = {
        { "ORVILAN_OS_NAME", " Windows 11 Pro ", nullptr },
        { "ORVILAN_OS_NAME", "windows 11 pro", "OS is not evidenced as Windows 10 or Windows 11" },
        { "ORVILAN_RAM_MB", "7168", nullptr },
        { "ORVILAN_RAM_MB", "9216", nullptr },
        { "ORVILAN_RAM_MB", "+8192", nullptr },
        { "ORVILAN_RAM_MB", "7167", "RAM 7167 MB is not an 8 GB floor device" },
        { "ORVILAN_RAM_MB", " 8192", "RAM evidence is unavailable" },
        { "ORVILAN_RAM_MB", "8192MB", "RAM evidence is unavailable" },
        { "ORVILAN_RAM_MB", "-8192", "RAM evidence is unavailable" },
        { "ORVILAN_RAM_MB", "+", "RAM evidence is unavailable" },
        { "ORVILAN_DPI_PERCENT", "4294967296", "display scaling evidence is unavailable" },
        { "ORVILAN_DPI_PERCENT", "0", "display scaling is 0%, not 100%" },
        { "ORVILAN_AC_POWER", "YES", nullptr },
        { "ORVILAN_AC_POWER", "True", nullptr },
        { "ORVILAN_AC_POWER", "1", nullptr },
        { "ORVILAN_AC_POWER", "No", "device is not on AC power" },
        { "ORVILAN_AC_POWER", "0", "device is not on AC power" },
        { "ORVILAN_AC_POWER", "on", "AC-power evidence is unavailable" },
        { "ORVILAN_AC_POWER", "y", "AC-power evidence is unavailable" },
        { "ORVILAN_AC_POWER", " true", "AC-power evidence is unavailable" },
        { "ORVILAN_AC_POWER", "   ", "AC-power evidence is unavailable" },
        { "ORVILAN_LOGICAL_THREADS", "0", "logical thread count 0 is not the four-thread floor" },
        { "ORVILAN_DISPLAY_WIDTH", "1920", "display 1920x768 is not the 1366x768 certification floor" },
        { "ORVILAN_STORAGE_MEDIA", "Ssd", nullptr },
        { "ORVILAN_STORAGE_MEDIA", "HDD", "system storage is HDD, not SSD" },
        { "ORVILAN_POWER_SCHEME", "BALANCED (custom)", nullptr },
        { "ORVILAN_POWER_SCHEME", "High performance", "power scheme is not Balanced: High performance" },
        { "ORVILAN_GPU_INTEGRATED", "false", "GPU is not integrated" },
        { "ORVILAN_DX11_CAPABLE", "no", "GPU is not evidenced as DX11-capable" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // Has to come before the row's own value, since it also resets the variable that the
        // previous row changed.
        set_floor_host();
        set(c.variable, c.value);
        SystemInfo info = SystemInfo::collect();
        info.architecture = "x86_64";
        // collect has already judged the host with the build's architecture, so the reasons must
        // be worked out again after the change.
        info.classify();
        std::vector<std::string> expected;
        // A null reason means the value is accepted and the list must be empty.
        if (c.reason)
            expected.emplace_back(c.reason);
        EXPECT_EQ(info.classification_reasons, expected);
    }
    set_floor_host();
    set("ORVILAN_OS_NAME", " Windows 11 Pro ");
    // The spaces around the name do not hinder the rule, but the stored text keeps them.
    EXPECT_EQ(SystemInfo::collect().os_name, " Windows 11 Pro ");
}

TEST_F(HostDescription, CpuModelFallsBackAndDisplayNeedsBothSides)
{
    set("ORVILAN_CPU_MODEL", "   ");
    set("PROCESSOR_IDENTIFIER", "Intel64 Family 6");
    // A model made up of blanks counts as absent, so the fallback is used.
    EXPECT_EQ(SystemInfo::collect().cpu_model, "Intel64 Family 6");
    set("PROCESSOR_IDENTIFIER", "  ");
    // With both blank the field is empty instead of holding spaces.
    EXPECT_FALSE(SystemInfo::collect().cpu_model);

    set_floor_host();
    ::unsetenv("ORVILAN_DISPLAY_HEIGHT");
    // The width of 1366 is still set. One side alone is no evidence, so there is a single reason
    // for the pair and no display size with a gap in it.
    SystemInfo info = SystemInfo::collect();
    info.architecture = "x86_64";
    info.classify();
    EXPECT_EQ(info.classification_reasons,
        std::vector<std::string> { "display resolution evidence is unavailable" });
}

TEST_F(HostDescription, ObservedWindowAndScale)
{
    // Once is enough here: the rows change no variable but the scaling, and each row sets that
    // one.
    set_floor_host();
    struct Case {
        uint32_t width;
        float scale;
        const char* dpi;
        std::vector<std::string> reasons;
    };
    // A scale may differ from the configured one by about 0.02: 1.02 passes at 100% and 1.021 does
    // not. At 125% a scale of 1.25 agrees, so the only reason left is that scaling is not 100%.
    // The text shows the scale with three decimals.
    const Case cases[] = {
        { 1280, 1.02f, "100", {} },
        { 1280, 1.021f, "100", { "observed gui scale 1.021 disagrees with 100% display scaling" } },
        { 1280, 1.25f, "100", { "observed gui scale 1.250 disagrees with 100% display scaling" } },
        { 1280, 1.25f, "125", { "display scaling is 125%, not 100%" } },
        { 1279, 1.0f, "100", { "benchmark window is 1279x720, not 1280x720" } },
    };
    for (const Case& c : cases) {
        set("ORVILAN_DPI_PERCENT", c.dpi);
        SystemInfo info = SystemInfo::collect();
        info.architecture = "x86_64";
        // Width and scale are written over the collected values, as no variable supplies them;
        // classify then has to run again to see them.
        info.benchmark_window_width = c.width;
        info.observed_scale_factor = c.scale;
        info.classify();
        EXPECT_EQ(info.classification_reasons, c.reasons);
    }
}

TEST(ProcessMemory, TheCountersAreUnavailableHere)
{
    ProcessMemorySnapshot snapshot = ProcessMemorySnapshot::capture();
    EXPECT_FALSE(snapshot.is_complete());
    auto text = platform::json::write(metrics::json_record::to_json(snapshot));
    ASSERT_TRUE(text);
    // Missing counters are written as null, neither left out nor 0, so a reader can tell "not
    // measured" from a real zero. The order of the fields is fixed as well.
    EXPECT_EQ(*text,
        "{\"working_set_bytes\":null,\"peak_working_set_bytes\":null,\"private_usage_bytes\":null,"
        "\"pagefile_usage_bytes\":null,\"peak_pagefile_usage_bytes\":null,\"committed_virtual_bytes\":null,"
        "\"resident_page_count\":null,\"resident_private_bytes\":null,\"resident_shared_bytes\":null,"
        "\"classification_complete\":false,"
        "\"unavailable_reason\":\"PROCESS_MEMORY_COUNTERS_EX is unavailable on this operating system\"}");
}

TEST(HostDescriptionJson, ReadingKeepsTheStoredClassification)
{
    SystemInfo info;
    info.architecture = "aarch64";
    info.observed_scale_factor = 2.0f;
    // Built by hand, not collected, so the environment has no influence, and the list of reasons
    // is filled before the round trip.
    info.classify();
    std::string text = *platform::json::write(metrics::json_record::to_json(info));
    // A whole number keeps its decimal point in the text.
    EXPECT_NE(text.find("\"observed_scale_factor\":2.0"), std::string::npos);
    auto back = metrics::json_record::parse<SystemInfo>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, info);

    std::string edited = text;
    // The 15 characters are the whole os_name entry with its comma. Parsing still succeeds, so a
    // field the reader does not know is skipped and a missing optional one is allowed.
    edited.replace(edited.find("\"os_name\":null,"), 15, "\"extra\":[1],");
    EXPECT_TRUE(metrics::json_record::parse<SystemInfo>(edited));
    edited = text;
    // Position 1 is just behind the opening brace, so this ram_mb comes before the regular one and
    // makes it a duplicate.
    edited.insert(1, "\"ram_mb\":1,");
    auto twice = metrics::json_record::parse<SystemInfo>(edited);
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().text().find("duplicate field \"ram_mb\""), std::string::npos);
    edited = text;
    // The 20 characters cover the name and its null. 4294967296 is one more than 32 bits hold and
    // has to be refused, not wrapped to 0.
    edited.replace(edited.find("\"display_width\":null"), 20, "\"display_width\":4294967296");
    EXPECT_FALSE(metrics::json_record::parse<SystemInfo>(edited));
}

} // namespace
} // namespace system_info
