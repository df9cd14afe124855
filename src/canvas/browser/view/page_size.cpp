/*
 * Works out how a fixed page size fits into a card, which size comes next and what the footer
 * says. The functions keep no state. Drawing and stepping both measure the card through room(), so
 * the growth asked for matches the scale drawn. A size of 0 × 0 stands for the card's own size.
 */
#include "canvas/browser/view/page_size.hpp"

#include "canvas/browser/address.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace canvas::browser::view {

namespace {

// Border 1 px on each side; title strip 30, bar 34 and footer 20 px.
constexpr double SIDE_BORDERS = 2.0;
// 30 + 34 + 20. The bar's 34 and the footer's 20 are also set in card_view.cpp; change them
// together, or the fit will be off.
constexpr double CHROME_HEIGHT = 84.0;

// The shortest form that reads back as the same number, so 1280.0 gives "1280".
std::string shortest(double value)
{
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc {} ? std::string(buffer, end) : std::string("0");
}

} // namespace

// A NaN side fails the comparison too and counts as not set.
bool viewport_set(double w, double h)
{
    return w >= 1.0 && h >= 1.0;
}

// Exact comparison is enough, as next_size() copies its sizes from this same table. The result
// points into the table.
const Preset* preset_of(double w, double h)
{
    for (const Preset& preset : PRESETS)
        if (preset.w == w && preset.h == h)
            return &preset;
    return nullptr;
}

// Clamped at 0, so a card smaller than its own chrome has no room rather than a negative one.
std::pair<double, double> room(double card_w, double card_h)
{
    return { std::max(card_w - SIDE_BORDERS, 0.0), std::max(card_h - SIDE_BORDERS - CHROME_HEIGHT, 0.0) };
}

double fit_scale(double card_w, double card_h, double view_w, double view_h)
{
    auto [rw, rh] = room(card_w, card_h);
    if (rw <= 0 || rh <= 0 || !viewport_set(view_w, view_h))
        return 0.0;
    return std::min(rw / view_w, rh / view_h);
}

card::Viewport next_size(uint64_t card, double card_w, double card_h, double view_w, double view_h)
{
    // The zeros remain the answer after the last preset, and also for a fixed size that matches
    // none.
    card::Viewport next { card, 0, 0, 0, 0 };
    if (!viewport_set(view_w, view_h)) {
        next.w = PRESETS[0].w, next.h = PRESETS[0].h;
    } else {
        for (size_t i = 0; i + 1 < std::size(PRESETS); ++i)
            if (PRESETS[i].w == view_w && PRESETS[i].h == view_h)
                next.w = PRESETS[i + 1].w, next.h = PRESETS[i + 1].h;
    }
    auto [rw, rh] = room(card_w, card_h);
    if (viewport_set(next.w, next.h) && rw > 0 && rh > 0) {
        // From a 962 × 726 card at its own size, the step to 1280 × 800 has a room of 960 × 640
        // and t = 0.75. That gives dw = 960 - 960 = 0 and dh = 600 - 640 = -40, so the "growth"
        // can also shrink the card.
        double t = std::min(rw / next.w, rh / next.h);
        next.dw = std::round(next.w * t - rw);
        next.dh = std::round(next.h * t - rh);
        // -0.0 reads as a growth in tests and in the undo label; it is none.
        next.dw += 0.0, next.dh += 0.0;
    }
    return next;
}

std::optional<std::string> size_label(double card_w, double card_h, double view_w, double view_h)
{
    if (!viewport_set(view_w, view_h))
        return std::nullopt;
    std::string label;
    if (const Preset* preset = preset_of(view_w, view_h))
        label = std::string(preset->name) + " · ";
    double percent = std::round(100.0 * fit_scale(card_w, card_h, view_w, view_h));
    return label + shortest(view_w) + " × " + shortest(view_h) + " at " + shortest(percent + 0.0) + "%";
}

// The first match wins, so a notice or status text hides both the loading and the failure line. An
// address without a host gives an empty line.
std::string status_line(const card::BrowserBody& body)
{
    if (body.notice)
        return body.notice->text;
    if (!body.status_text.empty())
        return body.status_text;
    if (body.loading)
        return "Loading…";
    if (body.failed)
        return "The page could not be loaded.";
    return address::host_of(body.address).value_or(std::string());
}

// An address without a host, such as a card that has none yet, is not marked.
bool not_secure(const card::BrowserBody& body)
{
    return !body.message && address::host_of(body.address) && !address::is_secure(body.address);
}

} // namespace canvas::browser::view
