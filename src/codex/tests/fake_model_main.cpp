// The loopback model stand-in as a program, for window checks that run the real binary against a real
// `codex app-server`: it writes a CODEX_HOME config.toml that sends every model request to it, then
// answers one scripted turn (reasoning, a command that asks for approval, a file change, a closing
// message) until it is terminated. Each request body it answered is
// appended to the log file, when one is given.
//   orvilan-fake-model CODEX_HOME [REQUEST_LOG]
#include "codex/tests/fake_model_service.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using codex::test::ScriptedOutput;
using Kind = ScriptedOutput::Kind;

volatile std::sig_atomic_t g_stop = 0;

void stop(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: orvilan-fake-model CODEX_HOME [REQUEST_LOG]\n";
        return 2;
    }
    const std::string home = argv[1];
    const std::string log = argc > 2 ? argv[2] : "";
    // The server takes a patch handed to apply_patch in a shell command as a file change of its own.
    const std::string patch_call
        = R"({"cmd": "apply_patch <<'EOF'\n*** Begin Patch\n*** Add File: notes.md\n)"
          R"(+# Notes\n+\n+Written by the scripted turn.\n*** End Patch\nEOF\n",)"
          R"( "yield_time_ms": 10000})";
    codex::test::FakeModelService model({
        { { Kind::Reasoning, "rs_1", { "Looking at ", "the workspace ", "before changing it." }, {}, {} },
            { Kind::ToolCall, "call_ls", {}, "exec_command",
                R"({"cmd": "ls -la", "yield_time_ms": 10000, "sandbox_permissions": "require_escalated", "justification": "List the workspace"})" } },
        { { Kind::Reasoning, "rs_2", { "The folder is ", "empty; adding notes." }, {}, {} },
            { Kind::ToolCall, "call_patch", {}, "exec_command", patch_call } },
        { { Kind::Message, "msg_1", { "Listed the ", "workspace and ", "added notes.md." }, {}, {} } },
    });
    {
        std::ofstream config(home + "/config.toml");
        config << model.codex_config("on-request", "read-only");
        if (!config) {
            std::cerr << "orvilan-fake-model: cannot write " << home << "/config.toml\n";
            return 1;
        }
    }
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    std::cout << model.base_url() << std::endl;
    size_t logged = 0;
    while (!g_stop) {
        ::usleep(100'000);
        if (log.empty())
            continue;
        std::vector<std::string> requests = model.requests();
        std::ofstream out(log, std::ios::app);
        for (; logged < requests.size(); ++logged)
            out << requests[logged] << "\n";
    }
    return 0;
}
