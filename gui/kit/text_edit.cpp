/*
 * Edits UTF-8 text by byte offset and keeps the selection, the input method's composition and the
 * undo history in step with it. Apart from reset, text changes go through splice, whose result
 * tells the caller which bytes were exchanged. replace and unmark hand finished steps to record,
 * while undo and redo run them through apply and move them between two stacks. An open composition
 * is recorded only when it ends. Movement looks at one line at a time, converting between bytes
 * and the UTF-16 positions of Qt's boundary finder.
 */
#include "gui/kit/text_edit.hpp"

#include "gui/text/utf.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace gui::kit {

namespace {

/// The line (between line feeds) holding `offset`, as byte offsets; the line feed is not part of it.
ByteRange line_around(std::string_view text, size_t offset)
{
    // The search starts one byte back, so an offset on a line feed belongs to the line it ends: in
    // "ab\ncd", offset 2 gives 0 to 2 and offset 4 gives 3 to 5. Offset 0 is handled apart because
    // 0 - 1 would wrap and search the whole text.
    size_t start = offset == 0 ? 0 : text.rfind('\n', offset - 1);
    start = start == std::string_view::npos || offset == 0 ? 0 : start + 1;
    size_t end = text.find('\n', offset);
    return { start, end == std::string_view::npos ? text.size() : end };
}

/// Boundaries of one line through QTextBoundaryFinder, in the line's UTF-16 and back to bytes.
class LineBoundaries {
public:
    LineBoundaries(
        std::string_view text, ByteRange line, QTextBoundaryFinder::BoundaryType type, size_t offset)
        : m_line(line)
        , m_view(text.substr(line.start, line.length()))
        , m_bytes(byte_offsets_by_utf16(m_view))
        , m_string(QString::fromUtf8(m_view.data(), qsizetype(m_view.size())))
        , m_finder(type, m_string)
    {
        set_position(offset);
    }
    void set_position(size_t offset)
    {
        // The offset must not lie before the line's start, or the unsigned subtraction wraps. In
        // "aéb", byte 3 of the line is UTF-16 position 2.
        m_finder.setPosition(qsizetype(utf16_offset(m_view, offset - m_line.start)));
    }
    bool is_at_boundary() const { return m_finder.isAtBoundary(); }
    QTextBoundaryFinder::BoundaryReasons reasons() const { return m_finder.boundaryReasons(); }
    /// The next or previous boundary as a byte offset in the whole text; none past the line's ends.
    std::optional<size_t> next() { return moved(m_finder.toNextBoundary()); }
    std::optional<size_t> previous() { return moved(m_finder.toPreviousBoundary()); }

private:
    std::optional<size_t> moved(qsizetype position) const
    {
        // The finder answers -1 when there is no further boundary.
        if (position < 0)
            return std::nullopt;
        return m_line.start + m_bytes[size_t(position)];
    }
    // Members are initialised in this order: m_bytes is computed from m_view, and m_finder from
    // m_string. m_view points into the caller's text, so an instance must not be used after that
    // text changes.
    ByteRange m_line;
    std::string_view m_view;
    std::vector<size_t> m_bytes;
    QString m_string;
    QTextBoundaryFinder m_finder;
};

} // namespace

ByteRange TextEdit::selection() const
{
    // The head may lie before the anchor, after selecting backwards; the range is put in order
    // here.
    return { std::min(m_anchor, m_head), std::max(m_anchor, m_head) };
}

size_t TextEdit::clamp(size_t offset) const
{
    // Back over continuation bytes: walking from the start would cost the whole text each time.
    offset = std::min(offset, m_text.size());
    // A byte whose top two bits are 10 continues a character, so offset 1 inside the two bytes of
    // "é" goes back to 0. The end of the text has no byte to test and is already a boundary.
    while (
        offset > 0 && offset < m_text.size() && (static_cast<unsigned char>(m_text[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

TextChange TextEdit::splice(size_t start, size_t removed, std::string_view text)
{
    // The start must not lie past the end of the text, where std::string::replace throws.
    m_text.replace(start, removed, text);
    return { start, removed, text.size() };
}

TextChange TextEdit::reset(std::string text)
{
    // Read before the text is overwritten, because the change reports all the old bytes as
    // removed.
    size_t removed = m_text.size();
    m_text = std::move(text);
    m_anchor = m_head = m_text.size();
    m_marked.reset();
    m_composition.reset();
    m_undo.clear();
    m_redo.clear();
    return { 0, removed, m_text.size() };
}

void TextEdit::select(size_t anchor, size_t head)
{
    m_anchor = clamp(anchor);
    m_head = clamp(head);
}

void TextEdit::record(Step step)
{
    // Steps waiting for redo hold offsets into a text that this new edit has replaced.
    m_redo.clear();
    if (!m_undo.empty()) {
        Step& last = m_undo.back();
        // Only a pure insertion right where the last one ended joins it: after "ab" typed at 3,
        // the next must start at 5. The last step may itself have removed text, so typing over a
        // selection and carrying on is undone in one go.
        bool joins = step.kind == EditKind::Typing && last.kind == EditKind::Typing && step.removed.empty()
            && last.start + last.inserted.size() == step.start && step.time - last.time <= TYPING_GROUP;
        if (joins) {
            last.inserted += step.inserted;
            // Moving the time on measures the pause from the latest keystroke, not from the start
            // of the group. The selection saved by the first keystroke stays.
            last.time = step.time;
            return;
        }
    }
    m_undo.push_back(std::move(step));
    if (m_undo.size() > UNDO_LIMIT)
        m_undo.erase(m_undo.begin());
}

TextChange TextEdit::replace(ByteRange range, std::string_view text, EditKind kind, Instant now)
{
    range = { clamp(std::min(range.start, range.end)), clamp(std::max(range.start, range.end)) };
    // Only a replacement of exactly the marked range counts as a commit.
    if (m_composition && m_marked && range == *m_marked) {
        // The input method commits: the whole composition is one step from what it replaced.
        TextChange change = splice(range.start, range.length(), text);
        Composition origin = *m_composition;
        m_composition.reset();
        m_marked.reset();
        m_anchor = m_head = range.start + text.size();
        std::string inserted = m_text.substr(origin.start, m_head - origin.start);
        if (!origin.replaced.empty() || !inserted.empty())
            record({ origin.start, std::move(origin.replaced), std::move(inserted), origin.anchor_before,
                origin.head_before, now, EditKind::Typing });
        return change;
    }
    // Any other edit first closes the composition as a step of its own. That leaves the text as it
    // is, so the range worked out above still holds.
    if (m_composition)
        unmark(now);
    // Built before the splice, since it needs the old bytes and the old selection.
    Step step { range.start, m_text.substr(range.start, range.length()), std::string(text), m_anchor, m_head,
        now, kind };
    TextChange change = splice(range.start, range.length(), text);
    m_anchor = m_head = range.start + text.size();
    // Replacing nothing with nothing is not recorded, so it does not clear the redo steps either.
    if (!step.removed.empty() || !step.inserted.empty())
        record(std::move(step));
    return change;
}

TextChange TextEdit::mark(ByteRange range, std::string_view text, std::optional<ByteRange> selected_in_text)
{
    range = { clamp(std::min(range.start, range.end)), clamp(std::max(range.start, range.end)) };
    // Taken on the first call only. Later calls replace the composing text, and undo must return
    // to what stood there before it.
    if (!m_composition)
        m_composition
            = Composition { range.start, m_text.substr(range.start, range.length()), m_anchor, m_head };
    TextChange change = splice(range.start, range.length(), text);
    m_marked = ByteRange { range.start, range.start + text.size() };
    // This range counts from the start of the composing text. It is capped to that text's length,
    // and select then moves it to character boundaries.
    if (selected_in_text)
        select(range.start + std::min(selected_in_text->start, text.size()),
            range.start + std::min(selected_in_text->end, text.size()));
    else
        m_anchor = m_head = m_marked->end;
    return change;
}

void TextEdit::unmark(Instant now)
{
    if (!m_composition)
        return;
    Composition origin = *m_composition;
    // Composing text is already in place, so ending it only needs its extent for the step.
    size_t end = m_marked ? m_marked->end : origin.start;
    m_composition.reset();
    m_marked.reset();
    std::string inserted = m_text.substr(origin.start, end - origin.start);
    // A composition that replaced nothing and ended empty leaves no step.
    if (!origin.replaced.empty() || !inserted.empty())
        record({ origin.start, std::move(origin.replaced), std::move(inserted), origin.anchor_before,
            origin.head_before, now, EditKind::Typing });
}

std::optional<TextChange> TextEdit::apply(Step& step, bool forward)
{
    // A step's offsets fit only the text just after it when undoing, or just before it when
    // redoing, which the last-in, first-out order of the stacks provides.
    const std::string& from = forward ? step.removed : step.inserted;
    const std::string& to = forward ? step.inserted : step.removed;
    TextChange change = splice(step.start, from.size(), to);
    // Redo leaves the caret after the new text; undo restores the selection held before the edit.
    if (forward)
        m_anchor = m_head = step.start + to.size();
    else
        select(step.anchor_before, step.head_before);
    return change;
}

std::optional<TextChange> TextEdit::undo()
{
    // Composing text is not yet in any step, so the recorded offsets might not match the text.
    if (m_undo.empty() || m_composition)
        return std::nullopt;
    Step step = std::move(m_undo.back());
    m_undo.pop_back();
    auto change = apply(step, false);
    m_redo.push_back(std::move(step));
    return change;
}

std::optional<TextChange> TextEdit::redo()
{
    if (m_redo.empty() || m_composition)
        return std::nullopt;
    Step step = std::move(m_redo.back());
    m_redo.pop_back();
    auto change = apply(step, true);
    // Pushed directly, because record would clear the remaining redo steps and could join this one
    // to its neighbour.
    m_undo.push_back(std::move(step));
    return change;
}

size_t TextEdit::line_start(size_t offset) const
{
    return line_around(m_text, clamp(offset)).start;
}

size_t TextEdit::line_end(size_t offset) const
{
    return line_around(m_text, clamp(offset)).end;
}

size_t TextEdit::previous_grapheme(size_t offset) const
{
    offset = clamp(offset);
    if (offset == 0)
        return 0;
    // Line feeds belong to no line, so the finder cannot cross them and they are stepped over
    // here.
    if (m_text[offset - 1] == '\n')
        return offset - 1;
    LineBoundaries boundaries(m_text, line_around(m_text, offset), QTextBoundaryFinder::Grapheme, offset);
    return boundaries.previous().value_or(offset - 1);
}

size_t TextEdit::next_grapheme(size_t offset) const
{
    offset = clamp(offset);
    // Also keeps the index below within the text.
    if (offset == m_text.size())
        return offset;
    if (m_text[offset] == '\n')
        return offset + 1;
    LineBoundaries boundaries(m_text, line_around(m_text, offset), QTextBoundaryFinder::Grapheme, offset);
    return boundaries.next().value_or(m_text.size());
}

size_t TextEdit::previous_word_start(size_t offset) const
{
    offset = clamp(offset);
    while (offset > 0) {
        ByteRange line = line_around(m_text, offset);
        LineBoundaries boundaries(m_text, line, QTextBoundaryFinder::Word, offset);
        // In "foo bar", offset 5 gives 4. From 4 the walk passes 3, which only ends "foo", and
        // gives 0.
        while (auto at = boundaries.previous())
            if (boundaries.reasons() & QTextBoundaryFinder::StartOfItem)
                return *at;
        // With no word start before the offset, the move stops at the start of the line; a further
        // call from there goes on to the line above.
        if (offset > line.start)
            return line.start;
        offset = line.start - 1; // over the line feed, on to the line above
    }
    return 0;
}

size_t TextEdit::next_word_end(size_t offset) const
{
    offset = clamp(offset);
    while (offset < m_text.size()) {
        ByteRange line = line_around(m_text, offset);
        LineBoundaries boundaries(m_text, line, QTextBoundaryFinder::Word, offset);
        while (auto at = boundaries.next())
            if (boundaries.reasons() & QTextBoundaryFinder::EndOfItem)
                return *at;
        // Trailing spaces or punctuation after the last word take the move to the line's end
        // first.
        if (offset < line.end)
            return line.end;
        // The offset is on a line feed here, so the next line starts one byte on, at most at the
        // end of the text.
        offset = line.end + 1;
    }
    return m_text.size();
}

ByteRange TextEdit::word_at(size_t offset) const
{
    offset = clamp(offset);
    ByteRange line = line_around(m_text, offset);
    if (line.empty())
        return { offset, offset };
    LineBoundaries boundaries(m_text, line, QTextBoundaryFinder::Word, offset);
    // Nothing follows the offset at the end of a line, so the piece before it is taken: offset 7
    // in "foo bar" gives 4 to 7.
    if (offset == line.end)
        return { boundaries.previous().value_or(line.start), offset };
    size_t end = boundaries.next().value_or(line.end);
    // Finding the end moved the finder, so it is put back before looking for the start.
    boundaries.set_position(offset);
    // An offset already on a boundary is itself the start; stepping back would add the piece
    // before it. In "foo bar", 4 and 5 both give 4 to 7, and 3 gives the space.
    size_t start = boundaries.is_at_boundary() ? offset : boundaries.previous().value_or(line.start);
    return { start, end };
}

} // namespace gui::kit
