#include "gui/kit/markdown.hpp"

#include "gui/element/interactive_text.hpp"
#include "gui/element/rows_detail.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window_detail.hpp"
#include "platform/utf8.hpp"

#include <md4c.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace gui::kit {

namespace markdown_detail {

enum class SpanKind : uint8_t { Strong, Emphasis, Code, Strike, Underline, Link };
struct Span {
    ByteRange range;
    SpanKind kind;
    uint32_t link = 0;
};
struct Inline {
    std::string text;
    std::vector<Span> spans;
    std::vector<std::string> links;
};

enum class Kind : uint8_t {
    Document,
    Paragraph,
    Heading,
    Code,
    Quote,
    List,
    Item,
    Table,
    Row,
    Cell,
    Rule,
    Html
};
struct Block {
    Kind kind = Kind::Document;
    uint8_t level = 0; // heading level
    uint8_t align = 0; // table cells: 0 default, 1 left, 2 centre, 3 right
    bool ordered = false;
    bool header = false; // table head rows and cells
    bool implicit = false; // the paragraph md4c leaves out of tight list items
    char task = 0; // task items: 'x' or ' '
    unsigned start = 1; // ordered lists
    std::string language; // code blocks
    Inline content;
    std::vector<Block> children;
};

/// Texts longer than this are laid out in pieces of about this size.
constexpr size_t PIECE_BYTES = 2048;

/// Containers nested deeper than this are flattened into the last one kept, so no document can recurse
/// the builder or the layout without bound.
constexpr size_t MAX_DEPTH = 32;

std::string decode_entity(std::string_view entity)
{
    static const std::pair<std::string_view, std::string_view> NAMED[]
        = { { "&amp;", "&" }, { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&apos;", "'" },
              { "&nbsp;", "\xC2\xA0" }, { "&copy;", "\xC2\xA9" }, { "&mdash;", "\xE2\x80\x94" },
              { "&ndash;", "\xE2\x80\x93" }, { "&hellip;", "\xE2\x80\xA6" } };
    for (auto [name, text] : NAMED)
        if (entity == name)
            return std::string(text);
    if (entity.size() > 3 && entity[1] == '#') {
        bool hex = entity[2] == 'x' || entity[2] == 'X';
        std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
        char* end = nullptr;
        unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (end && *end == '\0' && !digits.empty()) {
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            std::string out;
            platform::append_utf8(out, char32_t(code));
            return out;
        }
    }
    return std::string(entity);
}

class Parser {
public:
    std::shared_ptr<Block> parse(std::string_view text)
    {
        m_stack = { &m_root };
        MD_PARSER parser {};
        parser.flags = MD_DIALECT_GITHUB;
        parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            return static_cast<Parser*>(self)->enter_block(type, detail);
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
            return static_cast<Parser*>(self)->leave_block(type);
        };
        parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
            return static_cast<Parser*>(self)->enter_span(type, detail);
        };
        parser.leave_span
            = [](MD_SPANTYPE, void*, void* self) { return static_cast<Parser*>(self)->leave_span(); };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* bytes, MD_SIZE size, void* self) {
            return static_cast<Parser*>(self)->text(type, std::string_view(bytes, size));
        };
        // md4c fails only when it runs out of memory; what was parsed up to then is shown.
        md_parse(text.data(), MD_SIZE(std::min<size_t>(text.size(), UINT32_MAX)), &parser, this);
        return std::make_shared<Block>(std::move(m_root));
    }

private:
    Block& push(Kind kind)
    {
        Block& parent = *m_stack.back();
        Block& block = parent.children.emplace_back();
        block.kind = kind;
        m_stack.push_back(&block);
        return block;
    }
    /// Where text goes: the open text block, or an implicit paragraph in a container.
    Inline& target()
    {
        Block& top = *m_stack.back();
        switch (top.kind) {
        case Kind::Paragraph:
        case Kind::Heading:
        case Kind::Code:
        case Kind::Html:
        case Kind::Cell:
            return top.content;
        default:
            break;
        }
        if (top.children.empty() || !top.children.back().implicit) {
            Block& paragraph = top.children.emplace_back();
            paragraph.kind = Kind::Paragraph;
            paragraph.implicit = true;
        }
        return top.children.back().content;
    }
    int enter_block(MD_BLOCKTYPE type, void* detail)
    {
        if (m_skipped > 0 || (type != MD_BLOCK_DOC && m_stack.size() > MAX_DEPTH)) {
            ++m_skipped;
            return 0;
        }
        switch (type) {
        case MD_BLOCK_DOC:
        case MD_BLOCK_TBODY:
            break;
        case MD_BLOCK_THEAD:
            m_in_head = true;
            break;
        case MD_BLOCK_QUOTE:
            push(Kind::Quote);
            break;
        case MD_BLOCK_UL:
            push(Kind::List);
            break;
        case MD_BLOCK_OL:
            push(Kind::List).ordered = true;
            m_stack.back()->start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
            break;
        case MD_BLOCK_LI: {
            auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            push(Kind::Item).task = li->is_task ? (li->task_mark == ' ' ? ' ' : 'x') : 0;
            break;
        }
        case MD_BLOCK_HR:
            push(Kind::Rule);
            break;
        case MD_BLOCK_H:
            push(Kind::Heading).level = uint8_t(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            break;
        case MD_BLOCK_CODE: {
            auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
            std::string_view info(code->lang.text ? code->lang.text : "", code->lang.size);
            push(Kind::Code).language = std::string(info);
            break;
        }
        case MD_BLOCK_HTML:
            push(Kind::Html);
            break;
        case MD_BLOCK_P:
            push(Kind::Paragraph);
            break;
        case MD_BLOCK_TABLE:
            push(Kind::Table);
            break;
        case MD_BLOCK_TR:
            push(Kind::Row).header = m_in_head;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            Block& cell = push(Kind::Cell);
            cell.header = type == MD_BLOCK_TH;
            cell.align = uint8_t(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
            break;
        }
        }
        return 0;
    }
    int leave_block(MD_BLOCKTYPE type)
    {
        if (m_skipped > 0) {
            --m_skipped;
            return 0;
        }
        if (type == MD_BLOCK_DOC || type == MD_BLOCK_TBODY)
            return 0;
        if (type == MD_BLOCK_THEAD) {
            m_in_head = false;
            return 0;
        }
        Block& block = *m_stack.back();
        if (block.kind == Kind::Code && !block.content.text.empty() && block.content.text.back() == '\n')
            block.content.text.pop_back();
        if (m_stack.size() > 1)
            m_stack.pop_back();
        return 0;
    }
    int enter_span(MD_SPANTYPE type, void* detail)
    {
        Inline& in = target();
        OpenSpan span { SpanKind::Strong, in.text.size(), 0, true };
        switch (type) {
        case MD_SPAN_STRONG:
            span.kind = SpanKind::Strong;
            break;
        case MD_SPAN_EM:
            span.kind = SpanKind::Emphasis;
            break;
        case MD_SPAN_CODE:
            span.kind = SpanKind::Code;
            break;
        case MD_SPAN_DEL:
            span.kind = SpanKind::Strike;
            break;
        case MD_SPAN_U:
            span.kind = SpanKind::Underline;
            break;
        case MD_SPAN_A: {
            auto* link = static_cast<MD_SPAN_A_DETAIL*>(detail);
            span.kind = SpanKind::Link;
            span.link = uint32_t(in.links.size());
            in.links.emplace_back(link->href.text ? link->href.text : "", link->href.size);
            break;
        }
        default: // images show their alt text plainly; math and wiki links as text
            span.styled = false;
            break;
        }
        m_spans.push_back(span);
        return 0;
    }
    int leave_span()
    {
        if (m_spans.empty())
            return 0;
        OpenSpan span = m_spans.back();
        m_spans.pop_back();
        Inline& in = target();
        if (span.styled && in.text.size() > span.start)
            in.spans.push_back({ { span.start, in.text.size() }, span.kind, span.link });
        return 0;
    }
    int text(MD_TEXTTYPE type, std::string_view bytes)
    {
        Inline& in = target();
        switch (type) {
        case MD_TEXT_NULLCHAR:
            in.text += "\xEF\xBF\xBD";
            break;
        case MD_TEXT_BR:
            in.text += '\n';
            break;
        case MD_TEXT_SOFTBR:
            in.text += ' ';
            break;
        case MD_TEXT_ENTITY:
            in.text += decode_entity(bytes);
            break;
        default:
            in.text += bytes;
            break;
        }
        return 0;
    }

    struct OpenSpan {
        SpanKind kind;
        size_t start;
        uint32_t link;
        bool styled;
    };
    Block m_root;
    std::vector<Block*> m_stack;
    std::vector<OpenSpan> m_spans;
    size_t m_skipped = 0; // blocks entered beyond MAX_DEPTH and not yet left
    bool m_in_head = false;
};

/// A piece of the document laid out on its own: a top-level block, one item of a top-level list, or one
/// piece of a long top-level paragraph.
struct Unit {
    const Block* block;
    size_t item = SIZE_MAX; // the item of a list unit
    size_t chars = 0; // for the height estimate of a unit not measured yet
    size_t lines = 0;
    // A piece's bytes of its paragraph; `continues` when an earlier piece of it comes before (no gap).
    size_t from = 0;
    size_t to = SIZE_MAX;
    bool continues = false;
    bool piece() const { return to != SIZE_MAX; }
};

/// Where a piece of a long text from `start` ends: after a space near the limit, else on a character
/// boundary.
size_t piece_end(const std::string& text, size_t start)
{
    size_t end = start + PIECE_BYTES;
    if (end >= text.size())
        return text.size();
    size_t space = text.find_last_of(" \n", end);
    if (space != std::string::npos && space > start + PIECE_BYTES / 2)
        return space + 1;
    while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

/// A long paragraph's pieces as units of their own, so a view shows the few in sight without laying
/// out the rest again.
void add_pieces(std::vector<Unit>& units, const Block& paragraph, size_t from = 0)
{
    const std::string& text = paragraph.content.text;
    for (size_t start = from; start < text.size();) {
        size_t end = piece_end(text, start);
        units.push_back({ .block = &paragraph,
            .chars = end - start,
            .lines = 1,
            .from = start,
            .to = end,
            .continues = start > 0 });
        start = end;
    }
}

void count_text(const Block& block, size_t& chars, size_t& lines)
{
    chars += block.content.text.size();
    if (block.kind == Kind::Code || block.kind == Kind::Html)
        lines += size_t(std::count(block.content.text.begin(), block.content.text.end(), '\n')) + 1;
    else if (block.kind == Kind::Row || block.kind == Kind::Heading || block.kind == Kind::Paragraph)
        lines += 1;
    for (const Block& child : block.children)
        count_text(child, chars, lines);
}

std::vector<Unit> units_of(const Block& document)
{
    std::vector<Unit> units;
    for (const Block& block : document.children) {
        if (block.kind == Kind::List) {
            for (size_t item = 0; item < block.children.size(); ++item) {
                Unit unit { &block, item };
                count_text(block.children[item], unit.chars, unit.lines);
                units.push_back(unit);
            }
            continue;
        }
        if (block.kind == Kind::Paragraph && block.content.text.size() > PIECE_BYTES) {
            add_pieces(units, block);
            continue;
        }
        Unit unit { &block };
        count_text(block, unit.chars, unit.lines);
        units.push_back(unit);
    }
    return units;
}

/// Whether `tail`, the end of a paragraph from one of its line starts on, can hold no markup: its bytes
/// open or close nothing, no line of it starts a block, and it neither starts nor ends a paragraph. Such a
/// tail reads the same whatever comes before it, and changes nothing of what comes before it.
bool plain_tail(std::string_view tail)
{
    auto letter = [](unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; };
    if (tail.empty())
        return false;
    bool line_start = true;
    for (size_t at = 0; at < tail.size(); ++at) {
        auto byte = static_cast<unsigned char>(tail[at]);
        if (line_start) {
            // A letter (or any non-ASCII byte) starts no block; a blank line would end the paragraph.
            if (!(letter(byte) || byte >= 0x80) && !(byte == '\n' && at + 1 == tail.size()))
                return false;
            line_start = false;
        }
        if (byte == '\n') {
            line_start = true;
            continue;
        }
        // Letters, digits, spaces and punctuation that no inline rule reacts to.
        if (byte >= 0x80 || letter(byte) || (byte >= '0' && byte <= '9'))
            continue;
        switch (byte) {
        case '.':
            // "www." starts an autolink.
            if (at >= 3 && (tail[at - 1] | 0x20) == 'w' && (tail[at - 2] | 0x20) == 'w'
                && (tail[at - 3] | 0x20) == 'w')
                return false;
            continue;
        case ' ':
        case ',':
        case ';':
        case '?':
        case '!':
        case '-':
        case '+':
        case '=':
        case '/':
        case '%':
        case '#':
            continue;
        default:
            return false;
        }
    }
    return true;
}

/// How many leading bytes `a` and `b` share; compared a block at a time, as a long reply is.
size_t common_prefix(std::string_view a, std::string_view b)
{
    constexpr size_t BLOCK = 4096;
    size_t limit = std::min(a.size(), b.size()), at = 0;
    while (at + BLOCK <= limit && std::memcmp(a.data() + at, b.data() + at, BLOCK) == 0)
        at += BLOCK;
    while (at < limit && a[at] == b[at])
        ++at;
    return at;
}

/// The text a plain tail shows, parsed on its own: its line breaks and spaces as a paragraph has them.
std::optional<std::string> plain_text_of(std::string_view tail)
{
    std::shared_ptr<Block> alone = Parser().parse(tail);
    if (alone->children.size() != 1 || alone->children[0].kind != Kind::Paragraph
        || !alone->children[0].content.spans.empty())
        return std::nullopt;
    return std::move(alone->children[0].content.text);
}

/// Kept per view across frames: the parse of the text shown, and the heights of its units.
struct Cache {
    SharedString text; // kept, so the same bytes at the same address prove the same text
    std::shared_ptr<Block> document;
    std::vector<Unit> units;
    std::vector<float> heights; // NaN until measured at `width`
    float width = -1;
    std::unordered_map<const Block*, std::vector<HighlightRun>> highlights;
    uint64_t highlight_generation = 0; // the highlighter's answers they are
    // The texts of the pieces built last, in the order built, and those built now. A piece with the bytes
    // of the one built at its place before takes that one's string: a long reply that grows at its end
    // copies none of the rest, and the text caches know it by its address.
    std::vector<SharedString> kept_pieces;
    std::vector<SharedString> built_pieces;
    // Where each piece's bytes came from. Bytes of a parse are only ever changed by a tail patch, from a
    // known byte of one inline on: a piece from the same place of an unchanged part is the same without
    // comparing it (a reply of megabytes compared every piece each frame).
    struct Source {
        const Inline* in = nullptr;
        size_t start = 0;
        uint64_t parse = 0;
    };
    struct Patched {
        const Inline* in = nullptr;
        size_t from = SIZE_MAX;
        bool others = false;
        void add(const Patched& more)
        {
            if (more.others || (in && more.in && in != more.in))
                others = true;
            if (!in)
                in = more.in;
            from = std::min(from, more.from);
        }
    };
    std::vector<Source> kept_sources;
    std::vector<Source> built_sources;
    uint64_t parse = 0; // counts whole parses
    // The plain tail the last patch put in, read from `text`: the next delta of the same line need not
    // check and parse it again.
    size_t tail_at = SIZE_MAX;
    std::string tail_shown;
    Patched since_kept; // patches since the kept pieces were built
    Patched since_begin; // patches since the last build began

    // Where each kept piece came from: a view that builds only the pieces in sight builds a different
    // run of them each frame.
    struct SourceHash {
        size_t operator()(const std::pair<const Inline*, size_t>& at) const
        {
            return std::hash<const void*>()(at.first) ^ (at.second * 0x9e3779b97f4a7c15ull);
        }
    };
    std::unordered_map<std::pair<const Inline*, size_t>, size_t, SourceHash> kept_at;

    void begin_build()
    {
        if (!built_pieces.empty()) {
            kept_pieces = std::exchange(built_pieces, {});
            kept_sources = std::exchange(built_sources, {});
            since_kept = {};
            kept_at.clear();
            for (size_t slot = 0; slot < kept_sources.size(); ++slot)
                kept_at.emplace(std::pair { kept_sources[slot].in, kept_sources[slot].start }, slot);
        }
        since_kept.add(since_begin);
        since_begin = {};
    }
    SharedString piece_text(std::string_view bytes, const Inline& in, size_t start)
    {
        size_t slot = built_pieces.size();
        if (auto found = kept_at.find({ &in, start }); found != kept_at.end())
            slot = found->second;
        bool same = false;
        if (slot < kept_pieces.size()) {
            const Source& was = kept_sources[slot];
            const bool unchanged = was.in == &in && was.start == start && was.parse == parse
                && kept_pieces[slot].size() == bytes.size() && !since_kept.others
                && (since_kept.in != &in || start + bytes.size() <= since_kept.from);
            same = unchanged || kept_pieces[slot].view() == bytes;
        }
        if (same)
            built_pieces.push_back(kept_pieces[slot]);
        else
            built_pieces.emplace_back(bytes);
        built_sources.push_back({ &in, start, parse });
        return built_pieces.back();
    }

    void update(const SharedString& next)
    {
        if (document && next.data() == text.data() && next.size() == text.size())
            return;
        // One pass over the bytes tells an equal text and where a changed one starts to differ.
        const size_t same = document ? common_prefix(text.view(), next.view()) : 0;
        if (document && same == text.size() && same == next.size()) {
            text = next;
            return;
        }
        if (document && patch_tail(next.view(), same)) {
            text = next;
            return;
        }
        text = next;
        tail_at = SIZE_MAX;
        document = Parser().parse(next.view());
        ++parse;
        units = units_of(*document);
        heights.assign(units.size(), std::nanf(""));
        highlights.clear();
    }

    /// A streaming reply changes at its end: when the old and the new text differ only in a plain tail of
    /// the last paragraph, that tail is parsed alone and put in place of the old one, instead of parsing
    /// the whole document again.
    bool patch_tail(std::string_view now, size_t same)
    {
        std::string_view before = text.view();
        if (document->children.empty())
            return false;
        Block& last = document->children.back();
        if (last.kind != Kind::Paragraph || last.implicit)
            return false;
        size_t line = before.substr(0, same).rfind('\n');
        if (line == std::string_view::npos)
            return false;
        // The line before the tail could be a link definition waiting for its destination.
        size_t previous = before.substr(0, line).rfind('\n');
        std::string_view line_before
            = before.substr(previous == std::string_view::npos ? 0 : previous + 1, line - previous - 1);
        if (line_before.find(']') != std::string_view::npos)
            return false;
        std::string_view old_tail = before.substr(line + 1), new_tail = now.substr(line + 1);
        const bool known = tail_at == line + 1;
        if ((!known && !plain_tail(old_tail)) || !plain_tail(new_tail))
            return false;
        std::optional<std::string> old_shown
            = known ? std::optional(std::move(tail_shown)) : plain_text_of(old_tail);
        std::optional<std::string> new_shown = plain_text_of(new_tail);
        tail_at = SIZE_MAX;
        std::string& shown = last.content.text;
        if (!old_shown || !new_shown || old_shown->size() >= shown.size()
            || std::string_view(shown).substr(shown.size() - old_shown->size()) != *old_shown)
            return false;
        size_t kept = shown.size() - old_shown->size();
        for (const Span& span : last.content.spans)
            if (span.range.end > kept)
                return false;
        shown.resize(kept);
        shown += *new_shown;
        tail_at = line + 1;
        tail_shown = std::move(*new_shown);
        since_begin.add({ &last.content, kept, false });
        // The paragraph's units are made again; a piece wholly before the patch keeps its height. The
        // pieces whose ends were found without reading a patched byte stay as they are.
        size_t first = units.size();
        while (first > 0 && units[first - 1].block == &last)
            --first;
        size_t keep = first;
        while (keep < units.size() && units[keep].piece() && units[keep].from + PIECE_BYTES < kept)
            ++keep;
        const size_t resume = keep > first ? units[keep - 1].to : 0;
        std::vector<Unit> was(units.begin() + std::ptrdiff_t(keep), units.end());
        std::vector<float> measured(heights.begin() + std::ptrdiff_t(keep), heights.end());
        units.resize(keep);
        heights.resize(keep);
        if (shown.size() > PIECE_BYTES) {
            add_pieces(units, last, resume);
        } else {
            Unit unit { &last };
            count_text(last, unit.chars, unit.lines);
            units.push_back(unit);
        }
        for (size_t index = keep; index < units.size(); ++index) {
            const Unit& unit = units[index];
            const size_t old = index - keep;
            const bool unchanged = old < was.size() && was[old].piece() && unit.piece()
                && was[old].from == unit.from && was[old].to == unit.to && unit.to <= kept;
            heights.push_back(unchanged ? measured[old] : std::nanf(""));
        }
        return true;
    }
};

using LinkHandler = UniqueFn<void(std::string, Window&, App&)>;

/// Builds the elements of blocks; ids are numbered within one unit, so they stay put as units come and go.
struct Builder {
    App& app;
    const Theme& theme;
    const MarkdownStyle& style;
    Cache& cache;
    std::shared_ptr<LinkHandler> on_link;
    Color link_color;
    Color code_background;
    uint64_t next_id = 0;

    std::vector<HighlightRun> runs_of(const Inline& in) const
    {
        std::vector<HighlightRun> runs;
        runs.reserve(in.spans.size());
        for (const Span& span : in.spans) {
            HighlightStyle highlight;
            switch (span.kind) {
            case SpanKind::Strong:
                highlight.weight = FontWeight::BOLD;
                break;
            case SpanKind::Emphasis:
                highlight.italic = true;
                break;
            case SpanKind::Code:
                highlight.background = code_background;
                break;
            case SpanKind::Strike:
                highlight.strikethrough = true;
                break;
            case SpanKind::Underline:
                highlight.underline = true;
                break;
            case SpanKind::Link:
                highlight.color = link_color;
                highlight.underline = true;
                break;
            }
            runs.push_back({ span.range, highlight });
        }
        return runs;
    }

    AnyElement text(const Inline& in)
    {
        if (in.text.size() <= PIECE_BYTES)
            return piece(in, 0, in.text.size());
        // Long texts (a pasted blob without spaces) are laid out in pieces, so wrapping stays linear.
        Div pieces = div().flex_col();
        for (size_t start = 0; start < in.text.size();) {
            size_t end = piece_end(in.text, start);
            pieces.child(piece(in, start, end));
            start = end;
        }
        return pieces;
    }

    AnyElement piece(const Inline& in, size_t start, size_t end)
    {
        std::vector<HighlightRun> runs;
        std::vector<ByteRange> ranges;
        std::vector<std::string> urls;
        for (const HighlightRun& run : runs_of(in)) {
            size_t from = std::max(run.range.start, start), to = std::min(run.range.end, end);
            if (from < to)
                runs.push_back({ { from - start, to - start }, run.style });
        }
        for (const Span& span : in.spans) {
            size_t from = std::max(span.range.start, start), to = std::min(span.range.end, end);
            if (span.kind == SpanKind::Link && from < to) {
                ranges.push_back({ from - start, to - start });
                urls.push_back(in.links[span.link]);
            }
        }
        StyledText styled
            = styled_text(cache.piece_text(std::string_view(in.text).substr(start, end - start), in, start),
                std::move(runs));
        if (ranges.empty())
            return styled;
        return interactive_text(ElementId("md-text", next_id++), styled)
            .on_click(std::move(ranges),
                [urls = std::move(urls), handler = on_link](size_t index, Window& window, App& cx) {
                    if (handler && *handler)
                        (*handler)(urls[index], window, cx);
                    else
                        (void)cx.open_url(urls[index]);
                });
    }

    AnyElement code(const Block& block)
    {
        if (uint64_t generation = code_highlight_generation(app); generation != cache.highlight_generation) {
            cache.highlights.clear();
            cache.highlight_generation = generation;
        }
        auto found = cache.highlights.find(&block);
        if (found == cache.highlights.end())
            found = cache.highlights
                        .emplace(&block,
                            highlight_code(
                                app, block.language.substr(0, block.language.find(' ')), block.content.text))
                        .first;
        return div()
            .bg(code_background)
            .rounded(px(6))
            .p(px(10))
            .font_family(theme.mono_font.family)
            .text_size(px(13))
            .child(div()
                       .id(ElementId("md-code", next_id++))
                       .overflow_x_scroll()
                       .child(div().whitespace_nowrap().child(
                           styled_text(SharedString(block.content.text), found->second))));
    }

    AnyElement item(const Block& list, size_t index, size_t depth)
    {
        const Block& entry = list.children[index];
        std::string marker = list.ordered ? std::to_string(list.start + index) + "."
                                          : (depth % 2 == 0 ? "\xE2\x80\xA2" : "\xE2\x97\xA6"); // • ◦
        if (entry.task)
            marker = entry.task == ' ' ? "\xE2\x98\x90" : "\xE2\x98\x91"; // ☐ ☑
        Div body = div().flex_1().min_w_0().flex_col().gap(px(4));
        for (const Block& child : entry.children)
            body.child(block(child, depth + 1));
        return div()
            .flex_row()
            .gap(px(6))
            .child(div().flex_none().min_w(px(18)).child(SharedString(marker)))
            .child(body);
    }

    AnyElement table(const Block& table)
    {
        Div box = div().flex_col().border_1().border_color(theme.border).rounded(px(4));
        for (size_t row = 0; row < table.children.size(); ++row) {
            const Block& cells = table.children[row];
            Div line = div().flex_row().when(row + 1 < table.children.size(),
                [&](Div d) { return d.border_b_1().border_color(theme.border); });
            if (cells.header)
                line.bg(code_background).font_weight(FontWeight::SEMIBOLD);
            for (size_t column = 0; column < cells.children.size(); ++column) {
                const Block& cell = cells.children[column];
                Div box_cell = div().flex_1().min_w_0().p_x(px(8)).p_y(px(4));
                if (column + 1 < cells.children.size())
                    box_cell.border_r_1().border_color(theme.border);
                if (cell.align == MD_ALIGN_CENTER)
                    box_cell.text_center();
                else if (cell.align == MD_ALIGN_RIGHT)
                    box_cell.text_right();
                line.child(box_cell.child(text(cell.content)));
            }
            box.child(line);
        }
        return box;
    }

    AnyElement block(const Block& block, size_t depth)
    {
        switch (block.kind) {
        case Kind::Paragraph:
            return text(block.content);
        case Kind::Heading:
            return div()
                .text_size(px(style.heading_size(block.level)))
                .font_weight(FontWeight::SEMIBOLD)
                .when(block.level <= 2,
                    [&](Div d) { return d.pb(px(6)).border_b_1().border_color(theme.border); })
                .child(text(block.content));
        case Kind::Code:
            return code(block);
        case Kind::Html:
            return div()
                .font_family(theme.mono_font.family)
                .text_color(theme.muted)
                .child(SharedString(block.content.text));
        case Kind::Rule:
            return div().h(px(1)).bg(theme.border);
        case Kind::Table:
            return table(block);
        case Kind::Quote: {
            Div quote = div()
                            .flex_col()
                            .gap(px(style.paragraph_gap))
                            .border_l(px(3))
                            .border_color(theme.border)
                            .pl(px(12));
            quote.text_color(theme.muted);
            for (const Block& child : block.children)
                quote.child(this->block(child, depth));
            return quote;
        }
        case Kind::List: {
            Div list = div().flex_col().gap(px(4));
            for (size_t index = 0; index < block.children.size(); ++index)
                list.child(item(block, index, depth));
            return list;
        }
        case Kind::Item:
        case Kind::Row:
        case Kind::Cell:
        case Kind::Document:
            break;
        }
        return empty();
    }

    AnyElement unit(const Unit& unit)
    {
        next_id = 0;
        if (unit.piece())
            return piece(unit.block->content, unit.from, unit.to);
        if (unit.item != SIZE_MAX)
            return item(*unit.block, unit.item, 0);
        return block(*unit.block, 0);
    }
};

/// Documents of more units than this lay out only the units near the visible part of the window.
constexpr size_t DIRECT_UNITS = 200;
/// Beyond the visible part, so a small scroll finds its blocks already built.
constexpr float OVERDRAW = 512;

class MarkdownElement final : public Element {
public:
    MarkdownElement(ElementId id_in, SharedString text_in, std::source_location location)
        : id(std::move(id_in))
        , text(std::move(text_in))
        , container(location)
    {
    }

    layout::NodeId request_layout(Window& window, App& app) override
    {
        auto& impl = window.impl();
        uint64_t key = gui::detail::child_id_hash(impl.id_hashes.back(), id) ^ 0x3a4bdc0ffeull;
        auto& kept = impl.element_state<std::shared_ptr<Cache>>(key);
        if (!kept)
            kept = std::make_shared<Cache>();
        cache = kept;
        cache->update(text);
        cache->begin_build();
        const Theme& current = theme(app);
        builder.emplace(Builder { app, current, style, *cache, on_link,
            style.link_color.value_or(current.accent), style.code_block_bg.value_or(current.popover) });
        container.id(id).flex_col().gap(px(style.paragraph_gap)).min_w_0();
        // A long paragraph is laid out whole the first time, when its width is not known yet, so that its
        // first frame shows it where it belongs; then only the pieces in sight.
        lazy = cache->units.size() > DIRECT_UNITS && (cache->width >= 0 || !exact());
        text_style = impl.text_styles.back();
        if (!lazy) {
            add_every_unit();
        } else {
            // Pieces changed since the last frame are measured now, at the width the view had then, so
            // the view's height is right in this frame already.
            if (cache->width >= 0)
                measure_pieces(window, app, gui::detail::child_id_hash(impl.id_hashes.back(), id));
            container.gap(px(0)).child(div().w(px(0)).h(px(estimated_total(text_style))).flex_shrink_0());
        }
        node = container.element().request_layout(window, app);
        return node;
    }

    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        if (lazy)
            place_visible_units(parent_origin, window, app);
        else // kept for the frame a growing text turns lazy in, which measures its pieces at it
            set_width(gui::detail::geometry(container.element(), parent_origin, window).content.width);
        container.element().prepaint(parent_origin, window, app);
        bounds = container.element().bounds;
    }

    void paint(Window& window, App& app) override { container.element().paint(window, app); }

    ElementId id;
    SharedString text;
    MarkdownStyle style;
    std::shared_ptr<LinkHandler> on_link;
    Div container;

private:
    /// Every unit as a block of the view; the pieces of a paragraph together, as one block.
    void add_every_unit()
    {
        const std::vector<Unit>& units = cache->units;
        size_t block_index = 0;
        for (size_t index = 0; index < units.size(); ++block_index) {
            AnyElement content;
            if (units[index].piece()) {
                Div pieces = div().flex_col();
                builder->next_id = 0;
                do {
                    pieces.child(
                        builder->piece(units[index].block->content, units[index].from, units[index].to));
                    ++index;
                } while (index < units.size() && units[index].continues);
                content = pieces;
            } else {
                content = builder->unit(units[index++]);
            }
            container.child(div().id(ElementId("md-block", block_index)).child(content));
        }
    }

    void set_width(float width)
    {
        if (width != cache->width) {
            cache->width = width;
            std::fill(cache->heights.begin(), cache->heights.end(), std::nanf(""));
        }
    }

    /// A document of few blocks, lazy only for its long paragraphs' pieces, keeps every unit measured:
    /// it is as tall as laying it all out makes it.
    bool exact() const
    {
        size_t blocks = 0;
        for (const Unit& unit : cache->units)
            blocks += unit.continues ? 0 : 1;
        return blocks <= DIRECT_UNITS;
    }

    float gap_before(size_t index) const
    {
        return index == 0 || cache->units[index].continues ? 0.0f : style.paragraph_gap;
    }

    AnyElement unit_element(size_t index)
    {
        return div().id(ElementId("md-block", index)).child(builder->unit(cache->units[index]));
    }

    /// Whether a unit not in sight is measured all the same.
    bool always_measured(size_t index, bool exact_view) const
    {
        return std::isnan(cache->heights[index]) && (exact_view || cache->units[index].piece());
    }

    /// Measures the units not measured at the cache's width yet that must be, laid out as the view lays
    /// them out.
    void measure_pieces(Window& window, App& app, uint64_t container_id)
    {
        auto& impl = window.impl();
        const bool exact_view = exact();
        for (size_t index = 0; index < cache->units.size(); ++index) {
            if (!always_measured(index, exact_view))
                continue;
            AnyElement element = unit_element(index);
            impl.text_styles.push_back(text_style);
            impl.id_hashes.push_back(container_id);
            layout::NodeId unit_node = element->request_layout(window, app);
            impl.id_hashes.pop_back();
            impl.text_styles.pop_back();
            impl.tree.compute(unit_node,
                { layout::AvailableSpace::definite(cache->width), layout::AvailableSpace::max_content() });
            cache->heights[index] = impl.tree.layout(unit_node).bounds.size.height;
        }
    }

    float estimate(size_t index, const TextStyle& base) const
    {
        const Unit& unit = cache->units[index];
        float width = std::max(cache->width, 80.0f);
        float per_line = std::max(1.0f, std::floor(width / (base.font_size * 0.52f)));
        float wrapped = std::ceil(float(unit.chars) / per_line);
        float lines = std::max({ 1.0f, wrapped, float(unit.lines) });
        float padding = unit.block->kind == Kind::Code ? 20 : 0;
        return lines * base.line_height_px() + padding;
    }
    float height_of(size_t index, const TextStyle& base) const
    {
        float measured = cache->heights[index];
        return std::isnan(measured) ? estimate(index, base) : measured;
    }
    float estimated_total(const TextStyle& base) const
    {
        double total = 0;
        for (size_t index = 0; index < cache->units.size(); ++index)
            total += height_of(index, base) + gap_before(index);
        return float(total);
    }

    void place_visible_units(Point parent_origin, Window& window, App& app)
    {
        gui::detail::DivElement& box = container.element();
        gui::detail::ListGeometry geo = gui::detail::geometry(box, parent_origin, window);
        set_width(geo.content.width);
        // The part of the view the window shows, in the view's own coordinates.
        Bounds shown { {}, window.viewport_size() };
        if (auto mask = window.content_mask())
            shown = *mask;
        Point top_left = window.transform().invert(shown.origin);
        float scale = window.transform().scale;
        float content_top = geo.border_box.origin.y + geo.content_offset.y;
        float from = top_left.y - content_top - OVERDRAW;
        float to = top_left.y + shown.size.height / scale - content_top + OVERDRAW;

        gui::detail::RowLayout rows { window, app, box, geo.content.width };
        bool changed = false;
        float y = 0;
        const bool exact_view = exact();
        for (size_t index = 0; index < cache->units.size(); ++index) {
            y += gap_before(index);
            float height = height_of(index, text_style);
            const bool shown_here = y + height >= from && y <= to;
            if (shown_here || always_measured(index, exact_view)) {
                AnyElement element = unit_element(index);
                float measured = rows.lay_out(element);
                changed |= std::abs(measured - height) > 0.5f;
                cache->heights[index] = measured;
                if (shown_here)
                    rows.place(element, geo.content_offset + Point { 0, y });
                height = measured;
            }
            y += height;
        }
        if (changed)
            window.refresh(); // the next frame lays the view out at its measured height
    }

    std::shared_ptr<Cache> cache;
    std::optional<Builder> builder;
    TextStyle text_style;
    bool lazy = false;
};

} // namespace markdown_detail

MarkdownView::MarkdownView(ElementId id, SharedString text, std::source_location location)
    : m_element(
        current_arena().make<markdown_detail::MarkdownElement>(std::move(id), std::move(text), location))
{
}
Element* MarkdownView::into_element() const
{
    return m_element;
}
MarkdownView& MarkdownView::style(MarkdownStyle style)
{
    m_element->style = std::move(style);
    return *this;
}
MarkdownView& MarkdownView::on_link(UniqueFn<void(std::string, Window&, App&)> handler)
{
    m_element->on_link = std::make_shared<markdown_detail::LinkHandler>(std::move(handler));
    return *this;
}
MarkdownView markdown(ElementId id, SharedString text, std::source_location location)
{
    return MarkdownView(std::move(id), std::move(text), location);
}

} // namespace gui::kit
