// Files for fuzz targets whose readers take a path: one private folder per run, in memory where the
// system has /dev/shm (a reader that flushes what it writes then costs no disk time), removed at exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace platform::fuzz {

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::error_code error;
        const bool shm = std::filesystem::is_directory("/dev/shm", error);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (shm ? std::string("/dev/shm") : std::string(tmp && *tmp ? tmp : "/tmp"))
            + "/orvilan-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("orvilan fuzz: no scratch folder");
            std::abort();
        }
        m_path = pattern;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// The run's folder, made at first use.
inline const std::filesystem::path& scratch()
{
    static ScratchFolder folder;
    return folder.path();
}

/// Makes `path` hold exactly `bytes`, creating its folders.
inline void put(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace platform::fuzz
