// A stand-in for the canvas view that answers the agents' calls on a real canvas-core scene: edits run
// through the agent command language, pictures are a fixed PNG, and terminal cards are a map of texts.
#pragma once

#include "canvas/view/agent_bridge.hpp"

#include "gui/text/text_system.hpp"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace canvas::view::testing {

class FakeCanvas final : public AgentCanvas {
public:
    Scene scene_model;
    bool user_drags = false;
    std::optional<NodeId> typing_in;
    /// Terminal cards with a program running, and what their screens show.
    std::set<uint64_t> running_cards;
    std::map<uint64_t, std::string> screens;
    /// What a card says when a message is typed there; none types it.
    std::map<uint64_t, links::Untold> refusing;
    /// Messages typed, by card, and how each card's last one ends (none: still on its way).
    std::map<uint64_t, std::vector<std::string>> typed;
    std::map<uint64_t, std::optional<bool>> outcome;
    /// The pointer's trips along connectors: "reading 7 to 5".
    std::vector<std::string> trips;
    /// The canvas clock.
    double seconds = 0.0;
    /// The edits run, in order: "create 2", "update 4 7", "move 3".
    std::vector<std::string> edits;
    size_t captures = 0;

    explicit FakeCanvas(gui::TextSystem& text_system);

    const Scene& scene() const override { return scene_model; }
    bool dragging() const override { return user_drags; }
    std::optional<NodeId> held() const override { return typing_in; }
    std::optional<orvilan_canvas_core::agent::View> visible() const override;
    bool design_edit(const By& client, orvilan_canvas_core::agent::Edit edit,
        std::optional<std::string> reply_text, ReplyTo reply, Clock::time_point now) override;
    void capture(const By& client, orvilan_canvas_core::agent::Shot shot, ReplyTo reply) override;
    bool running(NodeId card) override { return running_cards.contains(card.value); }
    std::optional<std::string> heard(NodeId card, uint64_t lines) override;
    std::optional<links::Untold> tell(
        NodeId card, std::string_view text, std::string_view mark, Clock::time_point now) override;
    std::optional<bool> told(NodeId card) override;
    void link_show(const By& client, NodeId connector, NodeId target, std::string_view label, uint8_t shape,
        Clock::time_point now) override;
    double clock(Clock::time_point) const override { return seconds; }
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
    std::shared_ptr<const design::Ruler> m_ruler;
};

/// A one-pixel PNG.
std::string tiny_png();

} // namespace canvas::view::testing
