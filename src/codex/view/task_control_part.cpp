#include "codex/view/task_control_part.hpp"

#include "codex/control/control.hpp"

namespace codex::view {

std::optional<registry::QuitQuestion> TaskControlPart::quit_question(gui::App&)
{
    std::shared_ptr<control::TaskControl> control = m_control.lock();
    if (control && control->shutdown_done())
        return std::nullopt;
    bool working = active_work ? active_work() : control && control->has_active_work();
    if (!working)
        return std::nullopt;
    registry::QuitQuestion question;
    question.title = "Codex is still working";
    question.detail
        = "Exit will interrupt local and remote turns held by this ORVILAN peer, release cooperative "
          "leases, close both sockets, end or leave human collaboration, and stop only the owned App "
          "Server. Unreachable REMOTE work may continue.";
    question.quit_answer = "INTERRUPT AND EXIT";
    question.stay_answer = "CANCEL";
    std::weak_ptr<control::TaskControl> weak = m_control;
    question.asked = [weak] {
        if (auto held = weak.lock())
            (void)held->request_quit();
    };
    question.answered = [weak](bool quit) {
        if (auto held = weak.lock())
            held->answer_quit_prompt(quit);
    };
    return question;
}

void TaskControlPart::quitting(gui::App&)
{
    if (std::shared_ptr<control::TaskControl> control = m_control.lock())
        control->shutdown();
}

TaskControlPart* task_control_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts)
{
    for (const auto& part : parts)
        if (auto* found = dynamic_cast<TaskControlPart*>(part.get()))
            return found;
    return nullptr;
}

} // namespace codex::view
