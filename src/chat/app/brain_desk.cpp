/*
 * Chooses the reply-style guidance that goes with a chat request and keeps the switches that
 * govern it. Draft text is analysed after a pause and queued to the runtime, whose state for the
 * conversation supplies the inferred guidance; a usable override takes precedence over it.
 * brain_chat_context joins the result with the latest frame. Raising draft_analysis_generation is
 * how a waiting analysis is made void, so code that discards text results has to raise it too.
 */
#include "chat/app/brain_desk.hpp"

#include "chat/text.hpp"

#include <cmath>

namespace app {

namespace cb = conversation_brain;

namespace {

using chat::text::blank;
using chat::text::first_scalars;

// Decides whether an override may stand in for the inferred guidance: a confidence of 0.45 passes,
// 0.44 does not.
bool usable(const cb::InteractionGuidanceV1& guidance)
{
    return guidance.language != cb::TextLanguage::Undetected && std::isfinite(guidance.confidence)
        && guidance.confidence >= 0.45F && guidance.confidence <= 1.0F;
}

// Equality drawn from the map's own ordering, so it agrees with what the map counts as one key.
bool same_key(const cb::ConversationKey& a, const cb::ConversationKey& b)
{
    return !cb::KeyOrder {}(a, b) && !cb::KeyOrder {}(b, a);
}

} // namespace

BrainDesk::BrainDesk(BrainHost& host, std::optional<cb::ConversationBrainSettingsStore> store)
    : m_host(host)
    , m_store(std::move(store))
{
    if (!m_store)
        return;
    // There are three outcomes: an error keeps the defaults and is reported, a load that finds
    // nothing keeps them silently, and loaded settings replace them.
    auto loaded = m_store->load();
    if (!loaded)
        status = "Conversation Brain preferences were ignored: " + loaded.error().text();
    else if (*loaded)
        settings = **loaded;
}

void BrainDesk::persist()
{
    // Clears the earlier notice first, so a status meant to be seen must be set after this call.
    status.reset();
    if (!m_store)
        return;
    if (auto saved = m_store->save(settings); !saved)
        status = "Conversation Brain preferences are memory-only: " + saved.error().text();
}

std::optional<cb::TextSignals> BrainDesk::conversation_semantic(bool enabled, std::string_view text) const
{
    if (!enabled || blank(text))
        return std::nullopt;
    return cb::analyze_visible_text(text);
}

// Reports drafting at once, whatever the switches say, and analyses the text only after the pause.
// Each call outdates the timers before it: of three calls within 400 ms, only the last passes the
// generation check.
void BrainDesk::schedule_draft_analysis(const cb::ConversationKey& key, std::string_view text)
{
    uint64_t generation = ++draft_analysis_generation;
    runtime.enqueue({ cb::EventKind::HumanDrafting, key, std::nullopt });
    if (!settings.semantic_inference_enabled || !settings.empathy_mode_enabled || blank(text))
        return;
    // The task owns a copy of the text, because the caller's view may be gone when the timer
    // fires.
    m_host.after(DRAFT_PAUSE, [this, generation, key, kept = std::string(first_scalars(text, 4000))] {
        if (draft_analysis_generation != generation)
            return;
        runtime.enqueue({ cb::EventKind::HumanDrafting, key,
            conversation_semantic(settings.semantic_inference_enabled, kept) });
        m_host.repaint();
    });
}

// An override that fails usable() is passed over but stays in the map. Nothing is returned while
// either switch is off.
std::optional<cb::InteractionGuidanceV1> BrainDesk::effective_interaction_guidance() const
{
    if (!settings.semantic_inference_enabled || !settings.empathy_mode_enabled)
        return std::nullopt;
    auto key = m_host.active_conversation_key();
    if (!key)
        return std::nullopt;
    if (auto found = guidance_overrides.find(*key);
        found != guidance_overrides.end() && usable(found->second))
        return found->second;
    const cb::ConversationBrainState* state = runtime.state(*key);
    return state ? state->inferred_guidance : std::nullopt;
}

void BrainDesk::set_guidance_override(
    const cb::ConversationKey& key, const cb::InteractionGuidanceV1& guidance)
{
    // A new key at the limit pushes out the first override in key order, not the oldest, and skips
    // the active conversation's. At 40 entries one goes and the new one makes 40 again; changing
    // an existing key removes nothing.
    if (guidance_overrides.size() >= OVERRIDE_LIMIT && !guidance_overrides.contains(key)) {
        auto active = m_host.active_conversation_key();
        for (auto it = guidance_overrides.begin(); it != guidance_overrides.end(); ++it) {
            if (!active || !same_key(it->first, *active)) {
                guidance_overrides.erase(it);
                break;
            }
        }
    }
    if (guidance_overrides.size() < OVERRIDE_LIMIT || guidance_overrides.contains(key))
        guidance_overrides[key] = guidance;
}

chat::BrainChatContext BrainDesk::brain_chat_context() const
{
    chat::BrainChatContext context;
    context.state_label = m_host.state_label();
    context.interaction_guidance = effective_interaction_guidance();
    auto frame = m_host.latest_frame().value_or(ClassicFrame {});
    static constexpr std::array<const char*, 4> names = { "VISUAL", "AUDITORY", "LANGUAGE", "ATTENTION" };
    size_t dominant = 0;
    // A later region wins a tie: loads of 0.5, 0.7, 0.7 and 0.1 give LANGUAGE.
    for (size_t i = 1; i < names.size(); ++i)
        if (frame.region_loads[i] >= frame.region_loads[dominant])
            dominant = i;
    context.dominant_region = m_host.latest_frame() ? names[dominant] : "ATTENTION";
    context.metrics = { { "velocity", frame.velocity }, { "fired", static_cast<double>(frame.fired) },
        { "released", static_cast<double>(frame.released) } };
    float sum = 0;
    for (float load : frame.region_loads)
        sum += load;
    context.mean_region_load = sum / 4.0F;
    context.active_signals = frame.active_signals;
    return context;
}

void BrainDesk::toggle_collapsed()
{
    settings.card_collapsed = !settings.card_collapsed;
    persist();
    m_host.repaint();
}

void BrainDesk::open_connection()
{
    m_host.open_connection_view();
    m_host.repaint();
}

void BrainDesk::toggle_semantics()
{
    settings.semantic_inference_enabled = !settings.semantic_inference_enabled;
    // Everything drawn from the text goes with the switch, and the raised generation keeps a
    // waiting analysis from bringing results back. Switching on again does not restore empathy
    // mode.
    if (!settings.semantic_inference_enabled) {
        settings.empathy_mode_enabled = false;
        guidance_overrides.clear();
        runtime.wipe_text_results();
        ++draft_analysis_generation;
    }
    persist();
    m_host.repaint();
}

void BrainDesk::toggle_empathy()
{
    // Returns without persist(), which would wipe the notice just set.
    if (!settings.semantic_inference_enabled) {
        status = "Enable visible-text semantic inference before enabling empathy mode.";
        m_host.repaint();
        return;
    }
    settings.empathy_mode_enabled = !settings.empathy_mode_enabled;
    if (!settings.empathy_mode_enabled) {
        guidance_overrides.clear();
        ++draft_analysis_generation;
    } else if (auto key = m_host.active_conversation_key()) {
        // Text already in the composer is analysed now, without waiting for the next change to it.
        if (auto text = m_host.active_composer_text(); text && !blank(*text))
            schedule_draft_analysis(*key, *text);
    }
    persist();
    m_host.repaint();
}

// Steps the guidance in effect to the next of six tones, 5 wrapping to 0, and keeps its depth and
// language; with none in effect it starts at Warm. The full confidence clears the threshold in
// usable().
void BrainDesk::cycle_tone()
{
    if (auto key = m_host.active_conversation_key()) {
        auto guidance = effective_interaction_guidance();
        cb::InteractionGuidanceV1 chosen { 1.0F, cb::ReplyTone::Warm, cb::ReplyDepth::StandardDepth,
            cb::TextLanguage::English };
        if (guidance) {
            chosen = *guidance;
            chosen.tone = static_cast<cb::ReplyTone>((static_cast<int>(guidance->tone) + 1) % 6);
            chosen.confidence = 1.0F;
        }
        set_guidance_override(*key, chosen);
    }
    m_host.repaint();
}

// Works as cycle_tone does, over four depths: 3 wraps to 0, and the tone is kept.
void BrainDesk::cycle_depth()
{
    if (auto key = m_host.active_conversation_key()) {
        auto guidance = effective_interaction_guidance();
        cb::InteractionGuidanceV1 chosen { 1.0F, cb::ReplyTone::Neutral, cb::ReplyDepth::StepByStep,
            cb::TextLanguage::English };
        if (guidance) {
            chosen = *guidance;
            chosen.depth = static_cast<cb::ReplyDepth>((static_cast<int>(guidance->depth) + 1) % 4);
            chosen.confidence = 1.0F;
        }
        set_guidance_override(*key, chosen);
    }
    m_host.repaint();
}

} // namespace app
