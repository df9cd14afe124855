/*
 * Ties running background commands to the processes behind them, measures what their process trees
 * use and ends a tree on request. A worker loop takes commands from one channel and answers on
 * another. A pass or a stop takes a fresh snapshot, looks for a task's root shell first by its
 * output file and then by the hash of its eval command, and walks the tree below it; the walk puts
 * the root last, where the sampler reads it. CPU shares are differences between readings, so
 * counters are kept between passes and matched by pid and start time, because pids are reused.
 */
#include "tasks/procs.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/thread.hpp"
#include "wire/unicode.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tasks::procs {

namespace {

using namespace std::chrono_literals;

constexpr auto SAMPLE_INTERVAL = 1500ms;
// With nothing tracked a timeout does no work, so the wait only has to be long; a command ends it
// early.
constexpr auto IDLE_WAIT = 3600s;
constexpr int64_t UNIX_EPOCH_AFTER_1601_MS = 11'644'473'600'000;
// Widens both ends of the eval rule's start-time window.
constexpr int64_t WINDOW_SLACK_MS = 5'000;
// How far back the window reaches when only the launch time is known.
constexpr int64_t WINDOW_BEFORE_LAUNCH_MS = 60'000;
constexpr std::string_view EVAL_START = "eval '";
constexpr std::string_view EVAL_END = "' < /dev/null";
constexpr std::string_view PWD_END = "' && pwd -P";
// How a single quote is written inside a single-quoted shell string: close the string, add a
// double-quoted quote, open it again.
constexpr std::string_view QUOTED_QUOTE = "'\"'\"'";

// Folds ASCII letters only and ignores the locale; bytes outside ASCII must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool named_any(const ProcEntry& process, std::initializer_list<std::string_view> names)
{
    return std::any_of(names.begin(), names.end(),
        [&](std::string_view name) { return equals_ignoring_case(process.name, name); });
}

// The shells through which the agent runs a command that writes a task output file.
bool is_output_shell(const ProcEntry& process)
{
    return named_any(process, { "sh", "bash", "dash", "zsh" });
}

bool is_eval_shell(const ProcEntry& process)
{
    return named_any(process, { "bash", "zsh" });
}

using PidMap = std::unordered_map<uint32_t, const ProcEntry*>;

// The map points into `processes`, so that vector must outlive it and stay unchanged. If a pid
// occurs twice, the later entry wins.
PidMap pid_map(const std::vector<ProcEntry>& processes)
{
    PidMap map;
    map.reserve(processes.size());
    for (const ProcEntry& process : processes)
        map[process.pid] = &process;
    return map;
}

const ProcEntry* find(const PidMap& map, uint32_t pid)
{
    auto found = map.find(pid);
    return found == map.end() ? nullptr : found->second;
}

// The FNV-1a hash of each eval shell's command, worked out once per snapshot.
class EvalHashes {
public:
    // The empty slot made by try_emplace also records a failure, so a shell without an eval
    // command is parsed only once. Keys are pids alone, so an instance must not be used for a
    // second snapshot. The text is trimmed before hashing, and a spec's hash matches only if it
    // was taken over the same trimmed text.
    std::optional<uint64_t> of(const ProcEntry& process)
    {
        auto [slot, inserted] = m_hashes.try_emplace(process.pid);
        if (inserted && is_eval_shell(process)) {
            // The separate arguments are preferred because they need no quote parsing; the joined
            // line is split only when they are absent.
            auto command = process.arguments.empty() && process.command_line
                ? bash_eval_command(*process.command_line)
                : bash_eval_command(process.arguments);
            if (command)
                slot->second
                    = live_diff::transcript::fnv1a64(live_diff::transcript::trim_white_space(*command));
        }
        return slot->second;
    }

private:
    std::unordered_map<uint32_t, std::optional<uint64_t>> m_hashes;
};

// The path identifies the task by itself, so neither start times nor claimed shells are looked at.
// The first matching shell in snapshot order wins.
std::optional<uint32_t> output_rule_root(const std::vector<ProcEntry>& processes, const TaskSpec& spec)
{
    if (!spec.output_file)
        return std::nullopt;
    for (const ProcEntry& process : processes) {
        if (is_output_shell(process) && process.command_line
            && names_output_file(*process.command_line, *spec.output_file, spec.id))
            return process.pid;
    }
    return std::nullopt;
}

// A byte that may go on a path written before `at`, so that a match there would be the end of a longer one.
bool continues_a_path(std::string_view text, size_t at)
{
    // With "/tmp/s/tasks/" sought in "/home/tmp/s/tasks/", the match is preceded by "e" and is
    // rejected; after a space, a quote or ">" it would stand.
    if (at == 0)
        return false;
    // std::isalnum is undefined for negative values, which a plain char may hold for bytes from
    // 0x80 up.
    const auto c = static_cast<unsigned char>(text[at - 1]);
    return std::isalnum(c) || c >= 0x80
        || std::string_view("/\\._-~").find(char(c)) != std::string_view::npos;
}

// Among unclaimed shells with the right command hash and a start time inside the window, picks the
// one that started nearest the launch, or nearest the command time when no launch time is known.
// On a tie the earlier entry in the snapshot stays.
std::optional<uint32_t> eval_rule_root(const std::vector<ProcEntry>& processes, const PidMap& map,
    const TaskSpec& spec, const std::unordered_set<uint32_t>& claimed, EvalHashes& hashes)
{
    if (!spec.command_hash || (!spec.commanded_at && !spec.launched_at))
        return std::nullopt;
    int64_t upper = spec.launched_at ? *spec.launched_at : *spec.commanded_at;
    int64_t lower = spec.commanded_at ? *spec.commanded_at : upper - WINDOW_BEFORE_LAUNCH_MS;
    // Commanded at 100,000 ms and launched at 102,000 ms gives a window from 95,000 to 107,000 ms;
    // with the launch time alone it opens at 37,000 ms. The min keeps the lower bound below the
    // upper one if the two times come in the wrong order.
    uint64_t from = windows_time(std::min(lower, upper) - WINDOW_SLACK_MS);
    uint64_t to = windows_time(upper + WINDOW_SLACK_MS);
    uint64_t reference = windows_time(spec.launched_at ? *spec.launched_at : *spec.commanded_at);

    std::optional<uint32_t> best;
    uint64_t best_distance = 0;
    for (const ProcEntry& process : processes) {
        // The hash is compared last because it may need a command line parsed. A shell without an
        // eval command yields no hash, which never equals the hash the spec is known to have here.
        if (!is_eval_shell(process) || claimed.contains(process.pid) || process.started < from
            || process.started > to || hashes.of(process) != spec.command_hash)
            continue;
        // Of nested shells running the same command only the outermost counts.
        const ProcEntry* parent = find(map, process.parent);
        if (parent && is_eval_shell(*parent) && hashes.of(*parent) == spec.command_hash)
            continue;
        // The operands are unsigned, so the smaller is subtracted from the larger.
        uint64_t distance
            = process.started > reference ? process.started - reference : reference - process.started;
        if (!best || distance < best_distance) {
            best = process.pid;
            best_distance = distance;
        }
    }
    return best;
}

// CPU time as a percent of the whole machine over `elapsed`; both in 100 ns units.
float machine_share(uint64_t cpu_time, double elapsed, double parallelism)
{
    // Three seconds of CPU time over 1.5 s on 8 cores is 100 * 3 / (1.5 * 8) = 25 percent.
    // `elapsed` must be above zero, which both callers check. The cap absorbs counters and clock
    // readings that do not line up exactly.
    return float(std::min(100.0, 100.0 * double(cpu_time) / (elapsed * std::max(1.0, parallelism))));
}

double hundred_nanoseconds(platform::time::Duration duration)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()) / 100.0;
}

// Backslashes before `index`'s quote halve; an odd one escapes the quote.
size_t backslash_run(std::string_view text, size_t index)
{
    size_t end = index;
    while (end < text.size() && text[end] == '\\')
        ++end;
    return end - index;
}

} // namespace

std::string_view refusal_text(StopRefusal refusal)
{
    // Indexed by the enumerator's value, so the order and number of texts must follow StopRefusal.
    static constexpr std::array<std::string_view, 5> TEXTS = {
        "Stop subagents from the session",
        "The task is not running",
        "No process was found for this task",
        "The task's process changed; nothing was stopped",
        "That process is never stopped from here",
    };
    return TEXTS[static_cast<size_t>(refusal)];
}

uint64_t windows_time(int64_t unix_ms)
{
    // Times before 1601 become 0, since the cast would turn a negative value into a huge one. The
    // Unix epoch itself gives 116,444,736,000,000,000.
    int64_t since_1601 = unix_ms + UNIX_EPOCH_AFTER_1601_MS;
    return since_1601 <= 0 ? 0 : static_cast<uint64_t>(since_1601) * 10'000;
}

bool is_protected(const ProcEntry& process)
{
    return named_any(process, { "claude", "orvilan-desktop" });
}

bool names_output_file(std::string_view command_line, std::string_view output_file, std::string_view id)
{
    // For "/tmp/s/tasks/b1.output" the folder is "/tmp/s/tasks/", the name "b1.output" and the
    // last folder part "tasks/". A path without a folder, or directly under the root, can never
    // match.
    const size_t cut = output_file.find_last_of("/\\");
    if (cut == std::string_view::npos || cut == 0)
        return false;
    const std::string_view folder = output_file.substr(0, cut + 1);
    const std::string_view name = output_file.substr(cut + 1);
    const size_t above = folder.substr(0, folder.size() - 1).find_last_of("/\\");
    const std::string_view last = folder.substr(above == std::string_view::npos ? 0 : above + 1);
    if (!equals_ignoring_case(last.substr(0, last.size() - 1), "tasks")
        || !equals_ignoring_case(name, std::string(id) + ".output"))
        return false;
    // Looks at every occurrence of the folder: one may belong to another file or end a longer path
    // while a later one names the right file.
    for (size_t at = command_line.find(folder); at != std::string_view::npos;
         at = command_line.find(folder, at + 1)) {
        const std::string_view named = command_line.substr(at + folder.size(), name.size());
        if (!continues_a_path(command_line, at) && equals_ignoring_case(named, name))
            return true;
    }
    return false;
}

// Splits at white space outside double quotes. Backslashes are special only before a double quote,
// so "C:\dir" keeps its own. An empty quoted string still yields an argument, and an unclosed
// quote runs to the end of the text.
std::vector<std::string> split_command_line(std::string_view text)
{
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;
    bool quoted = false;
    size_t index = 0;
    while (index < text.size()) {
        char c = text[index];
        if (c == '\\') {
            size_t run = backslash_run(text, index);
            index += run;
            in_argument = true;
            // Each pair before a quote gives one backslash. With two, the quote is left for the
            // next round to open or close a string; with three, the result is one backslash and a
            // literal quote.
            if (index < text.size() && text[index] == '"') {
                current.append(run / 2, '\\');
                if (run % 2 == 1) {
                    current.push_back('"');
                    ++index;
                }
            } else {
                current.append(run, '\\');
            }
            continue;
        }
        if (c == '"') {
            in_argument = true;
            // Inside quotes a doubled quote is one literal quote and the string stays open: "a""b"
            // becomes a"b.
            if (quoted && index + 1 < text.size() && text[index + 1] == '"') {
                current.push_back('"');
                index += 2;
                continue;
            }
            quoted = !quoted;
            ++index;
            continue;
        }
        size_t start = index;
        // Decoding whole characters lets white space outside ASCII split arguments too, while the
        // original bytes are what gets appended.
        char32_t character = live_diff::transcript::decode_char(text, index);
        if (!quoted && codex::unicode::is_white_space(character)) {
            if (in_argument)
                arguments.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // argument.
            current.clear();
            in_argument = false;
            continue;
        }
        current.append(text.substr(start, index - start));
        in_argument = true;
    }
    if (in_argument)
        arguments.push_back(std::move(current));
    return arguments;
}

// Takes the script after the first argument that is exactly "-c" and returns the quoted text after
// its first "eval '". The script "eval 'echo hi' < /dev/null && pwd -P" gives "echo hi".
std::optional<std::string> bash_eval_command(const std::vector<std::string>& arguments)
{
    auto flag = std::find(arguments.begin(), arguments.end(), "-c");
    if (flag == arguments.end() || flag + 1 == arguments.end())
        return std::nullopt;
    std::string_view script = *(flag + 1);
    size_t start = script.find(EVAL_START);
    if (start == std::string_view::npos)
        return std::nullopt;
    start += EVAL_START.size();
    // Searching from the back keeps a command whole when it contains the end marker itself. The
    // second marker serves scripts without the redirection after the eval.
    size_t end = script.rfind(EVAL_END);
    if (end == std::string_view::npos || end < start)
        end = script.rfind(PWD_END);
    if (end == std::string_view::npos || end < start)
        return std::nullopt;
    std::string command;
    std::string_view body = script.substr(start, end - start);
    // Undoes the shell quoting so that the text equals the command as it was given before hashing.
    // The body shrinks past each match, so each search starts at its front.
    for (size_t at = body.find(QUOTED_QUOTE); at != std::string_view::npos; at = body.find(QUOTED_QUOTE)) {
        command.append(body.substr(0, at));
        command.push_back('\'');
        body.remove_prefix(at + QUOTED_QUOTE.size());
    }
    command.append(body);
    return command;
}

std::optional<std::string> bash_eval_command(std::string_view command_line)
{
    return bash_eval_command(split_command_line(command_line));
}

// Specs are served in order, and a found root is claimed so that two tasks running the same
// command do not settle on one shell through the eval rule. Tasks without a root are absent from
// the result. It holds pids, not pointers, so it may outlive the snapshot.
std::unordered_map<std::string, uint32_t> match_roots(
    const std::vector<ProcEntry>& processes, const std::vector<TaskSpec>& specs)
{
    PidMap map = pid_map(processes);
    std::unordered_set<uint32_t> claimed;
    EvalHashes hashes;
    std::unordered_map<std::string, uint32_t> roots;
    for (const TaskSpec& spec : specs) {
        std::optional<uint32_t> root = output_rule_root(processes, spec);
        if (!root)
            root = eval_rule_root(processes, map, spec, claimed, hashes);
        if (!root)
            continue;
        const ProcEntry* entry = find(map, *root);
        if (!entry || is_protected(*entry))
            continue;
        claimed.insert(*root);
        roots[spec.id.str()] = *root;
    }
    return roots;
}

// Walks down layer by layer. With children 11 and 12 of root 10, and 13 below 11, the layers are
// {10}, {11, 12}, {13} and the result is 13, 11, 12, 10, so each child comes before its parent.
std::vector<ProcEntry> tree(const std::vector<ProcEntry>& processes, uint32_t root_pid)
{
    PidMap map = pid_map(processes);
    const ProcEntry* root = find(map, root_pid);
    if (!root)
        return {};
    std::unordered_set<uint32_t> seen { root_pid };
    std::vector<std::vector<const ProcEntry*>> layers { { root } };
    // On Linux a group counts only when the root leads it: any other group is the agent's own.
    bool adopt_group = root->group == root_pid;
    while (true) {
        while (true) {
            std::unordered_map<uint32_t, uint64_t> last;
            for (const ProcEntry* member : layers.back())
                last.emplace(member->pid, member->started);
            std::vector<const ProcEntry*> next;
            for (const ProcEntry& process : processes) {
                // A parent that started after its supposed child is another process that got a
                // reused pid, so the link is dropped. `seen` keeps a loop of parent links from
                // running forever.
                auto parent = last.find(process.parent);
                if (process.pid != 0 && !seen.contains(process.pid) && parent != last.end()
                    && parent->second <= process.started)
                    next.push_back(&process);
            }
            if (next.empty())
                break;
            for (const ProcEntry* process : next)
                seen.insert(process->pid);
            layers.push_back(std::move(next));
        }
        if (!adopt_group)
            break;
        // Orphans of the group. Linux reparents an orphan to init or a subreaper, so a parent outside the
        // group counts as gone; one inside it finds the process as its child.
        std::vector<const ProcEntry*> adopted;
        // Processes older than the root cannot stem from it, even if they carry its group number.
        for (const ProcEntry& process : processes) {
            if (process.pid == 0 || seen.contains(process.pid) || process.started < root->started
                || is_protected(process) || process.group != root_pid)
                continue;
            const ProcEntry* parent = find(map, process.parent);
            if (!parent || parent->started > process.started || parent->group != root_pid)
                adopted.push_back(&process);
        }
        if (adopted.empty())
            break;
        for (const ProcEntry* process : adopted)
            seen.insert(process->pid);
        // Adopted orphans form a new last layer, so the next round of the inner loop finds their
        // children, including those that have left the group.
        layers.push_back(std::move(adopted));
    }
    std::vector<ProcEntry> members;
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        for (const ProcEntry* process : *layer)
            members.push_back(*process);
    }
    return members;
}

std::unordered_set<uint32_t> lineage(const std::vector<ProcEntry>& processes, uint32_t own)
{
    PidMap map = pid_map(processes);
    std::unordered_set<uint32_t> pids;
    // The failed insert ends the walk if parent links form a loop. `own` is included even when the
    // snapshot does not list it.
    for (uint32_t pid = own; pid != 0 && pids.insert(pid).second;) {
        const ProcEntry* process = find(map, pid);
        if (!process)
            break;
        pid = process->parent;
    }
    return pids;
}

Sampler::Sampler(std::shared_ptr<ProcessSystem> system)
    : m_system(std::move(system))
{
}

bool Sampler::track(std::vector<TaskSpec> specs)
{
    m_specs = std::move(specs);
    // Without this reset, the first pass after a pause would spread its CPU time over the whole
    // idle stretch. Swapping one non-empty list for another keeps the baseline.
    if (m_specs.empty()) {
        m_previous.reset();
        m_previous_cpu.clear();
    }
    return !m_specs.empty();
}

// Memory is known from the first pass, but CPU stays 0 until there is an earlier pass to compare
// with.
Samples Sampler::pass(platform::time::Instant now)
{
    std::vector<ProcEntry> snapshot = m_system->snapshot();
    auto roots = match_roots(snapshot, m_specs);
    double parallelism = std::max<uint32_t>(1, m_system->parallelism());
    double elapsed = m_previous ? hundred_nanoseconds(now.duration_since(*m_previous)) : 0;

    Samples samples;
    for (const TaskSpec& spec : m_specs) {
        auto root = roots.find(spec.id.str());
        if (root == roots.end())
            continue;
        std::vector<ProcEntry> members = tree(snapshot, root->second);
        if (members.empty())
            continue;
        ProcSample sample;
        uint64_t cpu_time = 0;
        for (const ProcEntry& member : members) {
            sample.members.push_back(ProcMember { member.name, member.started, member.pid });
            sample.memory += member.memory;
            // A mark counts only if the start time agrees as well. A counter going from 500 to 800
            // adds 300; a process without a mark that shows 200 adds all 200. The min keeps the
            // unsigned subtraction from wrapping if a counter reads lower than before.
            auto before = m_previous_cpu.find(member.pid);
            bool known = before != m_previous_cpu.end() && before->second.started == member.started;
            // A process new since the previous pass spent all its time within it.
            cpu_time += known ? member.cpu_time - std::min(member.cpu_time, before->second.cpu_time)
                              : member.cpu_time;
        }
        if (m_previous && elapsed > 0)
            sample.cpu = machine_share(cpu_time, elapsed, parallelism);
        sample.root_pid = members.back().pid;
        sample.root_started = members.back().started;
        samples.emplace(spec.id.str(), std::move(sample));
    }
    m_previous = now;
    // Replaced only after every spec has been measured against the old marks. All processes are
    // recorded, not just tracked ones, so a task added later has a baseline for processes already
    // running.
    m_previous_cpu.clear();
    for (const ProcEntry& process : snapshot)
        m_previous_cpu[process.pid] = CpuMark { process.started, process.cpu_time };
    return samples;
}

// Matches the task again on a fresh snapshot instead of relying on the last pass, then refuses
// unless the root is still the confirmed process.
ProcReport::Stopped Sampler::stop(const ProcCommand::Stop& stop)
{
    auto refuse = [&](StopRefusal refusal) {
        return ProcReport::Stopped { stop.spec.id, std::string(refusal_text(refusal)) };
    };
    std::vector<ProcEntry> snapshot = m_system->snapshot();
    auto roots = match_roots(snapshot, { stop.spec });
    auto root = roots.find(stop.spec.id.str());
    if (root == roots.end())
        return refuse(StopRefusal::NotFound);
    std::vector<ProcEntry> members = tree(snapshot, root->second);
    if (members.empty())
        return refuse(StopRefusal::NotFound);
    auto own = lineage(snapshot, m_system->own_pid());
    const ProcEntry& root_entry = members.back();
    // Covers a root that is this program or one of its ancestors. Tested before the identity
    // check, so such a root is reported as protected even if it has changed too.
    if (is_protected(root_entry) || own.contains(root_entry.pid))
        return refuse(StopRefusal::Protected);
    // Only the very process the user confirmed: a reused pid is never hit.
    if (root_entry.pid != stop.pid || root_entry.started != stop.started)
        return refuse(StopRefusal::Changed);
    std::vector<Victim> victims;
    // Single members are left out without refusing the whole stop. The victims keep the tree's
    // order, children before parents.
    for (const ProcEntry& member : members) {
        if (!is_protected(member) && member.pid > 4 && !own.contains(member.pid))
            victims.push_back(Victim { member.name, member.started, member.pid });
    }
    return ProcReport::Stopped { stop.spec.id, m_system->terminate(victims) };
}

// Each round ends in one of three ways: a closed channel or Quit ends the thread, a command is
// handled, or a timeout while tracking leads to a pass. A non-empty Track is sampled at once
// rather than after the interval.
void Sampler::run(std::shared_ptr<ProcessSystem> system, platform::Receiver<ProcCommand> commands,
    platform::Sender<ProcReport> reports)
{
    Sampler sampler(std::move(system));
    while (true) {
        auto command = commands.recv_timeout(sampler.tracking() ? platform::time::Duration(SAMPLE_INTERVAL)
                                                                : platform::time::Duration(IDLE_WAIT));
        if (command.is_closed())
            return;
        if (command) {
            if (std::holds_alternative<ProcCommand::Quit>(command->value))
                return;
            if (auto* stop = std::get_if<ProcCommand::Stop>(&command->value)) {
                if (reports.send(ProcReport { sampler.stop(*stop) }) == platform::SendStatus::Closed)
                    return;
                // No pass follows a stop; the wait starts anew.
                continue;
            }
            // Only Track can be left at this point. A further alternative in ProcCommand needs its
            // own branch above, or std::get throws.
            if (!sampler.track(std::move(std::get<ProcCommand::Track>(command->value).specs)))
                continue;
        } else if (!sampler.tracking()) {
            continue;
        }
        ProcReport report { ProcReport::SamplesPass { sampler.pass(platform::time::Instant::now()) } };
        if (reports.send(std::move(report)) == platform::SendStatus::Closed)
            return;
    }
}

std::optional<ProcEntry> ProcessSystem::process(uint32_t pid)
{
    for (ProcEntry& entry : snapshot()) {
        if (entry.pid == pid)
            return std::move(entry);
    }
    return std::nullopt;
}

ProcessMeter::ProcessMeter(std::shared_ptr<ProcessSystem> system, uint32_t pid, platform::time::Duration span)
    : m_system(std::move(system))
    , m_pid(pid)
    , m_span(span)
{
}

// Keeps a queue of readings whose front is the baseline for the CPU share. A missing process
// empties it, so whatever runs under that pid later starts without a share.
std::optional<ProcessLoad> ProcessMeter::read(platform::time::Instant now)
{
    std::optional<ProcEntry> entry = m_system->process(m_pid);
    if (!entry) {
        m_marks.clear();
        return std::nullopt;
    }
    ProcessLoad load { .memory = entry->memory };
    // A pid that names another process since the previous reading starts over.
    if (!m_marks.empty() && m_marks.back().started != entry->started)
        m_marks.clear();
    // From the newest reading that is at least a span old.
    while (m_marks.size() > 1 && now.duration_since(m_marks[1].at) >= m_span)
        m_marks.pop_front();
    // With a span of 3 s and readings at 0, 1, 2 and 3 s, a reading at 4 s drops the one at 0 s
    // and measures from 1 s. With a zero span only the previous reading remains.
    if (!m_marks.empty()) {
        const Mark& from = m_marks.front();
        const double elapsed = hundred_nanoseconds(now.duration_since(from.at));
        if (elapsed > 0)
            load.cpu = machine_share(entry->cpu_time - std::min(entry->cpu_time, from.cpu_time), elapsed,
                double(m_system->parallelism()));
    }
    // Added after the share is computed; otherwise a zero span would compare the reading with
    // itself.
    m_marks.push_back(Mark { now, entry->started, entry->cpu_time });
    return load;
}

Result<ProcSampler> ProcSampler::spawn(std::shared_ptr<ProcessSystem> system)
{
    auto [command_sender, command_receiver] = platform::unbounded_channel<ProcCommand>();
    auto [report_sender, report_receiver] = platform::unbounded_channel<ProcReport>();
    // The thread owns its channel ends and a share of the system, so it does not depend on the
    // handle's lifetime once detached. The lambda is mutable because it moves its captures out.
    platform::NamedThread thread = ORVILAN_TRY(platform::NamedThread::spawn("orvilan-task-procs",
        [system = std::move(system), commands = std::move(command_receiver),
            reports = std::move(report_sender)]() mutable {
            Sampler::run(std::move(system), std::move(commands), std::move(reports));
        }));
    thread.detach();
    return ProcSampler(std::move(command_sender), std::move(report_receiver));
}

ProcSampler::ProcSampler(platform::Sender<ProcCommand> commands, platform::Receiver<ProcReport> reports)
    : m_commands(std::move(commands))
    , m_reports(std::move(reports))
{
}

ProcSampler::~ProcSampler()
{
    // The worker sees Quit when it next receives, so a pass or stop under way is finished first.
    if (m_commands)
        m_commands->send(ProcCommand { ProcCommand::Quit {} });
}

void ProcSampler::send(ProcCommand command)
{
    // The send status is dropped: a caller is not told if the worker has already ended.
    if (m_commands)
        m_commands->send(std::move(command));
}

// Hands over at most one report per call, so a caller repeats it until nothing comes back.
std::optional<ProcReport> ProcSampler::try_recv()
{
    if (!m_reports)
        return std::nullopt;
    return m_reports->try_recv().take();
}

} // namespace tasks::procs
