// Codex task control in the main window: the control itself (made when the Codex source first shows,
// never during a measurement run), drained every 40 ms while it polls, the memories of its stage, sidebar
// and context panel, and its say at quitting: while Codex still works, quitting asks "Codex is still
// working" first, and the agreed quit interrupts and shuts Codex down. Offered to the main window as one of
// its parts. UI thread only.
#pragma once

#include "registry/main_window.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace app {
class SharedChat;
}
namespace registry {
class ChatSourceHost;
}

namespace codex::control {
class ControlHost;
class TaskControl;
struct RuntimeFactory;
} // namespace codex::control

namespace codex::view {

struct StageMemory;
struct SidebarHost;
struct ContextPanelMemory;

/// What task control reads of the chat that shows it (the shown source, the Conversation Brain, the stage
/// to redraw); the chat's Codex source keeps it, and it goes with that source.
struct ChatLink {
    app::SharedChat* chat = nullptr;
    registry::ChatSourceHost* host = nullptr;
};

class TaskControlPart final : public registry::MainPart {
public:
    /// `window`: the main window the part belongs to; none: a part no window asks.
    explicit TaskControlPart(registry::MainWindow* window = nullptr);
    ~TaskControlPart() override;

    registry::MainWindow* main_window() const { return m_window; }
    /// Makes task control when it is missing (never during a measurement run), starts it as wide as the
    /// window and polls it; `chat` is the chat whose Codex source shows it.
    void initialize(std::weak_ptr<const ChatLink> chat, gui::Window& window, gui::App& app);

    /// Task control; null before the Codex source first shows.
    std::shared_ptr<control::TaskControl> control;
    /// The window's answers to task control, kept as long as the control.
    std::shared_ptr<control::ControlHost> host;
    /// How Codex runtimes start; none: the real ones (tests give their own before the source shows).
    std::shared_ptr<control::RuntimeFactory> runtimes;
    /// The task stage's, the sidebar's and the context panel's memories, each made when it first shows.
    std::shared_ptr<StageMemory> stage_memory;
    std::shared_ptr<SidebarHost> sidebar_host;
    std::shared_ptr<ContextPanelMemory> panel_memory;
    /// The last frame showed the Codex source: showing it again sets Codex up again.
    bool was_shown = false;
    /// Whether Codex still works; none: the control says. Tests give their own.
    std::function<bool()> active_work;

    /// Drains the control's events every 40 ms while it polls; one drain at a time.
    void start_polling(gui::App& app);
    bool polling() const;

    std::optional<registry::QuitQuestion> quit_question(gui::App& app) override;
    void quitting(gui::App& app) override;

private:
    struct Poll;
    struct Host;
    std::shared_ptr<Poll> m_poll;
    registry::MainWindow* m_window;
};

/// The part among the main window's parts; null when none was offered.
TaskControlPart* task_control_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts);

/// The part's key among the main window's parts.
inline constexpr std::string_view TASK_CONTROL_PART = "codex";

} // namespace codex::view
