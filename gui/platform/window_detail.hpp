// Window internals shared by the frame pipeline, paint, dispatch and the Qt window.
#pragma once

#include "gui/core/app_detail.hpp"
#include "gui/core/arena.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/text_range.hpp"
#include "gui/element/div.hpp"
#include "gui/input/dispatch_detail.hpp"
#include "gui/layout/tree.hpp"
#include "gui/paint/stale_cells.hpp"
#include "gui/platform/drops.hpp"
#include "gui/platform/inspector.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <cmath>

#include <QImage>

#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <unordered_map>
#include <vector>

class QPainter;
class QWindow;

namespace gui::detail {

class CanvasBase;

/// The window system's side of a window: a QRasterWindow, or an image for headless use.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    /// Present a frame soon (Qt: update(), whose paint event draws); headless draws at once. With an
    /// area, only that part of the window (window coordinates) needs painting; the rest keeps its pixels.
    virtual void request_frame(App& app, std::optional<Bounds> area) = 0;
    virtual void set_cursor(CursorStyle style) = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void activate() = 0;
    virtual void minimize() = 0;
    /// Brings a minimised window back without asking for the focus.
    virtual void restore() = 0;
    virtual void toggle_maximize() = 0;
    virtual void toggle_fullscreen() = 0;
    virtual void resize(Size size) = 0;
    virtual void start_move() = 0;
    virtual void start_resize(ResizeEdge edge) = 0;
    virtual void close() = 0;
    virtual Bounds bounds() const = 0;
    virtual WindowBounds::State state() const = 0;
    /// The bounds the window has, or returns to, as a normal window.
    virtual Bounds restore_bounds() const { return bounds(); }
    virtual std::optional<DisplayId> display() const { return std::nullopt; }
    virtual void set_bounds(Bounds bounds, std::optional<DisplayId> display) = 0;
    /// `options` already holds the new kind.
    virtual void set_kind(const WindowOptions& options) = 0;
    /// The Qt window, when there is one.
    virtual QWindow* native() const { return nullptr; }
    /// The focused text-input client or its caret changed: the input method asks again.
    virtual void input_method_changed() { }
};

struct HitboxRecord {
    HitboxId id;
    Bounds bounds; // window coordinates, clipped by the content mask
    HitboxBehavior behavior;
};
struct ListenerRecord {
    MouseEventType type;
    bool every_type; // element listeners filter for themselves
    void* target;
    MouseThunk thunk;
};
struct CursorRequest {
    HitboxId hitbox;
    CursorStyle style;
};
struct HoverRecord {
    HitboxId hitbox;
    UniqueFn<void(bool, Window&, App&)>* callback;
};
struct ControlAreaRecord {
    HitboxId hitbox;
    WindowControlArea area;
};
/// A layer painted after the tree: above everything earlier and outside its ancestors' clips.
struct DeferredRecord {
    Element* element;
    Point origin;
    int priority;
    size_t order;
    Transform transform;
    std::span<const ElementId* const> ids; // the ids above it, for its records' global ids
    uint32_t dispatch_parent = 0; // the keyboard dispatch node it belongs under
    layout::LayoutTree* tree = nullptr; // inside kept content (gui::kept): the layout it lives in
};

/// Content kept across frames by gui::kept: its elements in their own arena, laid out in their own tree
/// under a wrapper node of the kept box's content size.
struct KeptSubtree {
    uint64_t digest = 0;
    bool valid = false; // false: built afresh at its next frame
    float scale = 0;
    std::unique_ptr<FrameArena> arena;
    Element* root = nullptr;
    layout::LayoutTree tree;
    layout::NodeId wrapper = layout::NO_NODE, root_node = layout::NO_NODE;
    size_t nodes = 0; // in `tree` once laid out
    layout::Style layout_style; // the kept box's
    std::optional<Size> laid_out; // the content size `tree` holds the layout of
    std::vector<std::pair<layout::MeasureInput, Size>> measured;
    uint64_t parent_id = 0; // the id hash above it when it was laid out
    TextStyle text_style; // inherited then
    std::vector<EntityId> reads; // what its build rendered or read
    bool follows_reads = false; // built afresh once one of `reads` notifies (Kept::follow_reads)
    size_t reads_base = 0; // where they started among that frame's
    std::vector<uint64_t> states; // element state its build made
    uint64_t frame = 0; // the last built frame that reached it
    uint64_t key = 0;
    /// The kept layer of its pixels, when asked for: new with each digest.
    uint64_t layer_key() const { return (key * 0x9e3779b97f4a7c15ull) ^ digest ^ 0x6b6570742d6c6179ull; }
    /// The wrapper's style: the kept box's without its own box, sides fixed where known.
    static layout::Style wrapper_style(
        const layout::Style& kept, std::optional<float> width, std::optional<float> height);
    Size measure(Window& window, const layout::MeasureInput& input);
    /// Lays the content out at `content` unless `tree` holds that already.
    void lay_out_at(Window& window, Size content);
};

struct TooltipHitbox {
    HitboxId hitbox;
    uint64_t element; // global id hash of the element with the tooltip
};

/// Where the element of the record with the same index was built, and its instance number among the
/// elements of the frame with the same global id and site (the inspector's id).
struct RecordSite {
    std::source_location location;
    uint32_t instance = 0;
    /// What the element tells assistive technology; none when it says nothing.
    std::optional<Accessibility> accessibility;
    FocusId focus = 0; // the element's focus handle; 0: none
};

/// What a text input held when it was painted, for assistive technology: the text it shows (a masked
/// field's bullets), the caret and the selection in UTF-8 bytes of that text.
struct EditableRecord {
    size_t record = 0; // the record of the input's element
    std::string text;
    size_t caret = 0;
    ByteRange selection;
};

/// An element that takes files dropped from outside.
struct DropTargetRecord {
    Bounds bounds; // window coordinates, within the content mask
    std::shared_ptr<std::function<void(const ExternalPaths&, Window&, App&)>> handler;
};

/// Everything one frame leaves for the events that follow it.
struct FrameData {
    std::vector<TooltipHitbox> tooltip_hitboxes;
    std::vector<HitboxRecord> hitboxes;
    std::vector<ListenerRecord> listeners;
    std::vector<CursorRequest> cursors;
    std::vector<HoverRecord> hovers;
    std::vector<ControlAreaRecord> control_areas;
    std::vector<ElementRecord> records;
    std::vector<RecordSite> sites; // one per record
    std::vector<DropTargetRecord> drop_targets; // in paint order
    std::vector<TextRecord> texts;
    std::vector<EditableRecord> editables; // while recording, one per text input with an id
    std::vector<EntityId> entities; // read or rendered; sorted at commit
    /// Elements that keep what they draw within their bounds, and the reads (indices into `entities`,
    /// before the sort) made while their subtrees were built; innermost first.
    struct Confinement {
        size_t begin = 0, end = 0;
        Bounds bounds; // window coordinates
    };
    std::vector<Confinement> confinements;
    /// After commit: the entities read only inside such elements, with the union of their bounds.
    std::vector<std::pair<EntityId, Bounds>> confined;
    DispatchTree dispatch;
    void clear();
    /// Where a notify of `id` needs repainting; none: the whole window.
    std::optional<Bounds> confined_bounds(EntityId id) const;
};

struct ElementStateBase {
    virtual ~ElementStateBase() = default;
};
template <class S> struct ElementStateBox final : ElementStateBase {
    S value;
};

struct WindowImpl {
    WindowImpl(AppState& app, WindowId id, const WindowOptions& options);

    AppState& app;
    WindowId id;
    WindowOptions options;
    Size viewport;
    float scale = 1;
    bool exposed = false;
    bool active = false;
    bool minimized = false;
    std::unique_ptr<PlatformWindow> platform;
    UniqueFn<AnyElement(Window&, App&)> root;

    // Frames.
    FrameArena arenas[2];
    int arena_index = 0;
    layout::LayoutTree tree;
    FrameData frames[2];
    FrameData* current = &frames[0];
    FrameData* committed = &frames[1];
    std::vector<HitboxId> hovered; // sorted
    std::vector<HitboxId> scroll_hovered; // sorted; the wheel passes BlockMouseExceptScroll
    HitboxId next_hitbox = 1;
    bool drawing = false;
    bool dirty = true;
    /// What the next frame must repaint: all of it, or only these areas (window coordinates).
    bool damage_whole = true;
    std::vector<Bounds> damage;
    /// The canvases whose refresh_canvas made `damage`; with `damage_other`, something else added to it.
    std::vector<uint64_t> damage_canvases;
    bool damage_other = false;
    /// A canvas that painted all its bounds opaquely and repaints them alone from what it reads itself
    /// (Window::keep_canvas): where and how the frame painted it, and what the frame painted after it
    /// over its bounds. `kept_canvases` are the last built frame's, whose elements live until the next
    /// frame is built; `keeping_canvases` the frame's being painted.
    struct KeptCanvas {
        uint64_t key = 0;
        CanvasBase* element = nullptr;
        Bounds bounds; // window coordinates, within the painter's clip
        Transform transform;
        std::vector<Bounds> masks;
        std::vector<uint8_t> masks_clip_painter;
        std::vector<Bounds> over; // window coordinates
        bool complete = false; // the frame repainted all of `bounds`, so `over` misses nothing
        /// Painted opaquely, straight into the window, in the tree: it may repaint alone. Otherwise only
        /// a replay of the last tree (below) repaints it.
        bool alone = false;
        std::vector<const Element*> ancestors; // the divs it was painted within, outermost first
    };
    std::vector<KeptCanvas> kept_canvases, keeping_canvases;
    std::vector<const Element*> painting_divs; // the divs being painted, outermost first
    struct KeepAsk {
        uint64_t key = 0;
        bool opaque = true;
    };
    std::optional<KeepAsk> keep_asked; // by the canvas being painted
    /// What lay under a kept canvas up to its ground mark (Window::keep_ground), as the frame that painted
    /// it left the device pixels: a replay asked with the same ground puts them back and paints nothing
    /// of the tree beneath the canvas.
    struct KeptGround {
        uint64_t key = 0;
        uint64_t look = 0;
        Bounds canvas; // the canvas's bounds, window coordinates
        Transform transform;
        float scale = 0;
        QRect valid; // the device pixels `pixels` holds
        QImage pixels;
        bool touched = false; // kept or put back by the frame being drawn
        /// Where the canvas was made: another canvas of the same bounds (a list's rows under a figure
        /// over the list) does not stand on this ground.
        std::source_location site;
    };
    std::vector<KeptGround> grounds;
    /// The ground each canvas expects under it (Window::refresh_canvas), by canvas key.
    std::vector<std::pair<uint64_t, uint64_t>> damage_grounds, requested_grounds;
    std::vector<Bounds> damage_ground_areas; // the area of each of `damage_grounds`
    std::vector<uint64_t> damage_keys; // the canvas that asked for each area of `damage`; 0: none
    /// A frame that must be built for other damage, where one canvas that expects its ground has a part
    /// of the frame to itself: there the ground goes back as in a replay (see `ground_wait`).
    struct GroundPart {
        uint64_t key = 0;
        uint64_t look = 0;
        Bounds part; // one of the frame's parts, on device pixels
    };
    std::optional<GroundPart> requested_ground_part;
    /// While a built frame paints: the kept ground of that part, and the frame's area and parts, that part
    /// left out until the canvas standing on the ground comes to paint.
    struct GroundWait {
        KeptGround* ground = nullptr;
        Bounds part;
        Bounds area;
        std::vector<Bounds> parts;
    };
    std::optional<GroundWait> ground_wait;
    /// In a replay over a kept ground: the canvas that puts it back, and the ground; until that canvas
    /// paints, nothing shows (`under_ground`).
    const CanvasBase* ground_canvas = nullptr;
    KeptGround* ground_ready = nullptr;
    const std::vector<const Element*>* ground_ancestors = nullptr;
    bool under_ground = false;
    bool ground_restored = false; // the canvas being painted stands on its kept ground
    uint64_t grounds_put_back = 0; // replays that put a kept ground back, for tests and benchmarks
    /// The canvas whose paint runs, and its bounds in window coordinates.
    const CanvasBase* painting_canvas = nullptr;
    Bounds painting_bounds;
    /// An image a paint copies under its discs frame after frame (Window::paint_image_under_discs with a
    /// ground), as the window's own pixels hold it: the surface it went into, its place there, and the
    /// cells that may hold something else since (that paint's discs, whatever painted over it after).
    /// The surface keeps its pixels from frame to frame (an opaque window's backing store, the headless
    /// image), so the next paint of the same ground copies it back only there.
    struct HeldGround {
        uint64_t ground = 0; // 0: what the surface holds there is not known
        const void* surface = nullptr;
        int width = 0, height = 0;
        qsizetype stride = 0;
        QImage::Format format = QImage::Format_Invalid;
        StaleCells stale; // over the image's device pixels
    };
    std::vector<HeldGround> held_grounds;
    /// Off: every paint of a held ground copies all of it, as into a fresh surface (tests compare so).
    bool holds_pixels = true;
    /// The frame being drawn goes to the window's own surface (not `Window::draw_into` another painter).
    bool presenting = false;
    uint64_t grounds_restored = 0; // paints of a held ground that copied only its stale cells back
    uint64_t ground_pixels = 0; // copied by paints of an image under discs, for benchmarks
    bool repainting_canvases = false;
    /// The last built frame's tree, while it can be painted again as it is: its elements live in
    /// `arenas[arena_index]` and its layout in `tree` until the next frame is built.
    Element* last_root = nullptr;
    /// A replay frame paints `last_root` again within its area; what its paint registers (listeners,
    /// cursors, hover callbacks, records) lands in `replay_frame` and `replay_arena` and is dropped, so
    /// hit testing and hover go on from the last built frame. `replayed` are the canvases that asked for
    /// it, whose prepaint runs again before they paint.
    bool replaying = false;
    std::vector<const CanvasBase*> replayed;
    FrameData replay_frame;
    FrameArena replay_arena;
    uint64_t replay_frames = 0;
    uint64_t built_frames = 0;
    /// Content kept across builds (gui::kept), by the caller's key; those no built frame reaches go.
    std::unordered_map<uint64_t, std::unique_ptr<KeptSubtree>> subtrees;
    /// Arenas of kept content built afresh or dropped: the last frame may still point into them, so they
    /// go with the frame arena of the same parity.
    std::vector<std::unique_ptr<FrameArena>> retired[2];
    void retire(std::unique_ptr<FrameArena> arena)
    {
        if (arena)
            retired[arena_index].push_back(std::move(arena));
    }
    uint64_t subtree_builds = 0, subtree_layouts = 0;
    /// While kept content is laid out afresh: the element state keys it touches.
    std::vector<uint64_t>* state_log = nullptr;
    /// What kept content read was copied to another place among the frame's reads.
    std::ptrdiff_t reads_shift = 0;
    /// Subtrees kept as pixels (Div::kept_layer), by the caller's key: painted once over transparent, then
    /// composited while the key and what they were painted under hold. Those no built frame reaches go.
    /// An element that paints over a kept layer's pixels, with what it paints under.
    struct OverLayer {
        Element* element = nullptr;
        App* app = nullptr;
        Transform transform;
        std::vector<Bounds> masks;
        std::vector<uint8_t> masks_clip_painter;
        std::vector<const Element*> divs;
        std::vector<Color> text_colors;
        std::vector<uint32_t> dispatch;
        float opacity = 1;
    };
    struct KeptLayer {
        QImage image; // device pixels, premultiplied, at one pixel per device pixel
        float scale = 0, zoom = 0, opacity = 0;
        float phase_x = 0, phase_y = 0; // where the subtree starts within its first device pixel
        uint64_t pointer = 0; // the hover, press and focus inside it when painted
        uint64_t frame = 0; // the last built frame that reached it
        /// What paints over its pixels (Window::defer_over_layer), as the walk of `over_frame` found it.
        std::vector<OverLayer> over;
        uint64_t over_frame = 0;
    };
    std::unordered_map<uint64_t, KeptLayer> layers;
    /// Inside a layer, painted or walked: Collect what paints over its pixels into `over_list`.
    enum class OverMode : uint8_t { Paint, Collect };
    OverMode over_mode = OverMode::Paint;
    std::vector<OverLayer>* over_list = nullptr;
    uint64_t layers_painted = 0;
    /// While a layer is painted: its top left (window coordinates), where the layer's pixels start.
    std::optional<Point> layer_origin;
    uint64_t frame_timer = 0;
    /// The frame timer waits for `expected_frame`: what cannot wait asks for its frame at its turn.
    bool frame_timer_waits = false;
    /// When an animation of the window said it will ask for its next frame (Window::expect_frame).
    std::optional<Instant> expected_frame;
    std::optional<Instant> last_frame_start; // on the cadence: see frame_cadence in window.cpp
    std::optional<Instant> requested_frame; // the due instant of the frame asked of the platform
    uint64_t frames_drawn = 0;
    /// Frames that repainted kept canvases alone (Window::refresh_canvas), of `frames_drawn`.
    uint64_t canvas_frames = 0;
    FrameTimings timings;
    std::vector<UniqueFn<void(Window&, App&)>> next_frame_callbacks;
    std::unique_ptr<QImage> surface; // headless frames land here

    // Phase state.
    QPainter* painter = nullptr;
    /// The part of the window this frame repaints (window coordinates); none: all of it. The painter is
    /// clipped to it, and paints wholly outside it are left out.
    std::optional<Bounds> frame_area;
    /// When the frame repaints areas far apart (a stage and a status line), those areas, all within
    /// `frame_area`: the painter is clipped to them and paints outside them are left out, so what lies
    /// between them in the bounding box is neither painted nor drawn again. Empty: all of `frame_area`.
    std::vector<Bounds> frame_parts;
    /// Under `frame_parts`, the part the painter is clipped to alone for the paint at hand (see
    /// clip_to_part_of in paint.cpp): -1 the clip apply_clip made, -2 not known (after a painter restore).
    int clip_part = -1;
    /// The areas the last frame request asked for, when they were apart (see `frame_parts`).
    std::vector<Bounds> requested_parts;
    /// The kept canvases that alone asked for the last frame request, if only they did.
    std::vector<uint64_t> requested_canvases;
    std::optional<Bounds> last_frame_area; // the frame_area of the last presented frame
    /// What this frame has painted so far, in order: the areas opaque fills made one colour, and the
    /// areas other paints touched. A fill over an area known to hold its colour changes no pixel and is
    /// skipped: the nested panels of one colour would otherwise fill the same pixels again and again.
    struct PaintedArea {
        Bounds area; // window coordinates
        std::optional<uint32_t> solid; // 0xRRGGBBAA of the opaque fill that covers all of it
    };
    std::vector<PaintedArea> painted;
    /// The latest opaque fill (the frame's white ground first) waits for the next paint: when that is an
    /// opaque fill over all of it, it is never painted at all, as the kit root's ground under a view that
    /// fills the window with its own.
    struct PendingFill {
        Bounds area; // window coordinates
        std::optional<Bounds> clip; // the painter's clip when it was asked for, window coordinates
        QColor color;
        bool antialias = false;
        /// The covers (see `covers`) of what paints after it and over it: left out of it.
        size_t covers_begin = 0, covers_end = 0;
    };
    std::optional<PendingFill> pending_fill;
    /// While an element paints its own fill: the covers its descendants promised.
    std::pair<size_t, size_t> fill_covers { 0, 0 };
    /// Areas (window coordinates) that elements promised in prepaint to paint opaquely (Window::cover),
    /// and the opacity known in prepaint of the element being prepainted: a promise under a translucent
    /// or possibly hidden ancestor is not taken.
    std::vector<Bounds> covers;
    float prepaint_opacity = 1;
    /// The painter's clip in window coordinates: the innermost mask that clips, within the frame's area.
    /// Whether a paint that may touch `area` (window coordinates) shows in this frame.
    bool frame_shows(const Bounds& area) const
    {
        note_reach(area);
        return !under_ground && frame_meets(area);
    }
    /// Whether `area` meets the part of the window the frame repaints.
    bool frame_meets(const Bounds& area) const
    {
        if (!frame_area)
            return true;
        if (!area.intersects(*frame_area))
            return false;
        return frame_parts.empty()
            || std::ranges::any_of(frame_parts, [&](const Bounds& part) { return area.intersects(part); });
    }
    /// While a built frame paints a div's child: where its paints asked to reach so far, whatever the
    /// frame's area, and whether something in it may paint elsewhere in a replay (see `paint_reach`).
    mutable std::optional<Bounds> reach;
    bool reach_unknown = false;
    uint64_t wraps_prepainted = 0;
    uint64_t subtrees_left_out = 0; // by replays, for tests
    void note_reach(const Bounds& area) const
    {
        if (replaying)
            return;
        if (!reach) {
            reach = area;
            return;
        }
        const float x0 = std::min(reach->left(), area.left()), y0 = std::min(reach->top(), area.top());
        const float x1 = std::max(reach->right(), area.right()),
                    y1 = std::max(reach->bottom(), area.bottom());
        reach = Bounds { { x0, y0 }, { x1 - x0, y1 - y0 } };
    }
    /// The whole window on whole device pixels: the painter's clip when nothing narrows it.
    Bounds whole_clip() const
    {
        const float s = scale > 0 ? scale : 1.0f;
        return { {}, { std::ceil(viewport.width * s) / s, std::ceil(viewport.height * s) / s } };
    }
    std::optional<Bounds> painter_clip() const
    {
        std::optional<Bounds> clip = frame_area ? frame_area : whole_clip();
        for (size_t index = masks.size(); index > 0; --index)
            if (masks_clip_painter[index - 1]) {
                clip = clip ? clip->intersect(masks[index - 1]) : masks[index - 1];
                break;
            }
        return clip;
    }
    std::vector<Bounds> masks; // window coordinates
    std::vector<uint8_t> masks_clip_painter;
    std::vector<Transform> transforms { Transform {} };
    float opacity = 1;
    std::vector<TextStyle> text_styles;
    std::vector<Color> paint_text_colors; // text colours a state style changed, innermost last
    struct GroupEntry {
        SharedString name;
        HitboxId hitbox;
    };
    std::vector<GroupEntry> groups; // enclosing named groups during prepaint
    std::optional<HitboxId> find_group(const SharedString& name) const
    {
        for (auto entry = groups.rbegin(); entry != groups.rend(); ++entry)
            if (entry->name == name)
                return entry->hitbox;
        return std::nullopt;
    }
    /// Divs with ids leave a record in the frame built: for the harness, accessibility or the inspector.
    /// A replayed paint keeps the last built frame's records, so it writes none.
    bool records_divs() const { return (recording || inspector.on) && !replaying; }
    /// Whether `local` (current transform) meets the content mask: off-screen subtrees skip paint.
    bool current_mask_intersects(Bounds local) const
    {
        Bounds window_bounds = transforms.back().apply(local);
        Bounds mask = masks.empty() ? Bounds { {}, viewport } : masks.back();
        return window_bounds.intersects(mask) || window_bounds.size.width == 0
            || window_bounds.size.height == 0;
    }
    std::vector<uint64_t> id_hashes { 0 };
    std::vector<const ElementId*> ids;
    std::vector<DeferredRecord> deferred;
    bool in_deferred = false;
    size_t deferred_order = 0;
    std::vector<size_t> record_stack; // records of the enclosing divs with ids
    bool recording = false; // every element and text, for the harness and accessibility
    /// Counts of (global id, site) so far this frame, for instance numbers.
    std::unordered_map<std::string, uint32_t> site_counts;

    struct Inspector {
        bool on = false;
        bool picking = false;
        float panel_width = 0;
        std::optional<size_t> active; // a committed record
        std::optional<InspectorElementId> active_id;
    } inspector;

    // Element state by global id: this frame's and the last.
    std::unordered_map<uint64_t, std::unique_ptr<ElementStateBase>> state_previous, state_current;
    template <class S> S& element_state(uint64_t key)
    {
        if (state_log)
            state_log->push_back(key);
        auto found = state_current.find(key);
        if (found == state_current.end()) {
            auto node = state_previous.extract(key);
            if (node.empty())
                found = state_current.emplace(key, std::make_unique<ElementStateBox<S>>()).first;
            else
                found = state_current.insert(std::move(node)).position;
        }
        return static_cast<ElementStateBox<S>*>(found->second.get())->value;
    }
    /// Keeps the state under `key` into this frame, as a read of it would.
    void keep_element_state(uint64_t key)
    {
        if (state_current.contains(key))
            return;
        auto node = state_previous.extract(key);
        if (!node.empty())
            state_current.insert(std::move(node));
    }

    // Tooltips: the hover tooltip's element and delay, this frame's requests, the one shown.
    struct Tooltips {
        uint64_t hover_element = 0;
        uint64_t hover_timer = 0;
        bool hover_shown = false;
        Point hover_at;
        std::optional<TooltipRequest> request; // this frame's window tooltip
        const TooltipBuilder* hover_builder = nullptr; // this frame's, when the hover tooltip shows
        AnyElement shown; // laid out and prepainted this frame
        bool has_shown = false;
        UniqueFn<bool(Window&, App&)> shown_check; // of the window tooltip the last frame showed
    } tooltips;

    // Input.
    Point mouse { -1e9f, -1e9f }; // outside until the pointer arrives
    std::optional<Point> drag_position; // files from outside dragged over the window
    std::vector<std::filesystem::path> drag_paths;
    Modifiers modifiers;
    std::optional<MouseButton> pressed_button;
    uint64_t active_element = 0; // global id hash while a left press lasts
    struct PendingClick {
        uint64_t element;
        MouseDownEvent down;
    };
    std::vector<PendingClick> pending_clicks;
    struct ClickState {
        Instant time {};
        Point position;
        MouseButton button = MouseButton::Left;
        int count = 0;
    } last_click;
    std::optional<CursorStyle> cursor;
    std::vector<uint8_t> hover_states; // per committed hover record
    bool dispatching = false;
    bool default_prevented = false;
    bool key_handled = false; // by the last key press dispatched
    FocusState focus;

    UniqueFn<bool(Window&, App&)> should_close;
    bool closing = false; // hidden, removal posted
    /// Kept while they return true.
    std::map<uint64_t, UniqueFn<bool(Window&, App&)>> bounds_observers, activation_observers;
    uint64_t next_observer = 0;
};

// The inspector (gui/platform/inspector.cpp).
/// After a committed frame of a window whose inspector is on: the active element, then the renderer.
void inspector_after_frame(Window& window, App& app);
/// The pointer moved while picking: the active element follows it.
void inspector_pointer_moved(Window& window);
/// A press while picking selects the element under it; true when the press was taken.
bool inspector_take_press(Window& window, const MouseDownEvent& event);

/// The mixed hash of a child id under its parent's global id.
uint64_t child_id_hash(uint64_t parent, const ElementId& id);
/// The hit test: the hovered hitboxes (topmost first) and those the wheel reaches.
void hit_test(const std::vector<HitboxRecord>& hitboxes, Point point, std::vector<HitboxId>& hovered,
    std::vector<HitboxId>& scroll_hovered);
bool contains_sorted(const std::vector<HitboxId>& ids, HitboxId id);
/// The cursor the topmost hovered hitbox asks for.
std::optional<CursorStyle> resolve_cursor(const FrameData& frame, const std::vector<HitboxId>& hovered);
/// The next frame at its turn; with `wait_until`, no sooner than then, unless something that cannot
/// wait asks for it meanwhile.
void schedule_frame(Window& window, std::optional<Instant> wait_until = std::nullopt);
/// The hover tooltip follows the topmost hovered element that has one, after a 500 ms delay.
void update_hover_tooltip(Window& window, App& app);
/// A press, the wheel or a key hides the hover tooltip until the pointer moves to another element.
void hide_hover_tooltip(Window& window);
/// Runs the shown window tooltip's check after an input event; a false hides it.
void check_window_tooltip(Window& window, App& app);
/// After the deferred layers: lays out and places this frame's tooltip, if any; then paints it last.
void prepaint_tooltip(Window& window, App& app);
void paint_tooltip(Window& window, App& app);
/// Paints the opaque fill that waits for the next paint, if any (gui/paint/paint.cpp).
void paint_pending_fill(Window& window);
bool same_transform(const Transform& a, const Transform& b);
/// `area` (window coordinates) as the device pixels wholly inside it, and as those it touches.
QRect device_rect_in(const Bounds& area, float scale);
QRect device_rect_out(const Bounds& area, float scale);
/// From a canvas's paint, before it runs: the replay's kept ground goes back under it.
void restore_ground(Window& window);
/// From a canvas's paint in a built frame, before it runs: when `canvas` stands where the waiting ground
/// was kept (`ground_wait`), the ground goes back in its part and the frame paints all its parts again.
/// Returns the canvas key of the ground put back.
std::optional<uint64_t> restore_waiting_ground(Window& window, const CanvasBase& canvas);
/// After a presented frame that repainted `area` (none: all of it): grounds it neither kept nor put back
/// and repainted over go.
void settle_grounds(WindowImpl& impl, std::optional<Bounds> area);
/// A waiting fill leaves out what covers over it promise: there it is not known to hold its colour.
void note_left_to_covers(WindowImpl& impl, const WindowImpl::PendingFill& fill);
/// The painter's clip and transform from the window's masks and transforms (and the layer being painted).
void apply_clip(WindowImpl& impl);
void apply_transform(WindowImpl& impl);
/// Window coordinates to the painter's, with no element transform: a layer being painted starts at its
/// own top left.
QTransform window_to_painter(const WindowImpl& impl);
/// After a built frame: the layers it did not reach are dropped.
void drop_unreached_layers(WindowImpl& impl);
/// A paint may touch `area` (window coordinates): the canvases kept so far this frame lie under it there.
inline void note_over_kept_canvases(WindowImpl& impl, const Bounds& area)
{
    for (WindowImpl::KeptCanvas& kept : impl.keeping_canvases)
        if (kept.bounds.intersects(area))
            kept.over.push_back(kept.bounds.intersect(area));
}
/// Pixels were painted within `area` (window coordinates; device pixels for the second): held grounds
/// there no longer hold what their paint left.
void note_over_held(WindowImpl& impl, const Bounds& area);
void note_over_held(WindowImpl& impl, const PixelRect& device);
/// Forgets what held grounds hold: the surface may have lost its pixels.
inline void drop_held_grounds(WindowImpl& impl)
{
    impl.held_grounds.clear();
}
inline void note_over_kept(WindowImpl& impl, const Bounds& area)
{
    note_over_kept_canvases(impl, area);
    if (!impl.held_grounds.empty())
        note_over_held(impl, area);
}
bool contains_bounds(const Bounds& outer, const Bounds& inner);
/// Narrows the painter's clip, already `clip` (window coordinates), to the frame's parts.
void clip_to_parts(QPainter& painter, const std::vector<Bounds>& parts, const Bounds& clip);
/// Before a paint that may touch `area` (window coordinates): under a clip of several of the frame's parts,
/// the painter is clipped to the one part the paint meets, if only one.
void clip_to_part_of(WindowImpl& impl, const Bounds& area);
/// Called at the end of each frame phase (0 build, 1 layout, 2 prepaint, 3 paint); benchmarks count there.
extern void (*frame_phase_hook)(int phase);
/// One frame into `painter`; with `area`, only that part of the window is repainted.
void run_frame(Window& window, QPainter& painter, float scale, App& app, bool presented,
    std::optional<Bounds> area = std::nullopt);

// Keyboard and focus (gui/input/key_dispatch.cpp, gui/input/focus.cpp).
/// Tells focus listeners how the focus path changed since they last heard.
void report_focus_changes(Window& window, App& app);
/// A press's default: focus the topmost hovered focusable element and leave focus-visible mode.
void focus_on_press(Window& window);
/// The five steps of a key press; true when something handled it.
bool dispatch_key_down(Window& window, App& app, const KeyDownEvent& event);
void dispatch_key_up(Window& window, App& app, const KeyUpEvent& event);
void dispatch_modifiers_changed(Window& window, App& app, const ModifiersChangedEvent& event);
void dispatch_input_method(Window& window, App& app, const InputMethodEvent& event);
/// The focused element's text-input client when it takes text now, else null.
InputHandler* focused_input_handler(Window& window, App& app);

} // namespace gui::detail
