// The Velk panel as one of the chat's sources: the chat stage places its stage under the source header,
// the main window its sidebar and context panel. Made through the velk feature's chat source offer.
#pragma once

#include "registry/chat_sources.hpp"
#include "velk/view/panel.hpp"

#include <memory>

namespace velk::view {

class ChatSource final : public registry::ChatSourceView {
public:
    ChatSource(const registry::ChatSourceOptions& options, gui::App& app);

    void shown(gui::Window& window, gui::App& app) override;
    void hidden(gui::App& app) override;
    std::optional<registry::SourceHeader> header(const gui::App& app) const override;
    void start_new(gui::Window& window, gui::App& app) override;
    bool add_stage(gui::Div& stage, gui::Window& window, gui::App& app) override;
    std::optional<gui::AnyElement> sidebar(gui::Window& window, gui::App& app) override;
    std::optional<gui::AnyElement> context_panel(
        std::optional<gui::AnyElement> head, gui::Window& window, gui::App& app) override;
    bool focus_composer(gui::Window& window, gui::App& app) override;

    const gui::Entity<VelkPanel>& panel() const { return m_panel; }

private:
    gui::Entity<VelkPanel> m_panel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// The Velk panel behind a chat source; null when the source is another feature's.
const gui::Entity<VelkPanel>* panel_of(const registry::ChatSourceView* source);

} // namespace velk::view
