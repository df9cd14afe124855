/*
 * Creates, checks and stores one capability token per credential target in the platform's secret
 * store. Each vault operation first passes the target through validate_target, then calls the
 * store and turns a failure into an error with its numeric code. get_or_create also holds a file
 * lock while it reads, generates, writes and reads back, so that processes starting together
 * settle on one token. The functions in the second namespace choose the lock folder and open one
 * lock file per target.
 */
#include "codex/runtime/credentials.hpp"

#include "platform/crypto.hpp"
#include "platform/encoding.hpp"
#include "platform/secret_store.hpp"
#include "shell/app_paths.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace codex::credentials {

namespace {

constexpr std::string_view INVALID_STORED = "stored Codex credential is invalid";

platform::Error keychain_error(std::string_view action, int code)
{
    return platform::Error(
        "could not " + std::string(action) + " (Keychain error " + std::to_string(code) + ")");
}

// C0 controls, DEL and the C1 controls: U+001F and U+009F are refused, U+0020 and U+00A0 pass.
bool forbidden_character(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

Result<CapabilityToken> CapabilityToken::generate()
{
    auto bytes = platform::crypto::random_bytes(32);
    if (!bytes)
        return platform::Error("secure token generation failed");
    // 32 bytes are ten groups of three and two left over: 10 * 4 + 3 = 43 characters.
    std::string text = platform::encoding::base64_encode(*bytes, platform::encoding::Base64::UrlNoPad);
    std::fill(bytes->begin(), bytes->end(), '\0');
    return CapabilityToken(std::move(text));
}

Result<CapabilityToken> CapabilityToken::from_vault_bytes(std::string_view bytes)
{
    // Base64's alphabet is ASCII, so the strict decode also refuses every non-UTF-8 byte.
    auto decoded = platform::encoding::base64_decode(bytes, platform::encoding::Base64::UrlNoPad);
    // Well-formed Base64 of another length is refused as well, for instance 22 characters that
    // decode to 16 bytes.
    if (!decoded || decoded->size() != 32)
        return platform::Error(std::string(INVALID_STORED));
    // Keeps the text as it was stored instead of encoding again, so get_or_create can compare it
    // with what it wrote.
    return CapabilityToken(std::string(bytes));
}

Result<std::string> validate_target(std::string_view target)
{
    const platform::Error invalid("Codex credential target is invalid");
    if (target.size() > 256)
        return invalid;
    // Decode UTF-8 to see the C1 controls; malformed bytes are refused too.
    for (size_t i = 0; i < target.size();) {
        auto byte = uint8_t(target[i]);
        char32_t c;
        size_t length;
        if (byte < 0x80) {
            c = byte;
            length = 1;
        } else if ((byte >> 5) == 6 && i + 1 < target.size()) {
            // For example 0xC2 0x85 gives 2 << 6 | 5 = 0x85, a C1 control, which is refused below.
            c = char32_t((byte & 0x1F) << 6 | (uint8_t(target[i + 1]) & 0x3F));
            length = 2;
        } else if ((byte >> 4) == 14) {
            // A well-formed three-byte character is at least U+0800, so its exact value cannot
            // matter to the control check.
            c = 0xFFFF; // above the controls
            length = 3;
        } else if ((byte >> 3) == 30) {
            c = 0x10000;
            length = 4;
        } else {
            return invalid;
        }
        // Catches a three- or four-byte lead whose sequence runs off the end; the two-byte branch
        // tested this before reading its second byte.
        if (i + length > target.size())
            return invalid;
        if (forbidden_character(c))
            return invalid;
        i += length;
    }
    // Tabs and line breaks were refused above as controls, so only spaces are left to trim: "  a b
    // " becomes "a b".
    size_t first = target.find_first_not_of(" \t\n\r\f\v");
    // Empty text skips the loop and is refused here, as is text of spaces only.
    if (first == std::string_view::npos)
        return invalid;
    size_t last = target.find_last_not_of(" \t\n\r\f\v");
    return std::string(target.substr(first, last - first + 1));
}

// A stored value that does not decode is an error, not an absent token; get_or_create relies on
// this to leave such an item in place.
Result<std::optional<CapabilityToken>> WindowsCredentialVault::read(std::string_view target)
{
    // Only the verdict is used: the store is addressed by the target as passed, not by its trimmed
    // form.
    if (auto valid = validate_target(target); !valid)
        return valid.error();
    auto stored = platform::secret_store::read(SERVICE, target);
    if (!stored)
        return keychain_error("read Codex credential", stored.error_code());
    if (!*stored)
        return std::optional<CapabilityToken>();
    auto token = CapabilityToken::from_vault_bytes(**stored);
    // Comes before the check of `token`, so the buffer is overwritten on the refusal path too.
    std::fill((*stored)->begin(), (*stored)->end(), '\0');
    if (!token)
        return token.error();
    return std::optional<CapabilityToken>(std::move(*token));
}

Result<void> WindowsCredentialVault::store(std::string_view target, const CapabilityToken& token)
{
    if (auto valid = validate_target(target); !valid)
        return valid.error();
    if (auto stored = platform::secret_store::write(SERVICE, target, token.text()); !stored)
        return keychain_error("store Codex credential", stored.error_code());
    return {};
}

Result<void> WindowsCredentialVault::erase(std::string_view target)
{
    if (auto valid = validate_target(target); !valid)
        return valid.error();
    if (auto removed = platform::secret_store::remove(SERVICE, target); !removed)
        return keychain_error("delete Codex credential", removed.error_code());
    return {};
}

Result<CapabilityToken> WindowsCredentialVault::get_or_create(std::string_view target)
{
    using namespace std::chrono_literals;
    if (auto valid = validate_target(target); !valid)
        return valid.error();
    auto lock = keychain::lock_file(target);
    if (!lock)
        return platform::Error("could not open the Codex credential lock");
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // LOCK_NB returns at once, so the deadline can be tested between tries; a plain LOCK_EX could
    // wait without limit. Both a held lock and a signal lead to another try 25 ms later, about 200
    // tries in 5 seconds.
    while (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return platform::Error("could not open the Codex credential lock");
        if (std::chrono::steady_clock::now() >= deadline)
            return platform::Error("timed out waiting for the Codex credential lock");
        std::this_thread::sleep_for(25ms);
    }
    // Closing the descriptor when `lock` goes releases the lock on every path below.
    auto existing = read(target);
    if (!existing)
        return existing.error();
    // A process that waited for the lock finds here the token its predecessor stored.
    if (*existing)
        return std::move(**existing);
    auto token = CapabilityToken::generate();
    if (!token)
        return token.error();
    if (auto stored = platform::secret_store::write(SERVICE, target, token->text()); !stored)
        return keychain_error("store Codex credential", stored.error_code());
    // The token is handed out only once the store returns the same text, so a caller never gets
    // one that a later read would not find.
    auto check = read(target);
    if (!check)
        return check.error();
    if (!*check || (*check)->text() != token->text())
        return platform::Error("Codex credential creation could not be verified");
    return token;
}

} // namespace codex::credentials

namespace codex::keychain {

namespace fs = std::filesystem;

Result<fs::path> lock_folder()
{
    std::error_code error;
    if (auto root = app_paths::data_root()) {
        fs::path folder = *root / "locks";
        fs::create_directories(folder, error);
        // Returns instead of trying the next place: processes that settled on different folders
        // would not exclude each other.
        if (error)
            return platform::Error("could not create " + folder.string() + ": " + error.message());
        return folder;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        fs::path folder = fs::path(runtime) / "locks";
        fs::create_directories(folder, error);
        if (error)
            return platform::Error("could not create " + folder.string() + ": " + error.message());
        return folder;
    }
    // The shared temporary folder: a private folder of ours, or nothing.
    fs::path folder = fs::temp_directory_path(error) / ("orvilan-locks-" + std::to_string(::getuid()));
    // On failure the temporary path is empty and `folder` would be a relative name, so this comes
    // before mkdir.
    if (error)
        return platform::Error("no temporary folder: " + error.message());
    // EEXIST is the normal case after the first run; the checks below decide whether the existing
    // entry will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return platform::Error("could not create " + folder.string());
    struct stat info { };
    // lstat does not follow links, so a link fails S_ISDIR. No group or other permission may be
    // set: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 077) != 0)
        return platform::Error(folder.string() + " is not a private folder of this user");
    return folder;
}

Result<platform::UniqueFd> lock_file(std::string_view target)
{
    auto folder = lock_folder();
    if (!folder)
        return folder.error();
    // The hash makes a file name of fixed length from any target, including one with slashes.
    fs::path path = *folder / ("codex-credential-" + platform::crypto::sha256_hex(target) + ".lock");
    // An flock belongs to the open file description, so a descriptor inherited by a started
    // program could keep the lock held after this process closes its own; O_CLOEXEC prevents that.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return platform::Error("could not open " + path.string());
    return platform::UniqueFd(fd);
}

} // namespace codex::keychain
