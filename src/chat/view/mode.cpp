#include "chat/view/mode.hpp"

#include "chat/app/brain_desk.hpp"
#include "chat/app/test_seam.hpp"
#include "chat/view/brain_part.hpp"
#include "chat/view/panels.hpp"
#include "gui/platform/window.hpp"

#include <cstdlib>

namespace chat_view {

using Cx = gui::Context<ChatView>;

ChatMode::ChatMode(registry::MainWindow& window, app::ChatSource source)
    : m_window(window)
    , m_source(source)
{
}

ChatMode::~ChatMode() = default;

ChatMode* chat_mode(registry::ModeView* view)
{
    return dynamic_cast<ChatMode*>(view);
}

void ChatMode::ensure_view(gui::Window& window, gui::App& app)
{
    if (m_view || m_window.measurement())
        return;
    m_app.emplace(app);
    m_window_id = window.id();
    m_view = app.new_entity<ChatView>([&](Cx& vcx) {
        ChatViewOptions options;
        options.host = this;
        options.source = m_source;
        options.initialize = true;
        options.velk_settings_location = m_window.data_root().has_value();
        options.main_window = &m_window;
        return ChatView(options, window, vcx);
    });
    // The window checks fill the chat through its test seam: ORVILAN_CHAT_SEED=400 gives 400 messages.
    if (const char* seed = std::getenv("ORVILAN_CHAT_SEED")) {
        size_t count = size_t(std::strtoul(seed, nullptr, 10));
        m_view->update(app, [&](ChatView& view, Cx& vcx) {
            seed_native_chat(view.desk(), { count });
            vcx.notify();
        });
    }
}

app::ChatSource ChatMode::source(const gui::App& app) const
{
    return m_view ? m_view->read(app).desk().chat_source : m_source;
}

void ChatMode::set_source(app::ChatSource source, gui::App& app)
{
    if (!m_view) {
        m_source = source;
        return;
    }
    m_view->update(app, [&](ChatView& view, Cx& vcx) {
        view.desk().set_chat_source(source);
        vcx.notify();
    });
}

registry::ChatSourceView* ChatMode::shown_source(const gui::App& app) const
{
    return m_view ? m_view->read(app).source_view(source(app)) : nullptr;
}

bool ChatMode::focus_composer(gui::Window& window, gui::App& app)
{
    if (!m_view)
        return false;
    if (source(app) == app::ChatSource::Native) {
        auto composer = m_view->read(app).composer_input();
        if (!composer)
            return false;
        composer->read(app).focus_handle().focus(window);
        return true;
    }
    registry::ChatSourceView* other = shown_source(app);
    return other && other->focus_composer(window, app);
}

void ChatMode::give_composer_focus(gui::Window& window, gui::App& app)
{
    m_focus_frames = focus_composer(window, app) ? 0 : 2;
}

gui::AnyElement ChatMode::stage(gui::Window& window, gui::App& app)
{
    ensure_view(window, app);
    if (!m_view)
        return gui::div();
    // The other sources take in their events before every frame of the mode; the shown one starts what
    // it needs when it first shows.
    app::ChatSource on_screen = source(app);
    for (app::ChatSource which : { app::ChatSource::Codex, app::ChatSource::Velk })
        if (registry::ChatSourceView* other = m_view->read(app).source_view(which))
            other->frame(which == on_screen, window, app);
    // A composer made by the frame after the Chat mode was chosen takes the focus the choice gave it.
    if (m_focus_frames > 0) {
        if (m_window.mode() != app::DesktopMode::Chat || focus_composer(window, app))
            m_focus_frames = 0;
        else if (--m_focus_frames > 0)
            window.refresh();
    }
    // The render pass's bookmark step: the held navigation bookmark follows the visible transcript.
    m_view->update(app, [](ChatView& view, Cx&) { view.keep_navigation_bookmark(); });
    return gui::AnyElement(*m_view);
}

std::optional<gui::AnyElement> ChatMode::sidebar(gui::Window& window, gui::App& app)
{
    if (!m_view)
        return std::nullopt;
    if (source(app) == app::ChatSource::Native)
        return native_sidebar(*m_view, app);
    registry::ChatSourceView* other = shown_source(app);
    return other ? other->sidebar(window, app) : std::nullopt;
}

std::optional<gui::AnyElement> ChatMode::context_panel(bool, gui::Window& window, gui::App& app)
{
    if (!m_view)
        return std::nullopt;
    BrainPart* brain_part = chat_view::brain_part(m_window);
    std::optional<gui::AnyElement> card = brain_part ? brain_part->card() : std::nullopt;
    if (source(app) == app::ChatSource::Native) {
        chat::BrainChatContext context;
        if (app::BrainDesk* brain = brain_desk())
            context = brain->brain_chat_context();
        else
            context.state_label = brain_part ? brain_part->state_label() : "",
            context.dominant_region = "ATTENTION";
        return native_context(*m_view, app, card ? std::move(*card) : gui::AnyElement(gui::div()), context);
    }
    registry::ChatSourceView* other = shown_source(app);
    return other ? other->context_panel(std::move(card), window, app) : std::nullopt;
}

std::string ChatMode::key_context(const gui::App& app) const
{
    switch (source(app)) {
    case app::ChatSource::Native:
        return "ORVILAN CHAT";
    case app::ChatSource::Codex:
        return "ORVILAN CHAT CODEX";
    case app::ChatSource::Velk:
        break;
    }
    return "ORVILAN CHAT VELK";
}

gui::AnyElement ChatMode::canvas_card(float width, gui::Window& window, gui::App& app)
{
    // A card drawn in the Canvas mode shows the chat, even before the frame's own word on it.
    set_on_canvas(true, window, app);
    gui::Div card = gui::div().size_full().min_h_0().relative().flex().flex_col().child(stage(window, app));
    if (links.card_find_bar)
        if (std::optional<gui::AnyElement> bar = links.card_find_bar(width, window, app))
            card.child(std::move(*bar));
    return gui::AnyElement(std::move(card));
}

void ChatMode::set_on_canvas(bool on, gui::Window& window, gui::App& app)
{
    if (on == m_on_canvas)
        return;
    if (on) {
        if (m_window.mode() != app::DesktopMode::Canvas || m_window.measurement())
            return;
        m_on_canvas = true;
        ensure_view(window, app);
        if (m_view)
            m_view->update(app, [&](ChatView& view, Cx& vcx) {
                view.enter(window, vcx);
                // The composer's room is the card's now.
                view.desk().update_chat_composer_growth();
                vcx.notify();
            });
        return;
    }
    m_on_canvas = false;
    // Into the Chat mode the chat stays on screen, and that mode's own showing takes over.
    if (m_view && m_window.mode() != app::DesktopMode::Chat)
        m_view->update(app, [](ChatView& view, Cx& vcx) { view.leave(vcx); });
}

void ChatMode::shown(gui::Window& window, gui::App& app)
{
    // The view is made here when the mode has not shown yet, so that its composer can take the focus.
    ensure_view(window, app);
    if (m_view)
        m_view->update(app, [&](ChatView& view, Cx& vcx) { view.enter(window, vcx); });
}

void ChatMode::hidden(gui::Window&, gui::App& app)
{
    m_focus_frames = 0;
    if (!m_view)
        return;
    // Into the Canvas mode the chat stays on screen while the canvas has a chat card: its first frame
    // says so, and parks the chat when there is none.
    if (m_window.mode() == app::DesktopMode::Canvas && !m_window.measurement()) {
        m_on_canvas = true;
        m_view->update(app, [](ChatView& view, Cx& vcx) {
            view.desk().close_chat_composer_popovers();
            view.desk().close_chat_more_menu();
            view.desk().response_details_message_id.reset();
            vcx.notify();
        });
        return;
    }
    m_view->update(app, [](ChatView& view, Cx& vcx) { view.leave(vcx); });
}

void ChatMode::focus(gui::Window& window, gui::App& app)
{
    // Typing after choosing the Chat mode goes to the chat; a source whose composer comes with its first
    // frame gets the focus then.
    give_composer_focus(window, app);
}

bool ChatMode::key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app)
{
    registry::ChatSourceView* other = shown_source(app);
    return other && other->key_down(event, window, app);
}

void ChatMode::navigation_started(uint64_t generation, gui::App& app)
{
    if (m_view)
        m_view->update(app, [&](ChatView& view, Cx&) { view.begin_navigation_transition(generation); });
}

void ChatMode::navigation_settled(uint64_t generation, gui::App& app)
{
    if (m_view)
        m_view->update(app, [&](ChatView& view, Cx&) { view.end_navigation_transition(generation); });
}

// --- What the chat view asks of the window ---------------------------------------------------------------

bool ChatMode::chat_mode() const
{
    return m_window.mode() == app::DesktopMode::Chat;
}

bool ChatMode::measurement_run_active() const
{
    return m_window.measurement();
}

void ChatMode::close_chat()
{
    if (!m_app || !m_window_id)
        return;
    m_app->defer([this, id = *m_window_id, alive = std::weak_ptr<bool>(m_alive)](gui::App& a) {
        gui::Window* w = a.window(id);
        if (w && alive.lock())
            m_window.set_mode(app::DesktopMode::Brain, *w, a);
    });
}

void ChatMode::schedule_draft_analysis(std::string_view conversation_id, std::string_view draft)
{
    if (app::BrainDesk* desk = brain_desk())
        desk->schedule_draft_analysis(conversation_brain::NativeKey { std::string(conversation_id) }, draft);
}

void ChatMode::focus_window()
{
    if (gui::Window* w = m_app && m_window_id ? m_app->window(*m_window_id) : nullptr)
        m_window.root_focus().focus(*w);
}

bool ChatMode::navigation_transition_running() const
{
    return m_window.navigation_transition().running;
}

uint64_t ChatMode::navigation_transition_generation() const
{
    return m_window.navigation_transition().generation;
}

app::BrainDesk* ChatMode::brain_desk() const
{
    BrainPart* part = brain_part(m_window);
    return part ? part->desk() : nullptr;
}

bool ChatMode::find_open_on(app::ChatSource source) const
{
    return links.find_open_on && links.find_open_on(source);
}

void ChatMode::toggle_find()
{
    if (!links.toggle_find || !m_app || !m_window_id)
        return;
    m_app->defer([this, id = *m_window_id, alive = std::weak_ptr<bool>(m_alive)](gui::App& a) {
        gui::Window* w = a.window(id);
        if (w && alive.lock() && links.toggle_find)
            links.toggle_find(*w, a);
    });
}

gui::AnyElement ChatMode::decorate_find_row(std::string_view key, gui::AnyElement row)
{
    return links.decorate_find_row ? links.decorate_find_row(key, std::move(row)) : std::move(row);
}

} // namespace chat_view
