#include "velk/view/chat_source.hpp"

namespace velk::view {

namespace {

PanelOptions panel_options(const registry::ChatSourceOptions& options)
{
    PanelOptions made;
    made.measurement_run = options.measurement_run;
    made.have_settings_location = options.have_settings_location;
    return made;
}

} // namespace

// The panel's state lives as long as the chat view; its inputs, poller and bootstrap start when the
// source first shows.
ChatSource::ChatSource(const registry::ChatSourceOptions& options, gui::App& app)
    : m_panel(app.new_entity<VelkPanel>(
        [&](gui::Context<VelkPanel>& cx) { return VelkPanel(panel_options(options), cx); }))
{
}

void ChatSource::shown(gui::Window& window, gui::App& app)
{
    m_panel.update(app, [&](VelkPanel& panel, gui::Context<VelkPanel>& cx) { panel.initialize(window, cx); });
}

bool ChatSource::add_stage(gui::Div& stage, gui::Window& window, gui::App& app)
{
    velk::view::add_stage(stage, m_panel, window, app);
    return true;
}

std::optional<gui::AnyElement> ChatSource::sidebar(gui::Window&, gui::App& app)
{
    return velk::view::sidebar(m_panel, app);
}

// The Velk panel has no Conversation Brain card: Velk sessions do not feed it.
std::optional<gui::AnyElement> ChatSource::context_panel(
    std::optional<gui::AnyElement>, gui::Window&, gui::App& app)
{
    return velk::view::context_panel(m_panel, app);
}

bool ChatSource::focus_composer(gui::Window& window, gui::App& app)
{
    return m_panel.update(
        app, [&](VelkPanel& panel, gui::Context<VelkPanel>&) { return panel.focus_composer(window); });
}

const gui::Entity<VelkPanel>* panel_of(const registry::ChatSourceView* source)
{
    const auto* velk = dynamic_cast<const ChatSource*>(source);
    return velk ? &velk->panel() : nullptr;
}

} // namespace velk::view
