/*
 * Runs the worker thread: it takes commands, keeps one job for the current plan and sends states
 * as evidence comes in. Each turn of the loop handles at most one command and then makes a pass,
 * which goes from a quick state through session replays, git and GitHub to the measured changes.
 * Between steps the pass moves waiting commands into a queue and gives way to those that overtake
 * its work. No pass does any work before a Watch(true).
 */
#include "plan_view/phase_evidence_job.hpp"

#include <deque>

namespace plan_view::phase_evidence {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds WATCHED_WAIT { 3 };
constexpr std::chrono::seconds IDLE_WAIT { 3600 };
constexpr std::chrono::seconds GIT_SPACING { 20 };
constexpr std::chrono::seconds GH_SPACING { 180 };

// Watch(true), Index and Refresh wait in the queue until the pass ends; a Plan, Watch(false) or
// Stop cuts it short.
bool interrupts(const PhasesCommand& command)
{
    if (const auto* watch = std::get_if<PhasesCommand::Watch>(&command.value))
        return !watch->watched;
    return std::holds_alternative<PhasesCommand::Plan>(command.value)
        || std::holds_alternative<PhasesCommand::Stop>(command.value);
}

class Loop {
public:
    Loop(platform::Receiver<PhasesCommand> commands, platform::Sender<SharedState> states)
        : m_commands(std::move(commands))
        , m_states(std::move(states))
    {
    }

    void run()
    {
        while (true) {
            std::optional<PhasesCommand> command;
            if (!m_pending.empty()) {
                command = std::move(m_pending.front());
                m_pending.pop_front();
            } else {
                platform::Received<PhasesCommand> received
                    = m_commands.recv_timeout(m_job && m_watched ? WATCHED_WAIT : IDLE_WAIT);
                if (received.is_closed())
                    return;
                command = received.take();
            }
            if (command && !handle(std::move(*command)))
                return;
            if (!pass())
                return;
        }
    }

private:
    // False: the thread ends.
    bool handle(PhasesCommand command)
    {
        if (auto* watch = std::get_if<PhasesCommand::Watch>(&command.value)) {
            if (watch->watched) {
                m_watched = m_primed = true;
                return true;
            }
            return idle();
        }
        if (auto* plan = std::get_if<PhasesCommand::Plan>(&command.value)) {
            if (m_job && m_job->request.path == plan->request.path) {
                // For the same path the job keeps its replays and measured changes; the document
                // is parsed again only when its text differs.
                const bool same_text = m_job->request.text.same(plan->request.text)
                    || *m_job->request.text == *plan->request.text;
                if (!same_text)
                    m_job->doc = phases::parse(*plan->request.text);
                m_job->request = std::move(plan->request);
            } else {
                // A different path starts with empty caches, and clearing `m_last` makes the next
                // pass count as the first for this plan.
                m_job.emplace(std::move(plan->request));
                m_last.reset();
            }
            return true;
        }
        if (auto* index = std::get_if<PhasesCommand::Index>(&command.value)) {
            m_index = std::move(index->index);
            return true;
        }
        if (std::holds_alternative<PhasesCommand::Refresh>(command.value)) {
            m_force = true;
            return true;
        }
        return false;
    }

    // Nobody looks: only commands are followed until the next Watch(true).
    bool idle()
    {
        m_watched = m_primed = false;
        while (true) {
            platform::Received<PhasesCommand> received = m_commands.recv_timeout(IDLE_WAIT);
            if (received.is_closed())
                return false;
            if (received.is_timeout())
                return true;
            PhasesCommand command = std::move(*received);
            if (const auto* watch = std::get_if<PhasesCommand::Watch>(&command.value)) {
                if (!watch->watched)
                    continue;
                m_watched = m_primed = true;
                return true;
            }
            if (std::holds_alternative<PhasesCommand::Stop>(command.value))
                return false;
            m_pending.push_front(std::move(command));
            return true;
        }
    }

    // Moves what waits on the channel into the queue. True when the pass must stop for it.
    bool interrupted()
    {
        while (true) {
            platform::Received<PhasesCommand> received = m_commands.try_recv();
            // A closed channel stops the pass as well; the thread itself ends later, when the
            // closed channel is met while waiting for a command.
            if (received.is_closed())
                return true;
            if (!received)
                break;
            m_pending.push_back(std::move(*received));
        }
        return std::any_of(m_pending.begin(), m_pending.end(), interrupts);
    }

    // False: the hub is gone.
    bool send(PhasesState state)
    {
        // A state equal to the last one sent is dropped, which counts as success.
        if (m_last && *m_last == state)
            return true;
        m_last = std::make_shared<const PhasesState>(std::move(state));
        return m_states.send(m_last) == platform::SendStatus::Sent;
    }

    void read_replays()
    {
        for (auto& [path, replay] : m_job->replays)
            replay->read();
    }

    // False: the thread ends.
    bool pass()
    {
        // Holding back while commands are queued lets a burst of them be handled before one pass
        // does the work.
        if (!m_pending.empty() || !m_job || !m_primed)
            return true;
        Job& job = *m_job;
        // The reference stays valid for the whole pass, because `m_index` is replaced only in
        // handle() and interrupted() merely queues commands.
        const SessionIndex& index = *m_index;
        auto [quick, ignored] = job.assemble(index, false, !m_last || !job.git);
        const bool first = !m_last;
        const bool nothing_to_check = !quick.session || job.doc.phases.size() < 2;
        if (first && !nothing_to_check && !send(std::move(quick)))
            return false;
        // Without a session, or with fewer than two phases, replays, git and GitHub are skipped.
        // The state says "checking" only while the index holds no projects.
        if (nothing_to_check) {
            if (!send(job.assemble(index, false, index.projects.empty()).first))
                return false;
            return finish();
        }

        // The session goes in ahead of its descendants, so they cannot take its place under the
        // replay limit.
        if (const auto located = locate(index, job.request.agent, *job.request.session)) {
            job.ensure_replay(*located->second);
            for (const SessionEntry* member : family(*located->first, *located->second))
                job.ensure_replay(*member);
        }
        for (auto& [path, replay] : job.replays) {
            replay->read();
            if (interrupted())
                return true;
        }

        const auto now = Clock::now();
        // Facts are reused for 20 seconds unless a refresh is asked for: read at 0 s, they still
        // serve a pass at 18 s and are read again at 21 s.
        if (m_force || !job.git || !job.git_read_at || now - *job.git_read_at >= GIT_SPACING) {
            PhasesState checking = job.assemble(index, false, true).first;
            const std::optional<int64_t> since = checking.written_at;
            if (m_force && !send(std::move(checking)))
                return false;
            if (job.repo) {
                job.git = read_git(*job.repo, since);
                job.git_read_at = Clock::now();
                // A commit that no tag contains yet may be in a newer tag, so each git read
                // forgets the negative answers and keeps the positive ones.
                std::erase_if(job.ancestry, [](const auto& answer) { return !answer.second; });
            }
            if (!send(job.assemble(index, false, true).first))
                return false;
            if (interrupted())
                return true;
        }

        const bool gh_due = m_force || !job.gh_read_at || Clock::now() - *job.gh_read_at >= GH_SPACING;
        if (gh_due && job.git && job.git->has_value() && job.repo) {
            // Set before the call, so that a failed call also waits out the 180 seconds unless a
            // refresh is asked for.
            job.gh_read_at = Clock::now();
            job.gh = gh_state(gh(*job.repo, gh_list_arguments()), job.pulls);
            if (interrupted())
                return true;
        }

        while (true) {
            // Each round sends what is known so far. Commands and new session records are taken in
            // between rounds, so a long series of measurements does not hold up a new plan.
            auto [state, more] = job.assemble(index, true, false);
            state.checking = more;
            if (!send(std::move(state)))
                return false;
            if (!more)
                break;
            if (interrupted())
                return true;
            read_replays();
        }
        return finish();
    }

    bool finish()
    {
        m_primed = true;
        // An interrupted pass does not get here, so a refresh that was cut short stays due for the
        // next working pass.
        m_force = false;
        return true;
    }

    platform::Receiver<PhasesCommand> m_commands;
    platform::Sender<SharedState> m_states;
    std::deque<PhasesCommand> m_pending;
    // Starts as an empty index, so pass() can read it before the first Index command arrives.
    sessions::SharedIndex m_index = std::make_shared<const SessionIndex>();
    std::optional<Job> m_job;
    SharedState m_last;
    bool m_watched = false;
    bool m_primed = false;
    bool m_force = false;
};

} // namespace

Result<PhasesWorker> PhasesWorker::spawn()
{
    return PhasesWorker(ORVILAN_TRY(Ends::spawn("orvilan-plan-phases", run)));
}

void run(platform::Receiver<PhasesCommand> commands, platform::Sender<SharedState> states)
{
    Loop(std::move(commands), std::move(states)).run();
}

} // namespace plan_view::phase_evidence
