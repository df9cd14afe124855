// The build identity shown in title bars, settings and crash reports.
#pragma once

#include <string>
#include <string_view>

namespace build_info {

struct DesktopBuildInfo {
    std::string_view product_version;
    std::string_view library_version; ///< of the application library itself
    std::string_view commit; ///< short hash of the source commit
    std::string_view branch;
    bool is_release { false };

    /// This program's identity, fixed when it was built.
    static const DesktopBuildInfo& current();

    /// "PREVIEW · 2fa1536@main"; "PREVIEW · DEBUG · …" for a debug build. A hexadecimal commit
    /// longer than six characters is cut to seven; any other commit is shown whole.
    std::string dev_label() const;
    /// "v0.1.0".
    std::string version_label() const;
};

} // namespace build_info
