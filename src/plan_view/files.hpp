// Plan documents: the plan folders of Claude Code, Codex and MYRDcode projects, the plan files in them,
// which paths may be opened as plan documents, and the "orvilan-plan-files" thread that lists them and
// reads the one the user opened. Files are only read, never written.
#pragma once

#include "agents/live_diff/transcript_base.hpp"
#include "agents/plan_view/disk.hpp"
#include "agents/plan_view/model.hpp"
#include "agents/plan_view/worker.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace plan_view::files {

using live_diff::transcript::SharedText;
using WallTime = disk::WallTime;

/// The plan folders.
struct Roots {
    /// MYRDcode's project plan folders, replaced as a whole by the plan hub.
    std::vector<std::filesystem::path> extra;
    /// Claude Code's home "plans".
    std::optional<std::filesystem::path> claude;
    /// Codex's home "plans".
    std::optional<std::filesystem::path> codex;

    /// No extra folders, and the Claude Code and Codex plans folders whether they exist or not.
    static Roots default_roots();

    /// Whether the path may be opened as a plan document: a ".md" file that, with every symbolic link
    /// resolved, lies inside one of the folders (resolved likewise). The file need not exist yet: its
    /// place is then judged by the nearest folder of it that does.
    bool allows(const std::filesystem::path& path) const;
    /// The path with its links resolved, when it is allowed: what is then read.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;
};

struct PlanFile {
    std::filesystem::path path;
    /// The Unix epoch when the file system gives none.
    WallTime modified;
    SharedText title;
    /// The plan's short name: the file stem (Claude Code), the first-level folder (Codex), the id between
    /// "plan-" and ".md" (MYRDcode).
    SharedText key;
    uint64_t size = 0;
    model::AgentKind agent = model::AgentKind::Claude;

    bool operator==(const PlanFile&) const = default;
};

struct CachedTitle {
    WallTime modified;
    uint64_t size = 0;
    SharedText title;
};
/// Titles by path, kept by the caller between scans and pruned to the last list.
using TitleCache = std::unordered_map<std::string, CachedTitle>;

/// The plan files of the folders, newest first, at most 500; reads the head of a file only when its time
/// or size changed.
std::vector<PlanFile> scan(const Roots& roots, TitleCache& cache);
/// The text of the first "# " heading within `head`, cleaned and cut to 160 characters; else `fallback`.
SharedText title_of(std::string_view head, std::string_view fallback);

struct Document {
    /// As it was asked for.
    std::filesystem::path path;
    WallTime modified;
    /// At most the first 2 MiB, and "\n\n…" after a cut.
    SharedText text;
    bool truncated = false;
};

/// Reads a plan document; the error is the system's description of what failed.
Result<Document> read_document(const std::filesystem::path& path);

struct FilesCommand {
    /// Whether a plan view is watching: rescans every 2 s while it is.
    struct Watch {
        bool watched = false;
    };
    /// The document to read now and whenever it changes; none for no document.
    struct Open {
        std::optional<std::filesystem::path> path;
    };
    /// MYRDcode's project plan folders, replacing the extra folders.
    struct Roots {
        std::vector<std::filesystem::path> folders;
    };
    struct Stop { };
    std::variant<Watch, Open, Roots, Stop> value;
};

struct FilesReport {
    /// The current plan files, newest first; sent only when they changed.
    struct Files {
        std::vector<PlanFile> files;
    };
    struct Document {
        std::shared_ptr<const files::Document> document;
    };
    /// The document could not be read, or lies outside the plan folders.
    struct Failed {
        std::filesystem::path path;
        SharedText message;
    };
    std::variant<Files, Document, Failed> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
};

/// The handle the plan hub keeps; dropping it stops the thread.
class FilesWorker : public worker::Ends<FilesCommand, FilesReport> {
public:
    /// Starts the thread, which scans nothing before its first command.
    static Result<FilesWorker> spawn(files::Roots roots);

private:
    explicit FilesWorker(Ends&& ends)
        : Ends(std::move(ends))
    {
    }
};

/// The thread's body.
void run(
    files::Roots roots, platform::Receiver<FilesCommand> commands, platform::Sender<FilesReport> reports);

} // namespace plan_view::files
