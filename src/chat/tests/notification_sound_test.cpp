/*
 * Runs the notification sound code with a shell script in place of the desktop's audio player.
 * NullSink writes that script and hands its path and a cache folder to the runtime or to a Player;
 * the tests then read back the files the script left. Sound is played by a worker and a separate
 * process, so a test has to wait for the play count before it reads the sink. Other tests look at
 * the cue bytes, the ledger of past events and the cache on disk without playing anything.
 */
#include "chat/notification_sound.hpp"

#include "platform/crypto.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace ns = notification_sound;

ns::AgentNotificationEvent completion(std::string turn)
{
    return { ns::SoundKind::Completion, "codex:LOCAL", "thread", std::move(turn) };
}

// Reads a little-endian number: the bytes 44 AC 00 00 give 0xAC44, which is 44100. The cast to
// unsigned char comes first because a negative char would sign-extend and set the higher bits. The
// caller makes sure that four bytes exist from `at`.
uint32_t u32_at(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A stand-in for the desktop's player: it copies the file it is given to a "null sink" file and
/// records each play, so a test sees what would have reached the speakers.
struct NullSink {
    // Declared first, because members are initialised in this order and the paths below are built
    // from it.
    platform::TempFolder folder;
    std::filesystem::path program = folder.path() / "player";
    std::filesystem::path sink = folder.path() / "sink";
    std::filesystem::path plays = folder.path() / "plays";
    std::filesystem::path cache = folder.path() / "data" / "sounds";

    // `linger` is the number of seconds the script sleeps after it has recorded the play, which
    // keeps the player running.
    explicit NullSink(std::string_view linger = "0")
    {
        std::ofstream script(program);
        // The order of the script's commands matters: the sink is complete before the play is
        // recorded, so a test that has seen the count can read the whole cue. The sleep comes last
        // so that a play is counted while its process still runs.
        script << "#!/bin/sh\ncat \"$1\" > '" << sink.string() << "'\necho \"$1\" >> '" << plays.string()
               << "'\nsleep " << linger << "\n";
        // Closing flushes the script to disk, and Linux refuses to execute a file that is still
        // open for writing.
        script.close();
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    ns::PlayerSetup setup() const { return { program, cache }; }

    // The script appends one line for each play. Before the first play the file does not exist,
    // the read fails at once and the count is 0.
    size_t play_count() const
    {
        std::ifstream in(plays);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

    // A loaded machine can hold the worker and the player's start up for many seconds.
    bool wait_for_plays(size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (play_count() < count) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
};

TEST(NotificationSound, CuesAreMonoPcmWavOfTheGivenSizes)
{
    const std::pair<ns::SoundKind, size_t> cues[]
        = { { ns::SoundKind::Completion, 75014 }, { ns::SoundKind::InputRequest, 66194 } };
    for (auto [kind, size] : cues) {
        std::string_view wav = ns::cue(kind);
        // An ASSERT, since the header reads below would run past the end of a shorter cue.
        ASSERT_EQ(wav.size(), size);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32_at(wav, 24), 44100u);
        EXPECT_EQ(static_cast<unsigned char>(wav[22]), 1) << "one channel";
        EXPECT_EQ(static_cast<unsigned char>(wav[34]), 16) << "16 bits";
        // The data size leaves out the 44-byte header: 75014 - 44 = 74970 bytes, or 37485 samples
        // of two bytes, 0.85 seconds at 44100 Hz.
        EXPECT_EQ(u32_at(wav, 40), size - 44);
    }
    EXPECT_NE(ns::cue(ns::SoundKind::Completion), ns::cue(ns::SoundKind::InputRequest));
}

TEST(NotificationSound, EachEventSoundsOnceThroughThePlayer)
{
    NullSink sink;
    ns::NotificationSoundRuntime runtime(true, true, sink.setup(), false);
    EXPECT_TRUE(runtime.notify(completion("turn-1")));
    // The same event again is refused, while the sound itself may still be waiting for the worker.
    EXPECT_FALSE(runtime.notify(completion("turn-1")));
    ASSERT_TRUE(sink.wait_for_plays(1));
    EXPECT_EQ(read_bytes(sink.sink), ns::cue(ns::SoundKind::Completion)) << "the whole cue reached the sink";

    // The cache names a file after the first 16 hex digits of the cue's SHA-256, so different cue
    // bytes lead to a different name.
    std::string digits = platform::crypto::sha256_hex(ns::cue(ns::SoundKind::Completion)).substr(0, 16);
    std::filesystem::path cached = sink.cache / (digits + ".wav");
    EXPECT_TRUE(std::filesystem::exists(cached));

    // A disabled kind neither plays nor remembers, so enabling it later lets the event sound.
    ASSERT_TRUE(runtime.set_kind_enabled(ns::SoundKind::InputRequest, false));
    ns::AgentNotificationEvent waiting { ns::SoundKind::InputRequest, "codex:LOCAL", "thread",
        "t:waiting-input" };
    EXPECT_FALSE(runtime.notify(waiting));
    ASSERT_TRUE(runtime.set_kind_enabled(ns::SoundKind::InputRequest, true));
    EXPECT_TRUE(runtime.notify(waiting));
    ASSERT_TRUE(sink.wait_for_plays(2));
    EXPECT_EQ(read_bytes(sink.sink), ns::cue(ns::SoundKind::InputRequest));
}

TEST(NotificationSound, DisabledByTheEnvironmentChangesNothing)
{
    NullSink sink;
    ns::NotificationSoundRuntime runtime(true, false, sink.setup(), true);
    EXPECT_TRUE(runtime.disabled_by_env());
    EXPECT_FALSE(runtime.notify(completion("t")));
    EXPECT_FALSE(runtime.set_kind_enabled(ns::SoundKind::InputRequest, true));
    EXPECT_FALSE(runtime.kind_enabled(ns::SoundKind::InputRequest));

    ::setenv("ORVILAN_DISABLE_SOUND", "", 1);
    // Without the fourth argument the constructor reads the environment. The variable is gone
    // again before the check, so the answer must have been kept from construction.
    ns::NotificationSoundRuntime from_env(true, true, sink.setup());
    ::unsetenv("ORVILAN_DISABLE_SOUND");
    EXPECT_TRUE(from_env.disabled_by_env()) << "an empty value counts";
}

TEST(NotificationSound, NoPlayerIsAQuietNoOp)
{
    platform::TempFolder folder;
    // No program is given, yet notify returns true: the result says that the event was accepted,
    // not that it was heard.
    ns::NotificationSoundRuntime runtime(
        true, true, ns::PlayerSetup { std::nullopt, folder.path() / "sounds" }, false);
    EXPECT_TRUE(runtime.notify(completion("t")));
    // Dropping the runtime joins a worker that had nothing to play.
}

TEST(NotificationSound, SwitchingOffStopsTheCueAndSkipsQueuedOnes)
{
    // Thirty seconds is well over the ten allowed below, so the test passes only if the running
    // player is cut short.
    NullSink sink("30");
    auto started = std::chrono::steady_clock::now();
    {
        ns::NotificationSoundRuntime runtime(true, true, sink.setup(), false);
        ASSERT_TRUE(runtime.notify(completion("a")));
        ASSERT_TRUE(sink.wait_for_plays(1));
        ASSERT_TRUE(runtime.notify(completion("b")));
        ASSERT_TRUE(runtime.set_kind_enabled(ns::SoundKind::Completion, false));
        // Time for the worker to reach the queued cue; had it been played, the script would have
        // added a second line.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(sink.play_count(), 1u) << "the queued cue of the switched-off kind was skipped";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
        << "the player was stopped";
}

TEST(NotificationSound, LedgerForgetsTheOldestPast512)
{
    ns::NotificationLedger ledger;
    // Adds 513 different turns, 0 to 512, one more than the ledger holds, so just turn 0 drops
    // out.
    for (int i = 0; i <= 512; ++i)
        ledger.add(completion(std::to_string(i)));
    EXPECT_EQ(ledger.size(), 512u);
    EXPECT_FALSE(ledger.contains(completion("0")));
    EXPECT_TRUE(ledger.contains(completion("512")));
}

TEST(NotificationSound, TheCacheRewritesAWrongFileAndFollowsNoLink)
{
    NullSink sink;
    ns::Player player(sink.setup());
    std::string_view wav = ns::cue(ns::SoundKind::InputRequest);
    std::string digits = platform::crypto::sha256_hex(wav).substr(0, 16);
    std::filesystem::create_directories(sink.cache);
    std::filesystem::path file = sink.cache / (digits + ".wav");

    // Right size, wrong content: rewritten.
    std::ofstream(file, std::ios::binary) << std::string(wav.size(), 'x');
    auto cached = player.cached_file(wav);
    ASSERT_TRUE(cached);
    EXPECT_EQ(read_bytes(*cached), wav);

    // A link planted at the temporary name is replaced, never written through.
    std::filesystem::remove(file);
    std::filesystem::path victim = sink.folder.path() / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(
        victim, sink.cache / (digits + "." + std::to_string(::getpid()) + ".part"));
    // The finished file was removed above, so this call has to write it again by way of the
    // temporary name, which holds this process's id.
    ASSERT_TRUE(player.cached_file(wav));
    EXPECT_EQ(read_bytes(victim), "keep");
    struct stat info { };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask 077 keeps the group and other bits: mode 0600 gives 0, while 0644 would give 044.
    EXPECT_EQ(info.st_mode & 077, 0u) << "the cue file is private";
}

} // namespace
