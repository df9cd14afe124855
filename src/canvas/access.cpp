/*
 * Decides what each kind of agent client may do on the canvas and loads and saves those settings.
 * A request goes through Access::allows, which looks up the client's Grant and then compares the
 * host of the address with the blocked list; host_of and blocked_from bring both sides to the same
 * lower-case form, so a plain string comparison is enough. load and save move the settings between
 * an Access and its JSON file, while the bearer token goes through a TokenStore. KeyringTokens
 * does its keyring calls on detached threads that share one mutex-guarded state with it, and it
 * refuses writes until the first read has settled.
 */
#include "canvas/access.hpp"

#include "orvilan_canvas_core/text.hpp"

#include "platform/crypto.hpp"
#include "platform/encoding.hpp"
#include "platform/files.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/secret_store.hpp"
#include "platform/settings_file.hpp"
#include "platform/thread.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <set>

namespace canvas::access {

namespace {

namespace json = platform::json;
namespace text = orvilan_canvas_core::text;

// Counted in bytes, each written as two hex digits: is_token expects 2 * 24 = 48 characters and
// new_token draws 24 bytes, so a change here moves both together.
constexpr size_t TOKEN_BYTES = 24;
constexpr size_t MAX_HOST = 253;
constexpr std::string_view PANEL_HINT
    = " on this canvas. Its user can switch it on in the canvas's agent access panel.";

// Changes A to Z in place and nothing else, so the bytes of multi-byte UTF-8 characters stay
// intact and the locale plays no part.
void lower_ascii(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
}

// The result is a view into the argument, so it must not outlive it. A host of nothing but dots
// comes back empty.
std::string_view without_trailing_dots(std::string_view host)
{
    while (host.ends_with('.'))
        host.remove_suffix(1);
    return host;
}

// Without a stop character find_first_of gives npos, and substr then returns the whole text.
std::string_view before_any(std::string_view text, std::string_view stops)
{
    return text.substr(0, text.find_first_of(stops));
}

// Colons and brackets are let through for IPv6 literals such as "[::1]".
bool is_host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == ':' || c == '[' || c == ']';
}

// A name typed without a scheme: "*.example.com/path" blocks example.com.
std::string bare_name(std::string_view piece)
{
    while (piece.starts_with("*."))
        piece.remove_prefix(2);
    piece = before_any(piece, "/?#");
    while (piece.starts_with('.'))
        piece.remove_prefix(1);
    return std::string(without_trailing_dots(piece));
}

// Splits by code point rather than by byte, so that is_white_space sees whole characters. The list
// starts with one empty piece to append to, and neighbouring separators leave empty pieces, which
// blocked_from skips.
std::vector<std::string> pieces_of(std::string_view typed)
{
    std::vector<std::string> pieces(1);
    for (char32_t c : text::decode(typed)) {
        if (text::is_white_space(c) || c == U',' || c == U';')
            pieces.emplace_back();
        else
            text::append(pieces.back(), c);
    }
    return pieces;
}

// The fields are read over Grant's defaults, which are read on, act and draw off.
Result<Grant> grant_of(json::Reader reader)
{
    Grant grant;
    ORVILAN_TRY(reader.object(
        json::Fields().optional("read", grant.read).optional("act", grant.act).optional("draw", grant.draw)));
    return grant;
}

json::Value grant_json(const Grant& grant)
{
    return json::Object { { "read", grant.read }, { "act", grant.act }, { "draw", grant.draw } };
}

} // namespace

// Indexed by the enumerator's value, so the names must stay in the order in which Who declares its
// kinds.
std::string_view display_name(Who who)
{
    constexpr std::array<std::string_view, 4> NAMES { "Claude Code", "Codex", "MYRDcode", "Other agents" };
    return NAMES[size_t(who)];
}

// Matches anywhere in the name, and the order of the tests decides when several match:
// "codex-for-claude" is Who::Claude.
Who who_of(std::string_view client)
{
    std::string name(client);
    lower_ascii(name);
    if (name.find("claude") != std::string::npos)
        return Who::Claude;
    if (name.find("codex") != std::string::npos)
        return Who::Codex;
    if (name.find("myrd") != std::string::npos)
        return Who::Myrd;
    return Who::Other;
}

// PANEL_HINT begins with a space, so it can follow the client's name directly. The final return is
// reached only by a Right outside the three enumerators.
std::string Refusal::said() const
{
    if (auto blocked = std::get_if<Blocked>(&why))
        return blocked->host + " is on this canvas's blocked list: agents do not read or use it.";
    const Off& off = std::get<Off>(why);
    std::string who(display_name(off.who));
    switch (off.right) {
    case Right::Read:
        return "Reading (pages, and the canvas itself) is switched off for " + who + std::string(PANEL_HINT);
    case Right::Act:
        return "Acting on pages (opening, clicking, typing, scrolling) is switched off for " + who
            + std::string(PANEL_HINT);
    case Right::Draw:
        return "Drawing on the canvas (making, changing and moving nodes) is switched off for " + who
            + std::string(PANEL_HINT);
    }
    return {};
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when Who gains a kind.
const Grant& Access::grant(Who who) const
{
    switch (who) {
    case Who::Claude:
        return claude;
    case Who::Codex:
        return codex;
    case Who::Myrd:
        return myrd;
    case Who::Other:
        break;
    }
    return other;
}

// Casting const away is valid because this overload runs on a non-const Access. The reference
// points into this object and lives as long as it does.
Grant& Access::grant(Who who)
{
    return const_cast<Grant&>(static_cast<const Access&>(*this).grant(who));
}

// The client's right is tested before the address, so a client whose right is off hears that even
// for a blocked site. An address for which host_of finds no host is judged by the grant alone.
std::optional<Refusal> Access::allows(Who who, Right use, std::string_view address) const
{
    const Grant& granted = grant(who);
    if (!(use == Right::Act ? granted.act : granted.read))
        return Refusal { Refusal::Off { use == Right::Act ? Right::Act : Right::Read, who } };
    if (auto host = host_of(address); host && blocks(*host))
        return Refusal { Refusal::Blocked { *host } };
    return std::nullopt;
}

// An entry covers the name itself and its subdomains, and the character before the matching tail
// must be a dot. With the entry "example.com" (11 characters), "ads.example.com" (15) has a dot at
// index 15 - 11 - 1 = 3 and is blocked; "notexample.com" (14) has "t" at index 2 and is not.
bool Access::blocks(std::string_view host) const
{
    std::string name(without_trailing_dots(host));
    lower_ascii(name);
    return std::any_of(blocked.begin(), blocked.end(), [&](const std::string& entry) {
        return name == entry
            || (name.size() > entry.size() && name.ends_with(entry)
                && name[name.size() - entry.size() - 1] == '.');
    });
}

namespace {

// The host as the web engine goes to it: percent escapes decoded and the name mapped to its ASCII form
// (IDNA), so that "%62locked.example" or a full-width "ｂｌｏｃｋｅｄ.example" is the blocked site itself.
// A name the mapping refuses is kept as written; no page loads there.
void as_the_engine_reads(std::string& host)
{
    // An IPv6 literal has no name to map.
    if (host.starts_with('['))
        return;
    std::string decoded;
    for (size_t at = 0; at < host.size(); ++at) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            // Setting bit 0x20 turns "A" to "F" into "a" to "f", so one range test serves both
            // cases.
            c = char(c | 0x20);
            return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        // Both digits must exist and be hexadecimal, otherwise the percent sign is kept as an
        // ordinary character. For "%62" the result is 6 * 16 + 2 = 98, the letter "b"; skipping
        // two more characters here and one in the loop header passes the whole escape.
        if (host[at] == '%' && at + 2 < host.size() && digit(host[at + 1]) >= 0 && digit(host[at + 2]) >= 0) {
            decoded += char(digit(host[at + 1]) * 16 + digit(host[at + 2]));
            at += 2;
        } else {
            decoded += host[at];
        }
    }
    // ASCII names skip the mapper. The cast matters where char is signed, since bytes from 0x80 up
    // would be negative there and pass the test.
    bool plain = std::all_of(decoded.begin(), decoded.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (!plain) {
        // One mapper for the process: it is immutable, so any thread may use it.
        static const UIDNA* const idna = [] {
            // Runs once, on first use. If the mapper cannot be opened the pointer stays null, and
            // non-ASCII names are then left unmapped after the percent decoding.
            UErrorCode opened = U_ZERO_ERROR;
            const UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &opened);
            return U_SUCCESS(opened) ? made : nullptr;
        }();
        UErrorCode status = U_ZERO_ERROR;
        if (idna) {
            std::array<char, 256> mapped {};
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t length = uidna_nameToASCII_UTF8(idna, decoded.data(), int32_t(decoded.size()),
                mapped.data(), int32_t(mapped.size()), &info, &status);
            // ICU reports problems with the name itself in info.errors, apart from status, so both
            // are tested. A result that fills the buffer exactly has no terminating zero, which is
            // why the length is used for the copy; a longer one gives a failure status.
            if (U_SUCCESS(status) && info.errors == 0 && length > 0 && size_t(length) <= mapped.size())
                decoded.assign(mapped.data(), size_t(length));
        }
    }
    host = std::move(decoded);
}

} // namespace

std::optional<std::string> host_of(std::string_view address)
{
    // The engine's reading of a web address: white space around it dropped, the scheme in any case, and
    // a backslash ending the name as a slash does.
    while (!address.empty() && (unsigned char)address.front() <= ' ')
        address.remove_prefix(1);
    // Compares a lowered copy, leaving the address itself as it was given.
    auto scheme = [&](std::string_view prefix) {
        if (address.size() < prefix.size())
            return false;
        std::string start(address.substr(0, prefix.size()));
        lower_ascii(start);
        return start == prefix;
    };
    if (scheme("https://"))
        address.remove_prefix(8);
    else if (scheme("http://"))
        address.remove_prefix(7);
    else
        return std::nullopt;
    address = before_any(address, "/\\?#");
    // The last "@" ends the user part, so an earlier one belongs to the user name or password.
    if (size_t at = address.rfind('@'); at != std::string_view::npos)
        address.remove_prefix(at + 1);
    std::string host;
    // An IPv6 literal contains colons, so it is cut at its closing bracket instead of at the
    // port's colon: "[::1]:8080" gives "[::1]". The bracket is excluded by the cut and put back.
    if (address.starts_with('['))
        host = std::string(address.substr(0, address.find(']'))) + "]";
    else
        host = std::string(address.substr(0, address.find(':')));
    // Decoding comes before the dots are trimmed and the case lowered, because it can produce
    // both: "%2E" is a dot and "%41" an "A".
    as_the_engine_reads(host);
    host.resize(without_trailing_dots(host).size());
    if (host.empty())
        return std::nullopt;
    lower_ascii(host);
    return host;
}

// Cleans each piece on its own and silently drops what cannot be a host, so one bad entry does not
// cost the user the others. The order typed is kept, and the first of several equal names stays.
std::vector<std::string> blocked_from(std::string_view typed)
{
    std::vector<std::string> names;
    for (std::string piece : pieces_of(typed)) {
        piece = text::trimmed(piece);
        lower_ascii(piece);
        if (piece.empty())
            continue;
        // A full address is reduced to its host; anything host_of does not take is treated as a
        // name typed without a scheme.
        std::string candidate = host_of(piece).value_or(bare_name(piece));
        // Dots in front name no other site; kept, the list would read back as another one.
        candidate.erase(0, candidate.find_first_not_of('.'));
        if (candidate.empty() || candidate.size() > MAX_HOST
            || !std::all_of(candidate.begin(), candidate.end(), is_host_character))
            continue;
        // Once MAX_BLOCKED names are held, the remaining pieces are dropped.
        if (names.size() >= MAX_BLOCKED || std::find(names.begin(), names.end(), candidate) != names.end())
            continue;
        names.push_back(std::move(candidate));
    }
    return names;
}

bool is_token(std::string_view token)
{
    return token.size() == 2 * TOKEN_BYTES && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

Result<std::string> new_token()
{
    std::string bytes = ORVILAN_TRY(platform::crypto::random_bytes(TOKEN_BYTES));
    return platform::encoding::hex_encode(bytes);
}

SecretTokens::SecretTokens(std::string service, std::string account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

// Goes to the secret store on the calling thread at each call, so the caller waits for the answer;
// KeyringTokens answers from memory instead.
Result<std::optional<std::string>> SecretTokens::read()
{
    auto stored = platform::secret_store::read(m_service, m_account);
    if (!stored)
        return std::move(stored).error();
    return std::move(*stored);
}

Result<void> SecretTokens::write(std::string_view token)
{
    auto stored = platform::secret_store::write(m_service, m_account, token);
    if (!stored)
        return std::move(stored).error();
    return {};
}

// Owned jointly by the KeyringTokens and its detached threads, so it outlives whichever of them
// ends first. Every field is read and written under the mutex, which is never held during a
// keyring call or while the changed callback runs.
struct KeyringTokens::Shared {
    std::mutex mutex;
    std::condition_variable woken;
    // Set by the destructor to end the reader's wait between looks at a locked keyring.
    bool gone = false;
    // Stays Waiting until settle is called with the outcome of the first read.
    Kept kept = Kept::Waiting;
    // What read answers. It runs ahead of the written token while a write is under way.
    std::optional<std::string> token;
    /// What the keyring is known to hold.
    std::optional<std::string> written;
    /// The next token to write, and whether a writer is at work.
    std::optional<std::string> pending;
    // Set under the lock when a writer is started and cleared by that writer in the same locked
    // section in which it finds nothing pending. A token stored in between is therefore either
    // picked up by the running writer or starts a new one.
    bool writing = false;
    std::optional<Error> failed;
    std::function<void()> changed;
};

// The functions capture nothing, so copies of the Keyring can go to the worker threads.
Keyring Keyring::secret_service()
{
    Keyring keyring;
    keyring.read = [](std::string_view service, std::string_view account) {
        return platform::secret_store::read(service, account);
    };
    keyring.write = [](std::string_view service, std::string_view account, std::string_view secret) {
        return platform::secret_store::write(service, account, secret);
    };
    keyring.locked = [](std::string_view service, std::string_view account) {
        return platform::secret_store::locked(service, account);
    };
    return keyring;
}

namespace {

// Ends the waiting state by publishing the outcome as one step under the lock. The callback is
// copied and called after the lock is released, because it may call read or keeping, which take
// the same mutex.
void settle(KeyringTokens::Shared& shared, Kept kept, std::optional<std::string> token)
{
    std::function<void()> changed;
    {
        std::lock_guard lock(shared.mutex);
        shared.kept = kept;
        shared.written = token;
        shared.token = std::move(token);
        changed = shared.changed;
    }
    if (changed)
        changed();
}

// Reads the item once, which may show the keyring's unlock prompt; while the keyring stays locked (the
// prompt dismissed, or no prompter at all) it only looks, quietly, until something unlocks it. A locked
// keyring answers a lookup as if the item were missing: taken at its word, a new token would replace
// the one every agent was set up with.
void read_keyring(const std::string& service, const std::string& account, const Keyring& secrets,
    KeyringTokens::Shared& shared)
{
    bool waiting = false;
    for (;;) {
        if (waiting) {
            {
                std::unique_lock lock(shared.mutex);
                // Returns true as soon as the store is gone, which ends the thread; otherwise it
                // times out after KEYRING_RETRY and the lock is looked at again.
                if (shared.woken.wait_for(lock, KEYRING_RETRY, [&] { return shared.gone; }))
                    return;
            }
            auto shut = secrets.locked(service, account);
            if (!shut && shut.unavailable())
                return settle(shared, Kept::InMemory, std::nullopt);
            // An error other than an absent service counts as still locked, so the loop keeps
            // looking.
            if (!shut || *shut)
                continue;
        }
        auto stored = secrets.read(service, account);
        if (stored && *stored)
            return settle(shared, Kept::Known, std::move(*stored));
        if (!stored && stored.unavailable())
            return settle(shared, Kept::InMemory, std::nullopt);
        // An empty or failed read does not tell a missing item from a locked keyring, so the lock
        // state is asked for separately. If it is locked, later rounds ask only for that state
        // until it is open, and then read again.
        auto shut = secrets.locked(service, account);
        if (!shut && shut.unavailable())
            return settle(shared, Kept::InMemory, std::nullopt);
        if (shut && *shut) {
            waiting = true;
            continue;
        }
        // None kept, or one that cannot be read: a new one is made, and a failure to keep it is shown.
        return settle(shared, Kept::Known, std::nullopt);
    }
}

// Writes the latest token asked for until none waits. A failure puts back what the keyring holds, so
// that the next save tries again, and is told once.
void write_keyring(const std::string& service, const std::string& account, const Keyring& secrets,
    KeyringTokens::Shared& shared)
{
    for (;;) {
        std::string token;
        {
            std::lock_guard lock(shared.mutex);
            // Testing pending and clearing writing under one lock keeps a token from being left
            // behind by a writer that is about to end.
            if (!shared.pending) {
                shared.writing = false;
                return;
            }
            // Taking the token out frees the slot for a newer one. If B and then C are saved while
            // A is being written, C replaces B and only A and C reach the keyring.
            token = std::move(*shared.pending);
            shared.pending.reset();
        }
        // Called without the lock, since it may wait for the user while other threads call read.
        auto stored = secrets.write(service, account, token);
        std::function<void()> changed;
        {
            std::lock_guard lock(shared.mutex);
            if (stored) {
                shared.written = token;
                continue;
            }
            shared.failed = std::move(stored).error();
            // Rolls back only if the failed token is still the current one. With A in the keyring
            // and B failing, read answers A again, so save sees a difference and writes B once
            // more. If C is already pending, it stays current and the next round writes it.
            if (shared.token == token && !shared.pending)
                shared.token = shared.written;
            changed = shared.changed;
        }
        if (changed)
            changed();
    }
}

} // namespace

// The thread gets copies and the shared state, not this object, so it can keep running after the
// destructor. If no thread can be started, the store falls back to memory.
KeyringTokens::KeyringTokens(std::string service, std::string account, Keyring keyring)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_keyring(std::move(keyring))
    , m_shared(std::make_shared<Shared>())
{
    // Detached: a call may wait on the user's unlock prompt, which quitting must not wait for.
    auto reader = platform::NamedThread::spawn("orvilan-canvas-keyring",
        [service = m_service, account = m_account, keyring = m_keyring, shared = m_shared] {
            read_keyring(service, account, keyring, *shared);
        });
    if (reader)
        reader->detach();
    else
        settle(*m_shared, Kept::InMemory, std::nullopt);
}

// Does not wait for the threads. Clearing the callback under the lock means that a worker which
// takes its copy later finds none, and the wake-up ends a reader that is sleeping between looks.
KeyringTokens::~KeyringTokens()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->gone = true;
    m_shared->changed = {};
    m_shared->woken.notify_all();
}

// Does not fail or wait. Nothing is also the answer before the first read has settled, so keeping
// tells "none kept" from "not known yet".
Result<std::optional<std::string>> KeyringTokens::read()
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->token;
}

Result<void> KeyringTokens::write(std::string_view token)
{
    std::lock_guard lock(m_shared->mutex);
    // Accepting a token now could overwrite the one in the locked keyring, which has not been read
    // yet.
    if (m_shared->kept == Kept::Waiting)
        return Error("the keyring is still locked");
    // Visible to read at once, before the keyring has taken it.
    m_shared->token = std::string(token);
    if (m_shared->kept == Kept::InMemory)
        return {};
    m_shared->pending = std::string(token);
    // The running writer looks at pending again before it ends, so a second thread is not needed
    // and writes stay in order.
    if (m_shared->writing)
        return {};
    // Detached like the reader: the write may wait on D-Bus or on the user.
    auto writer = platform::NamedThread::spawn("orvilan-canvas-keyring-write",
        [service = m_service, account = m_account, keyring = m_keyring, shared = m_shared] {
            write_keyring(service, account, keyring, *shared);
        });
    if (!writer) {
        // With no thread to write it, the token is withdrawn and read goes back to what the
        // keyring holds.
        m_shared->pending.reset();
        m_shared->token = m_shared->written;
        return std::move(writer).error();
    }
    // The lock has been held since before the thread was started, so the writer cannot look at
    // pending or clear this flag before it is set.
    m_shared->writing = true;
    writer->detach();
    return {};
}

// Taking the error out clears it, so each one is told once; a later failure replaces one not yet
// fetched.
std::optional<Error> KeyringTokens::failed()
{
    std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->failed, std::nullopt);
}

Kept KeyringTokens::keeping() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->kept;
}

// A change that happened before this call is not repeated, so a caller has to look at keeping
// after registering.
void KeyringTokens::on_change(std::function<void()> changed)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->changed = std::move(changed);
}

std::optional<std::string_view> kept_note(Kept kept)
{
    switch (kept) {
    case Kept::Known:
        break;
    case Kept::Waiting:
        return "Waiting for the keyring to open: the server starts with its kept token once it is unlocked.";
    case Kept::InMemory:
        return "No keyring answers on this system, so the token is kept in memory only and changes when "
               "ORVILAN next starts.";
    }
    return std::nullopt;
}

// Any error rejects the whole file, so a half-read Access is not returned.
std::optional<Access> parse(std::string_view file_text)
{
    Access access;
    std::vector<std::string> blocked;
    std::optional<std::string> token;
    std::set<std::string, std::less<>> others;
    // The returned function holds a reference to a Grant inside access, which outlives the read
    // below.
    auto read_grant = [](Grant& grant) {
        return [&grant](json::Reader reader) -> Result<void> {
            grant = ORVILAN_TRY(grant_of(reader));
            return {};
        };
    };
    auto read = json::read_object(file_text,
        json::Fields()
            .optional("enabled", access.enabled)
            .optional("port", access.port)
            .optional("claude", read_grant(access.claude))
            .optional("codex", read_grant(access.codex))
            .optional("myrd", read_grant(access.myrd))
            .optional("other", read_grant(access.other))
            .optional("blocked", blocked)
            .optional("token", token)
            .others([&](std::string_view key, json::Reader) -> Result<void> {
                // Keys not listed above are accepted, but one that comes twice makes the file
                // invalid.
                if (!others.emplace(key).second)
                    return Error("a key given twice");
                return {};
            }));
    if (!read)
        return std::nullopt;
    // The names are joined and sent through blocked_from again, so an edited file obeys the same
    // rules as typed input: lower case, unique and at most MAX_BLOCKED.
    std::string joined;
    for (const std::string& name : blocked)
        joined += (joined.empty() ? "" : " ") + name;
    access.blocked = blocked_from(joined);
    access.token = token.value_or("");
    return access;
}

std::string to_json(const Access& access)
{
    json::Array blocked(access.blocked.begin(), access.blocked.end());
    json::Value file = json::Object {
        { "enabled", access.enabled },
        { "port", access.port },
        { "claude", grant_json(access.claude) },
        { "codex", grant_json(access.codex) },
        { "myrd", grant_json(access.myrd) },
        { "other", grant_json(access.other) },
        { "blocked", std::move(blocked) },
    };
    return json::write(file, json::Layout::Pretty).value_or("{}");
}

Access load(const std::optional<std::filesystem::path>& file, TokenStore& tokens)
{
    // Without a file the store is not asked either, so the token is empty.
    if (!file)
        return Access {};
    Access access;
    auto read = platform::settings_file::read({ .path = *file, .byte_limit = MAX_FILE_BYTES });
    if (read && *read && platform::files::is_valid_utf8(**read))
        access = parse(**read).value_or(Access {});
    // A kept token wins over one in the file. While a KeyringTokens is still waiting it answers
    // nothing, so the result then has the file's token or none.
    if (auto kept = tokens.read(); kept && *kept && !(*kept)->empty())
        access.token = std::move(**kept);
    return access;
}

Result<void> save(const std::filesystem::path& file, const Access& access, TokenStore& tokens)
{
    // A locked keyring takes the token once it opens; the settings are kept meanwhile.
    if (!access.token.empty() && tokens.keeping() != Kept::Waiting) {
        // The store is written only when its token differs, so saving other settings causes no
        // keyring write. An error returned by the write ends the save before the file is touched;
        // one that KeyringTokens meets later on its thread is told through failed.
        auto kept = tokens.read();
        if (!kept || !*kept || **kept != access.token)
            ORVILAN_TRY(
                tokens.write(access.token).context("the token could not be kept in the Secret Service"));
    }
    return platform::settings_file::write({ .path = file, .byte_limit = MAX_FILE_BYTES }, to_json(access));
}

} // namespace canvas::access
