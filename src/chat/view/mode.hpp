// The main window's Chat mode: the chat view (made when the mode first shows, or when the palette needs
// it), the source shown, the composer's focus after the mode is chosen, and the side columns of the
// source on the stage. The Conversation Brain comes from the chat's own part of the window; find in chat,
// which is discovery's, through `ChatModeLinks`, which the window fills. UI thread only.
#pragma once

#include "chat/view/view.hpp"
#include "registry/main_window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace chat_view {

/// What the window around the Chat mode answers for pieces of other features; an empty one: nothing.
struct ChatModeLinks {
    /// Find in chat: open on a source's transcript, the header's toggle, a row with its marker.
    std::function<bool(app::ChatSource)> find_open_on;
    std::function<void(gui::Window&, gui::App&)> toggle_find;
    std::function<gui::AnyElement(std::string_view, gui::AnyElement)> decorate_find_row;
    /// The open find bar placed over the chat on the canvas's card, `width` wide; none while find is closed.
    std::function<std::optional<gui::AnyElement>(float, gui::Window&, gui::App&)> card_find_bar;
};

class ChatMode final : public registry::ModeView, public registry::CanvasChat, private StageHost {
public:
    ChatMode(registry::MainWindow& window, app::ChatSource source);
    ~ChatMode() override;

    ChatModeLinks links;

    /// The chat view; none before the mode first shows or `ensure_view`.
    const std::optional<gui::Entity<ChatView>>& view() const { return m_view; }
    /// Makes the view now, outside measurement runs (the palette reaches conversations through it).
    void ensure_view(gui::Window& window, gui::App& app);
    /// The source on screen: the view's once it exists, else the one the mode opens on.
    app::ChatSource source(const gui::App& app) const;
    /// Switches the source (the palette's source commands).
    void set_source(app::ChatSource source, gui::App& app);
    /// The keyboard focus to the shown source's composer (Velk's unless its trajectory shows); false when
    /// that composer does not exist yet.
    bool focus_composer(gui::Window& window, gui::App& app);
    /// As above, or on the next frames that make it.
    void give_composer_focus(gui::Window& window, gui::App& app);

    gui::AnyElement stage(gui::Window& window, gui::App& app) override;
    /// The chat is shown on the canvas: the window shows the Canvas mode and the canvas has a chat card.
    bool on_canvas() const { return m_on_canvas && m_window.mode() == app::DesktopMode::Canvas; }
    void set_on_canvas(bool on, gui::Window& window, gui::App& app) override;
    gui::AnyElement canvas_card(float width, gui::Window& window, gui::App& app) override;
    std::optional<gui::AnyElement> sidebar(gui::Window& window, gui::App& app) override;
    std::optional<gui::AnyElement> context_panel(bool narrow, gui::Window& window, gui::App& app) override;
    std::string key_context(const gui::App& app) const override;
    void shown(gui::Window& window, gui::App& app) override;
    void hidden(gui::Window& window, gui::App& app) override;
    void focus(gui::Window& window, gui::App& app) override;
    bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) override;
    void navigation_started(uint64_t generation, gui::App& app) override;
    void navigation_settled(uint64_t generation, gui::App& app) override;

private:
    // StageHost
    bool chat_mode() const override;
    bool chat_on_canvas() const override { return on_canvas(); }
    bool measurement_run_active() const override;
    void close_chat() override;
    void persist_chat_source(app::ChatSource source) override { m_source = source; }
    void select_brain_conversation(app::ChatSource, std::string_view) override { }
    void schedule_draft_analysis(std::string_view conversation_id, std::string_view draft) override;
    void brain_response_ended(std::string_view) override { }
    void focus_window() override;
    bool navigation_transition_running() const override;
    uint64_t navigation_transition_generation() const override;
    app::BrainDesk* brain_desk() const override;
    bool find_open_on(app::ChatSource source) const override;
    void toggle_find() override;
    gui::AnyElement decorate_find_row(std::string_view key, gui::AnyElement row) override;

    registry::ChatSourceView* shown_source(const gui::App& app) const;

    registry::MainWindow& m_window;
    std::optional<gui::App> m_app;
    std::optional<gui::WindowId> m_window_id;
    app::ChatSource m_source;
    std::optional<gui::Entity<ChatView>> m_view;
    /// Frames left in which a composer not made yet when the mode was chosen still takes the focus once
    /// it is: a source's stage makes its composer on its first frame.
    int m_focus_frames = 0;
    bool m_on_canvas = false;
    /// Gone with the mode: a deferred call made by it does nothing then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// The Chat mode among a window's mode views; null when it is not the chat's.
ChatMode* chat_mode(registry::ModeView* view);

} // namespace chat_view
