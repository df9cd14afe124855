// The browser card's page sizes: the presets, the fit of a fixed page into the card, the step to the
// next size and the footer's texts. No Qt, so the card's arithmetic is tested on its own.
#pragma once

#include "canvas/browser/card.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace canvas::browser::view {

struct Preset {
    std::string_view name;
    std::string_view icon;
    double w = 0, h = 0;
};
inline constexpr Preset PRESETS[] = {
    { "Desktop", "activity/canvas-browser-desktop.svg", 1280, 800 },
    { "Tablet", "activity/canvas-browser-tablet.svg", 768, 1024 },
    { "Phone", "activity/canvas-browser-phone.svg", 390, 844 },
};

/// A fixed page size counts only when both sides are at least 1.
bool viewport_set(double w, double h);
const Preset* preset_of(double w, double h);
/// The room for the page inside a card of this size: less the border, title strip, bar and footer.
std::pair<double, double> room(double card_w, double card_h);
/// The fit scale of a fixed page in a card; 0 when the card has no room.
double fit_scale(double card_w, double card_h, double view_w, double view_h);
/// Desktop, tablet, phone, then the card's own size (0 × 0), with the growth that makes the card's page
/// area the scaled page exactly.
card::Viewport next_size(uint64_t card, double card_w, double card_h, double view_w, double view_h);
/// "Desktop · 1280 × 800 at 75%"; none without a fixed page size.
std::optional<std::string> size_label(double card_w, double card_h, double view_w, double view_h);
/// The footer's status line.
std::string status_line(const card::BrowserBody& body);
/// Whether the footer marks the page as not secure.
bool not_secure(const card::BrowserBody& body);

} // namespace canvas::browser::view
