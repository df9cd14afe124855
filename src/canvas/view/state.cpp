/*
 * Turns key names and zoom text into the values the canvas works with, builds the document of a
 * fresh canvas, and times saves. Both zoom functions settle on eighths of an octave, so typed and
 * stepped zooms share one ladder. Only the save schedule keeps state between calls.
 */
#include "canvas/view/state.hpp"

#include "orvilan_canvas_core/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace canvas::view {

namespace core = orvilan_canvas_core;
using core::input::Key;

std::optional<Key> key(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, Key::Named>, 14> NAMED { {
        { "escape", Key::Escape },
        { "enter", Key::Enter },
        { "backspace", Key::Backspace },
        { "delete", Key::Delete },
        { "tab", Key::Tab },
        { "space", Key::Space },
        { "left", Key::Left },
        { "right", Key::Right },
        { "up", Key::Up },
        { "down", Key::Down },
        { "home", Key::Home },
        { "end", Key::End },
        { "pageup", Key::PageUp },
        { "pagedown", Key::PageDown },
    } };
    for (const auto& [word, named] : NAMED)
        if (name == word)
            return Key(named);
    std::u32string characters = core::text::decode(name);
    // Encoding the character back must give the same bytes, so a name that decoding had to alter
    // is refused.
    if (characters.size() != 1 || core::text::encode(characters) != name)
        return std::nullopt;
    return Key(characters[0]);
}

double zoom_steps(double zoom, int steps)
{
    // Rounds to the nearest rung before stepping: 1.1 is rung 1, so one step up gives 2^(2/8),
    // about 1.19.
    double step = std::round(8.0 * std::log2(zoom));
    return core::geom::clamp_zoom(std::exp2((step + steps) / 8.0));
}

std::optional<double> zoom_from_text(std::string_view text)
{
    // strtod passes over leading white space, which the whole-value rule does not allow.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    // Catches text with no number as well as trailing characters, so "150%" is refused.
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    double held = core::geom::clamp_zoom(value);
    // The tolerance keeps exact eighth octaves where they are.
    return core::geom::clamp_zoom(std::exp2(std::floor(8.0 * std::log2(held) + 1e-9) / 8.0));
}

bool opens_in_design(const core::format::Document& document)
{
    // A missing or non-string mode counts as not design.
    const platform::json::Value* mode = document.extra.find("mode");
    return mode && mode->as_string() && *mode->as_string() == "design";
}

core::format::Document starter_document()
{
    using core::scene::PanelKind;
    struct Card {
        PanelKind kind;
        const char* label;
        core::geom::Rect rect;
    };
    // Rects are x, y, width, height, with 24 units between neighbours: 96 + 340 + 24 = 460.
    static constexpr Card CARDS[] = {
        { PanelKind::Agent, "AGENT", { 96, 72, 340, 424 } },
        { PanelKind::Git, "GIT", { 96, 520, 340, 200 } },
        { PanelKind::Plan, "PLAN", { 460, 72, 420, 520 } },
        { PanelKind::Ide, "IDE", { 904, 72, 640, 424 } },
        { PanelKind::Tasks, "TASKS", { 904, 520, 640, 200 } },
    };
    core::format::Document document("default", "Canvas");
    for (const Card& card : CARDS) {
        auto id = document.scene.insert(core::scene::NodeKind::Panel { card.kind }, card.rect);
        document.scene.update(id, [&](core::scene::Node& node) { node.label = card.label; });
    }
    return document;
}

void SaveSchedule::changed(Instant now)
{
    if (!m_first)
        m_first = now;
    // Each change pushes the save back by QUIET, but steady editing cannot delay it past LONGEST
    // after the first change.
    m_deadline = std::min(now + QUIET, *m_first + LONGEST);
}

std::string zoom_percent(double zoom)
{
    return std::to_string(static_cast<long long>(std::llround(zoom * 100.0))) + "%";
}

} // namespace canvas::view
