// The theme's capture colours and the file-type icon of a path.
#include "live_diff/file_icons.hpp"
#include "live_diff/file_icons_table.hpp"
#include "live_diff/vscode_theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace live_diff {
namespace {

// Pins which capture names have a colour. A dotted name may share the colour of its first part, as
// "keyword.control.import" does with "keyword", or differ from its siblings: "variable.builtin" is
// 0x569CD6 while "variable.member" is 0x9CDCFE. Matching respects case and starts at the front, so
// "Keyword" and a bare "escape" get nothing although "keyword" and "string.escape" are coloured.
TEST(VscodeThemeTest, CaptureNamesFallBackToTheirPrefixes)
{
    struct Case {
        std::string_view capture;
        std::optional<uint32_t> color;
    };
    for (const Case& c : { Case { "keyword", 0x569CD6 }, Case { "keyword.control.import", 0x569CD6 },
             Case { "function.method.call", 0xDCDCAA }, Case { "variable.member", 0x9CDCFE },
             Case { "variable.builtin", 0x569CD6 }, Case { "type.definition", 0x4EC9B0 },
             Case { "punctuation.list_marker", 0x6796E6 }, Case { "punctuation.delimiter", 0xCCCCCC },
             Case { "string.special.url", 0xCE9178 }, Case { "string.escape", 0xD7BA7D },
             Case { "tag.attribute", 0x569CD6 }, Case { "emphasis", 0xC586C0 }, Case { "variant", 0x4FC1FF },
             Case { "text.title", std::nullopt }, Case { "markup.heading", std::nullopt },
             Case { "Keyword", std::nullopt }, Case { "", std::nullopt }, Case { ".", std::nullopt },
             Case { "escape", std::nullopt } }) {
        // Both sides are optionals, so "no colour" is a result of its own and differs from black,
        // which would be 0.
        EXPECT_EQ(vscode_theme::capture_color(c.capture), c.color) << c.capture;
    }
}

// The expected style names only a colour, so a weight or background set by the theme would break
// the equality. The channels are 0xC586C0 split up: 0xC5 is 197, 0x86 is 134 and 0xC0 is 192.
TEST(VscodeThemeTest, DarkModernSetsTheForegroundOnly)
{
    vscode_theme::DarkModern theme;
    std::optional<gui::HighlightStyle> emphasis = theme.style("emphasis");
    ASSERT_TRUE(emphasis);
    EXPECT_EQ(*emphasis,
        (gui::HighlightStyle { .color = gui::Color { 197 / 255.0f, 134 / 255.0f, 192 / 255.0f, 1 } }));
    EXPECT_FALSE(theme.style("markup.heading"));
}

TEST(FileIconsTest, PathsGetTheirIcons)
{
    struct Case {
        std::string_view path;
        std::string_view icon;
    };
    // Either slash ends the folder part and letter case is ignored. A whole name beats its
    // extension: "composer.lock" is json while "Cargo.lock" is a plain lock. A longer ending beats
    // a shorter one, so "button.spec.ts" is a test. An empty name or ending, as in "src/" and
    // "name.", gives "file".
    for (const Case& c :
        { Case { "src/App.TSX", "react_ts" }, Case { "C:\\work\\Dockerfile", "docker" },
            Case { "README.md", "readme" }, Case { "notes.txt", "document" },
            Case { "types/index.d.ts", "typescript-def" }, Case { "lib.rs", "rust" },
            Case { "archive.tar.gz", "zip" }, Case { ".env", "file" }, Case { ".env.local", "tune" },
            Case { "production.env", "tune" }, Case { ".gitignore", "git" }, Case { "zshrc", "console" },
            Case { ".zshrc", "file" }, Case { "run", "file" }, Case { "", "file" }, Case { "src/", "file" },
            Case { "name.", "file" }, Case { "config/eslintrc", "file" },
            Case { "button.spec.ts", "test-ts" }, Case { "x/tsconfig.json", "tsconfig" },
            Case { "package.json", "nodejs" }, Case { "composer.lock", "json" }, Case { "yarn.lock", "yarn" },
            Case { "Cargo.lock", "lock" }, Case { "docker-compose.dev.yml", "docker" },
            Case { "a.h.in", "cpp" }, Case { "ÜBER.PY", "python" }, Case { "Straße.MD", "markdown" } }) {
        EXPECT_EQ(file_icons::icon_id(c.path), c.icon) << c.path;
    }
}

TEST(FileIconsTest, TablesAreSortedAndNameOnlyKnownIcons)
{
    auto by_key = [](const file_icons::IconKey& a, const file_icons::IconKey& b) { return a.key < b.key; };
    EXPECT_TRUE(std::is_sorted(file_icons::FILE_NAMES.begin(), file_icons::FILE_NAMES.end(), by_key));
    EXPECT_TRUE(std::is_sorted(file_icons::EXTENSIONS.begin(), file_icons::EXTENSIONS.end(), by_key));
    // The binary searches below rely on this order. A failed EXPECT does not stop the test, so if
    // this one fails, the later failures may only follow from it.
    EXPECT_TRUE(std::is_sorted(file_icons::ICON_IDS.begin(), file_icons::ICON_IDS.end()));
    // "file" is what paths without a match get in the test above, so it has to be a known icon
    // whether or not a table entry uses it.
    EXPECT_TRUE(std::binary_search(file_icons::ICON_IDS.begin(), file_icons::ICON_IDS.end(), "file"));
    auto known = [](const file_icons::IconKey& entry) {
        return std::binary_search(file_icons::ICON_IDS.begin(), file_icons::ICON_IDS.end(), entry.icon);
    };
    EXPECT_TRUE(std::all_of(file_icons::FILE_NAMES.begin(), file_icons::FILE_NAMES.end(), known));
    EXPECT_TRUE(std::all_of(file_icons::EXTENSIONS.begin(), file_icons::EXTENSIONS.end(), known));
}

} // namespace
} // namespace live_diff
