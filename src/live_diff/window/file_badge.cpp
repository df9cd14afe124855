/*
 * Draws a small square badge with a short mark that stands for a file's kind. file_badge asks
 * file_icons for the icon id of the path, and badge_look turns that id into a mark and a colour by
 * binary search in a constant table. An id that is not listed gets a neutral dot, so a badge is
 * produced either way. The square's radius and text size follow from the requested size, with
 * lower bounds for small badges. No state is kept between calls.
 */
#include "live_diff/window/file_badge.hpp"

#include "gui/core/shared_string.hpp"
#include "gui/kit/palette.hpp"
#include "live_diff/file_icons.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace palette = gui::kit::palette;

namespace live_diff::window {

using gui::px;
using gui::rgb;

namespace {

/// The badge of a file of no known kind.
constexpr uint32_t UNKNOWN_FILE = 0x90a4ae;

// The id is the search key and the look is what a match returns. Ids must be unique, since the
// search stops at the first equal one, and a new entry has to go in its sorted place: '-' and '_'
// count by byte value, and a name precedes its own extensions, as "test-js" does "test-jsx".
struct BadgeEntry {
    std::string_view id;
    BadgeLook look;
};

// In byte order of the ids, for binary search; colours after the languages' usual ones.
constexpr std::array<BadgeEntry, 85> BADGE_LOOKS = { {
    { "agent", { "AG", palette::CLAUDE } },
    { "astro", { "AS", 0xff5d01 } },
    { "audio", { "♪", 0xef5350 } },
    { "biome", { "BI", 0x60a5fa } },
    { "bun", { "BN", 0xfbf0df } },
    { "c", { "C", 0x5c6bc0 } },
    { "changelog", { "CL", 0x8bc34a } },
    { "claude", { "CL", palette::CLAUDE } },
    { "console", { ">_", 0xff7043 } },
    { "cpp", { "C+", 0x42a5f5 } },
    { "csharp", { "C#", 0x9c27b0 } },
    { "css", { "#", 0x42a5f5 } },
    { "dart", { "DA", 0x0175c2 } },
    { "database", { "DB", 0xffca28 } },
    { "docker", { "DK", 0x0288d1 } },
    { "document", { "TX", 0x90a4ae } },
    { "editorconfig", { "EC", 0xeceff1 } },
    { "eslint", { "ES", 0x7986cb } },
    { "file", { "·", 0x90a4ae } },
    { "font", { "F", 0xf44336 } },
    { "git", { "GT", 0xf4511e } },
    { "go", { "GO", 0x00add8 } },
    { "graphql", { "GQ", 0xec407a } },
    { "h", { "H", 0x7e57c2 } },
    { "hpp", { "H+", 0x7e57c2 } },
    { "html", { "<>", 0xe44d26 } },
    { "image", { "IM", 0x26a69a } },
    { "java", { "JV", 0xf44336 } },
    { "javascript", { "JS", 0xffca28 } },
    { "jsconfig", { "JC", 0xffca28 } },
    { "json", { "{}", 0xfbc02d } },
    { "kotlin", { "KT", 0x7f52ff } },
    { "less", { "LE", 0x0277bd } },
    { "license", { "LI", 0xffca28 } },
    { "lock", { "LK", 0xffd54f } },
    { "log", { "LG", 0xafb42b } },
    { "lua", { "LU", 0x42a5f5 } },
    { "makefile", { "MK", 0xef5350 } },
    { "markdown", { "MD", 0x42a5f5 } },
    { "mdx", { "MX", 0xffca28 } },
    { "next", { "NX", 0xeceff1 } },
    { "nodejs", { "ND", 0x8bc34a } },
    { "npm", { "NP", 0xe53935 } },
    { "pdf", { "PD", 0xef5350 } },
    { "php", { "PH", 0x1e88e5 } },
    { "playwright", { "PW", 0x2ead33 } },
    { "pnpm", { "PN", 0xf9ad00 } },
    { "postcss", { "PC", 0xe53935 } },
    { "powershell", { "PS", 0x03a9f4 } },
    { "prettier", { "PR", 0x56b3b4 } },
    { "prisma", { "PM", 0x00bfa5 } },
    { "python", { "PY", 0x3776ab } },
    { "react", { "RE", 0x00bcd4 } },
    { "react_ts", { "RT", 0x0288d1 } },
    { "readme", { "i", 0x42a5f5 } },
    { "ruby", { "RB", 0xf44336 } },
    { "rust", { "RS", 0xff7043 } },
    { "sass", { "SA", 0xec407a } },
    { "settings", { "⚙", 0x42a5f5 } },
    { "shader", { "SH", 0x66bb6a } },
    { "svelte", { "SV", 0xff5722 } },
    { "svg", { "SV", 0xffb300 } },
    { "swift", { "SW", 0xfe5e2f } },
    { "table", { "TB", 0x8bc34a } },
    { "tailwindcss", { "TW", 0x4db6ac } },
    { "test-js", { "TJ", 0xffca28 } },
    { "test-jsx", { "TX", 0x00bcd4 } },
    { "test-ts", { "TT", 0x0288d1 } },
    { "toml", { "TM", 0x9c4221 } },
    { "tsconfig", { "TC", 0x0288d1 } },
    { "tune", { "≡", 0xfbc02d } },
    { "turborepo", { "TR", 0xef4444 } },
    { "typescript", { "TS", 0x3178c6 } },
    { "typescript-def", { "DT", 0x0277bd } },
    { "vercel", { "▲", 0xeceff1 } },
    { "video", { "VI", 0xff9800 } },
    { "vite", { "VT", 0xab47bc } },
    { "vitest", { "VS", 0x8bc34a } },
    { "vue", { "VU", 0x41b883 } },
    { "webassembly", { "WA", 0x7e57c2 } },
    { "wrangler", { "WR", 0xef6c00 } },
    { "xml", { "XM", 0x8bc34a } },
    { "yaml", { "YM", 0xff5252 } },
    { "yarn", { "YN", 0x2c8ebb } },
    { "zip", { "ZP", 0xafb42b } },
} };

} // namespace

// The comparison is exact and case-sensitive, with no fallback to a shorter id.
BadgeLook badge_look(std::string_view icon_id)
{
    auto found = std::lower_bound(BADGE_LOOKS.begin(), BADGE_LOOKS.end(), icon_id,
        [](const BadgeEntry& entry, std::string_view id) { return entry.id < id; });
    // The search returns the first id not below the key, or the end, so both must be ruled out:
    // "cs" lands on "csharp" and must not take its look.
    if (found != BADGE_LOOKS.end() && found->id == icon_id)
        return found->look;
    // The same look as the "file" entry, so an unlisted id and a plain file cannot be told apart.
    return { "·", UNKNOWN_FILE };
}

// `size` is the side of the square in pixels, and the other measures scale with it. At 16 the
// radius is 2.88 and the text 7 px. At 8 the radius would be 1.44 and the text 4 px, so the
// minimums of 2 and 5 apply.
gui::Div file_badge(std::string_view path, float size)
{
    BadgeLook look = badge_look(file_icons::icon_id(path));
    // One colour serves three parts at different strengths: 0.22 alpha for the fill, 0.7 for the
    // border and full for the mark, which keeps the mark readable on its own tint. The line height
    // equals the side of the square so that the single line of text fills it and sits in the
    // middle. flex_none keeps a crowded row from squeezing the badge out of shape.
    return std::move(gui::div()
                         .size(px(size))
                         .flex_none()
                         .flex()
                         .items_center()
                         .justify_center()
                         .rounded(px(std::max(2.0f, size * 0.18f)))
                         .bg(gui::rgb(look.colour).alpha(0.22f))
                         .border_1()
                         .border_color(gui::rgb(look.colour).alpha(0.7f))
                         .font_family("Menlo")
                         .text_size(px(std::max(5.0f, std::round(size * 0.46f))))
                         .line_height(px(size))
                         .text_color(rgb(look.colour))
                         .child(gui::SharedString(look.mark)));
}

} // namespace live_diff::window
