#include "codex/view/task_control_part.hpp"

#include "codex/control/control.hpp"
#include "codex/view/context_panel.hpp"
#include "codex/view/sidebar.hpp"
#include "codex/view/stage.hpp"
#include "gui/core/app.hpp"

#include <chrono>

namespace codex::view {

struct TaskControlPart::Poll {
    bool on = false;
    uint64_t generation = 0;
};

TaskControlPart::TaskControlPart()
    : m_poll(std::make_shared<Poll>())
{
}
TaskControlPart::~TaskControlPart() = default;

bool TaskControlPart::polling() const
{
    return m_poll->on;
}

void TaskControlPart::start_polling(gui::App& app)
{
    if (m_poll->on || !control || !control->polling())
        return;
    m_poll->on = true;
    uint64_t generation = ++m_poll->generation;
    app.spawn([poll = std::weak_ptr(m_poll), weak = std::weak_ptr(control), generation](
                  gui::AsyncApp async) -> gui::Task<> {
           for (;;) {
               co_await async.background_executor().timer(std::chrono::milliseconds(40));
               bool keep = false;
               (void)async.update([&](gui::App&) {
                   std::shared_ptr<Poll> held = poll.lock();
                   std::shared_ptr<control::TaskControl> alive = weak.lock();
                   keep = held && alive && held->on && held->generation == generation && alive->polling();
                   if (keep)
                       alive->consume_events();
                   else if (held && held->generation == generation)
                       held->on = false;
               });
               if (!keep)
                   co_return;
           }
       })
        .detach();
}

std::optional<registry::QuitQuestion> TaskControlPart::quit_question(gui::App&)
{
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
    std::weak_ptr<control::TaskControl> weak = control;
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
    m_poll->on = false;
    ++m_poll->generation;
    if (control)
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
