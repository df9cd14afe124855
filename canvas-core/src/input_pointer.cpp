// Pointer, wheel and key input: selecting, panning, the marquee, moving, and the key routing.
#include "orvilan_canvas_core/input.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace orvilan_canvas_core::input {

namespace {

// Turns raw input records into changes of selection, camera, scene and text. `handle` records
// modifiers and pointer, dispatches on the kind of record and returns the gathered effects. A
// press chooses a gesture from the button and the tool, `pointer_move` advances it, and
// `pointer_up` or `cancel_gesture` ends it. A move or an erase opens a scene recording when it
// begins and closes it by commit or rollback, so the whole drag is one undo step. Positions arrive
// in screen pixels, while scene work uses the world point derived from them through the camera.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets `Overloaded { ... }` deduce its bases from the lambdas, whose types have no names to write
// out.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// A null node counts as holding no text, so a failed lookup can be passed straight in.
bool holds_text(const scene::Node* node)
{
    return node && (node->kind.is<NodeKind::Note>() || node->kind.is<NodeKind::Text>());
}

// Opposite handles share a shape because they resize along the same line.
CursorShape cursor_of(Handle handle)
{
    switch (handle) {
    case Handle::TopLeft:
    case Handle::BottomRight:
        return CursorShape::ResizeDiagonalDown;
    case Handle::Top:
    case Handle::Bottom:
        return CursorShape::ResizeVertical;
    case Handle::TopRight:
    case Handle::BottomLeft:
        return CursorShape::ResizeDiagonalUp;
    case Handle::Left:
    case Handle::Right:
        return CursorShape::ResizeHorizontal;
    }
    return CursorShape::Default;
}

// Code points that typing keeps: no C0 or C1 control characters.
std::string printable(const std::string& text)
{
    std::string kept;
    kept.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            continue;
        // C1 controls are U+0080 to U+009F: the two bytes C2 80 to C2 9F.
        if (byte == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                // Steps over the second byte too, so that no stray continuation byte is left in
                // the text.
                ++i;
                continue;
            }
        }
        kept.push_back(text[i]);
    }
    return kept;
}

// Drops the last UTF-8 character.
void pop_character(std::string& text)
{
    while (!text.empty()) {
        auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Continuation bytes have the form 10xxxxxx, so the loop pops them and stops after the
        // lead byte. For "é" (C3 A9) it pops A9, then C3, and returns. One code point goes, even
        // where several form one visible character.
        if ((byte & 0xc0) != 0x80)
            return;
    }
}

} // namespace

// Modifiers and pointer are stored before the step runs, because the steps read `mods` and
// `pointer` rather than the record. A zoom record carries no modifiers, so the previous ones stay
// in force.
Effects Editor::handle(const Input& input)
{
    std::visit(Overloaded {
                   [&](const Input::Down& e) {
                       mods = e.mods;
                       pointer = e.at;
                       pointer_down(e);
                   },
                   [&](const Input::Move& e) {
                       mods = e.mods;
                       pointer = e.at;
                       pointer_move(e.at);
                   },
                   [&](const Input::Up& e) {
                       mods = e.mods;
                       pointer = e.at;
                       pointer_up(e);
                   },
                   [&](const Input::Scroll& e) {
                       mods = e.mods;
                       pointer = e.at;
                       wheel(e);
                   },
                   [&](const Input::Zoom& e) {
                       pointer = e.at;
                       zoom_by(e);
                   },
                   [&](const Input::KeyDown& e) {
                       mods = e.mods;
                       key_down(e);
                   },
                   [&](const Input::KeyUp& e) {
                       mods = e.mods;
                       key_up(e);
                   },
                   [&](const Input::Text& e) { text_input(e.text); },
                   [&](const Input::Cancel&) { cancel_gesture(); },
               },
        input.value);
    return take_effects();
}

void Editor::pointer_down(const Input::Down& down)
{
    // A second button pressed during a gesture is ignored; replacing the gesture here would leave
    // its recording open.
    if (!gesture.is_idle())
        return;
    // Panning is decided before the text edit is looked at, so moving the view does not end
    // typing.
    if (down.button == Button::Middle) {
        gesture.value = Gesture::Pan { down.at, Button::Middle };
        effects.redraw = true;
        return;
    }
    if (down.button == Button::Left && (tool == Tool::Hand || space_held)) {
        gesture.value = Gesture::Pan { down.at, Button::Left };
        effects.redraw = true;
        return;
    }
    V2 w = world(down.at);
    if (editing) {
        // A press on the edited node keeps the edit open. A press anywhere else, empty canvas
        // included, ends it and then normally goes on to act as a press of its own.
        auto t = scene.hit_test(w, slop());
        if (t != editing) {
            end_text_edit();
            // When the press lands on a resize handle, it only closes the edit and starts no
            // resize.
            if (down.button == Button::Left && tool == Tool::Select && handle_at(down.at))
                return;
        }
    }
    if (down.button == Button::Right) {
        auto t = scene.hit_test(w, slop());
        // A right press on a selected node keeps the whole selection for the menu, and one on
        // empty canvas also leaves it alone. No gesture starts, so the matching release does
        // nothing.
        if (t && !scene.is_selected(*t))
            select(taken_with(*t));
        effects.requests.push_back({ Request::Kind::Point, t, down.at });
        return;
    }
    switch (tool) {
    case Tool::Select:
        select_press(down, w);
        return;
    case Tool::Frame:
    case Tool::Note:
    case Tool::Rect:
    case Tool::Ellipse:
    case Tool::Diamond:
    case Tool::Line:
    case Tool::Arrow:
        create_down(tool, down.at, w);
        return;
    case Tool::Connector:
        connect_down(w);
        return;
    case Tool::Text:
        text_down(w);
        return;
    case Tool::Pen:
        pen_down(w);
        return;
    case Tool::Eraser:
        // The recording stays open across the moves that follow; `pointer_up` commits it and
        // `cancel_gesture` rolls it back.
        scene.begin("Erase");
        gesture.value = Gesture::Erase { w };
        // A zero-length stroke lets a click without movement erase at the point itself.
        erase_along(w, w);
        return;
    case Tool::Hand:
        return;
    }
}

void Editor::select_press(const Input::Down& down, V2 w)
{
    // Handles are tested before nodes, so a handle lying over a node starts a resize instead of
    // selecting that node.
    if (auto h = handle_at(down.at)) {
        start_resize(*h, w);
        return;
    }
    auto t = scene.hit_test(w, slop());
    if (!t) {
        // With shift, the earlier selection is kept as the base to which the marquee adds. Without
        // it the base is empty and the selection is cleared at once.
        std::vector<NodeId> before;
        if (mods.shift)
            before.assign(scene.selection().begin(), scene.selection().end());
        else
            select({});
        marquee = Rect { w.x, w.y, 0.0, 0.0 };
        gesture.value = Gesture::Marquee { std::move(before), w };
        effects.redraw = true;
        return;
    }
    // A double click selects just the node under the pointer, without what `taken_with` would add,
    // then opens its text or asks for it to be brought into view.
    if (down.clicks >= 2) {
        select(std::span<const NodeId>(&*t, 1));
        if (holds_text(scene.get(*t)))
            start_typing(*t);
        else
            effects.requests.push_back({ Request::Kind::Reveal, *t, {} });
        return;
    }
    // Remembered because the press itself may select the node. On release, `pointer_up` must tell
    // a node that was already selected from one added just now.
    bool was = scene.is_selected(*t);
    if (!was) {
        std::vector<NodeId> ids = taken_with(*t);
        if (mods.shift)
            ids.insert(ids.begin(), scene.selection().begin(), scene.selection().end());
        select(ids);
    }
    // Both points are kept: the screen point measures the drag threshold in pixels, and the world
    // point becomes the origin of a move.
    gesture.value = Gesture::Press { down.at, w, *t, was };
}

// Advances the current gesture, or updates the hover when there is none. `pointer_up`, `wheel` and
// `zoom_by` call it as well, so each step must cope with being repeated at the same point.
void Editor::pointer_move(V2 at)
{
    V2 w = world(at);
    // The gesture is taken out while its step runs, so a step can change its own data through
    // `current` and may install a new gesture without overwriting what it is reading.
    Gesture current = std::move(gesture);
    gesture.value = Gesture::Idle {};
    std::visit(Overloaded {
                   [&](Gesture::Idle&) { hover_step(at, w); },
                   [&](Gesture::Pan& pan) {
                       if (!(at == pan.last)) {
                           // Pixels are divided by the zoom to give world units: at zoom 2,
                           // dragging 10 pixels to the right lowers `pan.x` by 5, and the content
                           // follows the pointer.
                           camera.pan.x -= (at.x - pan.last.x) / camera.zoom;
                           camera.pan.y -= (at.y - pan.last.y) / camera.zoom;
                           camera_moved();
                       }
                       pan.last = at;
                   },
                   [&](Gesture::Marquee& m) {
                       // Minimum and absolute difference keep width and height non-negative
                       // whichever way the pointer is dragged.
                       Rect box { std::min(w.x, m.origin.x), std::min(w.y, m.origin.y),
                           std::abs(m.origin.x - w.x), std::abs(m.origin.y - w.y) };
                       marquee = box;
                       // Rebuilt from the base selection on each move, so nodes drop out again
                       // when the box shrinks away from them.
                       std::vector<NodeId> ids = scene.with_groups(m.before);
                       for (NodeId id : scene.marquee(box))
                           ids.push_back(id);
                       select(ids);
                       effects.redraw = true;
                   },
                   [&](Gesture::Press&) {},
                   [&](Gesture::Move& move) { move_step(move, w); },
                   [&](Gesture::Resize& resize) { resize_step(resize, w); },
                   [&](Gesture::Create& create) { create_step(create, at, w); },
                   [&](Gesture::Connect& connect) { connect_step(connect, w); },
                   [&](Gesture::Draw& draw) { write_ink(draw, w); },
                   [&](Gesture::Erase& erase) {
                       erase_along(erase.last, w);
                       erase.last = w;
                   },
               },
        current.value);
    // A press becomes a move only at the threshold, so a small tremor during a click moves
    // nothing. If `start_move` finds nothing movable, the press is dropped and the gesture stays
    // idle.
    if (auto press = current.as<Gesture::Press>(); press && distance(press->at, at) >= drag_threshold) {
        start_move(*press, w);
        return;
    }
    // Puts the gesture back with its updated data, unless the step has installed another one.
    if (gesture.is_idle())
        gesture = std::move(current);
}

void Editor::hover_step(V2 at, V2 w)
{
    auto old_handle = hover_handle;
    auto old_node = hover;
    if (space_held || (tool != Tool::Select && tool != Tool::Connector)) {
        hover_handle.reset();
        hover.reset();
    } else if (tool == Tool::Select) {
        hover_handle = handle_at(at);
        hover = scene.hit_test(w, slop());
    } else {
        hover_handle.reset();
        // The reach is 15 screen pixels in world units, for example 30 units at zoom 0.5, so it
        // feels the same at any zoom.
        hover = scene.bind_target({}, w, 15.0 / camera.zoom);
    }
    // Redraws only when the hover differs, since this runs on each pointer move without a gesture.
    if (old_handle != hover_handle || old_node != hover)
        effects.redraw = true;
}

// Turns a press into a move of the selected roots and applies its first step. With alt held,
// copies are made in place and dragged while the originals stay put.
void Editor::start_move(const Gesture::Press& press, V2 w)
{
    std::vector<NodeId> roots = movable_roots();
    if (roots.empty())
        return;
    if (mods.alt) {
        scene.begin("Duplicate");
        uint64_t before = scene.revision();
        roots = duplicate_nodes(roots, { 0.0, 0.0 });
        if (scene.revision() != before)
            effects.scene_changed = effects.redraw = true;
        // The copies become the selection, so what is dragged is also what is selected afterwards.
        select(roots);
    } else {
        scene.begin("Move");
    }
    Gesture::Move move;
    // Descendants move along with their roots. Connectors are left out, so their rectangles are
    // not shifted here.
    for (NodeId id : scene.with_descendants(roots))
        if (const scene::Node* node = scene.get(id); node && !node->is_connector())
            move.items.emplace_back(id, node->rect);
    auto bounds = scene.bounds_of(roots);
    if (!bounds) {
        // Nothing to measure means nothing to move, so the recording just opened is undone,
        // including copies made for alt.
        if (scene.rollback())
            effects.scene_changed = effects.selection_changed = effects.redraw = true;
        return;
    }
    move.roots = std::move(roots);
    move.origin = press.origin;
    move.start_bounds = *bounds;
    // Applied before the gesture is stored, so the nodes catch up with the distance already
    // covered since the press.
    move_step(move, w);
    gesture.value = std::move(move);
}

// Collects the rectangles a moving box may align with. Ink, connectors, lines and arrows are
// passed over, and so are the moving nodes, which would otherwise snap to themselves.
std::vector<Rect> Editor::snap_candidates(std::span<const NodeId> moving) const
{
    std::vector<Rect> candidates;
    if (!snap_to_nodes)
        return candidates;
    double z = camera.zoom;
    // The visible area plus 200 screen pixels on each side. At zoom 2 a 1280 by 800 viewport gives
    // 640 + 200 = 840 by 400 + 200 = 600 world units.
    Rect area { camera.pan.x - 200.0 / z, camera.pan.y - 200.0 / z, viewport.x / z + 400.0 / z,
        viewport.y / z + 400.0 / z };
    std::unordered_set<NodeId> skipped(moving.begin(), moving.end());
    for (NodeId id : scene.grid().query(area)) {
        const scene::Node* node = scene.get(id);
        if (!node || skipped.contains(id) || node->is_connector() || node->kind.is<NodeKind::Ink>())
            continue;
        if (auto shape = node->kind.as<NodeKind::Shape>();
            shape && (shape->shape == scene::ShapeKind::Line || shape->shape == scene::ShapeKind::Arrow))
            continue;
        candidates.push_back(node->rect);
    }
    return candidates;
}

V2 Editor::grid_snapped(V2 p) const
{
    // An absent, non-finite or non-positive step returns the point unchanged, which also keeps the
    // division below away from zero.
    if (!snapping || mods.cmd || !grid_step || !std::isfinite(*grid_step) || *grid_step <= 0.0)
        return p;
    double step = *grid_step;
    // With a step of 20, (33, 47) becomes (40, 40): 1.65 rounds to 2 and 2.35 to 2.
    return { std::round(p.x / step) * step, std::round(p.y / step) * step };
}

// Works from the start bounds and start rectangles each time rather than from the last position,
// so snapping and rounding never add up over a long drag.
void Editor::move_step(Gesture::Move& move, V2 w)
{
    V2 d { w.x - move.origin.x, w.y - move.origin.y };
    bool free_x = true, free_y = true;
    // Shift keeps the larger of the two offsets: (30, 12) becomes (30, 0). A tie keeps the
    // vertical one.
    if (mods.shift) {
        if (std::abs(d.x) > std::abs(d.y)) {
            d.y = 0.0;
            free_y = false;
        } else {
            d.x = 0.0;
            free_x = false;
        }
    }
    Rect box = move.start_bounds;
    box.x += d.x;
    box.y += d.y;
    guides.clear();
    if (snapping && !mods.cmd) {
        std::vector<NodeId> moving;
        for (const auto& item : move.items)
            moving.push_back(item.first);
        std::vector<Rect> candidates = snap_candidates(moving);
        snap::AnchorMask all { true, true, true };
        snap::AnchorMask none { false, false, false };
        // A locked axis gets no anchors, so snapping cannot pull the box off the line held by
        // shift. The pixel distance is divided by the zoom, so 6 pixels are 3 units at zoom 2.
        auto snapped = snap::snap_rect(box, free_x ? all : none, free_y ? all : none, candidates,
            snap_distance / std::max(camera.zoom, 1e-9));
        box.x += snapped.dx;
        box.y += snapped.dy;
        guides = snapped.guides;
        bool guided_x
            = std::any_of(guides.begin(), guides.end(), [](const snap::Guide& g) { return g.axis == 0; });
        bool guided_y
            = std::any_of(guides.begin(), guides.end(), [](const snap::Guide& g) { return g.axis == 1; });
        // Only an axis without a guide goes through `snapped_offset`; doing it on a guided axis
        // could push the box off the alignment just found.
        if (free_x && !guided_x)
            box.x = snapped_offset(box.x);
        if (free_y && !guided_y)
            box.y = snapped_offset(box.y);
    }
    // One shared offset, snapping included, is applied to all items, so they keep their places
    // relative to each other.
    V2 delta { box.x - move.start_bounds.x, box.y - move.start_bounds.y };
    bool changed = false;
    for (const auto& [id, r] : move.items)
        changed |= scene.resize(id, { r.x + delta.x, r.y + delta.y, r.w, r.h });
    if (changed)
        effects.scene_changed = true;
    effects.redraw = true;
}

void Editor::pointer_up(const Input::Up& up)
{
    if (gesture.is_idle())
        return;
    // A pan ends only with the button that began it; the other gestures end with the left button.
    if (auto pan = gesture.as<Gesture::Pan>()) {
        if (pan->button != up.button)
            return;
    } else if (up.button != Button::Left) {
        return;
    }
    // Applies the release position first, in case no move record came for it. A press is left out,
    // so a release far from the press still counts as a click and starts no move.
    if (!gesture.as<Gesture::Press>())
        pointer_move(up.at);
    // The gesture is idle before the finishing step runs, so that step sees the editor as free.
    Gesture done = std::exchange(gesture, Gesture {});
    std::visit(Overloaded {
                   [&](Gesture::Idle&) {},
                   [&](Gesture::Pan&) { effects.redraw = true; },
                   [&](Gesture::Marquee&) {
                       marquee.reset();
                       effects.redraw = true;
                   },
                   [&](Gesture::Press& press) {
                       std::vector<NodeId> ids = taken_with(press.node);
                       // A plain click inside a larger selection narrows it to the clicked node
                       // and what is taken with it. This waits for the release because a drag from
                       // the same press must move the whole selection.
                       if (!mods.shift) {
                           if (press.was_selected && scene.selection().size() > 1)
                               select(ids);
                       } else if (press.was_selected) {
                           // Shift-clicking a selected node removes it. One that was not selected
                           // was already added by `select_press`, so it needs nothing here.
                           std::vector<NodeId> kept;
                           for (NodeId id : scene.selection())
                               if (std::find(ids.begin(), ids.end(), id) == ids.end())
                                   kept.push_back(id);
                           select(kept);
                       }
                   },
                   [&](Gesture::Move& move) { finish_move(move); },
                   [&](Gesture::Resize&) {
                       guides.clear();
                       commit(std::nullopt);
                       effects.redraw = true;
                   },
                   [&](Gesture::Create& create) { finish_create(create); },
                   [&](Gesture::Connect& connect) { finish_connect(connect, world(up.at)); },
                   [&](Gesture::Draw&) { commit(std::nullopt); },
                   [&](Gesture::Erase&) { commit(std::nullopt); },
               },
        done.value);
}

// Gives each moved root the frame under its centre, or none, and then closes the move.
void Editor::finish_move(const Gesture::Move& move)
{
    std::vector<NodeId> moved;
    for (const auto& item : move.items)
        moved.push_back(item.first);
    for (NodeId root : move.roots) {
        const scene::Node* node = scene.get(root);
        if (!node)
            continue;
        V2 c { node->rect.x + node->rect.w / 2.0, node->rect.y + node->rect.h / 2.0 };
        // Moved nodes are excluded from the search, so a dragged frame is not put into itself or
        // into something it carries.
        auto f = scene.frame_at(c, moved);
        if (f && f != node->frame)
            scene.set_frame(root, f);
        else if (!f && node->frame)
            scene.set_frame(root, std::nullopt);
    }
    guides.clear();
    // Comes after the frame changes, so that position and frame are undone together.
    commit(std::nullopt);
    effects.redraw = true;
}

void Editor::wheel(const Input::Scroll& scroll)
{
    if (!std::isfinite(scroll.delta.x) || !std::isfinite(scroll.delta.y))
        return;
    bool changed = false;
    if (!mods.ctrl && !mods.cmd) {
        V2 d = scroll.delta;
        // Shift turns a purely vertical wheel into sideways scrolling; a device that reports its
        // own x distance is left as it is.
        if (d.x == 0.0 && mods.shift)
            d = { scroll.delta.y, 0.0 };
        if (d.x != 0.0 || d.y != 0.0) {
            camera.pan.x += d.x / camera.zoom;
            camera.pan.y += d.y / camera.zoom;
            changed = true;
        }
    } else {
        // The exponential makes equal and opposite turns cancel out, apart from clamping: with the
        // default rate of 0.002, a delta of 100 scales by about 0.82 and -100 by about 1.22.
        double z = geom::clamp_zoom(camera.zoom * std::exp(-scroll.delta.y * wheel_zoom_rate));
        if (z != camera.zoom) {
            camera.zoom_about(scroll.at.x, scroll.at.y, z);
            changed = true;
        }
    }
    if (changed) {
        camera_moved();
        // The same screen point now lies over another world point, so hover is refreshed and a
        // running drag follows the view.
        pointer_move(pointer);
    }
}

void Editor::zoom_by(const Input::Zoom& zoom)
{
    if (!std::isfinite(zoom.factor) || zoom.factor <= 0.0)
        return;
    double z = geom::clamp_zoom(camera.zoom * zoom.factor);
    if (z == camera.zoom)
        return;
    camera.zoom_about(zoom.at.x, zoom.at.y, z);
    camera_moved();
    pointer_move(zoom.at);
}

void Editor::key_down(const Input::KeyDown& key)
{
    // While text is edited, keys never reach the commands. Characters to insert come as text
    // records through `text_input`, so only editing keys are handled here.
    if (editing) {
        NodeId id = *editing;
        if (key.key.code == Key::Escape) {
            end_text_edit();
        } else if (key.key.code == Key::Enter) {
            if (mods.cmd) {
                end_text_edit();
            } else if (auto text = node_text(id)) {
                // The line break must be written here, because `printable` strips it from text
                // records.
                write_text(id, *text + "\n");
            }
        } else if (key.key.code == Key::Backspace) {
            if (auto text = node_text(id); text && !text->empty()) {
                pop_character(*text);
                write_text(id, *text);
            }
        }
        return;
    }
    // Space is taken before the command lookup and turns left presses into pans while held. The
    // hover is cleared because such a press no longer acts on nodes.
    if (key.key.code == Key::Space) {
        if (!space_held) {
            space_held = true;
            hover_handle.reset();
            hover.reset();
            effects.redraw = true;
        }
        return;
    }
    auto command = command_for(key.key, mods);
    if (!command)
        return;
    using K = Command::Kind;
    bool repeats = command->kind == K::Undo || command->kind == K::Redo || command->kind == K::ZoomIn
        || command->kind == K::ZoomOut || command->kind == K::Nudge;
    // A held key repeats only undo, redo, zoom steps and nudges; holding the key for another
    // command, such as duplicate, runs it once.
    if (key.held && !repeats)
        return;
    run_command(*command);
}

void Editor::key_up(const Input::KeyUp& key)
{
    // This is not tied to `editing`, so the flag cannot stick if an edit begins while space is
    // down. A pan already started goes on until its button is released.
    if (key.key.code == Key::Space && space_held) {
        space_held = false;
        effects.redraw = true;
    }
}

void Editor::text_input(const std::string& text)
{
    if (!editing)
        return;
    std::string kept = printable(text);
    // Input made up of control characters alone writes nothing.
    if (kept.empty())
        return;
    if (auto current = node_text(*editing))
        write_text(*editing, *current + kept);
}

void Editor::cancel_gesture()
{
    Gesture old = std::exchange(gesture, Gesture {});
    if (old.is_idle())
        return;
    if (auto m = old.as<Gesture::Marquee>()) {
        marquee.reset();
        // Returns to the base selection saved at the press, which is empty unless shift was held.
        select(m->before);
    } else if (old.as<Gesture::Move>() || old.as<Gesture::Resize>() || old.as<Gesture::Create>()
        || old.as<Gesture::Draw>() || old.as<Gesture::Erase>()) {
        if (scene.rollback())
            effects.scene_changed = effects.selection_changed = true;
    } else if (old.as<Gesture::Connect>()) {
        connecting.reset();
        hover.reset();
    }
    guides.clear();
    effects.redraw = true;
}

// A running gesture outranks the space key and the tool. A press that has not become a drag does
// not count, so the pointer keeps its tool's shape during a click.
CursorShape Editor::cursor() const
{
    if (gesture.as<Gesture::Pan>())
        return CursorShape::Grabbing;
    if (gesture.as<Gesture::Move>())
        return CursorShape::Moving;
    if (auto resize = gesture.as<Gesture::Resize>())
        return cursor_of(resize->handle);
    if (!gesture.is_idle() && !gesture.as<Gesture::Press>())
        return CursorShape::Crosshair;
    if (space_held || tool == Tool::Hand)
        return CursorShape::Grab;
    if (tool == Tool::Text)
        return CursorShape::Text;
    if (tool == Tool::Select)
        return hover_handle ? cursor_of(*hover_handle) : CursorShape::Default;
    return CursorShape::Crosshair;
}

std::optional<Rect> Editor::selection_box() const
{
    auto b = scene.selection_bounds();
    if (!b)
        return std::nullopt;
    double z = camera.zoom;
    // Maps world to screen: with the pan at (100, 50) and zoom 2, bounds at (110, 60) sized 30 by
    // 20 become (20, 20) sized 60 by 40.
    return Rect { (b->x - camera.pan.x) * z, (b->y - camera.pan.y) * z, b->w * z, b->h * z };
}

} // namespace orvilan_canvas_core::input
