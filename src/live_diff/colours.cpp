/*
 * Computes the colours of an edit and keeps them in a bounded cache that also tracks jobs under
 * way. admit() makes an unready entry with its own cancel flag, a job works with that flag, and
 * store() accepts the answer only if the flag still matches. Lookups give null until then.
 */
#include "live_diff/colours.hpp"

#include <algorithm>
#include <chrono>

namespace live_diff::colours {

namespace {

// Past this the edit is coloured from its hunks alone: the reader thread may be in a long first read.
constexpr std::chrono::seconds LINE_WAIT { 2 };

} // namespace

Highlights colour_edit(const transcript::FileEdit& edit, const syntax::CancelFlag* cancel,
    std::shared_ptr<agents::reader::Host> reader)
{
    highlight::LineReader read_line;
    // Without a reader the function stays empty. The lambda refers to the local `reader`, so it
    // must not outlive this call.
    if (reader)
        read_line = [&reader](const transcript::SourceLine& line) {
            return agents::reader::source_texts(*reader, line, LINE_WAIT);
        };
    // A sensitive edit is never read back (read_sources answers nothing for it) and never coloured.
    highlight::SourceTexts sources = highlight::read_sources(edit, read_line);
    syntax::Limits limits;
    limits.cancel = cancel;
    std::optional<highlight::EditHighlights> made
        = highlight::highlight_edit(edit, sources, limits, &highlight::Memory::shared());
    if (!made)
        return nullptr;
    return std::make_shared<const highlight::EditHighlights>(std::move(*made));
}

// Jobs still running are told to stop, since no entry will be left to take their answers.
ColourCache::~ColourCache()
{
    for (Entry& entry : m_entries) {
        if (!entry.ready && entry.cancel)
            entry.cancel->cancel();
    }
}

const ColourCache::Entry* ColourCache::find(const transcript::FileEdit* edit) const
{
    for (const Entry& entry : m_entries) {
        if (entry.edit.pointer().get() == edit)
            return &entry;
    }
    return nullptr;
}

// True means a new entry was made and its colours are still to be computed; an edit already held
// gives false.
bool ColourCache::admit(const EditRecord& edit, std::span<const EditRecord> wanted)
{
    if (find(edit.pointer().get()))
        return false;
    if (m_entries.size() >= CAPACITY) {
        // The first entry that nobody wants makes room, and its job is cancelled if unfinished.
        // When all are wanted nothing is dropped and the cache grows past CAPACITY.
        auto unwanted = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
            return std::none_of(
                wanted.begin(), wanted.end(), [&](const EditRecord& want) { return want.same(entry.edit); });
        });
        if (unwanted != m_entries.end()) {
            if (!unwanted->ready && unwanted->cancel)
                unwanted->cancel->cancel();
            m_entries.erase(unwanted);
        }
    }
    m_entries.push_back({ edit, false, nullptr, std::make_shared<syntax::CancelFlag>() });
    return true;
}

std::shared_ptr<const syntax::CancelFlag> ColourCache::cancel_flag(const EditRecord& edit) const
{
    const Entry* entry = find(edit.pointer().get());
    return entry && !entry->ready ? entry->cancel : nullptr;
}

bool ColourCache::store(const EditRecord& edit, const syntax::CancelFlag* job, Highlights answer)
{
    for (Entry& entry : m_entries) {
        // The flag's address identifies the job: if an edit was dropped and admitted again, the
        // old job's answer no longer matches. A null answer is stored too and ends the wait.
        if (entry.edit.same(edit) && !entry.ready && entry.cancel.get() == job) {
            entry.ready = true;
            entry.highlights = std::move(answer);
            entry.cancel.reset();
            return true;
        }
    }
    return false;
}

// Null means either still pending or finished without colours; pending() tells them apart. The
// pointer is borrowed from the entry, whereas shared_colours() keeps the colours alive.
const highlight::EditHighlights* ColourCache::colours_of(const transcript::FileEdit* edit) const
{
    const Entry* entry = find(edit);
    return entry && entry->ready ? entry->highlights.get() : nullptr;
}

Highlights ColourCache::shared_colours(const transcript::FileEdit* edit) const
{
    const Entry* entry = find(edit);
    return entry && entry->ready ? entry->highlights : nullptr;
}

bool ColourCache::holds(const EditRecord& edit) const
{
    return find(edit.pointer().get()) != nullptr;
}

bool ColourCache::pending(const EditRecord& edit) const
{
    const Entry* entry = find(edit.pointer().get());
    return entry && !entry->ready;
}

} // namespace live_diff::colours
