// The main window: each mode and density, the chat's three sources, a long native conversation, the
// overlays and popovers, the connection view and the room.
#include "pictures.hpp"

#include "app/tests/window_harness.hpp"
#include "chat/app/test_seam.hpp"
#include "codex/control/room_link.hpp"
#include "codex/view/room_part.hpp"
#include "collaboration/invite.hpp"

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;
using NavigationDensity = desktop_ui_settings::NavigationDensity;

// The main window on top of the shared fixture. The log is created before the constructor's body
// runs, so the inputs and the window's records can share that one store.
struct Main : window_test::WindowFixture {
    std::shared_ptr<runtime_log::RuntimeLogStore> log = runtime_log::RuntimeLogStore::create();

    explicit Main(gui::Size size = { 1280, 720 })
        : WindowFixture({})
    {
        DesktopInputs inputs;
        inputs.runtime_log = log;
        window_test::add_window_records(inputs, { log, std::nullopt });
        open(std::move(inputs), size);
        stand_in_codex();
    }
    // Moves the app's time on by one second and then draws, so what was due within that second is
    // in the picture.
    void settle()
    {
        app.advance(1s);
        window->draw();
    }
    void save(std::string_view name)
    {
        settle();
        pictures::save(*window, name);
    }
    void mode(DesktopMode mode, NavigationDensity density = NavigationDensity::Full)
    {
        // Sets both in one update. As the density defaults to `Full`, a call that names only the
        // mode also undoes an earlier `Focus` or `SidebarOnly`.
        with([&](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
            self.set_mode(mode, w, cx);
            self.set_navigation_density(density, w, cx);
        });
        settle();
    }
};

TEST(MainWindowPictures, ModesAndDensities)
{
    struct Case {
        const char* name;
        DesktopMode mode;
        NavigationDensity density;
    };
    const Case cases[] = {
        { "main-dashboard", DesktopMode::Dashboard, NavigationDensity::Full },
        { "main-virality", DesktopMode::Virality, NavigationDensity::Full },
        { "main-brain", DesktopMode::Brain, NavigationDensity::Full },
        { "main-brain-sidebar-only", DesktopMode::Brain, NavigationDensity::SidebarOnly },
        { "main-brain-focus", DesktopMode::Brain, NavigationDensity::Focus },
        { "main-chat", DesktopMode::Chat, NavigationDensity::Full },
        { "main-canvas", DesktopMode::Canvas, NavigationDensity::Full },
        { "main-canvas-focus", DesktopMode::Canvas, NavigationDensity::Focus },
    };
    // One window goes through all the cases, so each must set both mode and density and can't rely
    // on the one before.
    Main m({ 1400, 800 });
    for (const Case& c : cases) {
        m.mode(c.mode, c.density);
        m.save(c.name);
    }
    // The last case left the canvas in `Focus`; this brings back the dashboard at full density
    // before its workbench views are drawn.
    m.mode(DesktopMode::Dashboard);
    for (WorkbenchView view : { WorkbenchView::Prompts, WorkbenchView::Observability, WorkbenchView::Arcade,
             WorkbenchView::ResearchRuns, WorkbenchView::Journals }) {
        m.with([&](DesktopApp& self, gui::Window&, gui::Context<DesktopApp>& cx) {
            self.select_workbench_view(view, cx);
        });
        // The view's label becomes part of the file name. Changing a label therefore renames the
        // picture, and a comparison then lists the old and the new name as present on one side
        // only.
        m.save("main-workbench-" + std::string(label(view)));
    }
}

TEST(MainWindowPictures, NarrowWindowStacksTheContextPanel)
{
    // At 1000 wide, against the 1280 of the default and the 1400 of the modes above, both pictures
    // show the narrow layout.
    Main m({ 1000, 720 });
    m.mode(DesktopMode::Brain);
    m.save("main-brain-narrow");
    m.chat_mode(ChatSource::Native);
    m.save("main-chat-narrow");
}

TEST(MainWindowPictures, ChatSources)
{
    // The order matters: the empty conversation has to be saved before the messages are seeded
    // into the same desk.
    Main m;
    m.chat_mode(ChatSource::Native);
    m.save("chat-native-empty");
    m.chat().view()->update(m.app.app(), [&](chat_view::ChatView& chat, auto& vcx) {
        // Writes to the desk directly, so the view has to be notified to show the twelve messages.
        seed_native_chat(chat.desk(), { .messages = 12 });
        vcx.notify();
    });
    m.save("chat-native-conversation");
    m.chat_mode(ChatSource::Codex);
    m.save("chat-codex");
    m.chat_mode(ChatSource::Velk);
    m.save("chat-velk");
}

TEST(MainWindowPictures, Overlays)
{
    // All overlays share one window over a short conversation. Each is closed before the next
    // opens, since one left open would show up in the pictures that follow.
    Main m;
    m.chat_mode(ChatSource::Native);
    m.chat().view()->update(m.app.app(), [&](chat_view::ChatView& chat, auto& vcx) {
        seed_native_chat(chat.desk(), { .messages = 6 });
        vcx.notify();
    });
    // Lets the seeded messages be drawn before the key arrives, as nothing has been saved since
    // the seeding.
    m.settle();
    m.key("ctrl-k");
    m.save("overlay-palette");
    m.key("escape");
    m.discovery().toggle_attention(m.window->window(), m.app.app());
    m.save("overlay-attention");
    // The second toggle closes what the first one opened.
    m.discovery().toggle_attention(m.window->window(), m.app.app());
    m.key("ctrl-,");
    m.save("overlay-settings");
    m.key("ctrl-,");
    // Closing the settings is not followed by a picture, so the window is settled by hand before
    // the find bar opens.
    m.settle();
    m.discovery().open_find_in_chat(m.window->window(), m.app.app());
    m.save("overlay-find");
    m.key("escape");
    m.with([](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
        self.set_system_status_open(true, w, cx);
    });
    m.save("popover-system-status");
    m.with([](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
        // The status popover closes and the version popover opens in the same update, so no frame
        // in between shows both or neither.
        self.set_system_status_open(false, w, cx);
        self.set_desktop_version_open(true, w, cx);
    });
    m.save("popover-version");
    m.with([](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
        self.set_desktop_version_open(false, w, cx);
    });
}

TEST(MainWindowPictures, ChatPopovers)
{
    Main m;
    m.chat_mode(ChatSource::Native);
    // Applies a change to the chat's desk, notifies the view and settles, so that each step below
    // starts from a drawn window.
    auto desk = [&](auto change) {
        m.chat().view()->update(m.app.app(), [&](chat_view::ChatView& chat, auto& vcx) {
            change(chat.desk());
            vcx.notify();
        });
        m.settle();
    };
    desk([](ChatDesk& d) { seed_native_chat(d, { .messages = 4 }); });
    m.click("chat-emoji-trigger");
    m.save("chat-emoji-picker");
    m.key("escape");
    desk([](ChatDesk& d) { d.open_saved_prompt_picker(); });
    m.save("chat-saved-prompts");
    // This picker is closed by clearing its flag on the desk, not with a key like the emoji
    // picker, so that the model picker is drawn without it.
    desk([](ChatDesk& d) { d.saved_prompts_open = false; });
    desk([](ChatDesk& d) { d.open_model_picker(); });
    m.save("chat-model-picker");
}

TEST(MainWindowPictures, ConnectionViewAndStagePicker)
{
    Main m;
    // The connection tab belongs to the brain mode, so the mode has to be set before the click can
    // find it.
    m.mode(DesktopMode::Brain);
    m.click("conversation-brain-tab-connection");
    m.save("main-connection");
    m.mode(DesktopMode::Brain);
    m.with([](DesktopApp& self, gui::Window&, gui::Context<DesktopApp>& cx) {
        self.stage().toggle_stage_picker(cx);
    });
    m.save("main-stage-picker");
}

/// The room's supervisor as the picture drives it.
struct RoomPort final : codex::control::RoomPort {
    bool try_send(collaboration::runtime::CollaborationCommand command) override
    {
        // Accepts and keeps each command but acts on none; the room changes only through the
        // events the test pushes.
        sent.push_back(std::move(command));
        return true;
    }
    std::optional<collaboration::runtime::CollaborationEvent> try_receive() override
    {
        // Gives the events out one at a time in the order they were pushed, and no value once the
        // list is empty, which ends a loop that reads until then.
        if (events->empty())
            return std::nullopt;
        auto event = std::move(events->front());
        events->erase(events->begin());
        return event;
    }
    std::vector<collaboration::runtime::CollaborationCommand> sent;
    // Shared, because the port itself is moved into the room's link while the test goes on adding
    // events.
    std::shared_ptr<std::vector<collaboration::runtime::CollaborationEvent>> events
        = std::make_shared<std::vector<collaboration::runtime::CollaborationEvent>>();
};

TEST(MainWindowPictures, CollaborationRoom)
{
    Main m;
    DesktopApp& s = m.state();
    auto port = std::make_unique<RoomPort>();
    // Takes its share of the list while the port is still at hand; after the move below `port` is
    // null.
    auto events = port->events;
    codex::view::RoomPart* part = codex::view::room_part(s.main_parts());
    // Ends the test here if the window has no room part, as the next statement goes through the
    // pointer.
    ASSERT_NE(part, nullptr);
    // `read` gives only a constant room, so the cast is what lets the test put its own link in
    // place. This passes by the usual update and notifies nobody, which is why a draw follows.
    const_cast<codex::view::Room&>(part->room().read(m.app.app())).link
        = std::make_shared<codex::control::RoomLink>(std::move(port), std::nullopt);
    m.window->draw();
    // The popup is opened and saved before any event exists, so the first picture shows the setup
    // and not a running room.
    m.click("collaboration-popup-trigger");
    m.save("collaboration-setup");
    using Ev = collaboration::runtime::CollaborationEvent;
    // The last field is 43 characters long, 42 times `a` and then one `A`.
    collaboration::invite::CollaborationInvite invite { "room-1", "wss://proxy.example.test/room",
        std::string(42, 'a') + "A" };
    // Has to be first: events are read in push order, so the room is ready before its messages
    // arrive. Its id `me` is also the sender of the first message, which makes that one the host's
    // own.
    events->push_back(Ev { Ev::HostReady { "room-1", "me", "Ann", "ws://127.0.0.1:9", invite } });
    events->push_back(Ev { Ev::Message {
        collaboration::protocol::CollaborationMessage { 1, 1, "me", "Ann", "hello", std::nullopt } } });
    // Comes from another member and carries an attribution, which the first message lacks, so one
    // picture shows both forms.
    events->push_back(
        Ev { Ev::Message { collaboration::protocol::CollaborationMessage { 2, 2, "p2", "Bob", "hi",
            collaboration::protocol::SharedCodexAttribution {
                codex::server::CodexServerId::local(), "t1", "i1" } } } });
    m.window->draw();
    m.save("collaboration-room");
}

} // namespace
} // namespace app
