// The agent notification cues against a real sound server: a private PulseAudio with a null sink, whose log
// names every stream that reaches it. Codex events reach the main window through a stand-in runtime; the
// cues are played by the desktop's own player program.
#include "app/desktop_app.hpp"
#include "app/tests/window_harness.hpp"
#include "chat/notification_sound.hpp"
#include "codex/control/control.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace app::notification_cues_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

/// A PulseAudio server of the test's own (its runtime, home and socket in a private folder) with one null
/// sink; its clients in this process reach it through PULSE_SERVER.
class SoundServer {
public:
    SoundServer()
    {
        const fs::path socket = m_folder.path() / "native";
        platform::process::Command command;
        command.program = "pulseaudio";
        command.arguments = { "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--disable-shm=yes", "--log-level=info", "--log-target=file:" + log().string(),
            "--load=module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1",
            "--load=module-null-sink sink_name=cues" };
        const std::string home = m_folder.path().string();
        command.environment = { { "HOME", home }, { "XDG_RUNTIME_DIR", home },
            { "PULSE_RUNTIME_PATH", home + "/pulse" }, { "XDG_CONFIG_HOME", home + "/config" } };
        command.standard_output = platform::process::Stdio::Null;
        command.standard_error = platform::process::Stdio::Null;
        auto child = platform::process::Child::spawn(command);
        if (!child) {
            m_failure = "pulseaudio could not start: " + child.error().text();
            return;
        }
        m_server.emplace(std::move(*child));
        ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            platform::process::Command info;
            info.program = "pactl";
            info.arguments = { "info" };
            auto answered = platform::process::run(info, { .timeout = 5000ms });
            if (!answered) {
                m_failure = "pactl could not run: " + answered.error().text();
                return;
            }
            if (answered->status.success())
                return;
            std::this_thread::sleep_for(50ms);
        }
        m_failure = "the sound server did not answer within 20 s";
    }
    ~SoundServer()
    {
        ::unsetenv("PULSE_SERVER");
        if (m_server)
            (void)m_server->kill_group(SIGKILL);
    }

    const std::string& failure() const { return m_failure; }

    /// The names of the streams that reached the server, in order, as it logged them.
    std::vector<std::string> streams() const
    {
        std::ifstream file(log());
        std::vector<std::string> found;
        std::string line;
        static constexpr std::string_view CREATED = "Created input ";
        while (std::getline(file, line)) {
            size_t at = line.find(CREATED);
            if (at == std::string::npos)
                continue;
            size_t open = line.find('"', at);
            size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close != std::string::npos)
                found.push_back(fs::path(line.substr(open + 1, close - open - 1)).filename().string()
                    + line.substr(close + 1));
        }
        return found;
    }

    /// Waits until `count` streams reached the server, at most 30 s.
    std::vector<std::string> wait_for_streams(size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::vector<std::string> found = streams();
        while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            found = streams();
        }
        return found;
    }

private:
    fs::path log() const { return m_folder.path() / "server.log"; }

    platform::TempFolder m_folder;
    std::optional<platform::process::Child> m_server;
    std::string m_failure;
};

/// How the server logs a cue's stream: the cached file's name, and the cue's own format on the null sink.
std::string stream_of(notification_sound::SoundKind kind)
{
    return platform::crypto::sha256_hex(notification_sound::cue(kind)).substr(0, 16)
        + ".wav on cues with sample spec s16le 1ch 44100Hz and channel map mono";
}

using Event = codex::runtime::CodexRuntimeEvent;
using codex::protocol::NormalizedEvent;

Event::Normalized turn(const std::string& id, std::string_view status)
{
    platform::json::Object body { { "id", id }, { "status", std::string(status) } };
    if (status == "inProgress")
        return { NormalizedEvent::TurnStarted { "t1", std::move(body) } };
    return { NormalizedEvent::TurnCompleted { "t1", std::move(body) } };
}

Event::Normalized approval(int64_t id, const std::string& turn_id)
{
    codex::protocol::CodexApprovalRequest::Command command {
        .id = codex::protocol::RequestId::integer(id), .thread_id = "t1", .turn_id = turn_id, .item_id = "i1"
    };
    return { NormalizedEvent::ApprovalRequest { { std::move(command) } } };
}

struct CodexWindow : window_test::WindowFixture {
    CodexWindow()
        : WindowFixture(gui::test::TestOptions {})
    {
        open({}, { 1280, 720 });
        stand_in_codex();
        enter_mode(DesktopMode::Chat);
        click("chat-source-codex");
        window->draw();
    }
    void deliver(std::vector<Event::Normalized> events)
    {
        for (Event::Normalized& event : events)
            codex->queued.push_back({ 1, std::move(event) });
        window->draw();
    }
};

// Which Codex events earn a cue, heard at the server in the order they were reported: the cues play one
// at a time, so a cue for an event that earns none would reach the server before the next one.
TEST(NotificationCues, CodexEventsThatEarnACueReachTheSoundServerAndOthersStayQuiet)
{
    SoundServer server;
    if (!server.failure().empty()) {
        if (under_ci())
            FAIL() << "no sound server for the cues: " << server.failure();
        GTEST_SKIP() << "no sound server for the cues: " << server.failure();
    }
    const std::optional<fs::path>& player = notification_sound::default_player_setup().program;
    if (!player || player->filename() != "paplay") {
        const std::string found = player ? player->string() : std::string("none");
        if (under_ci() && !player)
            FAIL() << "no player program for the cues";
        GTEST_SKIP() << "the cues play through " << found << ", which this server does not hear";
    }
    ASSERT_EQ(std::getenv("ORVILAN_DISABLE_SOUND"), nullptr);

    CodexWindow m;
    ASSERT_TRUE(window_test::task_control(m.state()).control);
    ASSERT_TRUE(m.codex);
    m.codex->queued.push_back(
        { 1, Event::State { codex::state::RuntimeState::Ready, "Codex App Server ready", std::nullopt } });
    window_test::task_control(m.state()).control->servers()->thread_mut("t1");
    window_test::task_control(m.state()).control->servers()->attach("t1");
    m.window->draw();

    using notification_sound::SoundKind;
    // A failed turn earns nothing; the task waiting for an approval does.
    m.deliver({ turn("turn-1", "inProgress"), turn("turn-1", "failed"), turn("turn-2", "inProgress"),
        approval(7, "turn-2") });
    // The same request reported again sounds once; the turn that ends sounds its own cue.
    m.deliver({ approval(7, "turn-2"), turn("turn-2", "completed") });
    // The same turn's end reported again stays quiet; a new one is heard.
    m.deliver({ turn("turn-2", "completed"), turn("turn-3", "inProgress"), turn("turn-3", "completed") });

    const std::vector<std::string> heard = server.wait_for_streams(3);
    EXPECT_EQ(heard,
        (std::vector<std::string> { stream_of(SoundKind::InputRequest), stream_of(SoundKind::Completion),
            stream_of(SoundKind::Completion) }));

    // Switched off, a turn's end reaches nothing; back on, the next one is heard.
    m.with([](DesktopApp& self, gui::Window&, auto& cx) {
        self.set_sound_enabled(SoundKind::Completion, false, cx);
        return 0;
    });
    m.deliver({ turn("turn-4", "inProgress"), turn("turn-4", "completed") });
    m.with([](DesktopApp& self, gui::Window&, auto& cx) {
        self.set_sound_enabled(SoundKind::Completion, true, cx);
        return 0;
    });
    m.deliver({ turn("turn-5", "inProgress"), approval(8, "turn-5") });
    const std::vector<std::string> later = server.wait_for_streams(4);
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(later.back(), stream_of(SoundKind::InputRequest))
        << "the switched-off turn-4 played nothing before the request";
}

} // namespace
} // namespace app::notification_cues_test
