// What the memory window shows, before it is drawn: the view the main pane is on, the agent filter, the
// tree's groups and rows, the marks and colours of agents and files, and the short texts (scope, age,
// size) the pages share. Pure functions of an index snapshot and the caller's clocks; no Qt.
#pragma once

#include "gui/kit/palette.hpp"
#include "memory_view/scan.hpp"
#include "ui/motion.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace memory_view::window {

using platform::SharedString;
using scan::MemoryAgent;
using scan::MemoryFile;
using scan::MemoryIndex;
using scan::Scope;
using Age = std::chrono::steady_clock::duration;

/// What the main pane shows.
struct View {
    struct AboutYou {
        bool operator==(const AboutYou&) const = default;
    };
    struct LoadsHere {
        std::optional<SharedString> project;
        bool operator==(const LoadsHere&) const = default;
    };
    struct File {
        std::filesystem::path path;
        MemoryAgent agent = MemoryAgent::Claude;
        /// Paths compare by components.
        bool operator==(const File& other) const
        {
            return agent == other.agent && path.compare(other.path) == 0;
        }
    };
    std::variant<AboutYou, LoadsHere, File> value;

    bool operator==(const View&) const = default;
    const File* file() const { return std::get_if<File>(&value); }
};

/// Which agents' files the tree lists.
struct AgentFilter {
    enum class Kind : uint8_t { All, Agent, Others };
    Kind kind = Kind::All;
    MemoryAgent agent = MemoryAgent::Claude;

    static AgentFilter all() { return {}; }
    static AgentFilter of(MemoryAgent agent) { return { Kind::Agent, agent }; }
    static AgentFilter others() { return { Kind::Others, MemoryAgent::Claude }; }
    bool passes(MemoryAgent file_agent) const;
    bool operator==(const AgentFilter& other) const
    {
        return kind == other.kind && (kind != Kind::Agent || agent == other.agent);
    }
};

/// Agents after the first five share the OTHERS chip.
bool is_other(MemoryAgent agent);

/// One expandable group of the tree.
struct TreeKey {
    MemoryAgent agent = MemoryAgent::Claude;
    /// None: the agent's group; else the agent's group of that scope.
    std::optional<Scope> scope;
    bool operator==(const TreeKey&) const = default;
};

using Expansions = ui::motion::Expansions<TreeKey>;

/// A group row's key and how far it is open.
struct RowGroup {
    TreeKey key;
    float progress = 0;
};
struct RowFile {
    MemoryAgent agent = MemoryAgent::Claude;
    std::filesystem::path path;
};

struct Row {
    using Group = RowGroup;
    using File = RowFile;
    /// For a file: since the hub saw it change, under an hour; for a group: the newest of its files.
    std::optional<Age> fresh;
    std::variant<Group, File> kind;
    SharedString label;
    std::optional<SharedString> detail;
    std::string_view mark;
    uint32_t tint = 0;
    /// How far the enclosing groups are open.
    float reveal = 1;
    bool selected = false;
    uint8_t depth = 0;
};

struct Look {
    std::string_view mark;
    uint32_t tint;
};
Look agent_look(MemoryAgent agent);
/// By memory type when the file has one, else by kind.
Look file_look(const MemoryFile& file);
inline constexpr Look USER_SCOPE_LOOK { "activity/plan-globe.svg", gui::kit::palette::TEXT_SECONDARY };
inline constexpr Look PROJECT_SCOPE_LOOK { "activity/plan-folder.svg", gui::kit::palette::TEXT_SECONDARY };
/// The upper-case memory type, else the upper-case kind label.
std::string badge_text(const MemoryFile& file);

/// "Every session", or the project path's last named component (empty for a path of separators).
SharedString scope_label(const Scope& scope);
/// The last component of a path text once trailing slashes and backslashes are gone.
std::string_view last_component(std::string_view path);
/// "now", "{}m", "{}h", "{}d" since `time`; a time to come is "now".
std::string ago(scan::WallTime time, scan::WallTime now);
/// Rounded up.
uint64_t size_kb(uint64_t bytes);
/// "1 file", "2 files": the count and the noun's form for it.
std::string counted(uint64_t count, std::string_view one, std::string_view many);

/// The order of the files in a scope group: kind, untyped before typed then by type, lower-cased title.
void sort_group(std::vector<const MemoryFile*>& files);

/// What a rebuild of the rows depends on besides the index.
struct RowInputs {
    const MemoryIndex* index = nullptr;
    const Expansions* expansions = nullptr;
    AgentFilter filter;
    /// Trimmed and lower-cased; empty shows the tree.
    std::string search;
    const View::File* open_file = nullptr;
    std::function<std::optional<Age>(const std::filesystem::path&)> fresh;
    scan::WallTime now;
};

inline constexpr size_t SEARCH_LIMIT = 300;

/// The search field's text as the rows compare it: trimmed, ASCII lower case.
std::string search_key(std::string_view text);

/// The rows of the tree, or of a search when the search text is not empty.
std::vector<Row> build_rows(const RowInputs& inputs);
/// Whether the index's files that pass the filter belong to one agent.
bool single_agent(const MemoryIndex& index, AgentFilter filter);

/// The text the reader shows: Markdown files (".md", ".mdc", case counts) as they are, others fenced,
/// a file too large to read as the sentence that says so.
std::string reader_text(const MemoryFile& file);

/// A project that has files of its own, newest first.
struct ProjectEntry {
    SharedString path;
    scan::WallTime newest;
};
std::vector<ProjectEntry> projects_of(const MemoryIndex& index);
/// The chips' labels: the folder name, or "parent/name" where two projects share that name.
std::vector<std::string> project_labels(const std::vector<ProjectEntry>& projects);

} // namespace memory_view::window
