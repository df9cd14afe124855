// The endpoint's own latency per request: a fresh loopback connection, the request thread, the checks,
// the JSON-RPC answer and the close. The canvas's answer is a thread that replies at once, so a tool
// call measures the handing over to the UI thread and back, not the UI's tick.
#include "canvas/mcp.hpp"
#include "canvas/view/agent_bridge.hpp"

#include "../tests/fake_canvas.hpp"
#include "../tests/fake_tokens.hpp"
#include "../tests/http_client.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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

// Any local process may open connections and send nothing. A tool call behind Arg silent ones (held
// open for the whole run, more than the server keeps a place for), and under a flood of 20 new silent
// connections a second (Arg 0).
void BM_ToolCallBehindSilentConnections(benchmark::State& state)
{
    mcp::Server server = started();
    std::atomic<bool> done = false;
    std::thread canvas([&] {
        while (!done)
            if (auto call = server.calls().recv_timeout(std::chrono::milliseconds(20)))
                call->reply.try_send(mcp::Reply::text("[3] note, 12 characters."));
    });
    std::vector<testing::Connection> silent;
    for (int64_t i = 0; i < state.range(0); ++i)
        silent.emplace_back(server.port());
    std::thread flood;
    if (state.range(0) == 0)
        flood = std::thread([&] {
            auto next = std::chrono::steady_clock::now();
            std::vector<testing::Connection> held;
            while (!done) {
                held.emplace_back(server.port());
                next += std::chrono::milliseconds(50);
                std::this_thread::sleep_until(next);
            }
        });
    round_trips(state, server,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"canvas_describe","arguments":{"id":3}}})");
    done = true;
    canvas.join();
    if (flood.joinable())
        flood.join();
}
BENCHMARK(BM_ToolCallBehindSilentConnections)->Arg(300)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A tool call answered by the canvas's own dispatch on a scene, on a thread that plays the UI thread: woken
// by the endpoint as the view's queue is (Arg 1), or only at the frame clock's beat of 16.7 ms (Arg 0).
// The counter "median_us" is the median round trip of one call.
void BM_ToolCallAnsweredByTheCanvas(benchmark::State& state)
{
    bool woken = state.range(0) == 1;
    access::testing::FakeTokens tokens;
    view::AgentBridge bridge(std::nullopt, tokens);
    bridge.access().enabled = true;
    auto [wake, wakes] = platform::unbounded_channel<bool>();
    if (woken)
        bridge.set_wake([wake]() mutable { wake.send(true); });
    bridge.restart_server();
    if (!bridge.server())
        return state.SkipWithError("the server did not start");
    gui::TextSystem text;
    view::testing::FakeCanvas canvas(text);
    canvas.drawn_in(bridge.design());
    auto note = canvas.scene_model.insert(
        orvilan_canvas_core::scene::NodeKind::Note { "Plan: step one" }, { 0, 0, 200, 120 });

    std::atomic<bool> done = false;
    std::thread ui([&] {
        while (!done) {
            if (woken)
                (void)wakes.recv_timeout(std::chrono::milliseconds(20));
            else
                std::this_thread::sleep_for(std::chrono::microseconds(16'667));
            bridge.take_calls(canvas, view::Clock::now());
        }
    });
    uint16_t port = bridge.server()->port();
    std::string request = testing::request(port, "POST", bridge.access().token,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"canvas_describe","arguments":{"id":)"
            + std::to_string(note.value) + "}}}");
    std::vector<double> took;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto answer = testing::round_trip(port, request);
        took.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (answer.status != 200 || answer.body.find("\"isError\":false") == std::string::npos)
            state.SkipWithError("the canvas did not answer the call");
    }
    done = true;
    ui.join();
    if (!took.empty()) {
        std::nth_element(took.begin(), took.begin() + took.size() / 2, took.end());
        state.counters["median_us"] = took[took.size() / 2];
    }
}
BENCHMARK(BM_ToolCallAnsweredByTheCanvas)->Arg(1)->Arg(0)->UseRealTime();

} // namespace
