// The editing model of the kit's inputs: text, selection, the input method's marked text and undo.
#pragma once

#include "gui/core/clock.hpp"
#include "gui/core/text_range.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gui::kit {

/// A replaced stretch of text: bytes [start, start + removed) became [start, start + inserted).
struct TextChange {
    size_t start = 0;
    size_t removed = 0;
    size_t inserted = 0;
};

enum class EditKind { Typing, Other };

/// UTF-8 text with a selection from `anchor` to `head` (the caret). Offsets stay on character
/// boundaries; moves go by grapheme. Typing within a second of the previous keystroke joins its undo
/// step; at most 100 steps are kept.
class TextEdit {
public:
    static constexpr size_t UNDO_LIMIT = 100;
    static constexpr std::chrono::milliseconds TYPING_GROUP { 1000 };

    const std::string& text() const { return m_text; }
    size_t head() const { return m_head; }
    size_t anchor() const { return m_anchor; }
    ByteRange selection() const;
    std::optional<ByteRange> marked() const { return m_marked; }

    /// A new text, caret at its end; the undo history starts afresh.
    TextChange reset(std::string text);
    /// Replaces `range` (clamped to boundaries) and puts the caret after the new text.
    TextChange replace(ByteRange range, std::string_view text, EditKind kind, Instant now);
    void select(size_t anchor, size_t head);
    void move_to(size_t offset, bool extend) { select(extend ? m_anchor : offset, offset); }

    /// Replaces `range` with composing text; the marked text joins one undo step when it ends.
    TextChange mark(ByteRange range, std::string_view text, std::optional<ByteRange> selected_in_text);
    /// Ends the composition, keeping its text.
    void unmark(Instant now);

    std::optional<TextChange> undo();
    std::optional<TextChange> redo();
    bool can_undo() const { return !m_undo.empty(); }

    size_t previous_grapheme(size_t offset) const;
    size_t next_grapheme(size_t offset) const;
    /// The start of the word before `offset`, across lines.
    size_t previous_word_start(size_t offset) const;
    /// The end of the word after `offset`, across lines.
    size_t next_word_end(size_t offset) const;
    /// The word (or run of spaces) around `offset`.
    ByteRange word_at(size_t offset) const;
    size_t line_start(size_t offset) const;
    size_t line_end(size_t offset) const;
    size_t clamp(size_t offset) const;

private:
    struct Step {
        size_t start;
        std::string removed;
        std::string inserted;
        size_t anchor_before, head_before;
        Instant time;
        EditKind kind;
    };
    TextChange splice(size_t start, size_t removed, std::string_view text);
    void record(Step step);
    std::optional<TextChange> apply(Step& step, bool forward);

    std::string m_text;
    size_t m_anchor = 0;
    size_t m_head = 0;
    std::optional<ByteRange> m_marked;
    struct Composition {
        size_t start;
        std::string replaced;
        size_t anchor_before, head_before;
    };
    std::optional<Composition> m_composition;
    std::vector<Step> m_undo;
    std::vector<Step> m_redo;
};

} // namespace gui::kit
