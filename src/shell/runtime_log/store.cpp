/*
 * Keeps the newest log entries in a fixed ring of slots and turns them into display text. A
 * message is measured against the character limit before the mutex is taken, then copied with its
 * stamps into the slot after the newest entry, which is the oldest slot once the ring is full.
 * Readers get copies made under the same mutex, so formatting an export holds up no thread that is
 * recording.
 */
#include "shell/runtime_log/store.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace runtime_log {
namespace {

// Both tables are indexed by the enumerator's numeric value, so their order has to follow the enum
// declarations.
constexpr std::array<std::string_view, 4> LEVEL_LABELS = { "DEBUG", "INFO", "WARN", "ERROR" };
constexpr std::array<std::string_view, 8> CATEGORY_LABELS
    = { "APP", "BRAIN", "RENDER", "WORKER", "CAMERA", "INSPECTOR", "UI", "NETWORK" };
constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view EXPORT_HEADING = "ORVILAN RUNTIME LOG\n"
                                            "Native C++/Qt diagnostics; chat content and credentials are "
                                            "excluded.\n"
                                            "\n";

bool is_continuation_byte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

// Continuation bytes (10xxxxxx) among the eight bytes of `word`.
int continuation_bytes(uint64_t word)
{
    constexpr uint64_t HIGH_BITS = 0x8080808080808080;
    constexpr uint64_t BYTE_ONES = 0x0101010101010101;
    // Shifting left by one puts each byte's bit 6 where its bit 7 was, so a flag survives only
    // where bit 7 is 1 and bit 6 is 0. 0x80 keeps its flag, while 0xC3, a lead byte, loses it.
    // Bits that cross into the next byte land in bit 0 and are masked away.
    uint64_t flags = (word & ~(word << 1) & HIGH_BITS) >> 7; // 1 in each continuation byte
    return int((flags * BYTE_ONES) >> 56); // the sum of the eight bytes lands in the top byte
}

// The byte length of the first MESSAGE_LIMIT characters, or npos when the message is not longer.
// Counts eight bytes at a time while the limit is out of reach, then byte by byte.
size_t cut_position(std::string_view message)
{
    // A character takes at least one byte, so 512 bytes or fewer cannot exceed the limit and need
    // no scan.
    if (message.size() <= MESSAGE_LIMIT)
        return std::string_view::npos;
    size_t characters = 0;
    size_t index = 0;
    // Eight bytes start at most eight characters, so this loop cannot step past the limit. At 505
    // characters, 505 + 8 exceeds 512 and the byte loop takes over.
    while (index + 8 <= message.size() && characters + 8 <= MESSAGE_LIMIT) {
        uint64_t word;
        std::memcpy(&word, message.data() + index, sizeof word);
        characters += size_t(8 - continuation_bytes(word));
        index += 8;
    }
    for (; index < message.size(); ++index) {
        if (is_continuation_byte(message[index]))
            continue;
        // Tested before counting: the lead byte met at a count of 512 begins character 513, so
        // cutting there never splits a character. 600 ASCII bytes are cut at 512; 300 two-byte
        // characters, also 600 bytes, stay whole.
        if (characters == MESSAGE_LIMIT)
            return index;
        ++characters;
    }
    return std::string_view::npos;
}

// Assigns into `target` so that a slot keeps the capacity it grew to.
void assign_truncated(std::string& target, std::string_view message, size_t cut)
{
    if (cut == std::string_view::npos) {
        target.assign(message);
        return;
    }
    target.assign(message.substr(0, cut));
    target.append(ELLIPSIS);
}

uint64_t saturated_milliseconds(platform::time::Duration elapsed)
{
    using Milliseconds = std::chrono::duration<uint64_t, std::milli>;
    // The result is unsigned, so a negative span would otherwise become a huge number.
    if (elapsed.count() < 0)
        return 0;
    auto whole = std::chrono::duration_cast<Milliseconds>(elapsed);
    return whole.count();
}

} // namespace

std::string_view label(RuntimeLogLevel level)
{
    return LEVEL_LABELS[static_cast<size_t>(level)];
}

std::string_view label(RuntimeLogCategory category)
{
    return CATEGORY_LABELS[static_cast<size_t>(category)];
}

std::string truncate_message(std::string_view message)
{
    std::string text;
    assign_truncated(text, message, cut_position(message));
    return text;
}

std::string format_entry(const RuntimeLogEntry& entry)
{
    char prefix[64];
    std::string_view level = label(entry.level);
    std::string_view category = label(entry.category);
    // The longest prefix, with a 20-digit time, is 41 characters, so it fits the buffer and
    // `length` is what was really written.
    int length = std::snprintf(prefix, sizeof prefix, "T+%8llums %-5.*s %-9.*s ",
        static_cast<unsigned long long>(entry.elapsed_ms), static_cast<int>(level.size()), level.data(),
        static_cast<int>(category.size()), category.data());
    std::string line(prefix, static_cast<size_t>(length));
    line += entry.message;
    return line;
}

std::shared_ptr<RuntimeLogStore> RuntimeLogStore::create()
{
    return std::make_shared<RuntimeLogStore>();
}

RuntimeLogStore::RuntimeLogStore()
    : m_slots(CAPACITY)
    , m_started_at(platform::time::Instant::now())
{
}

uint64_t RuntimeLogStore::record(RuntimeLogLevel level, RuntimeLogCategory category, std::string_view message)
{
    size_t cut = cut_position(message); // outside the lock: it reads only the message
    std::lock_guard lock(m_mutex);
    uint64_t sequence = m_next_sequence;
    // With a full ring this is `m_first` itself: first 5 and count 2048 give slot 5, and `m_first`
    // then moves on to 6.
    size_t slot_index = (m_first + m_count) % CAPACITY;
    RuntimeLogEntry& slot = m_slots[slot_index];
    assign_truncated(slot.message, message, cut); // first: should it throw, the ring is as it was
    slot.sequence = sequence;
    slot.elapsed_ms = saturated_milliseconds(m_started_at.elapsed());
    slot.level = level;
    slot.category = category;
    if (m_count == CAPACITY)
        m_first = (m_first + 1) % CAPACITY;
    else
        ++m_count;
    // At the largest value the counter stays put instead of wrapping to 0, so later entries would
    // share that number.
    if (m_next_sequence != std::numeric_limits<uint64_t>::max())
        ++m_next_sequence;
    ++m_revision;
    return sequence;
}

void RuntimeLogStore::clear()
{
    std::lock_guard lock(m_mutex);
    // The old strings stay in their slots, out of reach of `snapshot`, and their capacity serves
    // later messages.
    m_first = 0;
    m_count = 0;
    ++m_revision;
}

std::vector<RuntimeLogEntry> RuntimeLogStore::snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<RuntimeLogEntry> entries;
    entries.reserve(m_count);
    for (size_t offset = 0; offset < m_count; ++offset)
        entries.push_back(m_slots[(m_first + offset) % CAPACITY]);
    return entries;
}

uint64_t RuntimeLogStore::revision() const
{
    std::lock_guard lock(m_mutex);
    return m_revision;
}

std::string RuntimeLogStore::export_text() const
{
    std::string text(EXPORT_HEADING);
    // `snapshot` takes and releases the mutex itself. Holding it here as well would deadlock,
    // because it is not recursive.
    for (const RuntimeLogEntry& entry : snapshot()) {
        text += format_entry(entry);
        text += '\n';
    }
    return text;
}

} // namespace runtime_log
