// The loopback model stand-in as a program, for runs of the real window under Xvfb: it writes a
// config.toml into the given CODEX_HOME that sends every model request to it, prints its address, and
// answers with the given replies, in turn (the last one for every later request), until it is killed.
//   orvilan-fake-replies CODEX_HOME "first reply" "second reply" ...
#include "codex/tests/fake_model_service.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CODEX_HOME REPLY...\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<codex::test::ScriptedOutput>> replies;
    for (int index = 2; index < argc; ++index)
        replies.push_back({ { codex::test::ScriptedOutput::Kind::Message, "msg_" + std::to_string(index - 1),
            { argv[index] }, {}, {} } });
    codex::test::FakeModelService model(std::move(replies));
    std::ofstream(std::string(argv[1]) + "/config.toml") << model.codex_config("never", "read-only");
    std::printf("%s\n", model.base_url().c_str());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
