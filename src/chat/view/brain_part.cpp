/*
 * Ties the conversation brain's desk to one main window. A host, made by whichever of the frame or
 * the cover comes first, owns the desk and answers its questions about the shown chat, the
 * composer and the simulation. Each frame selects the active conversation and, unless the
 * simulation is suspended, ticks the runtime. The card and the connection view are drawn from a
 * scene the host puts together on request, and commands from them come back through the desk and
 * end in a window notification.
 */
#include "chat/view/brain_part.hpp"

#include "brain/fixture/fixture.hpp"
#include "brain/worker/worker.hpp"
#include "chat/view/conversation_brain.hpp"
#include "chat/view/mode.hpp"
#include "gui/element/div.hpp"
#include "gui/platform/window.hpp"
#include "ui/chat.hpp"

#include <span>

namespace chat_view {

using gui::px;
namespace cb = conversation_brain;

namespace {

// A missing part and a part of another type both come out as null, so callers have one case to
// test.
registry::Simulation* simulation_of(const registry::MainWindow& window)
{
    return dynamic_cast<registry::Simulation*>(window.part(registry::SIMULATION_PART));
}

} // namespace

/// The runtime's host in this window and the beam's clock. Held by the part; its timers and deferred calls
/// hold it weakly.
struct BrainPart::Host final : app::BrainHost, std::enable_shared_from_this<BrainPart::Host> {
    // Without a data root the desk gets no settings store.
    Host(BrainPart& part, gui::WindowId window, gui::App& app)
        : part(part)
        , window(window)
        , app(app)
        , desk(*this,
              part.m_window.data_root() ? std::optional(
                  cb::ConversationBrainSettingsStore(*part.m_window.data_root() / cb::SETTINGS_FILE_NAME))
                                        : std::nullopt)
        , created_at(app.now())
    {
    }

    /// The native chat while it shows its own source; no Codex task is shown in this window yet.
    const app::ChatDesk* native_chat() const
    {
        // Null when the Chat mode is missing, has no view yet or shows another source. The pointer
        // is borrowed from the view's desk, so callers use it at once and do not keep it.
        ChatMode* mode = chat_mode(part.m_window.mode_view(app::DesktopMode::Chat));
        if (!mode || !mode->view())
            return nullptr;
        const app::ChatDesk& chat = mode->view()->read(app).desk();
        return chat.chat_source == app::ChatSource::Native ? &chat : nullptr;
    }
    std::optional<cb::ConversationKey> active_conversation_key() const override
    {
        const app::ChatDesk* chat = native_chat();
        if (!chat || !chat->chat)
            return std::nullopt;
        return cb::NativeKey { chat->chat->store.active().id };
    }
    std::optional<std::string> active_composer_text() const override
    {
        const app::ChatDesk* chat = native_chat();
        // The composer is itself an optional, and wrapping it here copies it instead of nesting
        // it. No chat and no composer text therefore both read as nullopt.
        return chat ? std::optional(chat->composer) : std::nullopt;
    }
    void after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        // The weak pointer becomes valid only once make_shared has finished, so a task scheduled
        // while the host is still being constructed would find it expired and never run.
        app.schedule_timer(app.now() + delay, [weak = weak_from_this(), task = std::move(task)](gui::App&) {
            if (weak.lock())
                task();
        });
    }
    void repaint() override
    {
        // Carries only the entity's id, so it needs no hold on the host.
        app.defer([id = part.m_window.entity()](gui::App& a) { a.notify(id); });
    }
    void open_connection_view() override
    {
        // The card asks from inside its own handler: switch on the next effect cycle.
        app.defer([weak = weak_from_this()](gui::App& a) {
            // The host and its window are both looked up when the deferred call runs, since either
            // may have gone in between.
            std::shared_ptr<Host> self = weak.lock();
            gui::Window* w = self ? a.window(self->window) : nullptr;
            if (w)
                self->part.open_connection(*w, a);
        });
    }
    std::optional<app::ClassicFrame> latest_frame() const override
    {
        // No simulation and no frame yet give the same answer, nullopt.
        registry::Simulation* simulation = simulation_of(part.m_window);
        const worker::FrameState* frame = simulation ? simulation->latest_frame() : nullptr;
        if (!frame)
            return std::nullopt;
        app::ClassicFrame out;
        out.region_loads = frame->region_loads;
        out.active_signals = uint32_t(frame->active_signals);
        out.fired = frame->fired;
        out.released = frame->released;
        out.velocity = frame->velocity;
        return out;
    }
    std::string state_label() const override { return part.state_label(); }

    /// What the card and the connection view read, with the simulation's brains and the desk's commands.
    ConversationBrainScene scene()
    {
        // The scene borrows from the simulation: the pool is a view of the fixture's neurons,
        // whose shared pointer here ends with this call, and the paint function keeps a raw
        // pointer. Use the scene while the simulation and its fixture live. Without a fixture the
        // pool is empty.
        registry::Simulation* simulation = simulation_of(part.m_window);
        std::shared_ptr<const fixture::Fixture> fixture = simulation ? simulation->fixture() : nullptr;
        std::span<const geometry::Vec3> pool;
        if (fixture)
            pool = fixture->neurons;
        auto paint = [simulation](cb::SharedVisuals signals, bool ai_side) -> std::optional<gui::AnyElement> {
            return simulation ? simulation->lit_brain(std::move(signals), ai_side) : std::nullopt;
        };
        // Takes a member function of the desk, so the views can issue commands without owning the
        // host. The window is notified after the command, to draw its result.
        auto run = [weak = weak_from_this()](void (app::BrainDesk::*command)(), gui::App& a) {
            if (std::shared_ptr<Host> self = weak.lock()) {
                (self->desk.*command)();
                self->part.m_window.notify(a);
            }
        };
        return { desk, active_conversation_key(), pool, std::move(paint), std::move(run) };
    }

    // Members are initialized in this order, and the desk's initializer reads the part for its
    // settings path, so the part must stay declared before the desk.
    BrainPart& part;
    gui::WindowId window;
    gui::App app;
    app::BrainDesk desk;
    std::chrono::nanoseconds created_at;
};

BrainPart::BrainPart(registry::MainWindow& window, gui::App& app)
    : m_window(window)
    , m_focus(app.focus_handle())
{
}

BrainPart::~BrainPart() = default;

app::BrainDesk* BrainPart::desk() const
{
    return m_host ? &m_host->desk : nullptr;
}

std::string BrainPart::state_label() const
{
    registry::Simulation* simulation = simulation_of(m_window);
    return simulation ? simulation->state_label() : std::string();
}

void BrainPart::open_connection(gui::Window& window, gui::App& app)
{
    // Set before the mode changes, so that anything run by the switch already sees this part
    // covering the stage.
    m_connection = true;
    m_window.set_mode(app::DesktopMode::Brain, window, app);
    m_focus.focus(window);
    m_window.notify(app);
}

std::optional<gui::AnyElement> BrainPart::card() const
{
    if (!m_host)
        return std::nullopt;
    return conversation_brain_card(m_host->scene());
}

void BrainPart::frame(gui::Window& window, gui::App& app)
{
    // Created here or in the cover, whichever is called first; both must do it the same way.
    if (!m_host)
        m_host = std::make_shared<Host>(*this, window.id(), app);
    app::BrainDesk& desk = m_host->desk;
    // The shown chat's conversation, when a chat source shows one.
    if (auto key = m_host->active_conversation_key())
        desk.runtime.select(*key);
    // The selection above still follows the chat while the simulation is suspended; only the tick
    // and the animation stop.
    registry::Simulation* simulation = simulation_of(m_window);
    if (simulation && simulation->suspended())
        return;
    bool reduced = app.reduced_motion();
    // Under reduced motion the runtime is still ticked, but told not to animate.
    bool changing = desk.runtime.tick(platform::time::Instant::now(), !reduced);
    // Another frame is requested only while the connection view is really on screen in Brain mode,
    // so a hidden beam does not keep the window drawing.
    if (changing && m_window.mode() == app::DesktopMode::Brain && m_connection && !m_window.measurement()
        && !reduced)
        window.request_animation_frame();
}

gui::AnyElement BrainPart::tabs(gui::Window&, gui::App&)
{
    gui::Div simulation = ui::chat::mode_tab(gui::ElementId(std::string("conversation-brain-tab-simulation")),
        gui::SharedString(std::string("SIMULATION")), !m_connection, false, false);
    simulation.on_click(
        [this, alive = std::weak_ptr(m_alive)](const gui::ClickEvent&, gui::Window&, gui::App& app) {
            if (!alive.lock())
                return;
            // Leaves mode and focus alone, unlike the other tab, which goes through
            // open_connection.
            m_connection = false;
            m_window.notify(app);
        });
    gui::Div link = ui::chat::mode_tab(gui::ElementId(std::string("conversation-brain-tab-connection")),
        gui::SharedString(std::string("CONNECTION")), m_connection, false, false);
    link.on_click(
        [this, alive = std::weak_ptr(m_alive)](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
            if (alive.lock())
                open_connection(window, app);
        });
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

gui::AnyElement BrainPart::cover(gui::Window& window, gui::App& app)
{
    if (!m_host)
        m_host = std::make_shared<Host>(*this, window.id(), app);
    // One unit of phase is 0.9 seconds: 1.8 seconds after the host was made it is 2.0. It keeps
    // growing and is not wrapped here; reduced motion holds it at zero.
    float phase = app.reduced_motion()
        ? 0.0F
        : std::chrono::duration<float>(app.now() - m_host->created_at).count() / 0.9F;
    return connection_view(m_host->scene(), tabs(window, app), m_focus, phase);
}

BrainPart* brain_part(const registry::MainWindow& window)
{
    return dynamic_cast<BrainPart*>(window.part(BRAIN_PART));
}

// Searches by type instead of by name and returns the first match, for callers that hold the parts
// but no window.
BrainPart* brain_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts)
{
    for (const auto& part : parts)
        if (auto* brain = dynamic_cast<BrainPart*>(part.get()))
            return brain;
    return nullptr;
}

} // namespace chat_view
