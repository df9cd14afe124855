// The fast reader: the records of the general decoder read from simdjson's parsed document, which its
// runtime dispatch builds with the best kernel of the processor it runs on, without the general decoder's
// bindings and callbacks, which cost more per key than a short line costs to parse. Every record shape is
// one table of keys read by one template reader. Assistant messages and tool results, most lines of a busy
// session, are read in one forward pass instead (transcript_direct_stream.hpp), which skips what they do not
// list rather than building it: most of a short line's parse is its document's tape, which the pass never
// writes; what the pass leaves is read from the document. A line the parser refuses, or that the reader
// leaves aside (a nesting past its limits, a container where a string is due), is left to the general
// decoder.
#pragma once

#include "agents/live_diff/transcript_records.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace live_diff::transcript::direct {

/// Longer lines are left to the general decoder: the parsed document of a line takes about fourteen times
/// its size.
inline constexpr size_t MAX_LINE_BYTES = 4 * 1024 * 1024;
template <typename Word> Word word_at(const char* at)
{
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

/// `key == literal`, compared as two words that overlap rather than through a call: keys are short, and a
/// table's keys are tried one after another for every member. Always inlined: out of line, a literal's
/// length is no longer known, and every compare pays for all the cases below.
[[gnu::always_inline]] inline bool same_key(std::string_view key, std::string_view literal)
{
    const size_t size = literal.size();
    if (key.size() != size)
        return false;
    const char* a = key.data();
    const char* b = literal.data();
    if (size > 32)
        return std::memcmp(a, b, size) == 0;
    if (size > 16) {
        return word_at<uint64_t>(a) == word_at<uint64_t>(b)
            && word_at<uint64_t>(a + 8) == word_at<uint64_t>(b + 8)
            && word_at<uint64_t>(a + size - 16) == word_at<uint64_t>(b + size - 16)
            && word_at<uint64_t>(a + size - 8) == word_at<uint64_t>(b + size - 8);
    }
    if (size >= 8) {
        return word_at<uint64_t>(a) == word_at<uint64_t>(b)
            && word_at<uint64_t>(a + size - 8) == word_at<uint64_t>(b + size - 8);
    }
    if (size >= 4) {
        return word_at<uint32_t>(a) == word_at<uint32_t>(b)
            && word_at<uint32_t>(a + size - 4) == word_at<uint32_t>(b + size - 4);
    }
    for (size_t index = 0; index < size; ++index) {
        if (a[index] != b[index])
            return false;
    }
    return true;
}

/// One line, parsed when a reader first asks for it and then read by every reader that asks. The parser is
/// the thread's: a line is read until the next line of the same thread is parsed. Records borrow from the
/// parsed document as well as from `arena`.
class Line {
public:
    /// `readable_past_end`: 64 bytes after the text may be read, so it is parsed where it lies.
    Line(std::string_view text, bool readable_past_end);
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    /// Each gives the record the general decoder gives (`decode_record` and so on), or none when the line
    /// is left to it.
    std::optional<RawRecord> record(Arena& arena);
    std::optional<RawAssistantRecord> assistant_record(Arena& arena);
    std::optional<RawToolResultRecord> tool_result_record(Arena& arena);
    std::optional<RawSystemRecord> system_record(Arena& arena);
    std::optional<RawLaunchRecord> launch_record(Arena& arena);
    std::optional<RawQueuedRecord> queued_record(Arena& arena);
    std::optional<RawResultRecord> result_record(Arena& arena);
    std::optional<RawAttachmentRecord> attachment_record(Arena& arena);
    std::optional<RawPrLink> pr_link(Arena& arena);

    /// Whether the parser took the line: a line it refuses is left whole to the general decoder.
    bool parsed();
    /// Reads every record from the parsed document, as once the forward pass is taken.
    void leave_pass() { m_passed = true; }
    /// Whether a parse took the whole line: the parser takes only UTF-8, so such a line needs no check of
    /// its own.
    bool validated() const { return m_validated; }

private:
    enum class State : uint8_t { Waiting, Parsed, Refused };

    /// The text trimmed, where it may be read past its end; none when the line is too long for this reader.
    std::optional<std::string_view> prepared();
    /// Whether the one forward pass a line may take is still free: its strings live until the next pass.
    bool take_pass();

    std::string_view m_text;
    std::optional<std::string_view> m_prepared;
    bool m_readable_past_end;
    bool m_passed = false;
    bool m_validated = false;
    State m_state = State::Waiting;
    uint64_t m_generation = 0;
};

} // namespace live_diff::transcript::direct
