/*
 * Computes each agent pointer's position, opacity and press strength as functions of time, from
 * the moments and points stored when something last changed. Most operations look the cursor up,
 * rebase that stored state at `now` through touch or start, and finish with refresh, which caches
 * the computed values in the cursor. A movement's duration and bend are fixed when it starts,
 * while the drift, fade and pulse settings are read again at each evaluation. step drops pointers
 * that have faded out, refreshes the others and tells the caller whether to keep drawing or when
 * to wake.
 */
#include "orvilan_canvas_core/presence.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvilan_canvas_core::presence {

namespace {

constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;

bool finite(V2 p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

double length(V2 a, V2 b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result is
// at least 0 and below 1.
double unit_of(uint64_t bits)
{
    return static_cast<double>(bits >> 11) / 9007199254740992.0;
}

// Moves `from` toward `goal` at `rate` per second for `elapsed` seconds, stopping at the goal.
double approach(double from, double goal, double elapsed, double span)
{
    elapsed = std::max(elapsed, 0.0);
    // A span of zero jumps straight to the goal and avoids the division below.
    if (span <= 0.0)
        return goal;
    // `span` is the time for a full change of 1, so shorter distances take less: from 0.6 to 1
    // with a span of 0.25 takes 0.1 seconds.
    double step = elapsed / span;
    return from < goal ? std::min(goal, from + step) : std::max(goal, from - step);
}

} // namespace

uint64_t fnv1a(std::string_view bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    // Bytes are read as unsigned; a negative char would be sign-extended and flip the upper bits
    // of the hash too.
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t mix(uint64_t x)
{
    uint64_t z = x + GOLDEN;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::optional<double> Cursor::arrives_at(double now) const
{
    if (motion != Motion::Rest && now < started + duration)
        return started + duration;
    return std::nullopt;
}

// Falls back to 1 for a zero, negative or non-finite zoom, because the drift and the bend limit
// are divided by it.
double Presence::zoom() const
{
    return std::isfinite(timing.zoom) && timing.zoom > 0.0 ? timing.zoom : 1.0;
}

double Presence::fade() const
{
    return timing.reduced_motion ? 0.0 : std::max(timing.fade, 0.0);
}

// Rises toward 1 from the last rebased alpha, then falls to 0 once the idle time has passed. With
// idle 20, fade 0.25 and last activity at 10, a fully visible pointer has alpha 0.6 at 30.1 and 0
// at 30.25.
double Presence::alpha_of(const Cursor& c, double t) const
{
    double d = fade();
    if (!timing.idle)
        return approach(c.alpha_from, 1.0, t - c.alpha_at, d);
    double f = c.last_active + std::max(*timing.idle, 0.0);
    if (t < f)
        return approach(c.alpha_from, 1.0, t - c.alpha_at, d);
    // The fade-out starts from the alpha reached by then, so a pointer that had not finished
    // fading in does not jump to 1 first.
    double at_fade = approach(c.alpha_from, 1.0, f - c.alpha_at, d);
    return approach(at_fade, 0.0, t - f, d);
}

V2 Presence::position_of(const Cursor& c, double t) const
{
    if (c.motion != Motion::Rest && t < c.started + c.duration) {
        // Reached when `t` lies before the start of a movement without duration; it guards the
        // division below.
        if (c.duration <= 0.0)
            return c.to;
        double p = std::clamp((t - c.started) / c.duration, 0.0, 1.0);
        // A glide starts fast and slows down, with 0.875 of the way done at half time. A drag
        // eases at both ends: 0.0625 at a quarter of the time, 0.5 at half.
        double e = c.motion == Motion::Glide ? 1.0 - std::pow(1.0 - p, 3.0)
            : p < 0.5                        ? 4.0 * p * p * p
                                             : 1.0 - std::pow(2.0 - 2.0 * p, 3.0) / 2.0;
        V2 point { c.from.x + e * (c.to.x - c.from.x), c.from.y + e * (c.to.y - c.from.y) };
        double travel = length(c.from, c.to);
        if (travel > 1e-12) {
            double ux = (c.to.x - c.from.x) / travel, uy = (c.to.y - c.from.y) / travel;
            // The sideways offset is zero at both ends and equals the bend halfway: from (0, 0) to
            // (100, 0) with bend 10 the path passes (50, 10).
            double off = std::sin(e * std::numbers::pi) * c.bend;
            point.x += -uy * off;
            point.y += ux * off;
        }
        return point;
    }
    V2 base = c.motion == Motion::Rest ? c.rest : c.to;
    // Dividing by the zoom keeps the drift the same size on screen: 2.5 pixels at zoom 2 are 1.25
    // world units.
    double amplitude = timing.reduced_motion ? 0.0 : std::max(timing.drift, 0.0) / zoom();
    double t0 = std::max(timing.drift_delay, 0.0)
        + (c.motion == Motion::Rest ? c.rest_since : c.started + c.duration);
    double u = t - t0;
    if (amplitude <= 0.0 || !(u > 0.0))
        return base;
    double r = std::min(u / 1.5, 1.0);
    double s = r * r * (3.0 - 2.0 * r);
    double phi = 2.0 * std::numbers::pi * unit_of(mix(c.seed));
    double two_pi = 2.0 * std::numbers::pi;
    // Subtracting the sine of the phase makes the offset zero when the drift begins, so the
    // pointer leaves its base without a jump. Each axis stays within the amplitude.
    base.x += amplitude * s * 0.5 * (std::sin(two_pi * u / 5.3 + phi) - std::sin(phi));
    base.y += amplitude * s * 0.5 * (std::sin(two_pi * u / 7.1 + 1.7 * phi) - std::sin(1.7 * phi));
    return base;
}

// Gives 1 during a hold, then a squared decay from the release: with a pulse of 0.35, half of it
// later the strength is 0.25.
double Presence::press_of(const Cursor& c, double t) const
{
    std::optional<double> release;
    if (c.held) {
        auto [start, end] = *c.held;
        if (start <= t && t <= end)
            return 1.0;
        // A press made after the hold ended restarts the decay; an earlier one is covered by the
        // hold.
        if (t > end)
            release = c.pressed_at ? std::max(end, *c.pressed_at) : end;
        else
            release = c.pressed_at;
    } else {
        release = c.pressed_at;
    }
    if (!release || t < *release)
        return 0.0;
    double pulse = std::max(timing.press_pulse, 0.0);
    if (pulse == 0.0)
        return t == *release ? 1.0 : 0.0;
    double left = std::max(0.0, 1.0 - (t - *release) / pulse);
    return left * left;
}

// Marks activity by rebasing the fade at `now`. Alpha is computed before the fields change, so a
// fading pointer comes back from its present opacity. last_active never moves back, since a
// running movement may have set it to its future end.
void Presence::touch(Cursor& c, double now) const
{
    double alpha = alpha_of(c, now);
    c.alpha_at = now;
    c.alpha_from = alpha;
    c.last_active = std::max(c.last_active, now);
}

void Presence::refresh(Cursor& c, double now) const
{
    c.position = position_of(c, now);
    c.press = press_of(c, now);
    c.alpha = alpha_of(c, now);
    c.moving = c.motion != Motion::Rest && now < c.started + c.duration;
}

Cursor* Presence::find(std::string_view id)
{
    auto found = cursors.find(AgentId(id));
    return found == cursors.end() ? nullptr : &found->second;
}

// Returns a known cursor unchanged and ignores `point`. A new one rests at the point, or at the
// origin if that is not finite, and fades in from 0.
Cursor& Presence::ensure(std::string_view id, V2 point, double now)
{
    if (Cursor* existing = find(id))
        return *existing;
    Cursor c;
    c.agent = AgentId(id);
    c.rest = finite(point) ? point : V2 {};
    c.position = c.rest;
    c.rest_since = c.last_active = c.alpha_at = now;
    c.alpha_from = 0.0;
    // Seeding from the id gives an agent the same drift phase and sequence of bends each time.
    c.seed = fnv1a(id);
    return cursors.emplace(c.agent, std::move(c)).first->second;
}

void Presence::start(Cursor& c, V2 p, double now, Motion kind)
{
    // Taken before the movement fields are overwritten, so a new target in mid-flight continues
    // from the point now shown.
    V2 at = position_of(c, now);
    touch(c, now);
    if (c.held && now < c.held->second)
        c.held = std::pair(std::min(c.held->first, now), now);
    if (!finite(p))
        return;
    double d = length(at, p);
    double duration = 0.0, bend = 0.0;
    ++c.glides;
    if (std::isfinite(d) && d > 0.0 && !timing.reduced_motion) {
        double least = std::max(timing.glide_min, 0.0);
        double most = std::max(timing.glide_max, least);
        // Time grows with the square root of the distance on screen: 400 pixels take 0.12 + 0.011
        // * 20 = 0.34 seconds with the default timing.
        duration = std::clamp(timing.glide_base + timing.glide_per_root * std::sqrt(d * zoom()), least, most);
        if (duration > 0.0) {
            uint64_t h1 = mix((c.glides * GOLDEN) ^ c.seed);
            uint64_t h2 = mix(h1);
            double size = 0.45 + 0.55 * unit_of(h2);
            if (h1 & 1)
                size = -size;
            // The bend is 0.45 to 1 times the limit, on a side picked by the hash. At zoom 1, 100
            // units give a limit of 12, and 1000 units stop at 48.
            bend = size
                * std::min(d * std::max(timing.arc_ratio, 0.0), std::max(timing.arc_max, 0.0) / zoom());
        }
    }
    c.from = at;
    c.to = p;
    c.started = now;
    c.duration = duration;
    c.bend = bend;
    c.motion = kind;
    // Activity lasts until arrival, so the idle countdown does not run during the movement.
    c.last_active = std::max(c.last_active, now + duration);
    if (kind == Motion::Drag)
        c.held = std::pair(now, now + duration);
}

void Presence::join(std::string_view id, V2 point, double now)
{
    Cursor& c = ensure(id, point, now);
    touch(c, now);
    refresh(c, now);
}

void Presence::glide_to(std::string_view id, V2 point, double now)
{
    Cursor& c = ensure(id, point, now);
    start(c, point, now, Motion::Glide);
    refresh(c, now);
}

void Presence::drag_to(std::string_view id, V2 point, double now)
{
    Cursor& c = ensure(id, point, now);
    start(c, point, now, Motion::Drag);
    refresh(c, now);
}

// Moves a known pointer without counting as activity: start rebases the fade and last_active, so
// the three saved values are put back before refresh.
void Presence::follow_to(std::string_view id, V2 point, double now)
{
    Cursor* c = find(id);
    if (!c)
        return;
    double alpha_at = c->alpha_at, alpha_from = c->alpha_from, last_active = c->last_active;
    start(*c, point, now, Motion::Glide);
    c->alpha_at = alpha_at;
    c->alpha_from = alpha_from;
    c->last_active = last_active;
    refresh(*c, now);
}

// Only ever shortens a movement. One that runs from 0 to 0.9, called at 0.3 with 0.2 allowed,
// restarts from its present point and ends at 0.5.
void Presence::arrive_within(std::string_view id, double within, double now)
{
    Cursor* c = find(id);
    if (!c)
        return;
    double end = c->started + c->duration;
    double deadline = now + std::max(within, 0.0);
    if (std::isfinite(within) && c->motion != Motion::Rest && now < end && end > deadline) {
        V2 at = position_of(*c, now);
        double whole = length(c->from, c->to);
        // Scales the arc to the distance left, so the shortened path does not swing out by the
        // full bend again.
        c->bend *= whole > 1e-9 ? length(at, c->to) / whole : 0.0;
        if (c->held && c->held->second >= end)
            c->held->second = deadline;
        c->from = at;
        c->started = now;
        c->duration = deadline - now;
    }
    refresh(*c, now);
}

void Presence::press(std::string_view id, double now)
{
    Cursor* c = find(id);
    if (!c)
        return;
    touch(*c, now);
    c->pressed_at = now;
    refresh(*c, now);
}

void Presence::set_shape(std::string_view id, uint8_t shape, double now)
{
    Cursor* c = find(id);
    if (!c)
        return;
    touch(*c, now);
    c->shape = shape;
    refresh(*c, now);
}

// Shifts both ends of a movement along with the resting point, so a running one keeps its
// progress. It does not count as activity.
void Presence::translate(std::string_view id, V2 offset, double now)
{
    Cursor* c = find(id);
    if (!c || !finite(offset))
        return;
    c->rest = { c->rest.x + offset.x, c->rest.y + offset.y };
    if (c->motion != Motion::Rest) {
        c->from = { c->from.x + offset.x, c->from.y + offset.y };
        c->to = { c->to.x + offset.x, c->to.y + offset.y };
    }
    refresh(*c, now);
}

Step Presence::step(double now)
{
    Step result;
    for (auto it = cursors.begin(); it != cursors.end();) {
        const Cursor& c = it->second;
        // Both tests are needed: a pointer that has just joined also has alpha 0 but is not yet
        // idle.
        bool faded
            = timing.idle && c.last_active + std::max(*timing.idle, 0.0) <= now && alpha_of(c, now) <= 0.0;
        if (faded) {
            result.gone.push_back(it->first);
            it = cursors.erase(it);
        } else {
            ++it;
        }
    }
    double amplitude = timing.reduced_motion ? 0.0 : std::max(timing.drift, 0.0) / zoom();
    auto candidate = [&](double t) {
        if (!result.wake_at || t < *result.wake_at)
            result.wake_at = t;
    };
    for (auto& [id, c] : cursors) {
        refresh(c, now);
        std::optional<double> fade_start;
        if (timing.idle)
            fade_start = c.last_active + std::max(*timing.idle, 0.0);
        const bool was_busy = c.busy;
        // The last test covers the instant the fade-out begins, when alpha is still 1.
        c.busy = c.alpha < 1.0 || c.moving || c.press > 0.0 || (fade_start && *fade_start <= now);
        if (c.busy || was_busy)
            result.busy = true;
        if (amplitude > 0.0) {
            double t0 = std::max(timing.drift_delay, 0.0)
                + (c.motion == Motion::Rest ? c.rest_since : c.started + c.duration);
            if (!c.moving && now >= t0)
                result.drifting = true;
            if (now < t0)
                candidate(t0);
        }
        if (fade_start && *fade_start > now)
            candidate(*fade_start);
    }
    if (result.busy)
        result.drifting = false;
    return result;
}

const Cursor* Presence::get(std::string_view id) const
{
    auto found = cursors.find(AgentId(id));
    return found == cursors.end() ? nullptr : &found->second;
}

std::optional<V2> Presence::position_at(std::string_view id, double now) const
{
    const Cursor* c = get(id);
    if (!c)
        return std::nullopt;
    return position_of(*c, now);
}

} // namespace orvilan_canvas_core::presence
