// The page script run in a real document model (jsdom, pinned by scripts/prepare-test-tools.sh): what a
// read numbers and says, how refs go stale, gone or unknown, what covers an item, focusing and choosing.
#include "canvas/browser/jobs.hpp"
#include "canvas/browser/page_script.hpp"

#include "platform/json/reader.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/fixtures.hpp"
#include "platform/testing/test_tools.hpp"

#include "browser_test_util.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace canvas::browser::agent {
namespace {

namespace json = platform::json;
using testing_util::json_of;

// Looks a key up and falls back to one shared default value when find gives nothing, so a nested
// lookup such as at(at(seen, "focus_select"), "label") ends in a failed comparison and not in a
// null pointer. The fallback is static because a reference to it is returned.
const json::Value& at(const json::Value& value, std::string_view key)
{
    static const json::Value NONE;
    const json::Value* found = value.find(key);
    return found ? *found : NONE;
}

TEST(PageScriptTest, ReadsNumbersAndActsOnTheRefs)
{
    // A missing jsdom or node is reported through the macro and not as a failed expectation. The
    // macro has to leave the test, since folder is dereferenced further down.
    auto folder = platform::testing::jsdom();
    if (!folder)
        ORVILAN_MISSING_PEER("jsdom is not in the test-tool cache (scripts/prepare-test-tools.sh)");
    platform::TempFolder temp;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before node reads it. The folder has to outlive the run.
    std::ofstream(temp.path() / "script.js") << page_script();
    platform::process::Command node { .program = "node",
        .arguments
        = { (platform::testing::source_dir() / "src/canvas/tests/browser/page_script_check.mjs").string(),
            folder->string(), (temp.path() / "script.js").string() } };
    auto output = platform::process::run(node, { .timeout = std::chrono::seconds(60) });
    if (!output && platform::process::is_program_not_found(output.error()))
        ORVILAN_MISSING_PEER("node is not on PATH");
    // The order matters for a useful failure: first whether node ran at all, then its exit status
    // with what it wrote to standard error, and only then is the output parsed as JSON.
    ASSERT_TRUE(output) << output.error().text();
    ASSERT_TRUE(output->status.success()) << output->standard_error;
    json::Value seen = json_of(output->standard_output);

    const json::Value& read = at(seen, "read");
    EXPECT_EQ(at(read, "title"), json::Value("Fixture"));
    EXPECT_EQ(at(read, "url"), json::Value("https://fixture.example/page"));
    // Six matches the refs [1] to [6] in the text below. The disabled button counts, while
    // headings, plain text and the image carry no number.
    EXPECT_EQ(at(read, "count"), json::Value(6));
    EXPECT_EQ(at(read, "cut"), json::Value(false));
    EXPECT_EQ(at(read, "view"), json_of(R"({"w":1024,"h":768,"x":0,"y":0,"pw":1024,"ph":768})"));
    // The zero-size button is neither numbered nor read; the zero-size clickable region is read but not
    // numbered; the password's value never shows; a select lists 12 options and then "…".
    ASSERT_TRUE(at(read, "text").as_string());
    EXPECT_EQ(*at(read, "text").as_string(),
        std::string(
            "## Section title\n"
            "Line one\n"
            "line two\n"
            "[1] link \"Read the docs\" -> https://fixture.example/docs\n"
            "Inside a region\n"
            "[2] textbox \"pw\" (password, filled)\n"
            "[3] textbox \"Search\" = \"cats\"\n"
            "Colour\n"
            "[4] select \"Colour\" = \"Option 0\" {Option 0 | Option 1 | Option 2 | Option 3 | Option 4 | "
            "Option 5 | Option 6 | Option 7 | Option 8 | Option 9 | Option 10 | Option 11 | …}\n"
            "[image: A chart]\n"
            "[5] checkbox \"Agree\" (on)\n"
            "[6] button \"Send\" (disabled)"));
    // With no room for text the answer still counts all six items, so count tells what was
    // numbered and not what was printed.
    EXPECT_EQ(at(seen, "cut"), json_of(R"({"title":"Fixture","url":"https://fixture.example/page",
        "view":{"w":1024,"h":768,"x":0,"y":0,"pw":1024,"ph":768},"text":"","count":6,"cut":true})"));

    // Each read numbers on from the last; older numbers are stale, others unknown, removed ones gone.
    EXPECT_EQ(at(seen, "second_count"), json::Value(6));
    // Number 13 fits two earlier reads of six items each: 1 to 6, then 7 to 12. Starting again at
    // 1 would let an old ref name a new item.
    EXPECT_EQ(
        at(seen, "second_first"), json::Value("[13] link \"Read the docs\" -> https://fixture.example/docs"));
    // These codes are what page_value turns into sentences, so a renamed code has to change on
    // both sides.
    EXPECT_EQ(at(seen, "stale"), json_of(R"({"error":"stale"})"));
    EXPECT_EQ(at(seen, "unknown"), json_of(R"({"error":"unknown"})"));
    EXPECT_EQ(at(seen, "gone"), json_of(R"({"error":"gone"})"));

    // An empty "covered" means nothing lies on top at that point. The label has the form of the
    // read's line without its number and value.
    EXPECT_EQ(at(seen, "focus"), json_of(R"({"x":60,"y":20,"covered":"","label":"textbox \"Search\"",
        "view":{"w":1024,"h":768,"x":0,"y":0,"pw":1024,"ph":768},"editable":true,"select":false})"));
    EXPECT_EQ(at(at(seen, "focus_select"), "select"), json::Value(true));
    EXPECT_EQ(at(at(seen, "focus_select"), "label"), json::Value("select \"Colour\""));
    // The read above lists only Option 0 to Option 11, so choosing Option 12 shows that the choice
    // is not limited to the options listed there.
    EXPECT_EQ(at(seen, "choose"), json_of(R"({"chosen":"Option 12"})"));
    EXPECT_EQ(at(seen, "chosen_value"), json::Value("v12"));
    EXPECT_EQ(at(seen, "choose_value"), json_of(R"({"chosen":"Option 3"})"));
    EXPECT_EQ(at(at(seen, "choose_none"), "error"), json::Value("nooption"));
    // The options offered after a failed choice run on to Choice 39, so this list is not cut at
    // twelve as the read's is.
    const std::string* listed = at(at(seen, "choose_many"), "options").as_string();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->starts_with("Choice 0 | Choice 1 | "));
    EXPECT_TRUE(listed->ends_with(" | Choice 39"));

    EXPECT_EQ(at(seen, "view"), json_of(R"({"view":{"w":1024,"h":768,"x":0,"y":0,"pw":1024,"ph":768}})"));
    EXPECT_EQ(at(seen, "other"), json_of(R"({"error":"unknown"})"));

    // A banner over the item is named; "at" names the topmost element.
    EXPECT_EQ(at(at(seen, "covered"), "covered"), json::Value("div \"Cookie banner\""));
    // The label still names the item that was asked about. Only "covered" names what lies over it.
    EXPECT_EQ(at(at(seen, "covered"), "label"), json::Value("button \"Buy\""));
    EXPECT_EQ(at(at(seen, "at"), "label"), json::Value("div \"Cookie banner\""));
}

TEST(PageScriptTest, TheCallIsOneExpression)
{
    std::string_view script = page_script();
    EXPECT_TRUE(script.starts_with("(function (op, args) {"));
    // A lower bound and not the exact size, so the script may change freely while an almost empty
    // one fails.
    EXPECT_GT(script.size(), 8000u);
    // The call's opening parenthesis stands at the index of the script's own last character, so
    // exactly size() - 1 characters come before it. A change to how the script ends can break
    // this.
    EXPECT_EQ(script_call("view", json::Object {}).substr(script.size() - 1), "(\"view\", {})");
}

} // namespace
} // namespace canvas::browser::agent
