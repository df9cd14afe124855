/*
 * Gathers the build's constants into one static DesktopBuildInfo and formats them as display
 * labels. current() gives the shared record; the label methods build a new string from it on each
 * call.
 */
#include "shell/build_info.hpp"

#include "build_info_values.hpp"

#include <algorithm>

namespace build_info {
namespace {

constexpr size_t SHORT_COMMIT = 7;

bool is_hex_digit(char character)
{
    // Plain comparisons also hold for negative char values, which std::isxdigit does not accept.
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f')
        || (character >= 'A' && character <= 'F');
}

std::string_view shown_commit(std::string_view commit)
{
    // Only a hash is cut: "2fa1536c9" becomes "2fa1536", a seven-digit hash stays as it is, and a
    // word such as "unknown" fails the digit test and stays whole.
    bool shortens = commit.size() > 6 && std::all_of(commit.begin(), commit.end(), is_hex_digit);
    return shortens ? commit.substr(0, SHORT_COMMIT) : commit;
}

} // namespace

const DesktopBuildInfo& DesktopBuildInfo::current()
{
#ifdef NDEBUG
    constexpr bool RELEASE = true;
#else
    constexpr bool RELEASE = false;
#endif
    static const DesktopBuildInfo info {
        .product_version = values::PRODUCT_VERSION,
        .library_version = values::LIBRARY_VERSION,
        .commit = values::COMMIT,
        .branch = values::BRANCH,
        .is_release = RELEASE,
    };
    return info;
}

std::string DesktopBuildInfo::dev_label() const
{
    std::string label = "PREVIEW \u00b7 ";
    if (!is_release)
        label += "DEBUG \u00b7 ";
    label += shown_commit(commit);
    label += '@';
    label += branch;
    return label;
}

std::string DesktopBuildInfo::version_label() const
{
    return "v" + std::string(product_version);
}

} // namespace build_info
