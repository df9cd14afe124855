// A stand-in for the canvas view that answers the agents' calls on a real canvas-core scene: edits run
// through the agent command language, pictures are a fixed PNG, and terminal cards are a map of texts.
#pragma once

#include "canvas/view/agent_bridge.hpp"

#include "gui/text/text_system.hpp"

#include <map>
#include <set>
#include <vector>

namespace canvas::view::testing {

class FakeCanvas final : public AgentCanvas {
public:
    Scene scene_model;
    bool user_drags = false;
    std::optional<NodeId> typing_in;
    /// Terminal cards with a program running, and what their screens show.
    std::set<uint64_t> running;
    std::map<uint64_t, std::string> screens;
    /// The edits run, in order: "create 2", "update 4 7", "move 3".
    std::vector<std::string> edits;
    size_t captures = 0;

    explicit FakeCanvas(gui::TextSystem& text_system);

    const Scene& scene() const override { return scene_model; }
    bool dragging() const override { return user_drags; }
    std::optional<NodeId> held() const override { return typing_in; }
    std::optional<orvilan_canvas_core::agent::View> visible() const override;
    void design_edit(const By& client, orvilan_canvas_core::agent::Edit edit,
        std::optional<std::string> reply_text, ReplyTo reply, Clock::time_point now) override;
    void capture(const By& client, orvilan_canvas_core::agent::Shot shot, ReplyTo reply) override;
    void link_answer(const By& client, links::Request request, ReplyTo reply, Clock::time_point now) override;
    /// A 960 × 640 browser card centred at `centre`, or at the origin.
    std::optional<uint64_t> add_browser(
        std::optional<orvilan_canvas_core::geom::V2> centre, const std::string& address) override
    {
        auto at = centre.value_or(orvilan_canvas_core::geom::V2 { 480, 320 });
        return scene_model
            .insert(orvilan_canvas_core::scene::NodeKind::Browser { address },
                { at.x - 480, at.y - 320, 960, 640 })
            .value;
    }

    /// Marks the canvas as drawn once, as the view does on its first frame.
    void drawn_in(design::Design& design) const;

private:
    gui::TextSystem& m_text_system;
    gui::Font m_font;
};

/// A one-pixel PNG.
std::string tiny_png();

} // namespace canvas::view::testing
