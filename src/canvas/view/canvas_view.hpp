// The canvas view: one open canvas with its editor, its saving, its settings and the chrome around the
// stage. One per UI thread; the main window and the canvas window hand it between them. UI thread only.
#pragma once

#include "canvas/export.hpp"
#include "canvas/settings.hpp"
#include "canvas/store.hpp"
#include "canvas/view/agent_bridge.hpp"
#include "canvas/view/agent_pointer.hpp"
#include "canvas/view/agents.hpp"
#include "canvas/view/cards.hpp"
#include "canvas/view/chat_card.hpp"
#include "canvas/view/cursors.hpp"
#include "canvas/view/layers.hpp"
#include "canvas/view/menu.hpp"
#include "canvas/view/minimap.hpp"
#include "canvas/view/state.hpp"

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/input.hpp"

#include "orvilan_canvas_core/format.hpp"
#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/input.hpp"
#include "orvilan_canvas_core/lod.hpp"
#include "orvilan_canvas_core/presence.hpp"
#include "orvilan_canvas_core/roles.hpp"
#include "window_host/pace.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QPainter;

namespace canvas::view {

namespace core = orvilan_canvas_core;
struct MinimapCache;
namespace paint {
struct Scratch;
}
using core::scene::NodeId;
class CanvasView;
using Cx = gui::Context<CanvasView>;

inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_CANVAS";
/// The longer side of an agent's picture, in pixels, unless the canvas is small enough for twice its size.
inline constexpr double PICTURE_LONG_SIDE = 1568.0;
/// Pixels per wheel line.
inline constexpr float WHEEL_LINE = 40.0f;
inline constexpr std::string_view NO_DATA_FOLDER = "There is no data folder, so changes are not saved.";

/// What a view is built from; `zoom_text` is "ORVILAN_CANVAS_ZOOM" as the environment has it.
struct ViewOptions {
    std::optional<std::filesystem::path> data_root;
    std::optional<std::string> zoom_text;
    /// "ORVILAN_CANVAS_EXPORT_DIR": pictures go there without a dialog.
    std::optional<std::filesystem::path> export_dir;
    bool standalone = false;
    /// Plugs the live card kinds into a new view, before its first frame.
    std::function<void(cards::Cards&)> cards;
    /// Where the agents' server token is kept; none keeps it in memory only.
    std::shared_ptr<access::TokenStore> tokens;
    /// The live agents; none: no agent session is live.
    std::shared_ptr<agents::Roster> roster;
    /// The same agents as the card kinds other features offer read them (`cards::CardContext`).
    std::shared_ptr<rarar::lanes::Followed> followed;
    std::shared_ptr<live_diff::card::EditFeed> edits;
};

/// The parts of the saved document the editor does not hold, written back as they came.
struct Shell {
    std::string id;
    std::string name;
    std::vector<platform::json::Value> unparsed;
    platform::json::Object extra;
};

/// The on-screen bounds of the stage and the floating parts, written as they lay out.
struct Spots {
    std::optional<gui::Bounds> stage, toolbar, palette, zoom, prefs, exporter, inspector, menu, layers, roles,
        access, minimap;
};

/// A floating panel's record of where it lies: the bounds it is told go into `cell` of `spots`.
inline std::function<void(gui::Bounds)> spot_of(
    std::shared_ptr<Spots> spots, std::optional<gui::Bounds> Spots::*cell)
{
    return [spots = std::move(spots), cell](gui::Bounds bounds) { (*spots).*cell = bounds; };
}

/// A right-button menu on the stage: where it was asked for, in stage pixels, and over what.
struct OpenMenu {
    double x = 0.0;
    double y = 0.0;
    bool on_selection = false;
};

/// A card being dragged out of the palette: what it adds, where the press was and where the pointer is.
struct PaletteDrag {
    cards::Slot slot = cards::Slot::Terminal;
    /// The terminal's program ("shell", "claude", "codex").
    std::string run;
    gui::Point pressed;
    gui::Point at;
    bool dragging = false;
};

/// The pill that tells the size of a box an agent drags out, laid over the stage; none while the box is
/// too small on screen.
std::optional<gui::AnyElement> render_badge(const stage::Sketch& sketch, double width, double height);

/// The recent rows of an agent card kind, newest first, as a strip above the card's body; none without
/// rows.
std::optional<gui::AnyElement> render_recent(const std::vector<agents::TrailRow>& rows, double card_height);
/// Row `index` of the strip, dimmer the older it is.
gui::Div trail_row(size_t index, const agents::TrailRow& row);

class CanvasView : public gui::Render<CanvasView> {
public:
    CanvasView(ViewOptions options, gui::FocusHandle focus_handle, Instant now);
    ~CanvasView() override;
    CanvasView(CanvasView&&) = default;

    /// Builds the view as an entity and starts its refresh task.
    static gui::Entity<CanvasView> create(gui::App& app, ViewOptions options);
    /// The options of this process: its data folder and environment.
    static ViewOptions profile_options(bool standalone);

    /// Ticks the view for as long as it lives, by the window host's rule: once a frame while something on
    /// it moves, every 100 ms while nothing does, and at once after any frame that showed it.
    void start_refresh(Cx& cx);

    // Lifecycle.
    void set_shown(bool shown, Cx& cx);
    /// Presses Ctrl+Shift+K (Cmd on macOS) in `window` after the current update, as the user would; nothing
    /// when the window is gone by then.
    void press_window_key(gui::Window& window, Cx& cx);
    /// Lets go of what belongs to the window the view was in, before another shows it.
    void rehome(Cx& cx);
    /// The chat the main window lends the chat card while it holds the view; none takes it back.
    void mount_chat(std::optional<chat_card::Mount> mount, Cx& cx);
    /// One beat: the camera flight, the panels' openness, the agents and the save deadline; says whether
    /// the next one is due within a frame.
    window_host::Pace tick(Cx& cx);

    // Saving.
    /// Acts on one editor step: camera flights stop when the user moves, saves are scheduled, requests
    /// are carried out.
    void apply(core::input::Effects effects, Cx& cx);
    /// Writes when a change is pending and saving is allowed; true when the failure text came or went.
    bool save_now(Instant now);
    void schedule_save(Instant now) { m_schedule.changed(now); }
    bool save_pending() const { return m_schedule.pending(); }

    // Commands of the chrome and the keys.
    void set_tool(core::input::Tool tool, Cx& cx);
    void set_design(bool design, Cx& cx);
    void zoom_by(int steps, Cx& cx);
    void zoom_to_100(Cx& cx);
    void zoom_to_fit(Cx& cx);
    void zoom_to_selection(Cx& cx);
    void fly_to(core::geom::Camera target, Cx& cx);
    void toggle_prefs(Cx& cx);
    // Cards.
    /// The card of that panel kind is shown when the canvas has one, else a new one is put at `point`
    /// (world units; the view's centre when none), as one undo step.
    void place_panel(core::scene::PanelKind kind, std::optional<core::geom::V2> point, Cx& cx);
    /// A new terminal card running `run` ("shell", "claude", "codex"), moved on from any card already at
    /// its place; an agent's takes the folder of the newest agent card.
    NodeId add_terminal(std::string run, std::optional<core::geom::V2> point, Cx& cx);
    NodeId add_browser(std::optional<core::geom::V2> point, std::string address, bool select, Cx& cx);
    /// One line per browser card, for the agents' browser list; a blocked site shows its host only.
    std::vector<std::string> browser_cards() const;
    /// The folder a new Claude or Codex card starts in.
    std::optional<std::filesystem::path> agent_folder() const;
    /// The card of each panel kind with the smallest id, looked for again only after the scene changed:
    /// a frame of a large canvas cannot walk every node.
    const std::array<std::optional<NodeId>, 9>& live_panels();
    std::optional<NodeId> live_panel(core::scene::PanelKind kind) { return live_panels()[size_t(kind)]; }
    /// The width and the height below the title bar of the live card of `kind`; (0, 0) without one.
    std::pair<float, float> room_under_title(core::scene::PanelKind kind);
    struct IdeRoom {
        NodeId node;
        float header = 0.0f;
        float width = 0.0f;
        float body = 0.0f;
        bool operator==(const IdeRoom&) const = default;
    };
    /// The live IDE card's header (taller with each agent trail row it shows) and the room below it;
    /// `trail` is the number of trail entries kept for the IDE.
    std::optional<IdeRoom> ide_room(size_t trail);
    /// Whether a stage point lies on the body of a live card, which then takes the pointer and the wheel.
    bool over_live_body(core::geom::V2 at);
    /// Whether a window point lies on an open side panel or the menu.
    bool over_panel(gui::Point point) const;
    /// The palette's press on a card button; the drag and the drop follow at window level.
    void palette_press(cards::Slot slot, std::string run, gui::Point at, Cx& cx);
    void turn_setting(settings::Setting setting, bool on, Cx& cx);

    // Pictures: one export at a time, drawn, encoded and written off the UI thread.
    /// Opens or closes the export panel; the first opening starts loading the pictures' fonts.
    void toggle_export(Cx& cx);
    void warm_fonts(std::string family, Cx& cx);
    /// Everything a picture of `ids` needs away from the UI thread, its text laid out now.
    exports::Job job_of(
        double scale, const gui::Font& font, std::vector<NodeId> ids, core::exports::Shot shot, Cx& cx);
    /// Starts an export of the selection, or of everything; none while one runs or with nothing to draw.
    std::optional<exports::Job> begin_export(exports::Kind kind, Cx& cx);
    /// Into "ORVILAN_CANVAS_EXPORT_DIR" when set, else where the save dialog says.
    void export_file(bool svg, Cx& cx);
    /// Puts a PNG of the selection, or of everything, on the clipboard.
    void copy_picture(Cx& cx);
    /// Ends the export under way; none: without a word (a cancelled dialog).
    void export_done(std::optional<exports::Said> said, Cx& cx);

    // Input, in window coordinates.
    void mouse_down(const gui::MouseDownEvent& event, gui::Window& window, Cx& cx);
    void mouse_move(const gui::MouseMoveEvent& event, gui::Window& window, Cx& cx);
    void mouse_up(const gui::MouseUpEvent& event, gui::Window& window, Cx& cx);
    bool scroll(const gui::ScrollWheelEvent& event, gui::Window& window, Cx& cx);
    /// Zooms in eighth octaves about the pointer; true inside the stage.
    bool pinch(const gui::PinchEvent& event, gui::Window& window, Cx& cx);
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx);
    void key_up(const gui::KeyUpEvent& event, gui::Window& window, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx) override;

    // The right-button menu.
    /// Runs a chosen entry; the menu fades out.
    void menu_act(const menu::Act& act, Cx& cx);
    /// Every press on the window passes here first: a press off the open menu closes it; true when the
    /// press must go no further.
    bool menu_press(const gui::MouseDownEvent& event, Cx& cx);
    menu::Facts menu_facts() const;

    // The agents.
    /// The agents' endpoint and its grants.
    AgentBridge& bridge() { return *m_bridge; }
    /// Switches the agents' server on or off, saving the choice.
    void set_access(bool on, Cx& cx);
    void toggle_access(Cx& cx);
    /// Copies the server's address (0), its token (1) or the Claude Code command (2).
    void copy_access(int which, Cx& cx);
    void toggle_grant(access::Who who, access::Right right, Cx& cx);
    /// The agents button: follows the next agent, or stops.
    void follow_next(Cx& cx);
    std::vector<agents::Member> members() const;
    /// One call of an agent, answered now or held behind the user's drag.
    void agent_call(mcp::Call call, Cx& cx);
    /// The answer to the agents' calls on this view, for one tick.
    void serve_agents(Instant now, Cx& cx);
    /// Shows a short notice in the view's window.
    void say(std::string text, bool ok, Cx& cx);
    /// Serves the agents' calls the moment they arrive, through the UI thread's queue.
    void wake_for_calls(Cx& cx);
    /// The canvas clock: seconds since the view was made. Pointers, shows and lit connectors keep it.
    double clock(Instant now) const { return seconds(now); }
    /// An agent's edit as one undo step, answered, and played back by its pointer; true when applied.
    bool design_edit(const By& client, core::agent::Edit edit, std::optional<std::string> reply_text,
        ReplyTo reply, Cx& cx);
    /// A picture for an agent, drawn and answered off the UI thread.
    void capture(core::agent::Shot shot, ReplyTo reply, Cx& cx);
    /// The client's pointer goes along the connector to `target`, and the connector lights up.
    void link_show(
        const By& client, NodeId connector, NodeId target, std::string_view label, uint8_t shape, Cx& cx);
    /// Gives the pointer its label and shape.
    void show_pointer(const agents::AgentPointer& pointer, std::string_view label, uint8_t shape, double t);
    /// The browser cards' own changes: addresses, titles, page sizes, new cards.
    void browser_changes(std::vector<browser::card::Change> changes, Cx& cx);
    /// The pointers that agents' calls brought onto the canvas, with what each is doing.
    struct ShownPointer {
        agents::AgentPointer pointer;
        std::string label;
    };
    std::map<std::string, ShownPointer> agent_pointers;
    /// The shapes the agents' pointers are dragging out, in stage pixels, with their world size.
    std::vector<std::pair<stage::Sketch, std::optional<core::geom::V2>>> sketches() const;

    // The roles.
    void toggle_roles(Cx& cx);
    /// Keeps the one selected note as a role.
    void keep_role(Cx& cx);
    /// Puts kept role `index` on the canvas as a note, connected to the selected agent card when there is
    /// one.
    void add_role(size_t index, Cx& cx);
    void remove_role(size_t index, Cx& cx);
    /// The agent terminal card selected alone.
    std::optional<NodeId> agent_selected() const;
    /// Types the roles connected to the selected agent card at its prompt; the user sends them.
    void brief_selected(Cx& cx);
    /// Says how the brief being typed ended, once its card knows.
    void take_brief_outcome(Cx& cx);

    // The layers panel.
    void toggle_layers(Cx& cx);
    /// The rows of the scene as it is; built again only after the scene changed.
    std::shared_ptr<const std::vector<layers::LayerRow>> layer_rows();
    /// Scrolls the open list the least that shows the first selected node's row.
    void show_selected_layer();
    /// Locks every node of the row, or unlocks them all when all are locked, as one undo step.
    void layer_lock(const layers::LayerRow& row, Cx& cx);
    /// Selects the row's nodes (toggles them with control or shift); a double click goes to them.
    void layer_click(const layers::LayerRow& row, const gui::ClickEvent& event, Cx& cx);

    // State read by the windows and the tests.
    core::input::Editor editor;
    Shell shell;
    std::optional<store::Store> store;
    /// Present while the canvas must never be saved over (no data folder, or a file that did not read).
    std::optional<std::string> load_notice;
    std::optional<std::string> save_failure;
    settings::Prefs prefs;
    bool design = false;
    float design_openness = 0.0f;
    exports::Export exporting;
    std::optional<OpenMenu> menu;
    /// False while the menu fades out.
    bool menu_open = false;
    float menu_openness = 0.0f;
    bool layers_open = false;
    float layers_openness = 0.0f;
    gui::UniformListScrollHandle layers_scroll;
    std::optional<core::geom::CameraFlight> flight;
    bool fit_once = true;
    /// The camera of the first fit and the stage size it was made for, while the camera stays there.
    std::optional<core::geom::Camera> fitted_at;
    core::geom::V2 fitted_viewport;
    bool hidden = false;
    bool standalone = false;
    std::optional<std::filesystem::path> export_dir;
    gui::FocusHandle focus_handle;
    std::shared_ptr<Spots> spots = std::make_shared<Spots>();
    /// The frames' draw lists, each with the levels of the one before.
    core::lod::KeptPlan kept_plan;
    std::optional<gui::WindowId> window_id;
    /// The live card kinds.
    cards::Cards cards;
    /// The chat card's kind, unless the cards plugged brought one of their own.
    std::shared_ptr<chat_card::ChatCards> chat_cards;
    /// The card that gets the keyboard focus at the next frame.
    std::optional<NodeId> focus_request;
    /// The agent card a roles brief is being typed at, and how many roles it carries.
    std::optional<std::pair<NodeId, size_t>> brief_pending;
    /// The card that held the keyboard focus at the last frame, and the one to give it back to when the view
    /// shows again after being hidden.
    std::optional<NodeId> focused_card;
    std::optional<NodeId> refocus_card;
    /// The card whose folder picker is open.
    std::optional<NodeId> folder_picking;
    /// The folder last chosen for a Claude or Codex card.
    std::optional<std::filesystem::path> last_agent_folder;
    std::optional<PaletteDrag> palette_drag;
    /// Window rectangles of the cards drawn this frame as tiles or live.
    std::vector<gui::Bounds> card_rects;
    bool access_open = false;
    float access_openness = 0.0f;
    float access_switch = 0.0f;
    /// Which copy button shows its check mark, and until when.
    std::optional<std::pair<int, Instant>> access_copied;
    std::optional<gui::Entity<gui::kit::InputState>> blocked_input;
    std::optional<gui::Subscription> blocked_subscription;
    bool roles_open = false;
    float roles_openness = 0.0f;
    core::roles::Library roles;
    std::optional<std::filesystem::path> roles_file;
    /// The agents' pointers, in world units, with their faces and the cards they rest on.
    cursors::Cursors cursors;
    /// The agent key of the agent whose pointer the camera keeps in view and the panel cards follow.
    std::optional<std::string> followed;
    /// The world the minimap keeps while the user drags on it.
    std::optional<core::geom::Rect> minimap_frozen;
    /// The field laid over the note or text node being typed into; `measured` is its content height in
    /// world units, written by the field's layout and read by the next tick.
    struct Typing {
        gui::Entity<gui::kit::InputState> input;
        std::shared_ptr<float> measured;
        NodeId node;
        gui::Subscription subscription;
        bool edited = false;
    };
    std::optional<Typing> typing;
    /// What the inspector last showed: it keeps showing it while it fades out.
    struct Inspected {
        core::input::StyleSummary summary;
        size_t count = 0;
        size_t arrange = 0;
        menu::Facts facts;
    };
    std::optional<Inspected> inspected;
    bool inspector_wanted = false;
    float inspector_openness = 0.0f;
    /// Opens, moves or drops the field to match the editor's text edit; run before each frame's layout.
    void sync_typing(gui::Window& window, Cx& cx);
    std::optional<gui::AnyElement> render_typing(gui::Window& window, Cx& cx);
    void typing_key(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx);
    /// Grows the edited node to the field's content (text nodes also shrink; notes never do).
    void fit_typing(Cx& cx);

private:
    double seconds(Instant now) const;
    core::input::Mods mods(const gui::Modifiers& modifiers) const;
    std::optional<core::geom::V2> stage_point(gui::Point point) const;
    bool over_chrome(gui::Point point) const;
    void apply_settings();

public:
    /// Ends an open text edit as Escape would.
    void close_text_edit(Cx& cx);

private:
    core::geom::Camera base_camera() const;
    core::geom::V2 stage_center() const;
    void paint_stage(gui::Bounds bounds, gui::Window& window, gui::App& app);
    void paint_overlay(gui::Bounds bounds, gui::Window& window);
    void paint_sketches(QPainter& painter) const;
    /// The first fit of the camera to the canvas, kept while the stage settles and the camera stays.
    void keep_first_fit();
    /// The stage's drawing and its window-level pointer handling, under everything else.
    gui::AnyElement stage_layer(Cx& cx);
    /// The overlay's drawing and the cursor of the tool.
    gui::AnyElement overlay_layer(Cx& cx);
    /// The floating chrome: toolbar, palette, zoom and whichever panels are open.
    void add_chrome(gui::Div& root, gui::Window& window, Cx& cx);
    /// A size badge over each box an agent is dragging out.
    void add_badges(gui::Div& root) const;
    /// Notes the stage's bounds as laid out; true when they changed, for the next frame to use.
    bool adopt_stage(gui::Bounds bounds);
    /// Where a card dragged from the palette would land, in stage pixels.
    std::optional<core::geom::Rect> drop_outline() const;
    void palette_input(gui::Div& button, cards::Slot slot, std::string run, Cx& cx);

    gui::Div toolbar(Cx& cx);
    gui::Div palette(Cx& cx);
    /// The world point at the centre of the stage, where the camera is heading.
    core::geom::V2 view_centre() const;
    /// `origin` moved on by (32, 32) until no node has exactly that origin.
    core::geom::V2 free_origin(core::geom::V2 origin) const;
    /// The top-left corner of a `size` box nearest `centre` that covers no node, on a grid of steps.
    core::geom::V2 free_spot(core::geom::V2 centre, core::geom::V2 size) const;
    /// The frame's plan and who is live, handed to the card kinds; the drawing of the planned nodes:
    /// painted runs between the mounted cards, in plan order.
    void mount_nodes(gui::Div& root, gui::Window& window, Cx& cx);
    /// A live card's body; one a view gives is kept while its card keeps its size.
    std::optional<gui::AnyElement> live_body(
        cards::CardKind& kind, const core::scene::Node& node, gui::Window& window, Cx& cx);
    std::optional<gui::AnyElement> card_element(
        const core::lod::Visible& entry, const core::scene::Node& node, gui::Window& window, Cx& cx);
    /// Opens the folder picker for the first card that asks; the others get no folder.
    void take_folder_asks(Cx& cx);
    void folder_answer(NodeId card, std::optional<std::filesystem::path> folder, Cx& cx);
    void palette_move(const gui::MouseMoveEvent& event, Cx& cx);
    gui::AnyElement render_minimap(Cx& cx);
    /// The scene's bounds, walked again only after the scene changed.
    const std::optional<core::geom::Rect>& scene_bounds();
    void paint_minimap(gui::Bounds bounds, gui::Window& window);
    void paint_minimap_nodes(MinimapCache& cache, gui::Size size, float scale, uint64_t selection);
    /// Centres the view on the world point under a window point of the minimap, while it is held.
    void minimap_to(gui::Point point, Cx& cx);
    void palette_release(const gui::MouseUpEvent& event, Cx& cx);
    gui::Div zoom_controls(Cx& cx);
    gui::Div prefs_panel(Cx& cx);
    std::optional<gui::Div> render_export(Cx& cx);
    gui::Div render_menu(Cx& cx);
    gui::Div layers_panel(Cx& cx);
    gui::Div agents_button(Cx& cx);
    gui::Div access_panel(gui::Window& window, Cx& cx);
    gui::Div roles_panel(Cx& cx);
    /// Kept role `index` as a row: a click adds it to the canvas, its hover button removes it.
    gui::Div render_role(size_t index, const std::string& name, bool agent_chosen, Cx& cx);
    /// Keeps the pointers and the followed agent moving; true when something shown moved.
    bool move_pointers(Instant now, Cx& cx);
    /// Asks for a frame of the pointers' old and new areas alone; false when only a whole one will do.
    bool refresh_pointers(Cx& cx);
    /// What a frame shows of the roster, which tells of its changes to no one: the members and the recent
    /// rows of the IDE and TASKS cards.
    struct RosterShown {
        std::vector<agents::Member> members;
        std::vector<agents::TrailRow> ide, tasks;
        bool operator==(const RosterShown&) const = default;
    };
    RosterShown roster_shown() const;
    /// Asks for a frame of the cards whose recent rows changed since the last build; false when the
    /// members changed too, or only a whole frame will do.
    bool refresh_trails(const RosterShown& shown, Cx& cx);
    /// A pointer as the last built frame laid it out, where its chip was laid out, and how far repaints
    /// of that frame have moved it since.
    struct DrawnPointer {
        cursors::Mark mark;
        std::optional<gui::Bounds> chip;
        std::shared_ptr<cursors::Moved> moved;
    };
    /// The window area a pointer drawn as `mark` covers; `chip` where its chip lies, if known.
    gui::Bounds pointer_area(const cursors::Mark& mark, std::optional<gui::Bounds> chip) const;
    /// The card a roster move sends its pointer to, and the spot on it; none without a card.
    std::optional<cursors::Place> place_of(const agents::Move& move);
    /// Writes the roles file; the error's text when it could not be written.
    std::optional<std::string> save_roles();

public:
    /// Writes the access settings, making the data folder when it is not there yet.
    void keep_access();

private:
    /// The agents' bridge, the roles and the roster, at construction.
    void start_agents(const ViewOptions& options);
    /// Row `index` of `rows`.
    gui::Div render_layer(size_t index, const std::vector<layers::LayerRow>& rows, Cx& cx);
    /// The style inspector: none unless in design mode with a selection or a drawing tool.
    std::optional<gui::Div> inspector(Cx& cx);

    /// Only the view that was not moved from saves as it goes.
    struct Live {
        bool live = true;
        Live() = default;
        Live(Live&& other) noexcept
            : live(std::exchange(other.live, false))
        {
        }
        Live& operator=(Live&& other) noexcept
        {
            live = std::exchange(other.live, false);
            return *this;
        }
    };
    Live m_live;
    SaveSchedule m_schedule;
    std::array<std::optional<NodeId>, 9> m_live_panels {};
    std::optional<uint64_t> m_live_panels_revision;
    std::shared_ptr<const std::vector<layers::LayerRow>> m_layer_rows
        = std::make_shared<const std::vector<layers::LayerRow>>();
    std::optional<uint64_t> m_layer_rows_revision;
    /// Live cards of each kind this frame, for the kinds' `sync`.
    std::vector<std::pair<cards::CardKind*, std::vector<NodeId>>> m_live_by_kind;
    /// Cards drawn live this frame, by id.
    std::vector<NodeId> m_mounted;
    /// Of those, the cards whose body a kind gave: they take the pointer.
    std::vector<NodeId> m_taking;
    std::shared_ptr<access::TokenStore> m_tokens;
    std::shared_ptr<agents::Roster> m_roster;
    std::unique_ptr<AgentBridge> m_bridge;
    std::shared_ptr<MinimapCache> m_minimap_cache;
    /// Two lists for the paint callbacks, so that a frame copies its plan without allocating.
    std::array<std::shared_ptr<std::vector<core::lod::Visible>>, 2> m_plan_lists;
    std::shared_ptr<paint::Scratch> m_paint_scratch;
    std::optional<uint64_t> m_bounds_revision;
    std::optional<core::geom::Rect> m_scene_bounds;
    Instant m_last_drift {};
    std::optional<RosterShown> m_roster_drawn;
    /// The pointers the last frame drew, by agent.
    std::shared_ptr<std::map<std::string, DrawnPointer>> m_drawn_pointers
        = std::make_shared<std::map<std::string, DrawnPointer>>();
    Instant m_last_rejoin {};
    Instant m_created {};
    Instant m_last_tick {};
    window_host::Ticks<CanvasView> m_ticks { [](CanvasView& self, Cx& cx) { return self.tick(cx); } };
    float m_wheel_remainder = 0.0f;
    double m_pinch_remainder = 0.0;
    /// Zooms `steps` eighth octaves about a stage point, as the wheel and the pinch do.
    void zoom_at(core::geom::V2 at, int steps, Cx& cx);
    /// What an export would picture now, for the export panel.
    exports::Measure m_export_measure;
    /// Whether the last export's nodes are those picked now, for the measure's `members` it was asked at.
    std::optional<std::pair<uint64_t, bool>> m_export_picks;
    bool export_picks();
};

} // namespace canvas::view
