// The browser tools' definitions and how a call's arguments become a request or the sentence an agent
// reads back.
#include "canvas/browser/agent.hpp"
#include "canvas/browser/request.hpp"

#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace canvas::browser::agent {
namespace {

namespace json = platform::json;

// Text that does not parse is recorded as a failure, and the test goes on with a default value.
json::Value args_of(std::string_view text)
{
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? std::move(*parsed) : json::Value();
}

// Records a failure when the call is refused, then gives an empty request so that the remaining
// cases still run.
Request parsed_ok(std::string_view tool, std::string_view arguments)
{
    auto got = Request::parse(tool, args_of(arguments));
    EXPECT_TRUE(got) << tool << " " << arguments << ": " << (got ? "" : got.error().message());
    return got ? std::move(*got) : Request {};
}

// The counterpart of parsed_ok: a call that is wrongly accepted is recorded and gives an empty
// string, which then fails the comparison with the expected sentence too.
std::string parse_error(std::string_view tool, std::string_view arguments)
{
    auto got = Request::parse(tool, args_of(arguments));
    EXPECT_FALSE(got) << tool << " " << arguments;
    return got ? std::string() : got.error().message();
}

// The result refers into the request passed in. With a temporary, as in
// card_job(parsed_ok(...)).ask, it holds only until the end of that full expression, so a test
// that needs it longer has to copy the job. A request of another kind is recorded as a failure and
// gives the static empty job.
const CardJob& card_job(const Request& request)
{
    static const CardJob none;
    const auto* job = std::get_if<CardJob>(&request.value);
    EXPECT_TRUE(job);
    return job ? *job : none;
}

TEST(BrowserToolsTest, EightToolsInOrderAndOnlyTheLookingOnesReadOnly)
{
    json::Value list = tools();
    ASSERT_TRUE(list.as_array());
    const json::Array& all = *list.as_array();
    const char* names[] = { "browser_list", "browser_open", "browser_read", "browser_click", "browser_type",
        "browser_scroll", "browser_screenshot", "browser_console" };
    ASSERT_EQ(all.size(), 8u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(*all[i].find("name"), json::Value(names[i]));
        std::vector<std::string> keys;
        // The keys are collected in the order they stand, so the comparison below also fixes the
        // order of the members.
        for (const auto& member : *all[i].as_object())
            keys.push_back(member.key);
        // The list, read, screenshot and console tools, by their place in names. A tool added or
        // moved shifts these numbers.
        bool looks = i == 0 || i == 2 || i == 6 || i == 7;
        std::vector<std::string> want { "name", "title", "description", "inputSchema" };
        if (looks)
            want.push_back("annotations");
        EXPECT_EQ(keys, want) << names[i];
        if (looks) {
            EXPECT_EQ(*all[i].find("annotations"), args_of(R"({"readOnlyHint":true})"));
        }
    }
    EXPECT_EQ(*all[0].find("inputSchema"), args_of(R"({"type":"object","properties":{}})"));
    EXPECT_EQ(*all[1].find("inputSchema"), args_of(R"({"type":"object","properties":{
            "url":{"type":"string","description":"The address to open."},
            "card":{"type":"integer","description":"The browser card's number from browser_list. Leave it out while the canvas has one browser card, or to mean the card you used last."},
            "here":{"type":"boolean","description":"Use the card you used last instead of adding one."}},
            "required":["url"]})"));
    // The schema requires text, yet the parser also takes a call with only "clear" or "submit", as
    // ToolArguments shows.
    EXPECT_EQ(*all[4].find("inputSchema"), args_of(R"({"type":"object","properties":{
            "card":{"type":"integer","description":"The browser card's number from browser_list. Leave it out while the canvas has one browser card, or to mean the card you used last."},
            "ref":{"type":"integer","description":"The number in square brackets before an item in the latest browser_read of this card."},
            "text":{"type":"string"},"clear":{"type":"boolean"},"submit":{"type":"boolean"}},
            "required":["text"]})"));
    EXPECT_EQ(*all[7].find("description"),
        json::Value(
            "What the page wrote to its console, and its errors, since it was first asked for (the latest "
            "200 lines)."));
    // A second call has to give an equal list, so building it may not depend on an earlier call.
    EXPECT_EQ(tools(), list);
}

TEST(BrowserRequestTest, CardNumbers)
{
    // Numbers may come as strings: outer spaces, a plus sign and leading zeros are all accepted,
    // and each of these means card 7.
    for (std::string_view card : { R"("7")", R"("  7 ")", R"("+7")", R"("007")", "7" })
        EXPECT_EQ(
            card_job(parsed_ok("browser_screenshot", std::string(R"({"card":)") + std::string(card) + "}"))
                .card,
            7u)
            << card;
    // Zero parses as a card number, while a ref of 0 is refused. Null means the same as leaving
    // the card out.
    EXPECT_EQ(card_job(parsed_ok("browser_read", R"({"card":0})")).card, 0u);
    EXPECT_EQ(card_job(parsed_ok("browser_read", R"({"card":null})")).card, std::nullopt);
    // The largest value that fits into 64 bits. One more is in the refused list below and must not
    // wrap round to 0.
    EXPECT_EQ(card_job(parsed_ok("browser_read", R"({"card":"18446744073709551615"})")).card, UINT64_MAX);
    for (std::string_view card :
        { "7.0", "-1", R"("")", R"("-7")", R"("7a")", "true", "[7]", R"("18446744073709551616")", "{}" }) {
        // The card is checked before the tool's name and even for browser_list, which does not use
        // it. That is why "no_such_tool" gives the card's sentence and not the one about an
        // unknown tool.
        for (std::string_view tool : { "browser_list", "browser_read", "no_such_tool" })
            EXPECT_EQ(parse_error(tool, std::string(R"({"card":)") + std::string(card) + "}"),
                "card must be a browser card's number, as browser_list gives it")
                << tool << " " << card;
    }
    EXPECT_TRUE(std::holds_alternative<List>(parsed_ok("browser_list", R"({"card":4})").value));
}

TEST(BrowserRequestTest, RefsAndPoints)
{
    for (std::string_view ref : { "12", R"("12")", R"("[12]")", R"("[[12]]")", R"("  [12] ")" }) {
        // Copied, because the request is a temporary that is gone after this statement.
        CardJob job
            = card_job(parsed_ok("browser_click", std::string(R"({"ref":)") + std::string(ref) + "}"));
        EXPECT_EQ(job.ask, Ask { Click { 12u } }) << ref;
    }
    // Brackets and the spaces around them are dropped, but spaces inside them are not. The number
    // has to be from 1 to 4294967295, so 4294967296 is refused and not cut to 32 bits.
    for (std::string_view ref :
        { R"("[ 12 ]")", "0", R"("0")", "4294967296", "-3", "1.5", R"("12a")", "true" })
        EXPECT_EQ(parse_error("browser_click", std::string(R"({"ref":)") + std::string(ref) + "}"),
            "ref must be a number from browser_read, as in [12]")
            << ref;
    EXPECT_EQ(card_job(parsed_ok("browser_type", R"({"ref":4294967295,"text":"a"})")).ask.as<Type>()->ref,
        4294967295u);

    constexpr std::string_view POINT = "x and y go together, in CSS pixels from the page's top left";
    EXPECT_EQ(parse_error("browser_click", R"({"x":10})"), POINT);
    EXPECT_EQ(parse_error("browser_click", R"({"x":10,"y":-1})"), POINT);
    // A coordinate counts only when it is a number. The string "10" is taken as absent, which
    // leaves y on its own.
    EXPECT_EQ(parse_error("browser_click", R"({"x":"10","y":5})"), POINT);
    // The pair is checked even for a tool that makes no use of a point.
    EXPECT_EQ(parse_error("browser_screenshot", R"({"y":3.5})"), POINT);
    // Here the string x is absent again and there is no y either, so the complaint is about a
    // missing target and not about the pair.
    EXPECT_EQ(parse_error("browser_click", R"({"x":"10"})"),
        "browser_click needs a ref from browser_read, or x and y");
    // The corner 0,0 is a real point and must not be mistaken for a missing one.
    EXPECT_EQ(
        card_job(parsed_ok("browser_click", R"({"x":0,"y":0})")).ask, (Ask { Click { Point { 0, 0 } } }));
    // A click has one target, and the ref wins over the point. A scroll keeps both, as
    // ToolArguments shows.
    EXPECT_EQ(card_job(parsed_ok("browser_click", R"({"ref":3,"x":1,"y":2})")).ask, Ask { Click { 3u } });
    EXPECT_EQ(parse_error("browser_click", "{}"), "browser_click needs a ref from browser_read, or x and y");
}

TEST(BrowserRequestTest, ToolArguments)
{
    struct ReadCase {
        std::string_view args;
        uint32_t max;
    };
    // The size is held between 2000 and 60000, and a fraction is dropped: 30000.7 gives 30000. A
    // string is no number, so "5000" gives the default of 20000 and not 5000.
    for (const ReadCase& c :
        { ReadCase { R"({"max_chars":100})", 2000 }, ReadCase { R"({"max_chars":30000.7})", 30000 },
            ReadCase { R"({"max_chars":1000000})", 60000 }, ReadCase { R"({"max_chars":-5})", 2000 },
            ReadCase { R"({"max_chars":"5000"})", 20000 }, ReadCase { "{}", 20000 } })
        EXPECT_EQ(card_job(parsed_ok("browser_read", c.args)).ask, Ask { Read { c.max } }) << c.args;

    struct ScrollCase {
        std::string_view args;
        double dy;
    };
    // The default of 600 stands in only for a missing or non-number dy. An explicit 0 stays 0,
    // fractions are kept, and -50000 is held at -20000.
    for (const ScrollCase& c : { ScrollCase { "{}", 600 }, ScrollCase { R"({"dy":-50000})", -20000 },
             ScrollCase { R"({"dy":0})", 0 }, ScrollCase { R"({"dy":12.5})", 12.5 },
             ScrollCase { R"({"dy":"9"})", 600 } })
        EXPECT_EQ(card_job(parsed_ok("browser_scroll", c.args)).ask.as<Scroll>()->dy, c.dy) << c.args;
    EXPECT_EQ(card_job(parsed_ok("browser_scroll", R"({"ref":"[5]","x":3,"y":4,"dy":-1})")).ask,
        (Ask { Scroll { -1.0, 5u, Point { 3, 4 } } }));

    // Empty text is fine when there is something else to do: pressing Enter here, clearing the
    // field in the next case.
    EXPECT_EQ(card_job(parsed_ok("browser_type", R"({"text":"","submit":true})")).ask,
        (Ask { Type { std::nullopt, "", false, true } }));
    EXPECT_EQ(card_job(parsed_ok("browser_type", R"({"clear":true})")).ask,
        (Ask { Type { std::nullopt, "", true, false } }));
    // The text is typed as given, with its spaces and newline. Submit has to be a real boolean, so
    // the string "true" leaves it off.
    EXPECT_EQ(card_job(parsed_ok("browser_type", R"({"text":"  hi\n","submit":"true"})")).ask,
        (Ask { Type { std::nullopt, "  hi\n", false, false } }));
    // Nothing is left to do in any of these: the number 12 is not text, and 1 is not true.
    for (std::string_view args : { R"({"text":""})", "{}", R"({"text":12})", R"({"text":"","clear":1})" })
        EXPECT_EQ(parse_error("browser_type", args), "browser_type needs text to type") << args;
    // Ten thousand é are 20000 bytes but 10000 characters, which is exactly the limit. One more
    // letter makes 10001 and is refused, so the limit counts characters.
    std::string wide;
    for (int i = 0; i < 10000; ++i)
        wide += "é";
    EXPECT_TRUE(Request::parse("browser_type", json::Object { { "text", wide } }));
    EXPECT_EQ(Request::parse("browser_type", json::Object { { "text", wide + "a" } }).error().message(),
        "text is longer than 10000 characters");

    EXPECT_EQ(card_job(parsed_ok("browser_console", R"({"clear":true})")).ask, Ask { Console { true } });
    EXPECT_EQ(card_job(parsed_ok("browser_console", R"({"clear":"yes"})")).ask, Ask { Console { false } });
    EXPECT_EQ(card_job(parsed_ok("browser_screenshot", "{}")).ask, Ask { Shot {} });
}

TEST(BrowserRequestTest, OpenAddsACardOrSendsOne)
{
    // Without a card or "here" the request adds a new card. An address without a scheme gets
    // https, though localhost gets http below.
    EXPECT_EQ(
        parsed_ok("browser_open", R"({"url":"example.org"})"), (Request { Add { "https://example.org" } }));
    EXPECT_EQ(parsed_ok("browser_open", R"({"url":"example.org","here":false})"),
        (Request { Add { "https://example.org" } }));
    // The string "true" does not count as true, so this still adds a card.
    EXPECT_EQ(parsed_ok("browser_open", R"({"url":"example.org","here":"true"})"),
        (Request { Add { "https://example.org" } }));
    // "here" gives a job with no card number, which leaves the choice of card to a later step.
    EXPECT_EQ(parsed_ok("browser_open", R"({"url":"localhost:3000","here":true})"),
        (Request { CardJob { std::nullopt, Ask { Open { "http://localhost:3000", true } } } }));
    // A card number is enough to reuse that card, even when "here" is false.
    EXPECT_EQ(parsed_ok("browser_open", R"({"url":"https://a.example","card":3,"here":false})"),
        (Request { CardJob { 3u, Ask { Open { "https://a.example", true } } } }));
    EXPECT_EQ(parse_error("browser_open", R"({"url":5})"), "url must be one http or https address");
    EXPECT_EQ(parse_error("browser_open", "{}"), "url must be one http or https address");
    // Another scheme gets its own sentence, apart from the one for an address that is missing or
    // not a string.
    EXPECT_EQ(parse_error("browser_open", R"({"url":"file:///etc/passwd"})"),
        "a browser card goes to http and https addresses only");
}

TEST(BrowserRequestTest, UnknownNamesAndArgumentShapes)
{
    // Names have to match exactly, letter case included.
    EXPECT_EQ(parse_error("Browser_list", "{}"), R"(there is no tool "Browser_list")");
    EXPECT_EQ(parse_error("browser_lists", "{}"), R"(there is no tool "browser_lists")");
    EXPECT_EQ(parse_error("a\"b\\c\n\t\x01", "{}"), R"(there is no tool "a\"b\\c\n\t\u{1}")");
    EXPECT_EQ(parse_error("", "null"), R"(there is no tool "")");
    // Arguments that are no object count as none at all.
    EXPECT_EQ(
        parsed_ok("browser_read", "null"), (Request { CardJob { std::nullopt, Ask { Read { 20000 } } } }));
    EXPECT_EQ(
        parsed_ok("browser_read", "[1,2]"), (Request { CardJob { std::nullopt, Ask { Read { 20000 } } } }));
}

TEST(BrowserRequestTest, WishesAndRights)
{
    const char* wishes[] = { "open an address", "read this page", "click", "type", "scroll",
        "take a picture of this page", "read this page's console" };
    // Wishes are looked up by number, so this order is part of the contract: moving a kind without
    // its wish would describe the wrong action.
    for (size_t kind = 0; kind < 7; ++kind)
        EXPECT_EQ(Ask::wish(kind), wishes[kind]);
    // Opening and scrolling count as acting on the page, reading it or its console does not.
    EXPECT_TRUE((Ask { Open {} }).acts());
    EXPECT_TRUE((Ask { Scroll {} }).acts());
    EXPECT_FALSE((Ask { Read {} }).acts());
    EXPECT_FALSE((Ask { Console {} }).acts());
}

TEST(BrowserByTest, KindsAndNames)
{
    // Known names are found whatever their letter case, also inside a longer name, and come out in
    // one fixed spelling.
    EXPECT_EQ(By::of("my-CLAUDE-cli").name(), "Claude Code");
    EXPECT_EQ(By::of("codex_mcp").name(), "Codex");
    EXPECT_EQ(By::of("Myrdcode").name(), "MYRDcode");
    EXPECT_EQ(By::of("   ").name(), "An agent");
    // Other names are trimmed and cut to 24 characters without an ellipsis, so this one ends at x.
    EXPECT_EQ(By::of(" abcdefghijklmnopqrstuvwxyzabcd ").name(), "abcdefghijklmnopqrstuvwx");
    // The cut counts characters, not bytes, so it cannot split an é in the middle.
    EXPECT_EQ(By::of("éééééééééééééééééééééééééé").name(), "éééééééééééééééééééééééé");
}

} // namespace
} // namespace canvas::browser::agent
