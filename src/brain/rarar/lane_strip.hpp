// The lane strip: one chip per live agent session along the top of the brain window's stage, with the
// agent, the session's name, its state and tool, its plan's progress and whether it is the lane in focus;
// chips that do not fit fold into a "+N" pill. A click focuses a lane, or shows every lane again.
#pragma once

#include "brain/rarar/lanes_set.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "platform/time.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plan_view::sessions {
struct SessionIndex;
}

namespace rarar::lane_strip {

using lanes::AgentKind;
using lanes::LaneKey;
using live_diff::transcript::SharedText;
using platform::time::Instant;

/// One chip as it shows; compared field by field between refreshes.
struct LaneChip {
    std::optional<LaneKey> key;
    AgentKind agent = AgentKind::Claude;
    std::string label;
    std::optional<std::string> project;
    std::optional<std::string> branch;
    std::optional<std::string> model;
    std::optional<std::string> tool;
    uint32_t done = 0;
    uint32_t total = 0;
    /// 0..1 in steps of 0.05.
    float appear = 1;
    bool focused = false;
    bool dimmed = false;
    bool hub = false;
    /// 0 no session, 1 working, 2 your turn, 3 paused, 4 done, 5 idle.
    uint8_t status = 0;
    bool operator==(const LaneChip&) const = default;
};

/// The chips of every lane with a session key, in lane order. `current` is the lane the window follows;
/// `index` (may be null) names sessions as the plan views know them.
std::vector<LaneChip> build_chips(const lanes::Lanes& lanes, size_t current,
    const plan_view::sessions::SessionIndex* index, Instant now, int64_t now_ms, bool reduce_motion);
/// The same into `chips`, over what it holds.
void build_chips_into(std::vector<LaneChip>& chips, const lanes::Lanes& lanes, size_t current,
    const plan_view::sessions::SessionIndex* index, Instant now, int64_t now_ms, bool reduce_motion);
/// "Claude Code", "Codex", "MYRDcode".
std::string_view agent_name(AgentKind agent);
/// The chip's tooltip.
std::string chip_tooltip(const LaneChip& chip);
/// The overflow pill's tooltip for the hidden chips.
std::string overflow_tooltip(std::span<const LaneChip> hidden);

/// Whether a chip that shows fades or spins: the first max(fit, 1) do, those behind the "+N" pill not.
bool animating(std::span<const LaneChip> chips, size_t fit, bool reduce);

/// The spinners' clock as they read it when they paint, and where each chip's spinner was painted since
/// the strip was last built: a frame in which only the spinners turned repaints them, not the strip.
struct Spin {
    float clock = 0;
    std::vector<gui::Bounds> painted;
    /// The spinner of the chip at `index` as a kept canvas: unique in the window while the strip lives.
    uint64_t key(size_t index) const { return uint64_t(reinterpret_cast<uintptr_t>(this)) + index; }
};

/// What a refresh asks of the window.
enum class Redraw : uint8_t { None, Spinners, Strip };

class LaneStrip : public gui::Render<LaneStrip> {
public:
    /// Called with a clicked chip's key; the window toggles its focus.
    std::function<void(gui::App&, const LaneKey&)> on_chip;

    std::vector<LaneChip> chips;
    std::optional<Instant> painted_at;
    size_t fit = 1;
    /// Seconds since the window opened as of the last redraw; turns the working spinner.
    std::shared_ptr<Spin> spin = std::make_shared<Spin>();
    bool reduce_motion = false;

    /// Takes a new list: `Strip` when the strip must be built again (a change, or a chip fading 33 ms on),
    /// `Spinners` when only the working spinners turned on (33 ms on). Leaves the last list in `next`, whose
    /// room the next list is built in.
    Redraw refresh(std::vector<LaneChip>&& next, size_t fit_in, bool reduce, Instant now, float clock_in);
    gui::AnyElement render(gui::Window& window, gui::Context<LaneStrip>& cx) override;
    /// One chip, with its index in the strip.
    gui::Div chip(size_t index, const LaneChip& chip) const;
};

} // namespace rarar::lane_strip
