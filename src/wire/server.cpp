/*
 * Converts server ids, task keys and server profiles to and from JSON, and checks the endpoints,
 * paths and names they use. Task keys and profiles are read through `json_record`, which accepts
 * objects and positional arrays; a server id has its own, more lenient reader. Reading a profile
 * checks only its shape, so `validate` has to be called for the limits and formats. The validators
 * share one test for bounded printable text and then add their own rules.
 */
#include "wire/server.hpp"

#include "platform/quote.hpp"
#include "platform/uri.hpp"
#include "wire/json_record.hpp"
#include "wire/unicode.hpp"

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <string>

namespace json = platform::json;

namespace codex::server {
namespace {

// These limits are in bytes, not characters, and apply to the text without its surrounding white
// space.
constexpr size_t REMOTE_URL_LIMIT = 2048;
constexpr size_t PROFILE_ID_LIMIT = 96;
constexpr size_t LABEL_LIMIT = 96;
constexpr size_t CREDENTIAL_TARGET_LIMIT = 256;
constexpr size_t REMOTE_PATH_LIMIT = 4096;

// Returns a view into `text`, so the result lives only as long as the caller's characters. Text
// that is all white space gives an empty view.
std::string_view trim_white_space(std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        unicode::Utf8Char c = unicode::decode_at(text, start);
        if (!unicode::is_white_space(c.code_point))
            break;
        start += c.length;
    }
    size_t end = text.size();
    while (end > start) {
        // Walks back over continuation bytes to the start of the last character, since white space
        // may be longer than one byte.
        size_t previous = end - 1;
        while (previous > start && !unicode::is_boundary_byte(text[previous]))
            --previous;
        if (!unicode::is_white_space(unicode::decode_at(text, previous).code_point))
            break;
        end = previous;
    }
    return text.substr(start, end - start);
}

// Takes a copy because `inet_pton` needs a terminated string and the brackets of an IPv6 host must
// go. Only literal addresses count: nothing is looked up, so "localhost" gives false.
bool is_loopback_address(std::string host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::array<unsigned char, 16> address {};
    if (inet_pton(AF_INET, host.c_str(), address.data()) == 1)
        return address[0] == 127;
    if (inet_pton(AF_INET6, host.c_str(), address.data()) != 1)
        return false;
    constexpr std::array<unsigned char, 16> LOOPBACK { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    return address == LOOPBACK;
}

bool is_profile_id_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

Result<void> read_text(json::Reader reader, std::string& out)
{
    out = ORVILAN_TRY(reader.string());
    return {};
}

// Shared by both stored shapes, so they follow the same rules: a local id must not carry a profile
// id, and a remote one needs it as a string.
Result<CodexServerId> server_id_of(json::Reader reader, std::string_view kind, const json::Value& profile_id)
{
    if (kind == "local") {
        if (!profile_id.is_null())
            return reader.error("a local server id has no profile id");
        return CodexServerId::local();
    }
    if (kind != "remote")
        return reader.error("unknown server kind " + quoted(kind) + ", expected \"local\" or \"remote\"");
    if (profile_id.is_null())
        return reader.error("a remote server id needs a \"profile_id\"");
    const std::string* text = profile_id.as_string();
    if (!text)
        return reader.error("the \"profile_id\" of a server id must be a string");
    return CodexServerId::remote(*text);
}

} // namespace

// Having no profile id is what makes an id local; there is no separate flag.
std::string CodexServerId::display() const
{
    return m_profile_id ? "REMOTE:" + *m_profile_id : std::string("LOCAL");
}

json::Value CodexServerId::to_json() const
{
    json::Object object;
    object.push_back("kind", m_profile_id ? "remote" : "local");
    if (m_profile_id)
        object.push_back("profile_id", *m_profile_id);
    return object;
}

Result<CodexServerId> CodexServerId::read(json::Reader reader)
{
    std::string kind;
    json::Value profile_id;
    // The array form is the kind followed by the profile id. Both must be there, so a local id is
    // written with an explicit null.
    if (reader.kind() == json::Kind::Array) {
        size_t count = 0;
        ORVILAN_TRY(reader.elements([&](json::Reader element) -> Result<void> {
            if (count == 0)
                kind = ORVILAN_TRY(element.string());
            else if (count == 1)
                profile_id = ORVILAN_TRY(element.value());
            else
                return element.error("a server id has two values");
            ++count;
            return {};
        }));
        if (count < 2)
            return reader.error("a server id needs its kind and its profile id (or null)");
        return server_id_of(reader, kind, profile_id);
    }
    // Unknown keys are skipped here, whereas `json_record::read` would refuse them.
    ORVILAN_TRY(
        reader.object(json::Fields()
                          .field("kind", kind)
                          .optional("profile_id", profile_id)
                          .others([](std::string_view, json::Reader) -> Result<void> { return {}; })));
    return server_id_of(reader, kind, profile_id);
}

json::Value CodexTaskKey::to_json() const
{
    return json::Object { { "server_id", server_id.to_json() }, { "thread_id", thread_id } };
}

Result<CodexTaskKey> CodexTaskKey::read(json::Reader reader)
{
    CodexTaskKey key;
    // The readers write straight into `key`, which therefore has to outlive the table. The table's
    // order is also the order of values in the array form.
    const json_record::Member members[] = {
        { "server_id", true,
            [&key](json::Reader value) -> Result<void> {
                key.server_id = ORVILAN_TRY(CodexServerId::read(value));
                return {};
            } },
        { "thread_id", true, [&key](json::Reader value) { return read_text(value, key.thread_id); } },
    };
    ORVILAN_TRY(json_record::read(reader, members));
    return key;
}

// Stops at the first failure, so a profile with several bad fields reports only the earliest in
// this order.
Result<void> CodexServerProfile::validate() const
{
    ORVILAN_TRY(validate_profile_id(id));
    ORVILAN_TRY(validate_bounded_text(label, LABEL_LIMIT, "remote server label"));
    ORVILAN_TRY(validate_bounded_text(credential_target, CREDENTIAL_TARGET_LIMIT, "credential target"));
    ORVILAN_TRY(validate_remote_wss_url(wss_url));
    return validate_remote_absolute_path(default_remote_cwd);
}

json::Value CodexServerProfile::to_json() const
{
    return json::Object {
        { "id", id },
        { "label", label },
        { "wss_url", wss_url },
        { "credential_target", credential_target },
        { "default_remote_cwd", default_remote_cwd },
    };
}

Result<CodexServerProfile> CodexServerProfile::read(json::Reader reader)
{
    CodexServerProfile profile;
    // Builds a reader that writes to the field passed in. The captured reference is bound to the
    // profile's member, so it stays valid after this call returns.
    auto text = [](std::string& out) { return [&out](json::Reader value) { return read_text(value, out); }; };
    // Array records are matched by position, so this order must not change. All five values are
    // strings, and a swap would be read without an error.
    const json_record::Member members[] = {
        { "id", true, text(profile.id) },
        { "label", true, text(profile.label) },
        { "wss_url", true, text(profile.wss_url) },
        { "credential_target", true, text(profile.credential_target) },
        { "default_remote_cwd", true, text(profile.default_remote_cwd) },
    };
    ORVILAN_TRY(json_record::read(reader, members));
    return profile;
}

// Trimming is for the check alone and the caller's text keeps its spaces: with a limit of 96, 96
// letters between two spaces pass. Callers that care about the edges must test them separately.
Result<void> validate_bounded_text(std::string_view text, size_t limit, std::string_view name)
{
    std::string_view trimmed = trim_white_space(text);
    bool valid = !trimmed.empty() && trimmed.size() <= limit;
    for (size_t offset = 0; valid && offset < trimmed.size();) {
        unicode::Utf8Char c = unicode::decode_at(trimmed, offset);
        valid = unicode::is_printable(c.code_point);
        offset += c.length;
    }
    if (valid)
        return {};
    return Error(
        std::string(name) + " must be non-empty, printable, and at most " + std::to_string(limit) + " bytes");
}

Result<void> validate_profile_id(std::string_view text)
{
    ORVILAN_TRY(validate_bounded_text(text, PROFILE_ID_LIMIT, "remote profile ID"));
    // Goes over the untrimmed text, so an id with a space at either end is refused here although
    // the check above let it through.
    for (char c : text) {
        if (!is_profile_id_byte(c))
            return Error("remote profile IDs may contain only letters, digits, '-' and '_'");
    }
    return {};
}

Result<void> validate_local_ws_url(std::string_view text)
{
    auto uri = platform::uri::parse(text);
    if (!uri)
        return Error("owned App Server endpoint is invalid");
    if (uri->scheme != "ws")
        return Error("the owned App Server must use ws:// on loopback");
    // The authority is optional in the parsed result and must be tested before its host is read.
    if (!uri->authority)
        return Error("the owned App Server endpoint must include a host");
    // The host must be an address in digits; a name is refused even if it would resolve to this
    // machine.
    if (!is_loopback_address(uri->authority->host))
        return Error("plaintext WebSockets are permitted only on loopback");
    return {};
}

Result<void> validate_remote_wss_url(std::string_view text)
{
    ORVILAN_TRY(validate_bounded_text(text, REMOTE_URL_LIMIT, "remote WSS endpoint"));
    auto uri = platform::uri::parse(text);
    if (!uri)
        return Error("remote App Server endpoint must be a valid WSS URL");
    if (uri->scheme != "wss")
        return Error("remote App Server endpoints must use trusted wss:// TLS");
    if (!uri->authority)
        return Error("remote App Server endpoint must include a host");
    if (uri->authority->user_info || uri->query)
        return Error("remote App Server endpoints must not embed credentials or query parameters");
    return {};
}

Result<void> validate_remote_absolute_path(std::string_view text)
{
    ORVILAN_TRY(validate_bounded_text(text, REMOTE_PATH_LIMIT, "remote working directory"));
    // The check above has refused empty text, so there is a first character to read. It is the
    // untrimmed one, which means " /srv" is not taken as rooted.
    bool rooted = text.front() == '/';
    // Accepts the drive form whatever system this runs on, since the path belongs to the server:
    // "C:\work" and "C:/work" pass, "C:work" does not.
    bool drive = text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    if (!rooted && !drive)
        return Error("remote working directory must be an absolute path on the server");
    return {};
}

} // namespace codex::server
