/*
 * Turns the bytes of one HTTP request into a parsed request or a refusal, and writes out response
 * heads, without touching a socket. RequestReader::read collects bytes until scan_head finds the
 * end of the head, has parse_head read it, and runs refuse_head before it waits for the body. The
 * finished Request goes to answer, which checks the head again and hands it on by method to
 * answer_post or answer_delete. A refusal is an ordinary Response returned in place of the
 * expected result, so each step must look for one before going on. Of Shared, the code here reads
 * only the port and the token itself.
 */
#include "canvas/mcp.hpp"

#include "canvas/mcp_detail.hpp"

#include "platform/encoding.hpp"
#include "platform/json/writer.hpp"

#include <algorithm>
#include <charconv>

namespace canvas::mcp {

namespace {

constexpr std::string_view BLANK = " \t";

std::string_view trimmed(std::string_view text)
{
    // Text made of blanks alone gives an empty view. Past that check the second search must find
    // something: in " ab " the first kept character is at 1 and the last at 2, so 2 - 1 + 1 = 2
    // characters remain.
    size_t first = text.find_first_not_of(BLANK);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(BLANK) - first + 1);
}

char lower(char c)
{
    // Only ASCII letters change, whatever the locale; the bytes of a longer UTF-8 character pass
    // through as they are.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Every byte is looked at whatever the first difference, so the time taken tells nothing of where the
// presented token goes wrong.
bool same_secret(std::string_view presented, std::string_view token)
{
    // The loop indexes both texts by the length of token, so the lengths must agree before it
    // starts.
    if (presented.size() != token.size())
        return false;
    // Differing bits are only ever added, so one wrong byte keeps the result from being zero.
    // Being volatile, it must be read and written on each pass.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i)
        difference = difference | static_cast<unsigned char>(presented[i] ^ token[i]);
    return difference == 0;
}

// Gives at least one part even for empty text, which is why parse_head may call front() unchecked.
// Adjacent separators give an empty part: "a,,b" split at "," is "a", "", "b". The parts are views
// into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        size_t next = text.find(separator, at);
        if (next == std::string_view::npos) {
            parts.push_back(text.substr(at));
            return parts;
        }
        parts.push_back(text.substr(at, next - at));
        at = next + separator.size();
    }
}

std::string_view presented_token(const Request& request)
{
    std::string_view value = request.header("authorization").value_or("");
    // The prefix is seven characters long and accepted in two spellings. Without it the result is
    // empty, the same as for an absent header.
    if (value.size() < 7 || !(value.starts_with("Bearer ") || value.starts_with("bearer ")))
        return {};
    return trimmed(value.substr(7));
}

} // namespace

Reply Reply::text(std::string text)
{
    return Reply { { Text { std::move(text) } }, false };
}

Reply Reply::error(std::string text)
{
    return Reply { { Text { std::move(text) } }, true };
}

json::Value Reply::json() const
{
    json::Array items;
    for (const Content& item : content) {
        if (auto text = std::get_if<Text>(&item))
            items.push_back(json::Object { { "type", "text" }, { "text", text->text } });
        else if (auto image = std::get_if<Image>(&item))
            items.push_back(json::Object {
                { "type", "image" }, { "data", image->data }, { "mimeType", image->mime_type } });
    }
    return json::Object { { "content", std::move(items) }, { "isError", is_error } };
}

std::optional<std::string_view> Request::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return std::nullopt;
}

Response Response::plain(uint16_t status, std::string reason, std::string text)
{
    return Response { status, std::move(reason), "text/plain; charset=utf-8", {}, std::move(text) };
}

Response Response::json(uint16_t status, std::string reason, const json::Value& value)
{
    auto text = json::write(value);
    // Only text that is not UTF-8 fails to write; tool replies are made of canvas and terminal text.
    if (!text)
        return plain(500, "Internal Server Error", "the answer could not be written as JSON");
    return Response { status, std::move(reason), "application/json", {}, std::move(*text) };
}

// Works on a temporary and moves it on, so a return statement can add a header to the response it
// builds without copying the body.
Response Response::with(std::string_view name, std::string value) &&
{
    headers.emplace_back(std::string(name), std::move(value));
    return std::move(*this);
}

std::string Response::head() const
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    // The size is in bytes and is sent even when it is 0, while Content-Type goes out only with a
    // body.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\nCache-Control: no-store\r\n";
    if (!body.empty())
        out += "Content-Type: " + content_type + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    return out;
}

Response refusal(uint16_t status, std::string_view reason, std::string_view text)
{
    return Response::plain(status, std::string(reason), std::string(text));
}

std::optional<size_t> head_end(std::string_view buffer)
{
    if (buffer.size() < 4)
        return std::nullopt;
    size_t at = buffer.find("\r\n\r\n");
    if (at == std::string_view::npos)
        return std::nullopt;
    return at;
}

std::variant<std::monostate, size_t, Response> scan_head(std::string_view buffer)
{
    // With MAX_HEAD at 16,384, a buffer of 16,387 bytes without an end may still gain a blank line
    // that begins at 16,384. At 16,388 bytes that is no longer possible, so the head is refused.
    std::optional<size_t> end = head_end(buffer);
    // The blank line may begin at byte MAX_HEAD at the latest, whatever a read brought along after it.
    if (end ? *end > MAX_HEAD : buffer.size() >= MAX_HEAD + 4)
        return refusal(431, "Request Header Fields Too Large", "the request's head is too large");
    // A client that ends its lines in a bare LF never sends the CR LF CR LF that ends a head: refuse it
    // now rather than at the read deadline.
    std::string_view head = buffer.substr(0, end ? *end : buffer.size());
    // Looks only at line feeds inside the head, not at body bytes that came with it. The test for
    // position 0 keeps the look at the byte before from leaving the buffer.
    for (size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1))
        if (at == 0 || head[at - 1] != '\r')
            return refusal(400, "Bad Request", "the request's lines must end in CR LF");
    if (end)
        return *end;
    return std::monostate {};
}

std::variant<Head, Response> parse_head(std::string_view raw)
{
    // Owns the characters that lines and parts point into, so it must stay unchanged until they
    // are copied into head.
    std::string text = platform::encoding::utf8_lossy(raw);
    std::vector<std::string_view> lines = split(text, "\r\n");
    std::vector<std::string_view> parts = split(lines.front(), " ");
    if (parts.size() < 3)
        return refusal(400, "Bad Request", "not an HTTP request");
    if (parts[2].size() < 7 || !parts[2].starts_with("HTTP/1."))
        return refusal(400, "Bad Request", "not HTTP/1.1");

    Head head;
    head.request.method = std::string(parts[0]);
    // "/canvas/rpc?x=1" is kept as "/canvas/rpc"; without a "?" the search gives npos and substr
    // keeps the whole target.
    head.request.path = std::string(parts[1].substr(0, parts[1].find('?')));
    for (size_t i = 1; i < lines.size(); ++i) {
        // Only the first colon divides, so "Host: localhost:8080" keeps "localhost:8080" as its
        // value.
        size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            return refusal(400, "Bad Request", "a header without a colon");
        head.request.headers.emplace_back(
            lowered(trimmed(lines[i].substr(0, colon))), std::string(trimmed(lines[i].substr(colon + 1))));
    }
    // The body is measured by Content-Length alone, so a body framed in chunks would have no known
    // end.
    if (head.request.header("transfer-encoding"))
        return refusal(411, "Length Required", "send the body with a Content-Length");
    // Two lengths that disagree frame the body two ways; a proxy in front may have taken the other.
    std::optional<uint64_t> length;
    for (const auto& [name, value] : head.request.headers) {
        if (name != "content-length")
            continue;
        // from_chars would accept "12abc" as 12 and leave the rest. After this check, the one
        // error it can still report is a number out of range.
        bool digits = !value.empty()
            && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits)
            return refusal(400, "Bad Request", "Content-Length is not a number");
        uint64_t parsed = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error != std::errc())
            parsed = UINT64_MAX; // past 64 bits: too large whatever it is
        if (length && *length != parsed)
            return refusal(400, "Bad Request", "the Content-Length headers disagree");
        length = parsed;
    }
    if (length && *length > MAX_BODY)
        return refusal(413, "Content Too Large", "the request's body is too large");
    // Without the header the length is 0 and the request is complete with its head. The cast loses
    // nothing, as the length is at most MAX_BODY here.
    head.body_length = size_t(length.value_or(0));
    return head;
}

std::optional<Response> refuse_head(const Request& request, Shared& shared)
{
    std::string port = std::to_string(shared.port);
    std::string_view host = request.header("host").value_or("");
    // The port is part of the name: with port 8080, "LOCALHOST:8080" passes and plain "localhost"
    // does not.
    if (!same_ignoring_case(host, "127.0.0.1:" + port) && !same_ignoring_case(host, "localhost:" + port))
        return refusal(403, "Forbidden", "not this server's name");
    // Browsers send an Origin; a page must not reach the canvas by rebinding a name to this address.
    if (request.header("origin"))
        return refusal(403, "Forbidden", "requests from web pages are not answered");
    if (request.path != PATH)
        return refusal(404, "Not Found", "nothing here");
    // An empty configured token refuses every request; without that test it would equal the empty
    // text presented_token gives for a missing header.
    if (shared.token.empty() || !same_secret(presented_token(request), shared.token))
        return refusal(401, "Unauthorized", "the token is missing or wrong")
            .with("WWW-Authenticate", "Bearer");
    if (request.method != "POST" && request.method != "DELETE")
        return refusal(405, "Method Not Allowed", "POST a JSON-RPC message").with("Allow", "POST, DELETE");
    return std::nullopt;
}

RequestReader::RequestReader()
{
    m_buffer.reserve(2048); // most heads and bodies fit
}

RequestReader::Step RequestReader::read(std::string_view bytes, Shared& shared)
{
    // m_refused is set only after m_head, so these bytes belong to the body and need only be
    // counted.
    if (m_refused)
        m_discarded += bytes.size();
    else
        m_buffer.append(bytes);
    if (!m_head) {
        auto scanned = scan_head(m_buffer);
        if (auto* refused = std::get_if<Response>(&scanned))
            return std::move(*refused);
        if (std::holds_alternative<std::monostate>(scanned))
            return More {};
        size_t end = std::get<size_t>(scanned);
        auto parsed = parse_head(std::string_view(m_buffer).substr(0, end));
        if (auto* refused = std::get_if<Response>(&parsed))
            return std::move(*refused);
        m_head = std::move(std::get<Head>(parsed));
        // Skips the four bytes of the blank line, leaving what has arrived of the body at the
        // front. m_head holds its own copies, so it survives the erase.
        m_buffer.erase(0, end + 4);
        m_refused = refuse_head(m_head->request, shared);
        if (m_refused) {
            // Body bytes that came in with the head count towards its length too; then the buffer
            // is let go.
            m_discarded = m_buffer.size();
            m_buffer = std::string();
        }
    }
    // With a length of 10 and 6 bytes brought in with the head, 4 more are awaited, whether they
    // are kept or only counted.
    if ((m_refused ? m_discarded : m_buffer.size()) < m_head->body_length)
        return More {};
    if (m_refused)
        return std::move(*m_refused);
    // Bytes past the stated length are cut off rather than read as another request.
    m_buffer.resize(m_head->body_length);
    Request request = std::move(m_head->request);
    request.body = std::move(m_buffer);
    return request;
}

Outcome answer(const Request& request, Shared& shared)
{
    if (auto refused = refuse_head(request, shared))
        return std::move(*refused);
    // refuse_head lets only POST and DELETE through, so whatever is not a POST here is a DELETE.
    if (request.method == "POST")
        return answer_post(request.body, request.header("mcp-session-id"), shared);
    return answer_delete(request.header("mcp-session-id"), shared);
}

} // namespace canvas::mcp
