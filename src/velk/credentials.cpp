#include "velk/credentials.hpp"

#include "platform/thread.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace velk::credentials {

namespace {

// A worker that cannot start leaves its arguments to the caller's wipe; the queue never waits.
Result<void> start_worker(std::string name, platform::UniqueFn<void()> body)
{
    Result<platform::NamedThread> thread = platform::NamedThread::spawn(std::move(name), std::move(body));
    if (!thread)
        return std::move(thread).error();
    thread->detach();
    return {};
}

void offer(EventSender& events, VelkCredentialUiEvent event)
{
    (void)events.try_send(std::move(event)); // a full or closed queue drops it
}

} // namespace

std::string_view label(VelkCredentialStatus status)
{
    static constexpr std::array<std::string_view, 4> LABELS = { "PRESENT", "MISSING", "LOCKED", "ERROR" };
    return LABELS[size_t(status)];
}

VelkCredentialStatus failure_status(const platform::secret_store::StoreResult<bool>& locked)
{
    return locked && *locked ? VelkCredentialStatus::Locked : VelkCredentialStatus::Error;
}

void wipe(std::string& secret)
{
    // volatile keeps the compiler from dropping stores to memory that is about to be freed
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

Result<void> start_write(const Store& store, std::string provider, std::string secret, EventSender events)
{
    // The secret lives in one heap block shared between this call and the worker, so that a worker
    // that never starts still has its copy wiped here.
    auto held = std::make_shared<std::string>(std::move(secret));
    Result<void> started = start_worker("orvilan-velk-credential-write",
        [service = store.service, provider = std::move(provider), held,
            events = std::move(events)]() mutable {
            auto written = platform::secret_store::write(service, provider, *held);
            wipe(*held);
            if (written) {
                offer(events, Saved { std::move(provider) });
                return;
            }
            VelkCredentialStatus status = failure_status(platform::secret_store::locked(service, provider));
            offer(events, StoreFailed { std::move(provider), status });
        });
    if (!started)
        wipe(*held);
    return started;
}

Result<void> start_delete(const Store& store, std::string provider, EventSender events)
{
    return start_worker("orvilan-velk-credential-delete",
        [service = store.service, provider = std::move(provider), events = std::move(events)]() mutable {
            if (platform::secret_store::remove(service, provider)) {
                offer(events, Deleted { std::move(provider) });
                return;
            }
            VelkCredentialStatus status = failure_status(platform::secret_store::locked(service, provider));
            offer(events, StoreFailed { std::move(provider), status });
        });
}

Result<void> start_list(const Store& store, EventSender events)
{
    return start_worker(
        "orvilan-velk-credential-list", [service = store.service, events = std::move(events)]() mutable {
            // A store that cannot list says so when the user saves or deletes, not before.
            auto found = platform::secret_store::accounts(service);
            if (!found)
                return;
            Listed listed { std::move(*found), {} };
            for (const std::string& provider : listed.providers) {
                auto locked = platform::secret_store::locked(service, provider);
                listed.statuses.push_back(
                    locked && *locked ? VelkCredentialStatus::Locked : VelkCredentialStatus::Present);
            }
            offer(events, std::move(listed));
        });
}

} // namespace velk::credentials
