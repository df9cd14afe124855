/*
 * Checks reading with a size limit, UTF-8 validation, and the atomic and in-place writers on real
 * files in a temporary folder. Failures are provoked with the system itself: a lowered file size
 * limit, a named pipe, a folder in the file's place, a killed child process. After an atomic write
 * the tests look at both the target's content and the folder's list of names, since a leftover
 * temporary file shows only in the latter.
 */
#include "platform/files.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform::files {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed before the function returns and the file
// can be read right away. Existing content is replaced.
void put(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A failed read is recorded as a test failure and gives an empty string, so the caller carries on
// to its own checks.
std::string contents(const fs::path& path)
{
    auto read = read_bytes(path, 64 * 1024 * 1024);
    EXPECT_TRUE(read) << read.error().text();
    return read ? *read : std::string();
}

// Sorted, because a directory iterator promises no order and callers compare whole lists. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lowers the largest file this process may write, so that a write stops part way as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        // Only the soft limit is lowered. The hard limit stays, which is what lets the destructor
        // raise the soft one again without privileges. The limit holds for the whole process,
        // other threads included.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old {};
};

TEST(FilesRead, LimitsAndSystemErrors)
{
    TempFolder folder;
    put(folder.path() / "exact", std::string(4096, 'x'));
    put(folder.path() / "over", std::string(4097, 'x'));
    put(folder.path() / "empty", "");
    // Without a size the read has to fail, with exactly the text in error.
    struct Case {
        fs::path path;
        size_t limit;
        std::optional<size_t> size;
        std::string error;
    };
    const Case cases[] = {
        { folder.path() / "exact", 4096, 4096, "" },
        { folder.path() / "over", 4096, std::nullopt, "file is larger than 4096 bytes" },
        { folder.path() / "empty", 0, 0, "" },
        { folder.path() / "over", SIZE_MAX, 4097, "" }, // no limit at all must not wrap to zero
        { folder.path() / "missing", 4096, std::nullopt, "No such file or directory" },
        { folder.path(), 4096, std::nullopt, "Is a directory" },
        { "/dev/zero", 4096, std::nullopt, "not a regular file" },
        // Reports a size of 0 but holds more: the limit holds while reading, too.
        { "/proc/self/status", 16, std::nullopt, "file is larger than 16 bytes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto read = read_bytes(c.path, c.limit);
        // Stops here on a mismatch, so c.size is known to be set wherever it is dereferenced
        // below.
        ASSERT_EQ(read.has_value(), c.size.has_value()) << (read ? "" : read.error().text());
        if (read)
            EXPECT_EQ(read->size(), *c.size);
        else
            EXPECT_EQ(read.error().text(), c.error);
    }
}

// A named pipe where a file is expected never holds the thread: it is not read, even while a writer holds
// it open, and with no reader a write fails at once.
TEST(FilesRead, NamedPipeIsNeverWaitedFor)
{
    TempFolder folder;
    const fs::path pipe = folder.path() / "settings.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto started = std::chrono::steady_clock::now();
    auto alone = read_bytes(pipe, 4096);
    auto written = write_in_place(pipe, "{}");
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().text(), "not a regular file");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "could not write the file: No such device or address");

    // A writer that never writes: a read that waited for it would never end.
    std::atomic<int> writer { ::open(pipe.c_str(), O_RDWR | O_CLOEXEC) };
    // Opened for reading and writing, because on Linux that does not wait for a peer, while
    // opening for writing alone would block until a reader came.
    ASSERT_GE(writer.load(), 0);
    std::atomic<bool> done { false };
    std::thread guard([&] { // frees a stuck read after 5 s, so a regression fails instead of hanging
        for (int tick = 0; tick < 50 && !done; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Closing the last writer gives a stuck read its end of file. The exchange hands the
        // descriptor to whoever comes first and leaves -1 behind, so it is closed once only.
        if (int fd = writer.exchange(-1); fd >= 0)
            ::close(fd);
    });
    auto held = read_bytes(pipe, 4096);
    done = true;
    guard.join();
    if (int fd = writer.exchange(-1); fd >= 0)
        ::close(fd);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().text(), "not a regular file");
    // 4 s lies below the guard's 5 s, so a read that ended only because the guard freed it still
    // fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4))
        << "the pipe was waited for";
}

TEST(FilesRead, TextMustBeUtf8)
{
    TempFolder folder;
    put(folder.path() / "good", "caf\xc3\xa9 \xf0\x9f\x99\x82");
    put(folder.path() / "bad", "caf\xe9");
    EXPECT_EQ(read_text(folder.path() / "good", 100).value_or(""), "caf\xc3\xa9 \xf0\x9f\x99\x82");
    auto bad = read_text(folder.path() / "bad", 100);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "file is not valid UTF-8 text");

    struct Case {
        std::string_view bytes;
        bool valid;
    };
    // The valid entries sit on the edges of the encoding lengths: U+007F is the last one-byte
    // character, U+0080 the first of two bytes, U+FFFF the last of three.
    const Case cases[] = {
        { "", true }, { "\x7f", true }, { "\xc2\x80", true }, { "\xef\xbf\xbf", true },
        { "\xf4\x8f\xbf\xbf", true }, // U+10FFFF
        { "\xc0\xaf", false }, // overlong "/"
        { "\xe0\x80\xaf", false }, // overlong
        { "\xed\xa0\x80", false }, // surrogate
        { "\xf4\x90\x80\x80", false }, // past U+10FFFF
        { "\xe2\x82", false }, // cut short
        { "\x80", false }, // stray continuation
        { "\xe2\x28\xa1", false }, // bad continuation
    };
    for (const Case& c : cases) {
        // PrintToString escapes the malformed bytes, which keeps the trace readable.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(FilesWrite, AtomicWriteReplacesAndLeavesNothingBehind)
{
    TempFolder folder;
    const fs::path path = folder.path() / "settings.json";
    ASSERT_TRUE(write_atomic(path, "first"));
    ASSERT_TRUE(write_atomic(path, "second, longer"));
    EXPECT_EQ(contents(path), "second, longer");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "settings.json" });

    // Shorter than the 14 bytes already there: without truncation the tail of the old text would
    // follow "short".
    ASSERT_TRUE(write_in_place(path, "short"));
    EXPECT_EQ(contents(path), "short");
}

TEST(FilesWrite, WriteKilledBeforeTheRenameKeepsTheOldFile)
{
    TempFolder folder;
    const fs::path path = folder.path() / "settings.json";
    ASSERT_TRUE(write_atomic(path, "old content"));
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Set in the child only, so the parent's own writes keep their limit.
        FileSizeLimit limit(4096); // the write past it raises SIGXFSZ, which ends the writer
        (void)write_atomic(path, std::string(1024 * 1024, 'n'));
        // Reached only if the write was not cut off. The child then exits normally, which the
        // signal check below reports, and _exit keeps it from running the parent's cleanup and
        // remaining tests.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not cut off";
    EXPECT_EQ(contents(path), "old content");
    auto names = names_in(folder.path());
    ASSERT_EQ(names.size(), 2u) << "the half-written temporary file stays, under its own name";
    // "." sorts before "s", so the temporary file comes first. Its name carries the process id of
    // the child that wrote it.
    EXPECT_TRUE(names[0].starts_with(".settings.json." + std::to_string(writer) + "."));
    EXPECT_TRUE(names[0].ends_with(".tmp"));
    EXPECT_EQ(fs::file_size(folder.path() / names[0]), 4096u);
}

TEST(FilesWrite, FailedWritesLeaveTheOldFileAndNoTemporary)
{
    TempFolder folder;
    const fs::path path = folder.path() / "settings.json";
    ASSERT_TRUE(write_atomic(path, "old content"));
    {
        // With the signal ignored, a write past the limit returns an error instead of ending the
        // process, so write_atomic gets to run its own cleanup.
        std::signal(SIGXFSZ, SIG_IGN);
        FileSizeLimit limit(4096);
        auto cut_short = write_atomic(path, std::string(1024 * 1024, 'n'));
        std::signal(SIGXFSZ, SIG_DFL);
        ASSERT_FALSE(cut_short);
        EXPECT_EQ(cut_short.error().text(), "could not write a temporary file: File too large");
    }
    EXPECT_EQ(contents(path), "old content");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "settings.json" });

    // A folder in the target's place lets the temporary file be written and makes only the rename
    // fail, so this covers cleanup at the later step.
    const fs::path busy = folder.path() / "busy";
    fs::create_directories(busy / "inside");
    auto not_renamed = write_atomic(busy, "new");
    ASSERT_FALSE(not_renamed);
    EXPECT_EQ(not_renamed.error().text(), "could not replace the file: Is a directory");
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string> { "busy", "settings.json" }));

    // The missing parent folder is not created; the write fails as soon as it needs its temporary
    // file.
    auto no_folder = write_atomic(folder.path() / "missing" / "x.json", "new");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().text(), "could not write a temporary file: No such file or directory");
}

TEST(FilesWrite, ConcurrentWritersNeverShareATemporaryFile)
{
    TempFolder folder;
    const fs::path path = folder.path() / "shared.json";
    constexpr int WRITERS = 6;
    constexpr int ROUNDS = 40;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int writer = 0; writer < WRITERS; ++writer) {
        threads.emplace_back([&, writer] {
            // Each writer repeats one letter of its own, such as "c" for writer 2, so the final
            // file must hold a single letter throughout; two letters would mean that two writers
            // shared a temporary file.
            const std::string text(64 * 1024, char('a' + writer));
            for (int round = 0; round < ROUNDS; ++round)
                failures += write_atomic(path, text) ? 0 : 1;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    const std::string final_text = contents(path);
    // Has to stop the test on a mismatch, because the next check reads the first character.
    ASSERT_EQ(final_text.size(), 64u * 1024u);
    EXPECT_EQ(final_text.find_first_not_of(final_text[0]), std::string::npos)
        << "content of two writers mixed";
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "shared.json" });

    std::set<std::string> names;
    // Same process, thread and path each time, so the names have to differ by something that
    // changes with every call.
    for (int index = 0; index < 1000; ++index)
        names.insert(temporary_name(path));
    EXPECT_EQ(names.size(), 1000u);
}

} // namespace
} // namespace platform::files
