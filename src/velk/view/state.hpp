// The panel's state behind `VelkPanel` and what the builders share. Not for other libraries.
#pragma once

#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "transcript/ui/message_rail.hpp"
#include "transcript/ui/transcript.hpp"
#include "velk/product.hpp"
#include "velk/projection.hpp"
#include "velk/runtime.hpp"
#include "velk/view/panel.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::view {

using PanelCx = gui::Context<VelkPanel>;
using Input = std::optional<gui::Entity<gui::kit::InputState>>;

inline gui::SharedString text_of(std::string_view text)
{
    return gui::SharedString(std::string(text));
}
inline gui::ElementId id_of(std::string_view text)
{
    return gui::ElementId(std::string(text));
}

struct VelkPanel::State {
    State(PanelOptions options, PanelCx& cx);

    gui::App app;
    gui::WeakEntity<VelkPanel> weak;
    PanelOptions options;
    product::VelkProductState product;
    runtime::Queues queues;
    credentials::Store store;
    gui::ListState rows;
    bool polling = false;
    /// The poller received something since the last redraw it asked for.
    bool repaint_due = false;
    uint64_t polling_token = 0;

    Input composer, workspace_path, workspace_title, session_search, session_rename, trajectory_search,
        full_access, goal, credential, followup, provider;
    std::vector<gui::Subscription> subscriptions;
    std::optional<std::string> selected_subagent;
    bool full_access_open = false;

    /// One per context-panel tab, in tab order.
    std::vector<gui::FocusHandle> tab_focus;
    gui::FocusHandle fork_focus, export_focus, follow_tail_focus, inspector_focus, retry_focus;
    /// The transcript's rows as drawn, and their list (heights, reading position, tail following).
    projection::VelkTranscriptProjection transcript;
    /// The user messages' rail beside the transcript; drawn while it is wide enough and has two or more.
    ui::transcript::TranscriptCheckpointRailState rail_state;
    ui::message_rail::MessageRail rail;
    gui::Size transcript_size;

    /// The text of an input, empty when it does not exist.
    std::string text(const Input& input) const;
    void set_text(const Input& input, std::string text, gui::Window& window);
    void focus(const Input& input, gui::Window& window);

    /// Rows of the current state; the transcript follows its tail when asked to and rows changed.
    void sync_transcript();
    void start_polling();
    /// One tick of the poller: false once it is no longer the current one.
    bool poll_step(uint64_t token);
    void make_inputs(gui::Window& window, PanelCx& cx);

    // The controls' actions; each leaves its answer in the state (the caller redraws).
    void send_prompt();
    void send_followup();
    void choose_workspace(gui::Window& window);
    void archive_session(gui::Window& window);
    void set_view(settings::VelkActiveView view);
    void set_mode(settings::VelkTrajectoryMode mode);
    void save_credential(gui::Window& window);
    void delete_credential(gui::Window& window);
    void use_provider();
    void restart();
    /// A rail tick was activated: the transcript shows its row; the keyboard goes to the composer.
    void rail_jump(const std::string& key, gui::Window& window);
};

// The builders, one source each.
gui::AnyElement transcript_row(const VelkPanel::State& s, const projection::VelkTranscriptRow& row,
    const gui::WeakEntity<VelkPanel>& weak);

/// A click handler that runs `f(state, window)` on the live panel and redraws it; nothing once it is gone.
template <class F> gui::Handler<gui::ClickEvent> on_click(const gui::WeakEntity<VelkPanel>& weak, F f)
{
    return [weak, f = std::move(f)](const gui::ClickEvent&, gui::Window& window, gui::App& app) mutable {
        (void)weak.update(app, [&](VelkPanel& panel, PanelCx& cx) {
            f(*panel.state, window);
            cx.notify();
        });
    };
}

/// The same for a control inside a clickable card: the card does not see the click.
template <class F> gui::Handler<gui::ClickEvent> on_inner_click(const gui::WeakEntity<VelkPanel>& weak, F f)
{
    return [weak, f = std::move(f)](const gui::ClickEvent&, gui::Window& window, gui::App& app) mutable {
        (void)weak.update(app, [&](VelkPanel& panel, PanelCx& cx) {
            f(*panel.state, window);
            cx.stop_propagation();
            cx.notify();
        });
    };
}

/// A line of extra-small text.
gui::Div small_line(std::string_view text, uint32_t colour);

} // namespace velk::view
