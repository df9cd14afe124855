// The rows the native transcript view is fed: a stable key, a kind with its payload, and two hashes that
// tell the view which rows to draw again. Plain values; the view knows nothing of chat messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ui::native_chat_transcript {

namespace row {
struct Setup {
    bool operator==(const Setup&) const = default;
};
struct Empty {
    bool operator==(const Empty&) const = default;
};
struct Message {
    std::string message_id;
    uint64_t index = 0;
    bool latest_assistant = false;
    bool busy = false;
    bool operator==(const Message&) const = default;
};
struct Footer {
    bool operator==(const Footer&) const = default;
};
struct Failure {
    bool operator==(const Failure&) const = default;
};
struct Stopped {
    std::string conversation_id;
    std::string message_id;
    bool operator==(const Stopped&) const = default;
};
struct Streaming {
    std::string response_id;
    bool operator==(const Streaming&) const = default;
};
} // namespace row

/// In the order of their tags: the index is the tag.
using NativeTranscriptRowKind = std::variant<row::Setup, row::Empty, row::Message, row::Footer, row::Failure,
    row::Stopped, row::Streaming>;

struct NativeTranscriptRow {
    std::string key;
    NativeTranscriptRowKind kind;
    /// Changes whenever anything the row's renderer shows changes.
    uint64_t revision = 0;
    /// The message itself for message rows; the revision for the others.
    uint64_t content_hash = 0;
    bool operator==(const NativeTranscriptRow&) const = default;
};

/// What the view shows: the conversation and its rows.
struct NativeTranscriptProjection {
    std::optional<std::string> conversation_id;
    std::vector<NativeTranscriptRow> rows;
    bool operator==(const NativeTranscriptProjection&) const = default;
};

/// A user message for the rail: the view turns it into a checkpoint with bounded previews.
struct NativeTranscriptCheckpoint {
    std::string key;
    std::string user_text;
    std::optional<std::string> response_text;
    bool operator==(const NativeTranscriptCheckpoint&) const = default;
};

} // namespace ui::native_chat_transcript
