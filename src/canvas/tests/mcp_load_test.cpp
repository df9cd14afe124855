// The endpoint under load: a thousand calls one after another and eight clients at once, all answered,
// and afterwards no thread, socket or heap memory left behind; then eight real MCP clients at once, and a
// real client behind a crowd of silent connections and under a flood of them.
#include "canvas/mcp.hpp"

#include "http_client.hpp"
#include "mcp_fixture.hpp"

#include "platform/process.hpp"
#include "platform/testing/fixtures.hpp"
#include "platform/testing/test_tools.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace canvas::mcp {
namespace {

using testing::Connection;
using testing::post;

constexpr std::string_view CALL
    = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"canvas_describe","arguments":{"id":3}}})";
constexpr std::string_view ANSWERED
    = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"[3] note"}],"isError":false}})";

size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

// Stands in for the canvas view: answers every call at once.
class Answering {
public:
    explicit Answering(Server& server)
        : m_thread([this, &server] {
            while (!m_done) {
                auto call = server.calls().recv_timeout(std::chrono::milliseconds(20));
                if (call)
                    call->reply.try_send(Reply::text("[3] note"));
            }
        })
    {
    }
    ~Answering()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};

size_t failures(uint16_t port, int calls)
{
    size_t failed = 0;
    for (int i = 0; i < calls; ++i) {
        auto answer = post(port, TOKEN, CALL);
        if (answer.status != 200 || answer.body != ANSWERED)
            ++failed;
    }
    return failed;
}

TEST(McpLoadTest, ThousandsOfCallsLeaveNothingBehind)
{
    // Some runtimes start a helper thread of their own with the first thread (ThreadSanitizer does): let
    // that happen before counting.
    std::thread([] {}).join();
    size_t threads_before = thread_count();
    size_t descriptors_before = open_descriptors();
    {
        auto started = Server::start(0, std::string(TOKEN), test_tools(), "");
        ASSERT_TRUE(started);
        Server server = std::move(*started);
        Answering canvas(server);
        size_t threads_running = thread_count();
        EXPECT_EQ(failures(server.port(), 50), 0u);
        ASSERT_TRUE(eventually([&] { return thread_count() <= threads_running; }));
        size_t heap_warm = heap_in_use();

        EXPECT_EQ(failures(server.port(), 1000), 0u);

        std::atomic<size_t> concurrent_failures = 0;
        std::vector<std::thread> clients;
        for (int client = 0; client < 8; ++client)
            clients.emplace_back([&] { concurrent_failures += failures(server.port(), 125); });
        for (std::thread& client : clients)
            client.join();
        EXPECT_EQ(concurrent_failures.load(), 0u);

        EXPECT_TRUE(eventually([&] { return thread_count() <= threads_running; }))
            << thread_count() << " threads, " << threads_running << " while idle";
        // Allocator caches move by some tens of KiB either way; a leak of one allocation per call would
        // show as far more over 2,000 calls.
        long heap_growth = long(heap_in_use()) - long(heap_warm);
        EXPECT_LT(heap_growth, 256 * 1024);
        std::cout << "2000 calls (1000 one after another, 8 clients of 125 at once): "
                  << concurrent_failures.load() << " failures; threads while idle " << threads_running
                  << ", after the calls " << thread_count() << "; heap growth " << heap_growth << " bytes\n";
    }
    EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
        << thread_count() << " threads, " << threads_before << " before the server";
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
        << open_descriptors() << " descriptors, " << descriptors_before << " before the server";
    std::cout << "after the server: threads " << thread_count() << " (before " << threads_before
              << "), descriptors " << open_descriptors() << " (before " << descriptors_before << ")\n";
}

const json::Value& load_member(const json::Value& value, std::string_view key)
{
    static const json::Value NONE;
    const json::Value* found = value.find(key);
    return found ? *found : NONE;
}

// A starting MCP client opens its event stream (a GET, refused 405) beside its first call, so eight of
// them starting together bring sixteen connections for eight threads: none of their calls may be "busy".
TEST(McpLoadTest, EightRealClientsAtOnceLoseNoCall)
{
    auto folder = platform::testing::mcp_sdk();
    if (!folder)
        ORVILAN_MISSING_PEER(
            "@modelcontextprotocol/sdk is not in the test-tool cache (scripts/prepare-test-tools.sh)");
    // A client starved long enough between its connect and its request meets the server's 20 s limit for
    // a whole request, which is not what this test is about: here the limit only stops a lost request
    // from hanging the run.
    auto started
        = Server::start(0, std::string(TOKEN), test_tools(), "", Limits { .io = std::chrono::seconds(240) });
    ASSERT_TRUE(started);
    Server server = std::move(*started);
    Answering canvas(server);

    constexpr int CLIENTS = 8;
    constexpr int CALLS_EACH = 500;
    platform::process::Command node { .program = "node",
        .arguments
        = { (platform::testing::source_dir() / "src/canvas/tests/mcp_load.mjs").string(), folder->string(),
            "http://127.0.0.1:" + std::to_string(server.port()) + "/canvas/rpc", std::string(TOKEN),
            std::to_string(CLIENTS), std::to_string(CALLS_EACH), "canvas_describe", "[3] note" } };
    auto output = platform::process::run(node, { .timeout = std::chrono::seconds(300) });
    if (!output && platform::process::is_program_not_found(output.error()))
        ORVILAN_MISSING_PEER("node is not on PATH");
    ASSERT_TRUE(output) << output.error().text();
    ASSERT_TRUE(output->status.success()) << output->status.text() << "\n" << output->standard_error;
    auto seen = json::parse(output->standard_output);
    ASSERT_TRUE(seen) << output->standard_output;
    EXPECT_EQ(load_member(*seen, "calls").as_i64(), CLIENTS * CALLS_EACH);
    EXPECT_EQ(load_member(*seen, "lost").as_i64(), 0) << output->standard_output;
    std::cout << CLIENTS << " real clients at once: " << output->standard_output;
}

// Silent connections that nobody ends but the server: those it pushes out make room for others, and
// are told "busy"; one that it left to wait until its time ran out would be told the request ended early.
struct Crowd {
    std::mutex mutex;
    std::vector<Connection> silent;

    void join(uint16_t port)
    {
        Connection connection(port);
        std::lock_guard lock(mutex);
        silent.push_back(std::move(connection));
    }
    /// (pushed out, still waiting); every other answer fails the test.
    std::pair<size_t, size_t> tally()
    {
        std::lock_guard lock(mutex);
        size_t pushed = 0;
        size_t waiting = 0;
        for (Connection& connection : silent) {
            if (!connection.answered()) {
                ++waiting;
                continue;
            }
            testing::Answer answer = connection.receive();
            EXPECT_EQ(answer.body, "busy") << answer.raw;
            ++pushed;
        }
        return { pushed, waiting };
    }
};

// The real client's whole session (initialize, the tool list, one call, the session's end), in ms;
// nothing, with `no_node` set, when node is not there to run it.
std::optional<long> real_session_ms(const std::filesystem::path& sdk, uint16_t port, bool& no_node)
{
    platform::process::Command node { .program = "node",
        .arguments = { (platform::testing::source_dir() / "src/canvas/tests/mcp_client.mjs").string(),
            sdk.string(), "http://127.0.0.1:" + std::to_string(port) + "/canvas/rpc", std::string(TOKEN),
            R"([{"name":"canvas_describe","arguments":{}}])" } };
    auto output = platform::process::run(node, { .timeout = std::chrono::seconds(120) });
    no_node = !output && platform::process::is_program_not_found(output.error());
    if (no_node)
        return std::nullopt;
    EXPECT_TRUE(output) << output.error().text();
    if (!output)
        return std::nullopt;
    EXPECT_TRUE(output->status.success()) << output->status.text() << "\n" << output->standard_error;
    auto seen = json::parse(output->standard_output);
    EXPECT_TRUE(seen) << output->standard_output;
    if (!seen)
        return std::nullopt;
    const json::Value& calls = load_member(*seen, "calls");
    EXPECT_TRUE(calls.as_array() && calls.as_array()->size() == 1
        && load_member(calls.as_array()->front(), "isError").as_bool() == false)
        << output->standard_output;
    return load_member(*seen, "elapsed_ms").as_i64();
}

// Silent connections cost any local process nothing; they must not hold an agent back. With the
// application's time limits, the client is served while the connections the server has room for still
// wait untouched: none of them is outwaited, only those past the bound are pushed out.
TEST(McpLoadTest, ARealClientIsAnsweredBehindSilentConnectionsAndUnderAFlood)
{
    auto sdk = platform::testing::mcp_sdk();
    if (!sdk)
        ORVILAN_MISSING_PEER(
            "@modelcontextprotocol/sdk is not in the test-tool cache (scripts/prepare-test-tools.sh)");
    bool no_node = false;
    std::ostringstream figures;
    {
        auto started = Server::start(0, std::string(TOKEN), test_tools(), "");
        ASSERT_TRUE(started);
        Server server = std::move(*started);
        Answering canvas(server);
        auto alone = real_session_ms(*sdk, server.port(), no_node);
        if (no_node)
            ORVILAN_MISSING_PEER("node is not on PATH");
        ASSERT_TRUE(alone);

        Crowd crowd;
        for (int i = 0; i < 300; ++i)
            crowd.join(server.port());
        auto behind = real_session_ms(*sdk, server.port(), no_node);
        ASSERT_TRUE(behind);
        auto [pushed, waiting] = crowd.tally();
        EXPECT_EQ(pushed + waiting, 300u);
        EXPECT_GE(waiting, MAX_READING - 8) << "the client was served without waiting on them";
        figures << "the real client's session alone " << *alone << " ms, behind 300 silent connections "
                << *behind << " ms (" << pushed << " pushed out, " << waiting << " still waiting)";
    }
    {
        auto started = Server::start(0, std::string(TOKEN), test_tools(), "");
        ASSERT_TRUE(started);
        Server server = std::move(*started);
        Answering canvas(server);
        Crowd crowd;
        std::atomic<bool> flooding = true;
        std::thread flood([&] {
            auto next = std::chrono::steady_clock::now();
            while (flooding) {
                crowd.join(server.port());
                next += std::chrono::milliseconds(50);
                std::this_thread::sleep_until(next);
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<long> sessions;
        for (int i = 0; i < 3; ++i)
            if (auto session = real_session_ms(*sdk, server.port(), no_node))
                sessions.push_back(*session);
        flooding = false;
        flood.join();
        EXPECT_EQ(sessions.size(), 3u);
        auto [pushed, waiting] = crowd.tally();
        EXPECT_GT(waiting, 0u);
        figures << "; under a flood of 20 connections a second (" << pushed + waiting << " made):";
        for (long session : sessions)
            figures << " " << session << " ms";
    }
    std::cout << figures.str() << "\n";
}

} // namespace
} // namespace canvas::mcp
