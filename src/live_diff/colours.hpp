// Syntax colours of the edits a view replays, made ahead of playback on the background pool: each view
// keeps a small cache of answers by edit record and asks for the edit on screen and the next few.
// The cache lives on the UI thread; the job touches nothing but its own edit record.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/reader.hpp"
#include "gui/core/app.hpp"
#include "gui/core/executor.hpp"
#include "live_diff/highlight.hpp"
#include "live_diff/syntax.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace live_diff::colours {

using EditRecord = transcript::Shared<transcript::FileEdit>;
using Highlights = std::shared_ptr<const highlight::EditHighlights>;

/// Answers kept per view.
inline constexpr size_t CAPACITY = 12;

/// A job's answer: the edit's colours, or null when it cannot be coloured (remembered like a success). The
/// edit's transcript line is read back on the reader thread when `reader` is given, which may be reading
/// that transcript already.
Highlights colour_edit(const transcript::FileEdit& edit, const syntax::CancelFlag* cancel,
    std::shared_ptr<agents::reader::Host> reader = nullptr);

/// The answers of one view, oldest first, by edit record (two equal edits in two records are two
/// entries). Evicting or dropping a pending entry cancels its job, whose late answer finds no entry.
class ColourCache {
public:
    ColourCache() = default;
    ColourCache(ColourCache&&) noexcept = default;
    ColourCache& operator=(ColourCache&&) noexcept = default;
    ~ColourCache();

    /// Whether a job must start for `edit`: true only for a record not held, which is then held as
    /// pending. At capacity, the oldest entry whose record is not in `wanted` goes first.
    bool admit(const EditRecord& edit, std::span<const EditRecord> wanted);
    /// The flag the job of a pending entry polls; null when the record is not pending.
    std::shared_ptr<const syntax::CancelFlag> cancel_flag(const EditRecord& edit) const;
    /// Stores the answer of the job that polls `job`; false (and nothing stored) when that job's entry
    /// is gone, even if the record was admitted again since (its new job answers for it).
    bool store(const EditRecord& edit, const syntax::CancelFlag* job, Highlights answer);
    /// The colours of a ready entry with colours; null for absent, pending and uncolourable edits.
    const highlight::EditHighlights* colours_of(const transcript::FileEdit* edit) const;
    /// The same, shared, for a frame's row builder to hold.
    Highlights shared_colours(const transcript::FileEdit* edit) const;

    size_t size() const { return m_entries.size(); }
    bool holds(const EditRecord& edit) const;
    bool pending(const EditRecord& edit) const;

private:
    struct Entry {
        EditRecord edit;
        bool ready = false;
        Highlights highlights;
        std::shared_ptr<syntax::CancelFlag> cancel;
    };
    const Entry* find(const transcript::FileEdit* edit) const;
    std::vector<Entry> m_entries;
};

/// Starts one background job per edit the view's cache admits (the list in order, the whole list as
/// the wanted set); each answer is stored on the UI thread and repaints the view that asked, when its
/// entry is still there: through `view.coloured(edit, cx)` when the view has it, else all of it. Never
/// fails; a view gone before the answer drops it.
template <class V>
void request(std::span<const EditRecord> edits, V& view, gui::Context<V>& cx, ColourCache V::*cache)
{
    ColourCache& colours = view.*cache;
    for (const EditRecord& edit : edits) {
        if (!colours.admit(edit, edits))
            continue;
        // Shared with the job, which polls it; the cache cancels it when the entry goes.
        std::shared_ptr<const syntax::CancelFlag> flag = colours.cancel_flag(edit);
        auto job = [edit, flag, reader = agents::reader::shared()] {
            return colour_edit(*edit, flag.get(), reader);
        };
        cx.spawn([job, edit, flag, cache](gui::WeakEntity<V> weak, gui::AsyncApp async) -> gui::Task<> {
              auto colouring = async.background_executor().spawn(job);
              Highlights answer = co_await std::move(colouring);
              (void)weak.update(async, [&](V& owner, gui::Context<V>& vcx) {
                  if (!(owner.*cache).store(edit, flag.get(), std::move(answer)))
                      return;
                  // A view that knows where an edit's colours show repaints only there.
                  if constexpr (requires { owner.coloured(edit, vcx); })
                      owner.coloured(edit, vcx);
                  else
                      vcx.notify();
              });
          }).detach();
    }
}

} // namespace live_diff::colours
