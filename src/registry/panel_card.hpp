// A panel card kind with one body: the body of the one live card of its panel kind, made when that card
// first goes live and kept while the view lives, stepped on every beat of the view's clock. The features
// whose panels the canvas shows build their card kinds on it. UI thread only.
#pragma once

#include "registry/canvas_cards.hpp"

#include "gui/core/app.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace canvas::view::cards {

template <class Body> class OnePanel final : public CardKind {
public:
    using Make = std::function<Body(gui::Context<Body>&)>;
    /// Steps the body at the beat `now` for a card `width` × `height` (world units of its body); true
    /// when it must be drawn.
    using Step = std::function<bool(
        Body&, gui::Context<Body>&, Instant now, float width, float height, bool reduce, bool live)>;

    /// `hidden_too`: the body keeps stepping while its card is not live; it is drawn again only while live.
    OnePanel(Make make, Step step, bool hidden_too = false)
        : m_make(std::move(make))
        , m_step(std::move(step))
        , m_hidden_too(hidden_too)
    {
    }

    void sync(const Frame& frame) override
    {
        m_live.reset();
        if (frame.live.empty())
            return;
        if (const auto* node = frame.scene.get(frame.live.front())) {
            m_live = frame.live.front();
            m_size = { float(node->rect.w), float(std::max(node->rect.h - TITLE_HEIGHT, 0.0)) };
        }
        if (!m_body)
            m_body = frame.app.new_entity<Body>([&](gui::Context<Body>& cx) { return m_make(cx); });
    }

    std::optional<gui::AnyElement> body(
        NodeId id, const orvilan_canvas_core::scene::Node&, gui::Window&, gui::App&) override
    {
        if (!m_body || m_live != id)
            return std::nullopt;
        return gui::AnyElement(*m_body);
    }

    bool tick(Instant now, bool reduced_motion, gui::App& app) override
    {
        const bool live = m_live.has_value();
        if (!m_body || !(live || m_hidden_too))
            return false;
        m_body->update(app, [&](Body& body, gui::Context<Body>& cx) {
            if (m_step(body, cx, now, m_size[0], m_size[1], reduced_motion, live) && live)
                cx.notify();
        });
        return false;
    }

    void hide() override { m_live.reset(); }
    bool bodies_are_views() const override { return true; }

private:
    Make m_make;
    Step m_step;
    std::optional<gui::Entity<Body>> m_body;
    std::optional<NodeId> m_live;
    std::array<float, 2> m_size {};
    bool m_hidden_too = false;
};

} // namespace canvas::view::cards
