/*
 * Makes a uniquely named folder with mkdtemp and deletes it, contents included, when its owner is
 * destroyed or assigned over. An empty m_path marks an object that owns nothing: moves empty their
 * source, and remove then returns early.
 */
#include "platform/temp_folder.hpp"

#include "platform/quote.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace platform {

Result<TempFolder> TempFolder::create()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so `pattern` then
    // holds the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvilan-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return Error("could not create a temporary folder in " + platform::quoted(pattern),
            Error(system_error_text(errno)));
    return TempFolder(std::filesystem::path(pattern));
}

TempFolder::TempFolder()
{
    auto created = create();
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().text().c_str());
        std::abort();
    }
    // `created` is destroyed on return; were its path left set, it would delete the new folder.
    m_path = std::exchange(created->m_path, {});
}

TempFolder::TempFolder(std::filesystem::path path)
    : m_path(std::move(path))
{
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

TempFolder::~TempFolder()
{
    remove();
}

void TempFolder::remove()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
}

} // namespace platform
