// The browser tools' calls on the canvas side: which card a call means, the caller's rights and the
// blocked sites, a new card for browser_open, and the hand-over of the job to that card. The cards' jobs
// answer their calls themselves, from the per-frame step.
#pragma once

#include "canvas/access.hpp"
#include "canvas/browser/agent.hpp"
#include "canvas/browser/card.hpp"
#include "canvas/mcp.hpp"
#include "platform/channel.hpp"
#include "platform/json/value.hpp"

#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace canvas::browser::route {

using ReplyTo = platform::Sender<mcp::Reply>;
using agent::Instant;

/// What the browser tools need of the canvas view.
class Host {
public:
    virtual ~Host() = default;
    virtual const orvilan_canvas_core::scene::Scene& scene() const = 0;
    /// Adds a 960 × 640 browser card at `address`, centred at `centre` or in the view, as one undo step.
    /// None while the view cannot add cards.
    virtual std::optional<uint64_t> add_browser(
        std::optional<orvilan_canvas_core::geom::V2> centre, const std::string& address)
    {
        (void)centre;
        (void)address;
        return std::nullopt;
    }
    /// What the cards asked of the canvas in a frame: addresses, viewports, pointers.
    virtual void browser_changes(std::vector<card::Change> changes) { (void)changes; }
};

/// UI thread only.
class BrowserTools {
public:
    explicit BrowserTools(std::optional<std::filesystem::path> profile = std::nullopt)
        : m_browsers(std::move(profile))
    {
    }

    card::Browsers& browsers() { return m_browsers; }

    /// One call whose tool is none of the canvas or link tools; answered now, or later by the card's job.
    void call(const agent::By& client, std::string_view tool, const platform::json::Value& arguments,
        ReplyTo reply, const access::Access& access, Host& host, Instant now);
    /// Once per frame: the cards in step with the scene, hidden cards with jobs started, every job moved on.
    std::vector<card::Change> frame(const orvilan_canvas_core::scene::Scene& scene, Instant now);

private:
    std::optional<uint64_t> card_of(const agent::By& client, std::optional<uint64_t> asked,
        const orvilan_canvas_core::scene::Scene& scene, ReplyTo& reply) const;

    card::Browsers m_browsers;
    /// The card each client opened or used last, by its name as its session gave it.
    std::map<std::string, uint64_t> m_client_browsers;
};

/// browser_list's answer.
std::string card_list(const orvilan_canvas_core::scene::Scene& scene, const access::Access& access);

} // namespace canvas::browser::route
