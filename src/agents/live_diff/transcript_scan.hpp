// Fast substring tests on raw transcript lines: most lines are set aside by a few of them before any JSON
// is read, so they run at memory speed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace live_diff::transcript {

/// A fixed text to look for. The search compares two of its bytes (the two that are rarest in agent logs)
/// at 16 or 32 positions at once and checks the whole text only where both match.
class Needle {
public:
    static constexpr size_t npos = std::string_view::npos;

    explicit Needle(std::string_view text);

    std::string_view text() const { return m_text; }
    /// The position of the first occurrence at or after `from`, or npos.
    size_t find(std::string_view haystack, size_t from = 0) const;
    bool in(std::string_view haystack) const { return find(haystack) != npos; }

private:
    friend class NeedleSet;
    friend class KeyScan;

    std::string_view m_text;
    size_t m_first; // the rarest byte's position in the text
    size_t m_second; // the next rarest at another position
};

/// A key of a JSON object and where its value starts, found whatever white space stands around the colon:
/// the agents write `"key":value`, other writers of the same JSON `"key": value`. The search is the needle's
/// on the quoted key, so compact lines cost what a search for `"key":` costs.
class KeyNeedle {
public:
    static constexpr size_t npos = std::string_view::npos;

    /// The key with its quotes, such as `"type"`; the text must outlive the needle.
    explicit KeyNeedle(std::string_view quoted_key);

    /// Where the value of the first occurrence of the key at or after `from` starts, or npos; `key_at`, when
    /// given, gets where that occurrence's key starts.
    size_t find_value(std::string_view haystack, size_t from = 0, size_t* key_at = nullptr) const;
    /// Whether some occurrence's value starts with `prefix` (a string's with its opening quote).
    bool has_value(std::string_view haystack, std::string_view prefix) const;
    bool in(std::string_view haystack) const { return find_value(haystack) != npos; }

private:
    friend class KeyScan;

    Needle m_key;
};

/// The occurrences of one key in one haystack, walked as `find_value` walks them from each value to the
/// next, with each block of the haystack searched once however often the walk stops and resumes. The first
/// keys found are kept, so a second walk over the start of the same text costs no search.
class KeyScan {
public:
    static constexpr size_t npos = std::string_view::npos;

    struct Key {
        size_t key; // where the quoted key starts
        size_t colon;
        size_t value; // where `find_value` says its value starts
    };

    /// The key and the haystack must outlive the scan.
    KeyScan(const KeyNeedle& key, std::string_view haystack);

    /// The `index`-th key if it starts before `limit`, else null. Keys past the first `KEPT` are given only
    /// in the order of the walk.
    const Key* key(size_t index, size_t limit = npos);

    static constexpr size_t KEPT = 24;

    std::string_view haystack() const { return m_haystack; }

private:
    /// Finds the next key that starts before `limit`; false when there is none.
    bool advance(size_t limit);

    const Needle& m_needle;
    std::string_view m_haystack;
    std::array<Key, KEPT> m_keys; // only the first `m_found` are set: a line does not pay for clearing them
    Key m_latest {};
    size_t m_found = 0; // keys found so far
    size_t m_block = 0; // the first position not yet searched
    size_t m_resume = 0; // the walk goes on from the last key's value
    uint64_t m_candidates = 0; // positions before `m_block` still to check, relative to `m_base`
    size_t m_base = 0;
};

/// What a needle set looks up for each text: a window of three of its bytes, by their halves.
struct NeedleTables {
    static constexpr size_t WINDOW = 3;
    /// Bit i of `low[b][n]` is set when byte b of text i's window has n as its low four bits.
    std::array<std::array<uint8_t, 16>, WINDOW> low {};
    std::array<std::array<uint8_t, 16>, WINDOW> high {};
    /// Where each text's window starts in it.
    std::array<size_t, 8> offset {};
};

/// Several fixed texts looked for in one pass: every position of the haystack is tested against all of them
/// at once, and a text once found is no longer looked for.
class NeedleSet {
public:
    static constexpr size_t MAX_TEXTS = 8;

    /// At most `MAX_TEXTS` texts.
    NeedleSet(std::initializer_list<std::string_view> texts);

    /// Bit i is set when the i-th text occurs in the haystack.
    uint32_t find_all(std::string_view haystack) const;

    /// Where a text occurs: its index in the set and where it starts.
    struct Occurrence {
        uint32_t text;
        size_t at;
    };
    /// The occurrences that `find_each` notes, as many as `room` holds; `count` counts them all.
    struct Occurrences {
        std::span<Occurrence> room;
        size_t count = 0;
        uint32_t every = 0; // the texts noted at each occurrence
        uint32_t seen = 0; // those of them found
    };
    /// As `find_all`, in the same pass: each occurrence of the texts in `found.every` is noted, in the order
    /// of its position among the same text's, and those texts are looked for to the haystack's end. Texts
    /// shorter than three bytes are not noted.
    uint32_t find_each(std::string_view haystack, Occurrences& found) const;

    /// How each text is compared where its window matched.
    struct Texts {
        const char* text;
        size_t length;
        size_t first;
        size_t second;
    };

private:
    uint32_t find_in(std::string_view haystack, Occurrences* each) const;

    std::vector<Needle> m_needles;
    // The same as `m_needles`, in the form the vector search reads, made once.
    std::array<Texts, MAX_TEXTS> m_searches {};
    NeedleTables m_tables;
    /// Texts shorter than a window, looked for one by one.
    uint32_t m_short = 0;
};

} // namespace live_diff::transcript
