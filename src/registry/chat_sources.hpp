// The chat's other sources: a feature that talks to its own agent (Velk) draws its stage inside the chat
// stage, under the chat's source header, and its two side columns in the main window's Chat mode. The
// chat asks for a source by its key and never includes that feature's view. UI thread only.
#pragma once

#include "gui/element/div.hpp"
#include "gui/element/element.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace gui {
class App;
class Window;
} // namespace gui

namespace registry {

/// One source's share of the chat stage; lives as long as the chat view that made it.
class ChatSourceView {
public:
    virtual ~ChatSourceView() = default;
    /// The source shows: it makes what it lacks (inputs, poller, runtime). Any number of times.
    virtual void shown(gui::Window& window, gui::App& app) = 0;
    /// Adds the stage's parts under the header to `stage`, a relative column.
    virtual void add_stage(gui::Div& stage, gui::Window& window, gui::App& app) = 0;
    /// The Chat mode's navigation sidebar and context panel while the source shows; none: the window's.
    virtual std::optional<gui::AnyElement> sidebar(gui::App& app)
    {
        (void)app;
        return std::nullopt;
    }
    virtual std::optional<gui::AnyElement> context_panel(gui::App& app)
    {
        (void)app;
        return std::nullopt;
    }
    /// The keyboard focus to the source's composer; false when it has none to take it now.
    virtual bool focus_composer(gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return false;
    }
};

struct ChatSourceOptions {
    /// A measurement run: the source makes no input and starts nothing.
    bool measurement_run = false;
    /// The data folder exists, where the source's settings would be kept.
    bool have_settings_location = true;
};

struct ChatSourceOffer {
    /// The source's key in the chat's source switch ("velk").
    std::string_view key;
    std::function<std::unique_ptr<ChatSourceView>(const ChatSourceOptions& options, gui::App& app)> make;
};

} // namespace registry
