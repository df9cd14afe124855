/*
 * Adapts one VelkPanel entity to the chat's source interface, so that stage, sidebar and context
 * panel are all drawn from the same panel state. The constructor creates the entity and, when the
 * options name a host, installs the row decorator. Showing the source then initializes the panel,
 * which needs a window that the constructor does not have. Calls that change the panel go through
 * its entity's update, the header only reads it, and drawing is handed to the free functions of
 * this namespace.
 */
#include "velk/view/chat_source.hpp"

#include "velk/actions.hpp"
#include "velk/view/state.hpp"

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
    // The window's find in chat marks the rows, while the chat that lends its host has this source.
    if (registry::ChatSourceHost* host = options.host)
        m_panel.update(app, [&](VelkPanel& panel, gui::Context<VelkPanel>&) {
            // The callback is kept in the panel's state, which another handle to the entity can
            // keep alive longer than this source. Once the source is gone the weak m_alive no
            // longer locks, so a row comes back undecorated and the raw host pointer is not
            // touched.
            panel.state->decorate_row
                = [host, alive = std::weak_ptr<bool>(m_alive)](std::string_view key, gui::AnyElement row) {
                      return alive.lock() ? host->decorate_row(key, std::move(row)) : std::move(row);
                  };
        });
}

void ChatSource::shown(gui::Window& window, gui::App& app)
{
    m_panel.update(app, [&](VelkPanel& panel, gui::Context<VelkPanel>& cx) {
        // This runs at every show, not just the first, so initialize has to bear being repeated.
        panel.cancel_scroll();
        panel.initialize(window, cx);
    });
}

void ChatSource::hidden(gui::App& app)
{
    m_panel.update(app, [](VelkPanel& panel, gui::Context<VelkPanel>&) { panel.cancel_scroll(); });
}

std::optional<registry::SourceHeader> ChatSource::header(const gui::App& app) const
{
    const product::VelkProductState& p = m_panel.read(app).product();
    bool trajectory = p.settings.active_view == settings::VelkActiveView::Trajectory;
    registry::SourceHeader made;
    made.new_id = "velk-new-session";
    made.new_tooltip = p.active_workspace_id ? "Start a new VELK session" : "Choose a VELK workspace first";
    // Needs a workspace and a Ready runtime, while the tooltip above depends on the workspace
    // alone.
    made.new_enabled = p.active_workspace_id && p.runtime_state == state::VelkRuntimeState::Ready;
    made.find_id = trajectory ? "find-in-chat-toggle-velk-trajectory" : "find-in-chat-toggle-velk-chat";
    made.find_tooltip = trajectory ? "Find user and assistant messages in VELK trajectory (Ctrl+F)"
                                   : "Find in VELK chat (Ctrl+F)";
    made.status = p.status_text;
    return made;
}

void ChatSource::start_new(gui::Window&, gui::App& app)
{
    m_panel.update(app, [](VelkPanel& panel, gui::Context<VelkPanel>& cx) {
        VelkPanel::State& s = *panel.state;
        (void)s.text(s.workspace_path); // gathered for the runtime, which is absent
        actions::report(s.product);
        s.sync_transcript();
        cx.notify();
    });
}

bool ChatSource::add_stage(gui::Div& stage, gui::Window& window, gui::App& app)
{
    // The qualified name is needed: inside the class, a plain add_stage finds this method instead
    // of the free function. The sidebar and context panel calls below are qualified for the same
    // reason.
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
    // The cast of a null source gives null too, so callers need not test first. The result points
    // at a member of the source and must not be kept beyond the source's life.
    const auto* velk = dynamic_cast<const ChatSource*>(source);
    return velk ? &velk->panel() : nullptr;
}

} // namespace velk::view
