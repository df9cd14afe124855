// The text of agents' memory files: front matter, memory types, [[…]] links, headings, sections, the entry
// lines of memory index files, and Claude Code's folder name for a project. Pure: any thread, no state,
// nothing fails; slices point into the text given.
#pragma once

#include "platform/shared_string.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory_view::parse {

/// What a memory file says it is about.
enum class MemoryType : uint8_t { User, Feedback, Project, Reference };

/// "user", "feedback", "project" or "reference" in any ASCII case, quotes and white space around it
/// allowed; none for anything else and for the empty text.
std::optional<MemoryType> memory_type(std::string_view text);

struct FrontMatter {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> origin_session_id;
    /// Kept as written, never interpreted.
    std::optional<std::string> modified;
    std::optional<MemoryType> memory_type;
    /// The text after the front matter; the whole input when there is none.
    std::string_view body;
    /// Why a block that looks like front matter was not (wholly) understood; shown beside the file.
    std::optional<std::string> note;
};

/// Flat "key: value" lines between a leading "---" line and the next "---" line.
FrontMatter front_matter(std::string_view text);

/// The targets of the [[…]] links, trimmed, first appearance first, each once.
std::vector<platform::SharedString> links(std::string_view text);

/// The text of the first level-one ("# ") heading line, trimmed.
std::optional<std::string_view> heading(std::string_view text);

/// The trimmed text under the heading named `title` (ASCII case ignored) up to the next heading of the
/// same or a higher rank; none when there is no such heading or nothing under it.
std::optional<std::string_view> section(std::string_view text, std::string_view title);

/// One "- [title](target) – description" line of a memory index file.
struct IndexEntry {
    std::string title;
    std::string target;
    std::string description;
    bool operator==(const IndexEntry&) const = default;
};

std::vector<IndexEntry> index_entries(std::string_view text);

/// ASCII letters in lower case, every other byte kept: names and keys of agents' files compare so.
std::string ascii_lower(std::string_view text);

/// The folder Claude Code keeps a project's data in: every character that is not an ASCII letter or
/// digit becomes one "-".
std::string claude_project_folder(std::string_view path);

} // namespace memory_view::parse
