/*
 * Turns the state enums into fixed display texts, numbers item revisions, and finds the task or
 * server model that a caller means. Access starts at CodexServerStates, whose dereference picks
 * the local or the remote model from `selected`; the lookups of CodexViewState then go by thread
 * id through its `threads` map. Of these lookups only `thread_mut` creates a missing task, while
 * the others report it as false or null.
 */
#include "codex/state.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace codex::state {
namespace {

constexpr size_t DIAGNOSTIC_CAPACITY = 128;

// A broken selection is the caller's bug, never a reaction to server input.
[[noreturn]] void missing_selected_state()
{
    std::fputs("selected Codex server state must exist\n", stderr);
    std::abort();
}

} // namespace

std::string_view label(RuntimeState state)
{
    // Indexed by the enumerator's value, so the order must follow the enum: Ready is 5 and gives
    // "Ready". A new enumerator needs its text at the same position, or the index runs past the
    // end.
    constexpr std::string_view LABELS[] = { "Not started", "Locating Codex", "Incompatible Codex",
        "Starting App Server", "Initializing", "Ready", "Recovering", "Failed" };
    return LABELS[size_t(state)];
}

std::string_view label(ThreadStatus status)
{
    constexpr std::string_view LABELS[]
        = { "not loaded", "idle", "active", "waiting for approval", "waiting for input", "system error" };
    return LABELS[size_t(status)];
}

std::string_view name(SubmissionStatus status)
{
    return status == SubmissionStatus::Sending ? "Sending" : "Failed";
}

std::string_view label(CodexMirrorStatus status)
{
    constexpr std::string_view LABELS[] = { "SYNCING", "MIRRORING", "STALE", "UNAVAILABLE" };
    return LABELS[size_t(status)];
}

std::string_view text(CodexMirrorFidelity fidelity)
{
    constexpr std::string_view TEXTS[] = { "items", "turns", "threadRead" };
    return TEXTS[size_t(fidelity)];
}

uint64_t next_item_revision()
{
    // Atomic: nothing ties the making of an item to one thread.
    static std::atomic<uint64_t> s_next { 1 };
    // Returns the value before the increment, so the first revision is 1. Relaxed order is enough
    // because only uniqueness matters; no other data is published through the counter.
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

bool CodexTimelineItem::operator==(const CodexTimelineItem& other) const
{
    // Written by hand to leave out `stream` and `revision`; a new content field must be added
    // here, or the comparison of whole threads misses it too.
    return id == other.id && turn_id == other.turn_id && text == other.text && status == other.status
        && details == other.details && completed == other.completed && kind == other.kind;
}

CodexThreadState::CodexThreadState(std::string thread_id)
    : thread_id(std::move(thread_id))
{
}

CodexMirrorSearchState CodexMirrorSearchState::reset(std::string thread_id, uint64_t generation)
{
    CodexMirrorSearchState state;
    state.thread_id = std::move(thread_id);
    state.generation = generation;
    return state;
}

CodexViewState::CodexViewState()
    : diagnostics(DIAGNOSTIC_CAPACITY)
{
}

CodexThreadState& CodexViewState::thread_mut(std::string_view thread_id)
{
    auto found = threads.find(thread_id);
    if (found != threads.end())
        return found->second;
    std::string key(thread_id);
    // The first `key` is the map's, the second builds the state's `thread_id`, so both agree. Map
    // nodes stay put, so the reference survives later insertions.
    return threads.try_emplace(key, key).first->second;
}

bool CodexViewState::is_controlled(std::string_view thread_id) const
{
    return std::find(controlled_thread_ids.begin(), controlled_thread_ids.end(), thread_id)
        != controlled_thread_ids.end();
}

bool CodexViewState::select_thread(std::string_view thread_id)
{
    auto found = threads.find(thread_id);
    if (found == threads.end())
        return false;
    active_thread_id = std::string(thread_id);
    found->second.unread_count = 0;
    return true;
}

bool CodexViewState::active_is_mirror() const
{
    return mirror && active_thread_id && mirror->thread_id == *active_thread_id;
}

CodexThreadState* CodexViewState::active_thread_mut()
{
    if (!active_thread_id)
        return nullptr;
    auto found = threads.find(*active_thread_id);
    return found == threads.end() ? nullptr : &found->second;
}

CodexViewState& CodexServerStates::operator*()
{
    // `as_const` selects the const overload; without it this would call itself forever. Casting
    // const away is valid because this object is not const here.
    return const_cast<CodexViewState&>(*std::as_const(*this));
}

const CodexViewState& CodexServerStates::operator*() const
{
    const std::string* profile_id = selected.profile_id();
    if (!profile_id)
        return local;
    // The tag must match as well: with `selected` on profile "b" and a model tagged "a", this
    // aborts rather than show another server's tasks.
    if (!remote || remote->first != *profile_id)
        missing_selected_state();
    return remote->second;
}

} // namespace codex::state
