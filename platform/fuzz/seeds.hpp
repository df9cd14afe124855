// The seed mode of a fuzz target: run with ORVILAN_FUZZ_SEEDS set (as scripts/fuzz.sh does), it writes
// the seeds it makes into that folder and ends instead of fuzzing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::fuzz {

/// Called from LLVMFuzzerInitialize; `make` gives the seeds. Returns only when none were asked for.
template <typename Make> int seed_mode(Make make)
{
    const char* folder = std::getenv("ORVILAN_FUZZ_SEEDS");
    if (!folder)
        return 0;
    std::filesystem::create_directories(folder);
    size_t index = 0;
    for (const std::string& seed : make()) {
        std::ofstream(std::filesystem::path(folder) / ("seed-" + std::to_string(index++)), std::ios::binary)
            << seed;
    }
    std::exit(0);
}

} // namespace platform::fuzz
