// Two windows in one room over a TLS proxy, against the real pinned `codex app-server` and the loopback
// model stand-in: the host publishes its owned server with a controller grant and hosts the room; the
// member joins, reaches the host's server through the grant as REMOTE, is refused the task's lease while
// the host holds it, and once the host lets the task go takes the lease and writes to it through the host's
// server (the only server that may write a task it has loaded).
#include "codex/control/room_link.hpp"
#include "codex/tests/control/control_support.hpp"
#include "codex/tests/fake_model_service.hpp"
#include "codex/tests/real_codex.hpp"
#include "codex/tests/runtime/runtime_support.hpp"
#include "collaboration/tests/tls_proxy.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <thread>

namespace codex::test {
namespace {

using namespace std::chrono_literals;
using Kind = ScriptedOutput::Kind;

constexpr std::string_view REFUSED = "Another ORVILAN peer holds this task lease; continue mirroring or fork";

// One window's Codex control and room, as the main window holds them.
struct Window {
    Window(control::RuntimeFactory runtimes, std::shared_ptr<MemoryVault> vault, std::string handle)
        : vault(std::move(vault))
    {
        settings::CodexClientSettings settings;
        if (auto program = codex_program())
            settings.executable_path = program->string();
        control = std::make_unique<control::TaskControl>(settings, std::nullopt, std::move(runtimes), host);
        control->set_vault(this->vault);
        link = std::make_unique<control::RoomLink>(control::spawn_room_runtime(), std::nullopt);
        link->attach(control.get());
        link->handle_input = std::move(handle);
        control->initialize(1000);
    }
    ~Window() { link->attach(nullptr); }

    void pump()
    {
        control->consume_events();
        link->consume();
    }
    state::CodexViewState& view() { return *control->servers(); }
    state::CodexThreadState* task(const std::string& id)
    {
        auto found = view().threads.find(id);
        return found == view().threads.end() ? nullptr : &found->second;
    }
    bool says(const std::string& id, state::CodexItemKind kind, std::string_view text)
    {
        if (state::CodexThreadState* t = task(id))
            for (const auto& item : t->items)
                if (item.kind == kind && item.text == text)
                    return true;
        return false;
    }
    bool idle(const std::string& id)
    {
        state::CodexThreadState* t = task(id);
        return t && !t->current_turn_id;
    }
    void say(std::string text)
    {
        control->composer_changed(std::move(text));
        control->send_or_steer();
    }
    bool noticed(std::string_view text)
    {
        for (const auto& entry : view().diagnostics.entries())
            if (entry.text == text)
                return true;
        return false;
    }
    std::string diagnostics()
    {
        std::string lines = "[" + link->state().status + "]\n";
        for (const auto& entry : view().diagnostics.entries())
            lines += std::string(entry.category) + ": " + entry.text + "\n";
        return lines;
    }

    RecordingHost host;
    std::shared_ptr<MemoryVault> vault;
    std::unique_ptr<control::TaskControl> control;
    std::unique_ptr<control::RoomLink> link;
};

// Drains both windows at the poll cadence until `done` holds.
bool pump_until(std::initializer_list<Window*> windows, const std::function<bool()>& done,
    std::chrono::seconds limit = 60s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (Window* window : windows)
            window->pump();
        if (done())
            return true;
        std::this_thread::sleep_for(40ms);
    }
    return false;
}

ScriptedOutput reply(std::string id, std::string text)
{
    return { Kind::Message, std::move(id), { std::move(text) }, {}, {} };
}

TEST(RealRoomLease, TheMemberThatWinsTheLeaseWritesThroughTheHostsServer)
{
    auto program = codex_program();
    if (!program)
        ORVILAN_MISSING_PEER(CODEX_MISSING);
    collaboration::test::TlsProxy proxy;
    ORVILAN_REQUIRE_TLS_PROXY(proxy);
    // Before any thread starts: every TLS context of this process trusts the test CA.
    collaboration::test::TrustedCa trust(proxy.ca_file());
    platform::TempFolder codex_home;
    platform::TempFolder workspace;
    platform::TempFolder shell_home;
    platform::testing::ScopedEnv env { { "CODEX_HOME", codex_home.path().string() },
        { "HOME", shell_home.path().string() } };
    FakeModelService model({ { reply("msg_1", "Hana's plan: ship the release notes first.") },
        { reply("msg_2", "Ada's change: the changelog is in.") } });
    std::ofstream(codex_home.path() / "config.toml") << model.codex_config("never", "read-only");

    auto host_vault = std::make_shared<MemoryVault>();
    Window hana({ .local = control::real_runtimes(host_vault).local }, host_vault, "Hana");
    ASSERT_TRUE(pump_until({ &hana }, [&] {
        return hana.view().runtime_state == state::RuntimeState::Ready;
    })) << hana.diagnostics();
    hana.control->start_task_in(workspace.path().string());
    ASSERT_TRUE(pump_until({ &hana }, [&] { return hana.view().active_thread_id.has_value(); }));
    const std::string thread = *hana.view().active_thread_id;
    hana.say("Plan the release");
    ASSERT_TRUE(pump_until({ &hana }, [&] {
        return hana.says(
                   thread, state::CodexItemKind::AgentMessage, "Hana's plan: ship the release notes first.")
            && hana.idle(thread);
    })) << hana.diagnostics();

    // Hana publishes her owned server behind the proxy and copies the controller grant.
    ASSERT_TRUE(hana.view().endpoint);
    std::string codex_endpoint = proxy.reserve_endpoint();
    codex_endpoint = codex_endpoint.substr(0, codex_endpoint.rfind('/'));
    ASSERT_TRUE(proxy.forward(codex_endpoint + "/", *hana.view().endpoint)) << proxy.failure();
    hana.control->fields().remote_endpoint = codex_endpoint;
    std::optional<std::string> published = hana.control->controller_setup_endpoint();
    ASSERT_TRUE(published) << hana.diagnostics();
    hana.control->copy_controller_setup(*published);
    ASSERT_EQ(hana.host.copied.size(), 1u) << hana.diagnostics();
    const std::string grant = hana.host.copied.back();

    // She hosts the room behind the proxy; her controlled task's lease is hers.
    const std::string room_endpoint = proxy.reserve_endpoint();
    hana.link->endpoint_input = room_endpoint;
    hana.link->host_room();
    ASSERT_TRUE(pump_until({ &hana }, [&] { return hana.link->state().in_room(); })) << hana.diagnostics();
    ASSERT_TRUE(proxy.forward(room_endpoint, *hana.link->state().upstream_url)) << proxy.failure();
    const control::LeaseKey hana_key { server::CodexServerId::local(), thread };
    ASSERT_TRUE(pump_until({ &hana }, [&] { return hana.link->state().lease_held_by_self(hana_key); }))
        << hana.diagnostics();
    std::optional<std::string> invite = hana.link->invite_text();
    ASSERT_TRUE(invite);

    // Ada runs no server of her own: she joins, and imports the grant.
    auto member_vault = std::make_shared<MemoryVault>();
    Window ada({ .remote = control::real_runtimes(member_vault).remote }, member_vault, "Ada");
    ada.link->invite_input = *invite;
    ada.link->join_room();
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] { return ada.link->state().in_room(); }))
        << ada.diagnostics();
    ada.control->fields().grant = grant;
    ada.control->fields().remote_cwd = workspace.path().string();
    std::optional<control::RemoteImport> plan = ada.control->prepare_remote_import();
    ASSERT_TRUE(plan) << ada.diagnostics();
    ada.control->import_remote(std::move(*plan));
    ASSERT_FALSE(ada.control->servers().selected.is_local()) << ada.diagnostics();
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] {
        return ada.view().runtime_state == state::RuntimeState::Ready;
    })) << ada.diagnostics();

    // She mirrors Hana's task and asks for control while Hana holds it: refused, with the room's words.
    ada.control->mirror_task(thread);
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] {
        return ada.says(
            thread, state::CodexItemKind::AgentMessage, "Hana's plan: ship the release notes first.");
    })) << ada.diagnostics();
    ada.control->request_takeover(thread);
    ada.control->request_takeover(thread);
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] { return ada.control->lease_refusal(thread).has_value(); }))
        << ada.diagnostics();
    EXPECT_EQ(ada.control->lease_refusal(thread), std::string(REFUSED));
    EXPECT_TRUE(ada.noticed(REFUSED)) << ada.diagnostics();
    EXPECT_FALSE(ada.view().is_controlled(thread));
    EXPECT_TRUE(hana.view().is_controlled(thread)) << "the refusal changes nothing on the host";

    // Hana lets the task go; the refusal goes with her lease.
    hana.control->detach_task(thread);
    ASSERT_TRUE(pump_until({ &hana, &ada },
        [&] { return !hana.view().is_controlled(thread) && !ada.control->lease_refusal(thread); }))
        << hana.diagnostics() << ada.diagnostics();

    // Ada takes the lease, her resume goes to Hana's server, and what she sends reaches the task.
    ada.control->request_takeover(thread);
    ada.control->request_takeover(thread);
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] { return ada.view().is_controlled(thread); }))
        << ada.diagnostics();
    EXPECT_FALSE(ada.view().mirror);
    ada.say("Add the changelog");
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] {
        return ada.says(thread, state::CodexItemKind::AgentMessage, "Ada's change: the changelog is in.")
            && ada.idle(thread);
    })) << ada.diagnostics();
    // Neither the resume nor the turn was refused (the stand-in has no account: its rate limits are).
    for (const auto& entry : ada.view().diagnostics.entries())
        EXPECT_FALSE(entry.text.starts_with("thread/resume") || entry.text.starts_with("turn/start"))
            << entry.text;

    // The task holds it: Hana, mirroring it read-only, reads Ada's message and its answer.
    hana.control->mirror_task(thread);
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] {
        return hana.says(thread, state::CodexItemKind::UserMessage, "Add the changelog")
            && hana.says(thread, state::CodexItemKind::AgentMessage, "Ada's change: the changelog is in.");
    })) << hana.diagnostics();

    // The room ends: Ada's REMOTE control goes back to read-only.
    hana.link->leave_or_end();
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] { return !ada.link->state().in_room(); }));
    ASSERT_TRUE(pump_until({ &hana, &ada }, [&] { return !ada.view().is_controlled(thread); }));
    EXPECT_TRUE(ada.noticed(
        "REMOTE control returned to read-only mirror mode because collaboration membership ended"));
    EXPECT_FALSE(ada.control->lease_refusal(thread));
    EXPECT_FALSE(ada.control->request_quit());
    EXPECT_FALSE(hana.control->request_quit());
}

} // namespace
} // namespace codex::test
