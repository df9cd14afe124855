/*
 * Works out which nodes a card is connected to, prepares text sent over those connections, and
 * judges whether it arrived. A message is cleaned and measured by said, then wrapped by framed
 * behind a numbered head; that same head, from mark, can be sought on screen text before and after
 * sending, and landed compares the two readings. Pace holds the times of earlier sends and tells
 * how long to wait. It keeps no clock, so the caller passes the time in and records each send with
 * note.
 */
#include "orvilan_canvas_core/links.hpp"

#include "orvilan_canvas_core/text.hpp"

#include <algorithm>

namespace orvilan_canvas_core::links {

namespace {

using scene::NodeKind;

constexpr double SPACING = 2.0;
constexpr double WINDOW = 600.0;
constexpr size_t PER_WINDOW = 12;
constexpr size_t PLACEHOLDER_KEY = 48;

// An id that is no longer in the scene counts as not a terminal.
bool is_terminal(const Scene& scene, NodeId id)
{
    const scene::Node* node = scene.get(id);
    return node && node->kind.is<NodeKind::Terminal>();
}

// Screen text as the landing check compares it: no white space, no box drawing.
std::u32string compacted(std::string_view text)
{
    std::u32string kept;
    for (char32_t c : text::decode(text))
        if (!text::is_white_space(c) && !(c >= 0x2500 && c <= 0x257f))
            kept.push_back(c);
    return kept;
}

} // namespace

std::optional<Write> Write::named(std::string_view word)
{
    if (word == "append")
        return Write { Append };
    if (word == "replace")
        return Write { Replace };
    return std::nullopt;
}

// Gives one link for each other node, whichever way the connector points.
std::vector<Link> of(const Scene& scene, NodeId card)
{
    std::vector<Link> links;
    std::vector<NodeId> connectors = scene.connectors_of(card);
    // Ascending order makes the lowest connector id the first to claim a node; later connectors to
    // the same node are skipped below.
    std::sort(connectors.begin(), connectors.end());
    for (NodeId id : connectors) {
        const scene::Node* node = scene.get(id);
        auto connector = node ? node->kind.as<NodeKind::Connector>() : nullptr;
        if (!connector)
            continue;
        bool from = connector->from.node == card, to = connector->to.node == card;
        // Equal flags mean that both ends sit on this card, or neither does, so there is no other
        // node to link to.
        if (from == to)
            continue;
        NodeId other = from ? connector->to.node : connector->from.node;
        // An end whose node is gone from the scene makes no link.
        if (!scene.get(other)
            || std::any_of(links.begin(), links.end(), [&](const Link& l) { return l.node == other; }))
            continue;
        links.push_back({ other, id });
    }
    std::stable_sort(
        links.begin(), links.end(), [](const Link& a, const Link& b) { return a.node < b.node; });
    return links;
}

std::optional<NodeId> between(const Scene& scene, NodeId card, NodeId other)
{
    for (const Link& link : of(scene, card))
        if (link.node == other)
            return link.connector;
    return std::nullopt;
}

bool is_link(const Scene& scene, NodeId id)
{
    const scene::Node* node = scene.get(id);
    auto connector = node ? node->kind.as<NodeKind::Connector>() : nullptr;
    return connector && (is_terminal(scene, connector->from.node) || is_terminal(scene, connector->to.node));
}

std::string clean(std::string_view raw)
{
    return text::clean_lines(raw, true);
}

// Emptiness and length are judged after cleaning and trimming, so removed characters do not count
// against the limit.
Result<std::string> said(std::string_view raw)
{
    std::string message = text::trimmed(clean(raw));
    if (message.empty())
        return Error("There is nothing to say: `text` is empty.");
    size_t count = text::count(message);
    if (count > MAX_MESSAGE)
        return Error(
            text::fill("A message is at most {} characters, and this one is {}. Say less, or put the long "
                       "part in a note you are both connected to.",
                { std::to_string(MAX_MESSAGE), std::to_string(count) }));
    return message;
}

// Only appending refuses blank text; a replace with empty text is accepted and empties the note.
Result<std::string> written(std::string_view current, std::string_view raw, bool append)
{
    std::string cleaned = clean(raw);
    std::string result;
    if (append) {
        if (text::is_blank(cleaned))
            return Error("There is nothing to append: `text` is empty.");
        // Exactly one line break separates old from new: "a" and "a\n" both become "a\nb" when "b"
        // is appended, and an empty note gets no leading break.
        if (current.empty())
            result = cleaned;
        else if (current.ends_with('\n'))
            result = std::string(current) + cleaned;
        else
            result = std::string(current) + "\n" + cleaned;
    } else {
        result = cleaned;
    }
    // The limit applies to the whole resulting note, old text and joining line break included, not
    // just to what is added.
    size_t count = text::count(result);
    if (count > MAX_NOTE)
        return Error(
            text::fill("A note holds at most {} characters, and this would make it {}. Replace what it holds "
                       "with something shorter.",
                { std::to_string(MAX_NOTE), std::to_string(count) }));
    return result;
}

// The text stops in the middle of the bracket because framed completes it. Both must keep this
// same beginning, or a search for the mark would miss the framed message. The number tells one
// message of a card from the next.
std::string mark(std::string_view program, NodeId card, uint64_t number)
{
    return text::fill(
        "[Message {} from {} in card {} on", { std::to_string(number), program, std::to_string(card.value) });
}

// The lines after the first go behind a bar, so that no line of a message can pass for the header of
// another, perhaps from a card that does not exist.
std::string framed(std::string_view program, NodeId card, uint64_t number, std::string_view message)
{
    const std::vector<std::u32string> lines = text::lines(text::decode(message));
    // This needs text::lines to give at least one line. A message "a\nb" ends up as "a" after the
    // header and "  | b" on the next line.
    std::string body = text::encode(lines.front());
    for (size_t i = 1; i < lines.size(); ++i)
        body += "\n  | " + text::encode(lines[i]);
    return text::fill(
        "{} the canvas, over a connection its user drew] {}", { mark(program, card, number), body });
}

uint64_t heard_lines(std::optional<int64_t> count)
{
    if (!count)
        return 40;
    // Out-of-range requests are pulled in, not refused: -5 becomes 1 and 500 becomes 200.
    return static_cast<uint64_t>(std::clamp<int64_t>(*count, 1, 200));
}

std::string heard(std::span<const std::string> lines, uint64_t count)
{
    std::vector<std::string> cleaned;
    cleaned.reserve(lines.size());
    for (const std::string& line : lines) {
        std::u32string kept;
        for (char32_t c : text::decode(line))
            if (!text::is_control(c))
                kept.push_back(c);
        while (!kept.empty() && text::is_white_space(kept.back()))
            kept.pop_back();
        cleaned.push_back(text::encode(kept));
    }
    // Empty rows at the bottom are dropped before counting, so that they do not use up the
    // requested lines.
    while (!cleaned.empty() && cleaned.back().empty())
        cleaned.pop_back();
    size_t n = count == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(count, cleaned.size()));
    // The second min keeps the subtraction from wrapping below zero when nothing is left but n is
    // 1. Leading blanks are skipped without being replaced: for "a", "", "b" and a count of 2, the
    // result is just "b".
    size_t first = cleaned.size() - std::min(n, cleaned.size());
    while (first < cleaned.size() && cleaned[first].empty())
        ++first;
    std::string out;
    for (size_t i = first; i < cleaned.size(); ++i) {
        if (i > first)
            out += "\n";
        out += cleaned[i];
    }
    return out;
}

// Times must come in rising order, since check takes the front as the oldest send and the back as
// the latest.
void Pace::note(double now)
{
    sent.push_back(now);
}

// Asking does not record a send, but it does forget those that are 600 s old or older.
std::optional<double> Pace::check(double now)
{
    if (sent.empty())
        return std::nullopt;
    while (!sent.empty() && sent.front() <= now - WINDOW)
        sent.pop_front();
    if (sent.empty())
        return std::nullopt;
    double since = now - sent.back();
    // The gap is tested before the window, so a short wait can be followed by a longer one at the
    // next check. A send 1.5 s ago gives 0.5.
    if (since < SPACING)
        return SPACING - since;
    if (sent.size() < PER_WINDOW)
        return std::nullopt;
    // The window is full until its oldest send expires: with twelve sends, the oldest at 100 and
    // now at 400, the wait is 300 s.
    return sent.front() + WINDOW - now;
}

Seen Seen::on(std::string_view screen, std::string_view sought)
{
    Seen seen;
    // Both texts lose white space and box drawing, so a mark that is wrapped over two rows or
    // drawn inside a box still matches.
    std::u32string shown = compacted(screen);
    std::u32string wanted = compacted(sought);
    // An empty search text would match at the same place forever, as the step forward would be
    // zero.
    if (!wanted.empty())
        for (size_t at = shown.find(wanted); at != std::u32string::npos;
             at = shown.find(wanted, at + wanted.size()))
            ++seen.count;
    static const std::u32string PASTED = U"[Pasted";
    for (size_t at = shown.find(PASTED); at != std::u32string::npos;) {
        size_t close = shown.find(U']', at);
        size_t end = close == std::u32string::npos ? shown.size() : close + 1;
        // The key ends at the closing bracket, at the end of the screen text or after 48
        // characters, whichever comes first. It always covers the seven characters of the search
        // text, so the loop moves on.
        size_t length = std::min(end - at, PLACEHOLDER_KEY);
        ++seen.pasted[text::encode(std::u32string_view(shown).substr(at, length))];
        at = shown.find(PASTED, at + length);
    }
    return seen;
}

// Looks for growth, not mere presence, because older text may still be on screen. One more mark is
// enough, and so is a placeholder that is new or shows more often than before.
bool Seen::landed(const Seen& before) const
{
    if (count > before.count)
        return true;
    for (const auto& [key, n] : pasted) {
        auto found = before.pasted.find(key);
        if (n > (found == before.pasted.end() ? 0 : found->second))
            return true;
    }
    return false;
}

} // namespace orvilan_canvas_core::links
