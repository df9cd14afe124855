/*
 * Keeps one state body per browser node and turns agent jobs into changes for the canvas to apply.
 * A sync with the scene decides which bodies exist and how large they are; each tick then goes
 * card by card in ascending id order, dropping an expired notice, sizing the page, stepping the
 * jobs and draining the queued changes into one list. Everything meets in the shared body: `dirty`
 * asks for a redraw, and `message` both explains a card without a page and keeps `wake` from
 * starting it again. A pointer from `find` holds until a sync erases that card.
 */
#include "canvas/browser/card.hpp"

#include "canvas/browser/address.hpp"
#include "orvilan_canvas_core/text.hpp"
#include "platform/json/writer.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace canvas::browser::card {

namespace scene = orvilan_canvas_core::scene;
using namespace std::chrono_literals;

namespace {

// The page area begins at (1, 65) inside the card and is 2 narrower and 86 shorter than it, which
// leaves 1 at the right and 21 below.
constexpr double PAGE_LEFT = 1.0;
constexpr double PAGE_TOP = 65.0;
constexpr double CHROME_W = 2.0;
constexpr double CHROME_H = 86.0;
constexpr auto REVEAL_AFTER = 500ms;
constexpr auto SCALE_SETTLE = 250ms;
constexpr auto ORIGIN_SETTLE = 120ms;
constexpr auto KEEP_ALIVE = 6s;

// Halves go toward zero, so a box on a half pixel does not grow on both sides.
int32_t card_round(double value)
{
    // 2.5 gives ceil(2.0) = 2 and -2.5 gives floor(-2.0) = -2. The clamp must precede the cast,
    // since converting a double outside the int32_t range is undefined.
    double rounded = value >= 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
    return int32_t(std::clamp(rounded, double(INT32_MIN), double(INT32_MAX)));
}

std::string card_first_chars(std::string_view text, size_t n)
{
    std::u32string chars = orvilan_canvas_core::text::decode(text);
    chars.resize(std::min(chars.size(), n));
    return orvilan_canvas_core::text::encode(chars);
}

} // namespace

// Rounds the two edges and takes the size as their difference, so boxes that share an edge meet
// without a gap or overlap. At scale 1, x = 0.4 and w = 1.2 give edges 0 and 2, hence a width of
// 2, where rounding the width alone would give 1. The offset is scaled by the window only, not by
// the transform.
Measure Measure::of(const orvilan_canvas_core::geom::Rect& bounds, double window_scale,
    double transform_scale, double offset_x, double offset_y)
{
    double total = window_scale * transform_scale;
    int32_t shift_x = card_round(offset_x * window_scale);
    int32_t shift_y = card_round(offset_y * window_scale);
    Measure measure;
    measure.bounds = bounds;
    measure.x = shift_x + card_round(bounds.x * total);
    measure.y = shift_y + card_round(bounds.y * total);
    int32_t far_x = shift_x + card_round((bounds.x + bounds.w) * total);
    int32_t far_y = shift_y + card_round((bounds.y + bounds.h) * total);
    measure.w = std::max(0, far_x - measure.x);
    measure.h = std::max(0, far_y - measure.y);
    return measure;
}

void NoWire::call(uint64_t, std::string_view, platform::json::Value)
{
}

void HostWire::call(uint64_t id, std::string_view method, platform::json::Value params)
{
    platform::json::Object message;
    message.push_back("id", id);
    message.push_back("method", std::string(method));
    message.push_back("params", std::move(params));
    auto written = platform::json::write(message);
    // A request that cannot be written leaves an empty string here, not the one before it.
    m_last = written ? std::move(*written) : std::string();
}

// `host_started` stays false, so the card's jobs go on stepping over a `NoWire` and find this
// sentence as the `problem` in their facts.
void BrowserBody::start()
{
    message = std::string(profile ? NO_RUNTIME : NO_DATA_FOLDER);
    dirty = true;
}

// Address, title, notice and queued jobs survive. The fresh `Sizing` makes the next sizing take
// its values at once instead of waiting for timers.
void BrowserBody::restart()
{
    host_started = ready = shown = loading = stopped = false;
    sizing = Sizing {};
    keep_alive.reset();
    layout_request.reset();
    message.reset();
    dirty = true;
}

void BrowserBody::open(std::string_view target, Instant now)
{
    if (address::allowed(target)) {
        failed = false;
        stopped = false;
        if (!host_started) {
            address = std::string(target);
            address_dirty = true;
            changes.push_back(Address { card, address });
        }
    } else {
        notice = Notice { "Not opened: " + card_first_chars(target, 80), now + NOTICE_TIME };
    }
    dirty = true;
}

void BrowserBody::press(Button button)
{
    if (button != Button::Left && button != Button::Right)
        return;
    if (host_started)
        page_focused = true;
    // Takes over the box's present origin without waiting for the settle timer, so that a press
    // just after a move is not placed by the old origin. Before the first sizing there is no
    // origin to correct.
    if (host_started && measure && !sizing.initial
        && (measure->x != sizing.origin_x || measure->y != sizing.origin_y)) {
        sizing.origin_x = measure->x;
        sizing.origin_y = measure->y;
        sizing.origin_timer.reset();
    }
}

std::pair<int32_t, int32_t> BrowserBody::page_size() const
{
    int32_t w = card_round(viewport_w);
    int32_t h = card_round(viewport_h);
    // Both sides must be at least 1, or the card decides: a 962 × 726 card without a viewport
    // gives a 960 × 640 page. The result is at least 1 × 1 either way, which `size_page` needs for
    // its division.
    if (viewport_w >= 1 && viewport_h >= 1 && w >= 1 && h >= 1)
        return { w, h };
    return { std::max(1, card_round(std::max(0.0, size_w - CHROME_W))),
        std::max(1, card_round(std::max(0.0, size_h - CHROME_H))) };
}

std::pair<double, double> BrowserBody::card_point(double page_x, double page_y) const
{
    double area_w = std::max(0.0, size_w - CHROME_W);
    double area_h = std::max(0.0, size_h - CHROME_H);
    if (viewport_w < 1 || viewport_h < 1)
        return { PAGE_LEFT + page_x, PAGE_TOP + page_y };
    // Fits the whole page into the area and centres it. A 1920 × 1080 viewport in a 960 × 640 area
    // gives s = min(0.5, 0.593) = 0.5 and a margin of (640 - 540) / 2 = 50 above, so page point
    // (100, 100) lands at (51, 165).
    double s = area_w <= 0 || area_h <= 0 ? 0.0 : std::min(area_w / viewport_w, area_h / viewport_h);
    return { PAGE_LEFT + (area_w - viewport_w * s) / 2 + page_x * s,
        PAGE_TOP + (area_h - viewport_h * s) / 2 + page_y * s };
}

agent::PageFacts BrowserBody::facts() const
{
    agent::PageFacts facts;
    // A stopped page outranks `message`, so the job hears of the stop first.
    if (stopped)
        facts.problem = std::string(STOPPED);
    else
        facts.problem = message;
    facts.address = address;
    facts.title = title;
    facts.card = card;
    auto [w, h] = page_size();
    facts.view_w = w;
    facts.view_h = h;
    facts.scale = sizing.initial ? 1.0 : sizing.scale;
    facts.loading = loading;
    facts.failed = failed;
    facts.ready = ready;
    return facts;
}

BrowserBody* Browsers::find(uint64_t card)
{
    auto found = m_cards.find(card);
    return found == m_cards.end() ? nullptr : &found->second;
}

const BrowserBody* Browsers::find(uint64_t card) const
{
    auto found = m_cards.find(card);
    return found == m_cards.end() ? nullptr : &found->second;
}

void Browsers::sync(const scene::Scene& scene)
{
    std::erase_if(m_cards, [&](const auto& entry) {
        const scene::Node* node = scene.get(scene::NodeId { entry.first });
        return !node || !node->kind.is<scene::NodeKind::Browser>();
    });
    for (const scene::Node* node : scene.iter()) {
        const auto* browser = node->kind.as<scene::NodeKind::Browser>();
        if (!browser)
            continue;
        if (BrowserBody* body = find(node->id.value)) {
            bool viewport_changed
                = body->viewport_w != browser->viewport.x || body->viewport_h != browser->viewport.y;
            bool size_changed = body->size_w != node->rect.w || body->size_h != node->rect.h;
            if (viewport_changed || size_changed) {
                body->viewport_w = browser->viewport.x;
                body->viewport_h = browser->viewport.y;
                body->size_w = node->rect.w;
                body->size_h = node->rect.h;
                // A change of the card's size alone does not set this, so its new scale waits for
                // the settle timer. An earlier request that `size_page` has not yet consumed is
                // kept.
                body->resize_pending = body->resize_pending || viewport_changed;
                body->dirty = true;
            }
            continue;
        }
        BrowserBody body;
        body.card = node->id.value;
        // The node's URL is read only when the body is created; later syncs leave the address
        // alone.
        body.address = address::allowed(browser->url) ? browser->url : std::string("about:blank");
        body.focus_address = body.address == "about:blank";
        body.viewport_w = browser->viewport.x;
        body.viewport_h = browser->viewport.y;
        body.size_w = node->rect.w;
        body.size_h = node->rect.h;
        body.profile = m_profile;
        body.resize_pending = true;
        body.interactive = true;
        body.address_dirty = true;
        m_cards.emplace(body.card, std::move(body));
    }
}

void Browsers::set_live(std::span<const uint64_t> ids)
{
    std::set<uint64_t> wanted(ids.begin(), ids.end());
    for (auto& [card, body] : m_cards) {
        bool live = wanted.contains(card);
        if (live == body.live)
            continue;
        body.live = live;
        if (live) {
            body.resize_pending = true;
            // The old box may be out of date after a hidden spell, and without a measure
            // `size_page` holds off until a new one is stored.
            body.measure.reset();
            body.keep_alive.reset();
        }
        body.dirty = true;
    }
}

bool Browsers::takes_pointer(uint64_t card) const
{
    const BrowserBody* body = find(card);
    return body && body->interactive && body->shown && !body->message && !body->stopped;
}

std::optional<platform::Sender<mcp::Reply>> Browsers::ask(
    uint64_t card, agent::By by, agent::Ask ask, platform::Sender<mcp::Reply> reply, Instant now)
{
    BrowserBody* body = find(card);
    // Checked before anything is moved, so the caller gets its `reply` back intact.
    if (!body)
        return reply;
    body->jobs.push(std::move(by), std::move(ask), std::move(reply), now);
    body->dirty = true;
    return std::nullopt;
}

void Browsers::say(uint64_t card, std::string text, Instant now)
{
    if (BrowserBody* body = find(card)) {
        body->notice = Notice { std::move(text), now + NOTICE_TIME };
        body->dirty = true;
    }
}

void Browsers::wake()
{
    for (auto& [card, body] : m_cards)
        if (body.jobs.pending() && !body.live && !body.host_started && !body.message)
            body.start();
}

// Moves the deadline only while the front job is waiting for its pointer; a report arriving in
// another stage is ignored.
void Browsers::pointer_due(uint64_t card, Instant when)
{
    BrowserBody* body = find(card);
    agent::Job* job = body ? body->jobs.front() : nullptr;
    if (job && job->stage == agent::JobStage::PointerWait)
        job->due = when;
}

// Settles page size, scale and origin against the clock, and must be called repeatedly for its
// timers to take effect. The early return comes before `resize_pending` is consumed, so a resize
// asked for too soon is still there once the card can be measured.
void Browsers::size_page(BrowserBody& body, Instant now)
{
    if (!body.host_started || !body.ready || !body.live || !body.measure || body.measure->w <= 0
        || body.measure->h <= 0)
        return;
    Sizing& sizing = body.sizing;
    auto [page_w, page_h] = body.page_size();
    // A 480-pixel box around a 1280-wide page gives 0.375, raised to 0.5.
    double scale = std::clamp(double(body.measure->w) / page_w, 0.5, 4.0);
    bool pending = std::exchange(body.resize_pending, false);
    bool was_shown = body.shown;

    if (sizing.initial) {
        sizing.initial = false;
        sizing.page_w = page_w;
        sizing.page_h = page_h;
        sizing.scale = sizing.shown_scale = sizing.target_scale = scale;
        sizing.origin_x = body.measure->x;
        sizing.origin_y = body.measure->y;
        sizing.reveal.reset();
        sizing.scale_timer.reset();
        sizing.origin_timer.reset();
        sizing.candidate.reset();
        ++sizing.generation;
        if (!body.shown)
            sizing.reveal = now + REVEAL_AFTER;
    } else {
        if (sizing.reveal && now >= *sizing.reveal) {
            sizing.shown_scale = sizing.scale;
            sizing.reveal.reset();
        }
        // While a reveal is still running, a new scale is only noted as the target and applied
        // after the reveal ends.
        bool settled = !sizing.reveal;
        sizing.page_w = page_w;
        sizing.page_h = page_h;
        bool applied = false;
        if (scale != sizing.scale) {
            // Each new target restarts the 250 ms, so a continuing zoom is applied once it rests.
            // A change from 1.0 to 1.5 at 0 ms is applied at about 250 ms, and `shown_scale`
            // follows at about 750 ms.
            if (scale != sizing.target_scale || !sizing.scale_timer) {
                sizing.target_scale = scale;
                sizing.scale_timer = now + SCALE_SETTLE;
            }
            if (settled && (pending || now >= *sizing.scale_timer)) {
                double old = sizing.scale;
                sizing.scale = scale;
                sizing.scale_timer.reset();
                // A change under 0.2 %, such as 1.0 to 1.001, is shown at once, without a reveal
                // or a new generation.
                if (std::abs(scale / old - 1.0) < 0.002) {
                    sizing.shown_scale = scale;
                } else {
                    sizing.reveal = now + REVEAL_AFTER;
                    ++sizing.generation;
                }
                applied = true;
            }
        } else {
            sizing.target_scale = scale;
            sizing.scale_timer.reset();
        }
        std::pair<int32_t, int32_t> origin { body.measure->x, body.measure->y };
        if (origin != std::pair { sizing.origin_x, sizing.origin_y }) {
            // A box that keeps moving restarts the 120 ms each time. The second test covers a box
            // that returns to an earlier candidate after its timer was cleared; without it the
            // comparison below would read an empty timer.
            if (sizing.candidate != origin || !sizing.origin_timer) {
                sizing.candidate = origin;
                sizing.origin_timer = now + ORIGIN_SETTLE;
            }
            if (pending || applied || now >= *sizing.origin_timer) {
                sizing.origin_x = origin.first;
                sizing.origin_y = origin.second;
                sizing.origin_timer.reset();
            }
        } else {
            sizing.origin_timer.reset();
        }
    }
    if (!body.shown && !sizing.initial && (!sizing.reveal || now >= *sizing.reveal))
        body.shown = true;
    if (body.shown != was_shown)
        body.dirty = true;
}

std::vector<Change> Browsers::tick(Instant now)
{
    std::vector<Change> all;
    for (auto& [card, body] : m_cards) {
        if (body.notice && now >= body.notice->until) {
            body.notice.reset();
            body.dirty = true;
        }
        size_page(body, now);
        if (body.jobs.pending()) {
            // Waiting jobs push a hidden card's deadline 6 s ahead on each tick, so it runs out
            // only after the last job is done. A ready page that was never sized also gets its
            // size noted here, because `size_page` skips hidden cards.
            if (!body.live && body.host_started) {
                body.keep_alive = now + KEEP_ALIVE;
                if (body.sizing.initial && body.ready && body.layout_request != body.page_size())
                    body.layout_request = body.page_size();
            }
            std::vector<agent::Effect> effects;
            if (body.host_started) {
                HostWire wire;
                effects = body.jobs.step(now, wire, body.facts());
            } else {
                NoWire wire;
                effects = body.jobs.step(now, wire, body.facts());
            }
            for (agent::Effect& effect : effects) {
                if (auto* navigate = std::get_if<agent::Navigate>(&effect)) {
                    body.open(navigate->url, now);
                } else if (auto* pointing = std::get_if<agent::Pointing>(&effect)) {
                    auto [x, y] = body.card_point(pointing->x, pointing->y);
                    body.changes.push_back(Pointer { std::move(*pointing), card, x, y, body.live });
                }
            }
        } else if (body.keep_alive && now >= *body.keep_alive) {
            body.keep_alive.reset();
        }
        // Drained after the effects are handled, so an address or pointer change from this tick's
        // jobs goes out in the same tick.
        std::move(body.changes.begin(), body.changes.end(), std::back_inserter(all));
        body.changes.clear();
    }
    return all;
}

} // namespace canvas::browser::card
