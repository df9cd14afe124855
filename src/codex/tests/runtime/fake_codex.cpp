#include "codex/tests/runtime/fake_codex.hpp"

#include <fstream>

namespace codex::test {

std::filesystem::path write_script(
    const std::filesystem::path& folder, std::string_view name, std::string_view body)
{
    std::filesystem::create_directories(folder);
    std::filesystem::path path = folder / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // anyone can run it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::filesystem::path fake_codex(
    const std::filesystem::path& folder, std::string_view version, std::string_view server)
{
    return write_script(folder, "codex",
        "if [ \"$1\" = --version ]; then echo '" + std::string(version) + "'; exit 0; fi\n"
            + std::string(server));
}

} // namespace codex::test
