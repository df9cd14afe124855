// Codex as one of the chat's sources: the task stage under the chat's source header, the task sidebar
// and context panel of the Chat mode, the composer's focus and the chat's own Escape. Task control itself
// lives in the window's Codex part (`TaskControlPart`), which this source starts when it first shows.
// Made through the codex feature's chat source offer. UI thread only.
#pragma once

#include "chat/app/chat_desk.hpp"
#include "codex/view/task_control_part.hpp"
#include "registry/chat_sources.hpp"

#include <memory>
#include <optional>
#include <string>

namespace codex::view {

class ChatSource final : public registry::ChatSourceView, private app::SourcePickerTargets {
public:
    ChatSource(const registry::ChatSourceOptions& options, gui::App& app);
    ~ChatSource() override;

    void shown(gui::Window& window, gui::App& app) override;
    void hidden(gui::App& app) override;
    void frame(bool on_screen, gui::Window& window, gui::App& app) override;
    bool add_stage(gui::Div& stage, gui::Window& window, gui::App& app) override;
    std::optional<gui::AnyElement> sidebar(gui::Window& window, gui::App& app) override;
    std::optional<gui::AnyElement> context_panel(
        std::optional<gui::AnyElement> head, gui::Window& window, gui::App& app) override;
    bool focus_composer(gui::Window& window, gui::App& app) override;
    bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) override;

    /// The window's Codex part; null for a chat outside the main window.
    TaskControlPart* part() const;

private:
    bool emoji_target_available(const emoji::EmojiPickerTarget& target) const override;
    bool composer_writable() const override;
    bool composer_available(const emoji::target::CodexComposer& target) const override;
    bool insert_composer_emoji(const emoji::target::CodexComposer& target, std::string_view emoji) override;

    void follow_shown_task(const control::TaskControl& control);

    struct ShownTask {
        std::string server;
        std::optional<std::string> thread;
        bool mirror = false;
        bool operator==(const ShownTask&) const = default;
    };

    struct Replies;
    std::shared_ptr<ChatLink> m_link;
    std::shared_ptr<Replies> m_replies;
    std::optional<gui::WindowId> m_window_id;
    gui::App m_app;
    /// The last frame of the Chat mode showed this source: showing it again sets Codex up again.
    bool m_was_shown = false;
    std::optional<ShownTask> m_shown_task;
};

} // namespace codex::view
