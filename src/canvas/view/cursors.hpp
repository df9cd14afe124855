// The agents' pointers on the canvas around their animated positions: a face per pointer (name, what it
// does, its badge and tint, a press that is due), the card it rests on, the per-frame step, and the marks
// the view draws. UI thread; every operation takes the canvas clock in seconds.
#pragma once

#include "canvas/agents/moves.hpp"
#include "gui/element/div.hpp"
#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/presence.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace canvas::cursors {

namespace core = orvilan_canvas_core;
using core::geom::V2;

struct Face {
    bool press = false;
    /// When the due press fires.
    double at = 0.0;
    std::string name;
    std::string label;
    std::optional<std::string_view> badge;
    /// A client that is not a watched agent.
    bool outside = false;
    uint8_t kind = 0;
};

/// The card a pointer rests on.
struct Perch {
    std::optional<std::string> file;
    core::scene::NodeId card;
    V2 card_at;
};

/// Where a move puts its pointer.
struct Place {
    core::scene::NodeId card;
    V2 card_at;
    V2 to;
};

/// One pointer ready to draw, in view pixels.
struct Mark {
    std::string agent;
    std::string name;
    std::string label;
    std::string_view icon;
    std::optional<std::string_view> badge;
    float x = 0.0f;
    float y = 0.0f;
    uint32_t tint = 0;
    float pulse = 0.0f;
    float alpha = 0.0f;
    bool flip = false;
};

/// The icon of a pointer shape: writing and drawing a pencil, a command a terminal, handing on a hand,
/// looking an eye.
std::optional<std::string_view> badge_of(uint8_t shape);
/// The tint and the kind icon of a face.
std::pair<uint32_t, std::string_view> look_of(const Face& face);

class Cursors {
public:
    Cursors();

    core::presence::Presence presence;
    std::map<std::string, Face> faces;
    std::map<std::string, Perch> perches;

    /// Applies one move of the roster.
    void send(const agents::Move& move, const std::optional<Place>& place, double now);
    /// Sets the face of an existing pointer that a drawing or a link answer moves itself.
    void show(std::string_view agent, uint8_t kind, std::string name, std::string label, uint8_t shape,
        double now, bool outside);
    core::presence::Step step(double now, double zoom, bool reduced_motion);
    /// Keeps a pointer on a moving point; true when it moved it.
    bool follow(std::string_view agent, V2 point, double now);
    /// Keeps perched pointers on their cards as those move; drops the perches of removed cards.
    void settle(const core::scene::Scene& scene, double now, bool& moved);
    std::optional<uint32_t> tint(std::string_view agent) const;
    /// The perches on a card that name a file.
    std::vector<std::pair<std::string, std::string>> on_files(core::scene::NodeId card) const;
    std::vector<Mark> marks(const core::geom::Camera& camera, double width, double height) const;
};

/// How far a pointer's tip has gone since its mark was built and its press ring's pulse now, read as the
/// mark paints: a repaint of the last build (Window::refresh_canvas under `key`) draws the pointer where
/// and as it is now.
struct Moved {
    uint64_t key = 0;
    gui::Point by;
    float pulse = 0.0f;
};

/// One pointer drawn at its tip in a view `view_width` wide: the press ring, the arrow outlined, and the chip
/// with its name and doing.
/// `chip`, when given, hears where the chip was laid out (window coordinates) in each frame's prepaint.
/// With `moved`, the pointer paints shifted by it, its press ring as it says, and keeps a canvas under its
/// key at the tip.
gui::AnyElement render_mark(const Mark& mark, float view_width,
    std::function<void(gui::Bounds)> chip = std::function<void(gui::Bounds)>(),
    std::shared_ptr<const Moved> moved = nullptr);

} // namespace canvas::cursors
