// What the memory index means for a reader: which files each agent loads when a session starts in a
// project, the links between memory files in both directions, and what the agents wrote about the user.
// Pure functions of one index snapshot: they read no files, keep nothing and cannot fail; the pointers
// they return point into the snapshot and live as long as the caller holds it.
#pragma once

#include "memory_view/scan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory_view::effective {

using scan::MemoryAgent;
using scan::MemoryFile;
using scan::MemoryIndex;

/// One agent's files that load at session start in one project.
struct AgentLoads {
    MemoryAgent agent = MemoryAgent::Claude;
    /// Every session's and the project's, in index order.
    std::vector<const MemoryFile*> instructions;
    /// The project's; the last one when there are several.
    const MemoryFile* memory_index = nullptr;
    /// The project's, in index order.
    std::vector<const MemoryFile*> memories;
    /// The last one when there are several.
    const MemoryFile* summary = nullptr;
    std::vector<const MemoryFile*> rules;
    uint32_t skills = 0;
    /// Shown instead of files; only Velk has one.
    std::optional<std::string_view> note;
};

inline constexpr std::string_view VELK_NOTE
    = "Velk runs inside ORVILAN and keeps no memory files on this PC.";

/// Claude Code, Codex, MYRDcode and Velk always, then every other agent with a file in the project (the
/// Claude app never), in the order their files come.
std::vector<AgentLoads> loads_here(const MemoryIndex& index, std::string_view project);

/// Whether two project path texts name one project: slashes of either kind, trailing slashes and ASCII
/// letter case make no difference.
bool same_project(std::string_view left, std::string_view right);

/// The file a [[name]] link of `from` leads to: a file of the same agent whose name without extension, or
/// else whose title, is `name`; one in `from`'s own scope first, else the first anywhere.
const MemoryFile* resolve(const MemoryIndex& index, const MemoryFile& from, std::string_view name);

/// The other files of `target`'s agent that link to it, in index order.
std::vector<const MemoryFile*> backlinks(const MemoryIndex& index, const MemoryFile& target);

/// One profile text an agent keeps about the user inside a file of its own.
struct Profile {
    std::string title;
    std::string text;
    const MemoryFile* file = nullptr;
};

/// What the agents wrote about the user.
struct AboutYou {
    /// Memories of type user, newest first.
    std::vector<const MemoryFile*> user;
    /// Memories of type feedback, newest first.
    std::vector<const MemoryFile*> feedback;
    /// In index order.
    std::vector<Profile> profiles;
};

AboutYou about_you(const MemoryIndex& index);

} // namespace memory_view::effective
