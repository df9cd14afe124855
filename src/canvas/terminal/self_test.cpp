#include "canvas/terminal/self_test.hpp"

#include "canvas/terminal/pty.hpp"
#include "platform/channel.hpp"
#include "platform/encoding.hpp"
#include "platform/quote.hpp"

#include <mutex>

namespace canvas::terminal::self_test {
namespace {

using Clock = std::chrono::steady_clock;

// The shell's arithmetic prints the digits, so the echo of the command line can never pass.
constexpr std::string_view COMMAND = "echo orvilan-pty-$((40+2)); stty size";
constexpr std::chrono::seconds LIMIT { 15 };

/// A wake-up for the waiting check; `ended` with the program's exit code, `drained` once all its
/// output is read.
struct Wake {
    bool ended { false };
    bool drained { false };
    std::optional<int32_t> code;
};

class Heard final : public pty::Heard {
public:
    explicit Heard(platform::Sender<Wake> wakes)
        : m_wakes(std::move(wakes))
    {
    }

    void printed(std::string_view bytes) override
    {
        {
            std::lock_guard locked(m_mutex);
            m_output.append(bytes);
        }
        m_wakes.send(Wake {});
    }
    void ended(std::optional<int32_t> code) override { m_wakes.send(Wake { .ended = true, .code = code }); }
    void drained() override { m_wakes.send(Wake { .drained = true }); }

    std::string output()
    {
        std::lock_guard locked(m_mutex);
        return platform::encoding::utf8_lossy(m_output);
    }

private:
    platform::Sender<Wake> m_wakes;
    std::mutex m_mutex;
    std::string m_output;
};

std::string optional_code(std::optional<int32_t> code)
{
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

} // namespace

Result<std::string> run()
{
    return check("/bin/sh", LIMIT);
}

Result<std::string> check(const std::string& shell, std::chrono::milliseconds limit)
{
    const auto start = Clock::now();
    auto [input, typed] = platform::unbounded_channel<pty::Typed>();
    auto [wakes, woken] = platform::unbounded_channel<Wake>();
    auto heard = std::make_shared<Heard>(std::move(wakes));
    auto terminal = pty::Pty::start(shell, { "-c", std::string(COMMAND) }, std::nullopt,
        { { "TERM", "xterm-256color" } }, pty::Size { 80, 24 }, std::move(typed), heard);
    if (!terminal)
        return Error("could not start " + shell + ": " + terminal.error().text());

    const auto deadline = start + limit;
    std::optional<std::optional<int32_t>> exit;
    bool drained = false;
    // The end of the program can be told before its last output is read, so success waits for both
    // (the terminal size comes last); at the deadline the end and the marker suffice.
    auto succeeded = [&](const std::string& output) -> std::optional<std::string> {
        if (!exit || output.find(MARKER) == std::string::npos)
            return std::nullopt;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const bool sized = output.find("24 80") != std::string::npos;
        return shell + " printed " + std::string(MARKER) + (sized ? ", 80x24" : "") + " and exited "
            + optional_code(*exit) + " in " + std::to_string(took.count()) + " ms";
    };
    while (true) {
        const std::string output = heard->output();
        if (drained) {
            if (auto sentence = succeeded(output))
                return *sentence;
        }
        auto wake = woken.recv_timeout(std::max(deadline - Clock::now(), Clock::duration::zero()));
        if (!wake) {
            if (auto sentence = succeeded(heard->output()))
                return *sentence;
            return Error("no " + std::string(MARKER) + " in " + std::to_string(limit.count() / 1000)
                + " s: " + platform::quoted(heard->output()));
        }
        if (wake->ended)
            exit = wake->code;
        drained = drained || wake->drained;
    }
}

} // namespace canvas::terminal::self_test
