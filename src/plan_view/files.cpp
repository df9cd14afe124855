/*
 * Finds plan files in the agents' plan folders, decides which paths may be opened, and runs the
 * thread that reports both the list and the opened document. Commands arrive in run, where
 * Worker::handle turns each into a next step and Worker::pass does the work: scan lists the files,
 * then follow_document checks the path with Roots::resolve and reads it with read_document.
 * Reports go back through a channel, and a closed channel on either side ends the loop. The roots,
 * the title cache and what was last sent live in the worker and are touched by its thread alone.
 */
#include "plan_view/files.hpp"

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/read_detail.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

namespace plan_view::files {

namespace fs = std::filesystem;
namespace transcript = live_diff::transcript;

using model::AgentKind;
using transcript::shared_text;

namespace {

constexpr size_t MAX_FILES = 500;
constexpr size_t HEAD_BYTES = 4096;
constexpr size_t TITLE_CHARS = 160;
constexpr uint64_t MAX_DOCUMENT_BYTES = 2 * 1024 * 1024;
constexpr std::string_view MYRD_FALLBACK_TITLE = "MYRDcode plan";
constexpr std::string_view OUTSIDE_ROOTS = "Only plan files in the plan folders open here.";
constexpr std::chrono::seconds WATCHED_INTERVAL { 2 };
constexpr std::chrono::seconds IDLE_WAIT { 3600 };

struct Found {
    fs::path path;
    std::string key;
    std::string fallback;
    AgentKind agent;
};

// fs::canonical fails on a path that does not exist, so none here covers missing files and folders
// as well as unreadable ones.
std::optional<fs::path> real_path(const fs::path& path)
{
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved;
}

// Where the path leads with every link resolved; a plan need not be written yet, so the names that do not
// exist are taken as written after the nearest folder that does. Names that do not exist cannot be links,
// but a dangling link does exist and is never followed by text.
std::optional<fs::path> real_place(const fs::path& path)
{
    // With only /h/plans on disk, /h/plans/new/a.md takes two rounds: missing grows from "a.md" to
    // "new/a.md" while existing shrinks to /h/plans. The resolved folder and the missing names are
    // then joined again.
    fs::path existing = path;
    fs::path missing;
    struct stat status { };
    while (::lstat(existing.c_str(), &status) != 0) {
        // Only "no such entry" lets the walk go up. Another error, such as a denied folder, or a
        // path with no name left to take off ends it with none, which also keeps the loop finite.
        if (errno != ENOENT || !existing.has_relative_path() || existing.filename().empty())
            return std::nullopt;
        missing = missing.empty() ? existing.filename() : existing.filename() / missing;
        existing = existing.parent_path();
        if (existing.empty())
            existing = ".";
    }
    std::optional<fs::path> resolved = real_path(existing);
    if (!resolved || missing.empty())
        return resolved;
    // A ".." among names that do not exist cannot be resolved on disk, and joining it as text
    // could climb out of the resolved folder.
    for (const fs::path& name : missing) {
        if (name == "." || name == "..")
            return std::nullopt;
    }
    return *resolved / missing;
}

// Compares whole path components: /h/plans-old/a.md starts with /h/plans, but the next character
// is '-' and not '/', so it is outside. The folder itself is not inside either, since the path
// must be longer. A folder that already ends in '/', such as the root, needs no further separator.
bool strictly_inside(const std::string& path, const std::string& folder)
{
    return folder.size() < path.size() && path.starts_with(folder)
        && (folder.ends_with('/') || path[folder.size()] == '/');
}

void find_claude(const fs::path& folder, std::vector<Found>& found)
{
    read_detail::for_each_entry(folder, [&found](const fs::directory_entry& entry) {
        if (!disk::has_extension(entry.path(), "md") || !disk::is_own_regular_file(entry))
            return;
        // The stem serves as both key and fallback title, so a plan without a heading is listed
        // under its file name.
        const std::string key = transcript::lossy_utf8(entry.path().stem().native());
        found.push_back(Found { entry.path(), key, key, AgentKind::Claude });
    });
}

// A Codex plan sits two folders down: plans/{plan}/{version}/plan.md.
void find_codex(const fs::path& folder, std::vector<Found>& found)
{
    read_detail::for_each_entry(folder, [&found](const fs::directory_entry& first) {
        if (!disk::is_own_directory(first))
            return;
        // The key comes from the first level, so every version of one plan shares it and the
        // entries differ by path.
        const std::string key = disk::name_text(first.path());
        read_detail::for_each_entry(first.path(), [&](const fs::directory_entry& second) {
            read_detail::for_each_entry(second.path(), [&](const fs::directory_entry& entry) {
                if (read_detail::ascii_lower(entry.path().filename().native()) == "plan.md"
                    && disk::is_own_regular_file(entry))
                    found.push_back(Found { entry.path(), key, key, AgentKind::Codex });
            });
        });
    });
}

void find_myrd(const fs::path& folder, std::vector<Found>& found)
{
    read_detail::for_each_entry(folder, [&found](const fs::directory_entry& entry) {
        const std::string name = disk::name_text(entry.path());
        // "plan-" and ".md" take 8 characters, so the length test keeps size() - 8 below from
        // wrapping. "plan-7f.md" has 10 characters and gives the key "7f".
        if (name.size() < 8 || !name.starts_with("plan-") || !name.ends_with(".md")
            || !disk::is_own_regular_file(entry))
            return;
        found.push_back(Found { entry.path(), name.substr(5, name.size() - 8),
            std::string(MYRD_FALLBACK_TITLE), AgentKind::Myrd });
    });
}

} // namespace

Roots Roots::default_roots()
{
    Roots roots;
    if (std::optional<fs::path> home = live_diff::sessions::claude_home())
        roots.claude = *home / "plans";
    if (std::optional<fs::path> home = codex::codex_home())
        roots.codex = *home / "plans";
    return roots;
}

// Checks run from cheap to costly: the extension and the text of the path first, then the links on
// disk. Callers must read the path returned here and not the one they passed in, because only the
// returned one was compared with the folders.
std::optional<fs::path> Roots::resolve(const fs::path& path) const
{
    const std::string extension = path.extension().native();
    if (!platform::files::is_valid_utf8(extension) || read_detail::ascii_lower(extension) != ".md")
        return std::nullopt;
    std::string text = transcript::lossy_utf8(path.native());
    // Backslashes count as separators for this test, so "\..\" is refused in the same way as
    // "/../". Such a path is refused even if it would end up inside a folder.
    std::replace(text.begin(), text.end(), '\\', '/');
    if (read_detail::ascii_lower(text).find("/../") != std::string::npos)
        return std::nullopt;
    // Every link resolved on both sides: a link inside a plans folder must not lead out of it.
    const std::optional<fs::path> resolved = real_place(path);
    if (!resolved)
        return std::nullopt;
    std::vector<fs::path> folders;
    if (claude)
        folders.push_back(*claude);
    if (codex)
        folders.push_back(*codex);
    folders.insert(folders.end(), extra.begin(), extra.end());
    for (const fs::path& folder : folders) {
        // A plan folder that does not exist has no real path and so admits nothing.
        const std::optional<fs::path> root = real_path(folder);
        if (root && strictly_inside(resolved->native(), root->native()))
            return resolved;
    }
    return std::nullopt;
}

bool Roots::allows(const fs::path& path) const
{
    return resolve(path).has_value();
}

SharedText title_of(std::string_view head, std::string_view fallback)
{
    for (size_t start = 0; start < head.size();) {
        // On the last line find gives npos, which min turns into the end of the text; start then
        // passes the end and the loop stops.
        const size_t end = std::min(head.find('\n', start), head.size());
        const std::string_view line = transcript::trim_white_space(head.substr(start, end - start));
        start = end + 1;
        if (line.size() < 2 || !line.starts_with("# "))
            continue;
        // The first heading decides. If nothing is left of it after cleaning, the fallback is used
        // and later headings are not tried.
        std::string title = live_diff::plan_records::note_text(line.substr(2), TITLE_CHARS);
        return title.empty() ? shared_text(std::string(fallback)) : shared_text(std::move(title));
    }
    return shared_text(std::string(fallback));
}

std::vector<PlanFile> scan(const Roots& roots, TitleCache& cache)
{
    std::vector<Found> found;
    if (roots.claude)
        find_claude(*roots.claude, found);
    if (roots.codex)
        find_codex(*roots.codex, found);
    for (const fs::path& folder : roots.extra)
        find_myrd(folder, found);
    std::vector<PlanFile> plans;
    plans.reserve(found.size());
    for (Found& item : found) {
        struct stat status { };
        // A file can vanish between the listing and this call. It then stays in the list with the
        // epoch as its time and size 0, and sorts last among files with later times.
        const bool known = ::lstat(item.path.c_str(), &status) == 0;
        const WallTime modified = known ? disk::own_modified(item.path).value_or(WallTime {}) : WallTime {};
        const uint64_t size = known ? uint64_t(status.st_size) : 0;
        auto cached = cache.find(item.path.native());
        if (cached == cache.end() || cached->second.modified != modified || cached->second.size != size) {
            // Only the first 4096 bytes are searched, so a heading further down leaves the
            // fallback title in place.
            const std::string head = transcript::lossy_utf8(disk::read_head(item.path, HEAD_BYTES));
            cached = cache
                         .insert_or_assign(item.path.native(),
                             CachedTitle { modified, size, title_of(head, item.fallback) })
                         .first;
        }
        plans.push_back(PlanFile { std::move(item.path), modified, cached->second.title,
            shared_text(std::move(item.key)), size, item.agent });
    }
    // Equal times are ordered by path, so an unchanged folder gives the same list on each scan.
    // Worker::pass compares whole lists and would otherwise send reports for nothing but a new
    // order.
    std::stable_sort(plans.begin(), plans.end(), [](const PlanFile& left, const PlanFile& right) {
        if (left.modified != right.modified)
            return left.modified > right.modified;
        return left.path < right.path;
    });
    if (plans.size() > MAX_FILES)
        plans.erase(plans.begin() + MAX_FILES, plans.end());
    // Built after the cut to MAX_FILES, so the cache holds no more entries than the list and
    // forgets deleted files.
    std::unordered_set<std::string> kept;
    for (const PlanFile& plan : plans)
        kept.insert(plan.path.native());
    std::erase_if(cache, [&kept](const auto& entry) { return !kept.contains(entry.first); });
    return plans;
}

Result<Document> read_document(const fs::path& path)
{
    disk::OpenFile file = ORVILAN_TRY(disk::open_regular(path));
    std::string bytes = ORVILAN_TRY(disk::read_at(file.fd.get(), 0, size_t(MAX_DOCUMENT_BYTES)));
    std::string text = transcript::lossy_utf8(bytes);
    // Judged by the size of the opened file, not by the bytes read: a file of exactly 2 MiB is
    // whole, one byte more is marked as cut.
    const bool truncated = file.size > MAX_DOCUMENT_BYTES;
    if (truncated)
        text += "\n\n" + std::string(transcript::ELLIPSIS);
    return Document { path, file.modified, shared_text(std::move(text)), truncated };
}

namespace {

class Worker {
public:
    Worker(files::Roots roots, platform::Sender<FilesReport> reports)
        : m_roots(std::move(roots))
        , m_reports(std::move(reports))
    {
    }

    bool watched() const { return m_watched; }

    // Wait goes back to the channel without touching the disk, Pass scans and rereads the document
    // if its time changed, ForcedPass rereads it regardless, and End leaves the loop.
    enum class Next : uint8_t { Wait, Pass, ForcedPass, End };

    /// What the command leads to.
    Next handle(FilesCommand&& command)
    {
        if (const auto* watch = std::get_if<FilesCommand::Watch>(&command.value)) {
            m_watched = watch->watched;
            return m_watched ? Next::Pass : Next::Wait;
        }
        if (auto* open = std::get_if<FilesCommand::Open>(&command.value)) {
            // Opening forces a pass even when nobody is watching, so the document is read at once.
            // A command with no path clears the document, and the pass then only lists the files.
            m_document = std::move(open->path);
            m_last_read.reset();
            return Next::ForcedPass;
        }
        if (auto* roots = std::get_if<FilesCommand::Roots>(&command.value)) {
            m_roots.extra = std::move(roots->folders);
            return m_watched ? Next::Pass : Next::Wait;
        }
        return Next::End;
    }

    /// False when the hub is gone.
    bool pass(bool forced)
    {
        std::vector<PlanFile> plans = scan(m_roots, m_titles);
        // The first pass sends its list even when it is empty, because nothing has been sent yet;
        // later ones send only a list that differs.
        if (!m_last_sent || *m_last_sent != plans) {
            if (m_reports.send(FilesReport { FilesReport::Files { plans } }) == platform::SendStatus::Closed)
                return false;
            m_last_sent = std::move(plans);
        }
        return !m_document || follow_document(*m_document, forced);
    }

private:
    bool follow_document(const fs::path& path, bool forced)
    {
        // Resolved anew on each pass, since a link or folder may have changed since the document
        // was opened.
        const std::optional<fs::path> resolved = m_roots.resolve(path);
        if (!resolved) {
            // The refusal is reported once, in answer to the open command. Later passes stay
            // quiet, or the same failure would go out every 2 seconds.
            if (!forced)
                return true;
            return send(
                FilesReport { FilesReport::Failed { path, shared_text(std::string(OUTSIDE_ROOTS)) } });
        }
        const std::optional<WallTime> modified = disk::modified(*resolved);
        // Read again only when the file changed; an unknown time read before stays unread.
        if (!forced && m_last_read && *m_last_read == modified)
            return true;
        // Stored before the read, so a read that fails is reported once and tried again only after
        // the file's time changes or the document is opened again.
        m_last_read = modified;
        Result<Document> document = read_document(*resolved);
        if (!document)
            return send(FilesReport { FilesReport::Failed { path, shared_text(document.error().text()) } });
        // The report carries the path as it was asked for, not the resolved one, because the hub
        // matches reports to its open document by that path.
        document->path = path;
        return send(
            FilesReport { FilesReport::Document { std::make_shared<const Document>(std::move(*document)) } });
    }

    bool send(FilesReport report)
    {
        return m_reports.send(std::move(report)) != platform::SendStatus::Closed;
    }

    files::Roots m_roots;
    platform::Sender<FilesReport> m_reports;
    bool m_watched = false;
    std::optional<fs::path> m_document;
    /// The document's time at its last read: absent before any, none inside when it was unknown.
    std::optional<std::optional<WallTime>> m_last_read;
    std::optional<std::vector<PlanFile>> m_last_sent;
    TitleCache m_titles;
};

} // namespace

Result<FilesWorker> FilesWorker::spawn(files::Roots roots)
{
    return FilesWorker(ORVILAN_TRY((Ends::spawn("orvilan-plan-files",
        [roots = std::move(roots)](
            platform::Receiver<FilesCommand> commands, platform::Sender<FilesReport> reports) mutable {
            run(std::move(roots), std::move(commands), std::move(reports));
        }))));
}

void run(files::Roots roots, platform::Receiver<FilesCommand> commands, platform::Sender<FilesReport> reports)
{
    Worker worker(std::move(roots), std::move(reports));
    while (true) {
        platform::Received<FilesCommand> command
            = commands.recv_timeout(worker.watched() ? WATCHED_INTERVAL : IDLE_WAIT);
        if (command.is_closed())
            return;
        // This is the step for a timeout: a rescan while watched, nothing while idle. A command
        // that did arrive replaces it with its own step.
        Worker::Next next = worker.watched() ? Worker::Next::Pass : Worker::Next::Wait;
        if (command)
            next = worker.handle(std::move(*command));
        if (next == Worker::Next::End)
            return;
        if (next == Worker::Next::Wait)
            continue;
        if (!worker.pass(next == Worker::Next::ForcedPass))
            return;
    }
}

} // namespace plan_view::files
