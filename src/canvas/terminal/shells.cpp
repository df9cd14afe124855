/*
 * Turns a card's run text into something that can be started: a program path with arguments and a
 * title. The text is first matched to a Program; the shell then comes from the login shell lookup,
 * while the other programs are searched for on disk through PATH and HOME. An unknown name or a
 * failed search comes back as an error sentence, not an exception. The working folder and the
 * extra environment variables come from separate calls, which the launch lookup does not make.
 */
#include "canvas/terminal/shells.hpp"

#include "platform/encoding.hpp"
#include "shell/shell_env.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace canvas::terminal::shells {
namespace {

namespace fs = std::filesystem;

// Counted in characters kept, not bytes: 40 four-byte characters still fit, as 160 bytes.
constexpr size_t REFUSED_NAME_LIMIT = 40;

#if defined(__aarch64__)
// Package and target are two folders of one install path, so they have to change together.
constexpr std::string_view CODEX_PACKAGE = "codex-linux-arm64";
constexpr std::string_view CODEX_TARGET = "aarch64-unknown-linux-musl";
#else
constexpr std::string_view CODEX_PACKAGE = "codex-linux-x64";
constexpr std::string_view CODEX_TARGET = "x86_64-unknown-linux-musl";
#endif

// The view points into the process environment, so use it before anything changes that variable. A
// variable set to nothing gives an empty view, not nullopt, which is why callers test for both.
std::optional<std::string_view> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string_view(value);
}

bool is_file(const fs::path& path)
{
    // With an error code, a missing or unreadable path counts as "not a file" instead of throwing
    // and ending the search.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Keeps PATH's order and its empty entries: "/usr/bin::/bin" gives "/usr/bin", "" and "/bin". The
// empty one is not absolute, so the searches pass over it.
std::vector<fs::path> path_folders()
{
    std::vector<fs::path> folders;
    std::string_view path = variable("PATH").value_or("");
    while (!path.empty()) {
        size_t colon = path.find(':');
        // For the last entry `colon` is npos, and substr then takes all that is left.
        folders.emplace_back(path.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        path.remove_prefix(colon + 1);
    }
    return folders;
}

// Relative folders are skipped: a card opened in a repository must not run a program planted there.
std::optional<fs::path> find_in(const std::vector<fs::path>& folders, std::string_view name)
{
    for (const fs::path& folder : folders) {
        if (!folder.is_absolute())
            continue;
        fs::path candidate = folder / name;
        if (is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Goes from PATH to the home folder's .local/bin, and last to npm package folders beneath each
// PATH folder; the first hit wins.
std::optional<fs::path> find_claude()
{
    const std::vector<fs::path> folders = path_folders();
    if (auto on_path = find_in(folders, "claude"))
        return on_path;
    if (auto folder = home()) {
        fs::path local = *folder / ".local" / "bin" / "claude";
        if (is_file(local))
            return local;
    }
    std::vector<fs::path> packages;
    for (const fs::path& folder : folders)
        packages.push_back(folder / "node_modules" / "@anthropic-ai" / "claude-code" / "bin");
    return find_in(packages, "claude");
}

// The places an npm or manual install of the pinned Codex puts its program, in the order the Codex
// runtime looks at them; without a configured path, since the card does not read Codex's settings.
std::vector<fs::path> codex_candidates()
{
    std::vector<fs::path> candidates;
    for (const fs::path& folder : path_folders())
        candidates.push_back(folder / "codex");
    std::vector<fs::path> prefixes { "/usr/local" };
    // Only emptiness is checked here: a relative HOME makes relative candidates, which find_codex
    // skips.
    if (auto home_text = variable("HOME"); home_text && !home_text->empty()) {
        prefixes.push_back(fs::path(*home_text) / ".npm-global");
        prefixes.push_back(fs::path(*home_text) / ".local");
    }
    for (const fs::path& prefix : prefixes)
        candidates.push_back(prefix / "bin" / "codex");
    for (const fs::path& prefix : prefixes)
        candidates.push_back(prefix / "lib" / "node_modules" / "@openai" / "codex" / "node_modules"
            / "@openai" / CODEX_PACKAGE / "vendor" / CODEX_TARGET / "bin" / "codex");
    return candidates;
}

std::optional<fs::path> find_codex()
{
    for (const fs::path& candidate : codex_candidates()) {
        if (candidate.is_absolute() && is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Not for Program::Shell: `find` returns nothing for it, so this would report the shell as not
// found. `launch` handles the shell first.
Result<Launch> found_launch(Program program)
{
    auto path = find(program);
    if (!path)
        return Error(std::string(title(program)) + " was not found on this computer.");
    return Launch { .program = path->string(), .args = {}, .title = std::string(title(program)) };
}

// Expects the first byte of a valid UTF-8 character: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and
// 0xF0 gives 4. A continuation byte would also give 2, so shown_name converts its text first and
// steps by whole characters.
size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xF0)
        return 4;
    return lead >= 0xE0 ? 3 : 2;
}

// The run text is shown back to the user: without control characters and cut short.
std::string shown_name(std::string_view run)
{
    const std::string text = platform::encoding::utf8_lossy(run);
    std::string shown;
    size_t characters = 0;
    for (size_t at = 0; at < text.size() && characters < REFUSED_NAME_LIMIT;) {
        size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
        std::string_view character = std::string_view(text).substr(at, length);
        at += length;
        const auto first = static_cast<unsigned char>(character[0]);
        // U+0080 to U+009F are control characters too, encoded as C2 80 to C2 9F; C2 A0, the
        // no-break space, is kept.
        const bool c1
            = first == 0xC2 && character.size() == 2 && static_cast<unsigned char>(character[1]) < 0xA0;
        // Skipped before the count goes up, so dropped characters use up none of the limit.
        if (first < 0x20 || first == 0x7F || c1)
            continue;
        shown += character;
        ++characters;
    }
    return shown;
}

} // namespace

std::string_view title(Program program)
{
    switch (program) {
    case Program::Shell:
        return "Shell";
    case Program::Claude:
        return "Claude Code";
    case Program::Codex:
        return "Codex";
    }
    return "Shell";
}

std::optional<Program> program_named(std::string_view run)
{
    if (run.empty() || run == "shell")
        return Program::Shell;
    if (run == "claude")
        return Program::Claude;
    if (run == "codex")
        return Program::Codex;
    return std::nullopt;
}

Result<Launch> launch(std::string_view run)
{
    auto program = program_named(run);
    if (!program)
        return Error(
            "This version of ORVILAN has no program called \"" + shown_name(run) + "\" to run here.");
    if (*program == Program::Shell)
        return shell();
    return found_launch(*program);
}

Launch shell()
{
    return Launch { .program = shell_env::login_shell().string(), .args = { "-l" }, .title = "Shell" };
}

std::optional<fs::path> find(Program program)
{
    switch (program) {
    case Program::Shell:
        return std::nullopt;
    case Program::Claude:
        return find_claude();
    case Program::Codex:
        return find_codex();
    }
    return std::nullopt;
}

bool found(Program program)
{
    // The shell is answered first because `find` has no path for it.
    return program == Program::Shell || find(program).has_value();
}

std::optional<fs::path> home()
{
    auto text = variable("HOME");
    if (!text || text->empty())
        return std::nullopt;
    fs::path folder(*text);
    std::error_code error;
    if (!folder.is_absolute() || !fs::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

Result<std::optional<fs::path>> working_folder(Program program, std::string_view card_folder)
{
    fs::path own(card_folder);
    std::error_code error;
    // The absolute test matters because is_directory would resolve a relative path against the
    // application's current folder.
    if (!card_folder.empty() && own.is_absolute() && fs::is_directory(own, error))
        return std::optional<fs::path>(own);
    if (program != Program::Shell)
        return Error(std::string(title(program)) + " needs a folder to work in.");
    return home();
}

std::vector<std::pair<std::string, std::string>> environment(uint64_t card)
{
    return {
        { "TERM", "xterm-256color" },
        { "COLORTERM", "truecolor" },
        { "TERM_PROGRAM", "ORVILAN" },
        { std::string(CARD_VARIABLE), std::to_string(card) },
    };
}

} // namespace canvas::terminal::shells
