/*
 * Runs gh as a child process, turns its JSON into pull requests and code changes, and joins those
 * with what git and the sessions know. A list run takes the arguments of gh_list_arguments through
 * gh to gh_state, which sorts the outcome into a state and has parse_gh_pulls read the text.
 * union_pulls takes such rows as its base, and parse_gh_view reads the commits and files of a
 * single pull request. Parse failures travel up through ORVILAN_TRY, so one value of the wrong
 * type ends the whole parse. The functions share no changing state; the one thread started here
 * drains gh's pipes.
 */
#include "plan_view/phase_evidence_gh.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <future>
#include <limits>
#include <thread>

namespace plan_view::phase_evidence {

using live_diff::transcript::decode_char;
using live_diff::transcript::lossy_utf8;
using live_diff::transcript::parse_timestamp_ms;
using live_diff::transcript::shared_text;
using live_diff::transcript::task_text;
using live_diff::transcript::trim_white_space;
namespace json = platform::json;

namespace {

// Output past these limits is still read from the pipe but dropped. A JSON list cut off here has
// lost its closing bracket, so it fails to parse instead of showing up as a shorter list.
constexpr size_t OUTPUT_LIMIT = 16 * 1024 * 1024;
constexpr size_t ERROR_LIMIT = 64 * 1024;
// gh exits with this code when a command needs a login first.
constexpr int SIGNED_OUT_EXIT = 4;
constexpr std::chrono::milliseconds POLL_PACE { 10 };
// parse_gh_view cuts commit hashes to this many characters; a shorter one stays whole.
constexpr size_t SHORT_SHA = 9;

struct Outputs {
    std::string standard_output;
    std::string standard_error;
};

// Reads both pipes together, so gh never stalls on a full pipe that nobody reads.
Outputs read_pipes(platform::UniqueFd out, platform::UniqueFd err)
{
    Outputs outputs;
    std::array<pollfd, 2> fds { pollfd { out.get(), POLLIN, 0 }, pollfd { err.get(), POLLIN, 0 } };
    std::array<std::string*, 2> into { &outputs.standard_output, &outputs.standard_error };
    const std::array<size_t, 2> limits { OUTPUT_LIMIT, ERROR_LIMIT };
    char buffer[64 * 1024];
    // poll ignores an entry whose descriptor is -1, so the loop goes on with one pipe after the
    // other has ended and stops when both have. There is no timeout here: the loop ends when the
    // write ends are closed, and gh() is the one that enforces the deadline.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            // Any other poll error ends the reading, and what has arrived so far is returned.
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            // Zero means the write end is closed. A read error retires the pipe in the same way,
            // and the text read before it is kept.
            if (count <= 0) {
                fds[i].fd = -1;
                continue;
            }
            std::string& target = *into[i];
            // Appends only what still fits: with 65,530 bytes of error text stored and 100 more
            // read, 65,536 - 65,530 leaves room for 6. The inner min keeps the unsigned
            // subtraction from wrapping.
            target.append(buffer, std::min(size_t(count), limits[i] - std::min(limits[i], target.size())));
        }
    }
    return outputs;
}

// Skips blank lines until one has text. Empty or blank input runs out of lines and gives the fixed
// message, so a failure is never shown without words.
std::string first_error_line(std::string_view text)
{
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const std::string_view line
            = trim_white_space(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (!line.empty())
            return task_text(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return task_text("gh failed");
}

GhError failed(std::string message)
{
    return GhError { GhError::Kind::Failed, std::move(message) };
}

// The code points with Unicode's White_Space property. web_url needs the whole set, because a
// check for ASCII blanks would miss a no-break space (0xA0) or an ideographic one (0x3000).
bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

Error json_error(std::string text)
{
    return Error(std::move(text));
}

// Strict readers of gh's JSON: a key of the wrong type spoils the whole reply.
Result<std::optional<std::string>> optional_string(const json::Object& object, std::string_view key)
{
    // A missing key and a JSON null both mean "no value"; only a value of another type is an
    // error. The readers below draw the same line.
    const json::Value* value = object.find(key);
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->as_string())
        return json_error("\"" + std::string(key) + "\" is not a string");
    return std::optional<std::string>(*value->as_string());
}

// Refuses a number above max instead of letting the caller cut it. With the 32-bit maximum,
// 4,294,967,296 is an error here, where a plain cast would have turned it into 0.
Result<std::optional<uint64_t>> optional_count(const json::Object& object, std::string_view key, uint64_t max)
{
    const json::Value* value = object.find(key);
    if (!value || value->is_null())
        return std::optional<uint64_t>();
    const std::optional<uint64_t> number
        = value->kind() == json::Kind::Integer ? value->as_u64() : std::nullopt;
    if (!number || *number > max)
        return json_error("\"" + std::string(key) + "\" is not a count");
    return std::optional<uint64_t>(*number);
}

// Absent and null read as false, so a caller can't tell them from a stated false.
Result<bool> optional_bool(const json::Object& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    if (!value || value->is_null())
        return false;
    if (!value->as_bool())
        return json_error("\"" + std::string(key) + "\" is not a boolean");
    return *value->as_bool();
}

// Gives a pointer in every successful case, so callers can loop over the result directly. The
// empty list is static because the pointer outlives this call.
Result<const json::Array*> optional_array(const json::Object& object, std::string_view key)
{
    static const json::Array EMPTY;
    const json::Value* value = object.find(key);
    if (!value || value->is_null())
        return &EMPTY;
    if (!value->as_array())
        return json_error("\"" + std::string(key) + "\" is not a list");
    return value->as_array();
}

// The pointer leads into value, so the parsed root must stay alive for as long as the caller uses
// it.
Result<const json::Object*> object_of(const json::Value& value, std::string_view what)
{
    if (!value.as_object())
        return json_error(std::string(what) + " is not an object");
    return value.as_object();
}

// Only the number is required, since union_pulls matches pull requests by it. Other missing fields
// keep their defaults, while a field of the wrong type fails the row and with it the reply.
Result<Pull> pull_of(const json::Value& row)
{
    const json::Object* object = ORVILAN_TRY(object_of(row, "a pull request"));
    Pull pull;
    const std::optional<uint64_t> number
        = ORVILAN_TRY(optional_count(*object, "number", std::numeric_limits<uint32_t>::max()));
    if (!number)
        return json_error("a pull request has no \"number\"");
    pull.number = uint32_t(*number);
    pull.title = ORVILAN_TRY(optional_string(*object, "title")).value_or("");
    const std::string state = ORVILAN_TRY(optional_string(*object, "state")).value_or("");
    // A missing or unknown state counts as open.
    pull.state = state == "MERGED" ? PullState::Merged
        : state == "CLOSED"        ? PullState::Closed
                                   : PullState::Open;
    pull.draft = ORVILAN_TRY(optional_bool(*object, "isDraft"));
    // A time that is a string but can't be parsed leaves created_ms empty; it doesn't fail the
    // row. The merge time below works alike.
    if (std::optional<std::string> created = ORVILAN_TRY(optional_string(*object, "createdAt")))
        pull.created_ms = parse_timestamp_ms(*created);
    if (std::optional<std::string> merged = ORVILAN_TRY(optional_string(*object, "mergedAt")))
        pull.merged_ms = parse_timestamp_ms(*merged);
    if (std::optional<std::string> head = ORVILAN_TRY(optional_string(*object, "headRefName"));
        head && !head->empty())
        pull.head_branch = std::move(head);
    constexpr uint64_t ANY = std::numeric_limits<uint64_t>::max();
    pull.additions = ORVILAN_TRY(optional_count(*object, "additions", ANY));
    pull.deletions = ORVILAN_TRY(optional_count(*object, "deletions", ANY));
    pull.changed_files = ORVILAN_TRY(optional_count(*object, "changedFiles", ANY));
    pull.url = web_url(ORVILAN_TRY(optional_string(*object, "url")));
    // The key is null while nothing has been merged, so null has to be ruled out before object_of,
    // which would call it an error.
    if (const json::Value* commit = object->find("mergeCommit"); commit && !commit->is_null()) {
        const json::Object* fields = ORVILAN_TRY(object_of(*commit, "\"mergeCommit\""));
        const std::optional<std::string> oid = ORVILAN_TRY(optional_string(*fields, "oid"));
        // An oid that isn't at least seven hex digits is left out and the row is kept, unlike one
        // of the wrong JSON type.
        const bool hex = oid && oid->size() >= 7 && std::all_of(oid->begin(), oid->end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        if (hex)
            pull.merge_oid = oid;
    }
    return pull;
}

} // namespace

// Without the state and limit options gh lists open pull requests only, and 30 of them. The field
// names are the keys pull_of looks up, so the two must change together: a field dropped here reads
// as missing there, and without "number" every row fails.
std::vector<std::string> gh_list_arguments()
{
    return { "pr", "list", "--state", "all", "--limit", "100", "--json",
        "number,title,state,isDraft,createdAt,mergedAt,headRefName,additions,deletions,changedFiles,url,"
        "mergeCommit" };
}

// Starts gh, lets a second thread collect its output, and polls for the exit until the deadline.
// The separate thread is what lets this one watch the clock while the pipes are being drained.
std::variant<std::string, GhError> gh(const std::filesystem::path& folder,
    const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
{
    if (arguments.size() < 2 || arguments[0] != "pr" || (arguments[1] != "list" && arguments[1] != "view"))
        return failed("not a read");
    // With a null standard input and prompts turned off, gh can't sit waiting for an answer.
    // Turning off colours and update notices keeps the error text plain for the search and the
    // first-line pick below.
    platform::process::Command command { .program = "gh",
        .arguments = arguments,
        .working_folder = folder,
        .environment
        = { { "GH_PROMPT_DISABLED", "1" }, { "GH_NO_UPDATE_NOTIFIER", "1" }, { "NO_COLOR", "1" } },
        .standard_input = platform::process::Stdio::Null,
        .standard_output = platform::process::Stdio::Pipe,
        .standard_error = platform::process::Stdio::Pipe };
    Result<platform::process::Child> child = platform::process::Child::spawn(command);
    if (!child) {
        if (platform::process::is_program_not_found(child.error()))
            return GhError { GhError::Kind::NotInstalled, {} };
        return failed(child.error().chain().back());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The promise is shared with the reader thread, so a reader detached on an early return still
    // has somewhere to put its result.
    auto promise = std::make_shared<std::promise<Outputs>>();
    std::future<Outputs> outputs = promise->get_future();
    Result<platform::NamedThread> reader = platform::NamedThread::spawn("orvilan-plan-gh-output",
        [promise, out = std::move(child->standard_output()),
            err = std::move(child->standard_error())]() mutable {
            promise->set_value(read_pipes(std::move(out), std::move(err)));
        });
    if (!reader)
        return failed(reader.error().chain().back());
    std::optional<platform::process::ExitStatus> status;
    while (!status) {
        Result<std::optional<platform::process::ExitStatus>> exited = child->try_wait();
        if (!exited) {
            reader->detach();
            return failed(exited.error().chain().back());
        }
        status = *exited;
        if (status)
            break;
        // Killing the whole group also ends helpers gh started in it, which could otherwise hold
        // the pipes open. The wait afterwards reaps the child, so no zombie stays behind.
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)child->kill_group(SIGKILL);
            (void)child->wait();
            // The reader ends by itself once the pipes close.
            reader->detach();
            return GhError { GhError::Kind::TimedOut, {} };
        }
        std::this_thread::sleep_for(POLL_PACE);
    }
    // The exit can be seen while the last output is still in the pipes, so the reader has to
    // finish before its result is taken.
    reader->join();
    Outputs read;
    try {
        read = outputs.get();
    } catch (const std::future_error&) {
        return failed("output reader failed");
    }
    if (status->success())
        return lossy_utf8(read.standard_output);
    const std::string error_text = lossy_utf8(read.standard_error);
    // The text is searched as well as the exit code, so a failure that tells the user to log in
    // counts as signed out whatever code it came with.
    if (status->exit_code == SIGNED_OUT_EXIT || error_text.find("gh auth login") != std::string::npos)
        return GhError { GhError::Kind::SignedOut, {} };
    return failed(first_error_line(error_text));
}

// Replaces pulls only when the outcome is Ready. After an error or an unreadable reply the
// caller's earlier list is left as it was.
GhState gh_state(const std::variant<std::string, GhError>& outcome, std::vector<Pull>& pulls)
{
    auto failed_with = [](std::string message) {
        return GhState { GhState::Kind::Failed, shared_text(std::move(message)) };
    };
    if (const auto* error = std::get_if<GhError>(&outcome)) {
        switch (error->kind) {
        case GhError::Kind::NotInstalled:
            return GhState { GhState::Kind::NotInstalled, std::nullopt };
        case GhError::Kind::SignedOut:
            return GhState { GhState::Kind::SignedOut, std::nullopt };
        case GhError::Kind::TimedOut:
            return failed_with("gh took too long");
        case GhError::Kind::Failed:
            return failed_with(error->message);
        }
    }
    // Each error kind has returned above, so the outcome holds text from here on.
    Result<std::vector<Pull>> parsed = parse_gh_pulls(std::get<std::string>(outcome));
    if (!parsed)
        return failed_with(parsed.error().text());
    pulls = std::move(*parsed);
    return GhState { GhState::Kind::Ready, std::nullopt };
}

// An empty JSON list is a valid answer with no pull requests; empty text is not JSON and fails.
Result<std::vector<Pull>> parse_gh_pulls(std::string_view text)
{
    const json::Value root = ORVILAN_TRY(json::parse(text).context("gh printed no JSON"));
    if (!root.as_array())
        return json_error("gh printed no list of pull requests");
    std::vector<Pull> pulls;
    for (const json::Value& row : *root.as_array())
        pulls.push_back(ORVILAN_TRY(pull_of(row)));
    return pulls;
}

// Builds the same CodeChange that the git functions produce, from the "commits" and "files" lists
// of one pull request. A missing list counts as empty, and a missing or unreadable commit date
// becomes 0.
Result<CodeChange> parse_gh_view(std::string_view text)
{
    const json::Value root = ORVILAN_TRY(json::parse(text).context("gh printed no JSON"));
    const json::Object* object = ORVILAN_TRY(object_of(root, "gh's pull request"));
    CodeChange change;
    for (const json::Value& entry : *ORVILAN_TRY(optional_array(*object, "commits"))) {
        const json::Object* commit = ORVILAN_TRY(object_of(entry, "a commit"));
        const std::string oid = ORVILAN_TRY(optional_string(*commit, "oid")).value_or("");
        const std::string headline = ORVILAN_TRY(optional_string(*commit, "messageHeadline")).value_or("");
        const std::optional<std::string> date = ORVILAN_TRY(optional_string(*commit, "committedDate"));
        change.commits.push_back(CommitLine { shared_text(oid.substr(0, SHORT_SHA)),
            shared_text(std::string(trim_white_space(headline))),
            date ? parse_timestamp_ms(*date).value_or(0) : 0 });
    }
    // gh lists commits oldest first.
    std::reverse(change.commits.begin(), change.commits.end());
    // Counted before the cut below, so the number covers the commits gh sent and not just those
    // kept for the list.
    change.commit_count = change.commits.size();
    if (change.commits.size() > LISTED_COMMITS)
        change.commits.erase(change.commits.begin() + LISTED_COMMITS, change.commits.end());
    std::vector<PathChange> files;
    constexpr uint64_t ANY = std::numeric_limits<uint64_t>::max();
    for (const json::Value& entry : *ORVILAN_TRY(optional_array(*object, "files"))) {
        const json::Object* file = ORVILAN_TRY(object_of(entry, "a file"));
        const std::string path = ORVILAN_TRY(optional_string(*file, "path")).value_or("");
        const uint64_t additions = ORVILAN_TRY(optional_count(*file, "additions", ANY)).value_or(0);
        const uint64_t deletions = ORVILAN_TRY(optional_count(*file, "deletions", ANY)).value_or(0);
        // The totals are summed from the file entries, and the file count is taken before
        // order_files shortens the list. Otherwise they would cover the listed files only.
        change.additions += additions;
        change.deletions += deletions;
        files.push_back(PathChange { shared_text(path), additions, deletions });
    }
    change.file_count = files.size();
    order_files(files);
    change.files = std::move(files);
    return change;
}

// Starts from gh's rows, lets merge commits fill gaps or add rows, and then adds pull requests
// known only by mention. The order matters: a mention brings just a number and perhaps an address,
// so it must not take the place of a fuller row.
std::vector<Pull> union_pulls(const std::vector<Pull>& from_gh, const std::vector<MergeCommit>& merges,
    const std::vector<std::pair<uint32_t, std::optional<std::string>>>& mentioned,
    const std::optional<std::string>& github)
{
    std::vector<Pull> pulls = from_gh;
    // Searches the growing list, so a number added by an earlier step or listed twice is found
    // again and gets no second row. push_back may move the rows, so a result must not be kept
    // across one.
    auto find = [&](uint32_t number) {
        return std::find_if(
            pulls.begin(), pulls.end(), [number](const Pull& pull) { return pull.number == number; });
    };
    for (const MergeCommit& merge : merges) {
        if (auto known = find(merge.number); known != pulls.end()) {
            // The hash from git replaces gh's, while the merge time and branch only fill what gh
            // left empty. Title and state stay as gh gave them.
            known->merge_oid = merge.sha;
            if (!known->merged_ms)
                known->merged_ms = merge.merged_ms;
            if (!known->head_branch)
                known->head_branch = merge.branch;
            continue;
        }
        Pull pull;
        pull.number = merge.number;
        pull.title = merge.title;
        pull.head_branch = merge.branch;
        pull.merged_ms = merge.merged_ms;
        pull.merge_oid = merge.sha;
        pull.state = PullState::Merged;
        pulls.push_back(std::move(pull));
    }
    // Such a row keeps the default state, open, and has no title.
    for (const auto& [number, address] : mentioned) {
        if (find(number) != pulls.end())
            continue;
        Pull pull;
        pull.number = number;
        pull.url = web_url(address);
        pulls.push_back(std::move(pull));
    }
    // Runs last so that rows from all three sources get an address. Pull request 57 gets
    // "/pull/57" after the repository's page, unless it already has one.
    if (github) {
        for (Pull& pull : pulls) {
            if (!pull.url)
                pull.url = *github + "/pull/" + std::to_string(pull.number);
        }
    }
    std::stable_sort(
        pulls.begin(), pulls.end(), [](const Pull& a, const Pull& b) { return a.number < b.number; });
    return pulls;
}

std::optional<std::string> web_url(const std::optional<std::string>& address)
{
    if (!address || !address->starts_with("https://"))
        return std::nullopt;
    size_t index = 0;
    // decode_char moves index past the character it reads, which is why the loop has no step of
    // its own.
    while (index < address->size()) {
        if (is_unicode_space(decode_char(*address, index)))
            return std::nullopt;
    }
    return address;
}

} // namespace plan_view::phase_evidence
