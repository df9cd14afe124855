// A session of the real `codex app-server` 0.149.1, two turns answered by a scripted model, replayed
// into a view state as the application's task control applies it. The recording in tests/data was
// made by the live test below (ORVILAN_RECORD_CODEX_SESSION=path writes a fresh one); the live test
// also replays what it records, so the expectation holds for the server as it is installed.
#include "codex/state.hpp"

#include "codex/protocol/message.hpp"
#include "codex/tests/fake_model_service.hpp"
#include "codex/tests/real_codex.hpp"
#include "codex/tests/state_support.hpp"
#include "codex/tests/test_json.hpp"
#include "codex/transport/authenticated.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/json/reader.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

namespace codex::state {
namespace {

using namespace std::chrono_literals;
namespace json = platform::json;
using runtime::CodexRuntimeEvent;

// One frame and its direction: `outbound` is true for what the client sent. The order in a session
// vector is the order the frames went by, and replay relies on it, since a response finds its
// request among the earlier entries.
struct Recorded {
    bool outbound;
    json::Value frame;
};

const std::filesystem::path RECORDING
    = platform::testing::source_dir() / "src/codex/tests/data/state/app-server-session.jsonl";

// One inner list for each turn. The key-like text is cut between two chunks, "sk-abc" and
// "defghijklmnop", so the expected "[redacted credential]" comes out right only if redaction works
// on the joined text and not chunk by chunk.
const std::vector<std::vector<test::ScriptedOutput>> MODEL_REPLIES = {
    { { test::ScriptedOutput::Kind::Reasoning, "rs_1", { "Reading", " the request" } },
        { test::ScriptedOutput::Kind::Message, "msg_1",
            { "Hello", " from the model.\n\n", "Your key sk-abc", "defghijklmnop is safe." } } },
    { { test::ScriptedOutput::Kind::Message, "msg_2", { "Second", " answer." } } },
};

// Problems are reported with EXPECT because a function that returns a value can't use ASSERT. A
// file that can't be read gives an empty session, which the calling test has to reject itself.
std::vector<Recorded> read_recording(const std::filesystem::path& path)
{
    std::vector<Recorded> session;
    auto text = platform::files::read_text(path, 1 << 22);
    EXPECT_TRUE(text) << text.error().text();
    if (!text)
        return session;
    size_t start = 0;
    while (start < text->size()) {
        // The last line may lack its newline: `end` is then npos, substr cuts the huge count down
        // to what is left, and `start` jumps to the size to end the loop. For "a\nb", `start` goes
        // 0, 2, 3.
        size_t end = text->find('\n', start);
        std::string_view line = std::string_view(*text).substr(start, end - start);
        start = end == std::string::npos ? text->size() : end + 1;
        if (line.empty())
            continue;
        json::Value entry = test::json_value(line);
        const json::Value* direction = entry.find("dir");
        const json::Value* frame = entry.find("frame");
        EXPECT_TRUE(direction && frame) << line;
        // Anything but "out" counts as inbound. An entry without a direction or a frame fails the
        // test and is left out, so the entries after it are still read.
        if (direction && frame)
            session.push_back({ *direction == json::Value("out"), *frame });
    }
    return session;
}

// Ids and times differ from run to run: numbered placeholders in order of appearance.
std::string normalized(const std::string& dump)
{
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::map<std::string, std::string> names;
    std::string out;
    auto cursor = dump.cbegin();
    // Text between two matches is copied as it stands; `cursor` marks the end of the last match,
    // and the append after the loop adds the tail, or the whole dump if nothing matched.
    for (std::sregex_iterator match(dump.begin(), dump.end(), uuid), end; match != end; ++match) {
        out.append(cursor, dump.cbegin() + match->position());
        // An id seen before keeps its first placeholder, because try_emplace leaves an existing
        // entry alone. Ids x, y, x become <id1>, <id2>, <id1>, so the expectation still shows
        // which ids are equal.
        auto [name, added] = names.try_emplace(match->str(), "<id" + std::to_string(names.size() + 1) + ">");
        out += name->second;
        cursor = dump.cbegin() + match->position() + match->length();
    }
    out.append(cursor, dump.cend());
    // Times go last: the final group of a uuid can be twelve plain digits, which this pattern
    // would take for a time if the uuids were still there. Numbers of nine digits or fewer stay as
    // they are.
    return std::regex_replace(out, std::regex("[0-9]{10,}"), "<time>");
}

// `streaming` stays empty when no agent message completes, and the comparison with STREAMING then
// fails.
struct Replayed {
    CodexViewState view;
    /// The task just before the server completed its first agent message.
    std::string streaming;
};

// Each lookup is guarded, so a frame without params, item or type, such as a response, is just not
// a match. Completions of other item types don't count either.
bool is_message_completion(const json::Value& frame)
{
    const json::Value* method = frame.find("method");
    const json::Value* params = frame.find("params");
    const json::Value* item = params ? params->find("item") : nullptr;
    const json::Value* type = item ? item->find("type") : nullptr;
    return method && *method == json::Value("item/completed") && type && *type == json::Value("agentMessage");
}

// What the task control does with each frame the runtime passes on.
Replayed replay(const std::vector<Recorded>& session)
{
    Replayed replayed;
    CodexViewState& view = replayed.view;
    // A session holds frames alone, so the runtime's own Ready event is put in by hand before the
    // first of them. The final check expects the view to be Ready still.
    test::apply_runtime_event(
        view, { 1, CodexRuntimeEvent::State { RuntimeState::Ready, "Codex is ready", "0.149.1" } });
    // A response names neither its method nor its thread, so both are kept from the request under
    // the JSON text of its id. Entries aren't removed after use: ids must be unique within a
    // session, or a later request replaces an earlier one.
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> requests;
    for (const Recorded& recorded : session) {
        const json::Value& frame = recorded.frame;
        if (recorded.outbound) {
            const json::Value* id = frame.find("id");
            const json::Value* method = frame.find("method");
            const json::Value* params = frame.find("params");
            const json::Value* thread = params ? params->find("threadId") : nullptr;
            // Notifications such as the one after initialize have no id, and an answer to a server
            // request has no method; neither is waiting for a response, so neither is stored. The
            // thread stays empty for requests without a threadId, such as thread/start.
            if (id && method && method->as_string())
                requests[test::compact(*id)] = { *method->as_string(),
                    thread && thread->as_string() ? std::optional<std::string>(*thread->as_string())
                                                  : std::nullopt };
            continue;
        }
        // The dump has to be taken before the frame is applied, as afterwards the message would no
        // longer be open. The check for empty keeps the first completion, so the second turn
        // doesn't overwrite it.
        if (replayed.streaming.empty() && is_message_completion(frame))
            replayed.streaming = test::dump(view.threads.begin()->second);
        auto message = protocol::parse_inbound(frame);
        EXPECT_TRUE(message) << test::compact(frame);
        if (!message)
            continue;
        // Responses are handled ahead of normalize_message, because they need the method and
        // thread remembered in `requests` and become CommandFinished events instead.
        if (auto* response = std::get_if<protocol::InboundMessage::Response>(&message->value)) {
            auto sent = requests.find(test::compact(response->id.to_json()));
            EXPECT_NE(sent, requests.end());
            if (sent == requests.end())
                continue;
            test::apply_runtime_event(view,
                { 1,
                    CodexRuntimeEvent::CommandFinished { response->id, sent->second.first,
                        sent->second.second, std::move(response->result), std::move(response->error) } });
            continue;
        }
        // The message is moved away here and can't be used below. A frame that parses but can't be
        // normalized becomes a warning event, and the replay goes on.
        auto normalized_event = protocol::normalize_message(std::move(*message));
        if (normalized_event)
            test::apply_runtime_event(
                view, { 1, CodexRuntimeEvent::Normalized { std::move(*normalized_event) } });
        else
            test::apply_runtime_event(
                view, { 1, CodexRuntimeEvent::Warning { "malformed known protocol message" } });
    }
    return replayed;
}

// Taken while msg_1 is open although its whole text has arrived. Placeholders are numbered anew
// for each dump: <id3> is the user message's own id here, but the second turn in FINAL, where the
// items carry "item-" ids instead.
constexpr std::string_view STREAMING = R"(task <id1> "Untitled Codex task" active turn=<id2> unread=0
  UserMessage <id3>@<id2> done "Say hello"
  Reasoning rs_1@<id2> done "Reading the request"
  AgentCommentary msg_1@<id2> open "Hello from the model.\n\nYour key [redacted credential] is safe."
  timing <id2> Running -ms LocalMonotonic from <time> to - live
)";

// A history read numbers the items afresh ("item-1", ...): the timeline is the server's history.
constexpr std::string_view FINAL = R"(task <id1> "Say hello" idle turn=- unread=0
  UserMessage item-1@<id2> done "Say hello"
  Reasoning item-2@<id2> done "Reading the request"
  AgentMessage item-3@<id2> done "Hello from the model.\n\nYour key [redacted credential] is safe."
  UserMessage item-4@<id3> done "Again"
  AgentMessage item-5@<id3> done "Second answer."
)";

// Used for the recorded and the live session alike, so what differs between runs, such as the
// working folder, token usage and rate limits, is checked for presence alone.
void expect_replayed_session(const Replayed& replayed)
{
    const CodexViewState& view = replayed.view;
    EXPECT_EQ(normalized(replayed.streaming), STREAMING);
    // Has to stop the function on failure: the next line dereferences the first thread.
    ASSERT_EQ(view.threads.size(), 1u);
    const CodexThreadState& thread = view.threads.begin()->second;
    EXPECT_EQ(normalized(test::dump(thread)), FINAL);
    // The task comes up in the answers to thread/start, thread/read and thread/list, yet must
    // appear once in each of these lists.
    EXPECT_EQ(view.controlled_thread_ids, std::vector<std::string> { thread.thread_id });
    EXPECT_EQ(view.active_thread_id, thread.thread_id);
    EXPECT_EQ(view.stored_task_ids, std::vector<std::string> { thread.thread_id });
    EXPECT_EQ(thread.cwd.has_value(), true);
    EXPECT_TRUE(thread.token_usage);
    EXPECT_TRUE(view.rate_limits);
    // One for each request of the session: initialize, account/read, thread/start, two of
    // turn/start, thread/read and thread/list.
    EXPECT_EQ(view.responses_received, 7u);
    EXPECT_EQ(view.runtime_state, RuntimeState::Ready);
}

TEST(CodexSessionReplay, RecordedSession)
{
    std::vector<Recorded> session = read_recording(RECORDING);
    ASSERT_FALSE(session.empty());
    expect_replayed_session(replay(session));
}

// Binding to port 0 lets the kernel pick a free port, and getsockname writes the choice back into
// `address`. The probe is closed before returning so that the server can bind the port itself.
uint16_t free_loopback_port()
{
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    // The port is stored in network byte order. Without the conversion, 8080 (0x1F90) would read
    // as 36895 (0x901F) on a little-endian machine.
    return ntohs(address.sin_port);
}

// Talks to the server and keeps every frame both ways.
class Recorder {
public:
    explicit Recorder(transport::AuthenticatedWebSocket socket)
        : m_socket(std::move(socket))
    {
    }

    void send(json::Value frame)
    {
        // The copy for the session comes first, since the send below moves the frame away.
        m_session.push_back({ true, frame });
        ASSERT_TRUE(
            m_socket.send_timeout({ transport::WebSocketOutbound::Message { std::move(frame) } }, 5s));
    }

    // Frames until one that `done` accepts; that one is returned.
    json::Value until(const std::function<bool(const json::Value&)>& done)
    {
        // Two limits work together: a wait of 5 s without a frame just loops, while 60 s in total
        // ends in a failure. The total is tested between waits, so the call can last a little
        // longer than that.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto item = m_socket.inbound.recv_timeout(5s);
            if (item.is_timeout())
                continue;
            auto* message = item ? std::get_if<transport::WebSocketInbound::Message>(&item->value) : nullptr;
            if (!message) {
                ADD_FAILURE() << "the App Server closed the connection";
                return {};
            }
            // Kept before `done` sees it, so frames that pass by while waiting for another one are
            // in the session too, in their place.
            m_session.push_back({ false, message->value });
            if (done(message->value))
                return message->value;
        }
        ADD_FAILURE() << "the App Server did not answer in time";
        return {};
    }

    // Returns the frame with the same id, be it a result or an error; the caller has to look.
    json::Value request(int64_t id, std::string method, json::Value params)
    {
        send(protocol::request(id, std::move(method), std::move(params)));
        return until([id](const json::Value& frame) {
            return frame.find("id") && *frame.find("id") == json::Value(id);
        });
    }

    // Waits for the turn/completed notification and not for the response to turn/start, as the
    // turn goes on after that response. The response is recorded on the way.
    void turn(int64_t id, const std::string& thread_id, std::string text)
    {
        json::Object input { { "type", "text" }, { "text", std::move(text) } };
        send(protocol::request(id, "turn/start",
            json::Object { { "threadId", thread_id }, { "input", json::Array { input } } }));
        until([](const json::Value& frame) {
            return frame.find("method") && *frame.find("method") == json::Value("turn/completed");
        });
    }

    const std::vector<Recorded>& session() const { return m_session; }

private:
    transport::AuthenticatedWebSocket m_socket;
    std::vector<Recorded> m_session;
};

TEST(CodexSessionReplay, LiveSessionOfTheRealServer)
{
    auto program = test::codex_program();
    if (!program)
        ORVILAN_MISSING_PEER(
            "codex 0.149.1 is not installed (scripts/prepare-test-tools.sh installs it from npm)");
    test::FakeModelService model(MODEL_REPLIES);
    platform::TempFolder home;
    platform::TempFolder workspace;
    // The temporary stream is closed at the end of this statement, so the configuration is on disk
    // before the server starts.
    std::ofstream(home.path() / "config.toml") << model.codex_config();
    // The server's arguments carry just the SHA-256 of the token; the client presents the token
    // itself when it connects.
    auto token = platform::crypto::random_token(32);
    ASSERT_TRUE(token);
    std::string endpoint = "ws://127.0.0.1:" + std::to_string(free_loopback_port());
    platform::process::Command command {
        .program = program->string(),
        .arguments = { "app-server", "--listen", endpoint, "--ws-auth", "capability-token",
            "--ws-token-sha256", platform::crypto::sha256_hex(*token) },
        .environment = { { "CODEX_HOME", home.path().string() } },
        .standard_output = platform::process::Stdio::Null,
        .standard_error = platform::process::Stdio::Null,
    };
    auto child = platform::process::Child::spawn(command);
    ASSERT_TRUE(child) << child.error().text();
    // Ends the server on each way out, including an ASSERT that returns early. Being declared
    // after the child, the folders and the model service, it is destroyed before them, so they
    // outlive the process that uses them.
    struct Ending {
        platform::process::Child& child;
        ~Ending()
        {
            EXPECT_TRUE(child.kill_group(SIGKILL));
            EXPECT_TRUE(child.wait());
        }
    } ending { *child };

    auto deadline = std::chrono::steady_clock::now() + 60s;
    auto socket
        = transport::AuthenticatedWebSocket::connect(endpoint, transport::EndpointKind::Owned, *token);
    // The server needs a while before it listens, so transport failures are tried again every 200
    // ms for up to 60 s. A failure of another kind ends the loop at once and is printed by the
    // ASSERT.
    while (!socket && socket.failure().kind == transport::WebSocketFailureKind::Transport
        && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        socket = transport::AuthenticatedWebSocket::connect(endpoint, transport::EndpointKind::Owned, *token);
    }
    ASSERT_TRUE(socket) << socket.failure().text();

    Recorder recorder(std::move(*socket));
    // The handshake has a fixed order: initialize, its answer, the initialized notification, then
    // ordinary requests. The frame comes ready made with id 1, hence send and until instead of
    // request().
    recorder.send(protocol::initialize_request(1, "orvilan-desktop/0.1.0"));
    recorder.until(
        [](const json::Value& frame) { return frame.find("id") && *frame.find("id") == json::Value(1); });
    recorder.send(protocol::initialized_notification());
    recorder.request(2, "account/read", json::Object {});
    json::Value started
        = recorder.request(3, "thread/start", json::Object { { "cwd", workspace.path().string() } });
    const json::Value* thread_id
        = started.find("result") ? started.find("result")->find("thread")->find("id") : nullptr;
    ASSERT_TRUE(thread_id && thread_id->as_string()) << test::compact(started);
    recorder.turn(4, *thread_id->as_string(), "Say hello");
    recorder.turn(5, *thread_id->as_string(), "Again");
    // Both come after the turns: the history read here gives the item ids that FINAL expects, and
    // the list must already contain the task.
    recorder.request(6, "thread/read", json::Object { { "threadId", *thread_id }, { "includeTurns", true } });
    recorder.request(7, "thread/list", json::Object { { "limit", 50 } });

    // Writes the line format read_recording reads. This happens before the expectation is checked,
    // so a session that no longer matches it is written out as well.
    if (const char* path = std::getenv("ORVILAN_RECORD_CODEX_SESSION")) {
        std::ofstream file(path, std::ios::binary);
        for (const Recorded& recorded : recorder.session())
            file << test::compact(
                json::Object { { "dir", recorded.outbound ? "out" : "in" }, { "frame", recorded.frame } })
                 << "\n";
    }
    expect_replayed_session(replay(recorder.session()));
}

} // namespace
} // namespace codex::state
