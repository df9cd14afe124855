// The editor's state, its undo-step protocol and the discrete commands.
#include "orvilan_canvas_core/input.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace orvilan_canvas_core::input {

namespace {

// Must stay ascending: ZoomIn takes the first step above its target, while ZoomOut and
// camera_for_bounds keep the last one that still qualifies.
constexpr std::array<double, 14> ZOOM_STEPS { 0.1, 0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1.0, 1.1, 1.25, 1.5, 2.0,
    3.0, 4.0 };

Rect united(const Rect& a, const Rect& b)
{
    // Works on corners and derives the size from them: {0, 0, 10, 10} and {20, 5, 10, 10} give {0,
    // 0, 30, 15}. fmin and fmax pass over a NaN when the other side is a number.
    double x = std::fmin(a.x, b.x);
    double y = std::fmin(a.y, b.y);
    return { x, y, std::fmax(a.x + a.w, b.x + b.w) - x, std::fmax(a.y + a.h, b.y + b.h) - y };
}

char32_t lowered(char32_t c)
{
    // Folds ASCII capitals only, so Shift or Caps Lock does not change which shortcut a letter
    // finds; other characters pass through.
    return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

} // namespace

bool Effects::is_empty() const
{
    // A field added to Effects has to be tested here too, or an Effects carrying only that change
    // would count as empty.
    return requests.empty() && !redraw && !camera_changed && !scene_changed && !selection_changed
        && !tool_changed && !history_changed && !view_to_save;
}

std::optional<Tool> from_shortcut(char32_t character)
{
    switch (lowered(character)) {
    case U'v':
        return Tool::Select;
    case U'h':
        return Tool::Hand;
    case U'f':
        return Tool::Frame;
    case U'n':
        return Tool::Note;
    case U'r':
        return Tool::Rect;
    case U'o':
        return Tool::Ellipse;
    case U'd':
        return Tool::Diamond;
    case U'l':
        return Tool::Line;
    case U'a':
        return Tool::Arrow;
    case U'c':
        return Tool::Connector;
    case U't':
        return Tool::Text;
    case U'p':
        return Tool::Pen;
    case U'e':
        return Tool::Eraser;
    default:
        return std::nullopt;
    }
}

Command Command::align(Alignment a)
{
    Command c(Kind::Align);
    c.alignment = a;
    return c;
}

Command Command::distribute(Axis a)
{
    Command c(Kind::Distribute);
    c.axis = a;
    return c;
}

Command Command::nudge(V2 offset)
{
    Command c(Kind::Nudge);
    c.offset = offset;
    return c;
}

Command Command::set_tool(Tool tool)
{
    Command c(Kind::SetTool);
    c.tool = tool;
    return c;
}

// One merge key per node: node 7 gives "text:7", so these keys cannot make History fold the steps
// of two different nodes together.
std::string text_key(NodeId id)
{
    return "text:" + std::to_string(id.value);
}

// Applies the edit kinds that suit a shape and returns whether the style really changed.
// Non-finite numbers are ignored and others are clamped: a stroke width of 100 becomes 64, and the
// same edit repeated returns false.
bool edit_shape_style(ShapeStyle& style, const StyleEdit& edit, bool fillable, bool rounded)
{
    ShapeStyle before = style;
    switch (edit.kind) {
    case StyleEdit::Kind::Fill:
        // The fill can be cleared only while a stroke remains, and the stroke below only while a
        // fill remains, so an edit cannot strip a shape of its last visible part.
        if (fillable && (edit.color || style.stroke))
            style.fill = edit.color;
        break;
    case StyleEdit::Kind::Stroke:
        if (edit.color || (fillable && style.fill))
            style.stroke = edit.color;
        break;
    case StyleEdit::Kind::StrokeWidth:
        if (std::isfinite(edit.number))
            style.stroke_width = std::clamp(edit.number, 0.5, 64.0);
        break;
    case StyleEdit::Kind::Radius:
        if (rounded && std::isfinite(edit.number))
            style.radius = std::clamp(edit.number, 0.0, 400.0);
        break;
    case StyleEdit::Kind::Opacity:
        if (std::isfinite(edit.number))
            style.opacity = std::clamp(edit.number, 0.1, 1.0);
        break;
    case StyleEdit::Kind::TextSize:
    case StyleEdit::Kind::TextColor:
    case StyleEdit::Kind::Align:
        break;
    }
    return !(style == before);
}

Editor::Editor(Scene scene_)
    : scene(std::move(scene_))
{
}

Effects Editor::take_effects()
{
    // Hands over what has gathered since the last call and leaves an empty Effects behind, so a
    // change is reported once.
    return std::exchange(effects, Effects {});
}

V2 Editor::world(V2 screen) const
{
    // Undoes the camera's mapping: with pan.x = 10 and zoom 2, screen x 100 is world x 60.
    return { camera.pan.x + screen.x / camera.zoom, camera.pan.y + screen.y / camera.zoom };
}

V2 Editor::slop() const
{
    // hit_slop is in pixels; dividing by the zoom keeps the reach the same on screen, so 8 pixels
    // are 16 world units at zoom 0.5.
    return { hit_slop.x / camera.zoom, hit_slop.y / camera.zoom };
}

void Editor::camera_moved()
{
    effects.camera_changed = effects.view_to_save = effects.redraw = true;
}

bool Editor::commit(std::optional<std::string> merge_key)
{
    bool stored = history.commit(scene, std::move(merge_key));
    if (stored)
        effects.history_changed = effects.scene_changed = effects.redraw = true;
    return stored;
}

// Runs the step in a scene recording and commits it as one undo step. When begin returns false,
// nothing is committed here, the merge key goes unused, and closing the recording is left to other
// code.
void Editor::transact(
    const std::string& label, std::optional<std::string> merge_key, const std::function<void()>& step)
{
    bool opened = scene.begin(label);
    // Comparing revisions, not relying on commit, reports a scene change even when no commit
    // follows.
    uint64_t before = scene.revision();
    step();
    if (scene.revision() != before)
        effects.scene_changed = effects.redraw = true;
    if (opened)
        commit(std::move(merge_key));
}

void Editor::select(std::span<const NodeId> ids)
{
    if (scene.select(ids))
        effects.selection_changed = effects.redraw = true;
}

void Editor::start_typing(NodeId id)
{
    // Keeps a running edit of the same node from being ended and started anew. For another node
    // the old edit has to end first, since editing holds a single id.
    if (editing == id)
        return;
    end_text_edit();
    editing = id;
    effects.requests.push_back({ Request::Kind::StartTyping, id, {} });
    effects.redraw = true;
}

void Editor::keep_tool_rule()
{
    if (keep_tool || tool == Tool::Select)
        return;
    tool = Tool::Select;
    hover.reset();
    hover_handle.reset();
    effects.tool_changed = effects.redraw = true;
}

Effects Editor::run(const Command& command)
{
    // The returned effects also include those left by earlier calls that have not been taken yet.
    run_command(command);
    return take_effects();
}

Effects Editor::set_tool(Tool next)
{
    return run(Command::set_tool(next));
}

std::vector<NodeId> Editor::taken_with(NodeId id) const
{
    // Holding cmd picks the node alone; without it, scene.with_groups widens the pick.
    if (mods.cmd)
        return { id };
    return scene.with_groups(std::span<const NodeId>(&id, 1));
}

// Narrows the selection to the nodes a move acts on. Locked nodes and connectors are left out, and
// so are nodes inside a selected frame, which are not treated as roots beside that frame;
// resize_ids does not make this last exclusion.
std::vector<NodeId> Editor::movable_roots() const
{
    std::vector<NodeId> roots;
    for (NodeId id : scene.selection()) {
        const scene::Node* node = scene.get(id);
        if (node && !node->locked && !node->is_connector() && !scene.in_selected_frame(id))
            roots.push_back(id);
    }
    return roots;
}

std::vector<NodeId> Editor::resize_ids() const
{
    std::vector<NodeId> ids;
    for (NodeId id : scene.selection())
        if (const scene::Node* node = scene.get(id); node && !node->locked && !node->is_connector())
            ids.push_back(id);
    return ids;
}

void Editor::run_command(const Command& command)
{
    using K = Command::Kind;
    // While a gesture is active, commands other than Escape are dropped, so none of them edits the
    // scene or camera halfway through it. Escape cancels the gesture and leaves tool and selection
    // handling for a later press.
    if (!gesture.is_idle()) {
        if (command.kind == K::Escape)
            cancel_gesture();
        return;
    }
    // A copy, because the commands below can change the scene's selection while these ids are
    // still being walked.
    const std::vector<NodeId> selection(scene.selection().begin(), scene.selection().end());
    switch (command.kind) {
    case K::Undo:
    case K::Redo: {
        // Text editing ends first because History does nothing while a recording is open.
        end_text_edit();
        auto label = command.kind == K::Undo ? history.undo(scene) : history.redo(scene);
        if (!label)
            return;
        // Guides and hover belong to the state before the step and may concern nodes it has just
        // taken away.
        guides.clear();
        hover.reset();
        hover_handle.reset();
        effects.scene_changed = effects.selection_changed = effects.history_changed = effects.redraw = true;
        return;
    }
    case K::Delete: {
        std::vector<NodeId> ids;
        for (NodeId id : selection)
            if (const scene::Node* node = scene.get(id); node && !node->locked)
                ids.push_back(id);
        if (ids.empty())
            return;
        transact("Delete", std::nullopt, [&] {
            for (NodeId id : ids)
                scene.remove(id);
        });
        hover.reset();
        effects.selection_changed = true;
        return;
    }
    case K::Duplicate: {
        std::vector<NodeId> roots;
        // Unlike Delete, this accepts locked nodes. A node inside a selected frame is skipped as a
        // root because duplicate_nodes collects descendants itself.
        for (NodeId id : selection)
            if (const scene::Node* node = scene.get(id);
                node && !node->is_connector() && !scene.in_selected_frame(id))
                roots.push_back(id);
        if (roots.empty())
            return;
        std::vector<NodeId> copies;
        transact("Duplicate", std::nullopt, [&] {
            copies = duplicate_nodes(roots, { duplicate_offset, duplicate_offset });
        });
        select(copies);
        return;
    }
    case K::SelectAll: {
        std::vector<NodeId> all;
        for (const scene::Node* node : scene.iter())
            if (!node->locked)
                all.push_back(node->id);
        select(all);
        return;
    }
    case K::Escape:
        // Escape peels off one layer per press: text editing first, then the active tool, then the
        // selection.
        if (editing) {
            end_text_edit();
        } else if (tool != Tool::Select) {
            tool = Tool::Select;
            hover.reset();
            hover_handle.reset();
            effects.tool_changed = effects.redraw = true;
        } else {
            select({});
        }
        return;
    case K::BringToFront:
    case K::SendToBack:
    case K::BringForward:
    case K::SendBackward: {
        if (selection.empty())
            return;
        static constexpr const char* LABELS[]
            = { "Bring to front", "Send to back", "Bring forward", "Send backward" };
        // Holds only while these four kinds follow each other in the enum in the order of LABELS;
        // otherwise the step gets a wrong label or the index leaves the array.
        auto which = static_cast<size_t>(command.kind) - static_cast<size_t>(K::BringToFront);
        transact(LABELS[which], std::nullopt, [&] {
            switch (command.kind) {
            case K::BringToFront:
                scene.bring_to_front(selection);
                break;
            case K::SendToBack:
                scene.send_to_back(selection);
                break;
            case K::BringForward:
                scene.bring_forward(selection);
                break;
            default:
                scene.send_backward(selection);
                break;
            }
        });
        return;
    }
    case K::Align:
        align(command.alignment);
        return;
    case K::Distribute:
        distribute(command.axis);
        return;
    case K::Group: {
        if (!can_group())
            return;
        transact("Group", std::nullopt, [&] { scene.group(selection); });
        select(scene.with_groups(selection));
        return;
    }
    case K::Ungroup:
        if (!can_ungroup())
            return;
        transact("Ungroup", std::nullopt, [&] { scene.ungroup(selection); });
        return;
    case K::ZoomIn: {
        // The margin of 0.1 percent keeps a zoom lying a rounding error below a step from moving
        // only to that step. From 1.0 the target is 1.001 and the result 1.1; from 4.0 no step is
        // larger, so next stays 4.0 and zoom_to does nothing.
        double target = camera.zoom * 1.001;
        double next = 4.0;
        for (double step : ZOOM_STEPS)
            if (step > target) {
                next = step;
                break;
            }
        zoom_to(next);
        return;
    }
    case K::ZoomOut: {
        double target = camera.zoom * 0.999;
        double next = 0.1;
        // There is no break on purpose of the ascending table: the last match is the largest step
        // below the target, so 1.0 goes to 0.9 and 0.1 stays.
        for (double step : ZOOM_STEPS)
            if (step < target)
                next = step;
        zoom_to(next);
        return;
    }
    case K::ZoomReset:
        if (camera.zoom != 1.0) {
            // Keeps the world point at the view's centre in place: an 800 x 600 view at zoom 2
            // with pan (0, 0) is centred on (200, 150), so the pan becomes (-200, -150).
            V2 c { viewport.x / 2.0, viewport.y / 2.0 };
            camera.pan = { camera.pan.x + c.x / camera.zoom - c.x, camera.pan.y + c.y / camera.zoom - c.y };
            camera.zoom = 1.0;
            camera_moved();
        }
        return;
    case K::ZoomToFit:
    case K::ZoomToSelection: {
        auto bounds = command.kind == K::ZoomToFit ? scene.bounds() : scene.selection_bounds();
        if (!bounds)
            return;
        Camera fitted = camera_for_bounds(*bounds);
        // A camera that already fits raises no effects, so repeating the command does not mark the
        // view for saving again.
        if (!(fitted == camera)) {
            camera = fitted;
            camera_moved();
        }
        return;
    }
    case K::Nudge: {
        std::vector<NodeId> roots = movable_roots();
        if (roots.empty() || (command.offset.x == 0.0 && command.offset.y == 0.0))
            return;
        // The shared merge key folds consecutive nudges into one undo step until another step or
        // History::seal comes between. Nudging there and back can cancel the step out altogether.
        transact("Nudge", "nudge", [&] { scene.move_by(roots, command.offset.x, command.offset.y); });
        return;
    }
    case K::SetTool:
        end_text_edit();
        // Text editing and a pending connection end even when the same tool is picked again; the
        // effects below are raised only for a real change.
        connecting.reset();
        if (command.tool != tool) {
            tool = command.tool;
            hover.reset();
            hover_handle.reset();
            effects.tool_changed = effects.redraw = true;
        }
        return;
    case K::ToggleLock: {
        if (selection.empty())
            return;
        // A mixed selection is locked as a whole; it is unlocked only when each of its nodes is
        // locked already.
        bool all_locked = std::all_of(selection.begin(), selection.end(), [&](NodeId id) {
            const scene::Node* node = scene.get(id);
            return node && node->locked;
        });
        bool lock = !all_locked;
        transact(lock ? "Lock" : "Unlock", std::nullopt, [&] {
            for (NodeId id : selection)
                scene.update(id, [&](scene::Node& n) { n.locked = lock; });
        });
        return;
    }
    }
}

void Editor::zoom_to(double zoom)
{
    if (zoom == camera.zoom)
        return;
    camera.zoom_about(viewport.x / 2.0, viewport.y / 2.0, zoom);
    camera_moved();
}

// Rounds the distance moved, not the resulting position, so a node that starts off the grid stays
// off it by the same amount. A grid step wins over whole_units: with step 10, 14 gives 10 and 15
// gives 20. A step that is not finite and positive turns rounding off.
double Editor::snapped_offset(double v) const
{
    if (grid_step) {
        double step = *grid_step;
        if (std::isfinite(step) && step > 0.0)
            return step * std::round(v / step);
        return v;
    }
    return whole_units ? std::round(v) : v;
}

// Moves each unit so that its edge or centre meets that of the box around them all, which is
// measured before anything moves. With units from x 0 to 100 and from 50 to 90, Right moves the
// second by 100 - 90 = 10 and CenterX moves it by 50 - 70 = -20, before snapping.
void Editor::align(Alignment a)
{
    auto units = arrange_units();
    if (units.size() < 2)
        return;
    Rect s = units.front().second;
    for (const auto& unit : units)
        s = united(s, unit.second);
    transact("Align", std::nullopt, [&] {
        for (const auto& [ids, r] : units) {
            double dx = 0.0, dy = 0.0;
            switch (a) {
            case Alignment::Left:
                dx = s.x - r.x;
                break;
            case Alignment::CenterX:
                dx = (s.x + s.w * 0.5) - (r.x + r.w * 0.5);
                break;
            case Alignment::Right:
                dx = (s.x + s.w) - (r.x + r.w);
                break;
            case Alignment::Top:
                dy = s.y - r.y;
                break;
            case Alignment::CenterY:
                dy = (s.y + s.h * 0.5) - (r.y + r.h * 0.5);
                break;
            case Alignment::Bottom:
                dy = (s.y + s.h) - (r.y + r.h);
                break;
            }
            dx = snapped_offset(dx);
            dy = snapped_offset(dy);
            if (dx != 0.0 || dy != 0.0)
                scene.move_by(ids, dx, dy);
        }
    });
}

// Evens out the gaps between units ordered by centre; the first and last stay put. Starts 0, 15,
// 60 with widths 10, 20, 10 reach from 0 to 70 and fill 40, so the gap is 30 / 2 = 15 and the
// middle unit moves to 25. Units that overlap too much give a negative gap, shared out in the same
// way.
void Editor::distribute(Axis axis)
{
    auto units = arrange_units();
    if (units.size() < 3)
        return;
    bool x = axis == Axis::X;
    auto start_of = [&](const Rect& r) { return x ? r.x : r.y; };
    auto size_of = [&](const Rect& r) { return x ? r.w : r.h; };
    auto centre_of = [&](const Rect& r) { return start_of(r) + size_of(r) * 0.5; };
    // std::stable_sort needs a strict weak ordering, which plain < no longer gives once a centre
    // is NaN.
    auto total_order = [](double a, double b) {
        // IEEE total order: compare the bit patterns with the sign folded.
        auto key = [](double v) {
            int64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            // Flipping the bits of negative values makes larger magnitudes sort lower, and setting
            // the top bit of the others lifts them above, so -0.0 comes directly before 0.0.
            return bits < 0 ? ~bits : bits | INT64_MIN;
        };
        return static_cast<uint64_t>(key(a)) < static_cast<uint64_t>(key(b));
    };
    std::stable_sort(units.begin(), units.end(),
        [&](const auto& a, const auto& b) { return total_order(centre_of(a.second), centre_of(b.second)); });
    double start = start_of(units.front().second);
    double end = start_of(units.back().second) + size_of(units.back().second);
    double total = 0.0;
    for (const auto& unit : units)
        total += size_of(unit.second);
    double gap = (end - start - total) / static_cast<double>(units.size() - 1);
    transact("Distribute", std::nullopt, [&] {
        double p = start + size_of(units.front().second) + gap;
        for (size_t i = 1; i + 1 < units.size(); ++i) {
            const auto& [ids, r] = units[i];
            double d = snapped_offset(p - start_of(r));
            if (d != 0.0)
                scene.move_by(ids, x ? d : 0.0, x ? 0.0 : d);
            // Advances by the exact position, not the snapped one, so rounding errors do not add
            // up from unit to unit.
            p += size_of(r) + gap;
        }
    });
}

// Selected members of one group form a single unit, so arranging keeps their spacing. Roots a, b
// and c, with b and c in the same group, give {a} and {b, c}. Units for which the scene has no
// bounds are dropped.
std::vector<std::pair<std::vector<NodeId>, Rect>> Editor::arrange_units() const
{
    std::vector<std::vector<NodeId>> formed;
    std::unordered_map<uint64_t, size_t> of_group;
    for (NodeId root : movable_roots()) {
        const scene::Node* node = scene.get(root);
        if (!node || !node->group) {
            formed.push_back({ root });
            continue;
        }
        // formed.size() is the index the new list will get if the group is added; for a known
        // group emplace changes nothing and found leads to the earlier list.
        auto [found, added] = of_group.emplace(node->group->value, formed.size());
        if (added)
            formed.push_back({ root });
        else
            formed[found->second].push_back(root);
    }
    std::vector<std::pair<std::vector<NodeId>, Rect>> units;
    for (auto& ids : formed)
        if (auto bounds = scene.bounds_of(ids))
            units.emplace_back(std::move(ids), *bounds);
    return units;
}

bool Editor::can_group() const
{
    const auto& selection = scene.selection();
    size_t n = selection.size();
    if (n == 0)
        return false;
    const scene::Node* first = scene.get(*selection.begin());
    // Inside one group, only a part of at least two members can be grouped: two of three may form
    // a group of their own, while the complete group would gain nothing.
    if (first && first->group) {
        bool one_group = std::all_of(selection.begin(), selection.end(), [&](NodeId id) {
            const scene::Node* node = scene.get(id);
            return node && node->group == first->group;
        });
        if (one_group)
            return n > 1 && n != scene.group_members(*first->group).size();
    }
    return n > 1;
}

bool Editor::can_ungroup() const
{
    return std::any_of(scene.selection().begin(), scene.selection().end(), [&](NodeId id) {
        const scene::Node* node = scene.get(id);
        return node && node->group;
    });
}

// Copies the roots and their descendants in passes: nodes first, then labels and frames, then
// groups, then connectors. The later passes look up copy_of, so it must be complete before they
// start; otherwise a child could miss the copy of its frame. The result lists the copies of the
// roots in the order given.
std::vector<NodeId> Editor::duplicate_nodes(std::span<const NodeId> roots, V2 offset)
{
    std::vector<NodeId> all = scene.with_descendants(roots);
    std::unordered_set<NodeId> kept(all.begin(), all.end());
    std::vector<NodeId> sources;
    for (NodeId id : all)
        if (const scene::Node* node = scene.get(id); node && !node->is_connector())
            sources.push_back(id);
    sources = scene.sorted_by_z(sources);

    std::unordered_map<NodeId, NodeId> copy_of;
    for (NodeId id : sources) {
        const scene::Node& source = *scene.get(id);
        Rect r { source.rect.x + offset.x, source.rect.y + offset.y, source.rect.w, source.rect.h };
        copy_of.emplace(id, scene.insert(source.kind, r));
    }
    std::map<uint64_t, std::vector<NodeId>> groups;
    for (NodeId id : sources) {
        // Held by value, since its fields are still read while update is changing the scene.
        const scene::Node source = *scene.get(id);
        NodeId copy = copy_of.at(id);
        std::optional<NodeId> frame;
        if (source.frame) {
            auto copied_frame = copy_of.find(*source.frame);
            // A child copied along with its frame goes into the copied frame; one copied alone
            // stays in the original frame.
            frame = copied_frame != copy_of.end() ? copied_frame->second : *source.frame;
        }
        scene.update(copy, [&](scene::Node& n) {
            n.label = source.label;
            n.frame = frame;
        });
        if (source.group)
            groups[source.group->value].push_back(copy);
    }
    std::vector<std::vector<NodeId>> lists;
    // A group with a single copied member is not recreated, so that copy is given no group here.
    for (auto& [group, copies] : groups)
        if (copies.size() >= 2) {
            std::sort(copies.begin(), copies.end());
            lists.push_back(std::move(copies));
        }
    // Orders the lists by their lowest copy id, which settles which one draws its group id first.
    std::sort(lists.begin(), lists.end());
    for (const auto& list : lists) {
        // Not the bare counter: a loaded document may already carry it as a group.
        scene::GroupId group = scene.fresh_group_id();
        for (NodeId copy : list)
            scene.update(copy, [&](scene::Node& n) { n.group = group; });
    }
    std::vector<NodeId> connectors;
    // Collected before connecting, because connect adds to the scene and could change the z order
    // during the walk.
    for (const auto& [z, id] : scene.z_order()) {
        const scene::Node* node = scene.get(id);
        auto c = node ? node->kind.as<NodeKind::Connector>() : nullptr;
        // A connector is copied only when both of its ends were, so no new one runs from a copy
        // back to an original.
        if (c && copy_of.contains(c->from.node) && copy_of.contains(c->to.node) && kept.contains(c->from.node)
            && kept.contains(c->to.node))
            connectors.push_back(id);
    }
    for (NodeId id : connectors) {
        const auto c = *scene.get(id)->kind.as<NodeKind::Connector>();
        scene.connect(
            { copy_of.at(c.from.node), c.from.anchor }, { copy_of.at(c.to.node), c.to.anchor }, c.route);
    }
    std::vector<NodeId> result;
    // Connectors have no place in copy_of, so a root that is a connector yields nothing here.
    for (NodeId root : roots)
        if (auto found = copy_of.find(root); found != copy_of.end())
            result.push_back(found->second);
    return result;
}

// Takes the largest zoom step at which the box fits inside the margins, then centres it. In a 1000
// x 800 view with margin 50, a 1200 x 400 box gives min(900 / 1200, 700 / 400) = 0.75, unless
// fit_max_zoom is lower. A box too big even for 0.1 still gets 0.1.
Camera Editor::camera_for_bounds(const Rect& r) const
{
    double m = fit_margin;
    // The floor of 1 here and of 1e-6 below keep a view smaller than its margins, or a box without
    // size, from producing a negative or infinite zoom.
    double aw = std::max(viewport.x - 2 * m, 1.0);
    double ah = std::max(viewport.y - 2 * m, 1.0);
    double z = std::fmin(std::fmin(aw / std::max(r.w, 1e-6), ah / std::max(r.h, 1e-6)), fit_max_zoom);
    z = std::isnan(z) ? z : std::clamp(z, 0.1, 4.0);
    // The slight increase lets a fit that rounding left just under a step still reach it; a
    // non-finite fit counts as 1.
    z = std::isfinite(z) ? z * 1.000001 : 1.000001;
    double zoom = 0.1;
    for (double step : ZOOM_STEPS)
        if (step <= z)
            zoom = step;
    Camera fitted;
    fitted.zoom = zoom;
    // viewport / (2 * zoom) is half the view in world units; taken from the box's centre, it gives
    // the top-left corner that pan stands for.
    fitted.pan = { r.x + r.w * 0.5 - viewport.x / (2 * zoom), r.y + r.h * 0.5 - viewport.y / (2 * zoom) };
    return fitted;
}

std::optional<Camera> Editor::camera_for_node(NodeId id) const
{
    const scene::Node* node = scene.get(id);
    if (!node)
        return std::nullopt;
    return camera_for_bounds(node->rect);
}

std::optional<Command> Editor::command_for(Key key, Mods m) const
{
    switch (key.code) {
    case Key::Escape:
        return Command(Command::Kind::Escape);
    case Key::Backspace:
    case Key::Delete:
        return m.cmd ? std::nullopt : std::optional(Command(Command::Kind::Delete));
    case Key::Left:
    case Key::Right:
    case Key::Up:
    case Key::Down: {
        if (m.cmd)
            return std::nullopt;
        // nudge holds two distances, not a direction: x is the plain one and y the one with Shift,
        // for horizontal and vertical keys alike.
        double n = m.shift ? nudge.y : nudge.x;
        V2 offset = key.code == Key::Left ? V2 { -n, 0 }
            : key.code == Key::Right      ? V2 { n, 0 }
            : key.code == Key::Up         ? V2 { 0, -n }
                                          : V2 { 0, n };
        return Command::nudge(offset);
    }
    default:
        break;
    }
    // Unicode ends at 0x10FFFF, so a larger code is no character; keys with such codes have to be
    // handled in the switch above.
    if (key.code >= 0x110000)
        return std::nullopt;
    char32_t c = lowered(static_cast<char32_t>(key.code));
    using K = Command::Kind;
    // Tested before alt, so Alt held together with cmd does not block these commands, while Alt
    // without cmd blocks the plain keys below.
    if (m.cmd) {
        switch (c) {
        case U'+':
        case U'=':
            return Command(K::ZoomIn);
        case U'-':
            return Command(K::ZoomOut);
        case U'0':
            return Command(K::ZoomReset);
        case U'1':
            return Command(K::ZoomToFit);
        case U'2':
            return Command(K::ZoomToSelection);
        case U']':
            return Command(K::BringForward);
        case U'[':
            return Command(K::SendBackward);
        case U'a':
            return Command(K::SelectAll);
        case U'd':
            return Command(K::Duplicate);
        case U'g':
            return Command(m.shift ? K::Ungroup : K::Group);
        case U'z':
            return Command(m.shift ? K::Redo : K::Undo);
        case U'y':
            return Command(K::Redo);
        default:
            return std::nullopt;
        }
    }
    if (m.alt)
        return std::nullopt;
    if (c == U']')
        return Command(K::BringToFront);
    if (c == U'[')
        return Command(K::SendToBack);
    // Tool letters come last and answer only while tool_keys is on; other characters end without a
    // command.
    if (tool_keys)
        if (auto picked = from_shortcut(c))
            return Command::set_tool(*picked);
    return std::nullopt;
}

} // namespace orvilan_canvas_core::input
