// What the session scanner takes from each kind of file: the first line of a Codex rollout, Codex's session
// index, the Claude desktop app's session and worktree files, and the tail of a Claude Code transcript.
// Pure functions of the bytes they get (`rollout_first_line` and `codex_day_dirs` read the disk); any
// thread. A text counts only when it is not blank, and a text that counts stays as written.
#pragma once

#include "agents/live_diff/transcript_base.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plan_view::sessions {

using live_diff::transcript::SharedText;

/// The display title of any title candidate: one line, credentials masked, at most 90 characters and "…".
SharedText title_text(std::string_view text);

/// What a rollout's first line, a "session_meta" record, says of the session.
struct CodexMeta {
    std::optional<std::string> id;
    std::optional<std::string> cwd;
    std::optional<std::string> branch;
    /// The thread this one was forked from or started by.
    std::optional<std::string> parent;

    bool operator==(const CodexMeta&) const = default;
};

/// The first line of a rollout (a ".zst" one decompressed), without its line feed, at most 262,144 bytes;
/// none when it cannot be read or is empty.
std::optional<std::string> rollout_first_line(const std::filesystem::path& path);
/// None unless the line is a "session_meta" record with a payload.
std::optional<CodexMeta> parse_meta_line(std::string_view line);
/// Thread id to the name the user gave it, from the whole of "session_index.jsonl"; the newest named
/// entry of a thread wins.
std::map<std::string, std::string> parse_session_index(std::string_view text);
/// The entries of a folder whose names are unsigned 32-bit decimal numbers, with an optional leading
/// "+", in listing order.
std::vector<std::pair<uint32_t, std::filesystem::path>> codex_day_dirs(const std::filesystem::path& folder);

/// One Claude desktop-app session file, as the index uses it.
struct DesktopSession {
    /// The desktop app's own id; empty when the file has none.
    std::string session_id;
    /// The Claude Code session id; never empty.
    std::string cli_session_id;
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    std::optional<std::string> origin_cwd;
    std::optional<std::string> branch;
    /// The desktop session id this one was spawned or forked from.
    std::optional<std::string> parent;
    bool archived = false;

    bool operator==(const DesktopSession&) const = default;
};

std::optional<DesktopSession> parse_desktop_session(std::string_view bytes);
/// Normalised worktree folder to the repository folder as written, from "git-worktrees.json"; empty when
/// the file is malformed.
std::map<std::string, std::string> parse_worktrees(std::string_view bytes);

/// The newest labels of a Claude Code transcript, each from the newest line that gives it.
struct TailLabels {
    std::optional<std::string> custom_title;
    std::optional<std::string> cwd;
    /// Never "HEAD".
    std::optional<std::string> branch;
    std::optional<std::string> slug;

    bool operator==(const TailLabels&) const = default;
};

/// Reads the labels from the end of a transcript; `starts_inside` drops the first, partial line.
TailLabels tail_labels(std::string_view bytes, bool starts_inside);

} // namespace plan_view::sessions
