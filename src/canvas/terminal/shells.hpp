// What a terminal card runs: the user's login shell, Claude Code or Codex, found afresh on every
// call, with the working folder and environment every card's program gets.
#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace canvas::terminal::shells {

enum class Program : uint8_t {
    Shell,
    Claude,
    Codex,
};

struct Launch {
    /// The executable's path; also argument zero.
    std::string program;
    std::vector<std::string> args;
    /// "Shell", "Claude Code" or "Codex".
    std::string title;
};

/// The environment variable that tells a card's program its card's id.
inline constexpr std::string_view CARD_VARIABLE = "ORVILAN_CANVAS_CARD";

/// "Shell", "Claude Code" or "Codex".
std::string_view title(Program program);

/// The program a card's run text names: "" or "shell", "claude", "codex", compared exactly.
std::optional<Program> program_named(std::string_view run);

/// What the card's run text asks for: "" or "shell", "claude", "codex", compared exactly. Anything
/// else, or a program that is not installed, is refused with a sentence for the card to show.
Result<Launch> launch(std::string_view run);

/// The login shell with "-l": SHELL when it names a file, else the user's shell from the password
/// database, else "/bin/sh".
Launch shell();

/// The program's executable, or nothing; the shell is never looked for.
std::optional<std::filesystem::path> find(Program program);

/// True for the shell; for the others when `find` sees them now.
bool found(Program program);

/// HOME when it is an absolute path to an existing folder.
std::optional<std::filesystem::path> home();

/// Where the card's program starts: the card's folder when it is an absolute path to an existing
/// folder; else the home folder for the shell (nothing when there is none either: the program then
/// keeps the application's folder); Claude Code and Codex refuse to start without the card's folder.
Result<std::optional<std::filesystem::path>> working_folder(Program program, std::string_view card_folder);

/// Set over the inherited environment of every card's program, in this order.
std::vector<std::pair<std::string, std::string>> environment(uint64_t card);

} // namespace canvas::terminal::shells
