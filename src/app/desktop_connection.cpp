// The brain view's SIMULATION / CONNECTION tabs and the Conversation Brain's host in this window: its
// runtime's host, the two brains' projection caches and the beam clock. The chat view draws the card and
// the connection view; every frame reads the runtime, which the frame cycle selects and ticks. The Chat
// mode reaches the runtime, the card and find in chat through the links made here.
#include "app/desktop_app.hpp"

#include "brain/fixture/fixture.hpp"
#include "brain/render/canvas.hpp"
#include "brain/worker/worker.hpp"
#include "chat/app/brain_desk.hpp"
#include "chat/view/conversation_brain.hpp"
#include "chat/view/mode.hpp"
#include "discovery/discovery_view/discovery_part.hpp"
#include "gui/platform/window.hpp"
#include "ui/chat.hpp"

#include <span>

namespace app {

using gui::px;
using gui::rgb;
using Cx = gui::Context<DesktopApp>;
namespace cb = conversation_brain;

/// The runtime's host in this window, the two canvases' projection caches and the beam clock.
struct DesktopApp::ConversationBrain final : BrainHost {
    // The desk is handed `*this` while this object is still being built. The members declared
    // before it (owner, window, weak, app) are set by then; the caches, the clock start and the
    // camera are not, so moving `desk` up in the member list would change what it can reach.
    // Without a data folder it gets no settings store.
    ConversationBrain(DesktopApp& owner, gui::WindowId window, Cx& cx)
        : owner(owner)
        , window(window)
        , weak(cx.weak_entity())
        , app(cx)
        , desk(*this,
              owner.data_root ? std::optional(
                  cb::ConversationBrainSettingsStore(*owner.data_root / cb::SETTINGS_FILE_NAME))
                              : std::nullopt)
        , created_at(cx.now())
    {
        // The fixture is looked at once, here. Without one both caches stay null, and the paint
        // function made in `scene_of` then answers nullopt for either side instead of a canvas.
        if (owner.stage().fixture()) {
            human_cache = std::make_shared<render::RenderCache>(owner.stage().fixture());
            ai_cache = std::make_shared<render::RenderCache>(owner.stage().fixture());
        }
    }

    // The native chat's active conversation while the native source shows; no Codex task is shown in
    // this window yet.
    std::optional<cb::ConversationKey> active_conversation_key() const override
    {
        if (!owner.chat_view())
            return std::nullopt;
        const ChatDesk& chat = owner.chat_view()->read(app).desk();
        // A native source with no chat behind it also gives no key. `tick_conversation_brain` then
        // skips its select call, so the runtime keeps the conversation it had.
        if (chat.chat_source != ChatSource::Native || !chat.chat)
            return std::nullopt;
        return cb::NativeKey { chat.chat->store.active().id };
    }
    std::optional<std::string> active_composer_text() const override
    {
        if (!owner.chat_view())
            return std::nullopt;
        const ChatDesk& chat = owner.chat_view()->read(app).desk();
        // Unlike the key above, the composer's text does not depend on an open chat: with the
        // native source showing and no chat, the key is nullopt while this still answers.
        if (chat.chat_source != ChatSource::Native)
            return std::nullopt;
        return chat.composer;
    }
    void after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        // The timer may fire after the window's entity is gone, so the task runs only if the weak
        // handle can still be upgraded; otherwise it is dropped without a word.
        app.schedule_timer(app.now() + delay, [weak = weak, task = std::move(task)](gui::App&) {
            if (weak.upgrade())
                task();
        });
    }
    void repaint() override
    {
        // Deferred because the runtime is driven from inside this entity's own update, as in
        // `tick_conversation_brain`; updating the entity straight from here could then enter it a
        // second time.
        app.defer(
            [weak = weak](gui::App& a) { (void)weak.update(a, [](DesktopApp&, Cx& cx) { cx.notify(); }); });
    }
    void open_connection_view() override
    {
        // The card asks from inside its own handler: switch on the next effect cycle.
        app.defer([weak = weak, id = window](gui::App& a) {
            // The window is looked up again by id when the effect runs. If it has closed in
            // between, the lookup gives null and the request lapses.
            gui::Window* w = a.window(id);
            if (w)
                (void)weak.update(a, [&](DesktopApp& self, Cx& cx) { self.open_connection_tab(*w, cx); });
        });
    }
    std::optional<ClassicFrame> latest_frame() const override
    {
        // Before a first frame has arrived the answer is nullopt, which a reader can tell apart
        // from a frame whose values are all zero.
        if (!owner.stage().latest_frame)
            return std::nullopt;
        const worker::FrameState& frame = *owner.stage().latest_frame;
        ClassicFrame out;
        out.region_loads = frame.region_loads;
        out.active_signals = uint32_t(frame.active_signals);
        out.fired = frame.fired;
        out.released = frame.released;
        out.velocity = frame.velocity;
        return out;
    }
    std::string state_label() const override { return std::string(state::label(owner.stage().app_state)); }

    DesktopApp& owner;
    gui::WindowId window;
    gui::WeakEntity<DesktopApp> weak;
    gui::App app;
    BrainDesk desk;
    std::shared_ptr<render::RenderCache> human_cache, ai_cache;
    // The zero point of the beam clock: `connection_view` measures its phase from here.
    std::chrono::nanoseconds created_at;
    /// Both canvases look from here; it never moves.
    camera::Camera camera { 42, 18, -8, 3.15f, 1 };
};

// Null until the first tick or the first connection view has made the host, so callers test it.
// The pointer is borrowed from `conversation_brain` and must not be kept beyond it.
BrainDesk* DesktopApp::brain_desk() const
{
    return conversation_brain ? &conversation_brain->desk : nullptr;
}

// `connection` says which tab is drawn as chosen; the clicks change `connection_tab` for the next
// frame. SIMULATION just clears the flag, while CONNECTION goes through `open_connection_tab`,
// which also sets the mode and the focus.
gui::AnyElement DesktopApp::brain_view_tabs(bool connection, Cx& cx)
{
    gui::Div simulation = ui::chat::mode_tab(
        element_id("conversation-brain-tab-simulation"), shared("SIMULATION"), !connection, false, false);
    simulation.on_click(cx.listener([](DesktopApp& self, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
        self.connection_tab = false;
        vcx.notify();
    }));
    gui::Div link = ui::chat::mode_tab(
        element_id("conversation-brain-tab-connection"), shared("CONNECTION"), connection, false, false);
    link.on_click(cx.listener([](DesktopApp& self, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
        self.open_connection_tab(w, vcx);
    }));
    return gui::div()
        .id("conversation-brain-view-tabs")
        .role(gui::Role::TabList)
        .flex()
        .flex_row()
        .items_center()
        .gap(px(5))
        .child(std::move(simulation))
        .child(std::move(link));
}

void DesktopApp::open_connection_tab(gui::Window& window, Cx& cx)
{
    // The flag is set before the mode changes, so whatever the change sets off already sees the
    // connection tab. Focus follows last, so that a focus move made during `set_mode` does not win
    // over it.
    connection_tab = true;
    set_mode(DesktopMode::Brain, window, cx);
    connection_focus.focus(window);
    cx.notify();
}

// Selection comes before the tick, so the time that passes is credited to the conversation now
// shown. The host is made on the first call, when the window's id is at hand.
void DesktopApp::tick_conversation_brain(gui::Window& window, Cx& cx)
{
    if (!conversation_brain)
        conversation_brain = std::make_shared<ConversationBrain>(*this, window.id(), cx);
    BrainDesk& desk = conversation_brain->desk;
    // The shown chat's conversation, when a chat source shows one.
    if (auto key = conversation_brain->active_conversation_key())
        desk.runtime.select(*key);
    // A suspended stage stops the clock but not the selection above, so on resuming the runtime
    // already stands on the right conversation.
    if (stage().suspended)
        return;
    bool reduced = cx.reduced_motion();
    bool changing = desk.runtime.tick(platform::time::Instant::now(), !reduced);
    // The next frame is requested just while something still changes and the connection tab is
    // really on screen. With `changing` true in Chat mode, for example, nothing is requested here,
    // so a hidden view does not keep the window drawing.
    if (changing && mode == DesktopMode::Brain && connection_tab && !measurement && !reduced)
        window.request_animation_frame();
}

namespace {

/// What the card and the connection view read, with the window's brains and its desk commands.
chat_view::ConversationBrainScene scene_of(DesktopApp::ConversationBrain& brain,
    std::optional<cb::ConversationKey> active, const std::shared_ptr<const fixture::Fixture>& fixture)
{
    // A view into the fixture's neurons, not a copy; without a fixture it stays empty. It must not
    // be used after the fixture is gone.
    std::span<const geometry::Vec3> pool;
    if (fixture)
        pool = fixture->neurons;
    // `paint` holds the host by plain reference and so must be called while the host lives. `run`
    // below holds a weak handle instead, because its clicks come later.
    auto paint = [&brain](cb::SharedVisuals signals, bool ai_side) -> std::optional<gui::AnyElement> {
        std::shared_ptr<render::RenderCache> cache = ai_side ? brain.ai_cache : brain.human_cache;
        if (!cache)
            return std::nullopt;
        render::BrainCanvasInputs inputs;
        inputs.cache = std::move(cache);
        inputs.camera = brain.camera;
        inputs.live_signals = std::move(signals);
        inputs.style = ai_side ? render::BrainCanvasStyle::ai() : render::BrainCanvasStyle::human();
        return render::brain_canvas_styled(std::move(inputs));
    };
    // The command is a pointer to a desk method, and the desk is looked up at the moment of the
    // click. The window is redrawn even when there was no desk to run it on.
    auto run = [weak = brain.weak](void (BrainDesk::*command)(), gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            if (BrainDesk* d = self.brain_desk())
                (d->*command)();
            vcx.notify();
        });
    };
    return { brain.desk, std::move(active), pool, std::move(paint), std::move(run) };
}

} // namespace

std::optional<gui::AnyElement> DesktopApp::conversation_brain_card() const
{
    if (!conversation_brain)
        return std::nullopt;
    ConversationBrain& brain = *conversation_brain;
    return chat_view::conversation_brain_card(
        scene_of(brain, brain.active_conversation_key(), stage().fixture()));
}

void DesktopApp::link_chat(Cx& cx)
{
    chat_view::ChatMode* mode = chat();
    if (!mode)
        return;
    // The links live as long as the mode, which this window owns.
    chat_view::ChatModeLinks& links = mode->links;
    // The link asks again at each call. The host is made later than the links can be, so a pointer
    // taken here could stay null for good.
    links.brain_desk = [this] { return brain_desk(); };
    links.brain_card = [this](gui::Window&, gui::App&) { return conversation_brain_card(); };
    links.state_label = [this] { return std::string(state::label(stage().app_state)); };
    // Velk has two surfaces that count as its own. With find open on `VelkTrajectory`, the answer
    // is true for Velk and false for Native and Codex.
    links.find_open_on = [this](ChatSource source) {
        using desktop_discovery::FindSurface;
        const app::DiscoveryDesk* desk = discovery().desk();
        if (!desk || !desk->find.surface)
            return false;
        FindSurface open = *desk->find.surface;
        switch (source) {
        case ChatSource::Native:
            return open == FindSurface::Orvilan;
        case ChatSource::Codex:
            return open == FindSurface::Codex;
        case ChatSource::Velk:
            return open == FindSurface::VelkChat || open == FindSurface::VelkTrajectory;
        }
        return false;
    };
    // Toggling changes the window's state, so it goes through the weak handle and a proper update,
    // unlike the links that read through `this`.
    links.toggle_find = [weak = cx.weak_entity()](gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            self.with_discovery(vcx, [&](discovery_view::Discovery& d) { d.toggle_find_in_chat(w, vcx); });
        });
    };
    // Rows are built while the window may be in its own update, so it is read directly.
    links.decorate_find_row = [this](std::string_view key, gui::AnyElement row) {
        return discovery().decorate_find_row(key, std::move(row));
    };
    links.card_find_bar
        = [this](float width, gui::Window& w, gui::App& a) { return discovery().card_find_bar(width, w, a); };
}

gui::AnyElement DesktopApp::connection_view(gui::Window& window, Cx& cx)
{
    if (!conversation_brain)
        conversation_brain = std::make_shared<ConversationBrain>(*this, window.id(), cx);
    ConversationBrain& brain = *conversation_brain;
    // One unit of phase lasts 0.9 seconds: 1.8 seconds after the host was made the phase is 2.0.
    // It is not wrapped here, so it keeps growing. Reduced motion holds it at 0.
    float phase = cx.reduced_motion()
        ? 0.0F
        : std::chrono::duration<float>(cx.now() - brain.created_at).count() / 0.9F;
    return chat_view::connection_view(scene_of(brain, brain.active_conversation_key(), stage().fixture()),
        brain_view_tabs(true, cx), connection_focus, phase);
}

} // namespace app
