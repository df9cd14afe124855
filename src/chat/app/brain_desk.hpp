// The Conversation Brain in the application: its switches and their file, the debounced analysis of
// drafts, the reply-style guidance a user may override per conversation, the brain context of a chat
// request, and the card's controls. UI thread only.
#pragma once

#include "chat/conversation_brain/runtime.hpp"
#include "chat/conversation_brain/settings.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace chat {

struct BrainChatContext {
    std::string state_label;
    std::string dominant_region;
    /// "velocity", "fired", "released", in this order.
    std::vector<std::pair<std::string, double>> metrics;
    std::optional<conversation_brain::InteractionGuidanceV1> interaction_guidance;
    float mean_region_load = 0;
    uint32_t active_signals = 0;
};

} // namespace chat

namespace app {

/// The latest Classic simulation frame, as the brain context reads it.
struct ClassicFrame {
    std::array<float, 4> region_loads {}; ///< visual, auditory, language, attention
    uint32_t active_signals = 0;
    uint64_t fired = 0;
    uint64_t released = 0;
    float velocity = 0;
};

class BrainHost {
public:
    virtual ~BrainHost() = default;
    /// The conversation the chat stage shows, by its source.
    virtual std::optional<conversation_brain::ConversationKey> active_conversation_key() const = 0;
    /// The active conversation's composer text, when it may be written to.
    virtual std::optional<std::string> active_composer_text() const = 0;
    /// Runs `task` on the UI thread after `delay`, unless the application is gone.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual void repaint() = 0;
    /// The brain view's CONNECTION tab, in Brain mode, focused.
    virtual void open_connection_view() = 0;
    virtual std::optional<ClassicFrame> latest_frame() const = 0;
    virtual std::string state_label() const = 0;
};

class BrainDesk {
public:
    static constexpr size_t OVERRIDE_LIMIT = 40;
    static constexpr std::chrono::milliseconds DRAFT_PAUSE { 400 };

    /// Loads the switches from `store`; a bad file leaves the defaults and says so in the status line.
    BrainDesk(BrainHost& host, std::optional<conversation_brain::ConversationBrainSettingsStore> store);

    conversation_brain::ConversationBrainRuntime runtime;
    conversation_brain::ConversationBrainSettingsV1 settings;
    std::optional<std::string> status;
    std::map<conversation_brain::ConversationKey, conversation_brain::InteractionGuidanceV1,
        conversation_brain::KeyOrder>
        guidance_overrides;
    uint64_t draft_analysis_generation = 0;

    void persist();
    std::optional<conversation_brain::TextSignals> conversation_semantic(
        bool enabled, std::string_view text) const;
    void schedule_draft_analysis(const conversation_brain::ConversationKey& key, std::string_view text);
    std::optional<conversation_brain::InteractionGuidanceV1> effective_interaction_guidance() const;
    void set_guidance_override(const conversation_brain::ConversationKey& key,
        const conversation_brain::InteractionGuidanceV1& guidance);
    chat::BrainChatContext brain_chat_context() const;

    // The card's controls.
    void toggle_collapsed();
    void open_connection();
    void toggle_semantics();
    void toggle_empathy();
    void cycle_tone();
    void cycle_depth();

private:
    BrainHost& m_host;
    std::optional<conversation_brain::ConversationBrainSettingsStore> m_store;
};

} // namespace app
