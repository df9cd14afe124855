/*
 * Turns what the agents leave on disk into small records for the session index: the head of a
 * Codex rollout, thread names, the desktop app's session and worktree data, and the tail of a
 * transcript. Most functions parse text already in memory; only the rollout and folder functions
 * touch the disk. The line that `rollout_first_line` extracts is the kind that `parse_meta_line`
 * decodes. No state is kept between calls. Input that can't be read gives an empty result or is
 * skipped, not reported as an error, and blank labels count as missing.
 */
#include "agents/plan_view/sessions_readers.hpp"

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/disk.hpp"
#include "agents/plan_view/read_detail.hpp"
#include "agents/plan_view/sessions.hpp"
#include "platform/files.hpp"
#include "platform/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace plan_view::sessions {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace transcript = live_diff::transcript;

namespace {

constexpr size_t TITLE_CHARS = 90;
// Counted in decoded bytes, so it also bounds what a compressed rollout can add to memory here. A
// longer first line is cut, not refused.
constexpr size_t FIRST_LINE_LIMIT = 262144;
constexpr size_t FIRST_LINE_BUFFER = 8192;

// Trimming serves the test only; the text itself is left as it is.
bool counts(const std::optional<std::string>& text)
{
    return text && !transcript::trim_white_space(*text).empty();
}

// A text that counts only when it is not blank, kept as written.
std::optional<std::string> unless_blank(std::optional<std::string> text)
{
    if (!counts(text))
        return std::nullopt;
    return text;
}

struct MetaGit {
    std::optional<std::string> branch;
};

struct MetaPayload {
    std::optional<std::string> id;
    std::optional<std::string> cwd;
    std::optional<MetaGit> git;
    std::optional<std::string> forked_from_id;
    std::optional<std::string> parent_thread_id;
};

Result<void> read_meta_payload(json::Reader reader, MetaPayload& payload)
{
    auto git = [](json::Reader value, MetaGit& out) {
        return value.object(json::Fields().optional("branch", out.branch));
    };
    return reader.object(json::Fields()
                             .optional("id", payload.id)
                             .optional("cwd", payload.cwd)
                             .optional("git",
                                 [&payload, &git](json::Reader value) {
                                     // A null "git" leaves `payload.git` unset, the same as a
                                     // missing one.
                                     return read_detail::object_or_null(value, payload.git, git);
                                 })
                             .optional("forked_from_id", payload.forked_from_id)
                             .optional("parent_thread_id", payload.parent_thread_id));
}

struct SpawnedFrom {
    std::optional<std::string> session_id;
};

// The name serves only to find an earlier member of the same name; the finished map is keyed by
// path.
struct WorktreeEntry {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> base_repo;
};

// "07" and "+7" both give 7. An empty name, "+", "-1", "7a" and 4294967296, which is one too large
// for 32 bits, give none.
std::optional<uint32_t> day_number(std::string_view name)
{
    if (name.starts_with('+'))
        name.remove_prefix(1);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return value;
}

} // namespace

SharedText title_text(std::string_view text)
{
    return transcript::shared_text(live_diff::plan_records::note_text(text, TITLE_CHARS));
}

std::optional<std::string> rollout_first_line(const fs::path& path)
{
    Result<disk::OpenFile> file = disk::open_regular(path);
    if (!file)
        return std::nullopt;
    std::string line;
    // Takes decoded bytes up to the first line feed or the limit; false once either is reached.
    auto take = [&line](std::string_view bytes) {
        // `line` never grows past the limit, so this can't wrap. With 262140 bytes held, only the
        // next 4 are looked at, and a line feed after them goes unseen.
        const size_t room = FIRST_LINE_LIMIT - line.size();
        const size_t newline = bytes.substr(0, room).find('\n');
        if (newline != std::string_view::npos) {
            line.append(bytes.substr(0, newline + 1));
            return false;
        }
        line.append(bytes.substr(0, room));
        return line.size() < FIRST_LINE_LIMIT;
    };
    if (disk::has_extension(path, "zst")) {
        if (!disk::decode_zstd(file->fd.get(), take))
            return std::nullopt;
    } else {
        // The offset moves by a whole buffer whatever the chunk's size, so this relies on
        // `read_at` returning a short chunk only at the end of the file. An empty chunk marks that
        // end.
        for (uint64_t offset = 0;; offset += FIRST_LINE_BUFFER) {
            Result<std::string> chunk = disk::read_at(file->fd.get(), offset, FIRST_LINE_BUFFER);
            if (!chunk)
                return std::nullopt;
            if (chunk->empty() || !take(*chunk))
                break;
        }
    }
    // The line feed is missing when the file ended first or the limit cut the line. A rollout that
    // begins with a line feed ends up empty here and gives none.
    if (line.ends_with('\n'))
        line.pop_back();
    if (line.empty())
        return std::nullopt;
    return line;
}

std::optional<CodexMeta> parse_meta_line(std::string_view line)
{
    std::string type;
    std::optional<MetaPayload> payload;
    const Result<void> read = transcript::read_line(line, [&type, &payload](json::Reader root) {
        return root.object(
            json::Fields().optional("type", type).optional("payload", [&payload](json::Reader value) {
                return read_detail::object_or_null(value, payload, read_meta_payload);
            }));
    });
    // `type` starts empty, so a line without a type is refused like one of another type. A null
    // payload is refused too.
    if (!read || type != "session_meta" || !payload)
        return std::nullopt;
    CodexMeta meta;
    meta.id = unless_blank(payload->id);
    meta.cwd = unless_blank(payload->cwd);
    if (payload->git)
        meta.branch = unless_blank(payload->git->branch);
    // A fork link goes before a parent thread: with "forked_from_id" blank and "parent_thread_id"
    // set to "t1", the parent is "t1". When both are blank there is none.
    meta.parent
        = counts(payload->forked_from_id) ? payload->forked_from_id : unless_blank(payload->parent_thread_id);
    return meta;
}

std::map<std::string, std::string> parse_session_index(std::string_view text)
{
    std::map<std::string, std::string> names;
    // Lines are taken from top to bottom, so the last usable name of an id stands. A line that
    // fails to parse is skipped without losing the others.
    for (const std::string_view line : read_detail::split_lines(text)) {
        std::optional<std::string> id;
        std::optional<std::string> name;
        const Result<void> read = transcript::read_line(line, [&id, &name](json::Reader root) {
            return root.object(json::Fields().optional("id", id).optional("thread_name", name));
        });
        // An older named entry of the thread survives a newer blank one.
        if (read && id && counts(name))
            names[*id] = *name;
    }
    return names;
}

// Looks at one level only and returns entries in the order the system lists them, so a caller that
// needs them by number has to sort. Names alone are tested, so a plain file called "12" is
// returned too. An error midway keeps what was found before it.
std::vector<std::pair<uint32_t, fs::path>> codex_day_dirs(const fs::path& folder)
{
    std::vector<std::pair<uint32_t, fs::path>> entries;
    std::error_code error;
    for (fs::directory_iterator listing(folder, error), end; !error && listing != end;
         listing.increment(error)) {
        if (const std::optional<uint32_t> number = day_number(disk::name_text(listing->path())))
            entries.emplace_back(*number, listing->path());
    }
    return entries;
}

std::optional<DesktopSession> parse_desktop_session(std::string_view bytes)
{
    std::optional<std::string> session_id;
    std::optional<std::string> cli_session_id;
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    std::optional<std::string> origin_cwd;
    std::optional<std::string> branch;
    std::optional<bool> archived;
    std::optional<SpawnedFrom> spawned_from;
    std::optional<std::string> forked_from;
    auto spawned = [](json::Reader value, SpawnedFrom& out) {
        return value.object(json::Fields().optional("sessionId", out.session_id));
    };
    const Result<void> read = transcript::read_line(bytes, [&](json::Reader root) {
        return root.object(json::Fields()
                               .optional("sessionId", session_id)
                               .optional("cliSessionId", cli_session_id)
                               .optional("title", title)
                               .optional("cwd", cwd)
                               .optional("originCwd", origin_cwd)
                               .optional("branch", branch)
                               .optional("isArchived", archived)
                               .optional("spawnedFrom",
                                   [&spawned_from, &spawned](json::Reader value) {
                                       // A null "spawnedFrom" stays unset, which lets the fork
                                       // link below be used.
                                       return read_detail::object_or_null(value, spawned_from, spawned);
                                   })
                               .optional("forkedFromSessionId", forked_from));
    });
    // The CLI session id is the one field a record can't do without; a missing desktop id just
    // becomes an empty text.
    if (!read || !cli_session_id || cli_session_id->empty())
        return std::nullopt;
    // Whichever link is chosen stands, even when it turns out empty.
    std::optional<std::string> parent
        = spawned_from && spawned_from->session_id ? spawned_from->session_id : forked_from;
    // For example a "spawnedFrom" whose "sessionId" is empty gives no parent even when
    // "forkedFromSessionId" names one.
    if (parent && parent->empty())
        parent.reset();
    return DesktopSession {
        .session_id = session_id.value_or(""),
        .cli_session_id = std::move(*cli_session_id),
        .title = unless_blank(std::move(title)),
        .cwd = unless_blank(std::move(cwd)),
        .origin_cwd = unless_blank(std::move(origin_cwd)),
        .branch = unless_blank(std::move(branch)),
        .parent = std::move(parent),
        .archived = archived.value_or(false),
    };
}

std::map<std::string, std::string> parse_worktrees(std::string_view bytes)
{
    std::vector<WorktreeEntry> entries;
    // Called for each member of "worktrees", whose names are not known beforehand.
    auto member = [&entries](std::string_view name, json::Reader value) -> Result<void> {
        WorktreeEntry entry { std::string(name), std::nullopt, std::nullopt };
        ORVILAN_TRY(
            value.object(json::Fields().optional("path", entry.path).optional("baseRepo", entry.base_repo)));
        // A later member of the same name replaces the earlier one.
        std::erase_if(entries, [&entry](const WorktreeEntry& old) { return old.name == entry.name; });
        entries.push_back(std::move(entry));
        return {};
    };
    const Result<void> read = transcript::read_line(bytes, [&member](json::Reader root) {
        return root.object(json::Fields().optional("worktrees",
            [&member](json::Reader value) { return value.object(json::Fields().others(member)); }));
    });
    std::map<std::string, std::string> worktrees;
    // Entries gathered before the failure are dropped too, so a broken text never yields part of
    // the map.
    if (!read)
        return worktrees;
    for (const WorktreeEntry& entry : entries) {
        // This check comes after duplicates are settled, so a later member without "baseRepo" also
        // removes the complete earlier one of that name. The paths are normalised because
        // ProjectResolver looks them up by the normalised working folder.
        if (entry.path && entry.base_repo)
            worktrees[normalize(*entry.path)] = *entry.base_repo;
    }
    return worktrees;
}

// Reads the lines from last to first and fills each label once, so the newest usable value wins.
// The labels may come from different lines.
TailLabels tail_labels(std::string_view bytes, bool starts_inside)
{
    TailLabels labels;
    // The text begins in the middle of a line, so everything up to the first line feed is dropped.
    // Without a line feed there is no whole line to read.
    if (starts_inside) {
        const size_t newline = bytes.find('\n');
        if (newline == std::string_view::npos)
            return labels;
        bytes.remove_prefix(newline + 1);
    }
    // A plain text search that spares most lines the JSON parse. It may let through a line that
    // merely quotes such a key; the parse then decides. Labels already found no longer make a line
    // wanted.
    auto wants = [&labels](std::string_view line) {
        return (!labels.custom_title && line.find("\"customTitle\"") != std::string_view::npos)
            || (!labels.cwd && line.find("\"cwd\"") != std::string_view::npos)
            || (!labels.branch && line.find("\"gitBranch\"") != std::string_view::npos)
            || (!labels.slug && line.find("\"slug\"") != std::string_view::npos);
    };
    // Newline bytes only: a carriage return stays in its line, where the JSON reader takes it as space.
    std::vector<std::string_view> lines;
    // Text that ends in a line feed adds an empty last piece, which `wants` turns down.
    for (size_t start = 0;;) {
        const size_t newline = bytes.find('\n', start);
        lines.push_back(bytes.substr(
            start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
        if (newline == std::string_view::npos)
            break;
        start = newline + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (labels.custom_title && labels.cwd && labels.branch && labels.slug)
            break;
        if (!wants(*line) || !platform::files::is_valid_utf8(*line))
            continue;
        std::optional<std::string> type;
        std::optional<std::string> custom_title;
        std::optional<std::string> cwd;
        std::optional<std::string> branch;
        std::optional<std::string> slug;
        const Result<void> read = transcript::read_line(*line, [&](json::Reader root) {
            return root.object(json::Fields()
                                   .optional("type", type)
                                   .optional("customTitle", custom_title)
                                   .optional("cwd", cwd)
                                   .optional("gitBranch", branch)
                                   .optional("slug", slug));
        });
        // A last line that is only half written fails here, and the lines before it still supply
        // the labels.
        if (!read)
            continue;
        // The title needs a record of its own type, while the other three labels are taken from
        // any record that has them.
        if (!labels.custom_title && type == "custom-title" && counts(custom_title))
            labels.custom_title = std::move(custom_title);
        if (!labels.cwd && counts(cwd))
            labels.cwd = std::move(cwd);
        // Git reports "HEAD" in place of a branch name when the head is detached. The search then
        // goes on: a newest "HEAD" with an older "main" gives "main".
        if (!labels.branch && counts(branch) && *branch != "HEAD")
            labels.branch = std::move(branch);
        if (!labels.slug && counts(slug))
            labels.slug = std::move(slug);
    }
    return labels;
}

} // namespace plan_view::sessions
