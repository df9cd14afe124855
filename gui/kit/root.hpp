// The root view of every window: the theme's background and text, the application's view, then the
// dialog layer (prompts) and the toast layer above it.
#pragma once

#include "gui/core/executor.hpp"
#include "gui/element/div.hpp"
#include "gui/kit/notification.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace gui::kit {

enum class PromptLevel { Info, Warning, Critical };

class Root : public Render<Root> {
public:
    template <class V> static Entity<Root> wrap(Entity<V> content, Window& window, App& app)
    {
        return make(window, app, [content](Window&, App&) { return AnyElement(content); });
    }
    /// None: the theme's background; a colour (transparent for a see-through window) replaces it.
    void set_background(std::optional<Color> background);
    AnyElement render(Window& window, Context<Root>& cx) override;

    /// The kit's layers; reached through `push_notification` and `prompt`.
    struct Toast {
        uint64_t id;
        Notification notification;
        Instant deadline;
        uint64_t timer = 0; // none while hovered
        std::chrono::nanoseconds remaining {};
    };
    struct Prompt {
        uint64_t id;
        PromptLevel level;
        SharedString title, detail;
        std::vector<SharedString> answers;
        std::function<void(size_t, App&)> answer;
        /// The answer that Enter or Space chooses; the first when the prompt appears.
        size_t selected = 0;
    };
    std::vector<Toast> toasts;
    std::vector<Prompt> prompts;
    uint64_t next_id = 0;

    /// The Root of a window, when it has one.
    static std::optional<Entity<Root>> of(Window& window, App& app);

private:
    static Entity<Root> make(Window& window, App& app, std::function<AnyElement(Window&, App&)> content);
    std::function<AnyElement(Window&, App&)> m_content;
    std::optional<Color> m_background;
};

/// Asks in the window with the kit's own dialog (not a system message box). The task gives the index of
/// the answer chosen, or `answers.size()` when the window has no kit root or the prompt was dismissed.
/// Keys, wherever the focus is: Tab, Shift+Tab, Left and Right move the selection among the answers
/// (the first to begin with), Enter or Space chooses the selected one and Escape dismisses; other keys
/// go on to the window, whose focus the prompt leaves alone.
Task<size_t> prompt(Window& window, App& app, PromptLevel level, SharedString title, SharedString detail,
    std::vector<SharedString> answers);

} // namespace gui::kit
