// The agent HUD card as a model: what its sections show (`HudModel`, rebuilt from an agent's activity model
// at most once a second unless the agent changed), the face and identity line, the animations and eased
// values `advance` moves, the fingerprint `drawn` that tells a host whether anything visible changed, and
// the saving of the card's settings. Also the HUD's small formatters. UI thread; drawing is the view's.
#pragma once

#include "agents/rarar/lanes.hpp"
#include "brain/rarar/agent.hpp"
#include "brain/rarar/insights.hpp"
#include "brain/rarar/settings.hpp"
#include "brain/rarar/vitals.hpp"
#include "gui/kit/palette.hpp"
#include "platform/time.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rarar::hud {

/// The HUD card's own colours: added and removed lines, a share's bar, and the amber of a load or cue
/// that wants a look.
inline constexpr uint32_t CARD_ADDED = 0x7FBF95;
inline constexpr uint32_t CARD_REMOVED = 0xE07A7A;
inline constexpr uint32_t CARD_SHARE = 0x8A8A92;
inline constexpr uint32_t CARD_CAUTION = 0xF59E0B;

using live_diff::transcript::SharedText;
using plan_view::model::AgentKind;

/// One chip of the step sequence.
struct StepChip {
    std::optional<int64_t> at;
    /// The chip's tooltip.
    SharedText label;
    /// An embedded icon asset.
    std::string_view icon;
    bool failed = false;
    bool operator==(const StepChip&) const = default;
};

/// Who the HUD follows; built by the host on every refresh.
struct HudWho {
    /// Live lanes the host knows.
    uint64_t lanes = 0;
    /// A display name chosen by the host.
    std::optional<SharedText> name;
    AgentKind agent = AgentKind::Claude;
    /// The view is held on one chosen lane out of several.
    bool focused = false;
    bool operator==(const HudWho&) const = default;
};

/// Name, mark icon and colour of each agent.
struct AgentDisplay {
    std::string_view name;
    std::string_view icon;
    uint32_t colour = 0;
};
const AgentDisplay& agent_display(AgentKind agent);

/// What the identity line of a card shows for `who`.
struct WhoLabel {
    /// The agent's mark, beside a session's name or among several agents; none otherwise.
    std::optional<std::string_view> icon;
    uint32_t colour = 0;
    /// The session's name the host chose.
    std::optional<SharedText> name;
    /// Without a name: "AGENT" for Claude Code alone, else the agent's name in capitals.
    std::string text;
    /// "1 OF 3" while one of several lanes is held, "3 LIVE" among several; none for one.
    std::optional<std::string> badge;
    /// The badge of every live agent shown, in the accent.
    bool badge_accent = false;
};
WhoLabel who_label(const HudWho& who);

/// Label and icon of an activity kind in the step chips and the activity mix.
struct ActivityChip {
    std::string_view label;
    std::string_view icon;
};
const ActivityChip& activity_chip(agent::ActivityKind kind);

/// The state the face shows: the current activity while the brain is lit, else the newest pending call's.
struct AgentFace {
    /// "IDLE", "STRESSED", "IN FLOW", "CURIOUS" or "FOCUSED".
    std::string_view label = "IDLE";
    float valence = agent::REST_VALENCE;
    float arousal = agent::REST_AROUSAL;
    /// An activity kind 0..10, 11 none, 12 the user's prompt.
    uint8_t kind = agent::Current::NOTHING;

    static AgentFace of(const agent::AgentBrain& brain);
    bool operator==(const AgentFace&) const = default;
};

/// "IDLE", "LISTENING", or an activity kind's capital label.
std::string_view state_label(uint8_t kind);

struct ThoughtView {
    std::optional<int64_t> at;
    /// The thought's body.
    SharedText text;
    std::optional<SharedText> title;
    /// More than 160 characters or more than 4 lines.
    bool is_long = false;
    bool operator==(const ThoughtView&) const = default;
};

struct MixEntry {
    std::string_view icon;
    std::string_view label;
    uint32_t percent = 0;
    bool operator==(const MixEntry&) const = default;
};

using Pairs = std::vector<std::pair<std::string_view, std::string>>;

/// Everything the HUD's sections show; rebuilt, never edited.
struct HudModel {
    std::vector<insights::Cue> cues;
    std::vector<StepChip> steps;
    /// The turn line's label and value pairs.
    Pairs turn;
    /// The speed line's.
    Pairs speed;
    /// The NOW section's header.
    std::string status;
    std::vector<ThoughtView> thoughts;
    /// The turn's activity mix, at most four.
    std::vector<MixEntry> mix;
    std::string output;
    std::string outlook;
    std::string outlook_detail;
    std::string outlook_short;
    std::vector<float> valence;
    std::string object;
    vitals::Tone object_tone = vitals::Tone::Plain;
    std::vector<vitals::RibbonSpan> ribbon;
    std::vector<vitals::Vital> vitals;
    std::vector<vitals::TrailPoint> trail;
    /// A status alert and its colour.
    std::optional<std::pair<std::string, uint32_t>> alert;
    /// Output tokens per edit in the session.
    std::optional<std::string> per_edit;
    std::optional<std::string> cause;
    std::optional<float> think_turn;
    std::optional<float> think_session;
    /// Fill of the outlook's context bar, 0..1.
    std::optional<float> fill;
    std::string_view trend;
    std::string_view pill;
    uint64_t revision = 0;
    uint64_t lines_added = 0;
    uint64_t lines_removed = 0;
    uint32_t interrupts = 0;

    /// The model of `brain` at the wall-clock time `now_ms` (milliseconds since the Unix epoch).
    static HudModel build(const agent::AgentBrain& brain, int64_t now_ms);
    bool operator==(const HudModel&) const = default;
};

/// Heights measured while the card is laid out, read by the next frame; shared with paint callbacks.
struct HudHeights {
    std::array<float, 5> body_heights {};
    float sections_height = 0;
    float vitals = 0;
    float thought_clamped_height = 0;
    float thought_full_height = 0;
};

inline constexpr size_t SECTIONS = 5;

/// The card's state. Views read the fields directly; clicks change `settings` and then call `save_hud`.
/// The eased values as the card last advanced them, for the canvases that draw them to read when they
/// paint: a frame in which only these moved repaints those canvases, not the card.
struct HudLive {
    /// The vital bars, the mood field, the state badge's ring and the ripple about it: canvases.
    static constexpr size_t PARTS = 7;
    static constexpr size_t MOOD_FIELD = 4;
    static constexpr size_t BADGE_RING = 5;
    static constexpr size_t RIPPLE = 6;
    /// What fades in over the built card: the newest step chip (sliding in too), the thought and the cues.
    static constexpr size_t NEWEST_STEP = 0;
    static constexpr size_t THOUGHT = 1;
    static constexpr size_t CUES = 2;
    static constexpr size_t REVEALS = 3;
    std::array<float, 4> vitals {};
    std::array<float, 2> mood {};
    /// The state pill's reveal, which draws the ripple, and the reveals above, 0..1.
    float pill_reveal = 1;
    std::array<float, REVEALS> reveals { 1, 1, 1 };
    /// A part's place in window coordinates.
    struct Area {
        float x = 0, y = 0, width = 0, height = 0;
    };
    /// Where each part was painted since the card was last built; none where not.
    std::array<std::optional<Area>, PARTS> painted {};
    /// What a part's canvas drew when it last painted, `scale` device pixels a window unit (0 off whole
    /// pixels): values that draw the same pixels there have the same look, and need no repaint. None
    /// where what it drew has no look.
    struct Look {
        float scale = 0;
        uint64_t value = 0;
    };
    std::array<std::optional<Look>, PARTS> looks {};
    std::array<std::optional<Area>, REVEALS> revealed {};
    /// Each part's key as a kept canvas: unique in the window while the card lives.
    uint64_t key(size_t part) const { return uint64_t(reinterpret_cast<uintptr_t>(this)) + part; }
};

class HudCard {
public:
    /// The lane whose brain the model was built from.
    std::optional<lanes::LaneKey> key;
    HudModel model;
    /// Where `save_hud` writes; none without a data folder.
    std::optional<settings::BrainSettingsStore> store;
    std::optional<platform::time::Instant> refreshed;
    /// Counts the rebuilds that changed the model or followed another lane.
    uint64_t generation = 0;
    HudWho who;
    AgentFace face;
    std::shared_ptr<HudHeights> heights = std::make_shared<HudHeights>();
    /// Smoothed vitals, drawn by the vital rows.
    std::array<float, 4> vitals_shown {};
    /// Smoothed mood point: ((valence + 1) / 2, arousal).
    std::array<float, 2> mood_shown {};
    /// The two above as the canvases that draw them read them, as of `published` (an `easing` value).
    std::shared_ptr<HudLive> live = std::make_shared<HudLive>();
    std::optional<uint64_t> published;
    /// How many thoughts back from the newest the reader shows.
    size_t thought_back = 0;
    /// Open progress of the five sections.
    std::array<float, SECTIONS> fold {};
    /// 0 collapsed, 1 expanded.
    float expand = 1;
    /// 0xRRGGBBAA.
    uint32_t surface = gui::kit::palette::tint(gui::kit::palette::WINDOW, 0xd0);
    float thought_expand = 0;
    float cue_reveal = 1;
    float thought_reveal = 1;
    float step_reveal = 1;
    float pill_reveal = 1;
    settings::HudSettings settings;
    /// Tooltips name the card's keys.
    bool shortcuts = true;
    /// A newer thought arrived while the reader shows an older one.
    bool thought_fresh = false;
    bool thought_open = false;
    /// The view scrolls the thought reader back to its top, then clears this.
    bool thought_to_top = false;

    HudCard(settings::HudSettings hud, std::optional<settings::BrainSettingsStore> settings_store);

    /// Every frame, before `advance`: the face and identity line, and the model when due. Samples the
    /// agent's mood into its insights.
    void refresh_hud(agent::AgentBrain& brain, const std::optional<lanes::LaneKey>& lane, HudWho identity,
        platform::time::Instant now);
    /// Every frame: `snap` (reduced motion) sets the fades at their ends; eased values still ease.
    void advance(bool snap, float dt);
    /// Whether `publish` would change what the canvas of `part` (a `HudLive` part) reads.
    bool publish_moves(size_t part) const;
    /// Whether `publish_reveals` would change what the canvas of `part`, or the reveal `reveal` (a
    /// `HudLive` reveal), reads.
    bool reveal_moves(size_t part) const;
    bool revealed_moves(size_t reveal) const;
    /// Hands the eased values to `live` when their fingerprint moved: building the card does, so that
    /// repaints between builds show what the build showed, and so does a host that repaints them alone.
    void publish();
    /// Hands the reveals to `live`: building the card does, and a host that repaints them alone.
    void publish_reveals();
    /// A fingerprint of everything the card draws: what it shows (`steady`) and the numbers it eases
    /// (`easing`: the mood and the vitals' bars). `steady` is what it builds (`fixed`) and its reveals
    /// (`revealing`: what `publish_reveals` hands over).
    uint64_t drawn() const;
    uint64_t steady() const;
    uint64_t fixed() const;
    uint64_t revealing() const;
    uint64_t easing() const;
    /// Writes the settings into brain-settings.json, keeping its other parts; a failure goes to standard
    /// error.
    void save_hud() const;
};

/// "now", "12s ago", "5m ago", "2h 3m ago".
std::string age(int64_t now_ms, int64_t at_ms);
/// "999", "1.0k", "10k", "1.0M".
std::string tokens(uint64_t count);
/// "1,234,567".
std::string grouped(uint64_t number);

/// A thinking text whose first line may be a bold title.
struct TitledText {
    std::optional<SharedText> title;
    SharedText body;
};
TitledText split_title(std::string_view text);
StepChip step_chip(const insights::Step& step);

} // namespace rarar::hud
