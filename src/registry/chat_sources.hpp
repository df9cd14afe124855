// The chat's other sources: a feature that talks to its own agent (Codex, Velk) draws its stage inside the
// chat stage, under the chat's source header, and its two side columns in the main window's Chat mode. The
// chat asks for a source by its key and never includes that feature's view. UI thread only.
#pragma once

#include "gui/element/div.hpp"
#include "gui/element/element.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gui {
class App;
class Window;
struct KeyDownEvent;
} // namespace gui

namespace registry {

class MainWindow;

/// What the chat lends each of its sources for their whole life. A source that knows the chat's model
/// library reaches the chat's own state through the interface it declares there (the chat's replies'
/// marks, its picker), which the chat's host also implements.
class ChatSourceHost {
public:
    virtual ~ChatSourceHost() = default;
    /// The main window the chat shows in; null for a chat on its own (tests, benchmarks).
    virtual MainWindow* main_window() const = 0;
    /// The chat stage's entity, which a source's handlers redraw.
    virtual gui::EntityId stage_entity() const = 0;
    /// A transcript row as the window's find in chat marks it; unchanged when find is closed.
    virtual gui::AnyElement decorate_row(std::string_view key, gui::AnyElement row) = 0;
};

/// What the chat source header shows for a source that is not the native chat: the button that starts a
/// new session or task, the find toggle for the transcript on screen, and the source's status line.
struct SourceHeader {
    std::string new_id;
    std::string new_tooltip;
    bool new_enabled = false;
    std::string find_id;
    std::string find_tooltip;
    std::optional<std::string> status;
};

/// One source's share of the chat stage; lives as long as the chat view that made it.
class ChatSourceView {
public:
    virtual ~ChatSourceView() = default;
    /// The source shows: it makes what it lacks (inputs, poller, runtime). Any number of times.
    virtual void shown(gui::Window& window, gui::App& app) = 0;
    /// The source stops showing: the Chat mode was left, or another source chosen.
    virtual void hidden(gui::App& app) { (void)app; }
    /// Before each frame of the main window's Chat mode; `on_screen`: this source is the one shown.
    virtual void frame(bool on_screen, gui::Window& window, gui::App& app)
    {
        (void)on_screen, (void)window, (void)app;
    }
    /// Adds the stage's parts under the header to `stage`, a relative column; false when the source has
    /// nothing to show yet (the chat's neutral body shows).
    virtual bool add_stage(gui::Div& stage, gui::Window& window, gui::App& app) = 0;
    /// The Chat mode's navigation sidebar and context panel while the source shows; none: the window's.
    /// `head` is what the chat puts at the head of every context panel; a source may leave it out.
    virtual std::optional<gui::AnyElement> sidebar(gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return std::nullopt;
    }
    virtual std::optional<gui::AnyElement> context_panel(
        std::optional<gui::AnyElement> head, gui::Window& window, gui::App& app)
    {
        (void)head, (void)window, (void)app;
        return std::nullopt;
    }
    /// The keyboard focus to the source's composer; false when it has none to take it now.
    virtual bool focus_composer(gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return false;
    }
    /// The header's controls for the source; none: the chat's own.
    virtual std::optional<SourceHeader> header(const gui::App& app) const
    {
        (void)app;
        return std::nullopt;
    }
    /// The header's new button, while it is enabled.
    virtual void start_new(gui::Window& window, gui::App& app) { (void)window, (void)app; }
    /// A key-down in the main window while the source shows, before the window's shortcuts; true when
    /// taken.
    virtual bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app)
    {
        (void)event, (void)window, (void)app;
        return false;
    }
};

struct ChatSourceOptions {
    /// A measurement run: the source makes no input and starts nothing.
    bool measurement_run = false;
    /// The data folder exists, where the source's settings would be kept.
    bool have_settings_location = true;
    /// The chat that makes the source; it outlives it.
    ChatSourceHost* host = nullptr;
};

struct ChatSourceOffer {
    /// The source's key in the chat's source switch ("codex", "velk").
    std::string_view key;
    std::function<std::unique_ptr<ChatSourceView>(const ChatSourceOptions& options, gui::App& app)> make;
};

} // namespace registry
