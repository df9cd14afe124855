// The editing state machine of one canvas: tools, pointer gestures, keyboard commands, styles and text
// editing over a scene and its undo history. Driven by plain input records; it does no drawing and no
// I/O. Every entry point that returns `Effects` hands over what it gathered and starts the next call
// empty.
#pragma once

#include "orvilan_canvas_core/history.hpp"
#include "orvilan_canvas_core/scene.hpp"
#include "orvilan_canvas_core/snap.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvilan_canvas_core::input {

using geom::Camera;
using geom::Rect;
using geom::V2;
using scene::Color;
using scene::NodeId;
using scene::NodeKind;
using scene::Scene;
using scene::ShapeStyle;
using scene::TextAlign;
using scene::TextStyle;

enum class Tool : uint8_t {
    Select,
    Hand,
    Frame,
    Note,
    Rect,
    Ellipse,
    Diamond,
    Line,
    Arrow,
    Connector,
    Text,
    Pen,
    Eraser
};

/// The tool whose one-letter shortcut the character is (either case); none for every other character.
std::optional<Tool> from_shortcut(char32_t character);

/// Something the caller must do after an editor step.
struct Request {
    enum class Kind : uint8_t {
        /// Open the context menu at `at`, over `node` when present.
        Point,
        /// `node` became the edited text node.
        StartTyping,
        /// Bring `node` into view.
        Reveal,
    };
    Kind kind = Kind::Point;
    std::optional<NodeId> node;
    V2 at;
    bool operator==(const Request&) const = default;
};

struct Effects {
    std::vector<Request> requests;
    bool redraw = false;
    bool camera_changed = false;
    bool scene_changed = false;
    bool selection_changed = false;
    bool tool_changed = false;
    bool history_changed = false;
    /// Set with every camera change: the saved document keeps the camera.
    bool view_to_save = false;

    bool is_empty() const;
};

enum class Button : uint8_t { Left, Middle, Right };

struct Mods {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    /// The platform's command key.
    bool cmd = false;
    bool operator==(const Mods&) const = default;
};

/// A Unicode character, or a named key at 0x110000 and above.
struct Key {
    enum Named : uint32_t {
        Escape = 0x110000,
        Enter,
        Backspace,
        Delete,
        Tab,
        Space,
        Left,
        Right,
        Up,
        Down,
        Home,
        End,
        PageUp,
        PageDown,
    };
    uint32_t code = 0;
    Key() = default;
    Key(Named named)
        : code(named)
    {
    }
    Key(char32_t character)
        : code(character)
    {
    }
    bool operator==(const Key&) const = default;
};

/// One event given to `Editor::handle`; points are screen pixels from the stage's top-left corner.
struct Input {
    struct Down {
        Button button = Button::Left;
        uint32_t clicks = 1;
        Mods mods;
        V2 at;
    };
    struct Move {
        Mods mods;
        V2 at;
    };
    struct Up {
        Button button = Button::Left;
        Mods mods;
        V2 at;
    };
    /// `delta` is the distance to move the view, in pixels.
    struct Scroll {
        Mods mods;
        V2 at;
        V2 delta;
    };
    struct Zoom {
        double factor = 1.0;
        V2 at;
    };
    struct KeyDown {
        /// An auto-repeat of a held key.
        bool held = false;
        Mods mods;
        Key key;
    };
    struct KeyUp {
        Mods mods;
        Key key;
    };
    struct Text {
        std::string text;
    };
    struct Cancel { };

    std::variant<Down, Move, Up, Scroll, Zoom, KeyDown, KeyUp, Text, Cancel> value;
};

enum class Handle : uint8_t { TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };

enum class CursorShape : uint8_t {
    Default,
    Grab,
    Grabbing,
    Crosshair,
    Moving,
    Text,
    ResizeHorizontal,
    ResizeVertical,
    ResizeDiagonalDown,
    ResizeDiagonalUp,
};

/// The pointer gesture in progress; `Idle` whenever no button is down.
struct Gesture {
    struct Idle { };
    struct Pan {
        V2 last;
        Button button = Button::Left;
    };
    struct Marquee {
        std::vector<NodeId> before;
        V2 origin;
    };
    struct Press {
        V2 at;
        V2 origin;
        NodeId node;
        bool was_selected = false;
    };
    struct Move {
        std::vector<std::pair<NodeId, Rect>> items;
        std::vector<NodeId> roots;
        V2 origin;
        Rect start_bounds;
    };
    struct Resize {
        std::vector<scene::Node> nodes;
        V2 origin;
        Rect start_box;
        Handle handle = Handle::TopLeft;
    };
    struct Create {
        V2 at;
        V2 origin;
        NodeId node;
        Tool tool = Tool::Rect;
        bool dragged = false;
    };
    struct Connect {
        NodeId source;
    };
    struct Draw {
        std::vector<V2> points;
        NodeId node;
    };
    struct Erase {
        V2 last;
    };

    std::variant<Idle, Pan, Marquee, Press, Move, Resize, Create, Connect, Draw, Erase> value;

    bool is_idle() const { return std::holds_alternative<Idle>(value); }
    template <typename T> T* as() { return std::get_if<T>(&value); }
    template <typename T> const T* as() const { return std::get_if<T>(&value); }
};

enum class Alignment : uint8_t { Left, CenterX, Right, Top, CenterY, Bottom };
enum class Axis : uint8_t { X, Y };

struct Command {
    enum class Kind : uint8_t {
        Undo,
        Redo,
        Delete,
        Duplicate,
        SelectAll,
        Escape,
        BringToFront,
        SendToBack,
        BringForward,
        SendBackward,
        Align,
        Distribute,
        Group,
        Ungroup,
        ZoomIn,
        ZoomOut,
        ZoomReset,
        ZoomToFit,
        ZoomToSelection,
        Nudge,
        SetTool,
        ToggleLock,
    };
    Kind kind = Kind::Escape;
    Alignment alignment = Alignment::Left;
    Axis axis = Axis::X;
    V2 offset;
    Tool tool = Tool::Select;

    Command() = default;
    Command(Kind kind_)
        : kind(kind_)
    {
    }
    static Command align(Alignment a);
    static Command distribute(Axis a);
    static Command nudge(V2 offset);
    static Command set_tool(Tool tool);
    bool operator==(const Command&) const = default;
};

/// One inspector change.
struct StyleEdit {
    enum class Kind : uint8_t { Fill, Stroke, StrokeWidth, Radius, Opacity, TextSize, TextColor, Align };
    Kind kind = Kind::Fill;
    std::optional<Color> color;
    double number = 0.0;
    TextAlign align = TextAlign::Left;

    static StyleEdit fill(std::optional<Color> c) { return { Kind::Fill, c }; }
    static StyleEdit stroke(std::optional<Color> c) { return { Kind::Stroke, c }; }
    static StyleEdit stroke_width(double w) { return { Kind::StrokeWidth, {}, w }; }
    static StyleEdit radius(double r) { return { Kind::Radius, {}, r }; }
    static StyleEdit opacity(double o) { return { Kind::Opacity, {}, o }; }
    static StyleEdit text_size(double s) { return { Kind::TextSize, {}, s }; }
    static StyleEdit text_color(std::optional<Color> c) { return { Kind::TextColor, c }; }
    static StyleEdit text_align(TextAlign a) { return { Kind::Align, {}, 0.0, a }; }
};

/// One field of the selection's common style.
template <typename T> struct Shared {
    enum class State : uint8_t { Absent, One, Mixed };
    State state = State::Absent;
    T value {};

    void add(const T& v)
    {
        if (state == State::Absent)
            *this = { State::One, v };
        else if (state == State::One && !(value == v))
            state = State::Mixed;
    }
    static Shared one(T v) { return { State::One, std::move(v) }; }
    bool operator==(const Shared&) const = default;
};

struct StyleSummary {
    Shared<std::optional<Color>> fill;
    Shared<std::optional<Color>> stroke;
    Shared<double> stroke_width;
    Shared<double> radius;
    Shared<double> opacity;
    Shared<double> text_size;
    Shared<std::optional<Color>> text_color;
    Shared<TextAlign> align;

    bool is_empty() const;
    bool operator==(const StyleSummary&) const = default;
};

/// Applies one edit to a shape style; false when nothing changed. A shape never loses both its fill
/// and its stroke.
bool edit_shape_style(ShapeStyle& style, const StyleEdit& edit, bool fillable, bool rounded);

/// The merge key of every text edit of the node.
std::string text_key(NodeId id);

/// The connector being drawn.
struct Connecting {
    NodeId source;
    std::optional<NodeId> target;
    V2 end;
};

using SizeRule = std::function<V2(const NodeKind&)>;

class Editor {
public:
    explicit Editor(Scene scene = {});

    // State; the view reads it, only the editor's operations change it.
    Scene scene;
    history::History history;
    Tool tool = Tool::Select;
    Gesture gesture;
    std::optional<NodeId> editing;
    Camera camera;
    V2 viewport { 1280.0, 800.0 };
    Effects effects;
    std::optional<NodeId> hover;
    std::optional<Handle> hover_handle;
    std::optional<Rect> marquee;
    std::vector<snap::Guide> guides;
    std::optional<Connecting> connecting;
    V2 pointer;
    Mods mods;
    bool space_held = false;

    // Styles of new nodes.
    ShapeStyle shape_style;
    ShapeStyle pen_style = [] {
        ShapeStyle style;
        style.stroke_width = 3.0;
        return style;
    }();
    TextStyle text_style;

    // Settings, set by the view.
    SizeRule min_size = [](const NodeKind& kind) { return kind.min_size(); };
    SizeRule default_size = [](const NodeKind& kind) { return kind.default_size(); };
    std::optional<double> grid_step;
    bool snapping = true;
    bool snap_to_nodes = true;
    bool whole_units = true;
    connector::Route connector_route = connector::Route::Elbow;
    bool keep_tool = false;
    bool tool_keys = false;

    // Tuning, screen pixels unless noted.
    double drag_threshold = 3.0;
    double snap_distance = 6.0;
    double handle_reach = 8.0;
    V2 hit_slop { 4.0, 24.0 };
    double wheel_zoom_rate = 0.002;
    /// World units, without and with shift.
    V2 nudge { 1.0, 10.0 };
    double duplicate_offset = 24.0;
    double fit_margin = 64.0;
    double fit_max_zoom = 1.0;
    double pen_spacing = 1.5;

    // Entry points.
    Effects handle(const Input& input);
    Effects run(const Command& command);
    Effects set_tool(Tool tool);
    Effects apply_style(const StyleEdit& edit);
    Effects set_text_sized(NodeId id, const std::string& text, std::optional<double> height);
    /// Runs `change` on the scene inside a labelled undo step (joining an open recording).
    template <typename F> auto edit(std::string label, F&& change)
    {
        bool opened = scene.begin(std::move(label));
        uint64_t before = scene.revision();
        auto finish = [&] {
            if (opened)
                commit(std::nullopt);
            if (scene.revision() != before)
                effects.scene_changed = effects.redraw = true;
        };
        if constexpr (std::is_void_v<std::invoke_result_t<F, Scene&>>) {
            std::forward<F>(change)(scene);
            finish();
            return take_effects();
        } else {
            auto result = std::forward<F>(change)(scene);
            finish();
            return std::pair(std::move(result), take_effects());
        }
    }

    /// Closes the open recording into an undo step; true when one was stored or merged.
    bool commit(std::optional<std::string> merge_key);
    void run_command(const Command& command);
    std::optional<Command> command_for(Key key, Mods mods) const;
    void write_text(NodeId id, const std::string& text);
    void end_text_edit();
    std::optional<std::string> node_text(NodeId id) const;
    void cancel_gesture();
    void pointer_move(V2 at);

    // Queries.
    std::vector<NodeId> taken_with(NodeId id) const;
    std::vector<NodeId> duplicate_nodes(std::span<const NodeId> roots, V2 offset);
    bool can_group() const;
    bool can_ungroup() const;
    std::vector<std::pair<std::vector<NodeId>, Rect>> arrange_units() const;
    size_t arrange_count() const { return arrange_units().size(); }
    Camera camera_for_bounds(const Rect& rect) const;
    std::optional<Camera> camera_for_node(NodeId id) const;
    StyleSummary style_summary() const;
    CursorShape cursor() const;
    std::optional<Rect> selection_box() const;
    std::optional<Rect> resize_box() const;
    std::vector<std::pair<Handle, V2>> handles() const;
    std::optional<Handle> handle_at(V2 at) const;
    std::vector<NodeId> movable_roots() const;
    std::vector<NodeId> resize_ids() const;

private:
    Effects take_effects();
    V2 world(V2 screen) const;
    V2 slop() const;
    void camera_moved();
    void transact(
        const std::string& label, std::optional<std::string> merge_key, const std::function<void()>& step);
    void select(std::span<const NodeId> ids);
    void start_typing(NodeId id);
    void keep_tool_rule();
    double snapped_offset(double v) const;
    V2 grid_snapped(V2 p) const;

    void pointer_down(const Input::Down& down);
    void pointer_up(const Input::Up& up);
    void select_press(const Input::Down& down, V2 w);
    void hover_step(V2 at, V2 w);
    void start_move(const Gesture::Press& press, V2 w);
    void move_step(Gesture::Move& move, V2 w);
    void finish_move(const Gesture::Move& move);
    void wheel(const Input::Scroll& scroll);
    void zoom_by(const Input::Zoom& zoom);
    void key_down(const Input::KeyDown& key);
    void key_up(const Input::KeyUp& key);
    void text_input(const std::string& text);
    std::vector<Rect> snap_candidates(std::span<const NodeId> moving) const;

    void align(Alignment alignment);
    void distribute(Axis axis);
    void zoom_to(double zoom);

    void start_resize(Handle handle, V2 w);
    void resize_step(const Gesture::Resize& resize, V2 w);

    void create_down(Tool tool, V2 at, V2 w);
    void create_step(Gesture::Create& create, V2 at, V2 w);
    void finish_create(const Gesture::Create& create);
    void text_down(V2 w);
    void connect_down(V2 w);
    void connect_step(const Gesture::Connect& connect, V2 w);
    void finish_connect(const Gesture::Connect& connect, V2 w);
    void pen_down(V2 w);
    void write_ink(Gesture::Draw& draw, V2 w);
    void erase_along(V2 from, V2 to);
};

} // namespace orvilan_canvas_core::input
