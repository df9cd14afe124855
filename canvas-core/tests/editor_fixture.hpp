// Drives an editor the way the canvas view does, one input record at a time. The camera starts at
// zoom 1 with the pan at the origin, so screen points are world points.
#pragma once

#include "orvilan_canvas_core/input.hpp"

#include <gtest/gtest.h>

namespace orvilan_canvas_core::input::testing {

using scene::Node;
using scene::ShapeKind;

// Turns short calls into input records for one shared editor and reads the results back from its
// scene and history. The pointer and key helpers go through handle and return its effects, and the
// building helpers go through edit, so building a scene leaves undo steps behind. Tests therefore
// count the labels after the setup and compare just what came later.
class EditorScript : public ::testing::Test {
protected:
    Effects down(V2 at, Mods mods = {}, Button button = Button::Left, uint32_t clicks = 1)
    {
        return editor.handle({ Input::Down { button, clicks, mods, at } });
    }
    Effects move(V2 at, Mods mods = {}) { return editor.handle({ Input::Move { mods, at } }); }
    Effects up(V2 at, Mods mods = {}, Button button = Button::Left)
    {
        return editor.handle({ Input::Up { button, mods, at } });
    }
    /// Press, one move to `to`, release there.
    void drag(V2 from, V2 to, Mods mods = {})
    {
        down(from, mods);
        move(to, mods);
        up(to, mods);
    }
    void click(V2 at, Mods mods = {})
    {
        down(at, mods);
        up(at, mods);
    }
    // Set held for a key that repeats while it stays down; the editor treats such a press
    // differently from a first one.
    Effects key(Key key, Mods mods = {}, bool held = false)
    {
        return editor.handle({ Input::KeyDown { held, mods, key } });
    }
    Effects type(std::string text) { return editor.handle({ Input::Text { std::move(text) } }); }

    NodeId add(NodeKind kind, Rect rect)
    {
        return editor.edit("Add", [&](Scene& s) { return s.insert(std::move(kind), rect); }).first;
    }
    // Shapes are filled by default. Pass false to keep the default style untouched.
    NodeId rect(Rect r, bool filled = true)
    {
        scene::ShapeStyle style;
        if (filled)
            style.fill = Color { 0x334455ff };
        return add(NodeKind::Shape { ShapeKind::Rect, style, false, false }, r);
    }
    void group(std::vector<NodeId> ids)
    {
        editor.edit("Group", [&](Scene& s) { s.group(ids); });
    }
    void lock(NodeId id)
    {
        editor.edit("Lock", [&](Scene& s) { s.update(id, [](Node& n) { n.locked = true; }); });
    }
    // Goes straight to the scene, so it adds no undo step and hands back no effects.
    void select(std::vector<NodeId> ids) { editor.scene.select(ids); }
    std::vector<NodeId> selection() const
    {
        return { editor.scene.selection().begin(), editor.scene.selection().end() };
    }
    // The id must name a node that is still in the scene. The reference points into the scene, so
    // don't keep it across edits that may remove the node.
    const Node& node(NodeId id) const { return *editor.scene.get(id); }
    Rect box(NodeId id) const { return editor.scene.get(id)->rect; }
    std::vector<std::string> labels() const
    {
        std::vector<std::string> out;
        for (const auto& step : editor.history.undo_steps())
            out.push_back(step.label);
        return out;
    }
    /// The labels of the steps added since `before` steps.
    std::vector<std::string> labels_after(size_t before) const
    {
        auto all = labels();
        // The start is capped at the current count, so if undo has left fewer steps than before,
        // the result is empty.
        return { all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end() };
    }

    Editor editor;
    const Mods shift { .shift = true };
    const Mods alt { .alt = true };
    const Mods cmd { .cmd = true };
};

} // namespace orvilan_canvas_core::input::testing
