// The Velk agent panel on screen: the stage under the chat source header (session toolbar, transcript,
// composer, Full Access confirmation), the sidebar of workspaces and sessions, and the context panel's
// six tabs with the trajectory inspector. `VelkPanel` owns the panel's state, inputs, queues and its
// 40 ms poller; the builders read it each frame and keep nothing. The chat view places the stage, the
// main window the two side columns. UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include <memory>
#include <string>
#include <string_view>

namespace velk::product {
struct VelkProductState;
}

namespace velk::view {

struct PanelOptions {
    /// A renderer benchmark or timing probe runs: the panel creates no input and starts nothing.
    bool measurement_run = false;
    /// Where the panel's settings would be written; its absence is reported when they are persisted.
    bool have_settings_location = true;
    /// The Secret Service name provider credentials are kept under; empty for the panel's own. Tests give
    /// one of their own.
    std::string credential_service;
};

class VelkPanel {
public:
    VelkPanel(PanelOptions options, gui::Context<VelkPanel>& cx);
    VelkPanel(VelkPanel&&) noexcept;
    VelkPanel& operator=(VelkPanel&&) noexcept;
    ~VelkPanel();

    /// The Velk source became visible: makes the missing inputs, starts the poller once, then asks for
    /// the runtime and lists the stored credentials. Safe to call any number of times.
    void initialize(gui::Window& window, gui::Context<VelkPanel>& cx);
    /// The runtime bootstrap, unless one is in flight or a measurement runs.
    void start_runtime(gui::Context<VelkPanel>& cx);
    product::VelkProductState& product();
    /// The transcript's rows again, after the state changed other than through the panel's own controls.
    void sync_transcript();
    const product::VelkProductState& product() const;
    /// The keyboard focus to the composer; false when it does not exist or the Trajectory view shows.
    bool focus_composer(gui::Window& window);
    /// The transcript drops any glide or auto-scroll: the source stops showing, or another mode shows.
    void cancel_scroll();
    /// Shows the row with `key` at the top (a find match); false when no row has it.
    bool jump_to_key(std::string_view key);

    struct State;
    std::unique_ptr<State> state;
};

/// Adds the stage's parts under the header to `stage`, a relative column ("velk-stage").
void add_stage(gui::Div& stage, const gui::Entity<VelkPanel>& panel, gui::Window& window, gui::App& app);
/// The sidebar's column ("velk-sidebar"), for the window's 224 px navigation panel.
gui::AnyElement sidebar(const gui::Entity<VelkPanel>& panel, gui::App& app);
/// The context panel's scroll container ("velk-context-scroll"), for the window's responsive panel.
gui::AnyElement context_panel(const gui::Entity<VelkPanel>& panel, gui::App& app);

} // namespace velk::view
