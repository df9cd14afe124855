// The fatal-signal side of the crash log. Everything a handler touches is prepared beforehand;
// the handler itself only formats into stack buffers and calls async-signal-safe functions.
#include "shell/crash_log_detail.hpp"

#include "platform/thread.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace crash_log::detail {
namespace {

struct FatalSignal {
    int number;
    const char* name;
};

// A signal's index here is also its index in s_previous_actions.
constexpr std::array<FatalSignal, 5> FATAL_SIGNALS = { {
    { SIGSEGV, "SIGSEGV" },
    { SIGBUS, "SIGBUS" },
    { SIGFPE, "SIGFPE" },
    { SIGILL, "SIGILL" },
    { SIGABRT, "SIGABRT" },
} };

constexpr size_t PATH_BYTES = 4096;
// write_head() alone keeps three LineBuffers of over 4 KiB each on the stack. The handler runs
// here because after a stack overflow the thread's own stack has no room for it.
constexpr size_t ALTERNATE_STACK_BYTES = 64 * 1024;
constexpr int BACKTRACE_FRAMES = 64;
constexpr int NAME_ATTEMPTS = 16;

std::atomic<bool> s_fatal_claimed { false };
char s_folder[PATH_BYTES] = {};
const FixedLines* s_lines = nullptr;
std::array<struct sigaction, FATAL_SIGNALS.size()> s_previous_actions {};
alignas(16) char s_alternate_stack[ALTERNATE_STACK_BYTES];

// A growing line in a fixed buffer; what does not fit is dropped.
class LineBuffer {
public:
    void append(const char* text, size_t length)
    {
        size_t room = sizeof(m_bytes) - m_length;
        size_t count = length < room ? length : room;
        std::memcpy(m_bytes + m_length, text, count);
        m_length += count;
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    void append_number(uint64_t value)
    {
        char digits[24];
        size_t count = 0;
        // A do-while, so that 0 still gives one digit. Digits come out lowest first (205 as 5, 0,
        // 2) and are appended from the back; the largest uint64_t has 20.
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            append(&digits[--count], 1);
    }
    const char* c_str()
    {
        // The terminator is not counted in m_length, so a later append writes over it; in a full
        // buffer it takes the place of the last byte.
        m_bytes[m_length < sizeof(m_bytes) ? m_length : sizeof(m_bytes) - 1] = '\0';
        return m_bytes;
    }
    void write_to(int fd) const { write_all(fd, m_bytes, m_length); }
    static void write_all(int fd, const char* bytes, size_t length)
    {
        // write may take only part of the bytes, so the loop goes on with the rest and repeats
        // after an interruption. Any other error, or 0, ends it silently.
        while (length > 0) {
            ssize_t written = ::write(fd, bytes, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            bytes += written;
            length -= static_cast<size_t>(written);
        }
    }

private:
    char m_bytes[PATH_BYTES + 256];
    size_t m_length { 0 };
};

void append_padded(char*& out, uint64_t value, int width)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // width is a minimum: 7 with width 3 gives 007, and a five-digit year is written in full.
    for (int pad = count; pad < width; ++pad)
        *out++ = '0';
    while (count > 0)
        *out++ = digits[--count];
}

// mkdir -p on a copy of the prepared folder path.
void create_folder()
{
    char path[PATH_BYTES];
    std::memcpy(path, s_folder, sizeof path);
    // Starts after the first character so that a leading slash does not give an empty path.
    // "/a/b/logs" makes /a, /a/b and, after the loop, /a/b/logs. The mkdir results are ignored, as
    // folders that exist already fail too.
    for (char* cursor = path + 1; *cursor != '\0'; ++cursor) {
        if (*cursor != '/')
            continue;
        *cursor = '\0';
        ::mkdir(path, 0777);
        *cursor = '/';
    }
    ::mkdir(path, 0777);
}

int64_t now_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int64_t ms = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return ms < 0 ? 0 : ms;
}

int open_report(int64_t unix_ms)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        LineBuffer path;
        path.append(s_folder);
        path.append("/crash-");
        path.append_number(uint64_t(unix_ms + attempt));
        path.append("-");
        path.append_number(uint64_t(::getpid()));
        path.append(".log");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

const char* signal_thread_name()
{
    const char* name = platform::current_thread_name_signal_safe();
    if (name[0] != '\0')
        return name;
    return ::gettid() == ::getpid() ? "main" : "unnamed";
}

void write_head(int fd, int64_t unix_ms, const char* signal_name)
{
    char civil[CIVIL_TIME_BYTES];
    size_t civil_length = format_civil_time(unix_ms, civil);
    LineBuffer head;
    head.append("ORVILAN desktop crash report\nkind: panic\nwhen: ");
    head.append(civil, civil_length);
    head.append(" UTC\n");
    head.write_to(fd);
    // The prepared lines go straight to the file: a command line can be longer than a LineBuffer,
    // which would cut it.
    LineBuffer::write_all(fd, s_lines->version.data(), s_lines->version.size());
    LineBuffer middle;
    middle.append("pid: ");
    middle.append_number(uint64_t(::getpid()));
    middle.append("\n");
    middle.write_to(fd);
    LineBuffer::write_all(fd, s_lines->command.data(), s_lines->command.size());
    LineBuffer tail;
    tail.append("thread: ");
    tail.append(signal_thread_name());
    tail.append("\nmessage: fatal signal ");
    tail.append(signal_name);
    tail.append("\n\nbacktrace:\n");
    tail.write_to(fd);
}

void write_report(const char* signal_name)
{
    int64_t unix_ms = now_ms();
    create_folder();
    int fd = open_report(unix_ms);
    if (fd < 0)
        return;
    write_head(fd, unix_ms, signal_name);
    void* frames[BACKTRACE_FRAMES];
    int count = ::backtrace(frames, BACKTRACE_FRAMES);
    ::backtrace_symbols_fd(frames, count, fd); // one line per frame, each ending in a line feed
    ::close(fd);
}

void on_fatal_signal(int number)
{
    int saved_errno = errno;
    size_t index = 0;
    while (index < FATAL_SIGNALS.size() && FATAL_SIGNALS[index].number != number)
        ++index;
    if (index == FATAL_SIGNALS.size())
        return;
    // A second fatal signal, raised while a report is being written or after a reported
    // std::terminate, finds the claim taken and goes straight on to the previous handling, so the
    // handler cannot recurse into write_report().
    if (claim_fatal_report())
        write_report(FATAL_SIGNALS[index].name);
    // The handling in place before runs as the signal is delivered again on return.
    ::sigaction(number, &s_previous_actions[index], nullptr);
    ::raise(number);
    errno = saved_errno;
}

void install_alternate_stack()
{
    stack_t stack {};
    stack.ss_sp = s_alternate_stack;
    stack.ss_size = sizeof s_alternate_stack;
    ::sigaltstack(&stack, nullptr); // only the first thread: a worker's stack overflow stays unreported
}

} // namespace

size_t format_civil_time(int64_t unix_ms, char (&buffer)[CIVIL_TIME_BYTES])
{
    int64_t seconds = unix_ms / 1000;
    int64_t days = seconds / 86400;
    int64_t second_of_day = seconds % 86400;
    // Days to civil date with 400-year eras, years starting in March.
    int64_t shifted = days + 719468;
    // Era 0 starts on 1 March of year 0. For unix_ms 0, shifted is 719468, which gives era 4 and
    // day_of_era 135080, then year_of_era 369, day_of_year 306 and month_index 10: 1 January 1970.
    int64_t era = shifted / 146097;
    int64_t day_of_era = shifted - era * 146097;
    // Takes out the leap days before dividing by 365. Day 1460 is the leap day that closes the
    // fourth year: (1460 - 1) / 365 is 3, where 1460 / 365 would give 4.
    int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // From March on, month lengths repeat in groups of five months with 153 days: day_of_year 31
    // gives month_index 1 and day 1, so 1 April.
    int64_t month_index = (5 * day_of_year + 2) / 153;
    int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    char* out = buffer;
    const std::pair<int64_t, int> fields[]
        = { { year, 4 }, { month, 2 }, { day, 2 }, { second_of_day / 3600, 2 },
              { second_of_day / 60 % 60, 2 }, { second_of_day % 60, 2 }, { unix_ms % 1000, 3 } };
    const char separators[] = { '-', '-', ' ', ':', ':', '.' };
    // Seven fields take six separators. Even the largest int64_t, with its nine-digit year, needs
    // 28 of the 32 bytes. No terminator is written, so callers must use the returned length.
    for (size_t index = 0; index < std::size(fields); ++index) {
        append_padded(out, uint64_t(fields[index].first), fields[index].second);
        if (index < std::size(separators))
            *out++ = separators[index];
    }
    return size_t(out - buffer);
}

bool claim_fatal_report()
{
    // The exchange is atomic, so of two threads failing at once just one gets true. The claim is
    // not given back.
    return !s_fatal_claimed.exchange(true);
}

void install_signal_handlers(const std::filesystem::path& folder, FixedLines lines)
{
    const std::string& native = folder.native();
    // Leaves room within PATH_BYTES for the file name that open_report() adds. A path that is
    // empty or too long leaves the previous signal handling as it is.
    if (native.empty() || native.size() >= PATH_BYTES - 64)
        return;
    // Folder and lines must be ready before the first sigaction below, as a signal can arrive
    // right after it.
    std::memcpy(s_folder, native.c_str(), native.size() + 1);
    s_lines = new FixedLines(std::move(lines)); // read by handlers until the process ends
    void* prime[1];
    ::backtrace(prime, 1); // loads the unwinder now: the first call may allocate
    install_alternate_stack();
    for (size_t index = 0; index < FATAL_SIGNALS.size(); ++index) {
        struct sigaction action { };
        action.sa_handler = on_fatal_signal;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(FATAL_SIGNALS[index].number, &action, &s_previous_actions[index]);
    }
}

} // namespace crash_log::detail
