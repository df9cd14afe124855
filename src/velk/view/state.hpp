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
#include "velk/seed.hpp"
#include "velk/view/panel.hpp"

#include <array>
#include <functional>
#include <map>
#include <memory>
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

/// The transcript list: its rows as last reconciled, the scroll model that keeps the reader's place and
/// moves the list (wheel glides, rail glides, middle-button auto-scroll), and the rail of user messages.
struct VelkTranscript {
    explicit VelkTranscript(gui::FocusHandle focus);

    ui::transcript::TranscriptScrollState scroll;
    gui::FocusHandle focus;
    ui::transcript::TranscriptCheckpointRailState rail_state;
    ui::message_rail::MessageRail rail;
    std::shared_ptr<const std::vector<projection::VelkTranscriptRow>> rows;
    std::map<std::string, gui::FocusHandle, std::less<>> row_focus;
    gui::Bounds viewport;
    bool rail_interactive = false;
    /// The panel view the rows were built for: another view starts the list over, at its tail.
    settings::VelkActiveView active_view = settings::VelkActiveView::Chat;

    std::vector<ui::transcript::TranscriptRowIdentity> identities() const;
    /// Shows `rows` under `scope`; true when the list must be drawn again.
    bool reconcile(gui::App& app, std::optional<std::string> scope, settings::VelkActiveView view,
        std::vector<projection::VelkTranscriptRow> rows, std::vector<std::string> checkpoint_keys);
    /// The panel's follow-tail setting; switching it on goes to the end.
    void set_follow_tail(bool follow);
    /// True when the rail's interactivity changed.
    bool set_viewport(gui::Bounds bounds);
    void jump_to_end();
    /// Drops any glide or auto-scroll and remembers where the reader is.
    void cancel_pending_scroll();
    /// True when middle-button auto-scroll was on and is now off.
    bool cancel_auto_scroll();
    bool moving() const;
    /// The reader is more than 48 px above the end of a list with a record row, not following it.
    bool shows_jump_to_end() const;
};

struct VelkPanel::State {
    State(PanelOptions options, PanelCx& cx);

    gui::App app;
    gui::WeakEntity<VelkPanel> weak;
    PanelOptions options;
    product::VelkProductState product;
    runtime::Queues queues;
    credentials::Store store;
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
    /// The transcript's rows as projected last, and the list that shows them.
    projection::VelkTranscriptProjection transcript;
    VelkTranscript list;
    /// The seeded session's records as its worker reads them (the window checks' seam), and whether any
    /// arrived.
    std::optional<platform::Receiver<seed::Batch>> seed;
    bool seeded = false;
    /// A row as the window's find in chat marks it; none leaves rows as they are.
    std::function<gui::AnyElement(std::string_view, gui::AnyElement)> decorate_row;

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
    /// After a jump from the rail or to the end: the keyboard to the composer in the Chat view; false
    /// when it did not move.
    bool focus_after_jump(gui::Window& window);
    /// Up or Down over the transcript; nothing moves a trajectory selection in this build.
    void move_trajectory_selection(int step);
};

// The builders, one source each.
/// The transcript list with its scrollbar, rail, auto-scroll badge and way back to the newest record.
gui::AnyElement transcript_area(VelkPanel::State& s, gui::Window& window, gui::App& app);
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
