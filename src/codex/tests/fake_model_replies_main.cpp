// The loopback model stand-in as a program, for runs of the real window under Xvfb: it writes a
// config.toml into the given CODEX_HOME that sends every model request to it, prints its address, and
// answers with the given replies, in turn (the last one for every later request), until it is killed.
// With --pace-ms N each reply streams word by word, N ms apart.
//   orvilan-fake-replies [--pace-ms N] CODEX_HOME "first reply" "second reply" ...
#include "codex/tests/fake_model_service.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    int first = 1;
    int pace_ms = 0;
    if (argc > 2 && std::string_view(argv[1]) == "--pace-ms") {
        pace_ms = std::atoi(argv[2]);
        first = 3;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: %s [--pace-ms N] CODEX_HOME REPLY...\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<codex::test::ScriptedOutput>> replies;
    for (int index = first + 1; index < argc; ++index) {
        // Paced, a reply streams one word at a time.
        std::vector<std::string> pieces;
        std::string_view text = argv[index];
        while (pace_ms > 0 && !text.empty()) {
            size_t end = text.find(' ', 1);
            end = end == std::string_view::npos ? text.size() : end;
            pieces.emplace_back(text.substr(0, end));
            text.remove_prefix(end);
        }
        if (pieces.empty())
            pieces.emplace_back(text);
        replies.push_back({ { codex::test::ScriptedOutput::Kind::Message,
            "msg_" + std::to_string(index - first), std::move(pieces), {}, {} } });
    }
    codex::test::FakeModelService model(std::move(replies));
    model.set_pace(std::chrono::milliseconds(pace_ms));
    std::ofstream(std::string(argv[first]) + "/config.toml") << model.codex_config("never", "read-only");
    std::printf("%s\n", model.base_url().c_str());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
