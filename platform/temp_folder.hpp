// A private temporary folder that is removed with everything in it when dropped.
#pragma once

#include "platform/result.hpp"

#include <filesystem>

namespace platform {

/// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp), removed with its
/// contents when dropped. Tests use the default constructor; code that must not abort uses `create()`.
class TempFolder {
public:
    static Result<TempFolder> create();
    /// Aborts with a message on standard error when no folder can be made.
    TempFolder();
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return m_path; }

private:
    explicit TempFolder(std::filesystem::path path);
    void remove();
    std::filesystem::path m_path;
};

} // namespace platform
