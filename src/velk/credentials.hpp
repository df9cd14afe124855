// Provider credentials of the Velk panel, one secret per provider id in the desktop's Secret Service.
// Each save, delete or listing runs on a worker thread of its own ("orvilan-velk-credential-…"), since
// the Secret Service blocks (and may wait for the user to unlock the keyring); the worker reports one
// event on the panel's bounded queue without blocking and ends. A secret never reaches an event, a
// log or an error text.
#pragma once

#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/secret_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velk::credentials {

enum class VelkCredentialStatus : uint8_t { Present, Missing, Locked, Error };
/// "PRESENT", "MISSING", "LOCKED", "ERROR".
std::string_view label(VelkCredentialStatus status);

/// The Secret Service items' service name; the account is the provider id.
inline constexpr std::string_view SECRET_SERVICE = "ORVILAN VELK provider credential";
/// Shown whenever the store could not do what was asked.
inline constexpr std::string_view STORE_FAILED_TEXT
    = "Windows Credential Manager could not complete the VELK operation";
inline constexpr size_t EVENT_QUEUE_CAPACITY = 16;

struct Saved {
    std::string provider;
};
struct Deleted {
    std::string provider;
};
/// The store could not save or delete; for the provider asked about it says whether its keyring is
/// locked (LOCKED) or the store failed otherwise (ERROR).
struct StoreFailed {
    std::optional<std::string> provider;
    VelkCredentialStatus status = VelkCredentialStatus::Error;
};
/// The providers that have a stored credential, in byte order, each PRESENT or, while its keyring is
/// locked, LOCKED.
struct Listed {
    std::vector<std::string> providers;
    std::vector<VelkCredentialStatus> statuses;
};
using VelkCredentialUiEvent = std::variant<Saved, Deleted, StoreFailed, Listed>;
using EventSender = platform::Sender<VelkCredentialUiEvent>;

/// Where the workers keep secrets; the Secret Service unless a test gives its own service name.
struct Store {
    std::string service = std::string(SECRET_SERVICE);
};

// Each starts a detached worker; an error means the thread could not start (its arguments, the secret
// included, are wiped and dropped).
/// Stores `secret` for `provider`; the worker wipes its copy once stored.
Result<void> start_write(const Store& store, std::string provider, std::string secret, EventSender events);
Result<void> start_delete(const Store& store, std::string provider, EventSender events);
/// Reports `Listed` with every provider that has a credential; a store that cannot list reports nothing.
Result<void> start_list(const Store& store, EventSender events);

/// What a failed save or delete leaves a provider's credential as, given whether its keyring is locked:
/// LOCKED when it is, ERROR when it is not or the store cannot tell.
VelkCredentialStatus failure_status(const platform::secret_store::StoreResult<bool>& locked);

/// Overwrites every byte with zero before the memory is released.
void wipe(std::string& secret);

} // namespace velk::credentials
