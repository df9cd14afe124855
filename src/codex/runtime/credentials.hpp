// The capability token that authorises every App Server connection, kept in the Secret Service under
// the service "ORVILAN Codex controller", one item per credential target.
#pragma once

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace codex::credentials {

inline constexpr std::string_view SERVICE = "ORVILAN Codex controller";

/// 32 random bytes as 43 characters of URL-safe Base64 without padding. Never logged or shown.
class CapabilityToken {
public:
    static Result<CapabilityToken> generate();
    /// Only the canonical 43-character form of exactly 32 bytes.
    static Result<CapabilityToken> from_vault_bytes(std::string_view bytes);

    const std::string& text() const { return m_text; }

private:
    explicit CapabilityToken(std::string text)
        : m_text(std::move(text))
    {
    }
    std::string m_text;
};

/// The trimmed target: not blank, at most 256 bytes untrimmed, no control characters.
Result<std::string> validate_target(std::string_view target);

class CredentialVault {
public:
    virtual ~CredentialVault() = default;
    /// The target's token, created and stored first when there is none; serialised across processes.
    virtual Result<CapabilityToken> get_or_create(std::string_view target) = 0;
    /// The stored token, or nothing.
    virtual Result<std::optional<CapabilityToken>> read(std::string_view target) = 0;
    /// Stores `token` for the target, replacing what was there.
    virtual Result<void> store(std::string_view target, const CapabilityToken& token) = 0;
    /// Removes the target's token; a target without one is no error.
    virtual Result<void> erase(std::string_view target) = 0;
};

/// The Secret Service vault; its name is the one the rest of the application knows it by.
class WindowsCredentialVault final : public CredentialVault {
public:
    Result<CapabilityToken> get_or_create(std::string_view target) override;
    Result<std::optional<CapabilityToken>> read(std::string_view target) override;
    Result<void> store(std::string_view target, const CapabilityToken& token) override;
    Result<void> erase(std::string_view target) override;
};

} // namespace codex::credentials

namespace codex::keychain {

/// The folder of the credential lock files: the data folder's "locks"; without a data folder,
/// XDG_RUNTIME_DIR's "locks", else a private "orvilan-locks-{uid}" in the temporary folder.
Result<std::filesystem::path> lock_folder();
/// "codex-credential-{sha256 of target}.lock" in `lock_folder()`, opened for writing (created 0600,
/// never truncated, no links followed).
Result<platform::UniqueFd> lock_file(std::string_view target);

} // namespace codex::keychain
