// The endpoint's own latency per request: a fresh loopback connection, the request thread, the checks,
// the JSON-RPC answer and the close. The canvas's answer is a thread that replies at once, so a tool
// call measures the handing over to the UI thread and back, not the UI's tick.
#include "canvas/mcp.hpp"
#include "canvas/view/agent_bridge.hpp"

#include "../tests/http_client.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace canvas;

constexpr std::string_view TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef";

mcp::Server started()
{
    auto server = mcp::Server::start(0, std::string(TOKEN), view::tool_list(), view::instructions());
    if (!server)
        std::abort();
    return std::move(*server);
}

void round_trips(benchmark::State& state, mcp::Server& server, std::string_view body)
{
    std::string request = testing::request(server.port(), "POST", TOKEN, body);
    for (auto _ : state) {
        auto answer = testing::round_trip(server.port(), request);
        if (answer.status != 200)
            state.SkipWithError("the endpoint refused a request");
        benchmark::DoNotOptimize(answer);
    }
}

void BM_Ping(benchmark::State& state)
{
    mcp::Server server = started();
    round_trips(state, server, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
}
BENCHMARK(BM_Ping)->UseRealTime();

void BM_ToolsList(benchmark::State& state)
{
    mcp::Server server = started();
    round_trips(state, server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
BENCHMARK(BM_ToolsList)->UseRealTime();

void BM_ToolCall(benchmark::State& state)
{
    mcp::Server server = started();
    std::atomic<bool> done = false;
    std::thread canvas([&] {
        while (!done)
            if (auto call = server.calls().recv_timeout(std::chrono::milliseconds(20)))
                call->reply.try_send(mcp::Reply::text("[3] note, 12 characters."));
    });
    round_trips(state, server,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"canvas_describe","arguments":{"id":3}}})");
    done = true;
    canvas.join();
}
BENCHMARK(BM_ToolCall)->UseRealTime();

} // namespace
