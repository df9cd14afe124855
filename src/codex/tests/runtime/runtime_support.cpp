#include "codex/tests/runtime/runtime_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace codex::test {

// The failure is checked before the lookup, so a target that already has a token is refused as
// well. New and existing tokens are both rebuilt from the stored text, so the two paths return the
// same form.
Result<credentials::CapabilityToken> MemoryVault::get_or_create(std::string_view target)
{
    std::lock_guard lock(mutex);
    if (store_failure)
        return platform::Error("could not store Codex credential (Keychain error 2): " + *store_failure);
    auto found = tokens.find(target);
    if (found == tokens.end()) {
        auto token = credentials::CapabilityToken::generate();
        if (!token)
            return token.error();
        found = tokens.emplace(std::string(target), token->text()).first;
    }
    return credentials::CapabilityToken::from_vault_bytes(found->second);
}

// An absent target is a success with an empty optional; an error means that the stored text was
// not accepted as a token. A set store_failure does not affect reading.
Result<std::optional<credentials::CapabilityToken>> MemoryVault::read(std::string_view target)
{
    std::lock_guard lock(mutex);
    auto found = tokens.find(target);
    if (found == tokens.end())
        return std::optional<credentials::CapabilityToken>();
    auto token = credentials::CapabilityToken::from_vault_bytes(found->second);
    if (!token)
        return token.error();
    return std::optional<credentials::CapabilityToken>(std::move(*token));
}

Result<void> MemoryVault::store(std::string_view target, const credentials::CapabilityToken& token)
{
    std::lock_guard lock(mutex);
    if (store_failure)
        return platform::Error("could not store Codex credential (Keychain error 2): " + *store_failure);
    tokens.insert_or_assign(std::string(target), token.text());
    return {};
}

// Erasing an absent target succeeds, so repeating it does no harm.
Result<void> MemoryVault::erase(std::string_view target)
{
    std::lock_guard lock(mutex);
    if (auto found = tokens.find(target); found != tokens.end())
        tokens.erase(found);
    return {};
}

HttpResponder::HttpResponder(std::function<int()> status)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the system pick a free one; getsockname() then reads it
    // back. Tests can thus run side by side.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, when the listener and the port are set. status() runs on this thread, so state
    // it shares with a test needs its own synchronisation.
    m_thread = std::thread([this, status = std::move(status)] {
        while (!m_stop) {
            pollfd entry { m_listener, POLLIN, 0 };
            // The 50 ms limit lets the loop notice m_stop soon; a bare accept would block until a
            // client came.
            if (::poll(&entry, 1, 50) != 1)
                continue;
            int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            char buffer[1024];
            (void)::recv(connection, buffer, sizeof buffer, 0);
            // Counted before the reply goes out, so a client that has its answer finds its request
            // in requests().
            ++m_requests;
            int code = status();
            std::string reply
                = "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    });
}

HttpResponder::~HttpResponder()
{
    m_stop = true;
    // The thread must be done before the listener is closed, as it still polls that descriptor.
    m_thread.join();
    ::close(m_listener);
}

std::vector<runtime::CodexRuntimeEvent> events_until(runtime::EventReceiver& events,
    const std::function<bool(const runtime::CodexRuntimeEvent&)>& done, std::chrono::milliseconds timeout)
{
    std::vector<runtime::CodexRuntimeEvent> seen;
    // Fixed once, so a steady flow of events that do not match cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto next = events.recv_deadline(deadline);
        // Without a match the events so far are returned, so callers must check that the list is
        // not empty and that its last event satisfies the condition.
        if (!next)
            return seen;
        seen.push_back(std::move(*next));
        if (done(seen.back()))
            return seen;
    }
}

std::vector<std::string> state_messages(const std::vector<runtime::CodexRuntimeEvent>& events)
{
    std::vector<std::string> messages;
    for (const auto& event : events)
        if (auto* state = std::get_if<runtime::CodexRuntimeEvent::State>(&event.value))
            messages.push_back(state->message);
    return messages;
}

bool is_state(const runtime::CodexRuntimeEvent& event, state::RuntimeState state)
{
    auto* value = std::get_if<runtime::CodexRuntimeEvent::State>(&event.value);
    return value && value->state == state;
}

} // namespace codex::test
