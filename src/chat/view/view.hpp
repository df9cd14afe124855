// The native chat on screen: the chat stage of the main window's Chat mode (source header, transcript
// with its rail, composer with its toolbar and popovers, emoji picker layer) over the chat library's
// `app::ChatDesk`, whose host this view is. The view owns the desk, the chat's inputs, focus handles and
// the transcript's scroll model; the window that shows it answers the few questions of `StageHost`.
// UI thread only.
#pragma once

#include "chat/app/chat_desk.hpp"
#include "chat/presentation.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "registry/chat_sources.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gui::kit {
class InputState;
}
namespace app {
class BrainDesk;
}

namespace chat_view {

/// What the chat stage asks of the window around it.
class StageHost {
public:
    virtual ~StageHost() = default;
    /// The main window in Chat mode (the chat beside the canvas is not).
    virtual bool chat_mode() const = 0;
    virtual bool chat_on_canvas() const = 0;
    virtual bool measurement_run_active() const = 0;
    /// CLOSE: the main window goes back to Brain mode.
    virtual void close_chat() = 0;
    virtual void persist_chat_source(app::ChatSource source) = 0;
    /// The Conversation Brain follows the shown conversation.
    virtual void select_brain_conversation(app::ChatSource source, std::string_view conversation_id) = 0;
    virtual void schedule_draft_analysis(std::string_view conversation_id, std::string_view draft) = 0;
    virtual void brain_response_ended(std::string_view conversation_id) = 0;
    /// Gives the keyboard focus to the window itself.
    virtual void focus_window() = 0;
    /// The window's navigation-density transition: whether one runs, and its generation.
    virtual bool navigation_transition_running() const = 0;
    virtual uint64_t navigation_transition_generation() const = 0;
    /// The window's Conversation Brain, which the chat's sources feed; null while there is none.
    virtual app::BrainDesk* brain_desk() const { return nullptr; }
    /// Find in chat is open on the transcript of `source`.
    virtual bool find_open_on(app::ChatSource /*source*/) const { return false; }
    /// The header's find toggle: closes find when it is open here, opens it otherwise.
    virtual void toggle_find() { }
    /// A native transcript row as the window's find in chat marks it; unchanged by default.
    virtual gui::AnyElement decorate_find_row(std::string_view /*key*/, gui::AnyElement row) { return row; }
};

/// The chat presentation: the classic ORVILAN look or the compact ZOZ one.
using Presentation = codex::settings::ChatPresentationMode;

struct ChatViewOptions {
    /// None: the stage works alone (tests, benchmarks).
    StageHost* host = nullptr;
    app::ChatSource source = app::ChatSource::Native;
    /// Creates the native chat, its inputs and its poller at once, as entering Chat mode does.
    bool initialize = true;
    /// The data folder exists, where the other sources' settings would be kept.
    bool velk_settings_location = true;
    /// The main window the chat shows in, lent to its sources; none: the chat is on its own.
    registry::MainWindow* main_window = nullptr;
};

class ChatView : public gui::Render<ChatView> {
public:
    ChatView(ChatViewOptions options, gui::Window& window, gui::Context<ChatView>& cx);
    ChatView(ChatView&&) noexcept;
    ~ChatView() override;

    /// The native chat with its composer and search inputs; once.
    void initialize(gui::Window& window, gui::Context<ChatView>& cx);
    gui::AnyElement render(gui::Window& window, gui::Context<ChatView>& cx) override;

    /// The keyboard focus to the composer, when it exists.
    void focus_composer(gui::Window& window);
    /// The one-line outcome of a Codex reply action, shown in the header while the Codex source is.
    void set_codex_action_status(std::string status);
    /// Leaving the Chat mode closes the chat's popovers and the response details.
    void leave(gui::Context<ChatView>& cx);
    app::ChatDesk& desk();
    const app::ChatDesk& desk() const;
    Presentation presentation() const;
    void set_presentation(Presentation presentation, gui::Context<ChatView>& cx);
    /// The Chat mode shows again: the shown source makes what it lacks.
    void enter(gui::Window& window, gui::Context<ChatView>& cx);
    /// The view of a source another feature draws (Codex, Velk), for the window's side columns; null
    /// for the native source, and when no feature offers the source.
    registry::ChatSourceView* source_view(app::ChatSource source) const;
    /// The composer's kit input; none before initialisation.
    std::optional<gui::Entity<gui::kit::InputState>> composer_input() const;
    /// The transcript's scroll position as the chat commands read it.
    app::TranscriptScroll transcript_scroll() const;
    /// Where the transcript is scrolled to, px from its top; its largest offset.
    float transcript_offset() const;
    float transcript_max_offset() const;
    bool transcript_following_tail() const;
    /// Shows the native transcript's row with `key` at the top; false when no row has it.
    bool jump_transcript_to_key(std::string_view key);
    /// Holds the reading position across a change of the rows' heights; restores it.
    bool capture_transcript_bookmark();
    bool restore_transcript_bookmark();

    // The reading position across the window's navigation transitions: taken when the density changes,
    // kept with the visible transcript on every frame, put back on the frame after the transition ends.
    void begin_navigation_transition(uint64_t generation);
    void end_navigation_transition(uint64_t generation);
    void keep_navigation_bookmark();

    struct State;
    std::unique_ptr<State> state;
};

/// The emoji catalogue reads its document from the program's bundled assets, the ones the views draw from.
void use_bundled_emoji_catalog();

/// A source's key in the chat source offers ("codex", "velk"); empty for the native chat.
std::string_view source_key(app::ChatSource source);

/// The chat's key context on the stage root.
inline constexpr std::string_view KEY_CONTEXT = "CHAT";

} // namespace chat_view
