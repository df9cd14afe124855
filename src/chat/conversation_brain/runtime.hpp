// The Conversation Brain: a memory-only picture of the visible exchange in each recent conversation (two
// sides whose activity rises on observations and decays on ticks, a flow direction, and the reply-style
// guidance inferred from the human's draft). UI thread only.
#pragma once

#include "brain/fixture/fixture.hpp"
#include "chat/conversation_brain/analysis.hpp"
#include "platform/time.hpp"
#include "wire/server.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace conversation_brain {

struct NativeKey {
    std::string chat_id;
    bool operator==(const NativeKey&) const = default;
};
struct CodexKey {
    codex::server::CodexServerId server_id = codex::server::CodexServerId::local();
    std::string thread_id;
    bool operator==(const CodexKey&) const = default;
};
using ConversationKey = std::variant<NativeKey, CodexKey>;
/// An order over keys, for the state map.
struct KeyOrder {
    bool operator()(const ConversationKey& a, const ConversationKey& b) const;
};

enum class EventKind : uint8_t {
    HumanDrafting,
    HumanSent,
    AiWorking,
    AiReplied,
    AiUsingTool,
    AiWaiting,
    AiFinished,
    AiStopped,
    AiFailed,
};

struct ConversationBrainEvent {
    EventKind kind = EventKind::HumanDrafting;
    ConversationKey key;
    /// Only drafting, sent and replied carry signals.
    std::optional<TextSignals> signals;
};

enum class SideActivity : uint8_t {
    Idle,
    Composing,
    Working,
    Replying,
    Reading,
    UsingTool,
    Waiting,
    Finished,
    Stopped
};
enum class ConversationFlow : uint8_t { HumanToAi, AiToHuman, Idle };

enum class ReplyTone : uint8_t { Neutral, Warm, Direct, Reassuring, Patient, Encouraging };
enum class ReplyDepth : uint8_t { Concise, StandardDepth, StepByStep, ExpandedExamples };
std::string_view label(ReplyTone tone);
std::string_view label(ReplyDepth depth);

struct InteractionGuidanceV1 {
    float confidence = 0;
    ReplyTone tone = ReplyTone::Neutral;
    ReplyDepth depth = ReplyDepth::StandardDepth;
    TextLanguage language = TextLanguage::Undetected;

    /// The cue a Codex turn carries; none when the guidance is not usable.
    std::optional<std::string> visible_codex_cue() const;
    bool operator==(const InteractionGuidanceV1&) const = default;
};
/// The guidance a draft's signals suggest; none when they are too unsure or of no known language.
std::optional<InteractionGuidanceV1> infer_guidance(const TextSignals& signals);

struct ConversationSide {
    float level = 0.08F;
    TextSignals signals;
    SideActivity activity = SideActivity::Idle;
    bool has_text = false;
};

struct ConversationBrainState {
    platform::time::Instant touched_at;
    std::optional<platform::time::Instant> flow_deadline;
    std::optional<platform::time::Instant> last_pulse_at;
    std::optional<InteractionGuidanceV1> inferred_guidance;
    uint64_t pulses = 0;
    uint64_t touch_order = 0;
    ConversationSide human;
    ConversationSide ai;
    ConversationFlow flow = ConversationFlow::Idle;
};

using SharedVisuals = std::shared_ptr<const std::vector<fixture::SignalVisual>>;

class ConversationBrainRuntime {
public:
    static constexpr size_t EVENT_CAPACITY = 64;
    static constexpr size_t STATE_CAPACITY = 40;

    explicit ConversationBrainRuntime(platform::time::Instant now = platform::time::Instant::now());

    /// Adds an observation and applies every pending one at once.
    void enqueue(ConversationBrainEvent event, platform::time::Instant now = platform::time::Instant::now());
    bool touch(const ConversationKey& key, platform::time::Instant now);
    void select(const ConversationKey& key, platform::time::Instant now = platform::time::Instant::now());
    /// Decay and flow; true while any conversation is still active.
    bool tick(platform::time::Instant now, bool pulses_allowed);
    SharedVisuals signals(const ConversationKey& key, bool ai_side, std::span<const geometry::Vec3> points,
        size_t budget) const;

    /// Forgets every text result: both sides' signals and the inferred guidance.
    void wipe_text_results();

    const std::optional<ConversationKey>& selected() const { return m_selected; }
    const ConversationBrainState* state(const ConversationKey& key) const;
    size_t size() const { return m_states.size(); }

private:
    void drain(platform::time::Instant now);
    void apply(const ConversationBrainEvent& event, platform::time::Instant now);

    std::deque<ConversationBrainEvent> m_events;
    std::optional<ConversationKey> m_selected;
    platform::time::Instant m_last_tick;
    std::map<ConversationKey, ConversationBrainState, KeyOrder> m_states;
    uint64_t m_touch_counter = 0;
};

} // namespace conversation_brain
