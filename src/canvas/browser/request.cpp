/*
 * Describes the browser tools to agents and turns each call, a tool name with JSON arguments, into
 * a typed Request. tools() publishes the names, arguments and limits, and Request::parse reads
 * them back; only matching strings and numbers tie the two together, so a change to one needs the
 * same change in the other. parse reads the arguments that tools share first and then branches on
 * the name, sending addresses through web_address. Nothing here keeps state or touches a card. A
 * bad call comes back as an error whose message is written for the agent.
 */
#include "canvas/browser/request.hpp"

#include "canvas/browser/address.hpp"
#include "orvilan_canvas_core/text.hpp"
#include "platform/quote.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace canvas::browser::agent {

namespace json = platform::json;

namespace {

// Counted in characters by text::count, not in bytes.
constexpr size_t MAX_TYPED = 10'000;
constexpr std::string_view CARD_ERROR = "card must be a browser card's number, as browser_list gives it";
constexpr std::string_view REF_ERROR = "ref must be a number from browser_read, as in [12]";
constexpr std::string_view POINT_ERROR = "x and y go together, in CSS pixels from the page's top left";
constexpr std::string_view URL_ERROR = "url must be one http or https address";

// An empty description is left out of the entry altogether, as for x and y, whose meaning the
// tool's own description gives.
json::Value req_arg(std::string_view description, std::string_view type)
{
    json::Object entry;
    entry.push_back("type", std::string(type));
    if (!description.empty())
        entry.push_back("description", std::string(description));
    return entry;
}

json::Value req_card_arg()
{
    return req_arg(
        "The browser card's number from browser_list. Leave it out while the canvas has one browser "
        "card, or to mean the card you used last.",
        "integer");
}

json::Value req_ref_arg()
{
    return req_arg(
        "The number in square brackets before an item in the latest browser_read of this card.", "integer");
}

// Builds one tool definition in the form MCP lists them. `required` must use the same keys as
// `properties`; both it and the annotations are left out when there is nothing to say, so a tool
// that acts carries no read-only hint at all.
json::Value req_tool(std::string_view name, std::string_view title, std::string_view description,
    json::Object properties, std::vector<std::string_view> required, bool read_only)
{
    json::Object schema;
    schema.push_back("type", "object");
    schema.push_back("properties", std::move(properties));
    if (!required.empty()) {
        json::Array names;
        for (auto item : required)
            names.emplace_back(std::string(item));
        schema.push_back("required", std::move(names));
    }
    json::Object tool;
    tool.push_back("name", std::string(name));
    tool.push_back("title", std::string(title));
    tool.push_back("description", std::string(description));
    tool.push_back("inputSchema", std::move(schema));
    if (read_only)
        tool.push_back("annotations", json::Object { { "readOnlyHint", true } });
    return tool;
}

// Treats an explicit JSON null like a missing member, so `"card": null` means that no card was
// named instead of being an error.
const json::Value* req_member(const json::Value& arguments, std::string_view key)
{
    const json::Value* value = arguments.find(key);
    return value && !value->is_null() ? value : nullptr;
}

// Only a JSON true counts. The string "true", the number 1 and a missing member are all false.
bool req_is_true(const json::Value& arguments, std::string_view key)
{
    const json::Value* value = arguments.find(key);
    return value && value->as_bool() == std::optional<bool>(true);
}

// Accepts null, so the result of find can be passed straight in. Once this holds, callers read the
// value with as_f64.
bool req_is_number(const json::Value* value)
{
    return value && (value->kind() == json::Kind::Integer || value->kind() == json::Kind::Fraction);
}

} // namespace

// A kind not named here counts as reading, so a new kind that changes a page must be added to this
// list or it will be checked against the wrong right.
bool Ask::acts() const
{
    return std::holds_alternative<Open>(value) || std::holds_alternative<Click>(value)
        || std::holds_alternative<Type>(value) || std::holds_alternative<Scroll>(value);
}

// Indexed by Ask::kind(), so the phrases must keep the order of the variant's alternatives. They
// complete the sentence "... asked to ...". A number past the end gets the last phrase.
std::string_view Ask::wish(size_t kind)
{
    static constexpr std::array<std::string_view, 7> WISHES { "open an address", "read this page", "click",
        "type", "scroll", "take a picture of this page", "read this page's console" };
    return kind < WISHES.size() ? WISHES[kind] : WISHES.back();
}

// The defaults and limits in these descriptions are plain prose: 20000 and 60000 characters, and
// 600 pixels. parse holds the real values, so both places must change together.
json::Value tools()
{
    json::Array list;
    list.push_back(req_tool("browser_list", "List browser cards",
        "The browser cards on the user's ORVILAN canvas: each one's number, title and address. The cards are "
        "real "
        "browser pages the user sees and may be signed in to.",
        {}, {}, true));
    list.push_back(req_tool("browser_open", "Open an address",
        "Go to an http or https address. Without card, a new browser card is added to the canvas; with card, "
        "that "
        "card goes there. Answers once the page has loaded, with the card's number.",
        { { "url", req_arg("The address to open.", "string") }, { "card", req_card_arg() },
            { "here", req_arg("Use the card you used last instead of adding one.", "boolean") } },
        { "url" }, false));
    list.push_back(req_tool("browser_read", "Read a page",
        "The page's text in reading order, with every link, button and field numbered like [12] for "
        "browser_click "
        "and browser_type. The numbers hold until the next browser_read of the card.",
        { { "card", req_card_arg() },
            { "max_chars",
                req_arg("How much text to return at most (default 20000, at most 60000).", "integer") } },
        {}, true));
    // Nothing is marked as required, since either ref or the pair x and y will do. parse refuses a
    // call that has neither.
    list.push_back(req_tool("browser_click", "Click on a page",
        "Click an item by its ref from browser_read, or a point of the page's view (x, y in CSS pixels from "
        "its top "
        "left). The page is scrolled to the item first. Answers with where the page is afterwards.",
        { { "card", req_card_arg() }, { "ref", req_ref_arg() }, { "x", req_arg("", "number") },
            { "y", req_arg("", "number") } },
        {}, false));
    // A select uses the same tool, with `text` naming the option.
    list.push_back(req_tool("browser_type", "Type into a page",
        "Type text into a field by its ref from browser_read (without ref: into whatever has the page's "
        "focus). "
        "clear replaces what the field holds; submit presses Enter afterwards. For a select, text is the "
        "option to "
        "choose.",
        { { "card", req_card_arg() }, { "ref", req_ref_arg() }, { "text", req_arg("", "string") },
            { "clear", req_arg("", "boolean") }, { "submit", req_arg("", "boolean") } },
        { "text" }, false));
    list.push_back(req_tool("browser_scroll", "Scroll a page",
        "Scroll by dy CSS pixels (down is positive, default 600) with the wheel at x, y (default the middle "
        "of the "
        "view), or scroll an item into view by its ref.",
        { { "card", req_card_arg() }, { "ref", req_ref_arg() }, { "dy", req_arg("", "number") },
            { "x", req_arg("", "number") }, { "y", req_arg("", "number") } },
        {}, false));
    list.push_back(req_tool("browser_screenshot", "Picture of a page",
        "A picture of what the page shows now.", { { "card", req_card_arg() } }, {}, true));
    list.push_back(req_tool("browser_console", "A page's console",
        "What the page wrote to its console, and its errors, since it was first asked for (the latest 200 "
        "lines).",
        { { "card", req_card_arg() },
            { "clear", req_arg("Forget the lines after returning them.", "boolean") } },
        {}, true));
    return list;
}

// Accepts a full address or one typed without its scheme. "example.com/a" has no scheme, so it
// gets https unless address::is_local accepts the host, which gets http instead. Either way the
// finished address must still pass address::allowed.
platform::Result<std::string> web_address(std::string_view url)
{
    std::string_view text = address::trim(url);
    // The limit of 2000 is in bytes and applies before a scheme is added.
    if (text.empty() || text.size() > 2000 || address::has_white_space(text))
        return platform::Error(std::string(URL_ERROR));
    std::string result;
    if (text.find("://") != std::string_view::npos) {
        result = std::string(text);
    } else {
        // The host, with any port, ends at the first slash, question mark or hash. From
        // "example.com:8080/a?b" this takes "example.com:8080", which splits into the port "8080"
        // and the host "example.com".
        std::string_view host = text.substr(0, text.find_first_of("/?#"));
        // A host that ends in a bracket is an IPv6 literal without a port, and its colons must not
        // be taken for a port separator. "[::1]:8080" does not end in one, so its last colon still
        // splits off 8080.
        if (!host.ends_with(']')) {
            if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
                std::string_view port = host.substr(colon + 1);
                // Asking for digits also turns away other schemes written without slashes: in
                // "mailto:someone" the part after the colon is no number.
                if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)
                    return platform::Error(std::string(URL_ERROR));
                host = host.substr(0, colon);
            }
        }
        if (host.empty())
            return platform::Error(std::string(URL_ERROR));
        for (char c : host) {
            bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                || c == '.' || c == ':' || c == '[' || c == ']';
            if (!fits)
                return platform::Error(std::string(URL_ERROR));
        }
        // The scheme goes before the whole text, not just the host, so the port, path and query
        // are kept.
        result = std::string(address::is_local(host) ? "http://" : "https://") + std::string(text);
    }
    if (!address::allowed(result))
        return platform::Error("a browser card goes to http and https addresses only");
    return result;
}

// card, ref and the point are checked before the tool's name is looked at. A malformed one
// therefore fails the call even for a tool that does not use it, and its message comes before the
// one for an unknown tool.
platform::Result<Request> Request::parse(std::string_view name, const json::Value& arguments)
{
    std::optional<uint64_t> card;
    if (const json::Value* value = req_member(arguments, "card")) {
        // The kind test keeps fractions out. A string is also taken, trimmed and read as a plain
        // decimal, so " 12 " names card 12. Anything else leaves `card` empty and is refused
        // below.
        if (auto number = value->as_u64(); number && value->kind() == json::Kind::Integer)
            card = number;
        else if (const std::string* text = value->as_string())
            card = address::plain_decimal(address::trim(*text), UINT64_MAX);
        if (!card)
            return platform::Error(std::string(CARD_ERROR));
    }

    std::optional<uint32_t> ref;
    if (const json::Value* value = req_member(arguments, "ref")) {
        std::optional<uint64_t> number;
        if (value->kind() == json::Kind::Integer) {
            number = value->as_u64();
        } else if (const std::string* text = value->as_string()) {
            std::string_view digits = address::trim(*text);
            // Agents may copy the ref with its brackets, so "[12]" is read as 12.
            while (!digits.empty() && digits.front() == '[')
                digits.remove_prefix(1);
            while (!digits.empty() && digits.back() == ']')
                digits.remove_suffix(1);
            number = address::plain_decimal(digits, UINT64_MAX);
        }
        // Refs start at 1. The upper bound must be tested before the cast below, which would
        // otherwise wrap a large number round to some other ref.
        if (!number || *number == 0 || *number > UINT32_MAX)
            return platform::Error(std::string(REF_ERROR));
        ref = uint32_t(*number);
    }

    std::optional<Point> point;
    const json::Value* x = arguments.find("x");
    const json::Value* y = arguments.find("y");
    // A coordinate that is not a number, null included, counts as not given, and two such mean no
    // point. One number without the other, or a negative one, is an error; 0 is allowed.
    bool has_x = req_is_number(x);
    bool has_y = req_is_number(y);
    if (has_x || has_y) {
        if (!has_x || !has_y || *x->as_f64() < 0 || *y->as_f64() < 0)
            return platform::Error(std::string(POINT_ERROR));
        point = Point { *x->as_f64(), *y->as_f64() };
    }

    // Wraps any kind of Ask for the chosen card. `card` may still be empty here;
    // BrowserTools::card_of settles which card is meant.
    auto job = [&](auto ask) { return Request { CardJob { card, Ask { std::move(ask) } } }; };
    if (name == "browser_list")
        return Request { List {} };
    if (name == "browser_open") {
        // A missing url, or one that is not a string, becomes empty text, which web_address
        // refuses with its usual sentence.
        const std::string* url = arguments.find("url") ? arguments.find("url")->as_string() : nullptr;
        auto address = web_address(url ? std::string_view(*url) : std::string_view());
        if (!address)
            return address.error();
        // Naming a card or setting `here` sends an existing card to the address. With `here` alone
        // the card stays open, to be settled from what the client used last. Otherwise a new card
        // is asked for.
        if (card || req_is_true(arguments, "here"))
            return job(Open { std::move(*address), true });
        return Request { Add { std::move(*address) } };
    }
    if (name == "browser_read") {
        uint32_t max_chars = 20'000;
        if (const json::Value* value = arguments.find("max_chars"); req_is_number(value)) {
            // Clamping avoids an out-of-range cast: 500 becomes 2000, 2500.9 becomes 2500 and
            // 100000 becomes 60000. NaN is turned into 0 first because clamp would let it through.
            double wanted = std::trunc(*value->as_f64());
            max_chars = uint32_t(std::clamp(std::isnan(wanted) ? 0.0 : wanted, 2000.0, 60000.0));
        }
        return job(Read { max_chars });
    }
    if (name == "browser_click") {
        // A ref wins when both a ref and a point are given.
        if (ref)
            return job(Click { *ref });
        if (point)
            return job(Click { *point });
        return platform::Error("browser_click needs a ref from browser_read, or x and y");
    }
    if (name == "browser_type") {
        const json::Value* value = arguments.find("text");
        // Missing text, or text that is not a string, counts as empty. That is accepted only with
        // clear or submit, which have an effect of their own.
        std::string text = value && value->as_string() ? *value->as_string() : std::string();
        if (orvilan_canvas_core::text::count(text) > MAX_TYPED)
            return platform::Error("text is longer than " + std::to_string(MAX_TYPED) + " characters");
        bool clear = req_is_true(arguments, "clear");
        bool submit = req_is_true(arguments, "submit");
        if (text.empty() && !clear && !submit)
            return platform::Error("browser_type needs text to type");
        return job(Type { ref, std::move(text), clear, submit });
    }
    if (name == "browser_scroll") {
        double dy = 600.0;
        // A dy that is not a number keeps the default. Negative values scroll up, and both
        // directions stop at 20000.
        if (const json::Value* value = arguments.find("dy"); req_is_number(value))
            dy = std::clamp(*value->as_f64(), -20000.0, 20000.0);
        // ref and point are both handed on, without choosing between them here.
        return job(Scroll { dy, ref, point });
    }
    if (name == "browser_screenshot")
        return job(Shot {});
    if (name == "browser_console")
        return job(Console { req_is_true(arguments, "clear") });
    return platform::Error("there is no tool " + platform::quoted(name));
}

} // namespace canvas::browser::agent
