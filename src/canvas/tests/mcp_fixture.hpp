// A running endpoint on a free loopback port with short time limits, and the process counters that
// tell whether its threads and sockets are gone again.
#pragma once

#include "canvas/mcp.hpp"

#include "platform/json/reader.hpp"

#include "test_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace canvas::mcp {

using canvas::testing::json_of;

inline constexpr std::string_view TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef";

inline size_t entries_in(const std::filesystem::path& folder)
{
    std::error_code error;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

inline size_t thread_count()
{
    return entries_in("/proc/self/task");
}

inline size_t open_descriptors()
{
    return entries_in("/proc/self/fd");
}

/// Waits up to 5 s for `done`; true when it came.
template <typename Done> bool eventually(Done done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// Two tools, enough to be called.
inline json::Value test_tools()
{
    return json_of(R"([{"name":"canvas_describe","inputSchema":{"type":"object"}},)"
                   R"({"name":"link_list","inputSchema":{"type":"object"}}])");
}

class EndpointTest : public ::testing::Test {
protected:
    static json::Value tools() { return test_tools(); }

    /// Short, so that tests of stalled clients end soon.
    virtual Limits limits() const
    {
        return Limits { .io = std::chrono::milliseconds(300), .reply_wait = std::chrono::seconds(2) };
    }

    void SetUp() override
    {
        auto started = Server::start(0, std::string(TOKEN), tools(), "Use the canvas.", limits());
        ASSERT_TRUE(started) << started.error().text();
        m_server.emplace(std::move(*started));
        m_threads = thread_count();
    }

    Server& server() { return *m_server; }
    uint16_t port() const { return m_server->port(); }
    void stop_server() { m_server.reset(); }

    bool wait_for_calls(size_t count)
    {
        return eventually([&] { return m_server->calls().size() >= count; });
    }

    /// The server has accepted a connection made after `descriptors` were counted, and its own.
    static bool wait_for_accept(size_t descriptors)
    {
        return eventually([&] { return open_descriptors() >= descriptors + 2; });
    }

    /// Every request thread has ended.
    void expect_no_request_threads()
    {
        EXPECT_TRUE(eventually([&] { return thread_count() <= m_threads; }))
            << thread_count() << " threads, " << m_threads << " before";
    }

private:
    std::optional<Server> m_server;
    size_t m_threads = 0;
};

} // namespace canvas::mcp
