/*
 * Moves worker results into the panel state. `start` launches a detached worker that only posts to
 * the bootstrap queue and never touches the state; `poll` later drains that queue and clears the
 * in-flight flag, which lets `start` run again. Credential events take the same road through
 * `apply`.
 */
#include "velk/runtime.hpp"

#include "platform/thread.hpp"

#include <type_traits>

namespace velk::runtime {

void start(product::VelkProductState& state, Queues& queues)
{
    if (queues.bootstrap_in_flight)
        return;
    queues.bootstrap_in_flight = true;
    state.runtime_state = state::VelkRuntimeState::Failed;
    Result<platform::NamedThread> worker = platform::NamedThread::spawn(
        "orvilan-velk-bootstrap", [sender = queues.bootstrap.sender]() mutable {
            // Locating the runtime ends here: it is not part of this build.
            (void)sender.try_send(BootstrapFailed { std::string(product::NOT_IN_BUILD) });
        });
    // No worker means no result for `poll` to receive, so the flag has to be cleared here or every
    // later start would return early.
    if (!worker) {
        queues.bootstrap_in_flight = false;
        state.runtime_failed(worker.error().text());
        return;
    }
    worker->detach();
}

void apply(product::VelkProductState& state, credentials::VelkCredentialUiEvent event)
{
    using namespace credentials;
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Saved>)
                state.complete_credential_change(std::move(e.provider), VelkCredentialStatus::Present);
            else if constexpr (std::is_same_v<E, Deleted>)
                state.complete_credential_change(std::move(e.provider), VelkCredentialStatus::Missing);
            else if constexpr (std::is_same_v<E, StoreFailed>) {
                state.error_text = std::string(STORE_FAILED_TEXT);
                // A failure that names no provider changes the error text alone.
                if (e.provider)
                    state.credential_statuses.insert_or_assign(std::move(*e.provider), e.status);
            } else {
                // The two lists pair up by index, and providers beyond the end of `statuses` count
                // as Present: with three providers and two statuses, the third does.
                for (size_t i = 0; i < e.providers.size(); ++i)
                    state.credential_statuses.insert_or_assign(std::move(e.providers[i]),
                        i < e.statuses.size() ? e.statuses[i] : VelkCredentialStatus::Present);
            }
        },
        event);
}

bool poll(product::VelkProductState& state, Queues& queues)
{
    bool received = false;
    while (auto result = queues.bootstrap.receiver.try_recv()) {
        received = true;
        queues.bootstrap_in_flight = false;
        state.runtime_failed(std::move(result->reason));
    }
    // Credentials come second, so a store failure's text is written after a bootstrap failure from
    // the same poll.
    while (auto event = queues.credentials.receiver.try_recv()) {
        received = true;
        apply(state, std::move(*event));
    }
    return received;
}

} // namespace velk::runtime
