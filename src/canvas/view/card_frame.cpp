// Cards on the stage: which are live, their frame, the painted runs between them, where new cards go,
// the folder picker of terminal cards and the palette's drag.
#include "canvas/view/canvas_view.hpp"

#include "canvas/view/paint.hpp"
#include "gui/element/elements.hpp"
#include "gui/element/kept.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/platform/window.hpp"
#include "shell/frame_trace.hpp"
#include "ui/glass.hpp"
#include "ui/plan_view/widgets.hpp"

#include <QPainter>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>

namespace palette = gui::kit::palette;

namespace canvas::view {

namespace {

using core::geom::V2;
using core::scene::NodeKind;
using gui::px;
using gui::rgb;
using gui::rgba;

// Handed to the frame plan in mount_nodes. The detail each planned entry comes back with decides
// whether it can become a live card or is only painted.
constexpr core::lod::LodConfig CARD_STAGE_LOD { std::nullopt, 0.4, 120.0, 32.0, 0.1 };
/// World units planned around the visible area, so nodes just outside are ready.
constexpr double CARD_PLAN_MARGIN = 200.0;
/// Pixels the pointer moves before a press on the palette becomes a drag.
constexpr float PALETTE_DRAG_START = 6.0f;

/// Halves away from zero, as the canvas's whole units are.
double whole_units(double value)
{
    return std::round(value);
}

// Builds the frame at the node's world size. Zoom is not applied here: card_element scales the
// finished shell, so the lengths in this function are world units.
gui::Div card_shell(NodeId id, cards::Icon icon, std::string title, bool selected,
    std::optional<gui::AnyElement> extra, gui::AnyElement body, V2 size)
{
    gui::Div bar = gui::div();
    bar.id(gui::ElementId("canvas-card-title", id.value))
        .flex_none()
        .h(px(float(cards::TITLE_HEIGHT)))
        .p_x(px(10))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(7))
        .border_b_1()
        .border_color(rgba(palette::HAIRLINE))
        .text_xs()
        .text_color(rgb(palette::TEXT_SECONDARY))
        .child(plan_view::widgets::icon(gui::SharedString(std::string(icon.path)), icon.colour, 13.0f))
        .child(gui::div().flex_1().min_w_0().overflow_hidden().whitespace_nowrap().text_ellipsis().child(
            gui::SharedString(std::move(title))));
    // Comes after the title, which takes the spare width, so the extra sits at the right end of
    // the bar and a long title is cut with an ellipsis instead of pushing it out.
    if (extra)
        bar.child(std::move(*extra));
    gui::Div shell = gui::div();
    shell.id(gui::ElementId("canvas-card", id.value))
        .w(px(float(size.x)))
        .h(px(float(size.y)))
        .flex()
        .flex_col()
        .rounded(px(10))
        .border_1()
        .border_color(selected ? rgba(palette::tint(palette::ACCENT, 0xcc)) : rgba(palette::STROKE))
        .bg(rgb(palette::CANVAS_CARD))
        .overflow_hidden()
        .occlude()
        // Its size is the node's: what a card's body shows repaints the card alone.
        .confine()
        .child(std::move(bar))
        .child(gui::div().flex_1().flex_basis(px(0)).min_h_0().relative().child(std::move(body)));
    return shell;
}

gui::AnyElement elsewhere_notice(cards::Icon icon)
{
    return gui::AnyElement(gui::div()
                               .id("canvas-card-elsewhere")
                               .size_full()
                               .flex()
                               .flex_col()
                               .items_center()
                               .justify_center()
                               .gap(px(8))
                               .text_xs()
                               .text_color(rgb(palette::TEXT_MUTED))
                               .child(plan_view::widgets::icon(
                                   gui::SharedString(std::string(icon.path)), palette::TEXT_MUTED, 20.0f))
                               .child(gui::SharedString(std::string("This panel is live on another card"))));
}

// Takes the error code overload, so a missing or unreadable folder gives false instead of
// throwing. Relative paths are refused, since they would mean something else whenever the
// process's working directory changed.
bool is_absolute_folder(const std::filesystem::path& path)
{
    std::error_code code;
    return path.is_absolute() && std::filesystem::is_directory(path, code);
}

} // namespace

// The body size of the kind's live card in world units, or zero by zero when the kind has no card.
// A card lower than the 30 unit title gives height 0, not a negative one.
std::pair<float, float> CanvasView::room_under_title(core::scene::PanelKind kind)
{
    std::optional<NodeId> id = live_panel(kind);
    const core::scene::Node* node = id ? editor.scene.get(*id) : nullptr;
    if (!node)
        return { 0.0f, 0.0f };
    return { float(node->rect.w), std::max(float(node->rect.h) - 30.0f, 0.0f) };
}

// The header grows with the rows of the recent trail: at most three, or one on a card lower than
// 300. A trail of 5 on a card 400 high gives 3 rows, a header of 49 + 66 = 115 and 285 left for
// the body. With no trail the header is the bare 30.
std::optional<CanvasView::IdeRoom> CanvasView::ide_room(size_t trail)
{
    std::optional<NodeId> id = live_panel(core::scene::PanelKind::Ide);
    const core::scene::Node* node = id ? editor.scene.get(*id) : nullptr;
    if (!node)
        return std::nullopt;
    size_t rows = std::min(trail, node->rect.h < 300.0 ? size_t(1) : size_t(3));
    float header = rows == 0 ? 30.0f : 49.0f + 22.0f * float(rows);
    return IdeRoom { *id, header, float(node->rect.w), std::max(float(node->rect.h) - header, 0.0f) };
}

// Cached against the scene's revision, so repeated calls in a frame cost one comparison. The
// reference points at the member array, so a call after a scene edit rewrites what an earlier
// caller still holds. Slots are indexed by the panel kind's numeric value, which must stay below
// 9.
const std::array<std::optional<NodeId>, 9>& CanvasView::live_panels()
{
    uint64_t revision = editor.scene.revision();
    if (m_live_panels_revision == revision)
        return m_live_panels;
    m_live_panels_revision = revision;
    m_live_panels = {};
    for (const auto& [z, id] : editor.scene.z_order()) {
        const core::scene::Node* node = editor.scene.get(id);
        const auto* panel = node ? node->kind.as<NodeKind::Panel>() : nullptr;
        if (!panel)
            continue;
        std::optional<NodeId>& slot = m_live_panels[size_t(panel->panel)];
        // The smallest id wins whatever the stacking, so raising another card of the same kind
        // does not move the live panel to it.
        if (!slot || id < *slot)
            slot = id;
    }
    return m_live_panels;
}

// Half the viewport is in pixels and is divided by the zoom to get world units: with pan.x 100, a
// viewport 800 wide and zoom 2, the centre is at 100 + 200 = 300.
V2 CanvasView::view_centre() const
{
    core::geom::Camera camera = base_camera();
    return { camera.pan.x + editor.viewport.x / 2.0 / camera.zoom,
        camera.pan.y + editor.viewport.y / 2.0 / camera.zoom };
}

// Avoids only an origin that is exactly taken; cards may still overlap. Each clash steps 32 right
// and down, so cards added at the same place form a cascade with their title bars showing. The
// loop ends because the scene holds a finite number of nodes.
V2 CanvasView::free_origin(V2 origin) const
{
    for (;;) {
        bool taken = false;
        for (const auto* node : editor.scene.iter())
            if (node->rect.x == origin.x && node->rect.y == origin.y) {
                taken = true;
                break;
            }
        if (!taken)
            return origin;
        origin = { origin.x + 32.0, origin.y + 32.0 };
    }
}

// Returns the top left corner for a card of this size, as near to the wanted centre as the 64 unit
// grid allows. Connectors do not count as obstacles. After 40 rings, 2560 units out on each axis,
// it settles for a spot that may overlap.
V2 CanvasView::free_spot(V2 centre, V2 size) const
{
    constexpr double STEP = 64.0;
    constexpr int RINGS = 40;
    constexpr double GAP = 16.0;
    V2 start { whole_units(centre.x) - size.x / 2.0, whole_units(centre.y) - size.y / 2.0 };
    auto free = [&](V2 at) {
        for (const auto* node : editor.scene.iter()) {
            if (node->is_connector())
                continue;
            const core::geom::Rect& r = node->rect;
            // Rectangles closer than GAP on both axes collide. The comparisons are strict, so a
            // distance of exactly 16 is free: beside a node from x 0 to 100, a spot at x 116
            // passes.
            if (at.x < r.x + r.w + GAP && r.x < at.x + size.x + GAP && at.y < r.y + r.h + GAP
                && r.y < at.y + size.y + GAP)
                return false;
        }
        return true;
    };
    if (free(start))
        return start;
    // Ring by ring outwards, the nearest free spot of each ring first.
    for (int ring = 1; ring <= RINGS; ++ring) {
        std::optional<V2> best;
        double best_distance = 0;
        for (int i = -ring; i <= ring; ++i)
            for (int j = -ring; j <= ring; ++j) {
                // Keeps only the ring's outer edge, as the offsets inside it were tried by the
                // earlier rings.
                if (std::max(std::abs(i), std::abs(j)) != ring)
                    continue;
                V2 at { start.x + i * STEP, start.y + j * STEP };
                double distance = double(i * i + j * j);
                // The distance is compared first, so the walk over the whole scene in free runs
                // only for a spot that would win. Equal distances keep the first one found: in
                // ring 1 the spot to the left, i = -1 and j = 0, beats the ones above, below and
                // to the right.
                if ((!best || distance < best_distance) && free(at)) {
                    best = at;
                    best_distance = distance;
                }
            }
        if (best)
            return *best;
    }
    return free_origin(start);
}

// Keeps the palette from making a second card of a kind: if one exists the view flies to it and
// the point is ignored. Otherwise a card of the slot's default size is added and selected.
void CanvasView::place_panel(core::scene::PanelKind kind, std::optional<V2> point, Cx& cx)
{
    // The card with the smallest id is the kind's live one; the palette goes there.
    std::optional<NodeId> existing = live_panels()[size_t(kind)];
    if (existing) {
        if (auto camera = editor.camera_for_node(*existing))
            fly_to(*camera, cx);
        // The command below names no node, so the selection has to be set before it runs.
        editor.scene.select(*existing);
        // Gone to, it shows whole: above whatever was laid over it.
        apply(editor.run(core::input::Command(core::input::Command::Kind::BringToFront)), cx);
        cx.notify();
        return;
    }
    V2 size = cards::new_card_size(cards::panel_slot(kind));
    // A given point becomes the card's centre even if something already lies there. Only without a
    // point is a free spot searched around the middle of the view.
    V2 origin = point ? V2 { whole_units(point->x) - size.x / 2.0, whole_units(point->y) - size.y / 2.0 }
                      : free_spot(view_centre(), size);
    core::geom::Rect rect { origin.x, origin.y, size.x, size.y };
    std::string label(core::scene::panel_word(kind));
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char can hold.
    std::transform(
        label.begin(), label.end(), label.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    // Insertion and label share one edit, so they are recorded as a single "Add card" step.
    auto [id, effects] = editor.edit("Add card", [&](core::scene::Scene& scene) {
        NodeId added = scene.insert(NodeKind { NodeKind::Panel { kind } }, rect);
        scene.update(added, [&](core::scene::Node& node) { node.label = label; });
        return added;
    });
    apply(std::move(effects), cx);
    editor.scene.select(id);
    cx.notify();
}

// Picks the folder a new agent card starts with: that of the agent terminal with the highest id
// whose folder still exists, then the last one chosen in the picker. Empty when neither can be
// used.
std::optional<std::filesystem::path> CanvasView::agent_folder() const
{
    std::optional<NodeId> newest;
    std::optional<std::filesystem::path> folder;
    for (const auto* node : editor.scene.iter()) {
        const auto* terminal = node->kind.as<NodeKind::Terminal>();
        if (!terminal || (terminal->run != "claude" && terminal->run != "codex") || terminal->cwd.empty())
            continue;
        std::filesystem::path cwd(terminal->cwd);
        // The id test comes first, so the disk is asked only about a card that would replace the
        // current pick. A newer card whose folder is gone is passed over in favour of an older
        // one.
        if ((!newest || *newest < node->id) && is_absolute_folder(cwd)) {
            newest = node->id;
            folder = cwd;
        }
    }
    if (folder)
        return folder;
    // Checked again on each call, since the folder may have been removed after it was chosen.
    if (last_agent_folder && is_absolute_folder(*last_agent_folder))
        return last_agent_folder;
    return std::nullopt;
}

// Adds a terminal card centred on the point, or on the view without one, selects it and asks for
// keyboard focus. The run text decides whether it is treated as an agent or as a shell.
NodeId CanvasView::add_terminal(std::string run, std::optional<V2> point, Cx& cx)
{
    V2 centre = point.value_or(view_centre());
    // 360 and 220 are half of the 720 by 440 card: a centre of (1000, 500) gives the origin (640,
    // 280), moved on by 32 while a node already starts there.
    V2 origin = free_origin({ whole_units(centre.x) - 360.0, whole_units(centre.y) - 220.0 });
    std::string cwd;
    bool agent = run == "claude" || run == "codex";
    // The folder stays empty for a shell, and for an agent when no usable folder is known.
    if (agent)
        if (auto folder = agent_folder())
            cwd = folder->string();
    auto [id, effects] = editor.edit("Add terminal", [&](core::scene::Scene& scene) {
        return scene.insert(
            NodeKind { NodeKind::Terminal { run, cwd } }, { origin.x, origin.y, 720.0, 440.0 });
    });
    apply(std::move(effects), cx);
    editor.scene.select(id);
    // An agent waits on its card to be started in its folder; a shell starts at once.
    if (auto* kind = cards.kind(cards::Slot::Terminal); kind && !agent)
        kind->added(id, cx);
    // Only noted here. The next mount_nodes hands the focus over, once the kind has been synced
    // with the new card.
    focus_request = id;
    cx.notify();
    return id;
}

// Unlike add_terminal, this tells the kind about the card at once in every case, makes the
// selection optional and does not ask for focus.
NodeId CanvasView::add_browser(std::optional<V2> point, std::string address, bool select, Cx& cx)
{
    V2 centre = point.value_or(view_centre());
    V2 origin = free_origin({ whole_units(centre.x) - 480.0, whole_units(centre.y) - 320.0 });
    auto [id, effects] = editor.edit("Add browser", [&](core::scene::Scene& scene) {
        NodeKind::Browser browser;
        // Moves the address out, so the edit callback is good for a single run.
        browser.url = std::move(address);
        return scene.insert(NodeKind { std::move(browser) }, { origin.x, origin.y, 960.0, 640.0 });
    });
    apply(std::move(effects), cx);
    if (select)
        editor.scene.select(id);
    if (auto* kind = cards.kind(cards::Slot::Browser))
        kind->added(id, cx);
    cx.notify();
    return id;
}

// Tells whether a window position lies over one of the floating panels. Bounds count only together
// with the panel's own open state. Right and bottom edges are exclusive, and bounds not yet
// recorded never match.
bool CanvasView::over_panel(gui::Point point) const
{
    auto inside = [&](const std::optional<gui::Bounds>& b) {
        return b && point.x >= b->origin.x && point.y >= b->origin.y && point.x < b->origin.x + b->size.width
            && point.y < b->origin.y + b->size.height;
    };
    return (layers_openness > 0.0f && inside(spots->layers)) || (design && inside(spots->inspector))
        || (menu && inside(spots->menu)) || (exporting.shown > 0.0f && inside(spots->exporter))
        || (prefs.openness > 0.0f && inside(spots->prefs)) || (roles_openness > 0.0f && inside(spots->roles));
}

// Decides whether the pointer at a stage position belongs to a card's body instead of the canvas.
// Anything that gives the canvas priority answers false first: design mode, another tool, held
// space, a gesture under way or a selection handle under the pointer.
bool CanvasView::over_live_body(V2 at)
{
    if (design || editor.tool != core::input::Tool::Select || editor.space_held || !editor.gesture.is_idle()
        || editor.handle_at(at))
        return false;
    // The hit slop is divided by the zoom as well, so it covers the same number of screen pixels
    // at any zoom.
    const core::geom::Camera& camera = editor.camera;
    V2 world { at.x / camera.zoom + camera.pan.x, at.y / camera.zoom + camera.pan.y };
    auto hit
        = editor.scene.hit_test(world, { editor.hit_slop.x / camera.zoom, editor.hit_slop.y / camera.zoom });
    const core::scene::Node* node = hit ? editor.scene.get(*hit) : nullptr;
    if (!node)
        return false;
    auto slot = cards::slot_of(*node);
    double below = world.y - node->rect.y;
    // The title bar stays with the canvas. The binary search relies on m_taking being sorted,
    // which mount_nodes does at its end.
    if (!slot || below <= cards::TITLE_HEIGHT
        || !std::binary_search(m_taking.begin(), m_taking.end(), node->id))
        return false;
    // On a browser card the strip between the title and 64 world units below the card's top
    // belongs to the body without asking the kind.
    if (*slot == cards::Slot::Browser && below <= 64.0)
        return true;
    cards::CardKind* kind = cards.kind(*slot);
    // The kind gets the position relative to its body, with y counted from below the title: 100
    // units under the card's top arrives as 100 minus TITLE_HEIGHT.
    return !kind || kind->takes_pointer(node->id, { world.x - node->rect.x, below - cards::TITLE_HEIGHT });
}

// Asks the kind for a body and, for kinds whose bodies are views, wraps it so that it is rebuilt
// only when needed. Empty means the kind has nothing to show for this node.
std::optional<gui::AnyElement> CanvasView::live_body(
    cards::CardKind& kind, const core::scene::Node& node, gui::Window& window, Cx& cx)
{
    std::optional<gui::AnyElement> body = kind.body(node.id, node, window, cx);
    if (!body || !kind.bodies_are_views())
        return body;
    // Nearly every frame while agents work is one card's: the others' views are neither rendered nor
    // laid out again. What the view shows comes with its notifies; the digest holds the size it fills and
    // the glass switches, which redraw without a notify.
    constexpr uint64_t KEY = 0x63616e7661732d62ull;
    // Xor with a constant and multiplication by an odd number are both reversible in 64 bits, so
    // two different ids cannot end up with the same key.
    const uint64_t key = (KEY ^ node.id.value) * 0x9e3779b97f4a7c15ull;
    // Multiplying by 4 clears the two low bits for the switches: active glass adds 2, see-through
    // adds 1. Anything else that changes the look without a notify has to be mixed in here too, or
    // the kept body goes stale.
    const uint64_t digest
        = (std::bit_cast<uint64_t>(node.rect.w) * 31 + std::bit_cast<uint64_t>(node.rect.h)) * 4
        + uint64_t(ui::glass::is_active()) * 2 + uint64_t(ui::glass::see_through());
    gui::Kept kept = gui::kept(window, key, digest, [&] {
        std::optional<gui::AnyElement> made = kind.body(node.id, node, window, cx);
        // The kind may have no body left by the time the callback runs, and an empty element then
        // stands in.
        return made ? std::move(*made) : gui::AnyElement(gui::div());
    });
    return gui::AnyElement(std::move(kept.follow_reads().size_full()));
}

// Builds the mounted card for one planned entry, or returns nothing, in which case mount_nodes
// leaves the entry to the painted run. At full detail a panel is always mounted, if need be with a
// notice or blank body; terminals and browsers need a kind that supplies one. As a side effect,
// cards with a live body are added to m_taking.
std::optional<gui::AnyElement> CanvasView::card_element(
    const core::lod::Visible& entry, const core::scene::Node& node, gui::Window& window, Cx& cx)
{
    auto slot = cards::slot_of(node);
    if (!slot || entry.detail != core::lod::Detail::Full)
        return std::nullopt;
    cards::CardKind* kind = cards.kind(*slot);
    cards::Icon icon = cards::icon_of(node);
    std::optional<gui::AnyElement> body;
    std::optional<gui::AnyElement> extra;
    std::string title;
    if (const auto* panel = node.kind.as<NodeKind::Panel>()) {
        title = cards::card_label(node, panel->panel);
        if (live_panels()[size_t(panel->panel)] == node.id) {
            if (kind) {
                body = live_body(*kind, node, window, cx);
                extra = kind->extra(node.id, node, window, cx);
            }
            // Only a real body takes the pointer. The blank filler is left out of m_taking, so
            // over_live_body leaves that card to the canvas.
            if (body)
                m_taking.push_back(node.id);
            else
                body = gui::AnyElement(gui::div().size_full());
            // The recent rows go above the body in a column, and the body shrinks to the remaining
            // height. ide_room works out the matching height for the Ide card.
            if (m_roster
                && (panel->panel == core::scene::PanelKind::Ide
                    || panel->panel == core::scene::PanelKind::Tasks))
                if (auto recent = render_recent(m_roster->trail(panel->panel), node.rect.h))
                    body = gui::AnyElement(
                        gui::div()
                            .size_full()
                            .flex()
                            .flex_col()
                            .child(std::move(*recent))
                            .child(gui::div().flex_1().min_h_0().relative().child(std::move(*body))));
        } else {
            body = elsewhere_notice(icon);
        }
    } else {
        if (!kind)
            return std::nullopt;
        body = live_body(*kind, node, window, cx);
        if (!body)
            return std::nullopt;
        m_taking.push_back(node.id);
        extra = kind->extra(node.id, node, window, cx);
        // The node's own label wins over the kind's title. A terminal labelled "build" shows
        // "build" whatever its kind suggests; with neither it reads "TERMINAL".
        if (auto named = kind->title(node.id, node); named && node.label.empty())
            title = std::move(*named);
        else if (*slot == cards::Slot::Browser)
            title = cards::browser_label(node);
        else
            title = node.label.empty() ? std::string("TERMINAL") : node.label;
    }
    float zoom = float(editor.camera.zoom);
    // Layout happens at world size and only the result is scaled: a 720 by 440 card at zoom 0.5 is
    // laid out in full and shown as 360 by 220, so its contents do not reflow while zooming. The
    // position is already in stage pixels.
    V2 size { node.rect.w, node.rect.h };
    gui::Div shell = card_shell(node.id, icon, std::move(title), editor.scene.is_selected(node.id),
        std::move(extra), std::move(*body), size);
    return gui::AnyElement(gui::div()
                               .absolute()
                               .left(px(float(entry.rect.x)))
                               .top(px(float(entry.rect.y)))
                               .child(gui::zoomed(gui::AnyElement(std::move(shell)),
                                   gui::Size { float(size.x), float(size.y) }, zoom)));
}

// Builds the stage for one frame. The order matters: the plan comes first, then each kind learns
// its live cards, then focus is settled, and only then are bodies requested and placed among the
// painted runs.
void CanvasView::mount_nodes(gui::Div& root, gui::Window& window, Cx& cx)
{
    std::optional<frame_trace::Timed> building(std::in_place, "canvas.draw.build");
    const std::vector<core::lod::Visible>& planned = kept_plan.plan(
        editor.scene, editor.camera, CARD_STAGE_LOD, editor.viewport.x, editor.viewport.y, CARD_PLAN_MARGIN);
    // The last frame's paint callbacks may still hold one list: the other is reused.
    std::shared_ptr<std::vector<core::lod::Visible>> plan;
    // A use count of 1 means only m_plan_lists holds the list, so no pending paint callback can
    // see it change. If both are still in use, a fresh list serves this frame alone.
    for (auto& spare : m_plan_lists)
        if (!spare || spare.use_count() == 1) {
            if (!spare)
                spare = std::make_shared<std::vector<core::lod::Visible>>();
            plan = spare;
            break;
        }
    if (!plan)
        plan = std::make_shared<std::vector<core::lod::Visible>>();
    plan->assign(planned.begin(), planned.end());
    // What an agent drew shows only once its pointer has drawn it.
    if (const auto& hidden = m_bridge->design().shows.hidden(); !hidden.empty())
        std::erase_if(*plan, [&](const core::lod::Visible& entry) { return hidden.contains(entry.id); });
    // Ends the "canvas.draw.build" timing here, so syncing and mounting are not counted in it.
    building.reset();

    // Who is live, told to each kind before any body is asked for.
    std::vector<cards::CardKind*> kinds = cards.kinds();
    // Entries are cleared rather than recreated, which keeps the id lists' memory from frame to
    // frame.
    m_live_by_kind.resize(kinds.size());
    for (size_t index = 0; index < kinds.size(); ++index) {
        m_live_by_kind[index].first = kinds[index];
        m_live_by_kind[index].second.clear();
    }
    // Window rectangles of all planned cards above outline detail, including those too small to
    // mount and panels live elsewhere. Until the stage's bounds are known they are relative to (0,
    // 0).
    card_rects.clear();
    gui::Point origin = spots->stage ? spots->stage->origin : gui::Point {};
    const auto& panels = live_panels();
    for (const core::lod::Visible& entry : *plan) {
        // Far out most of the plan is outlines: their nodes are not read at all.
        if (entry.detail == core::lod::Detail::Outline)
            continue;
        const core::scene::Node* node = entry.node;
        auto slot = node ? cards::slot_of(*node) : std::nullopt;
        if (!slot)
            continue;
        card_rects.push_back(gui::Bounds { { origin.x + float(entry.rect.x), origin.y + float(entry.rect.y) },
            { float(entry.rect.w), float(entry.rect.h) } });
        if (entry.detail != core::lod::Detail::Full)
            continue;
        // Further cards of a panel kind are not reported as live; they show the notice from
        // elsewhere_notice.
        if (const auto* panel = node->kind.as<NodeKind::Panel>();
            panel && panels[size_t(panel->panel)] != entry.id)
            continue;
        if (cards::CardKind* kind = cards.kind(*slot))
            for (auto& [who, ids] : m_live_by_kind)
                if (who == kind)
                    ids.push_back(entry.id);
    }
    // Kinds without a visible card are synced too, with an empty list, which is how they learn
    // that none of theirs is on stage.
    for (auto& [kind, ids] : m_live_by_kind)
        kind->sync(cards::Frame { editor.scene, ids, window, cx, focus_handle,
            m_bridge ? &m_bridge->browser_tools().browsers() : nullptr });
    focused_card.reset();
    for (cards::CardKind* kind : cards.kinds())
        if (auto held = kind->focused(window)) {
            focused_card = held;
            break;
        }
    // Served after the sync, so the kind has been told about a freshly added card. The request is
    // dropped after one try, even if its node has been deleted meanwhile.
    if (focus_request) {
        const core::scene::Node* node = editor.scene.get(*focus_request);
        auto slot = node ? cards::slot_of(*node) : std::nullopt;
        if (cards::CardKind* kind = slot ? cards.kind(*slot) : nullptr)
            kind->focus(*focus_request, window);
        focus_request.reset();
    }

    // Painted runs between the mounted cards keep the plan's order on screen.
    m_mounted.clear();
    // Refilled by card_element in the loop below, in stacking order until the sort at the end.
    m_taking.clear();
    auto weak = cx.weak_entity();
    // Adds a canvas element that paints the plan entries from begin up to but not including end.
    // The callback shares ownership of the plan, as painting happens after this function has
    // returned, and holds the view weakly, so nothing is drawn once the view is gone.
    auto painted_run = [&](size_t begin, size_t end) {
        root.child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
            [weak, plan, begin, end](gui::Bounds bounds, int&, gui::Window& w, gui::App& app) {
                (void)weak.update(app, [&](CanvasView& view, Cx&) {
                    auto traced = frame_trace::span("canvas.draw");
                    QPainter& painter = w.painter();
                    painter.save();
                    // Intersecting keeps any clip already set by the surroundings, and the
                    // translation lets nodes be drawn in stage coordinates. The save and restore
                    // around it keep both from leaking into later elements.
                    painter.setClipRect(
                        QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height),
                        Qt::IntersectClip);
                    painter.translate(bounds.origin.x, bounds.origin.y);
                    V2 size { double(bounds.size.width), double(bounds.size.height) };
                    std::span<const core::lod::Visible> run(plan->data() + begin, end - begin);
                    // Made on the first paint and then shared by all runs and frames.
                    if (!view.m_paint_scratch)
                        view.m_paint_scratch = paint::make_scratch();
                    paint::draw_nodes(painter,
                        { &view.editor.scene, view.editor.camera, size, run, view.editor.editing,
                            &view.bridge().links().lit, view.m_paint_scratch.get() });
                    painter.restore();
                });
            })
                       .absolute()
                       .inset_0());
    };
    size_t run_start = 0;
    // Children are added in plan order, so a painted node can lie above one card and below the
    // next. With five entries and cards at 1 and 3, the children are run 0, card 1, run 2, card 3
    // and run 4.
    for (size_t index = 0; index < plan->size(); ++index) {
        const core::lod::Visible& entry = (*plan)[index];
        const core::scene::Node* node = entry.node;
        if (!node || entry.detail != core::lod::Detail::Full)
            continue;
        auto card = card_element(entry, *node, window, cx);
        if (!card)
            continue;
        // Two cards in a row leave nothing between them, so no empty run is added.
        if (index > run_start)
            painted_run(run_start, index);
        run_start = index + 1;
        root.child(std::move(*card));
        m_mounted.push_back(entry.id);
    }
    if (plan->size() > run_start)
        painted_run(run_start, plan->size());
    // Sorted by id for lookups; over_live_body needs m_taking in this order.
    std::sort(m_mounted.begin(), m_mounted.end());
    std::sort(m_taking.begin(), m_taking.end());
}

// Opens the folder dialog for the first terminal card that asks. While a dialog is open, or once
// one card has been picked here, the other askers are told at once that no folder was chosen, so
// none is left waiting.
void CanvasView::take_folder_asks(Cx& cx)
{
    cards::CardKind* kind = cards.kind(cards::Slot::Terminal);
    if (!kind)
        return;
    std::optional<NodeId> opening;
    for (NodeId card : kind->folder_asks()) {
        if (folder_picking || opening)
            kind->folder_chosen(card, false, cx);
        else
            opening = card;
    }
    if (!opening)
        return;
    NodeId card = *opening;
    folder_picking = card;
    gui::PathPromptOptions options;
    options.files = false;
    options.directories = true;
    options.multiple = false;
    options.prompt = "Choose folder";
    // The dialog is awaited in a detached task that holds the view weakly, so the view may go away
    // while it is open. The card is carried by id, not by pointer, because the scene can change
    // meanwhile.
    cx.spawn([options, card](gui::WeakEntity<CanvasView> weak, gui::AsyncApp async) -> gui::Task<> {
          auto asked = async.update([&](gui::App& app) { return app.prompt_for_paths(options); });
          if (!asked)
              co_return;
          auto answer = co_await std::move(*asked);
          // Stays empty when the dialog fails, is cancelled or returns something that is not an
          // existing absolute folder; folder_answer treats all of these as no choice.
          std::optional<std::filesystem::path> folder;
          if (answer && *answer && !(*answer)->empty() && is_absolute_folder((*answer)->front()))
              folder = (*answer)->front();
          (void)weak.update(async, [&](CanvasView& view, Cx& vcx) { view.folder_answer(card, folder, vcx); });
      }).detach();
}

// Finishes what take_folder_asks began: writes the folder into the terminal node, then tells the
// kind.
void CanvasView::folder_answer(NodeId card, std::optional<std::filesystem::path> folder, Cx& cx)
{
    // Cleared before the early returns, so a card deleted while the dialog was open does not block
    // later pickers.
    folder_picking.reset();
    const core::scene::Node* node = editor.scene.get(card);
    const auto* terminal = node ? node->kind.as<NodeKind::Terminal>() : nullptr;
    cards::CardKind* kind = cards.kind(cards::Slot::Terminal);
    if (!terminal || !kind)
        return;
    if (!folder) {
        kind->folder_chosen(card, false, cx);
        return;
    }
    // Copied because the edit below replaces the node's kind, which terminal points into.
    std::string run = terminal->run;
    if (run == "claude" || run == "codex")
        last_agent_folder = folder;
    // Runs before folder_chosen, so the kind finds the new folder in the scene when it is told to
    // go ahead.
    apply(editor.edit("Choose folder",
              [&](core::scene::Scene& scene) {
                  scene.update(card, [&](core::scene::Node& changed) {
                      changed.kind = NodeKind { NodeKind::Terminal { run, folder->string() } };
                  });
              }),
        cx);
    kind->folder_chosen(card, true, cx);
    focus_request = card;
    cx.notify();
}

// Starts as a plain click: pressed keeps the starting point, at follows the pointer, and
// palette_move turns it into a drag.
void CanvasView::palette_press(cards::Slot slot, std::string run, gui::Point at, Cx& cx)
{
    palette_drag = PaletteDrag { slot, std::move(run), at, at, false };
    cx.notify();
}

// Needs a press in progress, as palette_drag is read without a check.
void CanvasView::palette_move(const gui::MouseMoveEvent& event, Cx& cx)
{
    // A move without the left button held means the press is over, so a release that did not
    // arrive here cannot leave a drag hanging.
    if (event.pressed_button != gui::MouseButton::Left) {
        palette_drag.reset();
    } else {
        palette_drag->at = event.position;
        // Measures the larger of the two axis distances: 5 across and 5 down counts as 5 and stays
        // a click, while 7 across starts a drag. Once set, dragging stays set even if the pointer
        // returns to its start.
        float moved = std::max(std::abs(event.position.x - palette_drag->pressed.x),
            std::abs(event.position.y - palette_drag->pressed.y));
        if (moved > PALETTE_DRAG_START)
            palette_drag->dragging = true;
    }
    cx.notify();
}

// Ends the press and adds the card. Like palette_move it needs palette_drag to be set; the state
// is taken out first, so every early return leaves it cleared.
void CanvasView::palette_release(const gui::MouseUpEvent& event, Cx& cx)
{
    PaletteDrag drag = std::move(*palette_drag);
    palette_drag.reset();
    cx.notify();
    if (event.button != gui::MouseButton::Left)
        return;
    // Stays empty for a click, and the card then goes to the middle of the view or a free spot
    // near it. Only a real drag supplies the drop position, converted to world units.
    std::optional<V2> point;
    if (drag.dragging) {
        auto at = stage_point(event.position);
        if (!at)
            return; // dropped off the stage
        point = V2 { at->x / editor.camera.zoom + editor.camera.pan.x,
            at->y / editor.camera.zoom + editor.camera.pan.y };
    }
    // Slots other than Terminal and Browser are cast straight to a panel kind, so the panel slots
    // must keep the same numeric values as PanelKind.
    if (drag.slot == cards::Slot::Terminal)
        add_terminal(drag.run, point, cx);
    else if (drag.slot == cards::Slot::Browser)
        add_browser(point, "about:blank", true, cx);
    else
        place_panel(core::scene::PanelKind(uint8_t(drag.slot)), point, cx);
}

} // namespace canvas::view
