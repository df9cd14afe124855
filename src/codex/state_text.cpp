// Bounded texts, and streamed texts that stay sanitised as they grow.
//
// A streamed text is always `sanitize_streamed_text(bounded_head_tail(previous + delta))`. Sanitising
// works line by line and a sanitised line comes out unchanged when sanitised again, so with a
// sanitised delta only two places can change: the last line, which the delta continues (a credential
// word or token across the seam), and the first line after the cut of a text at its limit (a token
// cut in two). `append_sanitized` works on those alone and falls back to the whole text when it
// cannot be sure.
#include "codex/state.hpp"

#include <algorithm>

namespace codex::state {
namespace {

using diagnostics::detail::is_sensitive_line;
using diagnostics::detail::is_token_char;
using diagnostics::detail::LONGEST_SENSITIVE_WORD;
using diagnostics::detail::TokenRun;

constexpr size_t MARKER_SIZE = TRUNCATION_MARKER.size();
constexpr size_t NOT_FOUND = std::string_view::npos;

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The head's end: `budget` bytes, moved back to the start of a character.
size_t head_end(std::string_view text, size_t budget)
{
    size_t end = budget;
    while (end > 0 && end < text.size() && is_continuation(text[end]))
        --end;
    return end;
}

TokenRun run_of(std::string_view chars)
{
    TokenRun run;
    run.extend(chars);
    return run;
}

// Where the marker sits when the text has the shape that `bounded_head_tail` gives at `limit`.
size_t marker_position(std::string_view text, size_t limit)
{
    if (limit < MARKER_SIZE)
        return StreamCursor::UNKNOWN;
    size_t head = head_end(text, (limit - MARKER_SIZE) / 2);
    if (text.size() < head + MARKER_SIZE || text.substr(head, MARKER_SIZE) != TRUNCATION_MARKER)
        return StreamCursor::UNKNOWN;
    return head;
}

StreamCursor cursor_of(std::string_view text, size_t limit)
{
    // A text the sanitiser cut ends in a partial line that may not be final.
    std::string_view body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    if (body.ends_with(diagnostics::TRUNCATION_NOTE))
        return {};
    StreamCursor cursor;
    cursor.size = text.size();
    cursor.limit = limit;
    size_t newline = text.rfind('\n');
    cursor.line_start = newline == NOT_FOUND ? 0 : newline + 1;
    size_t run = text.size();
    while (run > 0 && is_token_char(text[run - 1]))
        --run;
    cursor.run_start = run;
    cursor.run = run_of(text.substr(run));
    cursor.marker_at = marker_position(text, limit);
    return cursor;
}

// Sanitised lines are final: sanitising `delta` changes nothing but its final newline.
bool is_sanitized(std::string_view delta)
{
    std::string again = diagnostics::sanitize_text(delta, std::numeric_limits<size_t>::max());
    return again == delta || (delta.ends_with('\n') && again == delta.substr(0, delta.size() - 1));
}

std::string run_head(std::string_view first, std::string_view second)
{
    std::string head(first.substr(0, 4));
    head.append(second.substr(0, 4 - head.size()));
    return head;
}

// Applies `delta` to a text whose cursor is current; false (nothing changed) when only sanitising the
// whole text gives the exact result.
bool append_at_seams(std::string& text, StreamCursor& cursor, std::string_view delta, size_t limit)
{
    if (cursor.size != text.size() || cursor.limit != limit || !is_sanitized(delta))
        return false;
    if (delta.empty())
        return text.size() <= limit;

    // The cut of a text over its limit: [erase_from, erase_to) goes, the head and marker stay.
    size_t erase_from = text.size();
    size_t erase_to = text.size();
    size_t total = text.size() + delta.size();
    if (total > limit) {
        if (cursor.marker_at == StreamCursor::UNKNOWN || limit < MARKER_SIZE)
            return false;
        size_t head_budget = (limit - MARKER_SIZE) / 2;
        size_t tail_budget = limit - MARKER_SIZE - head_budget;
        if (head_end(text, head_budget) != cursor.marker_at)
            return false;
        size_t cut = total - tail_budget;
        while (cut < text.size() && is_continuation(text[cut]))
            ++cut;
        if (cut >= text.size())
            return false;
        erase_from = cursor.marker_at + MARKER_SIZE;
        erase_to = cut;
    }

    size_t line_start = std::max(cursor.line_start, erase_to == erase_from ? cursor.line_start : erase_to);
    size_t run_start = cursor.run_start;
    TokenRun trailing = cursor.run;
    bool trailing_unchecked = false;
    // A token cut in two by the cut is a new token, which may now read as a credential.
    size_t redact_to = erase_to;
    if (erase_to > erase_from && is_token_char(text[erase_to - 1]) && is_token_char(text[erase_to])) {
        size_t run_end = erase_to;
        while (run_end < text.size() && is_token_char(text[run_end]))
            ++run_end;
        std::string_view first_run = std::string_view(text).substr(erase_to, run_end - erase_to);
        if (run_end == text.size()) {
            run_start = erase_to;
            trailing = run_of(first_run);
            trailing_unchecked = true;
        } else if (run_of(first_run).is_credential(first_run)) {
            redact_to = run_end;
        }
    }

    size_t first_line_end = std::min(delta.find('\n'), delta.size());
    std::string_view first_line = delta.substr(0, first_line_end);
    std::string_view rest = delta.substr(first_line_end);
    size_t lead = 0;
    while (lead < first_line.size() && is_token_char(first_line[lead]))
        ++lead;

    // What replaces [tail_from, end) of the old text, and how it continues.
    size_t tail_from = text.size();
    std::string_view replacement;
    std::string_view continuation = delta;
    size_t window_start = text.size() - std::min(text.size() - line_start, LONGEST_SENSITIVE_WORD - 1);
    std::string window = text.substr(window_start);
    window.append(first_line);
    if (is_sensitive_line(window)) {
        tail_from = line_start;
        replacement = diagnostics::REDACTED_LINE;
        continuation = rest;
        if (redact_to > erase_to && erase_to >= line_start)
            redact_to = erase_to; // the whole line goes anyway
    } else if (run_start < text.size() && (lead > 0 || trailing_unchecked)) {
        trailing.extend(first_line.substr(0, lead));
        std::string_view old_part = std::string_view(text).substr(run_start);
        if (trailing.is_credential(run_head(old_part, first_line.substr(0, lead)))) {
            tail_from = run_start;
            replacement = diagnostics::REDACTED_CREDENTIAL;
            continuation = delta.substr(lead);
        }
    }
    std::string_view front_replacement = redact_to > erase_to ? diagnostics::REDACTED_CREDENTIAL : "";
    size_t front_removed = redact_to - erase_from;
    size_t new_size
        = tail_from - front_removed + front_replacement.size() + replacement.size() + continuation.size();
    if (new_size > limit)
        return false;

    auto moved = [&](size_t position) {
        if (position < erase_from)
            return position;
        if (position < redact_to)
            return erase_from;
        return position - front_removed + front_replacement.size();
    };
    size_t new_line_start = moved(line_start);
    size_t new_run_start = moved(run_start);
    size_t appended_from = moved(tail_from);

    text.resize(tail_from);
    text.append(replacement);
    text.append(continuation);
    if (redact_to > erase_from)
        text.replace(erase_from, redact_to - erase_from, front_replacement);

    cursor.size = text.size();
    for (size_t at = text.size(); at > appended_from; --at) {
        if (text[at - 1] == '\n') {
            new_line_start = at;
            break;
        }
    }
    cursor.line_start = new_line_start;
    size_t run = text.size();
    while (run > appended_from && is_token_char(text[run - 1]))
        --run;
    if (run == appended_from && replacement.empty() && run > 0 && is_token_char(text[run - 1])) {
        cursor.run_start = new_run_start; // the delta continued the old run
        cursor.run = trailing;
        cursor.run.extend(std::string_view(text).substr(appended_from + lead));
    } else {
        cursor.run_start = run;
        cursor.run = run_of(std::string_view(text).substr(run));
    }
    return true;
}

} // namespace

void append_bounded(std::string& text, std::string_view delta, size_t limit)
{
    text.append(delta);
    if (text.size() > limit)
        text = bounded_head_tail(text, limit);
}

std::string bounded_head_tail(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    size_t budget = limit >= MARKER_SIZE ? limit - MARKER_SIZE : 0;
    size_t head_budget = budget / 2;
    size_t tail_budget = budget - head_budget;
    size_t tail_start = text.size() - tail_budget;
    while (tail_start < text.size() && is_continuation(text[tail_start]))
        ++tail_start;
    std::string out(text.substr(0, head_end(text, head_budget)));
    out.append(TRUNCATION_MARKER);
    out.append(text.substr(tail_start));
    return out;
}

void append_sanitized(std::string& text, StreamCursor& cursor, std::string_view delta, size_t limit)
{
    if (append_at_seams(text, cursor, delta, limit))
        return;
    text.append(delta);
    text = diagnostics::sanitize_streamed_text(bounded_head_tail(text, limit), limit);
    cursor = cursor_of(text, limit);
}

} // namespace codex::state
