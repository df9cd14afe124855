/*
 * Turns the candidate paths into a MemoryIndex by taking the status of each file and reading only
 * what changed since the previous scan. The Scanner keeps parsed files in a cache keyed by path
 * and agent; size, modification time and scope decide whether an entry can be reused. Credentials
 * are scrubbed from title, description and body while a file is read, so the cache holds the
 * scrubbed text as well.
 */
#include "memory_view/scan.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/disk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace memory_view::scan {

namespace fs = std::filesystem;

namespace {

using live_diff::transcript::lossy_utf8;
using live_diff::transcript::scrub_credentials;

// Both parts are added before the cast, so 10 s and 500000000 ns make 10.5 s, cut to the tick of
// WallTime.
WallTime wall_time(const struct timespec& time)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

std::string title_of(const Candidate& candidate, const parse::FrontMatter& matter)
{
    if (matter.name)
        return *matter.name;
    // Files found as skills share one file name, so the folder tells them apart:
    // skills/review/SKILL.md without a name in its front matter is titled "review".
    if (candidate.kind == MemoryKind::Skill)
        return lossy_utf8(candidate.path.parent_path().filename().native());
    if (const std::optional<std::string_view> heading = parse::heading(matter.body))
        return std::string(*heading);
    return lossy_utf8(candidate.path.stem().native());
}

std::optional<SharedString> shared(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return SharedString(*text);
}

/// Reads and parses one file whose status was just taken.
MemoryFile read_file(const Candidate& candidate, WallTime modified, uint64_t size)
{
    // An oversized file is not opened at all: it is parsed as empty text and marked truncated. A
    // head_only file is never too large, since only its first HEAD_LIMIT bytes are asked for.
    const bool too_large = size > READ_LIMIT && !candidate.head_only;
    std::string text;
    if (!too_large)
        text = lossy_utf8(
            plan_view::disk::read_head(candidate.path, candidate.head_only ? HEAD_LIMIT : READ_LIMIT));
    const parse::FrontMatter matter = parse::front_matter(text);
    const std::string title = title_of(candidate, matter);
    SharedString body(scrub_credentials(matter.body));
    // Has to run before `body` is moved into the result, and sees the scrubbed text.
    std::vector<SharedString> links = parse::links(body);
    return MemoryFile {
        .path = candidate.path,
        .agent = candidate.agent,
        .scope = candidate.scope,
        .kind = candidate.kind,
        .title = SharedString(scrub_credentials(title)),
        .description = matter.description
            ? std::optional(SharedString(scrub_credentials(*matter.description)))
            : std::nullopt,
        .memory_type = matter.memory_type,
        .origin_session_id = shared(matter.origin_session_id),
        .body = std::move(body),
        .links = std::move(links),
        .modified = modified,
        .size = size,
        .truncated = too_large || (candidate.head_only && size > HEAD_LIMIT),
        .note = shared(matter.note),
    };
}

} // namespace

size_t Scanner::KeyHash::operator()(const Key& key) const
{
    // Adding the agent gives the same path different hashes for different agents.
    return std::hash<std::string>()(key.path) * 31 + size_t(key.agent);
}

MemoryIndex Scanner::scan(const Homes& homes, const std::vector<fs::path>& projects)
{
    // The first scan has number 1, which leaves 0 in `seen` to mean an entry that was just
    // created.
    const uint64_t scan = ++m_scans;
    MemoryIndex index;
    const std::vector<Candidate> found = candidates(homes, projects);
    index.files.reserve(found.size());
    for (const Candidate& candidate : found) {
        struct stat status { };
        // A file that vanished since the search is left out, and its unmarked cache entry is
        // erased below.
        if (::stat(candidate.path.c_str(), &status) != 0)
            continue;
        const WallTime modified = wall_time(status.st_mtim);
        const auto size = uint64_t(status.st_size);
        Entry& entry = m_cache[Key { candidate.path.native(), candidate.agent }];
        // Scope is compared too, because a change in the project list can move an unchanged file
        // to another scope.
        const bool fresh = entry.seen != 0 && entry.modified == modified && entry.size == size
            && entry.file.scope == candidate.scope;
        if (!fresh)
            entry
                = Entry { .modified = modified, .size = size, .file = read_file(candidate, modified, size) };
        entry.seen = scan;
        index.files.push_back(entry.file);
    }
    // Drops entries this scan did not mark, so the cache does not grow with deleted files.
    std::erase_if(m_cache, [&](const auto& item) { return item.second.seen != scan; });
    index.projects.reserve(projects.size());
    for (const fs::path& project : projects)
        index.projects.emplace_back(lossy_utf8(project.native()));
    return index;
}

// The pointer leads into `files` and lasts only as long as that vector is unchanged. A path listed
// for two agents yields the first.
const MemoryFile* MemoryIndex::file(const fs::path& path) const
{
    const auto found = std::ranges::find(files, path, &MemoryFile::path);
    return found == files.end() ? nullptr : &*found;
}

std::vector<MemoryAgent> MemoryIndex::agents() const
{
    std::vector<MemoryAgent> agents;
    for (const MemoryFile& file : files)
        agents.push_back(file.agent);
    // unique() removes only neighbours that are equal, so sorting comes first: 2, 0, 2 becomes 0,
    // 2.
    std::ranges::sort(agents);
    agents.erase(std::unique(agents.begin(), agents.end()), agents.end());
    return agents;
}

} // namespace memory_view::scan
