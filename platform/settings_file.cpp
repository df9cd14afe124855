/*
 * Reads and writes whole settings files under the caller's FileRules and reports each failure
 * through the rules' own wording. read checks the metadata before reading the bytes; write checks
 * the size and the path before it touches the disk, then creates the folder and picks the writer
 * by write_mode. Both hand a Failure naming the step to rules.wording, which is default_wording
 * unless the store sets another. Nothing is kept between calls.
 */
#include "platform/settings_file.hpp"

#include "platform/files.hpp"
#include "platform/quote.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace platform::settings_file {

namespace {

// An `error` of 0 means the step had no errno, as when a size limit is passed, and leaves
// system_error empty.
Error fail(const FileRules& rules, Step step, int error = 0)
{
    return rules.wording(Failure {
        .step = step,
        .path = rules.path,
        .limit = rules.byte_limit,
        .system_error = error != 0 ? system_error_text(error) : std::string(),
    });
}

Step write_step(files::WriteStep step)
{
    switch (step) {
    case files::WriteStep::Temporary:
        return Step::WriteTemporary;
    case files::WriteStep::Finalize:
        return Step::Finalize;
    case files::WriteStep::InPlace:
        return Step::WriteInPlace;
    }
    return Step::WriteInPlace;
}

std::string size_sentence(const Failure& failure)
{
    return failure.path.filename().string() + " is larger than " + std::to_string(failure.limit) + " bytes";
}

} // namespace

Error Failure::io_error(std::string_view action) const
{
    return Error("could not " + std::string(action) + " at " + path.string() + ": " + system_error);
}

Error default_wording(const Failure& failure)
{
    switch (failure.step) {
    case Step::ReadMetadata:
        return failure.io_error("read settings metadata");
    case Step::FileTooLarge:
    case Step::TextTooLarge:
        return Error(size_sentence(failure));
    case Step::Read:
        return failure.io_error("read settings");
    case Step::NoParent:
        return Error("settings path " + platform::quoted(failure.path.string()) + " names no file");
    case Step::CreateFolder:
        return failure.io_error("create settings directory");
    case Step::WriteTemporary:
        return failure.io_error("write temporary settings");
    case Step::Finalize:
        return failure.io_error("finalize settings");
    case Step::WriteInPlace:
        return failure.io_error("write settings");
    }
    return failure.io_error("use settings");
}

Result<std::optional<std::string>> read(const FileRules& rules)
{
    struct stat info { };
    if (::stat(rules.path.c_str(), &info) != 0) {
        // Only ENOENT counts as absence; a path that runs through a plain file gives ENOTDIR and
        // is reported.
        if (errno == ENOENT)
            return std::optional<std::string> {};
        return fail(rules, Step::ReadMetadata, errno);
    }
    if (uint64_t(info.st_size) > rules.byte_limit)
        return fail(rules, Step::FileTooLarge);
    // The limit goes along again because the file may grow, or be replaced, after the stat.
    files::RawRead raw = files::try_read_bytes(rules.path, rules.byte_limit);
    // No errno belongs to this case, so the Failure is built here instead of by fail().
    if (raw.not_regular)
        return rules.wording(Failure { .step = Step::Read,
            .path = rules.path,
            .limit = rules.byte_limit,
            .system_error = "not a regular file" });
    if (raw.too_large)
        return fail(rules, Step::FileTooLarge);
    if (raw.error != 0)
        return fail(rules, Step::Read, raw.error);
    return std::optional<std::string>(std::move(raw.bytes));
}

Result<void> write(const FileRules& rules, std::string_view text)
{
    if (text.size() > rules.byte_limit)
        return fail(rules, Step::TextTooLarge);
    const std::filesystem::path folder = rules.path.parent_path();
    const std::filesystem::path name = rules.path.filename();
    // A path such as "conf/" has an empty filename. Checking this before create_directories keeps
    // a refused path from leaving new folders behind.
    if (name.empty() || name == "." || name == "..")
        return fail(rules, Step::NoParent);
    std::error_code error;
    // A bare "settings.json" has an empty parent: there is no folder to make, and `error` stays
    // clear.
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (error)
        return fail(rules, Step::CreateFolder, error.value());
    auto failure = rules.write_mode == WriteMode::Replace ? files::try_write_atomic(rules.path, text)
                                                          : files::try_write_in_place(rules.path, text);
    if (failure)
        return fail(rules, write_step(failure->step), failure->error);
    return {};
}

} // namespace platform::settings_file
