#include "canvas/terminal/shells.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace canvas::terminal::shells {
namespace {

namespace fs = std::filesystem;

// PATH, HOME and SHELL as each case sets them, given back afterwards.
class ShellsTest : public ::testing::Test {
protected:
    ShellsTest()
    {
        for (const char* name : { "PATH", "HOME", "SHELL" }) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~ShellsTest() override
    {
        for (const auto& [name, value] : m_saved)
            set(name.c_str(), value);
    }

    static void set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    fs::path file(const fs::path& relative)
    {
        const fs::path path = m_root.path() / relative;
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(platform::files::write_in_place(path, "#!/bin/sh\n"));
        return path;
    }
    fs::path folder(const fs::path& relative)
    {
        const fs::path path = m_root.path() / relative;
        fs::create_directories(path);
        return path;
    }

    platform::TempFolder m_root;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ShellsTest, RunTextsAreComparedExactly)
{
    set("SHELL", file("bin/myshell").string());
    auto refusal = [](std::string_view shown) {
        std::string text = "This version of ORVILAN has no program called \"";
        text += shown;
        text += "\" to run here.";
        return text;
    };
    std::string accented(39, 'y');
    accented += "\xc3\xa9z"; // 41 characters: the cut keeps 40, the accented one whole
    struct Case {
        std::string run;
        std::string refusal;
    };
    const Case cases[] = {
        { "", "" },
        { "shell", "" },
        { "Claude", refusal("Claude") },
        { " shell", refusal(" shell") },
        { "/bin/sh", refusal("/bin/sh") },
        { std::string(100, 'x'), refusal(std::string(40, 'x')) },
        { "one\ntwo\x7f\xc2\x85three", refusal("onetwothree") },
        { accented, refusal(accented.substr(0, accented.size() - 1)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        auto launched = launch(c.run);
        if (c.refusal.empty()) {
            ASSERT_TRUE(launched) << launched.error().text();
            EXPECT_EQ(launched->program, (m_root.path() / "bin/myshell").string());
            EXPECT_EQ(launched->args, std::vector<std::string> { "-l" });
            EXPECT_EQ(launched->title, "Shell");
        } else {
            ASSERT_FALSE(launched);
            EXPECT_EQ(launched.error().text(), c.refusal);
        }
    }
}

TEST_F(ShellsTest, LoginShellFallsBackWhenShellNamesNoFile)
{
    for (const char* value : { "zsh", "/nonexistent/zsh" }) {
        SCOPED_TRACE(value);
        set("SHELL", std::string(value));
        const Launch login = shell();
        EXPECT_NE(login.program, value);
        EXPECT_TRUE(fs::path(login.program).is_absolute());
        EXPECT_TRUE(fs::is_regular_file(login.program)) << login.program;
        EXPECT_EQ(login.args, std::vector<std::string> { "-l" });
    }
    set("SHELL", std::nullopt);
    EXPECT_TRUE(found(Program::Shell));
    EXPECT_FALSE(find(Program::Shell));
}

TEST_F(ShellsTest, FindsClaudeOnPathThenInHomeThenInAPackage)
{
    const fs::path on_path = file("path/claude");
    const fs::path in_home = file("home/.local/bin/claude");
    const fs::path packaged = file("npm/node_modules/@anthropic-ai/claude-code/bin/claude");
    folder("dir/claude");
    const std::string home = (m_root.path() / "home").string();
    const std::string lib = (m_root.path() / "npm").string();
    const std::string dir = (m_root.path() / "dir").string();
    struct Case {
        std::string_view name;
        std::string path;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        { "on PATH first", dir + ":" + (m_root.path() / "path").string() + ":" + lib, home, on_path },
        { "home before a package", dir + ":" + lib, home, in_home },
        { "package", lib, std::nullopt, packaged },
        { "a folder named claude and a relative entry are no hits", ".:" + dir, std::nullopt, std::nullopt },
    };
    const fs::path was = fs::current_path();
    fs::current_path(m_root.path()); // a "claude" file in the working folder must not count
    file("claude");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("PATH", c.path);
        set("HOME", c.home);
        EXPECT_EQ(find(Program::Claude), c.expected);
        EXPECT_EQ(found(Program::Claude), c.expected.has_value());
        auto launched = launch("claude");
        if (c.expected) {
            ASSERT_TRUE(launched);
            EXPECT_EQ(launched->program, c.expected->string());
            EXPECT_TRUE(launched->args.empty());
            EXPECT_EQ(launched->title, "Claude Code");
        } else {
            ASSERT_FALSE(launched);
            EXPECT_EQ(launched.error().text(), "Claude Code was not found on this computer.");
        }
    }
    fs::current_path(was);
}

TEST_F(ShellsTest, FindsCodexWhereItsInstallsPutIt)
{
    const std::string home = (m_root.path() / "home").string();
    set("HOME", home);
    set("PATH", (m_root.path() / "empty").string());
    EXPECT_FALSE(find(Program::Codex));
    auto refused = launch("codex");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Codex was not found on this computer.");

    const fs::path packaged = file("home/.npm-global/lib/node_modules/@openai/codex/node_modules/@openai/"
#if defined(__aarch64__)
                                   "codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex");
#else
                                   "codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
#endif
    EXPECT_EQ(find(Program::Codex), packaged);
    const fs::path local = file("home/.local/bin/codex");
    EXPECT_EQ(find(Program::Codex), local);
    const fs::path on_path = file("path/codex");
    set("PATH", (m_root.path() / "path").string());
    EXPECT_EQ(find(Program::Codex), on_path);
    auto launched = launch("codex");
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->program, on_path.string());
    EXPECT_EQ(launched->title, "Codex");
}

TEST_F(ShellsTest, WorkingFolderOfEachProgram)
{
    const fs::path card = folder("card");
    const fs::path home = folder("home");
    file("a-file");
    struct Case {
        std::string_view name;
        Program program;
        std::string card_folder;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
        std::string_view refusal;
    };
    const Case cases[] = {
        { "the card's folder", Program::Shell, card.string(), home.string(), card, "" },
        { "home when the card has none", Program::Shell, "", home.string(), home, "" },
        { "home when the card's is relative", Program::Shell, "card", home.string(), home, "" },
        { "the application's own without either", Program::Shell, "", std::nullopt, std::nullopt, "" },
        { "a file is no folder", Program::Shell, (m_root.path() / "a-file").string(), "relative",
            std::nullopt, "" },
        { "claude in the card's folder", Program::Claude, card.string(), std::nullopt, card, "" },
        { "claude never in home", Program::Claude, "", home.string(), std::nullopt,
            "Claude Code needs a folder to work in." },
        { "codex needs one too", Program::Codex, "/nonexistent", home.string(), std::nullopt,
            "Codex needs a folder to work in." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("HOME", c.home);
        auto chosen = working_folder(c.program, c.card_folder);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error().text(), c.refusal);
        } else {
            ASSERT_TRUE(chosen);
            EXPECT_EQ(*chosen, c.expected);
        }
    }
}

} // namespace
} // namespace canvas::terminal::shells
