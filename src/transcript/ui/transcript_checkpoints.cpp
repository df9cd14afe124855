/*
 * Builds checkpoint previews and ties checkpoints to transcript rows by key.
 * resolve_transcript_checkpoints turns keys into row indices, and reconcile compares that result
 * with the list held so far. The list is immutable and shared, so a change swaps in a new one.
 */
#include "transcript/text_detail.hpp"
#include "transcript/ui/transcript.hpp"

#include <unordered_map>

namespace ui::transcript {

TranscriptCheckpoint TranscriptCheckpoint::with_response(
    std::string key, std::string_view user_text, std::optional<std::string_view> response)
{
    TranscriptCheckpoint checkpoint;
    checkpoint.key = std::move(key);
    checkpoint.user_preview = bounded_normalized_text(user_text, 160);
    if (checkpoint.user_preview.empty())
        checkpoint.user_preview = "User message";
    // A response of nothing but white space counts as none, and its preview stays as constructed.
    if (response && !transcript_detail::trim_white_space(*response).empty())
        checkpoint.response_preview = bounded_normalized_text(*response, 200);
    return checkpoint;
}

std::vector<ResolvedTranscriptCheckpoint> resolve_transcript_checkpoints(
    std::vector<TranscriptCheckpoint> checkpoints, Rows rows)
{
    std::unordered_map<std::string_view, size_t> index_of;
    index_of.reserve(rows.size());
    // The map's views borrow the rows' keys; with duplicate keys the last row wins.
    for (size_t index = 0; index < rows.size(); ++index)
        index_of[rows[index].key] = index;
    std::vector<ResolvedTranscriptCheckpoint> resolved;
    resolved.reserve(checkpoints.size());
    // Input order is kept; a checkpoint without a row is dropped.
    for (TranscriptCheckpoint& checkpoint : checkpoints) {
        auto found = index_of.find(checkpoint.key);
        if (found != index_of.end())
            resolved.push_back({ std::move(checkpoint), found->second });
    }
    return resolved;
}

TranscriptCheckpointRailState::TranscriptCheckpointRailState()
    : m_list(std::make_shared<const List>())
{
}

bool TranscriptCheckpointRailState::reconcile(Rows rows, std::vector<TranscriptCheckpoint> checkpoints)
{
    List resolved = resolve_transcript_checkpoints(std::move(checkpoints), rows);
    // Equal content keeps the old pointer.
    if (resolved == *m_list)
        return false;
    m_list = std::make_shared<const List>(std::move(resolved));
    return true;
}

} // namespace ui::transcript
