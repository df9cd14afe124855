// Internal to gui/text: the shaped-text caches. Entries used in this frame or the last stay; older ones
// wait in a least-recently-used list of bounded length. Not thread-safe: the text system locks.
#pragma once

#include "gui/text/text_style.hpp"

#include <cstdint>
#include <list>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gui::text_detail {

enum class EntryKind : uint8_t { Line, Layout, Paragraph, Measure };

/// Everything besides the text and runs that changes the result.
struct KeyParams {
    EntryKind kind = EntryKind::Line;
    Font font;
    float size = 0;
    float line_height = 0;
    float box_width = 0;
    bool has_box_width = false;
    uint8_t wrap_mode = 0;
    TextAlign align = TextAlign::Left;
    WhiteSpace white_space = WhiteSpace::Normal;
    TextOverflow overflow = TextOverflow::Clip;
    uint32_t line_clamp = 0; // 0: none
    bool operator==(const KeyParams&) const = default;
};

struct KeyView {
    std::string_view text;
    std::span<const HighlightRun> runs;
    const KeyParams& params;
    size_t hash;
};

size_t hash_key(const SharedString& text, std::span<const HighlightRun> runs, const KeyParams& params);

struct CacheKey {
    SharedString text;
    std::vector<HighlightRun> runs;
    KeyParams params;
    size_t hash = 0;

    static CacheKey from(
        const SharedString& text, std::span<const HighlightRun> runs, const KeyParams& params, size_t hash)
    {
        return { text, { runs.begin(), runs.end() }, params, hash };
    }
};

struct KeyHash {
    using is_transparent = void;
    size_t operator()(const CacheKey& key) const { return key.hash; }
    size_t operator()(const KeyView& key) const { return key.hash; }
};

struct KeyEqual {
    using is_transparent = void;
    template <class A, class B> bool operator()(const A& a, const B& b) const
    {
        std::string_view a_text(a.text), b_text(b.text);
        // The same bytes at the same address are the same text, without reading them again.
        return a.hash == b.hash && a.params == b.params
            && (a_text.data() == b_text.data() ? a_text.size() == b_text.size() : a_text == b_text)
            && std::equal(a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end());
    }
};

template <class Value> class FrameCache {
public:
    explicit FrameCache(size_t lru_capacity)
        : m_capacity(lru_capacity)
    {
    }

    const Value* find(const KeyView& key)
    {
        auto found = m_map.find(key);
        if (found == m_map.end())
            return nullptr;
        touch(&*found);
        return &found->second.value;
    }

    const Value& insert(CacheKey key, Value value)
    {
        auto [at, inserted] = m_map.try_emplace(std::move(key), Node { std::move(value) });
        touch(&*at);
        return at->second.value;
    }

    void finish_frame()
    {
        for (Entry* entry : m_previous) {
            Node& node = entry->second;
            if (node.frame + 1 == m_frame) {
                node.lru = m_lru.insert(m_lru.end(), entry);
                node.in_lru = true;
            }
        }
        std::swap(m_previous, m_current); // both keep their capacity
        m_current.clear();
        ++m_frame;
        while (m_lru.size() > m_capacity) {
            Entry* oldest = m_lru.front();
            m_lru.pop_front();
            m_map.erase(m_map.find(oldest->first));
        }
    }

    size_t size() const { return m_map.size(); }

    void clear()
    {
        m_current.clear();
        m_previous.clear();
        m_lru.clear();
        m_map.clear();
    }

private:
    struct Node;
    using Map = std::unordered_map<CacheKey, Node, KeyHash, KeyEqual>;
    using Entry = typename Map::value_type;
    struct Node {
        Value value;
        uint64_t frame = 0; // the last frame that used it
        bool in_lru = false;
        typename std::list<Entry*>::iterator lru;
    };

    void touch(Entry* entry)
    {
        Node& node = entry->second;
        if (node.in_lru) {
            m_lru.erase(node.lru);
            node.in_lru = false;
        }
        if (node.frame != m_frame) {
            node.frame = m_frame;
            m_current.push_back(entry);
        }
    }

    size_t m_capacity;
    uint64_t m_frame = 1;
    Map m_map;
    std::vector<Entry*> m_current; // first used in this frame
    std::vector<Entry*> m_previous; // first used in the last frame
    std::list<Entry*> m_lru; // least recently used first
};

} // namespace gui::text_detail
