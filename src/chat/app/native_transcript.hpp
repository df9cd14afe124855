// The native transcript's projection: the chat desk's state turned into rows with keys, revisions and
// content hashes (SipHash-1-3, zero keys), the rail's checkpoints, and the disclosure keys the rows keep
// alive. Plain functions; `ChatDesk::sync_native_chat_transcript` hands the result to the view.
#pragma once

#include "chat/presentation.hpp"
#include "chat/ui/native_chat_transcript.hpp"
#include "platform/time.hpp"
#include "transcript/response_timing.hpp"

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace chat {
struct ChatMessage;
}

namespace app {

class ChatDesk;

/// What the rows show beyond the chat desk: the window's and the views' parts.
struct NativeRowContext {
    codex::settings::ChatPresentationMode presentation = codex::settings::ChatPresentationMode::Orvilan;
    /// The message whose action bar holds the keyboard focus.
    std::optional<std::string> action_bar_focus;
    platform::time::Instant now = platform::time::Instant::now();
    /// A timing disclosure's revision by disclosure key; none means 0.
    std::function<uint64_t(std::string_view)> disclosure_revision;
};

/// "native-{conversation}-{message}".
std::string native_timing_key(std::string_view conversation_id, std::string_view message_id);

/// A reply's timing: the live record for its id, else one made from its metadata's total latency,
/// with the metadata's details and times; none when it has neither.
std::optional<response_timing::TimingMeasurement> native_message_timing(
    const ChatDesk& desk, const chat::ChatMessage& message);

ui::native_chat_transcript::NativeTranscriptProjection project_native_transcript(
    const ChatDesk& desk, const NativeRowContext& context);

/// One per user message, with the last non-blank reply of the replies that directly follow it.
std::vector<ui::native_chat_transcript::NativeTranscriptCheckpoint> native_transcript_checkpoints(
    const std::vector<chat::ChatMessage>& messages);

/// The disclosure keys of the timings the rows show; empty without a native chat.
std::set<std::string> native_disclosure_keys(const ChatDesk& desk);

/// Drops the states and focus handles under `prefix` whose keys are not `live`; other transcripts' stay.
/// True when a dropped state held the timing layout bookmark and no state left holds it, so the caller
/// must restore it.
template <class States, class Handles, class HoldsBookmark>
bool prune_timing_disclosures(States& states, Handles& handles, std::string_view prefix,
    const std::set<std::string>& live, HoldsBookmark holds_bookmark)
{
    auto stale = [&](const auto& key) {
        return std::string_view(key).starts_with(prefix) && !live.contains(std::string(key));
    };
    bool dropped_holder = false;
    for (auto it = states.begin(); it != states.end();) {
        if (!stale(it->first)) {
            ++it;
            continue;
        }
        dropped_holder = dropped_holder || holds_bookmark(it->second);
        it = states.erase(it);
    }
    for (auto it = handles.begin(); it != handles.end();)
        it = stale(it->first) ? handles.erase(it) : std::next(it);
    if (!dropped_holder)
        return false;
    for (const auto& [key, state] : states)
        if (holds_bookmark(state))
            return false;
    return true;
}

} // namespace app
