/*
 * Checks the embedded assets, the choice of a model's mark and the text of a count badge. The
 * asset tests load paths through ActivityAssets and look for telling pieces of text in the bytes,
 * so they notice a missing, empty or swapped file but do not compare whole contents. The mark and
 * badge tests call plain functions with fixed inputs and compare the results. The tests share no
 * changing state and can run in any order.
 */
#include "ui/activity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ui::activity {
namespace {

// The view borrows the bytes, so it is valid only as long as whatever owns them. The cast is
// allowed because char may alias any object.
std::string_view text_of(std::span<const std::byte> bytes)
{
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Splits one joined list of file names into full asset paths. "a.svg, b.svg" becomes
// "activity/a.svg" and "activity/b.svg". A new icon is added to the text with a comma and one
// space, and the expected count in the first test has to grow with it.
std::vector<std::string> line_icons()
{
    std::string_view names
        = "agent-myrd.svg, arcade.svg, attention-bell.svg, avatar-enlarge.svg, avatar-hide.svg, "
          "avatar-shrink.svg, canvas-align-bottom.svg, canvas-align-center-x.svg, canvas-align-center-y.svg, "
          "canvas-align-left.svg, canvas-align-right.svg, canvas-align-top.svg, canvas-arrow.svg, "
          "canvas-back.svg, canvas-backward.svg, canvas-board.svg, canvas-browser-desktop.svg, "
          "canvas-browser-forward.svg, canvas-browser-phone.svg, canvas-browser-reload.svg, "
          "canvas-browser-tablet.svg, canvas-connector.svg, canvas-cursor.svg, canvas-diamond.svg, "
          "canvas-distribute-x.svg, canvas-distribute-y.svg, canvas-ellipse.svg, canvas-eraser.svg, "
          "canvas-export.svg, canvas-fill.svg, canvas-fit.svg, canvas-follow.svg, canvas-forward.svg, "
          "canvas-frame.svg, canvas-front.svg, canvas-grid-snap.svg, canvas-grid.svg, canvas-group.svg, "
          "canvas-hand.svg, canvas-image.svg, canvas-layers.svg, canvas-line.svg, canvas-lock.svg, "
          "canvas-none.svg, canvas-note.svg, canvas-opacity.svg, canvas-pen.svg, canvas-prefs.svg, "
          "canvas-radius.svg, canvas-rect.svg, canvas-redo.svg, canvas-role-brief.svg, canvas-role-keep.svg, "
          "canvas-role.svg, canvas-select-all.svg, canvas-select.svg, canvas-stroke-width.svg, "
          "canvas-stroke.svg, canvas-terminal.svg, canvas-text-center.svg, canvas-text-left.svg, "
          "canvas-text-right.svg, canvas-text-size.svg, canvas-text.svg, canvas-undo.svg, "
          "canvas-ungroup.svg, canvas-unlock.svg, canvas-warning.svg, canvas-zoom-in.svg, "
          "canvas-zoom-out.svg, chat-check.svg, chat-chevron-down.svg, chat-chevron-right.svg, "
          "chat-clock.svg, chat-close.svg, chat-copy.svg, chat-delete.svg, chat-details.svg, "
          "chat-download.svg, chat-edit.svg, chat-fork.svg, chat-more.svg, chat-new.svg, "
          "chat-presentation.svg, chat-reaction.svg, chat-regenerate.svg, chat-retry.svg, chat-send.svg, "
          "chat-stop.svg, chat-thinking.svg, chat-tool-activity.svg, chat-volume-stop.svg, chat-volume.svg, "
          "chat-wrap.svg, collaboration-share.svg, dashboard.svg, hud-focus.svg, hud-friction.svg, "
          "hud-load.svg, hud-mask.svg, hud-momentum.svg, hud-outlook.svg, hud-output.svg, inspector.svg, "
          "journals.svg, layout-columns.svg, memory-brain.svg, memory-link.svg, memory-scroll.svg, "
          "memory-thumb.svg, memory-user.svg, mode-brain.svg, mode-chat.svg, mode-dashboard.svg, "
          "mode-virality.svg, navigation-focus.svg, navigation-full.svg, navigation-sidebar.svg, "
          "observability.svg, plan-archive.svg, plan-arrow-left.svg, plan-bot.svg, plan-check-circle.svg, "
          "plan-chevron-left.svg, plan-circle-dot.svg, plan-circle.svg, plan-external-link.svg, "
          "plan-eye.svg, plan-file-text.svg, plan-flag.svg, plan-folder-open.svg, plan-folder.svg, "
          "plan-git-branch.svg, plan-git-merge.svg, plan-git-pull-request.svg, plan-globe.svg, "
          "plan-history.svg, plan-list-checks.svg, plan-loader.svg, plan-locate.svg, plan-milestone.svg, "
          "plan-pause.svg, plan-pencil.svg, plan-play.svg, plan-plug.svg, plan-rocket.svg, "
          "plan-sparkles.svg, plan-terminal.svg, plan-x-circle.svg, prompts.svg, runs.svg, search.svg, "
          "settings.svg, source-orvilan.svg, stimulus-camera.svg, stimulus-code.svg, stimulus-database.svg, "
          "stimulus-ear.svg, stimulus-language.svg, tour-help.svg, tour-next.svg, velk-goal.svg, "
          "velk-provider.svg, velk-skills.svg";
    std::vector<std::string> paths;
    while (!names.empty()) {
        // For the last name there is no separator and `comma` is npos: substr(0, npos) then takes
        // the whole rest, and the line that advances `names` empties it, which ends the loop.
        // Without that case npos + 2 would wrap round to 1 and the loop would go on with a
        // shortened name.
        size_t comma = names.find(", ");
        paths.push_back("activity/" + std::string(names.substr(0, comma)));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
    }
    return paths;
}

// Items that do not share the look of the line icons, among them a licence, a notices file and
// emoji data. The loop over them asks only that they load and are not empty, and a few are
// examined more closely afterwards.
const std::vector<std::string> OTHER_ITEMS = {
    "providers/generic.svg",
    "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez",
    "third_party/zeron/icons/openai-mark.svg",
    "third_party/zeron/icons/grok-mark.svg",
    "third_party/zeron/icons/hermes-mark.svg",
    "third_party/zeron/icons/cursor-mark.svg",
    "third_party/zeron/icons/opencode-mark.svg",
    "third_party/zeron/icons/pi-mark.svg",
    "third_party/thesvg/codex.svg",
    "third_party/thesvg/velk.svg",
    "third_party/lucide/users.svg",
    "third_party/lucide/LICENSE",
    "third_party/THIRD_PARTY_NOTICES.md",
    "emoji/emojibase-16.0.2-en-ms.json",
};

TEST(ActivityAssets, EveryListedItemLoadsAndLineIconsAreWhiteMasks)
{
    ActivityAssets assets;
    std::vector<std::string> icons = line_icons();
    // Guards the list itself: a lost comma would join two names into one path and give 163, and an
    // icon added without changing this number also shows up here.
    ASSERT_EQ(icons.size(), 164u);
    for (const std::string& path : icons) {
        auto bytes = assets.load(path);
        // An ASSERT, because the next line dereferences the result. It ends the test at the first
        // icon that fails to load, while the EXPECTs below go on to the next icon.
        ASSERT_TRUE(bytes) << path;
        std::string_view svg = text_of(*bytes);
        EXPECT_TRUE(svg.starts_with("<svg")) << path;
        // These find one occurrence anywhere in the file. They show that the common box, the empty
        // fill and the white stroke are present, not that every shape in the icon uses them.
        EXPECT_NE(svg.find(R"(viewBox="0 0 24 24")"), std::string_view::npos) << path;
        EXPECT_NE(svg.find(R"(fill="none")"), std::string_view::npos) << path;
        EXPECT_NE(svg.find(R"(stroke="#ffffff")"), std::string_view::npos) << path;
    }
    for (const std::string& path : OTHER_ITEMS) {
        auto bytes = assets.load(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_FALSE(bytes->empty()) << path;
    }
    // The marks take the tint they are drawn with; the users icon keeps its own stroke.
    EXPECT_NE(text_of(*assets.load(CLAUDE_MARK)).find("currentColor"), std::string_view::npos);
    EXPECT_NE(text_of(*assets.load("third_party/lucide/users.svg")).find(R"(stroke="#DCE0E5")"),
        std::string_view::npos);
    EXPECT_NE(text_of(*assets.load(GENERIC_MARK)).find("<title>AI model</title>"), std::string_view::npos);
    // Pins the start of the data up to the opening of its entries, so data of another version or
    // locale under the same path fails here.
    EXPECT_TRUE(
        text_of(*assets.load("emoji/emojibase-16.0.2-en-ms.json"))
            .starts_with(R"({"version":"16.0.2","locale":"en+ms","source":"emojibase-data","entries":[)"));
    EXPECT_NE(
        text_of(*assets.load("third_party/lucide/LICENSE")).find("ISC License"), std::string_view::npos);
    // Every outside work compiled in is named with its licence, tree-sitter and its grammars included.
    const std::string_view notices = text_of(*assets.load("third_party/THIRD_PARTY_NOTICES.md"));
    // `notices` outlives the temporary that load() returned, so it relies on the bytes staying put
    // after that result is gone. The trailing space in the tree-sitter headings ends the name
    // there, so that a longer name starting with the same letters does not count as a match.
    for (std::string_view work :
        { "## Lucide icons", "## Emoji data", "## Parsing library, tree-sitter ", "### tree-sitter-bash ",
            "### tree-sitter-typescript ", "### @tree-sitter-grammars/tree-sitter-yaml " })
        EXPECT_NE(notices.find(work), std::string_view::npos) << work;
    EXPECT_NE(notices.find("The MIT License (MIT)"), std::string_view::npos);
}

TEST(ActivityAssets, PathsMatchExactlyAndBytesAreNotCopied)
{
    ActivityAssets assets;
    // Near misses of one real path: a leading slash, another case, a backslash, a trailing space,
    // a doubled slash, a "./" prefix and a missing extension, as well as the bare folder and the
    // empty path. None may load, so callers have to spell a path exactly as it is listed.
    for (std::string_view path : { "/activity/plan-terminal.svg", "Activity/plan-terminal.svg",
             "activity\\plan-terminal.svg", "activity/plan-terminal.svg ", "activity//plan-terminal.svg",
             "./activity/plan-terminal.svg", "activity/", "activity", "", "activity/plan-terminal" })
        EXPECT_FALSE(assets.load(path)) << path;
    auto first = assets.load("activity/plan-terminal.svg");
    // Loaded through a second, temporary instance that is gone by the next statement. Equal data
    // pointers then show that the bytes belong to neither instance and that loading makes no copy.
    auto again = ActivityAssets().load("activity/plan-terminal.svg");
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->data(), again->data());
    // Listing gives nothing even for a folder that has assets, so code can't discover icons this
    // way and must know their paths.
    EXPECT_TRUE(assets.list("activity").empty());
    EXPECT_TRUE(assets.list("").empty());
}

TEST(ActivityAssets, ModelMarks)
{
    const std::string_view openai = "third_party/zeron/icons/openai-mark.svg";
    const std::string_view grok = "third_party/zeron/icons/grok-mark.svg";
    // The four texts go to model_mark_spec() in this order. In `mark`, nullopt stands for a mark
    // without a colour of its own.
    struct Case {
        std::array<std::string_view, 4> texts;
        ModelMarkSpec mark;
    };
    // Matching ignores case and also looks beyond the first text. It goes by whole words: "maxai"
    // and "pipeline" merely contain a known name and get the generic mark, while "inflection/pi-2"
    // has it between separators and matches. The fifth case names two known makers, and the
    // coloured mark wins. Four empty texts fall back to the generic mark.
    const Case cases[] = {
        { { "Claude Sonnet", "", "", "" }, { 0xd97757, CLAUDE_MARK } },
        { { "", "", "", "ANTHROPIC" }, { 0xd97757, CLAUDE_MARK } },
        { { "gpt-5-codex", "", "", "" }, { std::nullopt, openai } },
        { { "OpenAI Codex", "", "", "" }, { std::nullopt, openai } },
        { { "claude via openai", "", "", "" }, { 0xd97757, CLAUDE_MARK } },
        { { "xAI", "", "", "" }, { std::nullopt, grok } },
        { { "", "xai", "", "" }, { std::nullopt, grok } },
        { { "Grok-4", "", "", "" }, { std::nullopt, grok } },
        { { "maxai", "", "", "" }, { std::nullopt, GENERIC_MARK } },
        { { "Hermes 3", "", "", "" }, { std::nullopt, "third_party/zeron/icons/hermes-mark.svg" } },
        { { "", "Nous Research", "", "" }, { std::nullopt, "third_party/zeron/icons/hermes-mark.svg" } },
        { { "Cursor", "", "", "" }, { std::nullopt, "third_party/zeron/icons/cursor-mark.svg" } },
        { { "Open Code", "", "", "" }, { std::nullopt, "third_party/zeron/icons/opencode-mark.svg" } },
        { { "Pi", "", "", "" }, { std::nullopt, "third_party/zeron/icons/pi-mark.svg" } },
        { { "inflection/pi-2", "", "", "" }, { std::nullopt, "third_party/zeron/icons/pi-mark.svg" } },
        { { "pipeline", "", "", "" }, { std::nullopt, GENERIC_MARK } },
        { { "", "", "", "" }, { std::nullopt, GENERIC_MARK } },
    };
    // Only the first two texts are printed on failure, so the case whose name is in the fourth
    // text prints nothing to tell it by.
    for (const Case& c : cases)
        EXPECT_EQ(model_mark_spec(c.texts[0], c.texts[1], c.texts[2], c.texts[3]), c.mark)
            << c.texts[0] << c.texts[1];
}

TEST(ActivityAssets, BadgeCounts)
{
    // 99 is the last count written out in full. From 100 the text becomes "99+", which keeps the
    // badge at three characters.
    EXPECT_EQ(badge_text(7), "7");
    EXPECT_EQ(badge_text(99), "99");
    EXPECT_EQ(badge_text(100), "99+");
}

} // namespace
} // namespace ui::activity
