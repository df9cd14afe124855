/*
 * Keeps a bounded table of conversation states, each with a human and an AI side, and animates
 * them. An event passes through the queue to touch, which finds or makes room for its state, and
 * then to apply, which sets activities, levels and the flow between the sides. Later calls of tick
 * fade the levels, end flows whose time is up and advance the pulse count. signals turns one
 * side's state into coloured points without changing it, so the picture moves only as events and
 * ticks change the state.
 */
#include "chat/conversation_brain/runtime.hpp"

#include "chat/text.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace conversation_brain {

namespace {

using chat::text::ascii_lower;

using namespace std::chrono_literals;
using platform::time::Instant;

// The level a side fades to. It lies just under the 0.09 above which tick counts a side as active,
// so a rested side asks for no more frames.
constexpr float REST = 0.08F;
constexpr auto FLOW_HOLD = 900ms;

// Tests a range of numeric values, so reordering SideActivity changes which activities protect a
// state from eviction.
bool busy(SideActivity activity)
{
    auto value = static_cast<uint8_t>(activity);
    return value >= 1 && value <= 6;
}

bool idle(const ConversationBrainState& state)
{
    return state.flow == ConversationFlow::Idle && !busy(state.human.activity) && !busy(state.ai.activity);
}

// Lowers a high level to 0.22 but does not raise a lower one; tick fades the rest.
void settle(ConversationSide& side, SideActivity activity)
{
    side.activity = activity;
    side.level = std::min(side.level, 0.22F);
}

} // namespace

bool KeyOrder::operator()(const ConversationKey& a, const ConversationKey& b) const
{
    // Keys of different kinds are ordered by kind first, so below this both hold the same
    // alternative and std::get cannot throw.
    if (a.index() != b.index())
        return a.index() < b.index();
    if (const auto* native = std::get_if<NativeKey>(&a))
        return native->chat_id < std::get<NativeKey>(b).chat_id;
    const auto& left = std::get<CodexKey>(a);
    const auto& right = std::get<CodexKey>(b);
    auto server = [](const CodexKey& key) {
        const std::string* profile = key.server_id.profile_id();
        // The flag keeps a key without a profile apart from one whose profile id is empty; the one
        // without sorts first.
        return std::pair(profile != nullptr, profile ? *profile : std::string());
    };
    return std::make_tuple(left.thread_id, server(left)) < std::make_tuple(right.thread_id, server(right));
}

std::string_view label(ReplyTone tone)
{
    static constexpr std::string_view labels[]
        = { "Neutral", "Warm", "Direct", "Reassuring", "Patient", "Encouraging" };
    return labels[static_cast<size_t>(tone)];
}

std::string_view label(ReplyDepth depth)
{
    static constexpr std::string_view labels[]
        = { "Concise", "Standard depth", "Step by step", "Expanded examples" };
    return labels[static_cast<size_t>(depth)];
}

std::optional<std::string> InteractionGuidanceV1::visible_codex_cue() const
{
    // NaN makes both range comparisons false, so it needs the test of its own. A confidence of
    // exactly 0.45 passes.
    if (language == TextLanguage::Undetected || !std::isfinite(confidence) || confidence < 0.45F
        || confidence > 1.0F)
        return std::nullopt;
    return "ORVILAN interaction cue (user-approved; presentation only): Use a " + ascii_lower(label(tone))
        + " tone with " + ascii_lower(label(depth))
        + ". Preserve facts, safety, permissions, tool behavior, and the requested format.";
}

std::optional<InteractionGuidanceV1> infer_guidance(const TextSignals& s)
{
    if (s.confidence < 0.45F || s.detected_language == TextLanguage::Undetected)
        return std::nullopt;
    InteractionGuidanceV1 guidance { .confidence = s.confidence, .language = s.detected_language };
    // The first match wins, so a low valence outweighs high attention or arousal. "please fix this
    // page now!" has a valence of 0.5, attention near 0.57, arousal 1 and action near 0.67, so it
    // passes the first two tests and gets Direct and Concise.
    if (s.valence < 0.38F)
        std::tie(guidance.tone, guidance.depth) = std::pair(ReplyTone::Reassuring, ReplyDepth::StepByStep);
    else if (s.attention > 0.62F || s.memory > 0.58F)
        std::tie(guidance.tone, guidance.depth) = std::pair(ReplyTone::Patient, ReplyDepth::StepByStep);
    else if (s.arousal > 0.72F && s.action > 0.55F)
        std::tie(guidance.tone, guidance.depth) = std::pair(ReplyTone::Direct, ReplyDepth::Concise);
    else if (s.valence > 0.64F)
        std::tie(guidance.tone, guidance.depth)
            = std::pair(ReplyTone::Encouraging, ReplyDepth::StandardDepth);
    else
        std::tie(guidance.tone, guidance.depth) = std::pair(ReplyTone::Warm, ReplyDepth::StandardDepth);
    return guidance;
}

// The first tick measures its elapsed time from this instant.
ConversationBrainRuntime::ConversationBrainRuntime(Instant now)
    : m_last_tick(now)
{
}

// The queue is drained before the call returns, so the caller can read the event's effect at once.
void ConversationBrainRuntime::enqueue(ConversationBrainEvent event, Instant now)
{
    if (m_events.size() >= EVENT_CAPACITY)
        m_events.pop_front();
    m_events.push_back(std::move(event));
    drain(now);
}

void ConversationBrainRuntime::drain(Instant now)
{
    while (!m_events.empty()) {
        ConversationBrainEvent event = std::move(m_events.front());
        m_events.pop_front();
        // An event whose conversation gets no place in the table is dropped, not kept for a later
        // try.
        if (touch(event.key, now))
            apply(event, now);
    }
}

// Makes sure the key has a state and marks it as the latest used. A new key in a full table
// replaces the least recently touched state that is idle and not selected; if there is none, it
// returns false and the table stays as it was.
bool ConversationBrainRuntime::touch(const ConversationKey& key, Instant now)
{
    if (!m_states.contains(key) && m_states.size() >= STATE_CAPACITY) {
        auto evict = m_states.end();
        for (auto it = m_states.begin(); it != m_states.end(); ++it) {
            // Neither key ordering before the other means they are equal, so the selected
            // conversation is passed over.
            if (m_selected && !KeyOrder {}(*m_selected, it->first) && !KeyOrder {}(it->first, *m_selected))
                continue;
            if (!idle(it->second))
                continue;
            if (evict == m_states.end() || it->second.touch_order < evict->second.touch_order)
                evict = it;
        }
        if (evict == m_states.end())
            return false;
        m_states.erase(evict);
    }
    ++m_touch_counter;
    auto found = m_states.find(key);
    if (found != m_states.end()) {
        // Only the eviction order is renewed. touched_at is left to apply, so selecting a
        // conversation does not prolong its animation.
        found->second.touch_order = m_touch_counter;
        return true;
    }
    ConversationBrainState state { .touched_at = now };
    state.touch_order = m_touch_counter;
    m_states.emplace(key, std::move(state));
    return true;
}

// The state must exist, which drain ensures through touch; at() throws otherwise. Most levels are
// raised with max, so an event does not dim a side that is still brighter from an earlier one.
void ConversationBrainRuntime::apply(const ConversationBrainEvent& event, Instant now)
{
    ConversationBrainState& state = m_states.at(event.key);
    state.touched_at = now;
    ConversationSide& human = state.human;
    ConversationSide& ai = state.ai;
    // An event without signals clears the side's earlier reading, so old text does not colour a
    // new message.
    auto take_signals = [&](ConversationSide& side) {
        side.signals = event.signals.value_or(TextSignals {});
        side.has_text = event.signals.has_value();
    };
    switch (event.kind) {
    case EventKind::HumanDrafting:
        human.activity = SideActivity::Composing;
        human.level = std::max(human.level, 0.24F);
        take_signals(human);
        state.inferred_guidance = event.signals ? infer_guidance(*event.signals) : std::nullopt;
        break;
    case EventKind::HumanSent:
        human.activity = SideActivity::Composing;
        human.level = 1.0F;
        take_signals(human);
        ai.activity = SideActivity::Working;
        ai.level = std::max(ai.level, 0.34F);
        // The guidance belonged to the draft, which ends with sending.
        state.inferred_guidance.reset();
        state.flow = ConversationFlow::HumanToAi;
        state.flow_deadline = now + FLOW_HOLD;
        break;
    // The flow is left alone, so the one begun by HumanSent can run out its 900 ms.
    case EventKind::AiWorking:
        ai.activity = SideActivity::Working;
        ai.has_text = false;
        ai.level = std::max(ai.level, 0.55F);
        ai.signals = TextSignals {};
        break;
    case EventKind::AiReplied:
        human.activity = SideActivity::Reading;
        human.level = std::max(human.level, 0.48F);
        ai.activity = SideActivity::Replying;
        ai.level = 1.0F;
        take_signals(ai);
        state.flow = ConversationFlow::AiToHuman;
        state.flow_deadline = now + FLOW_HOLD;
        break;
    case EventKind::AiUsingTool:
        ai.activity = SideActivity::UsingTool;
        ai.has_text = false;
        ai.level = std::max(ai.level, 0.58F);
        break;
    case EventKind::AiWaiting:
        ai.activity = SideActivity::Waiting;
        ai.level = std::max(ai.level, 0.32F);
        state.flow = ConversationFlow::Idle;
        state.flow_deadline.reset();
        break;
    case EventKind::AiFinished: {
        settle(human, SideActivity::Finished);
        settle(ai, SideActivity::Finished);
        // Lets a reply's flow finish: with AiReplied at 0 ms and AiFinished at 300 ms it lasts
        // until the first tick at or after 900 ms. A flow towards the AI ends here at once.
        bool holding
            = state.flow == ConversationFlow::AiToHuman && state.flow_deadline && *state.flow_deadline > now;
        if (!holding) {
            state.flow = ConversationFlow::Idle;
            state.flow_deadline.reset();
        }
        break;
    }
    case EventKind::AiStopped:
    case EventKind::AiFailed:
        settle(human, SideActivity::Stopped);
        settle(ai, SideActivity::Stopped);
        state.flow = ConversationFlow::Idle;
        state.flow_deadline.reset();
        break;
    }
}

void ConversationBrainRuntime::select(const ConversationKey& key, Instant now)
{
    // When the table has no room for the key, the earlier selection stays.
    if (touch(key, now))
        m_selected = key;
}

// Returns whether a side is still visibly active or a flow is running, which does not depend on
// pulses_allowed.
bool ConversationBrainRuntime::tick(Instant now, bool pulses_allowed)
{
    // Queued events go first, so that this tick already works on their levels.
    drain(now);
    auto dt = now.duration_since(m_last_tick);
    m_last_tick = now;
    // A second tick at the same instant decays nothing but still reports what is changing.
    float seconds = std::min(std::chrono::duration<float>(dt).count(), 1.0F);
    // Raising 0.72 to the elapsed seconds makes the fade independent of the tick rate: two ticks
    // of half a second equal one of a second. Elapsed time is capped at one second, so a long
    // pause costs a level at most 28 percent.
    float f = std::pow(0.72F, seconds);
    bool any_active = false;
    for (auto& [key, state] : m_states) {
        bool tool_or_waiting
            = state.ai.activity == SideActivity::UsingTool || state.ai.activity == SideActivity::Waiting;
        // A tool run or a wait can outlast six seconds without events, so it keeps its activity,
        // although its level still fades.
        bool live = tool_or_waiting || now.duration_since(state.touched_at) < 6s;
        // A level of 1 would fade only to about 0.14 in six seconds; this takes it to rest in one
        // step and ends the flow.
        if (!live) {
            state.human.level = REST;
            state.ai.level = REST;
            state.human.activity = SideActivity::Idle;
            state.ai.activity = SideActivity::Idle;
            state.flow = ConversationFlow::Idle;
            state.flow_deadline.reset();
            continue;
        }
        for (ConversationSide* side : { &state.human, &state.ai })
            side->level = std::max(side->level * f, REST);
        if (state.flow_deadline && *state.flow_deadline <= now) {
            state.flow = ConversationFlow::Idle;
            state.flow_deadline.reset();
        }
        // Both sides go idle together, once both are near rest and nothing flows, which also makes
        // the state open to eviction.
        if (!tool_or_waiting && state.flow == ConversationFlow::Idle && state.human.level <= 0.09F
            && state.ai.level <= 0.09F) {
            state.human.activity = SideActivity::Idle;
            state.ai.activity = SideActivity::Idle;
        }
        bool active
            = state.flow != ConversationFlow::Idle || state.human.level > 0.09F || state.ai.level > 0.09F;
        if (!active)
            continue;
        any_active = true;
        // At most one pulse per 80 ms, however often tick runs. The count shifts the points that
        // signals picks.
        if (pulses_allowed && (!state.last_pulse_at || now.duration_since(*state.last_pulse_at) >= 80ms)) {
            ++state.pulses;
            state.last_pulse_at = now;
        }
    }
    return any_active;
}

SharedVisuals ConversationBrainRuntime::signals(
    const ConversationKey& key, bool ai_side, std::span<const geometry::Vec3> points, size_t budget) const
{
    auto found = m_states.find(key);
    // The result is an empty list, not a null pointer, and the modulo by points.size() below is
    // not reached with zero points.
    if (found == m_states.end() || points.empty())
        return std::make_shared<const std::vector<fixture::SignalVisual>>();
    const ConversationBrainState& state = found->second;
    const ConversationSide& side = ai_side ? state.ai : state.human;
    const std::array<float, 3> base
        = ai_side ? std::array { 0.72F, 1.0F, 0.0F } : std::array { 1.0F, 0.56F, 0.24F };
    const TextSignals& s = side.signals;
    const std::array<float, 6> regions
        = { s.language, s.attention, s.memory, s.social, s.visual, s.auditory };
    size_t dominant = 0;
    // On a tie the later region wins, so a side without a text reading, with all six at 0, gets
    // index 5.
    for (size_t i = 1; i < regions.size(); ++i)
        if (regions[i] >= regions[dominant])
            dominant = i;

    size_t cap = std::min(budget, points.size());
    // The level chooses a share of at most 2048 points, with at least 8 when the budget and the
    // points allow. With 1000 points available, a level of 0.08 gives 80; with 50 it gives 4,
    // raised to 8.
    size_t hi = std::min<size_t>(cap, 2048);
    auto count
        = static_cast<size_t>(std::lround(std::clamp(side.level, 0.0F, 1.0F) * static_cast<float>(hi)));
    count = std::min(std::max(count, std::min<size_t>(cap, 8)), hi);

    // The dominant region sets the start and the step, and each pulse moves the start by 7. Region
    // 2 after 3 pulses starts at 274 + 21 = 295 and steps by 33, wrapped to the number of points.
    uint64_t seed = dominant * 137 + state.pulses * 7;
    uint64_t stride = 2 * dominant + 29;
    std::vector<fixture::SignalVisual> visuals;
    visuals.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Points take the six regions in turn; a region at 0 keeps 72 percent of the side's base
        // colour and one at 1 keeps it all.
        float b = std::clamp(regions[i % 6], 0.0F, 1.0F) * 0.28F + 0.72F;
        fixture::SignalVisual visual;
        visual.position = points[(seed + i * stride) % points.size()];
        for (size_t c = 0; c < 3; ++c)
            visual.color[c] = std::min(base[c] * b, 1.0F);
        visual.color[3] = side.level * 0.4F + 0.55F;
        visual.radius = side.level * 0.55F + 0.72F;
        visuals.push_back(visual);
    }
    return std::make_shared<const std::vector<fixture::SignalVisual>>(std::move(visuals));
}

// Clears what was derived from text and leaves levels, activities and flows, so a running
// animation goes on.
void ConversationBrainRuntime::wipe_text_results()
{
    for (auto& [key, state] : m_states) {
        for (ConversationSide* side : { &state.human, &state.ai }) {
            side->signals = TextSignals {};
            side->has_text = false;
        }
        state.inferred_guidance.reset();
    }
}

// The pointer refers into the table, so it must not be kept across calls that may evict the state,
// such as enqueue or select.
const ConversationBrainState* ConversationBrainRuntime::state(const ConversationKey& key) const
{
    auto found = m_states.find(key);
    return found == m_states.end() ? nullptr : &found->second;
}

} // namespace conversation_brain
