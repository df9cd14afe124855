// Secrets kept by the desktop's Secret Service (gnome-keyring, KWallet) as generic passwords.
#pragma once

#include "platform/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::secret_store {

/// An outcome that also carries, on failure, glib's error code: some messages show it as a status
/// number. The code is -1 when the call was refused before reaching the Secret Service. Glib's codes
/// start at 0, so test the result, not the code.
template <typename T> class [[nodiscard]] StoreResult : public Result<T> {
public:
    using Result<T>::Result;
    StoreResult() = default;
    StoreResult(Error error, int code, bool unavailable = false)
        : Result<T>(std::move(error))
        , m_code(code)
        , m_unavailable(unavailable)
    {
    }
    /// glib's error code of a failure; 0 on success.
    int error_code() const { return m_code; }
    /// The failure was that no Secret Service answers at all (none installed, no session bus).
    bool unavailable() const { return m_unavailable; }

private:
    int m_code = 0;
    bool m_unavailable = false;
};

// An item is named by its service and account (both UTF-8, no NUL bytes) and lives in the default
// collection with the label "{service}: {account}". Every call blocks on D-Bus, and may wait for
// the user when the keyring is locked: call it on a worker thread, never on the UI thread. Calls are
// safe from several threads at once. No call logs or prints the secret; the library wipes its own
// copies, the caller owns the returned text.

/// The stored secret, byte for byte, or nullopt when no item exists.
StoreResult<std::optional<std::string>> read(std::string_view service, std::string_view account);
/// Stores `secret` (meant to be UTF-8 text), replacing the item's old value if there is one.
StoreResult<void> write(std::string_view service, std::string_view account, std::string_view secret);
/// Deletes the item; a missing item counts as success.
StoreResult<void> remove(std::string_view service, std::string_view account);
/// Whether the item, or with no item the default collection, is locked, so that reading it now
/// would need the user to unlock the keyring. Asks nothing of the user.
StoreResult<bool> locked(std::string_view service, std::string_view account);
/// The accounts that have an item under `service`, sorted, without reading their secrets.
StoreResult<std::vector<std::string>> accounts(std::string_view service);

} // namespace platform::secret_store
