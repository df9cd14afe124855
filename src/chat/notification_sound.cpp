/*
 * Synthesizes two short chimes and plays them through an external program, away from the thread
 * that reports the event. A report passes the switch for its kind and the ledger of earlier
 * events, then enters a bounded queue stamped with the kind's generation. The worker checks that
 * stamp, and the player stores the chime in the cache, starts the program and waits for it to end.
 * Turning a kind off raises its generation, which voids cues still queued, and stops the one being
 * played. Shutdown must set its flag and stop the player before joining the worker.
 */
#include "chat/notification_sound.hpp"

#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "shell/app_paths.hpp"

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <numbers>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace notification_sound {

namespace {

constexpr uint32_t SAMPLE_RATE = 44100;

// Writes the lowest byte first, as WAV requires on any machine: 44100 is 0xAC44 and becomes 44 AC
// 00 00.
void put_u32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void put_u16(std::string& out, uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// Start in seconds from the beginning of the cue, and pitch in hertz.
struct Tone {
    double start_s;
    double frequency;
};

/// A soft chime: each tone starts at its time and fades out exponentially; the sum is kept well below
/// full scale so the cue never clips.
std::string make_cue(size_t samples, std::initializer_list<Tone> tones)
{
    std::string wav;
    uint32_t data_bytes = static_cast<uint32_t>(samples * 2);
    wav += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 74,970 bytes of samples give 75,006, for a
    // file of 75,014.
    put_u32(wav, 36 + data_bytes);
    wav += "WAVEfmt ";
    // Length of the format block that follows: two 16-bit fields, two 32-bit ones and two more
    // 16-bit ones.
    put_u32(wav, 16);
    put_u16(wav, 1); // PCM
    put_u16(wav, 1); // mono
    put_u32(wav, SAMPLE_RATE);
    // Bytes per second, then bytes per sample frame, then bits per sample; these must agree with
    // the mono 16-bit samples written below.
    put_u32(wav, SAMPLE_RATE * 2);
    put_u16(wav, 2);
    put_u16(wav, 16);
    wav += "data";
    put_u32(wav, data_bytes);
    for (size_t index = 0; index < samples; ++index) {
        double t = static_cast<double>(index) / SAMPLE_RATE;
        double value = 0;
        for (const Tone& tone : tones) {
            if (t < tone.start_s)
                continue;
            double local = t - tone.start_s;
            // A 5 ms linear rise, so a tone does not begin with a click; 2.5 ms in, the factor is
            // 0.5.
            double attack = std::min(1.0, local / 0.005);
            // At most 0.22 per tone, so two overlapping tones stay within 0.44. Half a second in,
            // the decay has brought a tone down to about 5 percent of that.
            value += 0.22 * attack * std::exp(-local * 6.0)
                * std::sin(2 * std::numbers::pi * tone.frequency * local);
        }
        // The last 10 ms fade to silence so the cue ends without a click.
        double tail = static_cast<double>(samples - index) / (SAMPLE_RATE * 0.01);
        // The tail spans 441 samples: the factor is 1 until 441 remain and 1/441 at the last one.
        value *= std::min(1.0, tail);
        auto sample = static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
        put_u16(wav, static_cast<uint16_t>(sample));
    }
    return wav;
}

/// A private folder of this user: XDG_RUNTIME_DIR, else a 0700 folder of ours in the temporary folder.
std::optional<std::filesystem::path> private_fallback_folder()
{
    // An unset, empty or relative value is passed over in favour of the temporary folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::filesystem::path(runtime);
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        return std::nullopt;
    std::filesystem::path folder = temp / ("orvilan-sounds-" + std::to_string(::getuid()));
    ::mkdir(folder.c_str(), 0700);
    struct stat info { };
    // The folder may already exist, so this test decides, not the result of mkdir. It must be a
    // real directory, not a link, owned by this user and closed to group and others.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 077) != 0)
        return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> find_player()
{
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    // The program's rank outweighs its place on PATH: pw-play in the last folder is chosen over
    // paplay in the first.
    for (std::string_view name : { "pw-play", "paplay", "aplay" }) {
        std::string_view rest = path;
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            // Empty and relative entries are skipped, which keeps the result absolute.
            if (!entry.starts_with('/'))
                continue;
            std::filesystem::path candidate = std::filesystem::path(entry) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return std::nullopt;
}

// Compares type, then size, then digest, so the content is read only when the cheaper tests pass.
// A symbolic link does not count as a regular file here. `name_digits` is the leading part of the
// SHA-256 in hex.
bool file_holds(const std::filesystem::path& file, std::string_view name_digits, size_t size)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)) || error)
        return false;
    if (std::filesystem::file_size(file, error) != size || error)
        return false;
    std::ifstream in(file, std::ios::binary);
    std::string content(size, '\0');
    if (!in.read(content.data(), static_cast<std::streamsize>(size)))
        return false;
    return platform::crypto::sha256_hex(content).starts_with(name_digits);
}

bool write_exclusive(const std::filesystem::path& file, std::string_view bytes)
{
    // O_EXCL makes the open fail when the name exists, so the bytes go only into a file created by
    // this call.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // A leftover of an earlier run with our pid: ours to replace, never to follow.
        ::unlink(file.c_str());
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return false;
    bool written = platform::process::write_all(fd, bytes).has_value();
    // The close comes first in the expression so that it runs even after a failed write; an error
    // from either one fails the whole.
    return ::close(fd) == 0 && written;
}

} // namespace

// Multiplying before each field is mixed in makes the position count, so swapping two ids normally
// changes the hash.
size_t NotificationKeyHash::operator()(const NotificationKey& key) const
{
    std::hash<std::string> text;
    size_t seed = static_cast<size_t>(key.kind);
    for (const std::string* part : { &key.source, &key.conversation_id, &key.event_id })
        seed = seed * 1000003u ^ text(*part);
    return seed;
}

// Expects a key that is not yet present, as notify ensures; a repeat would sit twice in the order
// but once in the set. At 512 entries the oldest goes first, and that event could then earn a cue
// again.
void NotificationLedger::add(const NotificationKey& key)
{
    if (m_order.size() >= CAPACITY) {
        m_set.erase(m_order.front());
        m_order.pop_front();
    }
    m_order.push_back(key);
    m_set.insert(key);
}

void NotificationLedger::remove(const NotificationKey& key)
{
    m_set.erase(key);
    std::erase(m_order, key);
}

// Both cues are built once, on the first call from any thread, and live until the process exits,
// so the returned view needs no owner.
std::string_view cue(SoundKind kind)
{
    // 0.85 s and 0.75 s of sound: 74,970 and 66,150 bytes of samples behind a 44-byte header.
    static const std::string completion = make_cue(37485, { { 0.0, 880.0 }, { 0.12, 1318.5 } });
    static const std::string input_request = make_cue(33075, { { 0.0, 659.3 }, { 0.22, 659.3 } });
    return kind == SoundKind::Completion ? completion : input_request;
}

const PlayerSetup& default_player_setup()
{
    static const PlayerSetup setup = [] {
        PlayerSetup made;
        made.program = find_player();
        // If neither folder can be had, the cache stays unset and playing does nothing.
        if (auto root = app_paths::data_root())
            made.cache_folder = *root / "sounds";
        else if (auto fallback = private_fallback_folder())
            made.cache_folder = *fallback / "sounds";
        return made;
    }();
    return setup;
}

// The lock guards both fields. The token tells a waiting play() whether the child in the slot is
// still the one it started.
struct Player::Slot {
    std::mutex lock;
    std::optional<platform::process::Child> child;
    uint64_t token = 0;
};

Player::Player(PlayerSetup setup)
    : m_setup(std::move(setup))
    , m_slot(std::make_shared<Slot>())
{
}

Player::~Player()
{
    stop();
}

std::optional<std::filesystem::path> Player::cached_file(std::string_view wav) const
{
    if (!m_setup.cache_folder)
        return std::nullopt;
    // The name comes from the content, so a changed cue gets a new file and never reuses an old
    // one.
    std::string digits = platform::crypto::sha256_hex(wav).substr(0, 16);
    std::filesystem::path file = *m_setup.cache_folder / (digits + ".wav");
    if (file_holds(file, digits, wav.size()))
        return file;
    std::error_code error;
    std::filesystem::create_directories(*m_setup.cache_folder, error);
    if (error)
        return std::nullopt;
    // The process id keeps two running instances from writing the same temporary file. The rename
    // stays within one folder, so the final name appears only with complete content.
    std::filesystem::path part
        = *m_setup.cache_folder / (digits + "." + std::to_string(::getpid()) + ".part");
    if (!write_exclusive(part, wav))
        return std::nullopt;
    std::filesystem::rename(part, file, error);
    if (error)
        return std::nullopt;
    return file;
}

void Player::play(std::string_view wav)
{
    if (!m_setup.program)
        return;
    auto file = cached_file(wav);
    if (!file)
        return;
    platform::process::Command command;
    command.program = m_setup.program->string();
    command.arguments = { file->string() };
    command.standard_input = platform::process::Stdio::Null;
    command.standard_output = platform::process::Stdio::Null;
    command.standard_error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    if (!child)
        return;
    uint64_t token = 0;
    std::optional<platform::process::Child> replaced;
    {
        std::lock_guard lock(m_slot->lock);
        replaced = std::move(m_slot->child);
        m_slot->child = std::move(*child);
        token = ++m_slot->token;
    }
    // The previous child is dropped after the lock is released, because ending it can take time
    // and stop() needs the same lock.
    replaced.reset();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Declared before the lock guard so that it is destroyed after it: the ended child is
        // cleaned up with the lock already free.
        std::optional<platform::process::Child> ended;
        std::lock_guard lock(m_slot->lock);
        // An empty slot means stop() took the child; another token means a later play() replaced
        // it. Either way this call has nothing left to wait for.
        if (!m_slot->child || m_slot->token != token)
            return;
        auto status = m_slot->child->try_wait();
        // Only a successful query with no exit status means still running; a failed query ends the
        // wait as an exit does.
        if (status && !*status)
            continue;
        ended = std::move(m_slot->child);
        // Moving from an optional leaves it engaged, so the reset is what marks the slot as empty.
        m_slot->child.reset();
        return;
    }
}

void Player::stop()
{
    std::optional<platform::process::Child> child;
    {
        std::lock_guard lock(m_slot->lock);
        child = std::move(m_slot->child);
        m_slot->child.reset();
    }
    // Dropping the child kills its group and reaps it, outside the lock.
}

// State used by both the owner and the worker thread. The arrays are indexed by SoundKind: 0 for
// completion, 1 for input request.
struct NotificationSoundRuntime::Shared {
    std::atomic<bool> enabled[2];
    std::atomic<uint64_t> generation[2] { 0, 0 };
    // 0 while idle, otherwise the kind's index plus one, so that completion can be told from idle.
    std::atomic<uint8_t> playing { 0 };
    std::atomic<bool> shutdown { false };
    bool disabled_by_env = false;
    Player player;

    Shared(bool completion, bool input_request, PlayerSetup setup, bool disabled)
        : enabled { completion, input_request }
        , disabled_by_env(disabled)
        , player(std::move(setup))
    {
    }
};

NotificationSoundRuntime::NotificationSoundRuntime(bool completion_enabled, bool input_request_enabled,
    PlayerSetup setup, std::optional<bool> disabled_by_env)
    : m_disabled_by_env(disabled_by_env.value_or(std::getenv("ORVILAN_DISABLE_SOUND") != nullptr))
{
    m_shared = std::make_shared<Shared>(
        completion_enabled, input_request_enabled, std::move(setup), m_disabled_by_env);
    auto [sender, receiver] = platform::bounded_channel<Command>(32);
    auto worker = platform::NamedThread::spawn(
        "orvilan-notification-sound", [shared = m_shared, commands = std::move(receiver)]() mutable {
            while (auto received = commands.recv()) {
                Command command = *received;
                if (command.shutdown)
                    return;
                size_t kind = static_cast<size_t>(command.kind);
                // A command counts only while its kind is on and its generation is the one it was
                // queued under.
                auto current = [&] {
                    return !shared->disabled_by_env && !shared->shutdown.load(std::memory_order_acquire)
                        && shared->enabled[kind].load(std::memory_order_acquire)
                        && shared->generation[kind].load(std::memory_order_acquire) == command.generation;
                };
                if (!current())
                    continue;
                uint8_t mark = static_cast<uint8_t>(kind + 1);
                shared->playing.store(mark);
                // Checked again after the mark is set: a switch-off that came just before the mark
                // saw nothing to stop, so it has to be caught here.
                if (current())
                    shared->player.play(cue(command.kind));
                shared->playing.compare_exchange_strong(mark, 0);
            }
        });
    // Without a thread the sender stays unset, and notify() then reports every event as not
    // queued.
    if (worker) {
        m_worker = std::move(*worker);
        m_commands = std::move(sender);
    }
}

NotificationSoundRuntime::~NotificationSoundRuntime()
{
    // The flag voids commands still queued, the stop frees the worker from a cue in progress, and
    // the command wakes it if it is waiting. Joining before these would wait on a worker with no
    // reason to end.
    m_shared->shutdown.store(true, std::memory_order_release);
    m_shared->player.stop();
    if (m_commands)
        m_commands->send(Command { .shutdown = true });
    if (m_worker.joinable())
        m_worker.join();
}

bool NotificationSoundRuntime::notify(const AgentNotificationEvent& event)
{
    size_t kind = static_cast<size_t>(event.kind);
    // Leaves before the ledger is touched, so an event reported while its kind is off is not
    // remembered as announced.
    if (m_disabled_by_env || !m_shared->enabled[kind].load(std::memory_order_acquire))
        return false;
    // Held from the lookup to the rollback, so two threads reporting the same event cannot both
    // queue it.
    std::lock_guard lock(m_ledger_lock);
    if (m_ledger.contains(event))
        return false;
    m_ledger.add(event);
    uint64_t generation = m_shared->generation[kind].load(std::memory_order_acquire);
    bool queued = m_commands
        && m_commands->try_send(Command { .kind = event.kind, .generation = generation })
            == platform::SendStatus::Sent;
    // A full queue or a missing worker undoes the entry, so the same event may be reported again
    // later.
    if (!queued)
        m_ledger.remove(event);
    return queued;
}

bool NotificationSoundRuntime::set_kind_enabled(SoundKind kind, bool enabled)
{
    if (m_disabled_by_env)
        return false;
    size_t index = static_cast<size_t>(kind);
    m_shared->enabled[index].store(enabled, std::memory_order_release);
    if (!enabled) {
        // Voids queued cues even if the kind is soon turned on again: a cue stamped 3 no longer
        // matches after the step to 4, and turning on does not step back.
        ++m_shared->generation[index];
        if (m_shared->playing.load(std::memory_order_acquire) == index + 1)
            m_shared->player.stop();
    }
    return true;
}

// Reports the switch alone; it can be true while the environment keeps sounds off.
bool NotificationSoundRuntime::kind_enabled(SoundKind kind) const
{
    return m_shared->enabled[static_cast<size_t>(kind)].load(std::memory_order_acquire);
}

} // namespace notification_sound
