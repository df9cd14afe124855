// The canvas view as the agents' calls see it, for the length of one tick. Included only by the view's
// own sources.
#pragma once

#include "canvas/view/canvas_view.hpp"

namespace canvas::view {

// Adapts the view to `AgentCanvas`: the overrides pass each call on to the view or its terminal
// cards together with the tick's context, and keep no state of their own. The time handed to them
// is ignored in favour of the context's `now()`, so that edits, pointers and lit connectors share
// the view's clock.
class ViewCanvas final : public AgentCanvas {
public:
    ViewCanvas(CanvasView& view, Cx& cx)
        : m_view(view)
        , m_cx(cx)
    {
    }
    const Scene& scene() const override;
    bool dragging() const override;
    std::optional<NodeId> held() const override;
    std::optional<orvilan_canvas_core::agent::View> visible() const override;
    bool design_edit(const By& client, orvilan_canvas_core::agent::Edit edit,
        std::optional<std::string> reply_text, ReplyTo reply, Clock::time_point now) override;
    void capture(const By& client, orvilan_canvas_core::agent::Shot shot, ReplyTo reply) override;
    bool running(NodeId card) override;
    std::optional<std::string> heard(NodeId card, uint64_t lines) override;
    std::optional<links::Untold> tell(
        NodeId card, std::string_view text, std::string_view mark, Clock::time_point now) override;
    std::optional<bool> told(NodeId card) override;
    void link_show(const By& client, NodeId connector, NodeId target, std::string_view label, uint8_t shape,
        Clock::time_point now) override;
    void show_label(const By& client, std::string_view label, uint8_t shape, Clock::time_point now) override;
    // Replaces the base's count from the steady clock's epoch with the view's own time, the one
    // its pointers are timed with.
    double clock(Clock::time_point now) const override;
    std::optional<uint64_t> add_browser(
        std::optional<core::geom::V2> centre, const std::string& address) override;
    void browser_changes(std::vector<browser::card::Change> changes) override;

private:
    cards::CardKind* terminals() const;
    // Both are borrowed: the object must not be kept past the tick whose context it was built
    // with, nor captured by work that runs later.
    CanvasView& m_view;
    Cx& m_cx;
};

} // namespace canvas::view
