// The canvas view's pure rules: key names, the zoom steps, the zoom asked for by the environment, the
// save debounce and the starter layout. No Qt, no windows: tested on their own.
#pragma once

#include "orvilan_canvas_core/format.hpp"
#include "orvilan_canvas_core/input.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace canvas::view {

/// The UI layer's clock: time since its epoch.
using Instant = std::chrono::nanoseconds;

/// The editor's key for a key name of the UI layer ("escape", "pagedown", one character); none for the
/// rest.
std::optional<orvilan_canvas_core::input::Key> key(std::string_view name);

/// The zoom `steps` eighth octaves from `zoom` on the grid of eighth octaves, held to the zoom limits.
double zoom_steps(double zoom, int steps);

/// The zoom the "ORVILAN_CANVAS_ZOOM" text asks for: snapped down to an eighth octave and held to the
/// limits; none for text that is not wholly a number.
std::optional<double> zoom_from_text(std::string_view text);

/// Whether a document opens in design mode: its "mode" key holds exactly "design".
bool opens_in_design(const orvilan_canvas_core::format::Document& document);

/// A new "default" canvas with the five starter cards.
orvilan_canvas_core::format::Document starter_document();

/// When the next save is due: 0.6 s after the last change, but never more than 5 s after the first one
/// not yet saved; 10 s after a failed write.
class SaveSchedule {
public:
    static constexpr std::chrono::milliseconds QUIET { 600 };
    static constexpr std::chrono::seconds LONGEST { 5 };
    static constexpr std::chrono::seconds RETRY { 10 };

    void changed(Instant now);
    bool pending() const { return m_first.has_value(); }
    bool due(Instant now) const { return m_first && now >= m_deadline; }
    void saved() { m_first.reset(); }
    void failed(Instant now) { m_deadline = now + RETRY; }
    std::optional<Instant> first() const { return m_first; }
    Instant deadline() const { return m_deadline; }

private:
    std::optional<Instant> m_first;
    Instant m_deadline {};
};

/// The chrome's zoom text: the zoom in percent, no decimals.
std::string zoom_percent(double zoom);

} // namespace canvas::view
