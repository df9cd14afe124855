// What agents may do on this canvas: whether their server runs, on which port and with which token,
// what each kind of client may do, and which sites no agent reads or uses. Kept in
// "canvas-agents.json" in the data folder, except the token, which the Secret Service keeps.
#pragma once

#include "platform/result.hpp"
#include "platform/secret_store.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace canvas::access {

/// The kind of a calling client, told by its session's client name.
enum class Who : uint8_t { Claude, Codex, Myrd, Other };

/// "Claude Code", "Codex", "MYRDcode", "Other agents".
std::string_view display_name(Who who);
/// By the lower-cased name: "claude" before "codex" before "myrd"; anything else, and no name, is Other.
Who who_of(std::string_view client);

/// What one kind of client may do.
struct Grant {
    /// Read pages of browser cards, and the canvas itself.
    bool read = true;
    /// Open addresses, click, type and scroll on pages.
    bool act = false;
    /// Make, change and move nodes.
    bool draw = false;
    bool operator==(const Grant&) const = default;
};

enum class Right : uint8_t { Read, Act, Draw };

/// Why a request is refused; `said()` is the sentence the agent reads.
struct Refusal {
    struct Blocked {
        std::string host;
        bool operator==(const Blocked&) const = default;
    };
    struct Off {
        Right right;
        Who who;
        bool operator==(const Off&) const = default;
    };
    std::variant<Blocked, Off> why;

    std::string said() const;
    bool operator==(const Refusal&) const = default;
};

inline constexpr size_t MAX_BLOCKED = 200;

struct Access {
    /// Whether the agents' server runs; off until the user switches it on.
    bool enabled = false;
    /// The port last bound; 0 for any free port.
    uint16_t port = 0;
    /// Never written to the file.
    std::string token;
    Grant claude;
    Grant codex;
    Grant myrd;
    Grant other;
    /// Lower-case host names, unique, at most `MAX_BLOCKED`.
    std::vector<std::string> blocked;

    const Grant& grant(Who who) const;
    Grant& grant(Who who);
    /// Reading a page (`Right::Read`) or acting on one (`Right::Act`) at that address.
    std::optional<Refusal> allows(Who who, Right use, std::string_view address) const;
    /// The host, or a domain it is under, is on the blocked list.
    bool blocks(std::string_view host) const;
    bool operator==(const Access&) const = default;
};

/// The lower-case host of an "http://" or "https://" address, without user, port or trailing dots.
std::optional<std::string> host_of(std::string_view address);
/// The blocked list from what the user typed: names split at white space, "," and ";", cleaned.
std::vector<std::string> blocked_from(std::string_view text);

/// 48 hexadecimal digits, either case.
bool is_token(std::string_view token);
/// 24 random bytes as 48 lower-case hexadecimal digits.
Result<std::string> new_token();

/// Whether a store can say which token it keeps.
enum class Kept : uint8_t {
    /// `read` is its answer.
    Known,
    /// Still reading, or its keyring is locked: no token may be made in its place yet.
    Waiting,
    /// There is no keyring: what `write` keeps lasts until quit.
    InMemory,
};

/// Where the server's token is kept between launches.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    /// Nothing when none is kept.
    virtual Result<std::optional<std::string>> read() = 0;
    virtual Result<void> write(std::string_view token) = 0;
    virtual Kept keeping() const { return Kept::Known; }
    /// Called, on any thread, when `kept` changes or a write fails after `write` answered.
    virtual void on_change(std::function<void()> changed) { (void)changed; }
    /// A write that failed after `write` answered, told once.
    virtual std::optional<Error> failed() { return std::nullopt; }
};

inline constexpr std::string_view SECRET_SERVICE = "ORVILAN canvas agent server";
inline constexpr std::string_view SECRET_ACCOUNT = "bearer-token";

/// A Secret Service item, by default the canvas's own. Its calls wait on D-Bus.
class SecretTokens final : public TokenStore {
public:
    explicit SecretTokens(
        std::string service = std::string(SECRET_SERVICE), std::string account = std::string(SECRET_ACCOUNT));
    Result<std::optional<std::string>> read() override;
    Result<void> write(std::string_view token) override;

private:
    std::string m_service;
    std::string m_account;
};

/// The calls the keyring's worker makes; the desktop's Secret Service unless a test stands in for it.
struct Keyring {
    template <typename T> using Answer = platform::secret_store::StoreResult<T>;
    std::function<Answer<std::optional<std::string>>(std::string_view service, std::string_view account)>
        read;
    std::function<Answer<void>(std::string_view service, std::string_view account, std::string_view secret)>
        write;
    std::function<Answer<bool>(std::string_view service, std::string_view account)> locked;
    static Keyring secret_service();
};

/// The Secret Service item read and written on worker threads, so that nobody waits for D-Bus or for the
/// user to unlock the keyring: `read` answers from what was read or written last, and while the keyring
/// is locked it is asked again until it opens. A write answers at once; its failure comes by `failed`.
/// Without a Secret Service the token is held in memory, never in a file.
class KeyringTokens final : public TokenStore {
public:
    explicit KeyringTokens(std::string service = std::string(SECRET_SERVICE),
        std::string account = std::string(SECRET_ACCOUNT), Keyring keyring = Keyring::secret_service());
    ~KeyringTokens() override;
    Result<std::optional<std::string>> read() override;
    Result<void> write(std::string_view token) override;
    Kept keeping() const override;
    void on_change(std::function<void()> changed) override;
    std::optional<Error> failed() override;

    struct Shared;

private:
    std::string m_service;
    std::string m_account;
    Keyring m_keyring;
    std::shared_ptr<Shared> m_shared;
};

inline constexpr std::chrono::seconds KEYRING_RETRY { 2 };

/// The access panel's line for a store that keeps no token across launches, or is waiting.
std::optional<std::string_view> kept_note(Kept kept);

inline constexpr std::string_view FILE_NAME = "canvas-agents.json";
inline constexpr size_t MAX_FILE_BYTES = 262'144;

/// The file's settings, or nothing when it is not a valid file; the token is its "token" key, if any.
std::optional<Access> parse(std::string_view text);
/// The file's text: pretty, without the token.
std::string to_json(const Access& access);

/// The settings kept at `file` (none without a data folder): the defaults when the file is missing, too
/// large or invalid, which is not reported. The token comes from the store, else from the file.
Access load(const std::optional<std::filesystem::path>& file, TokenStore& tokens);
/// Keeps a new token in the store, then replaces the file; the error is for the access panel's notice.
Result<void> save(const std::filesystem::path& file, const Access& access, TokenStore& tokens);

} // namespace canvas::access
