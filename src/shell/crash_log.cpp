/*
 * Writes crash reports as text files and hooks into the ways the process can die. install() fills
 * s_folder, then puts its own thread-failure hook and terminate handler in front of the previous
 * ones and hands the signals to install_signal_handlers(). Both hooks report through
 * write_panic(), which builds the text with report_text() and passes it to write_report(); a
 * failed mode comes in through record_error() and takes the same two steps. write_report() creates
 * the folder, finds an unused file name and prunes old reports by the time that crash_time() reads
 * back from their names.
 */
#define BOOST_STACKTRACE_USE_BACKTRACE

#include "shell/crash_log.hpp"

#include "platform/encoding.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/quote.hpp"
#include "platform/system_error.hpp"
#include "platform/thread.hpp"
#include "platform/time.hpp"
#include "shell/app_paths.hpp"
#include "shell/build_info.hpp"
#include "shell/crash_log_detail.hpp"

#include <boost/stacktrace.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace crash_log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FILE_PREFIX = "crash-";
constexpr std::string_view FILE_SUFFIX = ".log";
constexpr size_t CMDLINE_LIMIT = 1024 * 1024;
// Two reports of one process in the same millisecond take the next free millisecond.
constexpr int NAME_ATTEMPTS = 16;

// Set once by install(), before any other thread exists; only read afterwards.
const fs::path* s_folder = nullptr;
platform::ThreadFailureHook s_previous_thread_hook = nullptr;
std::terminate_handler s_previous_terminate = nullptr;

std::string_view kind_word(ReportKind kind)
{
    return kind == ReportKind::Panic ? "panic" : "error";
}

std::string command_text()
{
    // The kernel ends each argument with a NUL, so the last NUL is dropped and the others become
    // spaces, as in "app --x". If the file cannot be read, the report gets an empty command
    // instead of failing.
    auto bytes = platform::files::read_bytes("/proc/self/cmdline", CMDLINE_LIMIT);
    if (!bytes)
        return {};
    std::string text = platform::encoding::utf8_lossy(*bytes);
    if (text.ends_with('\0'))
        text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::string version_line()
{
    const auto& build = build_info::DesktopBuildInfo::current();
    return "version: " + build.version_label() + " (orvilan_desktop " + std::string(build.library_version)
        + ", commit " + std::string(build.commit) + ")\n";
}

std::string when_line()
{
    char civil[detail::CIVIL_TIME_BYTES];
    // format_civil_time() needs a time at or after the epoch, so a clock set earlier counts as 0.
    size_t length = detail::format_civil_time(std::max<int64_t>(platform::time::unix_time_ms(), 0), civil);
    return "when: " + std::string(civil, length) + " UTC\n";
}

std::string backtrace_text()
{
    std::string text = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    while (text.ends_with('\n'))
        text.pop_back();
    return text;
}

std::string report_name(int64_t unix_ms)
{
    return std::string(FILE_PREFIX) + std::to_string(unix_ms) + "-" + std::to_string(::getpid())
        + std::string(FILE_SUFFIX);
}

Result<fs::path> write_new_file(const fs::path& folder, std::string_view text)
{
    int64_t unix_ms = std::max<int64_t>(platform::time::unix_time_ms(), 0);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        fs::path path = folder / report_name(unix_ms + attempt);
        // O_EXCL makes the call fail if the name is taken, so two threads cannot write into one
        // file. If crash-1000-42.log exists, the next attempt is crash-1001-42.log; after 16 taken
        // names the loop gives up. Any other error ends it at once.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return Error(
                "could not create " + quoted(path.string()), Error(platform::system_error_text(errno)));
        auto written = platform::process::write_all(fd, text);
        ::close(fd);
        if (!written)
            return std::move(written).error().context("could not write " + quoted(path.string()));
        return path;
    }
    return Error("could not name a crash report in " + quoted(folder.string()));
}

void write_panic(std::string_view message, std::string_view thread)
{
    if (s_folder == nullptr)
        return;
    // The result of the write is dropped, since the caller must go on to the previous handler
    // whether or not a file was written.
    std::string text = report_text(ReportKind::Panic, message, std::nullopt, thread, backtrace_text());
    (void)write_report(*s_folder, text);
}

void on_thread_failure(std::string_view thread, std::string_view failure)
{
    write_panic(failure, thread);
    s_previous_thread_hook(thread, failure);
}

std::string terminate_message()
{
    std::exception_ptr current = std::current_exception();
    if (!current)
        return std::string(NO_MESSAGE);
    // Rethrowing is the way to learn the type: exceptions give what(), thrown strings and C
    // strings give their text, and everything else gets NO_MESSAGE.
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text ? std::string(text) : std::string(NO_MESSAGE);
    } catch (...) {
        return std::string(NO_MESSAGE);
    }
}

[[noreturn]] void on_terminate()
{
    // The claim is taken before the text is built. When the previous handler then calls abort, the
    // SIGABRT handler finds the claim taken and writes nothing more.
    if (detail::claim_fatal_report())
        write_panic(terminate_message(), thread_name());
    if (s_previous_terminate != nullptr)
        s_previous_terminate();
    // A terminate handler must not return, so the process ends here if the previous one is missing
    // or comes back.
    std::abort();
}

bool is_report_name(const fs::path& path)
{
    const std::string name = path.filename().native();
    return platform::files::is_valid_utf8(name) && name.starts_with(FILE_PREFIX)
        && name.ends_with(FILE_SUFFIX);
}

std::optional<CrashTime> parse_decimal(std::string_view digits)
{
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    constexpr CrashTime MAX = ~CrashTime(0);
    CrashTime value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        CrashTime next = CrashTime(digit - '0');
        // Checks before multiplying, as unsigned overflow would wrap silently. MAX ends in 5, so
        // MAX / 10 may still take a digit up to 5, while a 6 makes (MAX - 6) / 10 one smaller and
        // the text is refused.
        if (value > (MAX - next) / 10)
            return std::nullopt;
        value = value * 10 + next;
    }
    return value;
}

} // namespace

void install()
{
    static std::atomic<bool> installed { false };
    auto logs = folder();
    // The folder is tested first, so a call without one does not use up the flag and a later call
    // can still install.
    if (!logs || installed.exchange(true))
        return;
    s_folder = new fs::path(*logs); // lives as long as the process: hooks may run at its very end
    // s_folder has to be set by now, as write_panic() drops a report while it is null.
    s_previous_thread_hook = platform::set_thread_failure_hook(on_thread_failure);
    s_previous_terminate = std::set_terminate(on_terminate);
    detail::install_signal_handlers(
        *logs, { .version = version_line(), .command = "command: " + command_text() + "\n" });
    // A signal handler cannot list a folder, so reports written from one are pruned here.
    prune(*logs);
}

std::optional<fs::path> record_error(const Error& error)
{
    auto logs = folder();
    if (!logs)
        return std::nullopt;
    std::string text
        = report_text(ReportKind::Error, error.text(), std::nullopt, thread_name(), std::nullopt);
    auto written = write_report(*logs, text);
    if (!written)
        return std::nullopt;
    return std::move(*written);
}

std::optional<fs::path> folder()
{
    auto root = app_paths::data_root();
    if (!root)
        return std::nullopt;
    return *root / "logs";
}

std::string report_text(ReportKind kind, std::string_view message, std::optional<std::string_view> location,
    std::string_view thread, std::optional<std::string_view> backtrace)
{
    std::string text = "ORVILAN desktop crash report\n";
    text += "kind: " + std::string(kind_word(kind)) + "\n";
    text += when_line();
    text += version_line();
    text += "pid: " + std::to_string(::getpid()) + "\n";
    text += "command: " + command_text() + "\n";
    text += "thread: " + std::string(thread) + "\n";
    text += "message: " + std::string(message) + "\n";
    // An error report ends with its message; location and backtrace are left out even if given.
    if (kind != ReportKind::Panic)
        return text;
    if (location)
        text += "location: " + std::string(*location) + "\n";
    if (backtrace)
        text += "\nbacktrace:\n" + std::string(*backtrace) + "\n";
    return text;
}

Result<fs::path> write_report(const fs::path& folder, std::string_view text)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error(
            "could not create " + quoted(folder.string()), Error(platform::system_error_text(error.value())));
    fs::path path = ORVILAN_TRY(write_new_file(folder, text));
    // Pruning after the write counts the new file among the KEPT_REPORTS.
    prune(folder);
    return path;
}

std::string thread_name()
{
    std::string name = platform::current_thread_name();
    // On Linux the first thread's id equals the process id.
    if (name == "unnamed" && ::gettid() == ::getpid())
        return "main";
    return name;
}

CrashTime crash_time(const fs::path& path)
{
    const std::string name = path.filename().native();
    if (!platform::files::is_valid_utf8(name) || !name.starts_with(FILE_PREFIX))
        return 0;
    // "crash-1700000000000-42.log" gives "1700000000000". Without a second dash the suffix stays
    // in, so parsing fails and the result is 0.
    std::string_view rest = std::string_view(name).substr(FILE_PREFIX.size());
    rest = rest.substr(0, rest.find('-'));
    return parse_decimal(rest).value_or(0);
}

void prune(const fs::path& folder)
{
    std::vector<fs::path> reports;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            break;
        if (is_report_name(entries->path()))
            reports.push_back(entries->path());
    }
    // Also guards the unsigned subtraction in the last loop, which would wrap for fewer than 20
    // reports.
    if (reports.size() <= KEPT_REPORTS)
        return;
    // Oldest first: of 23 reports the loop removes indexes 0 to 2. A name without a readable
    // number, such as crash-abc.log, has time 0 and goes before the dated ones.
    std::stable_sort(reports.begin(), reports.end(),
        [](const fs::path& a, const fs::path& b) { return crash_time(a) < crash_time(b); });
    for (size_t index = 0; index < reports.size() - KEPT_REPORTS; ++index)
        ::unlink(reports[index].c_str()); // a folder of that name fails and stays
}

} // namespace crash_log
