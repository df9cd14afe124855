/*
 * Has the user's login shell print its PATH between two markers, joins that with the inherited
 * PATH and some usual folders, and puts the result into this process's environment. A reader
 * thread collects the shell's output while the caller waits on a channel with a time limit. The
 * shell's process group is then killed and the reader joined before the answer is used. When no
 * marked answer arrives, the merge goes on with the other two sources.
 */
#include "shell/shell_env.hpp"

#include "platform/channel.hpp"
#include "platform/encoding.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace shell_env {
namespace {

namespace fs = std::filesystem;

// The word on both sides has to equal `MARKER`, which `marked` searches for; text printed before
// it by start-up files is skipped.
constexpr std::string_view SCRIPT = "printf '__ORVILAN_PATH__%s__ORVILAN_PATH__' \"$PATH\"";
constexpr std::string_view FALLBACK_SHELL = "/bin/sh";
constexpr std::string_view FIXED_FALLBACKS[] = { "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin",
    "/usr/bin", "/bin", "/usr/sbin", "/sbin" };

// `stat` follows links, so a link to a shell passes. Null and relative paths are refused before
// the file system is asked.
bool names_regular_file(const char* path)
{
    if (path == nullptr || path[0] != '/')
        return false;
    struct stat info { };
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> password_database_shell()
{
    // `sysconf` gives -1 when it has no figure to suggest; 16384 bytes are used then.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry is not an error to `getpwuid_r`: it returns 0 and leaves `found`
    // null, hence both tests.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    if (!names_regular_file(entry.pw_shell))
        return std::nullopt;
    // `pw_shell` points into `buffer`, so the text is copied out before the buffer goes.
    return std::string(entry.pw_shell);
}

// The ends the reader thread owns.
struct ReaderEnds {
    platform::UniqueFd output; // the shell's standard output
    platform::UniqueFd stop; // becomes readable (hung up) when the waiting thread gives up
};

// Waits for output or the stop signal; false when reading should end.
bool wait_readable(const ReaderEnds& ends)
{
    // The wait has no time limit; only output, the stop pipe or a `poll` failure ends it.
    pollfd watched[2] = { { ends.output.get(), POLLIN, 0 }, { ends.stop.get(), POLLIN, 0 } };
    while (::poll(watched, 2, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    // Closing the write end is reported as a hang-up, which `poll` delivers without being asked.
    // Any event on the stop pipe therefore ends reading, even if output is ready too.
    return watched[1].revents == 0;
}

std::string read_answer(const ReaderEnds& ends)
{
    std::string buffer;
    char chunk[READ_CHUNK];
    while (wait_readable(ends)) {
        ssize_t count = ::read(ends.output.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // The raw bytes are kept and searched from the start each time, because a marker or a
        // multi-byte character may be split between two reads.
        buffer.append(chunk, size_t(count));
        // Stop at the second marker: an interactive shell may keep its output open for long.
        if (marked(platform::encoding::utf8_lossy(buffer)) || buffer.size() > READ_LIMIT)
            break;
    }
    return platform::encoding::utf8_lossy(buffer);
}

std::optional<std::string> receive_answer(platform::process::Child& child)
{
    int stop_pipe[2];
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    platform::UniqueFd stop_sender(stop_pipe[1]);
    ReaderEnds ends { std::move(child.standard_output()), platform::UniqueFd(stop_pipe[0]) };
    // One slot is enough, as the reader sends a single answer.
    auto [sender, receiver] = platform::bounded_channel<std::string>(1);
    auto reader = platform::NamedThread::spawn(
        "orvilan-login-path", [ends = std::move(ends), sender = std::move(sender)]() mutable {
            sender.try_send(read_answer(ends));
        });
    if (!reader)
        return std::nullopt;
    auto answer = receiver.recv_timeout(TIME_LIMIT);
    // The shell, and whatever its start-up files left in its group, goes before start-up goes on.
    (void)child.kill_group(SIGKILL);
    (void)child.wait();
    stop_sender.reset(); // wakes a reader whose pipe some escaped descendant still holds open
    // Has to follow the reset: the reader's `poll` never times out, so joining first could block
    // start-up for good.
    reader->join();
    if (!answer)
        return std::nullopt;
    // An answer can arrive without markers, for example when the shell exits early. The view
    // points into `answer`, so it is copied before returning.
    auto path = marked(*answer);
    return path ? std::optional<std::string>(*path) : std::nullopt;
}

// An unset PATH and one that is not valid UTF-8 both count as empty, so neither adds entries to
// the merge.
std::string current_path()
{
    const char* value = std::getenv("PATH");
    if (value == nullptr || !platform::files::is_valid_utf8(value))
        return {};
    return value;
}

// Splits at colons and leaves the filtering to `merge`: "/a::/b" offers "/a", "" and "/b", and the
// empty piece is dropped.
void offer_all(std::vector<std::string>& entries, std::string_view path)
{
    size_t start = 0;
    while (true) {
        size_t end = path.find(':', start);
        merge(entries,
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

// The overload with an error code reports a folder that cannot be examined as false instead of
// throwing.
bool is_directory(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

} // namespace

ImportResult import_login_path()
{
    fs::path shell = login_shell();
    std::optional<std::string> answer = ask_shell(shell);
    std::string current = current_path();
    const char* home = std::getenv("HOME");
    std::optional<std::string> home_text;
    if (home != nullptr && *home != '\0')
        home_text = platform::encoding::utf8_lossy(home);
    std::string merged = merged_path(answer, current, fallback_folders(home_text));
    // Dropped entries count as a change too: "/usr/bin:/usr/bin" never equals the merged text,
    // which holds that folder once.
    if (merged != current) {
        // A child being launched copies the environment meanwhile.
        const auto launching = platform::process::launch_lock();
        ::setenv("PATH", merged.c_str(), 1);
    }
    return ImportResult { .shell = shell, .path = merged, .from_login_shell = answer.has_value() };
}

fs::path login_shell()
{
    const char* shell = std::getenv("SHELL");
    if (names_regular_file(shell))
        return shell;
    if (auto from_database = password_database_shell())
        return *from_database;
    return fs::path(FALLBACK_SHELL);
}

std::optional<std::string> ask_shell(const fs::path& shell)
{
    // With null as standard input, a start-up file that tries to read an answer gets end of file
    // instead of waiting for the user.
    auto child = platform::process::Child::spawn(platform::process::Command {
        .program = shell.string(),
        .arguments = { "-l", "-i", "-c", std::string(SCRIPT) },
        .standard_input = platform::process::Stdio::Null,
        .standard_output = platform::process::Stdio::Pipe,
        .standard_error = platform::process::Stdio::Null,
    });
    if (!child)
        return std::nullopt;
    return receive_answer(*child);
}

std::optional<std::string_view> marked(std::string_view text)
{
    size_t first = text.find(MARKER);
    if (first == std::string_view::npos)
        return std::nullopt;
    size_t start = first + MARKER.size();
    size_t end = text.find(MARKER, start);
    if (end == std::string_view::npos)
        return std::nullopt;
    // Two adjacent markers give an empty view, not nullopt: the shell did answer, with an empty
    // PATH.
    return text.substr(start, end - start);
}

void merge(std::vector<std::string>& entries, std::string_view entry)
{
    if (entry.empty() || entry.front() != '/')
        return;
    // The first occurrence keeps its place, so the order of offers decides which folder is
    // searched first. "/bin" and "/bin/" count as different.
    for (const std::string& existing : entries) {
        if (existing == entry)
            return;
    }
    entries.emplace_back(entry);
}

std::vector<std::string> fallback_folders(std::optional<std::string_view> home)
{
    std::vector<std::string> folders(std::begin(FIXED_FALLBACKS), std::end(FIXED_FALLBACKS));
    if (!home || home->empty())
        return folders;
    std::string_view trimmed = *home;
    // "/home/u//" becomes "/home/u", and "/" becomes empty, which still yields the absolute
    // "/.local/bin".
    while (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    folders.push_back(std::string(trimmed) + "/.local/bin");
    folders.push_back(std::string(trimmed) + "/.cargo/bin");
    return folders;
}

std::string merged_path(std::optional<std::string_view> shell_path, std::string_view current_path,
    const std::vector<std::string>& fallbacks)
{
    std::vector<std::string> entries;
    // Shell "/a:/b" and current "/b:/c" give "/a:/b:/c". These entries are kept whether or not the
    // folders exist; only the fallbacks are checked.
    if (shell_path)
        offer_all(entries, *shell_path);
    offer_all(entries, current_path);
    for (const std::string& folder : fallbacks) {
        if (is_directory(folder))
            merge(entries, folder);
    }
    std::string joined;
    for (const std::string& entry : entries) {
        if (!joined.empty())
            joined += ':';
        joined += entry;
    }
    return joined;
}

} // namespace shell_env
