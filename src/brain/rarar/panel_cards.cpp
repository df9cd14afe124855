/*
 * Drives two canvas cards, one with an agent's HUD and one with its telemetry. On each tick a card
 * feeds the brain's state into its model, advances the easing and compares digests with those of
 * the tick before to decide whether to ask for a new build. The agent card has a middle way: when
 * only eased or fading values moved, it has the window repaint the area where the last paint
 * placed them. That area comes from the live state shared with the painted HUD, which render
 * clears and painting fills. Changes made through the drawn controls come back through weak
 * handles and mark the card for drawing.
 */
#include "brain/rarar/panel_cards.hpp"

#include "brain/rarar/hud_widgets.hpp"
#include "brain/rarar/settings.hpp"
#include "brain/rarar/telemetry_view.hpp"
#include "brain/rarar/window.hpp"
#include "gui/element/div.hpp"
#include "shell/frame_trace.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace rarar::agent_card {
namespace {

// Without a data root the card gets default settings and an empty store. The settings are read
// before the store is moved into the card, which keeps it from then on.
hud::HudCard canvas_hud(const std::optional<std::filesystem::path>& data_root)
{
    std::optional<settings::BrainSettingsStore> store;
    settings::HudSettings hud_settings;
    if (data_root) {
        store = settings::BrainSettingsStore::in_folder(*data_root);
        hud_settings = store->load().hud;
    }
    return hud::HudCard(hud_settings, std::move(store));
}

} // namespace

AgentCardBody::AgentCardBody(uint32_t surface, const std::optional<std::filesystem::path>& data_root)
    : hud(canvas_hud(data_root))
{
    hud.surface = surface;
    hud.shortcuts = false;
}

// Works from three digests: one for what needs a build, one for the eased values and one for the
// reveals. A true result asks the caller for a build; false means that nothing moved or that the
// repaint has already been requested here.
bool AgentCardBody::tick(agent::AgentBrain& brain, const std::optional<lanes::LaneKey>& lane, hud::HudWho who,
    platform::time::Instant now, bool snap, float dt, float width, float height, gui::App& app)
{
    hud.refresh_hud(brain, lane, std::move(who), now);
    // A card that just appeared shows where its values are rather than easing them in from zero.
    const bool first = !last_drawn;
    hud.advance(snap || first, first ? SETTLE_SECONDS : dt);
    // Render lays the card out with the size kept here, so a resize counts as a change even when
    // the digest is the same.
    const bool resized = size[0] != width || size[1] != height;
    size = { width, height };
    const uint64_t digest = hud.fixed(), eased = hud.easing(), revealed = hud.revealing();
    const bool changed = !last_drawn || *last_drawn != digest || resized;
    const bool moved = !last_eased || *last_eased != eased;
    const bool revealing = !last_revealed || *last_revealed != revealed;
    // Stored before any of the returns below, so that the next tick compares with this one
    // whichever way this one ends.
    last_drawn = digest;
    last_eased = eased;
    last_revealed = revealed;
    // A build covers the eased values and the reveals too, so a change in the fixed part makes the
    // partial repaint pointless.
    if (changed || (!moved && !revealing))
        return changed;
    // Before the first render, or once its window is gone, there is nowhere to repaint, so a build
    // is requested instead.
    gui::Window* shown = window ? app.window(*window) : nullptr;
    if (!shown)
        return true;
    // One area about all the parts, a pixel around for the antialiased edges: a frame clipped to several
    // areas that meet the card draws the edges of its borders unlike a whole frame.
    const hud::HudLive& live = *hud.live;
    std::optional<gui::Bounds> area;
    // Grows the area to the smallest box around all parts so far. A part at x = 10 with width 20
    // counts as 9 to 31; adding one at x = 40 with width 10, counted as 39 to 51, gives 9 to 51.
    auto add = [&](const std::optional<hud::HudLive::Area>& at) {
        if (!at)
            return;
        const gui::Bounds part { { at->x - 1, at->y - 1 }, { at->width + 2, at->height + 2 } };
        if (!area) {
            area = part;
            return;
        }
        const float x0 = std::min(area->left(), part.left()), y0 = std::min(area->top(), part.top());
        const float x1 = std::max(area->right(), part.right()), y1 = std::max(area->bottom(), part.bottom());
        area = gui::Bounds { { x0, y0 }, { x1 - x0, y1 - y0 } };
    };
    const bool placed
        = std::ranges::any_of(live.painted, [](const auto& painted) { return painted.has_value(); });
    if (moved) {
        // The eased values are read by canvases: where none was painted since the build, the card builds.
        if (!placed)
            return true;
        for (const std::optional<hud::HudLive::Area>& painted : live.painted)
            add(painted);
        hud.publish();
    }
    if (revealing) {
        // What fades in is read as it paints, where the last paint placed it; the pill's ripple is a
        // canvas, which a frame that did not reach it leaves unplaced.
        if (live.pill_reveal != hud.pill_reveal) {
            if (!live.painted[hud::HudLive::RIPPLE])
                return true;
            add(live.painted[hud::HudLive::RIPPLE]);
        }
        for (const std::optional<hud::HudLive::Area>& at : live.revealed)
            add(at);
        hud.publish_reveals();
    }
    if (!area)
        return false; // nothing that moves is shown
    // Each canvas placed reads afresh as the frame repaints the last build there.
    if (!placed)
        shown->refresh_area(*area);
    // Every placed canvas gets the same joint area, including those whose own values did not move,
    // since the repaint covers them as well.
    for (size_t part = 0; part < hud::HudLive::PARTS; ++part)
        if (live.painted[part])
            shown->refresh_canvas(live.key(part), *area);
    return false;
}

gui::AnyElement AgentCardBody::render(gui::Window& shown, gui::Context<AgentCardBody>& cx)
{
    auto span = frame_trace::span("card.agent");
    // Kept for tick, which has no window of its own and finds this one by its id.
    window = shown.id();
    hud.live->painted = {}; // this frame's paint says where
    gui::Div root = gui::div().size_full().overflow_hidden();
    // The size is zero until the first tick sets it, so a render that comes earlier draws an empty
    // root.
    if (!(size[0] > 0 && size[1] > 0))
        return root;
    // The handle is weak so that the closure held by the drawn elements does not own the card; the
    // result of an update that fails is ignored.
    auto access = std::make_shared<const hud::HudAccess>(
        [weak = cx.weak_entity()](gui::App& app, const hud::HudChange& change) {
            (void)weak.update(app, [&](AgentCardBody& self, gui::Context<AgentCardBody>& vcx) {
                change(self.hud);
                vcx.notify();
            });
        });
    return root.child(
        hud::render_agent_card(hud, gui::div().id("canvas-agent-hud"), size[0], size[1], scrolls, access));
}

} // namespace rarar::agent_card

namespace rarar::telemetry_card {

std::array<float, agent::REGION_COUNT> region_glows(const agent::AgentBrain& brain)
{
    std::array<float, agent::REGION_COUNT> glows {};
    for (agent::Region region : agent::ALL_REGIONS)
        glows[agent::index(region)] = brain.glows[agent::index(region)].first;
    const size_t memory = agent::index(agent::Region::Memory);
    const float fill = window::context_fill(brain.context_tokens, brain.model);
    // The largest of the three wins, so a fuller context never dims a glow the brain already has.
    // A fill of 0.5 with a glow of 0.3 and no flash gives 0.4; a flash of 1 gives 1.
    glows[memory] = std::max({ 0.8f * fill, glows[memory], brain.compaction_flash });
    return glows;
}

bool TelemetryCardBody::tick(
    const agent::AgentBrain& brain, hud::HudWho next, platform::time::Instant now, bool snap, float dt)
{
    cards.refresh(brain, region_glows(brain));
    const bool first = !last_drawn;
    cards.advance(snap || first, first ? agent_card::SETTLE_SECONDS : dt);
    // Must be worked out before who is replaced below, or the comparison would always see the new
    // agent on both sides.
    const bool same_agent = who.agent == next.agent && who.name == next.name && who.lanes == next.lanes
        && who.focused == next.focused;
    who = std::move(next);
    const uint64_t digest = cards.drawn();
    // The second runs from the last tick that returned true. After a draw at 0 s and a change at
    // 0.4 s, the next draw for age alone comes at 1.4 s. The check of last_drawn also covers the
    // dereference inside.
    if (last_paint && now.duration_since(*last_paint) < std::chrono::seconds(1) && same_agent && last_drawn) {
        const bool changed = *last_drawn != digest;
        last_drawn = digest;
        if (changed)
            last_paint = now;
        return changed;
    }
    last_drawn = digest;
    last_paint = now;
    return true;
}

gui::AnyElement TelemetryCardBody::render(gui::Window& window, gui::Context<TelemetryCardBody>& cx)
{
    auto span = frame_trace::span("card.telemetry");
    auto access = std::make_shared<const telemetry::TelemetryAccess>(
        [weak = cx.weak_entity()](
            gui::App& app, const std::function<void(telemetry::TelemetryCards&)>& change) {
            (void)weak.update(app, [&](TelemetryCardBody& self, gui::Context<TelemetryCardBody>& vcx) {
                change(self.cards);
                vcx.notify();
            });
        });
    // The body takes the height left under the agent line and may shrink below its content, which
    // is what makes it scroll while the line stays in place.
    gui::Div body = gui::div()
                        .id("canvas-telemetry-body")
                        .flex_1()
                        .min_h_0()
                        .overflow_y_scroll()
                        .p(gui::px(10))
                        .flex()
                        .flex_col()
                        .gap(gui::px(10));
    for (gui::Div& card : telemetry::render_cards(cards, access, window))
        body.child(std::move(card));
    return gui::div()
        .size_full()
        .flex()
        .flex_col()
        .overflow_hidden()
        .child(hud::render_line(who, std::nullopt))
        .child(std::move(body));
}

} // namespace rarar::telemetry_card
