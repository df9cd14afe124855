// Writing transcripts as the agent does, for the tests of this folder.
#pragma once

#include "platform/temp_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace live_diff::test {

/// `count` times `byte`, then `after`: built in place, which keeps g++ 12's bounds warnings quiet.
inline std::string chars(size_t count, char byte, std::string_view after = {})
{
    std::string text(count, byte);
    text += after;
    return text;
}

inline void append(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file << bytes;
    ASSERT_TRUE(file.flush()) << path;
}

inline void write(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    ASSERT_TRUE(file.flush()) << path;
}

inline void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when)
{
    const auto since_epoch = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const struct timespec time {
        seconds.count(),
            long(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count())
    };
    const struct timespec times[2] = { time, time };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

/// Sets the file's modification time to `age` before now (a negative age lies in the future).
inline void set_age(const std::filesystem::path& path, std::chrono::seconds age)
{
    set_modified(path, std::chrono::system_clock::now() - age);
}

/// A user prompt line, as Claude Code writes one, with a time stamp `second` seconds into a day.
inline std::string prompt_line(std::string_view text, int second = 0)
{
    char time[32];
    std::snprintf(time, sizeof time, "2026-01-14T10:%02d:%02d.000Z", (second / 60) % 60, second % 60);
    return R"({"parentUuid":null,"isSidechain":false,"cwd":"/work/app","sessionId":"s1","version":"2.1.17","gitBranch":"main","type":"user","message":{"role":"user","content":")"
        + std::string(text) + R"("},"uuid":"u1","timestamp":")" + time + "\"}\n";
}

/// HOME in a fresh folder and USERPROFILE unset for the life of the object.
class ScopedHome {
public:
    ScopedHome()
    {
        remember("HOME", m_home);
        remember("USERPROFILE", m_profile);
        ::setenv("HOME", m_folder.path().c_str(), 1);
        ::unsetenv("USERPROFILE");
    }
    ~ScopedHome()
    {
        restore("HOME", m_home);
        restore("USERPROFILE", m_profile);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::filesystem::path& path() const { return m_folder.path(); }
    std::filesystem::path projects() const { return m_folder.path() / ".claude" / "projects"; }

private:
    static void remember(const char* name, std::optional<std::string>& value)
    {
        if (const char* current = std::getenv(name))
            value = current;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    platform::TempFolder m_folder;
    std::optional<std::string> m_home;
    std::optional<std::string> m_profile;
};

} // namespace live_diff::test
